/*
 * Decodes SCSI sense data in its fixed and descriptor formats. DecodeSense extracts the sense
 * codes, and AtaStatusReturn delivers the ATA registers in one descriptor layout for either
 * format. Both choose the format by the response code and check the length before they read
 * further bytes, so short or unknown data gives an empty result.
 */
#include "KQLib/transport/AtaSense.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u8 kFixedCurrent = 0x70, kFixedDeferred = 0x71;
constexpr u8 kDescriptorCurrent = 0x72, kDescriptorDeferred = 0x73;
constexpr u8 kAtaReturnLength = 0x0C;
constexpr u8 kAscqAtaInformation = 0x1D;  // ASC 00: ATA PASS-THROUGH INFORMATION AVAILABLE

u8 ResponseCode(const u8* sense, u32 length) {
    return length ? static_cast<u8>(sense[0] & 0x7F) : 0;
}

bool FixedFormat(u8 code) {
    return code == kFixedCurrent || code == kFixedDeferred;
}

bool DescriptorFormat(u8 code) {
    return code == kDescriptorCurrent || code == kDescriptorDeferred;
}

}  // namespace

SenseCodes DecodeSense(const u8* sense, u32 length) {
    const u8 code = ResponseCode(sense, length);
    if (FixedFormat(code) && length >= 14)
        return {true, static_cast<u8>(sense[2] & 0x0F), sense[12], sense[13]};
    if (DescriptorFormat(code) && length >= 4)
        return {true, static_cast<u8>(sense[1] & 0x0F), sense[2], sense[3]};
    return {};
}

// The output is zeroed first, so it holds only zeros when the result is false.
bool AtaStatusReturn(const u8* sense, u32 length, u8 (&descriptor)[kAtaStatusReturnBytes]) {
    std::memset(descriptor, 0, sizeof descriptor);
    const u8 code = ResponseCode(sense, length);
    if (DescriptorFormat(code) && length >= 8) {
        const u32 end = std::min<u32>(length, 8u + sense[7]);
        // size is at least 2, so the walk always advances. With 22 bytes and sense[7] at 14, a
        // 14-byte descriptor at 8 ends exactly at 22 and is accepted.
        for (u32 at = 8; at + 2 <= end;) {
            const u32 size = 2u + sense[at + 1];
            if (sense[at] == kAtaStatusReturnCode && size >= kAtaStatusReturnBytes && at + size <= end) {
                std::memcpy(descriptor, sense + at, kAtaStatusReturnBytes);
                return true;
            }
            at += size;
        }
        return false;
    }
    if (FixedFormat(code) && length >= 14 && sense[12] == 0x00 && sense[13] == kAscqAtaInformation) {
        // Fixed sense has no room for the upper count and LBA bytes, so 4, 6, 8 and 10 stay 0.
        descriptor[0] = kAtaStatusReturnCode;
        descriptor[1] = kAtaReturnLength;
        descriptor[2] = (sense[8] & 0x80) ? 1 : 0;
        descriptor[kAtaReturnError] = sense[3];
        descriptor[5] = sense[6];
        descriptor[7] = sense[9];
        descriptor[9] = sense[10];
        descriptor[11] = sense[11];
        descriptor[12] = sense[5];
        descriptor[kAtaReturnStatus] = sense[4];
        return true;
    }
    return false;
}
