// Fuzzes the error-log decoder with logs as a drive may send them: any count, any records, any
// length, under varied flash and settings values. The decoder must stay inside the log it is given
// and inside the tables a record names.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/access/GdpErrorLog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    AP_FlashSet.ucChannel = data[0] & 0x0F;
    AP_FlashSet.ucBankNum = data[0] >> 4;
    AP_FlashSet.ucPlanes = data[1] & 0x07;
    AP_FlashSet.ucLunNum = data[1] >> 5;
    AP_FlashSet.wBlocks = static_cast<u16>(data[2] << 4);
    AP_INIState.EnPartialGood = data[3] & 1;
    AP_INIState.DefPercentage = data[3];
    const u8 port = data[4];
    const int count = data[5];
    // An exact-size copy, so that a read past the log is caught by the sanitizer.
    std::vector<u8> log(data + 6, data + size);
    std::string report;
    int code = 0;
    const GdpLogResult r = ParseGDPErrorLog(count, log.data(), log.size(), port, report, &code);
    if (r != GDP_LOG_OK && r != GDP_LOG_TRUNCATED && r != GDP_LOG_BAD_INDEX) __builtin_trap();
    return 0;
}
