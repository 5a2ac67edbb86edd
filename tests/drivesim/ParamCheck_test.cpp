// The simulated firmware's checks of the parameters the tool builds: every field it acts on,
// made wrong one at a time in a page or block the builders made, keeps the drive from booting.
#include "drivesim/ParamCheck.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ImageTestSupport.h"
#include "KQLib/images/GdpParam.h"
#include "KQLib/images/SysParamPage.h"

namespace {

using drivesim::ParamCheck;

// One wrong value for one field: the name appears in failure messages, and the offset counts from
// the start of the page or block.
struct ParamCheckCorruption {
    const char* field;
    size_t at;
    int width;  // bytes, little-endian
    u32 value;
};

// Overwrites width bytes in place, lowest byte first. Nothing is range-checked, so a row must
// satisfy at + width <= b.size(), and a width above 4 would shift a 32-bit value too far.
void Put(std::vector<u8>& b, const ParamCheckCorruption& c) {
    // With width 4, 0x01020304 is stored as 04 03 02 01; with width 2, 2048 = 0x0800 is stored as
    // 00 08.
    for (int i = 0; i < c.width; ++i) b[c.at + static_cast<size_t>(i)] = static_cast<u8>(c.value >> (8 * i));
}

// Applies each corruption to a copy of the good bytes and counts those the check refuses.
template <size_t N, typename Check>
void ExpectEveryCorruptionRefused(const std::vector<u8>& good, const ParamCheckCorruption (&table)[N],
                                  Check check) {
    // The unchanged bytes must be accepted first. If the builders' own output were refused, each
    // corrupted copy could be refused for that same cause and the test would say nothing about the
    // fields.
    const ParamCheck base = check(good);
    ASSERT_TRUE(base.ok) << base.reason;
    size_t refused = 0;
    for (const ParamCheckCorruption& c : table) {
        // A new copy for each row keeps the corruptions apart, so a refusal can come only from the
        // field just written.
        std::vector<u8> bad = good;
        Put(bad, c);
        // A row whose value equals what the builder wrote tests nothing, so it ends the run with
        // its name. This matters most for rows that write 0: the good bytes must hold something
        // else there.
        ASSERT_NE(bad, good) << c.field << ": the corruption changes nothing";
        const ParamCheck r = check(bad);
        // EXPECT lets the loop go on, so one run lists all the fields that the check wrongly
        // accepts.
        EXPECT_FALSE(r.ok) << c.field << " at " << c.at << " is taken as it is";
        refused += !r.ok;
    }
    // N is deduced from the array passed by reference, so the expected count follows the table
    // when rows are added or removed.
    EXPECT_EQ(refused, N);
}

// Supplies the settings from which the builders make an acceptable page or block. The corruption
// tables are written against these values, so the two have to be changed together.
class ParamCheckTest : public testsupport::ImageTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, so that the values below are the last ones written
        // before the test body runs.
        ImageTest::SetUp();
        // Must not be 0, because the table corrupts the scan block unit to 0 and a corruption that
        // changes nothing is an error.
        AP_Instance[0].wScanBlockUnit = 6;
        AP_Instance[0].wHSPD_BLK_Qnty_Count = 40;
        AP_Instance[0].FixHSPD_BadBlkNum = 2;
        AP_Instance[0].wFwLogBU = 4;
        AP_Instance[0].ldrblk[0] = 0x03;
        // The table sets the minimum to 71, one above this maximum of 70. The internal pair works
        // the same way, with 91 against a maximum of 90. Raising a maximum here would make the
        // matching row a legal value, and the test would fail.
        AP_INIState.CusMaxThermal = 70;
        AP_INIState.CusMinThermal = 10;
        AP_INIState.InternalMinThermal = 20;
        AP_INIState.InternalMaxThermal = 90;
        AP_INIState.RmpPartialTHR = 2;
    }
};

// D and T are the starts of the parameter block and the timing area inside the system page. Rows
// add the offset within the area, while signature and geometry rows give the offset from the start
// of the page.
constexpr size_t D = SYS_DPD_PARAM_START;
constexpr size_t T = SYS_TIMING_START;

TEST_F(ParamCheckTest, EveryFieldOfTheSystemPageThatTheFirmwareActsOnIsChecked) {
    std::vector<u8> page(16384, 0);
    // The check also demands this signature, which the test places itself: five characters at byte
    // 720, without a terminating zero.
    std::memcpy(&page[720], "ZVSSD", 5);
    // The three writers fill different areas of the same page, and the check needs all of them, so
    // each must succeed before any corruption is tried.
    ASSERT_TRUE(Write_SYS_FW_DPD_Param(0, page));
    ASSERT_TRUE(Write_SYS_FW_Geometry(0, page));
    ASSERT_TRUE(Write_SYS_FW_FTL_Param(0, page));
    // Some rows break a relation between fields rather than a range: a minimum temperature is
    // refused only because the maximum stays as built. Sums such as D + 28 + 3 * 8 pick one
    // element inside an array, here byte 24 of the loader block map.
    const ParamCheckCorruption table[] = {
        {"signature", 720, 1, 'X'},
        // geometry
        {"vendor", 1484, 1, 7},
        {"cell type", 1485, 1, 4},
        {"blocks per CE", 1486, 2, 0},
        {"pages per block", 1488, 2, 0},
        {"page size", 1490, 2, 24},
        {"LUNs", 1492, 1, 5},
        {"planes", 1493, 1, 3},
        {"ECC mode", 1495, 1, 5},
        {"flash configuration", 1496, 1, 0x88},
        {"channels", 1497, 1, 5},
        {"banks", 1498, 1, 17},
        {"chip enables per package", 1499, 1, 0},
        {"defect percentage", 1500, 2, 1001},
        {"DRAM flags", 1502, 2, 0x47},
        // parameter block
        {"minimum temperature above the maximum", D + 4, 1, 71},
        {"code block SLC mode", D + 7, 1, 0},
        {"die count", D + 11, 1, 7},
        {"LUNs of the block", D + 13, 1, 1},
        {"scan block unit", D + 14, 2, 0},
        {"bank order", D + 16, 1, 5},
        {"channel order", D + 25, 1, 0},
        {"loader block map", D + 28, 1, 0x10},
        {"loader blocks of a missing die", D + 28 + 3 * 8, 1, 1},
        {"reserve rate", D + 92, 2, 1001},
        {"defect rate", D + 94, 2, 1001},
        {"extended blocks", D + 100, 2, 2048},
        {"HSPD units", D + 116, 2, 507},
        {"normal units", D + 126, 2, 513},
        {"endurance", D + 128, 4, 0},
        {"function enable", D + 136, 4, 1},
        {"function word 0", D + 151, 1, 0x02},
        {"function word 1", D + 154, 1, 0x80},
        {"throttle dies", D + 188, 1, 65},
        {"die order", D + 196, 1, 0xFF},
        {"die index", D + 260 + 127, 1, 0},
        {"thermal reading base", D + 388, 2, 1},
        {"virtual-die levels", D + 396, 4, 20000},
        {"fixed-region bad units", D + 412, 2, 513},
        {"die map", D + 424 + 63, 1, 0x7F},
        {"partial-bad threshold", D + 490, 2, 17},
        {"internal minimum temperature above the maximum", D + 492, 1, 91},
        {"log block unit", D + 496, 2, 6},
        // timing
        {"data interface", T + 0, 1, 3},
        {"high-speed bit", T + 2, 1, 2},
        {"RE", T + 3, 1, 2},
        {"ODT", T + 4, 1, 16},
        {"scramble", T + 6, 1, 2},
        {"Vref", T + 11, 1, 2},
        {"timer units out of order", T + 16, 2, 0xFFFF},
        {"timer unit 3", T + 18, 2, 1},
        {"interface timing set", T + 20, 4, 0x01020304},
        {"I/O transmit", T + 24, 4, 0x40},
        {"I/O receive", T + 40 + 4, 4, 0x04},
        {"I/O delay", T + 56 + 8, 4, 0x10},
        {"delay select", T + 72, 4, 0x1},
        {"DPS mask", T + 88 + 12, 4, 0x2},
        {"analog control", T + 104, 4, 1},
        {"ODT control", T + 120, 4, 1},
        {"flash clock", T + 136, 4, 0},
    };
    ExpectEveryCorruptionRefused(page, table,
                                 [](const std::vector<u8>& p) { return drivesim::CheckSysParamPage(p); });
}

TEST_F(ParamCheckTest, EveryFieldOfTheProgramBlockThatTheProgramActsOnIsChecked) {
    // The writer gets only a raw pointer and cannot grow the vector, so the full block size has to
    // be allocated beforehand.
    std::vector<u8> block(kGdpDpdParamSize, 0);
    ASSERT_TRUE(Write_GDP_DPD(0, block.data()));
    // Offsets count from the start of the block. The timing settings appear twice, from 168 for
    // the initial set and from 328 for the best set, with the clock 136 bytes into each: 168 + 136
    // = 304 and 328 + 136 = 464. The value 0x100 for the OP-command type clears byte 489 and puts
    // 1 in byte 490, just below the block shift at 491.
    const ParamCheckCorruption table[] = {
        {"vendor", 0, 1, 7},
        {"cell type", 1, 1, 4},
        {"blocks", 2, 2, 0},
        {"extended blocks", 4, 2, 2048},
        {"pages", 6, 2, 0},
        {"page size", 8, 2, 24},
        {"LUNs", 10, 1, 5},
        {"planes", 11, 1, 3},
        {"LUN-1 block-unit offset", 12, 2, 1025},
        {"ECC mode", 14, 1, 5},
        {"flash interface", 15, 1, 11},
        {"highest channel", 16, 1, 0},
        {"highest bank", 17, 1, 9},
        {"defect percentage", 18, 2, 1001},
        {"loader block map", 20, 1, 0x10},
        {"loader block of a die not enabled", 20 + 31, 1, 1},
        {"reserved", 60, 1, 1},
        {"LDPC decoder size", 72, 2, 0},
        {"LDPC encoder size", 74, 2, 0},
        {"auto detect", 76, 1, 2},
        {"initial timing interface", 168, 1, 3},
        {"initial timing clock", 168 + 136, 4, 0},
        {"best timing delay", 328 + 56, 4, 0x10},
        {"best timing clock", 328 + 136, 4, 0},
        {"OP-command type", 489, 2, 0x100},
        {"block shift", 491, 1, 0},
        {"page shift", 492, 1, 0},
        {"flash channels", 494, 1, 0},
        {"flash banks", 495, 1, 0},
        {"die mask", 497, 4, 0},
        {"B0KB switch", 501, 1, 2},
        {"ID list switch", 504, 1, 2},
        {"super-die byte", 505, 1, 1},
        {"M26 switch", 508, 1, 2},
        {"page length", 509, 2, 0},
    };
    // The same helper serves both layouts; only the good bytes, the table and the wrapped check
    // function differ.
    ExpectEveryCorruptionRefused(block, table,
                                 [](const std::vector<u8>& b) { return drivesim::CheckGdpParamBlock(b); });
}

}  // namespace
