// The engineering commands that erase, clear or read back data on the drives: the code-block
// erase, erasing all user data, clearing partitions and the DPD dump.
#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "KQLib/access/V_AccessLoader.h"
#include "KQLib/forms/EngineeringCommands.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcQc.h"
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

}  // namespace

FrameOutcome EngineeringCommands::EraseCB_BtnClick() {
    DebugLogPrint("Erase Code Block Btn Click\n");
    const int channels = AP_FlashSet.ucChannel;
    const int banks = AP_FlashSet.ucBankNum * std::max<int>(1, AP_FlashSet.ucLunNum);
    const std::string closing = StrFormat("Erase Code Blocks of %d Channels %d Banks.", channels, banks);
    FrameCommand c = EngineeringFrame::LoopOnly("Erase CB", eng_prompt::kLoadGdp);
    c.destructive = true;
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
            return PortStep::Next;
        }
        platform::clock().SleepMs(kStepWaitMs);
        for (int ch = 0; ch < channels; ++ch)
            for (int bank = 0; bank < banks; ++bank)
                for (u16 block = 0; block < kCodeBlocks; ++block)
                    VC_LDR_EraseBlock(port, static_cast<u8>(ch), static_cast<u8>(bank), block, 0, 1);
        platform::clock().SleepMs(kStepWaitMs);
        frame_.Show(closing);
        return PortStep::Next;
    };
    return frame_.Run(c);
}

FrameOutcome EngineeringCommands::EraseAllData_BtnClick() {
    DebugLogPrint("EraseAllData Btn Click\n");
    FrameCommand c = EngineeringFrame::LoopOnly("Erase All Data", eng_prompt::kEraseAllData);
    c.destructive = true;
    c.action = [&](u8 port) {
        VP_EnableVendorCmd(port, 1);
        VP_EraseAllDataAndWait(port);
        platform::clock().SleepMs(kStepWaitMs);
        frame_.Show("Erase All Data Done");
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
    c.affects = qualifies;
    c.action = [&](u8 port) {
        if (!qualifies(port)) return PortStep::Next;
        if (!deletePartition) {
            frame_.Show(StrFormat(
                "Please remove the #%d SSD's disk partition (NTFS) before initialize the SSD.", port + 1));
            return PortStep::Next;
        }
        const std::string path = DevicePathOf(port);
        if (!ZeroDriveLayout(port, path)) {
            DebugLogPrint("######### - VA_W_Zero fail!\n");
            return PortStep::Next;
        }
        zeroed.push_back(path);
        return PortStep::Next;
    };
    c.finish = [&] {
        if (!deletePartition) return;
        // The system reads the zeroed drives' partition tables again: no script, no interpreter.
        for (const std::string& path : zeroed) RereadDriveLayout(path);
        platform::clock().SleepMs(kRescanWaitMs);
    };
    return frame_.Run(c);
}

FrameOutcome EngineeringCommands::DumpDPDClick() {
    FrameCommand c;
    c.name = "Dump DPD";
    c.prompt = eng_prompt::kJumpToLoader;
    c.refresh = FrameRefresh::None;
    c.action = [&](u8 port) {
        VP_EnableVendorCmd(port, 1);
        std::vector<u8> scratch(kScratchBytes, 0);
        if (VC_LDR_ReadRAM(port, kRamSelectorSystemParam, 0, scratch.data(), kDpdReadSectors) ==
            VC_RESULT_DONE) {
            const std::string name = (programFolder / StrFormat("DPD_Dump_%02d.raw", port + 1)).string();
            DumpRawFile(name.c_str(), scratch.data() + kDpdOffset, kDpdBytes);
        } else {
            frame_.Show("Dump FW DPD fail!!");
        }
        return PortStep::Next;
    };
    return frame_.Run(c);
}
