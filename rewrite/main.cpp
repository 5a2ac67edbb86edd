// Fenmora-rewrite, the code-block rewrite program. Until its windows exist, the program loads
// the station's settings and prints what it read.
#include "Fenmora/StationSettingsReport.h"
#include "KQLib/records/KQTypes.h"

int main(int argc, char** argv) {
    SetProgramVariant(ProgramVariant::Rewrite);
    return RunSettingsReport(argc, argv, "Fenmora-rewrite");
}
