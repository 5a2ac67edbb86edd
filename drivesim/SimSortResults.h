// What earlier passes left on a simulated drive's NAND: the sorting firmware's result block of
// each die (bad-block table, mark, whole-information and die-information pages, written with ECC
// mode 2, and the block numbers the diagnostic program's result-block scan reports), and the code
// block of an earlier production run (a system firmware or an RDT program image with its IDENTIFY
// data, flash timing, MP information and erase-count pages). A station description sets them with
// "sortrun", "sortdie" and "prevfw" statements; tests call the writers directly.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "drivesim/SimDrive.h"
#include "drivesim/SimSortDetail.h"

namespace drivesim {

// Logical result-block pages (positions in the drive's page map).
inline constexpr int kSortBadTablePage = 0;
inline constexpr int kSortMarkPage = 2;
inline constexpr int kSortWholeInfoPage = 15;
inline constexpr int kSortDieInfoPage = 16;
inline constexpr int kMpInfoPage = 24;
inline constexpr int kEraseCountPage = 25;  // and 26
inline constexpr int kCodeFirstPage = 54;   // code pages 54-73 of a code block
inline constexpr u8 kSortEcc = 2;
inline constexpr u8 kCodeEcc = 1;

// What the sorting run as a whole recorded: every die's whole-information page holds it.
struct SimSortRun {
    u8 result = 0;  // bResult: 0x01 ECC, 0x02 bad blocks per plane, 0x04 program, 0x08 erase, ...
    u16 maxBadPerPlane = 40;
    u16 maxBadPerDie = 80;
    u16 maxReadFail = 10;
    u16 pgFailPerPlane = 5;
    u16 eraseFailPerPlane = 5;
    u16 maxTemp = 45;        // degrees C
    u16 allBadPerDrive = 0;  // not 0: the drive was sorted as "BBB"
    u16 programBadPerDrive = 0;
    u16 eraseBadPerDrive = 0;
    u8 errorBits[2] = {40, 60};
    u16 totalBlocks = 1000;
    u16 slcBlocks = 100;
    u8 runSortingMode = 0;                      // 0 classic, 1 connect, 6 SPI
    u32 ioDelay[2] = {0x03030505, 0x04040606};  // the timing the run found, in its DPD block
    std::string serial = "SIMSORT0001";         // the drive's serial number as the program recorded it
    u32 runTime = 1440000;                      // 1/400 s
    std::string version = "RV0102";             // 6 to 9 characters
    std::string toolVersion = "MPT1.0.20A", diagVersion = "GDP01.07", versionText = "FENMORA-SORT-V01";
    u8 openCardTemp = 31, retryIndex = 3;
    std::vector<std::pair<i8, u16>> sfr = {{1, 0x1234}, {-2, 0x00FF}};
};

// One die's result block.
struct SimSortDie {
    u8 channel = 0;
    u8 bank = 0;  // chip enable (x LUNs)
    u16 block = 0;
    int tagDie = -1;                            // index in the die-information page; -1: the next free one
    std::vector<std::pair<u16, u8>> badBlocks;  // bad-table entries: block, plane mask
    // Fault: the die record's plane counts as a program wrote them that counted otherwise than its
    // table (the record's total is their sum); unset, the record counts the table's entries.
    std::optional<std::array<u16, 4>> recordPlanes;
    u32 tbb = 0, ecc = 0, pf = 0, ef = 0, fbb = 0;
    u8 testResult = 0;     // the die's RDT test result in the whole-information page (0 pass)
    bool lost = false;     // the scan reports block 0: the result block cannot be found
    bool damaged = false;  // its pages read uncorrectable
    // Faults: its mark page lacks "SORT" (a block the program never finished marking); the program
    // never wrote the block's end page; the die-information page's records end before the die's own.
    bool unsignedMark = false;
    bool noEnd = false;
    bool noRecord = false;
    // Not on the NAND when the drive comes up: its sorting program writes the block (erased first)
    // each time it starts, as a real one writes its results while it runs.
    bool onRun = false;
    std::vector<SimErrorRecord> errors;  // the error pages' records (other dies' too)
    std::vector<u16> factoryBad;         // this die's factory-bad blocks
    std::vector<u8> eccBits;             // worst error bits of its first blocks
    std::array<u8, 7> flashId = {0x89, 0xD7, 0x98, 0x3A, 0x00, 0x00, 0x00};
    u8 tEraseSlc = 3, tErase = 9;
    u16 tProgSlc = 210, tReadSlc = 45, tProg = 1650, tRead = 80;
};

// Programs the die's result-block pages and enters its block in the scan's table.
bool WriteSortDie(SimDrive& drive, const SimSortRun& run, SimSortDie die, std::string& error);

// Keeps a die (onRun) for the drive's sorting program to write when it starts: its tag is given
// now, its block stays out of the scan's table until then.
bool KeepSortDieForRun(SimDrive& drive, const SimSortRun& run, SimSortDie die, std::string& error);
// The sorting program started: it erases and writes the result block of every die kept for it, each
// start recording a run time one second longer than the start before (from the run time of its
// "sortrun" line), so that no two runs leave the same whole-information page. False (error set)
// when a block could not be written; the other dies are written all the same.
bool WriteRunResultBlocks(SimDrive& drive, std::string& error);

// The sorting program's status reply pages 1-5 (page 0 is the status itself): page 1 the die
// records of every die it wrote a result block for, in die-ordinal order, ended by 0xAA; pages 2-5
// together the factory-bad-block bitmap of its NAND, one 784-byte region per (channel, bank) at
// (16 x channel + bank) x 784, bit b % 8 of byte b / 8 set for a factory-bad block b. False for a
// page index over 5.
bool SortStatusPage(SimDrive& drive, u8 index, u8* out, size_t length);

// A firmware an earlier production run left in a code block.
struct SimPreviousFirmware {
    bool rdt = false;  // an RDT (sorting) program; else a system firmware
    u8 channel = 0;
    u8 bank = 0;
    u16 block = 0;  // code block 0-3
    int slot = kCodeFirstPage;
    std::string serial = "PREV0001";
    std::string model = "Fenmora SSD";
    std::array<u8, 8> wwn = {0x50, 0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD};  // IDENTIFY words 108-111
    u32 ioDelay[2] = {0x01020304, 0x05060708};
    bool mpInfo = true;       // system firmware: an MP information page in the block
    bool eraseCounts = true;  // system firmware: the two erase-count pages
};
bool WritePreviousFirmware(SimDrive& drive, const SimPreviousFirmware& fw, std::string& error);

// The station statements: "sortrun key=value ..." sets what later "sortdie" lines write;
// "sortdie ch= bank= block= [bad=blk:mask,...] [tbb= ecc= pf= ef= fbb= tag= result=] [lost] [damaged]
// [nomark] [noend] [norecord] [onrun]";
// "sortrun serial=" the serial number of the whole-information pages; "sortrun status=" sets the sorting
// status the program reports, "busy=1" keeps it busy for ever; "prevfw sys|rdt ch= bank= block= [slot=]
// [serial=] [model=]".
bool ApplySortStatement(SimDrive& drive, const std::string& word, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& keys, std::string& error);

}  // namespace drivesim
