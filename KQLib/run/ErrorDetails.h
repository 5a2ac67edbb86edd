// The error details: per port and error code, a 2,048-byte block in which a failed step keeps the
// drive's reply for the failure report. Each worker writes only its own port's blocks; the window
// reads a port's blocks only after that port's work has ended. A port that never kept a detail
// reads as zeros.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/KQTypes.h"
#include "KQLib/run/ErrorItems.h"

inline constexpr size_t kErrorDetailBytes = 2048;

class ErrorDetailStore {
public:
    using Block = std::array<u8, kErrorDetailBytes>;

    ErrorDetailStore();
    // The block of (port, code); a port or code outside the tables reads as zeros.
    std::span<const u8, kErrorDetailBytes> Read(u8 port, int code) const;
    // Keeps a step's reply (at most a block's bytes of it) as the detail of (port, code); the rest of
    // the block keeps what it held. Ignored for a port or code outside the tables.
    void Keep(u8 port, int code, std::span<const u8> reply);
    // Zeroes every block of the port: done when the port's run starts, so that no report shows a
    // previous drive's detail.
    void ClearPort(u8 port);

private:
    // A port's blocks are made when it first keeps a detail, by its worker (the only writer): the
    // store of 128 ports costs memory only for the ports that failed.
    std::unique_ptr<Block[]> ports_[kMaxPorts];
};

// The process-wide store.
ErrorDetailStore& ErrorDetailBuffers();

// A failure whose reason the tool says in words (a refusal, a check that failed) keeps it as its
// detail: a tag the failure report knows, then the text (at most what the block holds).
std::vector<u8> ReasonDetail(const std::string& text);
// The reason a detail block carries; empty when it carries none.
std::string DetailReason(std::span<const u8> detail);
