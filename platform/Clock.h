// Time for the whole tool: waits, tick counts and local time all go through one clock, so that
// the demo station can run its fixed waits faster and tests can run hours of drive time at once.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>

namespace platform {

class Clock {
public:
    virtual ~Clock() = default;
    // Milliseconds since an arbitrary start; never goes back.
    virtual uint64_t NowMs() = 0;
    // Waits the given milliseconds, or less when the calling thread is asked to stop.
    // Returns false when the wait ended because of a stop request.
    virtual bool SleepMs(uint32_t ms) = 0;
    // Wall-clock local time, for log stamps and file names.
    virtual std::tm LocalTime() = 0;
    // How long, in real milliseconds, a wait of `ms` on this clock lasts: for the window's timers,
    // which the event loop runs in real time.
    virtual uint32_t RealMs(uint32_t ms) { return ms; }
};

// The real clock.
class RealClock : public Clock {
public:
    uint64_t NowMs() override;
    bool SleepMs(uint32_t ms) override;
    std::tm LocalTime() override;
};

// Runs fixed waits faster by a factor (the demo station); the tick count runs faster too, so
// that time-outs measured against it keep their meaning.
class ScaledClock : public Clock {
public:
    explicit ScaledClock(double factor);
    uint64_t NowMs() override;
    bool SleepMs(uint32_t ms) override;
    std::tm LocalTime() override;
    uint32_t RealMs(uint32_t ms) override;

private:
    double factor_;
    uint64_t start_;
};

// Test time: a sleep advances the clock at once and returns. Local time starts at a fixed
// moment that tests may set.
class VirtualClock : public Clock {
public:
    explicit VirtualClock(std::tm start = DefaultStart());
    ~VirtualClock() override;
    uint64_t NowMs() override;
    bool SleepMs(uint32_t ms) override;
    std::tm LocalTime() override;
    void Advance(uint64_t ms);
    void SetLocalTime(const std::tm& t);
    static std::tm DefaultStart();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process-wide clock; the real one unless a program or test installs another.
Clock& clock();
// Installs a clock (not owned); nullptr goes back to the real clock.
void SetClock(Clock* c);

// Stop requests of the calling worker thread: the thread that runs a port installs its stop
// token, and the transport and every wait look at it, so a stop takes effect at the next
// command or wait without killing the thread.
bool StopRequested();

}  // namespace platform
