/*
 * Parses the firmware's system pages for each channel into per-die tables, refuses a set that is
 * malformed or contradicts itself, and then answers block questions from the result.
 * NarrowToListedDies can first cut the geometry down to the dies a parameter page lists.
 * FwLoadTables drives one Loader, whose page parsers all write into the same FwTables; the
 * cross-checks run only after the last page, because they compare dies and channels with each
 * other. The first failure leaves its reason in why and no tables are returned. FwResolveBlock and
 * FwBlockUsable only read finished tables.
 */
#include "drivesim/FwTables.h"

#include <algorithm>
#include <cstring>

namespace drivesim {
namespace {

// First page of each kind; the channel number is added to it, so the virtual-remap page of channel
// 2 is page 16 + 2 = 18. The bases lie four apart, which is one reason FwLoadTables refuses more
// than four channels.
constexpr int kLogDefect = 4, kLogEarly = 8, kLogRemap = 12, kLogVirt = 16, kLogSystem = 20;

// Low byte first: the bytes FB A0 read as 0xA0FB. There is no bounds check, so callers make sure
// two bytes remain.
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The head is compared low byte first, so 0x55AA86E9 matches the bytes E9 86 AA 55. The tail
// compare covers twelve bytes including the terminating zero, which makes the signature sixteen
// bytes long. An empty or short page fails here, and that is how an unreadable page gets refused.
bool Signed(std::span<const uint8_t> page, uint32_t head) {
    static const char tail[12] = "DRV47A0V000";
    if (page.size() < 16) return false;
    for (int i = 0; i < 4; ++i)
        if (page[i] != static_cast<uint8_t>(head >> (8 * i))) return false;
    return std::memcmp(page.data() + 4, tail, sizeof tail) == 0;
}

// A drive prepared without remapping carries fill bytes where its remap pages would be.
bool IsFill(std::span<const uint8_t> page) {
    for (uint8_t b : page)
        if (b != 0x5A) return false;
    // An empty span is not fill, so an unreadable remap page ends in a signature failure instead
    // of passing for a drive without remapping.
    return !page.empty();
}

// Works on the caller's geometry, tables and reason string by reference, so all three must outlive
// it. The parsers add to the tables as they go and do not undo entries when a later record fails.
struct Loader {
    const FwTableGeometry& g;
    FwTables& t;
    std::string& why;

    // Returns false every time, so that a parser can record the reason and give up in one
    // statement.
    bool Fail(const std::string& what, int ch) {
        why = what + " (CH" + std::to_string(ch) + ")";
        return false;
    }
    int P() const { return g.planes; }
    int N() const { return g.Units(); }
    // The value a closing record must carry. With 4 banks per LUN and 2 LUNs, a super-die page
    // ends with 4 x 3 - 1 = 11, any other with the bank count, 8.
    uint16_t EndValue() const {
        return static_cast<uint16_t>(g.superDie ? g.banksPerLun * (g.luns + 1) - 1 : g.Banks());
    }

    // The on-drive good-plane code of a defect entry into bad-plane bits.
    bool BadBits(uint8_t code, uint8_t& bad) const {
        const uint8_t all = static_cast<uint8_t>((1u << P()) - 1);
        uint8_t good = 0;
        // With four planes the low nibble is itself the good-plane mask: code 0x0D keeps planes 0,
        // 2 and 3, so the bad bits become 0010.
        if (P() == 4) {
            good = code & 0x0F;
        } else {
            // With fewer planes the code is a choice and not a mask: 0 keeps only plane 0, 1 only
            // plane 1, 2 neither. On two planes code 0 therefore gives bad bits 10.
            switch (code & 0x0F) {
                case 0:
                    good = 1;
                    break;
                case 1:
                    good = 2;
                    break;
                case 2:
                    good = 0;
                    break;
                default:
                    return false;
            }
        }
        bad = static_cast<uint8_t>(~good & all);
        return true;
    }

    // Super-die numbering: a value at or above the LUN-1 offset (in units, or plane blocks)
    // belongs to the section's second-LUN bank.
    bool SplitUnit(uint32_t section, uint32_t value, uint32_t unitScale, uint32_t& bank,
                   uint32_t& local) const {
        // The offset is in units, so it is scaled when the page counts plane blocks. With an
        // offset of 1000, a scale of 2 and 4 banks per LUN, value 2005 in section 1 becomes block
        // 5 of bank 5.
        const uint32_t shift = static_cast<uint32_t>(g.lun1Offset) * unitScale;
        if (g.superDie && value >= shift) {
            bank = section + g.banksPerLun;
            local = value - shift;
        } else {
            bank = section;
            local = value;
        }
        // The range test is on the local number, after the LUN-1 offset has been taken off.
        return local < static_cast<uint32_t>(N()) * unitScale;
    }

    // Bank markers: ascending present banks, or in super-die mode every LUN-0 bank in order.
    bool NextBank(int ch, int& last, uint32_t bank) {
        // Callers start last at -1, so the first super-die section must be bank 0 and each later
        // one exactly one higher. Otherwise numbers may be skipped, but they must rise and name a
        // present bank.
        if (g.superDie) {
            if (static_cast<int>(bank) != last + 1 || static_cast<int>(bank) >= g.banksPerLun)
                return Fail("section out of order", ch);
        } else if (static_cast<int>(bank) <= last || static_cast<int>(bank) >= g.Banks() ||
                   !g.Present(ch, static_cast<int>(bank))) {
            return Fail("bank marker out of order or absent", ch);
        }
        last = static_cast<int>(bank);
        return true;
    }

    // Super-die pages must hold a section for every LUN-0 bank, even one without entries. Other
    // pages may end after any bank.
    bool Sections(int ch, int last) {
        if (g.superDie && last != g.banksPerLun - 1) return Fail("missing sections", ch);
        return true;
    }

    bool DiePresent(int ch, uint32_t bank) const {
        // The limit of 16 matches the bank dimension of the die tables and keeps the lookup inside
        // the 64-entry die map.
        return bank < 16 && g.Present(ch, static_cast<int>(bank));
    }

    bool Defect(int ch, std::span<const uint8_t> page) {
        if (!Signed(page, 0x55AA86E9)) return Fail("defect page signature", ch);
        int last = -1;
        for (size_t off = 16; off + 4 <= page.size(); off += 4) {
            const uint16_t word = Le16(&page[off]);
            const uint8_t a = page[off + 2], b = page[off + 3];
            // Tested before the record is interpreted, because bank markers and the end record
            // carry the channel in their last byte too.
            if (b != ch) return Fail("defect record of another channel", ch);
            if (word == 0xA0FB) {
                if (!NextBank(ch, last, a)) return false;
                continue;
            }
            if (word == 0xD1FE) {
                // The record has one byte for the end value, so only its low byte is compared.
                if (a != static_cast<uint8_t>(EndValue())) return Fail("defect end value", ch);
                return Sections(ch, last);
            }
            if (last < 0) return Fail("defect entry before a bank", ch);
            uint32_t bank = 0, unit = 0;
            if (!SplitUnit(static_cast<uint32_t>(last), word, 1, bank, unit) || !DiePresent(ch, bank))
                return Fail("defect entry out of range", ch);
            uint8_t bad = 0;
            if (!BadBits(a, bad)) return Fail("defect entry code", ch);
            // Several entries for one unit add up: bad bits 01 and then 10 leave 11.
            t.die[ch][bank].badPlanes[unit] |= bad;
        }
        // Running off the page is an error, so a table cut short is not mistaken for a complete
        // one.
        return Fail("defect page without end record", ch);
    }

    bool Early(int ch, std::span<const uint8_t> page) {
        if (!Signed(page, 0x55AA7945)) return Fail("early page signature", ch);
        int last = -1;
        for (size_t off = 16; off + 2 <= page.size(); off += 2) {
            const uint16_t w = Le16(&page[off]);
            // Markers share the word stream with unit numbers and are told apart by their high
            // byte: 0xFB03 opens bank 3. Bank words here count through both LUNs, unlike the
            // sections of the defect and remap pages.
            if ((w >> 8) == 0xFB) {
                const int bank = w & 0xFF;
                if (bank <= last || bank >= g.Banks() || !g.Present(ch, bank))
                    return Fail("early bank word out of order or absent", ch);
                last = bank;
                continue;
            }
            if ((w >> 8) == 0xFE) {
                // This page ends with the plain bank count in super-die mode as well, not with
                // EndValue().
                if ((w & 0xFF) != g.Banks()) return Fail("early end value", ch);
                return true;
            }
            if (last < 0) return Fail("early entry before a bank", ch);
            // Second-LUN banks of a super-die page list units shifted by the normal-range count.
            const bool l1 = g.superDie && last >= g.banksPerLun;
            const uint32_t base = l1 ? static_cast<uint32_t>(g.NormalUnits()) : 0;
            if (w < base || w - base >= static_cast<uint32_t>(N()))
                return Fail("early entry out of range", ch);
            // Stored as written, with the second-LUN shift still in it; ListsAgree takes the shift
            // off again.
            t.die[ch][last].early.push_back(w);
        }
        return Fail("early page without end word", ch);
    }

    // Remap page (unit pairs under plane markers) or virtual-remap page (plane-block pairs).
    bool Pairs(int ch, std::span<const uint8_t> page, bool remapPage) {
        const uint16_t bankMark = remapPage ? 0xEBA0 : 0xABCD, endMark = remapPage ? 0xEED1 : 0xDCBA;
        // Remap pages number units and take the plane from a marker, while virtual-remap pages
        // number plane blocks directly, so their ranges and LUN-1 offset are multiplied by the
        // plane count.
        const uint32_t scale = remapPage ? 1 : static_cast<uint32_t>(P());
        if (!Signed(page, remapPage ? 0xAA55689E : 0x55AA5641))
            return Fail(remapPage ? "remap page signature" : "virtual remap page signature", ch);
        int last = -1;
        uint32_t plane = 0;
        for (size_t off = 16; off + 4 <= page.size(); off += 4) {
            const uint16_t first = Le16(&page[off]), second = Le16(&page[off + 2]);
            if (first == bankMark) {
                if (!NextBank(ch, last, second)) return false;
                // Each bank starts at plane 0 again, so pairs ahead of the first plane marker
                // belong to plane 0.
                plane = 0;
                continue;
            }
            if (first == endMark) {
                if (second != EndValue()) return Fail("remap end value", ch);
                return Sections(ch, last);
            }
            if (remapPage && first == 0xEDE0) continue;
            if (remapPage && first == 0xEAE0) {
                if (second >= P()) return Fail("plane marker out of range", ch);
                plane = second;
                continue;
            }
            if (first == 0xEEEE || (first >> 8) == 0xDD) continue;  // written by a drive, never by the tool
            if (last < 0) return Fail("remap pair before a bank", ch);
            uint32_t gbank = 0, good = 0;
            if (!SplitUnit(static_cast<uint32_t>(last), second, scale, gbank, good) || !DiePresent(ch, gbank))
                return Fail("replacement out of range", ch);
            // Both page kinds end up as plane-block numbers: with four planes, unit 10 under plane
            // marker 2 is block 42.
            const uint32_t goodBlock = remapPage ? good * P() + plane : good;
            // A pair without a defect block names a spare. It must be caught before the first word
            // goes through SplitUnit as a block number.
            if (first == 0xFFFF) {
                t.die[ch][gbank].reserve.push_back(goodBlock);
                continue;
            }
            uint32_t dbank = 0, defect = 0;
            // Both blocks must be on one die, since the map keeps block numbers only and could not
            // say that a replacement lies on another bank.
            if (!SplitUnit(static_cast<uint32_t>(last), first, scale, dbank, defect) || dbank != gbank)
                return Fail("defect block out of range", ch);
            const uint32_t defectBlock = remapPage ? defect * P() + plane : defect;
            auto& map = remapPage ? t.die[ch][dbank].remap : t.die[ch][dbank].virtRemap;
            // emplace keeps the older entry and reports the clash, so a second replacement for the
            // same block is refused instead of overwriting the first.
            if (!map.emplace(defectBlock, goodBlock).second) return Fail("block remapped twice", ch);
        }
        return Fail("remap page without end marker", ch);
    }

    bool System(int ch, std::span<const uint8_t> page) {
        if (!Signed(page, 0x50535953)) return Fail("system page signature", ch);
        if (page.size() < 36 || Le16(&page[32]) != 0x5451) return Fail("system list start", ch);
        std::vector<uint16_t> list;
        for (size_t off = 34; off + 2 <= page.size(); off += 2) {
            const uint16_t w = Le16(&page[off]);
            if (w == 0x5154) {
                // Channel 0's list and count become the reference for the other channels, so
                // channel 0 must be parsed first, as FwLoadTables does.
                if (ch == 0) {
                    t.allGood = list;
                    t.hspdCount = Le16(&page[28]);
                } else if (list != t.allGood || Le16(&page[28]) != t.hspdCount) {
                    return Fail("system pages differ", ch);
                }
                return true;
            }
            // The list must rise strictly, which also rules out duplicates: 5, 9, 9 is refused at
            // the second 9.
            if (w >= g.NormalUnits() || (!list.empty() && w <= list.back()))
                return Fail("system list order", ch);
            list.push_back(w);
        }
        return Fail("system page without end word", ch);
    }

    // What each plane block of the dies is, one byte per block: a boot checks every block of
    // every all-good unit, and a lookup per block in the die's trees was most of the boot's
    // reading of its tables. Every unit the tables name lies below Units() (the parsers refuse
    // any other) or, on the system page, below NormalUnits(), so the marks cover them all.
    enum Mark : uint8_t { kBad = 1, kRemapped = 2, kGiven = 4, kUsed = 8 };
    // Laid out by channel, then bank, then plane block. With 8 banks and 1000 blocks per die,
    // channel 1 bank 2 starts at (1 x 8 + 2) x 1000 = 10000.
    std::vector<uint8_t> marks;
    // The larger of the two unit counts is taken, and the 0 keeps a negative count from turning
    // into a huge size.
    size_t MarkedUnits() const { return static_cast<size_t>(std::max({N(), g.NormalUnits(), 0})); }
    size_t DieBlocks() const { return MarkedUnits() * static_cast<size_t>(P()); }
    uint8_t* DieMarks(int ch, int b) {
        return marks.data() +
               (static_cast<size_t>(ch) * static_cast<size_t>(g.Banks()) + static_cast<size_t>(b)) *
                   DieBlocks();
    }
    // Starts from cleared marks and sets only kBad and kRemapped. The two marks for replacement
    // blocks are added during the checks, so it has to run before them.
    void MarkDies() {
        marks.assign(static_cast<size_t>(g.channels) * static_cast<size_t>(g.Banks()) * DieBlocks(), 0);
        for (int ch = 0; ch < g.channels; ++ch)
            for (int b = 0; b < g.Banks(); ++b) {
                const FwDieTables& d = t.die[ch][b];
                uint8_t* m = DieMarks(ch, b);
                for (const auto& [unit, bits] : d.badPlanes)
                    for (int p = 0; p < P(); ++p)
                        if (bits & (1u << p))
                            m[unit * static_cast<uint32_t>(P()) + static_cast<uint32_t>(p)] |= kBad;
                for (const auto* map : {&d.remap, &d.virtRemap})
                    for (const auto& [from, to] : *map) m[from] |= kRemapped;
            }
    }
    bool Bad(const uint8_t* m, uint32_t block) const { return m[block] & kBad; }

    // Every replacement and spare must be a good block, and no block may replace two.
    bool Consistent() {
        // The marks are built here, after all pages are in; ListsAgree relies on them too.
        MarkDies();
        for (int ch = 0; ch < g.channels; ++ch)
            for (int b = 0; b < g.Banks(); ++b) {
                const FwDieTables& d = t.die[ch][b];
                uint8_t* m = DieMarks(ch, b);
                for (const auto* map : {&d.remap, &d.virtRemap})
                    for (const auto& [from, to] : *map) {
                        if (Bad(m, to)) return Fail("replacement is a bad block", ch);
                        // The mark is shared by the remap and virtual-remap maps of a die, so a
                        // block handed out once in each is caught as well.
                        if (m[to] & kUsed) return Fail("block replaces two blocks", ch);
                        m[to] |= kUsed;
                    }
                for (uint32_t spare : d.reserve)
                    if (Bad(m, spare)) return Fail("spare is a bad block", ch);
            }
        return ListsAgree();
    }

    // The early lists and the system page's all-good list against the defect and remap tables:
    // an early unit has a bad or given-away block somewhere, or is a reserve unit; every block of
    // an all-good unit serves it, itself or through its replacement.
    bool ListsAgree() {
        // Kept per block unit across all dies: one bad block on any die makes the unit unclean
        // everywhere. That is why the first pass has to finish before any list is compared.
        std::vector<uint8_t> unclean(MarkedUnits()), reserved(MarkedUnits());
        for (int ch = 0; ch < g.channels; ++ch)
            for (int b = 0; b < g.Banks(); ++b) {
                const FwDieTables& d = t.die[ch][b];
                for (const auto& [unit, bits] : d.badPlanes)
                    if (bits) unclean[unit] = 1;
                uint8_t* m = DieMarks(ch, b);
                for (const auto* map : {&d.remap, &d.virtRemap})
                    for (const auto& [from, to] : *map) {
                        // A good block that replaces another is lost to its own unit, so that unit
                        // counts as unclean too. With four planes, block 42 marks unit 10.
                        unclean[to / static_cast<uint32_t>(P())] = 1;
                        m[to] |= kGiven;
                    }
                for (uint32_t spare : d.reserve) reserved[spare / static_cast<uint32_t>(P())] = 1;
            }
        for (int ch = 0; ch < g.channels; ++ch)
            for (int b = 0; b < g.Banks(); ++b) {
                const bool l1 = g.superDie && b >= g.banksPerLun;
                const uint32_t base = l1 ? static_cast<uint32_t>(g.NormalUnits()) : 0;
                for (uint16_t w : t.die[ch][b].early) {
                    // With 1000 normal units, word 1003 on a second-LUN bank is unit 3. Early()
                    // has already refused words below the base or beyond the unit count.
                    const uint32_t unit = w - base;
                    if (!unclean[unit] && !reserved[unit]) return Fail("early unit has no bad block", ch);
                }
            }
        for (uint16_t unit : t.allGood)
            for (int ch = 0; ch < g.channels; ++ch)
                for (int b = 0; b < g.Banks(); ++b) {
                    if (!g.Present(ch, b)) continue;
                    const uint8_t* m = DieMarks(ch, b);
                    for (int p = 0; p < P(); ++p) {
                        const uint32_t block = unit * static_cast<uint32_t>(P()) + static_cast<uint32_t>(p);
                        // Tested first, because a bad block with a replacement still serves its
                        // unit.
                        if (m[block] & kRemapped) continue;
                        // A block given away is good in the defect table, yet it already serves
                        // another block, so it disqualifies the unit just as a bad one does.
                        if (m[block] & (kBad | kGiven))
                            return Fail(
                                "all-good unit " + std::to_string(unit) + " has a block it cannot use", ch);
                    }
                }
        return true;
    }
};

}  // namespace

// With four planes, block 42 is bit 2 of unit 10. A unit without an entry is good. The channel and
// bank index the array directly, so callers check them.
bool FwTables::IsBad(int ch, int bank, uint32_t planeBlock, int planes) const {
    const auto& bad = die[ch][bank].badPlanes;
    const auto it = bad.find(planeBlock / planes);
    return it != bad.end() && (it->second & (1u << (planeBlock % planes)));
}

std::optional<FwTables> FwLoadTables(const FwTableGeometry& geo,
                                     const std::function<std::span<const uint8_t>(int)>& page,
                                     std::string& why) {
    // These limits keep every channel and bank inside the 4 by 16 die array. Super-die mode needs
    // exactly two LUNs, as SplitUnit knows only one offset.
    if (geo.channels < 1 || geo.channels > 4 || geo.Banks() < 1 || geo.Banks() > 16 || geo.planes < 1 ||
        geo.planes > 4 || geo.pageBytes < 64 || (geo.superDie && geo.luns != 2)) {
        why = "geometry";
        return std::nullopt;
    }
    FwTables t;
    Loader ld{geo, t, why, {}};
    // Cuts off whatever follows the page's data size, so that extra bytes are not parsed as
    // records. A shorter or empty page passes through and is left to the parsers to refuse.
    auto take = [&](int index) {
        std::span<const uint8_t> p = page(index);
        return p.size() > static_cast<size_t>(geo.pageBytes) ? p.first(geo.pageBytes) : p;
    };
    for (int ch = 0; ch < geo.channels; ++ch)
        if (!ld.Defect(ch, take(kLogDefect + ch))) return std::nullopt;
    // Channel 0's page decides for the whole drive. When it is fill, no remap page is parsed and
    // the remap maps stay empty, but the virtual-remap pages are still required.
    t.remapOff = IsFill(take(kLogRemap));
    for (int ch = 0; ch < geo.channels; ++ch) {
        if (!ld.Early(ch, take(kLogEarly + ch))) return std::nullopt;
        if (!t.remapOff && !ld.Pairs(ch, take(kLogRemap + ch), true)) return std::nullopt;
        if (!ld.Pairs(ch, take(kLogVirt + ch), false)) return std::nullopt;
        if (!ld.System(ch, take(kLogSystem + ch))) return std::nullopt;
    }
    if (!ld.Consistent()) return std::nullopt;
    return t;
}

// A good block is returned as itself without looking at the maps. A bad one tries the remap table
// before the virtual one, and the replacement is not looked up again, since Consistent() has
// refused bad replacements. Channel and bank must be in range.
int64_t FwResolveBlock(const FwTables& t, const FwTableGeometry& geo, int ch, int bank, uint32_t unit,
                       int plane) {
    const FwDieTables& d = t.die[ch][bank];
    const uint32_t block = unit * geo.planes + plane;
    if (!t.IsBad(ch, bank, block, geo.planes)) return block;
    if (auto it = d.remap.find(block); it != d.remap.end()) return it->second;
    if (auto it = d.virtRemap.find(block); it != d.virtRemap.end()) return it->second;
    return -1;
}

bool FwBlockUsable(const FwTables& t, const FwTableGeometry& geo, int ch, int bank, uint32_t planeBlock) {
    // These checks come first because Present and IsBad index their arrays without testing.
    if (ch < 0 || ch >= geo.channels || bank < 0 || bank >= geo.Banks() || !geo.Present(ch, bank))
        return false;
    if (planeBlock >= static_cast<uint32_t>(geo.Units()) * geo.planes) return false;
    // A block that serves as a replacement for another also counts as usable; only the defect
    // table decides.
    return !t.IsBad(ch, bank, planeBlock, geo.planes);
}

bool FwParsePairPage(const FwTableGeometry& geo, int ch, std::span<const uint8_t> page, bool remapPage,
                     FwTables& t, std::string& why) {
    // The marks stay empty because no cross-check runs on a single page. Entries read before a
    // failure remain in t.
    Loader ld{geo, t, why, {}};
    return ld.Pairs(ch, page, remapPage);
}

bool NarrowToListedDies(FwTableGeometry& g, std::span<const uint8_t> page, std::string& why) {
    constexpr size_t kParam = 944, kBankOrder = kParam + 16, kChannelOrder = kParam + 24,
                     kDieMap = kParam + 424;
    // The die map is the last area read, so this one length test, 1368 + 64 = 1432 bytes, covers
    // the other fields too. A shorter page leaves the geometry alone and counts as success.
    if (page.size() < kDieMap + 64) return true;
    const auto listedIn = [&](size_t order, size_t n, uint8_t v) {
        return std::find(page.begin() + static_cast<std::ptrdiff_t>(order),
                         page.begin() + static_cast<std::ptrdiff_t>(order + n),
                         v) != page.begin() + static_cast<std::ptrdiff_t>(order + n);
    };
    // Collected apart from g, so that a refused page leaves the geometry unchanged.
    std::array<uint8_t, 64> kept;
    kept.fill(0xFF);
    int channels = 0;
    for (size_t i = 0; i < kept.size(); ++i) {
        const uint8_t e = page[kDieMap + i];
        if (e == 0xFF) continue;
        // Slot 9 is channel 1 of bank 2.
        const int slotCh = static_cast<int>(i % 4), slotBank = static_cast<int>(i / 4);
        // Entry 0x2D unpacks to channel 1, chip enable 3 and LUN 1.
        const uint8_t ch = e & 3, ce = e >> 2 & 7;
        if (slotCh >= g.channels || slotBank >= g.Banks() || !g.Present(slotCh, slotBank) ||
            ch >= g.channels) {
            why = "die map names a die the flash lacks (slot " + std::to_string(i) + ")";
            return false;
        }
        if (!listedIn(kChannelOrder, 4, ch) || !listedIn(kBankOrder, 8, ce)) {
            why = "die map names a die outside the channel and chip-enable orders (slot " +
                  std::to_string(i) + ")";
            return false;
        }
        kept[i] = e;
        // Counts up to the last slot in use, so dies on channels 0 and 2 give three channels, the
        // middle one having no present die.
        channels = std::max(channels, slotCh + 1);
    }
    if (channels == 0) return true;
    // The firmware's die order numbers the same dies.
    constexpr size_t kDieCount = kParam + 11, kDieOrder = kParam + 196;
    // The count comes from the page, so it is capped at 64 entries, which keeps the reads within
    // the length checked above.
    for (size_t i = 0; i < page[kDieCount] && i < 64; ++i)
        if (std::find(kept.begin(), kept.end(), page[kDieOrder + i]) == kept.end()) {
            why = "die order names a die the die map leaves out (die " + std::to_string(i) + ")";
            return false;
        }
    // Replaces the map's entries as well as its gaps, so the geometry now carries the page's
    // packed die numbers.
    g.ceMap = kept;
    g.channels = channels;
    return true;
}

}  // namespace drivesim
