// Made-up program images and microcode for the simulated station: a diagnostic program
// ("GDP.bin"), a sorting/RDT program ("SORT.bin") and a microcode file ("DAT/ucode.bin"), laid out
// the way the tool expects, with a recognisable pattern in every byte that the tool must not touch.
// The same generator writes the station's files and serves the tests, so the files stay
// reproducible.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace drivesim {

enum class ProgramKind { Gdp, Rdt };

// Bytes of a generated program image (shorter than the 256 KB buffer it is loaded into).
inline constexpr size_t kSimProgramImageBytes = 0x8000;

// Where the generated image's layout header puts each area, in header order: dec_ldpc, enc_ldpc,
// ddr2_cmd_bin, sdr_cmd_bin, ddr2_op, sdr_op, op_map, ddr2_cmd_map, sdr_cmd_map, Identify, Diemap,
// GDPDPD (offset, size).
struct SimArea {
    uint32_t offset;
    uint32_t size;
};
extern const SimArea kSimImageAreas[12];

std::vector<uint8_t> MakeProgramImage(ProgramKind kind);

// A system firmware file: its header (tag, three code parts, their load offsets and lengths), the
// parts after it with a version text and a blank system parameter page in part 0.
std::vector<uint8_t> MakeSystemFirmwareImage();

// The file name the tool looks for under "SYS/" with the station's flash type and die map.
inline constexpr const char* kStationSysFwName = "DBBHC#3C.bin";

// A microcode file of one 32 KB slot per tag (16 characters each, such as "B37R_001_200.raw").
std::vector<uint8_t> MakeUcodeFile(const std::vector<std::string>& slotTags);

// The slot tags of the station's microcode file.
std::vector<std::string> StationUcodeTags();

// The loader's NAND interface tables: the operation list ("DAT/ldr23_nops_op.bin", at most 256
// bytes) and the interface command list ("DAT/ldr23_nifc_cmd.bin", at most 768 bytes).
inline constexpr const char* kStationNopsName = "DAT/ldr23_nops_op.bin";
inline constexpr const char* kStationNifcName = "DAT/ldr23_nifc_cmd.bin";
std::vector<uint8_t> MakeNopsTable();
std::vector<uint8_t> MakeNifcTable();

// Writes GDP.bin, SORT/SORT.bin, DAT/ucode.bin, the NAND interface tables and the system firmware
// under folder; false when a file cannot be written.
bool WriteStationProgramImages(const std::string& folder);

}  // namespace drivesim
