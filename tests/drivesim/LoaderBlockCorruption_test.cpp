// One field of a good MPT loader block changed at a time, on every die of both copies: the
// simulated firmware refuses to boot each change of a field the loader or the firmware acts on,
// and names it. The changes it still boots are bytes nothing reads; each row says why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DownloadFixture.h"

using namespace downloadtest;
using drivesim::ControllerMode;

namespace {

// One row of the table: a single byte to change and the outcome expected from the next boot.
// Either refusal is set and the drive must stay in the loader, or it is nullptr and unread gives
// the reason the change goes unnoticed.
struct LoaderBlockCorruptionCorruption {
    const char* field;
    // Counted in logical pages; Flip turns it into the page of the NAND block through the page
    // map, so the rows do not depend on where the pages lie in the block.
    int page;             // logical loader-block page
    // Several rows sit on either side of a limit. The last code part has 1,000 bytes, so byte 999
    // of page 59 is still compared and byte 1000 is the first one that is not. A change of the
    // fixture's part sizes moves these positions.
    size_t at;            // byte of the page
    // An XOR mask, not a new value, so its effect depends on what the fixture wrote. The mask 0x01
    // adds one to an even value, while 0x0F takes one away only if the low four bits are 8 (8
    // becomes 7), and 0x07 does so if the low three bits are 4 (4 becomes 3). The "one more" and
    // "one less" rows rest on this.
    u8 flip;              // the bits changed
    // Matched as a part of the message, so a row can name the field alone and leave out the values
    // that the message may add.
    const char* refusal;  // what the refusal names; nullptr when the drive still boots
    // Printed when a row that should boot is refused, to show which assumption about the loader or
    // the firmware no longer holds.
    const char* unread;   // why the firmware does not read the byte (rows that boot)
};

// The fixture's block: 16 KB pages, ECC mode 1, remapping on, code parts of 40,000, 16,384 and
// 1,000 bytes on pages 55-57, 58 and 59 (the system parameter page is 56), filler to 127.
const LoaderBlockCorruptionCorruption kCorruptions[] = {
    // Info page: configuration, code-part table, page map, NAND interface, register patches.
    {"loader-block tag", 0, 0, 0xFF, "no loader block copy", nullptr},
    {"block shift", 0, 16, 0x01, "block shift", nullptr},
    {"page shift raised", 0, 17, 0x01, "page shift", nullptr},
    {"page shift lowered", 0, 17, 0x0F, "page shift", nullptr},
    {"code-part count", 0, 64, 0x01, "code-part", nullptr},
    {"page size", 0, 65, 0x01, "page size", nullptr},
    {"register patch count", 0, 72, 0x01, "register patch", nullptr},
    {"LDPC mode", 0, 84, 0x01, "LDPC table sizes", nullptr},
    {"LDPC codeword size", 0, 86, 0x01, "LDPC codeword size", nullptr},
    {"LDPC codeword size, high byte", 0, 87, 0x01, "LDPC codeword size", nullptr},
    {"LDPC decoder size", 0, 100, 0x01, "LDPC table sizes", nullptr},
    {"LDPC encoder position", 0, 104, 0x01, "LDPC table positions", nullptr},
    {"flash part number", 0, 480, 0x01, nullptr,
     "a label for people: the loader identifies the flash by its ID"},
    {"configuration tag", 0, 512, 0xFF, "configuration tag", nullptr},
    {"code part 0 first page", 0, 544, 0x01, "code part 0 first page", nullptr},
    {"code part 0 last page", 0, 546, 0x01, "code part 0", nullptr},
    {"code part 0 length, same page count", 0, 548, 0x01, "code part 0 length", nullptr},
    {"code part 1 length", 0, 564, 0x01, "code part 1 length", nullptr},
    {"code part 1 offset", 0, 568, 0x01, "code part 1 offset", nullptr},
    {"code part 2 offset", 0, 586, 0x01, "code part 2 offset", nullptr},
    {"code part end mark", 0, 556, 0xFF, "code part 0 end mark", nullptr},
    {"page map entry 5", 0, 810, 0x02, "page map entry", nullptr},
    {"NOPS length", 0, 1568, 0xFF, "NOPS table length", nullptr},
    {"NIFC length", 0, 1572, 0xFF, "NIFC table length", nullptr},
    {"NOPS length one more", 0, 1568, 0x01, "NOPS table length", nullptr},
    {"NOPS length one less", 0, 1568, 0x0F, "NOPS table length", nullptr},
    {"NIFC length one more", 0, 1572, 0x01, "NIFC table length", nullptr},
    {"NIFC length one less", 0, 1572, 0x07, "NIFC table length", nullptr},
    {"NAND interface byte 8", 0, 1576, 0x01, "NAND interface byte 8", nullptr},
    {"register patch 0 address", 0, 2608, 0x03, "register patch 0", nullptr},
    {"register patch 0 end mark", 0, 2620, 0x01, "register patch 0", nullptr},
    {"past the register patches", 0, 3700, 0x01, nullptr, "the info page ends with the patch area"},
    // LDPC pages.
    {"LDPC page 1 tag", 1, 0, 0x01, "LDPC page 1 tag", nullptr},
    {"LDPC decoder table on page 1", 1, 116, 0x01, "LDPC decoder table", nullptr},
    {"LDPC decoder table on page 2", 2, 100, 0x01, "LDPC decoder table on page 2", nullptr},
    {"LDPC decoder fill on page 2", 2, 4000, 0x01, "LDPC decoder table on page 2", nullptr},
    {"past the LDPC area of page 2", 2, 5000, 0x01, nullptr,
     "the engine loads the first 4 KB of an LDPC page"},
    {"LDPC page 3 tag", 3, 0, 0x01, "LDPC page 3 tag", nullptr},
    {"LDPC encoder table", 3, 116, 0x01, "LDPC encoder table", nullptr},
    {"LDPC encoder fill", 3, 4000, 0x01, "LDPC encoder table length", nullptr},
    {"past the LDPC area of page 3", 3, 5000, 0x01, nullptr,
     "the engine loads the first 4 KB of an LDPC page"},
    // NAND system tables.
    {"defect page signature", 4, 0, 0x01, "defect page signature", nullptr},
    {"defect bank marker", 5, 16, 0x01, "defect entry before a bank", nullptr},
    {"defect record channel", 5, 19, 0x01, "defect record of another channel", nullptr},
    {"defect entry code", 5, 22, 0x0F, "defect entry code", nullptr},
    {"early page signature", 8, 4, 0x01, "early page signature", nullptr},
    {"remap page signature", 12, 0, 0x01, "remap page signature", nullptr},
    {"virtual remap page signature", 16, 0, 0x01, "virtual remap page signature", nullptr},
    {"system page signature", 20, 0, 0x01, "system page signature", nullptr},
    {"system list start", 20, 32, 0x01, "system list start", nullptr},
    // Pages that travel with the tables.
    {"MP information: reserved bytes", 24, 730, 0x01, "MP information page: reserved bytes", nullptr},
    {"MP information: flash record tag", 24, 784, 0x01, "MP information page: flash record tag", nullptr},
    {"MP information: part number length", 24, 799, 0xFF, "MP information page: part number length", nullptr},
    {"MP information: tool version", 24, 512, 0x01, nullptr, "a record of the run for people"},
    {"erase count of block 0 to zero", 25, 0, 0x01, "erase-count page 0", nullptr},
    {"erase count of the second page", 26, 400, 0x01, "erase-count page 1", nullptr},
    {"later-bad signature", 27, 0, 0x01, "later-bad page 0: signature", nullptr},
    {"later-bad end word", 28, 32, 0x01, "later-bad page 1: no end word", nullptr},
    {"past the later-bad end word", 29, 100, 0x01, nullptr, "the list ends at its end word"},
    {"SDR NAND table", 47, 100, 0x01, "NAND table 0 differs", nullptr},
    {"past the DDR NAND table", 48, 5000, 0x01, "NAND table 1: bytes past the table", nullptr},
    {"OPAL page with data but no signature", 31, 100, 0x01, "OPAL page: signature", nullptr},
    {"partial-good signature", 49, 0, 0x01, "partial-good page 0: signature", nullptr},
    {"settings text", 53, 0, 0x40, "settings page", nullptr},
    {"firmware header tag", 54, 0, 0x01, "firmware header: tag", nullptr},
    {"firmware header part count", 54, 15, 0x01, "firmware header: code-part count", nullptr},
    {"firmware header part 1 length", 54, 28, 0x01, "code part 1 length", nullptr},
    {"firmware header past the code map", 54, 2000, 0x01, nullptr, "the header is read up to its code map"},
    {"firmware header past 4 KB", 54, 5000, 0x01, "firmware header: bytes past the header", nullptr},
    // Code.
    {"code page 55", 55, 0, 0x01, "code page 55 differs from the firmware", nullptr},
    {"system parameter page marker", 56, 720, 0x01, "no system parameter page", nullptr},
    {"system parameter page before the identity", 56, 40, 0x01, "system parameter page differs", nullptr},
    {"system parameter page after the identity", 56, 650, 0x10, "system parameter page differs", nullptr},
    {"system parameter page after the geometry", 56, 3000, 0x01, "system parameter page differs", nullptr},
    {"code part 1", 58, 9000, 0x01, "code page 58 differs from the firmware", nullptr},
    {"last code byte", 59, 999, 0x01, "code page 59 differs from the firmware", nullptr},
    {"fill after the last code byte", 59, 1000, 0x01, nullptr, "past the last byte of the code part"},
    {"filler page after the code", 100, 0, 0x01, nullptr, "the loader reads up to the last code page"},
};

// Adds to the download fixture a way to change a loader block that is already on the drive, so
// that one download can serve all rows of the table.
class LoaderBlockCorruption : public DownloadTest {
protected:
    // Flips bits of one byte of a logical page on every die of both copies (blocks 0 and 2).
    void Flip(int page, size_t at, u8 bits) {
        // Works on the simulated flash directly, past the download code, which would write only
        // well-formed pages. XOR undoes itself, so a second call with the same arguments restores
        // the block. The ASSERT macros return from the function, which is why it has to be void.
        drivesim::NandArray& nand = drivesim::Nand(*drive_);
        // Two blocks on two channels and two banks make eight places. All of them get the same
        // change, so no unchanged copy is left from which the drive could boot and hide it.
        for (u16 block : {0, 2})
            for (u8 ch = 0; ch < 2; ++ch)
                for (u8 bk = 0; bk < 2; ++bk) {
                    // The page number of the table is logical; the array is addressed by the
                    // mapped page.
                    const drivesim::NandPage where{ch, bk, block, AP_FlashSet.wPageMap[page]};
                    u8 b = 0;
                    // Reads the byte as it is stored at this die, so the change is relative to
                    // that die's own content and not to an assumed value.
                    ASSERT_EQ(nand.Read(where, drivesim::NandArray::kEccRaw, static_cast<u32>(at), &b, 1),
                              drivesim::NandResult::Ok);
                    b ^= bits;
                    // Writes back just the byte that was read; the rest of the page must stay as
                    // downloaded, or a refusal could come from something other than the field of
                    // the row.
                    ASSERT_EQ(nand.Rewrite(where, static_cast<u32>(at), &b, 1), drivesim::NandResult::Ok);
                }
    }
};

TEST_F(LoaderBlockCorruption, FirmwareBootsOnlyChangesOfBytesItDoesNotRead) {
    AttachDrive();
    ASSERT_TRUE(Download());
    // The untouched block has to boot before any row is tried. If it did not, the refusals below
    // could not be put down to the changed bytes.
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    for (const LoaderBlockCorruptionCorruption& c : kCorruptions) {
        // Names the field in each failure message, including those raised inside Flip, where the
        // row is not known.
        SCOPED_TRACE(c.field);
        Flip(c.page, c.at, c.flip);
        // Boots again with the change in place. The mode is kept because both branches below judge
        // the same boot.
        const ControllerMode mode = Boot();
        if (c.refusal) {
            EXPECT_EQ(mode, ControllerMode::Loader);
            // Staying in the loader is not enough: the message must name the changed field. A
            // refusal by some other check would otherwise pass for the one the row is about.
            EXPECT_NE(Ctl().bootRefusal.find(c.refusal), std::string::npos) << Ctl().bootRefusal;
        } else {
            // A refusal here means that something now reads the byte, so the row and its reason
            // have to be looked at again.
            EXPECT_EQ(mode, ControllerMode::SystemFirmware) << Ctl().bootRefusal << " (" << c.unread << ")";
        }
        // The same masks again bring back the old bytes: 8 ^ 0x0F is 7, and 7 ^ 0x0F is 8. The
        // checks above are EXPECTs, so a failed row still reaches this line and the next row
        // starts from a good block.
        Flip(c.page, c.at, c.flip);
    }
    // Shows that every change was taken back. A byte left flipped by one row could have caused the
    // refusals of the rows after it.
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
}

// Every page that opens with a signature (the LDPC pages, the tables of both channels, the
// later-bad, partial-good and firmware-header pages) is refused with its signature zeroed.
TEST_F(LoaderBlockCorruption, APageWithItsSignatureZeroedIsRefused) {
    AttachDrive();
    ASSERT_TRUE(Download());
    // The loop below looks only at the mode after each boot, so a drive that never booted would
    // pass for every page. This boot rules that out.
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
    drivesim::NandArray& nand = drivesim::Nand(*drive_);
    // (Partial-good page 49 of the fixture holds nothing past its signature: zeroed, it is blank.)
    for (int page : {1, 3, 4, 5, 8, 9, 12, 13, 16, 17, 20, 21, 27, 28, 29, 30, 50, 51, 52, 54}) {
        SCOPED_TRACE(page);
        // Zeroing cannot be undone by repeating it as an XOR can, so the first 16 bytes of each
        // die are kept here, eight entries for one page. They are stored in the order block,
        // channel, bank, and the restoring loop has to walk in the same order.
        std::vector<std::vector<u8>> saved;
        for (u16 block : {0, 2})
            for (u8 ch = 0; ch < 2; ++ch)
                for (u8 bk = 0; bk < 2; ++bk) {
                    const drivesim::NandPage where{ch, bk, block, AP_FlashSet.wPageMap[page]};
                    std::vector<u8> head(16);
                    // Taken before the bytes are overwritten, and from each die separately, so
                    // nothing relies on the dies holding the same bytes.
                    ASSERT_EQ(nand.Read(where, drivesim::NandArray::kEccRaw, 0, head.data(), 16),
                              drivesim::NandResult::Ok);
                    saved.push_back(head);
                    const std::vector<u8> zeros(16, 0);
                    // Clears only the 16-byte head. The contents behind it stay, so the page is
                    // not blank and cannot be taken for an unused one.
                    ASSERT_EQ(nand.Rewrite(where, 0, zeros.data(), 16), drivesim::NandResult::Ok);
                }
        // An EXPECT and not an ASSERT, so that the heads are put back and the remaining pages are
        // still tried when one page boots against expectation.
        EXPECT_EQ(Boot(), ControllerMode::Loader) << "booted with the signature zeroed";
        // Runs through saved in step with the loops: block 2, channel 1, bank 0 is entry 4 + 2 + 0
        // = 6. Changing the nesting here or above would put a head on the wrong die.
        size_t i = 0;
        for (u16 block : {0, 2})
            for (u8 ch = 0; ch < 2; ++ch)
                for (u8 bk = 0; bk < 2; ++bk)
                    ASSERT_EQ(
                        nand.Rewrite({ch, bk, block, AP_FlashSet.wPageMap[page]}, 0, saved[i++].data(), 16),
                        drivesim::NandResult::Ok);
    }
    // The block must boot again once all heads are restored; otherwise a page left damaged could
    // have been the reason for later refusals.
    ASSERT_EQ(Boot(), ControllerMode::SystemFirmware) << Ctl().bootRefusal;
}

}  // namespace
