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

class Prompt {
public:
    virtual ~Prompt() = default;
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
    };
    PromptAnswer Message(const std::string& text, const std::string& caption, PromptButtons buttons,
                         PromptIcon icon) override;
    std::optional<std::string> Input(const std::string& caption, const std::string& label,
                                     const std::string& initial, bool secret) override;

    void QueueAnswer(PromptAnswer a);
    void QueueInput(std::optional<std::string> text);
    std::vector<Shown> shown() const;
    void clear();

private:
    mutable std::mutex m_;
    std::deque<PromptAnswer> answers_;
    std::deque<std::optional<std::string>> inputs_;
    std::vector<Shown> shown_;
};

// Writes messages to standard error and takes the first button: the command-line programs.
class ConsolePrompt : public Prompt {
public:
    PromptAnswer Message(const std::string& text, const std::string& caption, PromptButtons buttons,
                         PromptIcon icon) override;
    std::optional<std::string> Input(const std::string& caption, const std::string& label,
                                     const std::string& initial, bool secret) override;
};

// The process-wide prompt (not owned); a ConsolePrompt until a program installs another.
Prompt& prompt();
void SetPrompt(Prompt* p);

}  // namespace platform
