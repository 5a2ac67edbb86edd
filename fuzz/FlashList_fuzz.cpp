// Fuzzes the flash-list reading path: any text as a profile file (lookups, edits) and every line
// of it as a flash record line and as token reader input. Nothing may crash, read out of bounds
// or write past a field.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/ProfileIni.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
