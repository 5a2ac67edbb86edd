/*
 * Answers the program's questions without a window, through one of two prompts. The scripted one
 * records each question and takes answers from queues filled beforehand, with one mutex guarding
 * both the queues and the record. The console one prints the message to standard error and returns
 * a default at once. Callers reach the current prompt through a process-wide atomic pointer, which
 * starts at the built-in console prompt.
 */
#include "platform/Prompt.h"

#include <atomic>
#include <cstdio>

namespace platform {

namespace {

PromptAnswer FirstButton(PromptButtons b) {
    switch (b) {
        case PromptButtons::Ok:
        case PromptButtons::OkCancel:
            return PromptAnswer::Ok;
        case PromptButtons::YesNo:
        case PromptButtons::YesNoCancel:
            return PromptAnswer::Yes;
        case PromptButtons::RetryCancel:
            return PromptAnswer::Retry;
    }
    // Reached only by a value outside the enum; the switch covers every named one.
    return PromptAnswer::Ok;
}

}  // namespace

PromptAnswer MessageDefault(PromptButtons b) {
    // A plain Yes/No message asks before a step that writes, erases or overwrites: without an
    // answer it is not taken.
    if (b == PromptButtons::YesNo || b == PromptButtons::YesNoCancel) return PromptAnswer::No;
    return FirstButton(b);
}

namespace {

ConsolePrompt gConsole;
// gConsole is defined first, so the pointer has a valid target from the start.
std::atomic<Prompt*> gPrompt{&gConsole};

}  // namespace

// Recording and taking the answer happen under one lock, so threads asking at once each use up one
// answer, in the order recorded. A queued answer is returned as it is, without a check that the
// message offers that button.
PromptAnswer ScriptedPrompt::Next(const std::string& caption, const std::string& text, PromptAnswer fallback,
                                  PromptIcon icon) {
    std::lock_guard g(m_);
    shown_.push_back({caption, text, icon});
    if (answers_.empty()) return fallback;
    PromptAnswer a = answers_.front();
    answers_.pop_front();
    return a;
}

PromptAnswer ScriptedPrompt::Ask(const PromptQuestion& q) {
    return Next(q.caption, q.text, q.defaultAnswer, q.icon);
}

PromptAnswer ScriptedPrompt::Message(const std::string& text, const std::string& caption,
                                     PromptButtons buttons, PromptIcon icon) {
    // The fallback here is the first button, so an unanswered Yes/No message gets Yes, where
    // ConsolePrompt gives No through MessageDefault. Scripts that need No must queue it.
    return Next(caption, text, FirstButton(buttons), icon);
}

// The label is recorded as the text, with no icon. A queued nullopt plays a cancelled box, the
// same result as an empty queue; the initial text is not used as an answer.
std::optional<std::string> ScriptedPrompt::Input(const std::string& caption, const std::string& label,
                                                 const std::string&, bool) {
    std::lock_guard g(m_);
    shown_.push_back({caption, label});
    if (inputs_.empty()) return std::nullopt;
    auto a = inputs_.front();
    inputs_.pop_front();
    return a;
}

void ScriptedPrompt::QueueAnswer(PromptAnswer a) {
    std::lock_guard g(m_);
    answers_.push_back(a);
}
void ScriptedPrompt::QueueInput(std::optional<std::string> text) {
    std::lock_guard g(m_);
    inputs_.push_back(std::move(text));
}
// Returns a copy made under the lock, so the caller can walk it while other threads go on asking.
std::vector<ScriptedPrompt::Shown> ScriptedPrompt::shown() const {
    std::lock_guard g(m_);
    return shown_;
}
// Drops unused answers and inputs along with the record, so nothing queued earlier reaches the
// next question.
void ScriptedPrompt::clear() {
    std::lock_guard g(m_);
    shown_.clear();
    answers_.clear();
    inputs_.clear();
}

namespace {

const char* AnswerName(PromptAnswer a) {
    switch (a) {
        case PromptAnswer::Ok:
            return "OK";
        case PromptAnswer::Cancel:
            return "Cancel";
        case PromptAnswer::Yes:
            return "Yes";
        case PromptAnswer::No:
            return "No";
        case PromptAnswer::Retry:
            return "Retry";
    }
    return "OK";
}

// One line per message; a message with a choice names the answer it took.
PromptAnswer Say(const std::string& text, const std::string& caption, PromptButtons buttons,
                 PromptAnswer answer) {
    // Trailing line breaks go, since the format adds its own; breaks inside the text stay.
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (buttons == PromptButtons::Ok)
        std::fprintf(stderr, "[%s] %s\n", caption.c_str(), line.c_str());
    else
        std::fprintf(stderr, "[%s] %s (answered %s)\n", caption.c_str(), line.c_str(), AnswerName(answer));
    std::fflush(stderr);
    return answer;
}

}  // namespace

// The question's timeoutMs plays no part: the default is returned without waiting.
PromptAnswer ConsolePrompt::Ask(const PromptQuestion& q) {
    return Say(q.text, q.caption, q.buttons, q.defaultAnswer);
}

PromptAnswer ConsolePrompt::Message(const std::string& text, const std::string& caption,
                                    PromptButtons buttons, PromptIcon) {
    return Say(text, caption, buttons, MessageDefault(buttons));
}

std::optional<std::string> ConsolePrompt::Input(const std::string& caption, const std::string& label,
                                                const std::string&, bool) {
    std::fprintf(stderr, "[%s] %s (no input on the console)\n", caption.c_str(), label.c_str());
    return std::nullopt;
}

Prompt& prompt() {
    return *gPrompt.load();
}
void SetPrompt(Prompt* p) {
    // Null puts the console prompt back. The pointer is not owned, so an installed prompt must
    // live until it is replaced and no thread still uses it.
    gPrompt.store(p ? p : &gConsole);
}

}  // namespace platform
