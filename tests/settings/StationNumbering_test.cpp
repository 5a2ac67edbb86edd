// A station as its engineers work it, as a stateful property: runs killed at any moment, backups
// put back, Load INI and Save INI, counters typed on the settings page, "Don't Auto Increase"
// switched, labels scanned, the counters file replaced by rename or its line ends converted, the
// station folder reached through a link, copied, moved or renamed, in any order. After every step:
// no number on two drives, every drive's number in the record of hand-outs, and a run that started
// left the counters past every number it gave. Beside it, labels of any text against the record.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KQLib/procedures/SerialAllocator.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/run/BarcodeInput.h"
#include "KQLib/run/PortHandOut.h"
#include "KQLib/run/StationHandOut.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/StationCounters.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"
#include "settings/StationRunPlan.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kOui = "0A2026";
constexpr const char* kStart = "2026/12/17 05:00:00";

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The station's folder and its drives (what the engineers and the program do to it).
class Bench {
public:
    Bench() {
        platform::SetClock(&clock_);
        testsupport::ResetSettingsRecords();
        // Every save and record line is synced: on a memory file system when there is one, so
        // that a few hundred runs take seconds.
        std::string shm = "/dev/shm/fenmora-station-XXXXXX";
        root_ = ::mkdtemp(shm.data()) ? fs::path(shm) : dir_.path();
        station_ = root_ / "station";
        fs::create_directories(station_);
        file_ = (station_ / "VARODE.ini").string();
        folders_.push_back({station_, 0, {}, {}});
        SetStationsSeenFolder(root_ / "seen");
        // The sample station's settings, whole (START refuses a file that lacks a section), with
        // counters at the start of their range.
        ProfileIni sample(FENMORA_STATION_DIR "/VARODE.ini");
        RC_ASSERT(sample.WriteString("DeviceSetting", "SerialNum", "0000000001"));
        RC_ASSERT(sample.WriteString("DeviceSetting", "UID", "000000001"));
        RC_ASSERT(sample.SaveAs(file_));
        PortBarcodes() = {};
        Start();
    }
    ~Bench() {
        TheStationCounters().Close();
        SetStationsSeenFolder({});
        std::error_code ec;
        if (root_ != dir_.path()) fs::remove_all(root_, ec);
        PortBarcodes() = {};
        testsupport::ResetSettingsRecords();
        platform::SetClock(nullptr);
    }

    // A program start on the station.
    void Start() {
        std::string why;
        TheStationCounters().Close();
        RC_ASSERT(TheStationCounters().Open(file_, &why) == platform::KeptLockResult::Taken);
        ReadMPTIni(file_);
        settingsFile_ = file_;
    }

    // START with `drives` drives. kill: 0 none, 1 before the counters' save, 2 once the hand-out is
    // kept but before any drive is written, 3 after the first drive was written.
    void Run(int drives, int kill) {
        // Execute's checks first: a refused or missing line, a number out of its form or on two drives.
        if (!RefusalsStoppingStart().empty() || !FirstPortsNumbersRefusal(drives).empty()) return;
        const SerialRunConfig c = SerialRunConfigFromSettings();
        const SerialCounters before = SerialCountersFromSettings();
        const RunHandOut h = PlanFirstPorts(drives, c, before);
        if (!PortsWithoutScannedNumber(h).empty()) return;  // the window asks for the labels first
        if (!StationHandOutRefusal(h, before, c, kOui).empty()) return;
        struct Killed {};
        const u8 slots[kDeviceSlots] = {};
        const auto save = [&] {
            if (kill == 1) throw Killed{};
            return SaveRunStart(settingsFile_, h.after, false, slots);
        };
        std::string why;
        try {
            if (!KeepStationHandOut(h, before, kOui, kStart, save, &why)) return;
        } catch (const Killed&) {
            Start();
            return;
        }
        int written = 0;
        for (const PortHandOut& p : h.ports) {
            if (kill == 2 || (kill == 3 && written == 1)) break;
            ++written;
            if (p.snSource == NumberSource::Given) Give(sns_, Here().sns, p.sn);
            if (p.wwnSource == NumberSource::Given) Give(wwns_, Here().wwns, WholeWwn(p.wwn, kOui));
        }
        // The counters moved past every number the run counted out.
        StationCounterValues disk;
        RC_ASSERT(TheStationCounters().OnDisk(disk, &why));
        RC_ASSERT(disk.serialNum == h.after.serialNum);
        RC_ASSERT(disk.uid == h.after.uid);
        ++started;
        if (kill != 0) Start();
    }
    static inline int started = 0;  // runs that handed their numbers out, over every case

    // No number on two drives. Copies of a station that never handed out a number are two
    // stations no machine can tell apart (each gets its own id at its first hand-out): a number
    // they both give is the documented limit, counted, not a failure.
    void Give(std::map<std::string, std::set<int>>& given, std::set<std::string>& here,
              const std::string& number) {
        std::set<int>& lines = given[Upper(number)];
        RC_ASSERT(lines.insert(Here().line).second);
        if (lines.size() > 1) ++twinNumbers;
        here.insert(Upper(number));
    }
    static inline int twinNumbers = 0;  // numbers given by two copies of an unnumbered station

    // Every drive's number is named in the record of the folder that gave it.
    void Check() const {
        for (const Folder& f : folders_) {
            if (f.sns.empty() && f.wwns.empty()) continue;
            const std::string record = Upper(testsupport::ReadFile(f.real / kHandOutRecordName));
            for (const std::string& sn : f.sns) RC_ASSERT(record.find(" SN " + sn) != std::string::npos);
            for (const std::string& wwn : f.wwns) RC_ASSERT(record.find(" WWN " + wwn) != std::string::npos);
        }
    }

    // The station folder copied whole (cp -r), the program going on where it was.
    void CopyFolder() {
        const fs::path to = root_ / ("copy-" + std::to_string(++made_));
        fs::copy(Here().real, to, fs::copy_options::recursive);
        // A station that never handed out has no id yet: its copy is a station of its own line.
        const bool unnumbered = !fs::exists(Here().real / kHandOutRecordName);
        folders_.push_back({to, unnumbered ? ++lines_ : Here().line, {}, {}});
    }
    // The program ends and starts again in folder i (through its real name).
    void UseFolder(size_t i) {
        here_ = i;
        file_ = (Here().real / "VARODE.ini").string();
        Start();
    }
    // The program ends, the folder it ran in is renamed (or moved), the program starts there.
    void MoveFolder() {
        TheStationCounters().Close();
        const fs::path to = root_ / ("moved-" + std::to_string(++made_));
        fs::rename(Here().real, to);
        if (Here().real == station_) station_ = to;
        Here().real = to;
        UseFolder(here_);
    }
    // The program starts in the folder through a link from another bench (a relative target).
    void LinkFolder() {
        fs::create_directories(root_ / "bench");
        const fs::path link = root_ / "bench" / ("st-" + std::to_string(++made_));
        fs::create_directory_symlink(fs::path("..") / Here().real.filename(), link);
        file_ = (link / "VARODE.ini").string();
        Start();
    }
    size_t folders() const { return folders_.size(); }

    // A copy of the counters file as it is now, kept by an engineer.
    void TakeBackup() { backups_.push_back(testsupport::ReadFile(file_)); }
    // The program ends, a backup is copied over the counters file, the program starts again.
    void RestoreBackup(size_t i) {
        TheStationCounters().Close();
        testsupport::WriteFile(file_, backups_.at(i));
        Start();
    }
    // Another writer replaces the counters file by rename while the program runs.
    void ReplaceByRename(const std::string& text) {
        const fs::path tmp = station_ / "VARODE.ini.new";
        testsupport::WriteFile(tmp, text);
        fs::rename(tmp, file_);
    }
    const std::vector<std::string>& backups() const { return backups_; }
    std::string CountersText() const { return testsupport::ReadFile(file_); }

    void LoadIni(const std::string& path) {
        settingsFile_ = path;
        ReadMPTIni(path);
        (void)KeepStationCountersAfterLoad(path);
    }
    // Load INI of a backup (kept as old.ini in the station folder), or of the counters file itself.
    void LoadBackup(size_t i) {
        const std::string old = (station_ / "old.ini").string();
        testsupport::WriteFile(old, backups_.at(i));
        LoadIni(old);
    }
    void LoadOwn() { LoadIni(file_); }
    // Save INI to another name, or over the settings file in use (the window's close does that).
    void SaveIniTo(const std::string& name) {
        const std::string path = name.empty() ? settingsFile_ : (station_ / name).string();
        if (fn_SaveSettingINI(path)) settingsFile_ = path;
    }

    fs::path station_;
    std::string file_, settingsFile_;

private:
    testsupport::TempDir dir_;
    platform::VirtualClock clock_;  // a wait of the saves passes at once
    // A station folder and what its runs gave; line tells apart the copies of a station made
    // before its first hand-out.
    struct Folder {
        fs::path real;
        int line = 0;
        std::set<std::string> sns, wwns;
    };
    Folder& Here() { return folders_.at(here_); }
    const Folder& Here() const { return folders_.at(here_); }

    fs::path root_;
    std::map<std::string, std::set<int>> sns_, wwns_;
    std::vector<std::string> backups_;
    std::vector<Folder> folders_;
    size_t here_ = 0;
    int made_ = 0, lines_ = 0;
};

struct Model {
    size_t backups = 0;
    size_t folders = 1;
};

using Command = rc::state::Command<Model, Bench>;

struct RunStation : Command {
    int drives = *rc::gen::inRange(1, 5);
    int kill = *rc::gen::weightedElement<int>({{4, 0}, {1, 1}, {1, 2}, {1, 3}});
    void run(const Model&, Bench& b) const override {
        b.Run(drives, kill);
        b.Check();
    }
    void show(std::ostream& os) const override { os << "run " << drives << " drives, kill " << kill; }
};

struct TakeBackup : Command {
    void apply(Model& m) const override { ++m.backups; }
    void run(const Model&, Bench& b) const override { b.TakeBackup(); }
    void show(std::ostream& os) const override { os << "take a backup"; }
};

// Picks one of the backups taken so far.
struct WithBackup : Command {
    size_t i = 0;
    explicit WithBackup(const Model& m) {
        RC_PRE(m.backups > 0);
        i = *rc::gen::inRange<size_t>(0, m.backups);
    }
    void checkPreconditions(const Model& m) const override { RC_PRE(i < m.backups); }
};

struct RestoreBackup : WithBackup {
    using WithBackup::WithBackup;
    void run(const Model&, Bench& b) const override {
        b.RestoreBackup(i);
        b.Check();
    }
    void show(std::ostream& os) const override { os << "restore backup " << i; }
};

struct LoadBackup : WithBackup {
    using WithBackup::WithBackup;
    void run(const Model&, Bench& b) const override { b.LoadBackup(i); }
    void show(std::ostream& os) const override { os << "Load INI of backup " << i; }
};

struct ReplaceByBackup : WithBackup {
    using WithBackup::WithBackup;
    void run(const Model&, Bench& b) const override { b.ReplaceByRename(b.backups().at(i)); }
    void show(std::ostream& os) const override { os << "an editor writes backup " << i << " by rename"; }
};

struct LoadOwn : Command {
    void run(const Model&, Bench& b) const override { b.LoadOwn(); }
    void show(std::ostream& os) const override { os << "Load INI of VARODE.ini"; }
};

struct SaveIni : Command {
    std::string name = *rc::gen::element<std::string>("", "copy.ini", "VARODE.ini");
    void run(const Model&, Bench& b) const override { b.SaveIniTo(name); }
    void show(std::ostream& os) const override { os << "Save INI to '" << name << "'"; }
};

struct Restart : Command {
    void run(const Model&, Bench& b) const override {
        b.SaveIniTo("");  // the window's close saves the settings in use
        b.Start();
    }
    void show(std::ostream& os) const override { os << "close and start again"; }
};

// A Start SN or UID typed on the settings page (near the numbers given so far).
struct TypeCounter : Command {
    bool uid = *rc::gen::arbitrary<bool>();
    int value = *rc::gen::inRange(1, 24);
    void run(const Model&, Bench&) const override {
        SerialCounters c = SerialCountersFromSettings();
        char text[16];
        std::snprintf(text, sizeof text, uid ? "%09X" : "%010X", value);
        (uid ? c.uid : c.serialNum) = text;
        SetSerialCounters(c);
    }
    void show(std::ostream& os) const override { os << "type " << (uid ? "UID " : "Start SN ") << value; }
};

struct SwitchAutoIncrease : Command {
    bool uid = *rc::gen::arbitrary<bool>();
    bool on = *rc::gen::arbitrary<bool>();
    void run(const Model&, Bench&) const override {
        (uid ? AP_INIState.UIDAutoInc : AP_INIState.SNAutoInc) = on;
    }
    void show(std::ostream& os) const override {
        os << (uid ? "UID " : "SN ") << (on ? "Auto Increase" : "Don't Auto Increase");
    }
};

// Labels scanned into the boxes of the first ports, or scanning switched off; the numbers lie
// where the counters go, so a label may name a number a counter gave or will give.
struct ScanLabels : Command {
    bool wwn = *rc::gen::arbitrary<bool>();
    bool on = *rc::gen::arbitrary<bool>();
    std::vector<int> values = *rc::gen::container<std::vector<int>>(4, rc::gen::inRange(1, 24));
    void run(const Model&, Bench&) const override {
        (wwn ? AP_INIState.EnWWNBarCode : AP_INIState.EnSNBarCode) = on;
        for (size_t p = 0; p < values.size(); ++p) {
            char text[24];
            if (wwn)
                std::snprintf(text, sizeof text, "5%s%09X", kOui, values[p]);
            else
                std::snprintf(text, sizeof text, "QV_%010X", values[p]);
            (wwn ? PortBarcodes().sPortBarcodeWWN : PortBarcodes().sPortBarcodeSN)[p] = text;
        }
    }
    void show(std::ostream& os) const override {
        os << (on ? "scan " : "stop scanning ") << (wwn ? "WWN" : "SN") << " labels";
        for (int v : values) os << " " << v;
    }
};

// The counters file's line ends converted (by rename, as a converter writes it).
struct ConvertLineEnds : Command {
    std::string eol = *rc::gen::element<std::string>("\r", "\n", "\r\n");
    void run(const Model&, Bench& b) const override {
        std::string text;
        for (char c : WithLfLineEnds(b.CountersText())) text += c == '\n' ? eol : std::string(1, c);
        b.ReplaceByRename(text);
    }
    void show(std::ostream& os) const override {
        os << "convert line ends to " << (eol == "\r" ? "CR" : eol == "\n" ? "LF" : "CR LF");
    }
};

// An editor saves the counters file as it is, by rename.
struct EditorSave : Command {
    void run(const Model&, Bench& b) const override { b.ReplaceByRename(b.CountersText()); }
    void show(std::ostream& os) const override { os << "an editor saves VARODE.ini by rename"; }
};

struct CopyFolder : Command {
    void apply(Model& m) const override { ++m.folders; }
    void run(const Model&, Bench& b) const override {
        b.CopyFolder();
        b.Check();
    }
    void show(std::ostream& os) const override { os << "copy the station folder"; }
};

struct UseFolder : Command {
    size_t i = 0;
    explicit UseFolder(const Model& m) { i = *rc::gen::inRange<size_t>(0, m.folders); }
    void checkPreconditions(const Model& m) const override { RC_PRE(i < m.folders); }
    void run(const Model&, Bench& b) const override { b.UseFolder(i); }
    void show(std::ostream& os) const override { os << "start in folder " << i; }
};

struct MoveFolder : Command {
    void run(const Model&, Bench& b) const override {
        b.MoveFolder();
        b.Check();
    }
    void show(std::ostream& os) const override { os << "rename the station folder"; }
};

struct LinkFolder : Command {
    void run(const Model&, Bench& b) const override { b.LinkFolder(); }
    void show(std::ostream& os) const override { os << "start through a link to the folder"; }
};

// Labels as a scanner may send them: the record's own words, line ends, NUL, blanks, any byte,
// and labels too long for any line of the record.
rc::Gen<std::string> Label() {
    static const std::vector<std::string> pieces = {" START refused",
                                                    " START: ",
                                                    " START planned: ",
                                                    " START kept",
                                                    " Port(2)",
                                                    " SN ",
                                                    " WWN ",
                                                    "5",
                                                    "0A2026",
                                                    "\r",
                                                    "\n",
                                                    std::string(1, '\0'),
                                                    ", station ",
                                                    " (",
                                                    ")",
                                                    ", mark ",
                                                    "QV",
                                                    "0000000001",
                                                    " ",
                                                    "\t",
                                                    "X"};
    return rc::gen::oneOf(
        rc::gen::map(rc::gen::container<std::vector<std::string>>(rc::gen::elementOf(pieces)),
                     [](const std::vector<std::string>& parts) {
                         std::string label;
                         for (const std::string& p : parts) label += p;
                         return label;
                     }),
        rc::gen::arbitrary<std::string>(),
        rc::gen::map(rc::gen::inRange<size_t>(kMaxRecordedNumber - 20, 70000),
                     [](size_t n) { return std::string(n, 'Q') + " START refused"; }));
}

// A station folder with its counters file open, for hand-outs made directly.
class RecordStation {
public:
    RecordStation() {
        testsupport::ResetSettingsRecords();
        std::string shm = "/dev/shm/fenmora-record-XXXXXX";
        root_ = ::mkdtemp(shm.data()) ? fs::path(shm) : dir_.path();
        SetStationsSeenFolder(root_ / "seen");
        testsupport::WriteFile(root_ / "VARODE.ini",
                               "[DeviceSetting]\nSerialNum=0000000001\nUID=000000001\n");
        std::string why;
        RC_ASSERT(TheStationCounters().Open((root_ / "VARODE.ini").string(), &why) ==
                  platform::KeptLockResult::Taken);
    }
    ~RecordStation() {
        TheStationCounters().Close();
        SetStationsSeenFolder({});
        std::error_code ec;
        if (root_ != dir_.path()) fs::remove_all(root_, ec);
        testsupport::ResetSettingsRecords();
    }

private:
    testsupport::TempDir dir_;
    fs::path root_;
};

struct GivenNumbers {
    std::string sn, uid;  // the port's serial number as given, its UID
};

// A hand-out of one number pair per port, from counters `from` to `to`, kept when the counters'
// save succeeds (kept).
bool HandOut(const std::vector<GivenNumbers>& ports, int from, int to, bool kept, std::string* why) {
    RunHandOut h;
    for (size_t p = 0; p < ports.size(); ++p) {
        PortHandOut port;
        port.port = static_cast<int>(p);
        port.sn = ports[p].sn;
        port.wwn = ports[p].uid;
        port.snSource = port.wwnSource = NumberSource::Given;
        h.ports.push_back(port);
    }
    char sn[16], uid[16];
    std::snprintf(sn, sizeof sn, "%010d", to);
    std::snprintf(uid, sizeof uid, "%09d", to);
    h.after = {sn, uid};
    std::snprintf(sn, sizeof sn, "%010d", from);
    std::snprintf(uid, sizeof uid, "%09d", from);
    return KeepStationHandOut(
        h, {sn, uid}, kOui, kStart, [kept] { return kept; }, why);
}

}  // namespace

// Whatever a label holds, the record names what was handed out: a hand-out before it and after it
// stays given, the label's own is given only when it was kept, and a label the record cannot hold
// on one line is refused before anything is recorded.
RC_GTEST_PROP(StationRecordProperty, ALabelNeverChangesWhatTheRecordSaysWasHandedOut, ()) {
    const std::string label = *Label();
    const bool kept = *rc::gen::arbitrary<bool>();
    const bool recordable = RecordableNumber(label).empty();
    if (recordable) {
        // The writer's line reads back as a port line naming the label whole.
        std::string text = RecordPortLine(kStart, 1, label, "");
        RC_ASSERT(text.back() == '\n');
        text.pop_back();
        const RecordLine line = ReadRecordLine(text);
        RC_ASSERT(line.kind == RecordLineKind::Port);
        bool named = label.empty();
        RecordLineNumbers(line, [&](std::string_view kind, std::string_view value) {
            named = named || (kind == "SN" && value == label);
        });
        RC_ASSERT(named);
    }
    RecordStation station;
    std::string why;
    RC_ASSERT(HandOut({{"QV0000000001", "000000001"}, {"QV0000000002", "000000002"}}, 1, 3, true, &why));
    const bool given = HandOut({{label, "000000003"}}, 3, 4, kept, &why);
    RC_ASSERT(given == (recordable && kept));
    RC_ASSERT(HandOut({{"QV0000000004", "000000004"}}, 4, 5, true, &why));

    const std::vector<HandedNumber> before = {{"SN", "QV0000000001"},
                                              {"SN", "QV0000000002"},
                                              {"WWN", "50A2026000000001"},
                                              {"WWN", "50A2026000000002"}};
    const std::vector<HandedNumber> after = {{"SN", "QV0000000004"}, {"WWN", "50A2026000000004"}};
    std::vector<HandedNumber> asked = before;
    asked.insert(asked.end(), after.begin(), after.end());
    asked.push_back({"WWN", "50A2026000000003"});
    if (!label.empty()) asked.push_back({"SN", label});
    RecordScan scan;
    RC_ASSERT(TheStationCounters().ScanRecord(asked, scan, &why));
    const auto named = [&](const HandedNumber& n) {
        return std::any_of(scan.hits.begin(), scan.hits.end(), [&](const RecordHit& hit) {
            return hit.number.kind == n.kind && Upper(hit.number.value) == Upper(n.value);
        });
    };
    for (const HandedNumber& n : before) RC_ASSERT(named(n));
    for (const HandedNumber& n : after) RC_ASSERT(named(n));
    RC_ASSERT(named({"WWN", "50A2026000000003"}) == given);
    // (A label not given may still read as named: one that spells a whole earlier line is refused.)
    if (given && !label.empty()) RC_ASSERT(named({"SN", label}));
    // The station the record was written for is its own, whatever the label said.
    RC_ASSERT(scan.stationId == TheStationCounters().DiskStationId());
}

// A station's property runs a whole shift per case: it takes a fifth of the suite's cases (a soak
// by hand raises them all), each of at most 40 steps.
template <typename Property>
void CheckStation(Property property) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    rc::detail::TestMetadata metadata;
    metadata.id = std::string(test->test_suite_name()) + "/" + test->name();
    metadata.description = test->name();
    rc::detail::TestParams params = rc::detail::configuration().testParams;
    params.maxSuccess = std::max(1, params.maxSuccess / 5);
    params.maxSize = std::min(params.maxSize, 40);
    const rc::detail::TestResult result = rc::detail::checkTestable(property, metadata, params);
    if (!result.template is<rc::detail::SuccessResult>()) {
        std::ostringstream text;
        rc::detail::printResultMessage(result, text);
        FAIL() << text.str();
    }
}

// A station driven by these commands in any order; says how many runs started and how often the
// known limit was met (copies of a station made before its first hand-out).
template <typename... Commands>
void CheckStationSteps() {
    Bench::started = 0;
    Bench::twinNumbers = 0;
    CheckStation([] {
        Bench bench;
        rc::state::check(Model{}, bench, rc::state::gen::execOneOfWithArgs<Commands...>());
    });
    EXPECT_GT(Bench::started, 0);  // the steps leave runs that start
    ::testing::Test::RecordProperty("numbersGivenByTwoUnnumberedCopies", Bench::twinNumbers);
    std::printf("%d runs started; %d numbers given by two copies of an unnumbered station\n", Bench::started,
                Bench::twinNumbers);
}

// No number on two drives, whatever is done to the station between its runs.
TEST(StationNumberingProperty, NoNumberOnTwoDrives) {
    CheckStationSteps<RunStation, RunStation, RunStation, RunStation, TakeBackup, RestoreBackup, LoadBackup,
                      ReplaceByBackup, LoadOwn, SaveIni, Restart, TypeCounter, SwitchAutoIncrease, ScanLabels,
                      ConvertLineEnds, CopyFolder, UseFolder, UseFolder, UseFolder, MoveFolder, MoveFolder,
                      LinkFolder>();
}

// The same station with what is done to its folders in the foreground: copied, renamed, reached
// through a link, the counters file saved by an editor, runs in any of the copies.
TEST(StationNumberingProperty, NoNumberOnTwoDrivesAcrossCopiesOfTheFolder) {
    CheckStationSteps<RunStation, RunStation, RunStation, Restart, EditorSave, CopyFolder, UseFolder,
                      UseFolder, MoveFolder, LinkFolder>();
}
