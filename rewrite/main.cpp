// Fenmora-rewrite, the code-block rewrite program: the same entry and main window as the
// production tool, in its variant form.
#include "Fenmora/ProgramEntry.h"
#include "KQLib/records/KQTypes.h"

int main(int argc, char** argv) {
    SetProgramVariant(ProgramVariant::Rewrite);
    return RunProgram(argc, argv, "Fenmora-rewrite");
}
