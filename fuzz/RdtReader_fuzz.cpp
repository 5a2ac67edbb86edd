// Fuzzes the RDT-mode result reader of the detail window with pages a drive could hold: the first
// bytes choose the flash geometry, the CE map, which pairs have a result block and how each page
// read ends; the rest fills the pages, with the signatures put in place often enough that the
// reader gets past the mark and end pages. Tags, counts, die positions and error records are then
// whatever the input says: the reader must stay inside its tables and buffers.
//
// The factory-bad-block bitmap is kept to what a result block can hold: a region per (channel,
// chip enable), 64 of them, each with a bit for every block of one LUN and no more. Filled from the
// input byte for byte, a page of bitmap otherwise names thousands of plane units past the dies'
// blocks, which the reader lists one by one: the fuzzer then spent its time writing those lines
// instead of trying other pages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/results/RdtResultReader.h"
#include "KQLib/results/ResultPages.h"
#include "platform/Clock.h"

namespace {

constexpr size_t kPageBytes = 8192;
constexpr int kSlots = 20;
constexpr int kFirstFactorySlot = 7, kFactorySlots = 8;
constexpr size_t kRegions = 4 * 16;

class FuzzPages : public results::ResultPageSource {
public:
    FuzzPages(const uint8_t* data, size_t size, uint8_t outcomes, uint8_t signs, size_t lunBlocks,
              size_t regionBytes) {
        for (int s = 0; s < kSlots; ++s) {
            std::vector<uint8_t>& p = pages_[s];
            p.assign(kPageBytes, 0);
            // Each slot takes its own stretch of the input, repeated over the page: byte i is
            // data[(i + 997 s) mod size], copied a run at a time.
            if (size > 0) {
                size_t from = static_cast<size_t>(s) * 997 % size;
                for (size_t i = 0; i < kPageBytes;) {
                    const size_t run = std::min(size - from, kPageBytes - i);
                    std::memcpy(p.data() + i, data + from, run);
                    i += run;
                    from = 0;
                }
            }
            outcome_[s] = (outcomes >> (s % 8) & 1) && s % 3 == 0 ? results::PageOutcome::StatusZero
                                                                  : results::PageOutcome::Good;
        }
        if (signs & 1) std::memcpy(pages_[2].data(), "SORT", 4);
        if (signs & 2) std::memcpy(pages_[19].data(), "SORT", 4);
        if (signs & 4) {
            pages_[2][2628] &= 0x0F;  // tags inside a drive
            pages_[2][2629] &= 0x03;
            pages_[2][2630] &= 0x3F;
        }
        if (signs & 8) std::memcpy(pages_[17].data(), "SORT_ECC", 8);
        KeepBitmapToTheDies(lunBlocks, regionBytes);
    }
    size_t PageBytes() const override { return kPageBytes; }
    u16 PhysicalPage(int slot) const override { return static_cast<u16>(slot); }
    results::PageOutcome Read(u8, u8, u16, int slot) override {
        last_ = slot >= 0 && slot < kSlots ? slot : 1;
        return outcome_[last_];
    }
    std::span<const u8> Page(u8) const override { return pages_[last_]; }

private:
    // The factory pages laid end to end: only the bytes of a region that cover a LUN's blocks, of
    // the 4 x 16 regions, are left as the input filled them.
    void KeepBitmapToTheDies(size_t lunBlocks, size_t regionBytes) {
        const size_t used = (lunBlocks + 7) / 8;
        for (int s = kFirstFactorySlot; s < kFirstFactorySlot + kFactorySlots; ++s) {
            std::vector<uint8_t>& p = pages_[s];
            for (size_t i = 0; i < kPageBytes; ++i) {
                const size_t at = static_cast<size_t>(s - kFirstFactorySlot) * kPageBytes + i;
                if (at / regionBytes >= kRegions || at % regionBytes >= used) p[i] = 0;
            }
        }
    }

    std::vector<uint8_t> pages_[kSlots];
    results::PageOutcome outcome_[kSlots]{};
    int last_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static platform::VirtualClock clock;
    platform::SetClock(&clock);
    if (size < 8) return 0;
    AP_FlashSet.ucChannel = static_cast<u8>(1 + data[0] % 4);
    AP_FlashSet.ucBankNum = static_cast<u8>(1 + (data[0] >> 2) % 4);
    AP_Flash.ucLun = static_cast<u8>(1 + (data[0] >> 4) % 2);
    AP_FlashSet.ucPlanes = static_cast<u8>(1u << (data[1] % 3));
    AP_Flash.wTotalBlock = static_cast<u16>(data[1] >> 2 << 4);
    AP_Flash.wCEExtendBlock = data[1] & 0x80 ? 8 : 0;
    AP_FlashSet.ucCellType = data[2] & 3;
    AP_RDT_Param.EnECCInfo = 0;
    for (int i = 0; i < 64; ++i)
        AP_INIState.ucCEMap[i] = (data[3] >> (i % 8) & 1) ? 0xFF : static_cast<u8>(data[i % size]);

    results::RdtDetailState st;
    st.ucPlaneCount = data[4] % 5;
    st.bSortByDrive = data[4] & 0x80;
    st.driveSN = "FUZZ";
    for (int c = 0; c < results::kDetailChannels; ++c)
        for (int e = 0; e < results::kDetailBlockCes; ++e)
            st.wPortRsltBlk[c][e] = (data[5] >> ((c * 16 + e) % 8) & 1) ? static_cast<u16>(40 + e) : 0;
    const size_t lunBlocks = AP_Flash.wTotalBlock / AP_Flash.ucLun + AP_Flash.wCEExtendBlock;
    FuzzPages pages(data + 8, size - 8, data[6], data[7], lunBlocks,
                    results::FactoryRegionBytes(AP_INIState.FlashBINType, AP_FlashSet.ucCellType));
    results::RdtReadOptions options;
    options.showMsgBox = false;
    results::ShowRDTResult(st, pages, options);
    return 0;
}
