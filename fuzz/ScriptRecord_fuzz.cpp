// Fuzzes the script record a controlling program sends: any bytes as a stream of frames (a 32-bit
// little-endian length, then the record), each frame's record decoded, checked, logged and applied.
// Nothing may crash or write outside the settings record; a refused record changes nothing and
// says why, an accepted one encodes back to the same bytes, and applying it changes only what it
// names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/run/ScriptProfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static _AP_INIState before;
    std::span<const u8> stream(data, size);
    for (int frame = 0; frame < 8 && stream.size() >= kScriptFrameHeaderSize; ++frame) {
        const u32 length = ScriptFrameLength(stream.data());
        stream = stream.subspan(kScriptFrameHeaderSize);
        // The receiver ends the connection on a length outside the record's bounds; the decoder
        // still sees what a shorter or longer record would be.
        const size_t take = std::min<size_t>(length, stream.size());
        const std::span<const u8> record = stream.first(take);
        stream = stream.subspan(take);

        ScriptProfile p;
        std::string error;
        before = AP_INIState;
        if (!DecodeScriptProfile(record, &p, &error)) {
            if (error.empty()) __builtin_trap();
            continue;
        }
        if (record.size() < kScriptMinSize || record.size() > kScriptMaxSize) __builtin_trap();
        const std::vector<u8> again = EncodeScriptProfile(p);
        // Padding bytes travel as zeros; everything else must come back as it arrived.
        for (size_t i = 0; i < record.size(); ++i) {
            const bool padding = i == 11 || (i >= 21 && i < kScriptFixedSize);
            if (!padding && again.at(i) != record[i]) __builtin_trap();
        }
        if (again.size() != record.size()) __builtin_trap();
        LogScriptProfile(p);
        ApplyScriptProfile(p);
        // A record of nothing but "keep" changes nothing.
        ScriptProfile keep;
        if (EncodeScriptProfile(keep) == again && std::memcmp(&before, &AP_INIState, sizeof before) != 0)
            __builtin_trap();
    }
    return 0;
}
