#include "KQLib/images/V_RemapList.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <string>
#include <unordered_map>

#include "KQLib/log/DebugLog.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace {

// Moves the non-zero entries of the first n words to the front in their order and zeroes the
// rest of the n words, then gives the list the same pause as every compaction.
void CompactList(BadList& list, size_t n) {
    size_t out = 0;
    for (size_t i = 0; i < n; ++i)
        if (list[i] != 0) list[out++] = list[i];
    for (size_t i = out; i < n; ++i) list[i] = 0;
    platform::clock().SleepMs(10);
}

void LogListFull(const char* step, size_t capacity) {
    DebugLogPrint("Remap: bad list full (%zu entries) during %s\n", capacity, step);
}

}  // namespace

void vRM_MergeBadList(BadList& list) {
    const size_t n = list.Count();
    // The first live entry of each (die, unit) takes in every later one: equal entries are
    // dropped, others are ANDed into it. When the AND leaves it zero it no longer counts as an
    // entry, and the next entry of that key takes its place.
    std::unordered_map<u32, size_t> first;
    first.reserve(n * 2);
    for (size_t k = 0; k < n; ++k) {
        const u32 e = list[k];
        if (e == 0) continue;
        auto [it, inserted] = first.try_emplace(e & kBadRecKeyMask, k);
        if (inserted) continue;
        u32& head = list[it->second];
        if (head == 0) {
            it->second = k;
            continue;
        }
        if (head != e) head &= e;
        list[k] = 0;
    }
    CompactList(list, n);
}

void vRM_RemoveBankBadList(BadList& list, u8 dieByte) {
    const size_t n = list.Count();
    for (size_t i = 0; i < n; ++i)
        if (BadRecDie(list[i]) == dieByte) list[i] = 0;
    CompactList(list, n);
}

void vRM_RemoveMissingBankBadList(const RemapEnv& env, BadList& list, const u8 prevDieMap[32],
                                  u8 lun1StartBank) {
    for (int i = 0; i < 32; ++i) {
        const u8 id = prevDieMap[i];
        if (id == 0xFF) continue;
        bool kept = false;
        for (int ch = 0; ch < 4 && !kept; ++ch)
            for (int b = 0; b < 8 && !kept; ++b)
                kept = env.geo.bBank_Ch_Remap[ch][b] != 0xFF && env.geo.bBank_Ch_Remap[ch][b] == id;
        if (kept) continue;
        const int ch = i / 8;
        const int b = i % 8;
        DebugLogPrint("REM C:%d B:%d Bad List\n", ch, b);
        vRM_RemoveBankBadList(list, DieByte(static_cast<u8>(ch), static_cast<u8>(b)));
        if (env.geo.Luns > 1) {
            const int b1 = b + lun1StartBank;
            DebugLogPrint("REM LUN1 C:%d B:%d  Bad List\n", ch, b1);
            // A bank number that does not fit the die byte names no die of the list.
            if (b1 <= 0x3F) vRM_RemoveBankBadList(list, DieByte(static_cast<u8>(ch), static_cast<u8>(b1)));
        }
    }
}

bool vRM_MarkType24LastSbu(const RemapEnv& env, BadList& list) {
    const RemapGeometry& g = env.geo;
    const int n = static_cast<int>(list.Count());
    // found[k][die byte]: unit N-3+k already has an entry of that die.
    std::vector<std::array<bool, 256>> found(3);
    for (auto& f : found) f.fill(false);
    for (int i = 0; i < n; ++i) {
        const int k = BadRecBU(list[i]) - (g.N - 3);
        if (k < 0 || k > 2) continue;
        list[i] = (list[i] & kBadRecKeyMask) | (static_cast<u32>(BB_FLAG_DEFECT) << 16);
        found[k][BadRecDie(list[i])] = true;
    }
    // Every present die gets the three units bad, also where another die already had them.
    size_t count = static_cast<size_t>(n);
    for (int k = 0; k < 3; ++k) {
        const int unit = g.N - 3 + k;
        if (unit < 0) continue;
        for (int ch = 0; ch < g.C; ++ch)
            for (int b = 0; b < g.K; ++b) {
                if (!g.Present(ch, b) || found[k][DieByte(static_cast<u8>(ch), static_cast<u8>(b))]) continue;
                if (!list.AppendAt(count, MakeBadRec(static_cast<u16>(unit), BB_FLAG_DEFECT,
                                                     static_cast<u8>(ch), static_cast<u8>(b)))) {
                    LogListFull("the NandClass 24 tail marks", list.Capacity());
                    return false;
                }
                ++count;
            }
    }
    return true;
}

bool vRM_CountPlaneBadBlocks(const RemapEnv& env, BadList& list) {
    const RemapGeometry& g = env.geo;
    const u8 planeMask = g.PlaneMask();
    vRM_MergeBadList(list);

    u16 cnt[kRmMaxCh][kRmMaxBank][kRmMaxPlane] = {};
    size_t count = list.Count();
    // Bad planes already in the list per (die, unit), kept up to date while padding.
    std::unordered_map<u32, u8> badPlanes;
    badPlanes.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        const u32 e = list[i];
        const u8 bad = static_cast<u8>(~BadRecGid(e) & planeMask);
        badPlanes[e & kBadRecKeyMask] |= bad;
        const u8 bank = BadRecBank(e);
        if (bank >= kRmMaxBank) continue;  // no die of the flash can have it
        for (int p = 0; p < g.P; ++p)
            if (bad & (1u << p)) ++cnt[BadRecCh(e)][bank][p];
    }
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            for (int p = 0; p < g.P; ++p)
                DebugLogPrint("C:%d B:%d P:%d BB_CNT= %d\n", ch, b, p, cnt[ch][b][p]);
        }

    const u16 target = env.set.RdPerPlaneBad;
    int short_ = 0;  // (die, plane) pairs still below the target
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b)
            if (g.Present(ch, b))
                for (int p = 0; p < g.P; ++p) short_ += cnt[ch][b][p] < target;
    for (int u = g.N - 1; u >= 4 && short_ > 0; --u) {
        for (int ch = 0; ch < g.C; ++ch)
            for (int b = 0; b < g.K; ++b) {
                if (!g.Present(ch, b)) continue;
                const u32 key = MakeBadRec(static_cast<u16>(u), 0, static_cast<u8>(ch), static_cast<u8>(b));
                for (int p = 0; p < g.P; ++p) {
                    if (cnt[ch][b][p] >= target) continue;
                    auto it = badPlanes.find(key);
                    if (it != badPlanes.end() && (it->second & (1u << p))) continue;
                    const u8 gid = static_cast<u8>((planeMask & ~(1u << p)) | BB_FLAG_PADDED);
                    if (!list.AppendAt(count, key | (static_cast<u32>(gid) << 16))) {
                        LogListFull("the per-plane padding", list.Capacity());
                        return false;
                    }
                    ++count;
                    badPlanes[key] |= static_cast<u8>(1u << p);
                    if (++cnt[ch][b][p] == target) --short_;
                }
            }
    }
    vRM_MergeBadList(list);
    return true;
}

int vRM_InsertBadList(u32 entry, BadList& list) {
    const size_t cap = list.Capacity();
    size_t i = 0;
    for (; i < cap && list[i] != 0; ++i) {
        if ((list[i] & kBadRecKeyMask) == (entry & kBadRecKeyMask)) {
            list[i] = (list[i] & entry & ~0x00F00000u) | (entry & 0x00F00000u);
            return 0;
        }
    }
    if (!list.AppendAt(i, entry)) {
        DebugLogPrint("Remap: bad list full (%zu entries), entry %08X not added\n", cap, entry);
        return -1;
    }
    return 1;
}

void vRM_BuildDefRecords(const BadList& list, _VectorInfo& m) {
    const RemapGeometry& g = m.env.geo;
    const size_t n = list.Count();
    for (size_t i = 0; i < n; ++i) {
        const u32 e = list[i];
        const u16 bu = BadRecBU(e);
        if (bu >= g.N) continue;
        const u8 ch = BadRecCh(e);
        const u8 b = BadRecBank(e);
        if (ch >= g.C || b >= g.K || !g.Present(ch, b)) {
            DebugLogPrint("Remap: entry %08X dropped: die C:%d B:%d is not in the die map\n", e, ch, b);
            continue;
        }
        const MptDefRecord r{bu, BadRecGid(e), BadRecDie(e), 0};
        (bu < g.S ? m.vDefect : m.vExtDefect)[ch][b].push_back(r);
    }
    // Ascending units, list order kept among equal units.
    auto byUnit = [](const MptDefRecord& a, const MptDefRecord& b) { return a.wBlockUnit < b.wBlockUnit; };
    for (int ch = 0; ch < kRmMaxCh; ++ch)
        for (int b = 0; b < kRmMaxBank; ++b) {
            std::stable_sort(m.vDefect[ch][b].begin(), m.vDefect[ch][b].end(), byUnit);
            std::stable_sort(m.vExtDefect[ch][b].begin(), m.vExtDefect[ch][b].end(), byUnit);
        }
}

namespace {

SuperBlockBadInfo FreshSbu(u16 sbu) {
    SuperBlockBadInfo r{};
    r.wSbu = sbu;
    std::memset(r.ucState, BLK_GOOD, sizeof r.ucState);
    return r;
}

// Marks the bad planes of the defect records of every present die with a unit in [first, last)
// into records[slot[unit - first]].
void CollectSbuStates(const _VectorInfo& m, const std::vector<MptDefRecord> (&defects)[kRmMaxCh][kRmMaxBank],
                      u16 first, u16 last, const std::vector<i32>& slot, SuperBlockBadInfo* records) {
    const RemapGeometry& g = m.env.geo;
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b) {
            if (!g.Present(ch, b)) continue;
            for (const MptDefRecord& d : defects[ch][b]) {
                if (d.wBlockUnit < first || d.wBlockUnit >= last) continue;
                SuperBlockBadInfo& r = records[slot[d.wBlockUnit - first]];
                for (int p = 0; p < g.P; ++p) {
                    if (d.bGid & (1u << p)) continue;
                    r.ucState[ch][b][p] = BLK_BAD;
                    ++r.wBadCount;
                    if (g.SuperDie) ++(b < g.ucBankNum ? r.wBadCountL0 : r.wBadCountL1);
                }
            }
        }
}

}  // namespace

void vRM_InitSbuInfo(_VectorInfo& m) {
    const RemapGeometry& g = m.env.geo;
    // Which units have a record on a present die; their records are made in ascending order.
    std::vector<i32> slot(g.N, -1);
    for (int ch = 0; ch < g.C; ++ch)
        for (int b = 0; b < g.K; ++b)
            if (g.Present(ch, b))
                for (const MptDefRecord& d : m.vDefect[ch][b])
                    if (d.wBlockUnit < g.N) slot[d.wBlockUnit] = 0;
    // The passes add all-good units later; room for every unit saves moving the records then.
    m.vSbuInfo.reserve(m.vSbuInfo.size() + g.N);
    const size_t base = m.vSbuInfo.size();
    for (u32 i = 0; i < g.N; ++i) {
        if (slot[i] < 0) continue;
        slot[i] = static_cast<i32>(m.vSbuInfo.size() - base);
        m.vSbuInfo.push_back(FreshSbu(static_cast<u16>(i)));
    }
    CollectSbuStates(m, m.vDefect, 0, g.N, slot, m.vSbuInfo.data() + base);
    m.countsCurrent = false;
    vRM_IndexSbuInfo(m);
}

void vRM_InitExtSbuInfo(_VectorInfo& m) {
    const RemapGeometry& g = m.env.geo;
    if (m.env.PftLines()) DebugLogPrintFile(m.pPftLog, "Init Ext SBU Info\n");
    if (g.N <= g.S) return;
    std::vector<SuperBlockBadInfo> records;
    std::vector<i32> slot;
    records.reserve(g.N - g.S);
    for (u32 i = g.S; i < g.N; ++i) {
        slot.push_back(static_cast<i32>(records.size()));
        records.push_back(FreshSbu(static_cast<u16>(i)));
    }
    CollectSbuStates(m, m.vExtDefect, g.S, g.N, slot, records.data());
    m.vExtSbuInfo.insert(m.vExtSbuInfo.end(), records.begin(), records.end());
    m.countsCurrent = false;
}

namespace {

// One whitespace-separated item of the defect list file as "%X" reads it: hexadecimal digits
// with an optional "0x" in front. False for anything else or a value above 32 bits.
bool ParseHexItem(const std::string& item, u32& value) {
    const char* first = item.data();
    const char* last = item.data() + item.size();
    if (item.size() > 2 && item[0] == '0' && (item[1] == 'x' || item[1] == 'X')) first += 2;
    // from_chars takes no sign or prefix of its own and refuses values above 32 bits.
    const auto [ptr, ec] = std::from_chars(first, last, value, 16);
    return ec == std::errc() && ptr == last;
}

}  // namespace

bool vRM_LoadDefListFile(const RemapEnv& env, BadList& list) {
    const std::filesystem::path path = platform::JoinUnder(env.programFolder, kDefListFileName);
    std::ifstream in;
    std::error_code ec;
    // A folder of that name opens but reads as an empty list; it counts as missing.
    if (!path.empty() && std::filesystem::is_regular_file(path, ec)) in.open(path);

    // The list read from the drive is dropped whatever the file holds.
    const size_t pageWords = std::min<size_t>(env.geo.SectorPerPage * 512u / 4u, list.words());
    std::fill(list.data(), list.data() + pageWords, 0u);
    platform::clock().SleepMs(10);

    if (!in.is_open()) {
        DebugLogPrint("Load File Fail\n");
        return false;
    }
    DebugLogPrint("Load From File\n");
    const size_t limit = std::min(env.geo.PageEntries(), list.Capacity());
    size_t count = 0;
    std::string item;
    const char* failure = nullptr;
    while (in >> item) {
        u32 v = 0;
        if (!ParseHexItem(item, v)) {
            failure = "an item that is not a hexadecimal entry";
            break;
        }
        DebugLogPrint("%08X\n", v);
        if (v == 0) {
            // A zero entry ends the list; nothing after it could be seen.
            if (in >> item) DebugLogPrint("Load From File: entries after a zero entry are ignored\n");
            break;
        }
        if (count >= limit) {
            failure = "more entries than one page holds";
            break;
        }
        list[count++] = v;
    }
    if (!failure && in.bad()) failure = "a read error";
    if (failure) {
        DebugLogPrint("Load File Fail: %s holds %s\n", kDefListFileName, failure);
        std::fill(list.data(), list.data() + pageWords, 0u);
        return false;
    }
    return true;
}

std::filesystem::path vRM_PortLogPath(const RemapEnv& env, std::string_view kind) {
    const std::string sn = platform::SafeFileNamePart(env.sDriveSN);
    const std::tm t = platform::clock().LocalTime();
    char name[160];
    std::snprintf(name, sizeof name, "%.*s_%d_%s_%02d%02d%02d%02d.log", static_cast<int>(kind.size()),
                  kind.data(), env.port, sn.c_str(), t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min);
    return platform::JoinUnder(env.programFolder, "log") / name;
}

void vRM_WriteOriginalGdpList(const RemapEnv& env, const BadList& list, u8 pftMode) {
    if (!env.set.DumpPftFile) return;
    DebugLogPrint("PFT MODE=0x%X\n", pftMode);
    const char* kind = (pftMode & 0x01) ? "ERA" : (pftMode & 0x20) ? "RDT" : (pftMode & 0x04) ? "L2E" : "FAC";
    const TextDump dump(vRM_PortLogPath(env, kind).string(), platform::StaleTemporaries::RemovedBeforeTheRun);
    std::FILE* f = dump.file();
    if (!f) return;
    DebugLogPrint("===[%d] Original GDP List===\n", env.port);

    // By unit, then channel, then bank; list order among entries of one die and unit.
    const RemapGeometry& g = env.geo;
    const size_t n = list.Count();
    std::vector<u32> order;
    order.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const u32 e = list[i];
        const u8 ch = BadRecCh(e);
        const u8 b = BadRecBank(e);
        if (BadRecBU(e) < g.N && ch < g.C && b < g.K && g.Present(ch, b))
            order.push_back(static_cast<u32>(i));
    }
    auto sortKey = [&](u32 i) { return (static_cast<u32>(BadRecBU(list[i])) << 8) | BadRecDie(list[i]); };
    std::stable_sort(order.begin(), order.end(), [&](u32 a, u32 b) { return sortKey(a) < sortKey(b); });
    if (env.PftLines()) {
        for (u32 i : order) DebugLogPrintFile(f, "%08X\n", list[i]);
        DebugLogPrintFile(f, "\nCOUNT=%d\n", static_cast<int>(order.size()));
    }
}
