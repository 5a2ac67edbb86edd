#include "KQLib/run/ErrorDetails.h"

#include <algorithm>
#include <cstring>

namespace {

bool Valid(u8 port, int code) {
    return port < kMaxPorts && code >= 0 && code < kErrorItemCount;
}

size_t Index(u8 port, int code) {
    return static_cast<size_t>(port) * kErrorItemCount + static_cast<size_t>(code);
}

}  // namespace

ErrorDetailStore::ErrorDetailStore()
    : blocks_(std::make_unique<Block[]>(static_cast<size_t>(kMaxPorts) * kErrorItemCount)) {}

std::span<const u8, kErrorDetailBytes> ErrorDetailStore::Read(u8 port, int code) const {
    static const Block kZero{};
    return Valid(port, code) ? std::span<const u8, kErrorDetailBytes>(blocks_[Index(port, code)]) : kZero;
}

void ErrorDetailStore::Keep(u8 port, int code, std::span<const u8> reply) {
    if (!Valid(port, code) || reply.empty()) return;
    Block& b = blocks_[Index(port, code)];
    std::memcpy(b.data(), reply.data(), std::min(reply.size(), b.size()));
}

void ErrorDetailStore::ClearPort(u8 port) {
    if (port >= kMaxPorts) return;
    for (int code = 0; code < kErrorItemCount; ++code) blocks_[Index(port, code)].fill(0);
}

ErrorDetailStore& ErrorDetailBuffers() {
    static ErrorDetailStore store;
    return store;
}
