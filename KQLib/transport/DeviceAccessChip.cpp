// The bridge-chip probe of the device scan.
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/transport/DeviceAccessEnum.h"
#include "KQLib/transport/V_Access.h"

ChipFamilyCode KQ_GetChipID(u8 port) {
    // Family 7 counts as a SATA-path chip, so with the probe off RunDeviceScan clears the bridge
    // flag of each port it binds.
    if (AP_DevSet.EnNoCheckBridge) return kChipNotChecked;
    u8 buffer[512] = {};
    if (VC_STD_Inquiry(port, buffer) != VC_RESULT_DONE) return kChipUnknown;
    DumpRawFile("KQ_GetChipID.raw", buffer, sizeof buffer);
    return MatchChipIdToken(buffer, kInquiryLength);
}
