/*
 * Turns a typed capacity in GB and the flash geometry into a sector count, a spare ratio, a
 * block-unit budget per die and bad-block thresholds. CapacityInputsFromRecords copies the global
 * settings records into a CapacityInputs, CalcCapacityRatio works on that copy, and
 * StoreCapacityOutputs writes the outcome back. The calculation checks its input in a fixed order
 * and leaves at the first problem through Stop, whose result carries default outputs. The caller
 * must test ok() before storing, because CapacityOutputs itself holds no sign of failure. The
 * rewrite flag selects a second set of rounding and threshold rules.
 */
#include "KQLib/forms/CapacityRatio.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"

namespace {

constexpr u8 kSLC = 0, kMLC = 1, kQLC = 3;
constexpr i64 kU16Max = std::numeric_limits<u16>::max();

// Real-number expressions run in extended precision. Rounding up goes through single precision
// first, as the firmware's own sizing does; the rewrite program rounds its quotients in double.
class Arith {
public:
    explicit Arith(bool rewrite) : rewrite_(rewrite) {}
    // The cast narrows before the rounding up, so a tiny excess can vanish: 100.000001 becomes 100
    // in single precision and stays 100, while double keeps the excess and gives 101.
    i64 Ceil(long double x) const {
        return rewrite_ ? static_cast<i64>(std::ceil(static_cast<double>(x)))
                        : static_cast<i64>(std::ceil(static_cast<float>(x)));
    }

private:
    bool rewrite_;
};

CapacityResult Stop(CapacityMessage code, std::string message) {
    CapacityResult r;
    r.code = code;
    r.message = std::move(message);
    return r;
}

// A whole real number, blanks around it allowed; anything else is not a capacity.
bool ParseCapacity(const std::string& text, long double& value) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    const std::string t = text.substr(b, e - b);
    if (t.empty()) return false;
    // strtold reads as far as it can, so its end pointer must reach the end of the trimmed text:
    // "240GB" stops after 240 and is refused. It also accepts "inf" and "nan", which the finite
    // test turns away.
    char* end = nullptr;
    value = std::strtold(t.c_str(), &end);
    return end == t.c_str() + t.size() && std::isfinite(value);
}

// The pages of a block that hold data in the chosen cell use.
u32 RawPageCount(const CapacityInputs& in) {
    // The steps apply one after the other, not as alternatives, and whole-number division drops
    // remainders: 768 pages of cell type 2 in pureSLC use give 256, while pureMLC turns 1000 into
    // 333 * 2 = 666.
    u32 n = in.rawPages;
    if (in.pureSLC) n /= in.cellType == kMLC ? 2 : in.cellType == 2 ? 3 : in.cellType == kQLC ? 4 : 1;
    if (in.pureMLC) n = n / 3 * 2;
    if (in.cellType == kSLC) n /= 4;
    return n;
}

// Unlike RawPageCount, this starts from the chosen geometry, lets pureSLC win over pureMLC, and
// for SLC begins again from pagesPerBlock, so the earlier divisions have no effect there.
u32 BlockPages(const CapacityInputs& in) {
    u32 n = in.pagesPerBlock;
    if (in.pureSLC)
        n /= in.cellType == kQLC ? 4 : in.cellType == kMLC ? 2 : 3;
    else if (in.pureMLC)
        n = n / 3 * 2;
    if (in.cellType == kSLC) n = in.pagesPerBlock / 4u;
    return n;
}

// Returns the first zero in table order. The derived entries are needed because truncation can
// make a zero from non-zero inputs: 3 blocks over 4 LUNs are 0 blocks per LUN.
std::optional<std::string> ZeroDivisor(const CapacityInputs& in) {
    // The whole table is computed before the loop runs, so the last two entries guard their own
    // divisions. A zero in lunsPerCE or planes is still named correctly, since its own entry
    // stands earlier.
    const struct {
        long long value;
        const char* what;
    } divisors[] = {
        {in.lunsPerCE, "LUNs per CE"},
        {in.lunCount, "the dies in use (LunNumCount)"},
        {in.planes, "the planes"},
        {in.pageSizeKB, "the page size"},
        {in.sectorsPerPage, "the sectors per page"},
        {RawPageCount(in), "the data pages per block"},
        {BlockPages(in), "the pages per block"},
        {in.rawBlocks / std::max<int>(in.lunsPerCE, 1), "the blocks per LUN"},
        {in.planes ? in.blocks / in.planes / std::max<int>(in.lunsPerCE, 1) : 0, "the block units per die"}};
    for (const auto& d : divisors)
        if (d.value == 0) return std::string(d.what);
    return std::nullopt;
}

}  // namespace

// With pureSLC a 512 GB QLC entry becomes 128. The modes part at MLC: 256 normally, but a third
// (about 170.7) with rewrite.
float DefaultCapacityGB(float paraCapacityGB, u8 cellType, bool pureSLC, bool rewrite) {
    if (!pureSLC) return paraCapacityGB;
    if (rewrite) return paraCapacityGB / (cellType == kQLC ? 4.0f : 3.0f);
    return paraCapacityGB / (cellType == kQLC ? 4.0f : cellType == kMLC ? 2.0f : 3.0f);
}

// Each stage uses the values of the one before, so the order is fixed. The numbers in the comments
// below follow one drive without rewrite: 48 GB, 4 dies in use, 1 LUN per CE, 1200 blocks, 2
// planes, cell type 2, 768 pages per block, 16 KB pages of 32 sectors, and the default block-unit
// settings.
CapacityResult CalcCapacityRatio(const CapacityInputs& in) {
    using M = CapacityMessage;
    const Arith a(in.rewrite);
    const bool log = !in.quietLog;
    DebugLogPrint("CalcIDEMAtoRatio ButtonClick \n");
    if (!in.paraSectionExists) {
        const std::string section = StrFormat("PARA_%01d", in.lunCount);
        return Stop(
            M::NoParaSection,
            StrFormat("Para [%s] is not exist!!! Set IDEMA Fail, Please Check Para.ini \n", section.c_str()));
    }
    DebugLogPrint("1 ucChannel %d  ucBankNum %d\n", in.channels, in.banks);
    if (in.channels == 0 || in.banks == 0) return Stop(M::NoChannelOrCE, "Please Check CH/CE number");
    long double e = 0;
    // Only spaces and tabs count as empty here; other blanks, such as a lone line break, go on to
    // ParseCapacity and are reported as not a number.
    if (in.capacityText.find_first_not_of(" \t") == std::string::npos)
        return Stop(M::EmptyCapacity, "Please input a IDEMA capacity");
    if (!ParseCapacity(in.capacityText, e))
        return Stop(M::NotANumber, StrFormat("'%s' is not a valid IDEMA capacity", in.capacityText.c_str()));
    if (e == 0) return Stop(M::ZeroCapacity, "Please input a correct IDEMA capacity(not equal to 0)");
    if (e < 0)
        return Stop(
            M::NegativeCapacity,
            StrFormat("Please input a correct IDEMA capacity(%f)(greater than 0)", static_cast<double>(e)));
    if (const auto zero = ZeroDivisor(in))
        return Stop(M::BadGeometry, "The flash geometry cannot size the drive: " + *zero +
                                        " is 0. Please check the flash type and the die map.");

    CapacityResult r;
    CapacityOutputs& o = r.out;
    const u32 rawPageCount = RawPageCount(in);
    DebugLogPrint("AP_INIState.bLunNumCount=%d ,AP_INIState.wICBlock=%d\n", in.lunCount, in.rawBlocks);
    const u64 blocksPerLun = in.rawBlocks / in.lunsPerCE;
    // With 2048 sectors to the MB and 1024 MB to the GB this is a binary figure: 1200 * 4 / 1024 *
    // (768 * 32) / 2048 = 56.25. The inner cast keeps the fraction of the first division.
    o.rawCapacityGB = static_cast<float>(static_cast<long double>(blocksPerLun * in.lunCount) / 1024 *
                                         (u64{rawPageCount} * in.sectorsPerPage) / 2048);
    DebugLogPrint("Disk TotalSize=%f(f), CapacityG=%d\n", static_cast<double>(o.rawCapacityGB),
                  static_cast<int>(o.rawCapacityGB));
    o.fIDEMACapacity = static_cast<float>(e);
    DebugLogPrint("IDEMA Edit=%f(f)\n", static_cast<double>(o.fIDEMACapacity));
    if (in.capacityCombo && !in.rewrite) {
        // The fraction is dropped before the lookup, so 240.5 selects the item 240 at index 5. A
        // value without an item keeps index 0.
        const long long whole = static_cast<long long>(e);
        u8 index = 0;
        for (size_t i = 1; i < kCapacityItemsGB.size(); ++i)
            if (kCapacityItemsGB[i] == whole) index = static_cast<u8>(i);
        o.capacityIndex = index;
    }
    // With dieRemapDirty set this test is skipped, yet the ratio test further down still refuses a
    // capacity whose sectors exceed the raw ones by 0.1 % or more.
    if (!in.dieRemapDirty && e > o.rawCapacityGB)
        return Stop(M::AboveRaw,
                    StrFormat("Please input a correct IDEMA capacity(%f)(less than or equal to %f)",
                              static_cast<double>(e), static_cast<double>(o.rawCapacityGB)));

    // Sector count (IDEMA LBA1-03) and spare ratio.
    const long double sectors = e * 1953504 + 21168;
    // The bound is 2 to the power 64. Converting a larger real number to u64 is undefined, so the
    // test must precede the cast. For scale, 240 GB gives 240 * 1953504 + 21168 = 468862128
    // sectors.
    if (sectors >= 18446744073709551616.0L)
        return Stop(M::BudgetTooLarge,
                    StrFormat("The IDEMA capacity %f does not fit a sector count", static_cast<double>(e)));
    o.capacitySectors = static_cast<u64>(sectors);
    if (log) {
        DebugLogPrint("dwCapacitySector = %llu(10)  %llx(16)\n",
                      static_cast<unsigned long long>(o.capacitySectors),
                      static_cast<unsigned long long>(o.capacitySectors));
        DebugLogPrint("High = %08x(16)  , LOW = %08x(16)\n", static_cast<u32>(o.capacitySectors >> 32),
                      static_cast<u32>(o.capacitySectors));
    }
    const long double rawSectors = static_cast<long double>(in.lunCount) * rawPageCount * in.sectorsPerPage *
                                   static_cast<long double>(blocksPerLun);
    const long double resRatio = 100 - static_cast<long double>(o.capacitySectors) * 100 / rawSectors;
    // Cut, not rounded, to tenths of a percent: 48 GB take 93789360 of 117964800 raw sectors,
    // which leaves 20.49 % and gives 204.
    const long double ratio = std::trunc(resRatio * 10);
    if (log) {
        DebugLogPrint("================ fResRatio=%f,\n", static_cast<double>(resRatio));
        DebugLogPrint("================ iRatio=%d,\n", static_cast<int>(ratio));
    }
    if (ratio < 0 || ratio > kU16Max)
        return Stop(M::AboveRaw,
                    StrFormat("Please input a correct IDEMA capacity(%f)(less than or equal to %f)",
                              static_cast<double>(e), static_cast<double>(o.rawCapacityGB)));
    o.resPercentage = static_cast<u16>(ratio);

    // Block units of one die.
    const u32 pages = BlockPages(in);
    // A block unit spans the planes of a die: 1200 / 2 / 1 = 600. ZeroDivisor has tested the same
    // quotient, so the defect ratio can divide by it.
    const i64 blockUnits = in.blocks / in.planes / in.lunsPerCE;
    if (log) {
        DebugLogPrint("ucVDNUM = %d ,ucMergeBUNUM = %d, uclastBadRation = %d\n", in.vdNum, in.mergeBU,
                      in.lastBadRation);
        DebugLogPrint(
            "IDEMACapacity = %3.2f ,wBlocksNum = %d ,wPagesNum = %d ,wPageSizeNum = %d ,ucDiePerCENum = %d "
            ",ucPlanesNum = %d ,wBlockUnitNum = %d ,ucChannelNum = %d ,ucBankNum = %d ,ucSYSBlockUnitNum = "
            "%d "
            ",ucFixSLCBlockUnitNum = %d,bLunNumCount = %d \n",
            static_cast<double>(e), in.blocks, pages, in.pageSizeKB, in.lunsPerCE, in.planes,
            static_cast<int>(blockUnits), in.channels, in.banks * in.lunsPerCE, in.sysBU, in.fixSlcBU,
            in.lunCount);
    }
    // From GB to KB, to blocks, to block units per die: 48 * 1024 * 1024 / 768 / 16 / 4 / 2 = 512,
    // times 0.932 = 477.2, rounded up to 478 so that a partly filled unit counts.
    i64 dataBU = a.Ceil(e * 1024 * 1024 / pages / in.pageSizeKB / in.lunCount / in.planes * 0.932f);
    if (log) DebugLogPrint("wDataBU = %d\n", static_cast<int>(dataBU));
    if (in.pageRaid) {
        const int d = in.pageRaidValue;
        if (d == 0) return Stop(M::PageRaid, StrFormat("Please Check DiePageRaid(%d) \n", d));
        const long double ori = static_cast<long double>(dataBU);
        DebugLogPrint("fDataBU_ORI = %f\n", static_cast<double>(ori));
        // Adds 1/d of the data, with 255 read as 256: 478 units become 538 for d = 8 and 480 for d
        // = 255.
        dataBU = a.Ceil(ori + ori / (d == 255 ? 256 : d));
        DebugLogPrint("wDataBU=%d\n", static_cast<int>(dataBU));
    }
    i64 parityBU = 0, superBU = dataBU;
    if (in.virtualDies) {
        if (in.vdNum == 0) return Stop(M::VdNumber, StrFormat("Please Check VD number(%d) \n", in.vdNum));
        // The quotient is 0 when parityInfoPlaneNum is 0 or larger than planes, and it is a
        // divisor just below.
        const int parityPlanes = in.parityInfoPlaneNum ? in.planes / in.parityInfoPlaneNum : 0;
        if (parityPlanes == 0)
            return Stop(M::BadGeometry,
                        "The flash geometry cannot size the drive: the planes per parity "
                        "(ParityInfoPlaneNum) are 0. Please check the flash type and the settings.");
        parityBU = a.Ceil(static_cast<long double>(dataBU) / (parityPlanes * in.vdNum));
        // Changes from units per physical die to units per virtual die. With 32 virtual dies, 478
        // data units need 15 parity units, and (478 + 15) * 4 / 32 = 61.6 gives 62. mergeBU and
        // rollBU are then counted per virtual die too.
        superBU = a.Ceil(static_cast<long double>(dataBU + parityBU) * in.lunCount / in.vdNum);
    }
    if (log) {
        DebugLogPrint("wVDParitBU = %d\n", static_cast<int>(parityBU));
        DebugLogPrint("wVDSuperBU = %d\n", static_cast<int>(superBU));
    }
    // The rate is lastBadRation in thousandths plus a fixed 2 %: (0.010 + 0.02) * 478 = 14.34, so
    // 15. This rounding runs in double whatever rewrite says.
    const i64 rollBU =
        static_cast<i64>(std::ceil((in.lastBadRation / 1000.0 + 0.02) * static_cast<double>(superBU)));
    if (log) DebugLogPrint("wRollRateBU = %d\n", static_cast<int>(rollBU));

    // The bad block units the die may have: what the data, spare and firmware leave.
    const i64 fwBU = in.sysBU + in.fixSlcBU;
    i64 badBlock = 0, totalGoodBU = 0;
    if (in.virtualDies) {
        // Back to units per physical die: (62 + 5 + 2) * 32 / 4 = 552. The value stays real so
        // that rounding happens only in the two sums below.
        const long double used =
            static_cast<long double>(superBU + in.mergeBU + rollBU) * in.vdNum / in.lunCount;
        badBlock = a.Ceil(static_cast<long double>(blockUnits - fwBU) - used);
        totalGoodBU = a.Ceil(used + fwBU);
    } else {
        // 600 - 53 - (5 + 478 + 15) leaves 49 units that may be bad, against 551 that must be
        // good.
        badBlock = blockUnits - fwBU - (in.mergeBU + superBU + rollBU);
        totalGoodBU = fwBU + superBU + in.mergeBU + rollBU;
    }
    if (log) {
        DebugLogPrint("wBadBlock = %lld\n", static_cast<long long>(badBlock));
        DebugLogPrint("dwTotalGoodBU = %lld, Total Good Block = %lld\n", static_cast<long long>(totalGoodBU),
                      static_cast<long long>(totalGoodBU * in.lunCount * in.planes));
    }
    if (badBlock <= 0)
        return Stop(
            M::NoBadBlockBudget,
            StrFormat("No block unit is left for bad blocks (%lld of %lld per die): please check IDEMA "
                      "or other setting",
                      static_cast<long long>(badBlock), static_cast<long long>(blockUnits)));
    // Rounded up to thousandths of the die: 49 * 1000 / 600 = 81.7, so 82, or 8.2 %.
    const i64 defectRatio = a.Ceil(static_cast<long double>(badBlock) * 1000 / blockUnits);
    DebugLogPrint("wDefectRation = %d\n", static_cast<int>(defectRatio));

    o.fwNeedBU = static_cast<u16>(fwBU);
    o.totalNeedDataBU = static_cast<u32>(totalGoodBU - fwBU);
    // Tenths of a GB from the single-precision capacity, rounded to single precision first, so
    // that 100.7 GB keeps its 1007 tenths.
    const i64 tenths = static_cast<i64>(static_cast<float>(static_cast<long double>(o.fIDEMACapacity) * 10));
    if (tenths > kU16Max)
        return Stop(M::BudgetTooLarge,
                    StrFormat("The IDEMA capacity %f does not fit its setting (at most 6553.5)",
                              static_cast<double>(e)));
    o.idemaCapacity = static_cast<u16>(tenths);
    o.defPercentage = static_cast<u16>(defectRatio);

    // With adjustBBThreshold set, the optional stays empty and badBlock stays in units per die.
    if (!in.adjustBBThreshold) {
        CapacityOutputs::Thresholds t;
        // Must be taken before the next line may multiply badBlock, as it applies planes itself:
        // 49 * 2 - 1 = 97, or 98 with rewrite.
        const i64 perDie = badBlock * in.planes - (in.rewrite ? 0 : 1);
        if (in.remapFilter == 0 || (in.remapFilter == 2 && in.virtRemapThreshold == 0)) badBlock *= in.planes;
        // With rewrite the figure comes from the geometry again and does not depend on the
        // multiplication above: (600 - 53 - 498) * 4 * 2 = 392. The other branch takes badBlock as
        // it now stands; with remapFilter 1 that is 49 * 4 * 2 - 4 = 388.
        const i64 perDrive =
            in.rewrite ? (in.blocks / in.lunsPerCE / in.planes - fwBU - static_cast<i64>(o.totalNeedDataBU)) *
                             in.lunCount * in.planes
                       : badBlock * in.lunCount * in.planes - in.lunCount;
        // A threshold can reach 0 although the budget did not: one unit on one plane, less 1,
        // leaves perDie at 0.
        for (const i64 v : {perDie, badBlock, perDrive}) {
            if (v <= 0)
                return Stop(
                    M::NoBadBlockBudget,
                    StrFormat("No bad block is left for the sorting thresholds (%lld): please check IDEMA "
                              "or other setting",
                              static_cast<long long>(v)));
            if (v > kU16Max)
                return Stop(
                    M::BudgetTooLarge,
                    StrFormat("The bad-block threshold %lld does not fit its setting (at most 65535): "
                              "please check IDEMA or other setting",
                              static_cast<long long>(v)));
        }
        t.maxBadBlockPerDie = static_cast<u16>(perDie);
        t.perPlane = static_cast<u16>(badBlock);
        t.perDrive = static_cast<u16>(perDrive);
        o.thresholds = t;
        DebugLogPrint("AP_OtSet.wFwNeedBU=%d\n", o.fwNeedBU);
        DebugLogPrint("AP_OtSet.dwTotalNeedDataBU=%u\n", o.totalNeedDataBU);
    }
    // Still needed after the loop, which does not run when adjustBBThreshold is set.
    if (badBlock > kU16Max)
        return Stop(M::BudgetTooLarge,
                    StrFormat("The bad-block budget %lld does not fit its setting (at most 65535)",
                              static_cast<long long>(badBlock)));
    o.badBlock = badBlock;
    o.perPlaneBad = static_cast<u16>(badBlock);
    // 4 / in.planes is a whole-number division, so more than 4 planes add nothing: 4 / 2 + 3 + 53
    // + 45 = 103.
    o.rdtReservedBU = static_cast<u32>(4 / in.planes + in.qbtQnty + o.fwNeedBU + 45);
    o.defectWarning = o.defPercentage > 1000;
    return r;
}

// Two records describe the flash: AP_Flash supplies the raw values for capacity and spare ratio,
// AP_FlashSet the geometry for the block budget. Swapping their fields would mix the two
// calculations.
CapacityInputs CapacityInputsFromRecords(const std::string& capacityText, bool paraSectionExists,
                                         bool dieRemapDirty, bool rewrite) {
    const auto& s = AP_INIState;
    const auto& f = AP_FlashSet;
    CapacityInputs in;
    in.capacityText = capacityText;
    in.paraSectionExists = paraSectionExists;
    in.lunCount = s.LunNumCount;
    in.rawBlocks = AP_Flash.wTotalBlock;
    in.rawPages = AP_Flash.wPagePerBlock;
    in.sectorsPerPage = AP_Flash.ucSectorPerPage;
    in.blocks = f.wBlocks;
    in.pagesPerBlock = f.wPages;
    in.pageSizeKB = f.wPageSizeKB;
    in.lunsPerCE = f.ucLunNum;
    in.planes = f.ucPlanes;
    in.cellType = f.ucCellType;
    in.channels = f.ucChannel;
    in.banks = f.ucBankNum;
    in.sysBU = static_cast<u8>(s.FWblkQnty);
    in.fixSlcBU = static_cast<u8>(s.HSPDblkQnty);
    in.vdNum = s.VDNUM;
    in.mergeBU = s.MergeBUNUM;
    in.lastBadRation = s.LastBadRation;
    in.qbtQnty = s.QBT_Qnty;
    in.pureSLC = s.PureSLC != 0;
    in.pureMLC = s.EnPureMLC != 0;
    in.pageRaid = s.EnPageRaid != 0;
    // The table is indexed by die count less 1, and the range test keeps the index within 0 to 63.
    // Outside it the 0 makes CalcCapacityRatio stop if pageRaid is on.
    in.pageRaidValue = s.LunNumCount >= 1 && s.LunNumCount <= 64 ? s.DiePageRaid[s.LunNumCount - 1] : 0;
    in.virtualDies = s.EnVD != 0;
    in.parityInfoPlaneNum = s.ParityInfoPlaneNum;
    in.adjustBBThreshold = AP_RDT_Param.AdjustBBThreshold != 0;
    in.remapFilter = s.RemapFilter;
    in.virtRemapThreshold = s.VirtRemapThreshold;
    in.dieRemapDirty = dieRemapDirty;
    in.capacityCombo = (s.wMptCusFunBitMap & 1) != 0;
    in.quietLog = (s.DisableMptLog & 0x40) != 0;
    in.rewrite = rewrite;
    return in;
}

// Some outputs feed several fields: the spare ratio goes to AP_INIState and AP_FwSet, the defect
// ratio to DefPercentage and LimitDefRatioRate. A change to one copy has to reach the other.
void StoreCapacityOutputs(const CapacityOutputs& o) {
    auto& s = AP_INIState;
    auto& r = AP_RDT_Param;
    DebugLogPrint("AP_INIState.IDEMACapacity = %d(10)  |  %3.2f(f)\n", s.IDEMACapacity,
                  static_cast<double>(o.fIDEMACapacity));
    s.fIDEMACapacity = o.fIDEMACapacity;
    s.CapacitySectorLow = static_cast<u32>(o.capacitySectors);
    s.CapacitySectorHigh = static_cast<u32>(o.capacitySectors >> 32);
    s.ResPercentage = o.resPercentage;
    AP_FwSet.ResPercentage = o.resPercentage;
    s.IDEMACapacity = o.idemaCapacity;
    s.DefPercentage = o.defPercentage;
    s.LimitDefRatioRate = o.defPercentage;
    AP_OtSet.wFwNeedBU = o.fwNeedBU;
    AP_OtSet.dwTotalNeedDataBU = o.totalNeedDataBU;
    // Without thresholds these fields keep their previous values. One perPlane value serves four
    // sorting limits, and one perDrive value serves three.
    if (o.thresholds) {
        r.wRdtMaxBadBlockPerDie = o.thresholds->maxBadBlockPerDie;
        r.SortMaxBadBlockPerPlane = r.SortPgFailPerPlane = r.SortEraseFailPerPlane = r.SortMaxReadFailBlock =
            o.thresholds->perPlane;
        r.wRDTBadperDrive = r.ProgramBadperDrive = r.EraseBadperDrive = o.thresholds->perDrive;
    }
    s.wPerPlaneBad = o.perPlaneBad;
    r.dwRdtReserveBU = o.rdtReservedBU;
    if (o.capacityIndex) s.CapacityIndex = *o.capacityIndex;
    DebugLogPrint("AP_RDT_Param.wRDTBadperDrive  = %d  \n", r.wRDTBadperDrive);
    DebugLogPrint("AP_RDT_Param.wRdtMaxBadBlockPerDie  = %d  \n", r.wRdtMaxBadBlockPerDie);
}
