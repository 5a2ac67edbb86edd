#include "KQLib/settings/FlashList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <string>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/SectionFlashSetting.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/StrToInt.h"

_FlashRecord tbl_Flash[kMaxFlashRecords];
char tbl_FlashVendorName[kMaxFlashVendors][kFlashVendorNameSize];
i32 tbl_FlashVendorStart[kMaxFlashVendors + 1];
i32 tbl_FlashVendorNum;
i32 tbl_FlashNum;
std::string g_sFlashIniVer;

namespace {

// The classes of the C locale, whatever locale the process runs in.
bool IsSpace(unsigned char c) {
    return c == ' ' || (c >= 0x09 && c <= 0x0D);
}
bool IsTokenChar(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

constexpr const char* kEndMarker = "No";

// A parse builds a complete set of tables here; they replace the live ones only when the whole
// list parsed, so a broken list never leaves the tables half rewritten.
struct FlashTables {
    _FlashRecord records[kMaxFlashRecords];
    char vendorNames[kMaxFlashVendors][kFlashVendorNameSize];
    i32 vendorStart[kMaxFlashVendors + 1];
    i32 vendorNum;
    i32 flashNum;
    std::string version;
};

// Reads a record line field by field, stopping at the first that is missing or does not fit its
// kind; why then names that field.
struct RecordReader {
    const char* cursor;
    i32 consumed = 0;
    std::string why;

    template <typename T>
    bool Int(const char* name, T& field) {
        if (!why.empty()) return false;
        constexpr u64 kMax = std::numeric_limits<T>::max();
        const char* at = cursor + consumed;
        i64 v = 0;
        if (!fn_ParseFlashIntToken(cursor, consumed, v)) {
            char token[kTokenBufferSize] = {};
            i32 n = 0;
            why = fn_GetToken(at, token, &n) ? StrFormat("%s \"%s\" is not a number of 0 to %llu", name,
                                                         token, static_cast<unsigned long long>(kMax))
                                             : StrFormat("%s is missing", name);
            return false;
        }
        // Hexadecimal tokens may use all 32 bits of a 32-bit field.
        if (sizeof(T) == 4 && v < 0) v = static_cast<u32>(v);
        // A number its field cannot hold is never cut to one it can: 257 planes is not 1 plane.
        if (v < 0 || static_cast<u64>(v) > kMax) {
            why = StrFormat("%s %lld is not a number of 0 to %llu", name, static_cast<long long>(v),
                            static_cast<unsigned long long>(kMax));
            return false;
        }
        field = static_cast<T>(v);
        return true;
    }

    template <size_t N>
    bool Text(const char* name, char (&field)[N]) {
        if (!why.empty()) return false;
        const char* at = cursor + consumed;
        if (fn_ParseFlashStringToken(cursor, consumed, field, N)) return true;
        char token[kTokenBufferSize] = {};
        i32 n = 0;
        why = fn_GetToken(at, token, &n)
                  ? StrFormat("%s \"%s\" is longer than %zu characters", name, token, N - 1)
                  : StrFormat("%s is missing", name);
        return false;
    }
};

// Reads the vendor names of [Vendor]; false when the list names more vendors than the tables
// hold or a name longer than they keep.
bool ReadVendors(const ProfileIni& ini, FlashTables& t) {
    for (int i = 0;; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "Name%2.2d", i);
        const std::string name = ini.ReadString("Vendor", key, kEndMarker);
        if (name == kEndMarker) return true;
        if (i >= kMaxFlashVendors) {
            DebugLogPrint("ParseFlashIni more than %d vendors\n", kMaxFlashVendors);
            return false;
        }
        if (name.size() >= kFlashVendorNameSize) {
            DebugLogPrint("ParseFlashIni vendor name %s longer than %d characters\n", name.c_str(),
                          kFlashVendorNameSize - 1);
            return false;
        }
        std::memcpy(t.vendorNames[i], name.c_str(), name.size() + 1);
        t.vendorNum = i + 1;
    }
}

// A flash type is chosen, saved and found again by its name in [FlashSetting] FlashUniName; a
// longer name would be cut there and later find another flash type, or none.
bool NameFitsTheSettings(const _FlashRecord& r) {
    return std::strlen(r.sFlashName) < static_cast<size_t>(kFlashUniNameSize);
}

// Reads every vendor's record lines; false at the first line that does not parse or when the
// list holds more records than the table. Records whose name the settings cannot hold are left
// out, named in refused.
bool ReadRecords(const ProfileIni& ini, FlashTables& t, std::string& refused, std::string& why) {
    i32 j = 0;
    bool ok = true;
    for (int v = 0; ok && v < t.vendorNum; ++v) {
        for (int k = 0;; ++k) {
            char key[16];
            std::snprintf(key, sizeof key, "Name%3.3d", k);
            const std::string line = ini.ReadString(t.vendorNames[v], key, kEndMarker);
            if (line == kEndMarker) {
                t.vendorStart[v + 1] = j;
                break;
            }
            if (j >= kMaxFlashRecords) {
                DebugLogPrint("ParseFlashIni more than %d flash records\n", kMaxFlashRecords);
                ok = false;
                break;
            }
            std::string field;
            if (!ParseFlashRecordLine(line.c_str(), t.records[j], &field)) {
                why = StrFormat("[%s] %s: %s", t.vendorNames[v], key, field.c_str());
                DebugLogPrint("ParseFlashIni %s\n", why.c_str());
                ok = false;
                break;
            }
            if (!NameFitsTheSettings(t.records[j])) {
                DebugLogPrint("ParseFlashIni [%s] %s: the name %s is longer than %d characters; left out\n",
                              t.vendorNames[v], key, t.records[j].sFlashName, kFlashUniNameSize - 1);
                refused += std::string(refused.empty() ? "" : ", ") + t.records[j].sFlashName;
                t.records[j] = {};
                continue;
            }
            ++j;
        }
    }
    t.flashNum = j;
    DebugLogPrint("ParseFlashIni iFlashTotalCount %d\n", j);
    return ok;
}

void Commit(const FlashTables& t) {
    std::memcpy(tbl_Flash, t.records, sizeof tbl_Flash);
    std::memcpy(tbl_FlashVendorName, t.vendorNames, sizeof tbl_FlashVendorName);
    std::memcpy(tbl_FlashVendorStart, t.vendorStart, sizeof tbl_FlashVendorStart);
    tbl_FlashVendorNum = t.vendorNum;
    tbl_FlashNum = t.flashNum;
    g_sFlashIniVer = t.version;
}

}  // namespace

int fn_GetToken(const char* text, char* token, i32* count) {
    char work[kTokenBufferSize] = {};
    int length = 0;
    *count = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (IsSpace(*p)) {
        ++p;
        ++*count;
    }
    const i32 skipped = *count;
    while (IsTokenChar(*p)) {
        if (length == kTokenBufferSize - 1) {
            // Longer than a token may be: no token, and nothing of the run counts as consumed.
            *count = skipped;
            return 0;
        }
        work[length++] = static_cast<char>(*p++);
        ++*count;
    }
    if (length == 0) return 0;
    std::memcpy(token, work, static_cast<size_t>(length) + 1);
    return 1;
}

bool fn_ParseFlashStringToken(const char*& cursor, i32& consumed, char* field, size_t fieldSize) {
    char token[kTokenBufferSize] = {};
    cursor += consumed;
    if (!fn_GetToken(cursor, token, &consumed)) return false;
    const size_t length = std::strlen(token);
    if (length >= fieldSize) return false;
    std::memcpy(field, token, length + 1);
    return true;
}

bool fn_ParseFlashIntToken(const char*& cursor, i32& consumed, i64& value) {
    char token[kTokenBufferSize] = {};
    cursor += consumed;
    if (!fn_GetToken(cursor, token, &consumed)) return false;
    const auto v = StrToIntChecked(token);
    if (!v) return false;
    value = *v;
    return true;
}

bool ParseFlashRecordLine(const char* line, _FlashRecord& r, std::string* why) {
    RecordReader in{line, 0, {}};
    static const char* const kIdNames[] = {"ucFlashID[0]", "ucFlashID[1]", "ucFlashID[2]",
                                           "ucFlashID[3]", "ucFlashID[4]", "ucFlashID[5]"};
    bool ok = in.Text("sFlashName", r.sFlashName) && in.Text("sPartNumber", r.sPartNumber) &&
              in.Int("ucVendor", r.ucVendor) && in.Int("ucCellType", r.ucCellType) &&
              in.Int("ucCENum", r.ucCENum) && in.Int("wBlocks", r.wBlocks) && in.Int("wPages", r.wPages) &&
              in.Int("wPageSizeKB", r.wPageSizeKB) && in.Int("ucLunNum", r.ucLunNum) &&
              in.Int("ucEccMode", r.ucEccMode);
    for (size_t i = 0; i < std::size(r.ucFlashID); ++i) ok = ok && in.Int(kIdNames[i], r.ucFlashID[i]);
    ok = ok && in.Int("wCEExtendBlock", r.wCEExtendBlock) && in.Int("wExtendBlockUnit", r.wExtendBlockUnit) &&
         in.Int("ucPageMapId", r.ucPageMapId) && in.Int("ucFlashIF", r.ucFlashIF) &&
         in.Int("ucPlanes", r.ucPlanes) && in.Int("dwEndurance", r.dwEndurance) &&
         in.Int("bOPCmdType", r.bOPCmdType) && in.Int("ucNandOption", r.ucNandOption) &&
         in.Text("GPIO", r.GPIO) && in.Int("wSpareBytes", r.wSpareBytes);
    if (!ok && why) *why = in.why;
    return ok;
}

bool fn_ParseFlashIni(const char* path, i32* vendorNum, i32* flashNum, std::string* why) {
    const ProfileIni ini{std::string(path)};
    auto next = std::make_unique<FlashTables>();
    next->version = ini.ReadString("Version", "FlashIniVer", "N/A");

    std::string reason;
    if (ini.tooLarge()) reason = StrFormat("the file is larger than %zu bytes", kMaxIniFileBytes);
    // A "[" line that is no header ends the vendor's section: the flash types below it would drop out
    // of the list without a word.
    if (const auto broken = ini.FirstBrokenHeader(); reason.empty() && broken)
        reason = StrFormat(
            "line %zu \"%s\" opens with \"[\" but is no section header: the lines below it "
            "would be read by no section",
            broken->first, broken->second.c_str());
    bool ok = reason.empty() && ReadVendors(ini, *next);
    DebugLogPrint("ParseFlashIni Vendor Count %d\n", next->vendorNum);
    std::string refused;
    ok = ok && next->vendorNum > 0 && ReadRecords(ini, *next, refused, reason);
    if (ok && next->flashNum == 0) {
        DebugLogPrint("ParseFlashIni %s lists no flash type\n", path);
        ok = false;
    }
    if (ok && !refused.empty())
        ShowMessage(
            StrFormat("The flash list %s names flash types longer than %d characters, which the "
                      "settings cannot hold: %s. They are left out of the list.",
                      path, kFlashUniNameSize - 1, refused.c_str()));
    if (ok) Commit(*next);
    if (why) *why = ok ? std::string() : reason;

    *vendorNum = tbl_FlashVendorNum;
    *flashNum = tbl_FlashNum;
    return ok;
}

int fn_SearchFlashTable(const _FlashRecord* list, int count, std::string_view name) {
    if (name.empty()) return -1;
    for (int i = 0; i < count; ++i)
        if (name ==
            std::string_view(list[i].sFlashName, strnlen(list[i].sFlashName, sizeof list[i].sFlashName)))
            return i;
    return -1;
}

int FindFlashRecord(std::string_view name) {
    return fn_SearchFlashTable(tbl_Flash, std::min(tbl_FlashNum, kMaxFlashRecords), name);
}

void ResetFlashList() {
    std::memset(tbl_Flash, 0, sizeof tbl_Flash);
    std::memset(tbl_FlashVendorName, 0, sizeof tbl_FlashVendorName);
    std::memset(tbl_FlashVendorStart, 0, sizeof tbl_FlashVendorStart);
    tbl_FlashVendorNum = 0;
    tbl_FlashNum = 0;
    g_sFlashIniVer.clear();
}
