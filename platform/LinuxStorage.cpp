// SG_IO pass-through on Linux block (/dev/sd*) and generic (/dev/sg*) nodes.
#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Clock.h"
#include "platform/StorageIo.h"

namespace platform {

namespace {

constexpr unsigned kDidTimeOut = 0x03;       // host status: command timed out
constexpr unsigned kDriverTimeout = 0x06;    // driver status: timed out

// Owns the descriptor from construction on and closes it exactly when the object dies, so a device
// must outlive its last Send.
class LinuxDevice : public StorageDevice {
public:
    explicit LinuxDevice(int fd) : fd_(fd) {}
    ~LinuxDevice() override { ::close(fd_); }

    ScsiOutcome Send(const ScsiRequest& r) override {
        ScsiOutcome out;
        // The stop request is looked at once, before the ioctl; after that Send blocks until the
        // ioctl returns.
        if (StopRequested()) {
            out.io = IoStatus::Stopped;
            return out;
        }
        sg_io_hdr_t h;
        std::memset(&h, 0, sizeof h);
        // The header points into this zero-filled copy, so it must stay alive until the ioctl is
        // done.
        unsigned char cdb[16] = {};
        const uint8_t len = r.cdbLength > 16 ? 16 : r.cdbLength;
        if (r.cdb) std::memcpy(cdb, r.cdb, len);
        h.interface_id = 'S';
        h.cmdp = cdb;
        h.cmd_len = len;
        h.dxfer_direction = r.direction == DataDirection::In    ? SG_DXFER_FROM_DEV
                            : r.direction == DataDirection::Out ? SG_DXFER_TO_DEV
                                                                : SG_DXFER_NONE;
        // A missing buffer or zero length overrides the requested direction, so the kernel never
        // gets a data phase without memory behind it.
        if (r.dataLength == 0 || r.data == nullptr) h.dxfer_direction = SG_DXFER_NONE;
        h.dxferp = h.dxfer_direction == SG_DXFER_NONE ? nullptr : r.data;
        h.dxfer_len = h.dxfer_direction == SG_DXFER_NONE ? 0 : r.dataLength;
        h.sbp = out.sense;
        h.mx_sb_len = sizeof out.sense;
        h.timeout = TimeoutMs(r.timeoutSec);
        if (::ioctl(fd_, SG_IO, &h) < 0) {
            out.osError = errno;
            out.io = errno == ETIMEDOUT ? IoStatus::Timeout : IoStatus::RequestFailed;
            return out;
        }
        out.scsiStatus = h.status;
        out.senseLength = h.sb_len_wr;
        // resid counts the bytes that were not moved: 512 requested with resid 112 gives 400. A
        // resid above the length gives 0 instead of wrapping.
        const int resid = h.resid < 0 ? 0 : h.resid;
        out.bytesMoved = h.dxfer_len > static_cast<unsigned>(resid) ? h.dxfer_len - resid : 0;
        // A successful ioctl can still carry a transport failure in these fields. The mask drops
        // the high driver bits, so 0x16 counts as 0x06.
        if (h.host_status == kDidTimeOut || (h.driver_status & 0x0F) == kDriverTimeout) {
            out.io = IoStatus::Timeout;
            out.osError = ETIMEDOUT;
        } else if (h.host_status != 0) {
            out.io = IoStatus::RequestFailed;
            // The added bit keeps host codes apart from errno values: host status 1 is logged as
            // 0x10001.
            out.osError = 0x10000 | h.host_status;
        } else {
            // Ok covers the transport alone; a check condition also lands here, so callers must
            // read scsiStatus and the sense data.
            out.io = IoStatus::Ok;
        }
        return out;
    }

private:
    int fd_;
};

}  // namespace

std::unique_ptr<StorageDevice> LinuxStorageBackend::Open(const std::string& path, int* error) {
    int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno;
        return nullptr;
    }
    return std::make_unique<LinuxDevice>(fd);
}

}  // namespace platform
