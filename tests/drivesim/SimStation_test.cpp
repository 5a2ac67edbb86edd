// The simulated station: injected faults as the tool sees them, and the station description file.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

#include "KQLib/settings/FlashList.h"
#include "KQLib/transport/V_Access.h"
#include "SimTestSupport.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimPort.h"
#include "drivesim/SimSortResults.h"
#include "drivesim/SimUserData.h"
#include "drivesim/StationTopology.h"

namespace {

using drivesim::CommandMatch;
using drivesim::Fault;
using drivesim::FaultKind;

class SimFaultTest : public testsupport::SimStationTest {};

// Each injected fault gives the specified result code and log line.
TEST_F(SimFaultTest, FaultsAsTheToolSeesThem) {
    struct Case {
        const char* name;
        bool usb;
        // Filled by position: after the kind and the matcher come how many matches to let pass,
        // how many to hit, then sense key, ASC and ASCQ. Rows that stop earlier rely on the
        // defaults, which, as the bridge row shows, give key Bh with ASC and ASCQ zero.
        Fault fault;
        VcResult result;
        // An empty string marks the row that must log no failure; the loop below then tests for
        // the absence of "Fail" instead.
        const char* log;
    };
    // On SATA a status poll sends a command sector and then a data phase, so the matcher decides
    // where it breaks: Vendor(kVcOpGetStatus) hits the write first, while Ata(0x20) lets it pass
    // and hits the read. The log names the Write or Read function accordingly. On Linux 110 is
    // ETIMEDOUT and 19 is ENODEV.
    const Case cases[] = {
        {"time-out of the command sector",
         false,
         {FaultKind::Timeout, CommandMatch::Vendor(kVcOpGetStatus)},
         VC_RESULT_FAILED,
         "LastError(WriteSCSICommandWithTimeOutValue)[1] = 110 (TO:10) CDB[5]=FFh\r\n"},
        {"time-out of the data phase",
         false,
         {FaultKind::Timeout, CommandMatch::Ata(0x20)},
         VC_RESULT_FAILED,
         "LastError(ReadSCSICommandWithTimeOutValue)[1] = 110\r\n"},
        {"time-out on a bridge",
         true,
         {FaultKind::Timeout, CommandMatch::Vendor(kVcOpGetStatus)},
         VC_RESULT_FAILED,
         "LastError(ReadSCSICommandWithTimeOutValue)[1] = 110\r\n"},
        {"check condition on the data phase",
         false,
         {FaultKind::CheckCondition, CommandMatch::Ata(0x20), 0, 1, 0x0B, 0x47, 0x00},
         VC_RESULT_FAILED,
         "SCSI Sense Fail = 2, Key = Bh, ASC = 47h, ASCQ = 00h\r\n"},
        {"recovered error on the data phase",
         false,
         {FaultKind::CheckCondition, CommandMatch::Ata(0x20), 0, 1, 0x01, 0x00, 0x1D},
         VC_RESULT_UNKNOWN_REPLY,
         ""},
        {"check condition on a bridge",
         true,
         {FaultKind::CheckCondition, CommandMatch::Any()},
         VC_RESULT_FAILED,
         "SCSI Sense Fail = 2, Key = Bh, ASC = 00h, ASCQ = 00h\r\n"},
        {"device vanishes",
         false,
         {FaultKind::Vanish, CommandMatch::Any()},
         VC_RESULT_FAILED,
         "LastError(WriteSCSICommandWithTimeOutValue)[1] = 19 (TO:10) CDB[5]=FFh\r\n"},
    };
    // Each row takes a fresh port, so a vanished device or a fault left over from one row cannot
    // touch the next.
    u8 port = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto drive = c.usb ? AddUsb(port) : AddSata(port);
        drive->SetStatus(0x01);
        Sim(port).InjectFault(c.fault);
        const u64 t0 = clock_.NowMs();
        testsupport::LogCapture log;
        u8 status = 0x77;
        EXPECT_EQ(VC_GetStatus(port, &status, nullptr), c.result);
        // A poll that does not end in VC_RESULT_DONE must leave the caller's byte alone. This has
        // to be checked before the second poll, which is free to overwrite it.
        EXPECT_EQ(status, 0x77);
        if (*c.log) {
            EXPECT_TRUE(log.contains(c.log)) << log.text();
        } else {
            EXPECT_FALSE(log.contains("Fail")) << log.text();
        }
        // A time-out takes the port's time-out of (virtual) time.
        EXPECT_EQ(clock_.NowMs() - t0, c.fault.kind == FaultKind::Timeout ? 10000u : 0u);
        // One fault, one command: the next one goes through, unless the device is gone.
        EXPECT_EQ(VC_GetStatus(port, &status, nullptr),
                  c.fault.kind == FaultKind::Vanish ? VC_RESULT_FAILED : VC_RESULT_DONE);
        ++port;
    }
}

// Here the path is gone before the request is made, unlike the Vanish fault, which strikes during
// one. So the log reports an invalid handle together with the device path, and no error number.
TEST_F(SimFaultTest, VanishedPathCannotBeOpened) {
    AddSata(0);
    Sim(0).Vanish();
    testsupport::LogCapture log;
    u8 id[512];
    EXPECT_EQ(VC_STD_Identify(0, id, 1), VC_RESULT_FAILED);
    EXPECT_TRUE(log.contains("ReadSCSICommandWithTimeOutValue(INVALID_HANDLE_VALUE) = simtest:port0\r\n"));
    // Brings the same drive back without attaching it again, so the next request opens the path
    // and succeeds.
    Sim(0).Reappear();
    EXPECT_EQ(VC_STD_Identify(0, id, 1), VC_RESULT_DONE);
    // A SATA port without a drive has no device either.
    station_->RemoveDrive(0);
    EXPECT_EQ(VC_STD_Identify(0, id, 1), VC_RESULT_FAILED);
}

TEST_F(SimFaultTest, FaultsSkipAndRepeat) {
    AddSata(0)->SetStatus(0x01);
    // The last two numbers let two matches pass and then fail two. A poll that fails at its
    // command sector sends no data phase and so uses up one match, not two; that is why the two
    // failures spread over polls two and three.
    Sim(0).InjectFault({FaultKind::CheckCondition, CommandMatch::Vendor(kVcOpGetStatus), 2, 2});
    u8 status = 0;
    std::vector<VcResult> results;
    for (int i = 0; i < 6; ++i) results.push_back(VC_GetStatus(0, &status, nullptr));
    // Each poll matches twice (command sector and data phase): the first poll passes, the second
    // fails at its command sector, the third at its command sector again; then the fault is spent.
    EXPECT_EQ(results, (std::vector<VcResult>{VC_RESULT_DONE, VC_RESULT_FAILED, VC_RESULT_FAILED,
                                              VC_RESULT_DONE, VC_RESULT_DONE, VC_RESULT_DONE}));
}

TEST(StationDescription, SampleStationParses) {
    std::string error;
    // The directory macro must be a string literal, since it is joined to the file name at compile
    // time. The station is reached by reference through sim, which has to stay alive for the whole
    // test.
    auto sim = drivesim::SimulatedStation::Load(FENMORA_STATION_DIR "/SimStation.txt", &error);
    ASSERT_TRUE(sim) << error;
    drivesim::Station& station = sim->station();
    EXPECT_EQ(station.PortCount(), 5);
    EXPECT_EQ(station.Seed(), 2026u);
    EXPECT_FALSE(station.FlashName().empty());
    EXPECT_EQ(station.Port(0).Kind(), drivesim::PortKind::UsbBridge);
    EXPECT_EQ(station.DevicePath(2), "sim:port2");
    for (int p = 0; p < station.PortCount(); ++p) {
        ASSERT_TRUE(station.Port(p).Drive()) << p;
        EXPECT_EQ(station.Port(p).Drive()->Config().flash, station.FlashName());
    }
    EXPECT_EQ(station.Port(1).Drive()->Config().seed, 2027u);

    // The drives' own NAND is what the station's flash list says of its flash type, as the tool
    // reads that list.
    ASSERT_TRUE(fn_ParseFlashIni(FENMORA_STATION_DIR "/Flash.ini", &tbl_FlashVendorNum, &tbl_FlashNum));
    // Copied by value before the list is reset, because the parsed list lives in global tables
    // that other tests share.
    const drivesim::NandGeometry listed = drivesim::GeometryOfFlash(station.FlashName());
    ResetFlashList();
    for (int p = 0; p < station.PortCount(); ++p) {
        SCOPED_TRACE(p);
        const auto& nand = station.Port(p).Drive()->Config().nand;
        ASSERT_TRUE(nand);
        EXPECT_EQ(nand->channels, listed.channels);
        EXPECT_EQ(nand->banks, listed.banks);
        EXPECT_EQ(nand->luns, listed.luns);
        EXPECT_EQ(nand->blocks, listed.blocks);
        EXPECT_EQ(nand->pagesPerBlock, listed.pagesPerBlock);
        EXPECT_EQ(nand->sectorsPerPage, listed.sectorsPerPage);
        EXPECT_EQ(nand->planes, listed.planes);
    }

    // Each drive's sorting program writes a result block for every one of its eight dies when it
    // starts, none before; a second start writes them again in the same blocks, with another
    // whole-information page.
    for (int p = 0; p < station.PortCount(); ++p) {
        SCOPED_TRACE(p);
        drivesim::SimDrive& drive = *station.Port(p).Drive();
        // A reference to the drive's live state, so the counter below sees what each start writes
        // without fetching it again.
        const auto& blocks = drive.State<drivesim::ControllerState>().resultBlocks;
        const auto written = [&blocks] {
            return std::count_if(blocks.begin(), blocks.end(), [](u16 b) { return b != 0; });
        };
        EXPECT_EQ(written(), 0);
        // One list of pages per start, both filled in the same channel and bank order, so equal
        // indexes mean the same die.
        std::vector<std::vector<u8>> info[2];
        for (int start = 0; start < 2; ++start) {
            std::string why;
            EXPECT_TRUE(drivesim::WriteRunResultBlocks(drive, why)) << why;
            EXPECT_EQ(written(), 8);
            drivesim::NandArray& nand = drivesim::Nand(drive);
            // The page constant is a logical number, and the raw NAND read needs the physical
            // page, so it goes through the loader's page map first.
            const u16 page =
                drive.State<drivesim::ControllerState>().loaderPageMap[drivesim::kSortWholeInfoPage];
            for (u8 ch = 0; ch < 4; ++ch)
                for (u8 bk = 0; bk < 2; ++bk) {
                    std::vector<u8> data(nand.Geometry().UnitBytes());
                    // The table has room for 16 banks on each channel: channel 3, bank 1 is entry
                    // 16 x 3 + 1 = 49.
                    EXPECT_EQ(nand.Read({ch, bk, blocks[16u * ch + bk], page}, drivesim::kSortEcc, 0,
                                        data.data(), static_cast<u32>(data.size())),
                              drivesim::NandResult::Ok);
                    info[start].push_back(std::move(data));
                }
        }
        for (size_t i = 0; i < info[0].size(); ++i) EXPECT_NE(info[0][i], info[1][i]) << "die " << i;
    }
}

TEST(StationDescription, Statements) {
    std::string error;
    // Statements apply to the port or drive named last: the drive line lands on the USB port, and
    // the sector, smart, link and devinfo lines on that drive.
    auto station = drivesim::Station::FromDescription(
        "# two ports\n"
        "seed 7\n"
        "flash  Some Flash Name   # the rest of the line\n"
        "port usb token=AB1 vendor=\"My Co\" ata=0\n"
        "nand channels=2 ces=2 luns=2 blocks=1000 pages=768 pagekb=16 planes=4\n"
        "drive serial=\"S 1\" sectors=0x1000 mode=loader seed=99 vendorlock=0\n"
        "sector lba=16 corrupt\nsmart temp=80\nsmart id=199 raw=0x10000000001\nsmart id=9 absent\n"
        "link speed=1\ndevinfo refuse\n"
        "port sata\n",
        &error, "desc:");
    ASSERT_TRUE(station) << error;
    EXPECT_EQ(station->FlashName(), "Some Flash Name");
    EXPECT_EQ(station->Port(0).Bridge().chipToken, "AB1");
    EXPECT_EQ(station->Port(0).Bridge().vendor, "My Co");
    EXPECT_FALSE(station->Port(0).Bridge().passesAta);
    const auto& config = station->Port(0).Drive()->Config();
    EXPECT_EQ(config.serial, "S 1");
    EXPECT_EQ(config.sectors, 0x1000u);
    EXPECT_EQ(config.mode, drivesim::ControllerMode::Loader);
    // The drive's own seed wins over the station's seed 7.
    EXPECT_EQ(config.seed, 99u);
    EXPECT_FALSE(config.vendorLock);
    // A chip enable's blocks are shared by its LUNs, each LUN a bank of its own.
    const drivesim::NandGeometry& nand = drivesim::Nand(*station->Port(0).Drive()).Geometry();
    EXPECT_EQ(nand.channels, 2);
    EXPECT_EQ(nand.banks, 4);
    EXPECT_EQ(nand.luns, 2);
    // 1000 blocks on a chip enable divided by 2 LUNs.
    EXPECT_EQ(nand.blocks, 500);
    EXPECT_EQ(nand.pagesPerBlock, 768);
    // 16 KiB is 16384 bytes, or 32 sectors of 512 bytes.
    EXPECT_EQ(nand.sectorsPerPage, 32);
    EXPECT_EQ(nand.planes, 4);
    // The faults of its system firmware, as the QC and MDI checks will meet them.
    const auto& faults = station->Port(0).Drive()->State<drivesim::UserDataState>();
    EXPECT_EQ(faults.corruptReads, (std::set<u64>{16}));
    EXPECT_EQ(faults.temperature, 80);
    // The value needs 41 bits; cut to 32 bits it would read as 1.
    EXPECT_EQ(faults.smartRaw.at(199), 0x10000000001ull);
    // An attribute declared absent is kept as an entry without a value; at() would throw if there
    // were no entry.
    EXPECT_FALSE(faults.smartRaw.at(9).has_value());
    EXPECT_EQ(faults.sataSpeed, 1);
    EXPECT_TRUE(faults.refuseDeviceInfoSet);
    EXPECT_FALSE(station->Port(1).Drive());
}

TEST(StationDescription, ClockScaleIsKeptForTheProgram) {
    std::string error;
    const auto fast = drivesim::Station::FromDescription("clock scale=10\nport sata\n", &error, "clk:");
    ASSERT_TRUE(fast) << error;
    EXPECT_EQ(fast->ClockScale(), 10u);
    const auto real = drivesim::Station::FromDescription("port sata\n", &error, "clk2:");
    ASSERT_TRUE(real) << error;
    EXPECT_EQ(real->ClockScale(), 1u);
}

TEST(StationDescription, ErrorsNameTheLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Lines count from 1 and blank ones are included, as the token row shows. Limits are tested on
    // derived values too: 40 blocks over 4 LUNs leave 10, under the 16 required, and 4 chip
    // enables times 4 LUNs make 16 banks, over the 8 allowed. A drive of 100 sectors ends at LBA
    // 99.
    const Case cases[] = {
        {"drive\n", "line 1: drive before any port"},
        {"port sata\ndrive\ndrive\n", "line 3: the port already has a drive"},
        {"port scsi\n", "line 1: unknown port kind 'scsi'"},
        {"\nport usb token=ABCDE\n", "line 2: token is longer than its field"},
        {"port usb speed=3\n", "line 1: unknown key 'speed'"},
        {"port sata\ndrive sectors=0\n", "line 2: sectors needs a number from 1 to 2^48"},
        {"port sata\ndrive sectors=12x\n", "line 2: sectors needs a number from 1 to 2^48"},
        {"port sata\ndrive mode=turbo\n", "line 2: mode is system, loader, diagnostic or rdt"},
        {"port sata\ndrive vendorlock=off\n", "line 2: vendorlock is 0 or 1"},
        {"port sata\ndrive model=\"unterminated\n", "line 2: unbalanced quote"},
        {"seed -1\n", "line 1: seed needs one number"},
        {"flash\n", "line 1: flash needs a name"},
        {"clock scale=0\n", "line 1: clock needs scale=N (1 to 100)"},
        {"clock scale=101\n", "line 1: clock needs scale=N (1 to 100)"},
        {"clock 10\n", "line 1: clock needs scale=N (1 to 100)"},
        {"hub 4\n", "line 1: unknown statement 'hub'"},
        {"nand channels=4 ces=2 luns=1 blocks=2048 pages=256 pagekb=16\n",
         "line 1: nand needs planes from 1 to 4"},
        {"nand channels=5 ces=2 luns=1 blocks=2048 pages=256 pagekb=16 planes=2\n",
         "line 1: nand needs channels from 1 to 4"},
        {"nand channels=4 ces=4 luns=4 blocks=2048 pages=256 pagekb=16 planes=2\n",
         "line 1: nand has at most 8 banks (ces x luns) on a channel"},
        {"nand channels=4 ces=1 luns=4 blocks=40 pages=256 pagekb=16 planes=2\n",
         "line 1: nand needs at least 16 blocks in a LUN"},
        {"nand 4 2\n", "line 1: nand takes key=value pairs only"},
        {"smart temp=80\n", "line 1: smart before any drive"},
        {"port sata\ndrive sectors=100\nsector lba=5\n", "line 3: sector needs lba=N and corrupt"},
        {"port sata\ndrive sectors=100\nsector lba=100 corrupt\n", "line 3: lba needs a number from 0 to 99"},
        {"port sata\ndrive\nsmart id=5\n", "line 3: smart id=N needs raw=V or absent"},
        {"port sata\ndrive\nsmart id=0 raw=1\n", "line 3: id needs a number from 1 to 255"},
        {"port sata\ndrive\nsmart temp=80 id=5\n", "line 3: smart temp=N stands alone"},
        {"port sata\ndrive\nlink speed=4\n", "line 3: speed needs a number from 1 to 3"},
        {"port sata\ndrive\ndevinfo\n", "line 3: devinfo takes the word refuse"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(drivesim::Station::FromDescription(c.text, &error, "bad:")) << c.text;
        EXPECT_EQ(error, c.error);
    }
}

// A port's journal keeps its last 256 requests, oldest first, however many times it has wrapped;
// an entry written over holds only its new request (no byte of a longer CDB or of data sent
// before), and a cleared journal starts again from the next request.
TEST(SimPortJournal, LastRequestsOldestFirstWithNothingOfTheEntryBefore) {
    // Has to equal the number of requests the port's journal keeps; the totals tested below are
    // built from it.
    constexpr size_t kKept = 256;
    // Request n: a 16-byte CDB on every fifth, a 6-byte one on the others; data sent on every
    // third, a read on the others (so an entry written over changes both). Bytes 1-2 of the CDB
    // hold n.
    auto send = [](drivesim::SimPort& port, u32 n) {
        u8 cdb[16];
        // Bytes past the stated CDB length hold EEh, so a journal that copied the whole buffer
        // instead of cdbLength bytes would fail the test for zeros.
        std::fill(std::begin(cdb), std::end(cdb), u8{0xEE});
        cdb[0] = 0x28;
        cdb[1] = static_cast<u8>(n >> 8);
        cdb[2] = static_cast<u8>(n);
        // 600 bytes is more than the 512 the journal keeps of sent data, so the cut is tested as
        // well. The fill byte wraps at 256: request 39 gives 273, stored as 11h.
        std::vector<u8> data(n % 3 == 0 ? 600 : 32, static_cast<u8>(n * 7));
        platform::ScsiRequest r;
        // The request only points at buffers local to this call, so the journal has to hold copies
        // for the later check to pass.
        r.cdb = cdb;
        r.cdbLength = n % 5 == 0 ? 16 : 6;
        r.direction = n % 3 == 0 ? platform::DataDirection::Out : platform::DataDirection::In;
        r.data = data.data();
        r.dataLength = static_cast<u32>(data.size());
        r.timeoutSec = n % 50 + 1;
        port.Handle(r);
    };
    auto check = [](const std::vector<drivesim::JournalEntry>& got, u32 first, u32 count) {
        // A fatal assertion leaves only this lambda, which must return void for that; it keeps the
        // loop from indexing past a short journal.
        ASSERT_EQ(got.size(), count);
        for (u32 i = 0; i < count; ++i) {
            const u32 n = first + i;
            const drivesim::JournalEntry& e = got[i];
            SCOPED_TRACE("request " + std::to_string(n));
            EXPECT_EQ(e.cdb[1] << 8 | e.cdb[2], static_cast<int>(n & 0xFFFF));
            EXPECT_EQ(e.cdbLength, n % 5 == 0 ? 16 : 6);
            for (size_t b = e.cdbLength; b < sizeof e.cdb; ++b) EXPECT_EQ(e.cdb[b], 0) << b;
            EXPECT_EQ(e.timeoutSec, n % 50 + 1);
            if (n % 3 == 0) {
                EXPECT_EQ(e.direction, platform::DataDirection::Out);
                EXPECT_EQ(e.dataOut, std::vector<u8>(512, static_cast<u8>(n * 7)));
            } else {
                EXPECT_EQ(e.direction, platform::DataDirection::In);
                EXPECT_TRUE(e.dataOut.empty());
            }
        }
    };
    // Filling up to the limit, just past it, wrapped once and a part, wrapped many times.
    for (const u32 total : {u32{1}, u32{kKept}, u32{kKept + 1}, u32{2 * kKept + 77}, u32{7 * kKept + 5}}) {
        SCOPED_TRACE("after " + std::to_string(total) + " requests");
        drivesim::SimPort port(drivesim::PortKind::Sata, "/dev/sim-journal");
        for (u32 n = 0; n < total; ++n) send(port, n);
        const u32 kept = std::min<u32>(total, kKept);
        // The oldest kept request is total - kept: after 589 requests it is 333, and after 1797 it
        // is 1541.
        check(port.Journal(), total - kept, kept);
        port.ClearJournal();
        EXPECT_TRUE(port.Journal().empty());
        // Requests 1000 to 1004 include a 16-byte CDB (1000) and sent data (1002), so both shapes
        // are written over whatever the cleared entries held.
        for (u32 n = 1000; n < 1005; ++n) send(port, n);
        check(port.Journal(), 1000, 5);
    }
}

// Requests from several threads at once: every one is kept whole (run under ThreadSanitizer too).
TEST(SimPortJournal, RequestsFromSeveralThreadsEachKeptWhole) {
    drivesim::SimPort port(drivesim::PortKind::UsbBridge, "/dev/sim-journal");
    std::vector<std::thread> threads;
    for (u8 t = 0; t < 4; ++t)
        threads.emplace_back([&port, t] {
            // 4 x 300 = 1200 requests, well over 256, so the journal has to wrap.
            for (int i = 0; i < 300; ++i) {
                // After the opcode every byte of the CDB and of the data is the thread's number,
                // so an entry mixed from two threads shows.
                u8 cdb[10] = {0x2A, t, t, t, t, t, t, t, t, t};
                std::vector<u8> data(64, t);
                platform::ScsiRequest r;
                r.cdb = cdb;
                r.cdbLength = sizeof cdb;
                r.direction = platform::DataDirection::Out;
                r.data = data.data();
                r.dataLength = static_cast<u32>(data.size());
                port.Handle(r);
                (void)port.Journal();
            }
        });
    // All threads must end before the final read and before port, which they hold by reference,
    // goes out of scope.
    for (std::thread& th : threads) th.join();
    const std::vector<drivesim::JournalEntry> got = port.Journal();
    ASSERT_EQ(got.size(), 256u);
    // Which threads' requests come last is left to the scheduler, so each entry is compared with
    // its own byte 1, not with an expected thread.
    for (const drivesim::JournalEntry& e : got) {
        EXPECT_EQ(e.cdbLength, 10);
        for (size_t b = 1; b < 10; ++b) EXPECT_EQ(e.cdb[b], e.cdb[1]);
        EXPECT_EQ(e.dataOut, std::vector<u8>(64, e.cdb[1]));
    }
}

}  // namespace
