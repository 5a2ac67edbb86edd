// The one page read of every result reader: the page of a slot of a pair's result block, read with
// ECC mode 2 into a cleared buffer part, then the drive's status. A page counts as read only when
// the read command succeeded, the status request was done and its status byte is not 0; the three
// failures stay apart because the logs and the readers treat them apart.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "KQLib/procedures/DiePages.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/SortRunRecord.h"
#include "KQLib/records/KQTypes.h"

namespace results {

enum class PageOutcome {
    Good,
    CommandFailed,  // the page-read command failed
    StatusNotDone,  // the status request that follows was not done ("Sts Command Fail")
    StatusZero,     // the drive reported the read as failed ("Status Fail")
};

class ResultPageReader {
public:
    explicit ResultPageReader(u8 port) : pages_(port) {}

    size_t PageBytes() const { return pages_.PageBytes(); }
    // Reads the page of `slot` of the pair's block; logs a failure with the slot's name.
    PageOutcome Read(u8 channel, u8 ce, u16 block, int slot);
    // The page last read on the channel (cleared before each read, so a failed read leaves zeros,
    // never the previous page).
    std::span<const u8> Page(u8 channel) const { return pages_.Of(channel); }

private:
    DiePages pages_;
};

// The pages of the pair's block that the one rule of every reader judges (JudgePairPages), read
// through a reader of this kind (ResultPageReader or a ResultPageSource), and its verdict, on the
// planes every reader judges by (JudgedPlanes), with what the port's SORT run adds to the drive's
// result flags (SortRunResultFlags).
template <class Pages>
PairVerdict ReadPairPages(Pages& pages, u8 port, u8 channel, u8 ce, u16 block, PairPageCopies& copies) {
    return ReadAndJudgePair(
        [&](int slot) -> std::optional<std::vector<u8>> {
            if (pages.Read(channel, ce, block, slot) != PageOutcome::Good) return std::nullopt;
            const std::span<const u8> p = pages.Page(channel);
            return std::vector<u8>(p.begin(), p.end());
        },
        TableLunBlocks(), JudgedPlanes(), SortRunResultFlags(port), copies);
}

}  // namespace results
