// What a port's row shows: one case table over state x tool mode x switches, and the yield count.
#include "KQLib/run/PortPanelRender.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/records/SectionSetting.h"
#include "PortSnapshotSupport.h"

namespace {

// Each test here builds a port snapshot and a settings object, passes them to a rendering, summary
// or counting function and compares what comes back. The main case table starts from one connected
// port and lets each entry change a few fields before rendering, so an entry reads as a difference
// from that port. Other tests cover the edits, barcodes, row visibility, block summary and yield
// counters. Passed rows get two tests more, because their look must follow the settings noted at
// the run's start and not those chosen later. The last test goes through the global records, where
// the order of writing and noting matters.
constexpr const char* kNA = " [RDT]TBB:N/A FBB:N/A ECC:N/A PF:N/A EF:N/A Max Temp:N/A'C";

// The figures 10, 7, 1, 2, 3, 4 and 61 all differ, so a label that swaps two of them fails. The
// port index is 4, counted from zero, which the caption shows as P(5).
PortSnapshot Connected(i32 state) {
    PortSnapshot s = testsupport::ConnectedPort(
        4, state, "SN0001", "123456789",
        {.tbb = 10, .fbb = 7, .ecc = 1, .pf = 2, .ef = 3, .lbb = 4, .maxTemp = 61});
    // Idle rows print this 122104, while passed MPT rows print 244198, so a label built from the
    // wrong capacity shows up at once.
    s.idle.capacityMB = 122104;
    s.freeBlocks = 12;
    return s;
}

// Tool modes run 0 MPT, 1 SORT, 2 QC, 3 MDI, 4 Updater. No noted run is set here, so the passed
// rows of the case table are judged by the settings of the case itself.
PanelSettings PortPanelRenderSettings(int toolMode) {
    PanelSettings st;
    st.toolMode = toolMode;
    st.enWWN = true;
    // Six characters: with the leading "5" and a 9-character WWN they make the full 16.
    st.oui = "00A0B1";
    return st;
}

// One entry of the table. Visibility and caption are not among the expectations because they are
// the same for all entries, and the loop checks them itself.
struct PortPanelRenderCase {
    const char* name;
    i32 state;
    int toolMode;
    // Runs after the defaults are filled in, so it can override either object. nullptr gives an
    // empty function and means the defaults stand.
    std::function<void(PortSnapshot&, PanelSettings&)> setup;
    PanelColor color;
    const char* label1;
    const char* label2;
};

TEST(PortPanelRender, CaseTable) {
    const PortPanelRenderCase cases[] = {
        {"run going, not started", 0, 0, [](auto&, auto& st) { st.running = true; }, PanelColor::Yellow,
         " Init Value", " "},
        {"idle, firmware", 0, 0, nullptr, PanelColor::Yellow, " (FW)  122104 MB", " "},
        {"idle, loader", 0, 0, [](auto& s, auto&) { s.idle.mode = IdleDriveMode::Loader; },
         PanelColor::Yellow, " (Loader)  122104 MB", " "},
        {"idle, the drive did not say what it runs", 0, 0,
         [](auto& s, auto&) { s.idle.mode = IdleDriveMode::Unknown; }, PanelColor::Yellow,
         " (Mode unknown: the drive did not say which program it runs)  122104 MB", " "},
        {"idle, NTFS partition wins over initialised", 0, 0,
         [](auto& s, auto&) { s.idle.ntfsPartition = s.idle.diskInitialized = true; }, PanelColor::Silver,
         " Find NTFS partition!  122104 MB", " "},
        {"idle, initialised disk", 0, 0, [](auto& s, auto&) { s.idle.diskInitialized = true; },
         PanelColor::Silver, " Disk Initialized!  122104 MB", " "},
        {"SORT idle GDP, bins 1 and 98", 0, 1,
         [](auto& s, auto& st) {
             s.idle.mode = IdleDriveMode::Gdp;
             // Bin 1 is printed by number, while 98 is printed as "Fail". The two elements belong
             // to Socket1 and Socket2 in that order.
             s.idle.binClass = {1, 98};
             // The bin line needs both switches; the next case drops one of them and loses the
             // line.
             st.rdtBin = st.enBinClassUI = true;
         },
         PanelColor::Yellow, " (GDP)  122104 MB", " Socket1's [Bin1] , Socket2's Fail"},
        {"SORT idle GDP, bin switch off", 0, 1,
         [](auto& s, auto& st) {
             s.idle.mode = IdleDriveMode::Gdp;
             s.idle.binClass = {1, 98};
             // Bins are set as before, but without enBinClassUI the second label stays a single
             // blank.
             st.rdtBin = true;
         },
         PanelColor::Yellow, " (GDP)  122104 MB", " "},
        {"SORT idle sorting firmware, bins 0 and 10, unknown", 0, 1,
         [](auto& s, auto& st) {
             s.idle.mode = IdleDriveMode::Sorting;
             // Bin 0 is printed as [Bin11], while 10 keeps its own number. Sorting firmware gets
             // the bin line just as GDP does.
             s.idle.binClass = {0, 10};
             st.rdtBin = st.enBinClassUI = true;
         },
         PanelColor::Yellow, " (SORT)  122104 MB", " Socket1's [Bin11] , Socket2's [Bin10] "},
        {"MPT pass, preformat on, sorting firmware before", 1, 0,
         [](auto&, auto& st) { st.enPreFormat = true; }, PanelColor::Lime, " Pass (244198 MB)",
         " [RDT]TBB:10 FBB:7 ECC:1 PF:2 EF:3 Max Temp:61'C"},
        {"MPT pass, preformat on, system firmware with RDT", 1, 0,
         [](auto& s, auto& st) {
             st.enPreFormat = true;
             // System firmware before the run puts the LBB figure in front of the RDT figures; the
             // case above, with sorting firmware, has no LBB.
             s.rdt.previous = PreviousFirmware::System;
         },
         PanelColor::Lime, " Pass (244198 MB)",
         " [FW]LBB:4 / [RDT]TBB:10 FBB:7 ECC:1 PF:2 EF:3 Max Temp:61'C"},
        {"MPT pass, preformat on, system firmware without RDT", 1, 0,
         [](auto& s, auto& st) {
             st.enPreFormat = true;
             s.rdt.previous = PreviousFirmware::System;
             // Without RDT mode the RDT half and its separator go, and the LBB half stays alone.
             s.rdt.rdtMode = false;
         },
         PanelColor::Lime, " Pass (244198 MB)", " [FW]LBB:4"},
        {"MPT pass, preformat off, free blocks", 1, 0, [](auto&, auto& st) { st.enShowFreeBlkInfo = true; },
         PanelColor::Lime, " Pass(12) (244198 MB)", kNA},
        {"QC pass", 1, 2, nullptr, PanelColor::Lime, " Pass", " "},
        {"MDI pass", 1, 3, nullptr, PanelColor::Lime, " Pass", " "},
        {"Updater pass stays yellow", 1, 4, nullptr, PanelColor::Yellow, " Pass", " "},
        {"SORT pass, no link mode", 1, 1, nullptr, PanelColor::Lime, " Pass", " "},
        {"SORT-Link pass, link came up", 1, 1,
         [](auto& s, auto& st) {
             st.runSortingMode = 1;
             st.sortLinkItemOn = true;
             // Link state 3 turns the pass into a running row: yellow and no "Pass", since the
             // sorting program is still at work although the step that started it passed.
             s.record.nSortLinkState = 3;
         },
         PanelColor::Yellow, " RDT-Running...", " "},
        {"SORT-Link pass, the program had finished with a pass at the link step", 1, 1,
         [](auto& s, auto& st) {
             st.runSortingMode = 1;
             st.sortLinkItemOn = true;
             s.record.nSortLinkState = 4;
             // At link state 4 the sort status decides the verdict: 8 is a pass, and 2 in the next
             // case is a fail.
             s.record.nSortStatus = 8;
         },
         PanelColor::Lime, " (RDT-Done-Pass)", " "},
        {"SORT-Link pass, the program had finished with a fail at the link step", 1, 1,
         [](auto& s, auto& st) {
             st.runSortingMode = 1;
             st.sortLinkItemOn = true;
             s.record.nSortLinkState = 4;
             s.record.nSortStatus = 2;
         },
         PanelColor::Red, " (RDT-Done-Fail)", " "},
        {"SORT-Link pass, link did not come up", 1, 1,
         [](auto&, auto& st) {
             st.runSortingMode = 1;
             // The link state keeps its default here, neither 3 nor 4, so a port whose execute
             // status is a pass is still painted red.
             st.sortLinkItemOn = true;
         },
         PanelColor::Red, " RDT Link Mode Fail! Not Running ! ", " "},
        {"SORT-Link with RDTStop is a plain pass", 1, 1,
         [](auto&, auto& st) {
             st.runSortingMode = 1;
             // rdtStop takes precedence over link mode: the same two link settings that gave red
             // above now give an ordinary pass.
             st.sortLinkItemOn = st.rdtStop = true;
         },
         PanelColor::Lime, " Pass", " "},
        {"fail, step name", -1, 2, [](auto& s, auto&) { s.record.nLogErrorCode = 12; }, PanelColor::Red,
         " (E00) R/W Test Fail", " "},
        // Stopped: no step failed; nothing of a failure shows.
        {"stopped", kExecStopped, 2, nullptr, PanelColor::Yellow, " Stopped", " "},
        {"fail, several bad CH/CE", -1, 2,
         [](auto& s, auto&) {
             s.record.nLogErrorCode = 1;
             // With two bad positions there is no single one to name, so the label prints "- -" in
             // place of a number.
             s.record.nBadCHCENum = 2;
         },
         PanelColor::Red, " Fail (M00)(- -)", " "},
        {"fail, one bad CH/CE", -1, 2,
         [](auto& s, auto&) {
             s.record.nLogErrorCode = 1;
             s.record.nBadCHCENum = 1;
             // Exactly one bad position is printed, padded to two digits: 5 becomes "05".
             s.record.nBadCHCE = 5;
         },
         PanelColor::Red, " Fail (M00)(05)", " "},
        {"fail, temperature below zero", -1, 2,
         [](auto& s, auto&) {
             s.record.nLogErrorCode = 21;
             // The item result sits at the same index as the error code, 21, so the two must be
             // changed together.
             s.record.nItemResult[21] = kItemFail;
             // The byte is read as signed: 0xF6 is 246, and 246 - 256 = -10. Read as unsigned, the
             // row would claim 246 degrees.
             s.record.bTemperature = 0xF6;
             // The value is shown because this flag is set; the next case leaves it alone and gets
             // text instead of a number.
             s.record.bTemperatureRead = 1;
         },
         PanelColor::Red, " Fail (Q09), Temperature:-10", " "},
        // Behind a bridge that carries no SMART the temperature was never read: no value is shown.
        {"fail, no temperature read", -1, 2,
         [](auto& s, auto&) {
             s.record.nLogErrorCode = 21;
             s.record.nItemResult[21] = kItemFail;
         },
         PanelColor::Red, " Fail (Q09), no temperature read", " "},
        {"fail, GPT partition count 3", -1, 2,
         [](auto& s, auto&) {
             s.record.nLogErrorCode = 45;
             s.record.nItemResult[45] = kItemFail;
             // The byte holds two values: the low half, 3, is the partition count and the high
             // half, 2, selects the GPT style.
             s.record.bPartitionInfo = 0x23;
         },
         PanelColor::Red, " Fail (GPT), partition count:3", " "},
        {"fail, MBR and unknown styles", -1, 2,
         [](auto& s, auto&) {
             s.record.nLogErrorCode = 45;
             s.record.nItemResult[45] = kItemFail;
             // The low half gives a count of 1. The high half, 7, matches no style the label can
             // name, so the fallback "Unknow" is printed, spelled as the row spells it.
             s.record.bPartitionInfo = 0x71;
         },
         PanelColor::Red, " Fail (Unknow), partition count:1", " "},
        {"MPT preformat fail shows the RDT line", -1, 0,
         [](auto& s, auto& st) {
             st.enPreFormat = true;
             s.record.nLogErrorCode = 9;
             // A failed preformat still shows the RDT figures, unlike the download failure in the
             // next case, which prints N/A with the same preformat switch on.
             s.record.nItemResult[9] = kItemFail;
         },
         PanelColor::Red, " (C00) Preformat Fail", " [RDT]TBB:10 FBB:7 ECC:1 PF:2 EF:3 Max Temp:61'C"},
        {"MPT other fail shows N/A", -1, 0,
         [](auto& s, auto& st) {
             st.enPreFormat = true;
             s.record.nLogErrorCode = 10;
         },
         PanelColor::Red, " (D00) Download Fail", kNA},
        {"fail with a code outside the table", -1, 2, [](auto& s, auto&) { s.record.nLogErrorCode = 500; },
         PanelColor::Red,
         " (??"
         "?)  Fail",
         " "},
        {"command time-out", 5, 0, nullptr, PanelColor::Red, " SATA Command TO Fail!", " "},
        {"serial number out of range", 6, 0, nullptr, PanelColor::Red, " SN Fail!", " "},
        {"sorting firmware running", 3, 1, nullptr, PanelColor::Yellow, " RDT-Running...", " "},
        {"sorting done, pass", 4, 1, [](auto& s, auto&) { s.record.nSortStatus = 8; }, PanelColor::Lime,
         " (RDT-Done-Pass)", " "},
        {"sorting done, fail", 4, 1, [](auto& s, auto&) { s.record.nSortStatus = 7; }, PanelColor::Red,
         " (RDT-Done-Fail)", " "},
        {"sorting done, other status", 4, 1, [](auto& s, auto&) { s.record.nSortStatus = 1; },
         PanelColor::Yellow, " ", " "},
        {"running", 2, 0, nullptr, PanelColor::Yellow, " ", " "},
        {"left out of the run", kExecNotTested, 0, nullptr, PanelColor::Aqua,
         " Not tested (a run takes 16 drives)", " "},
        {"left out of the run, during the next one", kExecNotTested, 1,
         [](auto&, auto& st) { st.running = true; }, PanelColor::Aqua, " Not tested (a run takes 16 drives)",
         " "},
        {"left out of the sequence: shown although the sequence places the rows", kExecNotTested, 0,
         [](auto&, auto& st) { st.enAutoAlignment = true; }, PanelColor::Aqua,
         " Not tested (not in the device sequence)", " "},
        {"rewrite: QC pass stays yellow", 1, 2, [](auto&, auto& st) { st.rewrite = true; },
         PanelColor::Yellow, " Pass", " "},
        {"rewrite: MPT pass has no RDT line", 1, 0,
         [](auto&, auto& st) {
             st.rewrite = true;
             // Preformat alone would bring the RDT line, as in the MPT cases above; rewrite
             // suppresses it but keeps the capacity in the first label.
             st.enPreFormat = true;
         },
         PanelColor::Lime, " Pass (244198 MB)", " "},
        {"rewrite: SN out of range is an empty yellow row", 6, 0, [](auto&, auto& st) { st.rewrite = true; },
         PanelColor::Yellow, " ", " "},
        {"rewrite: no bin line", 0, 1,
         [](auto& s, auto& st) {
             // Both bin switches are on and the drive is in GDP, yet rewrite holds the second
             // label at a blank.
             st.rewrite = st.rdtBin = st.enBinClassUI = true;
             s.idle.mode = IdleDriveMode::Gdp;
         },
         PanelColor::Yellow, " (GDP)  122104 MB", " "},
    };
    for (const PortPanelRenderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Snapshot and settings are built afresh on each turn, so what one case's setup changes
        // cannot reach the next.
        PortSnapshot s = Connected(c.state);
        PanelSettings st = PortPanelRenderSettings(c.toolMode);
        // Calling an empty std::function throws, so cases with nullptr must skip this.
        if (c.setup) c.setup(s, st);
        const PortPanelView v = RenderPortPanel(s, st);
        EXPECT_TRUE(v.visible);
        EXPECT_EQ(v.caption, " P(5)");
        EXPECT_EQ(v.color, c.color);
        EXPECT_EQ(v.label1, c.label1);
        EXPECT_EQ(v.label2, c.label2);
    }
}

// A run whose record could not be written says so on every row it ran, whatever the drive did;
// the next run's rows start without it.
TEST(PortPanelRender, ARecordNotKeptIsSaidOnTheRow) {
    for (i32 state : {1, -1, 8}) {
        PortSnapshot s = Connected(state);
        // The label is taken from the same snapshot before the flag is set, which ties the test to
        // the added suffix and not to the wording of each verdict.
        const std::string plain = RenderPortPanel(s, PortPanelRenderSettings(0)).label1;
        s.record.bRecordNotKept = 1;
        EXPECT_EQ(RenderPortPanel(s, PortPanelRenderSettings(0)).label1, plain + " - record not kept")
            << state;
    }
}

TEST(PortPanelRender, SerialNumberAndWwnEdits) {
    // Passed and failed ports show the record; a 9-character WWN gets "5" and the OUI in front.
    for (i32 state : {1, -1}) {
        PortSnapshot s = Connected(state);
        const PortPanelView v = RenderPortPanel(s, PortPanelRenderSettings(2));
        EXPECT_EQ(v.sn, "SN0001");
        // "5" + "00A0B1" + "123456789" gives 1 + 6 + 9 = 16 characters.
        EXPECT_EQ(v.wwn, "500A0B1123456789");
        // Already 16 characters, so it must come through unchanged, without a second prefix. The
        // copy needs 17 bytes with its terminator.
        std::strcpy(s.record.sWWN, "5001122334455667");
        EXPECT_EQ(RenderPortPanel(s, PortPanelRenderSettings(2)).wwn, "5001122334455667");
    }
    // With EnWWN off every connected port's WWN edit is empty, passed ones included.
    for (i32 state : {0, 1, -1, 2}) {
        PanelSettings st = PortPanelRenderSettings(0);
        st.enWWN = false;
        EXPECT_EQ(RenderPortPanel(Connected(state), st).wwn, "") << state;
    }
    // A running port's edits are left as they are.
    EXPECT_FALSE(RenderPortPanel(Connected(2), PortPanelRenderSettings(0)).sn.has_value());
    // Control characters from a drive or scanner never reach the row.
    PortSnapshot s = Connected(1);
    // The tab and the newline are each replaced by one "?", so the text keeps its length of six.
    std::strcpy(s.record.sSN, "AB\tC\nD");
    EXPECT_EQ(RenderPortPanel(s, PortPanelRenderSettings(0)).sn, "AB?C?D");
    // MDI hides the edits it will not write.
    PanelSettings mdi = PortPanelRenderSettings(3);
    // Serial number writing is switched on and WWN writing is not, so one edit stays visible and
    // the other is hidden.
    mdi.enModifySN = true;
    const PortPanelView v = RenderPortPanel(Connected(0), mdi);
    EXPECT_TRUE(v.snVisible);
    EXPECT_FALSE(v.wwnVisible);
}

TEST(PortPanelRender, IdlePortTakesItsBarcodes) {
    // Per port: the record's values; per slot: the slot's lists, by mapping or by row.
    PortSnapshot s = Connected(0);
    // Without the port mapping, this row number is the index into the slot lists.
    s.row = 2;
    PanelSettings st = PortPanelRenderSettings(0);
    PortPanelView v = RenderPortPanel(s, st);
    EXPECT_EQ(v.barcodeSN, "SN0001");
    EXPECT_TRUE(v.resetGauge);
    // Switches from the record's own values to the slot lists; the same snapshot then yields
    // "ROW2" instead of "SN0001".
    st.barCodeInputMode = 1;
    st.deviceSN[2] = "ROW2";
    st.deviceSN[7] = "SLOT7";
    // Slots 0, 2 and 7 hold different texts, so the result tells which index was used: the row,
    // the mapping or the fallback.
    st.deviceSN[0] = "SLOT0";
    EXPECT_EQ(RenderPortPanel(s, st).barcodeSN, "ROW2");
    st.enAutoAlignment = true;
    st.devicePortNum[7] = 5;  // port 4, 1-based 5
    EXPECT_EQ(RenderPortPanel(s, st).sn, "SLOT7");
    // Now no slot names port 5, and the lookup falls back to slot 0 and not to row 2.
    st.devicePortNum[7] = 0;
    EXPECT_EQ(RenderPortPanel(s, st).sn, "SLOT0");
    // A row past the 16 slots keeps its record's values.
    st.enAutoAlignment = false;
    // 16 is the first row number outside the slots 0 to 15, so it tests the edge of the range
    // check.
    s.row = 16;
    EXPECT_EQ(RenderPortPanel(s, st).sn, "SN0001");
    // Not idle: no barcodes are touched.
    EXPECT_FALSE(RenderPortPanel(Connected(1), st).barcodeSN.has_value());
}

TEST(PortPanelRender, RowsAndSwitches) {
    // A found drive that did not answer the enable: numbered as every row, "Not ZV" on the button
    // face, shown with the reason: no run takes it, and it does not vanish from the station.
    PortSnapshot s = Connected(0);
    // The port stays found but is not connected. These are two separate flags: this one changes
    // what the row says, while clearing nPortFound further down hides the row.
    s.record.nPortChipConnect = 0;
    s.record.ChipFamilyCode = 1;  // a bridge the tool knows
    PortPanelView v = RenderPortPanel(s, PortPanelRenderSettings(0));
    EXPECT_TRUE(v.visible);
    EXPECT_EQ(v.caption, " P(5)");
    EXPECT_EQ(v.color, PanelColor::BtnFace);
    EXPECT_EQ(v.sn, "");
    EXPECT_EQ(v.label1, " Not ZV - Not tested");
    EXPECT_EQ(v.label2, " (the drive did not answer the vendor-command enable)");
    // A bridge whose chip the tool does not know: its row says that.
    s.record.ChipFamilyCode = 0;
    EXPECT_EQ(RenderPortPanel(s, PortPanelRenderSettings(0)).label2,
              " (the tool does not know the chip of its USB bridge)");
    // With nothing found the caption is empty as well as the row hidden, so no number is left
    // behind.
    s.record.nPortFound = 0;
    EXPECT_EQ(RenderPortPanel(s, PortPanelRenderSettings(0)).caption, "");
    EXPECT_FALSE(RenderPortPanel(s, PortPanelRenderSettings(0)).visible);
    // Every connected drive has its row, with the port mapping too (the ordering places it), and
    // while the wizard runs.
    PanelSettings st = PortPanelRenderSettings(0);
    st.enAutoAlignment = true;
    EXPECT_TRUE(RenderPortPanel(Connected(0), st).visible);
    st.wizardRunning = true;
    EXPECT_TRUE(RenderPortPanel(Connected(0), st).visible);
    // "CFT" only with the R&D switch.
    EXPECT_FALSE(RenderPortPanel(Connected(0), PortPanelRenderSettings(0)).cftVisible);
    st.enRDUI = true;
    EXPECT_TRUE(RenderPortPanel(Connected(0), st).cftVisible);
    // SORT-Link moves a passed port on.
    PortSnapshot link = Connected(1);
    PanelSettings sort = PortPanelRenderSettings(1);
    sort.runSortingMode = 1;
    sort.sortLinkItemOn = true;
    // The link state is not 3 yet, so the passed port moves to finished; with 3 it moves to
    // running instead. A pass outside SORT-Link gives no new status, as checked below.
    EXPECT_EQ(RenderPortPanel(link, sort).newExecuteStatus, kExecSortFinished);
    link.record.nSortLinkState = 3;
    EXPECT_EQ(RenderPortPanel(link, sort).newExecuteStatus, kExecSortRunning);
    EXPECT_FALSE(RenderPortPanel(Connected(1), PortPanelRenderSettings(0)).newExecuteStatus.has_value());
    // A drive in sorting firmware asks for a sorting-analysis slot.
    PortSnapshot sorting = Connected(0);
    // An idle drive is enough for this request: it depends on the firmware found on the drive,
    // with no run behind it.
    sorting.idle.mode = IdleDriveMode::Sorting;
    EXPECT_TRUE(RenderPortPanel(sorting, PortPanelRenderSettings(1)).sortAnalysis);
}

TEST(PortPanelRender, BlockSummary) {
    RowRdtSummary r{
        .tbb = 10, .fbb = 7, .ecc = 1, .pf = 2, .ef = 3, .lbb = 4, .maxTemp = 61, .rdtMode = true};
    r.previous = PreviousFirmware::System;
    // The summary is split over three lines, and the LBB part pushes the later figures down. The
    // comparison is exact, including the blank that ends the middle line.
    EXPECT_EQ(
        RdtBlockSummary(r, true),
        (std::array<std::string, 3>{"[FW]LBB:4 / [RDT]TBB:10", "FBB:7 ECC:1 PF:2 ", "EF:3 Max Temp:61'C"}));
    r.previous = PreviousFirmware::Sorting;
    // After sorting firmware LBB is left out although it is set to 4, so two RDT figures fit on
    // the first line.
    EXPECT_EQ(RdtBlockSummary(r, true),
              (std::array<std::string, 3>{"[RDT]TBB:10 FBB:7", "ECC:1 PF:2 EF:3", "Max Temp:61'C"}));
    r.previous = PreviousFirmware::Unknown;
    // With the previous firmware unknown, LBB alone is shown, even though rdtMode is still true.
    EXPECT_EQ(RdtBlockSummary(r, true), (std::array<std::string, 3>{"[FW]LBB:4", "", ""}));
    // A false second argument replaces the figures with N/A although the summary still holds them.
    EXPECT_EQ(RdtBlockSummary(r, false)[0], "[RDT]TBB:N/A FBB:N/A ECC:N/A PF:N/A EF:N/A Max Temp:N/A'C");
    // Idle rows have no summary; others have it whatever their result.
    EXPECT_EQ(RenderPortPanel(Connected(0), PortPanelRenderSettings(0)).blockSummary[0], "");
    // The same text as the row's N/A label, minus the leading blank that the label carries.
    EXPECT_EQ(RenderPortPanel(Connected(2), PortPanelRenderSettings(0)).blockSummary[0],
              std::string(kNA).substr(1));
    // 99 stands for no bin, and a value outside the known ones is printed as it is. The blank in
    // front of the row's bin line is not part of this function's result.
    EXPECT_EQ(BinClassLine({99, -1}), "Socket1's N.A., Socket2's Bin(-1)");
}

TEST(PortPanelRender, YieldCountsEachFinishedResultOnce) {
    // Starting from 7 and 5, the pass raises both counters and the fail raises the total alone; 0
    // and 2 are not finished results and change nothing. That gives 9 and 6.
    u32 total = 7, pass = 5;
    CountPortYield(1, total, pass);
    CountPortYield(-1, total, pass);
    CountPortYield(0, total, pass);
    CountPortYield(2, total, pass);
    EXPECT_EQ(total, 9u);
    EXPECT_EQ(pass, 6u);
    // Counters a station's file brought at their largest stay there, not back to 0.
    constexpr u32 kMost = std::numeric_limits<u32>::max();
    for (const i32 result : {1, -1}) {
        total = kMost;
        // One below the limit, so a pass must still be counted, up to kMost, while the total is
        // already full; a fail must leave it where it is.
        pass = kMost - 1;
        CountPortYield(result, total, pass);
        EXPECT_EQ(total, kMost) << result;
        EXPECT_EQ(pass, result == 1 ? kMost : kMost - 1) << result;
    }
}

// A passed row keeps its run's verdict as that run showed it: a tool mode or sorting setting chosen
// after the run neither repaints it in the new mode's look nor moves its state. Every run mode x
// every mode chosen after it.
TEST(PortPanelRender, PassedRowShowsByItsRunNotByLaterSettings) {
    // What a run was started with and how its passed row must look afterwards. An empty newState
    // means the view must not ask for a change of status.
    struct Run {
        const char* name;
        RunVerdictShape shape;
        PanelColor color;
        const char* label1;
        std::optional<i32> newState;
    };
    const Run runs[] = {
        {"MPT, free blocks",
         {.toolMode = kToolMpt, .enShowFreeBlkInfo = true},
         PanelColor::Lime,
         " Pass(12) (244198 MB)",
         std::nullopt},
        {"SORT", {.toolMode = kToolSort}, PanelColor::Lime, " Pass", std::nullopt},
        {"SORT-Link, the link did not come up",
         {.toolMode = kToolSort, .sortLinkItemOn = true, .runSortingMode = 1},
         PanelColor::Red,
         " RDT Link Mode Fail! Not Running ! ",
         kExecSortFinished},
        {"QC", {.toolMode = kToolQc}, PanelColor::Lime, " Pass", std::nullopt},
        {"MDI", {.toolMode = kToolMdi}, PanelColor::Lime, " Pass", std::nullopt},
        {"Updater", {.toolMode = kToolUpdater}, PanelColor::Yellow, " Pass", std::nullopt},
    };
    for (const Run& run : runs) {
        // Walks the modes 0 to 4, which relies on the tool constants being consecutive. With six
        // runs that makes 30 combinations, including those where the mode did not change.
        for (int now = kToolMpt; now <= kToolUpdater; ++now) {
            SCOPED_TRACE(std::string(run.name) + ", tool mode now " + std::to_string(now));
            PanelSettings st = PortPanelRenderSettings(now);
            // Every setting that shapes a verdict turned the other way since the run.
            st.enShowFreeBlkInfo = !run.shape.enShowFreeBlkInfo;
            // In MPT mode this switch replaces "Pass(12)" with a plain "Pass", so the free-block
            // run would lose its count if the current settings were used.
            st.enPreFormat = true;
            // Turns link mode off for the run that had it and on for the others, so a SORT run
            // could wrongly become a link verdict and a link run a plain pass.
            st.runSortingMode = run.shape.runSortingMode == 1 ? 0 : 1;
            st.sortLinkItemOn = !run.shape.sortLinkItemOn;
            // The noted run must win over all the settings changed above; without it, the row
            // would be judged by them.
            st.lastRun = run.shape;
            const PortPanelView v = RenderPortPanel(Connected(kExecPass), st);
            EXPECT_EQ(v.color, run.color);
            EXPECT_EQ(v.label1, run.label1);
            EXPECT_EQ(v.newExecuteStatus, run.newState);
        }
    }
}

// START takes the settings of the run's verdicts; a later change of the records does not reach them.
TEST(PortPanelRender, StartTakesTheRunsVerdictShape) {
    // These records are global and outlive the test, so their values are kept before the first
    // change.
    const auto mode = AP_INIState.ToolMode;
    const auto link = AP_RDT_Param.RunSortingMode;
    const auto item = AP_INIState.TestItemEnable[kItemSortLink];
    AP_INIState.ToolMode = kToolMpt;
    // Must come after the MPT mode is written and before the SORT settings are: it notes the
    // records as they stand at this moment.
    NoteRunVerdictShape();
    AP_INIState.ToolMode = kToolSort;
    AP_RDT_Param.RunSortingMode = 1;
    // Together with the two lines before it, this would make a pass a SORT-Link row: red, since
    // the link did not come up, and moved to finished.
    AP_INIState.TestItemEnable[kItemSortLink] = 1;
    const PanelSettings st = PanelSettingsFromRecords(false, false, false);
    // Stops the test here if no run was noted, because the next line dereferences the value.
    ASSERT_TRUE(st.lastRun);
    EXPECT_EQ(st.lastRun->toolMode, kToolMpt);
    const PortPanelView v = RenderPortPanel(Connected(kExecPass), st);
    // Lime and no new status are the MPT verdict, which shows that the noted shape was used and
    // not the records' present values.
    EXPECT_EQ(v.color, PanelColor::Lime);
    EXPECT_FALSE(v.newExecuteStatus);
    AP_INIState.ToolMode = mode;
    AP_RDT_Param.RunSortingMode = link;
    AP_INIState.TestItemEnable[kItemSortLink] = item;
}

}  // namespace
