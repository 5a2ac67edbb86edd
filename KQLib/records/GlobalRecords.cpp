// The process-wide records of the settings layer.
#include "KQLib/records/GlobalRecords.h"

#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/records/PortDevInfo.h"

#include <atomic>

_AP_INIState AP_INIState;
_AP_DevSet AP_DevSet;
_AP_OtSet AP_OtSet;
_AP_Param AP_Param;
_AP_FlashSet AP_FlashSet;
_AP_Flash AP_Flash;
_AP_FwFunc AP_FwFunc;
_AP_FwSet AP_FwSet;
_AP_RDT_Param AP_RDT_Param;
// Not among the records that ClearSettingsRecords resets.
_PortDevInfo tbl_PortDevInfo[kMaxPorts];

std::mutex& ShownFiguresMutex(u8 port) {
    // Created once, on the first call, even when several threads arrive together.
    static std::mutex locks[kMaxPorts];
    // WriteShownFigures limits the port the same way, so lock and record always belong together.
    return locks[port < kMaxPorts ? port : kMaxPorts - 1];
}

// Takes no lock. The buffer pointers in AP_OtSet become null without being freed here, and the
// per-port tables in AP_RDT_Param are zeroed too.
void ClearSettingsRecords() {
    AP_INIState = {};
    AP_DevSet = {};
    AP_OtSet = {};
    AP_Param = {};
    AP_FlashSet = {};
    AP_Flash = {};
    AP_FwFunc = {};
    AP_FwSet = {};
    AP_RDT_Param = {};
}

namespace {
// Atomic, so one thread may set the variant while others read it.
std::atomic<ProgramVariant> gVariant{ProgramVariant::Fenmora};
}

ProgramVariant CurrentProgramVariant() { return gVariant.load(); }
void SetProgramVariant(ProgramVariant v) { gVariant.store(v); }
