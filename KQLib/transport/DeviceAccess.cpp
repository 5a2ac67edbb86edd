#include "KQLib/transport/DeviceAccess.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/transport/AtaSense.h"
#include "platform/Clock.h"
#include "platform/StorageIo.h"

namespace {

constexpr u8 kScsiCheckCondition = 0x02;
constexpr u8 kSenseNoSense = 0x00;
constexpr u8 kSenseRecoveredError = 0x01;

// An ATA PASS-THROUGH block asking for the return-response information (protocol 15).
bool IsReturnResponse(const u8* cdb, u8 cdbLength) {
    if (cdbLength >= 12 && cdb[0] == 0xA1) return ((cdb[1] >> 1) & 0x0F) == 15;
    if (cdbLength >= 16 && cdb[0] == 0x85) return ((cdb[1] >> 1) & 0x0F) == 15;
    return false;
}

// The drive answers a return-response request with the ATA registers in its sense data; the
// callers read them from the head of their buffer as the ATA status return descriptor (byte 13 is
// the ATA status). A reply without them leaves the buffer as it was.
void CopyAtaStatusReturn(const u8 (&ata)[kAtaStatusReturnBytes], u8* buffer, u32 length) {
    std::memcpy(buffer, ata, std::min<u32>(kAtaStatusReturnBytes, length));
}

int LastError(const platform::ScsiOutcome& out) {
    if (out.io == platform::IoStatus::Stopped) return ECANCELED;
    return out.osError ? out.osError : EIO;
}

// A port's stop request. Every command asks whether its port is stopped, so the answer is a flag
// read without a lock; the lock only orders the changes (a request, a new source for the next
// run) with the tokens handed out. Each port's record sits on cache lines of its own, so that
// ports asking at once never make each other's lines move between processors.
struct alignas(64) PortStop {
    std::mutex mutex;
    std::stop_source source;
    std::atomic<bool> requested{false};
};
PortStop gPortStop[kMaxPorts];

}  // namespace

int ReadSCSICommandWithTimeOutValue(const char* path, const u8* cdb, u8 cdbLength, void* buffer, u32 length,
                                    u32* transferred, u32 timeoutSec) {
    int openError = 0;
    auto device = platform::OpenStorage(path, &openError);
    if (!device) {
        DebugLogPrint("ReadSCSICommandWithTimeOutValue(INVALID_HANDLE_VALUE) = %s\r\n", path);
        return 0;
    }
    return ReadSCSICommandOnDevice(device.get(), cdb, cdbLength, buffer, length, transferred, timeoutSec);
}

int ReadSCSICommandOnDevice(platform::StorageDevice* device, const u8* cdb, u8 cdbLength, void* buffer,
                            u32 length, u32* transferred, u32 timeoutSec) {
    // Some bridges cannot move a single byte, so one byte travels as two.
    u8 pair[2] = {};
    u8* data = length == 1 ? pair : static_cast<u8*>(buffer);
    platform::ScsiRequest request;
    request.cdb = cdb;
    request.cdbLength = cdbLength;
    request.direction = length ? platform::DataDirection::In : platform::DataDirection::None;
    request.data = data;
    request.dataLength = length == 1 ? 2 : length;
    request.timeoutSec = timeoutSec;
    const platform::ScsiOutcome out = device->Send(request);
    if (length == 1) static_cast<u8*>(buffer)[0] = pair[0];
    if (transferred) *transferred = out.bytesMoved;
    u8 ata[kAtaStatusReturnBytes] = {};
    const bool ataReturned = AtaStatusReturn(out.sense, out.senseLength, ata);
    const bool returnResponse = IsReturnResponse(cdb, cdbLength);
    if (returnResponse && ataReturned && length >= 1)
        CopyAtaStatusReturn(ata, static_cast<u8*>(buffer), length);

    if (out.io != platform::IoStatus::Ok) {
        DebugLogPrint("LastError(ReadSCSICommandWithTimeOutValue)[1] = %d\r\n", LastError(out));
        return 0;
    }
    if (out.scsiStatus == 0) return 1;
    if (out.scsiStatus != kScsiCheckCondition) {
        DebugLogPrint("SCSI Status Fail = %d\n", out.scsiStatus);
        return 0;
    }
    // A check condition is judged by its sense data: no sense and recovered errors (which include
    // the registers an ATA pass-through returns on request) leave the data good, unless the ATA
    // status returned with them reports an error. The registers a return-response request brings
    // are those of the command before it, which its caller judges.
    const SenseCodes sense = DecodeSense(out.sense, out.senseLength);
    if (sense.present && (sense.key == kSenseNoSense || sense.key == kSenseRecoveredError)) {
        if (ataReturned && !returnResponse && (ata[kAtaReturnStatus] & kAtaStatusErr)) {
            DebugLogPrint("ATA Status Fail = %02Xh, Error = %02Xh\r\n", ata[kAtaReturnStatus],
                          ata[kAtaReturnError]);
            return 0;
        }
        return 1;
    }
    if (sense.present)
        DebugLogPrint("SCSI Sense Fail = %d, Key = %Xh, ASC = %02Xh, ASCQ = %02Xh\r\n", out.scsiStatus,
                      sense.key, sense.asc, sense.ascq);
    else
        DebugLogPrint("SCSI Sense Fail = %d, no sense data\r\n", out.scsiStatus);
    return 0;
}

int WriteSCSICommandWithTimeOutValue(const char* path, const u8* cdb, u8 cdbLength, const void* buffer,
                                     u32 length, u32* transferred, u32 timeoutSec) {
    int openError = 0;
    auto device = platform::OpenStorage(path, &openError);
    if (!device) {
        DebugLogPrint("WriteSCSICommandWithTimeOutValue(INVALID_HANDLE_VALUE) = %s\r\n", path);
        return 0;
    }
    return WriteSCSICommandOnDevice(device.get(), cdb, cdbLength, buffer, length, transferred, timeoutSec);
}

int WriteSCSICommandOnDevice(platform::StorageDevice* device, const u8* cdb, u8 cdbLength, const void* buffer,
                             u32 length, u32* transferred, u32 timeoutSec) {
    // The data buffer is only read by a data-out request; the storage interface takes one pointer
    // for both directions.
    u8 pair[2] = {length == 1 ? static_cast<const u8*>(buffer)[0] : u8{0}, 0};
    platform::ScsiRequest request;
    request.cdb = cdb;
    request.cdbLength = cdbLength;
    request.direction = length ? platform::DataDirection::Out : platform::DataDirection::None;
    request.data = length == 1 ? pair : const_cast<u8*>(static_cast<const u8*>(buffer));
    request.dataLength = length == 1 ? 2 : length;
    request.timeoutSec = timeoutSec;
    const platform::ScsiOutcome out = device->Send(request);
    if (transferred) *transferred = out.bytesMoved;
    if (out.io == platform::IoStatus::Ok && out.scsiStatus != 0) {
        DebugLogPrint("SCSI Status Fail = %d\n", out.scsiStatus);
        return 0;
    }
    if (out.io != platform::IoStatus::Ok) {
        DebugLogPrint("LastError(WriteSCSICommandWithTimeOutValue)[1] = %d (TO:%d) CDB[5]=%Xh\r\n",
                      LastError(out), static_cast<int>(timeoutSec), cdbLength > 5 ? cdb[5] : 0);
        return 0;
    }
    return 1;
}

int ATAPathThrough(u8 port, u8 direction, const u8* cdb, u8 cdbLength, void* buffer, u32 length) {
    if (port >= kMaxPorts) return PT_NO_PATH;
    if (PortStopRequested(port) || platform::StopRequested()) {
        DebugLogPrint("Port(%d) stopped: command not sent\r\n", port + 1);
        return PT_FAILED;
    }
    return SendOnPortDevice(port, direction != 0, cdb, cdbLength, buffer, length,
                            AP_INIState.PortCmdTimeOut[port]);
}

void RequestPortStop(u8 port) {
    if (port >= kMaxPorts) return;
    PortStop& p = gPortStop[port];
    std::lock_guard g(p.mutex);
    p.requested.store(true, std::memory_order_release);
    p.source.request_stop();
}

void ResetPortStop(u8 port) {
    if (port >= kMaxPorts) return;
    PortStop& p = gPortStop[port];
    std::lock_guard g(p.mutex);
    p.source = std::stop_source();
    p.requested.store(false, std::memory_order_release);
}

bool PortStopRequested(u8 port) {
    return port < kMaxPorts && gPortStop[port].requested.load(std::memory_order_acquire);
}

std::stop_token PortStopToken(u8 port) {
    if (port >= kMaxPorts) return {};
    PortStop& p = gPortStop[port];
    std::lock_guard g(p.mutex);
    return p.source.get_token();
}
