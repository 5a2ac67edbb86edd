/*
 * Patches a program image in memory with the die map, the parameter block, the LDPC tables and the
 * microcode sections, each at the place the image's own layout header names. The two functions
 * that fill a whole image go through PrepareImage, which reads the header, loads the microcode
 * area from its file and checks the sizes before the first byte is changed; the copy helpers rely
 * on that and check nothing themselves. Write_UcodeSections makes its own checks against a header
 * the caller supplies. ProgramFileRefusal only judges a file and changes nothing.
 */
#include "KQLib/images/ProgramImage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KQLib/images/GdpParam.h"
#include "KQLib/images/LdpcInitTables.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Param.h"

namespace {

// Pairs a log name with a pointer to member, so that logging and the file check walk the same
// areas in one loop.
struct NamedArea {
    const char* name;
    _IMAGE_AREA _IMAGE_LAYOUT_HEADER::*member;
};

// The header's areas in header order, with the names its log lines use.
constexpr NamedArea kLayoutAreas[] = {
    {"dec_ldpc", &_IMAGE_LAYOUT_HEADER::dec_ldpc},
    {"enc_ldpc", &_IMAGE_LAYOUT_HEADER::enc_ldpc},
    {"ddr2_cmd_bin", &_IMAGE_LAYOUT_HEADER::ddr2_cmd_bin},
    {"sdr_cmd_bin", &_IMAGE_LAYOUT_HEADER::sdr_cmd_bin},
    {"ddr2_op", &_IMAGE_LAYOUT_HEADER::ddr2_op},
    {"sdr_op", &_IMAGE_LAYOUT_HEADER::sdr_op},
    {"op_map", &_IMAGE_LAYOUT_HEADER::op_map},
    {"ddr2_cmd_map", &_IMAGE_LAYOUT_HEADER::ddr2_cmd_map},
    {"sdr_cmd_map", &_IMAGE_LAYOUT_HEADER::sdr_cmd_map},
    {"Identify", &_IMAGE_LAYOUT_HEADER::Identify},
    {"Diemap", &_IMAGE_LAYOUT_HEADER::Diemap},
    {"GDPDPD", &_IMAGE_LAYOUT_HEADER::GDPDPD},
};

// Ties a section's place in the microcode area to its place in the image. The name serves both the
// dump file and the refusal messages, and a section missing from the table would be neither
// checked nor copied.
struct UcodeSection {
    const char* dumpName;
    _IMAGE_AREA _UCODE_AREA_HEADER::*inArea;
    _IMAGE_AREA _IMAGE_LAYOUT_HEADER::*inImage;
};

// Copy order of the microcode sections.
constexpr UcodeSection kUcodeSections[] = {
    {"op_map_offset.raw", &_UCODE_AREA_HEADER::op_map, &_IMAGE_LAYOUT_HEADER::op_map},
    {"sdr_cmd_map_offset.raw", &_UCODE_AREA_HEADER::sdr_cmd_map, &_IMAGE_LAYOUT_HEADER::sdr_cmd_map},
    {"ddr2_cmd_map_offset.raw", &_UCODE_AREA_HEADER::ddr2_cmd_map, &_IMAGE_LAYOUT_HEADER::ddr2_cmd_map},
    {"sdr_op_offset.raw", &_UCODE_AREA_HEADER::sdr_op, &_IMAGE_LAYOUT_HEADER::sdr_op},
    {"ddr2_op_offset.raw", &_UCODE_AREA_HEADER::ddr2_op, &_IMAGE_LAYOUT_HEADER::ddr2_op},
    {"sdr_cmd_bin_offset.raw", &_UCODE_AREA_HEADER::sdr_cmd_bin, &_IMAGE_LAYOUT_HEADER::sdr_cmd_bin},
    {"ddr2_cmd_bin_offset.raw", &_UCODE_AREA_HEADER::ddr2_cmd_bin, &_IMAGE_LAYOUT_HEADER::ddr2_cmd_bin},
};

// An area of `need` bytes at `area.offset` inside `limit` bytes, whose declared size holds it.
bool AreaHolds(const _IMAGE_AREA& area, size_t need, size_t limit, const char* name, std::string* why) {
    // The sum is taken in 64 bits: offset 0xFFFFFFF0 plus 0x20 gives 0x100000010 and is refused,
    // where a 32-bit sum would wrap to 0x10 and pass. An area that ends exactly at the limit is
    // accepted.
    const u64 end = static_cast<u64>(area.offset) + need;
    if (end > limit) {
        if (why) *why = std::string(name) + " area ends past the end";
        return false;
    }
    // Room in the image is not enough: data larger than the declared size would run into whatever
    // follows the area.
    if (area.size < need) {
        if (why) *why = std::string(name) + " area is smaller than what goes into it";
        return false;
    }
    return true;
}

// Each microcode section fits the image area of the same name.
bool UcodeSectionsFit(const _IMAGE_LAYOUT_HEADER& h, const _UCODE_AREA_HEADER& u, size_t imageSize,
                      std::string* why) {
    // Covers the destination only; whether a section lies inside the microcode area is
    // CheckUcodeAreaHeader's part. Stops at the first section that does not fit, so the reason
    // names that one.
    for (const UcodeSection& s : kUcodeSections)
        if (!AreaHolds(h.*s.inImage, (u.*s.inArea).size, imageSize, s.dumpName, why)) return false;
    return true;
}

bool UcodeOffsetUnset() {
    // All 64 bits set means that no offset is recorded; 0 is a valid offset, the start of the
    // file.
    return AP_INIState.ucodeoffset == ~u64{0};
}

// The header is a copy taken out of area, and its offsets count from the start of area.
struct LoadedUcode {
    bool present = false;  // the file was read
    std::vector<u8> area;
    _UCODE_AREA_HEADER header{};
};

// Returns a zero-filled area with present false when the file cannot be opened. Once it opens, a
// failed seek or an empty read still counts as present: the header then reads as zeros, each
// section has size 0 and no bytes reach the image.
LoadedUcode LoadUcode() {
    LoadedUcode u;
    u.area.assign(kUcodeAreaSize, 0);
    std::FILE* f = std::fopen(AP_Param.sUcodePath, "rb");
    if (!f) return u;
    // Only the low half of the recorded offset is a file position.
    const u32 pos = static_cast<u32>(AP_INIState.ucodeoffset);
    if (std::fseek(f, static_cast<long>(pos), SEEK_SET) == 0) {
        const size_t got = std::fread(u.area.data(), 1, u.area.size(), f);
        (void)got;  // a short slot leaves zeros behind it
    }
    std::fclose(f);
    u.present = ReadUcodeAreaHeader(u.area, &u.header);
    return u;
}

void LogUcodeArea(const LoadedUcode& u) {
    if (!u.present) {
        DebugLogPrint("Read File fail \n");
        return;
    }
    const _UCODE_AREA_HEADER& h = u.header;
    DebugLogPrint("ddr2_cmd_bin_offset  0x%x\n", h.ddr2_cmd_bin.offset);
    DebugLogPrint("sdr_cmd_bin_offset  0x%x\n", h.sdr_cmd_bin.offset);
    DebugLogPrint("ddr2_op_offset  0x%x\n", h.ddr2_op.offset);
    DebugLogPrint("sdr_op_offset\t0x%x\n", h.sdr_op.offset);
    DebugLogPrint("op_map_offset\t0x%x\n", h.op_map.offset);
    DebugLogPrint("ddr2_cmd_map_offset  0x%x\n", h.ddr2_cmd_map.offset);
    DebugLogPrint("sdr_cmd_map_offset  0x%x\n", h.sdr_cmd_map.offset);
    DebugLogPrint("ddr2_cmd_bin_size  0x%x\n", h.ddr2_cmd_bin.size);
    DebugLogPrint("sdr_cmd_bin_size  0x%x\n", h.sdr_cmd_bin.size);
    DebugLogPrint("ddr2_op_size  0x%x\n", h.ddr2_op.size);
    DebugLogPrint("sdr_op_size\t0x%x\n", h.sdr_op.size);
    DebugLogPrint("op_map_size\t0x%x\n", h.op_map.size);
    DebugLogPrint("ddr2_cmd_map_size  0x%x\n", h.ddr2_cmd_map.size);
    DebugLogPrint("sdr_cmd_map_size  0x%x\n", h.sdr_cmd_map.size);
}

// Sections of a checked area into a checked image.
void CopyUcodeSections(std::span<u8> image, const _IMAGE_LAYOUT_HEADER& header, const LoadedUcode& u) {
    // Needs CheckUcodeAreaHeader to have passed for the source and UcodeSectionsFit for the
    // destination, as nothing is measured here. The dump is taken from the image after the copy,
    // so it shows what landed there.
    for (const UcodeSection& s : kUcodeSections) {
        const _IMAGE_AREA& from = u.header.*s.inArea;
        u8* to = image.data() + (header.*s.inImage).offset;
        std::memcpy(to, u.area.data() + from.offset, from.size);
        DumpRawFile(s.dumpName, to, from.size);
    }
}

void LogLayoutHeader(const _IMAGE_LAYOUT_HEADER& h) {
    for (const NamedArea& a : kLayoutAreas) {
        // The size line of GDPDPD puts a tab before the value where the others put two spaces.
        const bool last = a.member == &_IMAGE_LAYOUT_HEADER::GDPDPD;
        DebugLogPrint("%s_offset  0x%x\n", a.name, (h.*a.member).offset);
        if (last)
            DebugLogPrint("%s_size\t0x%x\n", a.name, (h.*a.member).size);
        else
            DebugLogPrint("%s_size  0x%x\n", a.name, (h.*a.member).size);
    }
}

void CopyLdpcTables(std::span<u8> image, const _IMAGE_LAYOUT_HEADER& h, u8 eccMode) {
    const auto dec = LdpcDecoderTable(eccMode);
    const auto enc = LdpcEncoderTable(eccMode);
    // Copies both tables or neither. For an ECC mode without a pair, above 4, the image keeps what
    // it already holds in these areas; mode 4 uses the fourth pair, 5420 and 2976 bytes.
    if (!dec || !enc) return;
    std::memcpy(image.data() + h.dec_ldpc.offset, dec->data, dec->size);
    std::memcpy(image.data() + h.enc_ldpc.offset, enc->data, enc->size);
}

void LogUcodeOffset() {
    // The cast matches the argument to %x, which takes 32 bits, and shows the same low half that
    // LoadUcode uses as file position.
    DebugLogPrint("ucodeoffset\t0x%x\n", static_cast<u32>(AP_INIState.ucodeoffset));
}

// Reads the header and the microcode area and checks both against the plan; on success the
// image may be patched.
bool PrepareImage(std::span<u8> image, ImageWritePlan plan, _IMAGE_LAYOUT_HEADER* header, LoadedUcode* ucode,
                  std::string* why) {
    if (!ReadImageLayoutHeader(image, header)) {
        *why = "the image is too short for its layout header";
        return false;
    }
    // A microcode file that cannot be opened is no refusal: plan.ucode stays as the caller left it
    // and the image keeps its own sections. An area that was read but whose sections overrun it
    // does refuse the image.
    if (!UcodeOffsetUnset()) {
        *ucode = LoadUcode();
        if (ucode->present) {
            if (!CheckUcodeAreaHeader(ucode->header, why)) return false;
            // plan is this function's own copy, so the caller's plan does not change. The pointer
            // refers to the caller's LoadedUcode and is used only by the check below.
            plan.ucode = &ucode->header;
        }
    }
    return CheckImageLayout(*header, image.size(), plan, why);
}

}  // namespace

bool ReadImageLayoutHeader(std::span<const u8> image, _IMAGE_LAYOUT_HEADER* header) {
    // The length is tested before the copy, so a short image leaves *header as it was.
    if (image.size() < kImageLayoutHeaderPos + sizeof *header) return false;
    std::memcpy(header, image.data() + kImageLayoutHeaderPos, sizeof *header);
    return true;
}

// Returns the reason as text; an empty string means the file is accepted. The size tests come
// first because the area checks need a complete layout header.
std::string ProgramFileRefusal(std::span<const u8> file) {
    if (file.empty()) return "the file is empty";
    if (file.size() > kProgramImageSize)
        return "the file is larger than the " + std::to_string(kProgramImageSize / 1024) +
               " KB of program RAM";
    _IMAGE_LAYOUT_HEADER h{};
    if (!ReadImageLayoutHeader(file, &h))
        return "the file holds no program: it ends before its layout header";
    bool any = false;
    for (const NamedArea& a : kLayoutAreas) {
        const _IMAGE_AREA& area = h.*a.member;
        // An area of size 0 counts as absent and its offset is not looked at. A header whose sizes
        // are all 0 therefore passes the loop and is caught by the test after it.
        if (!area.size) continue;
        any = true;
        if (static_cast<u64>(area.offset) + area.size > file.size())
            return std::string("its ") + a.name + " area ends past the end of the file";
    }
    if (!any) return "the file holds no program: its layout header names no part";
    return {};
}

bool ReadUcodeAreaHeader(std::span<const u8> area, _UCODE_AREA_HEADER* header) {
    if (area.size() < kUcodeAreaHeaderPos + sizeof *header) return false;
    std::memcpy(header, area.data() + kUcodeAreaHeaderPos, sizeof *header);
    return true;
}

// Keeps the later copies inside the loaded area: in its 32 KB, offset 0x7000 with size 0x1000 ends
// at 0x8000 and fits, one byte more is refused. Sections of size 0 are tested too.
bool CheckUcodeAreaHeader(const _UCODE_AREA_HEADER& header, std::string* why) {
    for (const UcodeSection& s : kUcodeSections) {
        const _IMAGE_AREA& a = header.*s.inArea;
        if (static_cast<u64>(a.offset) + a.size > kUcodeAreaSize) {
            if (why) *why = std::string("microcode section ") + s.dumpName + " ends past its 32 KB area";
            return false;
        }
    }
    return true;
}

bool CheckImageLayout(const _IMAGE_LAYOUT_HEADER& h, size_t imageSize, const ImageWritePlan& plan,
                      std::string* why) {
    // The die map is needed whatever the plan says; the parameter block and the Identify data are
    // measured only when the plan asks for them.
    if (!AreaHolds(h.Diemap, kDieMapBytes, imageSize, "Diemap", why)) return false;
    if (plan.dpd && !AreaHolds(h.GDPDPD, kGdpDpdParamSize, imageSize, "GDPDPD", why)) return false;
    if (plan.identify && !AreaHolds(h.Identify, kIdentifyImageBytes, imageSize, "Identify", why))
        return false;
    const auto dec = LdpcDecoderTable(plan.eccMode);
    const auto enc = LdpcEncoderTable(plan.eccMode);
    // An ECC mode without tables passes here, matching CopyLdpcTables, which then copies nothing.
    if (dec && !AreaHolds(h.dec_ldpc, dec->size, imageSize, "dec_ldpc", why)) return false;
    if (enc && !AreaHolds(h.enc_ldpc, enc->size, imageSize, "enc_ldpc", why)) return false;
    return !plan.ucode || UcodeSectionsFit(h, *plan.ucode, imageSize, why);
}

// Order matters: the layout is checked and the parameter block built in a local buffer before the
// image is touched, so either refusal leaves the image unchanged. After that no step can fail.
bool Write_GDP_FW_DPD_Param(u8 port, std::span<u8> image) {
    DebugLogPrint("Write_GDP_FW DPD_Param Port(%d)\n", port + 1);
    _IMAGE_LAYOUT_HEADER h{};
    LoadedUcode ucode;
    std::string why;
    ImageWritePlan plan;
    plan.eccMode = AP_FlashSet.ucEccMode;
    const bool ok = PrepareImage(image, plan, &h, &ucode, &why);
    if (ok) LogLayoutHeader(h);
    u8 block[kGdpDpdParamSize];
    if (!ok || !Write_GDP_DPD(port, block)) {
        // Only a layout refusal is reported here; why is empty when Write_GDP_DPD was the one to
        // refuse.
        if (!ok) DebugLogPrint("Write_GDP_FW DPD_Param Port(%d) refused: %s\n", port + 1, why.c_str());
        return false;
    }
    std::memcpy(image.data() + h.Diemap.offset, AP_INIState.ucCEMap, kDieMapBytes);
    std::memcpy(image.data() + h.GDPDPD.offset, block, sizeof block);
    CopyLdpcTables(image, h, plan.eccMode);
    // These two lines report the first table pair whatever ECC mode is in use, so they need not
    // match the tables just copied.
    DebugLogPrint("==================================================rate1_dec_size\t0x%x\n",
                  LdpcInitSizes[0]);
    DebugLogPrint("==================================================rate1_enc_size\t0x%x\n",
                  LdpcInitSizes[1]);
    if (CurrentProgramVariant() != ProgramVariant::Rewrite) LogUcodeOffset();
    if (!UcodeOffsetUnset()) {
        LogUcodeArea(ucode);
        // LogUcodeArea runs even when the file could not be opened, to log the failure; only the
        // copy depends on present.
        if (ucode.present) CopyUcodeSections(image, h, ucode);
    }
    char name[64];
    std::snprintf(name, sizeof name, "Port%d_GDPRDTBin.raw", port + 1);
    // The smaller of the two sizes keeps the dump from reading past the end of a short image.
    DumpRawFile(name, image.data(), std::min(image.size(), kProgramImageDumpSize));
    return true;
}

// Fills the parts that do not depend on a port. The parameter block, which does, is left to
// Write_RDT_FW_DPD_Param.
bool Write_RDT_FW_Bin_Data(std::span<u8> image) {
    DebugLogPrint("Write RDT_FW_Bin_Data\n");
    _IMAGE_LAYOUT_HEADER h{};
    LoadedUcode ucode;
    std::string why;
    ImageWritePlan plan;
    // The Identify area is not filled here, but its offset is recorded below, so its room is
    // checked now.
    plan.identify = true;
    plan.eccMode = AP_FlashSet.ucEccMode;
    if (!PrepareImage(image, plan, &h, &ucode, &why)) {
        DebugLogPrint("Write RDT_FW_Bin_Data refused: %s\n", why.c_str());
        return false;
    }
    std::memcpy(image.data() + h.Diemap.offset, AP_INIState.ucCEMap, kDieMapBytes);
    LogLayoutHeader(h);
    // Stored only after the layout check has passed, so a refused image leaves the earlier offsets
    // in place.
    AP_INIState.RdtDpdOffset = h.GDPDPD.offset;
    AP_INIState.RdtIdentifyOffset = h.Identify.offset;
    DebugLogPrint("ucECCMode\t0x%x\n", plan.eccMode);
    CopyLdpcTables(image, h, plan.eccMode);
    LogUcodeOffset();
    if (!UcodeOffsetUnset()) {
        LogUcodeArea(ucode);
        if (ucode.present) CopyUcodeSections(image, h, ucode);
    }
    return true;
}

bool Write_RDT_FW_DPD_Param(u8 port, std::span<u8> place) {
    DebugLogPrint("Write RDT_FW_DPD_Param Port(%d)\n", port + 1);
    // Write_GDP_DPD takes a bare pointer and writes 768 bytes, so the room has to be checked while
    // the span's size is known.
    if (place.size() < kGdpDpdParamSize) {
        DebugLogPrint("Write RDT_FW_DPD_Param Port(%d) refused: no room for the parameter block\n", port + 1);
        return false;
    }
    if (!Write_GDP_DPD(port, place.data())) return false;
    char name[64];
    std::snprintf(name, sizeof name, "Port%d_RDTBinFlash.raw", port + 1);
    // Dumps from the start of place up to the dump limit, so bytes behind the parameter block are
    // included when place is longer.
    DumpRawFile(name, place.data(), std::min(place.size(), kProgramImageDumpSize));
    return true;
}

bool Write_UcodeSections(std::span<u8> image, const _IMAGE_LAYOUT_HEADER& header) {
    const LoadedUcode ucode = LoadUcode();
    LogUcodeArea(ucode);
    if (!ucode.present) return true;  // the image keeps its own sections
    std::string why;
    // Both checks are needed: the first bounds the reads from the microcode area, the second the
    // writes into the image. They run before the copy, so a refusal changes no section.
    if (!CheckUcodeAreaHeader(ucode.header, &why) ||
        !UcodeSectionsFit(header, ucode.header, image.size(), &why)) {
        DebugLogPrint("Write_UcodeSections refused: %s\n", why.c_str());
        return false;
    }
    CopyUcodeSections(image, header, ucode);
    return true;
}
