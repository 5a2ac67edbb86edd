// The controller side of the modes: the loader, the diagnostic program (GDP), the RDT/sorting
// program and the system firmware, their jumps, the controller's RAM with the program images and
// test buffers, and the commands each mode answers. The state lives in the drive
// (SimDrive::State<ControllerState>()); tests reach it there to set replies and faults.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "drivesim/FwTables.h"
#include "drivesim/SimDrive.h"

namespace drivesim {

// INQUIRY vendor and product texts of a controller in its loader, seen through a USB bridge.
inline constexpr const char* kUsbLoaderVendor = "Generic";
inline constexpr const char* kUsbLoaderProduct = "FCR USB Loader";

// What jump event 0 boots from the code blocks in NAND.
enum class BootImage : u8 { None, SystemFirmware, Rdt };

// Offset and length of the tag by which a program image in RAM tells what it is.
inline constexpr u32 kProgramTagOffset = 768;
inline constexpr u32 kProgramTagLength = 4;
// How much of RAM the loader takes as the program image it starts.
inline constexpr u32 kProgramImageBytes = 256 * 1024;
// Logical loader-block pages: the system parameter page (page 0 of the firmware image) and the
// NAND system tables.
inline constexpr int kLdrSysParamPage = 0;
inline constexpr int kLdrFirstTablePage = 4;
inline constexpr int kLdrEndTablePage = 24;

// A long job of the controller (a test of the diagnostic program, the sorting run, an erase):
// status polls answer busy until it ends, then its final status.
struct BusyJob {
    u64 untilMs = 0;
    bool forever = false;  // fault: the job never ends
    bool active = false;
    u8 doneStatus = 0;
};

struct ControllerState {
    // ---- Mode and jumps ----
    BootImage boot = BootImage::SystemFirmware;
    u32 programAddress = 0;  // RAM address (selector 1) where program images start
    u32 bootMs = 0;          // after a jump IDENTIFY is refused for this long (virtual time)
    u64 readyAtMs = 0;
    bool vendorEnabled = false;  // the last SET FEATURES of the vendor sub-command enabled them
    u32 jumps = 0;
    u8 lastJumpEvent = 0xFF;

    // ---- RAM: sparse 4 KB pages by (selector, address) ----
    std::map<u64, std::array<u8, 4096>> ram;
    void WriteRam(u8 selector, u32 address, const u8* data, u32 length);
    void ReadRam(u8 selector, u32 address, u8* data, u32 length) const;

    // ---- Registers read by the loader's register command ----
    std::map<u32, u8> registers = {{0xFFFF0020, 0x21}, {0xF0328044, 0x00}};

    std::array<u8, 8> flashId = {0x98, 0x3C, 0x98, 0xB3, 0x76, 0xF2, 0x00, 0x00};

    // ---- Long jobs and the diagnostic program's replies ----
    BusyJob job;
    u32 testMs = 6000;               // how long a remap test or a sorting run keeps the drive busy
    u8 remapVerdict = 0x00;          // status after the remap test: 0x1C rejects the table
    u8 sortVerdict = 0x00;           // status after a sorting run
    u8 flashDiagFailingItem = 0xFF;  // 0xFF: the flash diagnostic passes
    u8 flashModuleMode[2] = {};      // parameters of the last flash-module scan
    std::vector<u8> flashModuleReply;
    // The running diagnostic or sorting program's die table: for each die slot bank x 4 + channel
    // that the tool names, the die of the NAND it uses (packed LUN << 5 | CE << 2 | channel), 0xFF
    // none. Empty when the image lists no die: then each slot is the die of that number.
    std::optional<std::array<u8, 64>> programDies;
    std::vector<u8> errorLog;           // byte 0 count, then 32-byte records; read once
    std::array<u8, 32> loaderBlocks{};  // loader-block masks [channel][bank], bit k = block k
    std::vector<u32> defectList;
    // The SPI flash; empty while erased (reads 0xFF), so that a station of idle drives does not
    // hold 256 KB of 0xFF for each. SpiFlash() gives it whole.
    static constexpr size_t kSpiBytes = 256 * 1024;
    std::vector<u8> spi;
    std::vector<u8> gdpParameters;  // the last 16 KB parameter block
    std::vector<u8> remapImage[2];
    u8 preformatMode = 0;
    u32 preformats = 0;
    u8 precheck[3] = {};
    u32 precheckValue = 0;
    u32 sweepLoops = 0;
    std::vector<u8> sweepPattern;
    std::array<u8, 12> sweepResult{};  // all zero: the dies decide (SimDiagCommands.cpp)
    u8 scanRange = 0;
    std::array<u16, 64> resultBlocks{};  // [channel 0-3][chip enable 0-15], little-endian on the wire
    std::array<u8, 16> vidReply{};
    std::vector<u8> interfacePattern;
    std::array<u8, 16> interfaceResult{};
    std::array<u8, 16> programTimeResult{};
    std::array<u8, 16> n28aResult{};
    std::vector<u8> retryTable;
    u8 sortStop = 0;
    std::vector<u8> sortStatusPages[2] = {std::vector<u8>(16 * 1024), std::vector<u8>(16 * 1024)};

    // ---- System firmware boot from the loader block ----
    // What the firmware knows of its flash: set from the drive's NAND when the drive is made (and
    // when a test replaces the NAND); tests may set the geometry of the tables they write.
    FwTableGeometry fwGeometry;
    // Physical page of each logical page of the loader block.
    std::array<u16, 128> loaderPageMap = [] {
        std::array<u16, 128> m{};
        for (u16 i = 0; i < m.size(); ++i) m[i] = i;
        return m;
    }();
    std::optional<FwTables> fwTables;  // the tables of the last boot from tool-written loader pages
    // The geometry those tables were read by: fwGeometry kept to the dies the booted system
    // parameter page lists in its die map.
    FwTableGeometry fwTablesGeometry;
    std::string bootRefusal;  // why the last boot or program start was refused
    // The head of a loader block has been written: the firmware the drive came with is gone, and
    // from now on only a copy of the loader block or an SPI image boots.
    bool loaderBlocksWritten = false;
    // What the controller knows of the firmware it may boot: the spare bytes of a flash page (its
    // LDPC codeword follows from them; 0: not told), the system firmware file its code must come
    // from and the SDR and DDR operation tables of its flash interface (empty: not compared).
    u32 spareBytes = 0;
    std::vector<u8> systemFirmwareFile;
    // Firmware files the drive was given before the one above (the image a rewrite replaces): code
    // that is one of them whole boots as well, since a rewrite that stops before its erase keeps it.
    std::vector<std::vector<u8>> earlierFirmwareFiles;
    std::vector<u8> nandTableFiles[2];

    // ---- System firmware ----
    std::array<u8, 76> deviceInfo{};
    u8 deviceInfoSet = 0;  // mode bits of the fields a set-device-information command has written
    u8 pld = 0xFF;
    u32 smartClears = 0;
    std::vector<u8> smartSettings;
    u32 eraseAllCount = 0;
    u32 failStatusPolls = 0;  // fault: the next n status polls are refused
    // Called with the running count each time a status poll answers busy (tests use it to stop
    // the port while a drive stays busy).
    std::function<void(u32)> onBusyPoll;
    u32 busyPolls = 0;
};

// The command families (SimModeCommands.cpp, SimDiagCommands.cpp, SimSysCommands.cpp).
void InstallModeCommands(SimDrive& drive);
void InstallDiagnosticCommands(SimDrive& drive);
void InstallSystemFirmwareCommands(SimDrive& drive);

// Starts a long job that ends after ms of virtual time with the given status.
void StartBusyJob(SimDrive& drive, u32 ms, u8 doneStatus);
// Moves the controller to a mode after a jump: IDENTIFY waits bootMs, vendor commands are locked.
void EnterModeAfterJump(SimDrive& drive, ControllerMode mode);
struct NandGeometry;
// The firmware's table geometry of a NAND array: every chip enable of every channel a die of one
// LUN, no extended blocks.
FwTableGeometry FwGeometryOfNand(const NandGeometry& nand);

// Whether the booted system firmware may store data in a physical plane block of a die. A drive
// whose loader block holds no tables written by the tool has no such tables: every block is usable.
bool FwBlockUsable(SimDrive& drive, int channel, int bank, uint32_t planeBlock);

}  // namespace drivesim
