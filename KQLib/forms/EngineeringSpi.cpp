// The SPI flash commands of the engineering menus. The diagnostic program must already run on the
// drive: it carries out every SPI command, and none of these commands loads it.
#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <map>

#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/forms/EngineeringCommands.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcSpiFlash.h"
#include "platform/Prompt.h"

namespace {

constexpr const char* kReadSpiError = "######### - Error - Read SPI!\n";
constexpr const char* kNotGdpMessage = "Please auto detect transform to GDP mode !!";
constexpr const char* kMarkPrefix = "SPI Mark  ";

using Chunk = std::array<u8, kSpiChunkBytes>;

void LogLines(const std::vector<std::string>& lines) {
    for (const std::string& l : lines) DebugLogPrint("%s", l.c_str());
}

bool Done(VcResult r) {
    return r == VC_RESULT_DONE;
}

}  // namespace

std::vector<std::string> SpiDumpLines(std::span<const u8> chunk, const char* prefix) {
    std::vector<std::string> out;
    for (size_t at = 0; at + 16 <= chunk.size() && at < kSpiChunkBytes; at += 16) {
        const u8* b = chunk.data() + at;
        out.push_back(StrFormat(
            "%s%08X - %02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X \n",
            prefix, static_cast<unsigned>(at), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9],
            b[10], b[11], b[12], b[13], b[14], b[15]));
    }
    return out;
}

FrameOutcome EngineeringCommands::DownloadToSpi(const char* name, bool chooseFile, bool readBack) {
    std::filesystem::path file = workingFolder / "spi.bin";
    std::vector<u8> image;  // the file as it was checked; every port gets these bytes
    bool failed = false;    // a step of some port failed: no pass box
    int written = 0;        // ports whose SPI flash holds the file
    FrameCommand c;
    c.name = name;
    c.prompt = eng_prompt::kWriteSpi;
    c.changesDrive = true;
    // The SPI flash may hold the image a drive boots from: the file is checked whole before the
    // port question, and the drives are named and confirmed before the first erase.
    c.destructive = true;
    c.prepare = [&] {
        if (chooseFile) {
            const std::optional<std::string> chosen = frame_.host().ChooseBinFile();
            file = chosen.value_or("");
            if (chosen) DebugLogPrint("######### - asBinFileName is %s\n", chosen->c_str());
        }
        const std::string refusal = ReadSpiImageFile(file, image);
        if (refusal.empty()) return true;
        if (file.empty() || !std::filesystem::exists(file))
            DebugLogPrint("######### - Can't open spi.bin!\n");
        DebugLogPrint("######### - %s: %s: nothing written\n", name, refusal.c_str());
        frame_.Show(StrFormat("%s: %s. The SPI flash was not touched.", name, refusal.c_str()));
        return false;
    };
    // A port whose step failed says which step; the loop ends there.
    auto fail = [&](u8 port, const char* log, const char* step) {
        DebugLogPrint("%s", log);
        failed = true;
        frame_.Show(StrFormat("Port(%d) Download BIN to SPI fail: %s", port + 1, step));
        return PortStep::StopLoop;
    };
    c.action = [&](u8 port) {
        VP_EnableVendorCmd(port, 1);
        Chunk buffer{};
        const u32 chunks = static_cast<u32>((image.size() + kSpiChunkBytes - 1) / kSpiChunkBytes);
        DebugLogPrint("######### - RemainPage is %u\n", chunks);
        if (!Done(VC_GDP_ReadSPI(port, buffer.data(), 0, 0, 1)))
            return fail(port, kReadSpiError, "the SPI flash could not be read; it was not erased");
        if (!VP_GDP_EraseSPI(port))
            return fail(port, "######### - Error - Erase SPI!\n", "the SPI flash could not be erased");
        u32 address = 0, lastCount = 0;
        for (u32 i = 0; i < chunks; ++i) {
            buffer.fill(0xFF);
            const u32 count = static_cast<u32>(std::min<size_t>(kSpiChunkBytes, image.size() - address));
            std::memcpy(buffer.data(), image.data() + address, count);
            const Chunk written = buffer;
            const bool ok = Done(VC_GDP_WriteSPI(port, buffer.data(), address, count, 1));
            DebugLogPrint("######### - SpiDstAddrOffset is 0x%04X, ReadCnt is %d\n", address, count);
            if (!ok)
                return fail(port, "######### - Error - Write SPI!\n",
                            StrFormat("the write at 0x%04X was refused", address).c_str());
            if (readBack) {
                DebugLogPrint("#########  Read SPI!   [S]\n");
                if (!Done(VC_GDP_ReadSPI(port, buffer.data(), address, count, 1)))
                    return fail(port, kReadSpiError,
                                StrFormat("the read back at 0x%04X failed", address).c_str());
                LogLines(SpiDumpLines(buffer, kMarkPrefix));
                DebugLogPrint("#########\tRead SPI!   [E]\n");
                // What the flash holds must be what was written.
                if (std::memcmp(buffer.data(), written.data(), count) != 0)
                    return fail(port, "######### - Error - SPI read back differs\n",
                                StrFormat("the SPI flash reads back other bytes at 0x%04X", address).c_str());
            }
            address += count;
            lastCount = count;
        }
        if (readBack) {
            DebugLogPrint("#########\tRead SPI!\t[S]\n");
            if (!Done(VC_GDP_ReadSPI(port, buffer.data(), 0, lastCount, 1)))
                return fail(port, kReadSpiError, "the last read back failed");
            LogLines(SpiDumpLines(buffer, kMarkPrefix));
            DebugLogPrint("#########\tRead SPI!\t[E]\n");
        }
        ++written;
        return PortStep::Next;
    };
    c.finish = [&] {
        if (failed) return;
        frame_.Show(written ? std::string("Download BIN to SPI pass\n")
                            : StrFormat("%s: no connected drive was chosen; nothing was written.", name));
    };
    return frame_.Run(c);
}

FrameOutcome EngineeringCommands::Test2SpeedButtonClick() {
    return DownloadToSpi("T2", false, false);
}

FrameOutcome EngineeringCommands::ProgramSPIClick() {
    return DownloadToSpi("Program SPI", true, true);
}

FrameOutcome EngineeringCommands::EraseSPI1Click() {
    DebugLogPrint("EraseSPI1Click\n");
    FrameCommand c = EngineeringFrame::LoopOnly("Erase SPI", eng_prompt::kLoadGdp);
    c.changesDrive = true;
    // The SPI flash may hold the image a drive boots from: the drives it would erase are named and
    // confirmed first, as for the other erases. A drive outside the diagnostic program is left alone.
    // A drive whose mode is unknown is neither listed nor erased, and the operator is told why.
    std::map<u8, u8> inGdp;
    auto gdpMode = [&](u8 port) {
        auto it = inGdp.find(port);
        if (it == inGdp.end()) it = inGdp.emplace(port, VP_IsGDPMode(port)).first;
        return it->second;
    };
    c.destructive = true;
    c.affects = [&](u8 port) { return gdpMode(port) == kModeYes; };
    c.action = [&](u8 port) {
        const u8 mode = gdpMode(port);
        if (mode == kModeIdentifyFailed) {
            frame_.Show(ModeUnknownReason(port));
            return PortStep::Next;
        }
        if (mode != kModeYes) {
            frame_.Show(kNotGdpMessage);
            return PortStep::Next;
        }
        VP_EnableVendorCmd(port, 1);
        if (!VP_GDP_EraseSPI(port)) {
            DebugLogPrint("######### - Error - Erase SPI!\n");
            frame_.Show(StrFormat("Port(%d) Erase SPI fail: the drive refused the erase or did not answer it",
                                  port + 1));
            return PortStep::StopLoop;
        }
        frame_.Show(StrFormat("Port(%d) Erase SPI done", port + 1));
        return PortStep::Next;
    };
    return frame_.Run(c);
}

FrameOutcome EngineeringCommands::ReadSPIClick() {
    DebugLogPrint("ReadSPIClick\n");
    FrameCommand c = EngineeringFrame::LoopOnly("Read SPI", eng_prompt::kLoadGdp);
    c.action = [&](u8 port) {
        const u8 mode = VP_IsGDPMode(port);
        if (mode != kModeYes) {
            frame_.Show(mode == kModeIdentifyFailed ? ModeUnknownReason(port) : kNotGdpMessage);
            return PortStep::Next;
        }
        VP_EnableVendorCmd(port, 1);
        Chunk buffer{};
        for (u32 address = 0; address < kSpiReadBytes; address += kSpiChunkBytes) {
            buffer.fill(0);
            const bool ok = Done(VC_GDP_ReadSPI(port, buffer.data(), address, kSpiChunkBytes, 1));
            DebugLogPrint("######### - SpiDstAddrOffset is 0x%04X, ReadCnt is %d\n", address, kSpiChunkBytes);
            LogLines(SpiDumpLines(buffer, ""));
            if (!ok) break;
        }
        return PortStep::Next;
    };
    return frame_.Run(c);
}
