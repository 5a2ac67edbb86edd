// A recording drive for the vendor command wrappers: it takes every pass-through request sent to
// "rec:<port>", rebuilds the vendor commands from them (command sector plus data phase on SATA,
// the 12-byte block on a bridge) and answers data-in requests from a script.
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/transport/V_Access.h"
#include "platform/StorageIo.h"

namespace testsupport {

struct SentVendorCmd {
    std::vector<u8> block;  // 80 bytes on SATA (zero past the form), the command block on a bridge
    bool dataIn = false;
    u32 sectors = 0;
    std::vector<u8> dataOut;
    u8 opcode() const { return block.size() > 2 ? block[2] : 0; }
};

class VcRecorder {
public:
    // Answers a vendor command's data-in phase; false fails that request.
    using Reply = std::function<bool(const SentVendorCmd& cmd, u8* data, u32 length)>;
    // Answers the standard ATA commands (CDB 0xA1 whose LBA mid/high are not the vendor
    // signature); false fails the request.
    using AtaReply = std::function<bool(const u8* cdb, u8* data, u32 length)>;

    explicit VcRecorder(u8 port, bool usb = false);
    ~VcRecorder();

    void SetReply(Reply r) { shared_->reply = std::move(r); }
    void SetAtaReply(AtaReply r) { shared_->ataReply = std::move(r); }
    // Fails every request from now on.
    void SetBroken(bool broken) { shared_->broken = broken; }
    const std::vector<SentVendorCmd>& sent() const { return shared_->sent; }
    std::vector<std::vector<u8>>& ataCdbs() { return shared_->ataCdbs; }
    void Clear() {
        shared_->sent.clear();
        shared_->ataCdbs.clear();
    }

    struct Shared {
        bool usb = false;
        bool broken = false;
        Reply reply;
        AtaReply ataReply;
        std::vector<SentVendorCmd> sent;
        std::vector<std::vector<u8>> ataCdbs;
    };

private:
    u8 port_;
    std::string path_;
    std::shared_ptr<Shared> shared_;
};

namespace vcrecorder_detail {

using platform::DataDirection;
using platform::IoStatus;
using platform::ScsiOutcome;
using platform::ScsiRequest;

inline std::map<u8, std::weak_ptr<VcRecorder::Shared>>& Ports() {
    static std::map<u8, std::weak_ptr<VcRecorder::Shared>> p;
    return p;
}

inline ScsiOutcome Handle(VcRecorder::Shared& s, const ScsiRequest& rq) {
    ScsiOutcome out;
    if (s.broken) return out;
    const u8* cdb = rq.cdb;
    if (s.usb) {
        SentVendorCmd cmd;
        cmd.block.assign(cdb, cdb + rq.cdbLength);
        cmd.dataIn = rq.direction == DataDirection::In;
        cmd.sectors = rq.dataLength / 512;
        if (rq.direction == DataDirection::Out) cmd.dataOut.assign(rq.data, rq.data + rq.dataLength);
        s.sent.push_back(cmd);
        if (cmd.dataIn && !(s.reply && s.reply(cmd, rq.data, rq.dataLength))) return out;
    } else {
        const u16 lbaSig = static_cast<u16>(cdb[6] | cdb[7] << 8);
        if (cdb[0] != 0xA1 || lbaSig != kVcLbaSignature) {
            s.ataCdbs.emplace_back(cdb, cdb + rq.cdbLength);
            if (!s.ataReply || !s.ataReply(cdb, rq.data, rq.dataLength)) return out;
        } else if (cdb[5] == 0xFF) {
            SentVendorCmd cmd;
            cmd.block.assign(rq.data, rq.data + kVendorCmdBlockMax);
            s.sent.push_back(cmd);
        } else {
            SentVendorCmd& cmd = s.sent.back();
            cmd.dataIn = rq.direction == DataDirection::In;
            cmd.sectors = rq.dataLength / 512;
            if (!cmd.dataIn) cmd.dataOut.assign(rq.data, rq.data + rq.dataLength);
            if (cmd.dataIn && !(s.reply && s.reply(cmd, rq.data, rq.dataLength))) return out;
        }
    }
    out.io = IoStatus::Ok;
    out.bytesMoved = rq.dataLength;
    return out;
}

class Device : public platform::StorageDevice {
public:
    explicit Device(std::shared_ptr<VcRecorder::Shared> s) : s_(std::move(s)) {}
    ScsiOutcome Send(const ScsiRequest& rq) override { return Handle(*s_, rq); }

private:
    std::shared_ptr<VcRecorder::Shared> s_;
};

class Backend : public platform::StorageBackend {
public:
    std::unique_ptr<platform::StorageDevice> Open(const std::string& path, int* error) override {
        auto it = Ports().find(static_cast<u8>(std::stoi(path.substr(4))));
        if (it == Ports().end() || it->second.expired()) {
            *error = 2;
            return nullptr;
        }
        return std::make_unique<Device>(it->second.lock());
    }
};

}  // namespace vcrecorder_detail

inline VcRecorder::VcRecorder(u8 port, bool usb) : port_(port), shared_(std::make_shared<Shared>()) {
    shared_->usb = usb;
    static bool registered = false;
    if (!registered) {
        platform::RegisterStorageBackend("rec:", std::make_shared<vcrecorder_detail::Backend>());
        registered = true;
    }
    vcrecorder_detail::Ports()[port] = shared_;
    path_ = "rec:" + std::to_string(port);
    AP_Instance[port] = {};
    SetPortDevicePath(port, path_.c_str());
    AP_Instance[port].bUsbBridge = usb;
}

inline VcRecorder::~VcRecorder() {
    vcrecorder_detail::Ports().erase(port_);
    AP_Instance[port_] = {};
    SetPortDevicePath(port_, nullptr);
}

}  // namespace testsupport
