// Program loads into controller RAM.
#include "KQLib/procedures/V_ProcLoad.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/images/GdpParam.h"
#include "KQLib/images/ProgramImage.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/LibUtil.h"
#include "KQLib/transport/PortTiming.h"

namespace {

constexpr u32 kParamSettleMs = 200;
constexpr u32 kOutImageCopy = 64 * 1024;
constexpr u32 kOutImageDump = 128 * 1024;
constexpr u8 kTestImageFill = 0x66;
constexpr u16 kNoLoadLogBit = 0x40;

// 64 KB chunks on a port in SATA bus mode 2, 32 KB otherwise.
u32 ChunkSectors(u8 port) {
    return port < kMaxPorts && AP_Instance[port].ucSataBusMode == 2 ? 128 : 64;
}

bool SpiSortingMode() {
    return AP_RDT_Param.RunSortingMode == 6 || AP_RDT_Param.RunSortingMode == 14;
}

// Writes the 256 KB at image into RAM chunk by chunk; the first failed chunk ends it. logChunks:
// each chunk gets its log line first.
bool WriteImageChunks(u8 port, const u8* image, u32 ramAddress, bool logChunks) {
    const u32 sectors = ChunkSectors(port), bytes = sectors * 512;
    for (u32 k = 0; k < kProgramRamBytes / bytes; ++k) {
        const u8* chunk = image + k * bytes;
        if (logChunks)
            DebugLogPrint("VA WriteCodeToMem, SRAMAddr:0x%08X, CodeBufAddr=0x%08X, SectorCnt=%d",
                          ramAddress + k * bytes, static_cast<u32>(reinterpret_cast<uintptr_t>(chunk)),
                          sectors);
        if (!VA_WriteCodeToMem(port, chunk, sectors, ramAddress + k * bytes)) return false;
    }
    return true;
}

// Brings the drive into its loader unless it is there already. A drive found in its loader (a
// stop that came during an earlier jump's settle wait, a power cycle) keeps its vendor commands
// locked until it is given the enable, as the device scan gives it: without it the program's
// write would be refused.
bool EnterLoader(u8 port) {
    const bool spi = SpiSortingMode();
    if (spi) DebugLogPrint("######### - SPI mode \n");
    const u8 mode = ModeCheckOnceAnswered(port, VP_IsLoaderMode, kLoaderCheckWindow);
    if (mode == kModeIdentifyFailed) {
        DebugLogPrint("IsLoaderMode CMD FAIL\n");
        return false;
    }
    if (mode == kModeYes) {
        if (VA_EnableVendorCmd(port, true)) return true;
        DebugLogPrint("Port(%d) is in its loader and refuses the vendor-command enable\n", port + 1);
        return false;
    }
    if (VA_JumpToLoader(port, spi ? kJumpEventSpiLoader : kJumpEventLoader)) return true;
    DebugLogPrint("JumpToLoader Fail\n");
    return false;
}

bool SendParameters(u8 port, u8* buffer) {
    if (!Write_GDP_DPD(port, buffer)) {
        DebugLogPrint("######### - FAILED(VC_GDP_Init)\r\n");
        return false;
    }
    if (!PortSleep(port, kParamSettleMs)) return false;
    if (VC_GDP_Init(port, buffer) == VC_RESULT_DONE) return true;
    DebugLogPrint("######### - FAILED(VC_GDP_Init)\r\n");
    return false;
}

// Reads the program file into the 0x66-filled work area. Files larger than the RAM area are
// refused: what is cut off would be missing from the program that runs; so is an empty file, which
// would start nothing but the fill.
bool ReadProgramFile(const char* path, std::vector<u8>& work) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return false;
    const u32 size = GetFileLength(path);
    DebugLogPrint("dwFileSize = %d \n", size);
    if (size == 0) {
        DebugLogPrint("Program file refused: %s is empty\n", path);
        return false;
    }
    if (size > kProgramRamBytes) {
        DebugLogPrint("Program file refused: %s is %u bytes, larger than the %u bytes of program RAM\n", path,
                      size, kProgramRamBytes);
        return false;
    }
    file.read(reinterpret_cast<char*>(work.data()), kProgramRamBytes);
    return true;
}

// The port's parameter block goes where the image's own layout header places it: that is where
// the program reads it.
bool PatchRdtParameters(u8 port, std::vector<u8>& work) {
    _IMAGE_LAYOUT_HEADER h{};
    if (!ReadImageLayoutHeader(work, &h) || h.GDPDPD.size < kGdpDpdParamSize ||
        static_cast<u64>(h.GDPDPD.offset) + kGdpDpdParamSize > work.size()) {
        DebugLogPrint("Write RDT_FW_DPD_Param Port(%d) refused: the image's GDPDPD area is not inside it\n",
                      port + 1);
        return false;
    }
    return Write_RDT_FW_DPD_Param(port, std::span<u8>(work).subspan(h.GDPDPD.offset));
}

struct TestLoadTexts {
    u8 patch;
    const char* writeFailed;
    const char* written;
};

bool LoadTestProgram(u8 port, u8* outImage, u8* status, u32 ramAddress, const TestLoadTexts& t) {
    if (status) *status = 0;
    if (!VA_JumpToLoader(port, kJumpEventLoader)) {
        DebugLogPrint("VP_LoadRDT - VA_JumpToLoader Fail! \n");
        return false;
    }
    DebugLogPrint("AP_Param.sTestBin = %s \n", AP_Param.sTestBin);
    if (!VP_WriteCodeToMem(port, outImage, AP_Param.sTestBin, ramAddress, t.patch)) {
        DebugLogPrint("%s", t.writeFailed);
        return false;
    }
    DebugLogPrint("%s", t.written);
    if (!VA_JumpToPRAM(port)) {
        DebugLogPrint("VP_LoadRDT - VA_JumpToPRAM Fail! \n");
        return false;
    }
    DebugLogPrint("VP_LoadRDT - Success! \n");
    return true;
}

}  // namespace

bool VP_LoadGDP(u8 port, u8* buffer, u8* /*status*/, u32 ramAddress, GdpLoad load) {
    DebugLogPrint("Load GDP ! Port(%d)\n", port + 1);
    if (load == GdpLoad::ParametersOnly) return SendParameters(port, buffer);
    if (!EnterLoader(port)) return false;
    if (!WriteGDPToMem(port, buffer, ramAddress)) return false;
    // The parameter block travels inside the image.
    return VA_JumpToPRAM(port);
}

bool WriteGDPToMem(u8 port, u8* /*unusedBuffer*/, u32 ramAddress) {
    if (!(AP_INIState.DisableMptLog & kNoLoadLogBit)) DebugLogPrint("WriteGDPToMem\tPort(%d)\n", port + 1);
    const u8* image = AP_OtSet.pGdpImageBuf;
    if (!image) {
        DebugLogPrint("WriteGDPToMem Port(%d): no program image\n", port + 1);
        return false;
    }
    // The image holds what the GDP.bin check loaded; without the program's tag it is no program.
    if (std::memcmp(image + kImageTagPos, "GDP_", 4) != 0) {
        DebugLogPrint("WriteGDPToMem Port(%d): the program image is not a GDP.bin\n", port + 1);
        return false;
    }
    if (!WriteImageChunks(port, image, ramAddress, false)) return false;
    DumpRawFile("WriteGDPToMem.bin", image, kProgramRamBytes);
    return true;
}

bool VP_WriteCodeToMem(u8 port, u8* outImage, const char* path, u32 ramAddress, u8 patch) {
    std::vector<u8> work(kProgramRamBytes, kTestImageFill);
    if (!ReadProgramFile(path, work)) return false;
    if (patch == 0) {
        std::memcpy(outImage, work.data(), kOutImageCopy);
    } else if (std::memcmp(work.data() + kImageTagPos, "RDT_", 4) == 0) {
        if (!PatchRdtParameters(port, work)) return false;
        std::memcpy(outImage, work.data(), kOutImageCopy);
    }
    if (!WriteImageChunks(port, work.data(), ramAddress, true)) return false;
    if (AP_DevSet.DumpDebugFile) {
        char name[32];
        std::snprintf(name, sizeof name, "11_WCM_%2.2d.raw", NextCodeDumpIndex());
        DumpRawFile(name, outImage, kOutImageDump);
        DumpRawFile("11_WCM.raw", work.data(), work.size());
    }
    return true;
}

bool VP_LoadSORTBin(u8 port, u8* outImage, u8* status, u32 ramAddress) {
    return LoadTestProgram(port, outImage, status, ramAddress,
                           {1, "VP_Load SORT.bin - VP_LoadRDT VP WriteCodeToMem Fail! \n",
                            "Write TEST done! load original BIN\n"});
}

bool VP_LoadRDT(u8 port, u8* outImage, u8* status, u32 ramAddress) {
    return LoadTestProgram(
        port, outImage, status, ramAddress,
        {0, "VP_LoadRDT - VP WriteRDT2Mem Fail! \n", "Write RDT done!   But not modify OP CMD Bin\n"});
}
