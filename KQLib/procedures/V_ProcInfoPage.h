// Pages 0-3 of the loader block, what the controller's boot code reads first: the info page (flash
// configuration, code-part table, page map, NAND interface tables, loader register patches) and
// the three pages of LDPC initialisation tables. All four are 16 KB and written without LDPC.
#pragma once

#include <cstddef>

#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/KQTypes.h"

// Byte layout of the info page.
namespace info_page {
inline constexpr size_t kFlashCnfgBytes = 112;
inline constexpr size_t kBlkSft = 16;
inline constexpr size_t kPageSft = 17;
inline constexpr size_t kCodeCount = 64;
inline constexpr size_t kPage4K = 65;
inline constexpr size_t kRegCount = 72;
inline constexpr size_t kFastBoot = 75;
inline constexpr size_t kLdpcMode = 84;
inline constexpr size_t kCodeword = 86;
inline constexpr size_t kDecoderPos = 96;
inline constexpr size_t kDecoderSize = 100;
inline constexpr size_t kEncoderPos = 104;
inline constexpr size_t kEncoderSize = 108;
inline constexpr size_t kPartNumber = 480;
inline constexpr size_t kHeader = 512;
inline constexpr size_t kCodeTable = 544;
inline constexpr size_t kCodeEntryBytes = 16;
inline constexpr size_t kPageMap = 800;
inline constexpr size_t kNandIf = 1568;
inline constexpr size_t kNandIfBytes = 1040;
inline constexpr size_t kNopsMax = 256;
inline constexpr size_t kNifcMax = 768;
inline constexpr size_t kPatches = 2608;
inline constexpr size_t kPatchAreaBytes = 1024;
inline constexpr size_t kPatchBytes = 16;
// Where the decoder and the encoder start in the run of the first 4 KB of pages 1, 2 and 3.
inline constexpr u32 kDecoderAt = 16;
inline constexpr u32 kEncoderAt = 8208;
inline constexpr size_t kLdpcPage1Bytes = 4080;  // decoder bytes on page 1
inline constexpr size_t kLdpcPage2Bytes = 4096;  // decoder bytes on page 2
}  // namespace info_page

inline constexpr const char* kNopsFileName = "DAT/ldr23_nops_op.bin";
inline constexpr const char* kNifcFileName = "DAT/ldr23_nifc_cmd.bin";

// ceil(log2(v)) as the loader counts it: halvings down to 1, plus 1 when v is not a power of two.
u8 LoaderCeilLog2(u32 v);
// The page shift of the chosen flash by its vendor, cell type and name (log lines as the info
// page writes them).
u8 LoaderPageShift();

// What a loader block's code pages carry: the system firmware (three code parts, as its file's
// header names them) or the sorting program (one code part, the image composed for the run). The
// MPT download and the code-block rewrite write the system firmware, whatever the tool mode; the
// SORT download writes the sorting program.
enum class CodeImage : u8 { System, Sorting };
inline constexpr u8 kSystemCodeParts = 3;
inline constexpr u8 kSortingCodeParts = 1;
// The image the port's loader block gets: the sorting program in a SORT run, the system firmware
// in an MPT run and in every code-block rewrite.
CodeImage CodeImageOf(u8 port);

// Where the code parts of an image go in the loader block: the number of parts the image has and
// each part's first logical page and page count, from page 55 on in part order. Worked out from
// the code map as it stands and never stored: ports running side by side share the code map and
// must not write a plan into it.
struct CodePartPlan {
    u8 count = 0;
    u16 first[kMaxCodeParts] = {};
    u16 pages[kMaxCodeParts] = {};
};
// False (logged) when a part is empty or does not fit the block.
bool PlanCodeParts(CodeImage image, u32 pageBytes, CodePartPlan& plan);

// Builds the info page in the working buffer (128 KB) with the code-part plan.
// False, with nothing built that a caller may write, when an input is missing or does not fit.
bool VP_BuildInfoPage(u8 port, u8* work);
// Builds and writes page 0.
bool VP_FillInfoPage(u8 port, u8* work, u16 unused = 0);
// Builds the three LDPC pages in turn and writes them as pages 1-3.
[[nodiscard]] bool VP_WriteLDPCPage(u8 port, u8* work);
