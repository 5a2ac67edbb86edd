// Reading a drive's system tables back: the page readers that fetch table pages from the loader
// blocks, the parsers that turn defect, remap, virtual-remap and later-bad pages back into the
// model and a bad-block list, the collector of later-bad blocks recorded in the remap tables, and
// lookups over the model's remap and defect vectors.
//
// Nothing on a page is trusted: every walk stops at the end of the page, and bank and plane
// values that the model cannot hold are skipped and reported.
#pragma once

#include <array>
#include <functional>
#include <span>

#include "KQLib/images/V_RemapTables.h"

inline constexpr u16 LATER_BAD_SIG_HEAD = 0xDCE8;  // bytes E8 DC 55 AA
inline constexpr size_t kLaterBadRecordBytes = 8;

// Page-map index of channel 0's page of each table in the loader block.
enum : u8 {
    kLdrIdxDefect = 4,
    kLdrIdxRemap = 12,
    kLdrIdxVirtRemap = 16,
    kLdrIdxSystem = 20,
    kLdrIdxInfo = 24,
    kLdrIdxLaterBad = 27,
};

void vRM_FillLaterBadSignature(u8* page);
bool vRM_HasLaterBadSignature(std::span<const u8> page);

// ---------------------------------------------------------------------------------------------
// Page readers.

enum class LdrReadResult {
    Ok,             // read done and the drive's status byte non-zero
    ReadFail,       // the read command failed
    StatusCmdFail,  // the status request did not complete
    StatusFail,     // the drive reported status 0
};

// Where the readers get their pages: one page read through the loader (ECC mode 1) followed by a
// status request, the port's two loader-block copies and its page map.
struct LdrTableSource {
    std::function<LdrReadResult(u8 ch, u8 bank, u16 block, u16 page, std::span<u8> out)> readPage;
    u16 loaderBlock[2] = {0xFFFF, 0xFFFF};  // 0xFFFF: no such copy
    std::array<u16, 128> pageMap{};
};

// Reads pages pageMap[index + l] (l = 0 to C - 1) into out (C pages) from the first die, copy 0
// then copy 1, that delivers all of them. False when no die did.
bool vRM_ReadLdrTablePages(const RemapEnv& env, const LdrTableSource& src, u8 index, std::span<u8> out);
// Reads page pageMap[index] into out (one page) from the first die that delivers it.
bool vRM_ReadLdrTablePage(const RemapEnv& env, const LdrTableSource& src, u8 index, std::span<u8> out);

// ---------------------------------------------------------------------------------------------
// Parsers. The work buffer holds C pages, page c for channel c; a page without the expected
// signature is skipped.

// What a parser found wrong on the pages (nothing is repaired; the findings are also logged).
struct TableParseReport {
    bool damaged = false;   // a walk met the page end, or a bank or plane the model cannot hold
    bool listFull = false;  // the bad-block list had no room for an entry
};

void vRM_ParseExistRemapTable(std::span<const u8> work, _VectorInfo& m, TableParseReport* report = nullptr);
void vRM_ParseExistVirtRemapTable(u8 port, std::span<const u8> work, _VectorInfo& m,
                                  TableParseReport* report = nullptr);
// Writes the list from its first entry; returns the entries written and adds the bad plane
// blocks to badCount.
u16 vRM_ParseEarlyBadTable(u8 port, std::span<const u8> work, BadList& list, _VectorInfo& m, u16& badCount,
                           TableParseReport* report = nullptr);
void vRM_ParseExistRemapTableSuperDie(u8 port, std::span<const u8> work, _VectorInfo& m,
                                      TableParseReport* report = nullptr);
void vRM_ParseExistVirtRemapTableSuperDie(std::span<const u8> work, _VectorInfo& m,
                                          TableParseReport* report = nullptr);
u16 vRM_ParseEarlyBadTableSuperDie(std::span<const u8> work, BadList& list, _VectorInfo& m,
                                   TableParseReport* report = nullptr);
// Adds the later-bad blocks that the remap tables record; returns the entries appended.
u16 vRM_ParseLaterBadInRemapTable(u8 port, _VectorInfo& m, BadList& list, TableParseReport* report = nullptr);
u16 vRM_ParseLaterBadTable(u8 port, std::span<const u8> work, BadList& list, _VectorInfo& m,
                           TableParseReport* report = nullptr);
u16 vRM_ParseLaterBadTableSuperDie(std::span<const u8> work, BadList& list, _VectorInfo& m,
                                   TableParseReport* report = nullptr);

// Lookups.
u16 vRM_FindRemapDefectBU(u8 ch, u8 bank, u8 plane, u16 bu, const _VectorInfo& m);
bool vRM_IsEarlyDefect(u8 ch, u8 bank, u8 plane, u16 bu, const _VectorInfo& m);
