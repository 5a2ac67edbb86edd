// The library's message and input boxes as Qt dialogs. A worker thread that asks waits while the
// window's thread shows the box; the other ports go on.
#pragma once

#include "platform/Prompt.h"

class QtPrompt : public platform::Prompt {
public:
    platform::PromptAnswer Ask(const platform::PromptQuestion& q) override;
    platform::PromptAnswer Message(const std::string& text, const std::string& caption,
                                   platform::PromptButtons buttons, platform::PromptIcon icon) override;
    std::optional<std::string> Input(const std::string& caption, const std::string& label,
                                     const std::string& initial, bool secret) override;
};
