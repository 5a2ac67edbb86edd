// The system firmware's vendor commands: setting the device information (which IDENTIFY then
// reports and the system parameter page keeps), SMART settings, PLD, the firmware header, the SATA
// error register (the bad-block table and the RAM read are in SimSysReadBack.cpp; the erase of all
// user data and the device information reply are in SimUserData.cpp).
#include <algorithm>
#include <cstring>

#include "KQLib/records/VcOpcodes.h"
#include "drivesim/SimController.h"
#include "drivesim/SimSysReadBack.h"
#include "drivesim/SimUserData.h"

namespace drivesim {

namespace {

constexpr u32 kSys = ModeBit(ControllerMode::SystemFirmware);

ControllerState& Ctl(SimDrive& d) {
    return d.State<ControllerState>();
}

constexpr u32 kDeviceInfoBlockBytes = 80;  // the mode at byte 3, the information from byte 4

// The information comes in the command sector on a SATA port and, behind a bridge whose command
// block is too short for it, in the data sector that follows the command, laid out the same way.
bool SetDeviceInfo(SimDrive& d, VendorCommand& c) {
    if (d.State<UserDataState>().refuseDeviceInfoSet) return false;
    ControllerState& s = Ctl(d);
    const u8 mode = c.At(3);
    const bool inData = c.usb;
    const auto at = [&](u32 i) { return inData ? c.data[i] : c.At(i); };
    // Serial number, firmware revision, model number, WWN: bit k of the mode writes field k.
    const u32 fields[4][2] = {{0, 20}, {20, 8}, {28, 40}, {68, 8}};
    for (int k = 0; k < 4; ++k)
        if (mode & (1 << k))
            for (u32 i = 0; i < fields[k][1]; ++i) s.deviceInfo[fields[k][0] + i] = at(4 + fields[k][0] + i);
    s.deviceInfoSet |= static_cast<u8>(mode & 0x0F);
    KeepDeviceInfoInSysPage(d, s.deviceInfo.data(), mode);
    if (mode & 0x04) {
        std::string model;
        for (u32 i = 0; i < 40; ++i) model += static_cast<char>(s.deviceInfo[28 + (i ^ 1)]);
        model.erase(model.find_last_not_of(' ') + 1);
        d.SetModelText(ControllerMode::SystemFirmware, model);
    }
    return true;
}

// IDENTIFY of the system firmware reports the serial number, firmware revision and WWN that the
// device information holds once they were set (the model goes through the model text).
AtaHandler IdentifyDeviceInfo(const AtaHandler& base) {
    return [base](SimDrive& d, const AtaTaskFile& tf, DataBuffer data) {
        const AtaStatus st = base(d, tf, data);
        const ControllerState& s = Ctl(d);
        if (!st.Ok() || d.Mode() != ControllerMode::SystemFirmware || !s.deviceInfoSet) return st;
        // {mode bit, device-information offset, IDENTIFY byte offset, length}
        const u32 fields[3][4] = {{0x01, 0, 20, 20}, {0x02, 20, 46, 8}, {0x08, 68, 216, 8}};
        for (const auto& f : fields)
            if (s.deviceInfoSet & f[0]) std::memcpy(data.data + f[2], s.deviceInfo.data() + f[1], f[3]);
        u8 sum = 0;
        for (u32 i = 0; i < kSectorBytes - 1; ++i) sum = static_cast<u8>(sum + data.data[i]);
        data.data[kSectorBytes - 1] = static_cast<u8>(-sum);
        return st;
    };
}

// The system firmware lets the host read one register: the SATA link's error bits.
bool ReadRegister(SimDrive& d, VendorCommand& c) {
    const u32 address = c.BigEndian(3, 4);
    if (address != kSataErrorRegister) return false;
    const auto& regs = Ctl(d).registers;
    std::memset(c.data, 0, c.length);
    auto it = regs.find(address);
    if (it != regs.end()) c.data[0] = it->second;
    return true;
}

}  // namespace

void InstallSystemFirmwareCommands(SimDrive& drive) {
    if (const AtaHandler* identify = drive.FindAta(0xEC))
        drive.AddAtaCommand(0xEC, IdentifyDeviceInfo(*identify));
    using P = DataPhase;
    // Over a bridge the command block holds no information: a set without its data sector is
    // refused rather than taken as blanks.
    drive.AddVendorCommand(vc_op::kSysSetDeviceInfo, P::None, SetDeviceInfo, kSys,
                           [](const VendorCommand& c) { return !c.usb; });
    drive.AddVendorCommand(vc_op::kSysSetDeviceInfo, P::Out, SetDeviceInfo, kSys,
                           [](const VendorCommand& c) { return c.usb && c.length >= kDeviceInfoBlockBytes; });
    drive.AddVendorCommand(
        vc_op::kSysSetPLD, P::None,
        [](SimDrive& d, VendorCommand& c) {
            Ctl(d).pld = c.At(3);
            return true;
        },
        kSys);
    drive.AddVendorCommand(
        vc_op::kSysClearSmartAttr, P::None,
        [](SimDrive& d, VendorCommand&) {
            ++Ctl(d).smartClears;
            return true;
        },
        kSys);
    drive.AddVendorCommand(
        vc_op::kSysSetSmartAttr, P::Out,
        [](SimDrive& d, VendorCommand& c) {
            Ctl(d).smartSettings.assign(c.data, c.data + c.length);
            return true;
        },
        kSys);
    drive.AddVendorCommand(
        vc_op::kSysEraseHeader, P::None,
        [](SimDrive& d, VendorCommand&) {
            Ctl(d).boot = BootImage::None;
            return true;
        },
        kSys);
    drive.AddVendorCommand(vc_op::kReadRegister, P::In, ReadRegister, kSys);
}

}  // namespace drivesim
