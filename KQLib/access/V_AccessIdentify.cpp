#include "KQLib/access/V_AccessIdentify.h"

#include <cstring>

#include "KQLib/settings/LibUtil.h"
#include "KQLib/transport/V_Access.h"

bool VA_Identify(u8 port, void* buffer, u32 sectors) {
    return VC_STD_Identify(port, buffer, sectors) == VC_RESULT_DONE;
}

bool VP_IdentifyDevice(u8 port, void* buffer, u32 sectors) {
    return VA_Identify(port, buffer, sectors);
}

void IdentifyModelText(const u8* identify512, char (&text)[kModelTextSize]) {
    std::memset(text, 0, sizeof text);
    constexpr size_t kModelOffset = 54, kModelBytes = 40;
    std::memcpy(text, identify512 + kModelOffset, kModelBytes);
    SwapBytePairs(reinterpret_cast<u8*>(text), kModelBytes);
}
