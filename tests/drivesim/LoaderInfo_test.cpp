// The loader's own reading of a loader block's head: the info page and the LDPC pages that the
// tool builds parse, and each single-field corruption of them is refused with its reason; a drive
// whose head is malformed, or whose copies disagree, stays in its loader when told to boot.
#include "drivesim/LoaderInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KQLib/access/V_AccessMode.h"
#include "KQLib/procedures/V_ProcInfoPage.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "LoaderBlockFixture.h"
#include "drivesim/LoaderBoot.h"

using namespace loadertest;
using drivesim::ControllerMode;

namespace {

// The first two numbers agree with the shifts expected of the good page: 1 << 6 = 64 and 1 << 8 =
// 256. If the geometry changes, those expectations and the edits of bytes 16 and 17 have to change
// with it.
const drivesim::LoaderFlash kFlash{64, 256, kPageBytes};
constexpr u16 kInfoAt = 1;  // the odd-page map puts page 0 on physical page 1

// One byte to put at an offset from the start of the page. A wider field takes one edit for each
// byte that changes, as the code-part length does with bytes 548 to 550.
struct Edit {
    size_t at;
    u8 value;
};
struct LoaderInfoCorruption {
    const char* name;
    std::vector<Edit> edits;
    // A fragment searched for inside the parser's reason, so the parser may word the rest freely
    // as long as it names the damaged field.
    const char* why;
};

class LoaderInfoParse : public LoaderBlockTest {
protected:
    // Builds in the fixture's work_ and returns a copy of its first kPageBytes, so a caller can
    // damage the result without touching the buffer. The build is checked with EXPECT because
    // gtest's ASSERT macros need a function returning void.
    std::vector<u8> Built() {
        EXPECT_TRUE(VP_BuildInfoPage(kPort, work_.data()));
        return {work_.begin(), work_.begin() + kPageBytes};
    }
};

TEST_F(LoaderInfoParse, TheBuiltPageParses) {
    std::string why;
    const auto info = drivesim::ParseLoaderInfoPage(Built(), kFlash, kInfoAt, why);
    ASSERT_TRUE(info) << why;
    EXPECT_EQ(info->blkSft, 6);
    EXPECT_EQ(info->pageSft, 8);
    EXPECT_EQ(info->decoderSize, 5276u);
    // The count has to hold before parts[0] and parts[2] are indexed, hence ASSERT here and EXPECT
    // for the values.
    ASSERT_EQ(info->parts.size(), 3u);
    EXPECT_EQ(info->parts[0].lastPage, 61);
    EXPECT_EQ(info->parts[2].offset, 0x2000u);
}

TEST_F(LoaderInfoParse, RefusesEachSingleFieldCorruption) {
    // Entries count from 0. Code parts take 16 bytes each from 544, so byte 560 starts part 1:
    // part 0 ends at page 61, and 0x3F = 63 would leave page 62 out. Page map entries take two
    // bytes from 800, so byte 810 is entry (810 - 800) / 2 = 5. The decoder size 5276 is 0x149C,
    // and 0x9D in its low byte makes it 5277. A reason names the start of a field, so an edit of
    // byte 77 is reported as byte 76. The good page holds two register patches, so counts of 3 and
    // 1 both disagree with it.
    const LoaderInfoCorruption cases[] = {
        {"tag text", {{0, 'X'}}, "loader-block tag"},
        {"tag without its zero", {{15, 'X'}}, "loader-block tag"},
        {"block shift", {{16, 7}}, "block shift"},
        {"page shift past the block", {{17, 9}}, "page shift"},
        {"fixed parameter", {{18, 4}}, "configuration byte 18"},
        {"fixed 32-bit parameter", {{77, 0}}, "configuration byte 76"},
        {"unnamed configuration byte", {{20, 1}}, "configuration byte 20"},
        {"no code parts", {{64, 0}}, "code-part count"},
        {"17 code parts", {{64, 17}}, "code-part count"},
        {"fewer code parts than entries", {{64, 2}}, "code-part entry 2 beyond the count"},
        {"page size", {{65, 2}}, "page size"},
        {"unknown LDPC mode", {{84, 7}}, "LDPC table sizes"},
        {"LDPC mode of other sizes", {{84, 1}}, "LDPC table sizes"},
        {"decoder size", {{100, 0x9D}}, "LDPC table sizes"},
        {"decoder position", {{96, 0x11}}, "LDPC table positions"},
        {"no codeword size", {{86, 0}, {87, 0}}, "LDPC codeword size"},
        {"configuration tag", {{512, 'X'}}, "configuration tag"},
        {"page map offset", {{532, 0x21}}, "section offset 1"},
        {"first code page", {{544, 0x38}}, "code part 0 first page"},
        {"last page before the first", {{546, 0x36}}, "code part 0 last page"},
        {"length of other pages", {{548, 0}, {549, 0}, {550, 2}}, "code part 0 length"},
        {"entry end mark", {{556, 0}}, "code part 0 end mark"},
        {"gap between parts", {{560, 0x3F}}, "code part 1 first page"},
        {"page map entry twice", {{810, 3}}, "page map entry 5"},
        {"page map entry past the block", {{811, 1}}, "page map entry 5"},
        {"page map misses page 0", {{800, 0}}, "page map entry 0"},
        {"NOPS length", {{1569, 1}}, "NOPS table length"},
        {"NIFC length zero", {{1572, 0}, {1573, 0}}, "NIFC table length"},
        {"NAND interface constant", {{1576, 3}}, "NAND interface byte 8"},
        {"NAND interface timing", {{1580, 51}}, "NAND interface byte 12"},
        {"patch count past the patches", {{72, 3}}, "register patch 2"},
        {"patch count short of the patches", {{72, 1}}, "register patch count"},
        {"patch register outside the controller", {{2611, 0}}, "register patch 0"},
        {"patch end mark", {{2620, 0}}, "register patch 0"},
    };
    const std::vector<u8> good = Built();
    for (const LoaderInfoCorruption& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy; otherwise an earlier corruption would remain and
        // could be the one reported.
        std::vector<u8> page = good;
        for (const Edit& e : c.edits) page[e.at] = e.value;
        std::string why;
        EXPECT_FALSE(drivesim::ParseLoaderInfoPage(page, kFlash, kInfoAt, why));
        // Checking the reason as well keeps a case from passing because some other rule happened
        // to refuse the page.
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
}

// ---- Through a drive ----

class LoaderHeadBoot : public LoaderBlockTest {
protected:
    // Writes pages 0-3 as the download does; `edit` may change the info page before it goes.
    void WriteHead(const std::vector<Edit>& edits = {}) {
        ASSERT_TRUE(VP_BuildInfoPage(kPort, work_.data()));
        // The edits must come after the build, which fills work_, and before the write that sends
        // it to the drive as page 0.
        for (const Edit& e : edits) work_[e.at] = e.value;
        ASSERT_TRUE(WriteLoaderPage(kPort, 0, kLoaderNoLdpc, work_.data(), kLoaderHeadSectors));
        ASSERT_TRUE(VP_WriteLDPCPage(kPort, work_.data()));
    }
    // Reads the head back from the drive. The index in the result is the logical page number, so 0
    // is the info page and 1 to 3 are the LDPC pages.
    std::vector<std::vector<u8>> HeadPages() {
        std::vector<std::vector<u8>> out;
        for (int i = 0; i < 4; ++i) out.push_back(Logical(i, 1, 0, 2));
        return out;
    }
};

TEST_F(LoaderHeadBoot, RefusesCorruptLdpcPages) {
    Attach();
    WriteHead();
    std::string why;
    // The LDPC check takes the parsed info page as its reference, so the info page has to parse
    // before the other three can be judged.
    const auto info = drivesim::ParseLoaderInfoPage(Logical(0), kFlash, kInfoAt, why);
    ASSERT_TRUE(info) << why;
    const struct {
        const char* name;
        int page;
        size_t at;
        const char* why;
    } cases[] = {
        {"page 1 tag", 1, 0, "LDPC page 1 tag"},
        {"page 3 tag", 3, 15, "LDPC page 3 tag"},
        {"decoder tag", 1, 16, "LDPC decoder table"},
        {"encoder tag", 3, 16, "LDPC encoder table"},
        {"encoder longer than announced", 3, 16 + 2928, "LDPC encoder table length"},
    };
    const auto good = HeadPages();
    // The untouched pages must pass first, or the refusals below would prove nothing about the
    // single changed byte.
    ASSERT_TRUE(drivesim::CheckLoaderLdpcPages(good[1], good[2], good[3], *info, why)) << why;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pages = good;
        // Flipping a bit changes the byte whatever it held, so no case can leave its page as it
        // was.
        pages[static_cast<size_t>(c.page)][c.at] ^= 0x01;
        EXPECT_FALSE(drivesim::CheckLoaderLdpcPages(pages[1], pages[2], pages[3], *info, why));
        EXPECT_EQ(why, c.why);
    }
}

// An info page of two code parts: the count and the third entry cleared.
std::vector<Edit> TwoCodeParts() {
    std::vector<Edit> edits = {{64, 2}};
    // Clears bytes 576 to 591, the third entry. Lowering the count alone would be refused earlier,
    // as an entry beyond the count, and the boot test would not reach its own reason.
    for (size_t at = 544 + 2 * 16; at < 544 + 3 * 16; ++at) edits.push_back({at, 0});
    return edits;
}

// The head is checked first; a well-formed head alone gets as far as the first missing page.
TEST_F(LoaderHeadBoot, DriveBootsOnlyFromAWellFormedHead) {
    const struct {
        const char* name;
        std::vector<Edit> edits;
        bool otherDieDiffers;
        const char* why;
    } cases[] = {
        {"well-formed head, nothing after it", {}, false, "loader page 4 missing"},
        {"code-part table", {{546, 0x36}}, false, "info page: code part 0"},
        {"page map", {{810, 3}}, false, "info page: page map entry 5"},
        {"neither system nor sorting firmware", TwoCodeParts(), false, "info page: 2 code parts"},
        {"copies disagree", {}, true, "loader page 0 differs"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Attach();
        if (c.otherDieDiffers) {
            // Keeps the head write off the last die, whose page 0 is then programmed by hand
            // below. A NAND page cannot simply be programmed again without an erase, so it has to
            // be left free here. The entry is set back to 0 straight after the write.
            AP_INIState.bBank_Ch_Remap[1][1] = 0xFF;
            WriteHead(c.edits);
            AP_INIState.bBank_Ch_Remap[1][1] = 0;
            // work_ was also handed to the LDPC write, so the info page is built anew. This case
            // has no edits, which leaves byte 75 as the only intended difference between the
            // copies.
            ASSERT_TRUE(VP_BuildInfoPage(kPort, work_.data()));
            work_[75] = 9;  // another fast-boot time on the last die only
            ASSERT_EQ(drivesim::Nand(*drive_).Program({1, 1, 0, kInfoAt}, 0, 0, work_.data(), kPageBytes),
                      drivesim::NandResult::Ok);
        } else {
            WriteHead(c.edits);
        }
        // The jump command itself succeeds even though the drive will not boot; the refusal shows
        // only in the mode and in bootRefusal.
        ASSERT_TRUE(VA_JumpToLoader(kPort, 0));
        const std::string why = Ctl().bootRefusal;
        EXPECT_EQ(drive_->Mode(), ControllerMode::Loader);
        // rfind with position 0 can match only at the start, so the reason must begin with the
        // expected text. Even the well-formed head stays in the loader, as page 4 is missing.
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
    }
}

}  // namespace
