// The stop token of the calling thread (see Clock.h: StopRequested).
#pragma once

#include <stop_token>

namespace platform {

// Installs the stop token of the calling thread for the lifetime of this object.
class ScopedStopToken {
public:
    explicit ScopedStopToken(std::stop_token token);
    ~ScopedStopToken();
    ScopedStopToken(const ScopedStopToken&) = delete;
    ScopedStopToken& operator=(const ScopedStopToken&) = delete;

private:
    std::stop_token previous_;
};

const std::stop_token& CurrentStopToken();

}  // namespace platform
