// The settings half of the detail window's "RDT Bad" page (ShowSetting): the first whole-info
// page of the shown port's result blocks that reads well gives the serial number, run time,
// temperatures, versions, the RDT settings and limits the drive ran with, and whether it was
// sorted by drive or by plane; the die-information page of the same block is traced.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/RdtDetailState.h"
#include "KQLib/results/RdtPageSource.h"

namespace results {

// The 31 lines of "RDTSetting_Memo" from a whole-info page; `alsoDebug` marks the lines that go
// to the debug memo too.
struct SettingLine {
    std::string text;
    bool alsoDebug = false;
};
std::vector<SettingLine> RdtSettingLines(std::span<const u8> wholeInfoPage, u8 cellType);

// Shows the first good whole-info page of the port (s.wPortRsltBlk) and sets s.bSortByDrive.
// Always returns 1.
int ShowSetting(RdtDetailState& s, RdtPageSource& src, u8 port);

}  // namespace results
