// The DRAM-profile file and the sorting settings file "DAT/mem.ini" (read-retry table).
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/SortIniScramble.h"
#include "KQLib/settings/StrToInt.h"
#include "KQLib/settings/V_Proc.h"

// Returns whether the file loaded, and nothing about its values: the result is fixed before the
// keys are read, and with a path given the keys are read even after a failed load. An empty path
// returns 0 and leaves the DRAM fields alone.
u8 ReadDramProfileIni(const std::string& path) {
    if (path.empty()) return 0;
    const u8 result = LoadExtraIniText(path) ? 1 : 0;
    char section[32];
    // DramProfile counts from 1 while the sections count from 0: 5 selects DRAM_PROFILE_004. 0
    // selects the same section as 1, DRAM_PROFILE_000.
    std::snprintf(section, sizeof section, "DRAM_PROFILE_%3.3d",
                  AP_INIState.DramProfile ? AP_INIState.DramProfile - 1 : 0);
    auto& s = AP_INIState;
    // The same rules as every settings key: a value its field cannot hold is named and not used,
    // never cut to a byte; a run does not start on it until the file is corrected.
    const std::vector<IniKeyDef> keys = {
        HexKey("DRAM_LPD_TYPE", s.DRAM_LPD_TYPE),      HexKey("DRAM_BURST_TYPE", s.DRAM_BURST_TYPE),
        HexKey("DRAM_ENV_TYPE", s.DRAM_ENV_TYPE),      HexKey("DRAM_DM_RATIO", s.DRAM_DM_RATIO),
        HexKey("DRAM_SYNC_TYPE", s.DRAM_SYNC_TYPE),    HexKey("DRAM_DEN_SIZE", s.DRAM_DEN_SIZE),
        HexKey("DRAM_DQ_WIDTH", s.DRAM_DQ_WIDTH),      HexKey("DRAM_CSB_NUM", s.DRAM_CSB_NUM),
        HexKey("DRAM_INIT_TIME", s.DRAM_INIT_TIME),    HexKey("DRAM_ODT_SET", s.DRAM_ODT_SET),
        HexKey("DRAM_RTT_SET", s.DRAM_RTT_SET),        HexKey("DRAM_ODI_SET", s.DRAM_ODI_SET),
        IntKey("DRAM_PARA_TYPE", s.DRAM_PARA_TYPE, 1), IntKey("DRAM_MCLK_FREQ", s.DRAM_MCLK_FREQ, 2),
        HexKey("DRAM_DCLK_FREQ", s.DRAM_DCLK_FREQ, 1), HexKey("DramSize", s.DramSize),
    };
    // Must come before ReadIniKeys, so that only what this read refuses remains. ReadTmcBlock
    // calls it after its read instead, because it keeps the refusals in a text of its own.
    ForgetRefusalsStoppingStart(IniTextId::Extra);
    // Not passed to ReadIniKeys, yet it has to exist before that call: it gathers the notes while
    // the keys are read, and ShowIniReadNotes then takes them from it.
    IniReadNotes notes;
    ReadIniKeys(section, keys, IniTextId::Extra);
    ShowIniReadNotes("The DRAM-profile file " + path + " holds values that are not used as they stand:",
                     notes, "A run does not start until these lines are corrected in the file.");
    return result;
}

namespace {

constexpr int kRetryKeys = 500;
constexpr size_t kMaxRetryValue = 99;  // characters of a stored retry value

// Empty pieces are dropped: "A5,,3C," gives "A5" and "3C", and an empty text gives no piece.
// ReadRetrySection relies on this when it looks at token[0] without a length test.
std::vector<std::string> SplitAtComma(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find(',', pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) out.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return out;
}

// The read-retry table being built: the bytes of the sections read so far.
struct WorkTable {
    // Starts as zeros, because ReadSORTIni copies the array without regard to length: what lies
    // past the last byte read reaches RetryTable as 0.
    std::array<u8, kRetryTableSize> bytes{};
    // Not reset between sections, so the bytes of a second section follow directly on those of the
    // first.
    size_t length = 0;
};

// Ended is the one result that sets count and lets ReadSORTIni go on. Broken means that the
// message has already been shown.
enum class SectionResult { Ended, NoEndMarker, Broken };

// Reads RR_000.. of one section into the work table; count is the index of the key that ended it.
SectionResult ReadRetrySection(const char* section, bool single, WorkTable& work, int& count) {
    for (int i = 0; i < kRetryKeys; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "RR_%03d", i);
        DebugLogPrint("sTmp1 = %s\n", key);
        // The fallback "X" passes through UnscrambleSortValue like a stored value; the end of the
        // section is decided on the unscrambled text.
        const std::string stored = IniGetText(section, key, "X", IniTextId::Mem);
        DebugLogPrint("stringlength = %d,  sTmp2 = %s\n", static_cast<int>(stored.size()), stored.c_str());
        // Cut, a value would end inside a token, whose bytes would still be taken.
        if (stored.size() > kMaxRetryValue) {
            ShowMessage(StrFormat("[%s] %s holds %zu characters, more than %zu! Please check retry table",
                                  section, key, stored.size(), kMaxRetryValue));
            return SectionResult::Broken;
        }
        const std::string plain = UnscrambleSortValue(stored);
        DebugLogPrint("sTmp2 = %s\n", plain.c_str());
        // single changes the log only; the table is built the same way with or without it.
        if (single) {
            for (size_t p = 0; p < plain.size(); ++p)
                DebugLogPrint("sTmp2[%d] = 0x%X\n", static_cast<int>(p),
                              static_cast<unsigned char>(plain[p]));
            DebugLogPrint("stringlengthcount = %d\n", static_cast<int>(plain.size()));
        }
        // The first seven bytes of this key, kept for the log line below. A shorter entry is
        // logged with zeros, while the table gets just the bytes that were read.
        u8 shown[7] = {};
        int entryBytes = 0;
        for (const std::string& token : SplitAtComma(plain)) {
            DebugLogPrint("DieLocation = %s\n", token.c_str());
            // Only the first character is tested, and the rest of the value is not looked at. With
            // data in RR_000 to RR_004 and "X" in RR_005, count is 5, the number of keys before
            // the marker.
            if (token[0] == 'X') {
                DebugLogPrint("i = %d \n", i);
                count = i;
                return SectionResult::Ended;
            }
            // The token is a hexadecimal number written without its "0x".
            // A number past a byte is no byte of the table: it is never cut to one.
            const std::optional<i32> value = StrToIntChecked("0x" + token);
            // Token "3C" is parsed as 0x3C, or 60, and taken; "1FF" is 511 and refused. The empty
            // result has to be tested first, before value is dereferenced.
            if (!value || *value < 0 || *value > 0xFF) {
                ShowMessage(
                    StrFormat("[%s] %s holds \"%s\", not a hexadecimal byte! Please check retry table",
                              section, key, token.c_str()));
                return SectionResult::Broken;
            }
            // Tested before the write, so a table that is exactly full is still accepted and only
            // the next byte is refused.
            if (work.length >= work.bytes.size()) {
                ShowMessage(
                    StrFormat("[%s] makes the retry table longer than %d bytes! Please check retry table",
                              section, kRetryTableSize));
                return SectionResult::Broken;
            }
            work.bytes[work.length++] = static_cast<u8>(*value);
            if (entryBytes < 7) shown[entryBytes] = static_cast<u8>(*value);
            ++entryBytes;
        }
        DebugLogPrint("[0]:%02X, [1]:%02X, [2]:%02X, [3]:%02X, [4]:%02X, [5]:%02X, [6]:%02X\n", shown[0],
                      shown[1], shown[2], shown[3], shown[4], shown[5], shown[6]);
    }
    return SectionResult::NoEndMarker;
}

// The format has to match the arguments: three without s, four with it, where s stands before r.
// "BIC3", 5 and 2 give "BIC3_005_2"; with "ABC" as s the name is "BIC3_005_ABC_2".
std::string RetrySectionName(const char* format, const char* p, int t, int r, const char* s = nullptr) {
    char name[48];
    if (s)
        std::snprintf(name, sizeof name, format, p, t, s, r);
    else
        std::snprintf(name, sizeof name, format, p, t, r);
    return name;
}

// Each format here takes three arguments, so it must be used without the s argument of
// RetrySectionName. An index other than 1 or 2 gives the plain name.
const char* IndexedFormat(u8 retryTableIndex) {
    if (retryTableIndex == 1) return "%s_%03d_OG_%01d";
    if (retryTableIndex == 2) return "%s_%03d_DAZ_%01d";
    return "%s_%03d_%01d";
}

}  // namespace

// Clears the counts and the table first, so a 0 for an empty path, an unread file or a bad single
// section leaves them empty. With Retrytype 3 the first section is already stored when the second
// is read, so a later 0 can leave that part behind: use the table only after a 1.
u8 ReadSORTIni(const std::string& path) {
    DebugLogPrint("ReadSORT INI  --- iniFile = %s \n", path.c_str());
    auto& r = AP_RDT_Param;
    r.TLCShiftReadCnt = 0;
    r.SLCShiftReadCnt = 0;
    std::memset(r.RetryTable, 0, sizeof r.RetryTable);
    WorkTable work;
    // Retrytype 0 needs no table: it succeeds with both counts at 0, whatever the path is.
    if (r.Retrytype == 0) return 1;

    // Both arrays are zeroed and one byte longer than what is copied, which keeps them terminated.
    // "BIC3ABC" splits into p "BIC3" and s "ABC".
    char p[5] = {};
    char s[4] = {};
    std::memcpy(p, AP_INIState.FlashUniName, 4);
    std::memcpy(s, AP_INIState.FlashUniName + 4, 3);
    p[strnlen(AP_INIState.FlashUniName, 4)] = '\0';
    const int t = AP_Flash.bOPCmdType;

    if (path.empty()) return 0;
    if (!LoadMemIniText(path)) {
        DebugLogPrint("Read Sort ini Fail \n");
        return 0;
    }

    std::vector<std::string> sections;
    // Two sections make up one table here, ending in 1 and 2. Their order is the order of the
    // bytes in the table, and the index applies to the first name only.
    if (r.Retrytype == 3) {
        sections.push_back(RetrySectionName(IndexedFormat(r.RetryTableIndex), p, t, 1));
        sections.push_back(RetrySectionName("%s_%03d_%01d", p, t, 2));
    } else {
        const int rt = r.Retrytype;
        const auto& st = AP_INIState;
        // The first match wins, so the order matters: a nonzero index on a type beginning with
        // "N18A" goes before the eTLC, pMLC and iTLC flags. For other types the index is ignored.
        if (r.RetryTableIndex && std::strncmp(st.FlashBINType, "N18A", 4) == 0)
            sections.push_back(RetrySectionName(IndexedFormat(r.RetryTableIndex), p, t, rt));
        else if (st.IseTLC)
            sections.push_back(RetrySectionName("%s_%03d_eTLC_%01d", p, t, rt));
        else if (st.EnPureMLC)
            sections.push_back(RetrySectionName("%s_%03d_pMLC_%01d", p, t, rt));
        else if (st.IsiTLC)
            sections.push_back(RetrySectionName("%s_%03d_iTLC_%01d", p, t, rt));
        else if (std::strcmp(p, "BIC3") == 0 && r.RTbySize)
            sections.push_back(RetrySectionName("%s_%03d_%s_%01d", p, t, rt, s));
        else
            sections.push_back(RetrySectionName("%s_%03d_%01d", p, t, rt));
    }

    const bool single = sections.size() == 1;
    int total = 0;
    for (size_t k = 0; k < sections.size(); ++k) {
        const char* name = sections[k].c_str();
        if (!IniSectionExists(name, IniTextId::Mem)) {
            ShowMessage(StrFormat("[%s] is not exist! Please check retry table", name));
            return 0;
        }
        DebugLogPrint("ReadSORT INI %s  (O) \n", name);
        int count = 0;
        const SectionResult res = ReadRetrySection(name, single, work, count);
        if (res != SectionResult::Ended) return 0;
        total += count;
        // The entry count is one byte wide: more entries would be sent to the drive as a wrong count.
        if (total > 255) {
            ShowMessage(StrFormat("[%s] holds more than 255 retry entries! Please check retry table", name));
            return 0;
        }
        // Stores the first part of a two-section table. If the sections hold 10 and 7 entries,
        // TLCShiftReadCnt is 10 here and becomes 17 after the second pass, as total runs on.
        if (!single && k == 0) {
            r.TLCShiftReadCnt = static_cast<u8>(total);
            std::memcpy(r.RetryTable, work.bytes.data(), sizeof r.RetryTable);
            continue;
        }
        if (single) r.SLCShiftReadCnt = 0;
        r.TLCShiftReadCnt = static_cast<u8>(total);
        // The amount copied is the size of RetryTable, so kRetryTableSize must not be smaller than
        // that field.
        std::memcpy(r.RetryTable, work.bytes.data(), sizeof r.RetryTable);
    }
    return 1;
}
