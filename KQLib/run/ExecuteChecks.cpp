/*
 * Decides whether a run may start and returns the first reason it may not, reading the settings
 * and gathered facts without writing to them. The preformat mode is worked out first, because the
 * operator's questions and the Erase Search refusal both depend on it. Facts from the global
 * records are copied into an input structure, and the main check then works through them in a
 * fixed order, calling the pre-run check near its end. That pre-run check can also be called alone
 * to list its errors. Only applying the preformat choice changes the settings, so it belongs after
 * every check has passed.
 */
#include "KQLib/run/ExecuteChecks.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "KQLib/log/Messages.h"
#include "KQLib/procedures/CodeBlockRewrite.h"
#include "KQLib/procedures/FwFileChecks.h"
#include "KQLib/procedures/SerialRules.h"
#include "KQLib/procedures/V_ProcTablePages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/run/BarcodeInput.h"
#include "KQLib/run/PortHandOut.h"
#include "KQLib/run/RunNumbers.h"
#include "KQLib/run/TestItemList.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/V_Proc.h"
#include "platform/Paths.h"

namespace {

constexpr int kPreformatModes = 6;
constexpr int kModeInheritFw = 1;
constexpr int kModeEraseSearch = 2;

// The six preformat flags in the group's order.
constexpr u8 _TestItemsKeys::*kPreformatFlags[kPreformatModes] = {
    &_TestItemsKeys::EnFactoryBad, &_TestItemsKeys::EnInheritFW,      &_TestItemsKeys::EnEraseSearch,
    &_TestItemsKeys::EnInheritRDT, &_TestItemsKeys::EnInheritSORTING, &_TestItemsKeys::EnAutoInherit};

// The group's selection from the six flags, as the controls show them.
int ModeIndexOf(const u8 (&f)[kPreformatModes]) {
    // The flags may disagree, so their order decides: index 0 wins over all others, then the
    // lowest set index from 2 to 5. EnInheritFW is not tested, because index 1 is also the answer
    // when no flag is set. With EnInheritFW and EnInheritRDT both set, the result is 3.
    if (f[0]) return 0;
    for (int i : {2, 3, 4, 5})
        if (f[i]) return i;
    return kModeInheritFw;
}

// Leaves checkErrors empty; CheckExecute fills it afterwards for the pre-run refusal alone.
ExecuteRefusal Refuse(ExecuteCheckId id, std::string message, std::string logLine = {}) {
    return ExecuteRefusal{id, std::move(message), std::move(logLine), {}};
}

std::string NoStepsRefusal(const _AP_INIState& s) {
    if (s.ToolMode == kToolUpdater)
        return "Updater has no steps of its own: a run would test nothing, so nothing is started. The "
               "firmware of finished drives is rewritten by Fenmora-rewrite.";
    return "The checked test items run no step (\"Check Device Info\" reads back what \"Modify Device "
           "Info\" writes): a run would test nothing, so nothing is started.";
}

// The download item counts only in MPT and SORT mode. In another mode a set flag is ignored, so
// the image, settings page and defect ratio checks do not apply there.
bool IsDownloadRun(const _AP_INIState& s) {
    return (s.ToolMode == kToolMpt || s.ToolMode == kToolSort) && s.TestItemEnable[kItemDownload] != 0;
}

}  // namespace

// Later rules override earlier ones: the mode starts from the flags, a non-zero
// EnKeepPFormatSetting replaces it, and a download without preformat replaces that in turn.
// Outside MPT mode the flags come back as they are, with no log lines.
PreformatChoice ResolvePreformat(const _AP_INIState& s) {
    PreformatChoice c;
    const _TestItemsKeys& keys = s;
    for (int i = 0; i < kPreformatModes; ++i) c.flags[i] = keys.*kPreformatFlags[i] != 0;
    c.modeIndex = ModeIndexOf(c.flags);
    if (s.ToolMode != kToolMpt) return c;
    const int v = s.EnKeepPFormatSetting;
    bool selected = false;
    // The setting counts from 1 and the group from 0: a value of 3 gives index 2, Erase Search,
    // while 9 falls to the branch below and gives index 1. Zero selects nothing and leaves the
    // flags as they were.
    if (v >= 1 && v <= kPreformatModes) {
        c.modeIndex = v - 1;
        selected = true;
    } else if (v != 0) {
        c.modeIndex = kModeInheritFw;
        selected = true;
    }
    // Placed after the kept setting so that it wins: with a kept value of 3 and no preformat step,
    // the mode still ends at index 1, and no Erase Search question is asked.
    if (s.TestItemEnable[kItemDownload] == 1 && s.TestItemEnable[kItemPreformat] == 0) {
        c.logLines.push_back("Download Only GO!\n");
        c.modeIndex = kModeInheritFw;
        selected = true;
    }
    // Selecting a mode sets its flag and clears the five others, as a click on the group does: the
    // run does what the group shows.
    if (selected)
        for (int i = 0; i < kPreformatModes; ++i) c.flags[i] = (i == c.modeIndex);
    c.logLines.push_back(StrFormat("PFormat index %d \n", c.modeIndex));
    return c;
}

// Both loops over the flags go through kPreformatFlags, so the order of that table must stay the
// order of PreformatChoice::flags and of the mode indexes.
void ApplyPreformat(_AP_INIState& s, const PreformatChoice& choice) {
    _TestItemsKeys& keys = s;
    for (int i = 0; i < kPreformatModes; ++i) keys.*kPreformatFlags[i] = choice.flags[i];
}

std::vector<platform::PromptQuestion> ExecuteQuestions(const _AP_INIState& s, const _AP_RDT_Param& rdt,
                                                       const PreformatChoice& preformat) {
    using platform::PromptAnswer, platform::PromptButtons, platform::PromptIcon;
    std::vector<platform::PromptQuestion> q;
    auto ask = [&](const char* text, const char* caption, PromptIcon icon) {
        q.push_back({text, caption, PromptButtons::YesNo, icon, PromptAnswer::No});
    };
    // Tests the resolved mode and not the flags in the settings, which may still hold the earlier
    // selection at this point. CheckExecute repeats this condition, so the two must change
    // together.
    if (s.ToolMode == kToolMpt && s.EnESDoubleCheck && preformat.modeIndex == kModeEraseSearch) {
        ask("Do you want to Preformat by Erase Search ?", "Erase Search", PromptIcon::Warning);
        ask("Double Check Again! Do you want to Preformat by Erase Search ?", "Erase Search",
            PromptIcon::Error);
    }
    if (s.ToolMode == kToolSort && rdt.FastRDTSort)
        ask("Do you want to fast sort?", "Fast Sorting?", PromptIcon::Warning);
    return q;
}

SerialFormatVerdict ExecuteSerialFormatChecks(const _AP_INIState& s, bool formReady) {
    SerialFormatVerdict v;
    const bool customer = (s.wMptCusFunBitMap & 1) != 0;
    // The field arrives as an array reference, so sizeof is its full capacity and a text that
    // fills it without a closing zero is still read within bounds.
    auto text = [](const auto& field) { return std::string(field, strnlen(field, sizeof field)); };
    // With the customer bit set, the mask is checked even when serial numbers are scanned. When
    // the check is skipped, snLength stays unset, which tells the caller to leave its length
    // alone.
    if (customer || !s.EnSNBarCode) {
        const SnFormatCheck sn = CheckSnFormat(text(s.SerialString), text(s.SerialNum), text(s.SNTime),
                                               s.EnEndSN != 0, text(s.EndSerialNum));
        v.error = sn.error;
        v.messages = sn.messages;
        v.snLength = sn.maskLength;
        v.targetSn = sn.target;
    }
    if (customer && formReady && s.EnCheckWWNMask) {
        const WwnFormatCheck wwn =
            CheckWwnFormat(text(s.WWWNMask), text(s.OUI), text(s.UID), s.UIDDecimal != 0);
        // Both checks share one flag; a WWN check that passes must not hide the SN check's error.
        v.error = v.error || wwn.error;
        if (!wwn.message.empty()) v.messages.push_back(wwn.message);
    }
    return v;
}

// The cell type picks the divisor: 1000 GB of TLC (type 2) gives 1000 / 3 = 333.3, rounded up to
// 334.
u16 HspdThreshold(double capacityGB, u8 cellType) {
    const int k = cellType == 3 ? 4 : cellType == 2 ? 3 : cellType == 1 ? 2 : 1;
    const double t = std::ceil(capacityGB / k);
    // Written as a negated comparison so that a NaN capacity gives 0 as well as a zero or negative
    // one. The upper bound on the next line keeps the conversion to u16 in range.
    if (!(t > 0)) return 0;
    return t >= 65535 ? 65535 : static_cast<u16>(t);
}

PreRunInputs PreRunInputsFromRecords(const std::vector<u8>& connectedPorts, bool rewrite) {
    const _AP_INIState& s = AP_INIState;
    const _FwFileInfo& fw = g_FwFileInfo;
    PreRunInputs in;
    in.rewrite = rewrite;
    // A rewrite takes the system firmware whatever the tool mode, so the sorting program is chosen
    // only for an ordinary SORT run.
    const bool sort = !rewrite && s.ToolMode == kToolSort;
    const std::string& name = sort ? fw.sSortBinFileName : fw.sFwBinFileName;
    // Without a name the path is the folder itself, which is no file: the check reports it.
    const std::filesystem::path path =
        platform::JoinUnder(platform::ProgramFolder(), std::string(sort ? "SORT/" : "SYS/") + name);
    std::error_code ec;
    // When the join gives an empty path, a readable one is still built for the message. It must
    // not stay empty: CheckBeforeExecute skips its image checks for an empty imagePath, and the
    // run would go on without them.
    in.imagePath =
        path.empty() ? (platform::ProgramFolder() / (sort ? "SORT" : "SYS") / name).string() : path.string();
    // The error code overload makes a failed file query count as a missing file instead of
    // throwing.
    in.imageExists = !path.empty() && std::filesystem::is_regular_file(path, ec);
    in.imageAccepted = sort ? fw.bSortAccepted : fw.bSysFwAccepted;
    // The system firmware is checked whole before a drive is touched, by the same check each port
    // runs again before its first erase: the rewrite's (a restore writes none) and an MPT
    // download's. The sorting program of a SORT download is checked as it is loaded.
    if (in.imageExists && in.imageAccepted) {
        if (rewrite && !s.bLoadFwFromFolder)
            CheckRewriteFirmware(in.imageRefusal);
        else if (!rewrite && IsDownloadRun(s) && s.ToolMode == kToolMpt)
            CheckCodeBlockFirmware(in.imageRefusal);
    }
    // The settings page goes with every MPT download, and with a SORT download that carries the
    // system firmware: a file that cannot fit it is refused before any drive is erased.
    if (!rewrite && IsDownloadRun(s) && (s.ToolMode == kToolMpt || s.EnQUORBENK1K2K3))
        SettingsPageFits(&in.settingsPageRefusal);
    in.defPercentage = s.DefPercentage;
    in.limitDefRatioRate = s.LimitDefRatioRate;
    // A port number outside the table is skipped, since it would index past the scanned serial
    // numbers.
    for (u8 port : connectedPorts)
        if (port < kMaxPorts) in.barcodeSns.emplace_back(port, PortBarcodes().sPortBarcodeSN[port]);
    return in;
}

// The caller sets in.rewrite beforehand, because it selects the firmware file and is passed on to
// the number check.
void FillExecuteInputsFromRecords(ExecuteCheckInputs& in, const std::vector<u8>& connectedPorts) {
    const _AP_INIState& s = AP_INIState;
    in.refusedSettings = RefusalsStoppingStart();
    in.cellType = AP_FlashSet.ucCellType;
    in.flashPartNumber = std::string(AP_FlashSet.sPartNumber,
                                     strnlen(AP_FlashSet.sPartNumber, sizeof AP_FlashSet.sPartNumber));
    in.tmcFolder = std::string(s.TMCFolder, strnlen(s.TMCFolder, sizeof s.TMCFolder));
    in.idemaCapacityGB = s.fIDEMACapacity;
    in.paraSectionRefusal = ParaSectionRefusal(s.LunNumCount);
    in.paraSectionExists = in.paraSectionRefusal.empty();
    in.timingRefusal = TimingFilesRefusal();
    in.preRun = PreRunInputsFromRecords(connectedPorts, in.rewrite);
    in.numberProblems = CheckRunNumbers(RunNumbersInputFromRecords(connectedPorts, in.rewrite));
    in.connectedCount = static_cast<int>(connectedPorts.size());
    // Cleared first, so that inputs filled a second time do not keep ports from the earlier call.
    in.connected.reset();
    for (u8 port : connectedPorts)
        if (port < kMaxPorts) in.connected.set(port);
}

PreRunCheck CheckBeforeExecute(const _AP_INIState& s, const PreRunInputs& in, bool show) {
    PreRunCheck r;
    // Records one error and tells the caller whether to stop. The bracketed number in a listed
    // text is the list size before the entry goes in, so the first error shows [0]. The box text
    // is kept from the first error only.
    auto add = [&](const std::string& listed, const std::string& box) {
        r.errors.push_back(listed);
        r.ok = false;
        if (r.message.empty()) r.message = box;
        return show;  // with show the check stops at its first error
    };
    if ((in.rewrite || IsDownloadRun(s)) && !in.imagePath.empty()) {
        if (!in.imageExists) {
            const std::string text = "Can't open: " + in.imagePath;
            if (add(StrFormat("[%zu] %s", r.errors.size(), text.c_str()), text)) return r;
        } else if (!in.imageAccepted) {
            // The firmware-file check refused the file (no tag): it never goes into a drive.
            const std::string text =
                StrFormat("The %s is not the %s file, please check it.", in.imagePath.c_str(),
                          s.ToolMode == kToolSort ? "SORT BIN" : "SYS FW BIN");
            if (add(StrFormat("[%zu] %s", r.errors.size(), text.c_str()), text)) return r;
        } else if (!in.imageRefusal.empty()) {
            const std::string text = "The firmware file cannot be written: " + in.imageRefusal;
            if (add(StrFormat("[%zu] %s", r.errors.size(), text.c_str()), text)) return r;
        }
    }
    // For a rewrite, only the firmware file matters; the remaining checks concern MPT, SORT and QC
    // runs.
    if (in.rewrite) return r;
    if (IsDownloadRun(s) && !in.settingsPageRefusal.empty()) {
        if (add(StrFormat("[%zu] %s", r.errors.size(), in.settingsPageRefusal.c_str()),
                in.settingsPageRefusal))
            return r;
    }
    if (IsDownloadRun(s) && s.ToolMode == kToolMpt) {
        // The ratio is in tenths of a percent, so 1000 is the whole. A value of 1001 with a limit
        // of 50 gives two entries when errors are being collected, this one and the next.
        if (in.defPercentage > 1000) {
            const std::string text =
                StrFormat("DefectRation(%d) > 1000 ,Please check IDEMA or other setting", in.defPercentage);
            if (add(text, text)) return r;
        }
        // A ratio equal to the limit passes.
        if (in.defPercentage > in.limitDefRatioRate) {
            if (add("Please Check Defect Block Ratio!!!", "Please Check Defect Block Ratio!!!")) return r;
        }
    }
    // This check returns at the first empty number even without show, and sets only the message,
    // leaving the error list empty. Ports count from 0, so port 0 is reported as Port:1.
    if (s.ToolMode == kToolQc && s.TestItemEnable[kItemSerialNumber] && s.EnSNBarCode == 1) {
        for (const auto& [port, sn] : in.barcodeSns) {
            if (!sn.empty()) continue;
            r.ok = false;
            r.message = StrFormat("Port:%d SN is Empty", port + 1);
            return r;
        }
    }
    return r;
}

// The order decides which message the operator sees when several things are wrong, and some later
// checks rely on earlier ones having passed.
std::optional<ExecuteRefusal> CheckExecute(const _AP_INIState& s, const _AP_RDT_Param& rdt,
                                           const PreformatChoice& preformat, const ExecuteCheckInputs& in) {
    using Id = ExecuteCheckId;
    const bool mpt = s.ToolMode == kToolMpt, sort = s.ToolMode == kToolSort;
    // A value the file gives and the tool refused is no value: a run that depends on it waits
    // until its line is corrected, and the default put in its place reaches no drive.
    if (!in.refusedSettings.empty()) {
        std::string text = "The settings file holds values the run cannot go on without; nothing is started:";
        for (const std::string& line : in.refusedSettings) text += "\n" + line;
        text += "\nPlease correct these lines in the settings file.";
        return Refuse(Id::RefusedSetting, text);
    }
    // No drive is prepared for a flash type the settings do not name whole.
    if (!in.flashChoiceRefusal.empty()) return Refuse(Id::FlashChoice, in.flashChoiceRefusal);
    if (!in.rewrite) {
        // An empty list is not refused here; the step check below then decides from the settings
        // whether anything would run.
        if (in.testItemLines > 0 && in.testItemsChecked == 0)
            return Refuse(Id::TestItems, "Please select test item!");
        // A run that runs no step would pass every drive without testing one, and count them.
        if (!RunRunsAStep(s, rdt)) return Refuse(Id::NoSteps, NoStepsRefusal(s));
        if (in.serialFormatError) {
            std::string text = "The serial-number or WWN format check failed; nothing is started:";
            for (const std::string& m : in.serialFormatMessages) text += "\n" + m;
            // The numbers' problems name their keys and ports: one refusal lists every line to correct.
            for (const std::string& p : in.numberProblems) text += "\n" + p;
            return Refuse(Id::SerialFormat, text);
        }
        if (!in.numberProblems.empty()) return Refuse(Id::RunNumbers, RunNumbersRefusal(in.numberProblems));
        if (in.dieRemapDirty) return Refuse(Id::DieRemap, "Please Save Die Remap!!!");
    }
    if (!in.cmdOpBinFound) return Refuse(Id::CmdOpBin, "Bin is not exist! Please check CmdOpBin");
    if (in.rewrite && in.loadFwFromFolder) {
        // No drive at all passes this test and is caught by the connected count check further
        // down.
        if (in.connectedCount > 1)
            return Refuse(Id::SingleDriveForFolder,
                          "SSD Connected Num > 1 ,Use load FW From ***, SSD Connected Num do not > 1 ");
        if (in.fwFolder.empty()) return Refuse(Id::FwFolder, "Please Select FW load Folder");
    }
    if (!in.rewrite && mpt && s.EnESDoubleCheck && preformat.modeIndex == kModeEraseSearch &&
        !in.eraseSearchConfirmed)
        return Refuse(Id::EraseSearch, "Please Check Preformat Type !");

    // QC and Updater runs skip this block unless they are rewrites, as it concerns writing to the
    // flash.
    if (in.rewrite || mpt || sort) {
        if (!in.paraSectionExists)
            return Refuse(Id::ParaSection, in.paraSectionRefusal.empty()
                                               ? StrFormat("[%s] is not exist! Please check Para setting",
                                                           ParaSectionName(s.LunNumCount).c_str())
                                               : in.paraSectionRefusal);
        // Default timing would program the flash as no timing file says.
        if (!in.timingRefusal.empty()) return Refuse(Id::TimingFiles, in.timingRefusal);
        // A capacity the drive cannot be sized for never reaches a drive.
        if (!in.rewrite && !in.capacityRefusal.empty()) return Refuse(Id::CapacityRatio, in.capacityRefusal);
        // The part number need only appear somewhere in the folder text, with the same letter
        // case.
        if (in.rewrite && in.tmcFolder.find(in.flashPartNumber) == std::string::npos)
            return Refuse(Id::TmcFolder,
                          "Please check if TMC folder name is sync with Nand Type.\nDo you use a correct TMC "
                          "folder?\n");
    }
    if (!in.rewrite && mpt) {
        if (s.wPerPlaneBad != rdt.SortMaxBadBlockPerPlane)
            return Refuse(Id::BadBlockThreshold, "Don't adjust bad block threshold!!!");
        // For 1000 GB of QLC the threshold is 250: a HSPDCapacity of 250 passes and 251 is
        // refused.
        const u16 threshold = HspdThreshold(in.idemaCapacityGB, in.cellType);
        if (s.HSPDCapacity > threshold) {
            const std::string text =
                StrFormat("HSPDCapacity(%d) over Threshold(%d)", s.HSPDCapacity, threshold);
            return Refuse(Id::HspdThreshold, text, text + "\n ");
        }
        // HSPDCapacity is already within the threshold here, so this comparison bounds DCO by the
        // threshold too.
        if (s.DCO > s.HSPDCapacity) {
            const std::string text = StrFormat("DCO_SYS(%d) over HSPDCapacity(%d)", s.DCO, s.HSPDCapacity);
            return Refuse(Id::DcoOverHspd, text, text + "\n ");
        }
    }
    if (!in.rewrite && sort) {
        if (rdt.FastRDTSort && !in.fastSortConfirmed)
            return Refuse(Id::FastSort, "Please Uncheck Fast Sort!!!");
        // Both texts are empty, so this refusal brings no message box or log line of its own.
        if (!in.sortSettingsRead) return Refuse(Id::SortSettings, {});
        const RdtImageFacts& img = in.rdtImage;
        if (!img.opened)
            return Refuse(Id::RdtImage, {}, StrFormat("open bin file '%s' fail", img.path.c_str()));
        // Exactly 0x40000 bytes is accepted. The logged size is rounded up to whole KB: 262145
        // bytes shows as 257.
        if (img.size > kRdtImageMax)
            return Refuse(Id::RdtImage, {},
                          StrFormat("RDT size is too large ! dwFileSize = %llu, %llu(KB) \n",
                                    static_cast<unsigned long long>(img.size),
                                    static_cast<unsigned long long>((img.size + 1023) / 1024)));
        if (!img.tagged) return Refuse(Id::RdtImage, {}, "Bin is not RDT \n");
    }
    // Skipped when volumes are deleted before the run. Only drives running system firmware (mode
    // 1) are refused for a partition.
    if ((mpt || sort) && !s.EnNoCheckPartition && !s.EnDeleteVolumeBeforeMP) {
        for (const ExecutePortFacts& p : in.ports)
            if (p.systemMode == 1 && p.ntfsPartition)
                return Refuse(
                    Id::NtfsPartition,
                    StrFormat("Please remove the #%d SSD's disk partition (NTFS) before initialize the SSD.",
                              p.port + 1));
    }
    // A copy is needed because the inputs are const. A rewrite named in either structure counts,
    // so the ordinary download checks are not applied to it.
    PreRunInputs preRun = in.preRun;
    preRun.rewrite = preRun.rewrite || in.rewrite;
    // With show set the check stops at its first error, so checkErrors holds one entry at most.
    PreRunCheck pre = CheckBeforeExecute(s, preRun, true);
    if (!pre.ok) {
        ExecuteRefusal r = Refuse(Id::PreRun, pre.message);
        r.checkErrors = std::move(pre.errors);
        return r;
    }
    // A ConnectDevNum of 0 means no fixed number is demanded, though at least one drive is. With 4
    // demanded, both 3 and 5 connected drives are refused.
    if (in.connectedCount == 0 || (s.ConnectDevNum != 0 && s.ConnectDevNum != in.connectedCount))
        return Refuse(Id::ConnectedCount, "Please Make sure the Connection devices Number!!");
    // With the port mapping on, the run takes only the drives the sequence names: one that names
    // none of the connected drives would run nothing.
    if (s.EnAutoAlignmentByPortMapping && RunPortOrder(true, s.DevicePortNum, in.connected).empty())
        return Refuse(Id::DeviceSequence,
                      "No connected drive is in the device sequence. Please check the device sequence!");
    return std::nullopt;
}
