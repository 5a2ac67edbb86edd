// Pages 4-54 of an MPT loader block through a simulated drive: which logical page carries the
// tables buffer's page and which one a page this run builds, under each switch; the MP information
// page and the OPAL image byte for byte; the NAND table, partial-good and settings pages; and every
// input that is refused before the first page is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/procedures/V_ProcTablePages.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/IniText.h"
#include "LoaderBlockFixture.h"

using namespace loadertest;
using testsupport::Hex;

namespace {

// 32 characters, the full width of the field. The last four, 7K4Q, are what the log may show of
// it.
constexpr const char* kLoaderTablePagesPsid = "PSID0123456789ABCDEFGHIJKLMN7K4Q";

class TablePages : public LoaderBlockTest {
protected:
    // The base class sets up first, so the values here win. Nearly every field gets a distinct
    // value that can be recognised at its offset in the MP information page.
    void SetUp() override {
        LoaderBlockTest::SetUp();
        AP_FwFunc.bSwitch[2] = 1;
        AP_INIState.TestItemEnable[9] = 1;
        AP_INIState.TestItemEnable[10] = 1;
        std::strcpy(AP_OtSet.ToolVersion, "V1.2.3");
        std::strcpy(AP_OtSet.GdpVersion, "G0.9");
        std::strcpy(AP_OtSet.RunTime, "20261214");
        for (u8 i = 0; i < 16; ++i) AP_OtSet.ucRunOption[i] = static_cast<u8>(i + 1);
        // The remaining eleven bytes are zero; the record is copied as raw bytes, so it must reach
        // the page in this order.
        const u8 fwSize[16] = {0x00, 0x01, 0x86, 0xA0, 8};
        std::memcpy(AP_OtSet.ucFwSizeRecord, fwSize, 16);
        std::strcpy(AP_DevSet.ModelNum, "Zarvo 2203 SSD");
        std::strcpy(AP_DevSet.FirmwareVer, "ZV1.0.0AB");
        std::strcpy(AP_DevSet.OUI, "5000AB");
        std::strcpy(AP_DevSet.MSID, "MSID-FOR-THIS-LINE");
        std::strcpy(AP_INIState.ExtParaFile, "Para.ini");
        AP_INIState.bBank_Ch_Remap[1][0] = 0x11;
        AP_Flash.ucPageMapId = 1;
        AP_RDT_Param.RunSortingMode = 6;
        kept_.assign(512, 0x3C);
        erase_.assign(128 * 1024, 0);
        // Each 16 KB page of the buffer has its own fill, 0x70 for the first and 0x71 for the
        // second, so a page taken from the wrong place is noticed.
        for (size_t i = 0; i < erase_.size(); ++i) erase_[i] = static_cast<u8>(i / kPageBytes + 0x70);
        virt_.assign(2048, 0x7E);
        sysImage_.assign(0xDC000, 0);
        // Four pages from offset 0x50000 are filled with 0xB0 to 0xB3 and the rest of the image is
        // zero, which pins down where the partial-good pages are read from.
        for (size_t i = 0x50000; i < 0x50000 + 4 * kPageBytes; ++i)
            sysImage_[i] = static_cast<u8>(0xB0 + (i - 0x50000) / kPageBytes);
        // These are just paths. A test that needs one of the files writes it first, and the tests
        // for missing files rely on its absence.
        std::strcpy(AP_Param.sOpalBin, (*dir_ / "OPAL.bin").c_str());
        std::strcpy(AP_Param.NandMENSDR, (*dir_ / "sdr.bin").c_str());
        std::strcpy(AP_Param.NandMENDDR, (*dir_ / "ddr.bin").c_str());
        std::strcpy(AP_Param.sSysFwBin, (*dir_ / "SYS.bin").c_str());
    }

    void AttachWithBuffers() {
        Attach();
        _AP_Instance& inst = AP_Instance[kPort];
        // The port record borrows these pointers; the fixture's vectors own the memory and must
        // not be resized while the port is in use. They are set after Attach so that it cannot
        // replace them.
        inst.pKeptInfoBuf = kept_.data();
        inst.pEraseCountBuf = erase_.data();
        inst.pVectorCopyBuf = virt_.data();
        inst.pSysTableImage = sysImage_.data();
    }

    // One page per logical page 4-54, each filled with its logical page number; 12-15 are left
    // out when remapping is off.
    std::vector<u8> TablesBuffer() {
        // Fifty-one pages with remapping on, forty-seven with it off. The switch is read when the
        // buffer is built, so a test has to set it before calling this.
        std::vector<u8> out;
        for (int i = 4; i < 55; ++i) {
            if (i >= 12 && i < 16 && !AP_FwFunc.bSwitch[2]) continue;
            out.insert(out.end(), kPageBytes, static_cast<u8>(i));
        }
        return out;
    }

    // The byte each page of 4-46 starts with; every page must be one fill unless `built`.
    void ExpectPages(const std::function<int(int)>& want) {
        // Only the first byte of each page is compared, on the second copy of the last die; the
        // tests below look at whole pages. A failed ASSERT leaves this helper but not the test
        // that called it.
        for (int i = 4; i < 47; ++i) {
            const std::vector<u8> page = Logical(i, 1, 1, 2);
            ASSERT_EQ(page.size(), kPageBytes) << "page " << i;
            EXPECT_EQ(page[0], want(i)) << "page " << i;
        }
    }

public:
    // Public because the case functions get a TablePages reference, and a test class derived from
    // it may not reach protected members through a reference to the base.
    bool shortBuffer_ = false;

protected:
    // Kept as members so that they outlive the pointers AttachWithBuffers hands to the port.
    std::vector<u8> kept_, erase_, virt_, sysImage_;
};

// Buffer pages hold their own logical number, so a first byte equal to the page number means the
// page came from the tables buffer, and a different value means this run built it or took it from
// a kept buffer.
TEST_F(TablePages, EachSwitchChoosesWhatAPageCarries) {
    const struct {
        const char* name;
        std::function<void()> set;
        std::function<int(int)> want;  // first byte of each logical page 4-46
    } cases[] = {
        {"remap on", [] {},
         [](int i) {
             // Page 24 is the MP information page, which begins with 0xFF filler; 25 and 26 are
             // erase counts starting at 1; 27 to 30 are the later-bad pages, whose signature
             // starts with 0xE8.
             return i == 24 ? 0xFF : i == 25 || i == 26 ? 1 : i >= 27 && i < 31 ? 0xE8 : i;
         }},
        {"remap off: 0x5A, and the buffer's next page goes to 16", [] { AP_FwFunc.bSwitch[2] = 0; },
         [](int i) {
             // The buffer now has no pages 12 to 15. After the eight pages 4 to 11 its ninth page
             // belongs to 16, so the writer must fill the gap with 0x5A without moving on in the
             // buffer.
             return i >= 12 && i < 16    ? 0x5A
                    : i == 24            ? 0xFF
                    : i == 25 || i == 26 ? 1
                    : i >= 27 && i < 31  ? 0xE8
                                         : i;
         }},
        {"download only: the MP information page read back; later-bad pages kept",
         [] { AP_INIState.TestItemEnable[9] = 0; }, [](int i) { return i == 25 || i == 26 ? 1 : i; }},
        {"kept SMART and erase counts",
         [] {
             // Page 24 now starts with the kept SMART bytes, 0x3C, and pages 25 and 26 are the
             // first two pages of the erase-count buffer, 0x70 and 0x71.
             AP_INIState.bKeepSMARTInfo = 1;
             AP_INIState.EnKeepEraseCount = 1;
         },
         [](int i) {
             return i == 24 ? 0x3C : i == 25 ? 0x70 : i == 26 ? 0x71 : i >= 27 && i < 31 ? 0xE8 : i;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The switches are globals, so each one is returned to its starting value before the case
        // changes its own; otherwise one case would leak into the next.
        AP_FwFunc.bSwitch[2] = 1;
        AP_INIState.TestItemEnable[9] = 1;
        AP_INIState.bKeepSMARTInfo = 0;
        AP_INIState.EnKeepEraseCount = 0;
        c.set();
        AttachWithBuffers();
        const std::vector<u8> tables = TablesBuffer();
        ASSERT_TRUE(VP_WriteTables(kPort, work_.data(), tables, kLoaderTablePagesPsid, "SN0000000000000001",
                                   "5000AB123456789"));
        ExpectPages(c.want);
        // The buffer also has pages 47 to 54, yet VP_WriteTables has to stop at 46: the writers
        // tested further down program those, and a page can be programmed once.
        EXPECT_TRUE(Logical(47, 1, 1, 2).empty()) << "nothing past page 46";
    }
}

TEST_F(TablePages, FixedPagesAreByteExact) {
    AttachWithBuffers();
    ASSERT_TRUE(VP_WriteTables(kPort, work_.data(), TablesBuffer(), kLoaderTablePagesPsid,
                               "SN0000000000000001", "5000AB123456789"));
    const std::vector<u8> eraseCount = Logical(25);
    // The page is an array of 32-bit little-endian counters, each 1, so every fourth byte is 1 and
    // the three after it are 0.
    for (size_t i = 0; i < kPageBytes; ++i) ASSERT_EQ(eraseCount[i], i % 4 == 0 ? 1 : 0) << i;
    const std::vector<u8> laterBad = Logical(27);
    EXPECT_EQ(
        std::vector<u8>(laterBad.begin(), laterBad.begin() + 36),
        Hex("E8 DC 55 AA 44 52 56 34 37 41 30 56 30 30 30 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 "
            "CD AB 00 00"));
    // The last nonzero bytes are the CD AB at 32 and 33, so everything from 34 to the end of the
    // page has to be zero.
    EXPECT_TRUE(std::all_of(laterBad.begin() + 34, laterBad.end(), [](u8 b) { return b == 0; }));
}

// Most entries start two bytes before their field, so that a value written too early, or over its
// neighbour, is caught along with a wrong one.
struct LoaderTablePagesGolden {
    size_t at;
    const char* hex;
};

TEST_F(TablePages, MpInformationPageIsByteExact) {
    AttachWithBuffers();
    ASSERT_TRUE(VP_WriteTables(kPort, work_.data(), TablesBuffer(), kLoaderTablePagesPsid,
                               "SN0000000000000001", "5000AB123456789"));
    // Some fields are narrower than their source. The firmware version ZV1.0.0AB is cut to eight
    // characters at 684, the OUI follows at 692, and from 698 come the first nine characters of
    // the last argument, 5000AB123. The 0x7E block runs from 5120 for 2048 bytes, up to 7167.
    const LoaderTablePagesGolden golden[] = {
        {0, "FF FF"},
        {510, "FF FF 56 31 2E 32 2E 33 00 00"},                       // tool version
        {528, "47 30 2E 39 00"},                                      // diagnostic program
        {544, "32 30 32 36 31 32 31 34 00"},                          // run time
        {560, "00 00 00 00 00 00 00 00 11 00"},                       // die map, [1][0]
        {592, "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 FF"},  // run options
        {624, "5A 61 72 76 6F 20 32 32 30 33 20 53 53 44 00"},        // model
        {662, "00 00 53 4E 30 30"},                                   // serial number
        {682, "00 00 5A 56 31 2E 30 2E 30 41 35 30 30 30 41 42 35 30 30 30 41 42 31 32 33 FF FF"},
        {718, "FF FF 00 00"},
        {782, "00 00 41 55 54 4F 47 45 54 4E 41 4E 44 49 4E 46 4F 10 5A 56"},  // record, length 16
        {814, "30 31 FF FF"},
        {830, "FF FF 50 61 72 61 2E 69 6E 69 00 00"},  // parameter file
        {878, "00 00 00 01 86 A0 08 00"},              // firmware size record
        {1022, "FF FF 00 00 02 00 04 00"},             // pair pages: the even map
        {5118, "FF FF 7E 7E"},
        {7166, "7E 7E FF FF"},
    };
    const std::vector<u8> page = Logical(24);
    for (const LoaderTablePagesGolden& g : golden) {
        const std::vector<u8> want = Hex(g.hex);
        EXPECT_EQ(std::vector<u8>(page.begin() + static_cast<long>(g.at),
                                  page.begin() + static_cast<long>(g.at + want.size())),
                  want)
            << "at " << g.at;
    }
}

TEST_F(TablePages, FlashRecordCarriesTheWholePartNumber) {
    // This part number has 20 characters, four more than the one on the page above, to show that
    // the length byte and the text both grow with it.
    std::strcpy(AP_FlashSet.sPartNumber, "ZV8T16TLC00000000001");
    // The 0xAA filler shows where writing stops: bytes 36 and 106 come right after a field and
    // must still hold it.
    std::vector<u8> place(137, 0xAA);
    EXPECT_EQ(VP_FillAutoGetNandInfo(place.data()), 6);
    // Byte 15 follows the 15-character title and holds the length of the part number, whose text
    // starts at 16.
    EXPECT_EQ(place[15], 20);
    EXPECT_EQ(std::string(place.begin() + 16, place.begin() + 36), "ZV8T16TLC00000000001");
    EXPECT_EQ(place[36], 0xAA);
    EXPECT_EQ(place[104], 2);
    EXPECT_EQ(place[105], 6);
    EXPECT_EQ(place[106], 0xAA);
}

TEST_F(TablePages, OpalImageCarriesMsidAndPsidOnlyWhenAsked) {
    testsupport::WriteFile(*dir_ / "OPAL.bin", std::string(100, 'O'));
    AP_INIState.EnOPAL = 1;
    for (const u8 enPsid : {0, 1}) {
        SCOPED_TRACE(int(enPsid));
        AP_INIState.EnPSID = enPsid;
        AttachWithBuffers();
        testsupport::LogCapture log;
        ASSERT_TRUE(VP_WriteTables(kPort, work_.data(), TablesBuffer(), kLoaderTablePagesPsid,
                                   "SN0000000000000001", "5000AB123456789"));
        const std::vector<u8> first = Logical(31);
        // The file's length, 100, stands as 64 00 00 00 at offset 16 and its content starts at 20.
        // It therefore ends at 119, and byte 120 is the first of the 0x5A filler.
        EXPECT_EQ(std::vector<u8>(first.begin(), first.begin() + 24),
                  Hex("CA E5 BB 7A 44 52 56 34 37 41 30 56 30 30 30 00 64 00 00 00 4F 4F 4F 4F"));
        EXPECT_EQ(first[120], 0x5A);
        // The MSID is placed at two fixed offsets, both far beyond the 100 bytes of the file, and
        // is expected whether or not the PSID is enabled.
        EXPECT_EQ(std::string(first.begin() + 8260, first.begin() + 8278), "MSID-FOR-THIS-LINE");
        EXPECT_EQ(std::string(first.begin() + 8404, first.begin() + 8422), "MSID-FOR-THIS-LINE");
        // Offset 65492 counts from the start of the image. 65492 / 16384 is 3, so the PSID is on
        // page 34 at 16340, and its 32 bytes end at 16372, inside that page.
        const std::vector<u8> psidPage = Logical(31 + 65492 / 16384);
        const std::string psidBytes(psidPage.begin() + 65492 % 16384, psidPage.begin() + 65492 % 16384 + 32);
        EXPECT_EQ(psidBytes, enPsid ? std::string(kLoaderTablePagesPsid) : std::string(32, 0x5A));
        // The image fills sixteen pages, 31 to 46, so the filler has to reach the last byte of
        // page 46.
        EXPECT_EQ(Logical(46)[kPageBytes - 1], 0x5A);
        // The log may give the length and the last four characters; the full value must not appear
        // with either setting.
        EXPECT_FALSE(log.contains(kLoaderTablePagesPsid)) << "the PSID never reaches the log";
        EXPECT_TRUE(log.contains("write PSID : 32 characters, ...7K4Q"));
    }
}

TEST_F(TablePages, RefusalsWriteNothing) {
    const struct {
        const char* name;
        std::function<void(TablePages&)> set;
        const char* log;
    } cases[] = {
        {"OPAL file missing", [](TablePages&) { AP_INIState.EnOPAL = 1; }, "Can't open OPAL.bin"},
        {"OPAL file larger than its pages",
         [](TablePages& t) {
             AP_INIState.EnOPAL = 1;
             // Sixteen pages are 262,144 bytes, of which 20 go to the header, leaving 262,124 for
             // the file. This one has 262,125, the smallest size that must be refused.
             testsupport::WriteFile(t.Dir() / "OPAL.bin", std::string(16 * kPageBytes - 19, 'O'));
         },
         "OPAL.bin is larger than its 262124 bytes"},
        {"tables buffer short of a page", [](TablePages& t) { t.shortBuffer_ = true; },
         "the tables buffer holds"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AP_INIState.EnOPAL = 0;
        // The first two cases differ in whether this file exists, so any left from the case before
        // is removed.
        std::filesystem::remove(*dir_ / "OPAL.bin");
        shortBuffer_ = false;
        c.set(*this);
        AttachWithBuffers();
        std::vector<u8> tables = TablesBuffer();
        // One byte off the end cuts into page 54, which VP_WriteTables does not program. The size
        // is still refused, so the check covers the whole buffer and not just the pages up to 46.
        if (shortBuffer_) tables.resize(tables.size() - 1);
        testsupport::LogCapture log;
        EXPECT_FALSE(VP_WriteTables(kPort, work_.data(), tables, kLoaderTablePagesPsid, "SN", "WWN"));
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        // Page 4 is the first page of this range, so if it is empty the refusal came before the
        // first program.
        EXPECT_TRUE(Logical(4).empty());
    }
}

// ---- Pages 47-54 ----

TEST_F(TablePages, NandTablePagesCarryTheirFiles) {
    testsupport::WriteFile(*dir_ / "sdr.bin", std::string(300, 'S'));
    // The DDR file is exactly one page long, the largest that still fits, while the short SDR file
    // shows that the rest of its page is filled with zeros.
    testsupport::WriteFile(*dir_ / "ddr.bin", std::string(kPageBytes, 'D'));
    AttachWithBuffers();
    ASSERT_TRUE(VP_WriteNandTablePage(kPort, work_.data()));
    const std::vector<u8> sdr = Logical(47), ddr = Logical(48);
    EXPECT_EQ(sdr[299], 'S');
    EXPECT_TRUE(std::all_of(sdr.begin() + 300, sdr.end(), [](u8 b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(ddr.begin(), ddr.end(), [](u8 b) { return b == 'D'; }));
}

TEST_F(TablePages, NandTableFilesThatAreMissingOrTooLargeWriteNothing) {
    const struct {
        const char* name;
        size_t sdr, ddr;  // 0: no file
        const char* log;
    } cases[] = {
        {"SDR file missing", 0, 10, "Read AP_Param.NandMENSDR fail"},
        {"DDR file missing", 10, 0, "Read AP_Param.NandMENDDR fail"},
        {"DDR file larger than a page", 10, kPageBytes + 1, "is larger than a page of 16384 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A size of 0 in the table means no file, which holds only if those of the case before are
        // gone.
        std::filesystem::remove(*dir_ / "sdr.bin");
        std::filesystem::remove(*dir_ / "ddr.bin");
        if (c.sdr) testsupport::WriteFile(*dir_ / "sdr.bin", std::string(c.sdr, 'S'));
        if (c.ddr) testsupport::WriteFile(*dir_ / "ddr.bin", std::string(c.ddr, 'D'));
        AttachWithBuffers();
        testsupport::LogCapture log;
        EXPECT_FALSE(VP_WriteNandTablePage(kPort, work_.data()));
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        // Page 47 belongs to the SDR file. It must be empty even when the DDR file is the bad one,
        // so both files have to be checked before either page is written.
        EXPECT_TRUE(Logical(47).empty());
    }
}

TEST_F(TablePages, PartialGoodPagesComeFromTheSystemTableImage) {
    AttachWithBuffers();
    ASSERT_TRUE(VP_WritePartialGoodPage(kPort));
    for (int i = 0; i < 4; ++i) {
        const std::vector<u8> page = Logical(49 + i);
        // Page 49 + i has to carry the fill 0xB0 + i throughout, so a wrong offset or a wrong
        // order of the four pages shows up.
        EXPECT_TRUE(std::all_of(page.begin(), page.end(), [&](u8 b) { return b == 0xB0 + i; })) << 49 + i;
    }
}

TEST_F(TablePages, SettingsPagesCarryTheTextWithoutSecretsAndTheBinHeader) {
    std::string fw(5000, 'H');
    // Byte 4095 is the last one the header page carries. The file goes on to 5000 bytes, so the
    // zeros expected from 4096 show that the copy stopped there.
    fw[4095] = 'E';
    testsupport::WriteFile(*dir_ / "SYS.bin", fw);
    SetIniText(
        IniTextId::Setting,
        "[Setting]\r\nToolMode=0\r\nEnPSID=1\r\nUnlockPassword=relbo\r\n[Codes]\r\nEngAccessCode=2606\r\n"
        "LockHash = ab12\r\nTimeOut=5\r\n");
    AttachWithBuffers();
    ASSERT_TRUE(VP_WriteVARodeIniPage(kPort, work_.data()));
    const std::vector<u8> settings = Logical(53), header = Logical(54);
    // The password, access code and hash lines are gone, the hash line although it has spaces
    // around its equals sign. EnPSID stays, being a switch, and so does the header of the section
    // that lost two keys.
    const std::string kept = "[Setting]\r\nToolMode=0\r\nEnPSID=1\r\n[Codes]\r\nTimeOut=5\r\n";
    EXPECT_EQ(std::string(settings.begin(), settings.begin() + static_cast<long>(kept.size())), kept);
    EXPECT_TRUE(std::all_of(settings.begin() + static_cast<long>(kept.size()), settings.end(),
                            [](u8 b) { return b == 0; }));
    EXPECT_EQ(header[4095], 'E');
    EXPECT_TRUE(std::all_of(header.begin() + 4096, header.end(), [](u8 b) { return b == 0; }));
}

// Remarks and blank lines answer no key: the page leaves them out, so a settings file of 18 KB
// kept readable with remarks still fits the page whole in what the firmware reads.
TEST_F(TablePages, SettingsPagesLeaveOutLinesThatAnswerNoKey) {
    testsupport::WriteFile(*dir_ / "SYS.bin", std::string(5000, 'H'));
    // Each remark with its blank line takes at least 124 bytes, so 150 of them pass 18,000 bytes:
    // the text can fit the page only if they are dropped.
    std::string text = "[Setting]\n";
    for (int i = 0; i < 150; ++i)
        text += "; remark " + std::to_string(i) + ": " + std::string(110, '-') + "\n\n";
    // These lines probe the rule. The line of spaces and the indented bracket line have no equals
    // sign and are dropped; the line that starts as a remark but contains one is kept.
    text += "ToolMode=0\n  \n  [NotAHeader]\n; With = an equals sign it is a key line\n[RDT]\nLoops=3\n";
    ASSERT_GT(text.size(), 18000u);
    SetIniText(IniTextId::Setting, text);
    const std::string kept =
        "[Setting]\nToolMode=0\n; With = an equals sign it is a key line\n[RDT]\nLoops=3\n";
    // The size that is reported must count the filtered text, because the fit check depends on it.
    EXPECT_EQ(SettingsPageTextBytes(), kept.size());
    std::string why;
    EXPECT_TRUE(SettingsPageFits(&why));
    AttachWithBuffers();
    ASSERT_TRUE(VP_WriteVARodeIniPage(kPort, work_.data()));
    const std::vector<u8> settings = Logical(53);
    EXPECT_EQ(std::string(settings.begin(), settings.begin() + static_cast<long>(kept.size())), kept);
    // A zero follows the text directly and ends it. That byte is why a 16384-byte page holds at
    // most 16383 bytes of settings.
    EXPECT_EQ(settings[kept.size()], 0);
    // Keys that cannot fit are said before any drive is touched, with the size.
    SetIniText(IniTextId::Setting, "[Setting]\n" + std::string(16400, 'k') + "=1\n");
    // The text is 10 bytes of header, 16400 of key and 3 for the value and line end: 16413, and
    // none of it can be dropped.
    EXPECT_FALSE(SettingsPageFits(&why));
    EXPECT_NE(why.find("16413 bytes, more than the 16383 the page holds"), std::string::npos) << why;
}

TEST_F(TablePages, SettingsPagesCarryTheHeadOfAFirmwareShorterOrLongerThanIt) {
    // The sizes lie below, at and far above the 4096 bytes carried: the first must be padded with
    // zeros, the second fits exactly and the third is cut.
    for (const size_t fwBytes : {size_t{100}, size_t{4096}, size_t{200000}}) {
        SCOPED_TRACE(fwBytes);
        std::string fw(fwBytes, 'H');
        // The marker on the last byte reaches the page for 100 and 4096 bytes, which catches a
        // copy that is one byte short; for 200,000 it lies beyond the part carried.
        fw.back() = 'E';
        testsupport::WriteFile(*dir_ / "SYS.bin", fw);
        SetIniText(IniTextId::Setting, "[Setting]\r\nToolMode=0\r\n");
        AttachWithBuffers();
        ASSERT_TRUE(VP_WriteVARodeIniPage(kPort, work_.data()));
        const std::vector<u8> header = Logical(54);
        const size_t carried = std::min<size_t>(fwBytes, 4096);
        EXPECT_EQ(std::string(header.begin(), header.begin() + static_cast<long>(carried)),
                  fw.substr(0, carried));
        EXPECT_TRUE(std::all_of(header.begin() + static_cast<long>(carried), header.end(),
                                [](u8 b) { return b == 0; }));
    }
}

TEST_F(TablePages, SettingsPagesRefuseAMissingFirmwareOrAnOversizedText) {
    const struct {
        const char* name;
        bool fw;
        size_t textBytes;
        const char* log;
    } cases[] = {
        {"system firmware file missing", false, 100, "Read File fail"},
        {"settings text over 16 KB", true, 16384, "the settings text is larger than 16383 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(*dir_ / "SYS.bin");
        if (c.fw) testsupport::WriteFile(*dir_ / "SYS.bin", std::string(5000, 'H'));
        // The two characters of the key and its equals sign count towards textBytes, so 16384
        // gives a text exactly one byte over the limit.
        SetIniText(IniTextId::Setting, "k=" + std::string(c.textBytes - 2, 'x'));
        AttachWithBuffers();
        testsupport::LogCapture log;
        EXPECT_FALSE(VP_WriteVARodeIniPage(kPort, work_.data()));
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        // The missing firmware concerns page 54, but 53 has to stay empty as well: both sources
        // are checked before the first of the two pages is programmed.
        EXPECT_TRUE(Logical(53).empty());
    }
}

}  // namespace
