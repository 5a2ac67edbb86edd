#include "KQLib/access/V_AccessIdentify.h"

#include <array>
#include <cstring>

#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/records/KQProtocol.h"
#include "KQLib/settings/LibUtil.h"
#include "KQLib/transport/V_Access.h"

namespace {
constexpr size_t kDeviceInfoReplyBytes = 8 * 512;  // the reply's 8 sectors
constexpr size_t kIdentifySectorBytes = 512;
}  // namespace

bool VA_Identify(u8 port, void* buffer, u32 sectors) {
    return VC_STD_Identify(port, buffer, sectors) == VC_RESULT_DONE;
}

bool VP_IdentifyDevice(u8 port, void* buffer, u32 sectors) {
    return VA_Identify(port, buffer, sectors);
}

bool VA_ReadDriveIdentify(u8 port, u8* identify512) {
    if (!VA_UsbCommandPath(port)) return VA_Identify(port, identify512, 1);
    namespace di = device_info;
    std::array<u8, kDeviceInfoReplyBytes> info{};
    if (VC_SYS_GetDeviceInfo(port, info.data()) != VC_RESULT_DONE) return false;
    std::memset(identify512, 0, kIdentifySectorBytes);
    std::memcpy(identify512 + 20, info.data() + di::kSerialAt, 20);
    std::memcpy(identify512 + 46, info.data() + di::kFirmwareAt, 8);
    std::memcpy(identify512 + 54, info.data() + di::kModelAt, 40);
    std::memcpy(identify512 + 216, info.data() + di::kWwnAt, 8);
    return true;
}

void IdentifyModelText(const u8* identify512, char (&text)[kModelTextSize]) {
    std::memset(text, 0, sizeof text);
    constexpr size_t kModelOffset = 54, kModelBytes = 40;
    std::memcpy(text, identify512 + kModelOffset, kModelBytes);
    SwapBytePairs(reinterpret_cast<u8*>(text), kModelBytes);
}
