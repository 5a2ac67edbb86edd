/*
 * Sets up one port's remap environment and provides the basic operations on the model and the
 * bad-block list. The process-wide records are copied into the environment first; the geometry
 * check then runs on that copy and derives the bank and SBU totals that later loops rely on.
 * Lookups by SBU go through a position index that is rebuilt on demand, so code that adds or sorts
 * records need not maintain it on each change. Pointers returned by the lookups go stale once
 * their vector grows or is sorted.
 */
#include "KQLib/images/V_RemapModel.h"

#include <cstring>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "platform/Paths.h"

// The first failing test supplies the logged reason. K and N are outputs and mean nothing after a
// false return.
bool vRM_CheckGeometry(RemapGeometry& geo) {
    const char* why = nullptr;
    if (geo.C == 0 || geo.C > kRmMaxCh)
        why = "channel count";
    else if (geo.ucBankNum == 0 || geo.Luns == 0 || geo.ucBankNum > kRmMaxLunBanks ||
             geo.ucBankNum * geo.Luns > kRmMaxBank)
        why = "bank count";
    else if (geo.P != 1 && geo.P != 2 && geo.P != 4)
        why = "plane count";
    else if (geo.SectorPerPage == 0)
        why = "page size";
    // The divisions below need Luns and P to be nonzero, which the tests above have settled.
    if (!why) {
        geo.K = static_cast<u8>(geo.ucBankNum * geo.Luns);
        // Plane block numbers (SBU x P + plane) go into 16-bit table fields, and the remap
        // verification counts at most 8,192 plane blocks per LUN.
        const u32 blocks = geo.TotalBlock / geo.Luns + geo.E;
        // A remainder too small for a whole SBU is dropped: 4200 blocks on 2 LUNs with E = 42 give
        // 2142 plane blocks, and with 4 planes 535 SBUs.
        const u32 n = blocks / geo.P;
        if (blocks > kRmMaxLunBlocks)
            why = "more than 8192 plane blocks per LUN";
        else if (n == 0 || geo.S == 0 || geo.S > n)
            why = "block unit count";
        else
            geo.N = static_cast<u16>(n);
    }
    if (why) {
        DebugLogPrint("Remap: flash geometry not usable (%s): CH=%d BANK=%d LUN=%d PLANE=%d BLK=%d\n", why,
                      geo.C, geo.ucBankNum, geo.Luns, geo.P, geo.TotalBlock);
        return false;
    }
    return true;
}

bool vRM_IsSuperDie() {
    return AP_INIState.EnSuperDie == 1 && AP_Flash.ucLun > 1;
}

bool vRM_MakeRemapEnv(int port, std::string_view driveSN, RemapEnv& env) {
    // Nothing from an earlier run survives in a reused environment. driveSN must not view env's
    // own string, which is replaced here.
    env = RemapEnv{};
    env.port = port;
    env.sDriveSN = std::string(driveSN);
    env.programFolder = platform::ProgramFolder();

    RemapGeometry& g = env.geo;
    g.C = AP_FlashSet.ucChannel;
    g.ucBankNum = AP_FlashSet.ucBankNum;
    g.Luns = AP_Flash.ucLun;
    g.P = AP_FlashSet.ucPlanes;
    g.TotalBlock = AP_Flash.wTotalBlock;
    g.S = AP_Flash.wSBUNum;
    g.E = AP_Flash.wCEExtendBlock;
    g.U = AP_Flash.wExtendBlockUnit;
    g.SectorPerPage = AP_Flash.ucSectorPerPage;
    std::memcpy(g.ucCEMap, AP_INIState.ucCEMap, sizeof g.ucCEMap);
    std::memcpy(g.FwBankSet, AP_INIState.FwBankSet, sizeof g.FwBankSet);
    std::memcpy(g.bBank_Ch_Remap, AP_INIState.bBank_Ch_Remap, sizeof g.bBank_Ch_Remap);
    g.SuperDie = vRM_IsSuperDie();

    RemapSettings& s = env.set;
    s.RemapFilter = AP_INIState.RemapFilter;
    s.RemapThreshold = AP_INIState.RemapThreshold;
    s.VirtRemapThreshold = AP_INIState.VirtRemapThreshold;
    s.RmpPartialTHR = AP_INIState.RmpPartialTHR;
    s.PartialRemapPolicy = AP_INIState.PartialRemapPolicy;
    s.EnPartialGood = AP_INIState.EnPartialGood;
    s.LunNumCount = AP_INIState.LunNumCount;
    s.NandClass = AP_INIState.NandClass;
    s.EnN38ALast3BUBad = AP_INIState.EnN38ALast3BUBad;
    s.DisableMptLog = AP_INIState.DisableMptLog;
    s.RdPerPlaneBad = AP_INIState.RdPerPlaneBad;
    s.EnLoadDefectFromFile = AP_INIState.EnLoadDefectFromFile;
    s.DumpPftFile = AP_DevSet.DumpPftFile;
    s.RemapEnable = AP_FwFunc.bSwitch[2];
    s.MptFunBitMap = AP_INIState.MptFunBitMap;
    s.EnRemapPartialGoodInSLC = AP_INIState.EnRemapPartialGoodInSLC;
    s.FwPerPlaneBad = AP_INIState.wPerPlaneBad;
    s.QBT_Qnty = AP_INIState.QBT_Qnty;
    s.FwLogBlkUnitQnty = AP_INIState.FwLogBlkUnitQnty;
    s.FWblkQnty = AP_INIState.FWblkQnty;
    s.HspdSbuCount = AP_INIState.wHSPDCFixRation;
    s.LastBadRation = AP_INIState.LastBadRation;
    s.RmpPoolRatio = AP_INIState.RmpPoolRatio;
    s.FwNeedBU = AP_OtSet.wFwNeedBU;
    s.TotalNeedDataBU = AP_OtSet.dwTotalNeedDataBU;
    // The check comes last because it works on the copied values; on false the environment is
    // filled but must not be used.
    return vRM_CheckGeometry(g);
}

// The scan stops at the capacity, so a list without a terminator is not read past its buffer. The
// words 5, 7, 0, 9 count as 2.
size_t BadList::Count() const {
    size_t n = 0;
    const size_t cap = Capacity();
    while (n < cap && w_[n] != 0) ++n;
    return n;
}

// count must be the current length: a smaller one cuts the list short, a larger one leaves e
// behind the terminator. In a buffer of 4 words position 2 is the last that is accepted. e must
// not be 0, which would end the list.
bool BadList::AppendAt(size_t count, u32 e) {
    if (count >= Capacity()) return false;
    w_[count] = e;
    w_[count + 1] = 0;
    return true;
}

void vRM_ClearVectorInfo(_VectorInfo& m) {
    for (int ch = 0; ch < kRmMaxCh; ++ch)
        for (int b = 0; b < kRmMaxBank; ++b) {
            m.vDefect[ch][b].clear();
            m.vExtDefect[ch][b].clear();
            m.vVirtRemap[ch][b].clear();
            for (int p = 0; p < kRmMaxPlane; ++p) {
                m.vRemap[ch][b][p].clear();
                m.vReserveRemap[ch][b][p].clear();
            }
        }
    m.vSbuInfo.clear();
    m.vExtSbuInfo.clear();
    // An empty index makes the next lookup rebuild it, and the cleared flag below forces a full
    // recount.
    m.sbuPos.clear();
    m.sbuPosSize = 0;
    m.countsCurrent = false;
}

void vRM_IndexSbuInfo(_VectorInfo& m) {
    m.sbuPos.assign(65536, 0);
    // Going backwards lets the first of several records win: for an SBU at positions 2 and 5 the
    // slot gets 6, then 3.
    for (size_t i = m.vSbuInfo.size(); i-- > 0;) m.sbuPos[m.vSbuInfo[i].wSbu] = static_cast<u32>(i + 1);
    m.sbuPosSize = m.vSbuInfo.size();
}

SuperBlockBadInfo* vRM_FindSbuInfo(_VectorInfo& m, u16 sbu) {
    // Records are only added or removed, which changes the size, or reordered by a sort, which
    // moves them: either way a stale index is noticed here and rebuilt.
    if (m.sbuPos.size() != 65536 || m.sbuPosSize != m.vSbuInfo.size()) vRM_IndexSbuInfo(m);
    u32 pos = m.sbuPos[sbu];
    // The sizes match here, so the position is in range, but a sort may have put another SBU
    // there.
    if (pos != 0 && m.vSbuInfo[pos - 1].wSbu != sbu) {
        vRM_IndexSbuInfo(m);
        pos = m.sbuPos[sbu];
    }
    return pos ? &m.vSbuInfo[pos - 1] : nullptr;
}

SuperBlockBadInfo* vRM_FindExtSbuInfo(_VectorInfo& m, u16 sbu) {
    // The extended records are one per SBU from S upwards, in order.
    const u32 guess = static_cast<u32>(sbu) - m.env.geo.S;
    // Below S the subtraction wraps, hence the separate test. With S = 500, SBU 503 is expected at
    // position 3.
    if (sbu >= m.env.geo.S && guess < m.vExtSbuInfo.size() && m.vExtSbuInfo[guess].wSbu == sbu)
        return &m.vExtSbuInfo[guess];
    // If the records are not in that order, a linear search still finds the SBU.
    for (auto& r : m.vExtSbuInfo)
        if (r.wSbu == sbu) return &r;
    return nullptr;
}
