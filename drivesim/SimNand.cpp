/*
 * Models the drive's flash as a sparse array: a page takes a row when it is first programmed or
 * marked uncorrectable, and a page without a row reads as erased. Reads, programs, rewrites and
 * erases check the address first, then the bad-block set, then the row's per-unit state. Unit
 * contents go through a pool that shares equal units, so a change interns new bytes instead of
 * editing stored ones. The array belongs to the drive's state and is built on first use from its
 * configuration. A separate writer assembles error-log records behind a count byte.
 */
#include "drivesim/SimNand.h"

#include <algorithm>
#include <cstring>

#include "KQLib/settings/FlashList.h"
#include "drivesim/SimController.h"

namespace drivesim {

namespace {

constexpr u16 kCodeBlocks = 4;   // blocks 0-3 hold the loader blocks and are never bad
constexpr u32 kBadPerMille = 5;  // factory bad blocks: about 0.5 %
constexpr u8 kMaxBanks = 8;

// Scrambles x with no state of its own, so equal inputs give equal results and a seed reproduces
// its bad blocks.
u64 Mix(u64 x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct NandState {
    std::unique_ptr<NandArray> array;
};

}  // namespace

// Fields that the flash list leaves at zero, and a flash it does not know, keep the defaults of
// NandGeometry. Two chip enables of two LUNs give 4 banks.
NandGeometry GeometryOfFlash(const std::string& flashName) {
    NandGeometry g;
    const int i = FindFlashRecord(flashName);
    if (i < 0) return g;
    const _FlashRecord& rec = tbl_Flash[i];
    if (rec.ucPlanes) g.planes = rec.ucPlanes;
    // The list gives the blocks of a chip enable; each LUN of it is a bank of its own, with its
    // share of them and the extended blocks.
    const u32 luns = std::max<u32>(rec.ucLunNum, 1);
    if (rec.wBlocks / luns) g.blocks = static_cast<u16>(rec.wBlocks / luns + rec.wCEExtendBlock);
    if (rec.wPages) g.pagesPerBlock = rec.wPages;
    // A sector is half a KB, so a 16 KB page has 32.
    if (rec.wPageSizeKB) g.sectorsPerPage = static_cast<u8>(2 * rec.wPageSizeKB);
    const u32 banks = std::max<u32>(rec.ucCENum, 1) * luns;
    g.banks = static_cast<u8>(std::min<u32>(banks, kMaxBanks));
    g.luns = static_cast<u8>(luns);
    return g;
}

NandArray::NandArray(NandGeometry geometry, u32 seed)
    : geometry_(geometry),
      units_(geometry.UnitBytes()),
      scratch_(geometry.UnitBytes()),
      dieAccesses_(static_cast<size_t>(geometry.channels) * geometry.banks) {
    for (u8 ch = 0; ch < geometry_.channels; ++ch)
        for (u8 bank = 0; bank < geometry_.banks; ++bank)
            for (u32 block = kCodeBlocks; block < geometry_.blocks; ++block) {
                const NandPage at{ch, bank, static_cast<u16>(block), 0};
                // The draw depends on the seed and the block's address alone; remainders 0 to 4 of
                // 1000 make a block bad.
                if (Mix(static_cast<u64>(seed) << 40 ^ Key(at)) % 1000 < kBadPerMille) bad_.insert(Key(at));
            }
}

// Packs the address with the page in the low 16 bits, then block, bank and channel: channel 1,
// bank 2, block 3, page 4 gives 0x0001020000030004. The pages of a block are therefore neighbours
// in key order, which Erase relies on, and ForEachStoredRow unpacks the same layout.
u64 NandArray::Key(const NandPage& at) {
    return static_cast<u64>(at.channel) << 48 | static_cast<u64>(at.bank) << 40 |
           static_cast<u64>(at.block) << 16 | at.page;
}

bool NandArray::Valid(const NandPage& at) const {
    return at.channel < geometry_.channels && at.bank < geometry_.banks && at.block < geometry_.blocks &&
           at.page < geometry_.pagesPerBlock;
}

// Subtracting instead of adding offset and length keeps a huge length from wrapping round.
// Refusing length 0 lets callers compute the last unit from offset + length - 1.
bool NandArray::UnitsInRow(u32 offset, u32 length) const {
    return length > 0 && offset < RowBytes() && length <= RowBytes() - offset;
}

// A block is recorded under the key of its page 0, whichever page is being accessed.
bool NandArray::IsBad(u8 channel, u8 bank, u16 block) const {
    return bad_.count(Key({channel, bank, block, 0})) != 0;
}

void NandArray::MarkBad(u8 channel, u8 bank, u16 block) {
    bad_.insert(Key({channel, bank, block, 0}));
}

std::vector<u16> NandArray::BadBlocks(u8 channel, u8 bank) const {
    std::vector<u16> out;
    for (u64 key : bad_)
        if (static_cast<u8>(key >> 48) == channel && static_cast<u8>(key >> 40) == bank)
            out.push_back(static_cast<u16>(key >> 16));
    return out;
}

u32 NandArray::DieAccessCount(u8 channel, u8 bank) const {
    if (channel >= geometry_.channels || bank >= geometry_.banks) return 0;
    return dieAccesses_[channel * geometry_.banks + bank];
}

// Creates the row if the page has none, so a page never programmed fails to read as well. Program
// and Rewrite leave the mark in place; erasing the block removes it with the row.
void NandArray::MakeUncorrectable(const NandPage& at) {
    rows_[Key(at)].uncorrectable = true;
}

// Fills out for every result except OutOfRange, so a caller also gets the stored bytes of a page
// reported as uncorrectable.
NandResult NandArray::Read(const NandPage& at, u8 eccMode, u32 offset, u8* out, u32 length) const {
    if (!Valid(at) || !UnitsInRow(offset, length)) return NandResult::OutOfRange;
    ++reads_;
    Touch(at.channel, at.bank);
    if (IsBad(at.channel, at.bank, at.block)) {
        std::memset(out, 0x00, length);  // the factory bad mark
        return NandResult::Uncorrectable;
    }
    auto it = rows_.find(Key(at));
    if (it == rows_.end()) {
        std::memset(out, 0xFF, length);
        return NandResult::Erased;
    }
    const Row& row = it->second;
    const u32 unitBytes = geometry_.UnitBytes();
    // Copies unit by unit; here at is a byte offset, not the page address. With units of 4096
    // bytes, 200 bytes from offset 4000 are 96 from unit 0 and 104 from unit 1.
    for (u32 at = offset; at < offset + length;) {
        const u32 u = at / unitBytes, in = at % unitBytes;
        const u32 n = std::min(unitBytes - in, offset + length - at);
        if (row.units[u])
            std::memcpy(out + (at - offset), row.units[u].Bytes() + in, n);
        else
            std::memset(out + (at - offset), 0xFF, n);
        at += n;
    }
    // Only programmed units are held to the ECC mode, and one wrong mode fails the whole read. A
    // range that mixes programmed and erased units is Ok; raw mode skips the comparison but not
    // the uncorrectable mark.
    bool programmed = false, correctable = !row.uncorrectable;
    for (u32 u = offset / unitBytes; u <= (offset + length - 1) / unitBytes; ++u) {
        if (!(row.programmed >> u & 1)) continue;
        programmed = true;
        if (eccMode != kEccRaw && row.ecc[u] != eccMode) correctable = false;
    }
    if (!correctable) return NandResult::Uncorrectable;
    return programmed ? NandResult::Ok : NandResult::Erased;
}

void NandArray::ForEachStoredRow(const std::function<void(const StoredRow&)>& f) const {
    for (const auto& [key, row] : rows_) {
        StoredRow out;
        out.at = {static_cast<u8>(key >> 48), static_cast<u8>(key >> 40), static_cast<u16>(key >> 16),
                  static_cast<u16>(key)};
        out.programmed = row.programmed;
        out.ecc = row.ecc;
        for (u32 u = 0; u < kUnitsPerRow; ++u) out.units[u] = row.units[u] ? row.units[u].Bytes() : nullptr;
        out.uncorrectable = row.uncorrectable;
        // A row marked uncorrectable is passed on even when nothing was programmed in it.
        if (out.programmed || out.uncorrectable) f(out);
    }
}

// Like Read for one whole unit, but hands out a pointer to the row's bytes instead of copying. The
// pointer is set only for Ok and stays null for erased, bad or uncorrectable units.
NandResult NandArray::View(const NandPage& at, u8 eccMode, u32 unit, const u8** bytes) const {
    *bytes = nullptr;
    if (!Valid(at) || unit >= kUnitsPerRow) return NandResult::OutOfRange;
    ++reads_;
    Touch(at.channel, at.bank);
    if (IsBad(at.channel, at.bank, at.block)) return NandResult::Uncorrectable;
    auto it = rows_.find(Key(at));
    if (it == rows_.end()) return NandResult::Erased;
    const Row& row = it->second;
    const bool programmed = row.programmed >> unit & 1;
    if (row.uncorrectable || (programmed && eccMode != kEccRaw && row.ecc[unit] != eccMode))
        return NandResult::Uncorrectable;
    if (!programmed) return NandResult::Erased;
    *bytes = row.units[unit].Bytes();
    return NandResult::Ok;
}

// Replaces n bytes at offset in of unit u. A whole unit is interned directly; a smaller piece is
// first merged in scratch_, so 10 bytes at offset 100 of an empty unit leave 0xFF everywhere but
// in bytes 100 to 109.
void NandArray::Store(Row& row, u32 u, u32 in, const u8* data, u32 n) {
    const u32 unitBytes = geometry_.UnitBytes();
    if (in == 0 && n == unitBytes) {
        row.units[u] = units_.pool->Intern(data);
        return;
    }
    // What a part-unit write leaves out keeps what the unit held, or reads as erased.
    if (row.units[u])
        std::memcpy(scratch_.data(), row.units[u].Bytes(), unitBytes);
    else
        std::memset(scratch_.data(), 0xFF, unitBytes);
    std::memcpy(scratch_.data() + in, data, n);
    row.units[u] = units_.pool->Intern(scratch_.data());
}

NandResult NandArray::Program(const NandPage& at, u8 eccMode, u32 offset, const u8* data, u32 length) {
    if (!Valid(at) || !UnitsInRow(offset, length)) return NandResult::OutOfRange;
    Touch(at.channel, at.bank);
    if (IsBad(at.channel, at.bank, at.block)) return NandResult::BadBlock;
    Row& row = rows_[Key(at)];
    const u32 unitBytes = geometry_.UnitBytes();
    const u32 first = offset / unitBytes, last = (offset + length - 1) / unitBytes;
    // All units are checked before the first is stored, so a refused program leaves the page's
    // contents as they were.
    for (u32 u = first; u <= last; ++u)
        if (row.programmed >> u & 1) return NandResult::AlreadyProgrammed;
    for (u32 at = offset; at < offset + length;) {
        const u32 u = at / unitBytes, in = at % unitBytes;
        const u32 n = std::min(unitBytes - in, offset + length - at);
        Store(row, u, in, data + (at - offset), n);
        at += n;
    }
    for (u32 u = first; u <= last; ++u) {
        // A part-unit write marks the whole unit, so its remaining bytes cannot be programmed
        // until the block is erased.
        row.programmed = static_cast<u8>(row.programmed | 1u << u);
        row.ecc[u] = eccMode;
    }
    ++programs_;
    return NandResult::Ok;
}

// Changes bytes in place without an erase, which Program refuses. Every unit touched must already
// be programmed; each keeps its ECC mode, and the call counts as a program.
NandResult NandArray::Rewrite(const NandPage& at, u32 offset, const u8* data, u32 length) {
    if (!Valid(at) || !UnitsInRow(offset, length)) return NandResult::OutOfRange;
    Touch(at.channel, at.bank);
    if (IsBad(at.channel, at.bank, at.block)) return NandResult::BadBlock;
    auto it = rows_.find(Key(at));
    if (it == rows_.end()) return NandResult::Erased;
    Row& row = it->second;
    const u32 unitBytes = geometry_.UnitBytes();
    for (u32 u = offset / unitBytes; u <= (offset + length - 1) / unitBytes; ++u)
        if (!(row.programmed >> u & 1)) return NandResult::Erased;
    // Units are shared with the other pages (and drives) that hold the same bytes: the changed
    // bytes become a unit of their own.
    for (u32 at = offset; at < offset + length;) {
        const u32 u = at / unitBytes, in = at % unitBytes;
        const u32 n = std::min(unitBytes - in, offset + length - at);
        Store(row, u, in, data + (at - offset), n);
        at += n;
    }
    ++programs_;
    return NandResult::Ok;
}

NandResult NandArray::Erase(u8 channel, u8 bank, u16 block) {
    if (!Valid({channel, bank, block, 0})) return NandResult::OutOfRange;
    Touch(channel, bank);
    if (IsBad(channel, bank, block)) return NandResult::BadBlock;
    ++erases_;
    const u64 first = Key({channel, bank, block, 0});
    // Page numbers fill the low 16 bits, so adding 0x10000 reaches page 0 of the next block
    // number, and the range covers exactly this block's rows.
    rows_.erase(rows_.lower_bound(first), rows_.lower_bound(first + 0x10000));
    return NandResult::Ok;
}

NandArray& Nand(SimDrive& drive) {
    auto& array = drive.State<NandState>().array;
    if (!array)
        array = std::make_unique<NandArray>(
            drive.Config().nand.value_or(GeometryOfFlash(drive.Config().flash)), drive.Config().seed);
    return *array;
}

// Does not build the array, unlike Nand, so asking for the counts of an unused drive leaves it
// unused.
NandWork NandWorkOf(SimDrive& drive) {
    const auto& array = drive.State<NandState>().array;
    if (!array) return {};
    return {array->ReadCount(), array->ProgramCount(), array->EraseCount()};
}

// Destroys the previous array, so references obtained from Nand before this call must not be used
// after it. The firmware geometry is derived again to match the new array.
NandArray& ResetNand(SimDrive& drive, NandGeometry geometry, u32 seed) {
    auto& array = drive.State<NandState>().array;
    array = std::make_unique<NandArray>(geometry, seed);
    drive.State<ControllerState>().fwGeometry = FwGeometryOfNand(geometry);
    return *array;
}

// Each register holds eight pins: pin 10 is bit 2 of the second register.
void SetGpio(SimDrive& drive, u8 pin, bool on) {
    u8& reg = drive.State<ControllerState>().registers[kGpioRegisterBase + pin / 8];
    const u8 mask = static_cast<u8>(1u << (pin % 8));
    reg = static_cast<u8>(on ? reg | mask : reg & ~mask);
}

// Appends zeroed bytes and counts them as one record, whatever their length. The pointer holds
// only until the next Grow, since resizing may move the buffer.
u8* GdpErrorLogWriter::Grow(u32 bytes) {
    const size_t at = records_.size();
    records_.resize(at + bytes, 0);
    ++count_;
    return records_.data() + at;
}

void GdpErrorLogWriter::Add(u8 kind, u8 channel, u8 bank, u8 port, u16 param1, u16 param2,
                            const std::vector<u8>& data) {
    u8* r = Grow(kRecordBytes);
    r[0] = kind;
    r[1] = channel;
    r[2] = bank;
    r[3] = port;
    r[4] = static_cast<u8>(param1);
    r[5] = static_cast<u8>(param1 >> 8);
    r[6] = static_cast<u8>(param2);
    r[7] = static_cast<u8>(param2 >> 8);
    // Data beyond the record's end is dropped.
    if (!data.empty()) std::memcpy(r + 8, data.data(), std::min<size_t>(data.size(), kRecordBytes - 8));
}

void GdpErrorLogWriter::AddFlashSetting() {
    Grow(kRecordBytes + 1)[0] = 128;
}

void GdpErrorLogWriter::AddPairPage(u8 channel, u8 bank) {
    u8* r = Grow(2 * kRecordBytes + 1);
    r[0] = 132;
    // The second part starts after kRecordBytes + 1 bytes and has channel and bank at its bytes 1
    // and 2, as in Add.
    r[kRecordBytes + 1 + 1] = channel;
    r[kRecordBytes + 1 + 2] = bank;
}

// Writes one table across five counted records, the head and four fillers. The pairs start at byte
// 72 and run on into the fillers; pairs after the 32nd are left out.
void GdpErrorLogWriter::AddCeMap(const std::vector<std::pair<u8, u8>>& answered) {
    constexpr u32 kPairs = 72, kMaxPairs = 32, kFillers = 4;
    const size_t at = records_.size();
    Grow(kRecordBytes)[0] = 135;
    for (u32 i = 0; i < kFillers; ++i) Grow(kRecordBytes);
    // Taken only after the fillers are added, because each Grow may move the buffer.
    u8* r = records_.data() + at;
    size_t i = 0;
    for (; i < answered.size() && i < kMaxPairs; ++i) {
        r[kPairs + 2 * i] = answered[i].first;
        r[kPairs + 2 * i + 1] = answered[i].second;
    }
    // A pair of 0xFF ends a list that is not full: with two pairs in bytes 72 to 75 it goes to 76
    // and 77.
    if (i < kMaxPairs) r[kPairs + 2 * i] = r[kPairs + 2 * i + 1] = 0xFF;
}

std::vector<u8> GdpErrorLogWriter::Bytes() const {
    std::vector<u8> out{count_};
    out.insert(out.end(), records_.begin(), records_.end());
    return out;
}

}  // namespace drivesim
