// The sort-result scan: the GDP step's table, the verdict a row shows, and a scan of sixteen
// simulated drives on the run engine's workers, each left by its sorting run as its station
// description says.
#include "KQLib/results/SortResultScan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/transport/DeviceAccess.h"
#include "TestSupport.h"
#include "drivesim/Station.h"

namespace {

using namespace results;

// Each row runs the step against a fake drive made of three callbacks. Besides the answer, it
// checks how often the load ran and whether the RDT identify was asked, so a needless load fails
// the row even when the answer is right.
TEST(SortScanGdpStep, DecisionTable) {
    struct Case {
        const char* what;
        // The rows use 6 for SPI and 0 for classic.
        u8 mode;
        bool gdpGetResult;
        GdpStepKind kind;
        u8 rdt;     // IsRDTMode answer
        bool load;  // the load's result
        u8 gdp;     // VP_IsGDPMode after the load
        bool readable;
        int loads;  // loads expected
        bool rdtAsked;
    };
    // The two kinds part ways when the load fails: with Scan the port is unreadable even if the
    // GDP identify would say yes, while PortCommand still goes by that identify.
    const GdpStepKind scan = GdpStepKind::Scan, port = GdpStepKind::PortCommand;
    // In mode 6 the gdpGetResult flag does not skip the RDT question: the second row sets it and
    // still expects the question. In mode 0 the flag goes straight to the load, and for a Scan a
    // good load is then enough, even with a GDP identify that says no.
    const Case cases[] = {
        {"SPI, in RDT mode", 6, false, scan, kModeYes, true, kModeNo, true, 0, true},
        {"SPI, not in RDT: load, GDP identify answers", 6, true, scan, kModeNo, true, kModeYes, true, 1,
         true},
        {"SPI, not in RDT: good load, no GDP identify", 6, false, scan, kModeNo, true, kModeNo, false, 1,
         true},
        {"SPI, failed load", 6, false, scan, kModeNo, false, kModeYes, false, 1, true},
        {"classic, GDPGetResult: load", 0, true, scan, kModeYes, true, kModeNo, true, 1, false},
        {"classic, GDPGetResult: failed load", 0, true, scan, kModeYes, false, kModeYes, false, 1, false},
        {"classic, RDT firmware runs: nothing loaded", 0, false, scan, kModeYes, true, kModeNo, true, 0,
         true},
        {"classic, not in RDT: load then identify", 0, false, scan, kModeNo, true, kModeYes, true, 1, true},
        {"identify failed is not RDT mode", 0, false, scan, kModeIdentifyFailed, true, kModeYes, true, 1,
         true},
        {"identify failed after the load is not GDP mode", 0, false, scan, kModeNo, true, kModeIdentifyFailed,
         false, 1, true},
        {"per port: failed load, GDP identify still asked", 0, true, port, kModeNo, false, kModeYes, true, 1,
         false},
        {"per port: good load, no GDP identify", 0, true, port, kModeNo, true, kModeNo, false, 1, false},
        {"per port, SPI, in RDT mode", 6, false, port, kModeYes, false, kModeNo, true, 0, true},
    };
    for (const Case& c : cases) {
        // Both counters start afresh for each row, because the callbacks capture them by reference
        // and would otherwise carry calls over from the row before.
        int loads = 0;
        bool rdtAsked = false;
        GdpStepDrive d;
        d.isRdtMode = [&] {
            rdtAsked = true;
            return c.rdt;
        };
        d.isGdpMode = [&] { return c.gdp; };
        // Counting the calls, rather than setting a flag, also catches a load that is repeated.
        d.loadGdp = [&] {
            ++loads;
            return c.load;
        };
        SortScanSettings s;
        s.runSortingMode = c.mode;
        s.gdpGetResult = c.gdpGetResult;
        // This call has to come first, since it is what fills the two values checked below it.
        EXPECT_EQ(GdpStepReadable(s, c.kind, d), c.readable) << c.what;
        EXPECT_EQ(loads, c.loads) << c.what;
        EXPECT_EQ(rdtAsked, c.rdtAsked) << c.what;
    }
}

// The figures all differ from one another, so two that change places in the text make a row fail.
TEST(SortScanVerdict, RowTexts) {
    SortFigures f;
    f.badBlocks = 12;
    f.factoryBad = 7;
    f.programFail = 1;
    f.eraseFail = 2;
    f.eccFail = 3;
    f.maxTemperature = 55;
    f.slcLoops = 10;
    f.nonSlcLoops = 90;
    f.slcErrorBitTh = 60;
    f.nativeErrorBitTh = 90;
    const std::string figures = "TBB:12, FBB:7, PF:1, EF:2, ECC:3";
    const std::string temps = "MaxTemp:55'C, SLC(10)/N-SLC(90), ErrBit Th.:60/90";
    struct Case {
        u8 state;
        bool blockStyle, rewrite;
        bool shown;
        const char* caption;
        VerdictColour colour;
        std::string line1, line2;
    };
    const Case cases[] = {
        {0, false, false, true, "P(3)-Pass", VerdictColour::Lime, figures, temps},
        {1, false, false, true, "P(3)-Fail", VerdictColour::Red, figures, temps},
        {2, false, false, true, "P(3)-R-Lost", VerdictColour::Red, figures, temps},
        {3, false, false, true, "P(3)-No-R", VerdictColour::Red, "", ""},
        {4, false, false, true, "P(3)-Warning", VerdictColour::Yellow, figures, temps},
        {0, true, false, true, "P(3)-Pass", VerdictColour::Lime, "Result Pass. Done", temps},
        {2, true, false, true, "P(3)-R-Lost", VerdictColour::Red, "Result Lost. Done", temps},
        {4, true, false, true, "P(3)-Warning", VerdictColour::Yellow, "Result Warn. Done", temps},
        {3, true, false, true, "P(3)-No-R", VerdictColour::Red, "", ""},
        {1, true, true, true, "P(3)-Fail", VerdictColour::Red, figures, temps},
        {0x11, false, false, true, "P(3)-Fail", VerdictColour::Red, figures, temps},  // low four bits only
        {kSortResultReading, false, false, false, "", VerdictColour::None, "", ""},
        {5, false, false, false, "", VerdictColour::None, "", ""},
    };
    for (const Case& c : cases) {
        // The port index counts from zero and the caption from one, so index 2 gives "P(3)".
        const SortVerdictView v = MakeSortVerdictView(c.state, 2, f, c.blockStyle, c.rewrite);
        // The cast makes a failure message print the state as a number, as a u8 would be streamed
        // as a character.
        EXPECT_EQ(v.shown, c.shown) << int(c.state);
        EXPECT_EQ(v.caption, c.caption) << int(c.state);
        EXPECT_EQ(v.colour, c.colour) << int(c.state);
        EXPECT_EQ(v.line1, c.line1) << int(c.state) << c.blockStyle;
        EXPECT_EQ(v.line2, c.line2) << int(c.state);
        // The expectation comes from the state itself, not from a table column: 0x11 & 0x0F is 1,
        // so that row wants log lines just as state 1 does.
        EXPECT_EQ(v.logLines, (c.state & 0x0F) == 1) << int(c.state);
    }
}

// Sixteen SATA ports, each drive in its sorting firmware; what each drive's sorting run left:
constexpr int kScanPorts = 16;
struct PortPlan {
    const char* dies;  // the statements after "sortrun"
    const char* run;
    u8 verdict;
};

// Builds one line per die for two banks of two channels, with i = bank * 2 + ch. extra0 therefore
// lands on bank 0, channel 0 and extra3 on bank 1, channel 1, which lets one drive carry two
// different faults.
std::string DieLines(const char* extra0, const char* extra3) {
    std::string out;
    int i = 0;
    for (int bank = 0; bank < 2; ++bank)
        for (int ch = 0; ch < 2; ++ch, ++i) {
            // The block differs per die: 40, 50, 60 and 70 for i from 0 to 3.
            out += "sortdie ch=" + std::to_string(ch) + " bank=" + std::to_string(bank) +
                   " block=" + std::to_string(40 + 10 * i) + " bad=100:1,101:2 tbb=8 fbb=3 pf=1 ef=1 ecc=2";
            // The extra text joins the line before its newline, so it must bring its own leading
            // space; an empty one leaves the die as it is.
            if (i == 0) out += extra0;
            if (i == 3) out += extra3;
            out += "\n";
        }
    return out;
}

// The scan works on process-wide records, so the fixture fills them before each test and clears
// the ones a scan writes afterwards, to keep one test's verdicts out of the next.
class SortScanStation : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        // The geometry here must agree with the nand line in MakeStation: 2 channels, 2 chip
        // enables, 2 planes, 256 blocks, and 32 sectors of 512 bytes for a 16 KB page.
        AP_FlashSet.ucChannel = 2;
        AP_FlashSet.ucBankNum = 2;
        AP_FlashSet.ucPlanes = 2;
        AP_FlashSet.wBlocks = 256;
        AP_Flash.ucLun = 1;
        AP_Flash.ucSectorPerPage = 32;
        // Logical and physical page numbers are the same, one entry for each of the 128 pages in
        // the description.
        for (int i = 0; i < 128; ++i) AP_FlashSet.wPageMap[i] = static_cast<u16>(i);
        // The whole map is filled with 0xFF first, so only the four entries set next hold a real
        // number. Each bank takes four slots: bank 1, channel 1 goes to index 5 and holds 1 << 2 |
        // 1, also 5.
        std::memset(AP_INIState.ucCEMap, 0xFF, sizeof AP_INIState.ucCEMap);
        for (int b = 0; b < 2; ++b)
            for (int ch = 0; ch < 2; ++ch) AP_INIState.ucCEMap[b * 4 + ch] = static_cast<u8>(b << 2 | ch);
        for (u16& t : AP_INIState.PortCmdTimeOut) t = 10;
        AP_RDT_Param.Advance_TH = 1;
        AP_RDT_Param.Advance_Thremal = 30;  // a drive that never got warm warns
    }
    void TearDown() override {
        for (int p = 0; p < kScanPorts; ++p) {
            // The paths name devices of the station, so they are taken off the ports before the
            // station is destroyed below.
            SetPortDevicePath(static_cast<u8>(p), nullptr);
            AP_Instance[p] = {};
            std::memset(AP_RDT_Param.wRsltBlk[p], 0, sizeof AP_RDT_Param.wRsltBlk[p]);
            AP_RDT_Param.SortResultState[p] = 0;
        }
        AP_RDT_Param.Advance_TH = 0;
        AP_RDT_Param.Advance_Thremal = 0;
        station_.reset();
        SettingsTest::TearDown();
    }

    // The station: every port's drive with four dies, some with a fault.
    std::vector<u8> MakeStation() {
        std::string text = "seed 1\nnand channels=2 ces=2 luns=1 blocks=256 pages=128 pagekb=16 planes=2\n";
        for (int p = 0; p < kScanPorts; ++p) {
            text += "port sata\ndrive serial=SORT" + std::to_string(p) + " mode=rdt vendorlock=0\n";
            switch (p) {
                case 2:
                    break;  // the sorting run left nothing
                // A single lost die out of four is enough for the Lost verdict.
                case 4:
                    text += "sortrun temp=45\n" + DieLines("", " lost");
                    break;
                // Die 0 failed and die 3 is lost; the test expects Fail, so a failure outranks a
                // loss.
                case 7:
                    text += "sortrun temp=45\n" + DieLines(" result=1", " lost");
                    break;
                case 10:
                    text += "sortrun temp=45\n" + DieLines(" damaged", "");
                    break;
                // All four dies are good, but 20 is below the limit of 30 from SetUp, so
                // temperature alone brings the Warning. The other sorting runs reach 45.
                case 13:
                    text += "sortrun temp=20\n" + DieLines("", "");
                    break;
                default:
                    text += "sortrun temp=45\n" + DieLines("", "");
                    break;
            }
        }
        std::string error;
        station_ = drivesim::Station::FromDescription(text, &error, "sortscan:");
        // A fatal assertion cannot be used in a function that returns a value, so a bad
        // description returns an empty list, and each test stops on that.
        EXPECT_TRUE(station_) << error;
        std::vector<u8> ports;
        if (!station_) return ports;
        for (int p = 0; p < kScanPorts; ++p) {
            // The strings are members so that the pointers handed over next stay valid after this
            // function returns.
            paths_[p] = station_->DevicePath(p);
            SetPortDevicePath(static_cast<u8>(p), paths_[p].c_str());
            ports.push_back(static_cast<u8>(p));
        }
        return ports;
    }

    std::unique_ptr<drivesim::Station> station_;
    std::string paths_[kScanPorts];
};

TEST_F(SortScanStation, EveryPortsVerdictAsItsSortingRunLeftIt) {
    const std::vector<u8> ports = MakeStation();
    ASSERT_EQ(ports.size(), size_t{kScanPorts});
    // Whatever run state an earlier run left on the ports, the scan keeps.
    std::vector<int> statusBefore;
    // Taken before the scan starts, to compare with the same field after it.
    for (int p = 0; p < kScanPorts; ++p)
        statusBefore.push_back(PortRecordSnapshot(static_cast<u8>(p)).nExecuteStatus);
    MultiPortRun engine;
    ASSERT_NE(StartSortResultScan(engine, ports, SortScanSettingsFromRecords(), {}), 0u);
    // The workers write the verdicts, so the records are read only once they have finished.
    engine.Join();
    for (int p = 0; p < kScanPorts; ++p) {
        // The expected verdicts mirror the switch in MakeStation; a change to a port there needs
        // the same change here.
        const u8 expected = p == 2              ? kSortVerdictNoResult
                            : p == 4            ? kSortVerdictLost
                            : p == 7 || p == 10 ? kSortVerdictFail
                            : p == 13           ? kSortVerdictWarning
                                                : kSortVerdictPass;
        EXPECT_EQ(AP_RDT_Param.SortResultState[p], expected) << "port " << p + 1;
        // A scan reads: it leaves the port's run state alone.
        EXPECT_EQ(PortRecordSnapshot(static_cast<u8>(p)).nExecuteStatus, statusBefore[static_cast<size_t>(p)])
            << "port " << p + 1;
    }
    // The figures shown are the drive's own, from its mark page.
    const SortVerdictView v =
        MakeSortVerdictView(AP_RDT_Param.SortResultState[0], 0, PortSortFigures(0), false, false);
    EXPECT_EQ(v.caption, "P(1)-Pass");
    // Each of the four dies reports tbb=8, and the row shows 8, not the sum of 32.
    EXPECT_EQ(v.line1, "TBB:8, FBB:3, PF:1, EF:1, ECC:2");
    EXPECT_EQ(v.line2, "MaxTemp:45'C, SLC(100)/N-SLC(900), ErrBit Th.:60/40");
    // The drives' limits never reached the station's settings.
    EXPECT_EQ(AP_RDT_Param.SortMaxBadBlockPerPlane, 0);
}

TEST_F(SortScanStation, StoppedPortKeepsNoVerdict) {
    const std::vector<u8> ports = MakeStation();
    ASSERT_FALSE(ports.empty());
    MultiPortRun engine;
    // All sixteen drives are attached, but only port 0 is scanned.
    const std::vector<u8> one = {0};
    ASSERT_NE(StartSortResultScan(engine, one, SortScanSettingsFromRecords(), {}), 0u);
    // Nothing waits between start and stop, so how far the read has got depends on timing, and the
    // test has to accept both outcomes.
    engine.Stop(0, StopReason::Watchdog);
    engine.Join();
    const _PortDevInfo r = PortRecordSnapshot(0);
    // Either the stop came before the read ended (no verdict, "Timeout") or after it (a verdict).
    if (AP_RDT_Param.SortResultState[0] == kSortResultReading) {
        EXPECT_EQ(r.nErrorCode, 53);
    } else {
        // Port 0 has four good dies at 45 degrees, so Pass is the only verdict a finished read may
        // leave.
        EXPECT_EQ(AP_RDT_Param.SortResultState[0], kSortVerdictPass);
    }
}

}  // namespace
