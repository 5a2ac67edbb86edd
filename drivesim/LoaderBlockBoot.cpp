/*
 * Decides what the simulated controller boots and makes IDENTIFY answer for it. BootFromToolImages
 * clears the previous result, runs CheckCopy on copies 0 and 1, takes the lower one that passed,
 * and falls back to BootFromSpi when neither did. CheckCopy parses the info page first, because
 * its page map and code-part count steer the reading of the remaining pages and the choice between
 * CheckSystemCopy and CheckSortingCopy. Findings gather in a CopyCheck and reach the drive's
 * ToolBootState once a copy is chosen. The handler added by InstallToolBootCommands reads that
 * state at each IDENTIFY.
 */
#include "drivesim/LoaderBlockBoot.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "drivesim/LoaderBoot.h"
#include "drivesim/LoaderPagesCheck.h"
#include "drivesim/ParamCheck.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"

namespace drivesim {

namespace {

using Page = std::vector<uint8_t>;

constexpr uint32_t kHeadBytes = 16384;
constexpr int kHeadPages = 4;
constexpr int kFirstPatternPage = 4, kEndPatternPage = 9;
constexpr int kSettingsPage = 53;
constexpr size_t kSysMarkAt = 720, kSysIdentifyAt = 96, kIdentifyBytes = 512;
// At 4168 the program image keeps the offset of its IDENTIFY area, followed by the area's size,
// both 32-bit little-endian.
constexpr size_t kLayoutHeaderAt = 0x1000, kIdentifyAreaAt = kLayoutHeaderAt + 72;
constexpr uint32_t kProgramRamBytes = 256 * 1024;
// The image starts right behind the 32-byte mark and must end before the pattern page, which
// leaves it at most 0x3A000 - 32 = 237536 bytes, checksum included.
constexpr uint32_t kSpiImageAt = 32, kSpiMarkBytes = 32, kSpiPatternAt = 0x3A000;
constexpr uint8_t kEccLdpc = 1;
constexpr char kBlocksTag[16] = "LDBK BLOCKS V00";

uint32_t Le32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}

using Die = LoaderBlockAt;

std::string Where(const Die& d) {
    return "channel " + std::to_string(d.channel) + " bank " + std::to_string(d.bank) + " block " +
           std::to_string(d.block);
}

// Result of examining one copy. With neither absent nor ok set, the copy was found but refused,
// and why tells the reason. The later fields are filled step by step, so after a refusal they may
// hold partial results.
struct CopyCheck {
    bool absent = false;
    bool ok = false;
    std::string why;
    ToolBoot kind = ToolBoot::Refused;
    std::vector<Page> pages;  // logical pages 0 to the last code page, as read from the first die
    LoaderInfo info;
    std::array<uint8_t, kIdentifyBytes> identify{};
    std::optional<FwTables> tables;
    FwTableGeometry geometry;  // the one the tables were read by
};

bool Fail(CopyCheck& c, std::string why) {
    c.why = std::move(why);
    return false;
}

// The text the tool keeps on page 53: printable characters and line ends up to its zero.
bool IsSettingsText(const Page& p) {
    size_t n = 0;
    for (; n < p.size() && p[n]; ++n)
        if (p[n] < 0x20 && p[n] != '\r' && p[n] != '\n' && p[n] != '\t') return false;
    // A page that starts with zero has no text, and one without a zero never ends it; both are
    // refused.
    return n > 0 && n < p.size();
}

// The sorting firmware as the loader would start it: an RDT program image whose parameter block
// the program accepts, with an IDENTIFY area inside it.
bool CheckSortingFirmware(std::span<const uint8_t> code, std::array<uint8_t, kIdentifyBytes>& identify,
                          std::string& why) {
    if (code.size() > kProgramRamBytes) {
        why = "sorting firmware larger than its RAM";
        return false;
    }
    // Zero-filling to the full RAM size keeps the fixed offsets read below in range even when the
    // code is short.
    std::vector<uint8_t> ram(kProgramRamBytes, 0);
    std::copy(code.begin(), code.end(), ram.begin());
    const ParamCheck check = CheckProgramImage(ram, "RDT_");
    if (std::memcmp(ram.data() + 768, "RDT_", 4) != 0 || !check.ok) {
        why = "sorting firmware: " + (check.ok ? std::string("no RDT_ tag") : check.reason);
        return false;
    }
    const uint32_t at = Le32(ram, kIdentifyAreaAt), size = Le32(ram, kIdentifyAreaAt + 4);
    // The test of at against the code size comes before the subtraction, which would wrap
    // otherwise. With 100000 bytes of code, 99488 is the last offset accepted, as 512 bytes remain
    // there.
    if (size < kIdentifyBytes || at > code.size() || code.size() - at < kIdentifyBytes) {
        why = "sorting firmware: IDENTIFY area";
        return false;
    }
    std::copy_n(ram.begin() + at, kIdentifyBytes, identify.begin());
    return true;
}

// Reads every page of the plan on every die of the copy and checks that they agree.
bool ReadCopy(SimDrive& d, const std::vector<Die>& dies, int lastPage, CopyCheck& c) {
    NandArray& nand = Nand(d);
    const uint32_t unit = nand.Geometry().UnitBytes();
    // Empty pages mark what has not been read yet: the first die fills them, later dies are
    // compared with them.
    c.pages.assign(static_cast<size_t>(lastPage) + 1, {});
    for (int p = 0; p <= lastPage; ++p) {
        // Pages 0-3 and the pattern pages of the sorting firmware go without LDPC.
        const bool raw =
            p < kHeadPages || (c.kind == ToolBoot::Rdt && p >= kFirstPatternPage && p < kEndPatternPage);
        const uint32_t bytes = p < kHeadPages ? kHeadBytes : unit;
        const uint16_t physical = c.info.pageMap[static_cast<size_t>(p)];
        for (const Die& die : dies) {
            // A page within one unit is looked at in place; only the first die's copy is kept.
            const NandPage where{die.channel, die.bank, die.block, physical};
            const uint8_t ecc = raw ? NandArray::kEccRaw : kEccLdpc;
            const uint8_t* held = nullptr;
            Page across;
            NandResult r;
            if (bytes <= unit) {
                r = nand.View(where, ecc, 0, &held);
            } else {
                // A 16 KB head page spans several units when the unit is smaller, for example two
                // units of 8192 bytes, so it is gathered into a buffer.
                across.resize(bytes);
                r = nand.Read(where, ecc, 0, across.data(), bytes);
                held = across.data();
            }
            const std::string page = "loader page " + std::to_string(p), at = " at " + Where(die);
            if (r == NandResult::Erased) return Fail(c, page + " missing" + at);
            if (r != NandResult::Ok) return Fail(c, page + " unreadable" + at);
            Page& kept = c.pages[static_cast<size_t>(p)];
            if (kept.empty())
                kept.assign(held, held + bytes);
            else if (!std::equal(kept.begin(), kept.end(), held))
                return Fail(c, page + " differs" + at);
        }
    }
    return true;
}

// The bytes of code part i, reassembled from its pages.
std::vector<uint8_t> CodePart(const CopyCheck& c, const LoaderCodePart& part) {
    std::vector<uint8_t> out;
    for (int p = part.firstPage; p <= part.lastPage; ++p)
        out.insert(out.end(), c.pages[static_cast<size_t>(p)].begin(), c.pages[static_cast<size_t>(p)].end());
    // The last page is read whole, so its tail is cut off: with 16384-byte units a part of 20000
    // bytes comes from two pages, 32768 bytes, and is trimmed to 20000.
    out.resize(std::min<size_t>(out.size(), part.length));
    return out;
}

// The system parameter page among the code pages; null when the code holds none.
const Page* SystemParamPage(const CopyCheck& c) {
    for (const LoaderCodePart& part : c.info.parts)
        for (int p = part.firstPage; p <= part.lastPage; ++p) {
            const Page& page = c.pages[static_cast<size_t>(p)];
            if (std::memcmp(page.data() + kSysMarkAt, "KQSSD", 5) == 0 ||
                std::memcmp(page.data() + kSysMarkAt, "ZVSSD", 5) == 0)
                return &page;
        }
    return nullptr;
}

bool CheckSystemCopy(SimDrive& d, CopyCheck& c) {
    std::string why;
    const Page* param = SystemParamPage(c);
    if (!param) return Fail(c, "no system parameter page in the code");
    const ParamCheck check = CheckSysParamPage(*param);
    if (!check.ok) return Fail(c, "system parameter page: " + check.reason);
    // The firmware sizes its tables by the dies its parameter page lists.
    c.geometry = d.State<ControllerState>().fwGeometry;
    if (!NarrowToListedDies(c.geometry, *param, why)) return Fail(c, "system parameter page: " + why);
    c.tables = FwLoadTables(
        c.geometry, [&](int i) { return std::span<const uint8_t>(c.pages.at(static_cast<size_t>(i))); }, why);
    if (!c.tables) return Fail(c, "tables: " + why);
    // Page 53 is present here, since ParseLoaderInfoPage has the code parts start at page 55 and
    // ReadCopy reads from page 0 up to the last of them.
    if (!IsSettingsText(c.pages[kSettingsPage])) return Fail(c, "settings page is no text");
    std::copy_n(param->begin() + kSysIdentifyAt, kIdentifyBytes, c.identify.begin());
    const ControllerState& ctl = d.State<ControllerState>();
    bool whole = CheckSystemLoaderPages(
        c.pages, c.info, {ctl.systemFirmwareFile, ctl.nandTableFiles[0], ctl.nandTableFiles[1]}, why);
    // When the current firmware file does not match, the earlier ones are tried with the same NAND
    // table files; the first match accepts the copy.
    for (const std::vector<u8>& earlier : ctl.earlierFirmwareFiles) {
        // Kept apart from why, so that a refusal reports the mismatch with the current firmware
        // and not that with an earlier one.
        std::string ignored;
        if (!whole)
            whole = CheckSystemLoaderPages(c.pages, c.info,
                                           {earlier, ctl.nandTableFiles[0], ctl.nandTableFiles[1]}, ignored);
    }
    return whole || Fail(c, why);
}

bool CheckSortingCopy(CopyCheck& c) {
    for (int p = kFirstPatternPage; p < kEndPatternPage; ++p)
        if (std::memcmp(c.pages[static_cast<size_t>(p)].data(), "SORT", 4) != 0 ||
            c.pages[static_cast<size_t>(p)] != c.pages[kFirstPatternPage])
            return Fail(c, "pattern page " + std::to_string(p));
    std::string why;
    if (!CheckSortingFirmware(CodePart(c, c.info.parts[0]), c.identify, why)) return Fail(c, why);
    return true;
}

CopyCheck CheckCopy(SimDrive& d, int copy) {
    CopyCheck c;
    const std::vector<Die> dies = LoaderCopyBlocks(d, copy);
    NandArray& nand = Nand(d);
    const NandGeometry& g = nand.Geometry();
    // The page map is itself stored on the info page, so that page's place has to come from the
    // configuration.
    const uint16_t infoAt = d.State<ControllerState>().loaderPageMap[0];
    // A copy no die holds a loader-block head of was never written (or was erased).
    Page first(kHeadBytes);
    if (dies.empty() ||
        nand.Read({dies[0].channel, dies[0].bank, dies[0].block, infoAt}, NandArray::kEccRaw, 0, first.data(),
                  kHeadBytes) != NandResult::Ok ||
        std::memcmp(first.data(), kBlocksTag, sizeof kBlocksTag) != 0) {
        c.absent = true;
        return c;
    }
    std::string why;
    const std::optional<LoaderInfo> info = ParseLoaderInfoPage(
        first, {g.blocks, g.pagesPerBlock, g.UnitBytes(), d.State<ControllerState>().spareBytes}, infoAt,
        why);
    if (!info) {
        Fail(c, "info page: " + why);
        return c;
    }
    c.info = *info;
    const size_t parts = c.info.parts.size();
    if (parts != 1 && parts != 3) {
        Fail(c, "info page: " + std::to_string(parts) + " code parts");
        return c;
    }
    // Set before ReadCopy, which needs the kind to pick the ECC mode of pages 4 to 8.
    c.kind = parts == 3 ? ToolBoot::SystemFirmware : ToolBoot::Rdt;
    int last = 0;
    for (const LoaderCodePart& p : c.info.parts) last = std::max<int>(last, p.lastPage);
    if (!ReadCopy(d, dies, last, c)) return c;
    if (!CheckLoaderLdpcPages(c.pages[1], c.pages[2], c.pages[3], c.info, why)) {
        Fail(c, why);
        return c;
    }
    c.ok = c.kind == ToolBoot::SystemFirmware ? CheckSystemCopy(d, c) : CheckSortingCopy(c);
    return c;
}

// The sorting firmware in the SPI flash: mark, image, checksum over exactly the image, pattern page.
ToolBoot BootFromSpi(SimDrive& d, std::string& why) {
    const std::vector<uint8_t>& spi = d.State<ControllerState>().spi;
    if (spi.size() < kSpiPatternAt + 4 || std::memcmp(spi.data(), "FM_SPI_TAG_V0001", 16) != 0)
        return ToolBoot::NotWritten;
    auto refuse = [&](const char* text) {
        why = std::string("SPI image: ") + text;
        return ToolBoot::Refused;
    };
    const uint32_t size = Le32(spi, 16);
    if (spi[20] != kSpiMarkBytes) return refuse("mark length");
    // size counts the 4 checksum bytes at the end of the image, so a size of 4 would mean no
    // program.
    if (size <= 4 || size > kSpiPatternAt - kSpiImageAt) return refuse("size");
    const uint32_t file = size - 4;
    uint32_t sum = 0;
    // Sums little-endian 32-bit words modulo 2^32. A short last word is padded with zeros: for 6
    // bytes, the second word holds bytes 4 and 5 in its low half.
    for (uint32_t i = 0; i < file; i += 4) {
        uint32_t word = 0;
        for (uint32_t k = 0; k < 4 && i + k < file; ++k)
            word |= static_cast<uint32_t>(spi[kSpiImageAt + i + k]) << (8 * k);
        sum += word;
    }
    // The stored value is the two's complement of the sum: a sum of 0x10 needs 0xFFFFFFF0.
    if (sum + Le32(spi, kSpiImageAt + file) != 0) return refuse("checksum");
    if (std::memcmp(spi.data() + kSpiPatternAt, "SORT", 4) != 0) return refuse("pattern page");
    ToolBootState& st = d.State<ToolBootState>();
    std::array<uint8_t, kIdentifyBytes> identify{};
    if (!CheckSortingFirmware(std::span<const uint8_t>(spi.data() + kSpiImageAt, file), identify, why)) {
        why = "SPI image: " + why;
        return ToolBoot::Refused;
    }
    // The state is written only after the last check. copy stays -1 and tables stay empty from the
    // reset in BootFromToolImages.
    st.identify = identify;
    st.fromSpi = true;
    return ToolBoot::Rdt;
}

// IDENTIFY data is addressed in 16-bit words, so word 10 with 10 words means bytes 20 to 39, at
// the same place in source and target.
void PutText(uint8_t* id, const uint8_t* from, size_t word, size_t words) {
    std::memcpy(id + 2 * word, from + 2 * word, 2 * words);
}

}  // namespace

ToolBoot BootFromToolImages(SimDrive& d, std::string& why) {
    // Runs first, so a refused boot leaves no identity from an earlier one.
    ForgetToolBoot(d);
    CopyCheck copies[2] = {CheckCopy(d, 0), CheckCopy(d, 1)};
    const int pick = copies[0].ok ? 0 : copies[1].ok ? 1 : -1;
    if (pick < 0) {
        // No copy boots: the loader goes on to the SPI flash.
        std::string spiWhy;
        const ToolBoot spi = BootFromSpi(d, spiWhy);
        if (spi == ToolBoot::Rdt) return spi;
        // A written loader block outranks the SPI flash when giving the reason, and copy 0
        // outranks copy 1. With neither image found, loaderBlocksWritten decides between Refused
        // and NotWritten.
        const bool present = !copies[0].absent || !copies[1].absent;
        if (present)
            why = copies[0].absent ? copies[1].why : copies[0].why;
        else if (spi == ToolBoot::Refused)
            why = spiWhy;
        else if (d.State<ControllerState>().loaderBlocksWritten)
            why = "no loader block copy and no SPI image";
        else
            return ToolBoot::NotWritten;
        return ToolBoot::Refused;
    }
    CopyCheck& c = copies[pick];
    ToolBootState& st = d.State<ToolBootState>();
    st.identify = c.identify;
    st.copy = pick;
    // front() has an element here, because a copy without dies is absent and cannot be picked.
    st.block = LoaderCopyBlocks(d, pick).front().block;
    st.info = c.info;
    st.tables = std::move(c.tables);
    st.geometry = c.geometry;
    return c.kind;
}

void ForgetToolBoot(SimDrive& d) {
    d.State<ToolBootState>() = {};
}

void InstallToolBootCommands(SimDrive& drive) {
    // An IDENTIFY handler must be registered before this call, otherwise nothing is installed.
    const AtaHandler* found = drive.FindAta(0xEC);
    if (!found) return;
    // A copy, captured by value, lets the new handler call the former one after AddAtaCommand has
    // registered command 0xEC anew.
    AtaHandler plain = *found;
    drive.AddAtaCommand(0xEC, [plain](SimDrive& d, const AtaTaskFile& tf, DataBuffer data) {
        const AtaStatus status = plain(d, tf, data);
        const ToolBootState& st = d.State<ToolBootState>();
        const ControllerMode mode = d.Mode();
        if (!st.identify || !data.data || data.length < kIdentifyBytes ||
            (mode != ControllerMode::SystemFirmware && mode != ControllerMode::Rdt))
            return status;
        const uint8_t* from = st.identify->data();
        PutText(data.data, from, 10, 10);  // serial number
        PutText(data.data, from, 108, 4);  // WWN
        if (mode == ControllerMode::SystemFirmware) {
            PutText(data.data, from, 23, 4);   // firmware revision
            PutText(data.data, from, 27, 20);  // model
        }
        uint8_t sum = 0;
        // The signature must be in place before the sum, which covers bytes 0 to 510. Byte 511
        // brings the total to zero modulo 256: a sum of 0x34 stores 0xCC.
        data.data[510] = 0xA5;
        for (size_t i = 0; i < kIdentifyBytes - 1; ++i) sum = static_cast<uint8_t>(sum + data.data[i]);
        data.data[511] = static_cast<uint8_t>(-sum);
        return status;
    });
}

}  // namespace drivesim
