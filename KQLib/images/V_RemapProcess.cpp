#include "KQLib/images/V_RemapProcess.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "KQLib/images/V_RemapChecks.h"
#include "KQLib/images/V_RemapList.h"
#include "KQLib/images/V_RemapMaps.h"
#include "KQLib/images/V_RemapPasses.h"
#include "KQLib/images/V_RemapReserve.h"
#include "KQLib/images/V_RemapRules.h"
#include "KQLib/images/V_RemapTables.h"
#include "KQLib/images/V_RemapVerify.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_Instance.h"
#include "platform/Clock.h"

namespace {

// A section header of the PFT log; every header carries the port.
void Header(const _VectorInfo& m, const char* format) {
    if (m.PftWanted()) DebugLogPrintFile(m.pPftLog, format, m.env.port);
}

// The loader-block number the remap rules keep out of remapping: a plane block of the first units.
// A port without a second loader block protects nothing beyond the first.
u8 LoaderBlockForRules(u16 block) {
    return block == 0xFFFF ? 0 : static_cast<u8>(block);
}

// The remap steps (RemapEnable). False when a step could not complete; the reason is logged.
bool RemapSteps(_VectorInfo& m, RemapPortState& port, const RemapStepSet& st) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    const RemapSettings& s = env.set;
    const bool partialGood = s.EnPartialGood != 0;
    const bool type24 = env.Type24Tail();

    RemapHashCounters counters{};
    platform::clock().SleepMs(100);
    st.sortSbuByBadCount(m, 1);
    m.wPrevHspdBound = port.prevHspdBound;

    if (g.E > 0) {
        vRM_RemapExtSbuPhase1(m, counters);
        vRM_RefreshSbuBad(m);
        st.sortSbuByBadCount(m, 1);
        st.remapExtSbuPhase2(m, counters);
    } else {
        Header(m, "\n===[%d] Remap Begin State Map===\n");
        vRM_PrintBlockStateMap(m);
        if (type24) vRM_RemapBadBlocksType24(m, counters);
        if (partialGood && (s.PartialRemapPolicy == 1 || s.PartialRemapPolicy == 2) && s.RmpPartialTHR > 0) {
            if (s.PartialRemapPolicy == 1) {
                st.sortSbuByNumber(m);
                if (!vRM_InitAllGoodBU(m)) return false;
                st.sortSbuByBadCount(m, 1);
                vRM_RefreshSbuBad(m);
            }
            st.remapBadBlocksSlcBoundary(m, counters);
        } else {
            st.remapBadBlocks(m, counters);
        }
        vRM_RefreshSbuBad(m);
    }

    Header(m, "\n===[%d] Remap End State Map===\n");
    vRM_PrintBlockStateMap(m);
    if (s.EnRemapPartialGoodInSLC && partialGood && !vRM_InsertAllGoodStateMap(m, counters)) return false;
    if (!vRM_ScanFixSLCRegion(m, port.slc)) return false;
    st.sortSbuByBadCount(m, 1);

    if (partialGood) {
        st.revertNoUseRemap(m);
        Header(m, "\n===[%d] Remap Process State Map===\n");
        vRM_PrintBlockStateMap(m);
    } else {
        st.virtualRemap(m, counters, port.slc.wHSPD_BLK_Qnty_Count);
        st.revertNoUseRemap(m);
        vRM_SortVirtRemapByDefectBU(m);
        if (!vRM_BuildVirtualInfo(m)) return false;
    }

    vRM_SortRemapByDefectBU(m);
    st.markSpareBlocks(m);
    vRM_SortReserveRemapByDefectBU(m);
    st.sortSbuByNumber(m);
    if (!vRM_PickLaterReserveBU(m)) return false;

    Header(m, "\n===[%d] Final Block State Map===\n");
    vRM_PrintBlockStateMap(m);
    if (g.E > 0) vRM_PrintExtBlockStateMap(m);
    return true;
}

// The table pages of every channel. False when a page does not fit.
bool GeneratePages(_VectorInfo& m, RemapCountSet& counts, TablePageSet& pages, u16 hspdCount) {
    const u8 port = static_cast<u8>(m.env.port);
    if (m.env.geo.SuperDie) {
        if (!vRM_GenDefectTableSuperDie(port, m, pages) ||
            !vRM_GenRemapTableSuperDie(port, counts, m, pages) ||
            !vRM_GenEarlyTableSuperDie(port, m, pages) ||
            !vRM_GenVirtualRemapTableSuperDie(port, counts, m, pages))
            return false;
    } else {
        // Defect, remap, early, virtual remap, partial good: each page is made from the model as
        // the pages before it left it.
        const auto early = m.env.set.EnPartialGood ? vRM_GenEarlyTableV2 : vRM_GenEarlyTable;
        if (!vRM_GenDefectTable(port, m, pages) || !vRM_GenRemapTable(port, counts, m, pages) ||
            !early(port, m, pages) || !vRM_GenVirtualRemapTable(port, counts, m, pages) ||
            !vRM_GenPartialGoodTable(port, m, pages))
            return false;
    }
    return vRM_GenSystemTable(port, m, pages, hspdCount);
}

void CopyPage(u8* image, u32 offset, const std::vector<u8>& page) {
    if (!page.empty()) std::memcpy(image + offset, page.data(), std::min(page.size(), kTableSlotBytes));
}

// Places the pages into the image channel by channel, verifying the remap pages of each channel;
// channels after one that fails verification are not placed.
bool PlacePages(const _VectorInfo& m, const TablePageSet& pages, const SysTableBufSet& buf) {
    const RemapEnv& env = m.env;
    const u8 port = static_cast<u8>(env.port);
    std::memcpy(buf.virtualInfo, m.ucVirtualInfo, sizeof m.ucVirtualInfo);
    // The four partial-good pages lie one after another in one buffer; super-die mode makes none
    // and leaves the cleared region.
    const std::vector<u8>& pg = pages.page[kPagePartialGood];
    if (!pg.empty()) {
        const size_t pageBytes = std::min(vRM_PageBytes(env.geo), kTableSlotBytes);
        for (int i = 0; i < kPartialGoodPages && (i + 1) * pageBytes <= pg.size(); ++i)
            std::memcpy(buf.image + kImgPartialGood + i * kTableSlotBytes,
                        pg.data() + i * vRM_PageBytes(env.geo), pageBytes);
    }
    for (u8 ch = 0; ch < env.geo.C; ++ch) {
        const u32 slot = ch * static_cast<u32>(kTableSlotBytes);
        CopyPage(buf.image, kImgDefect + slot, pages.page[kPageDefect + ch]);
        CopyPage(buf.image, kImgEarly + slot, pages.page[kPageEarly + ch]);
        CopyPage(buf.image, kImgRemap + slot, pages.page[kPageRemap + ch]);
        CopyPage(buf.image, kImgVirtRemap + slot, pages.page[kPageVirtRemap + ch]);
        CopyPage(buf.image, kImgSystem + slot, pages.page[kPageSystem + ch]);
        if (!env.set.RemapEnable) continue;
        if (!vRM_VerifyRemapTable(port, ch, pages, m)) {
            if (env.PftLines())
                DebugLogPrintFile(m.pPftLog, "\n===[%d] Verify Normal Remap Table Fail CH[%d]===\n", env.port,
                                  ch);
            return false;
        }
        if (!env.set.EnPartialGood && !vRM_VerifyVirtRemapTable(port, ch, pages, m)) {
            if (env.PftLines())
                DebugLogPrintFile(m.pPftLog, "\n===[%d] Verify Virt Remap Table Fail CH[%d]===\n", env.port,
                                  ch);
            return false;
        }
    }
    return true;
}

// Steps 2 to 18 of one run on an open model; the caller clears the model and closes the log.
bool Generate(_VectorInfo& m, BadList& list, const SysTableBufSet& buf, RemapPortState& port,
              const RemapStepSet& st) {
    const RemapEnv& env = m.env;
    const RemapGeometry& g = env.geo;
    const RemapSettings& s = env.set;
    RemapCountSet counts{};

    if (s.RdPerPlaneBad > 0 && !st.countPlaneBadBlocks(env, list)) return false;
    if (env.Type24Tail() && !vRM_MarkType24LastSbu(env, list)) return false;
    st.buildDefRecords(list, m);
    st.initSbuInfo(m);
    vRM_InitExtSbuInfo(m);

    Header(m, "\n==[%d]Original Defect Block State Map==\n");
    vRM_PrintDefectStateMap(m);
    if (g.E > 0) vRM_PrintExtBlockStateMap(m);
    Header(m, "\n===[%d] Original Defect Ratio===\n");
    vRM_CalcDefectRatio(m, DefRatioSet(buf.ratio));

    m.ucLdrBlock[0] = LoaderBlockForRules(port.loaderBlock[0]);
    m.ucLdrBlock[1] = LoaderBlockForRules(port.loaderBlock[1]);

    if (s.RemapEnable) {
        if (!RemapSteps(m, port, st)) return false;
    } else {
        std::memset(m.ucVirtualInfo, 0, sizeof m.ucVirtualInfo);
    }

    Header(m, "\n===[%d] Early Defect Ratio===\n");
    vRM_CalcDefectRatio(m, DefRatioSet(buf.ratio + DefRatioSet::kBytes));
    // From here the list buffer holds the error records of the checks.
    ErrorInfoList errors(reinterpret_cast<u8*>(list.data()), list.words() * sizeof(u32));
    bool result = vRM_CheckEarlyRatio(m, buf.ratio, errors);
    if (s.EnPartialGood == 1) {
        Header(m, "\n===[%d] Bad Info After Remap===\n");
        result = vRM_CheckCapacity(m, port.slc, errors);
    }
    if (!result) return false;

    if (!(s.DisableMptLog & 0x02)) vRM_PrintDetailMap(m);

    // The pages live only for this run.
    auto pages = std::make_unique<TablePageSet>();
    if (!GeneratePages(m, counts, *pages, port.slc.wHSPD_BLK_Qnty_Count)) return false;
    if (s.RemapEnable) {
        Header(m, "\n===[%d] Check Remap Amount===\n");
        if (!vRM_CheckRemapAmount(m, counts, errors)) return false;
    }
    return PlacePages(m, *pages, buf);
}

}  // namespace

bool vRM_RemapProcess(const RemapEnv& env, BadList& list, const SysTableBufSet& buf, RemapPortState& port,
                      const RemapStepSet& steps) {
    // A geometry the tables cannot describe is refused before any work, with its reason.
    RemapGeometry checked = env.geo;
    if (!vRM_CheckGeometry(checked)) return false;
    // Without the capacity calculation's needs the partial-good capacity check would ask for
    // nothing and pass every drive.
    if (env.set.EnPartialGood == 1 && !env.set.CapacityNeedsKnown()) {
        DebugLogPrint("[%d] Remap: partial-good mode without the capacity's firmware and data block units\n",
                      env.port + 1);
        return false;
    }
    // A page that would not fit its slot of the image cannot be placed at all.
    if (vRM_PageBytes(env.geo) > kTableSlotBytes) {
        DebugLogPrint("[%d] Remap: a page of %zu bytes does not fit the table image's %zu-byte slots\n",
                      env.port + 1, vRM_PageBytes(env.geo), kTableSlotBytes);
        return false;
    }
    // Nothing of an earlier drive may reach this one: every byte of the image is this run's.
    std::memset(buf.image, 0, kSysTableImageBytes);
    port.slc = FixSlcRegion{};

    // The model is large (one state block per SBU); it lives on the heap for the run.
    auto m = std::make_unique<_VectorInfo>();
    m->env = env;
    if (env.set.DumpPftFile) {
        const std::filesystem::path path = vRM_PortLogPath(env, "PFT");
        m->pPftLog = std::fopen(path.c_str(), "a");
        // The PFT log is the host's record; a folder problem on the host does not fail the drive.
        if (!m->pPftLog) DebugLogPrint("2. Create File Fail. errno=%d\n", errno);
    }

    const bool result = Generate(*m, list, buf, port, steps);

    vRM_ClearVectorInfo(*m);
    Header(*m, "\n===[%d] REMAP PROCESS IS DONE===\n");
    if (m->pPftLog) std::fclose(m->pPftLog);
    return result;
}

bool vRM_RemapProcess(int port, BadList& list, const SysTableBufSet& bufSet) {
    if (port < 0 || port >= kMaxPorts) return false;
    _AP_Instance& rec = AP_Instance[port];
    RemapEnv env;
    if (!vRM_MakeRemapEnv(port, std::string_view(rec.szDriveSN, strnlen(rec.szDriveSN, sizeof rec.szDriveSN)),
                          env))
        return false;
    RemapPortState state;
    state.loaderBlock[0] = rec.aLoaderBlockNo[0];
    state.loaderBlock[1] = rec.aLoaderBlockNo[1];
    state.prevHspdBound = rec.wHSPDBound;
    const bool result = vRM_RemapProcess(env, list, bufSet, state);
    // A run that ends before the scan still leaves this drive's (cleared) values, not the previous ones.
    vRM_StoreFixSlcRegion(port, state.slc);
    return result;
}
