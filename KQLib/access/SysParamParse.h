// Reading a drive's system parameter page back: its geometry, thresholds and feature switches into
// flash and firmware records, its loader blocks into the port's record, and loader-block info pages.
#pragma once

#include <span>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/KQTypes.h"

// What one port learnt from its drive's system parameter page. A drive read back on one port must
// never change the geometry another port works with, so the parse fills these, one set per port.
struct _PortSysRecords {
    _AP_FlashSet FlashSet;
    _AP_Flash Flash;
    _AP_FwSet FwSet;
    _AP_FwFunc FwFunc;
};
extern _PortSysRecords PortSysRecords[kMaxPorts];
// Starts the port's set from the process-wide records (what the settings chose) before a parse.
_PortSysRecords& LoadPortSysRecords(u8 port);

// Fills the records from the page. False (records unchanged, message logged) when the page is too
// short or its geometry cannot be a drive's (no channel, more than 4 channels or 16 banks, planes
// other than 1, 2 or 4, no LUN, block, page or page size).
bool Parse_SYS_FW_Param(_AP_Instance& inst, _AP_FlashSet& flashSet, _AP_FwSet& fwSet, _AP_FwFunc& fwFunc,
                        _AP_Flash& flash, std::span<const u8> page);
// The port's loader blocks from the loader map of channel 0, bank 0; entries the page does not
// fill are "none" (0xFFFF).
bool Get_LoaderBlockNo(_AP_Instance& inst, std::span<const u8> page);
// True when the page starts with the loader-block tag (zero byte included) of func.
bool IsValidLoaderPage(std::span<const u8> page, const _AP_FwFunc& func = AP_FwFunc);
// The loader block's page map from a loader-block info page.
bool Get_PageMap(_AP_FlashSet& flashSet, std::span<const u8> page);
void Parse_SysPage_Ext(void* record, std::span<const u8> page);
// Empties the diagnostic program's error log by reading it; true whatever the read gave, since its
// callers only want the log empty where it can be emptied.
bool Clear_ErrorCount(u8 port);

inline constexpr u16 kNoLoaderBlockNo = 0xFFFF;
inline constexpr size_t kLoaderPageMapPos = 800;
