// The mode jumps and the program loads into controller RAM of the engineering menus.
#include <cstring>
#include <fstream>
#include <vector>

#include "KQLib/access/V_AccessMode.h"
#include "KQLib/forms/EngineeringCommands.h"
#include "KQLib/images/ProgramImage.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/run/PortPanelRender.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"

namespace {

// Size of the zero-filled work buffer (128 KiB) that the actions below allocate afresh for each
// port and hand to the VP_ load and jump calls, so nothing carries over from one port to the next.
constexpr u32 kScratchBytes = 0x20000;
// Waited inside the port action, so it adds up: three chosen ports wait 15 seconds in the loop,
// and the frame's own settle wait still follows.
constexpr u32 kTestProgramSettleMs = 5000;

// Drops the result, so a failure leaves no trace in the log from here and the caller goes on to
// its jump or load regardless.
void EnableVendorCmd(u8 port) {
    VP_EnableVendorCmd(port, 1);
}

// Enables vendor commands and logs how that went (the test-program loads go on either way).
void EnableVendorCmdLogged(u8 port) {
    if (!VP_EnableVendorCmd(port, 1))
        DebugLogPrint("######### - VP_EnableVendorCmd Fail\n");
    else
        DebugLogPrint("######### - VP_EnableVendorCmd PAss\n");
}

// The row redraw after a jump shows, and "?" judges by, the mode the drive is in now.
void RefreshIdleFacts(u8 port) {
    // T5 and T6 ask the frame for a redraw, which draws from the port records without enumerating
    // the drives again. The records therefore have to be brought up to date inside the action,
    // after the jump has been tried.
    SetPortIdleFacts(
        port, ProbePortIdleFacts(port, IdleBinLineShown(AP_INIState.ToolMode,
                                                        CurrentProgramVariant() == ProgramVariant::Rewrite)));
}

// The load calls that follow take no path argument, so the image path is put into the shared
// AP_Param record before each of them. The record is one for all ports, and a path longer than the
// buffer is cut to fit and still terminated.
void SetTestBin(const std::filesystem::path& image) {
    const std::string s = image.string();
    std::snprintf(AP_Param.sTestBin, sizeof AP_Param.sTestBin, "%s", s.c_str());
}

}  // namespace

EngineeringCommands::EngineeringCommands(EngineeringFrame& frame)
    : programFolder(platform::ProgramFolder()), frame_(frame) {
    // The error_code overload does not throw: if the current folder cannot be read, workingFolder
    // is left empty and construction still succeeds.
    std::error_code ec;
    workingFolder = std::filesystem::current_path(ec);
}

// ---- T1: the system firmware file -----------------------------------------------------------------

SysBinParse ParseSysBinHeader(std::span<const u8> first144, u64 fileSize) {
    // Checks the header of a system firmware file and turns it into a list of parts. Bytes 0 to 14
    // hold the mark, byte 15 the part count, and from byte 16 on there are 8 bytes per part: load
    // address, then length, both little-endian. The header field is filled only when all checks
    // pass; otherwise refusal holds text that the caller puts after "cannot be loaded:".
    SysBinParse out;
    // Both sizes matter: the span guards the reads below, while the file size catches a short file
    // whose missing bytes the caller left as zeros in a full-sized buffer.
    if (first144.size() < kSysBinHeaderBytes || fileSize < kSysBinHeaderBytes) {
        out.refusal = "the file is shorter than its header";
        return out;
    }
    SysBinHeader h;
    // The mark may fill its 15 bytes without a terminator, so the length search stops before the
    // count byte.
    h.mark.assign(reinterpret_cast<const char*>(first144.data()),
                  strnlen(reinterpret_cast<const char*>(first144.data()), 15));
    const u32 count = first144[15];
    // The count comes from the file, so it is bounded before it serves as an index into the table.
    if (count > kSysBinMaxParts) {
        out.refusal = StrFormat("its header names %u code parts, more than %u", count, kSysBinMaxParts);
        return out;
    }
    // The header stores no file positions: parts lie one after another from kSysBinCodeStart, and
    // the running sum gives each start. With lengths 0x1000 and 0x200, the second part starts
    // 0x1000 after the first. The sum is 64 bits wide so that a huge length from the file cannot
    // wrap it past the end check.
    u64 pos = kSysBinCodeStart;
    for (u32 k = 0; k < count; ++k) {
        SysBinPart p;
        p.filePos = static_cast<u32>(pos);
        // Entry k starts at 16 + 8 * k, so part 2 has its address at byte 32 and its length at
        // byte 36.
        p.address = GetLe32(first144.data() + 16 + 8 * k);
        p.length = GetLe32(first144.data() + 20 + 8 * k);
        // WriteCodeParts reads each part into one buffer of this size, so a longer part has to be
        // refused here.
        if (p.length > kCodePartBufferBytes) {
            out.refusal = StrFormat("code part %u is 0x%08X bytes, longer than 0x%X", k, p.length,
                                    kCodePartBufferBytes);
            return out;
        }
        // A part may end exactly at the end of the file. An empty part passes too and stays in the
        // list, without moving the position.
        if (pos + p.length > fileSize) {
            out.refusal = StrFormat("code part %u ends past the end of the file", k);
            return out;
        }
        pos += p.length;
        h.parts.push_back(p);
    }
    // A program with nothing in it would have the drive jump into whatever its RAM holds.
    if (pos == kSysBinCodeStart) {
        out.refusal = count ? "its code parts are all empty" : "its header names no code part";
        return out;
    }
    out.header = std::move(h);
    return out;
}

// Splits a part into transfers of 64 KiB for bus mode 2 and 32 KiB otherwise, with the last one
// rounded up to whole 512-byte sectors. A length of 0x12345 gives 128 and 18 sectors in mode 2,
// and 64, 64 and 18 in the others. Length 0 gives no transfer.
std::vector<CodeChunk> PlanCodeChunks(u32 length, u8 busMode) {
    const u32 chunk = busMode == 2 ? 0x10000 : 0x8000;
    std::vector<CodeChunk> out;
    for (u32 pos = 0; pos < length; pos += chunk) {
        const u32 sectors = pos + chunk < length ? chunk / 512 : (length - pos + 511) / 512;
        out.push_back({pos, sectors});
    }
    return out;
}

// Reads each part from the file and sends it to its RAM address, stopping at the first failure.
// Parts sent before that stay in the drive's RAM, so the caller must not start the program when
// this returns false.
bool EngineeringCommands::WriteCodeParts(u8 port, const std::filesystem::path& file,
                                         const SysBinHeader& header) {
    std::vector<u8> part(kCodePartBufferBytes);
    // A port beyond the record table counts as mode 0 and gets the smaller transfers.
    const u8 busMode = port < kMaxPorts ? AP_Instance[port].ucSataBusMode : 0;
    for (size_t k = 0; k < header.parts.size(); ++k) {
        const SysBinPart& p = header.parts[k];
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            DebugLogPrint("######### - Load FW BIN file fail!\n");
            return false;
        }
        // The last transfer is rounded up to a sector and so reads past the part's end. Refilling
        // before each part makes those bytes the fill value instead of leftovers from a longer
        // part before it: a final piece of 9029 bytes goes out as 9216, the last 187 of them fill.
        std::fill(part.begin(), part.end(), kCodePartFill);
        in.seekg(p.filePos);
        in.read(reinterpret_cast<char*>(part.data()), p.length);
        // The file is opened again for each part and port, after the header was checked, so it may
        // have changed since; a short read ends the load.
        if (static_cast<u32>(in.gcount()) != p.length) {
            DebugLogPrint("######### - Load FW BIN file fail!\n");
            return false;
        }
        DumpRawFile(StrFormat("CodePart_%d.raw", static_cast<int>(k)).c_str(), part.data(), p.length);
        for (const CodeChunk& c : PlanCodeChunks(p.length, busMode)) {
            // The same offset moves both the source and the target address, so the pieces join up
            // without gaps in RAM.
            if (!VA_WriteCodeToMem(port, part.data() + c.offset, c.sectors, p.address + c.offset)) {
                DebugLogPrint("######### - VA WriteCodeToMem fail!\n");
                return false;
            }
        }
    }
    return true;
}

// T1 chooses and checks the file before the frame takes the run lock, then for each port brings
// the drive into its loader if needed, writes the parts and jumps into RAM. Cancelling the file
// choice does not end the command: loaded stays empty, the frame still runs, and the action passes
// over each port without sending anything.
FrameOutcome EngineeringCommands::Test1SpeedButtonClick() {
    std::optional<SysBinHeader> loaded;
    std::filesystem::path file;
    if (const std::optional<std::string> chosen = frame_.host().ChooseBinFile()) {
        file = *chosen;
        DebugLogPrint("######### - asBinFileName is %s\n", chosen->c_str());
        std::error_code ec;
        // Anything that is not a regular file counts as size 0, which the header check refuses as
        // too short.
        const u64 size =
            std::filesystem::is_regular_file(file, ec) ? std::filesystem::file_size(file, ec) : 0;
        std::vector<u8> head(kSysBinHeaderBytes + 1, 0);
        std::ifstream in(file, std::ios::binary);
        if (in) in.read(reinterpret_cast<char*>(head.data()), kSysBinHeaderBytes);
        const SysBinParse parsed =
            in.is_open() ? ParseSysBinHeader(std::span<const u8>(head.data(), kSysBinHeaderBytes), size)
                         : SysBinParse{std::nullopt, "the file cannot be read"};
        if (!parsed.header) {
            // A refused file ends the command here: no port is asked for, no drive is touched.
            DebugLogPrint("######### - %s refused: %s\n", chosen->c_str(), parsed.refusal.c_str());
            frame_.Show(StrFormat("%s cannot be loaded: %s.", file.filename().string().c_str(),
                                  parsed.refusal.c_str()));
            return FrameOutcome{FrameOutcome::End::Cancelled, {}};
        }
        const SysBinHeader& h = *parsed.header;
        DebugLogPrint("######### - pSysBinHeaderParam->abMark is %s\n", h.mark.c_str());
        DebugLogPrint("######### - pSysBinHeaderParam->bCodeCount is %d\n", static_cast<int>(h.parts.size()));
        // The count was read from a single byte, so the narrowing loses nothing. These shared
        // records are filled only after the file is accepted; WriteCodeParts works from the parsed
        // header instead.
        AP_FwSet.bCodeCount = static_cast<u8>(h.parts.size());
        for (size_t k = 0; k < h.parts.size(); ++k) {
            auto& slot = AP_FwSet.CodePart[k];
            slot.dwFileOffset = h.parts[k].filePos;
            slot.dwOffset = h.parts[k].address;
            slot.dwLenth = h.parts[k].length;
            DebugLogPrint("######### - pSysBinHeaderParam->SysBinCodeMap[%d].dwOffset is 0x%08X\n",
                          static_cast<int>(k), slot.dwOffset);
            DebugLogPrint("######### - pSysBinHeaderParam->SysBinCodeMap[%d].dwLenth is 0x%08X\n",
                          static_cast<int>(k), slot.dwLenth);
        }
        loaded = h;
    }
    FrameCommand c;
    c.name = "T1";
    c.prompt = eng_prompt::kLoadGdp;
    c.changesDrive = loaded.has_value();  // without a file it sends nothing
    // The action captures locals by reference, which holds because the frame runs it before this
    // method returns.
    c.action = [&](u8 port) {
        if (!loaded) return PortStep::Next;
        // Three cases: an unanswered identify skips this port with its reason, kModeNo requires a
        // jump to the loader first, and any other mode goes straight on to writing.
        const u8 mode = VP_IsLoaderMode(port);
        if (mode == kModeIdentifyFailed) {
            frame_.Show(ModeUnknownReason(port));
            return PortStep::Next;
        }
        // A failed jump ends the loop, leaving later ports alone, whereas a failed write or start
        // below moves on to the next port.
        if (mode == kModeNo && !VA_JumpToLoader(port, kJumpEventLoader)) {
            DebugLogPrint("######### - VA_JumpToLoader fail!\n");
            frame_.Show(StrFormat("Port(%d) T1 fail: the drive did not jump to its loader", port + 1));
            return PortStep::StopLoop;
        }
        // A program that is not in RAM whole is never started.
        if (!WriteCodeParts(port, file, *loaded)) {
            DebugLogPrint("######### - Port %d: the program was not written whole; no jump into RAM\n",
                          port + 1);
            frame_.Show(
                StrFormat("Port(%d) T1 fail: the program was not written whole into RAM; it was not "
                          "started",
                          port + 1));
            return PortStep::Next;
        }
        if (!VA_JumpToPRAM(port)) {
            DebugLogPrint("######### - VA_JumpToPRAM fail!\n");
            frame_.Show(StrFormat("Port(%d) T1 fail: the drive did not start the program in RAM", port + 1));
        }
        return PortStep::Next;
    };
    return frame_.Run(c);
}

// ---- T3, T4, "Load TEST bin" --------------------------------------------------------------------

bool EngineeringCommands::ProgramFileAccepted(const std::filesystem::path& image) {
    std::vector<u8> bytes;
    std::ifstream in(image, std::ios::binary);
    std::string why;
    if (!in) {
        why = "the file cannot be read";
    } else {
        // One byte more than the RAM area tells a file that does not fit.
        bytes.resize(kProgramImageSize + 1);
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Cuts the buffer to what was really read, so the check sees the true length of a short
        // file, and one byte over the limit for any file that is too long.
        bytes.resize(static_cast<size_t>(in.gcount()));
        why = ProgramFileRefusal(bytes);
    }
    if (why.empty()) return true;
    // Refused before the port question: no drive is touched.
    DebugLogPrint("######### - %s refused: %s\n", image.string().c_str(), why.c_str());
    frame_.Show(StrFormat("%s cannot be loaded: %s.", image.filename().string().c_str(), why.c_str()));
    return false;
}

// One box after the loop with each chosen port's result of a load (`what`), so that a load that
// did not take is seen on the screen, not only in the log.
void EngineeringCommands::ShowLoadResults(const char* what, const std::vector<std::pair<u8, bool>>& results) {
    // Nothing was loaded when no action ran, so no empty box is shown.
    if (results.empty()) return;
    std::string text;
    // The line break goes between entries only: ports 0 and 2 give "Port(1) Load RDT pass", then
    // "Port(3) Load RDT fail" on the next line.
    for (const auto& [port, ok] : results)
        text += StrFormat("%sPort(%d) %s %s", text.empty() ? "" : "\n", port + 1, what, ok ? "pass" : "fail");
    frame_.Show(text);
}

// Loads the same SORT image as T4, but through VP_LoadSORTBin, and without the wait and second
// enabling of vendor commands that T4 has for each port.
FrameOutcome EngineeringCommands::Test3SpeedButtonClick() {
    DebugLogPrint("######### - Test3SpeedButtonClick\n");
    if (!ProgramFileAccepted(programFolder / "SORT" / "SORT.bin")) return {FrameOutcome::End::Cancelled, {}};
    std::vector<std::pair<u8, bool>> results;
    FrameCommand c;
    c.name = "T3";
    c.prompt = eng_prompt::kLoadSys;
    c.changesDrive = true;
    c.action = [&](u8 port) {
        DebugLogPrint("######### - %d\n", port);
        EnableVendorCmdLogged(port);
        std::vector<u8> scratch(kScratchBytes, 0);
        SetTestBin(programFolder / "SORT" / "SORT.bin");
        u8 status = 0;
        // Pass or fail comes from the returned value; status is not looked at. A failed load does
        // not stop the loop, so the closing box can list mixed results.
        results.emplace_back(port, VP_LoadSORTBin(port, scratch.data(), &status, 0));
        DebugLogPrint("######### - Port %d, Load TEST to Ram\n", port + 1);
        return PortStep::Next;
    };
    // The frame calls this after the loop and before its settle wait, so that wait starts once the
    // operator has closed the box.
    c.finish = [&] { ShowLoadResults("Load SORT bin", results); };
    return frame_.Run(c);
}

// Shared by T4 and "Load TEST bin", which differ in name and image. For each port the order is
// enable vendor commands, load, wait, enable again; the wait and the second enabling also follow a
// load that failed.
FrameOutcome EngineeringCommands::LoadTestProgram(const char* name, const std::filesystem::path& image) {
    if (!ProgramFileAccepted(image)) return {FrameOutcome::End::Cancelled, {}};
    std::vector<std::pair<u8, bool>> results;
    FrameCommand c;
    c.name = name;
    c.prompt = eng_prompt::kLoadSys;
    c.changesDrive = true;
    c.action = [&](u8 port) {
        EnableVendorCmdLogged(port);
        std::vector<u8> scratch(kScratchBytes, 0);
        SetTestBin(image);
        u8 status = 0;
        results.emplace_back(port, VP_LoadRDT(port, scratch.data(), &status, 0));
        DebugLogPrint("######### - Port %d, Load TEST to Ram\n", port + 1);
        platform::clock().SleepMs(kTestProgramSettleMs);
        EnableVendorCmdLogged(port);
        return PortStep::Next;
    };
    c.finish = [&] { ShowLoadResults("Load RDT", results); };
    return frame_.Run(c);
}

FrameOutcome EngineeringCommands::Test4SpeedButtonClick() {
    return LoadTestProgram("T4", programFolder / "SORT" / "SORT.bin");
}

FrameOutcome EngineeringCommands::LoadTESTbinClick() {
    return LoadTestProgram("Load TEST bin", programFolder / "TEST.bin");
}

// ---- Mode jumps ---------------------------------------------------------------------------------

FrameOutcome EngineeringCommands::JumptoLoaderClick() {
    FrameCommand c;
    c.name = "Jump to Loader";
    c.prompt = eng_prompt::kJumpToLoader;
    c.changesDrive = true;
    c.action = [](u8 port) {
        EnableVendorCmd(port);
        VP_JumpToLoader(port, kJumpEventForceLoader, 0);
        DebugLogPrint("######### - Port %d, Jump to Loader\n", port + 1);
        return PortStep::Next;
    };
    return frame_.Run(c);
}

// Needs no file check before the port question, because no program image is sent.
FrameOutcome EngineeringCommands::LoadGDPClick() {
    FrameCommand c;
    c.name = "Load GDP";
    c.prompt = eng_prompt::kLoadGdp;
    c.changesDrive = true;
    c.action = [](u8 port) {
        EnableVendorCmd(port);
        std::vector<u8> scratch(kScratchBytes, 0);
        u8 status = 0;
        // The load mode outside the commands that load the image: the parameter block alone, sent
        // to the diagnostic program that runs on the drive.
        VP_LoadGDP(port, scratch.data(), &status, 0, GdpLoad::ParametersOnly);
        DebugLogPrint("######### - Port %d, Load GDP\n", port + 1);
        return PortStep::Next;
    };
    return frame_.Run(c);
}

// Jumps with the plain loader event and reports each port in a box that waits for the operator, so
// the next port is not touched until it is closed. The first failure ends the loop.
FrameOutcome EngineeringCommands::Fn_Test5Click() {
    FrameCommand c;
    c.name = "T5";
    c.prompt = eng_prompt::kJumpToLoader;
    c.changesDrive = true;
    c.refresh = FrameRefresh::Redraw;
    c.action = [&](u8 port) {
        EnableVendorCmd(port);
        const bool jumped = VA_JumpToLoader(port, kJumpEventLoader);
        // Done before the result is checked, so that the redraw is right after a failed jump as
        // well, when the loop stops.
        RefreshIdleFacts(port);
        if (!jumped) {
            DebugLogPrint("######### - VA_JumpToLoader fail!\n");
            frame_.Show(StrFormat("Port(%d) Jump to Ldr fail\n", port + 1));
            return PortStep::StopLoop;
        }
        frame_.Show(StrFormat("Port(%d) Jump to Ldr pass\n", port + 1));
        return PortStep::Next;
    };
    return frame_.Run(c);
}

// The counterpart of T5 for the system program, with the same order: jump, refresh the port's
// records, then report, stopping at the first failure.
FrameOutcome EngineeringCommands::Fn_Test6Click() {
    FrameCommand c;
    c.name = "T6";
    c.prompt = eng_prompt::kJumpToSys;
    c.changesDrive = true;
    c.refresh = FrameRefresh::Redraw;
    c.action = [&](u8 port) {
        EnableVendorCmd(port);
        std::vector<u8> scratch(kScratchBytes, 0);
        const bool jumped = VP_JumpToSystem(port, scratch.data());
        RefreshIdleFacts(port);
        if (!jumped) {
            DebugLogPrint("#########Port(%d) - VP_JumpToSystemfail!\n", port + 1);
            frame_.Show(StrFormat("Port(%d) Jump to System fail\n", port + 1));
            return PortStep::StopLoop;
        }
        frame_.Show(StrFormat("Port(%d) Jump to SYS pass\n", port + 1));
        return PortStep::Next;
    };
    return frame_.Run(c);
}
