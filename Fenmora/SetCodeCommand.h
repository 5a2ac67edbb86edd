// "--set-code NAME": sets one access code of the station (Unlock, SettingsPages, Engineering,
// EngineeringRewrite). The new code is asked twice on the terminal without echo (from standard
// input when there is no terminal), and its salted hash is written into the station's access file
// "Access.ini" with an atomic save. The code itself is never shown, logged or stored.
#pragma once

// The program's exit code when the arguments ask for --set-code (0 set, 1 not set, 2 usage);
// -1 when they do not, and the program goes on as usual.
int RunSetCodeCommand(int argc, char** argv, const char* programName);
