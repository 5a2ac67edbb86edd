/*
 * Connects the result readers to the real drive. DriveSource passes each request to the die page
 * reader or the vendor access layer and translates the outcome into the readers' own terms.
 * ReaderPagesOf wraps such a source for readers that expect the other interface and adds the log
 * lines for status failures. It holds only a reference, so the wrapped source must outlive it.
 */
#include "KQLib/results/RdtPageSource.h"

#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/results/ResultPages.h"

namespace results {

namespace {

constexpr u8 kResultEccMode = 2;

// The page buffer belongs to this object, so a span from Page must not be used after the source is
// destroyed.
class DriveSource : public RdtPageSource {
public:
    explicit DriveSource(u8 port) : port_(port), pages_(port) {}
    size_t PageBytes() const override { return pages_.PageBytes(); }
    PageOutcome Read(u8 channel, u8 ce, u16 block, int slot) override {
        switch (pages_.Read(channel, ce, block, slot, kResultEccMode, true)) {
            case PageRead::Good:
                return PageOutcome::Good;
            case PageRead::CommandFail:
                return PageOutcome::CommandFailed;
            case PageRead::StatusCommandFail:
                return PageOutcome::StatusNotDone;
            case PageRead::StatusFail:
                return PageOutcome::StatusZero;
        }
        // Reached only for a value outside the four cases; it is then reported as a failed command
        // rather than a good page.
        return PageOutcome::CommandFailed;
    }
    std::span<const u8> Page(u8 channel) const override { return pages_.Of(channel); }
    bool ReadFlashId(u8 channel, u8 ce, std::span<u8, 512> out) override {
        return VA_ReadFlashID(port_, channel, ce, out.data(), 1, 0, AP_INIState.EnSDML);
    }
    void EnableVendorCommands() override { VP_EnableVendorCmd(port_, 1); }

private:
    u8 port_;
    DiePages pages_;
};

}  // namespace

std::unique_ptr<RdtPageSource> DrivePageSource(u8 port) {
    return std::make_unique<DriveSource>(port);
}

// The outcome is passed on unchanged. A failed command gets no line here, so the caller learns of
// it from the return value alone.
PageOutcome ReaderPagesOf::Read(u8 channel, u8 ce, u16 block, int slot) {
    const PageOutcome o = src_.Read(channel, ce, block, slot);
    const u16 page = PhysicalPage(slot);
    if (o == PageOutcome::StatusNotDone)
        DebugLogPrint("Read C:%d B:%d Page:%d Sts Command Fail(%s\n", channel, ce, page, SlotName(slot));
    else if (o == PageOutcome::StatusZero)
        DebugLogPrint("Read C:%d B:%d Page:%d Status Fail(%s\n", channel, ce, page, SlotName(slot));
    return o;
}

}  // namespace results
