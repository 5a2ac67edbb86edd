// The station's counters live in one file, locked by the file itself: every way a settings file
// changes hands (saved under another name, loaded, a link, replaced, two copies) across runs and
// program restarts gives no serial number or WWN twice, and a kill leaves every number the counters
// moved past named in the record beside them.
#include "KQLib/settings/StationCounters.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "KQLib/procedures/SerialAllocator.h"
#include "KQLib/procedures/SerialRules.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/run/BarcodeInput.h"
#include "KQLib/run/PortHandOut.h"
#include "KQLib/run/RunNumbers.h"
#include "KQLib/run/StationHandOut.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"
#include "settings/StationRunPlan.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kOui = "0A2026";

std::string StationText(const std::string& serialNum, const std::string& uid, const std::string& extra = "") {
    return "[Setting]\r\nToolMode=0\r\nEnAutoAlignmentByPortMapping=0\r\n[TestItems]\r\nEnDownload=1\r\n"
           "[DeviceSetting]\r\nSerialString=QV########\r\nSNLength=10\r\nSerialNum=" +
           serialNum + "\r\nSNAutoInc=1\r\nUIDAutoInc=1\r\nEnWWN=1\r\nOUI=" + kOui + "\r\nUID=" + uid +
           "\r\n" + extra;
}

class StationCountersTest : public testsupport::SettingsTest {
public:
    fs::path Root() const { return dir_->path(); }

protected:
    void SetUp() override {
        SettingsTest::SetUp();
        station_ = dir_->path() / "station";
        fs::create_directories(station_);
        file_ = (station_ / "VARODE.ini").string();
        SetStationsSeenFolder(dir_->path() / "seen");
    }
    void TearDown() override {
        TheStationCounters().Close();
        SetStationsSeenFolder({});
        SettingsTest::TearDown();
    }

public:
    // A program start on the station: the counters file locked, the settings read from it.
    std::string Start() {
        std::string why;
        TheStationCounters().Close();
        if (TheStationCounters().Open(file_, &why) != platform::KeptLockResult::Taken) return why;
        ReadMPTIni(file_);
        settingsFile_ = file_;
        return {};
    }
    void SaveAs(const std::string& path) {
        settingsFile_ = path;
        ASSERT_TRUE(fn_SaveSettingINI(path));
    }
    void Load(const std::string& path) {
        settingsFile_ = path;
        ReadMPTIni(path);
        loadNote_ = KeepStationCountersAfterLoad(path);
    }
    // START with `drives` drives, as the window does it; kill (before the counters save, or after it
    // before any drive is written) when asked. Empty when the run gave its numbers.
    std::string Run(int drives, bool killBeforeSave = false) {
        if (std::string why = FirstPortsNumbersRefusal(drives); !why.empty()) return why;
        const SerialRunConfig c = SerialRunConfigFromSettings();
        const SerialCounters before = SerialCountersFromSettings();
        const RunHandOut h = PlanFirstPorts(drives, c, before);
        if (std::string why = StationHandOutRefusal(h, before, c, kOui); !why.empty()) return why;
        std::string why;
        const u8 slots[kDeviceSlots] = {};
        // A kill before the counters' save: the record names the hand-out, nothing after it is written.
        struct Killed {};
        const auto save = [&] {
            if (killBeforeSave) throw Killed{};
            return SaveRunStart(settingsFile_, h.after, false, slots);
        };
        try {
            if (!KeepStationHandOut(h, before, kOui, "2026/12/17 05:00:00", save, &why)) return why;
        } catch (const Killed&) {
            return "killed";
        }
        for (const PortHandOut& p : h.ports) {
            if (p.snSource == NumberSource::Given) GiveTo(sns_, p.sn);
            if (p.wwnSource == NumberSource::Given) GiveTo(wwns_, WholeWwn(p.wwn, kOui));
        }
        return {};
    }
    // A station as it is first set up: its counters file with text, no record, no drive numbered yet.
    void FreshStation(const std::string& text) {
        TheStationCounters().Close();
        sns_.clear();
        wwns_.clear();
        PortBarcodes() = {};
        fs::remove(station_ / kHandOutRecordName);
        testsupport::WriteFile(file_, text);
    }
    // Another writer saves the counters file by rename (an editor, a converter, a backup put back).
    void ReplaceByRename(const std::string& text) {
        const fs::path tmp = station_ / "VARODE.ini.new";
        testsupport::WriteFile(tmp, text);
        fs::rename(tmp, file_);
    }
    void GiveTo(std::set<std::string>& given, const std::string& number) {
        EXPECT_TRUE(given.insert(number).second) << number << " was given to two drives";
    }
    std::string CounterLine(const std::string& path, const char* key) {
        return ProfileIni(path).ReadString("DeviceSetting", key, "");
    }

    fs::path station_;
    std::string file_, settingsFile_, loadNote_;
    std::set<std::string> sns_, wwns_;
};

// Each way a settings file changes hands, across two runs and a program restart.
TEST_F(StationCountersTest, NoNumberTwiceWhateverFileIsInUse) {
    struct Case {
        const char* what;
        std::function<void(StationCountersTest&)> between;  // after the first run
    };
    const Case cases[] = {
        {"Save INI to a backup name",
         [](StationCountersTest& t) { t.SaveAs((t.station_ / "backup.ini").string()); }},
        {"Load INI of another station's file at the same counters",
         [](StationCountersTest& t) {
             const fs::path other = t.Root() / "other.ini";
             testsupport::WriteFile(other, StationText("00000001", "000000001"));
             t.Load(other.string());
             EXPECT_NE(t.loadNote_.find("are not taken"), std::string::npos) << t.loadNote_;
         }},
        {"Load INI of an older copy",
         [](StationCountersTest& t) {
             const fs::path old = t.station_ / "old.ini";
             testsupport::WriteFile(old, StationText("00000001", "000000001"));
             t.Load(old.string());
         }},
        {"Load INI of a newer copy",
         [](StationCountersTest& t) {
             const fs::path newer = t.station_ / "newer.ini";
             testsupport::WriteFile(newer, StationText("00000050", "000000050"));
             t.Load(newer.string());
         }},
        {"Save INI under another name, then Load INI of the station's own file",
         [](StationCountersTest& t) {
             t.SaveAs((t.station_ / "backup.ini").string());
             t.Load(t.file_);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sns_.clear();
        wwns_.clear();
        testsupport::WriteFile(file_, StationText("00000001", "000000001"));
        fs::remove(station_ / kHandOutRecordName);
        ASSERT_EQ(Start(), "");
        ASSERT_EQ(Run(5), "");
        c.between(*this);
        ASSERT_EQ(Run(5), "");
        ASSERT_EQ(Start(), "");  // the program restarts on the station
        ASSERT_EQ(Run(5), "");
        EXPECT_EQ(sns_.size(), 15u);
        EXPECT_EQ(CounterLine(file_, "SerialNum"), "00000010");
        EXPECT_EQ(CounterLine(file_, "UID"), "000000010");
        // A copy keeps its own counter lines through the tool's saves of it.
        for (const char* copy : {"backup.ini", "old.ini", "newer.ini"})
            if (fs::exists(station_ / copy))
                EXPECT_NE(CounterLine((station_ / copy).string(), "SerialNum"), "00000010") << copy;
        for (const fs::path& f : fs::directory_iterator(station_))
            if (f.extension() == ".ini" && f.filename() != "VARODE.ini") fs::remove(f);
    }
}

// A saved copy keeps the counters it had when it was saved, whatever runs after.
TEST_F(StationCountersTest, ACopyKeepsItsOwnCounterLines) {
    testsupport::WriteFile(file_, StationText("00000001", "000000001"));
    ASSERT_EQ(Start(), "");
    const std::string backup = (station_ / "backup.ini").string();
    SaveAs(backup);
    ASSERT_EQ(Run(3), "");
    SaveAs(backup);  // the tool's own later save of the copy
    EXPECT_EQ(CounterLine(backup, "SerialNum"), "00000001");
    EXPECT_EQ(CounterLine(backup, "UID"), "000000001");
    EXPECT_EQ(CounterLine(file_, "SerialNum"), "00000004");
}

// A VARODE.ini that is a link is followed and stays a link; two stations sharing the counters file
// through links, two copies on one station, and a removed lock file name: one copy at a time.
TEST_F(StationCountersTest, LinksCopiesAndTheLockOnTheFileItself) {
    const fs::path shared = dir_->path() / "shared" / "VARODE.ini";
    fs::create_directories(shared.parent_path());
    testsupport::WriteFile(shared, StationText("00000001", "000000001"));
    fs::create_symlink("../shared/VARODE.ini", file_);
    ASSERT_EQ(Start(), "");
    ASSERT_EQ(Run(4), "");
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(CounterLine(shared.string(), "SerialNum"), "00000005");
    EXPECT_TRUE(fs::exists(shared.parent_path() / kHandOutRecordName));

    // Another station, its VARODE.ini a link to the same file; and a second copy on this station
    // after the lock file's name was removed.
    const fs::path second = dir_->path() / "second";
    fs::create_directories(second);
    fs::create_symlink("../shared/VARODE.ini", second / "VARODE.ini");
    testsupport::WriteFile(station_ / ".VARODE.ini.lock", "pid 1\n");
    fs::remove(station_ / ".VARODE.ini.lock");
    for (const std::string& other : {(second / "VARODE.ini").string(), file_}) {
        StationCounters copy;
        std::string why;
        EXPECT_EQ(copy.Open(other, &why), platform::KeptLockResult::Held) << other;
        EXPECT_NE(why.find("another copy"), std::string::npos) << why;
    }
    // The lock stays on the file after the program's own saves replaced it.
    ASSERT_TRUE(fn_SaveSettingINI(file_));
    StationCounters copy;
    EXPECT_EQ(copy.Open(file_, nullptr), platform::KeptLockResult::Held);

    // The other station takes over once this copy ends; its numbers follow on.
    TheStationCounters().Close();
    file_ = (second / "VARODE.ini").string();
    ASSERT_EQ(Start(), "");
    ASSERT_EQ(Run(4), "");
    EXPECT_EQ(sns_.size(), 8u);
    EXPECT_EQ(CounterLine(shared.string(), "SerialNum"), "00000009");
}

// A shift as it goes on one station: each step between runs, and after every step no number given
// twice and the counters file (where the links lead) holding the last counters.
TEST_F(StationCountersTest, AShiftOnOneStationGivesNoNumberTwice) {
    struct Case {
        const char* what;
        std::function<void(StationCountersTest&)> make;     // the station before the first start
        std::function<void(StationCountersTest&)> between;  // after the first run
        const char* counters;                               // where the counters end: "" the station's file
    };
    // VARODE.ini -> middle.ini -> ../shared/VARODE.ini, where the counters then live.
    const auto LinkChain = [](StationCountersTest& t) {
        const fs::path shared = t.Root() / "shared" / "VARODE.ini";
        fs::create_directories(shared.parent_path());
        fs::rename(t.file_, shared);
        fs::create_symlink("../shared/VARODE.ini", t.station_ / "middle.ini");
        fs::create_symlink("middle.ini", t.file_);
    };
    const Case cases[] = {
        {"two copies one after another, Save INI between",
         {},
         [](StationCountersTest& t) {
             t.SaveAs((t.station_ / "backup.ini").string());
             TheStationCounters().Close();  // the first copy ends
             ASSERT_EQ(t.Start(), "");      // the second starts on the same station
         },
         ""},
        {"Load INI of the station's own file after a run",
         {},
         [](StationCountersTest& t) {
             t.Load(t.file_);
             EXPECT_EQ(t.loadNote_, "");
         },
         ""},
        {"the counters file made read-only",
         {},
         [](StationCountersTest& t) {
             fs::permissions(t.file_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         ""},
        {"a chain of two links", LinkChain, {}, "shared/VARODE.ini"},
        {"a chain of two links, Save INI to the middle link", LinkChain,
         [](StationCountersTest& t) { t.SaveAs((t.station_ / "middle.ini").string()); }, "shared/VARODE.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TheStationCounters().Close();
        sns_.clear();
        wwns_.clear();
        fs::remove_all(station_);
        fs::remove_all(Root() / "shared");
        fs::create_directories(station_);
        testsupport::WriteFile(file_, StationText("00000001", "000000001"));
        if (c.make) c.make(*this);
        ASSERT_EQ(Start(), "");
        ASSERT_EQ(Run(3), "");
        if (c.between) c.between(*this);
        ASSERT_EQ(Run(3), "");
        ASSERT_EQ(Start(), "");  // the program restarts on the station
        ASSERT_EQ(Run(3), "");
        EXPECT_EQ(sns_.size(), 9u);
        EXPECT_EQ(wwns_.size(), 9u);
        const std::string counters = *c.counters ? (Root() / c.counters).string() : file_;
        EXPECT_EQ(CounterLine(counters, "SerialNum"), "0000000A");
        EXPECT_EQ(CounterLine(counters, "UID"), "00000000A");
        // Every link of the chain stays a link.
        for (const fs::path& link : {fs::path(file_), station_ / "middle.ini"})
            if (fs::exists(Root() / "shared")) EXPECT_TRUE(fs::is_symlink(link)) << link;
    }
}

// Counters at the top of their range: the last number is given once, nothing wraps, and the runs
// after give no number at all.
TEST_F(StationCountersTest, CountersAtTheTopOfTheirRange) {
    const struct {
        const char* what;
        const char* serialNum;
        const char* uid;
    } cases[] = {
        {"serial number one below the top", "FFFFFFFE", "000000001"},
        {"serial number at the top", "FFFFFFFF", "000000001"},
        {"UID one below the top", "00000001", "FFFFFFFFE"},
        {"UID at the top", "00000001", "FFFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TheStationCounters().Close();
        sns_.clear();
        wwns_.clear();
        fs::remove(station_ / kHandOutRecordName);
        testsupport::WriteFile(file_, StationText(c.serialNum, c.uid));
        ASSERT_EQ(Start(), "");
        for (int run = 0; run < 3; ++run) (void)Run(2);
        // Run() notes every number given; a second giving of one fails there.
        EXPECT_LE(sns_.size(), 2u);
        EXPECT_LE(wwns_.size(), 2u);
        EXPECT_NE(CounterLine(file_, "SerialNum"), "00000000");
        EXPECT_NE(CounterLine(file_, "UID"), "000000000");
    }
}

// A WWN mask whose range ends exactly at the run's last port: every port gets a WWN in the mask,
// the counter steps past the mask's end, and the next run gives no WWN (nor one twice).
TEST_F(StationCountersTest, AWwnMaskEndingAtTheLastPort) {
    for (int ports : {1, 4, 16}) {
        SCOPED_TRACE(testing::Message() << ports << " ports");
        TheStationCounters().Close();
        sns_.clear();
        wwns_.clear();
        fs::remove(station_ / kHandOutRecordName);
        std::string uid = "000000FFF";
        for (int i = 1; i < ports; ++i) DecreaseHexString(uid.data());
        const std::string mask = std::string(kOui) + "000000###";
        testsupport::WriteFile(
            file_,
            StationText("00000001", uid,
                        "WWWNMask=" + mask + "\r\nEnCheckWWN=1\r\n[RDSetting]\r\nMptCusFunBitMap=0x1\r\n"));
        ASSERT_EQ(Start(), "");
        ASSERT_EQ(Run(ports), "");
        EXPECT_EQ(wwns_.size(), static_cast<size_t>(ports));
        for (const std::string& w : wwns_) EXPECT_TRUE(UidFitsWwnMask(mask, w.substr(7), false)) << w;
        EXPECT_EQ(CounterLine(file_, "UID"), "000001000");
        (void)Run(2);
        EXPECT_EQ(wwns_.size(), static_cast<size_t>(ports));
    }
}

// A dangling link, a loop and a hard-linked file are refused, naming why.
TEST_F(StationCountersTest, FilesTheLockCannotKeepAreRefused) {
    const struct {
        const char* what;
        std::function<void(const fs::path&)> make;
        const char* named;
    } cases[] = {
        {"a dangling link", [](const fs::path& f) { fs::create_symlink("nowhere.ini", f); },
         "does not exist"},
        {"a loop of links",
         [](const fs::path& f) {
             fs::create_symlink("b.ini", f);
             fs::create_symlink("VARODE.ini", f.parent_path() / "b.ini");
         },
         "loop"},
        {"a hard link",
         [](const fs::path& f) {
             testsupport::WriteFile(f, StationText("00000001", "000000001"));
             fs::create_hard_link(f, f.parent_path() / "hard.ini");
         },
         "hard link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(station_);
        fs::create_directories(station_);
        c.make(file_);
        StationCounters counters;
        std::string why;
        EXPECT_EQ(counters.Open(file_, &why), platform::KeptLockResult::Refused);
        EXPECT_NE(why.find(c.named), std::string::npos) << why;
    }
}

// Another writer replaced the file while the program ran: START takes the lock on the new file and
// refuses when the counters moved (here back), runs when they did not.
TEST_F(StationCountersTest, AFileReplacedWhileTheProgramRuns) {
    testsupport::WriteFile(file_, StationText("00000001", "000000001"));
    ASSERT_EQ(Start(), "");
    ASSERT_EQ(Run(3), "");
    const std::string replacement = (station_ / "edited.tmp").string();
    testsupport::WriteFile(replacement, StationText("00000001", "000000001"));
    fs::rename(replacement, file_);
    const std::string why = Run(3);
    EXPECT_NE(why.find("changed by another writer"), std::string::npos) << why;
    EXPECT_NE(why.find("SerialNum 00000004 is now 00000001"), std::string::npos) << why;
    // A second copy cannot take the new file either: this one holds it now.
    StationCounters copy;
    EXPECT_EQ(copy.Open(file_, nullptr), platform::KeptLockResult::Held);

    testsupport::WriteFile(replacement, StationText("00000004", "000000004"));
    fs::rename(replacement, file_);
    EXPECT_EQ(Run(3), "");
    EXPECT_EQ(sns_.size(), 6u);
}

// Kills at random moments (before the counters save, after it, or none) with no log: every number
// the counters moved past is named in the record, and none was given twice.
TEST_F(StationCountersTest, AfterKillsEveryNumberTheCountersMovedPastIsRecorded) {
    testsupport::WriteFile(file_, StationText("00000001", "000000001"));
    ASSERT_EQ(Start(), "");
    std::mt19937 rng(102);
    for (int run = 0; run < 30; ++run) {
        const int drives = 1 + static_cast<int>(rng() % 16);
        const int kill = static_cast<int>(rng() % 3);
        const std::string r = Run(drives, kill == 0);
        ASSERT_TRUE(r.empty() || r == "killed") << r;
        if (kill != 2) ASSERT_EQ(Start(), "");  // the program comes up again after the kill
    }
    const std::string record = testsupport::ReadFile(TheStationCounters().RecordPath());
    std::string serial = "00000001", uid = "000000001";
    const std::string endSerial = CounterLine(file_, "SerialNum"), endUid = CounterLine(file_, "UID");
    ASSERT_GT(endSerial, serial);
    for (; serial != endSerial; IncreaseHexString(serial.data()))
        EXPECT_NE(record.find(" SN QV" + serial), std::string::npos) << serial;
    for (; uid != endUid; IncreaseHexString(uid.data()))
        EXPECT_NE(record.find(" WWN 5" + std::string(kOui) + uid), std::string::npos) << uid;
}

// "Don't Auto Increase" gives the counter's number every time: a number the record names as given
// is refused before it goes to a second drive.
TEST_F(StationCountersTest, DontAutoIncreaseRefusesANumberGivenBefore) {
    for (const char* key : {"SNAutoInc", "UIDAutoInc"}) {
        SCOPED_TRACE(key);
        std::string text = StationText("00000001", "000000001");
        text.replace(text.find(std::string(key) + "=1"), std::string(key).size() + 2,
                     std::string(key) + "=0");
        testsupport::WriteFile(file_, text);
        fs::remove(station_ / kHandOutRecordName);
        ASSERT_EQ(Start(), "");
        sns_.clear();
        wwns_.clear();
        ASSERT_EQ(Run(1), "");
        const std::string why = Run(1);
        EXPECT_NE(why.find(std::string(key) + "=0"), std::string::npos) << why;
        EXPECT_NE(why.find("names it as given before"), std::string::npos) << why;
    }
}

// Two numbering choices written together stop START, naming both lines; inherit alone keeps the
// drive's own numbers (no counter steps).
TEST_F(StationCountersTest, TwoNumberingChoicesAtOnceStopStart) {
    for (const char* counter : {"SN", "UID"}) {
        SCOPED_TRACE(counter);
        const std::string inherit = std::string(counter) + "Inherit",
                          autoInc = std::string(counter) + "AutoInc";
        std::string text = StationText("00000001", "000000001");
        text.insert(text.find("EnWWN=1"), inherit + "=1\r\n");
        testsupport::WriteFile(file_, text);
        ASSERT_EQ(Start(), "");
        std::string refusals;
        for (const std::string& r : RefusalsStoppingStart()) refusals += r + "\n";
        EXPECT_NE(refusals.find("[DeviceSetting] " + inherit), std::string::npos) << refusals;
        EXPECT_NE(refusals.find("[DeviceSetting] " + autoInc), std::string::npos) << refusals;

        text.replace(text.find(autoInc + "=1"), autoInc.size() + 2, autoInc + "=0");
        testsupport::WriteFile(file_, text);
        ASSERT_EQ(Start(), "");
        refusals.clear();
        for (const std::string& r : RefusalsStoppingStart()) refusals += r + "\n";
        EXPECT_EQ(refusals.find(inherit), std::string::npos) << refusals;
        const SerialCounters before = SerialCountersFromSettings();
        SerialReuseList reuse;
        const SerialAllocation a =
            AllocateRunSerials({0, 1, 2}, SerialRunConfigFromSettings(), before, reuse);
        for (const PortSerial& p : a.ports)
            EXPECT_EQ(std::string(counter) == "SN" ? p.snSource : p.wwnSource, NumberSource::Drive);
        EXPECT_EQ(std::string(counter) == "SN" ? a.after.serialNum : a.after.uid,
                  std::string(counter) == "SN" ? before.serialNum : before.uid);
    }
}

// A scanned WWN with the station's OUI is one the counter gave or will give; another OUI is not.
TEST(StationCounterRange, ScannedWwnsBesideTheCounter) {
    const struct {
        const char* what;
        const char* wwn;
        bool decimal, autoInc;
        const char* said;  // nullptr: taken
    } cases[] = {
        {"above the counter", "50A2026000000010", false, true, "will give"},
        {"at the counter", "50A2026000000005", false, true, "will give"},
        {"below the counter", "50A2026000000001", false, true, "has given"},
        {"below, lower case", "50a2026000000001", false, true, "has given"},
        {"above, lower case letters", "50a20260000000fa", false, true, "will give"},
        {"another OUI", "5001122000000010", false, true, nullptr},
        {"hexadecimal UID beside a decimal counter", "50A20260000000A1", true, true, nullptr},
        {"Don't Auto Increase, above", "50A2026000000010", false, false, nullptr},
        {"Don't Auto Increase, at", "50A2026000000005", false, false, "has given"},
        {"the counter's next value, lower case", "50a2026000000005", false, true, "will give"},
        {"the counter's next value, Don't Auto Increase, lower case", "50a2026000000005", false, false,
         "has given"},
        {"one above the counter's next value", "50A2026000000006", false, true, "will give"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string why = ScannedWwnInCounterRange(c.wwn, kOui, "000000005", c.decimal, c.autoInc);
        if (!c.said)
            EXPECT_EQ(why, "");
        else
            EXPECT_NE(why.find(c.said), std::string::npos) << why;
    }
}

// WWN masks with 1 to 9 fixed UID characters and the counter 1 to 5 below the mask's end: every
// WWN given lies in the mask; the ports past its end get none and the counter stays.
TEST(StationCounterRange, EveryWwnOfTheRunInItsMask) {
    for (int fixed = 1; fixed <= 9; ++fixed) {
        for (int below = 1; below <= 5; ++below) {
            SCOPED_TRACE(testing::Message() << fixed << " fixed, " << below << " below the end");
            // UID places 6-14 of the mask: `fixed` zeros, then '#' places.
            const std::string mask = std::string(kOui) + std::string(static_cast<size_t>(fixed), '0') +
                                     std::string(static_cast<size_t>(9 - fixed), '#');
            // The mask's last UID: the fixed zeros, then all F; the counter `below` under it.
            std::string uid = std::string(static_cast<size_t>(fixed), '0') + std::string(9 - fixed, 'F');
            for (int i = 1; i < below; ++i) DecreaseHexString(uid.data());
            if (fixed == 9) uid = "000000000";  // a mask without '#' places holds one UID
            SerialRunConfig c;
            c.toolMode = kToolMpt;
            c.enDownload = true;
            c.enWwn = true;
            c.uidAutoInc = true;
            c.snInherit = true;  // only the WWN is given here
            c.customerChecks = true;
            c.enCheckWwnMask = true;
            c.wwnMask = mask;
            SerialReuseList reuse;
            const SerialAllocation a = AllocateRunSerials({0, 1, 2, 3, 4, 5, 6, 7}, c, {"", uid}, reuse);
            int given = 0;
            for (const PortSerial& p : a.ports) {
                if (p.wwnSource != NumberSource::Given) {
                    EXPECT_EQ(p.why, NoNumber::OutsideWwnMask);
                    continue;
                }
                ++given;
                EXPECT_TRUE(UidFitsWwnMask(mask, p.wwn, false)) << p.wwn;
            }
            EXPECT_EQ(given, fixed == 9 ? 1 : below);
            EXPECT_TRUE(UidFitsWwnMask(mask, a.after.uid, false) || given == (fixed == 9 ? 1 : below));
        }
    }
}

// Every ordinary way of putting older counters back, in every input mode: START plans the run's
// numbers and refuses the ones the record names as given, naming the record's line.
TEST_F(StationCountersTest, TheRecordDecidesEveryStartWhateverMovedTheCounters) {
    const auto TypeCounters = [](const char* serialNum, const char* uid) {
        SerialCounters c = SerialCountersFromSettings();
        if (serialNum) c.serialNum = serialNum;
        if (uid) c.uid = uid;
        SetSerialCounters(c);
    };
    const struct {
        const char* what;
        std::function<void(StationCountersTest&)> between;  // after the first run of 3 drives
        int drives;
        const char* refused;  // what the refusal names
    } cases[] = {
        {"a backup copied over VARODE.ini with no program running",
         [](StationCountersTest& t) {
             TheStationCounters().Close();
             testsupport::WriteFile(t.file_, StationText("00000001", "000000001"));
             ASSERT_EQ(t.Start(), "");
         },
         3, "NumbersHandedOut.txt line 2"},
        {"another writer put the backup back, then Load INI of VARODE.ini",
         [](StationCountersTest& t) {
             t.ReplaceByRename(StationText("00000001", "000000001"));
             EXPECT_NE(t.Run(3).find("changed by another writer"), std::string::npos);
             t.Load(t.file_);
         },
         3, "NumbersHandedOut.txt line 2"},
        {"Start SN typed on the settings page",
         [&](StationCountersTest&) { TypeCounters("00000002", nullptr); }, 1,
         "serial number QV00000002 again"},
        {"UID typed on the settings page", [&](StationCountersTest&) { TypeCounters(nullptr, "000000003"); },
         1, "WWN 50A2026000000003 again"},
        {"MDI with Modify Serial Number, Start SN typed",
         [&](StationCountersTest&) {
             AP_INIState.ToolMode = kToolMdi;
             AP_INIState.TestItemEnable[kItemModifyDeviceInfo] = 1;
             AP_INIState.EnModifySN = 1;
             AP_INIState.EnModifyWWN = 1;
             TypeCounters("00000001", nullptr);
         },
         4, "serial number QV00000001 again"},
        {"one drive on Don't Auto Increase, then back to Auto Increase",
         [](StationCountersTest& t) {
             AP_INIState.SNAutoInc = 0;
             ASSERT_EQ(t.Run(1), "");
             AP_INIState.SNAutoInc = 1;
         },
         1, "serial number QV00000004 again"},
        {"a scanned WWN above the counter, then the counter reaches it",
         [](StationCountersTest& t) {
             AP_INIState.EnWWNBarCode = 1;
             PortBarcodes().sPortBarcodeWWN[0] = "50A2026000000005";
             (void)t.Run(1);  // taken, or refused at the scan: never given twice
             AP_INIState.EnWWNBarCode = 0;
             PortBarcodes() = {};
         },
         3, nullptr},
        {"two drives on Don't Auto Increase in one run",
         [](StationCountersTest&) { AP_INIState.SNAutoInc = 0; }, 2, "would give all 2 drives"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TheStationCounters().Close();
        sns_.clear();
        wwns_.clear();
        PortBarcodes() = {};
        fs::remove(station_ / kHandOutRecordName);
        testsupport::WriteFile(file_, StationText("00000001", "000000001"));
        ASSERT_EQ(Start(), "");
        ASSERT_EQ(Run(3), "");
        c.between(*this);
        const std::string why = Run(c.drives);
        if (c.refused) EXPECT_NE(why.find(c.refused), std::string::npos) << why;
        // Run() notes every number given; a second giving of one fails there.
    }
}

// A record that cannot be read whole refuses START; it never counts as "not given".
TEST_F(StationCountersTest, ARecordThatCannotBeReadWholeRefusesStart) {
    const fs::path record = station_ / kHandOutRecordName;
    const std::string given =
        "2026/12/17 05:00:00 START: SerialNum 00000001 -> 00000001, UID 000000001 -> "
        "000000001\n2026/12/17 05:00:00 Port(1) SN QV00000001 WWN 50A2026000000001\n";
    const struct {
        const char* what;
        std::function<void()> make;
        const char* refused;
    } cases[] = {
        {"a record naming the number in its last lines, after 64 MiB",
         [&] {
             std::string filler;
             for (int i = 0; i < 16 * 1024; ++i) filler += std::string(4095, 'x') + "\n";
             testsupport::WriteFile(record, filler + given);
         },
         "line 16386 names it as given before"},
        {"a folder in its place",
         [&] {
             fs::remove(record);
             fs::create_directory(record);
         },
         "cannot be read whole"},
        {"a pipe in its place",
         [&] {
             fs::remove(record);
             ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0);
         },
         "cannot be read whole"},
        {"a line longer than any of the record",
         [&] { testsupport::WriteFile(record, std::string(1 << 20, 'x')); }, "cannot be read whole"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TheStationCounters().Close();
        fs::remove_all(record);
        std::string text = StationText("00000001", "000000001");
        text.replace(text.find("SNAutoInc=1"), 11, "SNAutoInc=0");
        testsupport::WriteFile(file_, text);
        ASSERT_EQ(Start(), "");
        c.make();
        const std::string why = Run(1);
        EXPECT_NE(why.find(c.refused), std::string::npos) << why;
        fs::remove_all(record);
    }
}

// The counters as the settings reader reads them, whatever the file's line ends: another writer's
// change is seen, and a save keeps one [DeviceSetting].
TEST_F(StationCountersTest, CountersReadAsTheSettingsReaderReadsThem) {
    for (const char* eol : {"\r", "\n", "\r\n", "\n\r"}) {
        SCOPED_TRACE(testing::Message()
                     << "line end " << (eol[0] == '\r' ? "CR" : "LF") << (eol[1] ? "+" : ""));
        const auto Text = [&](const char* serialNum, const char* uid) {
            std::string text;
            for (char ch : StationText(serialNum, uid))
                if (ch == '\n')
                    text += eol;
                else if (ch != '\r')
                    text += ch;
            return text;
        };
        TheStationCounters().Close();
        sns_.clear();
        wwns_.clear();
        fs::remove(station_ / kHandOutRecordName);
        testsupport::WriteFile(file_, Text("00000001", "000000001"));
        ASSERT_EQ(Start(), "");
        EXPECT_EQ(TheStationCounters().known(), (StationCounterValues{"00000001", "000000001"}));
        ASSERT_EQ(Run(2), "");
        StationCounterValues disk;
        ASSERT_TRUE(TheStationCounters().OnDisk(disk, nullptr));
        EXPECT_EQ(disk, (StationCounterValues{"00000003", "000000003"}));
        ReplaceByRename(Text("00000001", "000000001"));
        EXPECT_NE(Run(2).find("changed by another writer"), std::string::npos);
        ReplaceByRename(Text("00000003", "000000003"));
        const std::string copy = (station_ / "copy.ini").string();
        testsupport::WriteFile(copy, Text("00000001", "000000001"));
        SaveAs(copy);
        const std::string saved = testsupport::ReadFile(copy);
        EXPECT_EQ(saved.find("[DeviceSetting]"), saved.rfind("[DeviceSetting]")) << saved;
        EXPECT_EQ(CounterLine(copy, "SerialNum"), "00000001");
        ASSERT_EQ(Run(2), "");
        EXPECT_EQ(CounterLine(file_, "SerialNum"), "00000005");
        fs::remove(copy);
    }
}

// An editor saves the counters file by rename while the window holds it, and another station
// linked to it runs: the window's saves never write its older counters back, and its lock follows
// the name.
TEST_F(StationCountersTest, TheWindowsSavesNeverSetTheCountersBack) {
    testsupport::WriteFile(file_, StationText("00000001", "000000001"));
    ASSERT_EQ(Start(), "");
    ASSERT_EQ(Run(2), "");
    ReplaceByRename(StationText("00000008", "000000008"));  // the other station's run
    EXPECT_FALSE(fn_SaveSettingINI(file_));                 // close, Save INI, AutoSaveIni
    EXPECT_EQ(CounterLine(file_, "SerialNum"), "00000008");
    EXPECT_EQ(CounterLine(file_, "UID"), "000000008");
    StationCounters copy;
    EXPECT_EQ(copy.Open(file_, nullptr), platform::KeptLockResult::Held);
    // Load INI of the file takes its counters, and the window's saves go on from them.
    Load(file_);
    EXPECT_TRUE(fn_SaveSettingINI(file_));
    ASSERT_EQ(Run(2), "");
    EXPECT_EQ(CounterLine(file_, "SerialNum"), "0000000A");
}

// A START refused after its hand-out was recorded takes it back in the record; a failed append is
// cut back to the last whole line; a new record is made with the counters file's access.
TEST_F(StationCountersTest, TheRecordOfARefusedOrFailedStart) {
    testsupport::WriteFile(file_, StationText("00000001", "000000001"));
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::group_write | fs::perms::others_read);
    ASSERT_EQ(Start(), "");
    const SerialRunConfig c = SerialRunConfigFromSettings();
    SerialReuseList reuse;
    const SerialCounters before = SerialCountersFromSettings();
    const RunHandOut h = HandOutRunPorts({0, 1}, c, before, reuse, PortBarcodes(), false, false);
    ASSERT_EQ(StationHandOutRefusal(h, before, c, kOui), "");
    std::string why;
    EXPECT_FALSE(KeepStationHandOut(
        h, before, kOui, "2026/12/17 05:00:00", [] { return false; }, &why));
    const fs::path record = TheStationCounters().RecordPath();
    const std::string text = testsupport::ReadFile(record);
    EXPECT_NE(text.find("START refused: the numbers above were not handed out"), std::string::npos) << text;
    EXPECT_EQ(fs::status(record).permissions() & fs::perms::group_write, fs::perms::group_write);
    // The numbers no drive received are handed out by the next START.
    ASSERT_EQ(Run(2), "");
    EXPECT_EQ(sns_.count("QV00000001"), 1u);

    // A record that a failure left inside a line: the next START's lines start on a line of their own.
    testsupport::WriteFile(record, testsupport::ReadFile(record) + "2026/12/17 05:00:00 Port(9) SN QV0");
    ASSERT_EQ(Run(1), "");
    EXPECT_NE(testsupport::ReadFile(record).find("SN QV0\n2026/12/17 05:00:00 START planned"),
              std::string::npos);

    // An append that fails half way (the file size limit) leaves the record as it was.
    const std::string held = testsupport::ReadFile(record);
    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = held.size() + 10;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    EXPECT_FALSE(TheStationCounters().Record(std::string(200, 'x') + "\n", &why));
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(testsupport::ReadFile(record), held);
}

// A failed download's serial number (SNErrReuse) is given again when the reuse list gives it; the
// same text counted or scanned for another drive is looked up in the record as any other number.
TEST_F(StationCountersTest, OnlyTheReuseListGivesAFailedDownloadsNumberAgain) {
    const struct {
        const char* what;
        const char* serialNum;  // typed on the settings page before the second START
        const char* scanned;    // Port(2)'s label, with scanned serial numbers on
        const char* refused;    // what the refusal names; none: the START gives its numbers
    } cases[] = {
        {"the reuse list gives it to Port(1), the counter goes on", nullptr, nullptr, nullptr},
        {"the counter typed back to it as well", "00000002", nullptr,
         "Port(2) would get the serial number QV00000002 again"},
        {"scanned for Port(2)", nullptr, "QV00000002",
         "Port(2) would get the serial number QV00000002 again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshStation(StationText("00000001", "000000001", "SNErrReuse=1\r\n"));
        ASSERT_EQ(Start(), "");
        ASSERT_EQ(Run(2), "");
        // Port(2)'s download failed and left no copy: its drive does not carry QV00000002.
        SerialReuseList reuse;
        ASSERT_TRUE(reuse.Add("QV00000002"));
        if (c.serialNum) {
            SerialCounters typed = SerialCountersFromSettings();
            typed.serialNum = c.serialNum;
            SetSerialCounters(typed);
        }
        if (c.scanned) {
            AP_INIState.EnSNBarCode = 1;
            PortBarcodes().sPortBarcodeSN[0] = "QVX0000001";
            PortBarcodes().sPortBarcodeSN[1] = c.scanned;
        }
        const SerialRunConfig config = SerialRunConfigFromSettings();
        const SerialCounters before = SerialCountersFromSettings();
        const RunHandOut h = HandOutRunPorts({0, 1}, config, before, reuse, PortBarcodes(), false, false);
        const std::string why = StationHandOutRefusal(h, before, config, kOui);
        AP_INIState.EnSNBarCode = 0;
        if (c.refused) {
            EXPECT_NE(why.find(c.refused), std::string::npos) << why;
        } else {
            EXPECT_EQ(why, "");
            EXPECT_EQ(h.ports[0].sn, "QV00000002");
            EXPECT_EQ(h.ports[1].sn, "QV00000003");
        }
    }
}

// A station folder reached through a link whose VARODE.ini is a relative link: followed from the
// folder the link really is in, never from the name it was reached by.
TEST_F(StationCountersTest, LinksAreFollowedAsTheKernelFollowsThem) {
    for (bool decoy : {false, true}) {
        SCOPED_TRACE(decoy ? "a file where the name would lead" : "nothing where the name would lead");
        TheStationCounters().Close();
        sns_.clear();
        wwns_.clear();
        fs::remove_all(Root() / "real");
        fs::remove_all(Root() / "bench");
        fs::create_directories(Root() / "real" / "st");
        fs::create_directories(Root() / "real" / "shared");
        fs::create_directories(Root() / "bench");
        testsupport::WriteFile(Root() / "real" / "shared" / "VARODE.ini",
                               StationText("00000001", "000000001"));
        fs::create_symlink("../shared/VARODE.ini", Root() / "real" / "st" / "VARODE.ini");
        fs::create_symlink("../real/st", Root() / "bench" / "st");
        const fs::path wrong = Root() / "bench" / "shared" / "VARODE.ini";
        if (decoy) {
            fs::create_directories(wrong.parent_path());
            testsupport::WriteFile(wrong, StationText("00000050", "000000050"));
        }
        file_ = (Root() / "bench" / "st" / "VARODE.ini").string();
        ASSERT_EQ(Start(), "");
        EXPECT_EQ(TheStationCounters().known().serialNum, "00000001");
        ASSERT_EQ(Run(3), "");
        EXPECT_EQ(CounterLine((Root() / "real" / "shared" / "VARODE.ini").string(), "SerialNum"), "00000004");
        if (decoy) EXPECT_EQ(CounterLine(wrong.string(), "SerialNum"), "00000050");
        EXPECT_TRUE(fs::exists(Root() / "real" / "shared" / kHandOutRecordName));
        EXPECT_TRUE(fs::is_symlink(Root() / "real" / "st" / "VARODE.ini"));
    }
}

// A copy of a station is told apart: the counters file carries the station's id from its first
// hand-out, the record names it with the file, and START refuses a file its record was not
// written for, naming both.
TEST_F(StationCountersTest, ACopiedStationIsToldApart) {
    const struct {
        const char* what;
        std::function<fs::path(StationCountersTest&)> copy;  // makes the other station, returns its file
        const char* refused;                                 // nullptr: runs on
    } cases[] = {
        {"the counters file copied into another station folder",
         [](StationCountersTest& t) {
             const fs::path other = t.Root() / "other" / "VARODE.ini";
             fs::create_directories(other.parent_path());
             fs::copy_file(t.file_, other);
             return other;
         },
         "never names"},
        {"the station folder copied whole to a new bench",
         [](StationCountersTest& t) {
             fs::copy(t.station_, t.Root() / "other", fs::copy_options::recursive);
             return t.Root() / "other" / "VARODE.ini";
         },
         "both carry [DeviceSetting] StationId="},
        {"Save INI into another station's VARODE.ini",
         [](StationCountersTest& t) {
             const fs::path other = t.Root() / "other" / "VARODE.ini";
             fs::create_directories(other.parent_path());
             testsupport::WriteFile(other, StationText("00000100", "000000100"));
             t.SaveAs(other.string());
             return other;
         },
         "never names"},
        {"the station folder moved",
         [](StationCountersTest& t) {
             TheStationCounters().Close();
             fs::rename(t.station_, t.Root() / "other");
             return t.Root() / "other" / "VARODE.ini";
         },
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TheStationCounters().Close();
        sns_.clear();
        wwns_.clear();
        fs::remove_all(station_);
        fs::remove_all(Root() / "other");
        fs::create_directories(station_);
        file_ = (station_ / "VARODE.ini").string();
        testsupport::WriteFile(file_, StationText("00000001", "000000001"));
        ASSERT_EQ(Start(), "");
        ASSERT_EQ(Run(2), "");
        const std::string id = CounterLine(file_, kStationIdKey);
        EXPECT_EQ(id.size(), 16u);
        EXPECT_NE(testsupport::ReadFile(station_ / kHandOutRecordName).find(", station " + id + " ("),
                  std::string::npos);
        // The window's saves keep the id.
        ASSERT_TRUE(fn_SaveSettingINI(file_));
        EXPECT_EQ(CounterLine(file_, kStationIdKey), id);
        const fs::path other = c.copy(*this);
        TheStationCounters().Close();
        file_ = other.string();
        ASSERT_EQ(Start(), "");
        const std::string why = Run(2);
        if (c.refused) {
            EXPECT_NE(why.find(c.refused), std::string::npos) << why;
        } else {
            EXPECT_EQ(why, "");
            EXPECT_EQ(CounterLine(file_, kStationIdKey), id);
        }
    }
    file_ = (station_ / "VARODE.ini").string();
}

// Where this user's marks are kept, by the environment the program was started with: a service
// started without HOME still keeps them (in the home of the user's entry) rather than refusing
// every START.
TEST(StationsSeenFolder, WhereTheMarksAreKept) {
    const struct passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    const fs::path own = fs::path(user->pw_dir) / ".local/state/fenmora/stations";
    const struct {
        const char *state, *home;  // nullptr: not set
        fs::path folder;
    } cases[] = {
        {"/var/st", "/home/op", "/var/st/fenmora/stations"},
        {"state", "/home/op", "/home/op/.local/state/fenmora/stations"},  // relative: not taken
        {"", "/home/op", "/home/op/.local/state/fenmora/stations"},
        {nullptr, nullptr, own},
        {nullptr, "", own},
        {"state", "op", own},
    };
    const auto kept = [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    };
    const std::optional<std::string> state = kept("XDG_STATE_HOME"), home = kept("HOME");
    const auto set = [](const char* name, const std::optional<std::string>& v) {
        if (v)
            ::setenv(name, v->c_str(), 1);
        else
            ::unsetenv(name);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.state ? c.state : "(unset)") + ", " + (c.home ? c.home : "(unset)"));
        set("XDG_STATE_HOME", c.state ? std::optional<std::string>(c.state) : std::nullopt);
        set("HOME", c.home ? std::optional<std::string>(c.home) : std::nullopt);
        EXPECT_EQ(StationsSeenFolder(), c.folder);
    }
    set("XDG_STATE_HOME", state);
    set("HOME", home);
}

// A copy of a station folder made after its first hand-out, whichever of the two was moved or
// renamed since: once one of them hands out, the other's record lacks that hand-out and it is
// refused, naming both folders. A folder moved whole (renamed, or to another file system), the
// counters file saved by an editor's rename, and the program's own saves run on.
TEST_F(StationCountersTest, ACopyIsToldApartWhicheverOfTheTwoWasMoved) {
    const auto Copy = [](StationCountersTest& t, const char* to) {
        fs::copy(t.Root() / "station", t.Root() / to, fs::copy_options::recursive);
    };
    const auto Move = [](StationCountersTest& t, const char* from, const char* to) {
        fs::rename(t.Root() / from, t.Root() / to);
    };
    struct Step {
        const char* folder;   // where START is pressed
        const char* refused;  // what the refusal names; nullptr: the run gives its numbers
    };
    const struct {
        const char* what;
        std::function<void(StationCountersTest&)> between;  // after a first run in "station"
        std::vector<Step> steps;
    } cases[] = {
        {"copied, the original renamed, the copy runs first",
         [&](StationCountersTest& t) {
             Copy(t, "copy");
             Move(t, "station", "renamed");
         },
         {{"copy", nullptr}, {"renamed", "lacks the last hand-out"}, {"copy", nullptr}}},
        {"copied, the original renamed, the original runs first",
         [&](StationCountersTest& t) {
             Copy(t, "copy");
             Move(t, "station", "renamed");
         },
         {{"renamed", nullptr}, {"copy", "lacks the last hand-out"}, {"renamed", nullptr}}},
        {"copied, the copy renamed",
         [&](StationCountersTest& t) {
             Copy(t, "copy");
             Move(t, "copy", "renamed");
         },
         {{"station", nullptr}, {"renamed", "lacks the last hand-out"}}},
        {"moved to another file system (copied whole, the original removed)",
         [&](StationCountersTest& t) {
             Copy(t, "moved");
             fs::remove_all(t.Root() / "station");
         },
         {{"moved", nullptr}, {"moved", nullptr}}},
        {"renamed twice, a run between",
         [&](StationCountersTest& t) { Move(t, "station", "renamed"); },
         {{"renamed", nullptr}}},
        {"VARODE.ini saved by an editor's rename",
         [](StationCountersTest& t) { t.ReplaceByRename(testsupport::ReadFile(t.file_)); },
         {{"station", nullptr}, {"station", nullptr}}},
        {"an older record put back",
         [](StationCountersTest& t) {
             const fs::path record = t.station_ / kHandOutRecordName;
             const std::string older = testsupport::ReadFile(record);
             ASSERT_EQ(t.Run(1), "");
             testsupport::WriteFile(record, older);
         },
         {{"station", "lacks the last hand-out"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TheStationCounters().Close();
        sns_.clear();
        wwns_.clear();
        for (const char* folder : {"station", "copy", "renamed", "moved"}) fs::remove_all(Root() / folder);
        fs::create_directories(station_);
        file_ = (station_ / "VARODE.ini").string();
        testsupport::WriteFile(file_, StationText("00000001", "000000001"));
        ASSERT_EQ(Start(), "");
        ASSERT_EQ(Run(2), "");
        c.between(*this);
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.folder);
            TheStationCounters().Close();
            file_ = (Root() / step.folder / "VARODE.ini").string();
            ASSERT_EQ(Start(), "");
            const std::string why = Run(2);  // a number given twice fails in Run
            if (step.refused) {
                EXPECT_NE(why.find(step.refused), std::string::npos) << why;
                // Both places are named.
                for (const char* folder : {"copy", "renamed", "station"})
                    if (fs::exists(Root() / folder) && folder != std::string(step.folder))
                        EXPECT_NE(why.find((Root() / folder).string()), std::string::npos) << why;
            } else {
                EXPECT_EQ(why, "");
            }
        }
    }
    file_ = (station_ / "VARODE.ini").string();
}

}  // namespace

// A scanned serial number is printable ASCII, blanks and all: the record names it whole, and a
// second START with the same label is refused, with a WWN on the drive or without one. A label
// holding the record's own words is a label, not a line of the record.
TEST_F(StationCountersTest, AScannedSerialNumberWithBlanksIsNotGivenTwice) {
    for (const bool wwn : {true, false})
        for (const char* sn : {"AB 0001", "WWN 50A202600000009", "SN 7 WWN 8", "QV  0001", "X START refused",
                               "A START: B", "K START kept", "P Port(9) SN Q", "Z START planned: Y"}) {
            SCOPED_TRACE(testing::Message() << "\"" << sn << "\"" << (wwn ? " with a WWN" : ""));
            std::string text = StationText("00000001", "000000001");
            if (!wwn) text.replace(text.find("EnWWN=1"), 7, "EnWWN=0");
            FreshStation(text);
            ASSERT_EQ(Start(), "");
            AP_INIState.EnSNBarCode = 1;
            PortBarcodes().sPortBarcodeSN[0] = sn;
            ASSERT_EQ(Run(1), "");
            PortBarcodes().sPortBarcodeSN[0] = sn;
            const std::string why = Run(1);
            EXPECT_NE(why.find("names it as given before"), std::string::npos) << why;
            // Another label is given.
            PortBarcodes().sPortBarcodeSN[0] = std::string(sn) + "X";
            EXPECT_EQ(Run(1), "");
        }
    PortBarcodes() = {};
}

// A record whose line ends an editor converted: every hand-out line is still read on its own, so a
// backup of the counters put back afterwards cannot give the same numbers again.
TEST_F(StationCountersTest, ARecordWithConvertedLineEndsStillNamesEveryNumber) {
    for (const char* end : {"\r", "\r\n", "\n\r"}) {
        SCOPED_TRACE(testing::Message() << "line end of " << std::strlen(end) << " characters, first "
                                        << (end[0] == '\r' ? "CR" : "LF"));
        FreshStation(StationText("00000001", "000000001"));
        ASSERT_EQ(Start(), "");
        ASSERT_EQ(Run(3), "");
        const fs::path record = TheStationCounters().RecordPath();
        std::string text = testsupport::ReadFile(record), converted;
        for (const char c : text) converted += c == '\n' ? std::string(end) : std::string(1, c);
        testsupport::WriteFile(record, converted);
        TheStationCounters().Close();
        testsupport::WriteFile(file_, StationText("00000001", "000000001"));
        ASSERT_EQ(Start(), "");
        const std::string why = Run(3);
        EXPECT_NE(why.find("names it as given before"), std::string::npos) << why;
    }
}

// The station id as an engineer may leave it after opening the file in an editor: the same id,
// written another way, is the same station; another id is not.
TEST_F(StationCountersTest, TheStationIdAsAnEditorLeavesIt) {
    const auto Replace = [](std::string text, const std::string& from, const std::string& to) {
        return text.replace(text.find(from), from.size(), to);
    };
    const struct {
        const char* what;
        std::function<std::string(const std::string& text, const std::string& id)> edit;
        bool refused;
    } cases[] = {
        {"blanks around the value",
         [&](const std::string& t, const std::string& id) {
             return Replace(t, "StationId=" + id, "StationId = \t" + id + "  ");
         },
         false},
        {"the key in lower case",
         [&](const std::string& t, const std::string&) { return Replace(t, "StationId=", "stationid="); },
         false},
        {"the id in lower case",
         [&](const std::string& t, const std::string& id) {
             std::string lower = id;
             for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
             return Replace(t, "=" + id, "=" + lower);
         },
         false},
        {"another id",
         [&](const std::string& t, const std::string& id) {
             return Replace(t, "=" + id, "=0123456789ABCDEF");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FreshStation(StationText("00000001", "000000001"));
        ASSERT_EQ(Start(), "");
        ASSERT_EQ(Run(1), "");
        TheStationCounters().Close();
        const std::string text = testsupport::ReadFile(file_);
        const std::string id = StationIdInText(text);
        ASSERT_EQ(id.size(), 16u) << text;
        testsupport::WriteFile(file_, c.edit(text, id));
        ASSERT_EQ(Start(), "");
        const std::string why = Run(1);
        EXPECT_EQ(why.find("it is not the counters file this record belongs to") != std::string::npos,
                  c.refused)
            << why;
        if (!c.refused) EXPECT_EQ(why, "");
    }
}
