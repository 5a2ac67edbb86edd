// Sections [DeviceSetting] (the identity written into every drive: model, firmware revision,
// serial-number and WWN rules) and [CheckItems] (the checks of the QC and MDI tool modes).
#include <cstring>
#include <string>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/KQProtocol.h"
#include "KQLib/settings/IniKeys.h"
#include "KQLib/settings/IniText.h"
#include "KQLib/settings/V_Proc.h"
#include "KQLib/settings/V_ProcKeyTables.h"

namespace {

constexpr const char* kDeviceSetting = "DeviceSetting";
constexpr const char* kCheckItems = "CheckItems";

// The serial-number and WWN patterns are compared over this many characters at most.
constexpr size_t kSnCheckMax = 20;
constexpr size_t kWWNCheckMax = 16;

constexpr const char* kDeviceSettingWriteOrder[] = {
    "ExtParaFile",    "ModelNum",   "FirmwareVer", "SerialString",    "SNTime",   "SerialNum", "EndSerialNum",
    "SNAutoInc",      "SNDecimal",  "SNInherit",   "SNLength",        "EnEndSN",  "OUI",       "UID",
    "UIDInherit",     "UIDAutoInc", "UIDDecimal",  "CapacityIndex",   "OrderNum", "WWWNMask",  "EnCheckWWN",
    "VendorSpecific", "IDE_UDMA5",  "LunNumCount", "CheckDeviceCount"};

bool Is(const IniKeyDef& k, const char* name) {
    return std::strcmp(k.key, name) == 0;
}

// A counter that steps in decimal and holds another character is refused with a message. It is
// kept as it stands rather than restarted from zeros, which would hand out the same numbers again,
// so the file keeps it too.
void RefuseIfNotDecimal(const char* text, size_t size, const char* key, const char* decimalKey) {
    const size_t n = strnlen(text, size);
    bool decimal = true;
    for (size_t i = 0; i < n; ++i) decimal = decimal && text[i] >= '0' && text[i] <= '9';
    if (decimal) return;
    NoteIniValue(
        StrFormat("[DeviceSetting] %s=%.*s holds characters other than 0-9, which %s=1 does not allow; "
                  "it is kept as it is, not restarted from zeros.",
                  key, static_cast<int>(n), text, decimalKey));
    // A decimal counter of other characters steps to numbers it may have given already.
    StopStartWhileRefused("DeviceSetting", key,
                          StrFormat("holds characters other than 0-9, which %s=1 does not allow", decimalKey),
                          static_cast<const void*>(text));
}

// A drive's number is kept (Inherit) or given from the counter (Auto Increase), never both: the
// page could show only one of them and a run would take whichever it showed. Both lines stop START
// until the file is read again.
void RefuseTwoNumberingChoices(const char* counter, u8 inherit, u8 autoInc) {
    if (!inherit || !autoInc) return;
    const std::string inheritKey = std::string(counter) + "Inherit",
                      autoIncKey = std::string(counter) + "AutoInc";
    const std::string reason = StrFormat(
        "sets two numbering choices at once: %s=1 (Inherit) and %s=1 (Auto "
        "Increase); keep one of them",
        inheritKey.c_str(), autoIncKey.c_str());
    NoteIniValue("[DeviceSetting] " + inheritKey + "=1 and " + autoIncKey +
                 "=1 set two numbering choices at once; START is refused until one of them is 0.");
    StopStartWhileRefused("DeviceSetting", inheritKey.c_str(), reason);
    StopStartWhileRefused("DeviceSetting", autoIncKey.c_str(), reason);
}

// A pattern compared over at most max characters: a longer one is refused, never cut (its tail
// would silently not be compared).
void RefuseLongerThan(char* text, size_t size, size_t max, const char* key) {
    const size_t n = strnlen(text, size);
    if (n <= max) return;
    const std::string why = StrFormat("holds %zu characters, more than the %zu that are compared", n, max);
    NoteIniValue(StrFormat("[%s] %s %s; it is not used.", kCheckItems, key, why.c_str()));
    StopStartWhileRefused(kCheckItems, key, why, static_cast<const void*>(text));
}

// With the barcode input of a value on, mode 1 of its check is off.
void BarcodeModeRule(u8& mode, u8 barcode) {
    if (barcode == 1 && mode == 1) mode = 0;
}

}  // namespace

std::vector<IniKeyDef> DeviceSettingSectionKeys() {
    auto& s = AP_INIState;
    return {
        TextKey("WWWNMask", s.WWWNMask, "00000011#######").RefusingTooLong().Identity(),
        IntKey("EnCheckWWN", s.EnCheckWWNMask),
        TextKey("OrderNum", s.OrderNum, "99999999999"),
        TextKey("ExtParaFile", s.ExtParaFile, "Para.ini").Path().WrittenOnlyIfSet(),
        TextKey("ModelNum", s.ModelNum, "Zarvo 2203 SSD").Identity(),
        TextKey("FirmwareVer", s.FirmwareVer, "12345678").Identity(),
        TextKey("SNTime", s.SNTime, "2222222").RefusingTooLong().Identity(),
        IntKey("SNLength", s.SNLength, 12),
        // The keys that name, count or bound a drive's identity have no safe stand-in: a refused one
        // (a character outside ASCII, a text too long for its field) stops START until it is corrected.
        TextKey("SerialString", s.SerialString, "QV_").RefusingTooLong().Identity(),
        TextKey("SerialNum", s.SerialNum, "0123456789").RefusingTooLong().Identity(),
        TextKey("EndSerialNum", s.EndSerialNum, "9999999999").RefusingTooLong().Identity(),
        IntKey("EnEndSN", s.EnEndSN),
        IntKey("SNAutoInc", s.SNAutoInc),
        IntKey("SNDecimal", s.SNDecimal),
        IntKey("SNInherit", s.SNInherit),
        TextKey("OUI", s.OUI, "000000").RefusingTooLong().Identity(),
        TextKey("UID", s.UID, "000000000").RefusingTooLong().Identity(),
        IntKey("UIDAutoInc", s.UIDAutoInc),
        IntKey("UIDDecimal", s.UIDDecimal),
        IntKey("UIDInherit", s.UIDInherit),
        IntKey("EnWWN", s.EnWWN, 1),
        IntKey("IDE_UDMA5", s.IDE_UDMA5).WrittenOnlyIfSet(),
        IntKey("EnVendorSpecific", s.EnVendorSpecific),
        TextKey("VendorSpecific", s.VendorSpecific, "Zarvo SSD").Identity(),
        IntKey("LunNumCount", s.LunNumCount),
        IntKey("CapacityIndex", s.CapacityIndex).Within(0, kCapacityChoices - 1),
        TextKey("MSID", s.MSID, "QELTRAWN").Identity(),
        IntKey("MPTCB_Threshold", s.MPTCB_Threshold),
        IntKey("CheckDeviceCount", s.CheckDeviceCount),
        IntKey("SNErrReuse", s.SNErrReuse),
        IntKey("DramProfile", s.DramProfile).Within(0, kDramTypeChoices - 1),
        IntKey("DownloadSPI", s.DownloadSPI),
    };
}

// The check switches fill TestItemEnable at the error-table index of their test item.
std::vector<IniKeyDef> CheckItemsSectionKeys() {
    auto& s = AP_INIState;
    return {
        IntKey("EnCheckModelNum", s.TestItemEnable[22]),
        TextKey("CheckModelNumberValue", s.CheckModelNumberValue, "Zarvo 2203 SSD").Identity(),
        IntKey("EnCheckFirmwareVer", s.TestItemEnable[23]),
        TextKey("CheckFirmwareVersionValue", s.CheckFirmwareVersionValue, "12345678").Identity(),
        IntKey("EnCheckIDEMACapacity", s.TestItemEnable[26]),
        IntKey("CheckIDEMACapacityValue", s.CheckIDEMACapacityValue, 1200),
        IntKey("EnCheckSN", s.TestItemEnable[27]),
        IntKey("SnCheckMode", s.SnCheckMode).Within(0, 2),
        TextKey("SnCheckPattern", s.SnCheckPattern, "01234567890123456789").Identity(),
        TextKey("SnCheckMask", s.SnCheckMask, "####################").Identity(),
        IntKey("SnCheckLength", s.SnCheckLength, 13),
        IntKey("WWNCheckMode", s.WWNCheckMode).Within(0, 2),
        TextKey("WWNCheckPattern", s.WWNCheckPattern, "5012345678901234").Identity(),
        TextKey("WWNCheckMask", s.WWNCheckMask, "################").Identity(),
        IntKey("EnRWTestPartial", s.TestItemEnable[29]),
        IntKey("EnRWTestPercentage", s.TestItemEnable[30]),
        IntKey("RWTestPercentageValue", s.RWTestPercentageValue),
        IntKey("RWTestPercentageCycleValue", s.RWTestPercentageCycleValue, 1),
        IntKey("EnRWTestFull", s.TestItemEnable[32]),
        IntKey("RWTestFullCycleValue", s.RWTestFullCycleValue, 1),
        IntKey("EnEraseAllData", s.TestItemEnable[33]),
        IntKey("EnCheckSATASpeed", s.TestItemEnable[35]),
        // SATA generation 1 to 3; anything else takes 3.
        IntKey("CheckSATASpeedMode", s.CheckSATASpeedMode, 3).Within(1, 3),
        IntKey("EnWTestFull", s.TestItemEnable[31]),
        IntKey("WTestFullCycleValue", s.WTestFullCycleValue, 1),
        IntKey("EnCheckTemperature", s.TestItemEnable[21]),
        IntKey("CheckMaxTemperatureValue", s.CheckMaxTemperatureValue),
        IntKey("EnRTestZero", s.TestItemEnable[37]),
        IntKey("EnCheckMPSetting", s.TestItemEnable[41]),
        TextKey("MPProfile", AP_OtSet.MPProfile, "MPProfile.raw").Path().WrittenOnlyIfSet(),
        TextKey("DPDFile", AP_OtSet.DPDFile, "DPD.raw").Path().WrittenOnlyIfSet(),
        IntKey("EnCheckSMART", s.TestItemEnable[42]),
        IntKey("SmartAttrValue1", s.SmartAttrValue1),
        IntKey("SmartAttrValue2", s.SmartAttrValue2),
        IntKey("SmartAttrValue3", s.SmartAttrValue3),
        IntKey("SmartAttrValue4", s.SmartAttrValue4),
        IntKey("SmartAttrValue5", s.SmartAttrValue5),
        Int64Key("SmartAttrValue6", s.SmartAttrValue6),
        Int64Key("SmartAttrValue7", s.SmartAttrValue7),
        Int64Key("SmartAttrValue8", s.SmartAttrValue8),
        IntKey("EnCheckSmartAttr1", s.EnCheckSmartAttr1),
        IntKey("EnCheckSmartAttr2", s.EnCheckSmartAttr2),
        IntKey("EnCheckSmartAttr3", s.EnCheckSmartAttr3),
        IntKey("EnCheckSmartAttr4", s.EnCheckSmartAttr4),
        IntKey("EnCheckSmartAttr5", s.EnCheckSmartAttr5),
        IntKey("EnCheckSmartAttr6", s.EnCheckSmartAttr6),
        IntKey("EnCheckSmartAttr7", s.EnCheckSmartAttr7),
        IntKey("EnCheckSmartAttr8", s.EnCheckSmartAttr8),
        IntKey("EnClearSMART", s.TestItemEnable[43]),
        IntKey("EnCheckWWN", s.TestItemEnable[44]),
        IntKey("EnCheckPartition", s.TestItemEnable[45]),
        IntKey("PartitionCount", s.PartitionCount),
    };
}

void ReadDeviceSettingSection() {
    IniReadHooks hooks;
    hooks.before = [](const IniKeyDef& k) {
        return !Is(k, "VendorSpecific") || AP_INIState.EnVendorSpecific != 0;
    };
    hooks.after = [](const IniKeyDef& k) {
        auto& s = AP_INIState;
        if (Is(k, "SNInherit") && s.SNDecimal)
            RefuseIfNotDecimal(s.SerialNum, sizeof s.SerialNum, "SerialNum", "SNDecimal");
        if (Is(k, "UIDInherit") && s.UIDDecimal) RefuseIfNotDecimal(s.UID, sizeof s.UID, "UID", "UIDDecimal");
    };
    ReadIniKeys(kDeviceSetting, KeyTableOf<DeviceSettingSectionKeys>(), IniTextId::Setting, hooks);
    RefuseTwoNumberingChoices("SN", AP_INIState.SNInherit, AP_INIState.SNAutoInc);
    RefuseTwoNumberingChoices("UID", AP_INIState.UIDInherit, AP_INIState.UIDAutoInc);
    for (const char* key : kDeviceNumberKeys) {
        const IniKeyDef* k = FindIniKey(KeyTableOf<DeviceSettingSectionKeys>(), key);
        if (k && IniKeyLine(kDeviceSetting, key, IniTextId::Setting, nullptr) == 0)
            KeepIniLineWhile(kDeviceSetting, key, IniKeyValueText(*k));
    }
}

void WriteDeviceSettingSection() {
    std::vector<const char*> order(std::begin(kDeviceSettingWriteOrder), std::end(kDeviceSettingWriteOrder));
    if (AP_INIState.EnVendorSpecific == 0)
        std::erase_if(order, [](const char* n) { return std::strcmp(n, "VendorSpecific") == 0; });
    WriteIniKeysInOrder(kDeviceSetting, KeyTableOf<DeviceSettingSectionKeys>(), order);
}

void ReadCheckItemsSection() {
    auto& s = AP_INIState;
    ReadIniKeys(kCheckItems, KeyTableOf<CheckItemsSectionKeys>(), IniTextId::Setting);
    // Kept out of the key table, so that a save never writes the password into the file. A value
    // too long for the 32-byte field is refused (the erase then fails), never cut.
    ReadIniKey(kCheckItems,
               TextKey("SecurityMasterPassword", s.SecurityMasterPassword, kDefaultSecurityMasterPassword)
                   .RefusingTooLong(""),
               IniTextId::Setting);
    s.IDEMACapacityGB = static_cast<float>(s.CheckIDEMACapacityValue) / 10.0f;
    BarcodeModeRule(s.SnCheckMode, s.EnSNBarCode);
    RefuseLongerThan(s.SnCheckPattern, sizeof s.SnCheckPattern, kSnCheckMax, "SnCheckPattern");
    RefuseLongerThan(s.SnCheckMask, sizeof s.SnCheckMask, kSnCheckMax, "SnCheckMask");
    BarcodeModeRule(s.WWNCheckMode, s.EnWWNBarCode);
    RefuseLongerThan(s.WWNCheckPattern, sizeof s.WWNCheckPattern, kWWNCheckMax, "WWNCheckPattern");
    RefuseLongerThan(s.WWNCheckMask, sizeof s.WWNCheckMask, kWWNCheckMax, "WWNCheckMask");
}

void WriteCheckItemsSection() {
    auto& s = AP_INIState;
    // The settings controls edit the capacity in GB; the key holds tenths.
    // A value outside the field's range stops at its ends.
    const double tenths = (static_cast<double>(s.IDEMACapacityGB) + 0.01) * 10.0;
    s.CheckIDEMACapacityValue = !(tenths > 0.0) ? 0 : tenths >= 65535.0 ? 0xFFFF : static_cast<u16>(tenths);
    WriteIniKeys(kCheckItems, KeyTableOf<CheckItemsSectionKeys>());
}
