// The program's unattended run ("AutoExecuteQuit" on the offscreen platform) on the sample
// station: its result lines, exit codes and standard error, the runs that cannot start, the end
// serial number reached, a SORT run, and firmware files the code block cannot take.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "Fenmora/Controls.h"
#include "Fenmora/DieMapPage.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PanelTemplates.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/RunEndFiles.h"
#include "KQLib/run/RunOutcome.h"
#include "KQLib/settings/ProfileIni.h"
#include "drivesim/SimNand.h"
#include "drivesim/StationState.h"
#include "platform/FolderLock.h"
#include "windows/HeadlessRunSupport.h"

namespace fs = std::filesystem;

namespace {

// A SORT-Link run: SORT with the sorting program started and the status poll after the run, its
// result written to "sort_result.ini".
void SetSortLink(TestStation& station) {
    station.SetSetting("Setting", "ToolMode", "1");
    station.SetSetting("Setting", "EnOutputAutoSORTResult", "1");
    station.SetSetting("RDT", "RunSortingMode", "1");
    station.SetSetting("RDT", "RDTStop", "0");
    station.SetSetting("RDT", "AutoSorting", "1");
    SetFirmwareParts(station, 4);
}

// In the program's process before it starts: a 64 KB file system of its own on folder, filled up,
// as a station's full log folder. Only system calls: it runs between fork and exec.
void MountFullFolder(const char* folder, const char* filler) {
    if (!EnterOwnMountNamespace() || ::mount("tmpfs", folder, "tmpfs", 0, "size=64k") != 0)
        ::_exit(kNoMountNamespace);
    const int fd = ::open(filler, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    static char block[4096];
    while (fd >= 0 && ::write(fd, block, sizeof block) > 0) {
    }
    if (fd >= 0) ::close(fd);
}

}  // namespace

class HeadlessRunTest : public QObject {
    Q_OBJECT

private slots:
    // The sample station unattended: every port passes, the exit code is 0, standard error holds
    // nothing (no remark of the platform plugin), and each drive got a WWN of its own.
    void theSampleStationPassesQuietlyWithAWwnPerDrive() {
        TestStation station;
        const Unattended u = RunUnattended(station, station.folder() / "SimStation.txt");
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitAllPassed);
        QVERIFY2(u.err.isEmpty(), qPrintable(u.err));
        QCOMPARE(u.out.size(), kSamplePorts + 1);
        const std::vector<QStringList> lines = ExecutionLogLines(station.folder() / "log", "MPT_");
        QCOMPARE(lines.size(), size_t(kSamplePorts));
        std::set<QString> wwns;
        for (const QStringList& l : lines) wwns.insert(l[kColWwn]);
        QCOMPARE(wwns.size(), size_t(kSamplePorts));
        const ProfileIni settings(station.settingsFile().string());
        QCOMPARE(settings.ReadInteger("DeviceSetting", "EnWWN", 0), 1);
    }

    // Without any display (neither DISPLAY, WAYLAND_DISPLAY nor QT_QPA_PLATFORM): "AutoExecuteQuit"
    // runs the run unseen and ends as on the offscreen platform; "AutoExecute", whose window would
    // stay open, says why nothing runs and ends with 2; without a keyword the program reports the
    // station and ends.
    void withoutAnyDisplayARunRunsOrSaysWhyNot_data() {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("outHolds");
        QTest::addColumn<QString>("errHolds");
        QTest::newRow("AutoExecuteQuit") << "AutoExecuteQuit" << kExitAllPassed << "Port(5) Pass"
                                         << "";
        QTest::newRow("AutoExecute") << "AutoExecute" << kExitNotRun << ""
                                     << "AutoExecute needs a display";
        QTest::newRow("no keyword") << "" << 0 << "Simulated station"
                                    << "";
        // The report names the timing files of the flash type the run uses (ONFI 3 for its best
        // timing), not those of no flash type.
        QTest::newRow("no keyword: the timing files a run reads") << "" << 0 << "MT29F2T08EMHAF/TMC_ONFI3.ini"
                                                                  << "";
    }
    void withoutAnyDisplayARunRunsOrSaysWhyNot() {
        QFETCH(QString, keyword);
        QFETCH(int, exitCode);
        QFETCH(QString, outHolds);
        QFETCH(QString, errHolds);
        TestStation station;
        const Unattended u =
            RunUnattended(station, station.folder() / "SimStation.txt", FENMORA_PROGRAM, keyword, true);
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, exitCode);
        if (errHolds.isEmpty())
            QVERIFY2(u.err.isEmpty(), qPrintable(u.err));
        else
            QVERIFY2(u.err.contains(errHolds), qPrintable(u.err));
        if (outHolds.isEmpty())
            QVERIFY2(u.out.isEmpty(), qPrintable(u.out.join('\n')));
        else
            QVERIFY2(u.out.join('\n').contains(outHolds), qPrintable(u.out.join('\n')));
        const fs::path log = station.folder() / "log";
        const size_t logged = fs::exists(log) ? ExecutionLogLines(log, "MPT_").size() : 0;
        QCOMPARE(logged, size_t(keyword == "AutoExecuteQuit" ? kSamplePorts : 0));
    }

    // Ways an unattended run does not start: each says why on standard error, prints no result
    // and no "Execution log:" line, and ends with exit code 2 instead of waiting for a click.
    void aRunThatCannotStartEndsWithExitCode2_data() {
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("stderrHolds");
        QTest::newRow("log folder cannot be created") << "logfolder"
                                                      << "Cannot create log directory.";
        // The yield counters are there but cannot be read: counting on from 0 would save over them.
        QTest::newRow("yield counters with a torn count") << "yield:[TestRecord]\r\nTotalTestCount=9x5\r\n"
                                                          << "ZARSSD.log cannot be read ([TestRecord] "
                                                             "TotalTestCount=9x5 is not a count)";
        QTest::newRow("yield counters that cannot be read")
            << "yield:"
            << "ZARSSD.log cannot be read (it cannot be read)";
        // A second station whose LogPath names the folder this one's program holds.
        QTest::newRow("log folder held by another station") << "heldlog"
                                                            << "Another copy of the tool (pid ";
        QTest::newRow("wrong number of drives") << "count"
                                                << "Please Make sure the Connection devices Number!!";
        QTest::newRow("flash list missing") << "flashlist"
                                            << "Flash.ini";
        QTest::newRow("no drive") << "nodrive"
                                  << "No drive was found.";
        QTest::newRow("a device sequence naming no connected drive")
            << "sequence"
            << "No connected drive is in the device sequence. Please check the device sequence!";
        // Its one-die default would fail every drive: the key and its line are named instead.
        QTest::newRow("a die map with a bad piece") << "diemap"
                                                    << "[FlashSetting] DieReMap, line ";
        // A remark after a test switch or threshold is no value: the test is not turned off with
        // every drive passing, START names the line (a QC threshold, MPT's R/W test). The other
        // keys and values of this kind are swept in-process in RefusalsStopStart_test.
        QTest::newRow("QC: a remark after a SMART threshold")
            << "qc:CheckItems:SmartAttrValue1:10 ; reallocated"
            << "[CheckItems] SmartAttrValue1, line ";
        QTest::newRow("MPT: a remark after the R/W switch") << "mpt:TestItems:EnRWTest:1 ; keep the R/W test"
                                                            << "[TestItems] EnRWTest, line ";
        // A no-break space pasted into a key's name: no key answers to it (Fenmora-rewrite too).
        QTest::newRow("rewrite: a no-break space in a key's name")
            << "rewrite:TestItems:EnCheckTables\xC2\xA0:0"
            << "[TestItems] EnCheckTables, line ";
        // The parameter file is read at start: its refused value stops the first run.
        QTest::newRow("a remark in the parameter file") << "para"
                                                        << "[PARA_8] VD_NUM, line 82 \"VD_NUM=16 ; sixteen\"";
    }
    void aRunThatCannotStartEndsWithExitCode2() {
        QFETCH(QString, why);
        QFETCH(QString, stderrHolds);
        TestStation station;
        fs::path sim = station.folder() / "SimStation.txt";
        if (why == "logfolder")  // a folder below a file can never be made
            station.SetSetting("Setting", "LogPath", (station.settingsFile() / "log").string());
        const fs::path yield = station.folder() / "log" / "ZARSSD.log";
        if (why.startsWith("yield:")) {  // its text, or a folder in its place for none
            fs::create_directories(yield.parent_path());
            if (why.size() == 6)
                fs::create_directory(yield);
            else
                std::ofstream(yield, std::ios::binary) << why.mid(6).toStdString();
        }
        const auto logFiles = [&station](const fs::path& folder) {
            std::map<std::string, std::string> files;
            std::error_code ec;
            for (const auto& e : fs::directory_iterator(folder, ec))
                if (e.is_regular_file() && !e.path().filename().string().starts_with("."))
                    files[e.path().filename().string()] = station.ReadFile(e.path());
            return files;
        };
        platform::FolderLock otherStation;
        if (why == "heldlog") {
            fs::create_directories(yield.parent_path());
            QCOMPARE(otherStation.Take(yield.parent_path().string(), kLogFolderLockName),
                     platform::FolderLockResult::Taken);
        }
        const auto yieldBefore = logFiles(yield.parent_path());
        if (why == "count") station.SetSetting("Setting", "ConnectDevNum", "4");
        if (why == "flashlist") fs::remove(station.folder() / "Flash.ini");
        if (why == "sequence") {  // the port mapping on, its slots naming ports without a drive
            station.SetSetting("Setting", "EnAutoAlignmentByPortMapping", "1");
            station.SetSetting("Setting", "DevicePortNum_1", "9");
            station.SetSetting("Setting", "DevicePortNum_2", "12");
        }
        if (why == "diemap") station.SetSetting("FlashSetting", "DieReMap", "00,01,ZZ,11");
        if (why == "para") {
            ProfileIni para((station.folder() / "PARA" / "Para.ini").string());
            QVERIFY(para.WriteString("PARA_8", "VD_NUM", "16 ; sixteen"));
            QVERIFY(para.Save());
        }
        const bool rewrite = why.startsWith("rewrite:");
        if (why.startsWith("qc:") || why.startsWith("mpt:") || rewrite) {  // mode:section:key:value
            const QStringList part = why.split(':');
            if (part[0] == "qc") {
                station.SetSetting("Setting", "ToolMode", "2");
                station.SetSetting("CheckItems", "EnCheckSMART", "1");
                station.SetSetting("CheckItems", "EnRWTestPercentage", "1");
                station.SetSetting("CheckItems", "EnCheckPartition", "1");
            }
            station.SetSetting(part[1].toStdString(), part[2].toStdString(),
                               part.mid(3).join(':').toStdString());
        }
        if (why == "nodrive") {
            sim = station.folder() / "Empty.txt";
            std::ofstream(sim) << "seed 1\n";
        }
        const std::string settings = station.ReadFile(station.settingsFile());
        const Unattended u = RunUnattended(station, sim, rewrite ? FENMORA_REWRITE_PROGRAM : FENMORA_PROGRAM);
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitNotRun);
        QVERIFY2(u.err.contains(stderrHolds), qPrintable(u.err));
        // A refused START saves nothing over the file (AutoSaveIni=1 in the sample; closing adds
        // only keys the file lacks): every line the engineer wrote is there as written, so the
        // next start reads what this one read.
        const std::string after = station.ReadFile(station.settingsFile());
        for (size_t from = 0; from < settings.size();) {
            const size_t end = settings.find("\r\n", from);
            const std::string line = settings.substr(from, end - from);
            QVERIFY2(line.empty() || after.find(line + "\r\n") != std::string::npos, line.c_str());
            from = end == std::string::npos ? settings.size() : end + 2;
        }
        QVERIFY2(!u.err.contains("Busy"), qPrintable(u.err));
        QVERIFY2(!u.err.contains("plugin"), qPrintable(u.err));
        QVERIFY2(u.out.isEmpty(), qPrintable(u.out.join('\n')));
        // Counters that cannot be read stay as they are, and so does every record beside them.
        if (why.startsWith("yield:") || why == "heldlog")
            QVERIFY(logFiles(yield.parent_path()) == yieldBefore);
    }

    // The end serial number is reached by the third port: the first two pass; ports 3 to 5 get no
    // serial number and no WWN, fail with P08 and its reason on their result lines, are named in
    // one message before the ports start, and step neither counter (the end number itself is never
    // given); the run ends with exit code 1. The log names their code, with no serial number or
    // WWN for them.
    void anUnattendedRunWithFailedPortsEndsWithExitCode1() {
        TestStation station;
        station.SetSetting("DeviceSetting", "EnEndSN", "1");
        station.SetSetting("DeviceSetting", "EndSerialNum", "012345678B");
        const Unattended u = RunUnattended(station, station.folder() / "SimStation.txt");
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitPortFailed);
        QCOMPARE(u.out.size(), kSamplePorts + 1);
        QCOMPARE(u.out[0], QString("Port(1) Pass"));
        QCOMPARE(u.out[1], QString("Port(2) Pass"));
        for (int port = 3; port <= kSamplePorts; ++port)
            QCOMPARE(u.out[port - 1],
                     QString("Port(%1) Fail P08 Set Serial Fail: the serial number reached the "
                             "end serial number 012345678B: no serial number was given to "
                             "this drive")
                         .arg(port));
        QVERIFY(u.out.last().startsWith("Execution log: "));
        QCOMPARE(u.err.count("The serial number reached the end serial number: Port(3), Port(4), Port(5) get "
                             "no serial number and fail at once."),
                 1);
        for (int port = 3; port <= kSamplePorts; ++port)
            QVERIFY2(u.err.contains(QString("Load SN = End SN,Port(%1)Err(012345678B)").arg(port)),
                     qPrintable(u.err));
        const ProfileIni settings(station.settingsFile().string());
        QCOMPARE(settings.ReadString("DeviceSetting", "SerialNum", ""), std::string("012345678B"));
        QCOMPARE(settings.ReadString("DeviceSetting", "UID", ""), std::string("000000003"));
        const fs::path log = station.folder() / "log";
        const int result = LogColumn(log, "Result"), code = LogColumn(log, "Error Code");
        QVERIFY(result > 0 && code > 0);
        for (const QStringList& l : ExecutionLogLines(log, "MPT_")) {
            const bool reached = l[kColPort].toInt() >= 3;
            QCOMPARE(l[result], QString(reached ? "Fail" : "Pass"));
            QCOMPARE(l[code], QString(reached ? "P08" : ""));
            QCOMPARE(l[kColSn].isEmpty(), reached);
            QCOMPARE(l[kColWwn].isEmpty(), reached);
        }
    }

    // The station's log folder is full: every drive is tested and passes, but the execution log and
    // the yield counters cannot be written, so the run does not end as a pass: exit code 1, and
    // standard error names each lost file and why.
    void aRunWhoseLogFolderIsFullEndsWithExitCode1NamingTheLostFile() {
        TestStation station;
        const fs::path log = station.folder() / "log";
        fs::create_directories(log);
        const std::string folder = log.string(), filler = (log / "filler").string();
        const Unattended u =
            RunUnattended(station, station.folder() / "SimStation.txt", FENMORA_PROGRAM, "AutoExecuteQuit",
                          false, [&] { MountFullFolder(folder.c_str(), filler.c_str()); });
        if (u.exitCode == kNoMountNamespace && u.out.isEmpty()) QSKIP("no mount namespace on this machine");
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitPortFailed);
        for (int port = 1; port <= kSamplePorts; ++port)
            QVERIFY(u.out.contains(QString("Port(%1) Pass").arg(port)));
        QVERIFY2(!u.out.join('\n').contains("Execution log: "), qPrintable(u.out.join('\n')));
        const QRegularExpression lostLog("\\[Execute\\] The run's record was not kept: " +
                                         QRegularExpression::escape(QString::fromStdString(folder)) +
                                         "/MPT_\\d{8}_\\d{3}\\.txt: write failed: No space left on device");
        QVERIFY2(u.err.contains(lostLog), qPrintable(u.err));
        QVERIFY2(u.err.contains("[Execute] The run's record was not kept: " + QString::fromStdString(folder) +
                                "/ZARSSD.log: "),
                 qPrintable(u.err));
        // Outside the child's own mount the folder is as it was: the run wrote nothing there.
        QCOMPARE(CountFiles(log, "MPT_"), 0);
    }

    // A SORT run of the sample station downloads the sorting program (one code part) and passes
    // every drive; the system firmware beside it, even one of four parts, is not its concern.
    void aSortRunOfTheSampleStationPasses() {
        TestStation station;
        station.SetSetting("Setting", "ToolMode", "1");
        SetFirmwareParts(station, 4);
        const Unattended u = RunUnattended(station, station.folder() / "SimStation.txt");
        QVERIFY2(NotAllPassed(u).isEmpty(), qPrintable(NotAllPassed(u)));
    }

    // A SORT-Link run without a display hands over to the status poll and ends only once
    // "sort_result.ini" holds every port's line, each as the run printed the port.
    void aSortLinkRunEndsWithEveryPortsLineInTheResultFile() {
        TestStation station;
        SetSortLink(station);
        const Unattended u = RunUnattended(station, station.folder() / "SimStation.txt");
        QVERIFY2(u.finished, qPrintable(u.err));
        QFile file(QString::fromStdString((station.folder() / "sort_result.ini").string()));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(u.out.join('\n') + u.err));
        const QStringList lines = QString::fromLatin1(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
        QCOMPARE(lines.value(0), QString("[Result]"));
        QCOMPARE(lines.size(), kSamplePorts + 1);
        for (int port = 1; port <= kSamplePorts; ++port) {
            const bool passed = u.out.contains(QString("Port(%1) Pass").arg(port));
            QVERIFY2(lines[port].endsWith(passed ? "=Pass" : "=Fail"), qPrintable(lines.join('|')));
        }
    }

    // A drive whose sorting program never finishes: unattended, nobody ends the status poll, so the
    // run waits for it only as long as the watchdog gives a port's work, then ends without exit
    // code 0, saying why, and leaves no partial result file.
    void aSortLinkRunWhoseDriveNeverFinishesEndsAtTheWatchdog() {
        TestStation station;
        SetSortLink(station);
        station.SetSetting("Setting", "TimeOut", "1");  // minutes
        const fs::path sim = station.folder() / "SimStation.txt";
        std::string text = station.ReadFile(sim);
        const std::string first = "sortrun temp=48\n";
        const size_t at = text.find(first);
        QVERIFY(at != std::string::npos);
        text.replace(at, first.size(), "sortrun temp=48 status=1\n");  // the first port's drive sorts on
        std::ofstream(sim, std::ios::trunc) << text;
        const Unattended u = RunUnattended(station, sim);
        QVERIFY2(u.finished, qPrintable(u.err));
        QVERIFY2(u.exitCode != 0, qPrintable(u.out.join('\n') + u.err));
        QVERIFY2(
            u.err.contains("sort_result.ini is not whole: a drive was still sorting when the watchdog's time "
                           "had passed"),
            qPrintable(u.err));
        QVERIFY(!fs::exists(station.folder() / "sort_result.ini"));
    }

    // A system firmware whose header names another number of code parts than the three the code
    // block takes: the production run and the rewrite refuse it before any drive command, with
    // the reason, and the drives keep what they held.
    void aFirmwareOfAnotherPartCountIsRefusedBeforeAnyDriveCommand_data() {
        QTest::addColumn<int>("parts");
        QTest::addColumn<bool>("rewrite");
        QTest::newRow("two parts, production run") << 2 << false;
        QTest::newRow("four parts, production run") << 4 << false;
        QTest::newRow("two parts, rewrite") << 2 << true;
        QTest::newRow("four parts, rewrite") << 4 << true;
    }
    void aFirmwareOfAnotherPartCountIsRefusedBeforeAnyDriveCommand() {
        QFETCH(int, parts);
        QFETCH(bool, rewrite);
        TestStation station;
        const fs::path sim = station.folder() / "SimStationKept.txt";
        // The rewrite's drives carry a firmware: the drives of one MPT run, made once for both rows.
        if (rewrite) {
            const ProducedRun* produced = ProducedStation();
            QVERIFY(produced);
            fs::copy(produced->station.folder() / "kept", station.folder() / "kept",
                     fs::copy_options::recursive);
        }
        const std::vector<KeptDrive> before = KeptDrives(sim);
        SetFirmwareParts(station, parts);
        const Unattended u = RunUnattended(station, sim, rewrite ? FENMORA_REWRITE_PROGRAM : FENMORA_PROGRAM);
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitNotRun);
        const QString why = QString(
                                "The firmware file cannot be written: the firmware file's header names %1 "
                                "code parts, the code block takes 3")
                                .arg(parts);
        QVERIFY2(u.err.contains(why), qPrintable(u.err));
        const std::vector<KeptDrive> after = KeptDrives(sim);
        QCOMPARE(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            QCOMPARE(after[i].loaderBlocksWritten, before[i].loaderBlocksWritten);
            QCOMPARE(after[i].serial, before[i].serial);
        }
    }

    // Every settings file, list and access file of the sample station saved with a byte-order mark
    // (as desktop editors save them): the run is the unmarked station's, and the settings file
    // keeps its one mark and its one [Setting] through the run's save.
    void theByteOrderMarkedSampleStationRunsAsTheUnmarkedOne() {
        TestStation station;
        station.SetSetting("Setting", "AutoSaveIni", "1");
        const fs::path folder = station.folder();
        std::vector<fs::path> files = {folder / "VARODE.ini", folder / "Flash.ini", folder / "Access.ini",
                                       folder / "PARA" / "Para.ini", folder / "DAT" / "mem.ini"};
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(folder / "TMC"))
            if (e.is_regular_file()) files.push_back(e.path());
        for (const fs::path& f : files) {
            const std::string text = station.ReadFile(f);
            QVERIFY2(!text.starts_with("\xEF\xBB\xBF"), qPrintable(QString::fromStdString(f.string())));
            std::ofstream(f, std::ios::binary | std::ios::trunc) << "\xEF\xBB\xBF" << text;
        }
        const Unattended u = RunUnattended(station, folder / "SimStation.txt");
        QVERIFY2(NotAllPassed(u).isEmpty(), qPrintable(NotAllPassed(u)));
        const std::string saved = station.ReadFile(station.settingsFile());
        QVERIFY(saved.starts_with("\xEF\xBB\xBF[Setting]"));
        QCOMPARE(saved.find("[Setting]", 4), std::string::npos);
    }

    // A settings file with a zero byte is read only up to it: the run does not start, the file is
    // named, and nothing is saved over it (not the counters at START, not the settings at the end).
    void aSettingsFileWithAZeroByteIsNamedAndKeptByteForByte() {
        TestStation station;
        std::string text = station.ReadFile(station.settingsFile());
        text.insert(text.find("[CheckItems]") + 14, std::string(1, '\0'));
        std::ofstream(station.settingsFile(), std::ios::binary | std::ios::trunc) << text;
        const Unattended u = RunUnattended(station, station.folder() / "SimStation.txt");
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitNotRun);
        QVERIFY2(u.err.contains("holds a zero byte at offset"), qPrintable(u.err));
        QVERIFY2(u.out.isEmpty(), qPrintable(u.out.join('\n')));
        QVERIFY(station.ReadFile(station.settingsFile()) == text);
    }

    // A settings file of 18 KB kept readable with remarks fits the drives' settings page: every
    // port passes. One whose keys cannot fit is refused before any drive is touched, with the size.
    void anOversizedSettingsFileNeverFailsADriveHalfWay() {
        {
            TestStation station;
            std::string text = station.ReadFile(station.settingsFile());
            std::string remarks;
            for (int i = 0; i < 150; ++i) remarks += "; " + std::string(118, '-') + "\r\n";
            text.insert(text.find("\r\n") + 2, remarks);
            QVERIFY(text.size() > 18000);
            std::ofstream(station.settingsFile(), std::ios::binary | std::ios::trunc) << text;
            const Unattended u = RunUnattended(station, station.folder() / "SimStation.txt");
            QVERIFY2(NotAllPassed(u).isEmpty(), qPrintable(NotAllPassed(u)));
        }
        TestStation station;
        const fs::path sim = station.folder() / "SimStationKept.txt";
        const std::vector<KeptDrive> before = KeptDrives(sim);
        station.SetSetting("Setting", "Remark", std::string(17000, 'r'));
        const Unattended u = RunUnattended(station, sim);
        QVERIFY(u.finished);
        QCOMPARE(u.exitCode, kExitNotRun);
        QVERIFY2(u.err.contains("The settings file does not fit the drives' settings page"),
                 qPrintable(u.err));
        QVERIFY2(!u.err.contains("D00"), qPrintable(u.err));
        const std::vector<KeptDrive> after = KeptDrives(sim);
        QCOMPARE(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i)
            QCOMPARE(after[i].loaderBlocksWritten, before[i].loaderBlocksWritten);
    }
};

QTEST_MAIN(HeadlessRunTest)
#include "headless_run_qtest.moc"
