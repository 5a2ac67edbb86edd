/*
 * Builds message text and shows it through the platform's prompt, each kind of box with its own
 * title and icon; settings warnings and operator questions also go to the debug log.
 */
#include "KQLib/log/Messages.h"

#include <cstdarg>
#include <cstdio>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/KQTypes.h"
#include "platform/Prompt.h"

std::string StrFormat(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list again;
    // The measuring pass uses up ap, so the writing pass needs this copy, taken beforehand.
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, format, ap);
    va_end(ap);
    std::string out;
    // Zero (empty text) and a negative count (a formatting error) both return an empty string.
    if (n > 0) {
        // The extra byte holds vsnprintf's terminating null and is cut off afterwards: "P%d" with
        // 12 gives n = 3, a buffer of 4, a result of 3.
        out.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return out;
}

namespace {

const char* ProgramTitle() {
    return CurrentProgramVariant() == ProgramVariant::Rewrite ? "Fenmora-rewrite" : "Fenmora";
}

}  // namespace

void ShowMessage(const std::string& text) {
    platform::prompt().Message(text, ProgramTitle(), platform::PromptButtons::Ok, platform::PromptIcon::None);
}

void ShowNote(const std::string& text) {
    platform::prompt().Message(text, ProgramTitle(), platform::PromptButtons::Ok,
                               platform::PromptIcon::Information);
}

void ShowErrorBox(const std::string& text) {
    platform::prompt().Message(text, "Error", platform::PromptButtons::Ok, platform::PromptIcon::Error);
}

void ShowSettingsWarning(const std::string& text) {
    DebugLogPrint("%s\n", text.c_str());
    platform::prompt().Message(text, "Settings", platform::PromptButtons::Ok, platform::PromptIcon::Warning);
}

platform::PromptAnswer AskOperator(int port, const platform::PromptQuestion& q) {
    // Ports count from 0 here but from 1 in the log: port 0 prints as Port(1).
    DebugLogPrint("Port(%d) asks the operator: %s\n", port + 1, q.text.c_str());
    const platform::PromptAnswer a = platform::prompt().Ask(q);
    // The mark only compares values, so an operator who picks the default logs the same as a
    // time-out.
    DebugLogPrint("Port(%d) answer: %d%s\n", port + 1, static_cast<int>(a),
                  a == q.defaultAnswer ? " (the default)" : "");
    return a;
}
