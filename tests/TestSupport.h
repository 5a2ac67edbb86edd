// Helpers shared by the tests: a temporary working folder, fresh records, test time.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "platform/Clock.h"
#include "platform/Prompt.h"

namespace testsupport {

// A fresh folder that the test runs in (working folder and program folder both), removed after.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
    std::filesystem::path previousCwd_;
};

void WriteFile(const std::filesystem::path& p, std::string_view content);
std::string ReadFile(const std::filesystem::path& p);
// A golden file's content; with FENMORA_UPDATE_GOLDEN=1 in the environment the file is first
// written with `actual` (to review in the diff).
std::string Golden(const std::filesystem::path& golden, const std::string& actual);

// Each key of section in the INI file at p as Python's configparser reads it (strict off, "=" the
// only delimiter: the keys are device paths that may hold ":"), "key=value" a line; empty when
// python3 cannot be run here.
std::string ReadIniWithPython(const std::filesystem::path& p, const std::string& section);
// The interpreter that the Python launcher (a name looked up on PATH, or a path) starts, as its
// sys.executable names it; the launcher itself where that is no program that runs on its own.
std::string PythonInterpreter(const std::string& launcher);

// Zeroes the settings records and the engine's texts, as the main window does when it is built.
void ResetSettingsRecords();
// A port's run record and display entries as a fresh process has them, for tests that run a port's
// steps (other tests read those ports later).
void ForgetPortRun(u8 port);

// Collects the debugger-output lines while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string text() const;
    bool contains(std::string_view s) const { return text().find(s) != std::string::npos; }

private:
    int id_;
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// A fixture with a temporary folder, reset records and a virtual clock.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<TempDir> dir_;
    platform::VirtualClock clock_;
};

// Answers the process-wide prompt from a script while it lives and records what was shown.
class ScriptedPromptScope {
public:
    ScriptedPromptScope() { platform::SetPrompt(&prompt_); }
    ~ScriptedPromptScope() { platform::SetPrompt(nullptr); }
    platform::ScriptedPrompt& prompt() { return prompt_; }
    // The texts shown, in order.
    std::vector<std::string> texts() const;

private:
    platform::ScriptedPrompt prompt_;
};

}  // namespace testsupport
