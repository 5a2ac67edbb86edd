/*
 * Binds a port to the callbacks and tables that a table page reader works from. Each page read
 * runs VA_ReadPage, then asks for the status, and copies data out only when both succeed. The
 * loader blocks and page map are copied when the source is built, while sectors per page is looked
 * up again at every read.
 */
#include "KQLib/access/V_RemapPortSource.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/transport/V_Access.h"
#include "KQLib/access/V_AccessNand.h"

namespace {

constexpr u8 kLdrTableEccMode = 1;
constexpr u8 kLdrTableMode1 = 1;
constexpr size_t kSectorBytes = 512;

LdrReadResult ReadLdrPage(u8 port, u8 ch, u8 bank, u16 block, u16 page, std::span<u8> out) {
    // VA_ReadPage puts a channel's page in that channel's slot of the buffer; the second mode byte
    // is the sectors-per-page count.
    const u8 spp = AP_Flash.ucSectorPerPage;
    const size_t slot = size_t{spp} * kSectorBytes;
    // Sized up to and including slot ch: with 32 sectors per page and channel 3, that is 65536
    // bytes with the page at 49152.
    std::vector<u8> buf(slot * (ch + 1u));
    if (!VA_ReadPage(port, ch, bank, block, page, kLdrTableEccMode, kLdrTableMode1, buf.data(), spp))
        return LdrReadResult::ReadFail;
    u8 status = 0, extra = 0;
    if (VC_GetStatus(port, &status, &extra) != VC_RESULT_DONE) return LdrReadResult::StatusCmdFail;
    if (status == 0) return LdrReadResult::StatusFail;
    // A shorter out gets the start of the page; a longer one keeps its old bytes past the slot.
    std::memcpy(out.data(), buf.data() + slot * ch, std::min(out.size(), slot));
    return LdrReadResult::Ok;
}

}  // namespace

LdrTableSource vRM_PortTableSource(u8 port) {
    LdrTableSource src;
    src.readPage = [port](u8 ch, u8 bank, u16 block, u16 page, std::span<u8> out) {
        return ReadLdrPage(port, ch, bank, block, page, out);
    };
    src.loaderBlock[0] = AP_Instance[port].aLoaderBlockNo[0];
    src.loaderBlock[1] = AP_Instance[port].aLoaderBlockNo[1];
    std::copy(std::begin(AP_FlashSet.wPageMap), std::end(AP_FlashSet.wPageMap), src.pageMap.begin());
    return src;
}
