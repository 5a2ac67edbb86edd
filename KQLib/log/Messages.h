// The message boxes the settings layer shows, through the prompt interface: the window layer puts
// Qt dialogs behind it, tests a script.
#pragma once

#include <string>

#include "platform/Prompt.h"

// printf-style formatting into a string (no length limit).
std::string StrFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The plain message box: the program's name as its title, one OK button, no icon.
void ShowMessage(const std::string& text);
// Advice on what was found (nothing failed in the tool): the program's name as its title, one OK
// button, the information icon.
void ShowNote(const std::string& text);
// A message box titled "Error" with the error icon.
void ShowErrorBox(const std::string& text);
// A settings value or file that is not used as it stands: the debug log gets the text, and a
// message box titled "Settings" with the warning icon shows it.
void ShowSettingsWarning(const std::string& text);
// A question that a port's worker asks the operator: the window's thread shows it while the other
// ports go on, and after its time-out (or at once, without a window) the default answer stands.
// The question and the answer it got go to the debug log.
platform::PromptAnswer AskOperator(int port, const platform::PromptQuestion& q);
