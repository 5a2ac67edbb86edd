/*
 * Erases a port's SPI flash and writes a firmware image to it in a fixed order: mark, image data,
 * checksum word, settings page. VP_DownloadCodeToSPI runs the sequence and does its size checks
 * and image building before the erase, so refused input leaves the flash as it was; a failure
 * after the erase leaves it partly written. One work buffer serves every transfer and is
 * overwritten by each step. The write address advances by the bytes actually sent, which puts the
 * checksum directly behind the image.
 */
#include "KQLib/procedures/V_ProcSpiFlash.h"

#include <cstring>
#include <filesystem>
#include <vector>

#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcCodePages.h"
#include "KQLib/procedures/V_ProcFiles.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/procedures/V_ProcSortPages.h"
#include "KQLib/procedures/V_ProcTablePages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/ByteOrder.h"
#include "platform/Clock.h"

namespace {

using namespace spi_image;

constexpr u32 kSectorBytes = 512;
// Must cover kImageAt, the largest image and the four checksum bytes, since the whole layout is
// assembled in it for the dump.
constexpr size_t kStagingBytes = 512 * 1024;
constexpr u8 kPatternFill = 0xAA;

bool Done(VcResult r) {
    return r == VC_RESULT_DONE;
}

void LogMarkRow(const u8* p, u32 at) {
    const u8* b = p + at;
    DebugLogPrint(
        "Mark  %08X - %02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X \n", at,
        b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// Layout: the tag in bytes 0-15, the image size in 16-19, the mark's own length in byte 20 and the
// GPIO bits in byte 31; the rest is zero. The size passed in includes the four checksum bytes.
void BuildMark(u8* mark, u32 imageSize) {
    std::memset(mark, 0, kMarkBytes);
    std::memcpy(mark, kTag, 16);
    PutLe32(mark + 16, imageSize);
    mark[20] = static_cast<u8>(kMarkBytes);
    mark[31] = SpiGpioBits(AP_Flash.GPIO);
}

}  // namespace

// Returns an empty string on success and otherwise a message for the user, so callers test for
// emptiness. An empty file is refused too, although reading it succeeds.
std::string ReadSpiImageFile(const std::filesystem::path& path, std::vector<u8>& out) {
    out.clear();
    const std::string name = path.filename().string();
    switch (ReadInputFile(path, kSpiFlashBytes, out)) {
        case InputFile::Missing:
            return path.empty() ? "no file was chosen" : name + " cannot be opened";
        case InputFile::TooLarge: {
            // The size is asked for again only for the message; if that query fails, the text says
            // "more" instead of a number.
            std::error_code ec;
            const auto size = std::filesystem::file_size(path, ec);
            return name + " holds " + (ec ? std::string("more") : std::to_string(size)) +
                   " bytes, more than the SPI flash's " + std::to_string(kSpiFlashBytes);
        }
        case InputFile::Ok:
            break;
    }
    if (out.empty()) return name + " is empty";
    return {};
}

// Returns the negated sum of the little-endian words, so adding the result to that sum gives 0
// modulo 2^32. A short last word is padded with zeros: bytes 01 00 00 00 02 give the words 1 and
// 2, and the result 0xFFFFFFFD. No bytes give 0.
u32 SpiImageChecksum(std::span<const u8> bytes) {
    u32 sum = 0;
    for (size_t i = 0; i < bytes.size(); i += 4) {
        u32 word = 0;
        for (size_t k = 0; k < 4 && i + k < bytes.size(); ++k)
            word |= static_cast<u32>(bytes[i + k]) << (8 * k);
        sum += word;
    }
    return 0u - sum;
}

// Reads the text as binary digits, highest first: "1011" gives 0x0B. Any other character makes the
// whole result 0, as does an empty text, and of more than eight digits only the last eight count.
// The length is bounded by the field size, so a full field needs no terminator.
u8 SpiGpioBits(const char* gpio) {
    const size_t n = strnlen(gpio, sizeof AP_Flash.GPIO);
    u32 v = 0;
    for (size_t i = 0; i < n; ++i) {
        if (gpio[i] != '0' && gpio[i] != '1') return 0;
        v = v << 1 | static_cast<u32>(gpio[i] - '0');
    }
    return static_cast<u8>(v);
}

bool VP_GDP_EraseSPI(u8 port, u32, u32) {
    return VA_GDP_ExecProg(port, kExecProgEraseSPI, 0, 0, 0);
}

// Builds the same three sections as VP_WritePatternPages, and in the same order, since the first
// fill wipes the places of the other two. It overwrites a whole page of the work buffer.
bool PatternPageToSPI(u8 port, const char* serial, u8* work, u32 address) {
    const u32 pageBytes = LoaderPageBytes();
    std::memset(work, kPatternFill, pageBytes);
    DebugLogPrint("1. PatternPageToSPI\n");
    VP_FillRdtSettingPage(work, port, serial);
    DebugLogPrint("2. PatternPageToSPI\n");
    VP_FillRetryTablePage(work + kRdtRetryTableAt);
    DebugLogPrint("3. PatternPageToSPI\n");
    VP_FillAutoGetNandInfo(work + kRdtNandInfoAt);
    DebugLogPrint("4. PatternPageToSPI\n");
    if (!Done(VC_GDP_WriteSPI(port, work, address, pageBytes, pageBytes / kSectorBytes))) {
        DebugLogPrint("######### - Error - write SPI CheckSum!\n");
        return false;
    }
    return true;
}

bool VP_DownloadCodeToSPI(u8 port, u8* work, const char* serial, const char* wwn) {
    if (!LoaderPageSizeOk("VP_DownloadCodeToSPI")) return false;
    const u32 pageBytes = LoaderPageBytes();
    // The image is the run's sorting firmware file; its size decides the mark and the checksum.
    std::error_code ec;
    const auto fileSize = std::filesystem::file_size(AP_Param.sRunFwBin, ec);
    if (ec) {
        DebugLogPrint("open bin file '%s' fail", AP_Param.sRunFwBin);
        return false;
    }
    // Refused before the erase: a larger image would run into the pattern page.
    if (fileSize == 0 || fileSize > kMaxImageBytes) {
        DebugLogPrint(
            "FAILED(VP_DownloadCodeToSPI): a firmware of %ju bytes does not fit the SPI image (1-%u)\r\n",
            static_cast<uintmax_t>(fileSize), kMaxImageBytes);
        return false;
    }
    const u32 size = static_cast<u32>(fileSize);
    std::vector<u8> image;
    // The length comes from the file but the bytes come from here, so the image must hold at least
    // size bytes for the copies and the checksum below.
    if (!PortTestImage(port, serial, wwn, image)) return false;
    std::vector<u8> staging(kStagingBytes, 0);

    DebugLogPrint("#########VP DownloadCodeToSPI - VP GDP_EraseSPI!\n");
    if (!VP_GDP_EraseSPI(port)) {
        DebugLogPrint("######### - Error - Erase SPI!\n");
        return false;
    }
    platform::clock().SleepMs(200);
    DebugLogPrint("#########VP DownloadCodeToSPI - VC GDP_ReadSPI!  test\n");
    // Only shows that the flash answers reads after the erase; the 16 bytes themselves are not
    // compared.
    if (!Done(VC_GDP_ReadSPI(port, work, 0, 16, 1))) {
        DebugLogPrint("######### - Error - Read SPI!\n");
        return false;
    }

    // The size in the mark counts the checksum word behind the image as well.
    const u32 imageSize = size + 4;
    BuildMark(work, imageSize);
    u8 mark[kMarkBytes];
    // Kept aside because the work buffer is about to receive the read-back.
    std::memcpy(mark, work, kMarkBytes);
    if (!Done(VC_GDP_WriteSPI(port, work, 0, kMarkBytes, 1))) {
        DebugLogPrint("######### - Error - write SPI Mark!\n");
        return false;
    }
    // Cleared first, so that a read which delivers nothing cannot match the mark left over from
    // the write.
    std::memset(work, 0, kMarkBytes);
    if (!Done(VC_GDP_ReadSPI(port, work, 0, kMarkBytes, 1))) {
        DebugLogPrint("######### - Error - Read SPI!\n");
        return false;
    }
    const std::string hashes(99, '#');
    DebugLogPrint("%s\n", hashes.c_str());
    LogMarkRow(work, 0);
    LogMarkRow(work, 16);
    DebugLogPrint("%s\n\n", hashes.c_str());
    // The mark is read back to be checked, not only shown.
    if (std::memcmp(work, mark, kMarkBytes) != 0) {
        DebugLogPrint("FAILED(VP_DownloadCodeToSPI): the SPI mark read back differs\r\n");
        return false;
    }

    // The chunks cover exactly the file: the checksum sums the file's words and no byte beyond.
    const u32 chunks = (size + pageBytes - 1) / pageBytes;
    u32 address = kImageAt;
    DebugLogPrint("######### RemainPage %d(10)\n", chunks);
    for (u32 k = 0; k < chunks; ++k) {
        DebugLogPrint("######### PageCount %d(10)  ######### RemainPage %d(10)\n", k * pageBytes, chunks - k);
        const u32 n = k + 1 == chunks && size % pageBytes ? size % pageBytes : pageBytes;
        // The 0xFF behind a short last chunk shows up in the raw dump, but the length passed to
        // the write is n.
        std::memset(work, 0xFF, pageBytes);
        std::memcpy(work, image.data() + static_cast<size_t>(k) * pageBytes, n);
        DebugLogPrint("ReadCnt =%d\n", n);
        if (!Done(VC_GDP_WriteSPI(port, work, address, n, pageBytes / kSectorBytes))) {
            DebugLogPrint("######### - Error - write SPI!\n");
            return false;
        }
        address += n;
        char name[32];
        // File numbers count down, so SPI_0.raw is the last chunk.
        std::snprintf(name, sizeof name, "SPI_%d.raw", chunks - k - 1);
        DumpRawFile(name, work, pageBytes);
    }
    const u32 checksum = SpiImageChecksum(std::span<const u8>(image.data(), size));
    DebugLogPrint("Checksum =%x \n", checksum);
    // Stored low byte first, matching the word order in which SpiImageChecksum adds up the image.
    PutLe32(work, checksum);
    DebugLogPrint("CheckSum SpiDstAddrOffset = 0x%X [%x %x %x %x] \n", address, work[0], work[1], work[2],
                  work[3]);
    if (!Done(VC_GDP_WriteSPI(port, work, address, 4, 1))) {
        DebugLogPrint("######### - Error - write SPI CheckSum!\n");
        return false;
    }

    // Rebuilds mark, image and checksum in memory at their flash offsets for the dump file only;
    // the settings page is not part of it.
    BuildMark(staging.data(), imageSize);
    std::memcpy(staging.data() + kImageAt, image.data(), size);
    PutLe32(staging.data() + kImageAt + size, checksum);
    DumpRawFile("SPI_RDT.bin", staging.data(), imageSize + kImageAt);

    DebugLogPrint("Write PatternPage Offset =%x \n", kPatternPageAt);
    // Written last because it reuses the work buffer, and its result decides that of the whole
    // download.
    return PatternPageToSPI(port, serial, work, kPatternPageAt);
}
