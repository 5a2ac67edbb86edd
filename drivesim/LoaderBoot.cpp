/*
 * Finds the loader blocks on the dies and checks the head pages they start with. LoaderCopyBlocks
 * picks, per die, the block that serves as a given copy; LoaderCopies joins both copies into one
 * list, and ReadLoaderHead compares the blocks of that list with the first one. The info page is
 * parsed before the other head pages are read, because its map says where they lie. A failed check
 * leaves info empty and the reason in why.
 */
#include "drivesim/LoaderBoot.h"

#include <cstring>
#include <vector>

#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"

namespace drivesim {

namespace {

constexpr u32 kHeadBytes = 16384;
constexpr int kHeadPages = 4;

using Copy = LoaderBlockAt;

constexpr char kBlocksTag[16] = "LDBK BLOCKS V00";
constexpr int kCodeBlocks = 4;

// The loader blocks of both copies, copy 0's first.
std::vector<Copy> LoaderCopies(SimDrive& d) {
    std::vector<Copy> out = LoaderCopyBlocks(d, 0);
    const std::vector<Copy> second = LoaderCopyBlocks(d, 1);
    out.insert(out.end(), second.begin(), second.end());
    return out;
}

// The buffer comes back whatever the read gave, so the caller must look at r before using it.
std::vector<u8> ReadHeadPage(NandArray& nand, const Copy& c, u16 page, NandResult& r) {
    std::vector<u8> buf(kHeadBytes);
    r = nand.Read({c.channel, c.bank, c.block, page}, NandArray::kEccRaw, 0, buf.data(), kHeadBytes);
    return buf;
}

std::string Where(const Copy& c) {
    return "channel " + std::to_string(c.channel) + " bank " + std::to_string(c.bank) + " block " +
           std::to_string(c.block);
}

}  // namespace

std::vector<LoaderBlockAt> LoaderCopyBlocks(SimDrive& d, int copy) {
    const ControllerState& s = d.State<ControllerState>();
    NandArray& nand = Nand(d);
    const NandGeometry& g = nand.Geometry();
    const u16 infoAt = s.loaderPageMap[0];
    std::vector<LoaderBlockAt> out;
    // The limits of 4 and 8 keep the index into loaderBlocks at 31 or below.
    for (u8 ch = 0; ch < g.channels && ch < 4; ++ch)
        for (u8 bk = 0; bk < g.banks && bk < 8; ++bk) {
            // Bit b marks block b as usable. With 0b1010 and the tag on both blocks, block 1 is
            // copy 0 and block 3 is copy 1.
            const u8 usable = s.loaderBlocks[ch * 8u + bk];
            int n = 0;
            for (u16 b = 0; b < kCodeBlocks; ++b) {
                if (!(usable >> b & 1)) continue;
                u8 head[sizeof kBlocksTag] = {};
                if (nand.Read({ch, bk, b, infoAt}, NandArray::kEccRaw, 0, head, sizeof head) !=
                        NandResult::Ok ||
                    std::memcmp(head, kBlocksTag, sizeof kBlocksTag) != 0)
                    continue;
                // n counts tagged blocks alone, so an erased or unreadable block moves the later
                // ones down by one copy.
                if (n++ == copy) {
                    out.push_back({ch, bk, b});
                    break;
                }
            }
        }
    return out;
}

LoaderHead ReadLoaderHead(SimDrive& d, std::string& why) {
    LoaderHead head;
    NandArray& nand = Nand(d);
    const NandGeometry& g = nand.Geometry();
    const std::vector<Copy> copies = LoaderCopies(d);
    if (copies.empty()) return head;
    // Before it has a page map the loader finds page 0 where its configuration says.
    const u16 infoAt = d.State<ControllerState>().loaderPageMap[0];
    NandResult r{};
    const std::vector<u8> first = ReadHeadPage(nand, copies[0], infoAt, r);
    if (r == NandResult::Erased) return head;
    // From here on something was written, so a failure returns present without info.
    head.present = true;
    if (r != NandResult::Ok) {
        why = "info page unreadable at " + Where(copies[0]);
        return head;
    }
    const LoaderFlash flash{g.blocks, g.pagesPerBlock, g.UnitBytes(), d.State<ControllerState>().spareBytes};
    std::optional<LoaderInfo> info = ParseLoaderInfoPage(first, flash, infoAt, why);
    if (!info) {
        why = "info page: " + why;
        return head;
    }
    std::vector<std::vector<u8>> pages[kHeadPages];
    for (const Copy& c : copies) {
        for (int i = 0; i < kHeadPages; ++i) {
            pages[i].push_back(ReadHeadPage(nand, c, info->pageMap[static_cast<size_t>(i)], r));
            if (r != NandResult::Ok) {
                why = "loader page " + std::to_string(i) + " unreadable at " + Where(c);
                return head;
            }
            // The front entry is the page of copies[0], which makes it the reference for both
            // copies.
            if (pages[i].back() != pages[i].front()) {
                why = "loader page " + std::to_string(i) + " differs at " + Where(c);
                return head;
            }
        }
    }
    if (!CheckLoaderLdpcPages(pages[1][0], pages[2][0], pages[3][0], *info, why)) return head;
    // Set last, so info has a value only when the whole head passed.
    head.info = std::move(info);
    return head;
}

}  // namespace drivesim
