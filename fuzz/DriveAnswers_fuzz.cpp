// Fuzzes what bridges and drives answer: a storage device whose every reply (status, sense data,
// data bytes) comes from the input stands behind a USB-bridge port and a SATA port, and the tool
// reads the bridge's INQUIRY texts (the chip token) and capacity, and the drive's IDENTIFY texts
// (model, mode checks of a loader jump) and capacity. Nothing may crash, read past a reply or loop.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/access/V_AccessVerify.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/transport/DeviceAccess.h"
#include "KQLib/transport/DeviceAccessEnum.h"
#include "platform/Clock.h"
#include "platform/StorageIo.h"

namespace {

// The replies, consumed one request at a time: a flags byte (bits 0-1: 0 or 1 carried out, 2
// time-out, 3 request failed; bit 2: check condition with sense data, which a length byte and the
// bytes follow), then for a data-in request a length byte (in units of 8 bytes) and the data.
// When the input runs out, every request fails.
class Replies {
public:
    void Reset(const uint8_t* data, size_t size) {
        std::lock_guard g(mutex_);
        data_ = data;
        size_ = size;
    }

    platform::ScsiOutcome Answer(const platform::ScsiRequest& r) {
        std::lock_guard g(mutex_);
        platform::ScsiOutcome out;
        if (size_ == 0) return out;
        const uint8_t flags = Take();
        static constexpr platform::IoStatus kIo[4] = {platform::IoStatus::Ok, platform::IoStatus::Ok,
                                                      platform::IoStatus::Timeout,
                                                      platform::IoStatus::RequestFailed};
        out.io = kIo[flags & 3];
        if (flags & 4) {
            out.scsiStatus = 2;
            out.senseLength = static_cast<uint8_t>(std::min<size_t>(Take() % 33, size_));
            std::memcpy(out.sense, data_, out.senseLength);
            Skip(out.senseLength);
        }
        if (r.direction == platform::DataDirection::In && r.data) {
            const size_t n = std::min<size_t>({size_t{Take()} * 8, size_, size_t{r.dataLength}});
            std::memcpy(r.data, data_, n);
            Skip(n);
            out.bytesMoved = static_cast<uint32_t>(n);
        } else if (r.direction == platform::DataDirection::Out) {
            out.bytesMoved = r.dataLength;
        }
        return out;
    }

private:
    uint8_t Take() {
        if (size_ == 0) return 0;
        --size_;
        return *data_++;
    }
    void Skip(size_t n) {
        data_ += n;
        size_ -= n;
    }
    std::mutex mutex_;
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

Replies gReplies;

class ReplyDevice : public platform::StorageDevice {
public:
    platform::ScsiOutcome Send(const platform::ScsiRequest& r) override { return gReplies.Answer(r); }
};

class ReplyBackend : public platform::StorageBackend {
public:
    std::unique_ptr<platform::StorageDevice> Open(const std::string&, int* error) override {
        if (error) *error = 0;
        return std::make_unique<ReplyDevice>();
    }
};

constexpr u8 kUsbPort = 0;
constexpr u8 kSataPort = 1;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::VirtualClock clock;  // the mode checks' polls take no time
    static const bool registered = [] {
        platform::RegisterStorageBackend("fuzzreply:", std::make_shared<ReplyBackend>());
        return true;
    }();
    (void)registered;
    platform::SetClock(&clock);
    for (u8 port : {kUsbPort, kSataPort}) {
        AP_Instance[port] = {};
        SetPortDevicePath(port, port == kUsbPort ? "fuzzreply:usb" : "fuzzreply:sata");
        AP_INIState.PortCmdTimeOut[port] = 10;
    }
    AP_Instance[kUsbPort].bUsbBridge = 1;
    gReplies.Reset(data, size);

    // The bridge: its INQUIRY answer names the chip; its capacity comes from READ CAPACITY.
    KQ_GetChipID(kUsbPort);
    VA_GetCapacity(kUsbPort);

    // The drive: IDENTIFY's model text and capacity, and the model checks after a loader jump.
    u8 identify[512] = {};
    if (VP_IdentifyDevice(kSataPort, identify, 1)) {
        char model[kModelTextSize];
        IdentifyModelText(identify, model);
        if (std::strlen(model) > 40) __builtin_trap();
    }
    VA_GetCapacity(kSataPort);
    VA_JumpToLoader(kSataPort, kJumpEventLoader);

    // The token match over the raw input as an INQUIRY answer of any length.
    MatchChipIdToken(data, size);
    gReplies.Reset(nullptr, 0);
    return 0;
}
