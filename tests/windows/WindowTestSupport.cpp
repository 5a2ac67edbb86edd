#include "windows/WindowTestSupport.h"

#include <fstream>
#include <sstream>

#include "Fenmora/MainState.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/settings/ProfileIni.h"
#include "platform/NamedLock.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

TestStation::TestStation() : folder_(fs::path(dir_.path().toStdString()) / "station") {
    fs::copy(FENMORA_STATION_DIR, folder_, fs::copy_options::recursive);
    fs::remove_all(folder_ / "log");
    fs::remove(folder_ / "Style.cs");
    platform::SetProgramFolder(folder_);
    const fs::path run = fs::path(dir_.path().toStdString()) / "run";
    fs::create_directory(run);
    fs::permissions(run, fs::perms::owner_all);
    platform::SetRuntimeFolder(run);
    platform::SetPrompt(&prompt);
    platform::SetClock(&clock);
    g_bGodMode = 0;
    gMainGlobal = MainGlobalState{};
}

TestStation::~TestStation() {
    platform::SetClock(nullptr);
    platform::SetPrompt(nullptr);
    platform::SetRuntimeFolder({});
    SetProgramVariant(ProgramVariant::Fenmora);
}

void TestStation::SetSetting(const std::string& section, const std::string& key, const std::string& value) {
    ProfileIni ini(settingsFile().string());
    ini.WriteString(section, key, value);
    ini.Save();
}

std::string TestStation::ReadFile(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void StartHeadlessRun(QProcess& program, const QString& path, const TestStation& station) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((station.folder().parent_path() / "run").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    program.setProcessEnvironment(env);
    const QString folder = QString::fromStdString(station.folder().string());
    program.start(path, {"--station", folder, "--sim", folder + "/SimStation.txt", "AutoExecuteQuit"});
}
