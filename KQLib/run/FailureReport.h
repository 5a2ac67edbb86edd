// The failure report of one port: the port's error code and the drive reply that the failing
// step kept (its detail block) turned into readable lines. A pure decoder over an input gathered
// from the records, so that the report window and the tests see the same lines.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"

struct FailureReportInput {
    u8 port = 0;                 // from 0
    int code = 0;                // nErrorCode
    i32 errorDetail = 0;         // nErrorDetail: the flash-interface test's and the preformat's out-value
    std::span<const u8> detail;  // the detail block of (port, code); nothing is read past its end
    // Flash geometry.
    int channels = 0;
    int banks = 0;
    int luns = 0;
    int planes = 0;
    int sectorsPerPage = 0;
    // The port's bad-block counts per channel, bank position and plane (AP_INIState BadInfo).
    const u16 (*badInfo)[16][4] = nullptr;
    // Settings.
    bool enPartialGood = false;   // [FwSetting] EnPartialGood
    u32 allBadPerDrive = 0;       // [RDT] AllBadperDrive
    u32 perPlaneBad = 0;          // [FwSetting] PerPlaneBad
    u32 fwLaterBadThreshold = 0;  // [FwSetting] FWLaterBBThreshold
    u32 dqsioRange = 0;           // [Setting] DQSIORange
    bool enInheritFW = false;     // [TestItems] EnInheritFW
    bool enEraseSearch = false;   // [TestItems] EnEraseSearch
    // What the port's steps left behind.
    u32 laterBadCount = 0;   // later bad blocks the inheritance found
    u32 inheritKind = 0;     // 0 none, 1 firmware, 2 RDT
    u32 sortResult = 0;      // 1 when sorting results were found, else 0
    u32 rwTestFailStep = 0;  // the firmware R/W test's failing step
};

// The report's entries in order; an entry holding "\n" is one entry of several lines. A code or
// sub-code whose decoding gives no line at all reports the code's error text, so a report is never
// empty.
std::vector<std::string> DecodeFailureReport(const FailureReportInput& in);

// The input of a port's report from the process-wide records: its record (a snapshot the caller
// took), its detail block of the record's code, the flash and settings records.
FailureReportInput FailureReportInputOf(u8 port, const _PortDevInfo& record);

// The heading of a table that the download found different on the drive (compare kinds 208-212 in
// byte 0 of its detail, byte 1 the channel), without a line end; empty for any other kind.
std::string DownloadCompareHeading(u8 kind, u8 channel);
// One page (sectorsPerPage x 512 bytes) of a detail block from its byte 2 as rows of 8 bytes,
// "%04X : %02X, %02X, ..." without a line end; only whole rows that lie inside the block.
std::vector<std::string> DetailPageRows(std::span<const u8> detail, int sectorsPerPage);
