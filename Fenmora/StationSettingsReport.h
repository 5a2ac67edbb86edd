// The command-line stand-in for the main window: reads a station's settings files the way the
// main window does at start-up and prints what it read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drivesim/StationTopology.h"

struct ProgramOptions {
    const char* simFile = nullptr;  // --sim FILE: the simulated station to use
    std::vector<std::string> keywords;  // "AutoExecute", "InitFunc3", ... (see KQLib/run/CommandLine.h)
};

// The options both programs take (--station DIR sets the program folder at once). nullopt when
// the program should end (help shown, or an unknown argument): exitCode then holds its code.
std::optional<ProgramOptions> ParseProgramOptions(int argc, char** argv, const char* programName,
                                                  int* exitCode);
// The simulated station described by simFile; nullptr (after a message) when it does not load.
std::unique_ptr<drivesim::SimulatedStation> LoadSimulatedStation(const char* simFile,
                                                                 const char* programName);
// Saves the drives' state when the station's description names a state folder; a message on
// standard error when it cannot.
void SaveSimulatedStation(drivesim::SimulatedStation& sim, const char* programName);

int RunSettingsReport(int argc, char** argv, const char* programName);
