// Help > "Dump Logs": the summary, the bitmap bytes, the names of one dump and of a second one in
// the same second, the INQUIRY on a station of several ports (one not answering, one in use, a SATA
// port whose path flag stays clear), and the files in a temporary log folder.
#include "KQLib/forms/DumpLogs.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KQLib/records/AP_Instance.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/transport/PortDevice.h"
#include "KQLib/transport/V_Access.h"
#include "SimTestSupport.h"
#include "TestSupport.h"
#include "platform/Prompt.h"

namespace fs = std::filesystem;

namespace {

const DumpStamp kStamp{2026, 12, 15, 4, 5, 6};

DumpPicture Picture(int width, int height, u32 colour) {
    return {width, height, std::vector<u32>(static_cast<size_t>(width) * height, colour)};
}

DumpRequest Request(const fs::path& logFolder) {
    DumpRequest r;
    r.logFolder = logFolder;
    r.stamp = kStamp;
    r.desktop = Picture(8, 6, 0xFF000000);
    r.tool = Picture(4, 3, 0xFF336699);
    r.facts.dateText = "12/15/26 04:05:06";
    return r;
}

u32 DumpLogsLe32(const std::vector<u8>& b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<u32>(b[at + 3]) << 24;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at) + "<no CR LF>");
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

}  // namespace

TEST(DumpLogsSummary, LinesInOrderWithVersionsItemsErrorsAndBridges) {
    DumpSummaryFacts f;
    f.dateText = "12/15/26 04:05:06";
    f.osProductName = "Debian GNU/Linux 12 (bookworm)";
    f.flashIniVersion = "V1.23";
    f.gdpVersionText = "305142";
    f.sysFwVersionText = "123456789ABCDEFGHI";
    f.testItems = {"Preformat", "Download"};
    f.checkErrors = {"No flash type chosen"};
    f.bridges = {{0, "ZB10"}, {2, ""}};
    const std::vector<std::string> expected = {"--------- Dump Logs ---------",
                                               "Date: 12/15/26 04:05:06",
                                               "",
                                               "[OS]",
                                               "Debian GNU/Linux 12 (bookworm)",
                                               "",
                                               "[Version]",
                                               "ZARVODRV2203 MP Tool D.T.00.010f",
                                               "Flash INI: V1.23",
                                               "GDP: 3.05.142",
                                               "SYS FW: 1.23.456.789.ABCDE.FG.HI",
                                               "",
                                               "[Test Items]",
                                               "Preformat",
                                               "Download",
                                               "",
                                               "[Check Errors]",
                                               "No flash type chosen",
                                               "",
                                               "[Bridge]",
                                               "Port1 ZB10",
                                               "Port3 ",
                                               ""};
    EXPECT_EQ(Lines(DumpSummaryText(f)), expected);
}

TEST(DumpLogsSummary, EmptySectionsAndVersionsBeforeTheirChecks) {
    DumpSummaryFacts f;
    f.rewrite = true;
    f.portsNotAsked = true;
    const std::vector<std::string> lines = Lines(DumpSummaryText(f));
    const std::vector<std::string> tail(lines.begin() + 7, lines.end());
    const std::vector<std::string> expected = {
        "ZARVO2203 MP Tool A.0.02",
        "Flash INI: ",
        "GDP: ..",
        "SYS FW: ......",
        "",
        "[Test Items]",
        "",
        "[Check Errors]",
        "",
        "[Bridge]",
        "(no port asked: a run, a scan or another command was using the ports)",
        ""};
    EXPECT_EQ(tail, expected);
    EXPECT_EQ(lines[4], "");  // no product name
}

TEST(DumpLogsSummary, TestItemsAreTheTickedEntriesThatNameAStep) {
    const std::vector<std::string> texts = {"SSD Module Test", "Preformat", "Download", "my own step",
                                            "R/W Test"};
    struct Case {
        const char* what;
        std::vector<bool> ticked;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"none ticked", {false, false, false, false, false}, {}},
        {"ticked in list order", {false, true, true, false, true}, {"Preformat", "Download", "R/W Test"}},
        {"a text no step bears", {false, false, false, true, false}, {}},
        {"fewer marks than entries", {true}, {"SSD Module Test"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> known;
        for (const std::string& l : c.lines)
            if (FindTestItemByStepName(l) != 0) known.push_back(l);
        ASSERT_EQ(known, c.lines) << c.what << ": a step name of the fixture is not in the table";
        EXPECT_EQ(DumpTestItems(texts, c.ticked), c.lines) << c.what;
    }
}

TEST(DumpLogsSummary, ChipTextStopsAtZeroAndNeverBreaksALine) {
    struct Case {
        const char* bytes;  // bytes 36-39
        const char* chip;
    };
    const Case cases[] = {{"ZB10", "ZB10"}, {"\0ZB1", ""}, {"AB\0C", "AB"}, {"A\r\nB", "A??B"}};
    for (const Case& c : cases) {
        u8 reply[kInquiryLength] = {};
        std::memcpy(reply + 36, c.bytes, 4);
        EXPECT_EQ(BridgeChipText(reply), c.chip);
    }
}

TEST(DumpLogsBitmap, HeadersAndBottomUpPaddedRows) {
    // 3 x 2: the top row red, green, blue; the bottom row white, black, grey. Rows of 9 bytes padded to 12.
    const DumpPicture p{3, 2, {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF808080}};
    const std::vector<u8> b = BmpFileBytes(p);
    ASSERT_EQ(b.size(), 54u + 24u);
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(DumpLogsLe32(b, 2), 78u);   // file size
    EXPECT_EQ(DumpLogsLe32(b, 10), 54u);  // pixel offset
    EXPECT_EQ(DumpLogsLe32(b, 14), 40u);  // information header
    EXPECT_EQ(DumpLogsLe32(b, 18), 3u);
    EXPECT_EQ(DumpLogsLe32(b, 22), 2u);
    EXPECT_EQ(b[26] | b[27] << 8, 1);   // planes
    EXPECT_EQ(b[28] | b[29] << 8, 24);  // bits a pixel
    EXPECT_EQ(DumpLogsLe32(b, 30), 0u);  // BI_RGB
    EXPECT_EQ(DumpLogsLe32(b, 34), 24u);
    const std::vector<u8> pixels(b.begin() + 54, b.end());
    const std::vector<u8> expected = {0xFF, 0xFF, 0xFF, 0, 0,    0, 0x80, 0x80, 0x80, 0, 0, 0,
                                      0,    0,    0xFF, 0, 0xFF, 0, 0xFF, 0,    0,    0, 0, 0};
    EXPECT_EQ(pixels, expected);

    EXPECT_TRUE(BmpFileBytes({}).empty());
    EXPECT_TRUE(BmpFileBytes({2, 2, {1, 2, 3}}).empty());  // pixels do not match the size
    EXPECT_TRUE(BmpFileBytes({-1, 1, {}}).empty());
}

TEST(DumpLogsNames, OneStampForAllThreeAndASequenceAfterTheFirst) {
    const DumpFileNames first = DumpNamesFor("/log/Dump", kStamp, 0);
    EXPECT_EQ(first.desktop, fs::path("/log/Dump/DumpImage_20261215_040506_DeskTop.bmp"));
    EXPECT_EQ(first.tool, fs::path("/log/Dump/DumpImage_20261215_040506_Tool.bmp"));
    EXPECT_EQ(first.summary, fs::path("/log/Dump/DumpLogs_20261215_040506.txt"));
    const DumpFileNames second = DumpNamesFor("/log/Dump", kStamp, 1);
    EXPECT_EQ(second.desktop.filename(), "DumpImage_20261215_040506_2_DeskTop.bmp");
    EXPECT_EQ(second.tool.filename(), "DumpImage_20261215_040506_2_Tool.bmp");
    EXPECT_EQ(second.summary.filename(), "DumpLogs_20261215_040506_2.txt");
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 15;
    t.tm_hour = 4;
    t.tm_min = 5;
    t.tm_sec = 6;
    const DumpStamp s = DumpStampOf(t);
    EXPECT_EQ(DumpNamesFor("d", s, 0).summary, DumpNamesFor("d", kStamp, 0).summary);
}

class DumpLogsFiles : public testsupport::SettingsTest {
protected:
    fs::path Log() const { return *dir_ / "log"; }
    platform::ScriptedPrompt prompt_;
};

TEST_F(DumpLogsFiles, ASecondDumpInTheSameSecondKeepsTheFirst) {
    fs::create_directories(Log());
    DumpRequest r = Request(Log());
    r.facts.osProductName = "first";
    const DumpOutcome first = WriteDumpLogs(r, prompt_);
    ASSERT_TRUE(first.Ok()) << first.error;
    const DumpFileNames names = DumpNamesFor(Log() / "Dump", kStamp, 0);
    ASSERT_EQ(first.written, (std::vector<fs::path>{names.desktop, names.tool, names.summary}));
    const std::vector<u8> toolBmp = BmpFileBytes(r.tool);
    EXPECT_EQ(testsupport::ReadFile(names.tool), std::string(toolBmp.begin(), toolBmp.end()));
    EXPECT_EQ(fs::file_size(names.desktop), 54u + 6 * 24);

    r.facts.osProductName = "second";
    const DumpOutcome second = WriteDumpLogs(r, prompt_);
    ASSERT_TRUE(second.Ok()) << second.error;
    EXPECT_EQ(second.written.back(), DumpNamesFor(Log() / "Dump", kStamp, 1).summary);
    EXPECT_NE(testsupport::ReadFile(names.summary).find("\r\nfirst\r\n"), std::string::npos);
    EXPECT_NE(testsupport::ReadFile(second.written.back()).find("\r\nsecond\r\n"), std::string::npos);

    // A link planted under the third dump's summary name is neither followed nor replaced: the
    // third dump takes the names after it, and leaves no half of itself under the taken ones.
    const fs::path outside = *dir_ / "outside.txt";
    testsupport::WriteFile(outside, "keep");
    const DumpFileNames third = DumpNamesFor(Log() / "Dump", kStamp, 2);
    fs::create_symlink(outside, third.summary);
    const DumpOutcome next = WriteDumpLogs(r, prompt_);
    ASSERT_TRUE(next.Ok()) << next.error;
    EXPECT_EQ(next.written.back(), DumpNamesFor(Log() / "Dump", kStamp, 3).summary);
    EXPECT_FALSE(fs::exists(third.desktop));
    EXPECT_FALSE(fs::exists(third.tool));
    EXPECT_EQ(testsupport::ReadFile(outside), "keep");
    EXPECT_TRUE(prompt_.shown().empty());  // a dump that worked ends without a message
}

TEST_F(DumpLogsFiles, FailuresAreToldAndLeaveOnlyWholeFiles) {
    fs::create_directories(Log());
    const fs::path elsewhere = *dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    struct Case {
        const char* what;
        std::function<void(DumpRequest&)> arrange;
        const char* told;
        size_t written;
    };
    const Case cases[] = {
        {"the dump folder is a link",
         [&](DumpRequest&) { fs::create_directory_symlink(elsewhere, Log() / "Dump"); }, "not a folder", 0},
        {"the dump folder is a file", [&](DumpRequest&) { testsupport::WriteFile(Log() / "Dump", "x"); },
         "not a folder", 0},
        {"no log folder", [&](DumpRequest& r) { r.logFolder = *dir_ / "missing" / "log"; }, "No such file",
         0},
        {"no window picture", [](DumpRequest& r) { r.tool = {}; }, "no picture was taken", 1},
    };
    for (const Case& c : cases) {
        fs::remove_all(Log() / "Dump");
        prompt_.clear();
        DumpRequest r = Request(Log());
        c.arrange(r);
        const DumpOutcome out = WriteDumpLogs(r, prompt_);
        EXPECT_FALSE(out.Ok()) << c.what;
        EXPECT_NE(out.error.find(c.told), std::string::npos) << c.what << ": " << out.error;
        EXPECT_EQ(out.written.size(), c.written) << c.what;
        ASSERT_EQ(prompt_.shown().size(), 1u) << c.what;
        EXPECT_EQ(prompt_.shown()[0].caption, kDumpCaption);
        EXPECT_NE(prompt_.shown()[0].text.find(c.told), std::string::npos) << c.what;
        std::error_code ec;
        const bool realFolder = fs::is_directory(fs::symlink_status(Log() / "Dump", ec));
        if (realFolder) {
            size_t files = 0;
            for ([[maybe_unused]] const auto& e : fs::directory_iterator(Log() / "Dump")) ++files;
            EXPECT_EQ(files, c.written) << c.what << ": only whole files stay";
        }
        EXPECT_TRUE(fs::is_empty(elsewhere)) << c.what;
    }
}

// A log folder whose path is longer than a Windows path may be, and one so long that the dump's
// names pass the system's limit.
TEST_F(DumpLogsFiles, LongLogFolderPaths) {
    auto deepFolder = [this](size_t length) {
        fs::path p = dir_->path();
        while (p.string().size() + 1 + 200 < length) p /= std::string(200, 'a');
        p /= std::string(length - p.string().size() - 1, 'b');
        fs::create_directories(p);
        return p;
    };
    const fs::path fits = deepFolder(1000);
    ASSERT_EQ(fits.string().size(), 1000u);
    const DumpOutcome ok = WriteDumpLogs(Request(fits), prompt_);
    EXPECT_TRUE(ok.Ok()) << ok.error;
    EXPECT_EQ(ok.written.size(), 3u);

    // The folder "Dump" still fits, the names in it do not.
    const fs::path tooLong = deepFolder(PATH_MAX - 20);
    prompt_.clear();
    const DumpOutcome out = WriteDumpLogs(Request(tooLong), prompt_);
    EXPECT_FALSE(out.Ok());
    EXPECT_NE(out.error.find(std::strerror(ENAMETOOLONG)), std::string::npos) << out.error;
    EXPECT_TRUE(out.written.empty());
    EXPECT_EQ(prompt_.shown().size(), 1u);
}

class DumpLogsStation : public testsupport::SimStationTest {};

// Four ports and one empty: a USB bridge, a SATA port (flag clear), a bridge whose INQUIRY is never
// answered, a bridge in use by a worker, and a port without a drive.
TEST_F(DumpLogsStation, OneInquiryPerConnectedIdlePortAndThePathFlagsAsFound) {
    drivesim::BridgeConfig other;
    other.chipToken = "QX77";
    AddUsb(0);
    AddSata(1);
    AddUsb(2, {}, other);
    AddUsb(3);
    drivesim::Fault silent;
    silent.kind = drivesim::FaultKind::Timeout;
    silent.match = drivesim::CommandMatch::Scsi(0x12);
    silent.count = -1;
    Sim(2).InjectFault(silent);
    BeginPortWork(3);

    const u8 flags[4] = {AP_Instance[0].bUsbBridge, AP_Instance[1].bUsbBridge, AP_Instance[2].bUsbBridge,
                         AP_Instance[3].bUsbBridge};
    ASSERT_EQ(flags[1], 0);
    fs::create_directories(*dir_ / "log");
    DumpRequest r = Request(*dir_ / "log");
    r.ports = {6, 4, {true, true, true, true, false, false}};
    testsupport::LogCapture log;
    AskDumpPorts(r);
    EndPortWork(3);

    ASSERT_EQ(r.facts.bridges.size(), 2u);
    EXPECT_EQ(r.facts.bridges[0].port, 0);
    EXPECT_EQ(r.facts.bridges[0].chip, "ZB10");
    // The SATA port is asked too; the kernel's SATA layer leaves bytes 36-39 zero.
    EXPECT_EQ(r.facts.bridges[1].port, 1);
    EXPECT_EQ(r.facts.bridges[1].chip, "");
    EXPECT_FALSE(r.facts.portsNotAsked);
    EXPECT_TRUE(log.contains("######### - [0]chipString is ZB10"));
    EXPECT_TRUE(log.contains("######### - VC_STD_Inquiry fail"));
    EXPECT_TRUE(log.contains("######### - [3] is in use, no inquiry"));

    for (u8 p = 0; p < 4; ++p) {
        EXPECT_EQ(AP_Instance[p].bUsbBridge, flags[p]) << "port " << int(p);
        const auto sent = Sent(p);
        if (p == 3) {
            EXPECT_TRUE(sent.empty()) << "a port in use gets nothing";
            continue;
        }
        ASSERT_EQ(sent.size(), 1u) << "port " << int(p);
        EXPECT_EQ(sent[0].cdb[0], 0x12);
        EXPECT_EQ(sent[0].cdb[4], kInquiryLength);
    }
    // The SATA port still speaks ATA pass-through afterwards.
    u8 identify[512] = {};
    EXPECT_EQ(VC_STD_Identify(1, identify, 1), VC_RESULT_DONE);
    EXPECT_EQ(Sent(1).back().cdb[0], 0xA1);

    platform::ScriptedPrompt prompt;
    const DumpOutcome out = WriteDumpLogs(r, prompt);
    ASSERT_TRUE(out.Ok()) << out.error;
    const std::string text = testsupport::ReadFile(out.written.back());
    EXPECT_NE(text.find("[Bridge]\r\nPort1 ZB10\r\nPort2 \r\n\r\n"), std::string::npos) << text;
}

TEST_F(DumpLogsStation, NoPortIsAskedWithoutDrivesOrWhileThePortsAreHeld) {
    AddUsb(0);
    struct Case {
        const char* what;
        FramePorts ports;
        bool askPorts;
        const char* bridge;
    };
    const Case cases[] = {
        {"no drive connected", {1, 0, {false}}, true, "[Bridge]\r\n\r\n"},
        {"the ports held by a run",
         {1, 1, {true}},
         false,
         "[Bridge]\r\n(no port asked: a run, a scan or another command was using the ports)\r\n\r\n"},
    };
    for (const Case& c : cases) {
        DumpRequest r = Request(*dir_ / "log");
        r.ports = c.ports;
        r.askPorts = c.askPorts;
        AskDumpPorts(r);
        EXPECT_TRUE(Sent(0).empty()) << c.what;
        EXPECT_TRUE(r.facts.bridges.empty()) << c.what;
        EXPECT_NE(DumpSummaryText(r.facts).find(c.bridge), std::string::npos) << c.what;
    }
}
