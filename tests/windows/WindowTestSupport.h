// A station folder of the window tests: a copy of the sample station in a temporary folder, made
// the program folder, with a scripted prompt and a virtual clock for the test's life.
#pragma once

#include <QPixmap>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/run/MultiPortRun.h"
#include "platform/Clock.h"
#include "platform/Prompt.h"

class Main;
class QWidget;
namespace drivesim {
class SimulatedStation;
}

class TestStation {
public:
    TestStation();
    ~TestStation();
    TestStation(const TestStation&) = delete;
    TestStation& operator=(const TestStation&) = delete;

    std::filesystem::path folder() const { return folder_; }
    std::filesystem::path settingsFile() const { return folder_ / "VARODE.ini"; }
    // Sets a key of the settings file before the window reads it.
    void SetSetting(const std::string& section, const std::string& key, const std::string& value);
    std::string ReadFile(const std::filesystem::path& path) const;

    platform::ScriptedPrompt prompt;
    platform::VirtualClock clock;

private:
    QTemporaryDir dir_;
    std::filesystem::path folder_;
};

// A simulated station file of n drives in their system firmware, their bridges on one root hub
// in file order (ports 1 to n).
void WriteManyDriveStation(const std::filesystem::path& file, int n);

// Work that passes at once on the ports not held and stays in its step (the module test) on the
// held ones until it is let go or asked to stop; asked to stop, a held port takes lingerMs (real
// time) more to end, as a drive's last command would.
class HeldPortWork {
public:
    static constexpr int kHeldItem = 1;
    explicit HeldPortWork(std::set<u8> held, int lingerMs = 0)
        : held_(std::move(held)), lingerMs_(lingerMs) {}
    MultiPortRun::Body Body();
    void ReleaseAll();

private:
    std::mutex m_;
    std::condition_variable_any changed_;
    std::set<u8> held_;
    int lingerMs_ = 0;
};

// Starts program on the station as an unattended run on a machine without a display: the offscreen
// platform, "AutoExecuteQuit" and the simulated station of the station folder. The run's lock file
// goes beside the station.
void StartHeadlessRun(QProcess& program, const QString& path, const TestStation& station);
// The lines of the execution logs of a kind ("MPT_", "SORT_") in folder, in file order, the headers
// left out, each split into its columns.
std::vector<QStringList> ExecutionLogLines(const std::filesystem::path& folder, const std::string& kind);

// Shows the window and runs one device scan over the simulated station in use, the port records
// of an earlier test forgotten first; false when the scan did not end within 20 s.
bool ShowAndScan(Main& w);
// The ports on which the last device scan found a drive, in port order.
std::vector<u8> ScannedPorts();

// The simulated station that file describes, in use until it is destroyed; null, with the reason
// on standard error, when it does not load.
std::unique_ptr<drivesim::SimulatedStation> LoadSimStation(const std::filesystem::path& file);

// Saves the picture of w's window (after the pending events) as a PNG at path, its folder made
// first, and names the file on standard output; false, said on standard error, when it cannot be
// written. shot, when given, gets the picture.
bool SaveWindowPicture(QWidget* w, const QString& path, QPixmap* shot = nullptr);
