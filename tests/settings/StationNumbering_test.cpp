// A station as its engineers work it, as a stateful property: runs killed at any moment, backups
// put back, Load INI and Save INI, counters typed on the settings page, "Don't Auto Increase"
// switched, labels scanned, the counters file replaced by rename or its line ends converted, in
// any order. After every step: no number on two drives, every drive's number in the record of
// hand-outs, and a run that started left the counters past every number it gave.
#include <gtest/gtest.h>
#include <rapidcheck.h>
#include <rapidcheck/state.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <memory>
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
            if (p.snSource == NumberSource::Given) Give(sns_, p.sn);
            if (p.wwnSource == NumberSource::Given) Give(wwns_, WholeWwn(p.wwn, kOui));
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

    void Give(std::map<std::string, int>& given, const std::string& number) {
        const int drives = ++given[Upper(number)];
        RC_ASSERT(drives == 1);  // no number on two drives
    }

    // Every drive's number is named in the record.
    void Check() const {
        const std::string record = Upper(testsupport::ReadFile(TheStationCounters().RecordPath()));
        for (const auto& [sn, n] : sns_) RC_ASSERT(record.find(" SN " + sn) != std::string::npos);
        for (const auto& [wwn, n] : wwns_) RC_ASSERT(record.find(" WWN " + wwn) != std::string::npos);
    }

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
    fs::path root_;
    std::map<std::string, int> sns_, wwns_;
    std::vector<std::string> backups_;
};

struct Model {
    size_t backups = 0;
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

}  // namespace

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

// No number on two drives, whatever is done to the station between its runs.
TEST(StationNumberingProperty, NoNumberOnTwoDrives) {
    Bench::started = 0;
    CheckStation([] {
        Bench bench;
        rc::state::check(
            Model{}, bench,
            rc::state::gen::execOneOfWithArgs<RunStation, RunStation, TakeBackup, RestoreBackup, LoadBackup,
                                              ReplaceByBackup, LoadOwn, SaveIni, Restart, TypeCounter,
                                              SwitchAutoIncrease, ScanLabels, ConvertLineEnds>());
    });
    EXPECT_GT(Bench::started, 0);  // the steps leave runs that start
}
