#include "KQLib/transport/PortTiming.h"

#include "KQLib/transport/DeviceAccess.h"
#include "platform/Clock.h"

bool PortSleep(u8 /*port*/, u32 ms) {
    return platform::clock().SleepMs(ms);
}
