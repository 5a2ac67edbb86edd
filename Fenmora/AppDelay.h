// A wait on the window's thread that keeps the window working: a timer ends an event loop, so
// the thread sleeps instead of spinning, and other timers and repaints go on meanwhile.
#pragma once

#include <cstdint>

// Waits ms milliseconds; returns the milliseconds that passed (at least ms).
uint32_t AppDealyTime(uint32_t ms);
// True while a wait runs. Timers that would start a device scan check it and leave the scan for
// later, so that no scan runs nested inside a wait.
bool AppDelayActive();
