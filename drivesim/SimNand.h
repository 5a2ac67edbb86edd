// The NAND array behind the simulated controller: geometry from the drive's flash type, factory bad
// blocks from its seed, pages that program once until their block is erased, the ECC mode each
// page unit was written with, and reads that fail as uncorrectable. Also the controller's GPIO
// pins and the diagnostic program's error-log records.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "drivesim/SimDrive.h"
#include "drivesim/SimNandUnits.h"

namespace drivesim {

// The geometry of a flash type of the flash list last parsed; the default geometry when the name
// is not there.
NandGeometry GeometryOfFlash(const std::string& flashName);

// A page address: a page command reaches one page row of up to kUnitsPerRow page units.
struct NandPage {
    u8 channel = 0;
    u8 bank = 0;
    u16 block = 0;
    u16 page = 0;
};

enum class NandResult : u8 {
    Ok,
    Erased,             // read: nothing programmed there (the data reads 0xFF)
    Uncorrectable,      // read: the ECC cannot correct the data
    OutOfRange,         // no such channel, bank, block, page or unit
    BadBlock,           // program or erase of a bad block
    AlreadyProgrammed,  // program of a unit that was programmed since its block's erase
};

class NandArray {
public:
    static constexpr u32 kUnitsPerRow = 8;
    static constexpr u8 kEccRaw = 0;  // reads without correction

    NandArray(NandGeometry geometry, u32 seed);
    NandArray(const NandArray&) = delete;
    NandArray& operator=(const NandArray&) = delete;

    const NandGeometry& Geometry() const { return geometry_; }
    u32 RowBytes() const { return kUnitsPerRow * geometry_.UnitBytes(); }

    // Bytes [offset, offset + length) of a page row. Units never programmed read 0xFF; a read
    // with an ECC mode (not raw) of a unit written with another mode, or of a page made
    // uncorrectable, or of a bad block, is uncorrectable. Erased when no unit read was programmed.
    NandResult Read(const NandPage& at, u8 eccMode, u32 offset, u8* out, u32 length) const;
    // Unit `unit` of a page row as Read of the whole unit reports it, without the copy: on Ok,
    // *bytes points at the unit's bytes until the array next changes; otherwise *bytes is null.
    NandResult View(const NandPage& at, u8 eccMode, u32 unit, const u8** bytes) const;
    // Programs bytes of a page row; each unit touched remembers the ECC mode.
    NandResult Program(const NandPage& at, u8 eccMode, u32 offset, const u8* data, u32 length);
    NandResult Erase(u8 channel, u8 bank, u16 block);
    // The firmware's update of a page it keeps in its own code block (it moves the block through
    // an erase; the model spares the other pages that): the bytes of programmed units change, each
    // unit keeps its ECC mode. Erased when a unit touched was never programmed.
    NandResult Rewrite(const NandPage& at, u32 offset, const u8* data, u32 length);

    // A page row as the array holds it, for a drive's saved state: the units programmed since the
    // block's erase (bit u), each one's ECC mode and bytes, and whether reads of the row fail.
    struct StoredRow {
        NandPage at;
        u8 programmed = 0;
        const u8* ecc = nullptr;                // kUnitsPerRow modes
        const u8* units[kUnitsPerRow] = {};     // null: the unit reads 0xFF
        bool uncorrectable = false;
    };
    // Calls f for each page row that holds anything (a programmed unit, or the fault that makes it
    // uncorrectable), in address order: channel, bank, block, page. The pointers hold until the
    // array next changes. Not an access of the firmware's: no read or die access is counted.
    void ForEachStoredRow(const std::function<void(const StoredRow&)>& f) const;

    // Factory bad blocks come from the seed; blocks 0-3 (the code blocks) are always good.
    bool IsBad(u8 channel, u8 bank, u16 block) const;
    void MarkBad(u8 channel, u8 bank, u16 block);
    // The bad blocks of one bank, channel by channel.
    std::vector<u16> BadBlocks(u8 channel, u8 bank) const;

    // Fault: reads of this page fail as uncorrectable until its block is erased.
    void MakeUncorrectable(const NandPage& at);

    u32 ProgramCount() const { return programs_; }
    u32 ReadCount() const { return reads_; }
    u32 EraseCount() const { return erases_; }
    // Reads, programs, erases and bad-block scans that reached one die (channel, bank) so far: a
    // die the firmware was told to leave out must never see any.
    u32 DieAccessCount(u8 channel, u8 bank) const;

private:
    // A page row holds only the units written to it: a row of eight 16 KB units that has one unit
    // programmed costs 16 KB, not 128 KB, and a unit whose bytes another page holds costs nothing.
    struct Row {
        NandUnitRef units[kUnitsPerRow];  // no data: the unit reads 0xFF
        u8 programmed = 0;                // bit u: unit u programmed since the block's erase
        u8 ecc[kUnitsPerRow] = {};
        bool uncorrectable = false;
    };
    // The drive's pool of unit memory, dropped after the rows that hold its units.
    struct PoolHold {
        explicit PoolHold(u32 unitBytes) : pool(NandUnitPool::Make(unitBytes)) {}
        ~PoolHold() { pool->Drop(); }
        PoolHold(const PoolHold&) = delete;
        PoolHold& operator=(const PoolHold&) = delete;
        NandUnitPool* pool;
    };
    bool Valid(const NandPage& at) const;
    bool UnitsInRow(u32 offset, u32 length) const;
    // Stores bytes [in, in + n) of unit `u` of the row over what the unit holds (0xFF when nothing).
    void Store(Row& row, u32 u, u32 in, const u8* data, u32 n);
    void Touch(u8 channel, u8 bank) const { ++dieAccesses_[channel * geometry_.banks + bank]; }
    static u64 Key(const NandPage& at);

    NandGeometry geometry_;
    PoolHold units_;
    // The rows come from the drive's own pool too, not from the heap that every drive thread shares.
    std::pmr::unsynchronized_pool_resource rowMemory_;
    std::pmr::map<u64, Row> rows_{&rowMemory_};
    std::set<u64> bad_;        // Key of page 0 of the block
    std::vector<u8> scratch_;  // a unit being put together from part of a write
    u32 programs_ = 0;
    mutable u32 reads_ = 0;
    u32 erases_ = 0;
    mutable std::vector<u32> dieAccesses_;  // channel x banks + bank
};

// The drive's NAND array, made from its flash type and seed on first use.
NandArray& Nand(SimDrive& drive);
// Replaces the drive's NAND array (tests choose a geometry).
NandArray& ResetNand(SimDrive& drive, NandGeometry geometry, u32 seed);

// The NAND work a drive has done so far (reads, programs, erases); zero before its array is made.
struct NandWork {
    u32 reads = 0, programs = 0, erases = 0;
};
NandWork NandWorkOf(SimDrive& drive);

// GPIO pin n is bit n mod 8 of the controller register at 0xF0000004 + n / 8.
inline constexpr u32 kGpioRegisterBase = 0xF0000004;
void SetGpio(SimDrive& drive, u8 pin, bool on);

// The diagnostic program's error log: a count byte, then the records with the program's spacing.
class GdpErrorLogWriter {
public:
    static constexpr u32 kRecordBytes = 32;
    // One ordinary record.
    void Add(u8 kind, u8 channel, u8 bank, u8 port = 0, u16 param1 = 0, u16 param2 = 0,
             const std::vector<u8>& data = {});
    // Kind 128: the next record starts a byte later.
    void AddFlashSetting();
    // Kind 132 and the record after it that names the mismatched die.
    void AddPairPage(u8 channel, u8 bank);
    // Kind 135 with the chip enables that answered, as (chip enable, channel) pairs; the pairs lie
    // in the records that follow it, which are filler records.
    void AddCeMap(const std::vector<std::pair<u8, u8>>& answered);
    // The log as the program hands it out: count byte first.
    std::vector<u8> Bytes() const;
    u8 Count() const { return count_; }

private:
    u8* Grow(u32 bytes);
    std::vector<u8> records_;
    u8 count_ = 0;
};

// The page commands of the loader and the diagnostic program and the system firmware's page read,
// on the NAND array (SimNandCommands.cpp).
void InstallNandCommands(SimDrive& drive);

}  // namespace drivesim
