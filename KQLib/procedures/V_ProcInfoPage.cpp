/*
 * Builds and writes the first four pages of the loader block. VP_FillInfoPage has VP_BuildInfoPage
 * lay out page 0 in the caller's working buffer from the global flash, firmware and INI records,
 * then writes it; VP_WriteLDPCPage fills such a buffer anew for each of pages 1 to 3. The
 * positions and sizes that page 0 gives for the LDPC tables describe what VP_WriteLDPCPage puts
 * there, so the two have to change together. PlanCodeParts decides which pages the code-part table
 * names.
 */
#include "KQLib/procedures/V_ProcInfoPage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "KQLib/images/LdpcInitTables.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcFiles.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/BuiltinTables.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/records/PortRunContext.h"

namespace {

using namespace info_page;

// The fixed parameters of the loader's flash configuration.
struct Fixed {
    size_t at;
    u8 width;
    u32 value;
};
// Each value is stored low byte first. The entries stay inside the zeroed first 112 bytes and
// overlap none of the fields that VP_BuildInfoPage sets by name; a new entry must do the same.
constexpr Fixed kFixed[] = {
    {18, 1, 5},   {24, 2, 500},    {26, 2, 500},  {28, 2, 500}, {30, 2, 500}, {32, 2, 512}, {34, 1, 8},
    {40, 1, 1},   {42, 1, 1},      {48, 2, 3333}, {50, 2, 333}, {52, 2, 33},  {54, 2, 0},   {56, 2, 50},
    {58, 2, 100}, {60, 2, 200},    {62, 2, 255},  {66, 1, 1},   {67, 1, 4},   {70, 2, 350}, {73, 1, 1},
    {74, 1, 0},   {76, 4, 204800}, {80, 2, 1},    {82, 2, 3},
};

// The loader's LDPC mode code and table sizes by ECC mode; mode 3 has none.
struct LdpcInfo {
    u8 code;
    u32 decoder;
    u32 encoder;
};
// LdpcInitSizes holds decoder and encoder sizes in pairs, with no pair for mode 3, so mode 4 uses
// entries 6 and 7. On false, out is left as it was.
bool LdpcInfoOf(u8 ecc, LdpcInfo& out) {
    switch (ecc) {
        case 0:
            out = {1, LdpcInitSizes[0], LdpcInitSizes[1]};
            return true;
        case 1:
            out = {2, LdpcInitSizes[2], LdpcInitSizes[3]};
            return true;
        case 2:
            out = {3, LdpcInitSizes[4], LdpcInitSizes[5]};
            return true;
        case 4:
            out = {0, LdpcInitSizes[6], LdpcInitSizes[7]};
            return true;
        default:
            return false;
    }
}

// ECC mode 4 uses this size as it stands, while modes 0 to 2 work theirs out from the page and
// spare bytes.
constexpr u32 kEcc4Codeword = 4720;

struct RegPatch {
    u32 reg;
    u32 value;
};
constexpr u32 kPatchReg0 = 0xF0441000;
constexpr u32 kPatchReg1 = 0xF0442000;

// Reads one of the NAND interface files into its place in the block: its size at sizeAt, its
// bytes at dataAt. False (logged) when it is missing or larger than its region.
bool ReadNandIfFile(const char* name, const char* pathLog, const char* failLog, size_t maxBytes, u8* block,
                    size_t sizeAt, size_t dataAt) {
    // pathLog is passed to the logger as the format, so it must hold exactly one %s for the path;
    // failLog is printed as plain text.
    const std::filesystem::path path = ProgramFile(name);
    DebugLogPrint(pathLog, path.string().c_str());
    std::vector<u8> bytes;
    switch (ReadInputFile(path, maxBytes, bytes)) {
        case InputFile::Missing:
            DebugLogPrint("%s", failLog);
            return false;
        case InputFile::TooLarge:
            DebugLogPrint("FAILED(VP_FillInfoPage): %s is larger than its %zu bytes\r\n", name, maxBytes);
            return false;
        case InputFile::Ok:
            break;
    }
    // Replaces the region's maximum, which the caller stored at sizeAt, with the file's real
    // length.
    PutLe32(block + sizeAt, static_cast<u32>(bytes.size()));
    std::copy(bytes.begin(), bytes.end(), block + dataAt);
    return true;
}

// The code-part table and the plan the code writer follows. False when a part would run past the
// last page of the block.
// The code-part table of the info page.
void BuildCodeTable(u8* page, const CodePartPlan& plan) {
    for (u8 i = 0; i < plan.count; ++i) {
        const _CodePart& part = AP_FwSet.CodePart[i];
        u8* e = page + kCodeTable + i * kCodeEntryBytes;
        PutLe16(e, plan.first[i]);
        // The table names the last page itself, not the one after it: a part of 3 pages from page
        // 55 is stored as 55 and 57.
        PutLe16(e + 2, static_cast<u16>(plan.first[i] + plan.pages[i] - 1));
        PutLe32(e + 4, part.dwLenth);
        PutLe32(e + 8, part.dwOffset);
        PutLe32(e + 12, 0xFFFFFFFF);
    }
}

bool FlashShapeOk(u32& blocksPerLun) {
    const _AP_FlashSet& f = AP_FlashSet;
    if (!f.ucLunNum || f.wBlocks / f.ucLunNum == 0 || !f.wPages) {
        DebugLogPrint("FAILED(VP_FillInfoPage): flash of %u blocks, %u LUNs, %u pages per block\r\n",
                      f.wBlocks, f.ucLunNum, f.wPages);
        return false;
    }
    // The info page's block shift counts blocks within one LUN: 4096 blocks on 2 LUNs give 2048, a
    // shift of 11.
    blocksPerLun = f.wBlocks / f.ucLunNum;
    return true;
}

}  // namespace

u8 LoaderCeilLog2(u32 v) {
    u8 s = 0;
    // Has to be taken before the loop, which shifts v away. For 1000 there are 9 halvings down to
    // 1, plus 1, giving 10; both 0 and 1 give 0.
    const bool pow2 = (v & (v - 1)) == 0;
    while (v > 1) {
        v >>= 1;
        ++s;
    }
    return static_cast<u8>(s + (pow2 ? 0 : 1));
}

u8 LoaderPageShift() {
    const _AP_FlashSet& f = AP_FlashSet;
    switch (f.ucVendor) {
        case 0:
        case 1:
        case 4:
        case 6: {
            // These vendors count every page of the block, whatever the cell type: 1152 pages give
            // 11. At most one of the two corrections below applies, and the name test goes before
            // EnM26.
            int sft = LoaderCeilLog2(f.wPages);
            if (f.ucVendor == 4 && std::strncmp(AP_INIState.FlashUniName, "BOKB", 4) == 0) {
                DebugLogPrint("B0KB page_sft -1 \n");
                sft -= 1;
            } else if (AP_INIState.EnM26) {
                DebugLogPrint("M26 to N28 page_sft -2 \n");
                sft -= 2;
            } else {
                DebugLogPrint("page_sft \n");
            }
            // Without the floor a block of very few pages could go negative and wrap to a large
            // shift in the u8.
            return static_cast<u8>(std::max(sft, 0));
        }
        case 2:
        case 3:
        case 5:
            // Unless the cell type is 1, the shift covers a third of the pages: 1152 / 3 = 384
            // gives 9. The floor of 1 keeps the result at 0 for fewer than 3 pages.
            return LoaderCeilLog2(f.ucCellType == 1 ? f.wPages : std::max(f.wPages / 3, 1));
        default:
            return 0;
    }
}

CodeImage CodeImageOf(u8 port) {
    // The range test comes first so that PortRun is not asked for a port outside the table; such a
    // port counts as not rewriting.
    const bool rewrite = port < kMaxPorts && PortRun(port).codeBlockRewrite;
    return AP_INIState.ToolMode == kToolSort && !rewrite ? CodeImage::Sorting : CodeImage::System;
}

bool PlanCodeParts(CodeImage image, u32 pageBytes, CodePartPlan& plan) {
    plan = {};
    const u8 count = image == CodeImage::System ? kSystemCodeParts : kSortingCodeParts;
    u32 next = LoaderBlockLayout::kFirstCodePage;
    for (u8 i = 0; i < count; ++i) {
        const _CodePart& part = AP_FwSet.CodePart[i];
        // Rounds up to whole pages: 40000 bytes in pages of 16384 take 3, so a part starting at
        // page 55 ends at 57 and the next starts at 58.
        const u32 pages = (part.dwLenth + pageBytes - 1) / pageBytes;
        const u32 last = next + pages - 1;
        if (pages == 0 || last >= LoaderBlockLayout::kPages) {
            DebugLogPrint("FAILED(VP_FillInfoPage): code part %d of %u bytes does not fit pages %u-%d\r\n", i,
                          part.dwLenth, next, LoaderBlockLayout::kPages - 1);
            return false;
        }
        plan.first[i] = static_cast<u16>(next);
        plan.pages[i] = static_cast<u16>(pages);
        next = last + 1;
    }
    // Set only after every part has fitted, so a refused plan keeps a count of 0 even if some
    // entries were filled.
    plan.count = count;
    return true;
}

bool VP_BuildInfoPage(u8 port, u8* work) {
    if (!LoaderPageSizeOk("VP_FillInfoPage")) return false;
    u32 blocksPerLun = 0;
    if (!FlashShapeOk(blocksPerLun)) return false;
    const u32 pageBytes = LoaderPageBytes();
    const u8 ecc = AP_FlashSet.ucEccMode;
    const u32 pageKB = AP_FlashSet.wPageSizeKB;
    if (ecc <= 2 && pageKB < 4) {  // the codeword size divides by page KB / 4
        DebugLogPrint("FAILED(VP_FillInfoPage): page of %u KB has no LDPC codeword size\r\n", pageKB);
        return false;
    }

    // From here on a failure leaves a half-built page in the buffer, which must not be written.
    // The configuration area is zeroed over the 0xAA fill, so its unset fields read as 0.
    std::memset(work, 0xAA, kLoaderWorkBufBytes);
    std::memset(work, 0, kFlashCnfgBytes);
    std::memcpy(work, AP_FwFunc.LdbkBlocksTag, sizeof AP_FwFunc.LdbkBlocksTag);
    work[kBlkSft] = LoaderCeilLog2(blocksPerLun);
    DebugLogPrint("flash_cnfg.blk_sft = 0x%x\n ", work[kBlkSft]);
    work[kPageSft] = LoaderPageShift();
    DebugLogPrint("flash_cnfg.page_sft = 0x%x\n", work[kPageSft]);
    for (const Fixed& f : kFixed) {
        for (u8 i = 0; i < f.width; ++i) work[f.at + i] = static_cast<u8>(f.value >> (8 * i));
    }
    // Counts groups of 8 sectors: a page of 32 sectors gives 4.
    work[kPage4K] = static_cast<u8>(AP_Flash.ucSectorPerPage / 8);
    const RegPatch patches[] = {{kPatchReg0, AP_INIState.LDR_PatchDrv0},
                                {kPatchReg1, AP_INIState.LDR_PatchDrv1}};
    constexpr u8 regCount = static_cast<u8>(std::size(patches));
    work[kRegCount] = regCount;
    DebugLogPrint("LDR bRegCount:%d\n", regCount);
    work[kFastBoot] = AP_INIState.FastBootTime;
    LdpcInfo ldpc{};
    // An ECC mode without an entry does not fail the build: its LDPC fields stay 0, and it is
    // VP_WriteLDPCPage that refuses when there are no tables.
    if (LdpcInfoOf(ecc, ldpc)) {
        work[kLdpcMode] = ldpc.code;
        // Page plus spare bytes are shared among the 4 KB units of the page: 16 KB with 2208 spare
        // bytes gives 18592 / 4 = 4648. The page size check above keeps the divisor from being 0.
        const u32 codeword = ecc == 4 ? kEcc4Codeword : (AP_Flash.wSpareBytes + pageKB * 1024) / (pageKB / 4);
        PutLe16(work + kCodeword, codeword);
        PutLe32(work + kDecoderPos, kDecoderAt);
        PutLe32(work + kDecoderSize, ldpc.decoder);
        PutLe32(work + kEncoderPos, kEncoderAt);
        PutLe32(work + kEncoderSize, ldpc.encoder);
    }

    std::memcpy(work + kPartNumber, AP_FlashSet.sPartNumber, sizeof AP_FlashSet.sPartNumber);
    std::memcpy(work + kHeader, AP_FwFunc.LdbkConfigTag, sizeof AP_FwFunc.LdbkConfigTag);
    // The header points to the four areas by their offset from the start of the page, so moving an
    // area in info_page moves its pointer too.
    PutLe32(work + kHeader + 16, kCodeTable);
    PutLe32(work + kHeader + 20, kPageMap);
    PutLe32(work + kHeader + 24, kNandIf);
    PutLe32(work + kHeader + 28, kPatches);

    // Clears all 256 bytes, room for 16 entries, so that entries past the plan's count read as 0.
    std::memset(work + kCodeTable, 0, kPageMap - kCodeTable);
    CodePartPlan plan;
    if (!PlanCodeParts(CodeImageOf(port), pageBytes, plan)) return false;
    work[kCodeCount] = plan.count;
    BuildCodeTable(work, plan);
    for (int i = 0; i < LoaderBlockLayout::kPages; ++i)
        PutLe16(work + kPageMap + 2 * i, AP_FlashSet.wPageMap[i]);

    u8* nandIf = work + kNandIf;
    // The area is filled exactly: 16 bytes of sizes and settings, 256 for the first file, then 768
    // from offset 272, 1040 in all.
    std::memset(nandIf, 0, kNandIfBytes);
    PutLe32(nandIf, kNopsMax);
    PutLe32(nandIf + 4, kNifcMax);
    nandIf[8] = nandIf[9] = nandIf[10] = nandIf[11] = 2;
    PutLe16(nandIf + 12, 50);
    if (!ReadNandIfFile(kNopsFileName, "######### - NOPS BIN PATH is %s\n", "Read ldr23_nops_op.bin fail \n",
                        kNopsMax, nandIf, 0, 16))
        return false;
    if (!ReadNandIfFile(kNifcFileName, "######### - NIFC BIN PATH is %s\n", "Read ldr23_nifc_cmd.bin fail \n",
                        kNifcMax, nandIf, 4, 272))
        return false;

    std::memset(work + kPatches, 0xFF, kPatchAreaBytes);
    for (u8 i = 0; i < regCount; ++i) {
        u8* e = work + kPatches + i * kPatchBytes;
        PutLe32(e, patches[i].reg);
        PutLe32(e + 4, patches[i].value);
        PutLe32(e + 8, 0);
        PutLe32(e + 12, 0xFFFFFFFF);
        DebugLogPrint("LDR Patch Reg:0x%08X Val:0x%08X\n", patches[i].reg, patches[i].value);
    }
    // With two patches this is 2608 + 32 = 2640; the rest of the head goes back to the 0xAA
    // filler, over the 0xFF laid down above.
    const size_t patchEnd = kPatches + regCount * kPatchBytes;
    std::memset(work + patchEnd, 0xAA, kLoaderHeadBytes - patchEnd);
    return true;
}

bool VP_FillInfoPage(u8 port, u8* work, u16) {
    if (!VP_BuildInfoPage(port, work)) return false;
    DumpRawFile("InfoPage.raw", work, static_cast<size_t>(LoaderPageBytes()) * AP_FlashSet.ucChannel);
    DebugLogPrint("DownloadToLoaderBlock - VP FillInfoPage\n");
    // The dump covers a page for every channel, but only the head sectors are written. They go
    // without LDPC because the tables for decoding it are themselves stored in the pages that
    // follow.
    if (!WriteLoaderPage(port, LoaderBlockLayout::kInfoPage, kLoaderNoLdpc, work, kLoaderHeadSectors)) {
        DebugLogPrint("VP DownloadToLoaderBlock Fail - VP FillInfoPage\n");
        return false;
    }
    return true;
}

bool VP_WriteLDPCPage(u8 port, u8* work) {
    const auto decoder = LdpcDecoderTable(AP_FlashSet.ucEccMode);
    const auto encoder = LdpcEncoderTable(AP_FlashSet.ucEccMode);
    // Without tables the loader could not decode a single protected page of the block.
    if (!decoder || !encoder) {
        DebugLogPrint("FAILED(VP_WriteLDPCPage): no LDPC tables for ECC mode %d\r\n", AP_FlashSet.ucEccMode);
        return false;
    }
    if (!LoaderPageSizeOk("VP_WriteLDPCPage")) return false;
    const size_t fill = std::max<size_t>(LoaderPageBytes(), kLoaderHeadBytes);
    // Holds the decoder table in one piece so that it can be cut across pages 1 and 2, with 0xAA
    // after its end.
    std::vector<u8> staging(kEncoderAt - kDecoderAt, 0xAA);
    std::memset(work, 0xAA, fill);
    // The flag silences this log line only; the bytes come from LdpcDecoderTable either way.
    if (!(AP_INIState.DisableMptLog & 0x40))
        DebugLogPrint("######### - AP_Param.sLDPCBin1 is %s\n", AP_Param.sLDPCBin1);
    std::memcpy(staging.data(), decoder->data, decoder->size);

    struct Page {
        int logical;
        const FixedTag* tag;
        const u8* from;
        size_t bytes;
        const char* dump;
    };
    // Page 1 carries 4080 decoder bytes after its tag and ends at 4096, so page 2 has no tag and
    // goes straight on with the table. The encoder follows the tag of page 3, at 8192 + 16 = 8208,
    // which is kEncoderAt.
    const Page pages[] = {
        {LoaderBlockLayout::kLdpcPage1, &FixedTagTable.LdpcTable1, staging.data(), kLdpcPage1Bytes,
         "LDPCPage1.raw"},
        {LoaderBlockLayout::kLdpcPage2, nullptr, staging.data() + kLdpcPage1Bytes, kLdpcPage2Bytes,
         "LDPCPage2.raw"},
        {LoaderBlockLayout::kLdpcPage3, &FixedTagTable.LdpcTable2, encoder->data, encoder->size,
         "LDPCPage3.raw"},
    };
    for (const Page& p : pages) {
        // Wipes the page before, whose bytes would otherwise show behind a shorter table.
        std::memset(work, 0xAA, fill);
        size_t at = 0;
        if (p.tag) {
            CopyFixedTag(work, *p.tag);
            at = p.tag->width;
        }
        std::memcpy(work + at, p.from, p.bytes);
        DumpRawFile(p.dump, work, fill);
        // A failure stops here with the earlier pages already written; nothing is undone, so the
        // caller must treat the whole copy as bad.
        if (!WriteLoaderPage(port, p.logical, kLoaderNoLdpc, work, kLoaderHeadSectors)) {
            DebugLogPrint("VP DownloadToLoaderBlock Fail - VP WriteLDPCPage\n");
            return false;
        }
    }
    return true;
}
