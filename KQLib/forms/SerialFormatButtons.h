// The "Check Format" buttons of the serial-number and WWN groups, which the settings page change
// also runs with the customer bit ([RDSetting] MptCusFunBitMap bit 0). Each checks the records as
// the controls left them (the window copies them first), shows each message in its own box and
// returns the verdict, which the window keeps as its SN/WWN format error.
#pragma once

#include "KQLib/forms/FormModel.h"
#include "KQLib/records/AP_INIState.h"

// The SN mask check: nothing to check for scanned serial numbers without the customer bit. Sets
// SNLength to the mask's length (shown in the SN length edits) and shows the target SN. False
// when the check failed.
bool CheckSnFormatButton(_AP_INIState& s, FormModel& m, bool rewrite);

// The WWN mask check, with [DeviceSetting] EnCheckWWN only; the OUI goes into the WWN prefix of
// the drive identity. False when the check failed.
bool CheckWwnFormatButton(const _AP_INIState& s);
