#include "KQLib/procedures/DiePages.h"

#include <algorithm>
#include <cstring>

#include "KQLib/access/V_AccessNand.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/transport/V_Access.h"

namespace {
constexpr u8 kMaxChannels = 4;
constexpr u8 kMaxChipEnables = 16;

// The buffer of the thread's last die-page reader, kept for its next one: a port's worker reads
// a drive's pages step after step and scan after scan, and a fresh buffer each time came back from
// the system as new pages to fault in. A reader made while another lives on the thread finds no
// spare and makes its own.
thread_local std::vector<u8> tSpareBuffer;
}  // namespace

DiePages::DiePages(u8 port) : port_(port), pageBytes_(size_t{AP_Flash.ucSectorPerPage} * 512u) {
    buf_.swap(tSpareBuffer);
    buf_.assign(size_t{kMaxChannels} * pageBytes_, 0);
}

DiePages::~DiePages() {
    if (buf_.capacity() > tSpareBuffer.capacity()) tSpareBuffer.swap(buf_);
}

PageRead DiePages::ReadPhysical(u8 channel, u8 bank, u16 block, u16 page, u8 eccMode, bool poll) {
    if (!Usable() || channel >= kMaxChannels) return PageRead::CommandFail;
    std::memset(buf_.data() + channel * pageBytes_, 0, pageBytes_);
    if (!VA_ReadPage(port_, channel, bank, block, page, eccMode, 1, buf_.data(), AP_Flash.ucSectorPerPage))
        return PageRead::CommandFail;
    if (!poll) return PageRead::Good;
    u8 status = 0, extra = 0;
    if (VC_GetStatus(port_, &status, &extra) != VC_RESULT_DONE) return PageRead::StatusCommandFail;
    return status != 0 ? PageRead::Good : PageRead::StatusFail;
}

PageRead DiePages::Read(u8 channel, u8 bank, u16 block, int slot, u8 eccMode, bool poll) {
    return ReadPhysical(channel, bank, block, AP_FlashSet.wPageMap[slot], eccMode, poll);
}

std::span<const u8> DiePages::Of(u8 channel) const {
    if (channel >= kMaxChannels) return {};
    return {buf_.data() + channel * pageBytes_, pageBytes_};
}

u8 DieChannels() {
    return std::min(AP_FlashSet.ucChannel, kMaxChannels);
}

u8 DieChipEnables() {
    const u32 luns = std::max<u32>(AP_Flash.ucLun, 1);
    return static_cast<u8>(std::min<u32>(AP_FlashSet.ucBankNum * luns, kMaxChipEnables));
}

bool DieInCeMap(u8 channel, u8 ce) {
    return AP_INIState.ucCEMap[ce * 4 + channel] != 0xFF;
}
