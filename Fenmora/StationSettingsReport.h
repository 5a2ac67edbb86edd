// The command-line stand-in for the main window: reads a station's settings files the way the
// main window does at start-up and prints what it read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/run/CommandLine.h"
#include "drivesim/StationTopology.h"

// The simulated station described by simFile; nullptr (after a message) when it does not load.
std::unique_ptr<drivesim::SimulatedStation> LoadSimulatedStation(const char* simFile,
                                                                 const char* programName);
// Saves the drives' state when the station's description names a state folder; a message on
// standard error when it cannot.
void SaveSimulatedStation(drivesim::SimulatedStation& sim, const char* programName);

int RunSettingsReport(int argc, char** argv, const char* programName);
