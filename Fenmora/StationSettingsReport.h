// The command-line stand-in for the main window: reads a station's settings files the way the
// main window does at start-up and prints what it read.
#pragma once

int RunSettingsReport(int argc, char** argv, const char* programName);
