// A page source whose pages and outcomes a test sets per (channel, chip enable, slot), and the
// result pages the detail window's views read, composed from a few fields.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "KQLib/results/RdtPageSource.h"

namespace testsupport {

// Answers page reads from a map that the test fills beforehand through Set and Fail. Read logs the
// request and loads the answer into its channel's buffer, and Page then shows that buffer, so it
// must follow the Read it belongs to and precede the next one on that channel. There are four
// buffers, so channels run from 0 to 3.
class StubPageSource : public results::RdtPageSource {
public:
    explicit StubPageSource(size_t pageBytes = 16384)
        : bytes_(pageBytes), pages_(4, std::vector<u8>(pageBytes, 0)) {}

    struct Answer {
        results::PageOutcome outcome = results::PageOutcome::Good;
        std::vector<u8> page;
    };
    // Short pages are padded with zeros and long ones cut to the page size. A second call for the
    // same key replaces the first.
    void Set(u8 ch, u8 ce, int slot, std::vector<u8> page,
             results::PageOutcome outcome = results::PageOutcome::Good) {
        page.resize(bytes_, 0);
        answers_[{ch, ce, slot}] = {outcome, std::move(page)};
    }
    // The stored page is empty, so a Read with this answer leaves the channel's buffer all zero.
    void Fail(u8 ch, u8 ce, int slot, results::PageOutcome outcome) {
        answers_[{ch, ce, slot}] = {outcome, {}};
    }

    size_t PageBytes() const override { return bytes_; }
    results::PageOutcome Read(u8 ch, u8 ce, u16 /*block*/, int slot) override {
        reads.emplace_back(ch, ce, slot);
        std::vector<u8>& buf = pages_[ch];
        // Clearing before the lookup keeps the previous read's bytes from showing after a failed
        // or unset read.
        std::fill(buf.begin(), buf.end(), 0);
        const auto it = answers_.find({ch, ce, slot});
        if (it == answers_.end()) return results::PageOutcome::StatusZero;
        // CommandFailed delivers no data even if Set gave a page; the other outcomes hand it over
        // along with their status.
        if (it->second.outcome != results::PageOutcome::CommandFailed && !it->second.page.empty())
            buf = it->second.page;
        return it->second.outcome;
    }
    std::span<const u8> Page(u8 ch) const override { return pages_[ch]; }
    bool ReadFlashId(u8 ch, u8 ce, std::span<u8, 512> out) override {
        // Failed calls are not logged, so the count stops here and later calls fail too. With
        // flashIdFailAt = 2, two reads succeed and the third and following ones fail.
        if (flashIdFailAt >= 0 && static_cast<int>(flashIdReads.size()) == flashIdFailAt) return false;
        flashIdReads.emplace_back(ch, ce);
        // Channel and chip enable sit in bytes 2 and 3, so each pair's ID differs. Bytes from 7 on
        // are left as the caller had them.
        const u8 id[7] = {0x2C, 0xA4, static_cast<u8>(ch), static_cast<u8>(ce), 0x55, 0x66, 0x77};
        std::memcpy(out.data(), id, sizeof id);
        return true;
    }
    void EnableVendorCommands() override { ++vendorEnables; }

    std::vector<std::tuple<u8, u8, int>> reads;
    std::vector<std::pair<u8, u8>> flashIdReads;
    int flashIdFailAt = -1;
    int vendorEnables = 0;

private:
    size_t bytes_;
    std::vector<std::vector<u8>> pages_;
    std::map<std::tuple<u8, u8, int>, Answer> answers_;
};

// Low byte first: 0x1234 is stored as 34 12.
inline void Put16(std::vector<u8>& p, size_t at, u16 v) {
    p[at] = static_cast<u8>(v);
    p[at + 1] = static_cast<u8>(v >> 8);
}
inline void Put32(std::vector<u8>& p, size_t at, u32 v) {
    Put16(p, at, static_cast<u16>(v));
    Put16(p, at + 2, static_cast<u16>(v >> 16));
}

struct WholeInfoFields {
    std::string serial = "SN0001";
    u32 runTime = 0;
    u16 maxBadPerPlane = 40, maxBadPerDie = 148, maxReadFail = 40, pgFail = 40, eraseFail = 40;
    u16 perDriveBad = 0;
    u32 totalLoops = 10;
    u16 slcLoops = 3;
};
// The page must hold at least 4680 bytes, where the last text ends (4608 + 64 + 8).
inline std::vector<u8> WholeInfoPage(const WholeInfoFields& f, size_t bytes = 16384) {
    std::vector<u8> p(bytes, 0);
    Put32(p, 8, f.runTime);
    Put16(p, 12, f.maxBadPerPlane);
    Put16(p, 14, f.maxBadPerDie);
    // The serial is cut at 48 bytes so that it ends before the text at offset 64.
    std::memcpy(p.data() + 16, f.serial.data(), std::min<size_t>(f.serial.size(), 48));
    std::memcpy(p.data() + 64, "R1.00A", 6);
    p[70] = 0xAA;
    Put16(p, 74, f.maxReadFail);
    Put16(p, 150, f.pgFail);
    Put16(p, 152, f.eraseFail);
    Put16(p, 160, 47);
    Put16(p, 168, f.perDriveBad);
    Put32(p, 1540 + 69, f.totalLoops);
    Put16(p, 1540 + 110, f.slcLoops);
    std::memcpy(p.data() + 4608 + 48, "D.T.00.010", 10);
    std::memcpy(p.data() + 4608 + 64, "GDP01.02", 8);
    return p;
}

// A bad-block table: "BB", the count, then (unit, mask) entries.
inline std::vector<u8> BbPage(const std::vector<std::pair<u16, u8>>& entries, int storedCount = -1,
                              size_t bytes = 16384) {
    std::vector<u8> p(bytes, 0);
    p[0] = p[1] = 'B';
    // A storedCount of 0 or more overrides the true count, so two entries with storedCount 5 make
    // a header that says 5.
    Put16(p, 2, static_cast<u16>(storedCount < 0 ? entries.size() : static_cast<size_t>(storedCount)));
    for (size_t i = 0; i < entries.size(); ++i) {
        // Entry 0 starts at byte 4, right after the header: unit in bytes 4-5, mask in byte 6,
        // byte 7 zero. A 16384-byte page has room for 4095 entries.
        Put16(p, 4 * (i + 1), entries[i].first);
        p[4 * (i + 1) + 2] = entries[i].second;
    }
    return p;
}

}  // namespace testsupport

#include "KQLib/procedures/DiePages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/results/RdtDetailState.h"
#include "KQLib/results/ResultPages.h"

namespace testsupport {

// A stand-in result reader for the window's tests: each pair's own die record (the one with a
// result in its die-information page) judged as it stands, at the die-summary index the die map
// reads. A pair whose page cannot be read stays unjudged. True when any die was judged.
inline bool JudgeOwnDieRecords(results::RdtDetailState& s, results::RdtPageSource& src, u8 /*port*/) {
    // Drops earlier results, so a pair skipped below does not keep an old judgement.
    s.dieSummary = {};
    bool any = false;
    for (u8 ch = 0; ch < DieChannels(); ++ch)
        for (u8 ce = 0; ce < DieChipEnables(); ++ce) {
            const u16 block = s.wPortRsltBlk[ch][ce];
            // Block 0 stands for no result block, so such a pair is skipped without a read.
            if (!DieInCeMap(ch, ce) || block == 0) continue;
            if (src.Read(ch, ce, block, results::kDieInfoSlot) != results::PageOutcome::Good) continue;
            // The map has a fixed stride of four channels per chip enable, while the summary index
            // below uses the configured channel count. With two channels, ce 1 and ch 1 give map
            // index 5 but summary index 3.
            const u8 map = AP_INIState.ucCEMap[ce * 4 + ch];
            for (const results::DieRecord& r : results::DecodeDieRecords(src.Page(ch))) {
                if (!r.HasResult()) continue;
                // The index depends on the pair alone, so if several records of one page have a
                // result, the last one stays.
                results::DieSummary& d = s.dieSummary[size_t{ce} * AP_FlashSet.ucChannel + ch];
                // The map byte is split into bits 0-1, 2-4 and 5-6: 0x2D gives 1, 3 and 1.
                d = {static_cast<u8>(map & 3),
                     static_cast<u8>(map >> 2 & 7),
                     static_cast<u8>(map >> 5 & 3),
                     r.result,
                     r.badBlocks,
                     r.eccFail,
                     r.programFail,
                     r.eraseFail,
                     r.factoryBad,
                     r.planeBad,
                     true};
                any = true;
            }
        }
    return any;
}

}  // namespace testsupport
