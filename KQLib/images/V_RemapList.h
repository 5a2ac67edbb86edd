// Operations on a port's bad-block list, building the model from it, and the two files that hold
// a list: the defect list file "ZV_DEF_LIST.log" and the original-list port logs.
#pragma once

#include <filesystem>
#include <string_view>

#include "KQLib/images/V_RemapModel.h"

// Merges entries of the same die and block unit (the good-plane masks and the flags are ANDed),
// drops duplicates and moves the survivors to the front in their order.
void vRM_MergeBadList(BadList& list);
// Removes every entry of the die (channel << 6 | bank).
void vRM_RemoveBankBadList(BadList& list, u8 dieByte);
// Removes the entries of dies of the previous die map (32 bytes, channel x 8 + bank, 0xFF none)
// that the current die/channel remap setting no longer holds; with more than one LUN also the
// same die of LUN 1 (bank + lun1StartBank).
void vRM_RemoveMissingBankBadList(const RemapEnv& env, BadList& list, const u8 prevDieMap[32],
                                  u8 lun1StartBank);
// NandClass 24 tail: units N-3 to N-1 become all-planes bad on every present die. False when the
// list has no room for the marks.
bool vRM_MarkType24LastSbu(const RemapEnv& env, BadList& list);
// Logs the bad plane blocks per die and plane and pads every plane of a present die up to
// [RDSetting] PerPlaneBad. False when the list has no room for the padding.
bool vRM_CountPlaneBadBlocks(const RemapEnv& env, BadList& list);
// Adds one entry: merged into the first entry of the same die and unit (0), appended (1), or
// refused because the list is full (-1, logged).
int vRM_InsertBadList(u32 entry, BadList& list);
// Fills vDefect and vExtDefect from the list. Entries whose channel or bank lies outside the
// flash or whose die is absent from the die map are dropped and logged.
void vRM_BuildDefRecords(const BadList& list, _VectorInfo& m);
// Fills vSbuInfo: one record per SBU with defect records on a present die, ascending.
void vRM_InitSbuInfo(_VectorInfo& m);
// Fills vExtSbuInfo: one record per SBU of the extended range.
void vRM_InitExtSbuInfo(_VectorInfo& m);
// Replaces the list by the defect list file in the program folder. False when the file is
// missing or unreadable, holds an item that is not a 32-bit hexadecimal number, or holds more
// entries than one page; the list is then empty and the preformat must not go on.
bool vRM_LoadDefListFile(const RemapEnv& env, BadList& list);
// Writes the original-list port log (ERA_, RDT_, L2E_ or FAC_ by the mode bits) when
// DumpPftFile is set.
void vRM_WriteOriginalGdpList(const RemapEnv& env, const BadList& list, u8 pftMode);

// "log/<kind>_<port>_<serial>_<MMDDhhmm>.log" under the program folder, the serial number kept
// to characters that are safe in a file name.
std::filesystem::path vRM_PortLogPath(const RemapEnv& env, std::string_view kind);

inline constexpr const char* kDefListFileName = "ZV_DEF_LIST.log";
