#include "KQLib/run/QcMdiSteps.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcQc.h"
#include "KQLib/procedures/V_ProcReadBack.h"
#include "KQLib/procedures/V_ProcSysRw.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/PortSteps.h"
#include "KQLib/run/QcMdiRules.h"
#include "KQLib/transport/KQUtil.h"
#include "KQLib/transport/V_Access.h"

namespace {

constexpr size_t kIdentifyImageBytes = 512;
constexpr size_t kSmartBytes = 512;
constexpr size_t kSmartListsAt = 512;

std::string Padded(const char* field, size_t capacity, size_t width) {
    std::string text(field, strnlen(field, capacity));
    text.resize(width, ' ');
    return text;
}

template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

std::string TrimRight(std::string text) {
    text.resize(TrimmedLength(text));
    return text;
}

template <size_t N>
void CopyText(char (&out)[N], const std::string& text) {
    std::memset(out, 0, N);
    std::memcpy(out, text.data(), std::min(N - 1, text.size()));
}

// The prologue of the QC list: the drive's identity, read once when a check needs it (behind a
// bridge that passes no IDENTIFY, from the device information its system firmware reports). Empty
// when the drive answers neither: the identity checks then have nothing to compare.
std::optional<DriveIdentity> ReadQcIdentity(PortSteps& steps, const QcMdiProcedures& procs) {
    const RunConfig& config = steps.Config();
    const u8 port = steps.Port();
    static constexpr int kNeedIdentity[] = {
        kItemModelNumber, kItemFirmwareVersion, kItemIdemaCapacity, kItemSerialNumber,
        kItemWwn,         kItemLbaCapacity,     kItemRwPartial,     kItemRwPercentage,
        kItemRwFull,      kItemEraseAllData,    kItemSataSpeed};
    if (std::none_of(std::begin(kNeedIdentity), std::end(kNeedIdentity),
                     [&](int item) { return config.ItemEnabled(item); }))
        return std::nullopt;
    steps.ClearReply();
    if (!procs.identifyDevice(port, steps.Reply())) return std::nullopt;
    const DriveIdentity identity = IdentityFromIdentify(steps.Reply().first<kIdentifyImageBytes>());
    steps.Update([&](_PortDevInfo& r) {
        CopyText(r.sSN, TrimRight(identity.serial));
        CopyText(r.sWWN, identity.wwn);
    });
    return identity;
}

// An identity check on a drive whose identity could not be read fails: it compares nothing.
bool IdentityRead(const std::optional<DriveIdentity>& identity, const char* what) {
    if (!identity) DebugLogPrint("######### - %s: the drive's IDENTIFY data was not read\n", what);
    return identity.has_value();
}

// Behind a bridge whose command path carries no ATA command (vendor commands as SCSI blocks) the
// drive's SMART data cannot be read: its checks fail with that reason rather than judge a value
// never read.
constexpr const char* kNoSmartPath = "cannot be read behind this bridge (its command path carries no SMART)";

// A failed step whose drive left nothing to decode keeps its reason as the detail.
bool FailWithReason(std::span<u8> reply, const std::string& why) {
    const std::vector<u8> detail = ReasonDetail(why);
    std::copy(detail.begin(), detail.end(), reply.begin());
    return false;
}

bool CheckSmart(PortSteps& steps, const QcMdiProcedures& procs, std::span<u8> reply) {
    const u8 port = steps.Port();
    if (procs.usbBridge(port)) {
        DebugLogPrint("######### - Check SMART: SMART %s\n", kNoSmartPath);
        return FailWithReason(reply, std::string("SMART ") + kNoSmartPath);
    }
    std::vector<u8> thresholds(kSmartBytes);
    // Attributes that cannot be read are not known to be within their limits.
    if (!procs.smartEnable(port) || !procs.smartReadData(port, reply) ||
        !procs.smartReadThresholds(port, thresholds)) {
        DebugLogPrint("######### - Check SMART: SMART command fail\n");
        return false;
    }
    const std::span<u8, kSmartListsBytes> lists = reply.subspan(kSmartListsAt).first<kSmartListsBytes>();
    if (CheckSmartAttributes(reply.first<kSmartBytes>(), steps.Config().settings, lists)) return true;
    // The detail is the two lists, from the start of the block.
    std::array<u8, kSmartListsBytes> kept;
    std::copy(lists.begin(), lists.end(), kept.begin());
    std::fill(reply.begin(), reply.begin() + kSmartListsAt + kSmartListsBytes, u8{0});
    std::copy(kept.begin(), kept.end(), reply.begin());
    return false;
}

bool CheckPartition(PortSteps& steps, const QcMdiProcedures& procs) {
    u8 type = 0;
    u8 count = 0;
    if (!procs.checkPartition(steps.Port(), type, count)) {
        DebugLogPrint("######### - Check Partition: the disk could not be read\n");
        return false;
    }
    const u8 expected = steps.Config().settings.PartitionCount;
    if (PartitionPasses(type, count, expected)) return true;
    steps.Update([&](_PortDevInfo& r) { r.bPartitionInfo = PartitionInfo(type, count); });
    return false;
}

bool CheckDeviceInfo(PortSteps& steps, const QcMdiProcedures& procs, std::span<u8> reply) {
    const u8 port = steps.Port();
    const _AP_INIState& s = steps.Config().settings;
    procs.standbyImmediate(port);
    if (!steps.Sleep(s.delaySec)) return false;
    procs.enableVendorCmd(port);
    if (!procs.readSystemIdentify(port, reply, procs.usbBridge(port) ? 0 : 1)) {
        // Without the drive's page nothing was checked: the step fails, and its report says why
        // rather than show a row of flags that were never set.
        DebugLogPrint("SysGetCodeBlock Fail\n");
        return FailWithReason(reply,
                              "the drive's system parameter page was not found, so nothing was read back "
                              "to compare; \"Modify Device Info\" had already written the new device "
                              "information, so what the drive reports may have changed");
    }
    DebugLogPrint("FW is SYS \n");
    const _PortDevInfo record = steps.Record();
    const auto expected = BuildDeviceInfoBlock(Text(record.sSN), Text(record.sWWN), s, true);
    if (!expected)
        return FailWithReason(reply,
                              "the port's serial number or WWN does not fit the device information, so "
                              "there is nothing to compare the drive's page with");
    // Whole-field comparisons: a zero byte inside the WWN must not end the comparison early.
    const auto differs = [&](const DeviceInfoField& f) {
        return std::memcmp(reply.data() + f.identifyAt, expected->data() + f.blockAt, f.length) != 0;
    };
    const u8 flags[6] = {0,
                         0,
                         static_cast<u8>(s.EnModifySN && differs(kDevInfoSerial)),
                         static_cast<u8>(s.EnModifyFWV && differs(kDevInfoFirmware)),
                         static_cast<u8>(s.EnModifyMN && differs(kDevInfoModel)),
                         static_cast<u8>(s.EnModifyWWN && differs(kDevInfoWwn))};
    if (flags[2]) DebugLogPrint("Update SN Fail \n");
    if (flags[3]) DebugLogPrint("Update FW Version Fail \n");
    if (flags[4]) DebugLogPrint("Update MN Fail \n");
    std::copy(std::begin(flags), std::end(flags), reply.begin());
    if (std::any_of(std::begin(flags), std::end(flags), [](u8 f) { return f != 0; })) {
        DebugLogPrint("Check Device Info fail \n");
        return false;
    }
    DebugLogPrint("Check Device Info pass \n");
    return true;
}

}  // namespace

QcMdiProcedures DriveQcMdiProcedures() {
    QcMdiProcedures p;
    p.usbBridge = [](u8 port) { return AP_Instance[port].bUsbBridge != 0; };
    p.enableVendorCmd = [](u8 port) { return VP_EnableVendorCmd(port, 1); };
    p.jumpToSystem = [](u8 port, std::span<u8> b) { return VP_JumpToSystem(port, b.data()) == 1; };
    p.identifyDevice = [](u8 port, std::span<u8> b) { return VA_ReadDriveIdentify(port, b.data()); };
    p.checkTemperature = [](u8 port, std::span<u8> b, u8 maximum, std::optional<u8>& temperature) {
        u8 value = 0;
        bool read = false;
        const bool passed = Check_Temperature(port, b.data(), maximum, &value, &read);
        if (read) temperature = value;
        return passed;
    };
    p.fwRwTest = [](u8 port, std::span<u8> b) { return VP_PROC_FW_RWTest(port, b.data()); };
    p.checkSataSpeed = [](u8 port, std::span<u8> b, u8 mode) {
        return VP_PROC_Check_SATA_Speed(port, b.data(), mode);
    };
    p.checkMpSetting = [](u8 port, std::span<u8> b) { return VP_PROC_Check_MP_Setting(port, b.data()); };
    p.eraseAllData = [](u8 port) { return VP_PROC_EraseAllData(port); };
    p.checkPartition = [](u8 port, u8& type, u8& count) {
        // The procedure names GPT 2 and MBR 1, as the step's record wants them.
        return VP_PROC_CheckPartition(port, &type, &count);
    };
    p.clearSmartAttr = [](u8 port) { return VC_SYS_ClearSmartAttr(port) == VC_RESULT_DONE; };
    p.setDeviceInfo = [](u8 port, std::span<const u8> info, u8 mode) {
        return info.size() >= kDeviceInfoBytes &&
               VC_SYS_SetDeviceInfo(port, info.data(), mode) == VC_RESULT_DONE;
    };
    p.standbyImmediate = [](u8 port) { return VC_STD_StandbyImmediate(port) == VC_RESULT_DONE; };
    p.smartEnable = [](u8 port) { return VC_STD_SmartEnable(port) == VC_RESULT_DONE; };
    p.smartReadData = [](u8 port, std::span<u8> b) {
        return VC_STD_SmartReadData(port, b.data(), 1) == VC_RESULT_DONE;
    };
    p.smartReadThresholds = [](u8 port, std::span<u8> b) {
        return VC_STD_SmartReadThresholds(port, b.data(), 1) == VC_RESULT_DONE;
    };
    // The search of the code block does not depend on the kind of port.
    p.readSystemIdentify = [](u8 port, std::span<u8> b, u8) {
        return b.size() >= kReplyBufferBytes && VP_SysGetIdentifyImage(port, b.data());
    };
    p.data = DriveQcDataCommands();
    return p;
}

void RunQcList(PortSteps& steps, const QcMdiProcedures& procs) {
    const RunConfig& config = steps.Config();
    const _AP_INIState& s = config.settings;
    const u8 port = steps.Port();
    if (s.ToolMode != kToolQc) return;

    const std::optional<DriveIdentity> identity = ReadQcIdentity(steps, procs);

    steps.RunItem(kItemModelNumber, [&](std::span<u8>) {
        if (!IdentityRead(identity, "Model Number")) return false;
        const std::string expected = Padded(s.CheckModelNumberValue, sizeof s.CheckModelNumberValue, 40);
        return KQ_StringCompare(identity->model.data(), expected.data(), 40) == 0;
    });
    steps.RunItem(kItemFirmwareVersion, [&](std::span<u8>) {
        if (!IdentityRead(identity, "Firmware Version")) return false;
        const std::string expected =
            Padded(s.CheckFirmwareVersionValue, sizeof s.CheckFirmwareVersionValue, 8);
        return KQ_StringCompare(identity->firmware.data(), expected.data(), 8) == 0;
    });

    // The capacity reads come before the pattern's look at an earlier failure.
    u64 idemaLba = 0;
    if (config.ItemEnabled(kItemIdemaCapacity) && !steps.Ended()) {
        steps.ClearReply();
        procs.jumpToSystem(port, steps.Reply());
        idemaLba = procs.data.maxLba(port);
    }
    steps.RunItem(kItemIdemaCapacity, [&](std::span<u8>) {
        const u64 wanted = IdemaLbaCount(s.IDEMACapacityGB);
        DebugLogPrint("######### - LBA is %llu\n", static_cast<unsigned long long>(idemaLba));
        DebugLogPrint("######### - LBA_IDEMA is %llu\n", static_cast<unsigned long long>(wanted));
        return idemaLba == wanted;
    });
    const std::string& barcodeSn = config.Port(port).barcodeSn;
    steps.RunItem(kItemSerialNumber, [&](std::span<u8>) {
        return IdentityRead(identity, "Serial Number") &&
               QcSerialNumberPasses(identity->serial, barcodeSn, s);
    });
    const std::string& barcodeWwn = config.Port(port).barcodeWwn;
    steps.RunItem(kItemWwn, [&](std::span<u8>) {
        return IdentityRead(identity, "WWN") && QcWwnPasses(identity->wwn, barcodeWwn, s);
    });
    u64 lbaCount = 0;
    if (config.ItemEnabled(kItemLbaCapacity) && !steps.Ended()) lbaCount = procs.data.maxLba(port);
    steps.RunItem(kItemLbaCapacity, [&](std::span<u8>) { return lbaCount == config.expectedLbaCount; });

    steps.RunItem(kItemRwPartial, [&](std::span<u8> b) { return procs.fwRwTest(port, b); });
    steps.RunItem(kItemRwPercentage, [&](std::span<u8> b) {
        return RWTestPercentageWithProgress(steps, procs.data, b, s.RWTestPercentageValue, false,
                                            s.RWTestPercentageCycleValue);
    });
    steps.RunItem(kItemWriteFull, [&](std::span<u8> b) {
        return RWTestPercentageWithProgress(steps, procs.data, b, 100, true, s.WTestFullCycleValue);
    });
    steps.RunItem(kItemRwFull, [&](std::span<u8> b) {
        return RWTestPercentageWithProgress(steps, procs.data, b, 100, false, s.RWTestFullCycleValue);
    });
    steps.RunItem(kItemTemperature, [&](std::span<u8> b) {
        steps.Update([](_PortDevInfo& r) {
            r.bTemperature = 0;
            r.bTemperatureRead = 0;
        });
        if (procs.usbBridge(port)) {
            DebugLogPrint("######### - Check Temperature: the temperature %s\n", kNoSmartPath);
            return FailWithReason(b, std::string("the temperature ") + kNoSmartPath);
        }
        std::optional<u8> temperature;
        const bool passed = procs.checkTemperature(port, b, s.CheckMaxTemperatureValue, temperature);
        if (!temperature) return FailWithReason(b, "the drive's SMART data gave no temperature");
        steps.Update([&](_PortDevInfo& r) {
            r.bTemperature = *temperature;
            r.bTemperatureRead = 1;
        });
        return passed;
    });
    steps.RunItem(kItemSataSpeed, [&](std::span<u8> b) {
        procs.enableVendorCmd(port);  // not judged: the speed check says what matters
        return procs.checkSataSpeed(port, b, s.CheckSATASpeedMode);
    });
    steps.RunItem(kItemCheckMpSetting, [&](std::span<u8> b) { return procs.checkMpSetting(port, b); });
    steps.RunItem(kItemCheckSmart, [&](std::span<u8> b) { return CheckSmart(steps, procs, b); });
    steps.RunItem(kItemEraseAllData, [&](std::span<u8>) { return procs.eraseAllData(port); });
    steps.RunItem(kItemClearSetSmart, [&](std::span<u8>) { return procs.clearSmartAttr(port); });
    steps.RunItem(kItemPartition, [&](std::span<u8>) { return CheckPartition(steps, procs); });
}

void RunMdiList(PortSteps& steps, const QcMdiProcedures& procs) {
    const RunConfig& config = steps.Config();
    const _AP_INIState& s = config.settings;
    const u8 port = steps.Port();
    if (s.ToolMode != kToolMdi) return;

    steps.RunItem(kItemClearSmartInfo, [&](std::span<u8>) {
        DebugLogPrint("Clear SMART INFO\n");
        procs.enableVendorCmd(port);  // not judged: the clear itself answers
        if (procs.clearSmartAttr(port)) {
            DebugLogPrint("VC_SYS ClearSmartAttr Commaand pass \n");
            return true;
        }
        DebugLogPrint("VC_SYS ClearSmartAttr fail \n");
        return false;
    });
    steps.RunItem(kItemModifyDeviceInfo, [&](std::span<u8> b) {
        const _PortDevInfo record = steps.Record();
        // An empty serial number or WWN is never written: an inherited one is the drive's own, read
        // from it at the start; a drive that gave none fails here, before anything is sent.
        const std::string sn = TrimRight(Text(record.sSN)), wwn = TrimRight(Text(record.sWWN));
        const char* missing = s.EnModifySN && sn.empty()     ? "serial number"
                              : s.EnModifyWWN && wwn.empty() ? "WWN"
                                                             : nullptr;
        if (missing) {
            const bool inherited = std::string_view(missing) == "WWN" ? s.UIDInherit : s.SNInherit;
            return FailWithReason(
                b, std::string("nothing was written to the drive: there is no ") + missing + " to write" +
                       (inherited ? " (it is the drive's own, and none could be read from the "
                                    "drive)"
                                  : ""));
        }
        const auto block = BuildDeviceInfoBlock(sn, wwn, s);
        if (!block)
            return FailWithReason(b, "nothing was written to the drive: the WWN " + wwn + " or the OUI " +
                                         Text(s.OUI) + " is not hexadecimal");
        const u8 mode = DeviceInfoMode(s);
        DebugLogPrint("MN/FW Version/SN/WWN======>>>>>>>>>>>>>>> bMode = %d \n", mode);
        procs.enableVendorCmd(port);  // not judged: the write itself answers
        if (procs.setDeviceInfo(port, *block, mode)) {
            DebugLogPrint("VC_SYS_SetDeviceInfo Commaand pass \n");
            return true;
        }
        DebugLogPrint("VC_SYS_SetDeviceInfo Commaand fail \n");
        return false;
    });
    // The check reads back what the modify step wrote: without that step it has nothing to check.
    if (!config.ItemEnabled(kItemModifyDeviceInfo)) {
        if (!steps.Ended())
            steps.Update([](_PortDevInfo& r) { r.nItemResult[kItemCheckDeviceInfo] = kItemNotRun; });
        return;
    }
    steps.RunItem(kItemCheckDeviceInfo, [&](std::span<u8> b) { return CheckDeviceInfo(steps, procs, b); });
}
