// Library helpers and built-in tables.
#include "KQLib/settings/LibUtil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/BuiltinTables.h"
#include "KQLib/images/LdpcInitTables.h"
#include "KQLib/settings/StrToInt.h"
#include "TestSupport.h"

using testsupport::SettingsTest;
using testsupport::WriteFile;

namespace {

// 0xCBF43926 is the published CRC-32 check value for the nine digits "123456789". The call with a
// null pointer and length 0 must not read through the pointer, and it yields 0.
TEST(LibUtil, Crc32IsTheStandardOne) {
    const std::string check = "123456789";
    EXPECT_EQ(CalcCRC32(reinterpret_cast<const u8*>(check.data()), check.size()), 0xCBF43926u);
    EXPECT_EQ(CalcCRC32(nullptr, 0), 0u);
    // Four zero bytes give a nonzero checksum, so zeroed data is still told apart from no data at
    // all.
    const u8 zeros[4] = {};
    EXPECT_EQ(CalcCRC32(zeros, 4), 0x2144DF1Cu);
    EXPECT_EQ(ReflectBits(0x01, 8), 0x80u);
    // Only the low four bits take part: 0x1F3 ends in 0011, which reversed is 1100, or 0xC.
    EXPECT_EQ(ReflectBits(0x1F3, 4), 0xCu);  // higher bits dropped
    EXPECT_EQ(ReflectBits(1, 32), 0x80000000u);
}

class FileHelpersTest : public SettingsTest {};

TEST_F(FileHelpersTest, CrcAndLengthOfFiles) {
    const auto missing = (dir_->path() / "missing.ini").string();
    EXPECT_EQ(GetFileCRC32(missing.c_str()), 0u);
    EXPECT_EQ(GetFileLength(missing.c_str()), 0u);

    // Longer than one piece of the checksum and than the old 4 KB buffer.
    std::string big(70000, 'x');
    // Since 7 is odd, i * 7 cut to one byte runs through all 256 values before it repeats. The
    // file therefore holds zero bytes, line ends and bytes with the high bit set, and has to be
    // read as raw binary.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
    const auto bigPath = (dir_->path() / "VARODE.ini").string();
    WriteFile(bigPath, big);
    EXPECT_EQ(GetFileCRC32(bigPath.c_str()), CalcCRC32(reinterpret_cast<const u8*>(big.data()), big.size()));

    // Kilobytes are rounded up: 1024 bytes make 1, one byte more makes 2, and a single byte
    // already counts as 1. An empty file gives 0, the same length as the missing file above.
    const std::pair<size_t, u32> sizes[] = {{0, 0}, {1024, 1}, {1025, 2}, {1, 1}};
    for (auto [bytes, kb] : sizes) {
        // The same path is used for every size, so each write has to replace the old content
        // entirely: the 1-byte case comes right after the one with 1025 bytes.
        const auto p = (dir_->path() / "f.bin").string();
        WriteFile(p, std::string(bytes, 'a'));
        EXPECT_EQ(GetFileLength(p.c_str()), bytes);
        EXPECT_EQ(GetFileLengthKB(p.c_str()), kb) << bytes;
    }
}

TEST_F(FileHelpersTest, UnreadableFileCountsAsZeros) {
    // Permission bits don't stop root, so the checksum would be that of "abcdef" and the
    // comparison below would fail.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    const auto p = (dir_->path() / "locked.bin").string();
    WriteFile(p, "abcdef");
    std::filesystem::permissions(p, std::filesystem::perms::none);
    // Six zeros stand for the six bytes of "abcdef": the length still counts although the content
    // can't be read. The result is therefore not the 0 that a missing file gives.
    const u8 zeros[6] = {};
    EXPECT_EQ(GetFileCRC32(p.c_str()), CalcCRC32(zeros, 6));
}

TEST(LibUtil, SmallHelpers) {
    // The shift is the base-2 logarithm rounded down, and the flag tells whether it is exact. 1008
    // lies between 512 and 1024, so it gives 9 and false; 0 gives shift 0 and false.
    const std::tuple<u32, u8, bool> shifts[] = {
        {1, 0, true}, {1008, 9, false}, {4096, 12, true}, {0, 0, false}};
    for (auto [value, shift, power] : shifts) {
        // 99 is none of the expected shifts, so the check also proves that the output is written
        // when the function returns false.
        u8 s = 99;
        EXPECT_EQ(CalcShift(value, s), power) << value;
        EXPECT_EQ(s, shift) << value;
    }
    EXPECT_EQ(HexCharToValue('f'), 15);
    EXPECT_EQ(HexCharToValue('A'), 10);
    EXPECT_EQ(HexCharToValue('7'), 7);
    // 'G' is not refused: it comes back as 0x17, above the digit range 0 to 15, so a caller has to
    // check the character or the result itself.
    EXPECT_EQ(HexCharToValue('G'), 0x17);
    // Only the low four bits are turned into a character: 0xAB gives the digit for 0xB.
    EXPECT_EQ(ValueToHexChar(0xAB), 'B');
    EXPECT_EQ(BoundedStrLen("abcdef", 4), 4u);
    EXPECT_EQ(BoundedStrLen("ab", 4), 2u);
    // Bytes are swapped two by two, BA to AB and DC to CD. With an odd length the last byte has no
    // partner and stays where it is.
    u8 id[5] = {'B', 'A', 'D', 'C', 'E'};
    SwapBytePairs(id, 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(id), 5), "ABCDE");
    _AP_FlashSet f{};
    // 101 blocks give 101 / 2 = 50 and 101 / 4 = 25, rounded down. Three planes are not divided
    // by: the block number comes back unchanged, as with one plane.
    for (auto [planes, bu] : {std::pair<u8, u16>{1, 101}, {2, 50}, {3, 101}, {4, 25}}) {
        f.ucPlanes = planes;
        EXPECT_EQ(BlockToBU(101, f), bu) << int(planes);
    }
}

TEST(LibUtil, StrToIntChecked) {
    // An empty optional means the text is refused. Hex may fill all 32 bits and is taken as a bit
    // pattern, so 0xFFFFFFFF is -1, while decimal has to fit the signed range. Leading blanks are
    // skipped but trailing ones refuse the text, and a prefix needs digits after it. The last two
    // cases guard against handing the rest after the prefix to strtol, which would itself accept a
    // blank or a second 0x.
    const std::pair<const char*, std::optional<i32>> cases[] = {
        {"0x2C", 44},
        {"x2c", 44},
        {"$FF", 255},
        {"  -12", -12},
        {"+7", 7},
        {"0xFFFFFFFF", -1},
        {"2C", {}},
        {"", {}},
        {"0x", {}},
        {"12 ", {}},
        {"2147483647", 2147483647},
        {"2147483648", {}},
        {"-2147483648", INT32_MIN},
        {"0x100000000", {}},
        {"0x 1", {}},
        {"0x0x1", {}},
    };
    for (auto [text, value] : cases) EXPECT_EQ(StrToIntChecked(text), value) << text;
}

class FlashHelpersTest : public SettingsTest {
protected:
    // AP_Flash is cleared before the geometry is derived, so a test has to set its own AP_Flash
    // fields after this call. AP_INIState is not touched: values a test puts there stay in force
    // across calls.
    void SetFlash(u8 vendor, u16 blocks, u16 pages, u8 luns, u8 planes) {
        AP_FlashSet = {};
        AP_FlashSet.ucVendor = vendor;
        AP_FlashSet.wBlocks = blocks;
        AP_FlashSet.wPages = pages;
        AP_FlashSet.wPageSizeKB = 16;
        AP_FlashSet.ucLunNum = luns;
        AP_FlashSet.ucPlanes = planes;
        AP_FlashSet.ucCellType = 2;
        AP_Flash = {};
        SetFlashGeometry(AP_FlashSet, AP_Flash);
    }
    // The eight name characters are written in place, and the suffix check shows that nothing runs
    // past them. By index: 0 is the interface, 1 vendor and planes, 2 and 3 the block and page
    // geometry, 4 the page size, 5 the EnVD mark, 6 the die count and 7 the kind. '#' stands where
    // no rule gives a character.
    std::string FwBinName() {
        char name[] = "########.bin";
        MakeFwBinFileName(name);
        EXPECT_STREQ(name + 8, ".bin");
        return std::string(name, 8);
    }
};

TEST_F(FlashHelpersTest, GeometryCopiesTheBankSet) {
    const u8 banks[8] = {7, 6, 5, 4, 3, 2, 1, 0};
    std::memcpy(AP_INIState.FwBankSet, banks, 8);
    AP_Flash.wCEExtendBlock = 77;  // not a geometry field
    SetFlashGeometry(AP_FlashSet, AP_Flash);
    EXPECT_EQ(std::memcmp(AP_Flash.FwBankSet, banks, 8), 0);
    EXPECT_EQ(AP_Flash.wCEExtendBlock, 77);
    SetFlash(0, 4096, 768, 0, 2);  // no LUN count: taken as one
    EXPECT_EQ(AP_Flash.wSBUNum, 2048);
    AP_FlashSet.wPageSizeKB = 0x180;  // sectors from the low byte of the page size only
    SetFlashGeometry(AP_FlashSet, AP_Flash);
    EXPECT_EQ(AP_Flash.ucSectorPerPage, 0);
}

TEST_F(FlashHelpersTest, ConfigurationByte) {
    struct Case {
        u8 vendor;
        u16 blocks, pages;
        u8 luns, planes, toolMode;
        u16 extendUnits;
        u8 expected;
    };
    // The high digit is the shift of the blocks per LUN less 9, the low digit the page shift less
    // 6. 4096 blocks give 12 - 9 = 3; 768 pages give 10 - 6 = 4 when rounded up to 1024 and 9 - 6
    // = 3 when not. With 8 extend units and 2 planes, 4096 + 16 blocks round up to 8192, so the
    // high digit becomes 4. For 256 blocks it is 8 - 9 = -1, which is 7 in three bits.
    const Case cases[] = {
        {0, 4096, 768, 1, 1, 0, 0, 0x34},   // Micron rounds the page shift up
        {2, 4096, 768, 1, 1, 0, 0, 0x33},   // Toshiba does not
        {1, 4096, 768, 1, 1, 0, 0, 0x34},   // Samsung
        {4, 4096, 768, 1, 1, 0, 0, 0x34},   // Intel
        {6, 4096, 768, 1, 1, 0, 0, 0x34},   // YMTC
        {3, 4096, 768, 1, 1, 0, 0, 0x33},   // Hynix
        {0, 4096, 1024, 1, 1, 0, 0, 0x34},  // power of two pages
        {0, 1008, 1024, 1, 1, 0, 0, 0x14},  // blocks rounded up to 1024
        {0, 8192, 512, 2, 2, 0, 0, 0x33},   // two LUNs: 4096 per LUN
        {0, 8192, 512, 2, 2, 0, 8, 0x43},   // plus 8 units x 2 planes
        {0, 8192, 512, 2, 2, 1, 0, 0x43},   // SORT with two LUNs adds one
        {0, 4096, 512, 1, 2, 1, 0, 0x33},   // SORT with one LUN adds nothing
        {0, 256, 64, 1, 1, 0, 0, 0x70},     // below 512 blocks the field wraps in its three bits
    };
    for (const Case& c : cases) {
        SetFlash(c.vendor, c.blocks, c.pages, c.luns, c.planes);
        // This has to follow SetFlash, which clears AP_Flash and would wipe the value.
        AP_Flash.wExtendBlockUnit = c.extendUnits;
        AP_INIState.ToolMode = c.toolMode;
        EXPECT_EQ(CalcFlashConfigByte(AP_FlashSet, AP_Flash), c.expected)
            << int(c.vendor) << " " << c.blocks << " " << c.pages << " " << int(c.luns);
    }
}

TEST_F(FlashHelpersTest, FirmwareNameInterfaceAndVendorLetters) {
    SetFlash(0, 4096, 768, 1, 2);
    const std::tuple<u8, u16, char> interfaces[] = {
        {0, 33, 'A'},   {4, 33, 'A'},   {2, 33, 'C'},  {8, 33, 'D'},  {3, 33, 'N'},
        {5, 33, 'N'},   {7, 33, 'O'},   {1, 33, 'P'},  {6, 266, 'R'}, {9, 33, 'Q'},
        {10, 266, 'H'}, {10, 333, 'I'}, {10, 33, 'E'}, {11, 33, '#'},
    };
    for (auto [fi, clock, ch] : interfaces) {
        AP_Flash.ucFlashIF = fi;
        AP_INIState.Clock = clock;
        EXPECT_EQ(FwBinName()[0], ch) << int(fi) << " " << clock;
    }
    // The columns are 1, 2 and 4 planes. Vendors 0, 4 and 6 have the same row, so this letter
    // alone doesn't identify a vendor.
    const char* rows[] = {"#BC", "NOP", "#EF", "GHI", "#BC", "123", "#BC", "###"};  // vendors 0-7
    for (u8 vendor = 0; vendor < 8; ++vendor) {
        const u8 planeCounts[3] = {1, 2, 4};
        for (int p = 0; p < 3; ++p) {
            // The geometry isn't derived again here, so the letter must come from AP_FlashSet
            // itself and not from AP_Flash.
            AP_FlashSet.ucVendor = vendor;
            AP_FlashSet.ucPlanes = planeCounts[p];
            EXPECT_EQ(FwBinName()[1], rows[vendor][p]) << int(vendor) << " " << int(planeCounts[p]);
        }
    }
}

TEST_F(FlashHelpersTest, FirmwareNameGeometryLetters) {
    SetFlash(0, 8504, 768, 2, 2);  // 4252 blocks a LUN: the later of the two R rows
    std::string n = FwBinName();
    EXPECT_EQ(n.substr(2, 3), "RJC");
    SetFlash(0, 4264, 768, 2, 2);  // 2132 a LUN: a second Q row
    EXPECT_EQ(FwBinName()[2], 'Q');
    SetFlash(0, 4000, 100, 1, 2);  // matches no row
    EXPECT_EQ(FwBinName().substr(2, 2), "##");
    // The page size letter also follows AP_FlashSet directly, without a new SetFlashGeometry call:
    // 16 KB gave C above, 32 KB gives D.
    AP_FlashSet.wPageSizeKB = 32;
    EXPECT_EQ(FwBinName()[4], 'D');
    AP_INIState.EnVD = 1;
    EXPECT_EQ(FwBinName()[5], 'V');
}

TEST_F(FlashHelpersTest, FirmwareNameDieCount) {
    struct Case {
        u16 blocks, pages;
        u8 lunNumCount;
        char expected;
    };
    // 16 KB pages: gigabytes a LUN = (blocks x pages >> 20) x 16.
    const Case cases[] = {
        {4096, 1024, 0, '1'},                         // 64 GB, L 0 keeps the capacity rule
        {4096, 1024, 3, '2'},  {4096, 1024, 2, '1'},  // L 1-64 use the band
        {2048, 1024, 0, '1'},                         // 32 GB
        {2048, 1024, 5, '3'},  {2048, 1536, 0, '#'},  // 48 GB
        {2048, 1024, 65, '2'},                        // outside the bands: the capacity rule
        {4096, 1024, 65, '2'}, {4096, 1024, 1, '0'},  {4096, 1024, 4, '2'},  {4096, 1024, 8, '3'},
        {4096, 1024, 9, '4'},  {4096, 1024, 16, '4'}, {4096, 1024, 17, '5'}, {4096, 1024, 32, '5'},
        {4096, 1024, 33, '6'}, {4096, 1024, 64, '6'},
    };
    for (const Case& c : cases) {
        SetFlash(0, c.blocks, c.pages, 1, 2);
        AP_INIState.LunNumCount = c.lunNumCount;
        EXPECT_EQ(FwBinName()[6], c.expected) << c.blocks << " " << c.pages << " " << int(c.lunNumCount);
    }
}

TEST_F(FlashHelpersTest, FirmwareNameKindLetter) {
    struct Case {
        u8 vendor, cell, superDie, pureSlc, noOp, iseTlc, isiTlc;
        i8 pureMlc;
        const char* binType;
        u8 n28;
        char expected;
    };
    // With no flag set the cell type alone picks A, B, C or H. Flags override it, and combinations
    // matter: NoOpCode gives G alone but D with EnSuperDie at 1. For vendor 2, IseTLC gives I,
    // IsiTLC added gives K, and EnPureMLC on top gives J. P needs vendor 4 and IntelN28Type
    // together; with either missing the letter falls back to C.
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0, 0, 0, "B37R", 0, 'A'}, {0, 1, 0, 0, 0, 0, 0, 0, "B37R", 0, 'B'},
        {0, 2, 0, 0, 0, 0, 0, 0, "B37R", 0, 'C'}, {0, 3, 0, 0, 0, 0, 0, 0, "B37R", 0, 'H'},
        {0, 2, 1, 1, 0, 0, 0, 0, "B37R", 0, 'F'}, {0, 2, 1, 0, 1, 0, 0, 0, "B37R", 0, 'D'},
        {0, 2, 2, 1, 0, 0, 0, 0, "B37R", 0, 'E'},  // EnSuperDie must be exactly 1
        {0, 2, 0, 0, 1, 0, 0, 0, "B37R", 0, 'G'}, {2, 2, 0, 0, 0, 1, 0, 0, "TH58", 0, 'I'},
        {2, 2, 0, 0, 0, 1, 1, 0, "TH58", 0, 'K'}, {0, 2, 0, 0, 0, 1, 1, 0, "B37R", 0, 'C'},  // not Toshiba
        {2, 2, 0, 0, 0, 1, 1, 1, "TH58", 0, 'J'}, {4, 2, 0, 0, 0, 0, 0, 0, "N28A", 1, 'P'},
        {4, 2, 0, 0, 0, 0, 0, 0, "N28A", 0, 'C'}, {0, 2, 0, 0, 0, 0, 0, 0, "N28A", 1, 'C'},
    };
    for (const Case& c : cases) {
        SetFlash(c.vendor, 4096, 768, 1, 2);
        AP_FlashSet.ucCellType = c.cell;
        // Every flag is assigned for each case, because SetFlash doesn't reset AP_INIState and a
        // flag left from the row before would change the letter.
        auto& s = AP_INIState;
        s.EnSuperDie = c.superDie;
        s.PureSLC = c.pureSlc;
        s.NoOpCode = c.noOp;
        s.IseTLC = c.iseTlc;
        s.IsiTLC = c.isiTlc;
        s.EnPureMLC = c.pureMlc;
        std::strcpy(s.FlashBINType, c.binType);
        s.IntelN28Type = c.n28;
        testsupport::LogCapture log;
        EXPECT_EQ(FwBinName()[7], c.expected) << &c - cases;
        // The log line belongs to the D choice and not to EnSuperDie in general: the F row also
        // has it at 1 but must not log.
        EXPECT_EQ(log.contains("=====bEnSuperDie = 1\n"), c.expected == 'D' && c.superDie == 1) << &c - cases;
    }
}

TEST(BuiltinTables, PageMapsAndPairPages) {
    const std::tuple<u8, u16, u16, u16> maps[] = {
        {0, 1, 4, 127}, {3, 1, 4, 127}, {1, 2, 8, 254}, {2, 1, 7, 253}};
    for (auto [id, p1, p4, p127] : maps) {
        const u16* m = PageMapForId(id);
        EXPECT_EQ(m[0], 0);
        EXPECT_EQ(m[1], p1);
        EXPECT_EQ(m[4], p4);
        EXPECT_EQ(m[127], p127);
        u8 dst[258];
        // The fill marks untouched bytes. The copy must be exactly 256 bytes, that is 128 entries
        // of two bytes, so dst[256] still has to hold 0xEE.
        std::memset(dst, 0xEE, sizeof dst);
        testsupport::LogCapture log;
        UpdatePairPageGDP(dst, id);
        EXPECT_EQ(std::memcmp(dst, m, 256), 0);
        EXPECT_EQ(dst[256], 0xEE);
        EXPECT_EQ(log.contains("UpdatePairPageGDP PairPageId = "), id != 0);
    }
}

TEST(BuiltinTables, TagsNamesAndLdpcTables) {
    char tag[20];
    std::memset(tag, '.', sizeof tag);
    CopyFixedTag(tag, FixedTagTable.AutoGetNandInfo);
    EXPECT_EQ(std::string(tag, 16), "AUTOGETNANDINFO.");
    CopyFixedTag(tag, FixedTagTable.LdbkBlocks);
    // The length is given explicitly so that the closing zero byte is compared too. The buffer
    // isn't refilled after the first tag, which left '.' in that place, so the zero must come from
    // this copy.
    EXPECT_EQ(std::string(tag, 16), std::string("LDBK BLOCKS V00\0", 16));

    EXPECT_STREQ(FlashVendorName(6), "YMTC");
    EXPECT_STREQ(FlashCellTypeName(3), "QLC");
    EXPECT_STREQ(FlashEccModeName(4), "");
    EXPECT_STREQ(FlashIFChoiceName(6), "Toggle 1.0");
    EXPECT_EQ(kFlashIFTypeOfChoice[3], 8);

    u32 total = 0;
    for (u32 s : LdpcInitSizes) total += s;
    EXPECT_EQ(total, 33008u);
    // Five modes share four table pairs, as 3 and 4 both use pair 3. The sizes of the four pairs,
    // 8252 + 8204 + 8156 + 8396, add up to the 33008 checked above.
    const std::tuple<u8, int, u32, u32> modes[] = {
        {0, 0, 5312, 2940}, {1, 1, 5276, 2928}, {2, 2, 5240, 2916}, {3, 3, 5420, 2976}, {4, 3, 5420, 2976}};
    for (auto [mode, pair, decSize, encSize] : modes) {
        EXPECT_EQ(LdpcPairForEccMode(mode), pair);
        const auto dec = LdpcDecoderTable(mode);
        const auto enc = LdpcEncoderTable(mode);
        // An assertion that ends the test is needed here, because the lines below dereference both
        // results.
        ASSERT_TRUE(dec && enc);
        EXPECT_EQ(dec->size, decSize);
        EXPECT_EQ(enc->size, encSize);
        EXPECT_EQ(std::memcmp(dec->data, "ZARVOLDPCDECINIT", 16), 0);
        EXPECT_EQ(std::memcmp(enc->data, "ZARVOLDPCENCINIT", 16), 0);
        EXPECT_EQ(enc->data, dec->data + decSize);  // the encoder follows its decoder
    }
    EXPECT_FALSE(LdpcPairForEccMode(5));
    EXPECT_FALSE(LdpcDecoderTable(5));
    const auto last = LdpcEncoderTable(3);
    // The encoder of the last pair ends exactly where the array ends, so a size changed in one
    // table has to be matched by the data.
    EXPECT_EQ(last->data + last->size, LdpcInitTables.data() + LdpcInitTables.size());
}

}  // namespace
