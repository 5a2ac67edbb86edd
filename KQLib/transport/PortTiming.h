// Waits and time-outs of one port's long steps.
#pragma once

#include <algorithm>

#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/KQTypes.h"

// Raises the port's command time-out for one long step and sets back the value it had before
// when the step ends, so a station configured with a longer time-out keeps it after the step.
class ScopedPortCmdTimeOut {
public:
    ScopedPortCmdTimeOut(u8 port, u32 seconds) : port_(port), saved_(AP_INIState.PortCmdTimeOut[port]) {
        AP_INIState.PortCmdTimeOut[port] = static_cast<u16>(std::min<u32>(seconds, 0xFFFF));
    }
    ~ScopedPortCmdTimeOut() { AP_INIState.PortCmdTimeOut[port_] = saved_; }
    ScopedPortCmdTimeOut(const ScopedPortCmdTimeOut&) = delete;
    ScopedPortCmdTimeOut& operator=(const ScopedPortCmdTimeOut&) = delete;

private:
    u8 port_;
    u16 saved_;
};

// Waits ms for the port, on its worker or on any other thread. False when the port (or the calling
// thread) was stopped before or during the wait: the caller then ends its step with a failure.
bool PortSleep(u8 port, u32 ms);
