// The module, bus and flash-interface tests on the simulated drive's dies: a good drive passes,
// and each injected fault fails its check with its record or detail code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "KQLib/procedures/V_ProcModule.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/transport/DeviceAccess.h"
#include "ModuleRunSettings.h"
#include "ProcedureTestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimDies.h"

using drivesim::ControllerMode;

namespace {

constexpr u8 kModuleTestsPort = 6;
// Large enough for the detail block as well as the interface tests' data. The vectors built with
// it start zero-filled, so a record slot that nothing wrote reads as empty.
constexpr size_t kBuffer = 128 * 1024;
using moduletest::DieMap;
using moduletest::kDriveBanks;

// Fixture for a drive that starts in its diagnostic program. Tests that loop over cases call Fresh
// again for a case when its fault must not reach the next one, since settings, image records and
// drive are globals or fixture state that outlive a loop pass.
class ModuleTests : public testsupport::ProcedureDriveTest {
protected:
    ModuleTests() : ProcedureDriveTest(kModuleTestsPort, 10) {}

    // The base set-up comes first because Fresh attaches a drive. Fresh is virtual and the object
    // is complete by now, so a derived fixture's Fresh runs here and its tests start with its own
    // settings.
    void SetUp() override {
        ProcedureDriveTest::SetUp();
        Fresh();
    }

    // Fresh settings and a fresh good drive.
    virtual void Fresh() {
        // The records are reset before they are filled, and the drive is attached before the last
        // step, which reads the flash ID from the attached controller. Anything a test changes
        // before calling Fresh is lost, so switches and faults have to be set after it.
        testsupport::ResetSettingsRecords();
        testsupport::ResetImageRecords();
        testsupport::FillImageRecords();
        Attach(ControllerMode::Diagnostic);
        moduletest::UseModuleTestSettings(Ctl().flashId);
    }

    // Looks the die up in the drive attached at the time of the call. A reference kept across
    // Fresh would still belong to the earlier drive, which is why the fault lambdas call this when
    // they run and not when the table is built.
    drivesim::SimDie& Die(int ch, int bank) { return drivesim::Dies(*drive_).At(ch, bank); }

    // The record kinds of the detail block, in order, up to the first empty slot.
    static std::vector<u8> Kinds(const std::vector<u8>& detail) {
        // Records are 32 bytes long and begin with their kind, so a zero kind byte ends the list.
        // The size check comes first in the condition, so a list that fills the buffer ends
        // without a read past it.
        std::vector<u8> kinds;
        for (size_t at = kModuleRecordsAt; at + 32 <= detail.size() && detail[at]; at += 32)
            kinds.push_back(detail[at]);
        return kinds;
    }

    // Every sub-test's switch on, sorting mode included.
    static void AllModuleChecks() {
        // Call this after Fresh, which resets these settings, and before a test's own changes,
        // which it would overwrite.
        _AP_INIState& s = AP_INIState;
        s.CheckGPIO = s.EnCheckUNIC = s.EnCheckVID = 1;
        s.ToolMode = 1;
        s.ChecktM26N28 = 1;
        s.ChecktProg = 1;
        s.TestItemEnable[8] = 1;
        // The limit is the number of failing blocks still accepted. With the two blocks listed
        // here a slow die stays within it, 2 against 2, and a third listed block takes it over.
        AP_RDT_Param.ChecktproCount = 2;
        AP_RDT_Param.TproBlock[0] = 10;
        AP_RDT_Param.TproBlock[1] = 20;
    }
};

TEST_F(ModuleTests, GoodDrivePassesEveryCheck) {
    AllModuleChecks();
    std::vector<u8> detail(kBuffer);
    EXPECT_TRUE(VP_PROC_CheckFlashModule(kModuleTestsPort, detail.data()));
    // The counter stands at 1 after a run without failures, so the counts expected in the fault
    // tests are one higher than the failures counted.
    EXPECT_EQ(detail[0], 1);
    EXPECT_EQ(detail[1], kModuleProgramTime);
    EXPECT_TRUE(Kinds(detail).empty());
    // The indices are channel, CE and position in TproBlock, so this is the second listed block,
    // 20, on channel 3, CE 1. The times are kept for good dies too, not just for failing ones.
    EXPECT_EQ(AP_Instance[kModuleTestsPort].dwProgTime[3][1][1], 150u);
    EXPECT_EQ(AP_Instance[kModuleTestsPort].dwEraseTime[3][1][1], 2500u);

    std::vector<u8> buffer(kBuffer);
    EXPECT_TRUE(VP_PROC_BusInterfaceTest(kModuleTestsPort, buffer.data()));
    // Both start with values the test does not expect back, so the checks below hold only if the
    // call writes them.
    u8 code = 0xEE, result = 0;
    EXPECT_TRUE(VP_PROC_FlashInterfaceTest(kModuleTestsPort, buffer.data(), &code, &result));
    EXPECT_EQ(code, kFitPassed);
    EXPECT_EQ(result, 0xFF);
}

// Each case injects one fault into an otherwise good set-up and checks four things: the failed
// result, the counter, the exact list of record kinds and a log line. The exact list also shows
// that no other check reported the same fault.
TEST_F(ModuleTests, ModuleFaults) {
    struct Case {
        const char* name;
        // Changes either the drive or the settings it is compared with. The GPIO case, for one,
        // leaves the drive alone and edits the expected string.
        std::function<void()> fault;
        // Expected detail[0], counted from 1: one failure gives 2, and the three block records of
        // the slow die give 4.
        u8 counter;
        std::vector<u8> kinds;
        const char* line;
    } cases[] = {
        {"flash-module read fails",
         [this] {
             simPort_->InjectFault({drivesim::FaultKind::CheckCondition,
                                    drivesim::CommandMatch::Vendor(vc_op::kGdpReadFlashModule)});
         },
         2,
         {kModuleReadFailed},
         "[Fail] VA ReadFlashModule Command fail\n"},
        {"an expected die does not answer",
         [this] { Die(1, 1).absent = true; },
         2,
         {kModuleCeMap},
         "[Fail] EID_FLASH_CEMAP CH1/CE1 = 255, Power = 4\n"},
        {"a die answers where none is expected",
         [] { DieMap([](int ch, int bank) { return bank < kDriveBanks && !(ch == 3 && bank == 1); }); },
         2,
         {kModuleCeMap},
         "[Fail2] EID_FLASH_CEMAP CH3/CE1 = 1, Power = 255\n"},
        {"GPIO pins differ",
         [] { std::strcpy(AP_Flash.GPIO, "00101"); },
         2,
         {kModuleGpio},
         "asGPIOString - 00000 ,AP_Flash.GPIO - 00101 \n"},
        {"another flash ID",
         [this] { Die(2, 0).flashId = std::array<u8, 6>{0x2C, 1, 2, 3, 4, 5}; },
         2,
         {kModuleFlashId},
         "[Fail] EID_FLASH_ID_SCAN_RESULT\n"},
        {"a die with a low VID",
         [this] {
             Die(1, 0).vid = {2, 2, 13, 8, 0};
         },
         2,
         {kModuleVid},
         "VID\t bBank_Ch_Remap = 1\n"},
        {"flash type of another maker",
         [this] { Die(0, 1).nandType = 1; },
         2,
         {kModuleNandType},
         "[Fail] EID_FLASH_CEMAP CH0/CE1 = 1, Power = 4\n"},
        {"flash-type test fails",
         [this] {
             // A refused command leaves the same kind and counter as a die of the wrong type, so
             // the log line is what tells the two cases apart.
             simPort_->InjectFault({drivesim::FaultKind::CheckCondition,
                                    drivesim::CommandMatch::Vendor(vc_op::kGdpCheckN28AType)});
         },
         2,
         {kModuleNandType},
         "FAILED(VA_GDP_Check_Intel_N28A_Type)\r\n"},
        // Three slow blocks are over the limit of two: each block leaves a record.
        {"a slow die",
         [this] {
             // Blocks 10 and 20 come from AllModuleChecks and 30 is added at index 5. Three
             // records are expected, so the check must go on past the entries in between and not
             // end at the first gap.
             Die(2, 1).slow = true;
             AP_RDT_Param.TproBlock[5] = 30;
         },
         4,
         {kModuleProgramTime, kModuleProgramTime, kModuleProgramTime},
         "ChNo 2 ,BankNo 1 ,ucProgTime 420\t\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order matters: Fresh replaces the drive and the settings, AllModuleChecks turns the
        // checks on, and only then can the fault be applied without being undone.
        Fresh();
        AllModuleChecks();
        c.fault();
        std::vector<u8> detail(kBuffer);
        testsupport::LogCapture log;
        EXPECT_FALSE(VP_PROC_CheckFlashModule(kModuleTestsPort, detail.data()));
        EXPECT_EQ(detail[0], c.counter);
        EXPECT_EQ(Kinds(detail), c.kinds);
        EXPECT_TRUE(log.contains(c.line));
    }
}

TEST_F(ModuleTests, RecordsNameTheFailingDie) {
    AllModuleChecks();
    Die(2, 0).flashId = std::array<u8, 6>{0x2C, 1, 2, 3, 4, 5};
    std::vector<u8> detail(kBuffer);
    EXPECT_FALSE(VP_PROC_CheckFlashModule(kModuleTestsPort, detail.data()));
    // In a record, byte 1 is the channel, byte 2 the CE, and bytes 8 to 13 hold the six ID bytes
    // the die returned, not the expected ones.
    const u8* r = detail.data() + kModuleRecordsAt;
    EXPECT_EQ(r[1], 2);
    EXPECT_EQ(r[2], 0);
    EXPECT_EQ(std::vector<u8>(r + 8, r + 14), (std::vector<u8>{0x2C, 1, 2, 3, 4, 5}));

    // The VID list of the port names its failing dies, without what an earlier drive left.
    Fresh();
    AllModuleChecks();
    // 0x66 is also the kind a newly written entry carries, so these leftovers look like real
    // results. With two failing dies, entry 2 reads 0 afterwards only if the run cleared the list.
    for (auto& e : AP_RDT_Param.ModuleScanResult[kModuleTestsPort]) e.bKind = 0x66;
    Die(1, 0).vid = {1, 2, 14, 8, 0};
    Die(3, 1).vid = {9, 9, 9, 9, 9};
    EXPECT_FALSE(VP_PROC_CheckFlashModule(kModuleTestsPort, detail.data()));
    const _MODULE_SCAN_RESULT* list = AP_RDT_Param.ModuleScanResult[kModuleTestsPort];
    EXPECT_EQ(list[0].bKind, 0x66);
    EXPECT_EQ(list[0].bChannel, 1);
    // For a VID failure bFlashID holds the VID bytes, here the 1 that starts the list given to die
    // 1/0. Entries follow channel order, so die 3/1 comes second.
    EXPECT_EQ(list[0].bFlashID[0], 1);
    EXPECT_EQ(list[1].bChannel, 3);
    EXPECT_EQ(list[1].bBank, 1);
    EXPECT_EQ(list[2].bKind, 0);
    // The per-die mark is 0xFF for a failing die and 0 for a good one, indexed by channel and then
    // CE.
    EXPECT_EQ(AP_Instance[kModuleTestsPort].ucVIDFail[1][0], 0xFF);
    EXPECT_EQ(AP_Instance[kModuleTestsPort].ucVIDFail[0][0], 0);
}

// Which checks run: the vendor decides UNIC and VID, the tool mode the sorting checks.
TEST_F(ModuleTests, ChecksThatDoNotRun) {
    // Each fault appears in rows where its check is skipped and in one where it runs, so a pass
    // means the check was left out and not that the fault goes unnoticed. The sorting rows use
    // vendor 2, which keeps the VID check out of the result.
    struct Case {
        const char* name;
        u8 vendor;
        u8 toolMode;
        bool lowVid;
        bool otherMaker;
        bool pass;
    } cases[] = {
        {"VID not checked for vendor 2", 2, 0, true, false, true},
        {"VID not checked for vendor 4", 4, 0, true, false, true},
        {"VID checked for vendor 0", 0, 0, true, false, false},
        {"sorting checks off in MPT", 2, 0, false, true, true},
        {"sorting checks on in SORT", 2, 1, false, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        AllModuleChecks();
        // Set after AllModuleChecks, which puts ToolMode to 1 and would otherwise turn the sorting
        // checks back on in the MPT rows.
        AP_FlashSet.ucVendor = c.vendor;
        AP_INIState.ToolMode = c.toolMode;
        if (c.lowVid) Die(1, 0).vid = {0, 0, 0, 0, 0};
        if (c.otherMaker) Die(0, 1).nandType = 1;
        std::vector<u8> detail(kBuffer);
        EXPECT_EQ(VP_PROC_CheckFlashModule(kModuleTestsPort, detail.data()), c.pass);
    }
}

// The UNIC bytes are checked on their own: a table whose CE map agrees but whose UNIC byte does not.
TEST_F(ModuleTests, UnicMismatch) {
    AllModuleChecks();
    std::vector<u8> table(512);
    // The drive's own table is read first and sent back with one byte changed, so everything else
    // in it still agrees and the CE map check passes.
    ASSERT_TRUE(VP_PROC_ReadFlashModule(kModuleTestsPort, table.data(), 1));
    // The UNIC bytes start at offset 22 with four per CE, one for each channel, so this is byte 22
    // + 4 + 2 = 28.
    table[22 + 1 * 4 + 2] = 0;  // CE 1, channel 2
    Ctl().flashModuleReply = table;
    std::vector<u8> detail(kBuffer);
    testsupport::LogCapture log;
    EXPECT_FALSE(VP_PROC_CheckFlashModule(kModuleTestsPort, detail.data()));
    EXPECT_EQ(detail[0], 3);  // one for the die, one for the check
    EXPECT_EQ(Kinds(detail), std::vector<u8>{kModuleUnic});
    EXPECT_TRUE(log.contains("[Fail] CHECK UNIC CH2/CE1 = 0, Power = 4\n"));
    // No die is expected at CE 2, and there 255 on both sides counts as a match.
    EXPECT_TRUE(log.contains("[Pass2] CHECK UNIC CH0/CE2 = 255, Power = 255\n"));
}

// The limit is inclusive: two failing blocks pass a limit of 2 and three do not. With limit 0 a
// slow block still leaves one record, but the check does not fail for it.
TEST_F(ModuleTests, ProgramTimeLimit) {
    struct Case {
        u8 limit;
        int slowBlocks;
        bool pass;
    } cases[] = {{2, 2, true}, {2, 3, false}, {0, 1, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.limit) << " " << c.slowBlocks);
        Fresh();
        AllModuleChecks();
        AP_INIState.EnCheckVID = 0;
        AP_RDT_Param.ChecktproCount = c.limit;
        // Drops the blocks that AllModuleChecks listed. 0xFFFF marks an unused entry, so with
        // slowBlocks 3 only blocks 100, 101 and 102 are tested and exactly three records appear.
        for (u16& b : AP_RDT_Param.TproBlock) b = 0xFFFF;
        for (int i = 0; i < c.slowBlocks; ++i) AP_RDT_Param.TproBlock[i] = static_cast<u16>(100 + i);
        AP_INIState.AssignBLK = 77;
        Die(1, 1).slow = true;
        std::vector<u8> detail(kBuffer);
        EXPECT_EQ(VP_PROC_CheckFlashModule(kModuleTestsPort, detail.data()), c.pass);
        // Failing blocks within the limit still leave their records.
        EXPECT_EQ(Kinds(detail).size(), static_cast<size_t>(c.limit ? c.slowBlocks : 1));
        // The slow die's measured time is stored even when the check passes; a good die gives 150.
        EXPECT_EQ(AP_Instance[kModuleTestsPort].dwProgTime[1][1][0], 420u);
    }
}

TEST_F(ModuleTests, BusInterface) {
    std::vector<u8> buffer(16 * 1024);
    AP_INIState.CheckBusIF = 0;
    // Cleared so that an empty journal speaks for this call alone: with the switch off the test
    // passes without sending the drive anything.
    simPort_->ClearJournal();
    EXPECT_TRUE(VP_PROC_BusInterfaceTest(kModuleTestsPort, buffer.data()));
    EXPECT_TRUE(simPort_->Journal().empty());
    AP_INIState.CheckBusIF = 1;
    // The second kind's first read-back fails (two requests per read).
    simPort_->InjectFault(
        {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kReadRAM), 20});
    // The 20 requests let through make ten whole reads, so the test has to get past its first kind
    // before it meets the failure.
    EXPECT_FALSE(VP_PROC_BusInterfaceTest(kModuleTestsPort, buffer.data()));
}

TEST_F(ModuleTests, FlashInterfaceFaults) {
    // Holds the 768 even blocks from 256 to 1790, the whole range the ECC sub-test picks from, so
    // whichever blocks it chooses fail.
    std::set<u16> allEven;
    for (u16 b = 256; b < 1792; b += 2) allEven.insert(b);
    struct Case {
        const char* name;
        std::function<void()> fault;
        u8 code;
        u8 logRecord;  // the error log record left in the buffer; 0: none
    } cases[] = {
        {"control SRAM", [this] { drivesim::Dies(*drive_).sramFails = true; }, kFitControlSram, 20},
        {"data path", [this] { Die(3, 0).failing = true; }, kFitDataPath, 21},
        {"every ECC block fails", [&, this] { drivesim::Dies(*drive_).eccFailBlocks = allEven; },
         kFitBlockEcc, 0},
        {"diagnostic command fails",
         [this] {
             // A command that the drive refuses is reported as kFitCommand, apart from the codes
             // for a sub-test that ran and found errors.
             simPort_->InjectFault({drivesim::FaultKind::CheckCondition,
                                    drivesim::CommandMatch::Vendor(vc_op::kGdpFlashDiagnostic), 4});
         },
         kFitCommand, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.fault();
        std::vector<u8> buffer(kBuffer);
        u8 code = 0xEE, result = 0;
        EXPECT_FALSE(VP_PROC_FlashInterfaceTest(kModuleTestsPort, buffer.data(), &code, &result));
        EXPECT_EQ(code, c.code);
        // For the two cases with an error log, byte 0 of the buffer is 1 and byte 1 is the record
        // number. The other cases leave the buffer unchecked.
        if (c.logRecord) {
            EXPECT_EQ(buffer[0], 1);
            EXPECT_EQ(buffer[1], c.logRecord);
        }
    }
}

// Ten different even blocks are tried; the first that passes ends the sub-test.
TEST_F(ModuleTests, BlockEccTriesTenBlocks) {
    // Turning these two off leaves the block ECC sub-test as the one whose diagnostic commands are
    // counted.
    AP_INIState.EnCheckSectorBuf = AP_INIState.EnCheckDataPath = 0;
    // Collects the blocks from the diagnostic commands of kind 3. The block number is sent high
    // byte first, so block 300 (0x012C) goes out as 0x01, 0x2C. The size test protects the read of
    // byte 5.
    auto eccBlocks = [&] {
        std::vector<u16> blocks;
        const auto journal = Sent(kModuleTestsPort);
        for (const auto& e : journal)
            if (e.dataOut.size() > 5 && e.dataOut[2] == vc_op::kGdpFlashDiagnostic && e.dataOut[3] == 3)
                blocks.push_back(static_cast<u16>(e.dataOut[4] << 8 | e.dataOut[5]));
        return blocks;
    };
    std::vector<u8> buffer(kBuffer);
    u8 code = 0;
    EXPECT_TRUE(VP_PROC_FlashInterfaceTest(kModuleTestsPort, buffer.data(), &code, nullptr));
    EXPECT_EQ(eccBlocks().size(), 1u);

    std::set<u16> all;
    for (u16 b = 256; b < 1792; b += 2) all.insert(b);
    drivesim::Dies(*drive_).eccFailBlocks = all;
    // Without this the block tried in the passing run above would be counted too, giving eleven
    // instead of ten.
    simPort_->ClearJournal();
    EXPECT_FALSE(VP_PROC_FlashInterfaceTest(kModuleTestsPort, buffer.data(), &code, nullptr));
    const std::vector<u16> tried = eccBlocks();
    ASSERT_EQ(tried.size(), 10u);
    // A set drops duplicates, so a size of ten proves that no block was tried twice.
    EXPECT_EQ(std::set<u16>(tried.begin(), tried.end()).size(), 10u);
    for (u16 b : tried) {
        EXPECT_EQ(b % 2, 0);
        EXPECT_GE(b, 256);
        EXPECT_LT(b, 1792);
    }
}

TEST_F(ModuleTests, DataPathRunsUnderTheLongTimeOut) {
    // A known value to compare with at the end: the long time-out applies to the data path command
    // only, and the port's own setting must be back afterwards.
    AP_INIState.PortCmdTimeOut[kModuleTestsPort] = 10;
    AP_INIState.EnCheckSectorBuf = AP_INIState.EnCheckLDPCEngine = 0;
    AP_INIState.FlashTestDataPathThreshold = 5;
    for (u32 loops : {1000u, 20000u}) {
        SCOPED_TRACE(loops);
        AP_INIState.CacheTestLoop = loops;
        simPort_->ClearJournal();
        std::vector<u8> buffer(kBuffer);
        u8 code = 0;
        // The die fails only in the 20000-loop pass, so the time-out is seen to be restored after
        // a failed test as well as after a good one.
        Die(0, 0).failing = loops == 20000;
        EXPECT_EQ(VP_PROC_FlashInterfaceTest(kModuleTestsPort, buffer.data(), &code, nullptr), loops == 1000);
        // Stays 0 if no diagnostic command was sent, which fails the comparison below. Byte 6 of
        // the command carries the data path threshold set above.
        u32 timeout = 0;
        for (const auto& e : Sent(kModuleTestsPort))
            if (e.dataOut.size() > 6 && e.dataOut[2] == vc_op::kGdpFlashDiagnostic) {
                timeout = e.timeoutSec;
                EXPECT_EQ(e.dataOut[6], 5);
            }
        EXPECT_EQ(timeout, loops == 1000 ? 10100u : 0xFFFFu);  // the 16-bit time-out stops at its top
        EXPECT_EQ(AP_INIState.PortCmdTimeOut[kModuleTestsPort], 10);
    }
}

class CacheTest : public ModuleTests {
protected:
    // The base version has to run first because it resets the settings. Afterwards only the cache
    // test is on, so a result or code can come from no other sub-test.
    void Fresh() override {
        ModuleTests::Fresh();
        AP_INIState.EnCheckSectorBuf = AP_INIState.EnCheckDataPath = AP_INIState.EnCheckLDPCEngine = 0;
        AP_INIState.EnCheckCacheTest = 1;
        // The file is longer than the 16 KiB the test sends, which lets a test see that only the
        // first part goes to the drive.
        PatternFile(std::string(20 * 1024, '\x21'));
    }
    // Reads a 32-bit value stored low byte first, starting from the top byte: E8 03 00 00 becomes
    // 0x3E8, or 1000. The buffer must hold four bytes from the given offset.
    static u32 Word(const std::vector<u8>& b, size_t at) {
        u32 v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | b[at + static_cast<size_t>(i)];
        return v;
    }
};

TEST_F(CacheTest, PassesAfterItsBusyTime) {
    std::vector<u8> buffer(kBuffer);
    u8 code = 0xEE;
    const u64 start = clock_.NowMs();
    EXPECT_TRUE(VP_PROC_FlashInterfaceTest(kModuleTestsPort, buffer.data(), &code, nullptr));
    EXPECT_EQ(code, kFitPassed);
    // The clock is simulated, so the elapsed time can be compared exactly and the waiting costs no
    // real time.
    EXPECT_EQ(clock_.NowMs() - start, 200u + 8000u);
    EXPECT_EQ(Ctl().interfacePattern, std::vector<u8>(16 * 1024, 0x21));
    EXPECT_EQ(drivesim::Dies(*drive_).cacheLoops, 1000u);
    EXPECT_EQ(drivesim::Dies(*drive_).cacheBlock, 10);
}

TEST_F(CacheTest, ErrorBitsAgainstTheThreshold) {
    // The die stays failing for all three cases, as Fresh is not called between them and only the
    // threshold changes. The threshold is inclusive: 24 error bits fail at 23 and pass at 24.
    Die(2, 1).failing = true;  // 24 error bits, 3 errors
    struct Case {
        u8 threshold;
        bool pass;
    } cases[] = {{0, false}, {23, false}, {24, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.threshold));
        AP_INIState.CacheTestThreshold = c.threshold;
        std::vector<u8> buffer(kBuffer);
        u8 code = 0xEE;
        EXPECT_EQ(VP_PROC_FlashInterfaceTest(kModuleTestsPort, buffer.data(), &code, nullptr), c.pass);
        EXPECT_EQ(code, c.pass ? kFitPassed : kFitCacheTest);
        if (c.pass) continue;
        EXPECT_EQ(Word(buffer, 0), 1000u);
        // The per-die tables have eight words for each channel, so channel 2, CE 1 is word 2 * 8 +
        // 1 = 17 of its table. These two constants count words and need the factor 4, while those
        // ending in At are byte offsets.
        EXPECT_EQ(Word(buffer, 4 * (kCacheErrorBitsWord + 2 * 8 + 1)), 24u);
        EXPECT_EQ(Word(buffer, 4 * (kCacheErrorCountWord + 2 * 8 + 1)), 3u);
        // Just one die has errors, so the totals and the maximum equal that die's own figures.
        EXPECT_EQ(Word(buffer, kCacheTotalBitsAt), 24u);
        EXPECT_EQ(Word(buffer, kCacheTotalCountAt), 3u);
        EXPECT_EQ(Word(buffer, kCacheMaxBitsAt), 24u);
        // The die with the most error bits is named by two bytes, its channel and then its CE.
        EXPECT_EQ(buffer[kCacheMaxDieAt], 2);
        EXPECT_EQ(buffer[kCacheMaxDieAt + 1], 1);
    }
}

// A test that did not start, or whose end or result could not be read, fails whatever the
// threshold: no error bits were counted.
TEST_F(CacheTest, StartAndPollFailures) {
    struct Case {
        const char* name;
        std::function<void()> fault;
        // Tells how far the test got. The row without a pattern file expects kFitPassed together
        // with a false return, so the return value decides whether the test passed, not the code.
        u8 code;
        const char* line;
    } cases[] = {
        {"start refused",
         [this] {
             simPort_->InjectFault({drivesim::FaultKind::CheckCondition,
                                    drivesim::CommandMatch::Vendor(vc_op::kGdpFlashInterfaceTest)});
         },
         kFitCommand, "==============>\tpg 0, Loop 1000 \n"},
        {"reply not recognised", [this] { drive_->SetReplyFault(drivesim::ReplyFault::WrongSignature, 1); },
         kFitCacheTest, "\tFail 2\n"},
        {"status polls refused", [this] { Ctl().failStatusPolls = 61; }, kFitCacheTest, "\tFail 3\n"},
        {"result cannot be read",
         [this] {
             simPort_->InjectFault({drivesim::FaultKind::CheckCondition,
                                    drivesim::CommandMatch::Vendor(vc_op::kGdpGetFlashInterfaceResult)});
         },
         kFitCacheTest, "\tFail 1\n"},
        {"no pattern file", [this] { std::filesystem::remove_all(dir_->path() / "DAT"); }, kFitPassed,
         "Read File fail \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // With so high a threshold, an error-bit count of 0 would pass, so the failure has to come
        // from the injected fault.
        AP_INIState.CacheTestThreshold = 255;
        // Runs after Fresh, which writes the pattern file again and attaches a new drive; done
        // earlier, the removed folder and the injected faults would have no effect.
        c.fault();
        std::vector<u8> buffer(kBuffer);
        u8 code = 0xEE;
        testsupport::LogCapture log;
        EXPECT_FALSE(VP_PROC_FlashInterfaceTest(kModuleTestsPort, buffer.data(), &code, nullptr));
        EXPECT_EQ(code, c.code);
        EXPECT_TRUE(log.contains(c.line));
    }
}

TEST_F(CacheTest, EndsWhenThePortIsStopped) {
    // Together with the endless job below, this leaves the drive busy with no end of its own, so
    // the stop request is what finishes the test.
    drivesim::Dies(*drive_).cacheTestMs = 0;
    Ctl().job.forever = true;
    // The hook is called with the number of the busy poll, so the stop arrives from within the
    // polling at a known point.
    Ctl().onBusyPoll = [](u32 n) {
        if (n == 50) RequestPortStop(kModuleTestsPort);
    };
    PortWorkerScope worker(kModuleTestsPort);
    std::vector<u8> buffer(kBuffer);
    u8 code = 0;
    EXPECT_FALSE(VP_PROC_FlashInterfaceTest(kModuleTestsPort, buffer.data(), &code, nullptr));
    // Exactly 50 means that the request is noticed before another poll goes out.
    EXPECT_EQ(Ctl().busyPolls, 50u);
}

}  // namespace
