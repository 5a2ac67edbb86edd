/*
 * Maps numeric error codes to their display strings, and test results to short words. The table is
 * indexed by position: the first value of each row repeats its index, but no lookup here compares
 * it, so a row inserted in the middle or moved would give later codes the wrong texts. The
 * letter-and-digit codes are not unique, as J00 stands at both 13 and 34, so only the number
 * identifies an item. Where the last string of a row is filled in, it ends with a tab, and from
 * code 46 on it is empty. Everything here is constant, so the lookups share no changing state.
 */
#include "KQLib/run/ErrorItems.h"

#include <cstring>

// clang-format off
const std::array<ErrorItem, kErrorItemCount> ErrorItemTable = {{
    {0, "", "No Error", "", ""},
    {1, "M00", "Flash Module Fail", "SSD Module Test", "Module\t"},
    {2, "A01", "Rebuild Bad Block Fail", "Rebuild Bad Block", "RebuildBB\t"},
    {3, "A00", "Bus Interface Fail", "Bus Interface Test", "SATA\t"},
    {4, "B00", "Flash Interface Fail", "Flash Interface Test", "Flash\t"},
    {5, "H00", "Dram Test Fail", "Dram Test", "Dram\t"},
    {6, "H03", "Check Power Fail", "Check Power", "Power\t"},
    {7, "H02", "EraseResult Fail", "Erase Result Blocks", "E_RB\t"},
    {8, "H01", "EraseBlocks Fail", "Erase All Blocks", "EraseAll\t"},
    {9, "C00", "Pre-Format Fail", "Preformat", "P_F\t"},
    {10, "D00", "Download FW Fail", "Download", "Down\t"},
    {11, "U00", "Upload Firmware Fail", "Upload", "UP\t"},
    {12, "E00", "R/W Test Fail", "R/W Test", "R/W\t"},
    {13, "J00", "Check Tables Fail", "Check Tables", "Check Table\t"},
    {14, "S01", "SortingSATALine Fail", "Sorting SATA Link", ""},
    {15, "S02", "Check RDT FW Fail", "Check RDT FW", "Check\t"},
    {16, "S00", "SPI Fail", "Write SPI", "SPI\t"},
    {17, "W00", "Write PPID Fail", "Write PPID", "Write PPID\t"},
    {18, "J02", "Set Max LBA Fail", "Set Max LBA", "Set Max LBA\t"},
    {19, "F00", "Disk Format Fail", "Disk Format", "Format\t"},
    {20, "I00", "Copy Image Fail", "Copy Image", "CopyImage\t"},
    {21, "Q09", "Check Temperature Fail", "Check Temperature", "Temperature\t"},
    {22, "Q00", "Model Number Fail", "Model Number", "Model\t"},
    {23, "Q01", "Firmware Ver Fail", "Firmware Version", "FMVer\t"},
    {24, "Q02", "Vendor Name Fail", "Vendor Name", "VName\t"},
    {25, "Q03", "Product Name Fail", "Product Name", "PName\t"},
    {26, "Q04", "IDEMA Capacity Fail", "IDEMA Capacity", "Capa\t"},
    {27, "Q05", "Serial Number Fail", "Serial Number", "SN\t"},
    {28, "Q06", "LBA Capacity Fail", "LBA Capacity", "CapaLBA\t"},
    {29, "E02", "Partial R/W Fail", "R/W Test (Partial)", "PRWTest\t"},
    {30, "E04", "Percent R/W Fail", "R/W Test (Percentage)", "PERRWTest\t"},
    {31, "E05", "Full Write Fail", "Write Test (Full)", "FWTest\t"},
    {32, "E01", "Full R/W Fail", "R/W Test (Full)", "FRWTest\t"},
    {33, "G00", "Erase All Fail", "Erase All Data", "EraseAll\t"},
    {34, "J00", "QC Check Tables Fail", "QC Check Tables", "QC Check Table\t"},
    {35, "Q10", "SATA Speed Fail", "Check SATA Speed", "SATASpeed\t"},
    {36, "Q11", "Check PPID Fail", "Check PPID", "Check PPID\t"},
    {37, "Q12", "Zero Value Test Fail", "Zero Value Test", "Zero Test\t"},
    // MDI's three items each head a column of their own, so that a log line says which of them
    // failed; "DevInfo" stays with the item that writes the device information.
    {38, "W01", "Clear SMART Info Fail", "Clear SMART Info", "ClrSMARTInfo\t"},
    {39, "W02", "Modify Device Info Fail", "Modify Device Info", "DevInfo\t"},
    {40, "W03", "Check Device Info Fail", "Check Device Info", "ChkDevInfo\t"},
    {41, "Q13", "MP Setting Fail", "Check MP Setting", "MPSetting\t"},
    {42, "Q14", "Check SMART Fail", "Check SMART", "ChkSMART\t"},
    {43, "Q15", "Clear SMART Fail", "Clear/Set SMART", "ClrSMART\t"},
    {44, "Q16", "WWN Fail", "WWN", "WWN\t"},
    {45, "Q17", "Partition Fail", "Check Partition", "Partition\t"},
    {46, "P34", "Keep Info Fail", "Keep Info Fail", ""},
    {47, "P01", "Check Erase Count Fail", "Check Erase Count", ""},
    {48, "P10", "Get Smart Info Fail", "Get Smart Info", ""},
    {49, "P24", "Sorting Result Fail", "Sorting Result", ""},
    {50, "P25", "DQSIO Fail", "DQSIO ", ""},
    {51, "", "", "", ""},
    {52, "K00", "Loader Block Fail", "", ""},
    {53, "T00", "Timeout", "", ""},
    {54, "E03", "Random Read Fail", "", ""},
    {55, "J01", "Bad block is over", "", ""},
    {56, "Q07", "Folder Check Fail", "", ""},
    {57, "Q08", "File R/W Fail", "", ""},
    {58, "C01", "", "", ""},
    {59, "C02", "", "", ""},
    {60, "C03", "Over defect ratio", "", ""},
    {61, "C04", "", "", ""},
    {62, "C05", "", "", ""},
    {63, "C06", "", "", ""},
    {64, "C07", "Try Remap Fail", "", ""},
    {65, "C08", "", "", ""},
    {66, "B01", "", "", ""},
    {67, "B02", "", "", ""},
    {68, "B03", "", "", ""},
    {69, "B04", "", "", ""},
    {70, "B05", "", "", ""},
    {71, "B06", "", "", ""},
    {72, "B07", "", "", ""},
    {73, "B08", "", "", ""},
    {74, "B09", "", "", ""},
    {75, "B10", "", "", ""},
    {76, "B11", "", "", ""},
    {77, "B12", "Dram 1 Test Fail", "Dram 1 Test", ""},
    {78, "B13", "Dram 2 Test Fail", "Dram 2 Test", ""},
    {79, "B14", "Dram both Test Fail", "Dram both Test", ""},
    {80, "P00", "Check Chip Fail", "Check Chip", ""},
    {81, "P03", "Check RDT Result Fail", "Check RDT Result", ""},
    {82, "P04", "Check SN Length Fail", "Check SN Length", ""},
    {83, "P05", "BB/plane Over Spec Fail", "BB/plane Over Spec", ""},
    {84, "P07", "ECC Fail Happen Fail(RDT)", "ECC Fail Happen", ""},
    {85, "P08", "Set Serial Fail", "Set Serial", ""},
    {86, "P09", "Check RDT Serial Fail", "Check RDT Serial", ""},
    {87, "P11", "RDT Log Dump Fail", "RDT Log Dump", ""},
    {88, "P12", "RDT Log Result Fail", "RDT Log Result", ""},
    {89, "P13", "RDT DRAM SCREEN Fail", "Check RDT DRAM SCREEN", ""},
    {90, "P20", "RDT Get Defect Fail", "Read RDT Defect table", ""},
    {91, "P14", "Check LTS Result Fail", "Check LTS Result", ""},
    {92, "P15", "LTS DRAM Fail", "Check LTS DRAM", ""},
    {93, "P16", "LTS NAND SCREEN Fail", "Check LTS NAND SCREEN", ""},
    {94, "P18", "Jump To Loader Fail", "Jump To Loader", ""},
    {95, "P19", "Check PPID Length Fail", "Check PPID Length", ""},
    {96, "P22", "Program Fail Over Spec", "Program Over Spec", ""},
    {97, "P23", "Erase Fail Over Spec", "Erase Over Spec", ""},
    {98, "P21", "Get RDT SN WWN Fail", "Get RDT SN WWN", ""},
    {99, "M01", "Check Pair-Page fail", "Check Pair-Page", ""},
    {100, "M03", "Check Pair-Page fail", "Check Pair-Page", ""},
    {101, "B15", "Flash Interface Fail", "Flash Interface", ""},
    {102, "P29", "Factory Bad Over Spec", "Factory Bad Over Spec", ""},
    {103, "P30", "Don't ReInherit Sorting", "ReInherit Sorting", ""},
    {104, "P31", "SORTING_TProgTimeFail", "TProgTimeFail", ""},
    {105, "P32", "SLC 2 TLCFail", "SLC 2 TLCFail", ""},
    {106, "P33", "Dram Fail", "Dram Fail", ""},
}};
// clang-format on

namespace {

// Answers for codes that have no row. Its number, 0xFFFF, lies far outside the table, so it cannot
// be mistaken for a real item, and it has static storage so that ErrorItemOf can return a
// reference to it.
constexpr ErrorItem kUnknownItem = {0xFFFF, "???", "Unknown Error", "", ""};

}  // namespace

const ErrorItem& ErrorItemOf(int code) {
    if (code < 0 || code >= kErrorItemCount) return kUnknownItem;
    return ErrorItemTable[static_cast<size_t>(code)];
}

// Searches by text, comparing the whole name exactly, so a difference in case or a trailing blank
// prevents a match. The scan runs upwards, so if two items in the range shared a step name the
// lower code would be returned. The view carries its own length, so the caller's text need not end
// with a zero byte.
int FindTestItemByStepName(std::string_view name) {
    // Both ends of the range are included. Rows outside it are not searched, so a step name that
    // occurs only there is reported as not found even though the table holds it.
    for (int k = kFirstTestItem; k <= kLastTestItem; ++k)
        if (name == ErrorItemTable[static_cast<size_t>(k)].stepName) return k;
    // No match gives 0, which is also the index of the "No Error" row. Callers have to test for it
    // before using the result as an item, since ErrorItemOf(0) returns that row and not the
    // unknown item.
    return 0;
}

// The order matters: TestItemResultName adds 1 to a result from -1 to 1 to get the index, so
// reordering these words would change what each result prints.
const char* const tbl_ResultName[3] = {"Fail", "----", "Pass"};

const char* TestItemResultName(int result) {
    // A value outside -1 to 1 reads as "Fail", so an unexpected result is not shown as a pass and
    // the index below stays within 0 to 2. For example, 2 and -5 both give "Fail".
    if (result < -1 || result > 1) return tbl_ResultName[0];
    // Shifts the result to an index: -1 becomes 0 for "Fail", 0 becomes 1 for the dashes, and 1
    // becomes 2 for "Pass".
    return tbl_ResultName[result + 1];
}
