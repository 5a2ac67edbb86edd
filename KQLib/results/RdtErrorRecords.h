// The RDT program's error records as the detail window lists them: one line of the reports, one
// row of "RDT_View" and the failing planes counted per error type. The record layout and the walk
// over the error pages are in ResultPages.h.
#pragma once

#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/RdtReports.h"
#include "KQLib/results/ResultPages.h"

namespace results {

inline constexpr int kCountedErrorTypes = 11;  // types 0-10; 11-15 are not counted

// "ERR_BIT_OVER_F" .. "T tPROGRAM"; "Undefine Type" for 11-15.
const char* ErrorTypeName(u8 type);
// "Post Read" .. "4P Erase"; "Undefine Action" for 11-15.
const char* ErrorActionName(u8 action);
// The failing planes as four binary digits, plane 3 first ("0101"); empty for no plane.
std::string PlaneMaskText(u8 mask);
// " hh:mm:ss" of a time in 1/400 s, hours never cut.
std::string ErrorTimeText(u32 ticks);

// One record as the window shows it.
struct ErrorRecordView {
    u8 lun = 0;                       // CE / banks
    u8 bank = 0;                      // CE mod banks
    u8 maxEcc = 0;                    // the error bits, for an "over threshold" record only
    std::array<int, 4> planeBlock{};  // block of each failing plane, -1 for none
};
// banks: the drive's banks per channel (0 reads as 1); planes: the window's plane count.
ErrorRecordView ViewOf(const ErrorRecord& r, u8 banks, u8 planes);

// The line of the reports, "\r\n" ended:
// "\t%1d(%1d),\t\t  %3d,%4d,\t  0x%04X, %5s,\t  %7d,%5X,\t%s,   %4d,%8d ,    %4d(SLC), %4d, %4d\r\n".
// The sorting-firmware reader's line has blanks where this one has tabs:
// "   %1d(%1d),         %3d,%4d,    0x%04X, %5s,    %7d,%5X,  %s,   %4d,%8d ,    %4d(SLC), %4d, %4d\r\n".
std::string ErrorRecordLine(const ErrorRecord& r, u8 banks, u8 planes, ReportStyle style = ReportStyle::Rdt);
// The row of "RDT_View": number, BK, CH, LUN, BLK Unit, BLK(P0)-BLK(P3), Page, Max ECC, Error Type,
// Action, Time, Loop, R-Loop, Thermal. (u, v, d) is the pair's place on the die map.
std::vector<std::string> ErrorRecordRow(const ErrorRecord& r, u32 number, u8 u, u8 v, u8 d, u8 banks,
                                        u8 planes);
// Failing planes of a record of a counted type, else 0.
u32 CountedPlanes(const ErrorRecord& r);

}  // namespace results
