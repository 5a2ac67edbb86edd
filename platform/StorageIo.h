// Storage I/O: open a device path and send one SCSI pass-through request to it. On Linux this is
// SG_IO on a /dev/sg* or /dev/sd* node; on the simulated station the drive behind the path
// answers. Paths that a simulated station has registered are served by it, all others by Linux.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

enum class DataDirection : uint8_t { None, In, Out };

struct ScsiRequest {
    const uint8_t* cdb = nullptr;
    uint8_t cdbLength = 0;  // up to 16
    DataDirection direction = DataDirection::None;
    uint8_t* data = nullptr;  // data in: receives; data out: supplies
    uint32_t dataLength = 0;
    uint32_t timeoutSec = 10;
};

enum class IoStatus : uint8_t {
    Ok,             // the request reached the device and the platform reported no error
    Timeout,        // the device did not answer within the time-out
    RequestFailed,  // the platform could not carry the request out (unplugged, host error, ...)
    Stopped,        // the calling worker was asked to stop before the request went out
};

struct ScsiOutcome {
    IoStatus io = IoStatus::RequestFailed;
    uint8_t scsiStatus = 0;      // 0 good, 2 check condition, ...
    uint8_t sense[32] = {};      // sense data the device returned
    uint8_t senseLength = 0;
    uint32_t bytesMoved = 0;     // data actually transferred
    int osError = 0;             // errno or host/driver status, for the log
};

// An open device. One request at a time per object; different objects run in parallel.
class StorageDevice {
public:
    virtual ~StorageDevice() = default;
    [[nodiscard]] virtual ScsiOutcome Send(const ScsiRequest& request) = 0;
};

// Opens device paths of one kind (Linux nodes, or the drives of a simulated station).
class StorageBackend {
public:
    virtual ~StorageBackend() = default;
    // nullptr when the path cannot be opened; *error then holds an errno-style reason.
    virtual std::unique_ptr<StorageDevice> Open(const std::string& path, int* error) = 0;
};

// The Linux SG_IO backend.
class LinuxStorageBackend : public StorageBackend {
public:
    std::unique_ptr<StorageDevice> Open(const std::string& path, int* error) override;
};

// Opens a path: through the simulated backend that registered its prefix, else through Linux.
std::unique_ptr<StorageDevice> OpenStorage(const std::string& path, int* error = nullptr);

// Registers a backend for every path that starts with prefix (the simulated station uses a
// prefix that no Linux node has, such as "sim:"). The backend is shared; replace with nullptr
// to remove.
void RegisterStorageBackend(const std::string& prefix, std::shared_ptr<StorageBackend> backend);

// Seconds to milliseconds for a time-out, clamped into 32 bits so that a long step's computed
// wait cannot wrap around to a short one.
uint32_t TimeoutMs(uint64_t seconds);

}  // namespace platform
