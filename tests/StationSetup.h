// The sample station as a test's program folder: copied to a temporary folder, read as the program
// starts, with one of its flash types chosen and every chip enable of its channels in the die map.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "ImageTestSupport.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/V_Proc.h"
#include "QuickAccessCodes.h"
#include "platform/Paths.h"

namespace testsupport {

// The station copied to `station` (a folder of its own) and read as the program starts.
inline void ReadStation(const std::filesystem::path& station) {
    std::filesystem::remove_all(station);
    std::filesystem::copy(FENMORA_STATION_DIR, station, std::filesystem::copy_options::recursive);
    UseQuickAccessCodes(station);
    std::filesystem::create_directories(station / "log");
    platform::SetProgramFolder(station);
    MainFormHooks hooks;
    MainSettings settings(hooks);
    ASSERT_EQ(settings.StartupRead(), 1);
}

inline void UseStationFlash(const std::filesystem::path& station, const char* flash) {
    ReadStation(station);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(ApplyFlashByName(flash, AP_INIState));
    AP_FlashSet.ucBankNum = AP_FlashSet.ucCENum;
    ImageTest::SetDieMap(AP_FlashSet.ucChannel, AP_FlashSet.ucBankNum);
    _AP_INIState& s = AP_INIState;
    std::memset(s.bBank_Ch_Remap, 0xFF, sizeof s.bBank_Ch_Remap);
    for (int ch = 0; ch < AP_FlashSet.ucChannel; ++ch)
        for (int bk = 0; bk < AP_FlashSet.ucBankNum; ++bk) s.bBank_Ch_Remap[ch][bk] = s.ucCEMap[bk * 4 + ch];
}

}  // namespace testsupport
