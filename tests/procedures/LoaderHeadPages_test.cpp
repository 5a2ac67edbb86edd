// The page writer and pages 0-3 of the loader block through a simulated drive in its loader: where
// each copy goes, the verifying read, the info page's bytes at the offsets the loader reads, the
// LDPC pages, and every input that is refused before anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "KQLib/images/LdpcInitTables.h"
#include "KQLib/procedures/V_ProcInfoPage.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/records/VcOpcodes.h"
#include "LoaderBlockFixture.h"
#include "VcRecorder.h"
#include "drivesim/LoaderBoot.h"

using namespace loadertest;
using testsupport::Hex;

namespace {

// The step of 7 is odd, so the bytes run through all 256 values before they repeat: seed 3 gives
// 3, 10, 17 and so on. Two different seeds give pages that differ at every position, so data from
// the wrong page cannot pass for the expected one.
std::vector<u8> LoaderHeadPagesPattern(u32 bytes, u8 seed) {
    std::vector<u8> p(bytes);
    for (u32 i = 0; i < bytes; ++i) p[i] = static_cast<u8>(i * 7 + seed);
    return p;
}

// ---- The page writer ----

class PageWriter : public LoaderBlockTest {};

// Each case bends the setup of one die of channel 1 and then looks at the raw blocks. NandPageAt
// gives an empty vector for a page nobody programmed, so a comparison with the pattern tells
// unwritten blocks from written ones as well as right data from wrong.
TEST_F(PageWriter, EveryPresentDieGetsItsLoaderBlockCopies) {
    const struct {
        const char* name;
        u8 count;
        u16 mask;  // ldrblk of channel 1, bank 0
        bool die11Absent;
        // The copies go to the lowest set bits of the mask. 0x0E has bits 1, 2 and 3 set, so two
        // copies land in blocks 1 and 2 and block 3 stays unwritten.
        std::vector<u16> blocks10;  // blocks of channel 1, bank 0 that carry the page
    } cases[] = {
        {"two copies", 2, kLoaderMask, false, {0, 2}},
        {"three bits use the lowest two", 2, 0x0E, false, {1, 2}},
        {"one copy", 1, kLoaderMask, false, {0}},
        {"absent die gets nothing", 2, kLoaderMask, true, {0, 2}},
    };
    const std::vector<u8> page = LoaderHeadPagesPattern(kPageBytes, 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case programs page 9 again and the flash refuses a second program of a page, so
        // each one needs a freshly attached drive. The mask and the remap entry are changed after
        // this call so that the attach cannot overwrite them.
        Attach(c.count);
        // The masks are indexed by channel * 8 + bank, so channel 1 bank 0 is entry 8. The other
        // dies keep the mask the fixture gave them.
        AP_Instance[kPort].ldrblk[1 * 8 + 0] = c.mask;
        // 0xFF marks the die as absent; the writer must skip it and still report success.
        AP_INIState.bBank_Ch_Remap[1][1] = c.die11Absent ? 0xFF : 0;
        // 32 sectors of 512 bytes make the whole 16384-byte page.
        ASSERT_TRUE(VP_WriteDataToLoaderBlock(kPort, 9, 1, 1, page.data(), 32, 32));
        // Blocks outside the expected list are checked too, so a stray extra copy fails the case
        // just as a lost one does.
        for (u16 block = 0; block < 4; ++block) {
            const bool want = std::find(c.blocks10.begin(), c.blocks10.end(), block) != c.blocks10.end();
            EXPECT_EQ(NandPageAt(1, 0, block, 9) == page, want) << "channel 1 bank 0 block " << block;
        }
        // Block 0 is the first loader block of an unchanged mask, so this page is there exactly
        // when the die is present.
        EXPECT_EQ(NandPageAt(1, 1, 0, 9) == page, !c.die11Absent);
        EXPECT_EQ(NandPageAt(0, 0, 0, 9), page);
    }
}

// A call that can place no copy, or is asked for more than two, has to return false instead of
// reporting success for a page that is nowhere.
TEST_F(PageWriter, RefusesWhatItCannotPlace) {
    const std::vector<u8> page = LoaderHeadPagesPattern(kPageBytes, 1);
    const struct {
        const char* name;
        u8 count;
        u16 mask;
    } cases[] = {{"no copies", 0, kLoaderMask},
                 {"more copies than the record holds", 3, kLoaderMask},
                 {"no loader block on any die", 2, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Attach(c.count);
        // The loop variable is a reference, so the mask is replaced on every die; with 0 no die is
        // left that could take a copy.
        for (u16& m : AP_Instance[kPort].ldrblk) m = c.mask;
        EXPECT_FALSE(VP_WriteDataToLoaderBlock(kPort, 9, 1, 1, page.data(), 32, 32));
        // Channel 0 bank 0 block 0 receives the page in the successful cases above, so finding it
        // empty shows that the refusal came before programming.
        EXPECT_TRUE(NandPageAt(0, 0, 0, 9).empty());
    }
}

TEST_F(PageWriter, StopsAtTheFirstDieThatFailsTheWrite) {
    Attach();
    // The two seeds differ, so the page planted in advance can be told from the page the writer
    // brings.
    const std::vector<u8> page = LoaderHeadPagesPattern(kPageBytes, 5),
                          other = LoaderHeadPagesPattern(kPageBytes, 6);
    // Channel 1 bank 0 block 2 already holds that page: the flash refuses a second program.
    ASSERT_EQ(drivesim::Nand(*drive_).Program({1, 0, 2, 9}, 1, 0, other.data(), kPageBytes),
              drivesim::NandResult::Ok);
    testsupport::LogCapture log;
    // Block 2 is the second copy of channel 1 bank 0, so the write fails partway through the dies.
    // What was programmed earlier stays: the die of channel 0 still holds its page afterwards, and
    // nothing is rolled back.
    EXPECT_FALSE(VP_WriteDataToLoaderBlock(kPort, 9, 1, 1, page.data(), 32, 32));
    EXPECT_TRUE(log.contains("VA_WritePage  Fail CH1,BK0"));
    EXPECT_EQ(NandPageAt(0, 0, 0, 9), page);
    EXPECT_TRUE(NandPageAt(1, 1, 0, 9).empty()) << "later dies are not written";
}

// The verifying read compares every byte of the sectors written, and only those.
class PageWriterCompare : public testsupport::SettingsTest {};

// A recorder answers the vendor commands here instead of the simulated drive, because the
// read-back must return one chosen wrong byte after a write that succeeded.
TEST_F(PageWriterCompare, ComparesEveryByteWrittenAndNoMore) {
    ChooseSmallFlash();
    // One channel, one bank and, further down, one copy in block 0 leave a single page to write
    // and read back.
    AP_FlashSet.ucChannel = 1;
    AP_FlashSet.ucBankNum = 1;
    const std::vector<u8> page = LoaderHeadPagesPattern(kPageBytes, 9);
    const struct {
        u32 sectors;
        // The cases sit on the edges of the compared range. With 32 sectors the first byte, 0, and
        // the last, 16383, must both be caught; with 16 sectors the range is 16 * 512 = 8192
        // bytes, so byte 8192 is the first one outside it.
        u32 flip;  // the byte the read-back gets wrong
        bool ok;
    } cases[] = {{32, kPageBytes - 1, false}, {32, 0, false}, {16, 8192, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sectors << " sectors, byte " << c.flip);
        testsupport::VcRecorder rec(kPort);  // binds the port afresh
        // The recorder binds the port afresh, so the mask and the copy count are set after it is
        // created.
        AP_Instance[kPort].ldrblk[0] = 0x01;
        AP_Instance[kPort].ucLoaderBlockCount = 1;
        rec.SetReply([&](const testsupport::SentVendorCmd& cmd, u8* data, u32 length) {
            std::memset(data, 0, length);
            // Commands other than the page read get a zeroed reply that begins with the signature,
            // which lets the writer carry on to its verifying read.
            if (cmd.opcode() != vc_op::kReadPage) {
                data[0] = kVcReplySignature;
                return true;
            }
            // The copy is capped at the page size because the command may ask for a different
            // length; bytes past the page stay zero from the memset.
            std::memcpy(data, page.data(), std::min<u32>(length, kPageBytes));
            // XOR with 0xFF changes the byte whatever its value. The length test keeps the flip
            // inside the reply buffer when fewer bytes are requested than the flip position.
            if (c.flip < length) data[c.flip] ^= 0xFF;
            return true;
        });
        testsupport::LogCapture log;
        EXPECT_EQ(
            VP_WriteDataToLoaderBlock(kPort, 9, 1, 1, page.data(), c.sectors, static_cast<u8>(c.sectors)),
            c.ok);
        // The log must name the failing index. The space after the number keeps a longer index
        // with the same leading digits from matching.
        EXPECT_EQ(log.contains("dwBufIndex = " + std::to_string(c.flip) + " "), !c.ok);
    }
    // The port record is global, so it is put back to its empty state for whatever uses the port
    // next.
    AP_Instance[kPort] = {};
}

// ---- The info page ----

class InfoPage : public LoaderBlockTest {};

// One stretch of expected bytes and its offset in the page; the length follows from the hex text.
// Several entries begin just before a field or end just after it, so the filler around it is
// checked too. At 1052 the page map ends with FD 00 FF 00, entries 126 and 127 of a map starting
// at 800, and AA AA follows at 1056.
struct LoaderHeadPagesGolden {
    size_t at;
    const char* hex;
};

// The info page of the small flash, at the offsets the loader reads.
const LoaderHeadPagesGolden kInfoGolden[] = {
    {0, "4C 44 42 4B 20 42 4C 4F 43 4B 53 20 56 30 30 00"},  // "LDBK BLOCKS V00"
    {16, "06 08 05 00 00 00 00 00"},                         // blk_sft, page_sft, fixed 5
    {24, "F4 01 F4 01 F4 01 F4 01 00 02 08 00"},
    {40, "01 00 01 00"},
    {48, "05 0D 4D 01 21 00 00 00 32 00 64 00 C8 00 FF 00"},
    {64, "03 04 01 04 00 00 5E 01 02 01 00 00 00 20 03 00 01 00 03 00"},
    {84, "02 00 00 12"},                                      // LDPC mode 2, codeword 4608
    {96, "10 00 00 00 9C 14 00 00 10 20 00 00 70 0B 00 00"},  // decoder 16/5276, encoder 8208/2928
    {112, "AA AA"},
    {480, "5A 56 38 54 31 36 54 4C 43 30 30 30 30 30 30 31 00"},
    {512, "4C 44 42 4B 20 43 4F 4E 46 49 47 20 56 30 30 00 20 02 00 00 20 03 00 00 20 06 00 00 30 0A 00 00"},
    {544, "37 00 3D 00 A0 86 01 00 00 00 00 00 FF FF FF FF"},  // pages 55-61, 100,000 bytes
    {560, "3E 00 3E 00 00 40 00 00 00 10 00 00 FF FF FF FF"},  // page 62
    {576, "3F 00 3F 00 01 00 00 00 00 20 00 00 FF FF FF FF"},  // page 63
    {592, "00 00 00 00"},
    {796, "00 00 00 00 01 00 03 00 05 00"},  // the page map from 800
    {1052, "FD 00 FF 00 AA AA"},
    {1568, "C8 00 00 00 BC 02 00 00 02 02 02 02 32 00 00 00 4E 4E"},
    {1782, "4E 4E 00 00"},  // the NOPS file ends at 16 + 200
    {1840, "1C 1C"},
    {2606,
     "00 00 00 10 44 F0 2A 00 00 01 00 00 00 00 FF FF FF FF 00 20 44 F0 2A 00 00 01 00 00 00 00 FF FF FF FF "
     "AA"},
    {16382, "AA AA"},
};

// The bytes are compared on both copies of all four dies, since the loader may start from any of
// them. The plan is then worked out separately and must name the same pages as the code entries
// from offset 544.
TEST_F(InfoPage, IsByteExactOnEveryCopyAndLeavesTheCodePlan) {
    Attach();
    ASSERT_TRUE(VP_FillInfoPage(kPort, work_.data()));
    for (u8 ch = 0; ch < 2; ++ch)
        for (u8 bk = 0; bk < 2; ++bk)
            for (u16 block : {0, 2}) {
                SCOPED_TRACE(testing::Message() << "CH" << int(ch) << " BK" << int(bk) << " BLK" << block);
                const std::vector<u8> page = Logical(0, ch, bk, block);
                ASSERT_EQ(page.size(), kPageBytes);
                for (const LoaderHeadPagesGolden& g : kInfoGolden) {
                    const std::vector<u8> want = Hex(g.hex);
                    EXPECT_EQ(std::vector<u8>(page.begin() + static_cast<long>(g.at),
                                              page.begin() + static_cast<long>(g.at + want.size())),
                              want)
                        << "at " << g.at;
                }
            }
    CodePartPlan plan;
    ASSERT_TRUE(PlanCodeParts(CodeImage::System, kPageBytes, plan));
    EXPECT_EQ(plan.count, 3);
    // Each pair is a first page and a page count. The first part has 100,000 bytes: six pages hold
    // 98,304, so it needs seven, 55 to 61. The next starts at 62, and even the last part's single
    // byte takes a whole page, 63.
    const u16 want[3][2] = {{55, 7}, {62, 1}, {63, 1}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(plan.first[i], want[i][0]) << i;
        EXPECT_EQ(plan.pages[i], want[i][1]) << i;
    }
}

// The sorting program is one code part; the system firmware three, in whatever tool mode it is
// written (the rewrite program writes it in any mode): the info page's count follows the plan, and
// the code map stays as the firmware file gave it.
TEST_F(InfoPage, SortModePlansOnePartEveryOtherModeTheSystemFirmwaresThree) {
    for (const u8 mode : {0, 1, 2, 3}) {
        SCOPED_TRACE(int(mode));
        AP_INIState.ToolMode = mode;
        // 2 is neither of the expected counts, so a page built from this field instead of the plan
        // would show.
        AP_FwSet.bCodeCount = 2;
        // VP_BuildInfoPage leaves the page in work_, where it can be read without a drive.
        ASSERT_TRUE(VP_BuildInfoPage(kPort, work_.data()));
        const u8 parts = mode == 1 ? 1 : 3;
        EXPECT_EQ(work_[64], parts);
        EXPECT_EQ(CodeImageOf(kPort), mode == 1 ? CodeImage::Sorting : CodeImage::System);
        CodePartPlan plan;
        ASSERT_TRUE(PlanCodeParts(CodeImageOf(kPort), kPageBytes, plan));
        EXPECT_EQ(plan.count, parts);
        EXPECT_EQ(AP_FwSet.bCodeCount, 2);
        // Code entries are 16 bytes each from 544, so the second one is at 560. It stays zero when
        // a single part is planned.
        EXPECT_EQ(Le16(&work_[544 + 16]), mode == 1 ? 0 : 62) << "second entry";
    }
    // A rewrite writes the system firmware also in SORT mode.
    AP_INIState.ToolMode = 1;
    // The rewrite flag outranks the tool mode: the same SORT mode that gave one part above now
    // gives three.
    PortRun(kPort).codeBlockRewrite = true;
    EXPECT_EQ(CodeImageOf(kPort), CodeImage::System);
    ASSERT_TRUE(VP_BuildInfoPage(kPort, work_.data()));
    EXPECT_EQ(work_[64], 3);
    PortRun(kPort).codeBlockRewrite = false;
}

// The first shift is the power of two that covers the blocks of one LUN: 1024 blocks over 2 LUNs
// are 512, so 9, while 1000 blocks on one LUN do not fit in 512 and need 10. The second depends on
// vendor, cell type and name as well as the page count: 1152 pages give 9 for vendor 2 but 11 for
// vendor 3. Vendor 9 has no rule and gets 0.
TEST_F(InfoPage, ShiftsFollowVendorCellTypeAndName) {
    const struct {
        u8 vendor, cell;
        u16 blocks;
        u8 luns;
        u16 pages;
        const char* name;
        u8 m26;
        u8 blkSft, pageSft;
    } cases[] = {
        {0, 2, 1024, 2, 256, "", 0, 9, 8},          {0, 2, 1000, 1, 256, "", 0, 10, 8},
        {2, 2, 1024, 1, 1152, "", 0, 10, 9},        {3, 1, 1024, 1, 1152, "", 0, 10, 11},
        {4, 2, 1024, 1, 2304, "BOKB01", 0, 10, 11}, {4, 2, 1024, 1, 2304, "B17A01", 1, 10, 10},
        {6, 2, 1024, 1, 256, "", 0, 10, 8},         {9, 2, 1024, 1, 256, "", 0, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "vendor " << int(c.vendor) << " pages " << c.pages << " " << c.name);
        AP_FlashSet.ucVendor = c.vendor;
        AP_FlashSet.ucCellType = c.cell;
        AP_FlashSet.wBlocks = c.blocks;
        AP_FlashSet.ucLunNum = c.luns;
        AP_FlashSet.wPages = c.pages;
        std::strcpy(AP_INIState.FlashUniName, c.name);
        AP_INIState.EnM26 = c.m26;
        testsupport::LogCapture log;
        ASSERT_TRUE(VP_BuildInfoPage(kPort, work_.data()));
        EXPECT_EQ(work_[16], c.blkSft);
        EXPECT_EQ(work_[17], c.pageSft);
        EXPECT_EQ(log.contains("B0KB page_sft -1"), std::string(c.name) == "BOKB01");
    }
}

// Offset 84 holds the mode code, 86 the codeword, 100 the decoder table's size and 108 the encoder
// table's. Mode 3 still builds a page, with all four fields zero; code 2 is covered by the golden
// page above.
TEST_F(InfoPage, CodewordAndTablesFollowTheEccMode) {
    const struct {
        u8 ecc;
        u8 code;
        u16 codeword;
        u32 dec, enc;
    } cases[] = {
        {0, 1, 4608, 5312, 2940}, {2, 3, 4608, 5240, 2916}, {4, 0, 4720, 5420, 2976}, {3, 0, 0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.ecc));
        AP_FlashSet.ucEccMode = c.ecc;
        ASSERT_TRUE(VP_BuildInfoPage(kPort, work_.data()));
        EXPECT_EQ(work_[84], c.code);
        EXPECT_EQ(Le16(&work_[86]), c.codeword);
        EXPECT_EQ(Le32(&work_[100]), c.dec);
        EXPECT_EQ(Le32(&work_[108]), c.enc);
    }
}

// Each input that does not fit, or is missing, fails the page before anything reaches the drive.
TEST_F(InfoPage, RefusesInputsThatDoNotFit) {
    // The limits follow from the layout. The NOPS area of 256 bytes starts at 1584 and the NIFC
    // area of 768 at 1840, so a longer file would run into what comes next. Pages 63 to 127 are 65
    // pages, so 65 * 16384 + 1 bytes is one too many.
    const struct {
        const char* name;
        std::function<void(LoaderBlockTest&)> setUp;
        const char* log;
    } cases[] = {
        {"NOPS file missing", [](LoaderBlockTest&) { std::filesystem::remove("DAT/ldr23_nops_op.bin"); },
         "Read ldr23_nops_op.bin fail"},
        {"NIFC file missing", [](LoaderBlockTest&) { std::filesystem::remove("DAT/ldr23_nifc_cmd.bin"); },
         "Read ldr23_nifc_cmd.bin fail"},
        {"NOPS file over 256 bytes",
         [](LoaderBlockTest& t) { t.WriteDatFile("DAT/ldr23_nops_op.bin", std::vector<u8>(257, 1)); },
         "larger than its 256 bytes"},
        {"NIFC file over 768 bytes",
         [](LoaderBlockTest& t) { t.WriteDatFile("DAT/ldr23_nifc_cmd.bin", std::vector<u8>(769, 1)); },
         "larger than its 768 bytes"},
        {"pages below 4 KB", [](LoaderBlockTest&) { AP_Flash.ucSectorPerPage = 4; }, "cannot be built"},
        {"page KB below the codeword's 4", [](LoaderBlockTest&) { AP_FlashSet.wPageSizeKB = 2; },
         "no LDPC codeword"},
        {"firmware runs past page 127",
         [](LoaderBlockTest&) { AP_FwSet.CodePart[2].dwLenth = 65 * 16384 + 1; },
         "does not fit pages 63-127"},
        {"no LUNs", [](LoaderBlockTest&) { AP_FlashSet.ucLunNum = 0; }, "0 LUNs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Flash settings, both files and the drive are renewed for each case, because a setUp
        // deletes a file or damages a global. The setUp runs last so that nothing here repairs
        // what it broke.
        ChooseSmallFlash();
        WriteDatFile("DAT/ldr23_nops_op.bin", nops_);
        WriteDatFile("DAT/ldr23_nifc_cmd.bin", nifc_);
        Attach();
        c.setUp(*this);
        testsupport::LogCapture log;
        EXPECT_FALSE(VP_FillInfoPage(kPort, work_.data()));
        EXPECT_TRUE(log.contains(c.log)) << log.text();
        EXPECT_TRUE(Logical(0).empty()) << "nothing written";
    }
}

// ---- The LDPC pages ----

class LdpcPages : public LoaderBlockTest {};

TEST_F(LdpcPages, CarryTheTablesOfTheEccMode) {
    for (const u8 ecc : {0, 1, 3}) {
        SCOPED_TRACE(int(ecc));
        AP_FlashSet.ucEccMode = ecc;
        Attach();
        ASSERT_TRUE(VP_WriteLDPCPage(kPort, work_.data()));
        const LdpcTableRef dec = *LdpcDecoderTable(ecc), enc = *LdpcEncoderTable(ecc);
        // The three 4 KB pieces form one continuous image. The decoder table starts at 16 and, at
        // 5276 bytes for example, ends at 5292, so it spills from page 1 into page 2; the encoder
        // part starts on page 3, at 8192.
        std::vector<u8> run(12288, 0xAA);  // the first 4 KB of pages 1, 2 and 3
        // The title is exactly 16 characters, so the copy leaves out the terminating zero and the
        // table follows directly.
        std::memcpy(run.data(), "LDBK LDPC TABLE1", 16);
        std::memcpy(run.data() + 16, dec.data, dec.size);
        std::memcpy(run.data() + 8192, "LDBK LDPC TABLE2", 16);
        std::memcpy(run.data() + 8208, enc.data, enc.size);
        for (int i = 0; i < 3; ++i) {
            const std::vector<u8> page = Logical(1 + i, 1, 1, 2);
            ASSERT_EQ(page.size(), kPageBytes) << "page " << 1 + i;
            EXPECT_TRUE(std::equal(page.begin(), page.begin() + 4096, run.begin() + 4096 * i))
                << "page " << 1 + i;
            // The pieces use 4 KB of each 16 KB page; the remainder has to keep the 0xAA filler.
            EXPECT_TRUE(std::all_of(page.begin() + 4096, page.end(), [](u8 b) { return b == 0xAA; }));
        }
    }
}

TEST_F(LdpcPages, EccModeWithoutTablesIsRefused) {
    Attach();
    AP_FlashSet.ucEccMode = 5;
    EXPECT_FALSE(VP_WriteLDPCPage(kPort, work_.data()));
    EXPECT_TRUE(Logical(1).empty());
}

// The loader reads back what the tool wrote: the page map, the code parts and the NAND tables.
TEST_F(LdpcPages, TheLoaderParsesTheHeadTheToolWrote) {
    Attach();
    ASSERT_TRUE(VP_FillInfoPage(kPort, work_.data()));
    ASSERT_TRUE(VP_WriteLDPCPage(kPort, work_.data()));
    std::string why;
    const drivesim::LoaderHead head = drivesim::ReadLoaderHead(*drive_, why);
    // A head can be present and still fail to parse, so the two are checked apart, and why gives
    // the reason for the second.
    ASSERT_TRUE(head.present);
    ASSERT_TRUE(head.info) << why;
    EXPECT_TRUE(std::equal(head.info->pageMap.begin(), head.info->pageMap.end(), AP_FlashSet.wPageMap));
    ASSERT_EQ(head.info->parts.size(), 3u);
    CodePartPlan plan;
    ASSERT_TRUE(PlanCodeParts(CodeImage::System, kPageBytes, plan));
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(head.info->parts[i].firstPage, plan.first[i]);
        EXPECT_EQ(head.info->parts[i].length, AP_FwSet.CodePart[i].dwLenth);
    }
    // The files come back at their own lengths, without the padding of their areas, so the
    // recorded sizes must be right as well as the bytes.
    EXPECT_EQ(head.info->nops, nops_);
    EXPECT_EQ(head.info->nifc, nifc_);
    const std::vector<std::pair<u32, u32>> patches = {{0xF0441000, 0x0100002A}, {0xF0442000, 0x0100002A}};
    EXPECT_EQ(head.info->patches, patches);
}

}  // namespace
