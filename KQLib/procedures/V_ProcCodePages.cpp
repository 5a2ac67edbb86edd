/*
 * Writes the firmware pages of the loader block for one port, then the filler pages behind them.
 * DownloadCodeToFlash chooses the path by CodeImageOf: the system firmware is streamed from its
 * file page by page and patched where a page carries the parameter mark, while the sorting
 * firmware is patched as a whole private copy and then cut into pages. Both paths fill the
 * caller's working buffer and end in WriteAndDump, and the first failed code page ends the
 * download before any filler is written. The buffer must hold LoaderPageBytes() times Channels()
 * bytes, because the dumps and the filler use that full width.
 */
#include "KQLib/procedures/V_ProcCodePages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <span>
#include <string>

#include "KQLib/access/V_AccessVerify.h"
#include "KQLib/images/ProgramImage.h"
#include "KQLib/images/SysParamPage.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcInfoPage.h"
#include "KQLib/procedures/V_ProcLoaderBlock.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/PortRunContext.h"

namespace {

using L = LoaderBlockLayout;

constexpr u8 kCodeFill = 0xAA;
constexpr u8 kDummyFill = 0xDD;
// Byte offset within the page of the five-character mark that SysParamMarked compares.
constexpr size_t kSysMarkAt = 720;
constexpr size_t kSysIdentifyAt = 96;
// The two settings of CBwritedummy that WriteDummyPages tells apart; with any other value it
// writes no filler and still reports success.
constexpr u8 kNoDummy = 1;
constexpr u8 kDummyTo127 = 2;

size_t Channels() {
    // A channel count of zero is taken as one, so that the buffer sizes multiplied by it never
    // become zero.
    return AP_FlashSet.ucChannel ? AP_FlashSet.ucChannel : 1;
}

void LogHead32(const u8* p) {
    for (u32 off : {0u, 16u}) {
        const u8* b = p + off;
        DebugLogPrint(
            "1 . %08X - %02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X \n",
            off, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
            b[14], b[15]);
    }
}

bool SysParamMarked(const u8* page) {
    return std::memcmp(page + kSysMarkAt, "KQSSD", 5) == 0 || std::memcmp(page + kSysMarkAt, "ZVSSD", 5) == 0;
}

// Writes the page (LDPC on) and dumps it under the name pattern (logical page in decimal and hex).
bool WriteAndDump(u8 port, u8* work, int logical, const char* dumpPattern) {
    // The dumps follow a successful write only, so a page that failed leaves none. The pattern
    // must take two integers: logical page 55 with "CodePage_%2.2d_0x%02x.raw" gives
    // CodePage_55_0x37.raw. That dump spans all channels, while CodePage.raw grows by one page's
    // bytes per call.
    if (!WriteLoaderPage(port, logical, kLoaderLdpc, work, AP_Flash.ucSectorPerPage)) return false;
    const u32 pageBytes = LoaderPageBytes();
    char name[48];
    std::snprintf(name, sizeof name, dumpPattern, logical, logical);
    DumpRawFile(name, work, pageBytes * Channels());
    AppendRawFile("CodePage.raw", work, pageBytes);
    return true;
}

// Reads one page of a code part: the last page of a part reads what is left of it, the rest of
// the page is 0xAA. A file that ends early fails: a cut firmware must not reach a drive.
bool ReadCodePage(std::istream& file, u8* work, bool lastPage, u32 length) {
    const u32 pageBytes = LoaderPageBytes();
    // With 16384-byte pages and a length of 40000, the last page reads 40000 % 16384 = 7232 bytes.
    // A length of 32768 leaves no remainder, so its last page is read in full rather than as zero
    // bytes.
    const u32 n = lastPage && length % pageBytes ? length % pageBytes : pageBytes;
    // Fills before reading, or the tail of a short last page would carry bytes of the page written
    // before it.
    std::memset(work, kCodeFill, pageBytes);
    file.read(reinterpret_cast<char*>(work), n);
    if (static_cast<u32>(file.gcount()) != n) {
        DebugLogPrint("FAILED(code page): the firmware file ends %u bytes short\r\n",
                      n - static_cast<u32>(file.gcount()));
        return false;
    }
    return true;
}

// The system parameter page inside the system firmware, rebuilt for this drive.
bool RebuildSysParamPage(u8 port, u8* work, const char* serial, const char* wwn) {
    const std::span<u8> page(work, LoaderPageBytes());
    const PortRunContext& ctx = PortRun(port);
    // A code-block rewrite keeps what belongs to the drive: its parameter block (unless the
    // firmware file's is wanted), its timing and its identity.
    if (ctx.codeBlockRewrite) {
        // Both copies below go to fixed offsets, so their ends are checked against the page first;
        // the identity copy near the end relies on this check too.
        if (SYS_DPD_PARAM_START + kSysParamBlockBytes > page.size() ||
            kSysIdentifyAt + ctx.keptIdentify.size() > page.size())
            return false;
        if (!ctx.keepFwBinDpd)
            std::memcpy(page.data() + SYS_DPD_PARAM_START, ctx.sysParam.data(), kSysParamBlockBytes);
    } else if (!Write_SYS_FW_DPD_Param(port, page)) {
        return false;
    }
    // Runs after either branch has put the parameter block in place, so what these calls write
    // stands over it where they touch the same bytes.
    if (!Write_SYS_FW_Geometry(port, page) || !Write_SYS_FW_FTL_Param(port, page)) return false;
    // A null WWN becomes an empty string here, since a std::string must not be built from a null
    // pointer; the serial number gets the same treatment below.
    std::string w = wwn ? wwn : "";
    if (!VA_WriteIdentify(port, work, page.size(), 1, serial ? serial : "", w, kSysIdentifyAt)) return false;
    // Must come after VA_WriteIdentify: the kept bytes go to the same offset and replace what that
    // call put there.
    if (ctx.codeBlockRewrite)
        std::memcpy(page.data() + kSysIdentifyAt, ctx.keptIdentify.data(), ctx.keptIdentify.size());
    DumpRawFile("SysBinHead.raw", work, page.size());
    return true;
}

bool WriteSystemCode(u8 port, u8* work, const char* serial, const char* wwn) {
    DebugLogPrint("####################################### - FW code\t\t DownloadCodeToFlash\n");
    CodePartPlan plan;
    if (!PlanCodeParts(CodeImage::System, LoaderPageBytes(), plan)) return false;
    DebugLogPrint("AP_FwSet.bCodeCount = %d \n", plan.count);
    for (u8 i = 0; i < plan.count; ++i) {
        const _CodePart& part = AP_FwSet.CodePart[i];
        std::ifstream file(AP_Param.sRunFwBin, std::ios::binary);
        if (!file) {
            DebugLogPrint("open bin file '%s' fail", AP_Param.sRunFwBin);
            return false;
        }
        // Each part opens the file anew and seeks once. The pages then follow one another in the
        // stream, so each VP_WriteSysCodePages call must consume exactly its own page.
        file.seekg(part.dwFileOffset);
        DebugLogPrint("CodePart %d, PageNo = %d, RemainPage = %d,    >>>>> %d\n", i, plan.first[i],
                      plan.pages[i], plan.first[i]);
        // A part planned at page 55 with 3 pages goes to 55, 56 and 57, and only the turn with p =
        // 2 is marked as the last page, the one that may be short.
        for (u16 p = 0; p < plan.pages[i]; ++p)
            if (!VP_WriteSysCodePages(port, work, file, plan.first[i] + p, p + 1 == plan.pages[i], serial,
                                      wwn, i))
                return false;
    }
    return true;
}

bool WriteTestCode(u8 port, u8* work, const char* serial, const char* wwn) {
    const _CodePart& part = AP_FwSet.CodePart[0];
    const u32 pageBytes = LoaderPageBytes();
    CodePartPlan plan;
    if (!PlanCodeParts(CodeImage::Sorting, pageBytes, plan)) return false;
    const u32 dpd = AP_INIState.RdtDpdOffset, identify = AP_INIState.RdtIdentifyOffset;
    DebugLogPrint(
        "####################################### - RDT code \t  DownloadCodeToFlash  CodeCount(%d)\n",
        plan.count);
    DebugLogPrint("######### - wCodePartFirstPage  %d\n", plan.first[0]);
    DebugLogPrint("######### - RemainPage(wCodePartPageLength)   %d\n", plan.pages[0]);
    DebugLogPrint("wGDP/RDT DPD_Offset = 0x%x \n", dpd);
    DebugLogPrint("wIdentify_Offset = 0x%x \n", identify);
    DebugLogPrint("Port(%d) wIdentify_Offset %d \n", port + 1, identify % pageBytes);
    // The whole image is patched first and then cut into pages, so a parameter block or an
    // IDENTIFY image that crosses a page boundary reaches the drive whole.
    std::vector<u8> image;
    if (!PortTestImage(port, serial, wwn, image)) return false;
    // Keeps the code length within the patched image, so that the page copies below have real
    // bytes for the whole of the code.
    if (part.dwLenth > image.size()) {
        DebugLogPrint("FAILED(DownloadCodeToFlash): %u bytes of code, the image holds %zu\r\n", part.dwLenth,
                      image.size());
        return false;
    }
    for (u16 k = 0; k < plan.pages[0]; ++k) {
        const int logical = plan.first[0] + k;
        // The physical number serves the log only; the write takes the logical page.
        const u16 physical = AP_FlashSet.wPageMap[logical];
        const u32 from = k * pageBytes;
        DebugLogPrint("#########Port(%d) - Write code page - 0x%04X  , %d(10)\n", port + 1, physical,
                      physical);
        DebugLogPrint("#########0x%04X  , %d(10)\n", from, from);
        const bool last = k + 1 == plan.pages[0];
        // For 40000 bytes in three 16384-byte pages, the copies start at 0, 16384 and 32768, and
        // the last takes 7232 bytes with the code fill behind it.
        const u32 n = last && part.dwLenth % pageBytes ? part.dwLenth % pageBytes : pageBytes;
        std::memset(work, kCodeFill, pageBytes);
        std::memcpy(work, image.data() + from, std::min<size_t>(n, image.size() - from));
        if (!VP_WriteCodePage(port, work, logical)) return false;
    }
    return true;
}

// The pages after the code up to 127. Every filler page is tried; one failure fails the whole.
bool WriteDummyPages(u8 port, u8* work) {
    const u8 mode = AP_INIState.CBwritedummy;
    if (mode == kNoDummy) {
        DebugLogPrint("Don't write dummy\tafter FW bin \n");
        return true;
    }
    if (mode != kDummyTo127) return true;
    int first = L::kFirstCodePage;
    CodePartPlan plan;
    // Filler starts behind the part that ends highest, whatever the order of the parts: parts
    // ending before pages 75 and 90 give a start of 90.
    if (PlanCodeParts(CodeImageOf(port), LoaderPageBytes(), plan))
        for (u8 i = 0; i < plan.count; ++i) first = std::max(first, plan.first[i] + plan.pages[i]);
    const int last = L::kPages - 1;
    // When the code reaches the last page, first lies past last: the map is not indexed with it,
    // the loop makes no turn and the result is success.
    DebugLogPrint("== Write dummy to 0x7F page == Start page : 0x%04X .End page : 0x%04X\t\n",
                  first <= last ? AP_FlashSet.wPageMap[first] : 0, AP_FlashSet.wPageMap[last]);
    std::memset(work, kDummyFill, LoaderPageBytes() * Channels());
    bool ok = true;
    for (int p = first; p <= last; ++p) {
        DebugLogPrint("######### - Write dummy page to 0x7F - 0x%04X \n", AP_FlashSet.wPageMap[p]);
        // The &= still makes the call after an earlier failure, where a short-circuiting && would
        // skip the remaining pages.
        ok &= WriteLoaderPage(port, p, kLoaderLdpc, work, AP_Flash.ucSectorPerPage);
    }
    return ok;
}

}  // namespace

bool PortTestImage(u8 port, const char* serial, const char* wwn, std::vector<u8>& out) {
    const u8* shared = AP_OtSet.pRdtImageBuf;
    if (!shared) {
        DebugLogPrint("FAILED(PortTestImage): no test firmware image\r\n");
        return false;
    }
    // Replaces whatever the caller's vector held. A failure further down can leave a partly
    // patched copy in it, so the content counts only when the result is true.
    out.assign(shared, shared + kProgramImageSize);
    const u32 dpd = AP_INIState.RdtDpdOffset;
    // The offset comes from the settings and is checked first, because subspan past the end of the
    // image is undefined.
    if (dpd >= out.size() || !Write_RDT_FW_DPD_Param(port, std::span<u8>(out).subspan(dpd))) return false;
    std::string w = wwn ? wwn : "";
    return VA_WriteIdentify(port, out.data(), out.size(), 1, serial ? serial : "", w,
                            AP_INIState.RdtIdentifyOffset);
}

bool VP_WriteSysCodePages(u8 port, u8* work, std::istream& file, int logicalPage, bool lastPage,
                          const char* serial, const char* wwn, u8 part) {
    LogHead32(work);
    if (!ReadCodePage(file, work, lastPage, AP_FwSet.CodePart[part].dwLenth)) return false;
    // A code-block rewrite always keeps the drive's own records in the page, whatever the mode.
    const bool rebuild =
        PortRun(port).codeBlockRewrite || (AP_INIState.ToolMode == kToolMpt && !AP_INIState.EnBinEraseBuild);
    // The mark can be tested only once the page has been read. A page without it, or any page when
    // no rebuild is wanted, goes out as the file holds it.
    if (rebuild && SysParamMarked(work) && !RebuildSysParamPage(port, work, serial, wwn)) return false;
    return WriteAndDump(port, work, logicalPage, "CodePage_%2.2d_0x%02x.raw");
}

bool VP_WriteCodePageFromFile(u8 port, u8* work, std::istream& file, int logicalPage, bool lastPage,
                              u32 length) {
    // Writes the file's bytes unpatched: unlike VP_WriteSysCodePages, it never looks for the
    // parameter mark.
    if (!ReadCodePage(file, work, lastPage, length)) return false;
    return WriteAndDump(port, work, logicalPage, "CP_%2.2d , %02x.raw");
}

bool VP_WriteCodePage(u8 port, u8* work, int logicalPage) {
    LogHead32(work);
    return WriteAndDump(port, work, logicalPage, "CodePage_%2.2d_0x%02x.raw");
}

bool DownloadCodeToFlash(u8 port, u8* work, const char* serial, const char* wwn) {
    if (!LoaderPageSizeOk("DownloadCodeToFlash")) return false;
    // The rewrite program writes the system firmware of the settings in any tool mode.
    const bool ok = CodeImageOf(port) == CodeImage::System ? WriteSystemCode(port, work, serial, wwn)
                                                           : WriteTestCode(port, work, serial, wwn);
    if (!ok) return false;
    // Comes last because the filler overwrites the working buffer, and its failure fails the
    // download even though the code pages are already written.
    return WriteDummyPages(port, work);
}
