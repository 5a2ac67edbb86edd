// The settings of the module, bus and flash-interface tests on the simulated drive's dies (4
// channels x 2 chip enables, the controller's flash ID), shared by the procedure tests, the
// end-to-end runs of many ports and the whole-run benchmark. Free of the test framework.
#pragma once

#include <array>
#include <cstring>
#include <functional>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"

namespace moduletest {

inline constexpr int kDriveChannels = 4;
inline constexpr int kDriveBanks = 2;

// The die map of the settings, and the chip-enable powers the settings editor derives from it.
inline void DieMap(const std::function<bool(int, int)>& present) {
    _AP_INIState& s = AP_INIState;
    u8 n = 0;
    for (int bank = 0; bank < 8; ++bank)
        for (int ch = 0; ch < 4; ++ch) s.bBank_Ch_Remap[ch][bank] = present(ch, bank) ? n++ : 0xFF;
    for (int ce = 0; ce < 8; ++ce) {
        u8 count = 0;
        for (int ch = 0; ch < 4; ++ch) count += s.bBank_Ch_Remap[ch][ce] != 0xFF;
        for (int ch = 0; ch < 4; ++ch) s.DieRemapPower[ch][ce] = s.bBank_Ch_Remap[ch][ce] == 0xFF ? 0xFF : count;
    }
}

// The flash type and die map of the drives, the module test's checks and the flash-interface
// tests (sector buffer, data path, LDPC engine) on; the cache test stays off.
inline void UseModuleTestSettings(const std::array<u8, 8>& flashId) {
    AP_INIState.ucodeoffset = ~0ull;
    AP_FlashSet.ucVendor = 0;
    AP_FlashSet.ucChannel = kDriveChannels;
    AP_FlashSet.ucBankNum = kDriveBanks;
    std::memcpy(AP_FwSet.ucFlashID, flashId.data(), 6);
    std::strcpy(AP_Flash.GPIO, "00000");
    DieMap([](int ch, int bank) { return ch < kDriveChannels && bank < kDriveBanks; });
    _AP_INIState& s = AP_INIState;
    s.EnCheckModuleCHCE = 1;
    s.EnCheckFlashID = 1;
    s.CheckBusIF = 1;
    s.EnCheckSectorBuf = 1;
    s.EnCheckDataPath = 1;
    s.EnCheckLDPCEngine = 1;
    s.CacheTestLoop = 1000;
    s.CacheTestBLK = 10;
    const u8 thresholds[5] = {2, 2, 14, 8, 0};
    std::memcpy(s.VIDThreshold, thresholds, 5);
    s.AssignBLK = 0xFFFF;
    s.AssignBLKChecktM26N28 = 1;
    AP_RDT_Param.tProgThreshold = 200;
    for (u16& b : AP_RDT_Param.TproBlock) b = 0xFFFF;
}

}  // namespace moduletest
