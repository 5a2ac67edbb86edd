// The NAND access dialog's commands ("Read/Write/Erase Flash", the row's "CFT" button) on one
// drive that runs the diagnostic program: page reads and writes, block erases, erasing every
// block, the controller RAM, the flash IDs, the flash interface test and the read-retry table.
//
// Every buffer is sized from the flash geometry in use, and a channel, bank, block or page outside
// it is refused before anything is sent. The commands block until the drive answers: the window
// runs them off its thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"

// The geometry the dialog works in.
struct NandAccessGeometry {
    int channels = 0;        // ucChannel
    int banks = 0;           // ucBankNum x LUNs
    int blocks = 0;          // blocks of a bank, with the extended ones
    int pages = 0;           // pages per block
    int sectorsPerPage = 0;  // of a page unit
    size_t PageBytes() const { return static_cast<size_t>(sectorsPerPage) * 512; }
};
// From AP_FlashSet and AP_Flash.
NandAccessGeometry CurrentNandAccessGeometry();

// An address typed into a tab; channel -1 for "ALL" (reads only).
struct NandAddress {
    int channel = 0;
    int bank = 0;
    int block = 0;
    int page = 0;
};
// "" when the address lies inside the geometry, else what to tell the operator.
std::string CheckNandAddress(const NandAccessGeometry& g, const NandAddress& a, bool withPage);

// A numeric entry as the dialog takes it: decimal, or hexadecimal after "0x"; blanks around it
// allowed. Nothing for other text or a value past max.
std::optional<u32> ParseNandEntry(const std::string& text, u32 max);

// The mode byte: the "LDPC rate" index, with 0x10 for "TLC".
u8 NandModeByte(int ldpcIndex, bool tlc);
struct ReadOptions {
    bool scramble = true, advanced = false, allPage = false, errBit = false, retry = false;
    u8 Byte() const;
};

enum class Lamp { Silver, Green, Red };

struct ReadPageRequest {
    NandAddress address;  // channel -1: every channel of the flash
    int ldpcIndex = 0;
    bool tlc = false;
    ReadOptions options;
    u8 retryIndex = 0;
};
struct ChannelPage {
    int channel = 0;
    std::vector<u8> page;  // what the drive returned
};
struct NandCommandResult {
    std::string refusal;  // set: nothing was sent
    Lamp lamp = Lamp::Silver;
    std::vector<std::string> memo;   // lines for the tab's memo
    std::vector<ChannelPage> pages;  // pages to show, in the grid of their channel (or the tab's)
    bool ok = false;
};
NandCommandResult ReadPage(u8 port, const NandAccessGeometry& g, const ReadPageRequest& r);

struct WritePageRequest {
    NandAddress address;
    u8 pattern = 0x55;
    int ldpcIndex = 1;
    bool tlc = false;
    bool scramble = true, advanced = false, allPage = false;
};
// Programs the page with the pattern and reads it back (the page read back in pages[0]).
NandCommandResult WritePage(u8 port, const NandAccessGeometry& g, const WritePageRequest& r);

struct EraseBlockRequest {
    NandAddress address;  // page unused
    bool advanced = false;
    int readLdpcIndex = 0;  // of the "Read page" tab, without the TLC bit
    bool readScramble = true;
};
// Erases the block and reads its page 0 back (in pages[0]).
NandCommandResult EraseBlock(u8 port, const NandAccessGeometry& g, const EraseBlockRequest& r);
// Erases every block of the drive.
NandCommandResult EraseAllBlocks(u8 port);
// The first 4096 bytes of controller RAM (pages[0]).
NandCommandResult ReadSram(u8 port);

// One line of the "Flash ID" list: the bank's position, the channel and the first seven ID bytes.
struct FlashIdRow {
    int bank = 0;
    int channel = 0;
    std::array<u8, 7> id{};
};
struct FlashIdResult {
    bool moduleRead = false;
    std::vector<FlashIdRow> rows;
    bool complete = false;  // every ID read
};
FlashIdResult GetFlashIds(u8 port, bool enSdml);

// The flash interface test ("Nand Sweep" tab, Start).
struct InterfaceTestRequest {
    u16 block = 0, page = 0;
    u32 loops = 0;
    u8 mode = 0;  // 0 Read, 1 Write, 2 Read / Write
    std::filesystem::path pattern;
    u32 maxBusyPolls = 600;  // one a second: ten minutes
};
struct InterfaceTestResult {
    bool started = false;
    bool finished = false;
    std::string why;                 // why no result was printed
    std::vector<std::string> memo2;  // the result lines
    std::vector<std::string> memo3;
};
InterfaceTestResult RunInterfaceTest(u8 port, const NandAccessGeometry& g, const InterfaceTestRequest& r);
// The result lines of a result sector.
std::vector<std::string> InterfaceResultLines(const u8* sector, int channels, int banks);

// Sends the read-retry table of the sorting settings file; false when the file cannot be read
// or the drive refuses the table.
bool LoadRetryTable(u8 port, const std::string& sortSettingsFile);

// The byte grid's cells: a row's offset, a byte in hexadecimal and as a character.
std::string HexGridOffset(size_t offset, int digits);
std::string HexGridByte(u8 b);
std::string HexGridChar(u8 b);
