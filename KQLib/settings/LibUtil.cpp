/*
 * Computes CRC-32 sums, file sizes and hexadecimal digits, and turns a flash type into geometry, a
 * packed configuration byte and a firmware file name. Buffers and files go through the same CRC
 * steps, so equal bytes give equal sums. SetFlashGeometry stores the block and LUN counts that
 * CalcFlashConfigByte and MakeFwBinFileName read back, so it has to run before them. Those two
 * also depend on the shared AP_INIState, so the settings must be loaded first.
 */
#include "KQLib/settings/LibUtil.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/BuiltinTables.h"
#include "KQLib/log/DebugLog.h"

namespace {

constexpr u32 kCrcPolynomial = 0x04C11DB7u;

// One byte through the (non-reflected) register, as the standard describes it.
u32 CrcStep(u32 reg, u8 byte) {
    // The register shifts left, highest bit first, so each byte is mirrored on entry to take its
    // lowest bit first; CrcFinish mirrors the result back.
    reg ^= ReflectBits(byte, 8) << 24;
    for (int b = 0; b < 8; ++b) reg = (reg & 0x80000000u) ? (reg << 1) ^ kCrcPolynomial : reg << 1;
    return reg;
}

u32 CrcFinish(u32 reg) {
    return ~ReflectBits(reg, 32);
}

u32 LunsOf(u8 luns) {
    // A stored LUN count of 0 counts as one, which keeps the divisions by it defined.
    return luns == 0 ? 1 : luns;
}

}  // namespace

// Bit i moves to bit n-1-i: 0x06 with n = 8 gives 0x60.
u32 ReflectBits(u32 value, int n) {
    u32 out = 0;
    for (int i = 0; i < n && i < 32; ++i)
        if (value & (1u << i)) out |= 1u << (n - 1 - i);
    return out;
}

u32 CalcCRC32(const u8* buffer, size_t length) {
    if (length == 0) return 0;
    u32 reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; ++i) reg = CrcStep(reg, buffer[i]);
    return CrcFinish(reg);
}

u32 GetFileCRC32(const char* fileName) {
    const u32 length = GetFileLength(fileName);
    // A missing file and an empty one both end here with 0.
    if (length == 0) return 0;
    // Checksummed in pieces; what cannot be read counts as zero bytes.
    std::ifstream in(fileName, std::ios::binary);
    std::vector<u8> piece(64 * 1024);
    u32 reg = 0xFFFFFFFFu;
    for (u32 done = 0; done < length;) {
        const size_t want = std::min<size_t>(piece.size(), length - done);
        // Clearing the piece keeps bytes of the previous one out of the sum after a short read.
        // The failed stream then skips further reads, so the remaining pieces count as zeros.
        std::fill(piece.begin(), piece.end(), 0);
        if (in) in.read(reinterpret_cast<char*>(piece.data()), static_cast<std::streamsize>(want));
        for (size_t i = 0; i < want; ++i) reg = CrcStep(reg, piece[i]);
        done += static_cast<u32>(want);
    }
    return CrcFinish(reg);
}

u32 GetFileLength(const char* fileName) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(fileName, ec);
    if (ec) return 0;
    // Sizes past 32 bits are capped, not wrapped, so a huge file never looks small or empty.
    return size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(size);
}

u32 GetFileLengthKB(const char* fileName) {
    const u32 bytes = GetFileLength(fileName);
    // Adding the remainder test instead of 1023 beforehand cannot overflow near the 32-bit limit;
    // 1025 bytes give 2.
    return bytes / 1024 + (bytes % 1024 ? 1 : 0);
}

// Only 2 or 4 planes group blocks into units: 4096 blocks, 2 planes and 2 LUNs give 4096 / 2 / 2 =
// 1024 units. The LUN count is stored as it is, 0 included, so later divisions go through LunsOf.
void SetFlashGeometry(const _AP_FlashSet& type, _AP_Flash& flash) {
    flash.wTotalBlock = type.wBlocks;
    u32 units = type.wBlocks;
    if (type.ucPlanes == 2 || type.ucPlanes == 4) units /= type.ucPlanes;
    flash.wSBUNum = static_cast<u16>(units / LunsOf(type.ucLunNum));
    flash.wPagePerBlock = type.wPages;
    flash.ucLun = type.ucLunNum;
    flash.ucSectorPerPage = static_cast<u8>(2 * (type.wPageSizeKB & 0xFF));
    CopyFwBankSet(0, 0, flash.FwBankSet);
}

void CopyFwBankSet(u8, u8, u8* dst) {
    std::memcpy(dst, AP_INIState.FwBankSet, sizeof AP_INIState.FwBankSet);
}

size_t BoundedStrLen(const char* text, size_t limit) {
    return strnlen(text, limit);
}

bool CalcShift(u32 value, u8& shift) {
    shift = 0;
    if (value == 0) return false;
    // Tested before the loop below shifts value away.
    const bool power = (value & (value - 1)) == 0;
    while (value > 1) {
        value >>= 1;
        ++shift;
    }
    return power;
}

u8 CalcFlashConfigByte(const _AP_FlashSet& type, const _AP_Flash& flash) {
    u16 blocks = static_cast<u16>(flash.wTotalBlock / LunsOf(flash.ucLun));
    if (flash.ucLun == 2) blocks = static_cast<u16>(blocks + flash.wExtendBlockUnit * type.ucPlanes);

    u8 shift = 0;
    // A count between powers takes the field of the next power up: 2048 blocks give 11 - 9 = 2,
    // while 2132 also has shift 11 but gives 11 - 8 = 3, as 4096 would.
    int blockField = CalcShift(blocks, shift) ? shift - 9 : shift - 8;
    int pageField = 0;
    if (CalcShift(flash.wPagePerBlock, shift)) {
        pageField = shift - 6;
    } else {
        const u8 v = type.ucVendor;
        const bool roundDown = v == 0 || v == 1 || v == 4 || v == 6;  // Micron, Samsung, Intel, YMTC
        // With 384 pages the shift is 8: the vendors listed above get 3, the field of 512 pages,
        // and the others get 2, the field of 256.
        pageField = roundDown ? shift - 5 : shift - 6;
    }
    if (AP_INIState.ToolMode == kToolSort && type.ucLunNum == 2) ++blockField;
    // The masks hold each field to three bits so neither spills into the other; fields 2 and 2
    // pack to 0x22.
    return static_cast<u8>(((blockField & 7) << 4) | (pageField & 7));
}

void SwapBytePairs(u8* buffer, size_t length) {
    // Comparing i + 1 with length avoids length - 1, which would wrap for an empty buffer.
    for (size_t i = 0; i + 1 < length; i += 2) std::swap(buffer[i], buffer[i + 1]);
}

u16 BlockToBU(u16 block, const _AP_FlashSet& type) {
    if (type.ucPlanes == 2) return block / 2;
    if (type.ucPlanes == 4) return block / 4;
    return block;
}

u8 HexCharToValue(char c) {
    if (c >= '0' && c <= '9') return static_cast<u8>(c - '0');
    if (c >= 'A' && c <= 'F') return static_cast<u8>(c - 'A' + 10);
    if (c >= 'a' && c <= 'f') return static_cast<u8>(c - 'a' + 10);
    // Other characters raise no error: 'G' gives 23, so a caller that needs a valid digit must
    // check for it.
    return static_cast<u8>(static_cast<u8>(c) - 0x30);
}

char ValueToHexChar(u8 v) {
    return "0123456789ABCDEF"[v & 0xF];
}

namespace {

char InterfaceChar(u8 flashIF, u16 clock) {
    switch (flashIF) {
        case 0:
        case 4:
            return 'A';
        case 2:
            return 'C';
        case 8:
            return 'D';
        case 3:
        case 5:
            return 'N';
        case 7:
            return 'O';
        case 1:
        case 6:
            return clock == 266 ? 'R' : 'P';
        case 9:
            return 'Q';
        case 10:
            return clock == 266 ? 'H' : clock == 333 ? 'I' : 'E';
        default:
            return '#';
    }
}

// A '#' inside a row marks a plane count without a character for that vendor; vendor 3 with 4
// planes gives 'I'.
char VendorPlaneChar(u8 vendor, u8 planes) {
    const char* row = nullptr;  // characters for 1, 2 and 4 planes
    switch (vendor) {
        case 0:
        case 4:
        case 6:
            row = "#BC";
            break;
        case 2:
            row = "#EF";
            break;
        case 3:
            row = "GHI";
            break;
        case 1:
            row = "NOP";
            break;
        case 5:
            row = "123";
            break;
        default:
            return '#';
    }
    switch (planes) {
        case 1:
            return row[0];
        case 2:
            return row[1];
        case 4:
            return row[2];
        default:
            return '#';
    }
}

// A later matching row wins; the zero rows past the listed ones never match.
void ApplyNameCode(char& out, FlashNameCodeColumn column, u32 value) {
    // Without a match out keeps what the caller put there, the '#' of MakeFwBinFileName.
    for (const _FlashNameCode& row : FlashNameCodeTable[column])
        if (row.ch != 0 && row.value == value) out = row.ch;
}

char DieCountChar(const _AP_FlashSet& type, const _AP_Flash& flash, u8 lunNumCount) {
    const u64 pages = static_cast<u64>(flash.wTotalBlock / LunsOf(type.ucLunNum)) * type.wPages;
    // Units of 2^20 pages times KB per page give GB per LUN: 4096 blocks of 256 pages at 16 KB
    // make 16.
    const u8 gb = static_cast<u8>((pages >> 20) * type.wPageSizeKB);
    const u8 l = lunNumCount;
    char c = '#';
    if (gb >= 64)
        c = l <= 2 ? '1' : '2';
    else if (gb <= 32)
        c = l <= 4 ? '1' : '2';
    // A count from 1 to 64 replaces the capacity-based choice with its base-2 logarithm rounded
    // up: 3 gives '2', 64 gives '6'. The earlier character survives only for 0 or counts above 64.
    if (l >= 1 && l <= 64) {
        if (l == 1)
            c = '0';
        else if (l == 2)
            c = '1';
        else if (l <= 4)
            c = '2';
        else if (l <= 8)
            c = '3';
        else if (l <= 16)
            c = '4';
        else if (l <= 32)
            c = '5';
        else
            c = '6';
    }
    return c;
}

// The rules run from general to specific and a later one overwrites an earlier one, so their order
// decides the character: for vendor 2 with both IseTLC and IsiTLC set, 'K' wins unless EnPureMLC
// turns it into 'J'.
char KindChar(const _AP_FlashSet& type) {
    const auto& s = AP_INIState;
    char c = '#';
    switch (type.ucCellType) {
        case 0:
            c = 'A';
            break;
        case 1:
            c = 'B';
            break;
        case 2:
            c = 'C';
            break;
        case 3:
            c = 'H';
            break;
        default:
            break;
    }
    if (s.EnSuperDie == 1 && s.PureSLC) {
        c = 'F';
    } else if (s.EnSuperDie == 1) {
        c = 'D';
        DebugLogPrint("=====bEnSuperDie = 1\n");
    } else if (s.PureSLC) {
        c = 'E';
    } else if (s.NoOpCode) {
        c = 'G';
    }
    if (type.ucVendor == 2) {
        if (s.IseTLC) c = 'I';
        if (s.IsiTLC) c = 'K';
    }
    if (s.EnPureMLC) c = 'J';
    // The zero check after the four characters makes this a whole-string match, so a longer name
    // starting the same way does not count.
    if (std::strncmp(s.FlashBINType, "N28A", 4) == 0 && s.FlashBINType[4] == 0 && type.ucVendor == 4 &&
        s.IntelN28Type == 1)
        c = 'P';
    return c;
}

}  // namespace

// Writes exactly eight characters and no terminating zero, so the caller's ending stays in place.
void MakeFwBinFileName(char* name) {
    const _AP_FlashSet& type = AP_FlashSet;
    const _AP_Flash& flash = AP_Flash;
    const auto& s = AP_INIState;
    for (int i = 0; i < 8; ++i) name[i] = '#';
    name[0] = InterfaceChar(flash.ucFlashIF, s.Clock);
    name[1] = VendorPlaneChar(type.ucVendor, type.ucPlanes);
    ApplyNameCode(name[2], kNameCodeBlocks, type.wBlocks / LunsOf(flash.ucLun));
    ApplyNameCode(name[3], kNameCodePages, type.wPages);
    ApplyNameCode(name[4], kNameCodePageSize, type.wPageSizeKB);
    if (s.EnVD) name[5] = 'V';
    name[6] = DieCountChar(type, flash, s.LunNumCount);
    name[7] = KindChar(type);
}

void UpdatePairPageGDP(u8* dst, u8 pairPageId) {
    if (pairPageId != 0)
        DebugLogPrint("=============================================UpdatePairPageGDP PairPageId = %d \n",
                      pairPageId);
    // The entries are copied as 16-bit values in host byte order; dst must have room for the whole
    // map.
    std::memcpy(dst, PageMapForId(pairPageId), kPageMapEntries * sizeof(u16));
}
