// The flash list: the catalogue of flash types the tool can program ("Flash.ini" beside the
// program), parsed into process-wide tables that the flash choice, the flash auto-detect and
// the flash-type globals read. The windows call this unit; it holds no window code.
//
// File layout (profile rules: names without regard to case, values trimmed):
//   [Version]  FlashIniVer=<text>
//   [Vendor]   Name00=<vendor>, Name01=... up to the first missing key or the value "No"
//   [<vendor>] Name000=<record line>, Name001=... up to the first missing key or "No"
// A record line is 26 tokens of letters and digits separated by white space.
#pragma once

#include <string>
#include <string_view>

#include "KQLib/records/KQTypes.h"

inline constexpr int kMaxFlashRecords = 500;
inline constexpr int kMaxFlashVendors = 50;
inline constexpr int kFlashVendorNameSize = 20;  // at most 19 characters
inline constexpr int kTokenBufferSize = 80;      // tokens of at most 79 characters
inline constexpr int kFlashRecordTokens = 26;

// One flash type, fields in the order of the record line's tokens.
struct _FlashRecord {
    char sFlashName[32];  // the key a record is found by; its first four characters are the flash code
    char sPartNumber[32];
    u8 ucVendor;    // 0 Micron, 1 Samsung, 2 Toshiba, 3 Hynix, 4 Intel, 5 SanDisk, 6 YMTC
    u8 ucCellType;  // 0 SLC, 1 MLC, 2 TLC, 3 QLC
    u8 ucCENum;     // chip enables per package
    u16 wBlocks;    // blocks per CE
    u16 wPages;     // pages per block
    u16 wPageSizeKB;
    u8 ucLunNum;  // LUNs per CE
    u8 ucEccMode;
    u8 ucFlashID[6];
    u16 wCEExtendBlock;
    u16 wExtendBlockUnit;
    u8 ucPageMapId;  // 1 even-pages map, 2 odd-pages map, other identity
    u8 ucFlashIF;    // interface type 0-10
    u8 ucPlanes;     // planes per LUN
    u32 dwEndurance;
    u8 bOPCmdType;
    u8 ucNandOption;
    char GPIO[6];
    u16 wSpareBytes;
};

// The tables of the list last parsed whole (zero until then).
extern _FlashRecord tbl_Flash[kMaxFlashRecords];
extern char tbl_FlashVendorName[kMaxFlashVendors][kFlashVendorNameSize];
// Vendor v's records are tbl_Flash[tbl_FlashVendorStart[v]] up to tbl_FlashVendorStart[v + 1].
extern i32 tbl_FlashVendorStart[kMaxFlashVendors + 1];
extern i32 tbl_FlashVendorNum;
extern i32 tbl_FlashNum;
// [Version] FlashIniVer of that list ("N/A" when it has none).
extern std::string g_sFlashIniVer;

// Takes the next token from text: skips white space (blank, tab, LF, VT, FF, CR), then collects
// the run of ASCII letters and digits. count = characters skipped plus collected. Returns 1 and
// writes the token and its zero into token (80 bytes) when one was collected; otherwise returns
// 0 and leaves token as it was. A run longer than 79 characters is no token (count then covers
// the white space only).
int fn_GetToken(const char* text, char* token, i32* count);

// Field readers over one record line: each moves cursor on by the last consumed count, reads the
// next token and replaces consumed by the count of that read. False (field unchanged) when there
// is no token, when the token does not fit the text field (fieldSize counts the zero), or when a
// numeric token is not a number.
bool fn_ParseFlashStringToken(const char*& cursor, i32& consumed, char* field, size_t fieldSize);
bool fn_ParseFlashIntToken(const char*& cursor, i32& consumed, i64& value);

// Parses one record line into rec. False when the line is malformed (rec is then partly filled):
// a token missing, a text longer than its field, or a number that is none or that its field
// cannot hold (never cut to fit); why then names the field.
bool ParseFlashRecordLine(const char* line, _FlashRecord& rec, std::string* why = nullptr);

// Parses the flash list at path (used as given). True when it names at least one vendor and one
// flash type and every record line parsed within the limits; the tables are then replaced as a
// whole. A flash type whose name is longer than [FlashSetting] FlashUniName holds (9 characters)
// is left out, with a message. On failure the tables stay as they were, and why (when given) names
// the record line and its field that refused the list ("[Micron] Name003: ucPlanes 257 does not
// fit its field (0 to 255)"), or says the file is too large; it is empty when nothing more is
// known. vendorNum and flashNum receive the counts of the tables as they stand afterwards.
bool fn_ParseFlashIni(const char* path, i32* vendorNum, i32* flashNum, std::string* why = nullptr);

// Index of the first of the first count records of list whose flash name equals name exactly
// (byte-wise, case-sensitive); -1 when none does. An empty name names no flash type, so it never
// finds an unused (all-zero) record.
int fn_SearchFlashTable(const _FlashRecord* list, int count, std::string_view name);
// Index of the record named exactly name among the tables' records, or -1.
int FindFlashRecord(std::string_view name);

// Empties the tables (tests, start-up).
void ResetFlashList();
