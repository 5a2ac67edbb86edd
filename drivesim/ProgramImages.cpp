#include "drivesim/ProgramImages.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace drivesim {

namespace {

void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Program bytes that stand for code: never 0x66 (the buffer fill), different at every position.
void FillPattern(std::vector<uint8_t>& b, uint32_t seed) {
    uint32_t x = seed;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<uint8_t>(x >> 16);
        if (v == 0x66) v = 0x67;
    }
}

bool WriteBytes(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(p.parent_path(), ec);
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// Microcode sections inside a slot, in area-header order: op_map, sdr_cmd_map, ddr2_cmd_map,
// sdr_op, ddr2_op, sdr_cmd_bin, ddr2_cmd_bin; each fits the image area of the same name.
constexpr SimArea kUcodeSections[7] = {{0x100, 0x300},  {0x400, 0x300},  {0x700, 0x300}, {0xA00, 0x600},
                                       {0x1000, 0x600}, {0x1600, 0xC00}, {0x2200, 0xC00}};

}  // namespace

const SimArea kSimImageAreas[12] = {
    {0x2000, 0x1600},  // dec_ldpc (the largest decoder table is 5420 bytes)
    {0x3600, 0x0C00},  // enc_ldpc (the largest encoder table is 2976 bytes)
    {0x6E00, 0x1000},  // ddr2_cmd_bin
    {0x5E00, 0x1000},  // sdr_cmd_bin
    {0x5600, 0x0800},  // ddr2_op
    {0x4E00, 0x0800},  // sdr_op
    {0x4200, 0x0400},  // op_map
    {0x4A00, 0x0400},  // ddr2_cmd_map
    {0x4600, 0x0400},  // sdr_cmd_map
    {0x1600, 0x0200},  // Identify
    {0x1100, 0x0040},  // Diemap
    {0x1200, 0x0300},  // GDPDPD
};

std::vector<uint8_t> MakeProgramImage(ProgramKind kind) {
    std::vector<uint8_t> b(kSimProgramImageBytes);
    FillPattern(b, kind == ProgramKind::Gdp ? 0x47445031u : 0x52445431u);
    std::memcpy(&b[768], kind == ProgramKind::Gdp ? "GDP_" : "RDT_", 4);
    if (kind == ProgramKind::Gdp)
        std::memcpy(&b[772], "100203", 6);
    else
        std::memcpy(&b[772], "A02030405060701020", 18);
    for (int i = 0; i < 12; ++i) {
        Put32(b, 0x1000 + 8 * i, kSimImageAreas[i].offset);
        Put32(b, 0x1000 + 8 * i + 4, kSimImageAreas[i].size);
    }
    // The die table lists no die until the tool writes its die map there.
    constexpr int kDiemapArea = 10;
    std::memset(&b[kSimImageAreas[kDiemapArea].offset], 0xFF, kSimImageAreas[kDiemapArea].size);
    return b;
}

std::vector<uint8_t> MakeSystemFirmwareImage() {
    constexpr size_t kHeaderBytes = 4096;  // the code parts follow the header back to back
    constexpr uint32_t kParts[3] = {40000, 16384, 1000};
    constexpr size_t kParamPageAt = kHeaderBytes + 16384;  // the second page of code part 0
    constexpr size_t kParamPageBytes = 16384;
    std::vector<uint8_t> b(kHeaderBytes);
    std::memcpy(b.data(), "DRV47_FWTAG_V01", 15);
    b[15] = 3;  // code parts
    for (int i = 0; i < 3; ++i) {
        Put32(b, 16 + 8 * i, 0x10000u * static_cast<uint32_t>(i));  // load offset
        Put32(b, 20 + 8 * i, kParts[i]);
        std::vector<uint8_t> part(kParts[i]);
        FillPattern(part, 0x53595330u + static_cast<uint32_t>(i));
        b.insert(b.end(), part.begin(), part.end());
    }
    std::memcpy(&b[4822], "101020304050601011", 18);  // version text
    // The system parameter page: blank with its marker; the tool fills it before the download.
    std::memset(&b[kParamPageAt], 0, kParamPageBytes);
    std::memcpy(&b[kParamPageAt + 720], "ZVSSD", 5);
    return b;
}

std::vector<uint8_t> MakeUcodeFile(const std::vector<std::string>& slotTags) {
    std::vector<uint8_t> out;
    for (size_t s = 0; s < slotTags.size(); ++s) {
        // Only the sections carry bytes; the rest of the slot stays zero.
        std::vector<uint8_t> slot(0x8000);
        std::vector<uint8_t> body(0x2E00);
        FillPattern(body, 0x75630000u + static_cast<uint32_t>(s));
        std::copy(body.begin() + 0x100, body.end(), slot.begin() + 0x100);
        std::memcpy(slot.data(), slotTags[s].data(), std::min<size_t>(slotTags[s].size(), 16));
        for (int i = 0; i < 7; ++i) {
            Put32(slot, 32 + 8 * i, kUcodeSections[i].offset);
            Put32(slot, 32 + 8 * i + 4, kUcodeSections[i].size);
        }
        out.insert(out.end(), slot.begin(), slot.end());
    }
    return out;
}

std::vector<uint8_t> MakeNopsTable() {
    std::vector<uint8_t> b(192);
    FillPattern(b, 0x4E4F5053u);
    return b;
}

std::vector<uint8_t> MakeNifcTable() {
    std::vector<uint8_t> b(640);
    FillPattern(b, 0x4E494643u);
    return b;
}

std::vector<std::string> StationUcodeTags() {
    return {"B37R_001_200.raw", "B27B_001_200.raw", "TH58_000_200.raw", "K9CT_002_200.raw",
            "H27U_000_200.raw", "N28A_001_200.raw", "Y9QL_003_200.raw", "SD3T_000_200.raw"};
}

bool WriteStationProgramImages(const std::string& folder) {
    const std::filesystem::path root(folder);
    return WriteBytes(root / "GDP.bin", MakeProgramImage(ProgramKind::Gdp)) &&
           WriteBytes(root / "SORT" / "SORT.bin", MakeProgramImage(ProgramKind::Rdt)) &&
           WriteBytes(root / "DAT" / "ucode.bin", MakeUcodeFile(StationUcodeTags())) &&
           WriteBytes(root / kStationNopsName, MakeNopsTable()) &&
           WriteBytes(root / kStationNifcName, MakeNifcTable()) &&
           WriteBytes(root / "SYS" / kStationSysFwName, MakeSystemFirmwareImage());
}

}  // namespace drivesim
