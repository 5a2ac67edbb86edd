// What the RDT program leaves on a simulated drive when its run ends: in the result block of every
// (channel, chip enable) pair it names, the pair's own bad-block table and the results of the whole drive
// (the die records of every die, the error records, the factory-bad-block bitmap of every pair, the run
// information), with the pair's own tags on its mark page and the pair's own worst error bits on its ECC
// page. Tests shape it freely: dies skipped by the program, more error records than 255, hostile tags, pages
// that cannot be read, blocks the program never finished.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KQLib/records/KQTypes.h"
#include "drivesim/SimDrive.h"

namespace drivesim {

// Result-block page slots the RDT program writes.
inline constexpr int kRdtBbTableSlot = 0;
inline constexpr int kRdtMarkSlot = 2;
inline constexpr int kRdtFirstErrorSlot = 3;
inline constexpr int kRdtFirstFactorySlot = 7;
inline constexpr int kRdtWholeInfoSlot = 15;
inline constexpr int kRdtDieInfoSlot = 16;
inline constexpr int kRdtEccSlot = 17;
inline constexpr int kRdtEndSlot = 19;

// One 48-byte record of the die-info page.
struct SimRdtDie {
    u8 channel = 0, bank = 0;
    bool hasResult = true;  // bit 7 of the position byte
    u8 result = 0;          // bResult
    std::array<u8, 7> flashId = {0x2C, 0xA4, 0x64, 0x32, 0xAA, 0x04, 0x00};
    u16 badBlocks = 0, uniqueNumber = 0, eccFail = 0, programFail = 0, eraseFail = 0, factoryBad = 0;
    std::array<u16, 4> planeBad{};
    u8 feature = 0, tEraseSlc = 0, tErase = 0;
    u16 slcUncorrectable = 0, tProgSlc = 0, tReadSlc = 0, tProg = 0, tRead = 0;
};

// One 16-byte error record.
struct SimRdtError {
    u8 bank = 0, channel = 0, planes = 1, type = 0;
    u16 page = 0, unit = 0;
    u8 errorBits = 0, action = 0;
    bool slc = false;
    u8 readLoop = 0, thermal = 0;
    u16 errorLoop = 0;
    u32 time = 0;  // 1/400 s
};

// A pair whose result block the program wrote.
struct SimRdtPair {
    u8 channel = 0, bank = 0;
    u16 block = 0;
    // bank, channel, die ordinal; default: the pair's own (the ordinal of the record that names the
    // pair, one past the records when none does)
    std::optional<std::array<u8, 3>> tags;
    bool noMark = false;       // its mark page lacks "SORT"
    bool noEnd = false;        // the program never wrote its end page
    std::set<int> unreadable;  // slots that read uncorrectable
    std::vector<u8> eccWorst;  // worst error bits per block; empty: no ECC page
    // Its bad-block table: entries of (block unit, bad-plane mask). Default: the bad blocks of the
    // record its mark's die tag names, plane by plane (unit k holds plane p's when k < its count), so
    // that record and table agree.
    std::optional<std::vector<std::pair<u16, u8>>> badTable;
};

struct SimRdtResult {
    // Run information.
    std::string serial = "RDT0000001";
    std::string version = "RD1234";  // 6-9 characters, then 0xAA
    u8 driveResult = 0;
    u32 runTime = 0;  // 1/400 s
    u16 maxBadPerPlane = 40, maxBadPerDie = 148, maxReadFail = 40, pgFailPerPlane = 40,
        eraseFailPerPlane = 40;
    u16 allBadPerDrive = 0, programBadPerDrive = 0, eraseBadPerDrive = 0;
    std::map<u8, u8> dieResults;  // per-die result bytes by die ordinal
    u8 nativeTh = 60, slcTh = 40, openCardTemp = 35, retryIndex = 0, lastFailLoop = 0;
    u16 tsad = 0x1234;
    bool inherit = false;
    std::vector<std::pair<i8, u16>> sfr;
    std::array<u8, 1020> setting{};  // the RDT settings record as the program ran it
    std::string toolVersion = "MPT0000001", diagVersion = "GDP00001", text16 = "SIMULATED-RDT-01";
    // Drive totals of the mark page.
    u32 badBlocks = 0, eccFail = 0, programFail = 0, eraseFail = 0, factoryBad = 0;

    std::vector<SimRdtDie> dies;  // in die-ordinal order
    bool dieListEnd = true;       // a 0xAA record after the last die
    std::vector<SimRdtError> errors;
    int errorPages = -1;                  // pages holding the records; -1: as many as they need (at most 4)
    std::optional<u16> storedErrorPages;  // the mark page's count when it should differ
    std::map<size_t, u8> factoryBytes;    // bytes of the factory bitmap area by offset
    int factoryPages = 1;

    std::vector<SimRdtPair> pairs;
};

// Programs every named pair's result block and enters it in the scan's table.
bool WriteRdtResult(SimDrive& drive, const SimRdtResult& result, std::string& error);

// The station statements of the RDT program's results, gathered per drive:
//   rdtrun serial=RDT01 time=<1/400 s> maxbbdie= maxbbplane= maxreadfail= pgfail= efail= allbad=
//   rdtdie ch= bank= [result=] [tbb=] [ecc=] [pf=] [ef=] [fbb=] [p0= p1= p2= p3=] [noresult]
//   rdterror ch= bank= [type=] [planes=] [unit=] [page=] [bits=] [action=] [slc=1] [count=]
//   rdtfactory at=<byte offset> byte=<value>
//   rdtblock ch= bank= block= [nomark] [noend]
// "rdtblock" writes the pair's result block with the dies, records and bitmap of the lines before
// it; the per-die result bytes follow the dies' results.
bool ApplyRdtStatement(SimDrive& drive, const std::string& word, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& keys, std::string& error);
bool IsRdtStatement(const std::string& word);

}  // namespace drivesim
