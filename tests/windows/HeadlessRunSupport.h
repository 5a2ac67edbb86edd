// What the unattended-run tests share: the program started unattended on a station folder, its
// result lines and exit code; windows opened on a station whose drives outlive them; stations of
// many drives; the kept drives as the next program start finds them.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Fenmora/Main.h"
#include "KQLib/records/KQTypes.h"
#include "drivesim/SimDrive.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

class PortSteps;

constexpr int kRunEndMs = 180000;
constexpr int kSamplePorts = 5;

// Columns of an execution-log line.
constexpr int kColNo = 0, kColPort = 1, kColSn = 4, kColWwn = 5;

// How many files in folder have a name that starts with prefix.
int CountFiles(const std::filesystem::path& folder, const std::string& prefix);

// The execution-log column whose header names it, or -1.
int LogColumn(const std::filesystem::path& folder, const QString& name);

// The program, unattended, on a station folder.
struct Unattended {
    int exitCode = -1;
    bool finished = false;
    QStringList out;  // standard output, by line
    QString err;      // standard error
};

// The program's environment on a machine without a display: the offscreen platform unless
// noPlatform, and the lock file beside the station.
QProcessEnvironment HeadlessEnvironment(const TestStation& station, bool noPlatform = false);

// childSetup, when given, runs in the program's process before it starts (QProcess's child
// process modifier): a test that puts the station on another file system mounts it there.
Unattended RunUnattended(const TestStation& station, const std::filesystem::path& simFile,
                         const QString& path = FENMORA_PROGRAM, const QString& keyword = "AutoExecuteQuit",
                         bool noPlatform = false, const std::function<void()>& childSetup = {});

// For a child process modifier (between fork and exec, system calls only): the process gets a
// mount namespace of its own (inside a user namespace of its own when it is not root), so that it
// may mount over a station folder without touching the machine's. False when this machine gives
// none: the modifier then ends the process with kNoMountNamespace, and the test is skipped.
bool EnterOwnMountNamespace();
inline constexpr int kNoMountNamespace = 77;

// Why an unattended run of the sample station is not one in which every port passed; empty when
// it is: it ended, said nothing on standard error, printed a Pass line per port and exit code 0.
QString NotAllPassed(const Unattended& u);

// A station after one unattended run of the sample kept station from the factory, with the sample's
// settings, in which every port passed: its "kept" folder holds drives that each carry the firmware
// with a serial number and WWN of their own, its settings file the counters as the run left them.
// The run is made once per program; rows that need such drives copy from it, and a row that checks
// that very run reads it here. Null (the test failed) when the run did not pass.
struct ProducedRun {
    TestStation station;
    Unattended mpt;
};
const ProducedRun* ProducedStation();

// A station folder and its simulated drives, which outlive the windows opened on them: a window
// torn down without its close is a program killed after its run.
struct Station {
    TestStation station;
    std::unique_ptr<drivesim::SimulatedStation> sim;
    Station();
    // A window after its first device scan; ports gets the connected ports.
    std::unique_ptr<Main> Open(std::vector<u8>& ports);
    // Presses Execute and waits for the run's end; false when it did not end in time.
    static bool Execute(Main& w);
};

// The result line of each port of the window's last run that did not pass.
QStringList FailedPorts(Main& w);

// Port work that passes at once.
void PassingWork(PortSteps& s);

// A station of n drives (ports 1 to n), and the settings expecting n drives.
std::filesystem::path WriteStationOf(TestStation& station, int n);

// The station file with `edit` applied to its text.
void EditStationFile(const std::filesystem::path& file, const std::function<void(std::string&)>& edit);

// A kept station's drives as the next program start finds them (each powered on and booted from
// what it holds); nothing is saved back.
struct KeptDrive {
    drivesim::ControllerMode mode;
    std::string serial, wwn;  // what it answers as its identity: the firmware it booted, or the factory's
    bool loaderBlocksWritten = false;
    bool anyLoaderHead = false;  // a loader-block head on some die's block 0-3
    std::string refusal;
    int copy = -1;  // the loader-block copy it booted (-1: none)
};
std::vector<KeptDrive> KeptDrives(const std::filesystem::path& simFile);
// What a drive of a station in use answers as its identity now (after it booted).
KeptDrive KeptDriveOf(drivesim::SimDrive& drive);

// Why the drives do not each answer with an identity of their own; empty when they do.
QString SharedIdentity(const std::vector<KeptDrive>& drives);

// The station's system firmware file with `parts` code parts in its header: its three parts cut
// to the first two, or a fourth of 5,000 bytes added after them.
void SetFirmwareParts(const TestStation& station, int parts);

// A station of n drives in use, as the station folder's own simulated station.
std::unique_ptr<drivesim::SimulatedStation> UseStationOf(TestStation& station, int n);

// A window on a station of n drives after its first device scan; every port's work passes at once.
struct ManyDrives {
    TestStation station;
    std::unique_ptr<drivesim::SimulatedStation> sim;
    Main w;
    bool scanned = false;
    explicit ManyDrives(int n);
};

// The port mapping on, the 16 slots naming ports first, first - 1, ...
void MapSlotsDown(TestStation& station, int first);

// [Setting] EnAutoAlignmentByPortMapping and DevicePortNum_1 ... _16 as the settings file holds them.
std::vector<int> StoredMapping(const TestStation& station);
