/*
 * Supplies the process-wide clock in three forms: real time, time scaled by a factor, and virtual
 * time that moves only when told to. Callers reach the current one through an atomic pointer that
 * SetClock swaps. Each SleepMs first looks at the calling thread's stop token, so a stop already
 * requested ends the wait before it starts. The real and scaled clocks then share one
 * interruptible sleep, while the virtual clock just adds to a counter.
 */
#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/StopToken.h"

namespace platform {

namespace {

thread_local std::stop_token tCurrentStop;

uint64_t SteadyMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// The C library converts under a lock that every thread shares; each thread converts once a second.
std::tm LocalNow() {
    thread_local std::time_t cachedAt = -1;
    thread_local std::tm cached{};
    const std::time_t t = std::time(nullptr);
    // A call within the same second returns the cached copy; the initial -1 forces a conversion on
    // the thread's first call.
    if (t != cachedAt) {
        localtime_r(&t, &cached);
        cachedAt = t;
    }
    return cached;
}

// Sleeps in real time but wakes at once when the calling thread's stop token fires.
bool InterruptibleSleep(std::chrono::microseconds time) {
    const std::stop_token& st = tCurrentStop;
    // A token with no stop source can never fire, so a plain sleep is enough.
    if (!st.stop_possible()) {
        std::this_thread::sleep_for(time);
        return true;
    }
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // Nothing notifies this local condition variable and the predicate is always false, so only
    // the time-out or a stop ends the wait; a spurious wake-up goes back to waiting.
    cv.wait_for(lock, st, time, [] { return false; });
    return !st.stop_requested();
}

RealClock gRealClock;
std::atomic<Clock*> gClock{&gRealClock};

}  // namespace

// The earlier token is saved before being replaced and put back by the destructor, so scopes on
// one thread can nest.
ScopedStopToken::ScopedStopToken(std::stop_token token) : previous_(tCurrentStop) {
    tCurrentStop = std::move(token);
}
ScopedStopToken::~ScopedStopToken() { tCurrentStop = previous_; }
const std::stop_token& CurrentStopToken() { return tCurrentStop; }
bool StopRequested() { return tCurrentStop.stop_requested(); }

uint64_t RealClock::NowMs() { return SteadyMs(); }
bool RealClock::SleepMs(uint32_t ms) {
    if (StopRequested()) return false;
    return InterruptibleSleep(std::chrono::milliseconds(ms));
}
std::tm RealClock::LocalTime() { return LocalNow(); }

ScaledClock::ScaledClock(double factor) : factor_(factor > 0 ? factor : 1.0), start_(SteadyMs()) {}
uint64_t ScaledClock::NowMs() { return static_cast<uint64_t>(static_cast<double>(SteadyMs() - start_) * factor_); }
bool ScaledClock::SleepMs(uint32_t ms) {
    if (StopRequested()) return false;
    // In microseconds: a wait shorter than the factor's milliseconds still takes its share.
    return InterruptibleSleep(std::chrono::microseconds(static_cast<int64_t>(ms * 1000.0 / factor_)));
}
std::tm ScaledClock::LocalTime() { return LocalNow(); }
uint32_t ScaledClock::RealMs(uint32_t ms) {
    if (ms == 0) return 0;
    // With factor 10, 5 ms would truncate to 0; the floor of 1 keeps a nonzero wait from becoming
    // none.
    return std::max<uint32_t>(1, static_cast<uint32_t>(ms / factor_));
}

struct VirtualClock::Impl {
    std::atomic<uint64_t> now{0};
    std::mutex m;
    std::tm start{};
};

VirtualClock::VirtualClock(std::tm start) : impl_(std::make_unique<Impl>()) { impl_->start = start; }
VirtualClock::~VirtualClock() = default;
uint64_t VirtualClock::NowMs() { return impl_->now.load(); }
bool VirtualClock::SleepMs(uint32_t ms) {
    if (StopRequested()) return false;
    impl_->now.fetch_add(ms);
    return true;
}
void VirtualClock::Advance(uint64_t ms) { impl_->now.fetch_add(ms); }
void VirtualClock::SetLocalTime(const std::tm& t) {
    std::lock_guard g(impl_->m);
    impl_->start = t;
    impl_->now.store(0);
}
std::tm VirtualClock::LocalTime() {
    std::tm t;
    {
        std::lock_guard g(impl_->m);
        t = impl_->start;
    }
    t.tm_sec += static_cast<int>(impl_->now.load() / 1000);
    t.tm_isdst = -1;
    // timegm carries the overflowing seconds: a start of 14:05:09 plus 61000 ms gives second 70,
    // read back as 14:06:10. Using the UTC pair keeps the machine's time zone out of it.
    std::time_t tt = timegm(&t);
    std::tm out{};
    gmtime_r(&tt, &out);
    return out;
}
std::tm VirtualClock::DefaultStart() {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 2;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    return t;
}

Clock& clock() { return *gClock.load(); }
void SetClock(Clock* c) { gClock.store(c ? c : &gRealClock); }

}  // namespace platform
