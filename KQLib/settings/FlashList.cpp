#include "KQLib/settings/FlashList.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/SectionFlashSetting.h"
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

template <typename T>
bool IntField(const char*& cursor, i32& consumed, T& field) {
    i64 v = 0;
    if (!fn_ParseFlashIntToken(cursor, consumed, v)) return false;
    field = static_cast<T>(v);
    return true;
}

template <size_t N>
bool TextField(const char*& cursor, i32& consumed, char (&field)[N]) {
    return fn_ParseFlashStringToken(cursor, consumed, field, N);
}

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
bool ReadRecords(const ProfileIni& ini, FlashTables& t, std::string& refused) {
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
            if (!ParseFlashRecordLine(line.c_str(), t.records[j])) {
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

bool ParseFlashRecordLine(const char* line, _FlashRecord& r) {
    const char* cursor = line;
    i32 consumed = 0;
    bool ok = TextField(cursor, consumed, r.sFlashName) && TextField(cursor, consumed, r.sPartNumber) &&
              IntField(cursor, consumed, r.ucVendor) && IntField(cursor, consumed, r.ucCellType) &&
              IntField(cursor, consumed, r.ucCENum) && IntField(cursor, consumed, r.wBlocks) &&
              IntField(cursor, consumed, r.wPages) && IntField(cursor, consumed, r.wPageSizeKB) &&
              IntField(cursor, consumed, r.ucLunNum) && IntField(cursor, consumed, r.ucEccMode);
    for (u8& id : r.ucFlashID) ok = ok && IntField(cursor, consumed, id);
    return ok && IntField(cursor, consumed, r.wCEExtendBlock) &&
           IntField(cursor, consumed, r.wExtendBlockUnit) && IntField(cursor, consumed, r.ucPageMapId) &&
           IntField(cursor, consumed, r.ucFlashIF) && IntField(cursor, consumed, r.ucPlanes) &&
           IntField(cursor, consumed, r.dwEndurance) && IntField(cursor, consumed, r.bOPCmdType) &&
           IntField(cursor, consumed, r.ucNandOption) && TextField(cursor, consumed, r.GPIO) &&
           IntField(cursor, consumed, r.wSpareBytes);
}

bool fn_ParseFlashIni(const char* path, i32* vendorNum, i32* flashNum) {
    const ProfileIni ini{std::string(path)};
    auto next = std::make_unique<FlashTables>();
    next->version = ini.ReadString("Version", "FlashIniVer", "N/A");

    bool ok = ReadVendors(ini, *next);
    DebugLogPrint("ParseFlashIni Vendor Count %d\n", next->vendorNum);
    std::string refused;
    ok = ok && next->vendorNum > 0 && ReadRecords(ini, *next, refused);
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
