// Fake drive procedures of the QC and MDI lists: each records its name when called, leaves 0xCD
// at the start of its reply where it has one, and fails when its name is in `failing`. The drive
// they stand for answers IDENTIFY with the kFakeQc texts, holds `sectors` sectors, reports
// attribute 9 (raw 42) in its SMART data, and keeps what the modify step writes as the IDENTIFY
// image of its system page.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KQLib/run/QcMdiRules.h"
#include "KQLib/run/QcMdiSteps.h"

namespace testsupport {

inline constexpr const char* kFakeQcModel = "Zarvo QC Model";
inline constexpr const char* kFakeQcFirmware = "FW01";
inline constexpr const char* kFakeQcSerial = "QC12345678901";
inline constexpr const char* kFakeQcWwn = "500A0B123456789A";

// IDENTIFY of the drive the fakes stand for.
inline void FillFakeQcIdentify(u8* id) {
    const auto put = [id](int firstWord, int words, const std::string& text) {
        for (int i = 0; i < words * 2; ++i)
            id[firstWord * 2 + (i ^ 1)] =
                static_cast<u8>(i < static_cast<int>(text.size()) ? text[static_cast<size_t>(i)] : ' ');
    };
    std::memset(id, 0, 512);
    put(10, 10, kFakeQcSerial);
    put(23, 4, kFakeQcFirmware);
    put(27, 20, kFakeQcModel);
    const u16 words[4] = {0x500A, 0x0B12, 0x3456, 0x789A};
    for (int w = 0; w < 4; ++w) {
        id[2 * (108 + w)] = static_cast<u8>(words[w]);
        id[2 * (108 + w) + 1] = static_cast<u8>(words[w] >> 8);
    }
}

class FakeQcMdiProcedures {
public:
    std::vector<std::string> calls;
    std::set<std::string> failing;
    u64 sectors = IdemaLbaCount(1.0f);
    u64 failWriteAt = ~0ull;  // the data test's transfer holding this LBA fails
    u64 failReadAt = ~0ull;
    u8 partitionCount = 0;  // volumes of a GPT disk; 0: no partition table
    u8 temperature = 41;
    bool temperatureMissing = false;  // the SMART data lists no temperature
    bool usb = false;
    std::vector<u8> written;  // the last device-information block and its mode
    u8 writtenMode = 0;
    std::function<void(u8*)> systemImageEdit;  // changes the system page's image as read

    void Reset() { *this = FakeQcMdiProcedures{}; }
    size_t Calls(const std::string& name) const {
        return static_cast<size_t>(std::count(calls.begin(), calls.end(), name));
    }

    QcMdiProcedures Table() {
        auto named = [this](const char* name) {
            calls.push_back(name);
            return !failing.contains(name);
        };
        auto buffered = [named](const char* name) {
            return [name, named](u8, std::span<u8> b) {
                b[0] = 0xCD;
                return named(name);
            };
        };
        auto command = [named](const char* name) { return [name, named](u8) { return named(name); }; };
        QcMdiProcedures p;
        p.usbBridge = [this](u8) { return usb; };
        p.enableVendorCmd = command("enable");
        p.jumpToSystem = buffered("jump");
        p.identifyDevice = [named](u8, std::span<u8> b) {
            FillFakeQcIdentify(b.data());
            return named("identify");
        };
        p.checkTemperature = [this, named](u8, std::span<u8> b, u8, std::optional<u8>& read) {
            b[0] = 0xCD;
            if (!temperatureMissing) read = temperature;
            return named("temperature");
        };
        p.fwRwTest = buffered("fwRw");
        p.checkSataSpeed = [named](u8, std::span<u8> b, u8) {
            b[0] = 0xCD;
            return named("sataSpeed");
        };
        p.checkMpSetting = buffered("mpSetting");
        p.eraseAllData = command("erase");
        p.checkPartition = [this, named](u8, u8& type, u8& count) {
            type = partitionCount ? 2 : 0;  // a GPT disk, or none
            count = partitionCount;
            return named("partition");
        };
        p.clearSmartAttr = command("clearSmart");
        p.setDeviceInfo = [this, named](u8, std::span<const u8> info, u8 mode) {
            written.assign(info.begin(), info.end());
            writtenMode = mode;
            return named("setDeviceInfo");
        };
        p.standbyImmediate = command("standby");
        p.smartEnable = command("smartEnable");
        p.smartReadData = [named](u8, std::span<u8> b) {
            std::memset(b.data(), 0, 512);
            b[2] = 9;  // power-on hours, raw 42
            b[2 + 5] = 42;
            return named("smartData");
        };
        p.smartReadThresholds = buffered("smartThresholds");
        // The drive's page holds what the modify step wrote, as a firmware would keep it.
        p.readSystemIdentify = [this, named](u8, std::span<u8> b, u8) {
            std::memset(b.data(), 0, 512);
            for (const DeviceInfoField& f : {kDevInfoSerial, kDevInfoFirmware, kDevInfoModel, kDevInfoWwn})
                if (written.size() >= f.blockAt + f.length)
                    std::memcpy(b.data() + f.identifyAt, written.data() + f.blockAt, f.length);
            if (systemImageEdit) systemImageEdit(b.data());
            return named("systemPage");
        };
        p.data.maxLba = [this](u8) {
            calls.push_back("maxLba");
            return sectors;
        };
        p.data.writePattern = [this](u8, std::span<u8> b, u32 n, u64 lba) {
            b[0] = 1;
            return !(failWriteAt >= lba && failWriteAt < lba + n);
        };
        p.data.readCompare = [this](u8, std::span<u8> b, u32 n, u64 lba) {
            b[0] = 3;
            return !(failReadAt >= lba && failReadAt < lba + n);
        };
        p.data.flushCache = command("flush");
        return p;
    }
};

}  // namespace testsupport
