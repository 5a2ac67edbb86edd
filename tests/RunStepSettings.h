// What a run of the MPT or SORT steps on a simulated drive of 2 x 2 dies needs besides the drive:
// the diagnostic program image the run loads, and the settings of the module, bus and flash
// interface tests.
#pragma once

#include <algorithm>
#include <cstring>
#include <vector>

#include "KQLib/images/ProgramImage.h"
#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "drivesim/ProgramImages.h"
#include "drivesim/SimController.h"

namespace testsupport {

// A generated diagnostic program with the port's parameter block, as the run's program image.
// False when the parameter block could not be written.
inline bool UseGdpImage(u8 port, std::vector<u8>& image) {
    image = drivesim::MakeProgramImage(drivesim::ProgramKind::Gdp);
    image.resize(kProgramRamBytes, 0x66);
    if (!Write_GDP_FW_DPD_Param(port, image)) return false;
    AP_OtSet.pGdpImageBuf = image.data();
    return true;
}

// The module, bus and flash-interface tests on the drive's 2 x 2 dies, all checks on.
inline void EnableModuleTests(const drivesim::ControllerState& drive) {
    _AP_INIState& s = AP_INIState;
    std::memcpy(AP_FwSet.ucFlashID, drive.flashId.data(), 6);
    std::strcpy(AP_Flash.GPIO, "00000");
    u8 n = 0;
    for (int bank = 0; bank < 8; ++bank)
        for (int ch = 0; ch < 4; ++ch) s.bBank_Ch_Remap[ch][bank] = ch < 2 && bank < 2 ? n++ : 0xFF;
    for (int ce = 0; ce < 8; ++ce)
        for (int ch = 0; ch < 4; ++ch) s.DieRemapPower[ch][ce] = s.bBank_Ch_Remap[ch][ce] == 0xFF ? 0xFF : 2;
    s.EnCheckModuleCHCE = s.EnCheckFlashID = s.CheckBusIF = 1;
    s.EnCheckSectorBuf = s.EnCheckDataPath = s.EnCheckLDPCEngine = 1;
    s.AssignBLK = 0xFFFF;
}

}  // namespace testsupport
