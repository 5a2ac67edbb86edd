// The second half of "Check Tables": the firmware's failed-block counts and the consistency of
// the table pages read back. The parsers and checks on small hand-made pages; the whole step on a
// downloaded simulated drive, with the faults it can meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "KQLib/access/SysParamParse.h"
#include "KQLib/images/V_RemapTables.h"
#include "KQLib/procedures/V_ProcReadBack.h"
#include "KQLib/procedures/V_ProcTableCheck.h"
#include "ReadBackFixture.h"

using namespace readbacktest;

namespace {

using Words = std::vector<u16>;

void TableCheckPut16(std::vector<u8>& page, size_t at, u16 v) {
    page[at] = static_cast<u8>(v);
    page[at + 1] = static_cast<u8>(v >> 8);
}

// A table page: its signature, then the words, then (unless told not to) the end words.
std::vector<u8> TableCheckPage(u8 type, const Words& words, const Words& end) {
    std::vector<u8> page(kPageBytes, 0);
    vRM_FillTableSignature(page.data(), type);
    size_t at = kTableSigBytes;
    for (u16 w : words) TableCheckPut16(page, (at += 2) - 2, w);
    for (u16 w : end) TableCheckPut16(page, (at += 2) - 2, w);
    return page;
}
// Defect entries are (block unit, plane byte) pairs of words; bank markers (DEF_MARK_BANK, bank).
std::vector<u8> DefectPage(const Words& words) {
    return TableCheckPage(TBL_DEFECT, words, {DEF_MARK_END, 0});
}
std::vector<u8> RemapPage(const Words& words) {
    return TableCheckPage(TBL_REMAP, words, {RMP_MARK_END, 0});
}
std::vector<u8> EarlyPage(const Words& words) {
    return TableCheckPage(TBL_EARLY, words, {EARLY_MARK_END});
}

// The checks on pages placed in the port's read-back buffers, geometry of the small flash.
class TableChecks : public ReadBackTest {
protected:
    void SetUp() override {
        ReadBackTest::SetUp();
        AttachDrive();
        _PortSysRecords& r = LoadPortSysRecords(kPort);
        std::vector<u8> page = SmallFlashParamPage();
        ASSERT_TRUE(Parse_SYS_FW_Param(AP_Instance[kPort], r.FlashSet, r.FwSet, r.FwFunc, r.Flash, page));
        AP_INIState.DisableMptLog = 0;
    }
    void Place(int table, int ch, const std::vector<u8>& page) {
        std::copy(page.begin(), page.end(), readBack_[static_cast<size_t>(table)].begin() + ch * kPageBytes);
    }
    struct Result {
        bool sync;
        u16 missing;
        u8 reserve;
        std::vector<SuperBlockBadInfo> sbus;
    };
    Result Run() {
        _UtilityVectorInfo m;
        VP_DefectTblProcess(kPort, m);
        VP_RemapTblProcess(kPort, m);
        VP_EarlyBadTblProcess(kPort, m);
        VP_CountSbuBad(kPort, m);
        Result r{};
        r.sync = VP_CheckEarlyBadSync(kPort, m, &r.missing);
        r.reserve = VP_CheckReservedRemap(kPort, m);
        r.sbus = m.vSbuInfo;
        return r;
    }
    void Clear() {
        for (auto& b : readBack_) std::fill(b.begin(), b.end(), 0);
    }
};

TEST_F(TableChecks, EarlyBadSyncAndReservedRemap) {
    struct Case {
        const char* name;
        Words defect0, remap0, early0, defect1;
        bool partialGood;
        bool sync;
        u16 missing;
        u8 reserve;
    } cases[] = {
        // Plane byte n: with 2 planes 0 keeps plane 0 good, 1 keeps plane 1 good, others none.
        {"both planes bad, listed", {5, 2}, {}, {5}, {}, false, true, 0, 1},
        {"both planes bad, not listed", {5, 2}, {}, {}, {}, false, false, 5, 1},
        {"plane byte 0x21 keeps plane 1: one bad plane", {7, 0x21}, {}, {}, {}, false, false, 7, 1},
        {"partial good, 2 bad planes within RmpPartialTHR 2", {5, 2}, {}, {}, {}, true, true, 0, 1},
        {"partial good, 3 bad planes over it", {5, 2}, {}, {}, {5, 0}, true, false, 5, 1},
        {"a remapped bad plane no longer counts",
         {5, 0},
         {RMP_MARK_PLANE, 1, 5, 9},
         {},
         {},
         false,
         true,
         0,
         1},
        {"its replacement does", {5, 0, 9, 1}, {RMP_MARK_PLANE, 1, 5, 9}, {5}, {}, false, false, 9, 1},
        {"bank marker places the entry",
         {DEF_MARK_BANK, 1, 6, 2},
         {},
         {EARLY_MARK_BANK | 1, 6},
         {},
         false,
         true,
         0,
         1},
        {"reserve entry not listed", {}, {RMP_SKIP_RESERVE, 0x30}, {}, {}, false, true, 0, 0},
        {"reserve entry listed", {}, {RMP_SKIP_RESERVE, 0x30}, {0x30}, {}, false, true, 0, 1},
        {"empty reserve slot", {}, {RMP_SKIP_RESERVE, RMP_SKIP_RESERVE}, {}, {}, false, true, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Clear();
        AP_INIState.EnPartialGood = c.partialGood;
        AP_INIState.RmpPartialTHR = 0x0102;  // the low 8 bits count
        Place(0, 0, DefectPage(c.defect0));
        Place(0, 1, DefectPage(c.defect1));
        Place(2, 0, RemapPage(c.remap0));
        Place(1, 0, EarlyPage(c.early0));
        const Result r = Run();
        EXPECT_EQ(r.sync, c.sync);
        if (!c.sync) {
            EXPECT_EQ(r.missing, c.missing);
        }
        EXPECT_EQ(r.reserve, c.reserve);
    }
}

// A virtual plane: SBU 5 lacks plane 0 on channel 0 (bad) and on channel 1 (given to SBU 7 by the
// remap table); the virtual-remap table supplies both from SBUs 9 and 8, which the early-bad table
// lists. Read with the virtual-remap table the SBU is whole; without it, it looks unusable.
TEST_F(TableChecks, VirtualPlanesAreWholeThroughTheVirtualRemapTable) {
    auto virtPage = [](const Words& words) {
        return TableCheckPage(TBL_VIRT_REMAP, words, {VRMP_MARK_END, 2});
    };
    for (const bool withVirtual : {true, false}) {
        SCOPED_TRACE(withVirtual);
        Clear();
        Place(0, 0, DefectPage({5, 1}));                    // plane 1 good
        Place(2, 1, RemapPage({RMP_MARK_PLANE, 0, 7, 5}));  // SBU 7's plane 0 from SBU 5
        Place(1, 0, EarlyPage({9, 8}));
        if (withVirtual) {
            Place(3, 0, virtPage({VRMP_MARK_BANK, 0, 5 * 2, 9 * 2 + 1}));
            Place(3, 1, virtPage({VRMP_MARK_BANK, 0, 5 * 2, 8 * 2 + 1, RMP_SKIP_RESERVE, 0x40}));
        }
        const Result r = Run();
        EXPECT_EQ(r.sync, withVirtual);
        if (!withVirtual) {
            EXPECT_EQ(r.missing, 5);
        }
    }
}

// Pages from a drive are walked only to their end: without an end marker, with a signature
// missing, with banks and planes the model cannot hold.
TEST_F(TableChecks, WalksStayInsideTheirPages) {
    Clear();
    std::vector<u8> full(kPageBytes, 0);
    vRM_FillTableSignature(full.data(), TBL_DEFECT);
    for (size_t at = kTableSigBytes; at + 4 <= full.size(); at += 4) {
        TableCheckPut16(full, at, 3);
        full[at + 2] = 0;
    }
    Place(0, 1, full);
    std::vector<u8> remap(kPageBytes, 0);
    vRM_FillTableSignature(remap.data(), TBL_REMAP);
    for (size_t at = kTableSigBytes; at + 4 <= remap.size(); at += 4)
        TableCheckPut16(remap, at, RMP_SKIP_RESERVE), TableCheckPut16(remap, at + 2, 0x44);
    Place(2, 1, remap);
    std::vector<u8> early(kPageBytes, 0xFB);  // bank markers to the end, no end marker
    vRM_FillTableSignature(early.data(), TBL_EARLY);
    Place(1, 1, early);
    // Banks and planes past the model's are passed over; a page without its signature adds nothing.
    Place(0, 0, DefectPage({DEF_MARK_BANK, 40, 3, 2}));
    Place(2, 0, RemapPage({RMP_MARK_BANK, 99, 3, 9, RMP_MARK_BANK, 0, RMP_MARK_PLANE, 7, 3, 9}));
    std::vector<u8> unsigned0 = EarlyPage({3});
    unsigned0[0] ^= 0xFF;
    Place(1, 0, unsigned0);
    const Result r = Run();
    ASSERT_EQ(r.sbus.size(), 1u);
    EXPECT_EQ(r.sbus[0].wSbu, 3);
    EXPECT_EQ(r.sbus[0].wBadCount, 1);
    EXPECT_EQ(r.sbus[0].ucState[1][0][0], BLK_GOOD);
    EXPECT_EQ(r.sbus[0].ucState[1][0][1], BLK_BAD);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(r.sbus[0].ucState[0][0][p], BLK_GOOD);
    EXPECT_FALSE(r.sync);
    EXPECT_EQ(r.missing, 3);
    EXPECT_EQ(r.reserve, 0);
}

// ---- The whole step on a downloaded drive ----

class TableCheckStep : public ReadBackTest {
protected:
    // Downloads, jumps and runs the first half; edit may change a table page before the download.
    void Prepare(const std::function<void(int, std::span<u8>)>& edit = {}) {
        AttachDrive();
        WriteLoaderBlock(edit);
        ASSERT_EQ(VP_PROC_CheckTables(kPort, work_.data()), 1) << Ctl().bootRefusal;
    }
    u8 Step() {
        counts_ = {};
        std::fill(work_.begin(), work_.end(), 0xEE);
        return VP_PROC_CheckTableFun(kPort, work_.data(), counts_);
    }
    FwBadCounts counts_{};
};

// Removes every entry of a block unit from an early-bad page; 0xFFFF picks the page's first.
u16 DropEarlyEntries(std::span<u8> page, u16 sbu) {
    u8 sig[kTableSigBytes] = {};
    vRM_FillTableSignature(sig, TBL_EARLY);
    if (page.size() < kTableSigBytes || !std::equal(sig, sig + kTableSigBytes, page.begin()))
        return sbu;  // not an early-bad page (a channel the drive lacks)
    for (size_t at = kTableSigBytes; at + 2 <= page.size();) {
        const u16 w = static_cast<u16>(page[at] | page[at + 1] << 8);
        if ((w >> 8) == 0xFE) break;
        if ((w >> 8) != 0xFB && (sbu == 0xFFFF || w == sbu)) {
            sbu = w;
            std::memmove(&page[at], &page[at + 2], page.size() - at - 2);
            continue;
        }
        at += 2;
    }
    return sbu;
}

TEST_F(TableCheckStep, ToolWrittenTablesAreConsistent) {
    Prepare();
    EXPECT_EQ(Step(), 1) << loadertest::Le32(work_.data());
    for (u32 w : counts_.dw) EXPECT_EQ(w, 0u);
}

// Failed blocks are counted by kind, once per die bit of the bank asked; the step leaves the
// verdict on them to its caller.
TEST_F(TableCheckStep, FirmwareFailuresAreCountedByKindAndDie) {
    Prepare();
    auto& fw = Fw();
    // Bank 1 of 2 channels: die bits 2 and 3.
    fw.failed[1] = {{0x10, 6, 0x0C}, {0x11, 5, 0x04}, {0x12, 7, 0x08}, {0x13, 4, 0x04},
                    {0x14, 8, 0x04}, {0x15, 3, 0x0C}, {0x16, 2, 0x04}, {0x17, 9, 0x04},
                    {4097, 6, 0x04}, {4096, 6, 0x04}, {0x18, 6, 0x00}, {0x19, 6, 0x03}};
    fw.failed[0] = {{0x20, 5, 0x01}};
    EXPECT_EQ(Step(), 1);
    EXPECT_EQ(counts_.dw[0], 0u);
    EXPECT_EQ(counts_.dw[1], 3u) << "erase: two dies of 0x10, and block unit 4096";
    EXPECT_EQ(counts_.dw[2], 3u) << "program: kinds 5 and 7, and bank 0's record";
    EXPECT_EQ(counts_.dw[3], 2u) << "uncorrectable: kinds 4 and 8";
    EXPECT_EQ(counts_.dw[4], 2u) << "ECC: two dies";

    // A count larger than a reply holds reads only what the reply holds.
    fw.statedCount = 0xFFFF;
    EXPECT_EQ(Step(), 1);
    EXPECT_EQ(counts_.dw[1], 3u);
}

TEST_F(TableCheckStep, CheckTableFunBitChoosesTheChecks) {
    // A block unit with a bad plane block that no remap replaces: it must be in the early table.
    u16 dropped = 0xFFFF;
    for (const auto& [ch, b, u, p] : tables_.bad) {
        const auto& remaps = tables_.m.vRemap[ch][b][p];
        if (u < tables_.m.env.geo.S &&
            std::none_of(remaps.begin(), remaps.end(),
                         [u = u](const RmpRecord& r) { return r.wDefectBU == u; })) {
            dropped = static_cast<u16>(u);
            break;
        }
    }
    ASSERT_NE(dropped, 0xFFFF);
    Prepare([&](int logical, std::span<u8> page) {
        if (logical >= 8 && logical < 12) DropEarlyEntries(page, dropped);
    });
    struct Case {
        u8 bits;
        u8 result;
    } cases[] = {{0, 1}, {2, 1}, {1, 0}, {3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.bits));
        AP_INIState.CheckTableFunBit = c.bits;
        EXPECT_EQ(Step(), c.result);
        if (!c.result) {
            EXPECT_EQ(loadertest::Le32(work_.data()), kCheckTablesEarlyNotSync);
            EXPECT_EQ(loadertest::Le16(work_.data() + 4), dropped);
        }
    }
}

// Every failure of the second half ends with its own code; a drive of another controller passes
// at once, whatever its tables.
TEST_F(TableCheckStep, FaultsEndWithDistinctCodes) {
    struct Case {
        const char* name;
        std::function<void(TableCheckStep&)> inject;
        u8 result;
        u32 code;
    } cases[] = {
        {"bad-block table not read", [](TableCheckStep& t) { t.Fw().failBadTable = true; }, 0,
         kCheckTablesBadTableFail},
        {"table page unreadable",
         [](TableCheckStep& t) { drivesim::Nand(*t.drive_).MakeUncorrectable(t.At(0, 0, 0, 28)); }, 0,
         kCheckTablesReadFail},
        {"another controller",
         [](TableCheckStep& t) {
             t.Fw().failBadTable = true;
             std::memcpy(PortSysRecords[kPort].FwSet.ucFwInfo + kFwInfoControllerPos, "DR2204", 6);
         },
         1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare();
        c.inject(*this);
        EXPECT_EQ(Step(), c.result);
        if (!c.result) {
            EXPECT_EQ(loadertest::Le32(work_.data()), c.code);
        }
        for (u32 w : counts_.dw) EXPECT_EQ(w, 0u);
    }
}

}  // namespace
