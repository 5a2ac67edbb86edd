#include "KQLib/run/MptSortList.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/images/V_RemapList.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/NandClass.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/SortRunRecord.h"
#include "KQLib/procedures/V_ProcCodeSearch.h"
#include "KQLib/procedures/V_ProcDownload.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcModule.h"
#include "KQLib/procedures/V_ProcPreformat.h"
#include "KQLib/procedures/V_ProcQc.h"
#include "KQLib/procedures/V_ProcReadBack.h"
#include "KQLib/procedures/V_ProcSysRw.h"
#include "KQLib/procedures/V_ProcTableCheck.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/SortStatusTable.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/ErrorItems.h"
#include "KQLib/run/MptStepRules.h"
#include "KQLib/run/PortSteps.h"
#include "KQLib/transport/V_Access.h"

namespace {

constexpr u8 kSortingModeSpi = 6;
constexpr u16 kMptFunDumpSweepLog = 0x0002;
constexpr u16 kListCmdTimeOutSec = 10;

constexpr int kErrLoaderBlock = 52;  // not a test item: no enable byte, no grid entry

// The DQS sweep before every other step: a sweep that does not run is no failure; one whose safe
// ranges are too narrow ends the run with code 50 and its 12 result bytes. False when the run ends.
bool RunNandSweep(PortSteps& steps, const MptProcedures& procs) {
    const RunConfig& config = steps.Config();
    const u8 port = steps.Port();
    DebugLogPrint("######### - Port %d, Nand Sweep START\n", port);
    steps.ClearReply();
    steps.EnterStep(kItemDqsRange);
    const bool swept = procs.nandSweep(port, steps.Reply());
    if (steps.CheckStop()) return false;
    steps.EnterStep(0);
    if (!swept) return true;
    const std::span<const u8, kNandSweepResultBytes> result = steps.Reply().first<kNandSweepResultBytes>();
    bool inRange = false;
    steps.Update(
        [&](_PortDevInfo& r) { inRange = ApplyNandSweepResult(result, config.settings.DQSIORange, r); });
    if (!inRange) {
        AP_INIState.PortCmdTimeOut[port] = kListCmdTimeOutSec;
        steps.SetStatus(ErrorItemOf(kItemDqsRange).stepName);
        steps.Fail(kItemDqsRange, result);
        steps.Update([](_PortDevInfo& r) {
            r.nItemResult[kItemModuleTest] = kItemFail;
            r.nExecuteStatus = kExecFail;
        });
        DebugLogPrint("[%d] Nand Sweep Range Fail!\n", port);
        return false;
    }
    if (config.settings.MptFunBitMap & kMptFunDumpSweepLog) {
        _NandSweepResult r;
        std::memcpy(&r, result.data(), sizeof r);
        procs.dumpSweepLog(port, r);
    }
    DebugLogPrint("######### - Port %d, Nand Sweep Done\n", port);
    return true;
}

// The preformat takes the port's serial number from the run's record (its first 20 characters)
// for the logs and files it names after the drive.
bool RunPreformat(PortSteps& steps, const MptProcedures& procs, std::span<u8> reply) {
    const RunConfig& config = steps.Config();
    const u8 port = steps.Port();
    const _PortDevInfo record = steps.Record();
    char(&sn)[sizeof AP_Instance[0].szDriveSN] = AP_Instance[port].szDriveSN;
    std::memset(sn, 0, sizeof sn);
    std::memcpy(sn, record.sSN, strnlen(record.sSN, 20));
    steps.Update([](_PortDevInfo& r) { r.nErrorDetail = 0; });
    const bool eraseSearch = config.settings.EnEraseSearch != 0;
    const bool inheritFw = config.settings.EnInheritFW != 0;
    DebugLogPrint("Preformat##################### enEraseReBuildBad =%d, enLaterToEarly =%d \n ", eraseSearch,
                  inheritFw);
    u8 detail = 0;
    const bool passed = procs.preformat(port, reply, eraseSearch, inheritFw, detail);
    steps.Update([detail](_PortDevInfo& r) { r.nErrorDetail = detail; });
    return passed;
}

// Erase All Blocks of a SORT run. A code block that cannot be cleared, and a bad list that cannot
// be read while the count is asked for, fail the step: the drive was not erased, or its bad blocks
// were not looked at.
bool RunEraseAllBlocks(PortSteps& steps, const MptProcedures& procs, std::span<u8> reply) {
    const RunConfig& config = steps.Config();
    const u8 port = steps.Port();
    if (!procs.clearCodeBlock(port)) {
        DebugLogPrint("######### - ClearCodeBlock fail\n");
        return false;
    }
    const bool checkBad = config.rdt.bEraseAllCheckBad != 0;
    DebugLogPrint("AP_RDT_Param.bEraseAllCheckBad  %d \n", checkBad);
    if (!procs.eraseAllBlocks(port)) return false;
    if (checkBad) {
        if (!procs.getDefectTable(port, reply)) {
            DebugLogPrint("Port(%d) Erase All Blocks: the bad-block list cannot be read\n", port + 1);
            return false;
        }
        if (!CountEraseAllBadBlocks(port, reply, config.settings, config.rdt.wRDTBadperDrive)) return false;
    }
    DebugLogPrint("##################### Erase All Block Pass!!!\n");
    return true;
}

// The loader-block builder takes the system firmware file's length (most significant byte first)
// and its page count from the run-identity record. Every port stores the same values: a port
// writes them only when they differ, so no port's write can meet another port's read.
void StoreFirmwareSize() {
    static std::mutex lock;
    std::error_code ec;
    const std::uintmax_t bytes = std::filesystem::file_size(AP_Param.sSysFwBin, ec);
    const u32 length = ec ? 0 : static_cast<u32>(std::min<std::uintmax_t>(bytes, 0xFFFFFFFFu));
    const u32 pageBytes = std::max<u32>(AP_Flash.ucSectorPerPage, 1) * 512u;
    const u8 record[5] = {static_cast<u8>(length >> 24), static_cast<u8>(length >> 16),
                          static_cast<u8>(length >> 8), static_cast<u8>(length),
                          static_cast<u8>((length + pageBytes - 1) / pageBytes)};
    std::lock_guard guard(lock);
    if (std::memcmp(AP_OtSet.ucFwSizeRecord, record, sizeof record) != 0)
        std::memcpy(AP_OtSet.ucFwSizeRecord, record, sizeof record);
}

bool RunCheckTables(PortSteps& steps, const MptProcedures& procs, std::span<u8> reply) {
    const u8 port = steps.Port();
    DebugLogPrint("GO CT \n");
    std::array<u32, 5> counters{};
    const bool tables = procs.checkTables(port, reply);
    // The counters are read only after the pages passed, so a failed page keeps its reply.
    const bool function = tables && procs.checkTableFun(port, reply, counters);
    const int code = CheckTablesCode(tables, function, counters, reply);
    if (code == 0) return true;
    DebugLogPrint("Check Tables fail port(%d)\n", port);
    steps.FailAs(code);
    return false;
}

// Jumps to the sorting program and polls its status (the two sorting steps).
bool StartSorting(PortSteps& steps, const MptProcedures& procs, bool linkStep, std::span<u8> reply) {
    const u8 port = steps.Port();
    if (!procs.jumpToSorting(port, reply)) return false;
    // From here the program may write its result blocks: they are this run's.
    NoteSortingProgramRan(port);
    if (linkStep) {
        DebugLogPrint("GO SortingSATALine \n");
        procs.enableVendorCmd(port);  // the link step does not judge the enable
        steps.SetStatus("Loading Sorting FW...");
    } else {
        DebugLogPrint("JumpToSorting pass \n");
        if (!procs.enableVendorCmd(port)) {
            DebugLogPrint("JumpToSorting EnableVendorCmd Fail \n");
            return false;
        }
        steps.SetStatus("RDT FW Mode");
    }
    const SortPoll poll =
        PollSortStatus(steps, linkStep, [&](std::span<u8> buffer) { return procs.sortStatus(port, buffer); });
    if (poll == SortPoll::PassRunning) {
        steps.Update([](_PortDevInfo& r) {
            r.nSortLinkState = 3;
            r.nSortStatus = 1;
        });
    } else if (poll == SortPoll::PassFinished) {
        // Seen finished: the status poll reports it (row and result line) as it reports a drive it
        // sees finish, and a program that failed the drive fails it in every reader of its blocks.
        const SortStatusMeaning m = MeaningOfSortStatus(steps.Reply()[4]);
        if (m.phase == SortPhase::Fail) NoteSortRunFailed(port, "its sorting program finished, fail");
        steps.Update([&m](_PortDevInfo& r) {
            r.nSortLinkState = m.linkState;
            r.nSortStatus = m.sortStatus;
        });
    }
    return poll != SortPoll::Fail;
}

}  // namespace

MptProcedures DriveMptProcedures() {
    MptProcedures p;
    p.nandSweep = [](u8 port, std::span<u8> b) { return VP_PROC_NandSweep(port, b.data(), 30); };
    p.dumpSweepLog = [](u8 port, const _NandSweepResult& r) { Dump_DDLY_File(port, r); };
    p.preformat = [](u8 port, std::span<u8> b, bool eraseSearch, bool inheritFw, u8& detail) {
        const _AP_Instance& inst = AP_Instance[port];
        if (!inst.pSysTableImage || !inst.pDefRatioBuf || !inst.pVectorCopyBuf) {
            DebugLogPrint("Port(%d) Preformat: the port's table buffers are missing\n", port + 1);
            return false;
        }
        return VP_PROC_Preformat(port, b.data(),
                                 {inst.pSysTableImage, inst.pDefRatioBuf, inst.pVectorCopyBuf}, eraseSearch,
                                 inheritFw, &detail);
    };
    p.clearCodeBlock = [](u8 port) { return ClearCodeBlock(port); };
    p.eraseAllBlocks = [](u8 port) {
        return VA_GDP_ExecProg(port, kExecProgPreformat, kPfEraseReBuildBad, 0, 0);
    };
    p.getDefectTable = [](u8 port, std::span<u8> b) {
        return VC_GDP_GetDefectTable(port, b.data(), AP_Flash.ucSectorPerPage) == VC_RESULT_DONE;
    };
    p.checkFlashModule = [](u8 port, std::span<u8> b) { return VP_PROC_CheckFlashModule(port, b.data()); };
    p.busInterfaceTest = [](u8 port, std::span<u8> b) { return VP_PROC_BusInterfaceTest(port, b.data()); };
    p.flashInterfaceTest = [](u8 port, std::span<u8> b, u8& detail, u8& partition) {
        return VP_PROC_FlashInterfaceTest(port, b.data(), &detail, &partition);
    };
    p.getLoaderBlock = [](u8 port, std::span<u8> b) { return PROC_GetLoaderBlock(port, b.data()); };
    p.download = [](u8 port, std::span<u8> b, const char* sn, const char* wwn, const char* psid) {
        std::string why;
        if (VP_PROC_DownloadProgram(port, b.data(), sn, wwn, psid, &why)) return true;
        // A firmware refused before the erase, or a copy that would not boot, says why: the detail
        // carries the reason for the failure report and the unattended run's line.
        if (!why.empty()) {
            const std::vector<u8> detail = ReasonDetail(why);
            std::copy_n(detail.begin(), std::min(detail.size(), b.size()), b.begin());
        }
        return false;
    };
    p.rwTest = [](u8 port, std::span<u8> b) { return VP_PROC_FW_RWTest(port, b.data()); };
    p.checkTables = [](u8 port, std::span<u8> b) { return VP_PROC_CheckTables(port, b.data()) != 0; };
    p.checkTableFun = [](u8 port, std::span<u8> b, std::array<u32, 5>& counters) {
        FwBadCounts n{};
        const bool passed = VP_PROC_CheckTableFun(port, b.data(), n) != 0;
        std::copy(std::begin(n.dw), std::end(n.dw), counters.begin());
        return passed;
    };
    p.clearSetSmart = [](u8 port, std::span<u8> b) { return VP_PROC_ClearSetSmart(port, b.data()); };
    p.jumpToSorting = [](u8 port, std::span<u8> b) { return JumpToSorting(port, b.data()) != 0; };
    p.enableVendorCmd = [](u8 port) { return VP_EnableVendorCmd(port, 1); };
    p.sortStatus = [](u8 port, std::span<u8> b) { return VP_PROC_SORT_STATUS(port, b.data()); };
    p.noteEarlierResults = [](u8 port) { return NoteRunStartResultBlocks(port); };
    p.noteRunDrive = [](u8 port) { NoteSortRunDriveAtEnd(port); };
    p.sortRunsDrive = [](u8 port) { return SortRunsDriveOnPort(port); };
    p.noteSortRunDriveRenamed = [](u8 port) { NoteSortRunDriveRenamed(port); };
    return p;
}

namespace {

void RunMptSortSteps(PortSteps& steps, const MptProcedures& procs) {
    const RunConfig& config = steps.Config();
    const u8 port = steps.Port();
    const u8 mode = config.settings.ToolMode;
    const bool mpt = mode == kToolMpt;
    const bool sort = mode == kToolSort;
    if (!mpt && !sort) return;

    const _AP_INIState& s = config.settings;
    // What the drive holds before the sorting program runs is no result of this run.
    if (sort && procs.noteEarlierResults) {
        procs.noteEarlierResults(port);
        if (steps.CheckStop()) return;
    }
    if ((sort && s.NandSweepFirst) || (mpt && s.EnCheckDlyRange)) {
        if (!RunNandSweep(steps, procs)) return;
    }
    AP_INIState.PortCmdTimeOut[port] = kListCmdTimeOutSec;

    if (steps.RunItem(kItemModuleTest, [&](std::span<u8> b) { return procs.checkFlashModule(port, b); })) {
        DebugLogPrint("VP_PROC_CheckFlashModule pass\n");
    } else if (steps.Failed() || steps.Ended()) {
        return;  // a module that fails its test ends the run at once
    }
    const PortSteps::ItemOptions riders{.countsProgress = false, .enabledBy = kItemModuleTest};
    steps.RunItem(
        kItemBusTest, [&](std::span<u8> b) { return procs.busInterfaceTest(port, b); }, riders);
    steps.RunItem(
        kItemFlashTest,
        [&](std::span<u8> b) {
            u8 detail = 0;
            u8 partition = 0;
            const bool passed = procs.flashInterfaceTest(port, b, detail, partition);
            steps.Update([&](_PortDevInfo& r) {
                r.nErrorDetail = detail;
                r.bPartitionInfo = partition;
            });
            return passed;
        },
        riders);
    if (steps.Ended()) return;

    if (mpt) steps.RunItem(kItemPreformat, [&](std::span<u8> b) { return RunPreformat(steps, procs, b); });
    if (steps.Ended()) return;

    if ((mpt && config.ItemEnabled(kItemPreformat)) || config.ItemEnabled(kItemDownload)) {
        steps.SetStatus("Get Loader Block");
        if (steps.Failed()) return;
        steps.ClearReply();
        steps.EnterStep(kErrLoaderBlock);
        const bool loaded = procs.getLoaderBlock(port, steps.Reply());
        if (steps.CheckStop()) return;
        steps.EnterStep(0);
        if (!loaded) {
            steps.Fail(kErrLoaderBlock);
            return;
        }
    }

    if (sort && config.rdt.RunSortingMode != kSortingModeSpi) {
        steps.RunItem(kItemEraseAllBlocks,
                      [&](std::span<u8> b) { return RunEraseAllBlocks(steps, procs, b); });
    }
    if (config.ItemEnabled(kItemDownload)) StoreFirmwareSize();
    const bool checkRdtStep = sort && (config.rdt.RDTStop != 0 || config.rdt.RunSortingMode == 0);
    const bool linkStep = sort && config.rdt.RDTStop == 0 && config.rdt.RunSortingMode == 1;
    const bool downloaded = steps.RunItem(kItemDownload, [&](std::span<u8> b) {
        const _PortDevInfo r = steps.Record();
        return procs.download(port, b, r.sSN, r.sWWN, r.sPSID);
    });
    // Without a step that jumps to it, the sorting program starts from its download (SORT-SPI among
    // them): its result blocks from here on are this run's.
    if (sort && downloaded && !(checkRdtStep && config.ItemEnabled(kItemCheckRdtFw)) &&
        !(linkStep && config.ItemEnabled(kItemSortLink)))
        NoteSortingProgramRan(port);
    if (mpt) {
        steps.RunItem(kItemRwTest, [&](std::span<u8> b) {
            DebugLogPrint("GO RWT \n");
            const bool passed = procs.rwTest(port, b);
            if (!passed) DebugLogPrint("RW Test fail port(%d)\n", port);
            return passed;
        });
        steps.RunItem(kItemCheckTables, [&](std::span<u8> b) { return RunCheckTables(steps, procs, b); });
        steps.RunItem(kItemClearSetSmart, [&](std::span<u8> b) {
            DebugLogPrint("OP_ClearSMART \n");
            const bool passed = procs.clearSetSmart(port, b);
            if (!passed) DebugLogPrint("Clear SMART fail port(%d)\n", port);
            return passed;
        });
    }
    if (checkRdtStep) {
        steps.RunItem(kItemCheckRdtFw, [&](std::span<u8> b) { return StartSorting(steps, procs, false, b); });
    }
    if (linkStep) {
        // The link step keeps no detail: the reply of a sorting program still starting says nothing.
        steps.RunItem(kItemSortLink, [&](std::span<u8> b) {
            const bool passed = StartSorting(steps, procs, true, b);
            if (!passed) std::fill(b.begin(), b.end(), u8{0});
            return passed;
        });
    }
}
}  // namespace

void RunMptSortList(PortSteps& steps, const MptProcedures& procs) {
    // MPT on the drive a SORT run sorted: the serial number it writes names the same drive.
    const bool sortRunsDrive = steps.Config().settings.ToolMode == kToolMpt && procs.sortRunsDrive &&
                               procs.sortRunsDrive(steps.Port());
    RunMptSortSteps(steps, procs);
    if (sortRunsDrive && procs.noteSortRunDriveRenamed) procs.noteSortRunDriveRenamed(steps.Port());
    // What the drive the run worked on says of itself at the end (the run may have named it anew).
    if (steps.Config().settings.ToolMode == kToolSort && procs.noteRunDrive) procs.noteRunDrive(steps.Port());
    // A SORT run that failed once its sorting program ran (a step after the jump, the watchdog)
    // leaves no drive that passes, whatever the program wrote. A stop by the operator is no fault,
    // but a run stopped while its program may still run (a step waiting on it) has no verdict of
    // its own: its drive passes nowhere either.
    if (steps.Config().settings.ToolMode != kToolSort) return;
    if (steps.Failed())
        NoteSortRunFailed(steps.Port(), "a step failed");
    else if (steps.EndedBy() == StopReason::Watchdog)
        NoteSortRunFailed(steps.Port(), "the watchdog ended it");
    else if (steps.Ended())
        NoteSortRunStopped(
            steps.Port(), steps.EndedBy() == StopReason::Operator ? "by the operator" : "the program closed");
}

bool CountEraseAllBadBlocks(u8 port, std::span<const u8> badList, const _AP_INIState& settings,
                            u16 badPerDrive) {
    // The row holds 4 channels, 16 bank positions and 4 planes, as many as a bad-list entry and the
    // CE map can name.
    constexpr int kChannels = 4, kPositions = 16, kPlanes = 4;
    const int luns = std::max<int>(AP_Flash.ucLun, 1);
    const int planes = std::clamp<int>(AP_FlashSet.ucPlanes, 1, kPlanes);
    const int channels = std::min<int>(AP_FlashSet.ucChannel, kChannels);
    const int positions = std::min<int>(AP_FlashSet.ucBankNum * luns, kPositions);
    const u32 unitsPerLun = (AP_Flash.wTotalBlock / luns + AP_Flash.wCEExtendBlock) / planes;

    // The list as the program left it, merged; its entries in block-unit, channel, bank order.
    std::vector<u32> words(badList.size() / 4 + 1, 0);
    std::memcpy(words.data(), badList.data(), badList.size() / 4 * 4);
    BadList list(words.data(), words.size());
    vRM_MergeBadList(list);
    std::vector<u32> entries;
    for (size_t i = 0, n = list.Count(); i < n; ++i) {
        const u32 e = list[i];
        const int ch = BadRecCh(e), bank = BadRecBank(e);
        if (BadRecBU(e) >= unitsPerLun || ch >= channels || bank >= positions) continue;
        if (settings.ucCEMap[bank * 4 + ch] == 0xFF) continue;
        entries.push_back(e);
    }
    std::stable_sort(entries.begin(), entries.end(), [](u32 a, u32 b) {
        return std::tuple(BadRecBU(a), BadRecCh(a), BadRecBank(a)) <
               std::tuple(BadRecBU(b), BadRecCh(b), BadRecBank(b));
    });

    u16(&row)[4][16][4] = AP_INIState.BadInfo[port];
    std::memset(row, 0, sizeof row);
    for (const u32 e : entries) {
        const u8 goodPlanes = BadRecGid(e) & 0x0F;
        DebugLogPrint("%08X\n", e);
        DebugLogPrint("Ch %x , Bank %x, State 0x%x, CurBU 0x%x \n", BadRecCh(e), BadRecBank(e),
                      BadRecGid(e) >> 4, BadRecBU(e));
        for (int p = 0; p < planes; ++p)
            if (!(goodPlanes & (1u << p))) ++row[BadRecCh(e)][BadRecBank(e)][p];
    }
    DebugLogPrint("COUNT=%d\n", static_cast<int>(entries.size()));

    u32 total = 0;
    bool overPlane = false;
    for (int ch = 0; ch < channels; ++ch)
        for (int b = 0; b < positions; ++b)
            for (int p = 0; p < planes; ++p) {
                const u16 n = row[ch][b][p];
                DebugLogPrint("BadInfo[%d][%d][%d][%d] = %d \n", port, ch, b, p, n);
                total += n;
                if (n >= settings.wPerPlaneBad) overPlane = true;
            }
    if (!settings.EnPartialGood) {
        DebugLogPrint("AP_INIState.wPerPlaneBad =%d\n", settings.wPerPlaneBad);
        return !overPlane;
    }
    DebugLogPrint("wtotalbad =%d\n", total);
    DebugLogPrint("AP_RDT_Param.wRDTBadperDrive =%d\n", badPerDrive);
    return total < badPerDrive;
}
