/*
 * Turns the result of one low-level page read into the PageOutcome the result readers act on, and
 * logs each kind of failure in its own words.
 */
#include "KQLib/results/ResultPageReader.h"

#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/results/ResultPages.h"

namespace results {

namespace {
constexpr u8 kResultEccMode = 2;
}

PageOutcome ResultPageReader::Read(u8 channel, u8 ce, u16 block, int slot) {
    // Needed only for the log lines; pages_.Read takes the slot itself.
    const u16 page = AP_FlashSet.wPageMap[slot];
    switch (pages_.Read(channel, ce, block, slot, kResultEccMode, true)) {
        case PageRead::Good:
            return PageOutcome::Good;
        case PageRead::CommandFail:
            DebugLogPrint("Read C:%d B:%d Page:%d command fail(%s\n", channel, ce, page, SlotName(slot));
            return PageOutcome::CommandFailed;
        case PageRead::StatusCommandFail:
            DebugLogPrint("Read C:%d B:%d Page:%d Sts Command Fail(%s\n", channel, ce, page, SlotName(slot));
            return PageOutcome::StatusNotDone;
        case PageRead::StatusFail:
            DebugLogPrint("Read C:%d B:%d Page:%d Status Fail(%s\n", channel, ce, page, SlotName(slot));
            return PageOutcome::StatusZero;
    }
    // Reached only by a value outside the four cases, which must not pass as a good page.
    return PageOutcome::CommandFailed;
}

}  // namespace results
