/*
 * Stores failure details in blocks allocated per port on first use, and packs a reason text into
 * such a block and back out. Read, Keep and ClearPort all check their indexes before touching a
 * port's array.
 */
#include "KQLib/run/ErrorDetails.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char kReasonTag[] = "FNMREASON:";
// Leaves out the terminating zero, so the text follows the tag directly.
constexpr size_t kReasonTagBytes = sizeof kReasonTag - 1;

bool Valid(u8 port, int code) {
    return port < kMaxPorts && code >= 0 && code < kErrorItemCount;
}

}  // namespace

ErrorDetailStore::ErrorDetailStore() = default;

std::span<const u8, kErrorDetailBytes> ErrorDetailStore::Read(u8 port, int code) const {
    // Static, because the returned span must outlive this call.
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
    // The blocks are zeroed but not freed, so spans handed out by Read stay valid.
    for (Block& b : std::span(ports_[port].get(), kErrorItemCount)) b.fill(0);
}

ErrorDetailStore& ErrorDetailBuffers() {
    static ErrorDetailStore store;
    return store;
}

// The tag takes 10 bytes and the final zero one, so longer texts are cut to 2037 bytes.
std::vector<u8> ReasonDetail(const std::string& text) {
    std::vector<u8> out(kErrorDetailBytes, 0);
    std::memcpy(out.data(), kReasonTag, kReasonTagBytes);
    // The last byte stays zero: the text always ends inside the block.
    const size_t n = std::min(text.size(), kErrorDetailBytes - kReasonTagBytes - 1);
    std::memcpy(out.data() + kReasonTagBytes, text.data(), n);
    return out;
}

std::string DetailReason(std::span<const u8> detail) {
    if (detail.size() <= kReasonTagBytes || std::memcmp(detail.data(), kReasonTag, kReasonTagBytes) != 0)
        return {};
    const std::span<const u8> text = detail.subspan(kReasonTagBytes);
    // Without a zero byte, find returns the end and the whole remainder is the text.
    const auto end = std::find(text.begin(), text.end(), u8{0});
    return std::string(text.begin(), end);
}
