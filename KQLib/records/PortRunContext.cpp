#include "KQLib/records/PortRunContext.h"

namespace {
PortRunContext g_PortRun[kMaxPorts];
}

PortRunContext& PortRun(u8 port) {
    // Callers check the port; a stray one gets a context of its own rather than another port's.
    static thread_local PortRunContext stray;
    return port < kMaxPorts ? g_PortRun[port] : stray;
}

void ResetPortRun(u8 port) {
    if (port < kMaxPorts) g_PortRun[port] = PortRunContext{};
}
