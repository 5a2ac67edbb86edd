// What the detail window's readers ask of the shown drive: one page of a slot of a pair's result
// block (read with ECC mode 2, then the status), the flash ID of a chip enable, and the vendor
// commands switched on. The drive's implementation goes through the vendor access layer; the
// readers only see this interface, so each rule is testable on a simulated drive or a stub.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

#include "KQLib/records/KQTypes.h"
#include "KQLib/results/ResultPageReader.h"
#include "KQLib/results/ResultPageSource.h"

namespace results {

class RdtPageSource {
public:
    virtual ~RdtPageSource() = default;
    virtual size_t PageBytes() const = 0;
    // Reads the page of `slot` of the pair's block; the outcome keeps the three failures apart.
    // Logs nothing: each reader writes its own lines.
    virtual PageOutcome Read(u8 channel, u8 ce, u16 block, int slot) = 0;
    // The channel's page as the last read left it (zeros after a failed read).
    virtual std::span<const u8> Page(u8 channel) const = 0;
    // The flash ID bytes of (channel, chip enable); false when the command failed.
    virtual bool ReadFlashId(u8 channel, u8 ce, std::span<u8, 512> out) = 0;
    virtual void EnableVendorCommands() = 0;
};

// The drive on a port, through the vendor access layer. Its page buffer holds one page per
// channel at the flash's page size, whatever that size is.
std::unique_ptr<RdtPageSource> DrivePageSource(u8 port);

// The window's page source as the result readers take it: a status failure is logged with the
// slot's name, as the drive's own page reader logs it.
class ReaderPagesOf : public ResultPageSource {
public:
    explicit ReaderPagesOf(RdtPageSource& src) : src_(src) {}
    size_t PageBytes() const override { return src_.PageBytes(); }
    PageOutcome Read(u8 channel, u8 ce, u16 block, int slot) override;
    std::span<const u8> Page(u8 channel) const override { return src_.Page(channel); }

private:
    RdtPageSource& src_;
};

}  // namespace results
