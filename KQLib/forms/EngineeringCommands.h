// The engineering commands of the Tools and Test menus, each on the engineering frame: controller
// mode jumps, program loads into controller RAM, the SPI flash commands, the code-block erase,
// erasing all user data, clearing partitions and the DPD dump.
//
// Every command runs off the window's thread (it sends drive commands and waits); what it shows
// goes through the prompt the frame was given.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "KQLib/forms/EngineeringCarry.h"
#include "KQLib/forms/EngineeringFrame.h"
#include "KQLib/records/KQTypes.h"

// ---- The system firmware file as the RAM load reads it ----------------------------------------

inline constexpr u32 kSysBinHeaderBytes = 144;
inline constexpr u32 kSysBinCodeStart = 0x1000;  // part 0 starts here in the file
inline constexpr u32 kSysBinMaxParts = 16;
inline constexpr u32 kCodePartBufferBytes = 0x3C000;  // the largest part the load takes (240 KB)
inline constexpr u8 kCodePartFill = 0x66;             // what follows a part up to its last sector

struct SysBinPart {
    u32 filePos = 0;
    u32 address = 0;
    u32 length = 0;
};
struct SysBinHeader {
    std::string mark;  // the 15-byte tag, up to its first zero
    std::vector<SysBinPart> parts;
};
// The header and code map of a system firmware file of fileSize bytes, or the reason it is
// refused: more than 16 parts, a part longer than the part buffer, or a part that ends past the
// end of the file.
struct SysBinParse {
    std::optional<SysBinHeader> header;
    std::string refusal;
};
SysBinParse ParseSysBinHeader(std::span<const u8> first144, u64 fileSize);

// One RAM write of a part: its offset in the part and its length in 512-byte sectors.
struct CodeChunk {
    u32 offset = 0;
    u32 sectors = 0;
    bool operator==(const CodeChunk&) const = default;
};
// The writes of a part of length bytes: 64 KB chunks on bus mode 2, else 32 KB; the last one
// rounded up to whole sectors.
std::vector<CodeChunk> PlanCodeChunks(u32 length, u8 busMode);

// ---- SPI flash ----------------------------------------------------------------------------------

inline constexpr u32 kSpiChunkBytes = 512;
inline constexpr u32 kSpiReadBytes = 0x40000;  // what Read SPI dumps: the whole SPI flash
// The 32 lines of one 512-byte chunk, each with the prefix before the offset.
std::vector<std::string> SpiDumpLines(std::span<const u8> chunk, const char* prefix);

// ---- The DPD dump -------------------------------------------------------------------------------

inline constexpr u32 kDpdOffset = 944;
inline constexpr u32 kDpdBytes = 540;

// ---- The commands -------------------------------------------------------------------------------

// Menu prompts of the port choice.
namespace eng_prompt {
inline constexpr const char* kJumpToLoader = "Please input port number to jump to Loader(0 to all):";
inline constexpr const char* kLoadGdp = "Please input port number to load GDP(0 to all):";
inline constexpr const char* kJumpToSys = "Please input port number to jump to SYS(0 to all):";
inline constexpr const char* kWriteSpi = "Please input port number to write SPI(0 to all):";
inline constexpr const char* kLoadSys = "Please input port number to load SYS_S(0 to all):";
inline constexpr const char* kEraseAllData = "Please input port number to Erase All Data(0 to all):";
inline constexpr const char* kDelPartition = "Please input port number to Del Partition(0 to all):";
}  // namespace eng_prompt

// ---- K1, K2, K3 ---------------------------------------------------------------------------------

// What K1, K2 and K3 need of the window; each runs on the window's thread.
struct CarryHooks {
    // The window is ready: its controls may be copied into the settings records.
    std::function<bool()> formReady;
    // K1: the controls into the records, the settings file written and read into the settings
    // text. False when the file could not be written.
    std::function<bool()> saveSettings;
    // K2, K3: the settings text in use (for the list of what changes); unset: the loaded text.
    std::function<std::string()> settingsText;
    // K2, K3: the text replaces the settings file beside the program and all settings are read
    // in again. False when that failed.
    std::function<bool(const std::string& text)> reloadSettings;
    // Starts a run; with switchToMpt the tool mode becomes MPT first and the panels are redrawn.
    std::function<void(bool switchToMpt)> startRun;
};

enum class CarryEnd {
    NotOffered,    // K1 outside SORT mode, or the window not ready
    Busy,          // a run, a scan or another command holds the ports
    NothingTaken,  // no drive gave settings and firmware that pass the checks (or one port failed: K3)
    NotConfirmed,  // the operator did not agree; the station's files are unchanged
    NotApplied,    // the staged files could not replace the station's
    RunStarted,
};

class EngineeringCommands {
public:
    explicit EngineeringCommands(EngineeringFrame& frame);

    // Where "spi.bin" is taken from (the working folder) and where the loads find "SORT/SORT.bin"
    // and "TEST.bin" and the DPD dumps go (the program's folder).
    std::filesystem::path workingFolder;
    std::filesystem::path programFolder;
    // Prepares the GDP image that a full GDP load writes (the timing files, the microcode image and
    // GDP.bin); the window fills it in with its current timing choice.
    std::function<void()> prepareGdpImage;

    // Tools > "Jump to Loader", "Load GDP"; Test > "T5 - JumpLoader", "T6 - JumpSYS".
    FrameOutcome JumptoLoaderClick();
    FrameOutcome LoadGDPClick();
    FrameOutcome Fn_Test5Click();
    FrameOutcome Fn_Test6Click();

    // Test > "T1", "T3", "T4"; Tools > "Load TEST bin".
    FrameOutcome Test1SpeedButtonClick();
    FrameOutcome Test3SpeedButtonClick();
    FrameOutcome Test4SpeedButtonClick();
    FrameOutcome LoadTESTbinClick();

    // Test > "T2"; Tools > "Program SPI", "Erase SPI", "Read SPI".
    FrameOutcome Test2SpeedButtonClick();
    FrameOutcome ProgramSPIClick();
    FrameOutcome EraseSPI1Click();
    FrameOutcome ReadSPIClick();

    // The button "Erase CB"; the button "EraseAllData"; Tools > "Del Partition" with the state of
    // the check box "  Delete Partition"; Tools > "Dump DPD".
    FrameOutcome EraseCB_BtnClick();
    FrameOutcome EraseAllData_BtnClick();
    FrameOutcome DelPartitionClick(bool deletePartition);
    FrameOutcome DumpDPDClick();

    // "K1K2K3" > "K1", "K2", "K3".
    CarryHooks carry;
    CarryEnd K1_BtnClick();
    CarryEnd K2_BtnClick();
    CarryEnd K3_BtnClick();

private:
    // K2 and K3 after the drives were read: stage, confirm, apply. True when applied.
    bool StageAndApply(const char* name, const CarriedSet& set, const std::filesystem::path& firmwareTarget,
                       CarryEnd* end);
    // One download into the SPI flash (T2 and Program SPI): readBack reads each chunk back.
    FrameOutcome DownloadToSpi(const char* name, bool chooseFile, bool readBack);
    // A program image for T3, T4 or "Load TEST bin" that can be put into RAM and started; otherwise
    // the reason is shown and false returned.
    bool ProgramFileAccepted(const std::filesystem::path& image);
    // T4 and "Load TEST bin".
    FrameOutcome LoadTestProgram(const char* name, const std::filesystem::path& image);
    void ShowLoadResults(const char* what, const std::vector<std::pair<u8, bool>>& results);
    // T1's code parts on one port; false when a part could not be written whole.
    [[nodiscard]] bool WriteCodeParts(u8 port, const std::filesystem::path& file, const SysBinHeader& header);

    EngineeringFrame& frame_;
};
