#include "TestSupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/GlobalRecords.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/StationCounters.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/transport/PortDevice.h"
#include "platform/LogSink.h"
#include "platform/Paths.h"

namespace testsupport {

TempDir::TempDir() {
    std::random_device rd;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("fenmora-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        if (std::filesystem::create_directory(path_)) break;
    }
    previousCwd_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
    platform::SetProgramFolder(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::current_path(previousCwd_, ec);
    std::filesystem::remove_all(path_, ec);
}

void WriteFile(const std::filesystem::path& p, std::string_view content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << content;
}

namespace {

// Runs python (looked up on PATH unless it holds a "/") with args, its output into the file out;
// true when it ran and ended with 0.
bool RunPython(const std::string& python, const std::vector<std::string>& args,
               const std::filesystem::path& out) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv{const_cast<char*>(python.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = 0;
    const bool ran = ::posix_spawnp(&pid, python.c_str(), &actions, nullptr, argv.data(), environ) == 0 &&
                     ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ran;
}

// The interpreter that python3 starts, asked once: the python3 on PATH may be a version manager's
// launcher, which runs several shells before the interpreter every time it is started.
const std::string& Python3() {
    static const std::string python = PythonInterpreter("python3");
    return python;
}

}  // namespace

std::string PythonInterpreter(const std::string& launcher) {
    const std::filesystem::path out =
        std::filesystem::temp_directory_path() / ("fenmora-python-" + std::to_string(::getpid()));
    const auto named = [&out](const std::string& python) {
        std::string exe;
        if (RunPython(python, {"-c", "import sys; print(sys.executable)"}, out)) exe = ReadFile(out);
        while (!exe.empty() && (exe.back() == '\n' || exe.back() == '\r')) exe.pop_back();
        return exe;
    };
    const std::string exe = named(launcher);
    // Taken only where it runs without its launcher and names itself again: a launcher may set up
    // what its interpreter needs (PYTHONHOME, a library path), and a stand-in may print anything.
    const bool own = exe.starts_with('/') && ::access(exe.c_str(), X_OK) == 0 && named(exe) == exe;
    std::error_code ec;
    std::filesystem::remove(out, ec);
    return own ? exe : launcher;
}

std::string ReadIniWithPython(const std::filesystem::path& p, const std::string& section) {
    static constexpr const char* kScript =
        "import configparser, sys\n"
        "c = configparser.ConfigParser(strict=False, delimiters=('=',), interpolation=None)\n"
        "c.optionxform = str\n"
        "c.read(sys.argv[1])\n"
        "for k, v in c[sys.argv[2]].items(): print(k + '=' + v)\n";
    const std::filesystem::path out = p.string() + ".python-read";
    const bool ran = RunPython(Python3(), {"-c", kScript, p.string(), section}, out);
    std::string text = ran ? ReadFile(out) : std::string();
    std::error_code ec;
    std::filesystem::remove(out, ec);
    return text;
}

std::string ReadFile(const std::filesystem::path& p) {
    // One string of the file's size (a string stream would grow its buffer and copy it again).
    std::ifstream in(p, std::ios::binary);
    if (!in) return {};
    std::error_code ec;
    const std::uintmax_t size =
        std::filesystem::is_regular_file(p, ec) ? std::filesystem::file_size(p, ec) : 0;
    std::string out(ec ? 0 : static_cast<size_t>(size), '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    out.resize(static_cast<size_t>(in.gcount()));
    // A file that grew since its size was taken is read to its end.
    for (char buf[4096]; in.read(buf, sizeof buf) || in.gcount() > 0;)
        out.append(buf, static_cast<size_t>(in.gcount()));
    return out;
}

std::string Golden(const std::filesystem::path& golden, const std::string& actual) {
    if (std::getenv("FENMORA_UPDATE_GOLDEN")) WriteFile(golden, actual);
    return ReadFile(golden);
}

void ResetSettingsRecords() {
    ClearSettingsRecords();
    // The station's counters of the process are an earlier test's folder's: each test opens its own.
    TheStationCounters().Close();
    ForgetKeptIniLines();
    ForgetTimingFilesRefusal();
    ResetFlashList();
    CloseDebugViewLog();
    for (int port = 0; port < kMaxPorts; ++port) SetPortDevicePath(static_cast<u8>(port), nullptr);
    for (IniTextId id : {IniTextId::Setting, IniTextId::SettingWork, IniTextId::Tmc, IniTextId::Para,
                         IniTextId::Mem, IniTextId::Extra}) {
        SetIniText(id, "");
        ForgetRefusalsStoppingStart(id);
    }
}

void ForgetPortRun(u8 port) {
    WritePortRecord(port, [](_PortDevInfo& r) { r = {}; });
    SetPortStatus(port, "");
    SetPortStatus2(port, "");
    SetPortProgress(port, 0);
    SetPortSerial(port, "", "");
}

struct LogCapture::Shared {
    std::mutex m;
    std::string text;
};

LogCapture::LogCapture() : shared_(std::make_shared<Shared>()) {
    auto s = shared_;
    id_ = platform::AddLogListener([s](std::string_view t) {
        std::lock_guard g(s->m);
        s->text.append(t);
    });
}

LogCapture::~LogCapture() {
    platform::RemoveLogListener(id_);
}

std::string LogCapture::text() const {
    std::lock_guard g(shared_->m);
    return shared_->text;
}

std::vector<std::string> ScriptedPromptScope::texts() const {
    std::vector<std::string> out;
    for (const auto& shown : prompt_.shown()) out.push_back(shown.text);
    return out;
}

void SettingsTest::SetUp() {
    dir_ = std::make_unique<TempDir>();
    platform::SetClock(&clock_);
    ResetSettingsRecords();
}

void SettingsTest::TearDown() {
    platform::SetClock(nullptr);
    ResetSettingsRecords();
    dir_.reset();
}

}  // namespace testsupport
