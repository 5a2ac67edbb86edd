#include "drivesim/LoaderPagesCheck.h"

#include <algorithm>
#include <cstring>

namespace drivesim {

namespace {

using Page = std::vector<uint8_t>;

constexpr int kMpInfoPage = 24, kEraseCountPage = 25, kLaterBadPage = 27, kOpalPage = 31, kNandTablePage = 47,
              kPartialGoodPage = 49, kFwHeaderPage = 54;
constexpr int kEraseCountPages = 2, kLaterBadPages = 4, kPartialGoodPages = 4;
// MP information page: the zero block and the flash record.
constexpr size_t kMpZero = 720, kMpZeroBytes = 64, kMpNandInfo = 784;
constexpr size_t kMaxPartNumber = 32;
// Firmware header: tag, code-part count, then (load offset, length) per part; the parts follow the
// 4 KB header back to back in the file.
constexpr size_t kFwHeaderBytes = 4096, kFwCountAt = 15, kFwMapAt = 16;
constexpr size_t kSysMarkAt = 720;
constexpr uint32_t kLaterBadHead = 0xAA55DCE8, kOpalHead = 0x7ABBE5CA;
// The bytes of the system parameter page that the tool builds for each drive: its IDENTIFY image,
// timing, parameter block and geometry. The rest is the firmware's own.
constexpr size_t kBuiltRegions[][2] = {{96, 96 + 512}, {784, 1504}};
constexpr uint16_t kLaterBadEnd = 0xABCD;

uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool Fail(std::string& why, std::string text) {
    why = std::move(text);
    return false;
}

bool All(const Page& p, size_t from, size_t to, uint8_t v) {
    return std::all_of(p.begin() + static_cast<long>(std::min(from, p.size())),
                       p.begin() + static_cast<long>(std::min(to, p.size())),
                       [v](uint8_t b) { return b == v; });
}

// The firmware takes its flash record from here.
bool MpInfo(const Page& p, std::string& why) {
    if (!All(p, kMpZero, kMpZero + kMpZeroBytes, 0)) return Fail(why, "MP information page: reserved bytes");
    if (std::memcmp(p.data() + kMpNandInfo, "AUTOGETNANDINFO", 15) != 0)
        return Fail(why, "MP information page: flash record tag");
    const size_t n = p[kMpNandInfo + 15];
    if (n == 0 || n > kMaxPartNumber) return Fail(why, "MP information page: part number length");
    for (size_t i = 0; i < n; ++i)
        if (p[kMpNandInfo + 16 + i] < 0x20 || p[kMpNandInfo + 16 + i] > 0x7E)
            return Fail(why, "MP information page: part number");
    return true;
}

// A block's count is at least 1: the preformat erased every block before the tables were written.
bool EraseCounts(const Page& p, int index, std::string& why) {
    for (size_t i = 0; i + 4 <= p.size(); i += 4)
        if (Le32(&p[i]) == 0)
            return Fail(why, "erase-count page " + std::to_string(index) + ": a zero count");
    return true;
}

// Head, then a list of block words up to its end word.
bool LaterBad(const Page& p, int index, std::string& why) {
    const std::string name = "later-bad page " + std::to_string(index);
    if (Le32(p.data()) != kLaterBadHead || std::memcmp(p.data() + 4, "DRV47A0V000", 12) != 0)
        return Fail(why, name + ": signature");
    for (size_t at = 32; at + 2 <= p.size(); at += 2)
        if (Le16(&p[at]) == kLaterBadEnd) return true;
    return Fail(why, name + ": no end word");
}

// The OPAL image: its signature, or a page that holds none (blank or the tool's fill).
bool Opal(const Page& p, std::string& why) {
    if (Le32(p.data()) == kOpalHead && std::memcmp(p.data() + 4, "DRV47A0V000", 12) == 0) return true;
    if (All(p, 0, p.size(), 0) || All(p, 0, p.size(), 0xFF) || All(p, 0, p.size(), 0x5A)) return true;
    return Fail(why, "OPAL page: signature");
}

// A partial-good table, or a page that holds none (blank).
bool PartialGood(const Page& p, int index, std::string& why) {
    if (std::memcmp(p.data(), "DRV470X_PAR_V000", 16) == 0) return true;
    if (All(p, 0, p.size(), 0) || All(p, 0, p.size(), 0xFF)) return true;
    return Fail(why, "partial-good page " + std::to_string(index) + ": signature");
}

// The header of the firmware file names the code parts the info page placed.
bool FwHeader(const Page& p, const LoaderInfo& info, std::string& why) {
    if (std::memcmp(p.data(), "DRV47_FWTAG_V01", 15) != 0) return Fail(why, "firmware header: tag");
    if (p[kFwCountAt] != info.parts.size()) return Fail(why, "firmware header: code-part count");
    for (size_t i = 0; i < info.parts.size(); ++i) {
        const uint8_t* e = p.data() + kFwMapAt + 8 * i;
        if (Le32(e) != info.parts[i].offset) return Fail(why, "code part " + std::to_string(i) + " offset");
        if (Le32(e + 4) != info.parts[i].length)
            return Fail(why, "code part " + std::to_string(i) + " length");
    }
    if (!All(p, kFwHeaderBytes, p.size(), 0)) return Fail(why, "firmware header: bytes past the header");
    return true;
}

// The flash interface's operation table: the file, then nothing.
bool NandTable(const Page& p, int index, const std::vector<uint8_t>& file, std::string& why) {
    if (file.empty()) return true;
    const std::string name = "NAND table " + std::to_string(index);
    if (file.size() > p.size() || !std::equal(file.begin(), file.end(), p.begin()))
        return Fail(why, name + " differs from the interface's table");
    if (!All(p, file.size(), p.size(), 0)) return Fail(why, name + ": bytes past the table");
    return true;
}

bool IsSysParamPage(const Page& p) {
    return std::memcmp(p.data() + kSysMarkAt, "KQSSD", 5) == 0 ||
           std::memcmp(p.data() + kSysMarkAt, "ZVSSD", 5) == 0;
}

// Every code byte as the file holds it, apart from the system parameter page, which the tool
// builds for the drive; the fill after a part's last byte is not code.
bool Code(const std::vector<Page>& pages, const LoaderInfo& info, const std::vector<uint8_t>& file,
          std::string& why) {
    size_t at = kFwHeaderBytes;
    for (size_t i = 0; i < info.parts.size(); ++i) {
        const LoaderCodePart& part = info.parts[i];
        if (at + part.length > file.size()) return Fail(why, "code part " + std::to_string(i) + " length");
        size_t done = 0;
        for (int p = part.firstPage; p <= part.lastPage; ++p) {
            const Page& page = pages[static_cast<size_t>(p)];
            const size_t n = std::min<size_t>(page.size(), part.length - done);
            auto same = [&](size_t from, size_t to) {
                to = std::min(to, n);
                return from >= to || std::equal(page.begin() + static_cast<long>(from),
                                                page.begin() + static_cast<long>(to),
                                                file.begin() + static_cast<long>(at + done + from));
            };
            if (!IsSysParamPage(page)) {
                if (!same(0, n))
                    return Fail(why, "code page " + std::to_string(p) + " differs from the firmware");
            } else {
                size_t from = 0;
                for (const auto& built : kBuiltRegions) {
                    if (!same(from, built[0]))
                        return Fail(why, "system parameter page differs from the firmware's");
                    from = built[1];
                }
                if (!same(from, n)) return Fail(why, "system parameter page differs from the firmware's");
            }
            done += n;
        }
        at += part.length;
    }
    return true;
}

}  // namespace

bool CheckSystemLoaderPages(const std::vector<Page>& pages, const LoaderInfo& info,
                            const LoaderBootFiles& files, std::string& why) {
    if (pages.size() <= static_cast<size_t>(kFwHeaderPage)) return Fail(why, "loader block too short");
    if (!MpInfo(pages[kMpInfoPage], why)) return false;
    for (int i = 0; i < kEraseCountPages; ++i)
        if (!EraseCounts(pages[static_cast<size_t>(kEraseCountPage + i)], i, why)) return false;
    for (int i = 0; i < kLaterBadPages; ++i)
        if (!LaterBad(pages[static_cast<size_t>(kLaterBadPage + i)], i, why)) return false;
    if (!NandTable(pages[kNandTablePage], 0, files.sdrTable, why) ||
        !NandTable(pages[kNandTablePage + 1], 1, files.ddrTable, why))
        return false;
    for (int i = 0; i < kPartialGoodPages; ++i)
        if (!PartialGood(pages[static_cast<size_t>(kPartialGoodPage + i)], i, why)) return false;
    if (!Opal(pages[kOpalPage], why)) return false;
    if (!FwHeader(pages[kFwHeaderPage], info, why)) return false;
    return files.systemFirmware.empty() || Code(pages, info, files.systemFirmware, why);
}

}  // namespace drivesim
