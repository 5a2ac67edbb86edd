// The barcode box's rules: texts per type, automatic submit, the mask check, and where a value goes
// per mode and kind (and where Cancel and a rejected value leave it).
#include "KQLib/run/BarcodeInput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KQLib/records/AP_INIState.h"
#include "TestSupport.h"

namespace {

class BarcodeInput : public ::testing::Test {
protected:
    void SetUp() override {
        testsupport::ResetSettingsRecords();
        std::memset(tbl_PortDevInfo, 0, sizeof tbl_PortDevInfo);
        PortBarcodes() = {};
    }
    void TearDown() override {
        testsupport::ResetSettingsRecords();
        std::memset(tbl_PortDevInfo, 0, sizeof tbl_PortDevInfo);
        PortBarcodes() = {};
    }
};

TEST_F(BarcodeInput, BoxTextsByType) {
    const struct {
        int type;
        const char* caption;
        const char* label;
        int maxLength;
    } cases[] = {
        {1, "Please Input the SN", "Serial Number", 20},
        {2, "Please Input the WWN(Port3)", "WWN", 16},
        {3, "Please Input the PPID(Port3)", "Customer P/N(PPID)", 23},
        {4, "Please Input the PSID(Port3)", "PSID", 32},
        {5, "Please Input the Order Number", "Order Number", 11},
    };
    for (const auto& c : cases) {
        const auto t = BarcodeBoxTextsFor(c.type, 3);
        ASSERT_TRUE(t) << c.type;
        EXPECT_EQ(t->caption, c.caption);
        EXPECT_EQ(t->label, c.label);
        EXPECT_EQ(t->maxLength, c.maxLength);
    }
    EXPECT_FALSE(BarcodeBoxTextsFor(6, 3));
    EXPECT_FALSE(BarcodeBoxTextsFor(0, 3));
}

TEST_F(BarcodeInput, AutomaticSubmitByLength) {
    auto& s = AP_INIState;
    s.EnSNBarCode = s.EnWWNBarCode = 1;
    s.SNLength = 20;
    s.EnIncludeEnter = 1;  // the scanner sends Enter: never by length
    EXPECT_FALSE(BarcodeAutoSubmit(kBarcodeSN, std::string(20, 'A')));
    s.EnIncludeEnter = 0;
    EXPECT_FALSE(BarcodeAutoSubmit(kBarcodeSN, std::string(19, 'A')));
    EXPECT_TRUE(BarcodeAutoSubmit(kBarcodeSN, std::string(20, 'A')));
    EXPECT_TRUE(BarcodeAutoSubmit(kBarcodeWWN, std::string(16, '5')));
    EXPECT_FALSE(BarcodeAutoSubmit(kBarcodeWWN, std::string(15, '5')));
    EXPECT_FALSE(BarcodeAutoSubmit(kBarcodePPID, std::string(20, 'A')));
    s.EnSNBarCode = 0;
    EXPECT_FALSE(BarcodeAutoSubmit(kBarcodeSN, std::string(20, 'A')));
}

TEST_F(BarcodeInput, MaskCheck) {
    const struct {
        const char* scanned;
        const char* mask;
        bool decimal;
        bool ok;
    } cases[] = {
        {"QV_0123456789", "QV_##########", true, true},
        {"QV_012345678", "QV_##########", true, false},                // one short
        {"QV_01234567890", "QV_##########", true, false},              // one long
        {"QV_01234567A9", "QV_##########", true, false},               // a letter under a decimal '#'
        {"QV_01234567A9", "QV_##########", false, true},               // hexadecimal
        {"QV_01234567a9", "QV_##########", false, false},              // lower case is no hex digit here
        {"QX_0123456789", "QV_##########", true, false},               // a fixed character differs
        {"QV_01234567891A2B3C4", "QV_##########%%%%%%%", true, true},  // a date code under '%'
        {"QV_0123456789%%%%%%%", "QV_##########%%%%%%%", true, false},
        {"QV_0123456789G123456", "QV_##########%%%%%%%", true, false},
        // A WWN's UID part against a 15-character mask.
        {"000000110000123", "00000011#######", true, true},
        {"000000100000123", "00000011#######", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BarcodeMatchesMask(c.scanned, c.mask, c.decimal, "SN"), c.ok) << c.scanned << " " << c.mask;
}

TEST_F(BarcodeInput, DestinationsPerModeAndKind) {
    auto& s = AP_INIState;
    // Per port: the record's field and the port's buffer of that kind.
    s.BarCodeInputMode = 0;
    EXPECT_FALSE(SubmitBarcode(kBarcodeSN, 3, "SN-3").rejected);
    EXPECT_FALSE(SubmitBarcode(kBarcodeWWN, 3, "5000000110000123").rejected);
    EXPECT_FALSE(SubmitBarcode(kBarcodePPID, 3, "PPID-3").rejected);
    EXPECT_FALSE(SubmitBarcode(kBarcodePSID, 3, "PSID-3").rejected);
    EXPECT_STREQ(tbl_PortDevInfo[2].sSN, "SN-3");
    EXPECT_STREQ(tbl_PortDevInfo[2].sWWN, "5000000110000123");
    EXPECT_STREQ(tbl_PortDevInfo[2].sPPID, "PPID-3");
    EXPECT_STREQ(tbl_PortDevInfo[2].sPSID, "PSID-3");
    EXPECT_EQ(PortBarcodes().sPortBarcodeSN[2], "SN-3");
    EXPECT_EQ(PortBarcodes().sPortBarcodeWWN[2], "5000000110000123");
    EXPECT_EQ(PortBarcodes().sPortBarcodePPID[2], "PPID-3");
    EXPECT_EQ(PortBarcodes().sPortBarcodePSID[2], "PSID-3");
    EXPECT_STREQ(s.sDeviceSerialNum[2], "");
    // Per slot: the slot lists for SN and WWN; PPID and PSID are not kept.
    s.BarCodeInputMode = 1;
    SubmitBarcode(kBarcodeSN, 5, "SLOT-5");
    SubmitBarcode(kBarcodeWWN, 5, "5000000110000999");
    SubmitBarcode(kBarcodePPID, 5, "PPID-5");
    EXPECT_STREQ(s.sDeviceSerialNum[4], "SLOT-5");
    EXPECT_STREQ(s.sDeviceWWN[4], "5000000110000999");
    EXPECT_STREQ(tbl_PortDevInfo[4].sSN, "");
    EXPECT_STREQ(tbl_PortDevInfo[4].sPPID, "");
    // The order number in either mode.
    SubmitBarcode(kBarcodeOrderNumber, 0, "12345678901");
    EXPECT_STREQ(s.OrderNum, "12345678901");
    // Another mode keeps nothing; numbers that name no port or slot touch nothing.
    s.BarCodeInputMode = 2;
    SubmitBarcode(kBarcodeSN, 1, "X");
    s.BarCodeInputMode = 1;
    SubmitBarcode(kBarcodeSN, 17, "X");
    s.BarCodeInputMode = 0;
    SubmitBarcode(kBarcodeSN, 129, "X");
    SubmitBarcode(kBarcodeSN, 0, "X");
    EXPECT_STREQ(tbl_PortDevInfo[0].sSN, "");
    EXPECT_STREQ(s.sDeviceSerialNum[0], "");
    // A PPID too long is cut to its field; control characters are replaced.
    SubmitBarcode(kBarcodePPID, 1, std::string(60, '7') + "\t");
    EXPECT_EQ(std::string(tbl_PortDevInfo[0].sPPID), std::string(24, '7'));
    SubmitBarcode(kBarcodePPID, 1, "A\tB\r");
    EXPECT_STREQ(tbl_PortDevInfo[0].sPPID, "A?B?");
}

// A scanned serial number or WWN that the drive cannot carry as scanned is refused in the box,
// with or without the customer switch, and nothing of it is kept: never cut, never a character
// replaced by another.
TEST_F(BarcodeInput, ValuesTheDriveCannotCarryAreRefused) {
    const struct {
        int type;
        std::string text;
        bool rejected;
    } cases[] = {
        {kBarcodeSN, "LBL0000000003", false},
        {kBarcodeSN, "LBL 0000000003", false},  // a blank inside is the label's own
        {kBarcodeSN, "LBL0000000003 ", true},
        {kBarcodeSN, " LBL0000000003", true},
        {kBarcodeSN,
         "LBL000000\xC2\xA0"
         "0003",
         true},                                                      // a pasted no-break space
        {kBarcodeSN, "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93", true},  // full-width digits
        {kBarcodeSN, "LBL\t0000000003", true},
        {kBarcodeSN, std::string(20, '7'), false},
        {kBarcodeSN, std::string(21, '7'), true},
        {kBarcodeSN, "", true},
        {kBarcodeWWN, "5000000000000aaa", false},
        {kBarcodeWWN, "5000000000000AAA", false},
        {kBarcodeWWN, "50A2026000000G02", true},
        {kBarcodeWWN, "500000000000AAA", true},  // 15 digits
        {kBarcodeWWN, "5000000000000AAA ", true},
        {kBarcodeWWN, "+000000000000AAA", true},
    };
    for (int mode : {0, 1}) {
        AP_INIState.BarCodeInputMode = static_cast<u8>(mode);
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " \"" << c.text << "\"");
            const BarcodeSubmitResult r = SubmitBarcode(c.type, 2, c.text);
            EXPECT_EQ(r.rejected, c.rejected);
            const std::string kept =
                mode == 1
                    ? std::string(c.type == kBarcodeSN ? AP_INIState.sDeviceSerialNum[1]
                                                       : AP_INIState.sDeviceWWN[1])
                    : std::string(c.type == kBarcodeSN ? tbl_PortDevInfo[1].sSN : tbl_PortDevInfo[1].sWWN);
            EXPECT_EQ(kept, c.rejected ? "" : c.text);
            if (mode == 0)
                EXPECT_EQ(c.type == kBarcodeSN ? PortBarcodes().sPortBarcodeSN[1]
                                               : PortBarcodes().sPortBarcodeWWN[1],
                          kept);
        }
    }
}

TEST_F(BarcodeInput, FormatCheckRejectsAndKeepsNothing) {
    auto& s = AP_INIState;
    s.wMptCusFunBitMap = 1;
    std::strcpy(s.SerialString, "QV_##########");
    s.SNDecimal = 1;
    std::strcpy(s.WWWNMask, "00000011#######");
    s.UIDDecimal = 1;
    s.EnCheckWWNMask = 1;
    std::strcpy(tbl_PortDevInfo[0].sSN, "OLD");
    BarcodeSubmitResult r = SubmitBarcode(kBarcodeSN, 1, "QV_012345678");  // one short
    EXPECT_TRUE(r.rejected);
    EXPECT_EQ(r.message, "SN Format Fail, Please check it!");
    EXPECT_STREQ(tbl_PortDevInfo[0].sSN, "");
    EXPECT_EQ(PortBarcodes().sPortBarcodeSN[0], "");
    EXPECT_FALSE(SubmitBarcode(kBarcodeSN, 1, "QV_0123456789").rejected);
    EXPECT_STREQ(tbl_PortDevInfo[0].sSN, "QV_0123456789");
    // The WWN's first character is not examined.
    EXPECT_FALSE(SubmitBarcode(kBarcodeWWN, 1, "6000000110000123").rejected);
    r = SubmitBarcode(kBarcodeWWN, 1, "5000000100000123");
    EXPECT_TRUE(r.rejected);
    EXPECT_EQ(r.message, "WWN Format Fail, Please check it!");
    EXPECT_STREQ(tbl_PortDevInfo[0].sWWN, "");
    s.EnCheckWWNMask = 0;
    EXPECT_FALSE(SubmitBarcode(kBarcodeWWN, 1, "ABCDEF0123456789").rejected);
    // Per slot the same check.
    s.BarCodeInputMode = 1;
    EXPECT_TRUE(SubmitBarcode(kBarcodeSN, 2, "QV_01234567AB").rejected);
    EXPECT_STREQ(s.sDeviceSerialNum[1], "");
    // Without the customer switch values are taken as scanned; PPID is never checked.
    s.BarCodeInputMode = 0;
    EXPECT_FALSE(SubmitBarcode(kBarcodePPID, 1, "*-*").rejected);
    s.wMptCusFunBitMap = 0;
    EXPECT_FALSE(SubmitBarcode(kBarcodeSN, 1, "short").rejected);
}

TEST_F(BarcodeInput, CancelEmptiesOnlyTheAskedValue) {
    auto& s = AP_INIState;
    s.EnSNBarCode = s.EnWWNBarCode = s.EnPPID = 1;
    SubmitBarcode(kBarcodeSN, 1, "SN-1");
    SubmitBarcode(kBarcodeWWN, 1, "5000000110000123");
    SubmitBarcode(kBarcodePPID, 1, "PPID-1");
    std::strcpy(s.sDeviceSerialNum[0], "SLOT-1");
    CancelBarcode(kBarcodePPID, 1);
    EXPECT_STREQ(tbl_PortDevInfo[0].sPPID, "");
    EXPECT_STREQ(tbl_PortDevInfo[0].sSN, "SN-1");
    EXPECT_STREQ(s.sDeviceSerialNum[0], "SLOT-1");
    CancelBarcode(kBarcodeSN, 1);
    EXPECT_STREQ(tbl_PortDevInfo[0].sSN, "");
    EXPECT_EQ(PortBarcodes().sPortBarcodeSN[0], "");
    EXPECT_STREQ(tbl_PortDevInfo[0].sWWN, "5000000110000123");
    // The next repaint asks again for what is empty, in the order SN, WWN, PPID, PSID.
    EXPECT_TRUE(BarcodeNeeded(kBarcodeSN, tbl_PortDevInfo[0]));
    EXPECT_FALSE(BarcodeNeeded(kBarcodeWWN, tbl_PortDevInfo[0]));
    EXPECT_TRUE(BarcodeNeeded(kBarcodePPID, tbl_PortDevInfo[0]));
    EXPECT_FALSE(BarcodeNeeded(kBarcodePSID, tbl_PortDevInfo[0]));  // switch off
    s.BarCodeInputMode = 1;
    CancelBarcode(kBarcodeSN, 1);
    EXPECT_STREQ(s.sDeviceSerialNum[0], "");
}

TEST_F(BarcodeInput, RewriteVariant) {
    // No order number, no submit by length, no mask check, and Cancel leaves everything.
    auto& s = AP_INIState;
    s.EnSNBarCode = 1;
    s.SNLength = 4;
    s.wMptCusFunBitMap = 1;
    std::strcpy(s.SerialString, "QV_##");
    SetProgramVariant(ProgramVariant::Rewrite);
    EXPECT_FALSE(BarcodeBoxTextsFor(kBarcodeOrderNumber, 0));
    EXPECT_FALSE(BarcodeAutoSubmit(kBarcodeSN, "ABCD"));
    EXPECT_FALSE(SubmitBarcode(kBarcodeSN, 1, "ABCD").rejected);
    EXPECT_STREQ(tbl_PortDevInfo[0].sSN, "ABCD");
    CancelBarcode(kBarcodeSN, 1);
    EXPECT_STREQ(tbl_PortDevInfo[0].sSN, "ABCD");
    SubmitBarcode(kBarcodeOrderNumber, 0, "123");
    EXPECT_STREQ(s.OrderNum, "");
    SetProgramVariant(ProgramVariant::Fenmora);
    EXPECT_TRUE(BarcodeAutoSubmit(kBarcodeSN, "ABCD"));
}

TEST_F(BarcodeInput, AskedPerPortOnlyAtTheConfiguredCount) {
    auto& s = AP_INIState;
    EXPECT_TRUE(BarcodesAskedPerPort(7));
    s.BarCodeInputMaxCnt = 8;
    EXPECT_FALSE(BarcodesAskedPerPort(7));
    EXPECT_TRUE(BarcodesAskedPerPort(8));
    s.BarCodeInputMode = 1;
    EXPECT_FALSE(BarcodesAskedPerPort(8));
}

}  // namespace
