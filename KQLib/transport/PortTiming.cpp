#include "KQLib/transport/PortTiming.h"

#include <stop_token>

#include "KQLib/transport/DeviceAccess.h"
#include "platform/Clock.h"
#include "platform/StopToken.h"

bool PortSleep(u8 port, u32 ms) {
    const std::stop_token portStop = PortStopToken(port);
    const std::stop_token& threadStop = platform::CurrentStopToken();
    if (!threadStop.stop_possible() || threadStop == portStop) {
        platform::ScopedStopToken scope(portStop);
        return platform::clock().SleepMs(ms);
    }
    // A thread that is not the port's worker (or is a worker with a stop of its own) wakes on
    // either stop.
    std::stop_source either;
    std::stop_callback onPort(portStop, [&either] { either.request_stop(); });
    std::stop_callback onThread(threadStop, [&either] { either.request_stop(); });
    platform::ScopedStopToken scope(either.get_token());
    return platform::clock().SleepMs(ms);
}
