// Fenmora, the production tool.
#include "Fenmora/ProgramEntry.h"
#include "KQLib/records/KQTypes.h"

// The variant is set first, so it already holds when RunProgram starts.
int main(int argc, char** argv) {
    SetProgramVariant(ProgramVariant::Fenmora);
    return RunProgram(argc, argv, "Fenmora");
}
