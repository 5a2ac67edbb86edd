// The diagnostic program's parameter block and the GDP and RDT program images.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "ImageTestSupport.h"
#include "KQLib/images/GdpParam.h"
#include "KQLib/images/LdpcInitTables.h"
#include "KQLib/images/ProgramImage.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_Param.h"
#include "drivesim/ParamCheck.h"
#include "drivesim/ProgramImages.h"

namespace {

using testsupport::ImageTest;

// Reads byte by byte because fields in the block can start at odd offsets, such as 489 and 497.
u16 GdpImageLe16(const u8* p) {
    return static_cast<u16>(p[0] | p[1] << 8);
}
u32 GdpImageLe32(const u8* p) {
    // The top byte is widened to u32 before the shift; as a promoted int, a byte of 0x80 or more
    // would be shifted into the sign bit.
    return static_cast<u32>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24);
}

// Each test changes the global setting records and then builds the block from them, so a changed
// setting stays in force for later builds in the same test.
class GdpParamTest : public ImageTest {
protected:
    std::vector<u8> Build(u8 port = 0) {
        // The 0x5A filler makes a byte that the builder skips show up, since it would be neither
        // zero nor the expected value.
        std::vector<u8> b(kGdpDpdParamSize, 0x5A);
        // EXPECT rather than ASSERT, because a fatal assertion can only return from a void
        // function.
        EXPECT_TRUE(Write_GDP_DPD(port, b.data()));
        return b;
    }
};

TEST_F(GdpParamTest, DieMapMarksEmptyLoaderPositionsAndMaxCounts) {
    AP_Instance[0].ldrblk[0] = 0x03;
    AP_Instance[0].ldrblk[8] = 0x03;
    const auto b = Build();
    for (int pos = 0; pos < 32; ++pos) {
        // A position is channel * 8 + bank, with channels 0-1 and banks 0-3 enabled. Position 9
        // (channel 1, bank 1) is enabled without a loader and gives 0xEE. Position 12 (bank 4) and
        // position 17 (channel 2) lie outside the die map and give 0x00.
        const u8 want = (pos == 0 || pos == 8) ? 0x03 : ((pos % 8) < 4 && pos < 16) ? 0xEE : 0x00;
        EXPECT_EQ(b[20 + pos], want) << "position " << pos;
    }
    // One bit per enabled position: bits 0-3 for channel 0 and bits 8-11 for channel 1 make
    // 0x0F0F.
    EXPECT_EQ(GdpImageLe32(&b[497]), 0x0F0Fu);
    EXPECT_EQ(b[16], 2);
    EXPECT_EQ(b[17], 4);
    EXPECT_TRUE(drivesim::CheckGdpParamBlock(b).ok) << drivesim::CheckGdpParamBlock(b).reason;
}

// The two counts reach the settings record when a run starts, never from a port's block.
TEST_F(GdpParamTest, TheRunStartStoresTheBlocksMaxCounts) {
    // 77 is neither the channel count 2 nor the bank count 4, so a store made by Build() would be
    // noticed.
    AP_INIState.MaxChNum = 77;
    AP_INIState.MaxCENum = 77;
    Build();
    EXPECT_EQ(AP_INIState.MaxChNum, 77);
    EXPECT_EQ(AP_INIState.MaxCENum, 77);
    ASSERT_TRUE(StoreGdpMaxCounts());
    EXPECT_EQ(AP_INIState.MaxChNum, 2);
    EXPECT_EQ(AP_INIState.MaxCENum, 4);
}

TEST_F(GdpParamTest, SpiSortingAndTheRewriteProgramChangeTheLoaderMap) {
    AP_Instance[0].ldrblk[0] = 0x03;
    AP_INIState.ToolMode = 1;
    AP_RDT_Param.RunSortingMode = 6;
    auto b = Build();
    // In this mode combination even position 0, which has loader blocks 0x03, reads 0xEE, and so
    // do the positions outside the die map.
    for (int pos = 0; pos < 32; ++pos) EXPECT_EQ(b[20 + pos], 0xEE);

    // The tool and sorting modes stay set, so the different map in the second build comes from the
    // program variant alone.
    SetProgramVariant(ProgramVariant::Rewrite);
    b = Build();
    EXPECT_EQ(b[20], 0x03);
    for (int pos = 1; pos < 32; ++pos)
        EXPECT_EQ(b[20 + pos], 0x00) << "the rewrite program copies the map as is";
}

TEST_F(GdpParamTest, FieldsAtTheirOffsets) {
    AP_INIState.CwFormat_meta_size = 3;
    AP_INIState.CwFormat_mpecc_mode = 7;
    AP_RDT_Param.RunSortingMode = 9;
    AP_RDT_Param.EnSuperDie = 5;
    AP_INIState.forceNANDtype = 0x21;
    AP_INIState.EnM26 = 1;
    AP_OtSet.IsAutoDetect = 1;
    const auto b = Build();
    EXPECT_EQ(GdpImageLe16(&b[2]), 2048);
    EXPECT_EQ(GdpImageLe16(&b[4]), 16);
    EXPECT_EQ(GdpImageLe16(&b[6]), 2304);
    EXPECT_EQ(b[10], 2);
    EXPECT_EQ(b[11], 2);
    EXPECT_EQ(GdpImageLe16(&b[12]), 4);
    EXPECT_EQ(b[15], 8);
    EXPECT_EQ(GdpImageLe16(&b[18]), 30);
    EXPECT_EQ(b[52], 3);
    EXPECT_EQ(b[58], 7);
    EXPECT_EQ(b[59], 9);
    EXPECT_EQ(b[76], 1);
    EXPECT_EQ(GdpImageLe16(&b[489]), 1);
    EXPECT_EQ(b[494], 2);
    EXPECT_EQ(b[495], 4);
    EXPECT_EQ(b[496], 0x21);
    EXPECT_EQ(b[503], 1);
    EXPECT_EQ(b[505], 2) << "any super-die setting writes 2";
    EXPECT_EQ(b[508], 1);
    // 16384 + 2208 = 18592 = 0x48A0, stored as 0xA0 at byte 509 and 0x48 at byte 510.
    EXPECT_EQ(GdpImageLe16(&b[509]), 16 * 1024 + 2208);
    // The two timing records take 140 bytes each: 168 to 307 and 328 to 467.
    EXPECT_EQ(std::memcmp(&b[168], &AP_FwSet.InitTMC, 140), 0);
    EXPECT_EQ(std::memcmp(&b[328], &AP_FwSet.BestTMC, 140), 0);
    // These bytes border the written fields: 167 and 308 enclose the first timing record, 327 and
    // 468 the second, and 511 follows the 16-bit field at 509. They must read 0 and not the 0x5A
    // filler, so the builder has to clear the block as well as fill it.
    const std::set<int> unwritten = {60, 70, 77, 167, 308, 327, 468, 488, 511, 767};
    for (int i : unwritten) EXPECT_EQ(b[i], 0) << "byte " << i;
}

TEST_F(GdpParamTest, LdpcSizesByEccMode) {
    // Modes 3 and 4 share one pair of sizes, and mode 5 gives 0 for both.
    const struct {
        u8 mode;
        u16 dec, enc;
    } cases[] = {{0, 5312, 2940}, {1, 5276, 2928}, {2, 5240, 2916},
                 {3, 5420, 2976}, {4, 5420, 2976}, {5, 0, 0}};
    for (const auto& c : cases) {
        AP_FlashSet.ucEccMode = c.mode;
        const auto b = Build();
        EXPECT_EQ(GdpImageLe16(&b[72]), c.dec) << "mode " << int(c.mode);
        EXPECT_EQ(GdpImageLe16(&b[74]), c.enc) << "mode " << int(c.mode);
    }
}

TEST_F(GdpParamTest, BlockAndPageShifts) {
    // The block shift covers the blocks of one LUN, rounded up to a power of two: 2048 / 2 = 1024
    // gives 10, and 1500 gives 11. The page shift also depends on vendor and cell type. For 1152
    // pages, vendor 0 gives 11 (2048), while vendor 2 with cell type 2 gives 9, which fits 1152 /
    // 3 = 384 rounded up to 512. Vendor 3 gives 5 for 64 pages, and vendor 7 gives 0.
    const struct {
        u8 vendor, cell;
        u16 blocks;
        u8 luns;
        u16 pages;
        u8 blockShift, pageShift;
    } cases[] = {
        {0, 2, 2048, 2, 2304, 10, 12}, {0, 2, 1024, 1, 256, 10, 8},   {0, 2, 1500, 1, 1152, 11, 11},
        {2, 2, 2048, 1, 1152, 11, 9},  {2, 1, 2048, 1, 1152, 11, 11}, {3, 0, 1024, 1, 64, 10, 5},
        {7, 2, 2048, 1, 1152, 11, 0},
    };
    for (const auto& c : cases) {
        AP_FlashSet.ucVendor = c.vendor;
        AP_FlashSet.ucCellType = c.cell;
        AP_FlashSet.wBlocks = c.blocks;
        AP_FlashSet.ucLunNum = c.luns;
        AP_FlashSet.wPages = c.pages;
        const auto b = Build();
        EXPECT_EQ(b[491], c.blockShift) << c.blocks << "/" << int(c.luns);
        EXPECT_EQ(b[492], c.pageShift) << "vendor " << int(c.vendor) << " pages " << c.pages;
    }
}

TEST_F(GdpParamTest, SweepDelaysMergeIntoTheBestTiming) {
    AP_INIState.NandSweepFirst = 1;
    tbl_PortDevInfo[0].dwNandSweep_DQSI = 0xA5;
    tbl_PortDevInfo[0].dwNandSweep_DQSO = 0x3C;
    // All ones in one word and all zeros in the other show both which bits the merge replaces and
    // which it keeps.
    AP_FwSet.BestTMC.dwnphy_io_delay[0] = 0xFFFFFFFF;
    AP_FwSet.BestTMC.dwnphy_io_delay[1] = 0x00000000;
    const auto b = Build();
    // Each sweep byte is split into nibbles. The low ones go to the first word, 0x5 into bits 0-3
    // and 0xC into bits 24-27; the high ones, 0xA and 0x3, go to the same bits of the second word.
    EXPECT_EQ(GdpImageLe32(&b[328 + 56]), 0xFCFFFFF5u);
    EXPECT_EQ(GdpImageLe32(&b[328 + 60]), 0x0300000Au);
    EXPECT_EQ(AP_FwSet.BestTMC.dwnphy_io_delay[0], 0xFFFFFFFFu) << "the settings keep their timing";
}

TEST_F(GdpParamTest, DieListsThatCannotFormAMapAreRefused) {
    const struct {
        const char* what;
        // A lambda without captures converts to a plain function pointer, so each case can carry
        // its own change to the global records.
        void (*spoil)();
    } cases[] = {
        {"no channel", [] { AP_INIState.MPChannel = 0; }},
        {"no bank", [] { AP_INIState.MPBank = 0; }},
        {"too many banks", [] { AP_INIState.MPBank = 9; }},
        {"count past the list", [] { AP_INIState.MPChannel = 3; }},
        {"channel outside the map", [] { AP_INIState.FwChannelSet[1] = 4; }},
        {"bank outside the map", [] { AP_INIState.FwBankSet[2] = 8; }},
        {"no LUN", [] { AP_FlashSet.ucLunNum = 0; }},
    };
    for (const auto& c : cases) {
        // Restores a valid 2 x 4 die map and LUN count first, so each refusal comes from this
        // case's change and not from the one before.
        SetDieMap(2, 4);
        AP_FlashSet.ucLunNum = 2;
        AP_INIState.MaxChNum = 77;
        c.spoil();
        std::vector<u8> b(kGdpDpdParamSize, 0x5A);
        testsupport::LogCapture log;
        EXPECT_FALSE(Write_GDP_DPD(0, b.data())) << c.what;
        // A refused build must leave the caller's buffer as it was, so the check for bad die lists
        // has to come before the first write.
        EXPECT_EQ(b, std::vector<u8>(kGdpDpdParamSize, 0x5A)) << c.what;
        EXPECT_TRUE(log.contains("Write_GDP_DPD refused")) << c.what;
        EXPECT_FALSE(StoreGdpMaxCounts()) << c.what;
        EXPECT_EQ(AP_INIState.MaxChNum, 77) << c.what;
    }
}

// --- program images ---

class ProgramImageTest : public ImageTest {
protected:
    void SetUp() override {
        // The base set-up runs first because the path below is taken from dir_.
        ImageTest::SetUp();
        // All ones means that no microcode slot was found, so a test must set an offset before the
        // builders read the file.
        AP_INIState.ucodeoffset = ~u64{0};
        ucodePath_ = dir_->path() / "DAT" / "ucode.bin";
        std::snprintf(AP_Param.sUcodePath, sizeof AP_Param.sUcodePath, "%s", ucodePath_.c_str());
    }
    // A loaded image: the 256 KB buffer filled with 0x66, the file over it.
    static std::vector<u8> Loaded(drivesim::ProgramKind kind) {
        // The image file may be shorter than the buffer; the filler then stays visible behind its
        // end.
        std::vector<u8> buf(kProgramImageSize, 0x66);
        const auto file = drivesim::MakeProgramImage(kind);
        std::copy(file.begin(), file.end(), buf.begin());
        return buf;
    }
    void WriteUcode() {
        std::filesystem::create_directories(ucodePath_.parent_path());
        const auto bytes = drivesim::MakeUcodeFile(drivesim::StationUcodeTags());
        testsupport::WriteFile(ucodePath_, std::string(bytes.begin(), bytes.end()));
        // Keeps the file's bytes so that tests can compare image sections with their source.
        ucode_ = bytes;
    }
    // Byte positions the builders may change, by area.
    static std::vector<bool> Touched(const std::vector<u8>& image, bool dpd, bool ucode, u8 ecc) {
        // Sizes and offsets come from the image's own header, and the marks are set without a
        // bounds check, so the image passed in needs an intact header. LDPC areas are marked only
        // for the size of the chosen table, microcode areas in full.
        std::vector<bool> t(image.size());
        _IMAGE_LAYOUT_HEADER h;
        EXPECT_TRUE(ReadImageLayoutHeader(image, &h));
        auto mark = [&](const _IMAGE_AREA& a, size_t n) {
            for (size_t i = 0; i < n; ++i) t[a.offset + i] = true;
        };
        mark(h.Diemap, 64);
        if (dpd) mark(h.GDPDPD, 768);
        if (auto d = LdpcDecoderTable(ecc)) mark(h.dec_ldpc, d->size);
        if (auto e = LdpcEncoderTable(ecc)) mark(h.enc_ldpc, e->size);
        if (ucode)
            for (auto a : {h.op_map, h.sdr_cmd_map, h.ddr2_cmd_map, h.sdr_op, h.ddr2_op, h.sdr_cmd_bin,
                           h.ddr2_cmd_bin})
                mark(a, a.size);
        return t;
    }
    static void ExpectUnchangedOutside(const std::vector<u8>& before, const std::vector<u8>& after,
                                       const std::vector<bool>& touched) {
        // Counts the differences and checks once, so a misplaced write gives one failure instead
        // of thousands.
        size_t changed = 0;
        for (size_t i = 0; i < before.size(); ++i)
            if (!touched[i] && before[i] != after[i]) ++changed;
        EXPECT_EQ(changed, 0u) << "bytes changed outside the patched areas";
    }
    std::filesystem::path ucodePath_;
    std::vector<u8> ucode_;
};

TEST_F(ProgramImageTest, GdpImageGetsItsAreasAndNothingElse) {
    WriteUcode();
    // Slots are 0x8000 bytes apart, so a builder that ignored the offset would copy the sections
    // of slot 0 and fail the op_map comparison below.
    AP_INIState.ucodeoffset = 0x8000;  // the second slot
    auto image = Loaded(drivesim::ProgramKind::Gdp);
    const auto before = image;
    ASSERT_TRUE(Write_GDP_FW_DPD_Param(0, image));
    _IMAGE_LAYOUT_HEADER h;
    ASSERT_TRUE(ReadImageLayoutHeader(image, &h));
    EXPECT_EQ(std::memcmp(&image[h.Diemap.offset], AP_INIState.ucCEMap, 64), 0);
    std::vector<u8> block(768);
    // The expected block is built separately from the same settings and port, then compared with
    // the copy inside the image.
    ASSERT_TRUE(Write_GDP_DPD(0, block.data()));
    EXPECT_EQ(std::memcmp(&image[h.GDPDPD.offset], block.data(), 768), 0);
    const auto dec = LdpcDecoderTable(2);
    EXPECT_EQ(std::memcmp(&image[h.dec_ldpc.offset], dec->data, dec->size), 0);
    // The op_map section of slot 1 (area offset 0x100, 0x300 bytes).
    EXPECT_EQ(std::memcmp(&image[h.op_map.offset], &ucode_[0x8000 + 0x100], 0x300), 0);
    ExpectUnchangedOutside(before, image, Touched(before, true, true, 2));
    EXPECT_TRUE(drivesim::CheckProgramImage(image, "GDP_").ok)
        << drivesim::CheckProgramImage(image, "GDP_").reason;
}

TEST_F(ProgramImageTest, EccModesThreeAndFourPutTheSameTables) {
    std::vector<u8> images[2];
    testsupport::LogCapture log;
    for (u8 mode : {3, 4}) {
        AP_FlashSet.ucEccMode = mode;
        images[mode - 3] = Loaded(drivesim::ProgramKind::Gdp);
        ASSERT_TRUE(Write_GDP_FW_DPD_Param(0, images[mode - 3]));
    }
    _IMAGE_LAYOUT_HEADER h;
    ASSERT_TRUE(ReadImageLayoutHeader(images[0], &h));
    EXPECT_EQ(std::memcmp(&images[0][h.dec_ldpc.offset], &images[1][h.dec_ldpc.offset], 5420), 0);
    EXPECT_EQ(std::memcmp(&images[0][h.enc_ldpc.offset], &images[1][h.enc_ldpc.offset], 2976), 0);
    // 0x14c0 is 5312 and 0xb7c is 2940, the mode 0 sizes in LdpcSizesByEccMode, although modes 3
    // and 4 put 5420 and 2976 bytes into the image.
    EXPECT_TRUE(log.contains("rate1_dec_size\t0x14c0\n"));
    EXPECT_TRUE(log.contains("rate1_enc_size\t0xb7c\n"));
}

TEST_F(ProgramImageTest, MicrocodeFileChoices) {
    // No slot found: no file is read (a missing file would say so).
    testsupport::LogCapture none;
    auto image = Loaded(drivesim::ProgramKind::Gdp);
    ASSERT_TRUE(Write_GDP_FW_DPD_Param(0, image));
    EXPECT_FALSE(none.contains("Read File fail"));

    // A missing file keeps the image's own sections.
    AP_INIState.ucodeoffset = 0;
    testsupport::LogCapture missing;
    image = Loaded(drivesim::ProgramKind::Gdp);
    const auto before = image;
    ASSERT_TRUE(Write_GDP_FW_DPD_Param(0, image));
    EXPECT_TRUE(missing.contains("Read File fail \n"));
    // The microcode areas are left unmarked here, so any change to them counts as a failure.
    ExpectUnchangedOutside(before, image, Touched(before, true, false, 2));

    // Only the low half is a file position.
    WriteUcode();
    // This differs from the all-ones marker, so the file is read; its low 32 bits are 0, which
    // selects slot 0.
    AP_INIState.ucodeoffset = 0xFFFFFFFF00000000ull;
    image = Loaded(drivesim::ProgramKind::Gdp);
    ASSERT_TRUE(Write_GDP_FW_DPD_Param(0, image));
    _IMAGE_LAYOUT_HEADER h;
    ASSERT_TRUE(ReadImageLayoutHeader(image, &h));
    EXPECT_EQ(std::memcmp(&image[h.ddr2_cmd_bin.offset], &ucode_[0x2200], 0xC00), 0);
}

TEST_F(ProgramImageTest, MalformedHeadersAreRefusedBeforeAnythingIsWritten) {
    WriteUcode();
    // The image is 0x40000 bytes. A die map at 0x3FFF0 would end at 0x40030, and a parameter block
    // at 0x3FE00 at 0x40100. The decoder area of 5000 bytes is below the 5240 that mode 2 needs.
    // An encoder offset of 0xFFFFFF00 plus 2916 bytes wraps in 32 bits to 0xA64, which would pass
    // a check that adds without widening.
    const struct {
        const char* what;
        size_t at;  // byte of the image header, or of the microcode slot when ucode is set
        u32 value;
        bool ucode;
    } cases[] = {
        {"die map past the image", 80, 0x3FFF0, false},
        {"parameter block past the image", 88, 0x3FE00, false},
        {"parameter-block area too small", 92, 0x100, false},
        {"decoder area too small", 4, 5000, false},
        {"encoder offset wraps", 8, 0xFFFFFF00u, false},
        {"microcode section past its slot", 32, 0x7F00, true},
        {"microcode section larger than the image area", 36, 0x500, true},
    };
    for (const auto& c : cases) {
        AP_INIState.ucodeoffset = 0;
        auto ucode = ucode_;
        auto image = Loaded(drivesim::ProgramKind::Gdp);
        if (c.ucode) {
            std::memcpy(&ucode[c.at], &c.value, 4);
            testsupport::WriteFile(ucodePath_, std::string(ucode.begin(), ucode.end()));
        } else {
            // Puts the intact file back, so an image-header case fails for its header and not for
            // the microcode.
            testsupport::WriteFile(ucodePath_, std::string(ucode_.begin(), ucode_.end()));
            std::memcpy(&image[kImageLayoutHeaderPos + c.at], &c.value, 4);
        }
        // Taken after the damage, so the comparison shows that the refused call wrote nothing, not
        // even the areas that are still valid.
        const auto before = image;
        testsupport::LogCapture log;
        EXPECT_FALSE(Write_GDP_FW_DPD_Param(0, image)) << c.what;
        EXPECT_EQ(image, before) << c.what;
        EXPECT_TRUE(log.contains("refused")) << c.what;
        auto rdt = Loaded(drivesim::ProgramKind::Rdt);
        // In the microcode cases the RDT image stays intact, so its refusal must come from the
        // damaged file.
        if (!c.ucode) std::memcpy(&rdt[kImageLayoutHeaderPos + c.at], &c.value, 4);
        EXPECT_FALSE(Write_RDT_FW_Bin_Data(rdt)) << c.what;
    }
    // The parameter block's size field takes header bytes 92 to 95, so with a header at 0x1000
    // this buffer ends one byte too early.
    std::vector<u8> tiny(0x1000 + 95, 0x66);
    EXPECT_FALSE(Write_GDP_FW_DPD_Param(0, tiny));
}

TEST_F(ProgramImageTest, RdtImageGetsItsBlockPerPortLater) {
    auto image = Loaded(drivesim::ProgramKind::Rdt);
    const auto before = image;
    ASSERT_TRUE(Write_RDT_FW_Bin_Data(image));
    _IMAGE_LAYOUT_HEADER h;
    ASSERT_TRUE(ReadImageLayoutHeader(image, &h));
    // The offsets are stored here because the per-port step below gets only a span starting at the
    // block and does not see the header.
    EXPECT_EQ(AP_INIState.RdtDpdOffset, h.GDPDPD.offset);
    EXPECT_EQ(AP_INIState.RdtIdentifyOffset, h.Identify.offset);
    // At this stage the parameter block area must still hold its old bytes, so it is not marked.
    ExpectUnchangedOutside(before, image, Touched(before, false, false, 2));

    AP_Instance[5].ldrblk[1] = 0x0C;
    AP_DevSet.DumpDebugFile = 1;
    auto portCopy = image;
    // The span runs from the block to the end of the buffer. Each port patches its own copy, and
    // the shared image stays as it was.
    ASSERT_TRUE(Write_RDT_FW_DPD_Param(5, std::span<u8>(portCopy).subspan(AP_INIState.RdtDpdOffset)));
    // The loader map starts 20 bytes into the block, and position 1 is channel 0, bank 1.
    EXPECT_EQ(portCopy[h.GDPDPD.offset + 20 + 1], 0x0C);
    ExpectUnchangedOutside(image, portCopy, Touched(image, true, false, 0xFF));
    EXPECT_TRUE(drivesim::CheckProgramImage(portCopy, "RDT_").ok);
    // The file name counts ports from 1, so port 5 writes Port6.
    EXPECT_EQ(std::filesystem::file_size("Port6_RDTBinFlash.raw"), kProgramImageDumpSize);

    // A block near the end of the buffer dumps only what lies behind it.
    std::vector<u8> tail(kGdpDpdParamSize + 10);
    ASSERT_TRUE(Write_RDT_FW_DPD_Param(0, tail));
    // The dump is cut to 768 + 10 = 778 bytes instead of reading past the span.
    EXPECT_EQ(std::filesystem::file_size("Port1_RDTBinFlash.raw"), tail.size());
}

}  // namespace

namespace {

// Workers build their ports' blocks at the same time; each block carries only its own port's map.
TEST_F(GdpParamTest, PortsBuildTheirBlocksSideBySide) {
    constexpr int kPorts = 8;
    // Each port's loader blocks on another enabled die (channels 0-1, banks 0-3).
    auto position = [](int p) { return (p % 2) * 8 + (p / 2) % 4; };
    // The eight ports get eight different positions, and values 1 to 8. Port 5, for example, gets
    // position 8 + 2 = 10 and value 6, so a map entry from another port would show.
    for (int p = 0; p < kPorts; ++p) AP_Instance[p].ldrblk[position(p)] = static_cast<u16>(1 + p % 15);
    // Sized before the threads start, so no worker reallocates and each one writes only to its own
    // block.
    std::vector<std::vector<u8>> blocks(kPorts, std::vector<u8>(kGdpDpdParamSize));
    {
        // The jthreads join when this scope closes, so the checks below read finished blocks.
        std::vector<std::jthread> workers;
        for (int p = 0; p < kPorts; ++p)
            workers.emplace_back([&, p] {
                // Repeated rounds make it likely that the builds overlap, while each round should
                // produce the same bytes.
                for (int round = 0; round < 20; ++round) Write_GDP_DPD(static_cast<u8>(p), blocks[p].data());
            });
    }
    for (int p = 0; p < kPorts; ++p) {
        EXPECT_EQ(blocks[p][20 + position(p)], 1 + p % 15) << "port " << p;
        EXPECT_TRUE(drivesim::CheckGdpParamBlock(blocks[p]).ok) << "port " << p;
        EXPECT_EQ(blocks[p][16], 2) << "port " << p;
    }
}

}  // namespace

namespace {

TEST_F(GdpParamTest, SimulatedProgramRefusesDamagedBlocks) {
    const auto good = Build();
    // The undamaged block must pass first, or the refusals below would prove nothing.
    ASSERT_TRUE(drivesim::CheckGdpParamBlock(good).ok);
    // Each case changes one byte of a valid block. Clearing byte 72 turns the decoder size 5240
    // (0x1478) into 5120 (0x1400), and 0x1F at 497 adds a fifth bank that the bank count 4 does
    // not allow.
    const struct {
        const char* what;
        size_t at;
        u8 value;
    } cases[] = {
        {"planes", 11, 3},          {"ECC mode", 14, 7},       {"channel count", 16, 0},
        {"bank count", 17, 9},      {"decoder size", 72, 0},   {"block shift", 491, 3},
        {"page shift", 492, 1},     {"die mask", 497, 0x1F},   {"loader entry", 21, 0x30},
        {"super-die byte", 505, 1}, {"reserved byte", 600, 1},
    };
    for (const auto& c : cases) {
        auto b = good;
        b[c.at] = c.value;
        EXPECT_FALSE(drivesim::CheckGdpParamBlock(b).ok) << c.what;
    }
    auto image = drivesim::MakeProgramImage(drivesim::ProgramKind::Gdp);
    EXPECT_FALSE(drivesim::CheckProgramImage(image, "RDT_").ok) << "wrong program tag";
}

}  // namespace
