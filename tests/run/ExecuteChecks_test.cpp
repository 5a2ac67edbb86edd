// Execute's refusal checks: one row per refusal, each from a run that would otherwise start, and the
// preformat choice, the questions and the quiet pre-run check that share the same code.
#include "KQLib/run/ExecuteChecks.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KQLib/log/Messages.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/run/BarcodeInput.h"
#include "KQLib/settings/IniText.h"
#include "TestSupport.h"

namespace {

// A run's records and gathered inputs in one object. Each table row builds a fresh one, breaks it
// in one spot and calls Check, so a refusal comes from that change and no earlier row can leak
// into a later one.
struct ExecuteChecksStation {
    // Held through a unique_ptr, so a station cannot be copied; the rows get it by reference and
    // change it in place.
    std::unique_ptr<_AP_INIState> s = std::make_unique<_AP_INIState>();
    _AP_RDT_Param rdt{};
    // Several inputs the checks read, such as paraSectionExists, cmdOpBinFound and
    // eraseSearchConfirmed, are not set here, so the first row of the table also relies on their
    // defaults letting a run start.
    ExecuteCheckInputs in;

    // An MPT run with a preformat and a download on two drives that passes every check.
    ExecuteChecksStation() {
        s->ToolMode = 0;
        // Item 10 is the download and item 9 the preformat: later tests clear 9 to get a
        // download-only run and 10 to get a run whose firmware image is not checked.
        s->TestItemEnable[1] = s->TestItemEnable[9] = s->TestItemEnable[10] = 1;
        s->EnInheritFW = 1;
        s->LunNumCount = 4;
        // The two values have to be equal: the row that sets wPerPlaneBad to 41 against the 40
        // kept here is refused.
        s->wPerPlaneBad = rdt.SortMaxBadBlockPerPlane = 40;
        // HSPDCapacity sits between DCO and the threshold, 50 < 100 < 160, so raising it to 161,
        // or DCO to 101, breaks one of the two limits and leaves the other intact.
        s->HSPDCapacity = 100;
        s->DCO = 50;
        in.testItemLines = 3;
        in.testItemsChecked = 3;
        in.cellType = 2;  // TLC: threshold 480 / 3 = 160
        in.idemaCapacityGB = 480;
        // 0x40000 is 262144 bytes, exactly 256 KB; the size row adds one byte to this to get its
        // refusal.
        in.rdtImage = {"/st/SORT/SORT.bin", true, 0x40000, true};
        // Ports count from zero here and from one in messages, so port 2 is reported as #3. The
        // second value is the drive's state: with 1 an NTFS partition refuses the run, with 2 (no
        // answer) it does not.
        in.ports = {{0, 1, false}, {2, 1, false}};
        // 30 is the defect ratio and 55 its limit, both in tenths of a percent, so 1000 stands for
        // 100 %. The pairs are the scanned serial numbers by zero-based port.
        in.preRun = {false, "/st/SYS/FW.bin", true, true, 30, 55, {{0, "A"}, {2, "B"}}, {}, {}};
        // The count is separate from the port bits in in.connected, which stay empty here; the
        // device-sequence rows set those bits themselves.
        in.connectedCount = 2;
    }
    // The preformat choice is worked out anew from the record on each call, so a row that changes
    // EnKeepPFormatSetting or a test item is judged by its changed value. Nothing is written back
    // to the record.
    std::optional<ExecuteRefusal> Check() const { return CheckExecute(*s, rdt, ResolvePreformat(*s), in); }
};

// Table of single changes to a passing run, each with the check that must answer and its exact
// texts. Rows that break two things at once pin down which check comes first or how two findings
// are joined.
TEST(ExecuteChecks, OneRefusalPerCheck) {
    using Id = ExecuteCheckId;
    // What a row expects. An empty message with a check set means the operator is shown nothing;
    // logLine may be left out, and then the refusal's log line has to be empty too.
    struct Case {
        const char* name;
        std::function<void(ExecuteChecksStation&)> change;
        std::optional<Id> check;  // none: the run starts
        std::string message;
        std::string logLine = {};
    };
    const Case cases[] = {
        {"a run that passes everything", [](ExecuteChecksStation&) {}, std::nullopt, ""},
        {"a refused value the run depends on, before every other check",
         [](ExecuteChecksStation& r) {
             // Two bad lines, to show that one refusal lists them all between its heading and its
             // closing request instead of stopping at the first.
             r.in.refusedSettings = {"[FlashSetting] DieReMap, line 9 \"DieReMap=00,ZZ\": holds \"ZZ\"",
                                     "[RDT] NANDTestLoops, line 30 \"NANDTestLoops=-5\": is negative"};
             // No checked item would by itself give the TestItems refusal, so the expected
             // RefusedSetting proves that the refused values are looked at earlier.
             r.in.testItemsChecked = 0;
         },
         Id::RefusedSetting,
         "The settings file holds values the run cannot go on without; nothing is started:\n"
         "[FlashSetting] DieReMap, line 9 \"DieReMap=00,ZZ\": holds \"ZZ\"\n"
         "[RDT] NANDTestLoops, line 30 \"NANDTestLoops=-5\": is negative\n"
         "Please correct these lines in the settings file."},
        {"no test item checked", [](ExecuteChecksStation& r) { r.in.testItemsChecked = 0; }, Id::TestItems,
         "Please select test item!"},
        {"an empty test-item list passes",
         [](ExecuteChecksStation& r) { r.in.testItemLines = r.in.testItemsChecked = 0; }, std::nullopt, ""},
        {"SN or WWN format: the refusal names the rule broken",
         [](ExecuteChecksStation& r) {
             // The flag causes the refusal and the messages are appended to its heading, one per
             // line, in the order given.
             r.in.serialFormatError = true;
             r.in.serialFormatMessages = {"SN length(9) != 10", "Format error"};
         },
         Id::SerialFormat,
         "The serial-number or WWN format check failed; nothing is started:\nSN length(9) != 10\nFormat "
         "error"},
        {"SN format and the run's numbers: one refusal lists both, each key named",
         [](ExecuteChecksStation& r) {
             r.in.serialFormatError = true;
             r.in.serialFormatMessages = {"SN length(0) != 12"};
             // With a format error present the number problems join its message and the check
             // stays SerialFormat. The next row has the same kind of problem without the format
             // error and gets RunNumbers with its own heading.
             r.in.numberProblems = {"[DeviceSetting] SerialNum is empty", "[DeviceSetting] UID is empty"};
         },
         Id::SerialFormat,
         "The serial-number or WWN format check failed; nothing is started:\nSN length(0) != 12\n"
         "[DeviceSetting] SerialNum is empty\n[DeviceSetting] UID is empty"},
        {"a number of the run out of its form, after the format check",
         [](ExecuteChecksStation& r) { r.in.numberProblems = {"[DeviceSetting] UID is empty"}; },
         Id::RunNumbers,
         "The serial numbers and WWNs of this run cannot be given as they stand; nothing is started:\n"
         "[DeviceSetting] UID is empty"},
        {"unsaved die remap", [](ExecuteChecksStation& r) { r.in.dieRemapDirty = true; }, Id::DieRemap,
         "Please Save Die Remap!!!"},
        {"command/op program missing", [](ExecuteChecksStation& r) { r.in.cmdOpBinFound = false; },
         Id::CmdOpBin, "Bin is not exist! Please check CmdOpBin"},
        {"Erase Search not confirmed",
         [](ExecuteChecksStation& r) {
             // Three things meet here: keep value 3 resolves to Erase Search, EnESDoubleCheck
             // makes the operator's confirmation necessary, and the confirmation is then denied.
             r.s->EnESDoubleCheck = 1;
             r.s->EnKeepPFormatSetting = 3;
             r.in.eraseSearchConfirmed = false;
         },
         Id::EraseSearch, "Please Check Preformat Type !"},
        {"parameter section missing", [](ExecuteChecksStation& r) { r.in.paraSectionExists = false; },
         Id::ParaSection, "[PARA_4] is not exist! Please check Para setting"},
        {"a timing file not read",
         [](ExecuteChecksStation& r) {
             // The text is handed on unchanged as the refusal's message, so whoever fills it has
             // to write a full sentence for the operator.
             r.in.timingRefusal = "The timing file /st/TMC/T.ini could not be read";
         },
         Id::TimingFiles, "The timing file /st/TMC/T.ini could not be read"},
        {"bad-block threshold changed", [](ExecuteChecksStation& r) { r.s->wPerPlaneBad = 41; },
         Id::BadBlockThreshold, "Don't adjust bad block threshold!!!"},
        {"HSPD over threshold", [](ExecuteChecksStation& r) { r.s->HSPDCapacity = 161; }, Id::HspdThreshold,
         "HSPDCapacity(161) over Threshold(160)", "HSPDCapacity(161) over Threshold(160)\n "},
        {"HSPD at the threshold (QLC: 480 / 4)",
         [](ExecuteChecksStation& r) {
             // Cell type 3 divides by four: 480 / 4 = 120. A capacity of exactly 120 passes, so
             // the comparison is strict; with the TLC divisor the threshold would be 160 and the
             // row would prove nothing about the edge.
             r.in.cellType = 3;
             r.s->HSPDCapacity = 120;
         },
         std::nullopt, ""},
        {"DCO over HSPD", [](ExecuteChecksStation& r) { r.s->DCO = 101; }, Id::DcoOverHspd,
         "DCO_SYS(101) over HSPDCapacity(100)", "DCO_SYS(101) over HSPDCapacity(100)\n "},
        {"fast sort not confirmed",
         [](ExecuteChecksStation& r) {
             // Tool mode 1 is SORT. The confirmation counts there when FastRDTSort is set, the
             // same pair of conditions under which ExecuteQuestions asks about it.
             r.s->ToolMode = 1;
             r.rdt.FastRDTSort = 1;
             r.in.fastSortConfirmed = false;
         },
         Id::FastSort, "Please Uncheck Fast Sort!!!"},
        {"sorting settings not read: log only",
         [](ExecuteChecksStation& r) {
             // Neither a message nor a log line is expected in the refusal, so the check id is all
             // that tells the caller why the run did not start.
             r.s->ToolMode = 1;
             r.in.sortSettingsRead = false;
         },
         Id::SortSettings, ""},
        {"sorting program one byte too large: log only",
         [](ExecuteChecksStation& r) {
             r.s->ToolMode = 1;
             // 262145 bytes is one more than 256 KB, and the log line reports it as 257 KB.
             r.in.rdtImage.size = 0x40001;
         },
         Id::RdtImage, "", "RDT size is too large ! dwFileSize = 262145, 257(KB) \n"},
        {"sorting program not opened",
         [](ExecuteChecksStation& r) { r.s->ToolMode = 1, r.in.rdtImage.opened = false; }, Id::RdtImage, "",
         "open bin file '/st/SORT/SORT.bin' fail"},
        {"sorting program without its tag",
         [](ExecuteChecksStation& r) { r.s->ToolMode = 1, r.in.rdtImage.tagged = false; }, Id::RdtImage, "",
         "Bin is not RDT \n"},
        {"NTFS partition on a drive in its system firmware",
         [](ExecuteChecksStation& r) { r.in.ports[1].ntfsPartition = true; }, Id::NtfsPartition,
         "Please remove the #3 SSD's disk partition (NTFS) before initialize the SSD."},
        {"NTFS partition removed before the run",
         [](ExecuteChecksStation& r) {
             // The same partition as in the row before; the delete setting alone lifts the
             // refusal.
             r.in.ports[1].ntfsPartition = true;
             r.s->EnDeleteVolumeBeforeMP = 1;
         },
         std::nullopt, ""},
        {"NTFS partition on a drive that did not answer: it fails in its port",
         [](ExecuteChecksStation& r) {
             // Replaces the whole port entry: state 2 instead of 1, with the partition flag still
             // set. The run starts, and the port is left to fail by itself instead of holding up
             // the other drive.
             r.in.ports[1] = {2, 2, true};
         },
         std::nullopt, ""},
        {"download image missing", [](ExecuteChecksStation& r) { r.in.preRun.imageExists = false; },
         Id::PreRun, "Can't open: /st/SYS/FW.bin"},
        {"download image without its tag", [](ExecuteChecksStation& r) { r.in.preRun.imageAccepted = false; },
         Id::PreRun, "The /st/SYS/FW.bin is not the SYS FW BIN file, please check it."},
        {"a settings file the settings page cannot hold",
         [](ExecuteChecksStation& r) {
             // Passed on word for word, unlike imageRefusal, which gets a heading in front of it.
             r.in.preRun.settingsPageRefusal = "The settings file does not fit the drives' settings page";
         },
         Id::PreRun, "The settings file does not fit the drives' settings page"},
        {"defect ratio over 100 %",
         [](ExecuteChecksStation& r) {
             // The limit is raised to 2000 as well, so 1001 stays below it and the fixed bound of
             // 1000 is the one that refuses. The next row does the reverse: 56 is far below 1000
             // but just over the limit of 55.
             r.in.preRun.defPercentage = 1001, r.in.preRun.limitDefRatioRate = 2000;
         },
         Id::PreRun, "DefectRation(1001) > 1000 ,Please check IDEMA or other setting"},
        {"defect ratio over its limit", [](ExecuteChecksStation& r) { r.in.preRun.defPercentage = 56; },
         Id::PreRun, "Please Check Defect Block Ratio!!!"},
        {"QC: a port without a scanned SN",
         [](ExecuteChecksStation& r) {
             r.s->ToolMode = 2;
             r.s->TestItemEnable[27] = 1;
             r.s->EnSNBarCode = 1;
             // Port 0 has a serial number and port 4 an empty one. The message counts from one,
             // hence Port:5.
             r.in.preRun.barcodeSns = {{0, "A"}, {4, ""}};
         },
         Id::PreRun, "Port:5 SN is Empty"},
        // A run whose checked items run no step would pass every drive untested.
        {"Updater: no steps of its own", [](ExecuteChecksStation& r) { r.s->ToolMode = 4; }, Id::NoSteps,
         "Updater has no steps of its own: a run would test nothing, so nothing is started. The firmware "
         "of finished drives is rewritten by Fenmora-rewrite."},
        {"MDI: only the check, which reads back what the modify step writes",
         [](ExecuteChecksStation& r) {
             // Item 40 is the check and 39 the modify step it depends on; with 40 alone nothing
             // would have been written that could be read back. A later row switches on both and
             // the run starts.
             r.s->ToolMode = 3;
             r.s->TestItemEnable[40] = 1;
         },
         Id::NoSteps,
         "The checked test items run no step (\"Check Device Info\" reads back what \"Modify Device Info\" "
         "writes): a run would test nothing, so nothing is started."},
        {"QC: only \"Check PPID\", which has no step",
         [](ExecuteChecksStation& r) {
             // A checked box is not enough: item 36 has its feature switch EnPPID on and still
             // counts as no step, so the run is refused with the same text as the lone MDI check.
             r.s->ToolMode = 2;
             r.s->EnPPID = 1;
             r.s->TestItemEnable[36] = 1;
         },
         Id::NoSteps,
         "The checked test items run no step (\"Check Device Info\" reads back what \"Modify Device Info\" "
         "writes): a run would test nothing, so nothing is started."},
        {"MDI: the check with the modify step runs",
         [](ExecuteChecksStation& r) {
             r.s->ToolMode = 3;
             r.s->TestItemEnable[39] = r.s->TestItemEnable[40] = 1;
         },
         std::nullopt, ""},
        {"QC skips the MPT checks",
         [](ExecuteChecksStation& r) {
             // The last three changes would each stop an MPT run: the bad-block value no longer
             // equals 40, the parameter section is absent and the download image does not exist.
             // In QC mode none of them counts.
             r.s->ToolMode = 2;
             r.s->TestItemEnable[22] = 1;
             r.s->wPerPlaneBad = 1;
             r.in.paraSectionExists = false;
             r.in.preRun.imageExists = false;
         },
         std::nullopt, ""},
        {"no drive connected", [](ExecuteChecksStation& r) { r.in.connectedCount = 0; }, Id::ConnectedCount,
         "Please Make sure the Connection devices Number!!"},
        {"not the expected number of drives", [](ExecuteChecksStation& r) { r.s->ConnectDevNum = 3; },
         Id::ConnectedCount, "Please Make sure the Connection devices Number!!"},
        {"the device sequence names no connected drive",
         [](ExecuteChecksStation& r) {
             // DevicePortNum counts from one and the connected bits from zero: 2 and 4 name ports
             // 1 and 3, while ports 0 and 2 are connected, so no entry finds a drive.
             r.s->EnAutoAlignmentByPortMapping = 1;
             r.s->DevicePortNum[0] = 2;
             r.s->DevicePortNum[1] = 4;
             r.in.connected.set(0);
             r.in.connected.set(2);
         },
         Id::DeviceSequence,
         "No connected drive is in the device sequence. Please check the device sequence!"},
        {"the device sequence names one connected drive",
         [](ExecuteChecksStation& r) {
             // Entry 3 names port 2, which is connected. One match is enough, although port 0 has
             // no place in the sequence.
             r.s->EnAutoAlignmentByPortMapping = 1;
             r.s->DevicePortNum[1] = 3;
             r.in.connected.set(0);
             r.in.connected.set(2);
         },
         std::nullopt, ""},
        {"rewrite: firmware from a folder for more than one drive",
         [](ExecuteChecksStation& r) {
             // The station keeps its two connected drives, which is one too many for firmware
             // taken from a folder. The folder is filled in so that its absence cannot be the
             // reason.
             r.in.rewrite = true;
             r.in.loadFwFromFolder = true;
             r.in.fwFolder = "/fw";
         },
         Id::SingleDriveForFolder,
         "SSD Connected Num > 1 ,Use load FW From ***, SSD Connected Num do not > 1 "},
        {"rewrite: no firmware folder",
         [](ExecuteChecksStation& r) {
             r.in.rewrite = true;
             r.in.loadFwFromFolder = true;
             // Down to one drive, so the single-drive check passes and the empty folder is what
             // stops the run.
             r.in.connectedCount = 1;
         },
         Id::FwFolder, "Please Select FW load Folder"},
        {"rewrite: timing folder of another flash",
         [](ExecuteChecksStation& r) {
             // The folder name is compared with the flash part number: TMC_B47R does not go with
             // N18A, while the rows below use TMC_N18A and get past this check.
             r.in.rewrite = true;
             r.in.tmcFolder = "TMC_B47R";
             r.in.flashPartNumber = "N18A";
         },
         Id::TmcFolder,
         "Please check if TMC folder name is sync with Nand Type.\nDo you use a correct TMC folder?\n"},
        {"rewrite: a firmware file that cannot be written whole",
         [](ExecuteChecksStation& r) {
             r.in.rewrite = true;
             // Folder and part number agree here so that the run gets as far as the pre-run check,
             // which puts its own heading before the image's refusal.
             r.in.tmcFolder = "TMC_N18A";
             r.in.flashPartNumber = "N18A";
             r.in.preRun.imageRefusal = "no system parameter page among the firmware's code";
         },
         Id::PreRun,
         "The firmware file cannot be written: no system parameter page among the firmware's code"},
        {"rewrite: a refused value the run depends on",
         [](ExecuteChecksStation& r) {
             // The heading and the closing line are the same as for the other runs; the rewrite
             // shares this check with them.
             r.in.rewrite = true;
             r.in.refusedSettings = {"[FlashSetting] LunMap, line 12 \"LunMap=0G\": holds \"0G\""};
         },
         Id::RefusedSetting,
         "The settings file holds values the run cannot go on without; nothing is started:\n"
         "[FlashSetting] LunMap, line 12 \"LunMap=0G\": holds \"0G\"\n"
         "Please correct these lines in the settings file."},
        {"rewrite: its own checks only, in any tool mode",
         [](ExecuteChecksStation& r) {
             // Tool mode 4, no checked items, a changed bad-block value and a ratio of 1001 are
             // each a reason for refusal without the rewrite flag. With it, none of them is looked
             // at.
             r.in.rewrite = true;
             r.s->ToolMode = 4;
             r.in.tmcFolder = "TMC_N18A";
             r.in.flashPartNumber = "N18A";
             r.in.testItemsChecked = 0;
             r.s->wPerPlaneBad = 1;
             r.in.preRun.defPercentage = 1001;
         },
         std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built inside the loop, since a row's change alters the record for good.
        ExecuteChecksStation run;
        c.change(run);
        const auto refusal = run.Check();
        // An ASSERT, because the lines below dereference both optionals. It leaves the whole test
        // at the first row that disagrees, so later rows do not run; the message of an unexpected
        // refusal is printed.
        ASSERT_EQ(refusal.has_value(), c.check.has_value()) << (refusal ? refusal->message : "");
        if (!refusal) continue;
        EXPECT_EQ(refusal->check, *c.check);
        EXPECT_EQ(refusal->message, c.message);
        EXPECT_EQ(refusal->logLine, c.logLine);
    }
}

// The last argument of CheckBeforeExecute picks the form: true stops at the first error and fills
// the message to show, false goes on and gathers every error. Two faults in the inputs make the
// two forms differ.
TEST(ExecuteChecks, PreRunCheckStopsAtTheFirstErrorOrCollectsThemAll) {
    ExecuteChecksStation run;
    run.in.preRun.imageExists = false;
    run.in.preRun.defPercentage = 1001;
    const PreRunCheck shown = CheckBeforeExecute(*run.s, run.in.preRun, true);
    EXPECT_FALSE(shown.ok);
    // The image error carries a "[0] " prefix in the error list but not in the message for the
    // operator, so the two texts cannot be swapped for each other.
    EXPECT_EQ(shown.errors, (std::vector<std::string>{"[0] Can't open: /st/SYS/FW.bin"}));
    EXPECT_EQ(shown.message, "Can't open: /st/SYS/FW.bin");

    const PreRunCheck quiet = CheckBeforeExecute(*run.s, run.in.preRun, false);
    // The single ratio of 1001 gives two lines, one for exceeding 1000 and one for exceeding the
    // limit of 55, which with the image error makes three.
    EXPECT_EQ(quiet.errors,
              (std::vector<std::string>{"[0] Can't open: /st/SYS/FW.bin",
                                        "DefectRation(1001) > 1000 ,Please check IDEMA or other setting",
                                        "Please Check Defect Block Ratio!!!"}));
    // CheckExecute uses the form that stops at the first error: the refusal carries the short
    // list, not the three lines.
    const auto refusal = run.Check();
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->checkErrors, shown.errors);

    // Without a download nothing is checked in MPT mode.
    run.s->TestItemEnable[10] = 0;
    // The ratio is still 1001, so this shows that dropping the download skips the ratio checks
    // along with the image check.
    EXPECT_TRUE(CheckBeforeExecute(*run.s, run.in.preRun, false).ok);
}

// The keep setting chooses one of six preformat flags, and modeIndex is the position of the flag
// that is set: 3 sets flags[2] and gives index 2. Values 1 to 6 map to the position one below; 0
// takes the record's own flag, here EnInheritFW from the station.
TEST(ExecuteChecks, PreformatChoiceAndQuestions) {
    const struct {
        int keep;
        bool downloadOnly;
        u8 flags[6];
        int mode;
    } cases[] = {
        {0, false, {0, 1, 0, 0, 0, 0}, 1},  // as the settings hold it
        {1, false, {1, 0, 0, 0, 0, 0}, 0}, {2, false, {0, 1, 0, 0, 0, 0}, 1},
        {3, false, {0, 0, 1, 0, 0, 0}, 2}, {4, false, {0, 0, 0, 1, 0, 0}, 3},
        {5, false, {0, 0, 0, 0, 1, 0}, 4}, {6, false, {0, 0, 0, 0, 0, 1}, 5},
        {7, false, {0, 1, 0, 0, 0, 0}, 1},  // another value: Inherit FW BB
        {3, true, {0, 1, 0, 0, 0, 0}, 1},   // a download alone runs as Inherit FW BB
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keep);
        ExecuteChecksStation run;
        run.s->EnKeepPFormatSetting = static_cast<u8>(c.keep);
        // Without item 9 there is a download but no preformat, and the Erase Search asked for by
        // keep value 3 gives way to index 1.
        if (c.downloadOnly) run.s->TestItemEnable[9] = 0;
        const PreformatChoice p = ResolvePreformat(*run.s);
        EXPECT_EQ(std::vector<u8>(p.flags, p.flags + 6), std::vector<u8>(c.flags, c.flags + 6));
        EXPECT_EQ(p.modeIndex, c.mode);
        // Nothing is applied until the run starts.
        EXPECT_EQ(run.s->EnInheritFW, 1);
        ApplyPreformat(*run.s, p);
        // EnEraseSearch becomes 1 in just the one row where keep value 3 takes effect; in the
        // others it has to stay 0.
        EXPECT_EQ(run.s->EnEraseSearch, c.flags[2]);
    }

    ExecuteChecksStation run;
    run.s->EnKeepPFormatSetting = 3;
    // Choosing Erase Search alone asks nothing; the questions depend on EnESDoubleCheck as well.
    EXPECT_TRUE(ExecuteQuestions(*run.s, run.rdt, ResolvePreformat(*run.s)).empty());
    run.s->EnESDoubleCheck = 1;
    const auto q = ExecuteQuestions(*run.s, run.rdt, ResolvePreformat(*run.s));
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(q[0].text, "Do you want to Preformat by Erase Search ?");
    EXPECT_EQ(q[1].text, "Double Check Again! Do you want to Preformat by Erase Search ?");
    EXPECT_EQ(q[1].caption, "Erase Search");
    // The second question defaults to No, so an operator who simply accepts the default does not
    // start the erase.
    EXPECT_EQ(q[1].defaultAnswer, platform::PromptAnswer::No);
    // The Erase Search settings stay on from above. In SORT mode their two questions drop out and
    // the fast-sort one is asked alone.
    run.s->ToolMode = 1;
    run.rdt.FastRDTSort = 1;
    const auto fast = ExecuteQuestions(*run.s, run.rdt, ResolvePreformat(*run.s));
    ASSERT_EQ(fast.size(), 1u);
    EXPECT_EQ(fast[0].caption, "Fast Sorting?");
}

// A text into a fixed field, cut to fit.
template <size_t N>
void SetText(char (&field)[N], const char* text) {
    // The size comes from the array type, so a plain pointer does not compile. snprintf cuts a
    // long text and still ends it with a zero, and the text goes in as an argument, so a percent
    // sign in it is not read as a format.
    std::snprintf(field, N, "%s", text);
}

// The start number must have as many characters as the mask has # places: QV_#### has four, so
// 0010 fits and 010 gives "3 != 4". The reported snLength is that of the whole mask, 7 with the
// prefix, and is absent when the serial number is not checked.
TEST(ExecuteChecks, SerialFormatStep) {
    const struct {
        const char* name;
        const char* mask;
        const char* start;
        bool scanned, customer, checkWwn;
        const char* wwnMask;
        bool error;
        std::vector<std::string> messages;
        std::optional<int> snLength;
    } cases[] = {
        {"a good mask", "QV_####", "0010", false, false, false, "", false, {}, 7},
        {"start SN shorter than the mask's number places",
         "QV_####",
         "010",
         false,
         false,
         false,
         "",
         true,
         {"SN length(3) != 4", "Format error"},
         7},
        {"scanned SNs: no SN check", "QV_####", "010", true, false, false, "", false, {}, std::nullopt},
        {"customer bit: scanned SNs are checked too",
         "QV_####",
         "010",
         true,
         true,
         false,
         "",
         true,
         {"SN length(3) != 4", "Format error"},
         7},
        {"customer bit: the WWN check",
         "QV_####",
         "0010",
         false,
         true,
         true,
         "500A0B0#########",
         true,
         {"WWN Mask length(16) != 15"},
         7},
        {"a good WWN does not hide a bad SN",
         "QV_####",
         "010",
         false,
         true,
         true,
         "500A0B#########",
         true,
         {"SN length(3) != 4", "Format error"},
         7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExecuteChecksStation run;
        SetText(run.s->SerialString, c.mask);
        SetText(run.s->SerialNum, c.start);
        SetText(run.s->SNTime, "0C517EC");
        run.s->EnSNBarCode = c.scanned;
        // The customer function is the lowest bit of the map. It brings the serial check back for
        // scanned numbers, and the rows that test the WWN mask have it set too.
        run.s->wMptCusFunBitMap = c.customer ? 1 : 0;
        run.s->EnCheckWWNMask = c.checkWwn;
        SetText(run.s->WWWNMask, c.wwnMask);
        // OUI and UID make 6 + 9 = 15 characters, which the WWN mask has to match: 500A0B and nine
        // # pass, while the mask with one more 0 has 16 and is refused.
        SetText(run.s->OUI, "500A0B");
        SetText(run.s->UID, "000000001");
        const SerialFormatVerdict v = ExecuteSerialFormatChecks(*run.s, true);
        EXPECT_EQ(v.error, c.error);
        // Compares the whole list in order, so a message too many fails a row as surely as one
        // that is absent.
        EXPECT_EQ(v.messages, c.messages);
        EXPECT_EQ(v.snLength, c.snLength);
    }
}

// These tests go through the global records instead of a station: they set the fields, let
// FillExecuteInputsFromRecords gather the inputs and look at the result.
class ExecuteInputsFromRecords : public testsupport::SettingsTest {
protected:
    // The firmware file info and the scanned barcodes are globals that the test fills, so they are
    // emptied here or the next test would see them. The base class is called last because this
    // override replaces its own TearDown.
    void TearDown() override {
        g_FwFileInfo = _FwFileInfo{};
        PortBarcodes() = PortBarcodeBuffers{};
        SettingsTest::TearDown();
    }
    // An MPT run with the download that numbers its drives from these counters.
    static void NumberFrom(const char* mask, const char* serialNum, const char* uid) {
        auto& s = AP_INIState;
        s.ToolMode = 0;
        s.TestItemEnable[kItemDownload] = 1;
        s.EnWWN = s.SNAutoInc = s.UIDAutoInc = 1;
        SetText(s.SerialString, mask);
        SetText(s.SerialNum, serialNum);
        SetText(s.OUI, "0A2026");
        SetText(s.UID, uid);
        // The length covers the whole mask, prefix included: QV_###### gives 9, not 6.
        s.SNLength = static_cast<u8>(std::strlen(mask));
    }
};

// The run's numbers are worked out for the connected ports, with what was scanned for them.
TEST_F(ExecuteInputsFromRecords, TheRunsNumbersForTheConnectedPorts) {
    auto& s = AP_INIState;
    NumberFrom("QV_######", "00A0FF", "0000000FF");
    ExecuteCheckInputs in;
    FillExecuteInputsFromRecords(in, {1, 3});
    // The text after << is evaluated just when the expectation fails, that is when the list has
    // entries, so front() is not called on an empty list.
    EXPECT_TRUE(in.numberProblems.empty()) << in.numberProblems.front();
    s.EnWWNBarCode = 1;
    PortBarcodes().sPortBarcodeWWN[1] = "5000000000000aaa";
    PortBarcodes().sPortBarcodeWWN[3] = "5000000000000AAA";
    FillExecuteInputsFromRecords(in, {1, 3});
    // The two scans differ in letter case alone and still count as one WWN, printed in capitals.
    // Ports 1 and 3 appear as 2 and 4.
    EXPECT_EQ(in.numberProblems,
              std::vector<std::string>{"Port(2), Port(4): one WWN 5000000000000AAA for each of them"});
    // The same inputs object is filled again; the problems of the previous call are replaced, not
    // added to.
    FillExecuteInputsFromRecords(in, {3});  // the other drive is gone: its box counts for nothing
    EXPECT_TRUE(in.numberProblems.empty());
}

// A counter or OUI that the settings file has no line for holds its built-in value, which nobody
// chose and earlier runs on other stations started from: no number is made from it until the line
// is written or a value is entered on the settings page.
TEST_F(ExecuteInputsFromRecords, AKeyWithoutALineGivesNoNumber) {
    auto& s = AP_INIState;
    NumberFrom("QV_##########", "0123456789", "000000000");
    const std::string lines = "[DeviceSetting]\r\nSerialString=QV_##########\r\nOUI=0A2026\r\n";
    // The record fields are set first, and this text decides which keys have a line. SerialString
    // and OUI are there, SerialNum and UID are not.
    SetIniText(IniTextId::Setting, lines);
    // Builds the expected sentence for a key, so the two keys are held to the same wording.
    const auto said = [](const char* key) {
        return StrFormat(
            "[DeviceSetting] %s has no line in the settings file: no number is taken from its "
            "built-in value; write the line or enter the value on the settings page",
            key);
    };
    ExecuteCheckInputs in;
    FillExecuteInputsFromRecords(in, {0, 2});
    EXPECT_EQ(in.numberProblems, (std::vector<std::string>{said("SerialNum"), said("UID")}));
    // Entered on the settings page: the field holds another value.
    SetText(s.UID, "00000A000");
    FillExecuteInputsFromRecords(in, {0, 2});
    EXPECT_EQ(in.numberProblems, std::vector<std::string>{said("SerialNum")});
    // A line in the file, even one that holds the built-in value, is the engineer's.
    SetIniText(IniTextId::Setting, lines + "SerialNum=0123456789\r\n");
    FillExecuteInputsFromRecords(in, {0, 2});
    EXPECT_TRUE(in.numberProblems.empty()) << in.numberProblems.front();
    // A run that takes no number from them needs neither.
    SetIniText(IniTextId::Setting, lines);
    // The UID still holds the value entered above, so the complaint that has to vanish here is the
    // one about SerialNum: an inherited serial number with no counting takes nothing from that
    // field.
    s.SNInherit = 1;
    s.SNAutoInc = 0;
    FillExecuteInputsFromRecords(in, {0, 2});
    EXPECT_TRUE(in.numberProblems.empty()) << in.numberProblems.front();
}

TEST_F(ExecuteInputsFromRecords, FilesAndSectionAsTheRecordsHoldThem) {
    namespace fs = std::filesystem;
    testsupport::WriteFile(dir_->path() / "SYS" / "FW.bin", "x");
    // The section name ends in the die count, so PARA_4 is the one looked for while LunNumCount is
    // 4.
    testsupport::WriteFile(dir_->path() / "PARA" / "Para.ini", "[PARA_4]\r\nVD_NUM=32\r\n");
    ASSERT_TRUE(LoadParaIniText((dir_->path() / "PARA" / "Para.ini").string()));
    AP_INIState.ToolMode = 0;
    AP_INIState.TestItemEnable[10] = 1;
    AP_INIState.LunNumCount = 4;
    AP_FlashSet.ucCellType = 2;
    // Just a file name; the full path is put together with the station's SYS folder, as the
    // imagePath comparison below shows.
    g_FwFileInfo.sFwBinFileName = "FW.bin";
    g_FwFileInfo.bSysFwAccepted = true;
    PortBarcodes().sPortBarcodeSN[3] = "SN3";

    ExecuteCheckInputs in;
    FillExecuteInputsFromRecords(in, {1, 3});
    EXPECT_TRUE(in.paraSectionExists);
    EXPECT_EQ(in.cellType, 2);
    EXPECT_EQ(in.connectedCount, 2);
    // Bits 1 and 3 for the zero-based ports 1 and 3.
    EXPECT_EQ(in.connected, ConnectedPorts(0b1010));
    EXPECT_EQ(fs::path(in.preRun.imagePath), dir_->path() / "SYS" / "FW.bin");
    EXPECT_TRUE(in.preRun.imageExists);
    EXPECT_TRUE(in.preRun.imageAccepted);
    // A connected port without a scan keeps its place with an empty text, which is what lets the
    // pre-run check name the port whose serial number is absent.
    EXPECT_EQ(in.preRun.barcodeSns, (std::vector<std::pair<u8, std::string>>{{1, ""}, {3, "SN3"}}));

    // Another die count has no section; a firmware name that names no file cannot be opened.
    AP_INIState.LunNumCount = 3;
    g_FwFileInfo.sFwBinFileName.clear();
    FillExecuteInputsFromRecords(in, {1, 3});
    EXPECT_FALSE(in.paraSectionExists);
    EXPECT_FALSE(in.preRun.imageExists);
    // An empty section is a missing one: a header alone, or blank lines and a remark under it.
    AP_INIState.LunNumCount = 4;
    // In the second text a key does follow, but under PARA_8: it must not be credited to the empty
    // PARA_4. A line holding a space and a form feed counts as blank. The file is loaded again
    // after each change, before the inputs are gathered.
    for (const char* empty :
         {"[PARA_4]\r\n", "[PARA_4]\r\n\r\n; to do\r\n \f\r\n[PARA_8]\r\nVD_NUM=32\r\n"}) {
        testsupport::WriteFile(dir_->path() / "PARA" / "Para.ini", empty);
        ASSERT_TRUE(LoadParaIniText((dir_->path() / "PARA" / "Para.ini").string()));
        FillExecuteInputsFromRecords(in, {1, 3});
        EXPECT_FALSE(in.paraSectionExists) << empty;
    }
    AP_INIState.LunNumCount = 3;
    const PreRunCheck pre = CheckBeforeExecute(AP_INIState, in.preRun, true);
    // rfind with position 0 looks at the start of the string alone, so this tests the beginning
    // and leaves out the path, which depends on the test's folder.
    EXPECT_EQ(pre.message.rfind("Can't open: ", 0), 0u);

    // Every run that writes the system firmware checks the file whole (this one is one byte long)
    // before any drive command: an MPT download and the rewrite; a restore writes none, a SORT
    // download writes the sorting program (checked as it is loaded), a run without the download
    // writes nothing.
    g_FwFileInfo.sFwBinFileName = "FW.bin";
    g_FwFileInfo.sSortBinFileName = "SORT.bin";
    g_FwFileInfo.bSortAccepted = true;
    testsupport::WriteFile(dir_->path() / "SORT" / "SORT.bin", "y");
    // The same one-byte file is also entered as the run's firmware path, so whichever of the two
    // settings a row goes by, it meets a file that cannot pass.
    std::snprintf(AP_Param.sRunFwBin, sizeof AP_Param.sRunFwBin, "%s",
                  (dir_->path() / "SYS" / "FW.bin").c_str());
    // A restore is a rewrite with bLoadFwFromFolder set. The SORT rewrite is refused and the SORT
    // download is not, so the kind of run decides here and not the tool mode alone.
    const struct Case {
        const char* name;
        u8 toolMode;
        bool download, rewrite, restore, refused;
    } cases[] = {
        {"MPT download", 0, true, false, false, true},
        {"MPT without the download", 0, false, false, false, false},
        {"SORT download", 1, true, false, false, false},
        {"rewrite", 0, false, true, false, true},
        {"rewrite in SORT mode", 1, false, true, false, true},
        {"restore", 0, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AP_INIState.ToolMode = c.toolMode;
        AP_INIState.TestItemEnable[10] = c.download;
        AP_INIState.bLoadFwFromFolder = c.restore;
        const PreRunInputs run = PreRunInputsFromRecords({1}, c.rewrite);
        EXPECT_EQ(!run.imageRefusal.empty(), c.refused) << run.imageRefusal;
        const PreRunCheck check = CheckBeforeExecute(AP_INIState, run, true);
        // True exactly when the message starts with the image heading. Rows that are not refused
        // may carry some other message; the test asks just that it is not this one.
        EXPECT_EQ(check.message.rfind("The firmware file cannot be written: ", 0) == 0, c.refused)
            << check.message;
    }
    // TearDown of this class does not touch these two globals, so the test puts them back itself.
    AP_INIState.bLoadFwFromFolder = 0;
    AP_Param.sRunFwBin[0] = '\0';
}

}  // namespace
