/*
 * Starts the program as a child process on a station folder and collects its exit code and output,
 * or drives windows in the test's own process on the same kind of folder. Station files and
 * settings are edited on disk first, because both the child and LoadSimStation read the station
 * from its file. After a run, the kept drives are loaded again and reduced to plain values that
 * tests can compare. The produced station is the one state shared between callers: it is built at
 * the first request and reused until the process ends.
 */
#include "windows/HeadlessRunSupport.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include "Fenmora/Controls.h"
#include "Fenmora/MainRun.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/RunOutcome.h"
#include "KQLib/settings/ProfileIni.h"
#include "drivesim/LoaderBlockBoot.h"
#include "drivesim/SimNand.h"
// The controller's record names a field after a word Qt takes for a macro.
#pragma push_macro("forever")
#undef forever
#include "drivesim/SimController.h"
#pragma pop_macro("forever")
#include "drivesim/StationState.h"

namespace fs = std::filesystem;

int CountFiles(const fs::path& folder, const std::string& prefix) {
    int n = 0;
    // Looks at this folder only, not at subfolders; a folder that does not exist makes the
    // iterator throw.
    for (const auto& e : fs::directory_iterator(folder))
        n += e.path().filename().string().rfind(prefix, 0) == 0;
    return n;
}

// Reads just the first line of each MPT_ log, split at tabs, and goes on to the next file when the
// name is not in it. Trimming matters for the last column, which still carries the line end.
int LogColumn(const fs::path& folder, const QString& name) {
    for (const auto& e : fs::directory_iterator(folder)) {
        if (e.path().filename().string().rfind("MPT_", 0) != 0) continue;
        QFile file(QString::fromStdString(e.path().string()));
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QStringList header = QString::fromLatin1(file.readLine()).split('\t');
        for (int i = 0; i < header.size(); ++i)
            if (header[i].trimmed() == name) return i;
    }
    return -1;
}

// The runtime and state folders lie beside the station folder, so runs on different stations do
// not share them. With noPlatform the platform variable is removed last, so neither the offscreen
// value nor an inherited one reaches the program.
QProcessEnvironment HeadlessEnvironment(const TestStation& station, bool noPlatform) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString((station.folder().parent_path() / "run").string()));
    env.insert("XDG_STATE_HOME", QString::fromStdString((station.folder().parent_path() / "state").string()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "FENMORA_LOG_STDERR"}) env.remove(name);
    if (noPlatform) env.remove("QT_QPA_PLATFORM");
    return env;
}

Unattended RunUnattended(const TestStation& station, const fs::path& simFile, const QString& path,
                         const QString& keyword, bool noPlatform, const std::function<void()>& childSetup) {
    // Most of an unattended run's time is the program's fixed waits (seconds after each jump to
    // the loader): the station runs them ten times faster, as it runs the drives' timing.
    if (fs::exists(simFile))
        EditStationFile(simFile, [](std::string& text) {
            // A station file with a clock line of its own keeps it. Two checks are needed because
            // a clock line at the very start has no line break before it. The edit stays in the
            // file, so a second run on it adds nothing.
            if (!text.starts_with("clock ") && text.find("\nclock ") == std::string::npos)
                text.insert(0, "clock scale=10\n");
        });
    QProcess program;
    program.setProcessEnvironment(HeadlessEnvironment(station, noPlatform));
    if (childSetup) program.setChildProcessModifier(childSetup);
    const QString folder = QString::fromStdString(station.folder().string());
    QStringList args = {"--station", folder, "--sim", QString::fromStdString(simFile.string())};
    if (!keyword.isEmpty()) args << keyword;
    program.start(path, args);
    Unattended u;
    u.finished = program.waitForFinished(kRunEndMs);
    // False also when the program could not be started. After a kill the second wait lets the
    // process end before its output is read.
    if (!u.finished) {
        program.kill();
        program.waitForFinished();
    }
    u.exitCode = program.exitCode();
    u.out = QString::fromLocal8Bit(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    u.err = QString::fromLocal8Bit(program.readAllStandardError());
    return u;
}

bool EnterOwnMountNamespace() {
    if (::unshare(CLONE_NEWNS) != 0) {
        // Both ids are read before the new user namespace exists: inside it, until the maps are
        // written, the process would see only the overflow ids.
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        auto put = [](const char* file, const char* text) {
            const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
            const bool ok = fd >= 0 && ::write(fd, text, std::strlen(text)) > 0;
            if (fd >= 0) ::close(fd);
            return ok;
        };
        char map[64];
        std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(uid));
        // An unprivileged process may write gid_map only after setgroups is denied, so this order
        // must stay. For user 1000 the map reads "0 1000 1": id 0 inside is id 1000 outside, for
        // one id.
        if (!put("/proc/self/setgroups", "deny") || !put("/proc/self/uid_map", map)) return false;
        std::snprintf(map, sizeof map, "0 %u 1", static_cast<unsigned>(gid));
        if (!put("/proc/self/gid_map", map)) return false;
    }
    // Nothing mounted from here on reaches the machine's own mounts.
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// The checks run from the broadest failure to the narrowest, and the first that applies gives the
// text. A Pass line must match a whole output line; if one is missing, the entire output is
// returned to show what came instead.
QString NotAllPassed(const Unattended& u) {
    if (!u.finished) return "the run did not end";
    if (!u.err.isEmpty()) return u.err;
    for (int port = 1; port <= kSamplePorts; ++port)
        if (!u.out.contains(QString("Port(%1) Pass").arg(port))) return u.out.join('\n');
    return u.exitCode == kExitAllPassed ? QString() : QString("exit code %1").arg(u.exitCode);
}

// The static initializer runs once, so a failed run is not repeated: every later caller gets the
// same failure and null. qFail only records the failure and returns, which is why callers must
// check the pointer.
const ProducedRun* ProducedStation() {
    static ProducedRun produced;
    static const QString failed = [] {
        produced.mpt = RunUnattended(produced.station, produced.station.folder() / "SimStationKept.txt");
        return NotAllPassed(produced.mpt);
    }();
    if (!failed.isEmpty())
        QTest::qFail(qPrintable("the MPT run of the produced station: " + failed), __FILE__, __LINE__);
    return failed.isEmpty() ? &produced : nullptr;
}

Station::Station() {
    sim = LoadSimStation(station.folder() / "SimStation.txt");
}

std::unique_ptr<Main> Station::Open(std::vector<u8>& ports) {
    auto w = std::make_unique<Main>();
    ShowAndScan(*w);
    ports = ScannedPorts();
    return w;
}

bool Station::Execute(Main& w) {
    // The spy is set up before the click because the run may end during it. wait() sees only
    // signals that come after it is called, so the spy is checked for an earlier one first.
    QSignalSpy ended(&w.run(), &MainRun::runEnded);
    QTest::mouseClick(w.commandBar.ExecuteButton, Qt::LeftButton);
    return !ended.isEmpty() || ended.wait(kRunEndMs);
}

QStringList FailedPorts(Main& w) {
    QStringList out;
    for (const MainRun::PortResult& r : w.run().lastResults())
        if (r.state != kExecPass) out << QString::fromStdString(PortResultLine(r.port, r.state, r.errorCode));
    return out;
}

void PassingWork(PortSteps& s) {
    s.RunItem(kItemModuleTest, [](std::span<u8>) { return true; });
}

fs::path WriteStationOf(TestStation& station, int n) {
    const fs::path file = station.folder() / StrFormat("Station%d.txt", n);
    WriteManyDriveStation(file, n);
    station.SetSetting("Setting", "ConnectDevNum", std::to_string(n));
    return file;
}

// The reader is closed before the file is opened again for truncation. A file that cannot be read
// reaches edit as empty text.
void EditStationFile(const fs::path& file, const std::function<void(std::string&)>& edit) {
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    edit(text);
    std::ofstream out(file, std::ios::trunc);
    out << text;
}

KeptDrive KeptDriveOf(drivesim::SimDrive& drive) {
    drivesim::SimDrive* d = &drive;
    KeptDrive k;
    k.mode = d->Mode();
    const auto& ctl = d->State<drivesim::ControllerState>();
    k.loaderBlocksWritten = ctl.loaderBlocksWritten;
    k.refusal = ctl.bootRefusal;
    u8 id[512] = {};
    d->BuildIdentify(id);
    // The identity of the booted firmware, when there is one, replaces the one built above; serial
    // number and WWN below are both taken from this result.
    if (const auto& booted = d->State<drivesim::ToolBootState>().identify)
        std::copy(booted->begin(), booted->end(), id);
    k.copy = d->State<drivesim::ToolBootState>().copy;
    // IDENTIFY words 10 to 19 hold the serial number, two characters a word with the first in the
    // high byte, so bytes 21, 20, 23, 22 and so on are taken. The padding spaces at the end are
    // dropped.
    for (int w = 10; w < 20; ++w)
        k.serial += {static_cast<char>(id[2 * w + 1]), static_cast<char>(id[2 * w])};
    while (!k.serial.empty() && k.serial.back() == ' ') k.serial.pop_back();
    char wwn[17];
    // The WWN is in words 108 to 111, also high byte first: 16 hex digits and the terminator fill
    // the 17 characters.
    std::snprintf(wwn, sizeof wwn, "%02X%02X%02X%02X%02X%02X%02X%02X", id[217], id[216], id[219], id[218],
                  id[221], id[220], id[223], id[222]);
    k.wwn = wwn;
    const drivesim::NandArray& nand = drivesim::Nand(*d);
    const drivesim::NandGeometry& g = nand.Geometry();
    u8 head[16] = {};
    for (u8 ch = 0; ch < g.channels; ++ch)
        for (u8 bank = 0; bank < g.banks; ++bank)
            for (u16 block = 0; block < 4; ++block)
                k.anyLoaderHead |=
                    nand.Read({ch, bank, block, ctl.loaderPageMap[0]}, drivesim::NandArray::kEccRaw, 0, head,
                              sizeof head) == drivesim::NandResult::Ok &&
                    std::memcmp(head, "LDBK BLOCKS V00", 16) == 0;
    return k;
}

// Ports without a drive are skipped, so an index here is not a port number. A station that does
// not load gives an empty list.
std::vector<KeptDrive> KeptDrives(const fs::path& simFile) {
    std::vector<KeptDrive> out;
    std::unique_ptr<drivesim::SimulatedStation> sim = LoadSimStation(simFile);
    if (!sim) return out;
    for (int port = 0; port < sim->station().PortCount(); ++port) {
        const std::shared_ptr<drivesim::SimDrive> d = sim->station().Port(port).Drive();
        if (d) out.push_back(KeptDriveOf(*d));
    }
    return out;
}

QString SharedIdentity(const std::vector<KeptDrive>& drives) {
    std::set<std::string> serials, wwns;
    for (const KeptDrive& d : drives) {
        // insert reports false for a value already in the set, so the first repeat ends the
        // search. Two drives with empty serial numbers count as a repeat too.
        if (!serials.insert(d.serial).second) return QString("serial number %1 twice").arg(d.serial.c_str());
        if (!wwns.insert(d.wwn).second) return QString("WWN %1 twice").arg(d.wwn.c_str());
    }
    return {};
}

void SetFirmwareParts(const TestStation& station, int parts) {
    fs::path file;
    for (const auto& e : fs::directory_iterator(station.folder() / "SYS"))
        if (e.path().extension() == ".bin") file = e.path();
    std::string fw = station.ReadFile(file);
    // Byte 15 holds the number of parts, and 8-byte entries follow from byte 16. The fourth entry
    // is therefore at 16 + 8 * 3 = 40, and its second value, 5000, equals the bytes appended.
    fw[15] = static_cast<char>(parts);
    if (parts == 2) fw.resize(fw.size() - 1000);
    if (parts == 4) {
        const u32 map[2] = {0x30000, 5000};
        std::memcpy(&fw[16 + 8 * 3], map, sizeof map);
        fw.append(5000, '\x4D');
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << fw;
}

std::unique_ptr<drivesim::SimulatedStation> UseStationOf(TestStation& station, int n) {
    const fs::path file = WriteStationOf(station, n);
    fs::copy_file(file, station.folder() / "SimStation.txt", fs::copy_options::overwrite_existing);
    return LoadSimStation(station.folder() / "SimStation.txt");
}

// sim is declared before w, so the station file is replaced and loaded before the window is built.
// If loading failed, the window is not shown and scanned stays false.
ManyDrives::ManyDrives(int n) : sim(UseStationOf(station, n)) {
    scanned = sim && ShowAndScan(w);
    w.run().portBody = PassingWork;
}

// With first = 5, slots 1 to 5 name ports 5 to 1, slot 6 gets 0 and slot 16 gets -10.
void MapSlotsDown(TestStation& station, int first) {
    station.SetSetting("Setting", "EnAutoAlignmentByPortMapping", "1");
    for (int i = 0; i < 16; ++i)
        station.SetSetting("Setting", StrFormat("DevicePortNum_%d", i + 1), std::to_string(first - i));
}

// Returns 17 values: index 0 is the switch and index i is slot i. The fallback -1 is also what
// MapSlotsDown can store in a low slot.
std::vector<int> StoredMapping(const TestStation& station) {
    const ProfileIni ini(station.settingsFile().string());
    std::vector<int> v = {ini.ReadInteger("Setting", "EnAutoAlignmentByPortMapping", -1)};
    for (int i = 1; i <= 16; ++i)
        v.push_back(ini.ReadInteger("Setting", StrFormat("DevicePortNum_%d", i), -1));
    return v;
}
