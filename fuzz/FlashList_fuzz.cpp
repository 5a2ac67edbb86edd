// Fuzzes the flash-list reading path: any text as a profile file (lookups, edits), every line of
// it as a flash record line and as token reader input, and the same text as the flash list file
// the tool loads. Nothing may crash, read out of bounds or write past a field; a list that loads
// stays within the tables' limits, and one that does not leaves the tables as they were.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/ProfileIni.h"

namespace {

// The list as a file, loaded over the tables of the previous input.
void LoadListFile(const uint8_t* data, size_t size) {
    const std::string path = fuzzsupport::WriteTempFile("Flash.ini", data, size);
    const i32 vendorsBefore = tbl_FlashVendorNum, flashesBefore = tbl_FlashNum;
    i32 vendors = -1, flashes = -1;
    const bool loaded = fn_ParseFlashIni(path.c_str(), &vendors, &flashes);
    if (vendors != tbl_FlashVendorNum || flashes != tbl_FlashNum) __builtin_trap();
    if (!loaded && (vendors != vendorsBefore || flashes != flashesBefore)) __builtin_trap();
    if (vendors < 0 || vendors > kMaxFlashVendors || flashes < 0 || flashes > kMaxFlashRecords)
        __builtin_trap();
    for (i32 v = 0; v < vendors; ++v) {
        if (tbl_FlashVendorStart[v] > tbl_FlashVendorStart[v + 1]) __builtin_trap();
        if (tbl_FlashVendorName[v][kFlashVendorNameSize - 1] != 0) __builtin_trap();
    }
    for (i32 i = 0; i < flashes; ++i)
        if (tbl_Flash[i].sFlashName[sizeof tbl_Flash[i].sFlashName - 1] != 0 ||
            FindFlashRecord(tbl_Flash[i].sFlashName) < 0)
            __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    LoadListFile(data, size);
    const std::string text(reinterpret_cast<const char*>(data), size);
    ProfileIni ini;
    ini.SetText(text);
    for (const std::string& section : ini.ReadSections()) {
        for (const std::string& key : ini.ReadSection(section)) {
            const std::string value = ini.ReadString(section, key, "No");
            _FlashRecord rec{};
            ParseFlashRecordLine(value.c_str(), rec);
            if (rec.sFlashName[sizeof rec.sFlashName - 1] != 0 || rec.GPIO[sizeof rec.GPIO - 1] != 0)
                __builtin_trap();
            ini.ReadInteger(section, key, 0);
        }
    }
    // Token reader straight over the raw text, as a caller walks a line.
    const std::string line = text.substr(0, text.find('\0'));
    const char* pos = line.c_str();
    char token[kTokenBufferSize];
    i32 count = 0;
    while (fn_GetToken(pos, token, &count)) {
        if (std::strlen(token) >= kTokenBufferSize || count <= 0) __builtin_trap();
        pos += count;
    }
    ini.WriteString("Vendor", "Name00", "A");
    if (ini.ReadString("vendor", "name00", "") != "A") __builtin_trap();
    ini.EraseSection("Vendor");
    return 0;
}
