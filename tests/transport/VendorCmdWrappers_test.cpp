// The one-opcode vendor command wrappers: what reaches the drive on a SATA port and through a
// USB bridge, byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/access/V_AccessLoader.h"
#include "SimTestSupport.h"
#include "VcRecorder.h"

using testsupport::Hex;
using testsupport::VcRecorder;

namespace {

// The recorder is attached to this port alone. As it is not 0, a wrapper that lost its port
// argument and fell back to 0 would not be recorded.
constexpr u8 kVendorCmdWrappersPort = 3;

// One row ties a wrapper call to the traffic it must cause. The test runs call against a recorder,
// builds the expected block from opcode and params, and compares the two. Rows are filled in by
// position, so a new field belongs at the end with a default value, as the last two have, or every
// row needs changing.
struct VendorCmdWrappersRow {
    const char* name;
    std::function<VcResult()> call;
    u8 opcode;
    const char* params;  // block bytes from 3 on, hexadecimal, the rest of the block is 0
    // Compared only when data sectors are expected. For a command without data, such as
    // EraseAllData, the value in the row has no effect.
    bool dataIn;
    u32 sectors;
    const char* usbParams = nullptr;  // the bridge's form of the block, where it differs
    // Signed so that a negative value can mean "same as sectors", which leaves 0 usable as a real
    // count.
    int usbSectors = -1;              // the bridge's data sectors, where they differ
};

// Shared by the rows as source and target of data. It holds 128 sectors of 512 bytes, exactly what
// TestRemapTable, the longest transfer in the table, needs. A row with more sectors needs a larger
// buffer. Being static, it can be used by the lambdas without a capture.
u8 gBuf[64 * 1024];

std::vector<VendorCmdWrappersRow> VendorCmdWrappersRows() {
    // The two letters are the 53 4E expected by the SetDeviceInfo row, and the bytes after them
    // are 0 like the rest of the expected block. The array ends with this function while the rows
    // live on, so that row's lambda captures it by copy.
    const u8 info[kDeviceInfoBytes] = {'S', 'N'};
    return {
        {"JumpToPRAM", [] { return VC_LDR_JumpToPRAM(kVendorCmdWrappersPort); }, 0x82, "", false, 0},
        {"JumpToLoader", [] { return VC_LDR_JumpToLoader(kVendorCmdWrappersPort, 3); }, 0x83, "03", false, 0},
        {"ReadRegister",
         [] {
             // Only receives the reply, which the table test does not look at. The register
             // address travels high byte first: 0xFFFF0020 becomes FF FF 00 20.
             u8 v;
             return VC_LDR_ReadRegister(kVendorCmdWrappersPort, 0xFFFF0020, &v);
         },
         0x84, "FF FF 00 20", true, 1},
        {"ReadRAM", [] { return VC_LDR_ReadRAM(kVendorCmdWrappersPort, 3, 0x12345678, gBuf, 8); }, 0x86,
         "03 12 34 56 78", true, 8},
        {"WriteRAM", [] { return VC_LDR_WriteRAM(kVendorCmdWrappersPort, 1, 0x8000, gBuf, 64); }, 0x87,
         "01 00 00 80 00", false, 64},
        {"TestBufferRead", [] { return VC_TST_ReadBuffer(kVendorCmdWrappersPort, 1, 0xBBBBCCCC, gBuf, 32); },
         0x86, "01 BB BB CC CC", true, 32},
        {"TestBufferWrite",
         [] { return VC_TST_WriteBuffer(kVendorCmdWrappersPort, 0, 0xBBBBCCCC, gBuf, 32); }, 0x87,
         "00 BB BB CC CC", false, 32},
        {"ReadFlashID", [] { return VC_LDR_ReadFlashID(kVendorCmdWrappersPort, 2, 5, gBuf, 1, 0x90, 0x07); },
         0x88, "02 05 90 07", true, 1},
        {"ReadPage",
         [] {
             // Two-byte arguments go high byte first, 0x0123 as 01 23, and the last argument takes
             // four bytes, 0x200 as 00 00 02 00. The sector count 32 is not in the block. The 13
             // parameter bytes and the 3 header bytes make 16, which just fits a bridge.
             return VC_LDR_ReadPage(kVendorCmdWrappersPort, 1, 2, 0x0123, 0x0045, 3, 0x11, gBuf, 32, 0x22,
                                    0x200);
         },
         0x89, "01 02 01 23 00 45 03 11 22 00 00 02 00", true, 32},
        {"WritePage",
         [] {
             // The SATA form has 14 parameter bytes, 17 with the header, one too many for a
             // bridge. The bridge's form sends the offset 0x4000 in three bytes, 00 40 00 instead
             // of 00 00 40 00, which brings the block to 16.
             return VC_LDR_WritePage(kVendorCmdWrappersPort, 1, 2, 0x0123, 0x0045, 3, 0x11, gBuf, 32, 0x22,
                                     0x4000, 0xF0);
         },
         0x8A, "01 02 01 23 00 45 03 11 22 00 00 40 00 F0", false, 32,
         "01 02 01 23 00 45 03 11 22 00 40 00 F0"},
        {"EraseBlock", [] { return VC_LDR_EraseBlock(kVendorCmdWrappersPort, 3, 7, 0x0102, 2, 0); }, 0x8B,
         "03 07 01 02 00 02", false, 0},
        {"SetPLD", [] { return VC_SYS_SetPLD(kVendorCmdWrappersPort, 0); }, 0x39, "00", false, 0},
        {"GetBadBlockTable",
         [] { return VC_SYS_GetBadBlockTable(kVendorCmdWrappersPort, gBuf, 64, 0, 5, 0xA1B2C3D4); }, 0x00,
         "00 05 00 00 00 00 00 00 00 A1 B2 C3 D4", true, 64},
        {"EraseAllData", [] { return VC_SYS_EraseAllData(kVendorCmdWrappersPort); }, 0x02, "", true, 0},
        {"EraseHeader", [] { return VC_SYS_EraseHeader(kVendorCmdWrappersPort); }, 0x45, "", true, 0},
        {"SysReadPage",
         [] {
             // Same layout as ReadPage up to the eighth parameter, but there is no byte between
             // that one and the four-byte offset. The three bytes before the offset's own 00 00 10
             // 00 are thus 04 01 00 only in part: 04 and 01 are arguments, the 00 is padding.
             return VC_SYS_ReadPage(kVendorCmdWrappersPort, 0xFF, 1, 0x0203, 0x0405, 4, 1, gBuf, 8, 0x1000);
         },
         0x04, "FF 01 02 03 04 05 04 01 00 00 00 10 00", true, 8},
        {"GetDeviceInfo", [] { return VC_SYS_GetDeviceInfo(kVendorCmdWrappersPort, gBuf); }, 0x30, "", true,
         8},
        {"SetDeviceInfo", [info] { return VC_SYS_SetDeviceInfo(kVendorCmdWrappersPort, info, 0x0F); }, 0x33,
         "0F 53 4E", false, 0, "0F", 1},
        {"ClearSmart", [] { return VC_SYS_ClearSmartAttr(kVendorCmdWrappersPort); }, 0x40, "", false, 0},
        {"SetSmart", [] { return VC_SYS_SetSmartAttr(kVendorCmdWrappersPort, gBuf); }, 0x44, "", false, 1},
        {"Preformat", [] { return VC_GDP_Preformat(kVendorCmdWrappersPort, 0x25); }, 0x02, "25", true, 0},
        {"ExecProg3", [] { return VC_GDP_ExecProg3(kVendorCmdWrappersPort, 9); }, 0x03, "09", false, 0},
        {"EraseSPI", [] { return VC_GDP_EraseSPI(kVendorCmdWrappersPort, 0); }, 0x0A, "00", true, 0},
        {"ReadFlashModule", [] { return VC_GDP_ReadFlashModule(kVendorCmdWrappersPort, gBuf, 4); }, 0x05,
         "01 01", true, 4},
        {"GetErrorLog", [] { return VC_GDP_GetErrorLog(kVendorCmdWrappersPort, gBuf, 4); }, 0x06, "", true,
         4},
        {"GetLoaderBlock", [] { return VC_GDP_GetLoaderBlock(kVendorCmdWrappersPort, gBuf, 1); }, 0x07, "",
         true, 1},
        {"ReadSPI", [] { return VC_GDP_ReadSPI(kVendorCmdWrappersPort, gBuf, 0x10000, 0x2000, 16); }, 0x0B,
         "00 01 00 00 00 00 20 00", true, 16},
        {"WriteSPI", [] { return VC_GDP_WriteSPI(kVendorCmdWrappersPort, gBuf, 0x20, 0x200, 1); }, 0x0C,
         "00 00 00 20 00 00 02 00", false, 1},
        {"Init", [] { return VC_GDP_Init(kVendorCmdWrappersPort, gBuf); }, 0x11, "", false, 32},
        {"FlashDiagnostic",
         [] {
             // 602 is 0x025A and goes out as 02 5A. The closing 11 70 is not an argument of the
             // call: it is the low 16 bits of 70000 (0x11170), the CacheTestLoop value from SetUp.
             u8 r;
             return VC_GDP_FlashDiagnostic(kVendorCmdWrappersPort, 4, 602, 7, &r);
         },
         0x21, "04 02 5A 07 11 70", true, 1},
        {"ExecProg7", [] { return VC_GDP_ExecProg7(kVendorCmdWrappersPort, 0x80, 0x05); }, 0x27, "80 05",
         true, 1},
        {"GetDefectTable", [] { return VC_GDP_GetDefectTable(kVendorCmdWrappersPort, gBuf, 32); }, 0x31, "",
         true, 32},
        {"TestRemapTable", [] { return VC_GDP_TestRemapTable(kVendorCmdWrappersPort, gBuf, 128, 1); }, 0x32,
         "01", false, 128},
        {"PreCheckCodeBlock",
         [] { return VC_GDP_PreCheckCodeBlock(kVendorCmdWrappersPort, 2, 5, 0x01020304); }, 0x3A,
         "02 05 06 01 02 03 04", true, 0},
        {"NandSweep", [] { return VC_GDP_NandSweep(kVendorCmdWrappersPort, gBuf, 30); }, 0x41, "00 00 00 1E",
         true, 0},
        {"NandSweepResult", [] { return VC_GDP_GetNandSweepResult(kVendorCmdWrappersPort, gBuf); }, 0x42, "",
         true, 1},
        {"ScanRsltBlk", [] { return VC_GDP_ScanRsltBlk(kVendorCmdWrappersPort); }, 0x47, "0A", false, 0},
        {"GetScanRsltBlk", [] { return VC_GDP_GetScanRsltBlk(kVendorCmdWrappersPort, gBuf, 1); }, 0x48, "",
         true, 1},
        {"CheckVID", [] { return VC_GDP_CheckVID(kVendorCmdWrappersPort, gBuf, 1, 6); }, 0x4C, "01 06", true,
         1},
        {"GetSortStatus", [] { return VC_RDT_GetSortStatus(kVendorCmdWrappersPort, gBuf, 1); }, 0x4D, "01 01",
         true, 32},
        {"FlashInterfaceTest",
         [] { return VC_GDP_FlashInterfaceTest(kVendorCmdWrappersPort, 10, 0, 70000, 3, gBuf, 32); }, 0x4E,
         "00 0A 00 00 00 01 11 70 03 00 80", false, 32},
        {"FlashInterfaceResult", [] { return VC_GDP_GetFlashInterfaceResult(kVendorCmdWrappersPort, gBuf); },
         0x4F, "", true, 1},
        {"TestProgramTime", [] { return VC_GDP_TestProgramTime(kVendorCmdWrappersPort, 1, 2, 0x0304); }, 0x50,
         "01 02 03 04", true, 0},
        {"ProgramTimeResult", [] { return VC_GDP_GetProgramTimeResult(kVendorCmdWrappersPort, gBuf, 1); },
         0x51, "", true, 1},
        {"CheckN28A", [] { return VC_GDP_Check_Intel_N28A_Type(kVendorCmdWrappersPort, 0x1234); }, 0x52,
         "12 34", false, 0},
        {"N28AResult", [] { return VC_GDP_GetN28ATypeResult(kVendorCmdWrappersPort, gBuf, 1); }, 0x53, "",
         true, 1},
        {"LoadRetryTable", [] { return VC_GDP_LoadRetryTable(kVendorCmdWrappersPort, gBuf, 4); }, 0x54, "",
         false, 4},
    };
}

// Some wrappers put settings into the block besides their arguments. The fixture fixes those
// settings, so the parameter bytes in the table depend on the values below and must change with
// them.
class VendorCmdWrappers : public testsupport::SettingsTest {
protected:
    void SetUp() override {
        // The base class goes first, so nothing it sets up can replace the values that follow.
        SettingsTest::SetUp();
        // Larger than 16 bits on purpose of the check: a two-byte field must show 11 70, the low
        // half of 0x11170.
        AP_INIState.CacheTestLoop = 70000;
        // Appears as the 06 in the PreCheckCodeBlock blocks, whose call passes only 2, 5 and
        // 0x01020304.
        AP_INIState.CheckCBLoop = 6;
        AP_INIState.EnCheckUNIC = 1;
        AP_OtSet.IsAutoDetect = 1;
        // Appears as the 0A of the ScanRsltBlk row, whose call passes nothing but the port.
        AP_RDT_Param.RDTSearchRange = 10;
        AP_RDT_Param.RDTStop = 1;
    }
};

// Every wrapper on both kinds of port: the header, the parameters at their places, the
// direction and the sector count. A bridge gets the block as a 12-byte command block (16 when
// bytes 12-15 carry a parameter), header included, so no command reaches it as a block of zeros;
// a block with parameters past byte 16 cannot travel there and fails without being sent, except
// the page write, whose offset and mask take a 16-byte form on a bridge.
TEST_F(VendorCmdWrappers, BlocksOnBothKindsOfPort) {
    for (bool usb : {false, true}) {
        for (const VendorCmdWrappersRow& row : VendorCmdWrappersRows()) {
            SCOPED_TRACE(std::string(row.name) + (usb ? " on a bridge" : " on SATA"));
            // A new recorder for each row, so the count of sent commands below covers this one
            // call.
            VcRecorder drive(kVendorCmdWrappersPort, usb);
            drive.SetReply([](const auto&, u8* data, u32 n) {
                std::memset(data, 0, n);
                return true;
            });
            u8 opcode = row.opcode;
            // Two opcodes change on a bridge, 0x50 to 0x43 and 0x51 to 0x44. There 0x44 is used
            // both by SetSmart, with data out, and by ProgramTimeResult, with data in.
            if (usb && opcode == 0x50) opcode = 0x43;
            if (usb && opcode == 0x51) opcode = 0x44;
            // Starts as a full block of zeros, so a byte the row does not name must be 0 in what
            // was sent.
            std::vector<u8> want(kVendorCmdBlockMax, 0);
            want[0] = kVcSignature;
            want[1] = usb ? kVcPathUsb : kVcPathSata;
            want[2] = opcode;
            const std::string text = usb && row.usbParams ? row.usbParams : row.params;
            const auto params = text.empty() ? std::vector<u8>{} : Hex(text);
            std::copy(params.begin(), params.end(), want.begin() + 3);
            const size_t used = 3 + params.size();
            // The limit includes the header: 13 parameter bytes give exactly 16 and are still
            // sent.
            if (usb && used > 16) {
                EXPECT_EQ(row.call(), VC_RESULT_FAILED);
                EXPECT_TRUE(drive.sent().empty());
                continue;
            }
            // For example, FlashInterfaceTest uses 3 + 11 = 14 bytes and is sent as 16 with two
            // zeros at the end, while CheckVID uses 5 and is sent as 12.
            if (usb) want.resize(used > 12 ? 16 : 12);
            ASSERT_EQ(row.call(), VC_RESULT_DONE);
            // An ASSERT leaves the whole test, so a failure here also skips the remaining rows,
            // but it keeps the access to the first entry within bounds.
            ASSERT_EQ(drive.sent().size(), 1u);
            const auto& cmd = drive.sent()[0];
            EXPECT_EQ(cmd.block, want);
            const u32 sectors = usb && row.usbSectors >= 0 ? static_cast<u32>(row.usbSectors) : row.sectors;
            EXPECT_EQ(cmd.sectors, sectors);
            if (sectors) {
                EXPECT_EQ(cmd.dataIn, row.dataIn);
            }
        }
    }
}

TEST_F(VendorCmdWrappers, FailedTransferGivesTwo) {
    VcRecorder drive(kVendorCmdWrappersPort);
    drive.SetBroken(true);
    // A failed read must leave the caller's variable alone, which shows only if it starts with a
    // recognisable value.
    u8 value = 0x5C;
    EXPECT_EQ(VC_LDR_ReadRegister(kVendorCmdWrappersPort, 0xF0000004, &value), VC_RESULT_FAILED);
    EXPECT_EQ(value, 0x5C);
    EXPECT_EQ(VC_LDR_JumpToPRAM(kVendorCmdWrappersPort), VC_RESULT_FAILED);
}

TEST_F(VendorCmdWrappers, RegisterValueIsReplyByteZero) {
    VcRecorder drive(kVendorCmdWrappersPort);
    drive.SetReply([](const auto&, u8* data, u32) {
        data[0] = 0x47;
        return true;
    });
    u8 value = 0;
    ASSERT_EQ(VC_LDR_ReadRegister(kVendorCmdWrappersPort, 0xF0328044, &value), VC_RESULT_DONE);
    EXPECT_EQ(value, 0x47);
}

TEST_F(VendorCmdWrappers, SmartSettingsBlockOverwritesTheCallersBuffer) {
    AP_INIState.Smartbitmap = 0x3FF;
    AP_INIState.Smart_0C_Value = 0x11223344;
    AP_INIState.Smart_05_Value = 5;
    VcRecorder drive(kVendorCmdWrappersPort);
    u8 buf[512];
    // A filler other than 0 makes each byte the wrapper fails to clear differ from the expected
    // zeros.
    std::memset(buf, 0xEE, sizeof buf);
    ASSERT_EQ(VC_SYS_SetSmartAttr(kVendorCmdWrappersPort, buf), VC_RESULT_DONE);
    std::vector<u8> want(512, 0);
    want[0] = 0xFF, want[1] = 0x03;                                    // word 0: bitmap
    want[8] = 0x44, want[9] = 0x33, want[10] = 0x22, want[11] = 0x11;  // word 2: Smart_0C_Value
    // The values sit 8 bytes apart from byte 8 on, so index 9 is at byte 80, which is word 20.
    // Numbers are stored low byte first, unlike the parameters in command blocks.
    want[8 + 8 * 9] = 5;                                               // word 20: Smart_05_Value
    EXPECT_EQ(std::vector<u8>(buf, buf + 512), want);
    EXPECT_EQ(drive.sent()[0].dataOut, want);
}

TEST_F(VendorCmdWrappers, DeviceInformationFillsTheLongBlockOnSata) {
    u8 info[kDeviceInfoBytes];
    // Neighbouring bytes differ, so information placed one byte too early or too late fails the
    // comparison.
    for (size_t i = 0; i < sizeof info; ++i) info[i] = static_cast<u8>(i + 1);
    VcRecorder drive(kVendorCmdWrappersPort);
    testsupport::LogCapture log;
    ASSERT_EQ(VC_SYS_SetDeviceInfo(kVendorCmdWrappersPort, info, 0x09), VC_RESULT_DONE);
    const auto& block = drive.sent()[0].block;
    EXPECT_EQ(block[3], 0x09);
    EXPECT_EQ(std::vector<u8>(block.begin() + 4, block.begin() + 80), std::vector<u8>(info, info + 76));
    EXPECT_TRUE(log.contains("SetDeviceInfo Port(3)\n"));
}

// A bridge's command block holds 16 bytes at most: the information goes in the data sector that
// follows it, laid out as the SATA block (the mode at byte 3, the information from byte 4).
TEST_F(VendorCmdWrappers, DeviceInformationTravelsAsDataBehindABridge) {
    u8 info[kDeviceInfoBytes];
    for (size_t i = 0; i < sizeof info; ++i) info[i] = static_cast<u8>(0x80 + i);
    VcRecorder drive(kVendorCmdWrappersPort, true);
    ASSERT_EQ(VC_SYS_SetDeviceInfo(kVendorCmdWrappersPort, info, 0x09), VC_RESULT_DONE);
    ASSERT_EQ(drive.sent().size(), 1u);
    const auto& cmd = drive.sent()[0];
    // The mode is the only parameter left in the command, 4 bytes with the header, so the short
    // form is enough. The mode is sent a second time in the data sector.
    EXPECT_EQ(cmd.block.size(), 12u);
    EXPECT_EQ(cmd.block[3], 0x09);
    EXPECT_FALSE(cmd.dataIn);
    ASSERT_EQ(cmd.dataOut.size(), 512u);
    EXPECT_EQ(cmd.dataOut[3], 0x09);
    EXPECT_EQ(std::vector<u8>(cmd.dataOut.begin() + 4, cmd.dataOut.begin() + 80),
              std::vector<u8>(info, info + 76));
}

// The program's reply: byte 0 = 1 names a failing item in byte 1; anything else is a pass (0xFF).
TEST_F(VendorCmdWrappers, FlashDiagnosticResultByte) {
    // Only exactly 1 in byte 0 counts as a failure, as the case with 2 shows. The last case names
    // item 0xFF, which the caller cannot tell from a pass.
    struct Case {
        u8 b0, b1, want;
    } cases[] = {{1, 0x07, 0x07}, {0, 0x07, 0xFF}, {2, 0x00, 0xFF}, {1, 0xFF, 0xFF}};
    for (const Case& c : cases) {
        VcRecorder drive(kVendorCmdWrappersPort);
        drive.SetReply([&](const auto&, u8* data, u32) {
            data[0] = c.b0;
            data[1] = c.b1;
            return true;
        });
        // Matches no expected result, so a wrapper that never writes the result is noticed.
        u8 result = 0x55;
        ASSERT_EQ(VC_GDP_FlashDiagnostic(kVendorCmdWrappersPort, 1, 602, 0, &result), VC_RESULT_DONE);
        EXPECT_EQ(result, c.want) << int(c.b0) << " " << int(c.b1);
    }
    VcRecorder drive(kVendorCmdWrappersPort);
    drive.SetBroken(true);
    u8 result = 0x55;
    EXPECT_EQ(VC_GDP_FlashDiagnostic(kVendorCmdWrappersPort, 1, 602, 0, &result), VC_RESULT_FAILED);
    EXPECT_EQ(result, 0x55);
}

TEST_F(VendorCmdWrappers, RewriteVariantDiffers) {
    SetProgramVariant(ProgramVariant::Rewrite);
    VcRecorder drive(kVendorCmdWrappersPort);
    drive.SetReply([](const auto&, u8*, u32) { return true; });
    EXPECT_EQ(VC_GDP_PreCheckCodeBlock(kVendorCmdWrappersPort, 2, 5, 0x01020304), VC_RESULT_DONE);
    EXPECT_EQ(VC_GDP_EraseSPI(kVendorCmdWrappersPort, 0), VC_RESULT_DONE);
    // Switched back before the first ASSERT, which could leave the test early with Rewrite still
    // set. The checks above are EXPECTs, which carry on after a failure.
    SetProgramVariant(ProgramVariant::Fenmora);
    ASSERT_EQ(drive.sent().size(), 2u);
    // In this variant the last argument, 0x01020304, is not sent: its four bytes are 0, where the
    // table expects 01 02 03 04.
    EXPECT_EQ(std::vector<u8>(drive.sent()[0].block.begin() + 3, drive.sent()[0].block.begin() + 10),
              (std::vector<u8>{2, 5, 6, 0, 0, 0, 0}));
    // EraseSPI reads one sector here, while the table expects no data for the same call.
    EXPECT_TRUE(drive.sent()[1].dataIn);
    EXPECT_EQ(drive.sent()[1].sectors, 1u);
}

}  // namespace
