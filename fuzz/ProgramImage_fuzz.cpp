// Fuzzes the program-image header checks: any bytes as an image's layout header and a microcode
// area's header. Whatever the headers say, a checked image must take every area the builders write
// without reaching outside the buffer; ASan catches any write that does.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "KQLib/images/LdpcInitTables.h"
#include "KQLib/images/ProgramImage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Byte 0 the ECC mode, byte 1 the image size in 4 KB units, then the image header, then the
    // microcode area header.
    if (size < 2) return 0;
    const uint8_t ecc = data[0] % 8;
    const size_t imageSize = std::min<size_t>(kProgramImageSize, (size_t{data[1]} + 1) * 0x1000 + data[1]);
    data += 2;
    size -= 2;
    std::vector<uint8_t> image(imageSize, 0x66);
    std::vector<uint8_t> area(kUcodeAreaSize, 0);
    const size_t headerBytes = std::min(size, sizeof(_IMAGE_LAYOUT_HEADER));
    if (image.size() >= kImageLayoutHeaderPos + headerBytes)
        std::memcpy(image.data() + kImageLayoutHeaderPos, data, headerBytes);
    if (size > headerBytes)
        std::memcpy(area.data() + kUcodeAreaHeaderPos, data + headerBytes,
                    std::min(size - headerBytes, sizeof(_UCODE_AREA_HEADER)));

    _IMAGE_LAYOUT_HEADER h;
    if (!ReadImageLayoutHeader(image, &h)) return 0;
    _UCODE_AREA_HEADER u;
    if (!ReadUcodeAreaHeader(area, &u)) __builtin_trap();
    const bool ucodeOk = CheckUcodeAreaHeader(u, nullptr);
    ImageWritePlan plan;
    plan.identify = true;
    plan.eccMode = ecc;
    plan.ucode = ucodeOk ? &u : nullptr;
    if (!CheckImageLayout(h, image.size(), plan, nullptr)) return 0;

    // Everything the builders would write, at the places the header names.
    std::memset(image.data() + h.Diemap.offset, 0xA1, kDieMapBytes);
    std::memset(image.data() + h.GDPDPD.offset, 0xA2, 768);
    std::memset(image.data() + h.Identify.offset, 0xA3, kIdentifyImageBytes);
    if (auto d = LdpcDecoderTable(ecc)) std::memcpy(image.data() + h.dec_ldpc.offset, d->data, d->size);
    if (auto e = LdpcEncoderTable(ecc)) std::memcpy(image.data() + h.enc_ldpc.offset, e->data, e->size);
    if (ucodeOk) {
        const _IMAGE_AREA pairs[7][2] = {{u.op_map, h.op_map},
                                         {u.sdr_cmd_map, h.sdr_cmd_map},
                                         {u.ddr2_cmd_map, h.ddr2_cmd_map},
                                         {u.sdr_op, h.sdr_op},
                                         {u.ddr2_op, h.ddr2_op},
                                         {u.sdr_cmd_bin, h.sdr_cmd_bin},
                                         {u.ddr2_cmd_bin, h.ddr2_cmd_bin}};
        for (const auto& p : pairs)
            std::memcpy(image.data() + p[1].offset, area.data() + p[0].offset, p[0].size);
    }
    return 0;
}
