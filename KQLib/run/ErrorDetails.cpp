#include "KQLib/run/ErrorDetails.h"

#include <algorithm>
#include <cstring>

namespace {

bool Valid(u8 port, int code) {
    return port < kMaxPorts && code >= 0 && code < kErrorItemCount;
}

}  // namespace

ErrorDetailStore::ErrorDetailStore() = default;

std::span<const u8, kErrorDetailBytes> ErrorDetailStore::Read(u8 port, int code) const {
    static const Block kZero{};
    if (!Valid(port, code) || !ports_[port]) return kZero;
    return std::span<const u8, kErrorDetailBytes>(ports_[port][static_cast<size_t>(code)]);
}

void ErrorDetailStore::Keep(u8 port, int code, std::span<const u8> reply) {
    if (!Valid(port, code) || reply.empty()) return;
    if (!ports_[port]) ports_[port] = std::make_unique<Block[]>(kErrorItemCount);
    Block& b = ports_[port][static_cast<size_t>(code)];
    std::memcpy(b.data(), reply.data(), std::min(reply.size(), b.size()));
}

void ErrorDetailStore::ClearPort(u8 port) {
    if (port >= kMaxPorts || !ports_[port]) return;
    for (Block& b : std::span(ports_[port].get(), kErrorItemCount)) b.fill(0);
}

ErrorDetailStore& ErrorDetailBuffers() {
    static ErrorDetailStore store;
    return store;
}
