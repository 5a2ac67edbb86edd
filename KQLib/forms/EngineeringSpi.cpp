// The SPI flash commands of the engineering menus. The diagnostic program must already run on the
// drive: it carries out every SPI command, and none of these commands loads it.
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
    bool failed = false;  // a step of some port failed: no pass box
    FrameCommand c;
    c.name = name;
    c.prompt = eng_prompt::kWriteSpi;
    c.prepare = [&] {
        if (!chooseFile) return true;
        const std::optional<std::string> chosen = frame_.host().ChooseBinFile();
        file = chosen.value_or("");
        if (chosen) DebugLogPrint("######### - asBinFileName is %s\n", chosen->c_str());
        return true;
    };
    c.action = [&](u8 port) {
        VP_EnableVendorCmd(port, 1);
        Chunk buffer{};
        std::ifstream in;
        if (!file.empty()) in.open(file, std::ios::binary);
        std::error_code ec;
        const u64 size = in ? std::filesystem::file_size(file, ec) : 0;
        if (!in || ec) {
            DebugLogPrint("######### - Can't open spi.bin!\n");
            failed = true;
            return PortStep::StopLoop;
        }
        const u64 chunks = (size + kSpiChunkBytes - 1) / kSpiChunkBytes;
        DebugLogPrint("######### - RemainPage is %llu\n", static_cast<unsigned long long>(chunks));
        if (chunks > kSpiMaxChunks) {
            DebugLogPrint("######### - %s holds more than %u chunks: not written\n", file.string().c_str(),
                          kSpiMaxChunks);
            failed = true;
            return PortStep::StopLoop;
        }
        if (!Done(VC_GDP_ReadSPI(port, buffer.data(), 0, 0, 1))) {
            DebugLogPrint("%s", kReadSpiError);
            failed = true;
            return PortStep::StopLoop;
        }
        if (!VP_GDP_EraseSPI(port)) {
            DebugLogPrint("######### - Error - Erase SPI!\n");
            failed = true;
            return PortStep::StopLoop;
        }
        u32 address = 0, lastCount = 0;
        for (u64 i = 0; i < chunks; ++i) {
            buffer.fill(0xFF);
            in.read(reinterpret_cast<char*>(buffer.data()), kSpiChunkBytes);
            const u32 count = static_cast<u32>(in.gcount());
            if (count == 0) {
                DebugLogPrint("######### - %s ended early\n", file.string().c_str());
                failed = true;
                break;
            }
            const Chunk written = buffer;
            const bool ok = Done(VC_GDP_WriteSPI(port, buffer.data(), address, count, 1));
            DebugLogPrint("######### - SpiDstAddrOffset is 0x%04X, ReadCnt is %d\n", address, count);
            if (readBack && ok) {
                DebugLogPrint("#########  Read SPI!   [S]\n");
                if (!Done(VC_GDP_ReadSPI(port, buffer.data(), address, count, 1))) {
                    DebugLogPrint("%s", kReadSpiError);
                    failed = true;
                    break;
                }
                LogLines(SpiDumpLines(buffer, kMarkPrefix));
                DebugLogPrint("#########\tRead SPI!   [E]\n");
                // What the flash holds must be what was written.
                if (std::memcmp(buffer.data(), written.data(), count) != 0) {
                    DebugLogPrint("######### - Error - SPI read back differs at 0x%04X\n", address);
                    failed = true;
                    break;
                }
            }
            address += count;
            lastCount = count;
            if (!ok) {
                failed = true;
                break;
            }
        }
        if (readBack) {
            DebugLogPrint("#########\tRead SPI!\t[S]\n");
            if (!Done(VC_GDP_ReadSPI(port, buffer.data(), 0, lastCount, 1))) {
                DebugLogPrint("%s", kReadSpiError);
                failed = true;
                return PortStep::StopLoop;
            }
            LogLines(SpiDumpLines(buffer, kMarkPrefix));
            DebugLogPrint("#########\tRead SPI!\t[E]\n");
        }
        return PortStep::Next;
    };
    c.finish = [&] {
        if (!failed) frame_.Show("Download BIN to SPI pass\n");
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
    // The SPI flash may hold the image a drive boots from: the drives it would erase are named and
    // confirmed first, as for the other erases. A drive outside the diagnostic program is left alone.
    std::map<u8, bool> inGdp;
    auto erasable = [&](u8 port) {
        auto it = inGdp.find(port);
        if (it == inGdp.end()) it = inGdp.emplace(port, VP_IsGDPMode(port) != kModeNo).first;
        return it->second;
    };
    c.destructive = true;
    c.affects = erasable;
    c.action = [&](u8 port) {
        if (!erasable(port)) {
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
        if (VP_IsGDPMode(port) == kModeNo) {
            frame_.Show(kNotGdpMessage);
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
