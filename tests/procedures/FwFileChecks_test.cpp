/*
 * Exercises the checks that read the program files below dir_ and turn them into global state: the
 * code map, the version fields, the status texts and the path of the image to download. A test
 * sets the settings, writes synthetic images with Put or PutFw, calls a check such as BinFileChk
 * and compares the globals. A check reads its files again on each call, so a test can replace a
 * file and call once more. State also carries over between calls inside one test, and several
 * expectations depend on what an earlier call left behind. A ScriptedPromptScope collects the
 * message texts, so a test can also prove that none was shown.
 */
#include "KQLib/procedures/FwFileChecks.h"

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "KQLib/images/ProgramImage.h"
#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/settings/LibUtil.h"
#include "SyntheticFwFile.h"
#include "drivesim/ProgramImages.h"

namespace {

using testsupport::ScriptedPromptScope;
using testsupport::SyntheticFw;

// Gives each test the same flash type, clock and cycle setting and an emptied g_FwFileInfo. The
// reset is done on both sides of a test, so results do not reach the next one through that global.
class FwFileChecks : public testsupport::ImageTest {
protected:
    void SetUp() override {
        ImageTest::SetUp();
        g_FwFileInfo = {};
        // Only the four characters are copied, with no terminator, which is also how the wear
        // table below replaces them.
        std::memcpy(AP_INIState.FlashBINType, "B37R", 4);
        AP_INIState.Clock = 200;
        AP_INIState.PECycle = 1500;
    }
    void TearDown() override {
        g_FwFileInfo = {};
        ImageTest::TearDown();
    }
    // MakeFwBinFileName writes the name into the given buffer. It is asked again at each call
    // instead of being stored, so the name is made under the settings in force at that moment.
    std::string FwName() {
        char name[] = "########.bin";
        MakeFwBinFileName(name);
        return name;
    }
    // Building the string from the byte range keeps zero bytes, which a C string would cut off.
    // Writing to a name that exists replaces that file, and several tests rely on this to swap an
    // image.
    void Put(const std::string& relative, const std::vector<u8>& bytes) {
        const auto p = dir_->path() / relative;
        std::filesystem::create_directories(p.parent_path());
        testsupport::WriteFile(p, std::string(bytes.begin(), bytes.end()));
    }
    void PutFw(SyntheticFw& fw) { Put("SYS/" + FwName(), fw.bytes()); }
};

TEST_F(FwFileChecks, ReadFileBytesPadsPastEndAndTerminates) {
    Put("f.bin", {1, 2, 3});
    u8 buf[6] = {9, 9, 9, 9, 9, 9};
    // Reading 4 bytes from offset 1 of a 3-byte file gives 2 and 3, then 0xFF for the two
    // positions past the end. A zero follows at index 4, so a caller's buffer needs one byte more
    // than the length it asks for. The 9 in the last place shows that nothing is written beyond
    // that.
    ASSERT_TRUE(ReadFileBytes((dir_->path() / "f.bin").c_str(), 1, 4, buf));
    EXPECT_EQ(std::vector<u8>(buf, buf + 6), (std::vector<u8>{2, 3, 0xFF, 0xFF, 0, 9}));
    u8 untouched[2] = {7, 7};
    EXPECT_FALSE(ReadFileBytes((dir_->path() / "none.bin").c_str(), 0, 1, untouched));
    EXPECT_EQ(untouched[0], 7);
}

TEST_F(FwFileChecks, VersionTextFields) {
    // The 18 characters are cut into fields of 1, 2, 3, 3, 5, 2 and 2, and the last two are the
    // interface versions.
    const FwVersion v = ParseFwVersionText("A02030405060701022");
    EXPECT_EQ(v.dotted, "A.02.030.405.06070.10.22");
    EXPECT_EQ(v.major, 0);  // not a digit
    EXPECT_EQ(v.ifVersion1, 10);
    EXPECT_EQ(v.ifVersion2, 22);
    // With 17 characters the last field holds just "1" and still counts as 1. "2x" gives 0 and not
    // 2, so a field with a letter in it has no partial value.
    const FwVersion w = ParseFwVersionText("302030405060702x1");  // short, with a letter in a field
    EXPECT_EQ(w.dotted, "3.02.030.405.06070.2x.1");
    EXPECT_EQ(w.major, 3);
    EXPECT_EQ(w.ifVersion1, 0);
    EXPECT_EQ(w.ifVersion2, 1);
    EXPECT_EQ(GdpVersionDotted("100203"), "1.00.203");
}

// The three header forms, chosen by EnRSABin and interface version 1.
TEST_F(FwFileChecks, ThreeHeaderForms) {
    ScriptedPromptScope prompts;
    Put("DAT/pub_key.bin", std::vector<u8>(256, 0x5A));

    // Plain: EnRSABin clear, interface version 1 not 2. Parts follow one another from 4,096.
    SyntheticFw plain;
    // Interface version 1 is the "10" before the final "21", which selects the plain form.
    plain.Version("302030405060701021").PlainCodeMap({{0x100, 0x3000}, {0x200, 0x5000}, {0x300, 0x10}});
    PutFw(plain);
    BinFileChk();
    EXPECT_TRUE(g_FwFileInfo.bSysFwAccepted);
    EXPECT_EQ(AP_FwSet.bCodeCount, 3);
    EXPECT_EQ(AP_FwSet.CodePart[0].dwFileOffset, 4096u);
    EXPECT_EQ(AP_FwSet.CodePart[1].dwFileOffset, 4096u + 0x3000);
    // File positions are the running sum of the lengths: 4096 + 0x3000 + 0x5000. The load offsets
    // 0x100, 0x200 and 0x300 play no part in them.
    EXPECT_EQ(AP_FwSet.CodePart[2].dwFileOffset, 4096u + 0x8000);
    EXPECT_EQ(AP_FwSet.CodePart[1].dwOffset, 0x200u);
    EXPECT_EQ(AP_FwSet.CodePart[1].dwLenth, 0x5000u);
    EXPECT_EQ(g_FwFileInfo.sStatusFw, FwName() + " (3.02.030.405.06070.10.21)");
    EXPECT_EQ(g_FwFileInfo.nMajorVersion, 3);
    EXPECT_EQ(g_FwFileInfo.nIFVersion1, 10);
    EXPECT_EQ(g_FwFileInfo.nIFVersion2, 21);
    EXPECT_EQ(std::string(AP_Param.sRunFwBin), (dir_->path() / "SYS" / FwName()).string());
    EXPECT_EQ(AP_INIState.EnRSABin, 0);

    // Old key: EnRSABin clear, interface version 1 = 2. Offsets and lengths from byte 16, file
    // positions from the old key header; EnRSABin is set and the key comes from pub_key.bin.
    SyntheticFw oldKey;
    oldKey.Version("302030405060700221").PlainCodeMap({{0x100, 0x3000}, {0x200, 0x5000}});
    // Summing lengths as in the plain form would put the second part at 4096 + 0x3000 = 0x4000, so
    // 0x9000 can only come from the header's own position list.
    oldKey.OldKeyPositions({0x2000, 0x9000});
    PutFw(oldKey);
    BinFileChk();
    // The next block depends on this value: it never sets EnRSABin itself, and with the flag clear
    // its file would be read in the old key form.
    EXPECT_EQ(AP_INIState.EnRSABin, 1);
    EXPECT_EQ(AP_FwSet.bCodeCount, 2);
    EXPECT_EQ(AP_FwSet.CodePart[0].dwFileOffset, 0x2000u);
    EXPECT_EQ(AP_FwSet.CodePart[1].dwFileOffset, 0x9000u);
    EXPECT_EQ(AP_FwSet.CodePart[1].dwLenth, 0x5000u);
    EXPECT_EQ(g_FwFileInfo.ucKeyBlock[255], 0x5A);

    // Key: EnRSABin set, interface version 1 = 2. The map and the key block come from the header;
    // the check word is the two bytes before the end of the part's last unit.
    SyntheticFw key(3 * 16384 + 0x200);
    key.Version("302030405060700221").Bytes(40, "BP").U16(56, 0x1234);
    // The last three values of an entry come back as length, load offset and file position.
    key.KeyCodeMap({{0, 1, 0x7000, 0x40, 0x200}, {2, 2, 0x100, 0x80, 0x8000}});
    // Units are 16384 bytes and a started unit counts in full. Part 0 has 0x7000 = 28672 bytes, so
    // two units, and ends at 2 * 16384 + 0x200; part 1 has 0x100 bytes, so one unit from 0x8000.
    // Each word starts 4 bytes before that end.
    key.U16(2 * 16384 + 0x200 - 4, 0xC0DE).U16(16384 + 0x8000 - 4, 0xBEEF);
    // Byte i holds i, which tells this key block apart from the 0x5A bytes of pub_key.bin that the
    // old key form loaded before.
    for (int i = 0; i < 256; ++i) key.U8(320 + i, static_cast<u8>(i));
    PutFw(key);
    BinFileChk();
    EXPECT_EQ(AP_FwSet.bCodeCount, 2);
    EXPECT_EQ(AP_FwSet.CodePart[0].dwLenth, 0x7000u);
    EXPECT_EQ(AP_FwSet.CodePart[0].dwOffset, 0x40u);
    EXPECT_EQ(AP_FwSet.CodePart[0].dwFileOffset, 0x200u);
    EXPECT_EQ(AP_FwSet.CodePart[1].dwFileOffset, 0x8000u);
    EXPECT_EQ(g_FwFileInfo.wCodeCheckWord[0], 0xC0DE);
    EXPECT_EQ(g_FwFileInfo.wCodeCheckWord[1], 0xBEEF);
    EXPECT_EQ(g_FwFileInfo.ucKeyBlock[7], 7);
    EXPECT_EQ(g_FwFileInfo.ucBuildParam[0], 'B');
    // Byte 56 of the file is index 16 of the block that starts at 40. The low byte of 0x1234 is
    // stored first, so 0x34 is expected.
    EXPECT_EQ(g_FwFileInfo.ucBuildParam[16], 0x34);
    EXPECT_TRUE(prompts.texts().empty());
}

// Both maps are present with different positions, 4096 against 0x30, so the file offset reveals
// which one was read. Without a version the status text is the bare file name, with no brackets.
TEST_F(FwFileChecks, AllZeroVersionKeepsPlainFormAndKeyFormMapUntouched) {
    SyntheticFw fw;
    fw.PlainCodeMap({{0x100, 0x3000}});
    fw.KeyCodeMap({{0, 0, 0x10, 0x20, 0x30}});
    PutFw(fw);
    BinFileChk();
    EXPECT_EQ(g_FwFileInfo.sStatusFw, FwName());
    EXPECT_EQ(g_FwFileInfo.nIFVersion1, 0);
    EXPECT_EQ(AP_FwSet.CodePart[0].dwFileOffset, 4096u);  // plain form

    AP_FwSet = {};
    // Each map in the file has one part, so a count of 5 can only be the value set here. The file
    // is still accepted although its map was not read.
    AP_FwSet.bCodeCount = 5;
    AP_INIState.EnRSABin = 1;
    BinFileChk();
    EXPECT_EQ(AP_FwSet.bCodeCount, 5);  // key form without interface version 2: the map stays
    EXPECT_TRUE(g_FwFileInfo.bSysFwAccepted);
}

// A refused file must also wipe what an earlier file left: the run path becomes empty and the part
// count 0.
TEST_F(FwFileChecks, FileWithoutTagOrWithTooManyPartsIsRefused) {
    struct Case {
        const char* what;
        bool keyForm;
        void (*shape)(SyntheticFw&);
    };
    // The part count sits at a different byte in each form: 15 in the plain one, 32 in the key one
    // and 656 + 16 in the old key one. Each case that needs interface version 1 = 2 brings its own
    // version text.
    const Case cases[] = {
        {"no tag", false, [](SyntheticFw& f) { f.Bytes(0, "DRV47_FWTAG_V02"); }},
        {"no tag, key form", true, [](SyntheticFw& f) { f.Bytes(0, std::string(15, '\0')); }},
        {"17 parts", false, [](SyntheticFw& f) { f.U8(15, 17); }},
        {"255 key parts", true, [](SyntheticFw& f) { f.Version("302030405060700221").U8(32, 255); }},
        {"old key, 40 parts", false,
         [](SyntheticFw& f) { f.Version("302030405060700221").U8(656 + 16, 40); }},
    };
    Put("DAT/pub_key.bin", std::vector<u8>(256, 1));
    for (const Case& c : cases) {
        ScriptedPromptScope prompts;
        // Set on every pass, because a file in the old key form can switch the flag on.
        AP_INIState.EnRSABin = c.keyForm;
        std::strcpy(AP_Param.sRunFwBin, "/old/firmware.bin");
        SyntheticFw fw;
        fw.Version("302030405060701021").PlainCodeMap({{0x100, 0x3000}});
        // Applied last, so that it overrides the valid version and map written just before.
        c.shape(fw);
        PutFw(fw);
        BinFileChk();
        EXPECT_FALSE(g_FwFileInfo.bSysFwAccepted) << c.what;
        EXPECT_STREQ(AP_Param.sRunFwBin, "") << c.what;
        EXPECT_EQ(AP_FwSet.bCodeCount, 0) << c.what;
        const auto shown = prompts.texts();
        ASSERT_FALSE(shown.empty()) << c.what;
        EXPECT_EQ(shown.back(), "The " + (dir_->path() / "SYS" / FwName()).string() +
                                    " is not the SYS FW BIN file, please check it.")
            << c.what;
    }
}

// Unlike a refused file, a missing one leaves the code map as it was. The expected path is
// recorded even though nothing exists there.
TEST_F(FwFileChecks, MissingFirmwareLeavesBareNameAndMap) {
    AP_FwSet.bCodeCount = 4;
    BinFileChk();
    EXPECT_EQ(g_FwFileInfo.sStatusFw, FwName());
    EXPECT_FALSE(g_FwFileInfo.bSysFwAccepted);
    EXPECT_EQ(AP_FwSet.bCodeCount, 4);
    EXPECT_EQ(std::string(AP_Param.sSysFwBin), (dir_->path() / "SYS" / FwName()).string());
}

TEST_F(FwFileChecks, AutomaticWearThresholds) {
    struct Case {
        u16 peSetting;
        u32 flashPe;
        const char* ifVersion2;
        u8 cell;
        const char* binType;
        u16 swl, switchEc;
    };
    // The computed pairs fit a fifteenth and a tenth of the cycles: 3000 gives 200 and 300, 4500
    // gives 300 and 450. For 300 cycles that would be 20 and 30, and 32 and 64 come out instead,
    // as they do for 0.
    const Case cases[] = {
        {300, 0, "22", 2, "B37R", 32, 64},
        {3000, 0, "22", 2, "B37R", 200, 300},
        {3000, 0, "21", 3, "B37R", 200, 300},
        {3000, 0, "22", 3, "B37R", 11, 22},  // QLC with version 22: settings values stay
        {3000, 0, "22", 3, "N18A", 64, 22},  // ... but an N18A QLC flash gets 64
        {3000, 0, "21", 3, "N18A", 64, 300},
        {3000, 0, "20", 2, "B37R", 11, 22},
        {65535, 4500, "22", 2, "B37R", 300, 450},  // 65535 takes the flash type's value
        {0, 4500, "22", 2, "B37R", 32, 64},        // 0 is used as it is
    };
    for (const Case& c : cases) {
        AP_INIState.EnSwThrAuto = 1;
        // 11 and 22 match no computed value, so finding them afterwards means that the threshold
        // was left alone. They are written again on each pass because the check overwrites them.
        AP_INIState.SWLThreshold = 11;
        AP_INIState.SwitchEcThreshold = 22;
        AP_INIState.PECycle = c.peSetting;
        AP_Flash.dwEndurance = c.flashPe;
        AP_FlashSet.ucCellType = c.cell;
        // Changed before PutFw, so that the file is named and then looked up under the same
        // settings.
        std::memcpy(AP_INIState.FlashBINType, c.binType, 4);
        SyntheticFw fw;
        fw.Version(std::string("3020304050607010") + c.ifVersion2);
        PutFw(fw);
        BinFileChk();
        EXPECT_EQ(AP_INIState.SWLThreshold, c.swl) << c.peSetting << " " << c.ifVersion2 << " " << c.binType;
        EXPECT_EQ(AP_INIState.SwitchEcThreshold, c.switchEc) << c.peSetting << " " << c.ifVersion2;
    }
}

TEST_F(FwFileChecks, CustomerIdAndCodeBanks) {
    AP_INIState.EnCodeBank = 1;
    SyntheticFw fw(9000);
    fw.Version("302030405060701021").PlainCodeMap({{0, 0x1000}, {0, 0x2000}}).CustomerId(0xA5C3);
    fw.CodeBanks({{0x11, 0x3000}, {0x22, 0x4000}});
    PutFw(fw);
    BinFileChk();
    EXPECT_EQ(g_FwFileInfo.dwCustomerID, 0xA5C3u);
    ASSERT_EQ(g_FwFileInfo.ucCodeBankCount, 2);
    // The banks begin where the code parts end: 0x1000 + 0x2000 = 0x3000 bytes after the 4096-byte
    // start. Bank 0 has only 0x3000 bytes but takes a whole 16384-byte unit, so bank 1 lies one
    // unit further on.
    const u32 codeEnd = 4096 + 0x3000;
    EXPECT_EQ(g_FwFileInfo.CodeBank[1].wFirst, 0x22);
    EXPECT_EQ(g_FwFileInfo.CodeBank[1].wSecond, 0xB0);
    EXPECT_EQ(g_FwFileInfo.CodeBank[1].dwSize, 0x4000u);
    EXPECT_EQ(g_FwFileInfo.CodeBank[1].dwUnitSize, 16384u);
    EXPECT_EQ(g_FwFileInfo.CodeBank[0].dwFilePos, codeEnd);
    EXPECT_EQ(g_FwFileInfo.CodeBank[1].dwFilePos, codeEnd + 16384);

    fw.U8(1520, 200);  // more entries than the table holds: cut at 160
    PutFw(fw);
    BinFileChk();
    EXPECT_EQ(g_FwFileInfo.ucCodeBankCount, 160);
}

TEST_F(FwFileChecks, SortingProgram) {
    ScriptedPromptScope prompts;
    const std::vector<u8> rdt = drivesim::MakeProgramImage(drivesim::ProgramKind::Rdt);
    // A missing sorting program is reported in the status text alone; the prompt list is still
    // empty further down.
    BinFileChk();
    EXPECT_EQ(g_FwFileInfo.sStatusSort, "NO Found SORT.bin");

    Put("SORT/SORT.bin", rdt);
    BinFileChk();
    EXPECT_EQ(g_FwFileInfo.sStatusSort, "SORT.bin (A02030405060701020)");
    EXPECT_EQ(g_FwFileInfo.sCurrentSettingRdt, "A02030405060701020");
    EXPECT_STREQ(AP_Param.sRunFwBin, "");  // MPT mode: not the download image

    AP_INIState.ToolMode = 1;  // SORT
    BinFileChk();
    EXPECT_EQ(std::string(AP_Param.sRunFwBin), (dir_->path() / "SORT" / "SORT.bin").string());
    // The sorting program has no map of its own here, so the entire file becomes a single part.
    EXPECT_EQ(AP_FwSet.bCodeCount, 1);
    EXPECT_EQ(AP_FwSet.CodePart[0].dwLenth, rdt.size());
    EXPECT_TRUE(prompts.texts().empty());

    // The erase build in SORT mode takes SYS_S.bin, a system firmware image.
    AP_INIState.EnBinEraseBuild = 1;
    SyntheticFw sysS;
    Put("SORT/SYS_S.bin", sysS.bytes());
    BinFileChk();
    EXPECT_EQ(g_FwFileInfo.sSortBinFileName, "SYS_S.bin");
    EXPECT_EQ(std::string(AP_Param.sRunFwBin), (dir_->path() / "SORT" / "SYS_S.bin").string());

    // A sorting program without a tag is refused and is not the download image.
    std::vector<u8> junk(rdt);
    // The tag is at byte 768. EnBinEraseBuild is still set, so the spoiled copy has to replace
    // SYS_S.bin to be the file that is read.
    std::memcpy(&junk[768], "XXXX", 4);
    Put("SORT/SYS_S.bin", junk);
    BinFileChk();
    EXPECT_FALSE(g_FwFileInfo.bSortAccepted);
    EXPECT_STREQ(AP_Param.sRunFwBin, "");
    ASSERT_FALSE(prompts.texts().empty());
    EXPECT_NE(prompts.texts().back().find("is not the SORT BIN file"), std::string::npos);

    // The rewrite program writes the system firmware in every tool mode: in SORT mode its run
    // image stays the system firmware file, with that file's code map.
    AP_INIState.EnBinEraseBuild = 0;
    Put("SORT/SORT.bin", rdt);
    SyntheticFw sys;
    // Three parts, because a sorting program would give a count of one and the two sources could
    // then be told apart by the count.
    sys.PlainCodeMap({{0, 40000}, {0x10000, 16384}, {0x20000, 1000}});
    PutFw(sys);
    SetProgramVariant(ProgramVariant::Rewrite);
    BinFileChk();
    // Put back ahead of the expectations, so the variant does not stay on Rewrite whatever they
    // find.
    SetProgramVariant(ProgramVariant::Fenmora);
    EXPECT_TRUE(g_FwFileInfo.bSortAccepted);
    EXPECT_EQ(std::string(AP_Param.sRunFwBin), (dir_->path() / "SYS" / FwName()).string());
    EXPECT_EQ(AP_FwSet.bCodeCount, 3);
    EXPECT_EQ(AP_FwSet.CodePart[1].dwLenth, 16384u);
}

TEST_F(FwFileChecks, MicrocodeSectionAndCompanions) {
    ScriptedPromptScope prompts;
    std::strcpy(AP_INIState.ucode, "ucode.bin");
    AP_Flash.bOPCmdType = 1;

    struct TagCase {
        u16 clock;
        const char* tag;
    };
    // The number in the tag is not simply the clock: 150 takes the 200 section too.
    for (const TagCase& c : {TagCase{150, "B37R_001_200.raw"}, TagCase{266, "B37R_001_266.raw"},
                             TagCase{200, "B37R_001_200.raw"}}) {
        AP_INIState.Clock = c.clock;
        EXPECT_EQ(UcodeSectionTag(), c.tag);
    }

    EXPECT_EQ(CheckCmdOpBin(), 0);  // no file: a message
    ASSERT_EQ(prompts.texts().size(), 1u);
    EXPECT_EQ(prompts.texts()[0],
              "The \"" + (dir_->path() / "DAT" / "ucode.bin").string() + "\" file cann't be found!\n");

    Put("DAT/ucode.bin", {});  // 0 KB: no section, no message
    EXPECT_EQ(CheckCmdOpBin(), 0);
    EXPECT_EQ(prompts.texts().size(), 1u);

    AP_INIState.Clock = 266;
    Put("DAT/ucode.bin",
        drivesim::MakeUcodeFile({"B27B_001_200.raw", "B37R_001_266.raw", "B37R_001_200.raw"}));
    // A value no section can have, so the 32768 below must have been stored by the next call.
    AP_INIState.ucodeoffset = ~0ull;
    Put("DAT/RSVD47.bin", {1});
    EXPECT_EQ(CheckCmdOpBin(), 0);  // RSVD48.bin missing
    // The offset is stored although the call returned 0, so a stored offset does not mean that the
    // companion files were found.
    EXPECT_EQ(AP_INIState.ucodeoffset, 32768u);
    Put("DAT/RSVD48.bin", {1});
    EXPECT_EQ(CheckCmdOpBin(), 1);
    EXPECT_EQ(std::string(g_FwFileInfo.sRsvd48Bin), (dir_->path() / "DAT" / "RSVD48.bin").string());
    // They are what the download writes into the loader block's NAND table pages.
    EXPECT_EQ(std::string(AP_Param.NandMENSDR), (dir_->path() / "DAT" / "RSVD47.bin").string());
    EXPECT_EQ(std::string(AP_Param.NandMENDDR), (dir_->path() / "DAT" / "RSVD48.bin").string());

    AP_INIState.Clock = 300;  // no section for this clock
    // A result of 0 does not imply a message: the count stays at the one from the missing file.
    EXPECT_EQ(CheckCmdOpBin(), 0);
    EXPECT_EQ(prompts.texts().size(), 1u);
}

// Lends image_ to the global image pointer for the length of a test. The vector must not be
// resized meanwhile, since that could move its memory away from under the pointer.
class GdpFileCheck : public FwFileChecks {
protected:
    void SetUp() override {
        FwFileChecks::SetUp();
        image_.assign(kProgramImageSize, 0);
        AP_OtSet.pGdpImageBuf = image_.data();
        AP_OtSet.ModifyGDPBin = 1;
    }
    void TearDown() override {
        // Cleared while image_ still exists, so the global never points at freed memory.
        AP_OtSet.pGdpImageBuf = nullptr;
        FwFileChecks::TearDown();
    }
    std::vector<u8> image_;
};

TEST_F(GdpFileCheck, LoadsTaggedProgramAndRefusesOthers) {
    ScriptedPromptScope prompts;
    CheckGDPBin(true);
    ASSERT_EQ(prompts.texts().size(), 1u);
    EXPECT_EQ(prompts.texts()[0], "The \"GDP.bin\" file cann't be found!\n");

    std::vector<u8> gdp = drivesim::MakeProgramImage(drivesim::ProgramKind::Gdp);
    Put("GDP.bin", gdp);
    CheckGDPBin(false);  // window not ready: the version only
    EXPECT_EQ(g_FwFileInfo.sGdpVersion, "100203");
    EXPECT_EQ(image_[0], 0);
    CheckGDPBin(true);
    EXPECT_EQ(std::memcmp(image_.data() + 768, "GDP_", 4), 0);
    // The file is shorter than the image, and the rest is filled with 0x66 so that no older bytes
    // remain behind it.
    EXPECT_EQ(image_[gdp.size()], 0x66);                               // the fill behind the file
    EXPECT_NE(std::memcmp(image_.data(), gdp.data(), gdp.size()), 0);  // composed for port 0
    EXPECT_EQ(prompts.texts().size(), 1u);

    // Empty version: the corrupt-file box, the image still loads.
    std::memset(&gdp[772], 0, 6);
    Put("GDP.bin", gdp);
    CheckGDPBin(true);
    EXPECT_EQ(prompts.texts().back(), "The \"GDP.bin\" is a corrupt file, please check it.\n");
    EXPECT_EQ(std::memcmp(image_.data() + 768, "GDP_", 4), 0);

    // Without the tag, or larger than the image: nothing of the file enters the image.
    std::vector<u8> untagged = drivesim::MakeProgramImage(drivesim::ProgramKind::Rdt);
    Put("GDP.bin", untagged);
    CheckGDPBin(true);
    // The fill covers the whole image, so the program loaded before is gone as well and cannot be
    // mistaken for the refused one.
    EXPECT_EQ(image_, std::vector<u8>(kProgramImageSize, 0x66));
    EXPECT_NE(prompts.texts().back().find("is not the GDP BIN file"), std::string::npos);
    EXPECT_FALSE(WriteGDPToMem(0, nullptr, 0));  // refused before any command

    gdp = drivesim::MakeProgramImage(drivesim::ProgramKind::Gdp);
    // Resizing only appends zeros, so tag and version stay valid and the one byte too many is the
    // sole reason for the refusal.
    gdp.resize(kProgramImageSize + 1, 0);
    Put("GDP.bin", gdp);
    CheckGDPBin(true);
    EXPECT_EQ(image_, std::vector<u8>(kProgramImageSize, 0x66));
}

}  // namespace
