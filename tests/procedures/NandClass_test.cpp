/*
 * Checks how a flash type's name, cell type and part number become a NAND class, and how a port's
 * delay sweep becomes a text file. The lookup is tested first as a plain function of its
 * arguments, then through SetNandClass, which takes its input from the global setting records and
 * writes class, marks and command type back to them. The dump tests set the port's serial number
 * and the channel count in those records before each dump, because both shape the file. The
 * fixtures reset shared state around each test, so tests don't depend on their order.
 */
#include "KQLib/procedures/NandClass.h"

#include <cstring>
#include <filesystem>

#include "KQLib/images/SysParamPage.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KilledSave.h"
#include "TestSupport.h"

namespace {

using testsupport::ReadFile;
using testsupport::SettingsTest;

constexpr u8 kSlc = 0, kMlc = 1, kTlc = 2, kQlc = 3;

TEST(NandClass, TableRows) {
    struct Case {
        const char* binType;
        u8 cell;
        bool pureMlc;
        bool eTlc;
        bool rewrite;
        u8 nandClass;
        bool opCmd3;
    };
    // Cell type and flags matter as much as the name: "BOKB" with TLC gives 5, or 13 once eTlc is
    // set, and "BIC4" gives 15 for QLC, 16 for TLC. A name without a row gives 27, but 26 when
    // rewrite is set.
    const Case cases[] = {
        {"BIC2", kTlc, false, false, false, 0, false},
        {"BIC3", kTlc, false, false, false, 1, false},
        {"BIC3", kMlc, true, false, false, 14, true},
        {"BOKB", kTlc, false, false, false, 5, false},
        {"BOKB", kTlc, false, true, false, 13, false},
        {"SSV4", kTlc, false, false, false, 12, false},
        {"BIC4", kQlc, false, false, false, 15, false},
        {"BIC4", kTlc, false, false, false, 16, false},
        {"BIC4", kMlc, false, false, false, 27, false},  // no row for an MLC "BIC4"
        {"SKV5", kTlc, false, false, false, 20, false},
        {"SKV5", kQlc, false, false, false, 25, false},  // skips rows 19-23
        {"SKV5", kSlc, false, false, false, 27, false},
        {"N38A", kTlc, false, false, false, 24, false},
        {"B36R", kTlc, false, false, false, 26, false},
        {"B36R", kTlc, false, false, true, 26, false},  // rewrite: no "B36R" row, others get 26
        {"XYZW", kTlc, false, false, false, 27, false},
        {"XYZW", kTlc, false, false, true, 26, false},
        {"BIC", kTlc, false, false, false, 27, false},  // shorter than a token
        {"", kTlc, false, false, false, 27, false},
        {"YMTC9", kTlc, false, false, false, 19, false},  // only the first four characters count
    };
    for (const Case& c : cases) {
        const NandClassResult r = NandClassOf({c.binType, c.cell, c.pureMlc, c.eTlc, c.rewrite});
        // The cell is widened to int for the message because a u8 would print as a character.
        EXPECT_EQ(r.nandClass, c.nandClass)
            << c.binType << " cell " << int{c.cell} << " rewrite " << c.rewrite;
        EXPECT_EQ(r.opCmdType3, c.opCmd3) << c.binType;
    }
}

class SetNandClassTest : public SettingsTest {
protected:
    // Both fields are zeroed before the copy, which brings no terminator of its own. Without that,
    // "XT2i" written over "MT29F1T08e" would read "XT2iF1T08e" and still end in 'e'. Names must be
    // shorter than their field to stay terminated.
    void Choose(const char* binType, u8 cell, const char* partNumber) {
        std::memset(AP_INIState.FlashBINType, 0, sizeof AP_INIState.FlashBINType);
        std::memcpy(AP_INIState.FlashBINType, binType, std::strlen(binType));
        AP_FlashSet.ucCellType = cell;
        std::memset(AP_FlashSet.sPartNumber, 0, sizeof AP_FlashSet.sPartNumber);
        std::memcpy(AP_FlashSet.sPartNumber, partNumber, std::strlen(partNumber));
    }
};

TEST_F(SetNandClassTest, PartNumberMarksTlcKindAndCommandTypeOnlyForPureMlcBic3) {
    Choose("BOKB", kTlc, "MT29F1T08e");
    // A marker value, different from the 3 that pure MLC sets, so that an unwanted write shows.
    AP_Flash.bOPCmdType = 7;
    SetNandClass();
    EXPECT_EQ(AP_INIState.NandClass, 13);
    EXPECT_EQ(AP_INIState.IseTLC, 1);
    EXPECT_EQ(AP_INIState.IsiTLC, 0);
    EXPECT_EQ(AP_Flash.bOPCmdType, 7);

    Choose("BIC3", kMlc, "XT2i");
    SetNandClass();
    EXPECT_EQ(AP_INIState.NandClass, 1);
    EXPECT_EQ(AP_INIState.IseTLC, 0);
    EXPECT_EQ(AP_INIState.IsiTLC, 1);
    EXPECT_EQ(AP_Flash.bOPCmdType, 7);  // left as the flash list set it
    // The flag is the sole change before the second call, so it alone moves the class from 1 to 14
    // and the command type from 7 to 3.
    AP_INIState.EnPureMLC = 1;
    SetNandClass();
    EXPECT_EQ(AP_INIState.NandClass, 14);
    EXPECT_EQ(AP_Flash.bOPCmdType, 3);

    // A part number that fills its whole field has no terminator; an empty one clears both marks.
    Choose("BIC2", kTlc, "");
    // Overwrites the terminator too, so the last character has to be found within the field's
    // size.
    std::memset(AP_FlashSet.sPartNumber, 'e', sizeof AP_FlashSet.sPartNumber);
    SetNandClass();
    EXPECT_EQ(AP_INIState.IseTLC, 1);
    Choose("BIC2", kTlc, "");
    SetNandClass();
    EXPECT_EQ(AP_INIState.IseTLC, 0);
    EXPECT_EQ(AP_INIState.IsiTLC, 0);
    // EnPureMLC is still set from above, yet a TLC "BIC2" keeps class 0.
    EXPECT_EQ(AP_INIState.NandClass, 0);
}

class DdlyFileTest : public SettingsTest {
protected:
    // The log folder is made here because a dump doesn't create it. The port's record is cleared
    // before and after, since it is global and holds the serial number that goes into the file
    // name.
    void SetUp() override {
        SettingsTest::SetUp();
        std::filesystem::create_directories(dir_->path() / "log");
        AP_Instance[kPort] = {};
    }
    void TearDown() override {
        AP_Instance[kPort] = {};
        SettingsTest::TearDown();
    }
    // Zero-based; the file name shows the port as 5.
    static constexpr u8 kPort = 4;
    // Low and high limits are the second index of the bSafe arrays. The values include 0 and 255,
    // the ends of a byte's range, which must come out as decimal text and not as raw characters.
    static _NandSweepResult Sweep() {
        _NandSweepResult r{};
        r.bBestDQSI[0] = 12;
        r.bBestDQSI[1] = 200;
        r.bBestDQSO[0] = 9;
        r.bBestDQSO[1] = 255;
        r.bSafeDQSI[0][0] = 3;
        r.bSafeDQSI[0][1] = 21;
        r.bSafeDQSI[1][0] = 190;
        r.bSafeDQSI[1][1] = 210;
        r.bSafeDQSO[0][0] = 0;
        r.bSafeDQSO[0][1] = 18;
        r.bSafeDQSO[1][0] = 240;
        r.bSafeDQSO[1][1] = 255;
        return r;
    }
};

TEST_F(DdlyFileTest, GoldenFileForTwoOfFourChannels) {
    std::strcpy(AP_Instance[kPort].szDriveSN, "QV_0000123");
    // The dump has to stop at the sweep's two entries although four channels are set, so eight
    // lines are expected, four for each channel.
    AP_FlashSet.ucChannel = 4;  // only channels 0 and 1 have a sweep entry
    Dump_DDLY_File(kPort, Sweep());
    // Local time of the virtual clock: 2 March, 14:05.
    const auto path = dir_->path() / "log" / "DDLY_5_QV_0000123_03021405.ms0";
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(ReadFile(path),
              "BestDQSI[0]: 12\r\n"
              "BestDQSO[0]: 9\r\n"
              "DQSI_DLY_RANGE[0] 3~21 \r\n"
              "DQSO_DLY_RANGE[0] 0~18 \r\n"
              "BestDQSI[1]: 200\r\n"
              "BestDQSO[1]: 255\r\n"
              "DQSI_DLY_RANGE[1] 190~210 \r\n"
              "DQSO_DLY_RANGE[1] 240~255 \r\n");
}

// The slashes and the space are dropped from the serial number while its dots stay, giving
// "..xSN1" as one name component. Both dumps fall in the same minute of the virtual clock and so
// share a path; channel 1's lines from the first would remain if the second didn't replace the
// whole file.
TEST_F(DdlyFileTest, OneChannelReplacesFileOfSameMinuteAndSerialStaysInLogFolder) {
    std::strcpy(AP_Instance[kPort].szDriveSN, "../x/SN 1");
    AP_FlashSet.ucChannel = 2;
    Dump_DDLY_File(kPort, Sweep());
    AP_FlashSet.ucChannel = 1;
    Dump_DDLY_File(kPort, Sweep());
    const auto path = dir_->path() / "log" / "DDLY_5_..xSN1_03021405.ms0";
    EXPECT_EQ(DdlyFilePath(kPort).parent_path(), dir_->path() / "log");
    EXPECT_EQ(ReadFile(path),
              "BestDQSI[0]: 12\r\nBestDQSO[0]: 9\r\nDQSI_DLY_RANGE[0] 3~21 \r\nDQSO_DLY_RANGE[0] 0~18 \r\n");
}

// A dump killed half-way leaves its temporary, which no later dump of another minute meets: the
// next run's start clears it, and the dump saved after it is whole.
TEST_F(DdlyFileTest, AKilledDumpsTemporaryGoesAtTheNextRunsStart) {
    std::strcpy(AP_Instance[kPort].szDriveSN, "QV_0000123");
    AP_FlashSet.ucChannel = 2;
    ASSERT_TRUE(testsupport::KilledDuring(1, [&] { Dump_DDLY_File(kPort, Sweep()); }));
    // The interrupted dump must leave exactly one temporary, otherwise the cleanup below would
    // prove nothing.
    EXPECT_EQ(testsupport::Leftovers(dir_->path()).size(), 1u);
    RemoveStaleDumpTemporaries(dir_->path());
    EXPECT_EQ(testsupport::Leftovers(dir_->path()), std::vector<std::string>{});
    Dump_DDLY_File(kPort, Sweep());
    // The first 17 characters are the whole first line with its CR LF, enough to show that the new
    // dump reached its final name.
    EXPECT_EQ(ReadFile(dir_->path() / "log" / "DDLY_5_QV_0000123_03021405.ms0").substr(0, 17),
              "BestDQSI[0]: 12\r\n");
}

// Removes the folder that SetUp made. The dump must then return without an exception and without
// creating the folder again.
TEST_F(DdlyFileTest, NothingWrittenWithoutLogFolder) {
    std::filesystem::remove_all(dir_->path() / "log");
    AP_FlashSet.ucChannel = 2;
    Dump_DDLY_File(kPort, Sweep());
    EXPECT_FALSE(std::filesystem::exists(dir_->path() / "log"));
}

}  // namespace
