#include "drivesim/DriveState.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimPageFaults.h"

namespace drivesim {

namespace {

// Version 2 adds the station cut that has happened; a version 1 file has none. Version 3 adds
// whether the tool ever wrote a loader-block head (from then on the factory firmware is gone, even
// once every copy is erased); an older file tells it by a head still on the NAND. Version 4 keeps
// the bytes of a unit once: each further unit that holds the same bytes (a loader or firmware copy
// on every die) is listed at the end by the unit it repeats.
constexpr char kMagic[8] = {'F', 'N', 'M', 'D', 'R', 'V', '5', '\n'};
constexpr char kMagic4[8] = {'F', 'N', 'M', 'D', 'R', 'V', '4', '\n'};
constexpr char kMagic3[8] = {'F', 'N', 'M', 'D', 'R', 'V', '3', '\n'};
constexpr char kMagic2[8] = {'F', 'N', 'M', 'D', 'R', 'V', '2', '\n'};
constexpr char kMagic1[8] = {'F', 'N', 'M', 'D', 'R', 'V', '1', '\n'};
constexpr char kEnd[4] = {'E', 'N', 'D', '\n'};
constexpr u16 kCodeBlocks = 4;

class Writer {
public:
    void Bytes(const void* data, size_t n) {
        if (n) out_.append(static_cast<const char*>(data), n);
    }
    template <class T>
    void Num(T v) {
        for (size_t i = 0; i < sizeof(T); ++i)
            out_.push_back(static_cast<char>(static_cast<u64>(v) >> (8 * i)));
    }
    void Vec(const std::vector<u8>& v) {
        Num<u32>(static_cast<u32>(v.size()));
        Bytes(v.data(), v.size());
    }
    void Text(const std::string& s) {
        Num<u32>(static_cast<u32>(s.size()));
        Bytes(s.data(), s.size());
    }
    // Room for n more bytes at once, so that a large state is not copied each time it grows.
    void Reserve(size_t n) { out_.reserve(out_.size() + n); }
    std::string Take() { return std::move(out_); }

private:
    std::string out_;
};

// Reads what Writer wrote; every read past the end fails, and so do all reads after it.
class Reader {
public:
    explicit Reader(const std::string& in) : in_(in) {}
    bool Bytes(void* data, size_t n) {
        if (!ok_ || n > in_.size() - at_) return ok_ = false;
        if (n) std::memcpy(data, in_.data() + at_, n);  // an empty vector's data may be null
        at_ += n;
        return true;
    }
    template <class T>
    bool Num(T& v) {
        u8 b[sizeof(T)];
        if (!Bytes(b, sizeof(T))) return false;
        u64 x = 0;
        for (size_t i = sizeof(T); i-- > 0;) x = x << 8 | b[i];
        v = static_cast<T>(x);
        return true;
    }
    // A count of items of at least itemBytes each: more than the rest could hold is malformed.
    bool Count(u64& n, u64 itemBytes) {
        u32 c = 0;
        if (!Num(c) || (itemBytes && c > (in_.size() - at_) / itemBytes)) return ok_ = false;
        n = c;
        return true;
    }
    bool Vec(std::vector<u8>& v) {
        u64 n = 0;
        if (!Count(n, 1)) return false;
        v.resize(n);
        return Bytes(v.data(), n);
    }
    bool Text(std::string& s) {
        std::vector<u8> v;
        if (!Vec(v)) return false;
        s.assign(v.begin(), v.end());
        return true;
    }
    // The next n bytes where they lie in the input, which must outlive them.
    bool Span(const u8*& data, size_t n) {
        if (!ok_ || n > in_.size() - at_) return ok_ = false;
        data = reinterpret_cast<const u8*>(in_.data() + at_);
        at_ += n;
        return true;
    }
    bool AtEnd() const { return ok_ && at_ == in_.size(); }

private:
    const std::string& in_;
    size_t at_ = 0;
    bool ok_ = true;
};

// A programmed unit: its bytes are the NAND's own when saving, the state file's when loading.
struct SavedUnit {
    NandPage at;
    u8 unit = 0;
    u8 ecc = 0;
    const u8* data = nullptr;
};

struct SavedNand {
    std::vector<std::array<u16, 3>> bad;  // channel, bank, block
    std::vector<NandPage> uncorrectable;
    std::vector<SavedUnit> units;
};

// Calls f(row) for each page row of a good block that holds anything.
template <class F>
void ForEachKeptRow(const NandArray& nand, F f) {
    nand.ForEachStoredRow([&](const NandArray::StoredRow& row) {
        if (!nand.IsBad(row.at.channel, row.at.bank, row.at.block)) f(row);
    });
}

bool AllErased(const u8* data, u32 n) {
    return std::all_of(data, data + n, [](u8 b) { return b == 0xFF; });
}

SavedNand ScanNand(const NandArray& nand) {
    SavedNand s;
    const NandGeometry& g = nand.Geometry();
    for (u8 ch = 0; ch < g.channels; ++ch)
        for (u8 bank = 0; bank < g.banks; ++bank)
            for (u16 block : nand.BadBlocks(ch, bank)) s.bad.push_back({ch, bank, block});
    const u32 unitBytes = g.UnitBytes();
    ForEachKeptRow(nand, [&](const NandArray::StoredRow& row) {
        if (row.uncorrectable) s.uncorrectable.push_back(row.at);
        for (u32 u = 0; u < NandArray::kUnitsPerRow; ++u) {
            if (!(row.programmed >> u & 1)) continue;
            // An uncorrectable row is kept raw; a unit of it that reads 0xFF is left out, as a unit
            // never programmed there would read the same.
            if (row.uncorrectable && AllErased(row.units[u], unitBytes)) continue;
            s.units.push_back({row.at, static_cast<u8>(u), row.uncorrectable ? NandArray::kEccRaw : row.ecc[u],
                               row.units[u]});
        }
    });
    return s;
}

void WritePage(Writer& w, const NandPage& at) {
    w.Num(at.channel);
    w.Num(at.bank);
    w.Num(at.block);
    w.Num(at.page);
}

bool ReadPage(Reader& r, NandPage& at) {
    return r.Num(at.channel) && r.Num(at.bank) && r.Num(at.block) && r.Num(at.page);
}

// Everything of a state file, read whole before any of it touches the drive.
struct DriveStateFile {
    std::string serial;
    NandGeometry geometry;
    u64 sectors = 0;
    u8 mode = 0, boot = 0;
    std::array<u8, 76> deviceInfo{};
    u8 deviceInfoSet = 0, pld = 0;
    std::array<u8, 32> loaderBlocks{};
    std::vector<u32> defectList;
    std::vector<u8> smartSettings;
    u32 smartClears = 0;
    std::vector<u8> spi;
    std::array<u16, 128> loaderPageMap{};
    SavedNand nand;
    std::vector<std::pair<u64, std::array<u8, kSectorBytes>>> sectors512;
    std::string cutHappened;                  // the station cut that has happened ("write=N"), or empty
    std::optional<bool> loaderBlocksWritten;  // not in files before version 3
    std::optional<u32> seed;                  // the NAND's seed; not in files before version 5
};

bool SameGeometry(const NandGeometry& a, const NandGeometry& b) {
    return a.channels == b.channels && a.banks == b.banks && a.planes == b.planes && a.blocks == b.blocks &&
           a.pagesPerBlock == b.pagesPerBlock && a.sectorsPerPage == b.sectorsPerPage && a.luns == b.luns;
}

bool Parse(const std::string& bytes, DriveStateFile& f, std::string& why) {
    Reader r(bytes);
    char magic[sizeof(kMagic)] = {};
    if (!r.Bytes(magic, sizeof(magic))) magic[0] = 0;
    const int version = std::memcmp(magic, kMagic, sizeof(kMagic)) == 0     ? 5
                        : std::memcmp(magic, kMagic4, sizeof(kMagic4)) == 0 ? 4
                        : std::memcmp(magic, kMagic3, sizeof(kMagic3)) == 0 ? 3
                        : std::memcmp(magic, kMagic2, sizeof(kMagic2)) == 0 ? 2
                        : std::memcmp(magic, kMagic1, sizeof(kMagic1)) == 0 ? 1
                                                                            : 0;
    if (version == 0) {
        why = "not a drive state file";
        return false;
    }
    NandGeometry& g = f.geometry;
    bool ok = r.Text(f.serial) && r.Num(g.channels) && r.Num(g.banks) && r.Num(g.planes) && r.Num(g.blocks) &&
              r.Num(g.pagesPerBlock) && r.Num(g.sectorsPerPage) && r.Num(g.luns) && r.Num(f.sectors) &&
              r.Num(f.mode) && r.Num(f.boot) && r.Bytes(f.deviceInfo.data(), f.deviceInfo.size()) &&
              r.Num(f.deviceInfoSet) && r.Num(f.pld) && r.Bytes(f.loaderBlocks.data(), f.loaderBlocks.size());
    u64 n = 0;
    ok = ok && r.Count(n, 4);
    for (u64 i = 0; ok && i < n; ++i) ok = r.Num(f.defectList.emplace_back());
    ok = ok && r.Vec(f.smartSettings) && r.Num(f.smartClears) && r.Vec(f.spi);
    for (u16& p : f.loaderPageMap) ok = ok && r.Num(p);
    ok = ok && r.Count(n, 4);
    for (u64 i = 0; ok && i < n; ++i) {
        std::array<u16, 3>& b = f.nand.bad.emplace_back();
        u8 ch = 0, bank = 0;
        ok = r.Num(ch) && r.Num(bank) && r.Num(b[2]);
        b[0] = ch;
        b[1] = bank;
    }
    ok = ok && r.Count(n, 6);
    for (u64 i = 0; ok && i < n; ++i) ok = ReadPage(r, f.nand.uncorrectable.emplace_back());
    const u32 unitBytes = g.UnitBytes();
    ok = ok && unitBytes > 0 && r.Count(n, 8 + u64{unitBytes});
    for (u64 i = 0; ok && i < n; ++i) {
        SavedUnit& u = f.nand.units.emplace_back();
        ok = ReadPage(r, u.at) && r.Num(u.unit) && r.Num(u.ecc) && r.Span(u.data, unitBytes) &&
             u.unit < NandArray::kUnitsPerRow;
    }
    ok = ok && r.Count(n, 8 + kSectorBytes);
    for (u64 i = 0; ok && i < n; ++i) {
        auto& [lba, data] = f.sectors512.emplace_back();
        ok = r.Num(lba) && r.Bytes(data.data(), data.size()) && lba < f.sectors;
    }
    if (version >= 2) ok = ok && r.Text(f.cutHappened);
    if (version >= 3) {
        u8 written = 0;
        ok = ok && r.Num(written) && written <= 1;
        f.loaderBlocksWritten = written != 0;
    }
    if (version >= 4) {
        const size_t kept = f.nand.units.size();
        ok = ok && r.Count(n, 12);
        for (u64 i = 0; ok && i < n; ++i) {
            SavedUnit& u = f.nand.units.emplace_back();
            u32 same = 0;
            ok = ReadPage(r, u.at) && r.Num(u.unit) && r.Num(u.ecc) && r.Num(same) && same < kept &&
                 u.unit < NandArray::kUnitsPerRow;
            if (ok) u.data = f.nand.units[same].data;
        }
    }
    if (version >= 5) {
        u32 seed = 0;
        ok = ok && r.Num(seed);
        f.seed = seed;
    }
    char end[sizeof(kEnd)] = {};
    ok = ok && r.Bytes(end, sizeof(end)) && std::memcmp(end, kEnd, sizeof(kEnd)) == 0 && r.AtEnd();
    ok = ok && f.mode <= static_cast<u8>(ControllerMode::Rdt) && f.boot <= static_cast<u8>(BootImage::Rdt) &&
         f.spi.size() <= ControllerState::kSpiBytes;
    if (!ok) why = "the state file is cut short or malformed";
    return ok;
}

// Whether a code block of some die holds a loader-block head where the loader looks for it.
bool HoldsLoaderHead(const NandArray& nand, const ControllerState& s) {
    static constexpr char kHeadTag[16] = "LDBK BLOCKS V00";
    const NandGeometry& g = nand.Geometry();
    std::array<u8, sizeof kHeadTag> head{};
    for (u8 ch = 0; ch < g.channels; ++ch)
        for (u8 bank = 0; bank < g.banks; ++bank)
            for (u16 block = 0; block < kCodeBlocks && block < g.blocks; ++block)
                if (nand.Read({ch, bank, block, s.loaderPageMap[0]}, NandArray::kEccRaw, 0, head.data(),
                              head.size()) == NandResult::Ok &&
                    std::memcmp(head.data(), kHeadTag, sizeof kHeadTag) == 0)
                    return true;
    return false;
}

}  // namespace

std::string SaveDriveState(SimDrive& drive) {
    const ControllerState& s = drive.State<ControllerState>();
    const NandArray& nand = Nand(drive);
    const NandGeometry& g = nand.Geometry();
    Writer w;
    w.Bytes(kMagic, sizeof(kMagic));
    w.Text(drive.Config().serial);
    w.Num(g.channels);
    w.Num(g.banks);
    w.Num(g.planes);
    w.Num(g.blocks);
    w.Num(g.pagesPerBlock);
    w.Num(g.sectorsPerPage);
    w.Num(g.luns);
    w.Num(drive.Sectors());
    w.Num(static_cast<u8>(drive.Mode()));
    w.Num(static_cast<u8>(s.boot));
    w.Bytes(s.deviceInfo.data(), s.deviceInfo.size());
    w.Num(s.deviceInfoSet);
    w.Num(s.pld);
    w.Bytes(s.loaderBlocks.data(), s.loaderBlocks.size());
    w.Num<u32>(static_cast<u32>(s.defectList.size()));
    for (u32 d : s.defectList) w.Num(d);
    w.Vec(s.smartSettings);
    w.Num(s.smartClears);
    w.Vec(s.spi);
    for (u16 p : s.loaderPageMap) w.Num(p);

    const SavedNand saved = ScanNand(nand);
    w.Num<u32>(static_cast<u32>(saved.bad.size()));
    for (const auto& b : saved.bad) {
        w.Num(static_cast<u8>(b[0]));
        w.Num(static_cast<u8>(b[1]));
        w.Num(b[2]);
    }
    w.Num<u32>(static_cast<u32>(saved.uncorrectable.size()));
    for (const NandPage& at : saved.uncorrectable) WritePage(w, at);
    // The array keeps equal units as one: so does the file.
    std::unordered_map<const u8*, u32> keptAt;
    std::vector<std::pair<const SavedUnit*, u32>> copies;  // a unit and the kept unit it repeats
    std::vector<const SavedUnit*> kept;
    for (const SavedUnit& u : saved.units) {
        const auto [at, first] = keptAt.try_emplace(u.data, static_cast<u32>(kept.size()));
        if (first)
            kept.push_back(&u);
        else
            copies.emplace_back(&u, at->second);
    }
    w.Num<u32>(static_cast<u32>(kept.size()));
    w.Reserve(kept.size() * (g.UnitBytes() + 16));
    for (const SavedUnit* u : kept) {
        WritePage(w, u->at);
        w.Num(u->unit);
        w.Num(u->ecc);
        w.Bytes(u->data, g.UnitBytes());
    }

    // User sectors never written read as zeros, and so do sectors written with zeros: only the
    // others are kept.
    w.Num<u32>(static_cast<u32>(drive.WrittenSectorCount()));
    w.Reserve(drive.WrittenSectorCount() * (sizeof(u64) + kSectorBytes) + 64);
    drive.ForEachWrittenSector([&w](u64 lba, const u8* data) {
        w.Num(lba);
        w.Bytes(data, kSectorBytes);
    });
    w.Text(StationCutHappened(drive));
    w.Num(static_cast<u8>(s.loaderBlocksWritten));
    w.Num<u32>(static_cast<u32>(copies.size()));
    for (const auto& [u, same] : copies) {
        WritePage(w, u->at);
        w.Num(u->unit);
        w.Num(u->ecc);
        w.Num(same);
    }
    w.Num(drive.Config().seed);
    w.Bytes(kEnd, sizeof(kEnd));
    return w.Take();
}

bool LoadDriveState(SimDrive& drive, const std::string& bytes, std::string& why) {
    DriveStateFile f;
    if (!Parse(bytes, f, why)) return false;
    NandArray& nand = Nand(drive);
    if (f.serial != drive.Config().serial) {
        why = "the state file is of drive " + f.serial;
        return false;
    }
    // Two drives may answer one factory serial number: the NAND's seed tells them apart.
    if (f.seed && *f.seed != drive.Config().seed) {
        why =
            "the state file is of another drive " + f.serial + " (NAND seed " + std::to_string(*f.seed) + ")";
        return false;
    }
    if (!SameGeometry(f.geometry, nand.Geometry()) || f.sectors != drive.Sectors()) {
        why = "the state file is of a drive with another NAND or capacity";
        return false;
    }
    const NandGeometry& g = nand.Geometry();
    auto inside = [&g](u32 ch, u32 bank, u32 block, u32 page) {
        return ch < g.channels && bank < g.banks && block < g.blocks && page < g.pagesPerBlock;
    };
    bool fits = true;
    for (const SavedUnit& u : f.nand.units)
        fits = fits && inside(u.at.channel, u.at.bank, u.at.block, u.at.page);
    for (const NandPage& at : f.nand.uncorrectable)
        fits = fits && inside(at.channel, at.bank, at.block, at.page);
    for (const auto& b : f.nand.bad) fits = fits && inside(b[0], b[1], b[2], 0);
    if (!fits) {
        why = "the state file names a page the drive does not have";
        return false;
    }

    // What the station description wrote on the NAND is replaced by what the drive held.
    std::vector<std::array<u16, 3>> used;
    ForEachKeptRow(nand, [&](const NandArray::StoredRow& row) {
        const std::array<u16, 3> block{row.at.channel, row.at.bank, row.at.block};
        if (used.empty() || used.back() != block) used.push_back(block);
    });
    for (const auto& b : used) nand.Erase(static_cast<u8>(b[0]), static_cast<u8>(b[1]), b[2]);
    for (const auto& b : f.nand.bad) nand.MarkBad(static_cast<u8>(b[0]), static_cast<u8>(b[1]), b[2]);
    const u32 unitBytes = nand.Geometry().UnitBytes();
    bool codeWritten = false;
    for (const SavedUnit& u : f.nand.units) {
        nand.Program(u.at, u.ecc, u.unit * unitBytes, u.data, unitBytes);
        codeWritten = codeWritten || u.at.block < kCodeBlocks;
    }
    for (const NandPage& at : f.nand.uncorrectable) nand.MakeUncorrectable(at);

    drive.EraseUserData();
    for (const auto& [lba, data] : f.sectors512) drive.WriteSectors(lba, 1, data.data());

    ControllerState& s = drive.State<ControllerState>();
    s.boot = static_cast<BootImage>(f.boot);
    s.deviceInfo = f.deviceInfo;
    s.deviceInfoSet = f.deviceInfoSet;
    s.pld = f.pld;
    s.loaderBlocks = f.loaderBlocks;
    s.defectList = std::move(f.defectList);
    s.smartSettings = std::move(f.smartSettings);
    s.smartClears = f.smartClears;
    s.spi = std::move(f.spi);
    s.loaderPageMap = f.loaderPageMap;
    s.loaderBlocksWritten = f.loaderBlocksWritten ? *f.loaderBlocksWritten : HoldsLoaderHead(nand, s);

    StationCutRecorded(drive, f.cutHappened);
    // Power on: a drive with something downloaded boots it, and so does one whose loader blocks the
    // tool wrote and a cut erased (it stays in its loader); one without stays as it was.
    if (codeWritten || !s.spi.empty() || s.loaderBlocksWritten) {
        PowerCycle(drive);
        s.readyAtMs = 0;  // it had all the time it needed to boot before the program started
    } else {
        drive.SetMode(static_cast<ControllerMode>(f.mode));
    }
    return true;
}

}  // namespace drivesim
