/*
 * Runs one detection from the button press to the applied flash type. FlashAutoDetectButtonClick
 * owns the run lock, the IsAutoDetect flag and the end hook; between them Detect does the drive
 * work and ChosenType turns the matching candidates into one applied record. A single
 * AutoDetectResult passes through all three and fills up stage by stage, so a caller can see how
 * far an early end got. The stages also talk through the global records: a value is set there
 * first and the hook that depends on it is called afterwards, so the order of these steps matters.
 */
#include "KQLib/forms/FlashAutoDetect.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KQLib/forms/DieRemap.h"
#include "KQLib/forms/EngineeringFrame.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcModule.h"
#include "KQLib/procedures/V_ProcQc.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/settings/FlashList.h"
#include "platform/Prompt.h"

namespace {

// 128 KiB, used in turn as the work area of both program loads and as the target of both table
// reads.
constexpr size_t kWorkBufferBytes = 0x20000;
constexpr u32 kModuleSectors = 1;

void Rule(const char* head) {
    DebugLogPrint("%s%s\n", head, std::string(116, '=').c_str());
}

std::string Text(const char* field, size_t size) {
    // A field filled to its last byte has no terminator; strnlen stops at the field size.
    return std::string(field, strnlen(field, size));
}

// Reads the flash-module table into buffer (filled with 0xAA first, so that a reply that leaves
// bytes out does not look like zeros).
bool ReadModule(u8 port, std::vector<u8>& buffer) {
    // The same buffer has just served a program load, so the fill also keeps bytes of that load
    // from passing for table data.
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    return VP_PROC_ReadFlashModule(port, buffer.data(), kModuleSectors);
}

void LogModule(const std::vector<u8>& b) {
    DebugLogPrint("FLASH MODULE\n");
    // Each row reads 16 bytes, so b must hold kFlashModuleBytes rounded up to a whole row.
    for (size_t row = 0; row < kFlashModuleBytes; row += 16) {
        const u8* p = &b[row];
        DebugLogPrint(
            "%08X - %02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X \n",
            static_cast<unsigned>(row), p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
            p[11], p[12], p[13], p[14], p[15]);
    }
}

// A drive that runs its own firmware is detected only without an NTFS partition (unless the
// settings say not to look). A drive whose program is not known is not detected at all: it may be
// a drive in use whose partition could not be looked at.
std::string LoadFailedText(u8 port) {
    return "The diagnostic program could not be loaded into the drive on port " + std::to_string(port + 1) +
           ": no flash type was detected and nothing was changed.";
}

// ModeUnknown is kept apart from Partition because the caller ends with another message and
// another end code for it.
enum class PartitionGuard { Allows, Partition, ModeUnknown };
PartitionGuard PartitionAllowsDetection(u8 port) {
    // Only a drive in DriveProgram::System goes on to the partition query; the three programs
    // grouped below are allowed without it.
    switch (VP_DriveProgram(port)) {
        case DriveProgram::Unknown:
            return PartitionGuard::ModeUnknown;
        case DriveProgram::Loader:
        case DriveProgram::Diagnostic:
        case DriveProgram::Sorting:
            return PartitionGuard::Allows;
        case DriveProgram::System:
            break;
    }
    if (!VP_IsExistNtfsPartition(port)) return PartitionGuard::Allows;
    // The setting counts only once a partition was found: with EnNoCheckPartition at 1 the
    // detection goes on, with 0 it stops.
    return AP_INIState.EnNoCheckPartition != 0 ? PartitionGuard::Allows : PartitionGuard::Partition;
}

}  // namespace

// Both are kept as references, so the host and the prompt must outlive this object.
FlashAutoDetect::FlashAutoDetect(EngineeringHost& host, platform::Prompt& prompt)
    : host_(host), prompt_(prompt) {}

void FlashAutoDetect::Show(const std::string& text) {
    prompt_.Message(text, "Flash Auto Detect", platform::PromptButtons::Ok, platform::PromptIcon::None);
}

AutoDetectResult FlashAutoDetect::FlashAutoDetectButtonClick() {
    DebugLogPrint("################  Flash AutoDetectButtonClick \n");
    AutoDetectResult r;
    const FramePorts ports = host_.Ports();
    if (ports.connectedCount == 0) {
        Show(kNoDetectDriveMessage);
        r.end = AutoDetectEnd::NoDrive;
        return r;
    }
    // From here on each way out has to give the lock back, or later commands would find the host
    // busy.
    if (!host_.TakeRunLock()) {
        Show(kBusyMessage);
        r.end = AutoDetectEnd::Busy;
        return r;
    }
    // The refusal comes before IsAutoDetect is set, so this path releases the lock itself and does
    // not call hooks.end.
    if (hooks.begin && !hooks.begin()) {
        host_.ReleaseRunLock();
        r.end = AutoDetectEnd::SettingsRefused;
        return r;
    }
    AP_OtSet.IsAutoDetect = 1;
    try {
        r.end = Detect(r);
    } catch (...) {
        // The same end as on the normal path, in the same order, then the exception goes on to the
        // caller. Without it a throwing hook would leave the lock taken and the flag set.
        AP_OtSet.IsAutoDetect = 0;
        if (hooks.end) hooks.end();
        host_.ReleaseRunLock();
        throw;
    }
    // The common end, on every way out once the detection has started.
    AP_OtSet.IsAutoDetect = 0;
    // The flag is already 0 when the hook runs, while the lock is still held, so no other command
    // can take the lock until the hook has returned.
    if (hooks.end) hooks.end();
    DebugLogPrint("............................................AP_FlashSet.ucPlanes  = %d \n",
                  AP_FlashSet.ucPlanes);
    host_.ReleaseRunLock();
    return r;
}

// Works on one port and reports through the return value how it ended. The port, the table and the
// detection go into r as soon as they are known, so they remain there when a later step fails.
AutoDetectEnd FlashAutoDetect::Detect(AutoDetectResult& r) {
    Rule("[S] Set TMC");
    if (hooks.prepareGdp) hooks.prepareGdp();
    Rule("[E] Set TMC");

    const FramePorts ports = host_.Ports();
    // The test on r.port ends the loop at the first hit: with ports 2 and 5 connected, r.port
    // becomes 2 and the messages call it port 3.
    for (int p = 0; p < ports.totalPorts && r.port < 0; ++p)
        if (ports.Connected(p)) r.port = p;
    if (r.port < 0) {
        // The count said a drive is there but no port holds one: there is no table to use.
        Show(kNoDetectDriveMessage);
        return AutoDetectEnd::NoDrive;
    }
    const u8 port = static_cast<u8>(r.port);
    // This must come before the first load. Once the diagnostic program runs, the guard would
    // answer Allows without looking for a partition.
    const PartitionGuard guard = PartitionAllowsDetection(port);
    if (guard == PartitionGuard::ModeUnknown) {
        const std::string why = ModeUnknownReason(port);
        DebugLogPrint("Flash Auto Detect: %s\n", why.c_str());
        Show(why + ".");
        return AutoDetectEnd::ModeUnknown;
    }
    if (guard == PartitionGuard::Partition) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "Please remove the #%d SSD's disk partition (NTFS) before auto detect the SSD.",
                      port + 1);
        Show(text);
        return AutoDetectEnd::Partition;
    }
    tbl_PortDevInfo[port].nExecuteStatus = 0;
    Rule("[S] Set LEGACY TMC");
    // The value stays 0 for the second load when the strap cannot be read or gives no timing.
    AP_INIState.DefaultTiming = 0;
    DebugLogPrint("[Auto]    DefaultTiming   %d\n", AP_INIState.DefaultTiming);
    Rule("[E] Set LEGACY TMC    Before Get GPIO");

    std::vector<u8> work(kWorkBufferBytes, 0);
    if (!VP_LoadGDP(port, work.data(), nullptr, 0, GdpLoad::Full)) {
        DebugLogPrint("LoadGDP Fail 1\n");
        Show(LoadFailedText(port));
        return AutoDetectEnd::LoadFailed;
    }
    // The strap tells which default timing the module's interface needs.
    std::optional<u8> gpio;
    // A failure here is not the end: gpio stays empty and the second load goes ahead. Only the
    // second read has to succeed.
    if (ReadModule(port, work)) {
        // The strap is copied out now because the second load and the second read overwrite work.
        gpio = work[54];
        DebugLogPrint("================= Get GPIO is %d =================\n", *gpio);
        if (const auto timing = DefaultTimingOfGpio(*gpio)) {
            DebugLogPrint(*timing == 1 ? "######### - Load GDP for default toggle Bic3\n"
                                       : "######### - Load GDP for default ONFI\n");
            // Set before the hook runs, since the hook prepares the image from the current
            // DefaultTiming.
            AP_INIState.DefaultTiming = *timing;
            if (hooks.prepareGdp) hooks.prepareGdp();
        }
    }

    Rule("[S] Set LEGACY TMC after get GPIO");
    if (!VP_LoadGDP(port, work.data(), nullptr, 0, GdpLoad::Full)) {
        DebugLogPrint("LoadGDP Fail 2\n");
        Show(LoadFailedText(port));
        return AutoDetectEnd::LoadFailed;
    }
    if (!ReadModule(port, work)) {
        DebugLogPrint("ReadFlashModule Fail \n");
        return AutoDetectEnd::ModuleFailed;
    }
    LogModule(work);
    std::string why;
    // Only the first kFlashModuleBytes of the work buffer are the table; the rest is left from the
    // fill or the load.
    r.table = ParseFlashModule(std::span<const u8>(work.data(), kFlashModuleBytes), &why);
    if (!r.table) {
        DebugLogPrint("ReadFlashModule: the table is not usable (%s)\n", why.c_str());
        Show("The flash module table of port " + std::to_string(port + 1) + " is not usable: " + why +
             ".\nNothing was changed.");
        return AutoDetectEnd::ModuleFailed;
    }
    const FlashModuleTable& t = *r.table;

    // The counts are held within the fixed tables before they become span sizes. A count of -1
    // gives 0 here; cast directly to size_t it would become a huge length.
    const int records = std::clamp<int>(tbl_FlashNum, 0, kMaxFlashRecords);
    const int vendors = std::clamp<int>(tbl_FlashVendorNum, 0, kMaxFlashVendors);
    r.detection = DetectFlash(t, std::span<const _FlashRecord>(tbl_Flash, static_cast<size_t>(records)),
                              std::span<const i32>(tbl_FlashVendorStart, static_cast<size_t>(vendors)));
    const FlashDetection& d = r.detection;
    DebugLogPrint("bChNum[%d] , bBankNum[%d] \n", t.chNum, t.bankNum);
    // Done before the test for a match, so the die map is worked out and shown even when no flash
    // type fits. SetDieReMapPara follows because it works on the same two records.
    ApplyFlashDetection(t, d, AP_INIState, AP_FlashSet);
    DebugLogPrint("LunNumCount = %d\n", d.lunNumCount);
    SetDieReMapPara(AP_INIState, AP_FlashSet);
    if (hooks.showDieMap) hooks.showDieMap();

    if (!d.found) {
        Show(FlashNotFoundText(t, ""));
        Show(kNotFoundMessage);
        return AutoDetectEnd::NotFound;
    }
    if (d.candidatesLeftOut > 0)
        Show(std::to_string(d.candidatesLeftOut) + " more flash types match the IDs; only the first " +
             std::to_string(kMaxFlashCandidates) + " are offered.");
    ChosenType(r, gpio);
    // Record 0 is a valid choice, so -1 alone stands for nothing applied.
    return r.applied >= 0 ? AutoDetectEnd::Applied : AutoDetectEnd::ChooserRefused;
}

// Returns nothing: r.applied tells whether a type was applied. It needs r.table set and at least
// one candidate, because the preselected index is used directly; Detect returns earlier when
// nothing was found.
void FlashAutoDetect::ChosenType(AutoDetectResult& r, std::optional<u8> gpio) {
    const FlashDetection& d = r.detection;
    const FlashModuleTable& t = *r.table;
    ChooserInput in;
    for (const FlashCandidate& c : d.candidates) {
        in.lines.push_back(FlashChooserLine(tbl_Flash[c.record]));
        // An out-of-range vendor still adds an empty name, so that entry k of vendorNames and of
        // lines belong to the same candidate.
        in.vendorNames.push_back(c.vendor < kMaxFlashVendors
                                     ? Text(tbl_FlashVendorName[c.vendor], kFlashVendorNameSize)
                                     : std::string());
    }
    in.preselected = ChooserPreselection(d.candidates, in.partNumber);
    in.vendor = in.vendorNames.empty() ? std::string() : in.vendorNames[static_cast<size_t>(in.preselected)];
    in.channelBank = std::to_string(t.chNum) + " / " + std::to_string(t.bankNum);
    DebugLogPrint("tbl_FlashSelectedNum = %zu ,tbl_FlashNum = %d\n", d.candidates.size(), in.preselected);
    ChooserAnswer answer;
    if (hooks.choose) {
        answer = hooks.choose(in);
    } else {
        // Without a window the preselected line is taken.
        answer.selected.assign(d.candidates.size(), false);
        answer.selected[static_cast<size_t>(in.preselected)] = true;
        answer.focused = in.preselected;
    }
    DebugLogPrint("FlashSelectedNum. %zu\n", d.candidates.size());
    const ChooserClose close = CloseChooser(d.candidates, answer.selected, answer.focused);
    // Leaves r.applied at -1. The geometry and die-map settings that Detect wrote stay as they
    // are.
    if (close.end != ChooserClose::End::Apply) {
        if (!close.message.empty()) Show(close.message);
        return;
    }
    // close.applied counts within the candidates, while c.record counts within tbl_Flash. The hook
    // and the result take the record, so the two must not be mixed up.
    const FlashCandidate& c = d.candidates[static_cast<size_t>(close.applied)];
    DebugLogPrint("1. %d\n", close.applied);
    DebugLogPrint("2. %d\n", c.vendor);
    DebugLogPrint("3. %d\n", c.code);
    // Starting values, replaced below when the profile code can be parsed.
    AP_INIState.Clock = 200;
    AP_FwSet.bSetFeatureSettingProfile = 0;
    if (hooks.applyFlash) hooks.applyFlash(c.record);
    // From here the type counts as applied: a missing timing profile or a strap mismatch below
    // only brings a message.
    r.applied = c.record;
    DebugLogPrint("FlashBINType = %.6s     bOPCmdType = %d \n", AP_INIState.FlashBINType,
                  AP_Flash.bOPCmdType);
    if (hooks.chooseFiles) hooks.chooseFiles();

    // Asked for after applyFlash, because the code depends on the LUN, channel and bank counts
    // then in force.
    const std::string code = hooks.profileCode ? hooks.profileCode() : std::string();
    DebugLogPrint("######### - TMC setting is %s(%zu)\n", code.c_str(), code.size());
    if (const auto profile = ParseTimingProfileCode(code)) {
        AP_INIState.Clock = profile->clock;
        AP_FwSet.bSetFeatureSettingProfile = profile->profile;
        DebugLogPrint("5AP_FwSet.bSetFeatureSettingProfile %d \n", AP_FwSet.bSetFeatureSettingProfile);
        DebugLogPrint("######### - Clock is %d\n", AP_INIState.Clock);
        DebugLogPrint("6######### - Profile is %02d\n", AP_FwSet.bSetFeatureSettingProfile);
        if (hooks.showTiming) hooks.showTiming();
    } else {
        if (hooks.showTiming) hooks.showTiming();
        Show(kNoTmcValueMessage);
    }
    if (hooks.checkFiles) hooks.checkFiles();

    const std::string expected = Text(AP_Flash.GPIO, sizeof AP_Flash.GPIO);
    // The log shows 0 both for a strap of 0 and for one that was not read; the test of gpio below
    // tells them apart.
    DebugLogPrint("Detect_GPIO - %d ,AP_Flash.GPIO - %s \n", gpio.value_or(0), expected.c_str());
    if (!AP_INIState.CheckGPIO) return;
    if (!gpio) {
        // The first table read failed: there is no strap to compare.
        DebugLogPrint("GPIO check skipped: the strap could not be read\n");
        Show("The GPIO strap could not be read; the GPIO setting was not checked.");
        return;
    }
    const std::string bits = GpioBinaryText(*gpio);
    DebugLogPrint("asGPIOString - %s ,AP_Flash.GPIO - %s \n", bits.c_str(), expected.c_str());
    // The rewrite program's modules strap only four pins that matter.
    const size_t digits = CurrentProgramVariant() == ProgramVariant::Rewrite ? 4 : 5;
    // A setting with fewer digits than are compared counts as a mismatch. With five digits "10110"
    // must match whole; with four, a strap starting "10111" also passes, as only "1011" is
    // compared.
    if (expected.size() < digits || bits.compare(0, digits, expected, 0, digits) != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "\n GPIO Detect value(%d)[%s]-,Check GPIO setting->[%s]!", *gpio,
                      bits.c_str(), expected.c_str());
        Show(text);
    }
}
