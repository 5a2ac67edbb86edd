// Fenmora, the production tool. Until its windows exist, the program loads the station's
// settings and prints what it read.
#include <cstdio>
#include <cstring>
#include <string>

#include "Fenmora/StationSettingsReport.h"
#include "KQLib/records/KQTypes.h"

int main(int argc, char** argv) {
    SetProgramVariant(ProgramVariant::Fenmora);
    return RunSettingsReport(argc, argv, "Fenmora");
}
