// The engineering commands that erase, clear or read back data on the drives: the code-block
// erase, erasing all user data, clearing partitions and the DPD dump.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <vector>

#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/forms/EngineeringCommands.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcQc.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/run/DrivePreparation.h"
#include "KQLib/run/PortRunState.h"
#include "platform/Clock.h"
#include "platform/Prompt.h"

namespace {

constexpr u32 kScratchBytes = 0x20000;
constexpr u32 kStepWaitMs = 1000;
constexpr u32 kRescanWaitMs = 3000;
constexpr u16 kCodeBlocks = 4;  // blocks 0-3 of each chip enable hold the code-block copies
constexpr u8 kRamSelectorSystemParam = 3;
constexpr u32 kDpdReadSectors = 8;

std::string DevicePathOf(u8 port) {
    const _PortDevInfo record = PortRecordSnapshot(port);
    return std::string(record.DevicePath, strnlen(record.DevicePath, sizeof record.DevicePath));
}

std::string EraseAllDataText(u8 port, EraseAllDataEnd end) {
    switch (end) {
        case EraseAllDataEnd::Done:
            return StrFormat("Port(%d) Erase All Data Done", port + 1);
        case EraseAllDataEnd::NotStarted:
            return StrFormat("Port(%d) Erase All Data fail: the drive refused the erase or did not answer it",
                             port + 1);
        case EraseAllDataEnd::NoEndReply:
            return StrFormat("Port(%d) Erase All Data fail: the drive did not report the end of the erase",
                             port + 1);
        case EraseAllDataEnd::Stopped:
            break;
    }
    return StrFormat("Port(%d) Erase All Data stopped before the drive reported the end of the erase",
                     port + 1);
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += (text.empty() ? "" : "\n") + l;
    return text;
}

constexpr const char* kDelPartitionNothing =
    "Del Partition: no chosen drive carries an NTFS partition that may be cleared; nothing was changed.";

}  // namespace

FrameOutcome EngineeringCommands::EraseCB_BtnClick() {
    DebugLogPrint("Erase Code Block Btn Click\n");
    const int channels = AP_FlashSet.ucChannel;
    const int banks = AP_FlashSet.ucBankNum * std::max<int>(1, AP_FlashSet.ucLunNum);
    const std::string closing = StrFormat("Erase Code Blocks of %d Channels %d Banks.", channels, banks);
    FrameCommand c = EngineeringFrame::LoopOnly("Erase CB", eng_prompt::kLoadGdp);
    c.destructive = true;
    c.changesDrive = true;
    c.prepare = [&] {
        if (prepareGdpImage) prepareGdpImage();
        return true;
    };
    c.action = [&](u8 port) {
        VP_EnableVendorCmd(port, 1);
        std::vector<u8> scratch(kScratchBytes, 0);
        u8 status = 0;
        if (!VP_LoadGDP(port, scratch.data(), &status, 0, GdpLoad::Full)) {
            DebugLogPrint("LoadGDP Fail 2\n");
            frame_.Show(
                StrFormat("Port(%d) Erase CB fail: the diagnostic program did not start; no block "
                          "was erased",
                          port + 1));
            return PortStep::Next;
        }
        platform::clock().SleepMs(kStepWaitMs);
        // Every erase is sent whatever the one before answered; the count says what the drive did.
        int failed = 0;
        for (int ch = 0; ch < channels; ++ch)
            for (int bank = 0; bank < banks; ++bank)
                for (u16 block = 0; block < kCodeBlocks; ++block)
                    if (VC_LDR_EraseBlock(port, static_cast<u8>(ch), static_cast<u8>(bank), block, 0, 1) !=
                        VC_RESULT_DONE)
                        ++failed;
        platform::clock().SleepMs(kStepWaitMs);
        const int erases = channels * banks * kCodeBlocks;
        if (failed) {
            DebugLogPrint("######### - Port %d: %d of %d code-block erases failed\n", port + 1, failed,
                          erases);
            frame_.Show(
                StrFormat("Port(%d) Erase CB fail: %d of %d block erases were refused or not answered",
                          port + 1, failed, erases));
        } else {
            frame_.Show(StrFormat("Port(%d) %s", port + 1, closing.c_str()));
        }
        return PortStep::Next;
    };
    return frame_.Run(c);
}

FrameOutcome EngineeringCommands::EraseAllData_BtnClick() {
    DebugLogPrint("EraseAllData Btn Click\n");
    FrameCommand c = EngineeringFrame::LoopOnly("Erase All Data", eng_prompt::kEraseAllData);
    c.destructive = true;
    c.changesDrive = true;
    // A system firmware command: to the diagnostic program the same opcode is its preformat.
    c.madeFor = {DriveProgram::System};
    // The erase goes only to the drive the operator confirmed, never to one put on its port since.
    c.sameDrive = true;
    c.action = [&](u8 port) {
        VP_EnableVendorCmd(port, 1);
        const EraseAllDataEnd end = VP_EraseAllData(port);
        platform::clock().SleepMs(kStepWaitMs);
        frame_.Show(EraseAllDataText(port, end));
        return PortStep::Next;
    };
    return frame_.Run(c);
}

FrameOutcome EngineeringCommands::DelPartitionClick(bool deletePartition) {
    AP_INIState.EnDeleteVolumeBeforeMP = deletePartition ? 1 : 0;
    DebugLogPrint("Del Partition Click\n");
    // A drive qualifies while it runs neither its loader nor the diagnostic program (a failed
    // IDENTIFY excludes it too) and carries an NTFS partition that the settings ask to check.
    std::set<u8> qualified;
    std::vector<std::string> zeroed;
    auto qualifies = [&](u8 port) {
        if (qualified.count(port)) return true;
        const bool yes = VP_IsLoaderMode(port) == kModeNo && VP_IsGDPMode(port) == kModeNo &&
                         VP_IsExistNtfsPartition(port) && !AP_INIState.EnNoCheckPartition;
        if (yes) qualified.insert(port);
        return yes;
    };
    FrameCommand c = EngineeringFrame::LoopOnly("Del Partition", eng_prompt::kDelPartition);
    c.caption = "Select device to Del Partition";
    c.refresh = FrameRefresh::Rescan;
    // Only the zeroing writes to a drive; without it each drive gets a message.
    c.destructive = deletePartition;
    c.changesDrive = deletePartition;
    c.affects = qualifies;
    // What each drive came to; the command always ends with a word, also when no drive qualified.
    std::vector<std::string> report;
    bool asked = false;
    c.action = [&](u8 port) {
        if (!qualifies(port)) return PortStep::Next;
        if (!deletePartition) {
            asked = true;
            frame_.Show(StrFormat(
                "Please remove the #%d SSD's disk partition (NTFS) before initialize the SSD.", port + 1));
            return PortStep::Next;
        }
        const std::string path = DevicePathOf(port);
        if (!ZeroDriveLayout(port, path)) {
            DebugLogPrint("######### - VA_W_Zero fail!\n");
            report.push_back(
                StrFormat("Port(%d) Del Partition fail: the drive was not written (a disk the "
                          "system uses, a mounted file system, or a failed write)",
                          port + 1));
            return PortStep::Next;
        }
        zeroed.push_back(path);
        report.push_back(StrFormat("Port(%d) partition sectors cleared", port + 1));
        return PortStep::Next;
    };
    c.finish = [&] {
        if (deletePartition) {
            // The system reads the zeroed drives' partition tables again: no script, no interpreter.
            for (const std::string& path : zeroed) RereadDriveLayout(path);
            platform::clock().SleepMs(kRescanWaitMs);
        }
        if (!report.empty())
            frame_.Show(JoinLines(report));
        else if (!asked)
            frame_.Show(kDelPartitionNothing);
    };
    return frame_.Run(c);
}

FrameOutcome EngineeringCommands::DumpDPDClick() {
    FrameCommand c;
    c.name = "Dump DPD";
    c.prompt = eng_prompt::kJumpToLoader;
    c.refresh = FrameRefresh::None;
    // Where each read block went: a read that worked says so too, also without a file.
    std::vector<std::string> report;
    bool acted = false;
    c.action = [&](u8 port) {
        acted = true;
        VP_EnableVendorCmd(port, 1);
        std::vector<u8> scratch(kScratchBytes, 0);
        if (VC_LDR_ReadRAM(port, kRamSelectorSystemParam, 0, scratch.data(), kDpdReadSectors) !=
            VC_RESULT_DONE) {
            frame_.Show("Dump FW DPD fail!!");
            return PortStep::Next;
        }
        const std::string file = StrFormat("DPD_Dump_%02d.raw", port + 1);
        if (!AP_DevSet.DumpDebugFile) {
            report.push_back(
                StrFormat("Port(%d) DPD read; no file written ([RDSetting] DumpDebugFile is off)", port + 1));
            return PortStep::Next;
        }
        const std::filesystem::path path = programFolder / file;
        std::error_code ec;
        std::filesystem::remove(path, ec);  // a file left from before must not pass for this one
        DumpRawFile(path.string().c_str(), scratch.data() + kDpdOffset, kDpdBytes);
        const bool written = std::filesystem::file_size(path, ec) == kDpdBytes && !ec;
        report.push_back(
            written ? StrFormat("Port(%d) DPD written to %s", port + 1, file.c_str())
                    : StrFormat("Port(%d) Dump DPD fail: %s could not be written", port + 1, file.c_str()));
        return PortStep::Next;
    };
    c.finish = [&] {
        if (!report.empty())
            frame_.Show(JoinLines(report));
        else if (!acted)
            frame_.Show("Dump DPD: no drive was read.");
    };
    return frame_.Run(c);
}
