// The run's records as a station keeps them over a shift: runs one after another with generated
// step failures and Stops (the first instant of a run included), a drive the run found and did not
// test, a result file an editor left unreadable, kills while the run's end is written, and a
// second station whose settings name the same log folder. After every step the execution log,
// the error reports, result.ini, NumbersNotWritten.txt and the yield counters agree with what the
// drives did: each run through the run core (MultiPortRun, the step frame) and its end files as
// the window writes them, each port's record left as the previous run left it.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>
#include <rapidcheck/state.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/ExecutionLog.h"
#include "KQLib/run/MultiPortRun.h"
#include "KQLib/run/PortHandOut.h"
#include "KQLib/run/PortPanelRender.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/RunEndFiles.h"
#include "KQLib/settings/ProfileIni.h"
#include "KilledSave.h"
#include "TestSupport.h"
#include "platform/FolderLock.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;

namespace {

constexpr u8 kFirstPort = 20;
constexpr int kTested = 3;                           // ports 20-22 run
constexpr u8 kNotTestedPort = kFirstPort + kTested;  // port 23 is found and not tested
// The MPT log's item columns, in the order the steps run.
constexpr std::array<int, 5> kItems = {1, 9, 10, 12, 13};

std::string DevicePath(u8 port) {
    return "sim:port" + std::to_string(port);
}

std::tm Day() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 17;
    t.tm_hour = 22;
    return t;
}

// What one drive does in a run.
struct DrivePlan {
    bool stopAtOnce = false;  // the operator's Stop before its first step
    int stopBefore = 0;       // the item before whose step the Stop comes (0: none)
    int failAt = 0;           // the item whose step fails (0: none)
};

// What the records must say of it, worked out from the plan alone.
struct Verdict {
    i32 state = kExecPass;
    int code = 0;
    bool tested = true;  // counted in TotalTestCount
};

Verdict Expected(const DrivePlan& d, const std::set<int>& enabled) {
    Verdict v;
    if (d.stopAtOnce) return {kExecStopped, 0, false};
    bool decided = false;
    for (int item : kItems) {
        if (!enabled.contains(item)) continue;
        // A Stop after a failure finds the port's steps skipped: the failure stands.
        if (item == d.stopBefore && v.state != kExecFail) return {kExecStopped, 0, decided};
        if (v.state == kExecFail) continue;
        decided = true;
        if (item == d.failAt) v = {kExecFail, item, true};
    }
    v.tested = decided;
    return v;
}

// What the drives did, over the runs whose lines the log holds.
struct Ledger {
    size_t lines = 0;
    u32 tested = 0;
    u32 passed = 0;
    size_t reports = 0;     // failures in the module test, the preformat or the download
    size_t notWritten = 0;  // failed ports, each of which left a number unwritten
};

// One station: its program folder (result.ini), the log folder it shares, its hold on that
// folder, and the counters and log names its window keeps.
struct Station {
    fs::path programFolder;
    platform::FolderLock lock;
    YieldCounters counters;
    ExecutionLogName log;
    std::map<std::string, std::string> results;  // the verdict kinds result.ini must show

    // The program's start on the log folder, as the window prepares its logs.
    bool Start(const fs::path& logFolder) {
        if (lock.Take(logFolder.string(), kLogFolderLockName) != platform::FolderLockResult::Taken)
            return false;
        counters = SettleYieldCounters(logFolder, nullptr, nullptr).value();
        log = FindExecutionLog(logFolder, "MPT_", Day());
        return true;
    }
    // Closing: the counters saved as the window saves them, the folder let go.
    void Close(const fs::path& logFolder) {
        std::string why;
        RC_ASSERT(WriteYieldCounters(logFolder, counters, &why));
        lock.Release();
    }
};

// The folders of one case: in memory where the machine has a memory file system, since each run's
// end syncs every file it saves, and a hundred shifts of syncs on a disk take minutes. What a kill
// leaves does not depend on where the folder is.
struct CaseFolder {
    fs::path path;
    CaseFolder() {
        std::error_code ec;
        const fs::path base =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        path = base / ("fenmora-records-" + std::to_string(::getpid()) + "-" + std::to_string(++made));
        fs::remove_all(path, ec);
        fs::create_directories(path);
    }
    ~CaseFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    CaseFolder(const CaseFolder&) = delete;
    CaseFolder& operator=(const CaseFolder&) = delete;
    static inline int made = 0;
};

struct Stations {
    CaseFolder root;
    fs::path logFolder = root.path / "log";
    std::array<Station, 2> station;
    int active = 0;
    Ledger ledger;
    std::unique_ptr<MultiPortRun> engine = std::make_unique<MultiPortRun>();

    Stations() {
        fs::create_directories(logFolder);
        for (int i = 0; i < 2; ++i) {
            station[i].programFolder = root.path / ("station" + std::to_string(i));
            fs::create_directories(station[i].programFolder);
        }
        for (int p = 0; p <= kTested; ++p)
            WritePortRecord(static_cast<u8>(kFirstPort + p), [](_PortDevInfo& r) { r = {}; });
        RC_ASSERT(station[0].Start(logFolder));
    }
    ~Stations() {
        engine.reset();
        for (int p = 0; p <= kTested; ++p) {
            const u8 port = static_cast<u8>(kFirstPort + p);
            WritePortRecord(port, [](_PortDevInfo& r) { r = {}; });
            ErrorDetailBuffers().ClearPort(port);
        }
    }
    Station& Active() { return station[active]; }
};

// Every line of the day's execution logs: its "No.", port, item columns and result.
struct LogLine {
    int number = 0;
    int port = 0;
    std::vector<std::string> items;
    std::string result;
};

std::vector<LogLine> ReadLog(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with("MPT_") && name.ends_with(".txt")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    std::vector<LogLine> lines;
    for (const fs::path& f : files) {
        const std::string text = ReadFile(f);
        size_t at = text.find("\r\n");  // after the header
        RC_ASSERT(at != std::string::npos);
        for (at += 2; at < text.size();) {
            const size_t end = text.find("\r\n", at);
            RC_ASSERT(end != std::string::npos);
            std::vector<std::string> cols;
            for (size_t c = at; c < end;) {
                const size_t tab = text.find('\t', c);
                if (tab == std::string::npos || tab > end) break;
                cols.push_back(text.substr(c, tab - c));
                c = tab + 1;
            }
            // No., Port., start (date and time), end, SN, WWN, 5 items, result, code, 4 ranges.
            RC_ASSERT(cols.size() >= 13u);
            LogLine l;
            l.number = std::stoi(cols[0]);
            l.port = std::stoi(cols[1]) - 1;
            l.items.assign(cols.begin() + 6, cols.begin() + 11);
            l.result = cols[11];
            lines.push_back(std::move(l));
            at = end + 2;
        }
    }
    return lines;
}

size_t CountFiles(const fs::path& folder, const std::string& prefix) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        n += name.starts_with(prefix) && name.find(".tmp-") == std::string::npos;
    }
    return n;
}

size_t CountLines(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return 0;
    const std::string text = ReadFile(file);
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The error reports of the folder by the "No." their names carry: the port (0-based) each is of.
std::map<int, int> ReportsByNumber(const fs::path& folder) {
    std::map<int, int> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (!name.starts_with("Error_") || !name.ends_with(".txt")) continue;
        // "Error_yyyymmddhhmm_pp_<SN>_<No.>.txt"
        const size_t number = name.rfind('_') + 1;
        RC_ASSERT(!out.contains(std::stoi(name.substr(number))));
        out[std::stoi(name.substr(number))] = std::stoi(name.substr(19, 2)) - 1;
    }
    return out;
}

// What the folder says, against what the drives did and against itself.
void CheckRecords(const Stations& s, bool afterKill) {
    const std::vector<LogLine> lines = ReadLog(s.logFolder);
    RC_ASSERT(lines.size() == s.ledger.lines);
    // A report names its own line's row, or a row no line has (a kill kept its line out, and the
    // runs after it numbered past it), never another drive's.
    const std::map<int, int> reports = ReportsByNumber(s.logFolder);
    for (const LogLine& l : lines)
        if (const auto r = reports.find(l.number); r != reports.end()) {
            RC_ASSERT(r->second == l.port);
            RC_ASSERT(l.result == "Fail");
        }
    u32 tested = 0, passed = 0;
    size_t failedWithReport = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const LogLine& l = lines[i];
        // Numbered on without a repeat; a number skipped only where a kill kept a report's line out.
        const int previous = i == 0 ? 0 : lines[i - 1].number;
        RC_ASSERT(l.number > previous);
        if (l.number > previous + 1) RC_ASSERT(!reports.empty() && reports.rbegin()->first >= l.number - 1);
        const bool decided = std::any_of(l.items.begin(), l.items.end(),
                                         [](const std::string& c) { return c == "Pass" || c == "Fail"; });
        tested += l.result == "Pass" || l.result == "Fail" || (l.result == "Stopped" && decided);
        passed += l.result == "Pass";
        if (l.result == "Fail") {
            const auto failed = std::find(l.items.begin(), l.items.end(), "Fail");
            RC_ASSERT(failed != l.items.end());
            failedWithReport += HasErrorReportFile(kItems[static_cast<size_t>(failed - l.items.begin())]);
        }
    }
    RC_ASSERT(tested == s.ledger.tested);
    RC_ASSERT(passed == s.ledger.passed);
    const YieldCounters saved = ReadYieldCounters(s.logFolder, nullptr).value();
    RC_ASSERT(saved.total == tested);
    RC_ASSERT(saved.pass == passed);
    RC_ASSERT(failedWithReport == s.ledger.reports);
    // A kill after a report and before its line leaves the report without one.
    if (afterKill)
        RC_ASSERT(reports.size() >= failedWithReport);
    else
        RC_ASSERT(reports.size() == failedWithReport);
    const size_t notWritten = CountLines(s.logFolder / kNumbersNotWrittenFile);
    RC_ASSERT(notWritten >= s.ledger.notWritten);
    if (!afterKill) RC_ASSERT(notWritten == s.ledger.notWritten);
    if (!afterKill) {
        const std::vector<std::string> left = testsupport::Leftovers(s.logFolder);
        RC_LOG() << "left: " << (left.empty() ? std::string() : left.front()) << "\n";
        RC_ASSERT(left.empty());
    }
}

void CheckResultIni(const Station& st) {
    const ProfileIni ini((st.programFolder / "result.ini").string());
    RC_ASSERT(ini.notRead().empty());
    for (const auto& [key, kind] : st.results) {
        const std::string value = ini.ReadString("Result", key, "<none>");
        RC_ASSERT(value.starts_with(kind == "Fail" ? "(" : kind));
        if (kind == "Fail") RC_ASSERT(value.ends_with(" Fail"));
    }
}

struct Model {
    int active = 0;
    // Each station's result.ini: readable, unreadable, or unreadable unless a killed run's end
    // moved it aside already.
    enum class ResultIni { Readable, Unreadable, MaybeUnreadable };
    std::array<ResultIni, 2> resultIni{};
};

std::string KindOf(const Verdict& v) {
    return v.state == kExecPass ? "Pass" : v.state == kExecFail ? "Fail" : "Stopped";
}

// One run of the active station: Execute's preparation, the ports' work through the run core,
// the yields counted as each port ends, then the run's end files (or a kill while they are
// written, and the program's next start).
struct Run : rc::state::Command<Model, Stations> {
    std::set<int> enabled;
    std::vector<DrivePlan> drives;
    bool leftOut = *rc::gen::arbitrary<bool>();  // else refused the vendor-command enable
    int killAt = *rc::gen::weightedOneOf<int>({{10, rc::gen::just(0)}, {1, rc::gen::inRange(1, 12)}});

    Run() {
        while (enabled.empty())
            for (int item : kItems)
                if (*rc::gen::arbitrary<bool>()) enabled.insert(item);
        const std::vector<int> items(enabled.begin(), enabled.end());
        for (int p = 0; p < kTested; ++p) {
            DrivePlan d;
            const int kind = *rc::gen::inRange(0, 5);
            d.stopAtOnce = kind == 0;
            if (kind == 1 || kind == 3) d.failAt = *rc::gen::elementOf(items);
            if (kind == 2 || kind == 3) d.stopBefore = *rc::gen::elementOf(items);
            drives.push_back(d);
        }
    }

    void apply(Model& m) const override {
        Model::ResultIni& file = m.resultIni[static_cast<size_t>(m.active)];
        if (killAt == 0)
            file = Model::ResultIni::Readable;
        else if (file == Model::ResultIni::Unreadable)
            file = Model::ResultIni::MaybeUnreadable;
    }

    void run(const Model& m, Stations& s) const override {
        RC_ASSERT(s.active == m.active);
        Station& st = s.Active();
        const Model::ResultIni resultIni = m.resultIni[static_cast<size_t>(m.active)];
        std::vector<u8> ports;
        std::map<u8, DrivePlan> plans;
        for (int p = 0; p < kTested; ++p) {
            const u8 port = static_cast<u8>(kFirstPort + p);
            ports.push_back(port);
            plans[port] = drives[static_cast<size_t>(p)];
            // Execute: the display anew, the record made this run's by the hand-out.
            BeginPortRun(port);
            WritePortRecord(port, [port](_PortDevInfo& r) {
                PreparePortRecord(r, PortHandOut{});
                r.nPortFound = r.nPortChipConnect = 1;
                std::snprintf(r.DevicePath, sizeof r.DevicePath, "%s", DevicePath(port).c_str());
            });
        }
        WritePortRecord(kNotTestedPort, [this](_PortDevInfo& r) {
            r.nPortFound = 1;
            r.nPortChipConnect = leftOut ? 1 : 0;
            r.nExecuteStatus = kExecNotTested;
            std::snprintf(r.DevicePath, sizeof r.DevicePath, "%s", DevicePath(kNotTestedPort).c_str());
        });

        std::memset(AP_INIState.TestItemEnable, 0, sizeof AP_INIState.TestItemEnable);
        std::vector<std::string> checked;
        for (int item : enabled) {
            AP_INIState.TestItemEnable[item] = 1;
            checked.push_back(ErrorItemOf(item).stepName);
        }
        auto config = MakeRunConfig(AP_INIState, AP_RDT_Param, checked, {});
        MultiPortRun& engine = *s.engine;
        const auto body = [&engine, &plans](PortSteps& steps) {
            const DrivePlan& d = plans.at(steps.Port());
            // A Stop in the run's first instant, before the port's first step.
            if (d.stopAtOnce) engine.Stop(steps.Port());
            for (int item : kItems) {
                if (item == d.stopBefore) engine.Stop(steps.Port());
                steps.RunItem(item, [&d, item, &steps](std::span<u8> reply) {
                    if (item != d.failAt) return true;
                    reply[0] = 1;  // one error-log record, as a drive gives it
                    // The serial number handed out is not written to the drive.
                    PortRun(steps.Port()).numbersNotWritten = "the serial number was not written";
                    return false;
                });
            }
        };
        // Saves whose names change from run to run never meet their killed saves' temporaries.
        RemoveStaleErrorReportTemporaries(s.logFolder);
        RC_ASSERT(engine.Start(config, ports, body, {}) != 0u);
        engine.Join();
        Ledger run;
        std::map<std::string, std::string> results;
        for (const PortRunEnd& end : engine.Ended()) {
            // The window counts each port once, as its end comes in.
            CountPortYield(end.record.nResult, st.counters.total, st.counters.pass);
            const Verdict v = Expected(plans[end.port], enabled);
            RC_ASSERT(end.record.nExecuteStatus == v.state);
            RC_ASSERT(end.record.nErrorCode == v.code);
            RC_ASSERT((end.record.nResult != 0) == v.tested);
            ++run.lines;
            run.tested += v.tested;
            run.passed += v.state == kExecPass;
            run.reports += v.state == kExecFail && HasErrorReportFile(v.code);
            run.notWritten += v.state == kExecFail;
            results[DevicePath(end.port)] = KindOf(v);
        }
        RC_ASSERT(run.lines == ports.size());

        RunFilesInput in;
        in.logFolder = s.logFolder;
        in.log.toolMode = kToolMpt;
        in.log.testItemList = checked;
        in.totalTestCount = st.counters.total;
        in.startTimeText = "2026/12/17 22:00:00\t";
        in.endTime = Day();
        in.resultIni = st.programFolder / "result.ini";
        in.notTested.push_back(
            {DevicePath(kNotTestedPort), leftOut ? NotTestedReason(false) : FoundNotTestedReason(0)});
        results[DevicePath(kNotTestedPort)] = "Not tested";

        const size_t linesBefore = ReadLog(s.logFolder).size();
        bool inLog = true;
        bool messageEmpty = true;
        if (killAt == 0) {
            const RunEndFiles end = WriteRunEndFiles(in, st.log, ports, st.counters);
            RC_ASSERT(end.RecordKept());
            messageEmpty = end.files.message.empty();
            RC_ASSERT(messageEmpty || resultIni != Model::ResultIni::Readable);
        } else {
            // Killed while the end is written: the next start reads what it left.
            const bool killed = testsupport::KilledDuring(
                killAt, [&] { (void)WriteRunEndFiles(in, st.log, ports, st.counters); });
            const size_t linesAfter = ReadLog(s.logFolder).size();
            RC_ASSERT(linesAfter == linesBefore || linesAfter == linesBefore + ports.size());
            inLog = linesAfter != linesBefore;
            if (killed) {
                st.lock.Release();
                RC_ASSERT(st.Start(s.logFolder));
            }
            // A child that ended before the n-th chunk wrote the whole record.
            RC_ASSERT(killed || inLog);
        }
        if (inLog) {
            s.ledger.lines += run.lines;
            s.ledger.tested += run.tested;
            s.ledger.passed += run.passed;
            s.ledger.reports += run.reports;
            s.ledger.notWritten += run.notWritten;
        }
        CheckRecords(s, killAt != 0);
        if (resultIni != Model::ResultIni::Readable && killAt == 0) {
            // The unreadable file went aside under a name of its own; this run's file is written.
            RC_ASSERT(CountFiles(st.programFolder, "result.ini.unreadable-") >= 1u);
            RC_ASSERT(!messageEmpty || resultIni == Model::ResultIni::MaybeUnreadable);
        }
        if (killAt == 0) {
            for (auto& [key, kind] : results) st.results[key] = kind;
            CheckResultIni(st);
            // What the window shows is what the log counts.
            RC_ASSERT(st.counters.total == s.ledger.tested);
            RC_ASSERT(st.counters.pass == s.ledger.passed);
        }
    }

    void show(std::ostream& os) const override {
        os << "Run items";
        for (int i : enabled) os << ' ' << i;
        for (const DrivePlan& d : drives)
            os << " | " << (d.stopAtOnce ? "stop at once " : "") << "stop " << d.stopBefore << " fail "
               << d.failAt;
        os << (leftOut ? " | left out" : " | refused") << " | kill " << killAt;
    }
};

// An editor saved the active station's result.ini as UTF-16: the next run moves it aside.
struct SpoilResultIni : rc::state::Command<Model, Stations> {
    void apply(Model& m) const override {
        m.resultIni[static_cast<size_t>(m.active)] = Model::ResultIni::Unreadable;
    }
    void run(const Model&, Stations& s) const override {
        Station& st = s.Active();
        testsupport::WriteFile(st.programFolder / "result.ini",
                               std::string("\xFF\xFE[\0R\0e\0s\0u\0l\0t\0]\0", 18));
        st.results.clear();  // what it said is aside now
    }
    void show(std::ostream& os) const override { os << "SpoilResultIni"; }
};

// The other station, whose settings name the same log folder, starts: refused while the active
// one holds the folder; it takes over once that one has closed.
struct OtherStationTakesOver : rc::state::Command<Model, Stations> {
    void apply(Model& m) const override { m.active = 1 - m.active; }
    void run(const Model& m, Stations& s) const override {
        Station& other = s.station[1 - m.active];
        RC_ASSERT(!other.Start(s.logFolder));
        s.Active().Close(s.logFolder);
        RC_ASSERT(other.Start(s.logFolder));
        s.active = 1 - m.active;
        RC_ASSERT(other.counters.total == s.ledger.tested);
        RC_ASSERT(other.counters.pass == s.ledger.passed);
        CheckRecords(s, true);
    }
    void show(std::ostream& os) const override { os << "OtherStationTakesOver"; }
};

}  // namespace

RC_GTEST_PROP(RunRecords, EveryRecordAgreesWithWhatTheDrivesDid, ()) {
    testsupport::ResetSettingsRecords();
    Stations s;
    // A short shift per case: each run saves and syncs its files.
    const auto commands = *rc::gen::resize(
        4, rc::state::gen::commands(
               Model{},
               rc::state::gen::execOneOfWithArgs<Run, Run, Run, SpoilResultIni, OtherStationTakesOver>()));
    rc::state::runAll(commands, Model{}, s);
}
