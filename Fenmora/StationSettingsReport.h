// The command-line stand-in for the main window: loads a station's settings and prints them.
#pragma once

int RunSettingsReport(int argc, char** argv, const char* programName);
