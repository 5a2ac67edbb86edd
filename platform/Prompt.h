// Message boxes and input boxes as the library sees them. The windows fill this in with Qt
// dialogs; tests and unattended runs ("AutoExecuteQuit") answer from a script.
#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class PromptButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel };
enum class PromptIcon { None, Information, Warning, Error, Question };
enum class PromptAnswer { Ok, Cancel, Yes, No, Retry };

// A question that a port's worker asks the operator. The window's thread shows it while the other
// ports go on; without an answer after timeoutMs the default answer stands. Where there is no
// window (tests, unattended runs) the default answer is given at once.
struct PromptQuestion {
    std::string text;
    std::string caption;
    PromptButtons buttons = PromptButtons::Ok;
    PromptIcon icon = PromptIcon::None;
    PromptAnswer defaultAnswer = PromptAnswer::Ok;
    unsigned timeoutMs = 60000;
};

// The answer a message box gives when nobody answers it, and the button Enter presses in the
// window: No for a Yes/No message (its Yes writes, erases or overwrites), else its first button.
// A worker's question (PromptQuestion) names its own default answer.
PromptAnswer MessageDefault(PromptButtons b);

class Prompt {
public:
    virtual ~Prompt() = default;
    // A worker's question; a prompt without a window answers with the default.
    virtual PromptAnswer Ask(const PromptQuestion& q) { return q.defaultAnswer; }
    virtual PromptAnswer Message(const std::string& text, const std::string& caption,
                                 PromptButtons buttons = PromptButtons::Ok,
                                 PromptIcon icon = PromptIcon::None) = 0;
    // An input box; nullopt when cancelled. A secret input is never echoed or logged.
    virtual std::optional<std::string> Input(const std::string& caption, const std::string& label,
                                             const std::string& initial, bool secret = false) = 0;
};

// Answers from a queue and records what was asked: tests and unattended runs. With the queue
// empty, a message box gets its first button's answer and an input box is cancelled.
class ScriptedPrompt : public Prompt {
public:
    struct Shown {
        std::string caption;
        std::string text;
        PromptIcon icon = PromptIcon::None;
    };
    // A worker's question takes the next queued answer, or its default.
    PromptAnswer Ask(const PromptQuestion& q) override;
    PromptAnswer Message(const std::string& text, const std::string& caption, PromptButtons buttons,
                         PromptIcon icon) override;
    std::optional<std::string> Input(const std::string& caption, const std::string& label,
                                     const std::string& initial, bool secret) override;

    void QueueAnswer(PromptAnswer a);
    void QueueInput(std::optional<std::string> text);
    std::vector<Shown> shown() const;
    void clear();

private:
    // Records what was shown and takes the next queued answer, or fallback.
    PromptAnswer Next(const std::string& caption, const std::string& text, PromptAnswer fallback,
                      PromptIcon icon = PromptIcon::None);
    mutable std::mutex m_;
    std::deque<PromptAnswer> answers_;
    std::deque<std::optional<std::string>> inputs_;
    std::vector<Shown> shown_;
};

// Writes messages to standard error and takes the message's default (MessageDefault; a worker's
// question its default answer); a message with a choice names the answer taken: the command-line
// programs and the window without a display.
class ConsolePrompt : public Prompt {
public:
    PromptAnswer Ask(const PromptQuestion& q) override;
    PromptAnswer Message(const std::string& text, const std::string& caption, PromptButtons buttons,
                         PromptIcon icon) override;
    std::optional<std::string> Input(const std::string& caption, const std::string& label,
                                     const std::string& initial, bool secret) override;
};

// The process-wide prompt (not owned); a ConsolePrompt until a program installs another.
Prompt& prompt();
void SetPrompt(Prompt* p);

}  // namespace platform
