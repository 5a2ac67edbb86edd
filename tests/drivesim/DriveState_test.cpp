// A simulated drive's state kept between program starts: what a drive held comes back whole, a
// state file that is not whole or not the drive's own is refused, and a station with a state
// folder saves and reopens its drives.
#include "drivesim/DriveState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "KQLib/records/KQProtocol.h"
#include "KQLib/records/VcOpcodes.h"
#include "TestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimPageFaults.h"
#include "drivesim/StationState.h"
#include "drivesim/StationTopology.h"

namespace {

using namespace drivesim;

DriveConfig SmallDrive(const std::string& serial = "KEEP0001") {
    DriveConfig c;
    c.serial = serial;
    c.sectors = 4096;
    c.seed = 5;
    NandGeometry g;
    g.channels = 2;
    g.banks = 1;
    g.blocks = 64;
    g.pagesPerBlock = 16;
    g.sectorsPerPage = 2;  // 1 KB units
    c.nand = g;
    return c;
}

std::vector<u8> DriveStatePattern(u32 bytes, u8 seed) {
    std::vector<u8> v(bytes);
    for (u32 i = 0; i < bytes; ++i) v[i] = static_cast<u8>(seed + i * 7);
    return v;
}

struct Unit {
    NandPage at;
    u32 unit;
    u8 ecc;
};
// Units in a code block, in a data block from its first page on, raw (ECC 0) and with modes that
// change from unit to unit.
const Unit kUnits[] = {{{0, 0, 0, 0}, 0, 3},  {{0, 0, 0, 0}, 1, 3},    {{0, 0, 0, 2}, 5, 7},
                       {{0, 0, 1, 1}, 1, 0},  {{1, 0, 3, 15}, 7, 9},   {{1, 0, 10, 0}, 2, 3},
                       {{1, 0, 10, 9}, 0, 4}, {{0, 0, 40, 0}, 6, 0xFF}};

u32 UnitBytes(SimDrive& d) {
    return Nand(d).Geometry().UnitBytes();
}

// A block past the code blocks that the drive's seed did not make bad.
u16 DriveStateGoodBlock(SimDrive& d) {
    u16 block = 12;
    while (Nand(d).IsBad(0, 0, block)) ++block;
    return block;
}

void Fill(SimDrive& d) {
    NandArray& nand = Nand(d);
    for (const Unit& u : kUnits)
        ASSERT_EQ(nand.Program(u.at, u.ecc, u.unit * UnitBytes(d),
                               DriveStatePattern(UnitBytes(d), u.ecc).data(), UnitBytes(d)),
                  NandResult::Ok);
    nand.MarkBad(1, 0, 30);
    nand.MakeUncorrectable({0, 0, 11, 0});
    const std::vector<u8> sector = DriveStatePattern(kSectorBytes, 0x40), zeros(kSectorBytes);
    d.WriteSectors(7, 1, sector.data());
    d.WriteSectors(4095, 1, sector.data());
    d.WriteSectors(8, 1, zeros.data());
    ControllerState& s = d.State<ControllerState>();
    s.deviceInfo[0] = 'Q';
    s.deviceInfo[75] = 0x5A;
    s.deviceInfoSet = 0x0F;
    s.pld = 2;
    s.defectList = {17, 99};
    s.smartSettings = {1, 2, 3};
    s.smartClears = 4;
    s.spi.assign(ControllerState::kSpiBytes, 0xFF);
    s.spi[12] = 0x34;
}

TEST(DriveState, WhatTheDriveHeldComesBackWhole) {
    SimDrive a(SmallDrive());
    Fill(a);
    const std::string bytes = SaveDriveState(a);

    SimDrive b(SmallDrive());
    // What the station description wrote on a block is replaced by what the drive held.
    const std::vector<u8> other = DriveStatePattern(UnitBytes(b), 1);
    const u16 free = DriveStateGoodBlock(b);
    ASSERT_EQ(Nand(b).Program({0, 0, free, 0}, 3, 0, other.data(), UnitBytes(b)), NandResult::Ok);
    std::string why;
    ASSERT_TRUE(LoadDriveState(b, bytes, why)) << why;

    NandArray& nand = Nand(b);
    std::vector<u8> data(UnitBytes(b));
    for (const Unit& u : kUnits) {
        SCOPED_TRACE(testing::Message()
                     << "block " << u.at.block << " page " << u.at.page << " unit " << u.unit);
        EXPECT_EQ(nand.Read(u.at, u.ecc, u.unit * UnitBytes(b), data.data(), UnitBytes(b)), NandResult::Ok);
        EXPECT_EQ(data, DriveStatePattern(UnitBytes(b), u.ecc));
        const u8 otherMode = u.ecc == 1 ? 2 : 1;
        EXPECT_EQ(nand.Read(u.at, otherMode, u.unit * UnitBytes(b), data.data(), 1),
                  NandResult::Uncorrectable);
        // Programmed once since the erase: a second program is refused, as on the first drive.
        EXPECT_EQ(nand.Program(u.at, u.ecc, u.unit * UnitBytes(b), data.data(), UnitBytes(b)),
                  NandResult::AlreadyProgrammed);
    }
    EXPECT_EQ(nand.Read({0, 0, 0, 0}, 3, 2 * UnitBytes(b), data.data(), 1), NandResult::Erased);
    EXPECT_EQ(nand.Read({0, 0, free, 0}, 3, 0, data.data(), 1), NandResult::Erased);
    EXPECT_TRUE(nand.IsBad(1, 0, 30));
    EXPECT_EQ(nand.Read({0, 0, 11, 0}, NandArray::kEccRaw, 0, data.data(), 1), NandResult::Uncorrectable);

    std::vector<u8> sector(kSectorBytes);
    for (u64 lba : {7, 4095}) {
        b.ReadSectors(lba, 1, sector.data());
        EXPECT_EQ(sector, DriveStatePattern(kSectorBytes, 0x40)) << lba;
    }
    b.ReadSectors(8, 1, sector.data());
    EXPECT_EQ(sector, std::vector<u8>(kSectorBytes));

    const ControllerState &s = b.State<ControllerState>(), &was = a.State<ControllerState>();
    EXPECT_EQ(s.deviceInfo, was.deviceInfo);
    EXPECT_EQ(s.deviceInfoSet, 0x0F);
    EXPECT_EQ(s.pld, 2);
    EXPECT_EQ(s.defectList, was.defectList);
    EXPECT_EQ(s.smartSettings, was.smartSettings);
    EXPECT_EQ(s.smartClears, 4u);
    EXPECT_EQ(s.spi, was.spi);

    // The three units written alike (ECC mode 3, the same bytes) are kept in the file once.
    const std::vector<u8> alike = DriveStatePattern(UnitBytes(a), 3);
    const std::string_view pattern(reinterpret_cast<const char*>(alike.data()), alike.size());
    size_t kept = 0;
    for (size_t at = bytes.find(pattern); at != std::string::npos; at = bytes.find(pattern, at + 1)) ++kept;
    EXPECT_EQ(kept, 1u);
}

// A drive with nothing downloaded is not powered on again: it stays in the mode it was saved in.
TEST(DriveState, ADriveWithNothingDownloadedKeepsItsMode) {
    SimDrive a(SmallDrive());
    a.SetMode(ControllerMode::Diagnostic);
    SimDrive b(SmallDrive());
    std::string why;
    ASSERT_TRUE(LoadDriveState(b, SaveDriveState(a), why)) << why;
    EXPECT_EQ(b.Mode(), ControllerMode::Diagnostic);
}

// Once the tool has written a loader block, the factory firmware is gone: a drive whose copies a
// cut erased comes back in its loader at the next start, not with the firmware and serial number
// of the station file. A file of an older version, which did not keep this, tells it by a
// loader-block head still on the NAND.
TEST(DriveState, ADriveWhoseLoaderBlocksTheToolWroteNeverBootsItsFactoryFirmwareAgain) {
    const struct {
        const char* name;
        bool written;      // the tool wrote a loader block before
        bool head;         // a loader-block head is still on the NAND
        int version;       // of the file loaded: 5 as saved now, 4, 3 or 2 an older one
        bool wantWritten;  // what the loaded drive knows
        ControllerMode mode;
    } cases[] = {
        {"the copies erased by a cut", true, false, 5, true, ControllerMode::Loader},
        {"a head left by a cut", true, true, 5, true, ControllerMode::Loader},
        {"never written", false, false, 5, false, ControllerMode::Diagnostic},
        {"a version 4 file, the copies erased by a cut", true, false, 4, true, ControllerMode::Loader},
        {"a version 3 file, the copies erased by a cut", true, false, 3, true, ControllerMode::Loader},
        {"a version 3 file with a head on the NAND", true, true, 3, true, ControllerMode::Loader},
        {"an older file with a head on the NAND", true, true, 2, true, ControllerMode::Loader},
        {"an older file with nothing on the NAND", false, false, 2, false, ControllerMode::Diagnostic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimDrive a(SmallDrive());
        a.State<ControllerState>().loaderBlocksWritten = c.written;
        if (c.head) {
            std::vector<u8> head(UnitBytes(a), 0xAA);
            std::memcpy(head.data(), "LDBK BLOCKS V00", 16);
            ASSERT_EQ(Nand(a).Program({1, 0, 2, 0}, NandArray::kEccRaw, 0, head.data(), UnitBytes(a)),
                      NandResult::Ok);
        }
        a.SetMode(ControllerMode::Diagnostic);  // where the cut found it
        std::string bytes = SaveDriveState(a);
        // Before "END\n": the flag (from version 3 on), the empty list of units that repeat
        // another's bytes (version 4), then the NAND's seed (version 5).
        if (c.version < 5) {
            bytes[6] = static_cast<char>('0' + c.version);
            bytes.erase(bytes.size() - 8, 4);
        }
        if (c.version < 4) bytes.erase(bytes.size() - 8, 4);
        if (c.version < 3) bytes.erase(bytes.size() - 5, 1);
        SimDrive b(SmallDrive());
        std::string why;
        ASSERT_TRUE(LoadDriveState(b, bytes, why)) << why;
        EXPECT_EQ(b.State<ControllerState>().loaderBlocksWritten, c.wantWritten);
        EXPECT_EQ(b.Mode(), c.mode) << b.State<ControllerState>().bootRefusal;
    }
}

TEST(DriveState, AFileNotWholeOrNotTheDrivesOwnIsRefused) {
    SimDrive a(SmallDrive());
    Fill(a);
    const std::string bytes = SaveDriveState(a);
    DriveConfig otherNand = SmallDrive();
    otherNand.nand->blocks = 128;
    DriveConfig otherSize = SmallDrive();
    otherSize.sectors = 8192;
    // A drive that answers the same factory serial number with other NAND (another seed).
    DriveConfig sameSerial = SmallDrive();
    sameSerial.seed = SmallDrive().seed + 1;
    struct Case {
        const char* name;
        std::string bytes;
        DriveConfig drive;
    };
    const Case cases[] = {
        {"empty", "", SmallDrive()},
        {"another kind of file", "[Setting]\nToolMode=3\n", SmallDrive()},
        {"cut short", bytes.substr(0, bytes.size() - 1), SmallDrive()},
        {"cut in the NAND pages", bytes.substr(0, bytes.size() / 2), SmallDrive()},
        {"with bytes after its end", bytes + "x", SmallDrive()},
        {"of another drive", bytes, SmallDrive("KEEP0002")},
        {"of another NAND", bytes, otherNand},
        {"of another capacity", bytes, otherSize},
        {"of another drive with the same serial number", bytes, sameSerial},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDrive b(c.drive);
        const std::vector<u8> mark = DriveStatePattern(UnitBytes(b), 9);
        const u16 free = DriveStateGoodBlock(b);
        ASSERT_EQ(Nand(b).Program({0, 0, free, 0}, 3, 0, mark.data(), UnitBytes(b)), NandResult::Ok);
        std::string why;
        EXPECT_FALSE(LoadDriveState(b, c.bytes, why));
        EXPECT_FALSE(why.empty());
        // Untouched: the drive is as the station description made it.
        std::vector<u8> data(UnitBytes(b));
        EXPECT_EQ(Nand(b).Read({0, 0, free, 0}, 3, 0, data.data(), UnitBytes(b)), NandResult::Ok);
        EXPECT_EQ(Nand(b).Read({0, 0, 0, 0}, 3, 0, data.data(), 1), NandResult::Erased);
        EXPECT_EQ(b.WrittenSectorCount(), 0u);
        EXPECT_EQ(b.State<ControllerState>().deviceInfoSet, 0);
    }
}

TEST(StationState, TheStatementNamesOneFolder) {
    struct Case {
        const char* text;
        bool ok;
        const char* folder;
    };
    const Case cases[] = {
        {"seed 1\nstate kept\nport sata\n", true, "kept"},
        {"state kept   # beside the file\n", true, "kept"},
        {"state \"my drives\" # quoted\n", true, "my drives"},
        {"\tstate /var/tmp/x\n", true, "/var/tmp/x"},
        {"port sata\n", true, ""},
        {"statement x\n", true, ""},  // not the statement: left for the station's own parser
        {"state\n", false, ""},
        {"state # nothing\n", false, ""},
        {"state \"open\n", false, ""},
        {"state \"a\" b\n", false, ""},
        {"state a\nstate b\n", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string rest, folder, error;
        EXPECT_EQ(SplitStateStatement(c.text, &rest, &folder, &error), c.ok) << error;
        if (!c.ok) {
            EXPECT_EQ(error.rfind("line ", 0), 0u) << error;
            continue;
        }
        EXPECT_EQ(folder, c.folder);
        // The statement's line stays as a blank line, so the line numbers of the others stay.
        const std::string text = c.text;
        EXPECT_EQ(std::count(rest.begin(), rest.end(), '\n'), std::count(text.begin(), text.end(), '\n'));
    }
}

// A station with a state folder: the first opening starts every drive fresh and says so; what a
// drive held when the station was saved is there at the next opening; a broken file starts only
// its own drive fresh.
TEST(StationState, AStationKeepsItsDrivesBetweenOpenings) {
    testsupport::TempDir dir;
    const std::string description =
        "state kept\n"
        "nand channels=1 ces=1 luns=1 blocks=16 pages=8 pagekb=4 planes=1\n"
        "port sata\ndrive serial=KEPT01 sectors=2048\n"
        "port sata\ndrive serial=KEPT02 sectors=2048\n";
    testsupport::WriteFile(dir / "station.txt", description);
    const std::vector<u8> sector = DriveStatePattern(kSectorBytes, 3);
    std::string error;
    {
        auto sim = SimulatedStation::Load(dir / "station.txt", &error);
        ASSERT_TRUE(sim) << error;
        EXPECT_EQ(sim->StateFolder(), dir / "kept");
        ASSERT_EQ(sim->StateNotes().size(), 2u);
        for (const StateNote& note : sim->StateNotes()) {
            EXPECT_FALSE(note.problem);
            EXPECT_NE(note.text.find("starts fresh"), std::string::npos) << note.text;
        }
        for (int port : {0, 1}) sim->station().Port(port).Drive()->WriteSectors(100 + port, 1, sector.data());
        ASSERT_TRUE(sim->SaveState(&error)) << error;
    }
    std::vector<u8> read(kSectorBytes);
    {
        auto sim = SimulatedStation::Load(dir / "station.txt", &error);
        ASSERT_TRUE(sim) << error;
        EXPECT_TRUE(sim->StateNotes().empty());
        for (int port : {0, 1}) {
            sim->station().Port(port).Drive()->ReadSectors(100 + port, 1, read.data());
            EXPECT_EQ(read, sector) << port;
        }
    }
    // The file of port 1 is cut (a copy gone wrong): only that drive starts fresh, and says why.
    const std::string kept = testsupport::ReadFile(dir / "kept" / StateFileName(1));
    testsupport::WriteFile(dir / "kept" / StateFileName(1), kept.substr(0, kept.size() - 10));
    auto sim = SimulatedStation::Load(dir / "station.txt", &error);
    ASSERT_TRUE(sim) << error;
    ASSERT_EQ(sim->StateNotes().size(), 1u);
    EXPECT_EQ(sim->StateNotes()[0].port, 1);
    EXPECT_TRUE(sim->StateNotes()[0].problem);
    EXPECT_NE(sim->StateNotes()[0].text.find("KEPT02"), std::string::npos) << sim->StateNotes()[0].text;
    sim->station().Port(0).Drive()->ReadSectors(100, 1, read.data());
    EXPECT_EQ(read, sector);
    EXPECT_EQ(sim->station().Port(1).Drive()->WrittenSectorCount(), 0u);
}

// A page write (raw, one 4 KB unit at offset 0) or block erase sent to the drive as its loader
// receives it; false when the drive refuses it.
bool DriveStateSend(SimDrive& d, bool erase, u16 block, u16 page = 0) {
    std::array<u8, kSectorBytes> b{};
    b[2] = erase ? vc_op::kEraseBlock : vc_op::kWritePage;
    b[5] = static_cast<u8>(block >> 8);
    b[6] = static_cast<u8>(block);
    b[7] = static_cast<u8>(page >> 8);
    b[8] = static_cast<u8>(page);
    b[kVcWritePageMaskAt] = 0x01;
    std::vector<u8> data(4096, 0x3C);
    VendorCommand c{b.data(), static_cast<u32>(b.size()), false, erase ? nullptr : data.data(),
                    erase ? 0u : static_cast<u32>(data.size())};
    const VendorHandler* h = d.FindVendor(c.Opcode(), erase ? DataPhase::None : DataPhase::Out, &c);
    return h && h->run(d, c);
}

// A cut of the station file: the drive loses its power at its n-th page write (or block erase)
// since the station opened, and every later write and erase fails; the cut happens once, and the
// kept drive remembers it; another cut in the file is a new one.
TEST(StationState, AStationCutHappensOnceAndTheKeptDriveRemembersIt) {
    testsupport::TempDir dir;
    const std::string drives =
        "state kept\n"
        "nand channels=1 ces=1 luns=1 blocks=16 pages=8 pagekb=4 planes=1\n"
        "port sata\ndrive serial=CUT01 sectors=2048 mode=loader\ncut write=3\n"
        "port sata\ndrive serial=CUT02 sectors=2048 mode=loader\ncut erase=2\n";
    testsupport::WriteFile(dir / "station.txt", drives);
    std::string error;
    {
        auto sim = SimulatedStation::Load(dir / "station.txt", &error);
        ASSERT_TRUE(sim) << error;
        SimDrive& writes = *sim->station().Port(0).Drive();
        SimDrive& erases = *sim->station().Port(1).Drive();
        EXPECT_TRUE(DriveStateSend(writes, false, 5, 0));
        EXPECT_TRUE(DriveStateSend(writes, false, 5, 1));
        EXPECT_FALSE(DriveStateSend(writes, false, 5, 2));
        EXPECT_FALSE(DriveStateSend(writes, false, 5, 3));
        EXPECT_FALSE(DriveStateSend(writes, true, 6));
        u8 byte = 0;
        EXPECT_EQ(Nand(writes).Read({0, 0, 5, 1}, NandArray::kEccRaw, 0, &byte, 1), NandResult::Ok);
        EXPECT_EQ(Nand(writes).Read({0, 0, 5, 2}, NandArray::kEccRaw, 0, &byte, 1), NandResult::Erased);
        // The erase at the cut reaches the block: nothing of it is left.
        EXPECT_TRUE(DriveStateSend(erases, false, 7, 0));
        EXPECT_TRUE(DriveStateSend(erases, true, 6));
        EXPECT_FALSE(DriveStateSend(erases, true, 7));
        EXPECT_EQ(Nand(erases).Read({0, 0, 7, 0}, NandArray::kEccRaw, 0, &byte, 1), NandResult::Erased);
        EXPECT_FALSE(DriveStateSend(erases, false, 8, 0));
        ASSERT_TRUE(sim->SaveState(&error)) << error;
    }
    {
        auto sim = SimulatedStation::Load(dir / "station.txt", &error);
        ASSERT_TRUE(sim) << error;
        for (int port : {0, 1}) {
            SimDrive& d = *sim->station().Port(port).Drive();
            for (u16 page = 0; page < 4; ++page) EXPECT_TRUE(DriveStateSend(d, false, 9, page)) << port;
            for (u16 block : {10, 11, 12}) EXPECT_TRUE(DriveStateSend(d, true, block)) << port;
        }
        ASSERT_TRUE(sim->SaveState(&error)) << error;
    }
    // Another count in the file is another cut.
    std::string moved = drives;
    moved.replace(moved.find("write=3"), 7, "write=2");
    testsupport::WriteFile(dir / "station.txt", moved);
    auto sim = SimulatedStation::Load(dir / "station.txt", &error);
    ASSERT_TRUE(sim) << error;
    SimDrive& writes = *sim->station().Port(0).Drive();
    EXPECT_TRUE(DriveStateSend(writes, false, 13, 0));
    EXPECT_FALSE(DriveStateSend(writes, false, 13, 1));
    EXPECT_TRUE(DriveStateSend(*sim->station().Port(1).Drive(), true, 13));
}

TEST(StationState, ACutNamesItsDriveAndOneCount) {
    const char* const bad[] = {
        "cut write=3\n",
        "port sata\ndrive serial=A1 sectors=2048\ncut write=0\n",
        "port sata\ndrive serial=A1 sectors=2048\ncut write=x\n",
        "port sata\ndrive serial=A1 sectors=2048\ncut speed=3\n",
        "port sata\ndrive serial=A1 sectors=2048\ncut write=3 erase=2\n",
        "port sata\ndrive serial=A1 sectors=2048\ncut 3\n",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(Station::FromDescription(text, &error));
        EXPECT_NE(error.find("cut"), std::string::npos) << error;
    }
    std::string error;
    EXPECT_TRUE(Station::FromDescription("port sata\ndrive serial=A1 sectors=2048\ncut erase=12\n", &error))
        << error;
}

}  // namespace
