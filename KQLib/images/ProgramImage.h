// The diagnostic (GDP) and RDT program images: the tool fills the areas that the image's own layout
// header names (die map, parameter block, LDPC tables, microcode sections) before the image goes
// into controller RAM or the drive's code pages.
#pragma once

#include <cstddef>
#include <span>
#include <string>

#include "KQLib/records/KQTypes.h"

inline constexpr size_t kProgramImageSize = 0x40000;      // the image buffers
inline constexpr size_t kProgramImageDumpSize = 0x20000;  // what the dumps cover
inline constexpr size_t kImageLayoutHeaderPos = 0x1000;
inline constexpr size_t kImageTagPos = 768;       // "GDP_" or "RDT_"
inline constexpr size_t kUcodeAreaSize = 0x8000;  // one microcode slot
inline constexpr size_t kUcodeAreaHeaderPos = 32;
inline constexpr size_t kDieMapBytes = 64;
inline constexpr size_t kIdentifyImageBytes = 512;

#pragma pack(push, 1)
struct _IMAGE_AREA {
    u32 offset;  // from the start of the image (or of the microcode area)
    u32 size;
};

// At byte 0x1000 of a program image.
struct _IMAGE_LAYOUT_HEADER {
    _IMAGE_AREA dec_ldpc;
    _IMAGE_AREA enc_ldpc;
    _IMAGE_AREA ddr2_cmd_bin;
    _IMAGE_AREA sdr_cmd_bin;
    _IMAGE_AREA ddr2_op;
    _IMAGE_AREA sdr_op;
    _IMAGE_AREA op_map;
    _IMAGE_AREA ddr2_cmd_map;
    _IMAGE_AREA sdr_cmd_map;
    _IMAGE_AREA Identify;
    _IMAGE_AREA Diemap;
    _IMAGE_AREA GDPDPD;
};

// At byte 32 of a microcode area, in copy order.
struct _UCODE_AREA_HEADER {
    _IMAGE_AREA op_map;
    _IMAGE_AREA sdr_cmd_map;
    _IMAGE_AREA ddr2_cmd_map;
    _IMAGE_AREA sdr_op;
    _IMAGE_AREA ddr2_op;
    _IMAGE_AREA sdr_cmd_bin;
    _IMAGE_AREA ddr2_cmd_bin;
};
#pragma pack(pop)

static_assert(sizeof(_IMAGE_LAYOUT_HEADER) == 96);
static_assert(offsetof(_IMAGE_LAYOUT_HEADER, Identify) == 72);
static_assert(offsetof(_IMAGE_LAYOUT_HEADER, GDPDPD) == 88);
static_assert(sizeof(_UCODE_AREA_HEADER) == 56);
static_assert(offsetof(_UCODE_AREA_HEADER, ddr2_cmd_bin) == 48);

// The layout header of image; false when the image is too short to hold one.
bool ReadImageLayoutHeader(std::span<const u8> image, _IMAGE_LAYOUT_HEADER* header);
// The microcode area's section header; false when the area is too short.
bool ReadUcodeAreaHeader(std::span<const u8> area, _UCODE_AREA_HEADER* header);

// What the builders are about to write into an image of imageSize bytes, checked against its header
// before anything is written: the die map, optionally the parameter block and the IDENTIFY area,
// the LDPC tables of eccMode and, when ucode is given, every microcode section. Each area must lie
// inside the image and be at least as large as what goes into it. False with the reason in why.
struct ImageWritePlan {
    bool dpd = true;        // the parameter block goes in
    bool identify = false;  // the IDENTIFY image goes in later
    u8 eccMode = 0;
    const _UCODE_AREA_HEADER* ucode = nullptr;
};
bool CheckImageLayout(const _IMAGE_LAYOUT_HEADER& header, size_t imageSize, const ImageWritePlan& plan,
                      std::string* why);
// Why a program file of these bytes cannot be put into controller RAM and started, or empty when it
// can: it must not be empty or larger than the RAM area, and its layout header must name at least
// one area, each inside the file.
std::string ProgramFileRefusal(std::span<const u8> file);
// Every section of a microcode area lies inside the 32 KB area.
bool CheckUcodeAreaHeader(const _UCODE_AREA_HEADER& header, std::string* why);

// Composes the GDP image for the port. False (message logged, image unchanged) when the image's
// header or the microcode area would put anything outside its area or the image.
bool Write_GDP_FW_DPD_Param(u8 port, std::span<u8> image);
// Composes the port-independent parts of the RDT image and records RdtDpdOffset and
// RdtIdentifyOffset; false (image and offsets unchanged) as above.
bool Write_RDT_FW_Bin_Data(std::span<u8> image);
// Writes the port's parameter block at the start of place (the block's place inside an image, with
// the rest of the image behind it) and dumps up to 128 KB from there.
bool Write_RDT_FW_DPD_Param(u8 port, std::span<u8> place);
// Copies the seven microcode sections from the microcode file into the image. A missing file is
// logged and leaves the image's own sections; an area that does not fit is refused.
bool Write_UcodeSections(std::span<u8> image, const _IMAGE_LAYOUT_HEADER& header);
