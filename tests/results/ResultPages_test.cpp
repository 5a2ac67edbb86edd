// The result-page decoders against pages built byte by byte at the layout's offsets, including
// pages a damaged or hostile drive could return.
#include "KQLib/results/ResultPages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace results;

// Builds a page by writing little-endian values at literal offsets; shares nothing with the decoders.
struct PageBuilder {
    // Starts all zero, so a field a test never writes reads back as 0 and a text shorter than its
    // field is followed by zero bytes. Its size is the page length the decoder sees, which the
    // too-short cases depend on.
    std::vector<u8> bytes;
    explicit PageBuilder(size_t size = 16384) : bytes(size, 0) {}
    // Writes go through at(), so an offset past the page throws instead of corrupting memory.
    // Returning the builder lets writes chain, and a later write to the same offset wins, which
    // several tests use to spoil one byte of a good page.
    PageBuilder& b(size_t at, u8 v) {
        bytes.at(at) = v;
        return *this;
    }
    // Low byte first, and at any offset: w(1281, 0x1234) puts 0x34 at 1281 and 0x12 at 1282.
    PageBuilder& w(size_t at, u16 v) { return b(at, static_cast<u8>(v)).b(at + 1, static_cast<u8>(v >> 8)); }
    // Low half first: 70000 is 0x00011170, stored as 70 11 01 00.
    PageBuilder& d(size_t at, u32 v) {
        return w(at, static_cast<u16>(v)).w(at + 2, static_cast<u16>(v >> 16));
    }
    // Copies up to the terminator but does not write it, so a text ends only where the following
    // byte happens to be zero.
    PageBuilder& t(size_t at, const char* text) {
        for (size_t i = 0; text[i]; ++i) b(at + i, static_cast<u8>(text[i]));
        return *this;
    }
    // A view into bytes, valid only while the builder lives. A temporary builder lasts until the
    // end of the full expression, long enough for the decode call it is passed to.
    std::span<const u8> span() const { return bytes; }
};

// A mark page that decodes when the tags are in range, with 2 error pages at 2590 and 3 factory
// pages at 2594. Tests that need other counts overwrite those two words.
PageBuilder MarkPageWith(u8 tagBank, u8 tagChannel, u8 tagDie) {
    PageBuilder p;
    p.t(0, "SORT").d(8, 70000).d(12, 3).d(16, 4).d(20, 5).d(24, 66).w(2590, 2).w(2594, 3);
    p.b(2628, tagBank).b(2629, tagChannel).b(2630, tagDie);
    return p;
}

TEST(ResultPages, MarkPage) {
    // The builder is gone after this statement, so the decoded page must hold its own values and
    // not point into the bytes.
    const MarkDecode m = DecodeMarkPage(MarkPageWith(1, 2, 5).span());
    ASSERT_TRUE(m.page);
    EXPECT_EQ(m.page->badBlocks, 70000u);
    EXPECT_EQ(m.page->eccFail, 3u);
    EXPECT_EQ(m.page->programFail, 4u);
    EXPECT_EQ(m.page->eraseFail, 5u);
    EXPECT_EQ(m.page->factoryBad, 66u);
    EXPECT_EQ(m.page->ErrorPageCount(), 2);
    EXPECT_EQ(m.page->FactoryPageCount(16384), 3);
    EXPECT_EQ(m.page->tagBank, 1);
    EXPECT_EQ(m.page->tagChannel, 2);
    EXPECT_EQ(m.page->tagDie, 5);
}

TEST(ResultPages, MarkPageRefusals) {
    struct Case {
        const char* what;
        PageBuilder page;
        MarkRefusal refusal;
    };
    PageBuilder noSignature = MarkPageWith(0, 0, 0);
    noSignature.t(0, "SOR_");
    // Each tag case spoils one tag and leaves the other two at 0, so the refusal can come from
    // that tag alone. The 2,000-byte page carries a valid signature, so only its length can refuse
    // it.
    const std::vector<Case> cases = {
        {"no SORT: nothing of the block can be placed", noSignature, MarkRefusal::NoSignature},
        {"shorter than its defined part", PageBuilder(2000).t(0, "SORT"), MarkRefusal::TooShort},
        {"tag channel 4", MarkPageWith(0, 4, 0), MarkRefusal::BadTag},
        {"tag bank 16", MarkPageWith(16, 0, 0), MarkRefusal::BadTag},
        {"tag die 128", MarkPageWith(0, 0, 128), MarkRefusal::BadTag},
    };
    for (const Case& c : cases) {
        const MarkDecode m = DecodeMarkPage(c.page.span());
        EXPECT_FALSE(m.page) << c.what;
        EXPECT_EQ(m.refusal, c.refusal) << c.what;
    }
}

TEST(ResultPages, PageCountsAreBounded) {
    struct Case {
        u16 errorPages, factoryPages;
        size_t pageBytes;
        int errors, factories;
    };
    // Error pages are cut to 4 whatever the page size. Factory pages are cut to 65,536 /
    // pageBytes: 8 for 8,192, 4 for 16,384 and 2 for 32,768.
    const Case cases[] = {
        {4, 8, 8192, 4, 8},
        {0xFFFF, 0xFFFF, 8192, 4, 8},  // a hostile count is cut to what a block holds
        {5, 9, 16384, 4, 4},           // 65,536 bytes of bitmap at most
        {1, 8, 32768, 1, 2},
    };
    for (const Case& c : cases) {
        PageBuilder p = MarkPageWith(0, 0, 0);
        p.w(2590, c.errorPages).w(2594, c.factoryPages);
        const MarkDecode m = DecodeMarkPage(p.span());
        // An oversized count does not refuse the page; only the count methods cut it.
        ASSERT_TRUE(m.page);
        EXPECT_EQ(m.page->ErrorPageCount(), c.errors) << c.errorPages;
        EXPECT_EQ(m.page->FactoryPageCount(c.pageBytes), c.factories) << c.factoryPages << " " << c.pageBytes;
    }
}

TEST(ResultPages, WholeInfo) {
    PageBuilder p;
    // Run time counts 400 ticks a second, so 1,440,000 is 3,600 seconds. The die results are one
    // byte a die from 80, and 64 of them end right before the field at 144.
    p.b(6, 0x02).d(8, 1440000).w(12, 40).w(14, 148).t(16, "SN-0042").w(74, 41).b(80 + 3, 0x04);
    p.b(144, 90).w(150, 42).w(152, 43).w(160, 71).b(162, 35).b(163, 60).b(164, 7).b(166, 9);
    p.w(168, 150).w(170, 151).w(172, 152).b(174, 0x99);
    // Entries are 3 bytes, a signed number and then a 16-bit value, so entry 2 starts at 1286 and
    // its 0xFE reads as -2. The empty entry is dropped, which makes entry 2 the second element of
    // sfr.
    p.b(1280, 0x05).w(1281, 0x1234).b(1283 + 3, 0xFE).w(1287, 7);  // entries 0 and 2; entry 1 empty
    p.d(1540 + 69, 1000).w(1540 + 110, 120);
    p.t(4608 + 48, "D.T.00.010").t(4608 + 64, "GDP12345");
    const std::optional<WholeInfo> w = DecodeWholeInfo(p.span());
    ASSERT_TRUE(w);
    EXPECT_EQ(w->driveResult, 0x02);
    EXPECT_EQ(RunTimeText(w->runTime), "01:00:00");
    EXPECT_EQ(w->limits.maxBadPerPlane, 40);
    EXPECT_EQ(w->limits.maxBadPerDie, 148);
    EXPECT_EQ(w->limits.maxReadFail, 41);
    EXPECT_EQ(w->limits.pgFailPerPlane, 42);
    EXPECT_EQ(w->limits.eraseFailPerPlane, 43);
    EXPECT_EQ(w->limits.allBadPerDrive, 150);
    EXPECT_TRUE(w->limits.ByDrive());
    EXPECT_EQ(w->limits.programBadPerDrive, 151);
    EXPECT_EQ(w->limits.eraseBadPerDrive, 152);
    EXPECT_EQ(w->serial, "SN-0042");
    EXPECT_EQ(w->DieResult(3), 0x04);
    EXPECT_EQ(w->DieResult(2), 0);
    EXPECT_EQ(w->DieResult(64), std::nullopt) << "an ordinal past the table holds no result";
    EXPECT_EQ(w->nativeErrorBitTh, 90);
    EXPECT_EQ(w->slcErrorBitTh, 60);
    EXPECT_EQ(w->maxTemperature, 71);
    EXPECT_EQ(w->openCardTemperature, 35);
    EXPECT_EQ(w->maxRetryIndex, 7);
    EXPECT_EQ(w->lastFailLoop, 9);
    EXPECT_TRUE(w->inheritMode);
    ASSERT_EQ(w->sfr.size(), 2u);
    EXPECT_EQ(w->sfr[0].number, 5);
    EXPECT_EQ(w->sfr[0].value, 0x1234);
    EXPECT_EQ(w->sfr[1].number, -2);
    EXPECT_EQ(w->sfr[1].value, 7);
    EXPECT_EQ(w->totalLoops, 1000u);
    EXPECT_EQ(w->slcLoops, 120);
    // Total less SLC loops: 1000 - 120.
    EXPECT_EQ(w->NonSlcLoops(), 880);
    EXPECT_EQ(w->toolVersion, "D.T.00.010");
    EXPECT_EQ(w->diagVersion, "GDP12345");
    EXPECT_FALSE(DecodeWholeInfo(PageBuilder(4719).span())) << "the version texts end at 4,720";
}

TEST(ResultPages, SerialStopsAtItsFieldEnd) {
    PageBuilder p;
    // Fills all 48 bytes, 16 to 63, leaving no terminator. A decoder that read on to a zero byte
    // would append the "V1" at 64.
    for (size_t i = 0; i < 48; ++i) p.b(16 + i, 'A');
    p.t(64, "V1");
    EXPECT_EQ(DecodeWholeInfo(p.span())->serial, std::string(48, 'A'));
}

TEST(ResultPages, ProgramVersionLength) {
    struct Case {
        int aaAt;  // -1: none
        const char* version;
    };
    // The version starts at 64 and ends before the 0xAA: at 72 it keeps bytes 64 to 71,
    // "RDT10023". With no 0xAA it is 6 characters.
    const Case cases[] = {{70, "RDT100"}, {72, "RDT10023"}, {73, "RDT100234"}, {-1, "RDT100"}};
    for (const Case& c : cases) {
        PageBuilder p;
        p.t(64, "RDT1002345");
        // Has to follow the text, because it replaces one of its characters.
        if (c.aaAt >= 0) p.b(static_cast<size_t>(c.aaAt), 0xAA);
        EXPECT_EQ(ProgramVersion(p.span()), c.version) << c.aaAt;
    }
}

TEST(ResultPages, RunTimeText) {
    EXPECT_EQ(RunTimeText(0), "00:00:00");
    EXPECT_EQ(RunTimeText(399), "00:00:00");
    EXPECT_EQ(RunTimeText(400 * 3661), "01:01:01");
    // 4,294,967,295 / 400 is 10,737,418 whole seconds; hours neither wrap at a day nor stop at two
    // digits.
    EXPECT_EQ(RunTimeText(0xFFFFFFFF), "2982:36:58");
}

// Fills the 48-byte record k and returns the page. The builder is taken by value, so calls nest or
// reassign without touching the caller's copy.
PageBuilder DieRecordAt(PageBuilder p, size_t k, u8 position) {
    const size_t r = 48 * k;
    p.b(r, position).b(r + 1, 0x98).w(r + 8, 12).w(r + 10, 0x55).w(r + 12, 3).w(r + 14, 4).w(r + 16, 2);
    p.w(r + 18, 3).w(r + 20, 1).w(r + 22, 2).w(r + 24, 3).b(r + 26, 0x02).w(r + 27, 0x0102).b(r + 29, 9);
    p.w(r + 30, 11).b(r + 32, 1).b(r + 33, 2).w(r + 34, 300).w(r + 36, 40).w(r + 38, 1500).w(r + 40, 60);
    return p;
}

TEST(ResultPages, DieRecords) {
    // Position 0xA1 has the 0x80 bit set, channel 2 in the next bits and bank 1 in the low four.
    PageBuilder p = DieRecordAt(DieRecordAt(PageBuilder(), 0, 0x80 | 0x21), 1, 0x80);
    // Ends the list at the third record (2 * 48). Zeroed records do not end it, so without this
    // byte the rest of the page would be decoded too.
    p.b(96, 0xAA);
    const std::vector<DieRecord> r = DecodeDieRecords(p.span());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_TRUE(r[0].HasResult());
    EXPECT_EQ(r[0].Channel(), 2);
    EXPECT_EQ(r[0].Bank(), 1);
    EXPECT_EQ(r[0].flashId[0], 0x98);
    EXPECT_EQ(r[0].badBlocks, 12);
    EXPECT_EQ(r[0].planeBad[1], 4);
    EXPECT_EQ(r[0].eccFail, 1);
    EXPECT_EQ(r[0].programFail, 2);
    EXPECT_EQ(r[0].eraseFail, 3);
    EXPECT_EQ(r[0].result, 0x02);
    EXPECT_EQ(r[0].factoryBad, 0x0102) << "the unaligned field at 27";
    EXPECT_EQ(r[0].tProgSlc, 300);
    EXPECT_EQ(r[0].tRead, 60);
}

TEST(ResultPages, DieListEnds) {
    struct Case {
        const char* what;
        size_t at;
        u8 value;
        DieListEnd end;
        size_t records;
    };
    // The last row finds no 0xEE, so it runs through zeroed records up to the cap of 128, although
    // 16,384 bytes would hold 341.
    const Case cases[] = {
        {"0xAA in byte 0 of the first record", 0, 0xAA, DieListEnd::EeOrAa, 0},
        {"0xEE in byte 1", 1, 0xEE, DieListEnd::EeOrAa, 0},
        {"0xEE in byte 2", 2, 0xEE, DieListEnd::EeOrAa, 0},
        {"0xEE in byte 0 of the third record", 96, 0xEE, DieListEnd::EeOrAa, 2},
        {"0xAA does not end the rewrite poll's list", 96, 0xAA, DieListEnd::EeOnly, 128},
    };
    for (const Case& c : cases) {
        PageBuilder p;
        for (size_t k = 0; k < 3; ++k) p = DieRecordAt(p, k, 0x80);
        p.b(c.at, c.value);
        EXPECT_EQ(DecodeDieRecords(p.span(), c.end).size(), c.records) << c.what;
    }
    // The 164 bytes hold three whole records and no end mark; the 20 left over are ignored.
    EXPECT_EQ(DecodeDieRecords(PageBuilder(48 * 3 + 20).span()).size(), 3u) << "no record past the page";
}

TEST(ResultPages, ErrorRecords) {
    PageBuilder p(64);
    // Records are 16 bytes. Byte 0 holds channel 2 above bank 1, byte 1 type 3 above planes 5, and
    // byte 7 the SLC flag 0x80 with action 6. The time stays in raw ticks, 24,000.
    p.b(0, 0x21).b(1, 0x35).w(2, 300).w(4, 77).b(6, 90).b(7, 0x86).b(8, 2).b(9, 50).w(10, 1234).d(12,
                                                                                                  400 * 60);
    // Same bank as the first record but channel 0, so BelongsTo has to compare the channel as
    // well.
    p.b(16, 0x01).b(17, 0x11);
    // The end mark sits in byte 7 of a record, not byte 0. The page has room for four records, so
    // getting two shows that the mark stopped the list.
    p.b(32 + 7, 0xAA);
    const std::vector<ErrorRecord> r = DecodeErrorRecords(p.span());
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].bank, 1);
    EXPECT_EQ(r[0].channel, 2);
    EXPECT_EQ(r[0].planes, 5);
    EXPECT_EQ(r[0].type, 3);
    EXPECT_EQ(r[0].page, 300);
    EXPECT_EQ(r[0].unit, 77);
    EXPECT_EQ(r[0].errorBits, 90);
    EXPECT_EQ(r[0].action, 6);
    EXPECT_TRUE(r[0].slc);
    EXPECT_EQ(r[0].errorLoop, 1234);
    EXPECT_EQ(r[0].time, 24000u);
    // The record of bank 1, channel 2 belongs to the die whose tags say so, from any block.
    MarkPage m;
    m.tagBank = 1;
    m.tagChannel = 2;
    EXPECT_TRUE(r[0].BelongsTo(m));
    EXPECT_FALSE(r[1].BelongsTo(m));
    EXPECT_TRUE(DecodeErrorRecords(PageBuilder(15).span()).empty());
}

TEST(ResultPages, FactoryBitmap) {
    struct Case {
        const char* what;
        u8 planes;
        u8 channel, index;
        size_t byteAt;  // inside the region
        u8 value;
        std::vector<std::pair<u16, std::vector<u16>>> units;
    };
    // Bit b of byte n is block 8n + b, and its unit is the block divided by the plane count. 0x21
    // at byte 3 sets bits 0 and 5: blocks 24 and 29, units 6 and 7 with 4 planes.
    const std::vector<Case> cases = {
        {"4 planes, 0x21 at byte 3", 4, 1, 0, 3, 0x21, {{6, {24}}, {7, {29}}}},
        {"2 planes, 0xFF at byte 0", 2, 0, 0, 0, 0xFF, {{0, {0, 1}}, {1, {2, 3}}, {2, {4, 5}}, {3, {6, 7}}}},
        {"1 plane: one unit a block", 1, 3, 15, 1, 0x81, {{8, {8}}, {15, {15}}}},
    };
    for (const Case& c : cases) {
        std::vector<u8> area(65536, 0);
        // Regions run by channel, 16 to each: channel 3 index 15 is region 63 and starts at
        // 49,392.
        area.at((16u * c.channel + c.index) * 784 + c.byteAt) = c.value;
        const std::vector<FactoryUnit> u = DecodeFactoryRegion(area, c.channel, c.index, 784, c.planes);
        ASSERT_EQ(u.size(), c.units.size()) << c.what;
        for (size_t i = 0; i < u.size(); ++i) {
            EXPECT_EQ(u[i].unit, c.units[i].first) << c.what;
            EXPECT_EQ(u[i].blocks, c.units[i].second) << c.what;
        }
    }
}

TEST(ResultPages, FactoryRegionSize) {
    EXPECT_EQ(FactoryRegionBytes("BIC4", 3), 1000u);
    EXPECT_EQ(FactoryRegionBytes("BIC4", 2), 784u);
    EXPECT_EQ(FactoryRegionBytes("B37R", 3), 784u) << "QLC of another family keeps the small region";
    EXPECT_EQ(FactoryRegionBytes(nullptr, 3), 784u);
    // With 1,000-byte regions, channel 0 index 1 starts at 1,000 and its byte 999 covers 7,992-7,999.
    std::vector<u8> area(65536, 0);
    // Byte 1,999, bit 7: 999 * 8 + 7 = 7,999. With a 784-byte stride this byte would fall in the
    // region of index 2.
    area[1000 + 999] = 0x80;
    const std::vector<FactoryUnit> u = DecodeFactoryRegion(area, 0, 1, 1000, 1);
    ASSERT_EQ(u.size(), 1u);
    EXPECT_EQ(u[0].blocks, std::vector<u16>{7999});
}

TEST(ResultPages, FactoryRegionOutsideTheAreaReadsNothing) {
    std::vector<u8> area(4 * 4096, 0xFF);  // four 4 KB pages: 20 regions of 784 bytes
    // Region 19, the last that fits whole, ending at 15,680 of 16,384.
    EXPECT_FALSE(DecodeFactoryRegion(area, 1, 3, 784, 2).empty());
    EXPECT_TRUE(DecodeFactoryRegion(area, 1, 5, 784, 2).empty());
    EXPECT_TRUE(DecodeFactoryRegion(area, 4, 0, 784, 2).empty());
    // Region 16 would lie inside the area and is really channel 1 index 0, so the index itself
    // must be checked, not just the byte range.
    EXPECT_TRUE(DecodeFactoryRegion(area, 0, 16, 784, 2).empty());
    EXPECT_TRUE(DecodeFactoryRegion(area, 0, 0, 784, 3).empty()) << "3 planes is no plane count";
}

TEST(ResultPages, BadBlockTable) {
    PageBuilder p(4096);
    // Entries are 4 bytes from offset 4: a 16-bit unit, then a mask with one bit for each bad
    // plane.
    p.t(0, "BB").w(2, 3).w(4, 10).b(6, 0x1).w(8, 11).b(10, 0x3).w(12, 12).b(14, 0xC);
    const BbTable t = DecodeBbTable(p.span(), 100);
    ASSERT_EQ(t.refusal, BbRefusal::None);
    ASSERT_EQ(t.entries.size(), 3u);
    EXPECT_EQ(t.entries[1].unit, 11);
    EXPECT_EQ(PlaneCounts(t, 4), (std::array<u32, 4>{2, 1, 1, 1}));
    // Mask bits at or above the plane count are ignored, so the 0xC of unit 12 adds nothing here.
    EXPECT_EQ(PlaneCounts(t, 2), (std::array<u32, 4>{2, 1, 0, 0}));
    // Three entries against a limit of 2 refuse the table instead of cutting it.
    EXPECT_EQ(DecodeBbTable(p.span(), 2).refusal, BbRefusal::TooMany);
    p.w(2, 1100);  // more entries than the page holds
    // The limit of 5,000 allows 1,100 entries, so the refusal comes from the page: 4 + 1,100 * 4 =
    // 4,404 bytes, over 4,096.
    EXPECT_EQ(DecodeBbTable(p.span(), 5000).refusal, BbRefusal::TooMany);
    p.t(0, "B_");
    // The count is still too large, so this also shows that the signature is checked first.
    EXPECT_EQ(DecodeBbTable(p.span(), 5000).refusal, BbRefusal::NoSignature);
}

TEST(ResultPages, EccInfoAndEndPage) {
    PageBuilder p(64);
    p.t(0, "SORT_ECC").b(8, 3).b(9, 1).b(16, 9).b(17, 200);
    // Asks for 100 values, but the bytes from 16 to the end of a 64-byte page give 48.
    const std::optional<EccInfo> e = DecodeEccInfo(p.span(), 100);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->bank, 3);
    EXPECT_EQ(e->channel, 1);
    ASSERT_EQ(e->worstBits.size(), 48u) << "cut at the page's end";
    EXPECT_EQ(e->worstBits[1], 200);
    EXPECT_FALSE(DecodeEccInfo(PageBuilder(64).t(0, "SORT").span(), 10));
    // The signature, bank and channel fit in 10 bytes, but the page ends before the values at 16.
    EXPECT_FALSE(DecodeEccInfo(PageBuilder(10).t(0, "SORT_ECC").span(), 10));
    EXPECT_TRUE(IsEndPage(PageBuilder(16).t(0, "SORT").span()));
    EXPECT_FALSE(IsEndPage(PageBuilder(3).span()));
}

}  // namespace
