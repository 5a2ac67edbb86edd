/*
 * Gives the window tests a throwaway station: the sample station is copied into a temporary
 * folder, and the platform's process-wide folders, prompt and clock are pointed at that copy until
 * it is destroyed. Settings and simulated drives are written into the copy first, because a window
 * reads its settings at its start. The window is then shown and scanned, and the port records that
 * the scan fills tell which ports are connected. Other helpers hold ports inside a step, grab
 * pictures and read the logs back.
 */
#include "windows/WindowTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "Fenmora/Main.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "Fenmora/ProgramEntry.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/StationCounters.h"
#include "QuickAccessCodes.h"
#include "drivesim/StationTopology.h"
#include "platform/NamedLock.h"
#include "platform/Paths.h"
#include "platform/StopToken.h"

namespace fs = std::filesystem;

// folder_ is built from dir_'s path, so dir_ has to stay declared ahead of it.
TestStation::TestStation() : folder_(fs::path(dir_.path().toStdString()) / "station") {
    fs::copy(FENMORA_STATION_DIR, folder_, fs::copy_options::recursive);
    testsupport::UseQuickAccessCodes(folder_);
    fs::remove_all(folder_ / "log");
    fs::remove(folder_ / "Style.cs");
    // A lock file a run of the sample station left (it stays after the program ends) is no part of
    // the station: copied, it would stand where each test takes its own.
    fs::remove(folder_ / kStationLockName);
    platform::SetProgramFolder(folder_);
    const fs::path run = fs::path(dir_.path().toStdString()) / "run";
    fs::create_directory(run);
    // Owner-only, as a runtime folder must be: StartHeadlessRun hands this same folder to the
    // child as XDG_RUNTIME_DIR.
    fs::permissions(run, fs::perms::owner_all);
    platform::SetRuntimeFolder(run);
    // What the station's hand-outs leave on the machine stays with the test.
    SetStationsSeenFolder(fs::path(dir_.path().toStdString()) / "state");
    platform::SetPrompt(&prompt);
    platform::SetClock(&clock);
    // These globals outlive a station, so a test earlier in the same process would otherwise leak
    // its state into this one.
    g_bGodMode = 0;
    gMainGlobal = MainGlobalState{};
}

// The prompt and the clock are members, so their pointers are withdrawn before they die. The
// program variant is reset only here: a test may choose it before it builds its station.
TestStation::~TestStation() {
    platform::SetClock(nullptr);
    platform::SetPrompt(nullptr);
    platform::SetRuntimeFolder({});
    SetStationsSeenFolder({});
    SetProgramVariant(ProgramVariant::Fenmora);
}

void TestStation::SetSetting(const std::string& section, const std::string& key, const std::string& value) {
    ProfileIni ini(settingsFile().string());
    ini.WriteString(section, key, value);
    if (!ini.Save()) throw std::runtime_error("the test station's settings file cannot be written");
}

// Returns the tab-separated fields of each line from the files whose names begin with kind. Empty
// fields are kept, so column numbers hold; a file that cannot be opened is skipped.
std::vector<QStringList> ExecutionLogLines(const fs::path& folder, const std::string& kind) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(kind, 0) == 0) files.push_back(e.path());
    // Directory iteration has no set order; sorting by path makes the result repeatable.
    std::sort(files.begin(), files.end());
    std::vector<QStringList> lines;
    for (const auto& f : files) {
        QFile file(QString::fromStdString(f.string()));
        if (!file.open(QIODevice::ReadOnly)) continue;
        for (const QString& line : QString::fromLatin1(file.readAll()).split("\r\n", Qt::SkipEmptyParts))
            if (!line.trimmed().startsWith("No."))
                lines.push_back(line.split('\t'));  // both programs' headers
    }
    return lines;
}

// A file that cannot be opened reads as an empty string.
std::string TestStation::ReadFile(const fs::path& path) const {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Only starts the child; waiting for it is left to the caller. Without the display variables it
// cannot reach the desktop's session.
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

// Clears the port records an earlier window left, then runs a scan of its own with the scan timer
// stopped. Returns false if none was applied within 20 seconds.
bool ShowAndScan(Main& w) {
    g_nPortConnectedNum = g_nKQChipConnectedNum = g_TotalPortCount = 0;
    for (_PortDevInfo& r : tbl_PortDevInfo) r = {};
    w.show();
    w.scanTimer129->stop();
    QEventLoop loop;
    bool applied = false;
    const auto done = QObject::connect(&w.scan(), &MainScan::scanApplied, &loop, [&] {
        // A scan queued behind this one (a drive that left, a run's end) takes START away again
        // when it starts: wait for the last one.
        if (w.scan().ScanPending() || w.scan().ScanRunning()) return;
        applied = true;
        loop.quit();
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    w.scan().EnumUSBDevice();
    // The scan may already have ended inside EnumUSBDevice; a quit sent before exec is lost, so
    // the flag decides.
    if (!applied) loop.exec();
    QObject::disconnect(done);
    if (!applied) qWarning("the device scan did not end");
    return applied;
}

std::vector<u8> ScannedPorts() {
    std::vector<u8> ports;
    for (int p = 0; p < g_TotalPortCount; ++p)
        if (tbl_PortDevInfo[p].nPortChipConnect) ports.push_back(static_cast<u8>(p));
    return ports;
}

std::unique_ptr<drivesim::SimulatedStation> LoadSimStation(const std::filesystem::path& file) {
    std::string error;
    auto sim = drivesim::SimulatedStation::Load(file, &error);
    if (!sim) qWarning("simulated station: %s", error.c_str());
    return sim;
}

// Pending repaints are handled first, so the grab shows the current state. shot is filled even
// when saving fails.
bool SaveWindowPicture(QWidget* w, const QString& path, QPixmap* shot) {
    QApplication::processEvents();
    QDir().mkpath(QFileInfo(path).absolutePath());
    const QPixmap picture = w->screen()->grabWindow(w->winId());
    if (shot) *shot = picture;
    if (!picture.save(path, "PNG")) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

// Replaces the file with n drives, numbered from 1: drive 17 gets the serial FNM26C0000017.
void WriteManyDriveStation(const std::filesystem::path& file, int n) {
    std::ofstream out(file, std::ios::trunc);
    out << "seed 2026\nflash B37R06422\n"
           "nand channels=4 ces=2 luns=1 blocks=2048 pages=2304 pagekb=16 planes=2\n";
    for (int p = 1; p <= n; ++p) {
        char serial[32];
        std::snprintf(serial, sizeof serial, "FNM26C%07d", p);
        out << "port usb token=ZB01\ndrive serial=" << serial
            << " model=\"Fenmora Simulated SSD\" firmware=SIM1.00 sectors=2097152 mode=system\n";
    }
}

// The returned body captures this, so the object must outlive the run. With ports 1 and 3 held,
// port 0 passes at once and port 1 waits until it is released or the run is stopped.
MultiPortRun::Body HeldPortWork::Body() {
    return [this](PortSteps& s) {
        s.RunItem(kHeldItem, [this, port = s.Port()](std::span<u8>) {
            std::unique_lock lock(m_);
            const bool released =
                changed_.wait(lock, platform::CurrentStopToken(), [&] { return !held_.count(port); });
            // Unlocked before the linger, so that other ports and ReleaseAll need not wait for it.
            lock.unlock();
            if (!released && lingerMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(lingerMs_));
            return true;
        });
    };
}

// A port that reaches the step after this finds the set empty and passes straight through.
void HeldPortWork::ReleaseAll() {
    std::lock_guard lock(m_);
    held_.clear();
    changed_.notify_all();
}
