// The clock of the whole-run benchmarks: scaled, with a factor a case chooses between runs (its
// time goes on from where it was), counting the waits asked of it (in its own milliseconds) and
// the wall time that the tool's own waits take on the waiting port (a drive's busy time, which it
// makes the sender wait for, counts as the drive's: RunShares.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>

#include "RunShares.h"
#include "platform/Clock.h"

namespace benchfig {

class CountingClock : public platform::Clock {
public:
    uint64_t NowMs() override { return base_ + scaled_->NowMs(); }
    bool SleepMs(uint32_t ms) override {
        asked_ += ms;
        const long long t0 = WallNs();
        const bool slept = scaled_->SleepMs(ms);
        (InsideSimulator() ? tPortShares.driveWaitNs : tPortShares.waitNs) += WallNs() - t0;
        return slept;
    }
    std::tm LocalTime() override { return scaled_->LocalTime(); }
    uint64_t AskedMs() const { return asked_.load(); }
    // Between runs only: no worker may be reading the clock.
    void Restart(double factor) {
        base_ = NowMs();
        scaled_ = std::make_unique<platform::ScaledClock>(factor);
        asked_ = 0;
    }

private:
    uint64_t base_ = 0;
    std::unique_ptr<platform::ScaledClock> scaled_ = std::make_unique<platform::ScaledClock>(1.0);
    std::atomic<uint64_t> asked_{0};
};

}  // namespace benchfig
