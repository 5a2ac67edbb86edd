// Where a result reader gets its pages from: a drive through the one page read of every result
// reader, or, in tests, whatever a test puts behind it. The detail window's readers take this seam
// so that their reading, judging and reports run without a window.
#pragma once

#include <span>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/ResultPageReader.h"

namespace results {

class ResultPageSource {
public:
    virtual ~ResultPageSource() = default;
    // Bytes of one page (sectors per page x 512).
    virtual size_t PageBytes() const = 0;
    // The physical page of a slot, as the logs name it.
    virtual u16 PhysicalPage(int slot) const;
    // Reads the page of `slot` of the pair's result block; a status failure is logged with the
    // slot's name, a failed read command is left to the reader (its message differs per page).
    virtual PageOutcome Read(u8 channel, u8 ce, u16 block, int slot) = 0;
    // The page last read on the channel; zeros after a failed read.
    virtual std::span<const u8> Page(u8 channel) const = 0;
};

// The pages of the drive on a port.
class DriveResultPages : public ResultPageSource {
public:
    explicit DriveResultPages(u8 port) : reader_(port) {}
    size_t PageBytes() const override { return reader_.PageBytes(); }
    PageOutcome Read(u8 channel, u8 ce, u16 block, int slot) override {
        return reader_.Read(channel, ce, block, slot);
    }
    std::span<const u8> Page(u8 channel) const override { return reader_.Page(channel); }

private:
    ResultPageReader reader_;
};

}  // namespace results
