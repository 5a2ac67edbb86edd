// The engineering commands against simulated drives: what each sends, what the drives hold after
// it, what the operator is shown, and each way a command refuses or stops.
#include "KQLib/forms/EngineeringCommands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "FakeEngineeringHost.h"
#include "ImageTestSupport.h"
#include "KQLib/images/ProgramImage.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_OtSet.h"
#include "KQLib/records/AP_Param.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/records/KQProtocol.h"
#include "KQLib/records/VcOpcodes.h"
#include "KQLib/run/PortPanelRender.h"
#include "SimTestSupport.h"
#include "drivesim/ProgramImages.h"
#include "drivesim/SimController.h"
#include "drivesim/SimNand.h"
#include "drivesim/SimPort.h"
#include "drivesim/SimUserData.h"
#include "platform/Paths.h"

using drivesim::ControllerMode;
using platform::PromptAnswer;

namespace {

// The model name is written into AP_INIState.ModelNum and given to most simulated drives, so
// station and drives agree. Several expectations spell the same text out as a literal, for example
// in EraseAllDataByProgramOnEachCommandPath; change those together with it.
constexpr const char* kEngineeringCommandsModel = "Zarvo 2203 SSD";

// Reads four bytes, high byte first: 00 03 FE 00 gives 0x3FE00. The casts come before the shifts
// because a u8 is promoted to a signed int, and a first byte of 0x80 or more shifted by 24 would
// reach the sign bit.
u32 Be32(const u8* p) {
    return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}

// Joins the simulated station to the commands under test: a test places drives, queues the
// operator's input and answers in prompt, calls a command, then checks the boxes shown, the host's
// counters, the journal of commands sent and the drive's own state. Many settings are process-wide
// records (the AP_ names), so SetUp fills them and TearDown resets them. Ports are 0-based in the
// code and 1-based in the texts the operator sees, so port 4 appears as "Port(5)".
class EngineeringCommandsTest : public testsupport::SimStationTest {
protected:
    // The base SetUp must run first, because the lines after it use dir_, which this class
    // inherits. The image records are reset before they are filled, so values from an earlier test
    // do not mix with the new ones.
    void SetUp() override {
        SimStationTest::SetUp();
        testsupport::ResetImageRecords();
        testsupport::FillImageRecords();
        platform::SetProgramFolder(dir_->path());
        std::filesystem::create_directories(dir_->path() / "log");
        // snprintf cuts a name that is too long for the record's array and still ends it with a
        // zero byte, so the fixed-size field cannot be overrun.
        std::snprintf(AP_INIState.ModelNum, sizeof AP_INIState.ModelNum, "%s", kEngineeringCommandsModel);
        // The same 5000 stands as waitMs in TestProgramLoadsNameTheirImages, where T4 and Load
        // TEST bin must take at least that long on clock_. Keep the two in step.
        AP_INIState.delaySec = 5000;
        // Both folders are the test's own directory, so files written there, such as spi.bin,
        // TEST.bin and SORT/SORT.bin, are the ones the commands find without a chooser.
        commands.workingFolder = dir_->path();
        commands.programFolder = dir_->path();
    }
    // These records outlive the test object. pGdpImageBuf may point into gdpImage, a member that
    // is destroyed after TearDown, so it is cleared here before it can dangle.
    void TearDown() override {
        AP_OtSet.pGdpImageBuf = nullptr;
        AP_DevSet.DumpDebugFile = 0;
        testsupport::ResetImageRecords();
        SimStationTest::TearDown();
    }

    // Drives on ports (0-based) of an 8-port station, all in mode.
    void Drives(const std::vector<u8>& ports, ControllerMode mode) {
        // Tests with a table of cases call this again for each case, which puts new drive objects
        // on the ports in place of those that an earlier case changed.
        for (u8 p : ports) {
            drivesim::DriveConfig config;
            config.mode = mode;
            config.model = kEngineeringCommandsModel;
            // The serial number carries the 1-based port, as the texts do: port 0 holds SN-P1.
            // Expectations such as "SN SN-P1" depend on it.
            config.serial = "SN-P" + std::to_string(p + 1);
            drives[p] = AddSata(p, config);
        }
        host.SetPorts(8, ports);
    }
    // at() throws for a port that was given no drive, where operator[] would insert a null pointer
    // and the dereference would be undefined. The result is a reference, so tests can change the
    // drive's state through it as well as read it.
    drivesim::ControllerState& Ctl(u8 port) { return drives.at(port)->State<drivesim::ControllerState>(); }

    // Vendor command blocks of opcode the port was sent, as (block bytes).
    std::vector<std::vector<u8>> VendorBlocks(u8 port, u8 opcode) {
        // Picks vendor commands out of the port's journal. 0xA1 is the SCSI ATA PASS-THROUGH (12)
        // operation code and byte 5 of that block is the low LBA byte, compared here with the
        // command sector's address. The size test stands before dataOut[2], so a command that sent
        // no data is skipped without reading past its end.
        std::vector<std::vector<u8>> out;
        for (const auto& e : Sent(port))
            if (e.cdb[0] == 0xA1 && e.cdb[5] == kVcCommandSectorLba && e.dataOut.size() > 8 &&
                e.dataOut[2] == opcode)
                out.push_back(e.dataOut);
        return out;
    }
    std::vector<std::string> Texts() {
        std::vector<std::string> out;
        // Keeps the order in which the boxes appeared, the port question and the confirmation
        // included. The port question comes up when several drives are present and not for a
        // single one, so the index of a result shifts by one between those two set-ups.
        for (const auto& s : prompt.shown()) out.push_back(s.text);
        return out;
    }
    // Gives Erase CB a diagnostic program to load. ASSERT_TRUE in a helper returns from the helper
    // alone; the calling test goes on, with prepareGdpImage left as it was and the failure
    // recorded.
    void UseGdpImage(u8 port) {
        gdpImage = drivesim::MakeProgramImage(drivesim::ProgramKind::Gdp);
        // The image is brought to its full 256 KB before its address is used. The hook hands out
        // gdpImage.data() when a command calls it, so a resize after that call could move the
        // bytes and leave AP_OtSet.pGdpImageBuf pointing at freed memory.
        gdpImage.resize(256 * 1024, 0x66);
        ASSERT_TRUE(Write_GDP_FW_DPD_Param(port, gdpImage));
        commands.prepareGdpImage = [this] { AP_OtSet.pGdpImageBuf = gdpImage.data(); };
    }

    FakeEngineeringHost host;
    platform::ScriptedPrompt prompt;
    // Members are built in the order they are declared. The frame takes host and prompt, and
    // commands takes the frame, so this order must stay or the later ones would be handed objects
    // that do not exist yet.
    EngineeringFrame frame{host, prompt};
    EngineeringCommands commands{frame};
    // Keyed by 0-based port. Use operator[] to place a drive and Ctl to reach one that must
    // already be there.
    std::map<u8, std::shared_ptr<drivesim::SimDrive>> drives;
    std::vector<u8> gdpImage;
};

// ---- Mode jumps ---------------------------------------------------------------------------------

TEST_F(EngineeringCommandsTest, JumpToLoaderSendsTheForcedJumpToEachChosenDrive) {
    Drives({0, 2}, ControllerMode::SystemFirmware);
    // "0" answers the port question with all drives; any other number is a 1-based port.
    prompt.QueueInput("0");
    commands.JumptoLoaderClick();
    for (u8 p : {0, 2}) {
        EXPECT_EQ(Ctl(p).lastJumpEvent, 10);
        EXPECT_EQ(drives[p]->Mode(), ControllerMode::Loader);
    }
    // One rescan for the whole run, although two drives jumped.
    EXPECT_EQ(host.rescans, 1);
}

TEST_F(EngineeringCommandsTest, T5StopsAtTheFirstFailedJump) {
    Drives({0, 1, 2}, ControllerMode::SystemFirmware);
    Ctl(1).bootMs = 100000;  // the second drive's loader never answers the polls
    prompt.QueueInput("0");
    // The frame handles the ports in order, so drive 1 passes, drive 2 fails and drive 3 is not
    // reached. The returned outcome must say Stopped, which tells this run from one that went
    // through every chosen port.
    const FrameOutcome out = commands.Fn_Test5Click();
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{"Please input port number to jump to Loader(0 to all):",
                                        "Port(1) Jump to Ldr pass\n", "Port(2) Jump to Ldr fail\n"}));
    EXPECT_EQ(out.end, FrameOutcome::End::Stopped);
    // The third drive would have accepted the jump; zero jumps shows that the loop ended at the
    // failure and did not merely leave out its message.
    EXPECT_EQ(Ctl(2).jumps, 0u);
    // A run that stopped early redraws the rows and does not rescan the ports, the reverse of what
    // JumptoLoaderClick does after a full run.
    EXPECT_EQ(host.redraws, 1);
    EXPECT_EQ(host.rescans, 0);
}

TEST_F(EngineeringCommandsTest, T6PassesOnADriveThatRunsItsSystemFirmware) {
    Drives({4}, ControllerMode::SystemFirmware);
    commands.Fn_Test6Click();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Port(5) Jump to SYS pass\n"});
    // The pass comes from the mode the drive is already in. Counting jumps tells this apart from a
    // drive that was restarted into the same program, which would show the same text.
    EXPECT_EQ(Ctl(4).jumps, 0u);
}

TEST_F(EngineeringCommandsTest, LoadGdpSendsOnlyTheParameterBlockAndShowsNothing) {
    Drives({1}, ControllerMode::Loader);  // no diagnostic program runs: the block is refused
    // The capture has to exist before the click, because the log line is the one sign that the
    // command reached port 2: nothing is shown, no RAM write is sent and the mode stays the same.
    testsupport::LogCapture log;
    commands.LoadGDPClick();
    EXPECT_TRUE(prompt.shown().empty());
    EXPECT_TRUE(VendorBlocks(1, vc_op::kWriteRAM).empty());
    EXPECT_EQ(drives[1]->Mode(), ControllerMode::Loader);
    EXPECT_TRUE(log.contains("######### - Port 2, Load GDP\n"));
}

// ---- Program loads ------------------------------------------------------------------------------

// A system firmware file: the header with parts of the given (address, length), then the parts,
// part k filled with the byte 0x10 + k.
std::vector<u8> SysBin(const std::vector<std::pair<u32, u32>>& parts, u8 countOverride = 0) {
    // The vector begins as zeroed header space up to kSysBinCodeStart, and the parts are appended
    // after it in order. With parts of 700 and 512 bytes, part 1 therefore begins at
    // kSysBinCodeStart + 700.
    std::vector<u8> f(kSysBinCodeStart, 0);
    // The tag is exactly 15 characters, so it fills bytes 0 to 14 without its closing zero and
    // leaves byte 15 for the part count. A longer tag would run into the count.
    std::memcpy(f.data(), "SYSBIN_TEST_TAG", 15);
    // countOverride lets the header claim a number that the parts do not back up, as SysBin({},
    // 17) does. Zero means no override, so a count of zero comes from passing no parts.
    f[15] = countOverride ? countOverride : static_cast<u8>(parts.size());
    // The table holds 16 entries of 8 bytes starting at byte 16, so it ends at 16 + 16 * 8 = 144,
    // the header size. The bound on k keeps a longer list from writing beyond it.
    for (size_t k = 0; k < parts.size() && k < 16; ++k) {
        // Entry k holds the RAM address and then the length, low byte first. For part 1 the
        // address is at byte 24 and the length at byte 28.
        PutLe32(f.data() + 16 + 8 * k, parts[k].first);
        PutLe32(f.data() + 20 + 8 * k, parts[k].second);
        // The insert may move the vector's storage, which is why f.data() is fetched again on each
        // pass and not kept in a pointer.
        f.insert(f.end(), parts[k].second, static_cast<u8>(0x10 + k));
    }
    return f;
}

TEST_F(EngineeringCommandsTest, SysBinHeaderIsCheckedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        std::vector<u8> file;
        // The size is stated apart from the bytes because the parser gets the header and a file
        // size, not the whole file. "A part past the end" can therefore use the good file and
        // claim one byte less.
        u64 size;
        const char* refusal;  // nullptr: accepted
    };
    const std::vector<u8> good = SysBin({{0x100000, 700}, {0x200000, 512}});
    // The limits are tried right at their edges: 17 parts against 16, one byte missing from the
    // end, and a part of 0x3C001 bytes against 0x3C000. An empty part is accepted as long as
    // another one has bytes; a file whose parts are all empty is refused.
    const Case cases[] = {
        {"two parts", good, good.size(), nullptr},
        {"no part", SysBin({}), kSysBinCodeStart, "its header names no code part"},
        {"empty parts", SysBin({{0x100000, 0}, {0x200000, 0}}), kSysBinCodeStart,
         "its code parts are all empty"},
        {"one empty part", SysBin({{0x100000, 0}, {0x200000, 512}}), kSysBinCodeStart + 512, nullptr},
        {"17 parts", SysBin({}, 17), kSysBinCodeStart, "its header names 17 code parts, more than 16"},
        {"a part past the end", good, good.size() - 1, "code part 1 ends past the end of the file"},
        {"a part too long", SysBin({{0, kCodePartBufferBytes + 1}}),
         kSysBinCodeStart + kCodePartBufferBytes + 1, "code part 0 is 0x0003C001 bytes, longer than 0x3C000"},
        {"shorter than a header", good, 100, "the file is shorter than its header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SysBinParse p =
            ParseSysBinHeader(std::span<const u8>(c.file.data(), kSysBinHeaderBytes), c.size);
        // A header must be present exactly when no refusal is expected, so a parser that returned
        // both, or neither, would fail here.
        EXPECT_EQ(p.header.has_value(), c.refusal == nullptr);
        if (c.refusal) {
            EXPECT_EQ(p.refusal, c.refusal);
        }
    }
    const SysBinParse p =
        ParseSysBinHeader(std::span<const u8>(good.data(), kSysBinHeaderBytes), good.size());
    // ASSERT, not EXPECT, because the next lines dereference the optional; the size check below
    // likewise guards parts[1].
    ASSERT_TRUE(p.header);
    EXPECT_EQ(p.header->mark, "SYSBIN_TEST_TAG");
    ASSERT_EQ(p.header->parts.size(), 2u);
    // The position in the file follows from the real length of part 0, 700 bytes, and not from the
    // padded 1024 bytes that T1 writes into RAM.
    EXPECT_EQ(p.header->parts[1].filePos, kSysBinCodeStart + 700);
}

TEST_F(EngineeringCommandsTest, CodeChunksFollowTheBusMode) {
    using C = CodeChunk;
    // A chunk is a byte offset and a count of 512-byte sectors. 100 KB is 200 sectors: in mode 2
    // that is 128 sectors, which end at 0x10000, and then the remaining 72.
    EXPECT_EQ(PlanCodeChunks(100 * 1024, 2), (std::vector<C>{{0, 128}, {0x10000, 72}}));
    // In mode 0 a chunk holds 64 sectors, or 0x8000 bytes, so the same 200 sectors split into 64 +
    // 64 + 64 + 8.
    EXPECT_EQ(PlanCodeChunks(100 * 1024, 0),
              (std::vector<C>{{0, 64}, {0x8000, 64}, {0x10000, 64}, {0x18000, 8}}));
    // A length that is not a whole number of sectors is rounded up: 700 bytes need 2 sectors. This
    // is the reason T1 has to fill the rest of the last sector.
    EXPECT_EQ(PlanCodeChunks(700, 1), (std::vector<C>{{0, 2}}));
    // A length of zero gives no chunk at all, not a chunk of zero sectors, so an empty part causes
    // no write.
    EXPECT_TRUE(PlanCodeChunks(0, 2).empty());
}

TEST_F(EngineeringCommandsTest, T1WritesEachPartPaddedAndStartsIt) {
    Drives({0}, ControllerMode::Loader);
    const auto file = dir_->path() / "sys.bin";
    const std::vector<u8> bin = SysBin({{0x100000, 700}, {0x200000, 512}});
    testsupport::WriteFile(file, std::string(bin.begin(), bin.end()));
    // chosenFile stands in for the file chooser; an empty optional is a chooser that was
    // cancelled.
    host.chosenFile = file.string();
    commands.Test1SpeedButtonClick();

    std::vector<u8> ram(1024);
    // Reads two full sectors although the part is 700 bytes, so the padding can be checked as well
    // as the code.
    Ctl(0).ReadRam(1, 0x100000, ram.data(), 1024);
    EXPECT_EQ(std::vector<u8>(ram.begin(), ram.begin() + 700), std::vector<u8>(700, 0x10));
    // 1024 - 700 = 324 bytes of filler must follow the code. Without the padding, the tail of the
    // last sector would be whatever the buffer held before.
    EXPECT_EQ(std::vector<u8>(ram.begin() + 700, ram.end()), std::vector<u8>(324, kCodePartFill));
    Ctl(0).ReadRam(1, 0x200000, ram.data(), 512);
    EXPECT_EQ(std::vector<u8>(ram.begin(), ram.begin() + 512), std::vector<u8>(512, 0x11));
    // T1 also leaves its parsed header in the shared AP_FwSet record, with the part's file
    // position and RAM address in separate fields that are easily swapped.
    EXPECT_EQ(AP_FwSet.bCodeCount, 2);
    EXPECT_EQ(AP_FwSet.CodePart[1].dwFileOffset, kSysBinCodeStart + 700);
    EXPECT_EQ(AP_FwSet.CodePart[1].dwOffset, 0x200000u);
    // The start command goes out once for the whole file, after both parts, and not once per part.
    EXPECT_EQ(VendorBlocks(0, vc_op::kJumpToPRAM).size(), 1u);
    EXPECT_EQ(VendorBlocks(0, vc_op::kJumpToLoader).size(), 0u);  // already in the loader
}

TEST_F(EngineeringCommandsTest, T1NeverStartsAProgramThatIsNotInRamWhole) {
    Drives({0}, ControllerMode::Loader);
    const auto file = dir_->path() / "sys.bin";
    // 40000 bytes round up to 79 sectors. With chunks of 64 sectors that is 64 and then 15, so
    // there is a second write that can fail after the first one went in.
    const std::vector<u8> bin = SysBin({{0x100000, 40000}});  // two chunks
    testsupport::WriteFile(file, std::string(bin.begin(), bin.end()));
    host.chosenFile = file.string();
    // The third field is 1 here and 0 in the other faults of these tests: the first chunk is
    // written and the second is refused, which leaves part of the program in RAM.
    Sim(0).InjectFault(
        {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kWriteRAM), 1, -1});
    commands.Test1SpeedButtonClick();
    // Starting a half-written program would run whatever lies in the rest of the RAM, so a failed
    // write must keep the jump from being sent at all.
    EXPECT_TRUE(VendorBlocks(0, vc_op::kJumpToPRAM).empty());
    // The failure path must still give the controls back, or the operator could not start another
    // command.
    EXPECT_FALSE(host.controlsLocked);
}

TEST_F(EngineeringCommandsTest, T1RefusesABadFileAndTouchesNoDrive) {
    Drives({0}, ControllerMode::SystemFirmware);
    const auto file = dir_->path() / "sys.bin";
    // The header claims 17 parts, one more than its table can hold, so the file is refused from
    // the header alone.
    const std::vector<u8> bin = SysBin({}, 17);
    testsupport::WriteFile(file, std::string(bin.begin(), bin.end()));
    host.chosenFile = file.string();
    commands.Test1SpeedButtonClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{
                           "sys.bin cannot be loaded: its header names 17 code parts, more than 16."});
    EXPECT_TRUE(Sent(0).empty());

    EXPECT_EQ(host.locks, 0);  // a refused file ends the command before the port question

    // No file chosen: the frame runs, no drive is touched, nothing is shown.
    prompt.clear();
    // Cancelling the chooser takes a different path from a refused file: the frame runs and
    // restores the controls once, which is the single restore counted below, but it has no file to
    // work with and sends nothing.
    host.chosenFile.reset();
    commands.Test1SpeedButtonClick();
    EXPECT_TRUE(prompt.shown().empty());
    EXPECT_TRUE(Sent(0).empty());
    EXPECT_EQ(host.restores, 1);
}

TEST_F(EngineeringCommandsTest, TestProgramLoadsNameTheirImages) {
    struct Case {
        const char* what;
        // A pointer to a member function lets one loop drive several commands. The call needs the
        // parentheses in (commands.*c.command)() because the call operator binds more tightly than
        // .* does.
        FrameOutcome (EngineeringCommands::*command)();
        std::filesystem::path image;
        u64 waitMs;  // at least, besides the frame's settle
        const char* shownAs;
    };
    const Case cases[] = {
        // T3 gives the image this drive's parameter block; T4 and "Load TEST bin" write it as it
        // is, and the sorting program does not start without one: each result is on the screen.
        {"T3", &EngineeringCommands::Test3SpeedButtonClick, dir_->path() / "SORT" / "SORT.bin", 0,
         "Port(4) Load SORT bin pass"},
        {"T4", &EngineeringCommands::Test4SpeedButtonClick, dir_->path() / "SORT" / "SORT.bin", 5000,
         "Port(4) Load RDT fail"},
        {"Load TEST bin", &EngineeringCommands::LoadTESTbinClick, dir_->path() / "TEST.bin", 5000,
         "Port(4) Load RDT fail"},
    };
    // One image serves all three commands. The different results come from whether the command
    // adds the drive's parameter block, not from the file.
    std::vector<u8> image = drivesim::MakeProgramImage(drivesim::ProgramKind::Rdt);
    std::filesystem::create_directories(dir_->path() / "SORT");
    for (const char* name : {"SORT/SORT.bin", "TEST.bin"})
        testsupport::WriteFile(dir_->path() / name, std::string(image.begin(), image.end()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // T3 starts the program, so each case needs a new drive back in its loader; otherwise the
        // next command would meet a drive that is already running something else.
        Drives({3}, ControllerMode::Loader);
        prompt.clear();
        // Time is read from the station's clock_ and compared as a difference, so time used by
        // earlier cases does not count.
        const u64 start = clock_.NowMs();
        (commands.*c.command)();
        EXPECT_EQ(std::string(AP_Param.sTestBin), c.image.string());
        // The extra 1000 is the frame's settle time, which is due even when the command itself
        // waits 0.
        EXPECT_GE(clock_.NowMs() - start, c.waitMs + 1000);
        // The host's counters run on over the cases, so the test compares them with each other and
        // not with a fixed number: whatever was locked must have been restored.
        EXPECT_EQ(host.restores, host.locks);
        EXPECT_EQ(Texts(), std::vector<std::string>{c.shownAs});
    }
    // One box names each port's result.
    Drives({0, 3}, ControllerMode::Loader);
    // Only port 1 refuses the RAM writes. Unlike T5, this command goes on after a failure, so port
    // 4 is still loaded and the last box lists both results, one per line.
    Sim(0).InjectFault(
        {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kWriteRAM), 0, -1});
    prompt.clear();
    prompt.QueueInput("0");
    commands.Test3SpeedButtonClick();
    // back() on an empty vector is undefined, so the test must stop here if nothing was shown.
    ASSERT_FALSE(Texts().empty());
    EXPECT_EQ(Texts().back(), "Port(1) Load SORT bin fail\nPort(4) Load SORT bin pass");
}

// T1 on a drive that does not start the program: the failed jump is on the screen.
TEST_F(EngineeringCommandsTest, T1ShowsAJumpThatFails) {
    Drives({0}, ControllerMode::Loader);
    const auto file = dir_->path() / "sys.bin";
    const std::vector<u8> bin = SysBin({{0x100000, 700}});
    testsupport::WriteFile(file, std::string(bin.begin(), bin.end()));
    host.chosenFile = file.string();
    // The RAM writes succeed and the start command alone is refused. That separates this message
    // from that of a failed write, where no start is sent.
    Sim(0).InjectFault(
        {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kJumpToPRAM), 0, -1});
    commands.Test1SpeedButtonClick();
    EXPECT_EQ(Texts(),
              std::vector<std::string>{"Port(1) T1 fail: the drive did not start the program in RAM"});
}

// ---- SPI flash ----------------------------------------------------------------------------------

TEST_F(EngineeringCommandsTest, SpiDownloadWritesTheFileChunkByChunk) {
    struct Case {
        // The sizes cover one byte, a full chunk with a partial one after it, an exact multiple of
        // 512, and the whole flash. The first two end in a short write of the bytes left: 700 is
        // 512 + 188.
        size_t size;
        std::vector<std::pair<u32, u32>> writes;  // address, length
    };
    const Case cases[] = {
        {1, {{0x000, 1}}},
        {700, {{0x000, 512}, {0x200, 188}}},
        {1024, {{0x000, 512}, {0x200, 512}}},
        {drivesim::ControllerState::kSpiBytes, {}},  // the whole flash
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // A single drive, so no port question comes up and the boxes are the confirmation and the
        // result.
        Drives({0}, ControllerMode::Diagnostic);
        prompt.clear();
        prompt.QueueAnswer(PromptAnswer::Yes);
        std::string bytes(c.size, '\0');
        // Storing i * 7 in a char keeps its low byte, so the pattern runs 0, 7, 14 and so on, and
        // wraps at index 37 (259 becomes 3). Neighbouring bytes differ, which makes a shift by one
        // byte visible.
        for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 7);
        testsupport::WriteFile(dir_->path() / "spi.bin", bytes);
        Ctl(0).spi.assign(drivesim::ControllerState::kSpiBytes, 0x00);  // the erase must clear it
        commands.Test2SpeedButtonClick();
        std::vector<std::pair<u32, u32>> writes;
        // In this vendor block, bytes 3 to 6 hold the flash address and bytes 7 to 10 the length,
        // both high byte first.
        for (const auto& b : VendorBlocks(0, vc_op::kGdpWriteSPI))
            writes.push_back({Be32(b.data() + 3), Be32(b.data() + 7)});
        // The whole-flash case leaves its list empty to skip this comparison; its content is still
        // checked below.
        if (!c.writes.empty()) EXPECT_EQ(writes, c.writes);
        const auto& spi = Ctl(0).spi;  // empty while erased
        std::string held;
        // Reads one byte more than the file holds. For the whole-flash case that index lies past
        // the end of spi, and the simulated flash may be an empty vector when erased; both count
        // as 0xFF and do not index out of range.
        for (size_t i = 0; i <= c.size; ++i) held += static_cast<char>(i < spi.size() ? spi[i] : 0xFF);
        EXPECT_EQ(held.substr(0, c.size), bytes);
        EXPECT_EQ(static_cast<u8>(held[c.size]), 0xFF);  // the filler of the last chunk, or the erased flash
        // Confirmed like the other erases, then the pass.
        const auto texts = Texts();
        ASSERT_EQ(texts.size(), 2u);
        EXPECT_EQ(prompt.shown()[0].caption, "Confirm T2");
        EXPECT_NE(texts[0].find("Port 1:"), std::string::npos);
        EXPECT_EQ(texts[1], "Download BIN to SPI pass\n");
    }
}

// A file that cannot go into the SPI flash whole (missing, empty, larger than the flash, or no
// file chosen) is refused before the port question and before any SPI command: the drive's SPI
// flash keeps what it holds, and the refusal is on screen. An operator who does not confirm leaves
// it too.
TEST_F(EngineeringCommandsTest, SpiDownloadRefusesAFileItCannotWriteWholeBeforeAnyErase) {
    enum Command { T2, ProgramSpi };
    // The first four are reasons to refuse the file itself. NotConfirmed has a usable file of 600
    // bytes and checks the later stop, where the operator declines.
    enum File { Missing, Empty, Oversized, NotChosen, NotConfirmed };
    const struct {
        const char* name;
        Command command;
        File file;
        const char* shown;  // the message (nullptr: the confirmation, answered No)
    } cases[] = {
        {"T2, no spi.bin", T2, Missing, "T2: spi.bin cannot be opened. The SPI flash was not touched."},
        {"T2, an empty spi.bin", T2, Empty, "T2: spi.bin is empty. The SPI flash was not touched."},
        {"T2, spi.bin larger than the flash", T2, Oversized,
         "T2: spi.bin holds 262145 bytes, more than the SPI flash's 262144. The SPI flash was not touched."},
        {"T2, not confirmed", T2, NotConfirmed, nullptr},
        {"Program SPI, the chosen file gone", ProgramSpi, Missing,
         "Program SPI: spi.bin cannot be opened. The SPI flash was not touched."},
        {"Program SPI, an empty file", ProgramSpi, Empty,
         "Program SPI: spi.bin is empty. The SPI flash was not touched."},
        {"Program SPI, a file larger than the flash", ProgramSpi, Oversized,
         "Program SPI: spi.bin holds 262145 bytes, more than the SPI flash's 262144. The SPI flash was not "
         "touched."},
        {"Program SPI, the chooser cancelled", ProgramSpi, NotChosen,
         "Program SPI: no file was chosen. The SPI flash was not touched."},
        {"Program SPI, not confirmed", ProgramSpi, NotConfirmed, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Drives({0, 1}, ControllerMode::Diagnostic);
        prompt.clear();
        // No answer is queued for the confirmation, so in the NotConfirmed cases the box is
        // declined and the outcome is End::NotConfirmed.
        prompt.QueueInput("0");
        const std::filesystem::path file = dir_->path() / "spi.bin";
        // An earlier case leaves its spi.bin behind, which would turn a Missing case into a valid
        // one. remove() does not complain when there is no such file.
        std::filesystem::remove(file);
        if (c.file == Empty) testsupport::WriteFile(file, "");
        // One byte above the limit: 262144 + 1 = 262145, the figure the message must quote.
        if (c.file == Oversized)
            testsupport::WriteFile(file, std::string(drivesim::ControllerState::kSpiBytes + 1, 'x'));
        if (c.file == NotConfirmed) testsupport::WriteFile(file, std::string(600, 'x'));
        // T2 takes spi.bin by its fixed name and needs no chooser, so this matters for Program
        // SPI. The string is wrapped in std::optional because the two arms of the conditional need
        // a common type.
        host.chosenFile = c.file == NotChosen ? std::nullopt : std::optional<std::string>(file.string());
        for (u8 p : {0, 1}) {
            // The flash starts as zeros with one marker byte, so an erase, which leaves 0xFF,
            // changes it visibly, and so does a write.
            Ctl(p).spi.assign(drivesim::ControllerState::kSpiBytes, 0x00);
            Ctl(p).spi[7] = 0x42;  // what the drive boots from
        }
        // Both drives were given the same content, so one copy serves as the reference for both.
        const std::vector<u8> before = Ctl(0).spi;
        const FrameOutcome out =
            c.command == T2 ? commands.Test2SpeedButtonClick() : commands.ProgramSPIClick();
        for (u8 p : {0, 1}) {
            EXPECT_EQ(Ctl(p).spi, before) << "port " << int(p);
            // Even the read is forbidden. A file problem has to be found before the command talks
            // to the drive's flash in any way.
            for (u8 op : {vc_op::kGdpReadSPI, vc_op::kGdpWriteSPI, vc_op::kGdpEraseSPI})
                EXPECT_TRUE(VendorBlocks(p, op).empty()) << "port " << int(p) << " opcode " << int(op);
        }
        const auto texts = Texts();
        if (c.shown) {
            // Cancelled means the file was turned down, and the single text shows that no port
            // question came before it. NotConfirmed comes later, after the port question and the
            // confirmation.
            EXPECT_EQ(out.end, FrameOutcome::End::Cancelled);
            EXPECT_EQ(texts, std::vector<std::string>{c.shown});
        } else {
            EXPECT_EQ(out.end, FrameOutcome::End::NotConfirmed);
            ASSERT_EQ(texts.size(), 2u);
            EXPECT_EQ(prompt.shown()[1].caption,
                      std::string("Confirm ") + (c.command == T2 ? "T2" : "Program SPI"));
        }
        EXPECT_EQ(host.restores, host.locks);
    }
}

TEST_F(EngineeringCommandsTest, SpiDownloadFailuresShowWhichPortAndStep) {
    struct Case {
        const char* what;
        // The opcode that port 1 will refuse. The read is a probe made before the erase: if it
        // fails, the flash keeps its content, and the message tells the operator so.
        u8 failingOpcode;
        const char* logLine;
        const char* shown;
    };
    const Case cases[] = {
        {"probe read fails", vc_op::kGdpReadSPI, "######### - Error - Read SPI!\n",
         "Port(1) Download BIN to SPI fail: the SPI flash could not be read; it was not erased"},
        {"write fails", vc_op::kGdpWriteSPI, "######### - SpiDstAddrOffset is 0x0000, ReadCnt is 512\n",
         "Port(1) Download BIN to SPI fail: the write at 0x0000 was refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drives({0, 1}, ControllerMode::Diagnostic);
        prompt.clear();
        prompt.QueueInput("0");
        prompt.QueueAnswer(PromptAnswer::Yes);
        // 600 bytes make two chunks. The refused write is the first one, so the expected texts
        // name address 0 and a count of 512.
        testsupport::WriteFile(dir_->path() / "spi.bin", std::string(600, 'x'));
        host.chosenFile = (dir_->path() / "spi.bin").string();
        // Port 2 has no fault and could be written. That it receives no write is therefore due to
        // the loop ending at port 1.
        Sim(0).InjectFault(
            {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(c.failingOpcode), 0, -1});
        testsupport::LogCapture log;
        commands.ProgramSPIClick();
        EXPECT_TRUE(log.contains(c.logLine));
        const auto texts = Texts();
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.back(), c.shown);
        // A failure on one port must not be accompanied by a pass, from this port or from a later
        // one.
        for (const auto& t : texts) EXPECT_NE(t, "Download BIN to SPI pass\n");
        EXPECT_TRUE(VendorBlocks(1, vc_op::kGdpWriteSPI).empty()) << "the loop ends at the failed port";
        EXPECT_EQ(host.restores, host.locks);
    }
}

TEST_F(EngineeringCommandsTest, ProgramSpiReadsEachChunkBackIntoTheLog) {
    Drives({0}, ControllerMode::Diagnostic);
    // Exactly one chunk, so the read-back is one dump of 512 bytes in rows of 16. The row expected
    // below, 1F0, is the last of them (0x1F0 + 16 = 512), which shows that the dump runs to the
    // end of the chunk.
    testsupport::WriteFile(dir_->path() / "fw.bin", std::string(512, '\x5A'));
    host.chosenFile = (dir_->path() / "fw.bin").string();
    prompt.QueueAnswer(PromptAnswer::Yes);
    testsupport::LogCapture log;
    commands.ProgramSPIClick();
    EXPECT_TRUE(log.contains("SPI Mark  000001F0 - 5A,5A,5A,5A,5A,5A,5A,5A,5A,5A,5A,5A,5A,5A,5A,5A \n"));
    EXPECT_TRUE(log.contains("#########\tRead SPI!\t[E]\n"));
    ASSERT_FALSE(Texts().empty());
    EXPECT_EQ(Texts().back(), "Download BIN to SPI pass\n");
}

TEST_F(EngineeringCommandsTest, EraseAndReadSpiWantTheDiagnosticProgram) {
    Drives({0, 1}, ControllerMode::Diagnostic);
    // Drives puts both in the same mode, so the odd one is changed afterwards.
    drives[0]->SetMode(ControllerMode::Loader);
    Ctl(1).spi.assign(drivesim::ControllerState::kSpiBytes, 0x00);
    prompt.QueueInput("0");
    prompt.QueueAnswer(PromptAnswer::Yes);
    commands.EraseSPI1Click();
    const auto texts = Texts();
    // The port question, the confirmation, and then one text for each of the two drives. The drive
    // in its loader still gets its text, though the confirmation leaves it out.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "Please input port number to load GDP(0 to all):");
    // The confirmation names only the drive the erase would change.
    EXPECT_EQ(prompt.shown()[1].caption, "Confirm Erase SPI");
    EXPECT_EQ(texts[1].find("Port 1:"), std::string::npos);
    EXPECT_NE(texts[1].find("Port 2:"), std::string::npos);
    EXPECT_EQ(texts[2], "Please auto detect transform to GDP mode !!");
    EXPECT_EQ(texts[3], "Port(2) Erase SPI done");
    // An erased simulated flash may be held as an empty vector. The empty() test must come first,
    // since it keeps spi[0] from reading a vector without elements.
    EXPECT_TRUE(Ctl(1).spi.empty() || Ctl(1).spi[0] == 0xFF);

    prompt.clear();
    Ctl(1).spi.assign(drivesim::ControllerState::kSpiBytes, 0xFF);
    // The marker sits in the last 512-byte read of the flash: 0x3FE00 + 0x1F0 = 0x3FFF0. Finding
    // it at the start of row 1F0 shows that the read covers the flash to its end.
    Ctl(1).spi[0x3FFF0] = 0xAB;
    // "2" is the 1-based port number, so it selects the drive at index 1.
    prompt.QueueInput("2");
    testsupport::LogCapture log;
    commands.ReadSPIClick();
    EXPECT_TRUE(log.contains("######### - SpiDstAddrOffset is 0x3FE00, ReadCnt is 512\n"));
    EXPECT_TRUE(log.contains("000001F0 - AB,FF,FF,FF,FF,FF,FF,FF,FF,FF,FF,FF,FF,FF,FF,FF \n"));
    EXPECT_TRUE(VendorBlocks(0, vc_op::kGdpReadSPI).empty());
}

// Every bridge family x the program each drive is in: Erase SPI lists, confirms and erases only a
// drive seen running its diagnostic program; a drive in another program is told to load it, and one
// whose program is unknown (IDENTIFY refused, behind ZB10 the bridge's INQUIRY) is named with the
// reason, neither listed nor erased, and the loop goes on to the next drive.
TEST_F(EngineeringCommandsTest, EraseSpiErasesOnlyADriveKnownToRunTheDiagnosticProgram) {
    const char* const families[] = {"SATA", "ZB01", "ZB14", "ZB13", "ZB10"};
    // The mode is what the drive really runs, and unknown says that it will not tell. The two
    // fields are separate so that a drive in its diagnostic program which refuses to identify
    // itself can be shown to be left alone.
    struct Drive {
        ControllerMode mode;
        bool unknown;
    };
    const Drive programs[] = {{ControllerMode::SystemFirmware, false},
                              {ControllerMode::Loader, false},
                              {ControllerMode::Rdt, false},
                              {ControllerMode::Diagnostic, true},
                              {ControllerMode::Diagnostic, false}};
    // Index of the one entry that is in its diagnostic program and says so. Adding a row to
    // programs before it means changing this number and the literal "Port(5)" below.
    const u8 kErased = 4;
    for (const char* family : families) {
        SCOPED_TRACE(family);
        const bool sata = std::string(family) == "SATA", usbPath = std::string(family) == "ZB10";
        std::vector<u8> ports;
        for (u8 p = 0; p < std::size(programs); ++p) {
            drivesim::DriveConfig config;
            config.mode = programs[p].mode;
            config.model = kEngineeringCommandsModel;
            config.serial = "SN-P" + std::to_string(p + 1);
            drivesim::BridgeConfig bridge;
            bridge.chipToken = family;
            drives[p] = sata ? AddSata(p, config) : AddUsb(p, config, bridge);
            // Set by hand for each drive, with the reset to 0 for the other families just as
            // necessary: the record outlives the loop pass, and a value left at 1 would keep the
            // next family on the ZB10 path.
            AP_Instance[p].bUsbBridge = usbPath ? 1 : 0;
            Ctl(p).spi.assign(drivesim::ControllerState::kSpiBytes, 0x00);
            // The fault hits the command from which the program is learnt: 0xEC is ATA IDENTIFY
            // DEVICE, and 0x12 is SCSI INQUIRY, which is used behind ZB10.
            if (programs[p].unknown)
                Sim(p).InjectFault(
                    {drivesim::FaultKind::CheckCondition,
                     usbPath ? drivesim::CommandMatch::Scsi(0x12) : drivesim::CommandMatch::Ata(0xEC), 0,
                     -1});
            ports.push_back(p);
        }
        host.SetPorts(8, ports);
        prompt.clear();
        prompt.QueueInput("0");
        prompt.QueueAnswer(PromptAnswer::Yes);
        commands.EraseSPI1Click();
        const auto texts = Texts();
        // The port question and the confirmation, then one text per port in port order. With five
        // drives that is 7, and port p's text is texts[2 + p].
        ASSERT_EQ(texts.size(), 2u + std::size(programs));
        EXPECT_EQ(prompt.shown()[1].caption, "Confirm Erase SPI");
        for (u8 p = 0; p < std::size(programs); ++p) {
            SCOPED_TRACE("port " + std::to_string(p + 1));
            // The colon matters: the confirmation writes "Port 1:" while results are written
            // "Port(1)".
            const bool listed = texts[1].find("Port " + std::to_string(p + 1) + ":") != std::string::npos;
            EXPECT_EQ(listed, p == kErased);
            const std::string& said = texts[2 + p];
            if (p == kErased)
                EXPECT_EQ(said, "Port(5) Erase SPI done");
            else if (programs[p].unknown)
                EXPECT_EQ(said.rfind("Port(" + std::to_string(p + 1) + "): the drive's mode is unknown", 0),
                          0u)
                    << said;
            else
                EXPECT_EQ(said, "Please auto detect transform to GDP mode !!");
            const bool erased = Ctl(p).spi.empty() || Ctl(p).spi[0] == 0xFF;
            EXPECT_EQ(erased, p == kErased);
            EXPECT_EQ(drives[p]->Mode(), programs[p].mode) << "nothing jumped";
        }
    }
}

// ---- Code blocks, user data, partitions, DPD ----------------------------------------------------

TEST_F(EngineeringCommandsTest, EraseCbLoadsGdpAndErasesFourBlocksOfEveryChipEnable) {
    Drives({0, 1}, ControllerMode::SystemFirmware);
    // The image carries port 0's parameter block, so it suits the drive chosen below and no other.
    UseGdpImage(0);
    // Banks and LUNs multiply: 2 * 2 gives 4 banks in each of 2 channels.
    AP_FlashSet.ucChannel = 2;
    AP_FlashSet.ucBankNum = 2;
    AP_FlashSet.ucLunNum = 2;
    // One of the two drives is chosen by its number. The other must receive no command at all,
    // which the last check of this test confirms.
    prompt.QueueInput("1");
    prompt.QueueAnswer(PromptAnswer::Yes);
    commands.EraseCB_BtnClick();
    const auto shown = prompt.shown();
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_EQ(shown[1].caption, "Confirm Erase CB");
    EXPECT_NE(
        shown[1].text.find("Port 1:  " + std::string(kEngineeringCommandsModel) + ",  SN SN-P1,  1024 MB"),
        std::string::npos);
    // The simulated drive has one LUN of two banks: the erases of banks 2 and 3 are refused, and
    // the closing text says so instead of the plain "Erase Code Blocks of 2 Channels 4 Banks.".
    EXPECT_EQ(shown[2].text, "Port(1) Erase CB fail: 16 of 32 block erases were refused or not answered");
    const auto erases = VendorBlocks(0, vc_op::kEraseBlock);
    // 2 channels * 4 banks * 4 blocks = 32 erases, all sent although some are refused. The refused
    // ones are banks 2 and 3: 2 channels * 2 banks * 4 blocks = 16, as the closing text counts.
    ASSERT_EQ(erases.size(), 2u * 4 * 4);
    // Blocks run fastest, then banks, then channels, so entry 5 = 0 * 16 + 1 * 4 + 1 is channel 0,
    // bank 1, block 1. The block number takes bytes 5 and 6, high byte first.
    EXPECT_EQ(erases[5][3], 0);  // channel, bank, block 1
    EXPECT_EQ(erases[5][4], 1);
    EXPECT_EQ(erases[5][5] << 8 | erases[5][6], 1);
    EXPECT_EQ(erases[5][7], 1);
    EXPECT_EQ(erases[5][8], 0);
    // The drive is left in the diagnostic program; Erase CB does not bring it back to its system
    // firmware.
    EXPECT_EQ(drives[0]->Mode(), ControllerMode::Diagnostic);
    EXPECT_TRUE(Sent(1).empty());
}

TEST_F(EngineeringCommandsTest, EraseCbSkipsADriveWhoseDiagnosticProgramDoesNotLoad) {
    Drives({0}, ControllerMode::SystemFirmware);
    // UseGdpImage is not called either, so no hook fills the pointer again and the load has
    // nothing to send.
    AP_OtSet.pGdpImageBuf = nullptr;  // no program image to load
    prompt.QueueAnswer(PromptAnswer::Yes);
    testsupport::LogCapture log;
    commands.EraseCB_BtnClick();
    EXPECT_TRUE(log.contains("LoadGDP Fail 2\n"));
    // The erase opcodes are meant for the diagnostic program, so when that did not start none may
    // go to the firmware that is still running.
    EXPECT_TRUE(VendorBlocks(0, vc_op::kEraseBlock).empty());
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{
                  prompt.shown()[0].text,  // the confirmation
                  "Port(1) Erase CB fail: the diagnostic program did not start; no block was erased"}));
}

TEST_F(EngineeringCommandsTest, DestructiveCommandsTouchNoDriveWithoutConfirmation) {
    struct Case {
        const char* what;
        FrameOutcome (EngineeringCommands::*command)();
    };
    const Case cases[] = {
        {"Erase CB", &EngineeringCommands::EraseCB_BtnClick},
        {"Erase All Data", &EngineeringCommands::EraseAllData_BtnClick},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drives({0, 1}, ControllerMode::SystemFirmware);
        // A loadable image is supplied so that the missing confirmation is the one thing that
        // holds Erase CB back. Without it, the test could pass because the load failed.
        UseGdpImage(0);
        prompt.clear();
        prompt.QueueInput("0");
        prompt.QueueAnswer(PromptAnswer::No);
        const FrameOutcome out = (commands.*c.command)();
        EXPECT_EQ(out.end, FrameOutcome::End::NotConfirmed);
        for (u8 p : {0, 1}) {
            EXPECT_TRUE(VendorBlocks(p, vc_op::kEraseBlock).empty());
            EXPECT_TRUE(VendorBlocks(p, vc_op::kSysEraseAllData).empty());
            // The mode check also rules out that the diagnostic program is loaded before the
            // operator has agreed.
            EXPECT_EQ(drives[p]->Mode(), ControllerMode::SystemFirmware);
        }
        EXPECT_FALSE(host.controlsLocked);
        EXPECT_FALSE(host.runLockHeld);
    }
}

TEST_F(EngineeringCommandsTest, EraseAllDataErasesEachConfirmedDrive) {
    Drives({2, 5}, ControllerMode::SystemFirmware);
    prompt.QueueInput("0");
    prompt.QueueAnswer(PromptAnswer::Yes);
    commands.EraseAllData_BtnClick();
    for (u8 p : {2, 5}) EXPECT_EQ(VendorBlocks(p, vc_op::kSysEraseAllData).size(), 1u);
    const auto texts = Texts();
    // Counts exact matches and does not compare the whole list, so the test does not depend on the
    // port question and confirmation around the results.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Port(3) Erase All Data Done"), 1);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Port(6) Erase All Data Done"), 1);
}

// Erase All Data is a system firmware command: to the diagnostic program the same opcode is its
// preformat. A drive in any other program is named with it and left alone, and the confirmation
// lists only the drives the erase is for; none is asked when there is none.
TEST_F(EngineeringCommandsTest, EraseAllDataGoesOnlyToDrivesInTheirSystemFirmware) {
    struct Case {
        ControllerMode mode;
        const char* program;  // as the drive's turn names it; "" for the system firmware
    };
    const Case cases[] = {{ControllerMode::SystemFirmware, ""},
                          {ControllerMode::Loader, "loader"},
                          {ControllerMode::Diagnostic, "diagnostic program"},
                          {ControllerMode::Rdt, "sorting program"}};
    for (const Case& c : cases) {
        // Each mode is tried beside a drive that can be erased and without one. In the second
        // set-up there is nothing to confirm, so the confirmation must not appear.
        for (const bool withSystemDrive : {true, false}) {
            SCOPED_TRACE(StrFormat("%s%s", c.program, withSystemDrive ? ", beside a system firmware" : ""));
            Drives({0, 1}, ControllerMode::SystemFirmware);
            drives[1]->SetMode(c.mode);
            if (!withSystemDrive) drives[0]->SetMode(c.mode);
            prompt.clear();
            prompt.QueueInput("0");
            prompt.QueueAnswer(PromptAnswer::Yes);
            commands.EraseAllData_BtnClick();
            // The empty string marks the system firmware row, the one case in which drive 2 is
            // meant to be erased.
            const bool forIt = *c.program == '\0';
            EXPECT_EQ(VendorBlocks(1, vc_op::kSysEraseAllData).size(), forIt ? 1u : 0u);
            EXPECT_EQ(VendorBlocks(0, vc_op::kSysEraseAllData).size(), withSystemDrive || forIt ? 1u : 0u);
            EXPECT_EQ(drives[1]->Mode(), c.mode);
            const auto texts = Texts();
            // The newline before "Port 1:" finds the confirmation, which lists its drives on lines
            // of their own; a result such as "Port(1) ..." does not match.
            const bool asked = std::any_of(texts.begin(), texts.end(), [](const std::string& t) {
                return t.find("\nPort 1:") != std::string::npos;
            });
            EXPECT_EQ(asked, withSystemDrive || forIt);
            // Drive 2 must not be listed when it runs another program, even if the box is shown
            // for drive 1: the operator would be agreeing to an erase that will not happen.
            for (const std::string& t : texts)
                EXPECT_EQ(t.find("Port 2:") != std::string::npos && !forIt, false) << t;
            if (!forIt)
                EXPECT_EQ(std::count(
                              texts.begin(), texts.end(),
                              StrFormat("Port(2) runs its %s: Erase All Data is not for it; it is left alone",
                                        c.program)),
                          1);
        }
    }
}

// Erase All Data x the program a drive runs x the command path: the erase reaches a drive only in
// its system firmware, on a SATA port as behind ZB10 (where the program is learnt without
// IDENTIFY); a drive in any other program is named with it and left alone, its preformat never run.
TEST_F(EngineeringCommandsTest, EraseAllDataByProgramOnEachCommandPath) {
    // A null name marks the program the erase is for; the other rows give the word that the
    // refusal must use.
    const std::pair<ControllerMode, const char*> programs[] = {
        {ControllerMode::SystemFirmware, nullptr},
        {ControllerMode::Loader, "loader"},
        {ControllerMode::Diagnostic, "diagnostic program"},
        {ControllerMode::Rdt, "sorting program"}};
    for (const bool usb : {false, true})
        for (const auto& [mode, program] : programs) {
            SCOPED_TRACE(StrFormat("%s, %s", usb ? "ZB10" : "SATA", program ? program : "system firmware"));
            drivesim::DriveConfig config;
            config.mode = mode;
            config.model = kEngineeringCommandsModel;
            config.serial = "SN-P1";
            drives[0] = usb ? AddUsb(0, config) : AddSata(0, config);
            host.SetPorts(8, {0});
            prompt.clear();
            prompt.QueueAnswer(PromptAnswer::Yes);
            commands.EraseAllData_BtnClick();
            // The count is kept by the simulated drive, so one check serves the SATA port and the
            // bridge alike, whatever form the command took on its way.
            EXPECT_EQ(Ctl(0).eraseAllCount, program ? 0u : 1u);
            EXPECT_EQ(drives[0]->Mode(), mode);
            const auto texts = Texts();
            if (program)
                EXPECT_EQ(std::count(
                              texts.begin(), texts.end(),
                              StrFormat("Port(1) runs its %s: Erase All Data is not for it; it is left alone",
                                        program)),
                          1)
                    << testing::PrintToString(texts);
            // The line must appear once for the system firmware and not at all otherwise. This
            // covers model and serial number together, so a drive behind the bridge must be named
            // as fully as one on SATA.
            EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                                    [](const std::string& t) {
                                        return t.find("\nPort 1:  Zarvo 2203 SSD,  SN SN-P1,") !=
                                               std::string::npos;
                                    }),
                      program ? 0 : 1)
                << testing::PrintToString(texts);
        }
}

// The confirmation names each drive by what it reports and the program it runs; a drive that
// reports no model or serial number in its program (behind ZB10 in any program but its system
// firmware) is named by its port and that program, never as blanks and 0 MB.
TEST_F(EngineeringCommandsTest, TheConfirmationNamesEachDriveByWhatItReportsAndItsProgram) {
    struct Case {
        FrameDrive drive;
        const char* line;
    };
    // A part that is not known is left out or put into words, never printed as a blank. An unknown
    // program adds no phrase; a capacity of 0 is "not reported" when the drive has a name and is
    // dropped when it has none; a capacity that is known is shown even for a nameless drive.
    const Case cases[] = {
        {{2, "Zarvo 2203 SSD", "SN-P3", 1000, DriveProgram::System},
         "Port 3:  Zarvo 2203 SSD,  SN SN-P3,  1000 MB,  in its system firmware"},
        {{2, "Zarvo 2203 SSD", "SN-P3", 1000, DriveProgram::Unknown},
         "Port 3:  Zarvo 2203 SSD,  SN SN-P3,  1000 MB"},
        {{2, "", "", 0, DriveProgram::Loader},
         "Port 3:  a drive in its loader, which reports no model or serial number"},
        {{2, "", "", 0, DriveProgram::Sorting},
         "Port 3:  a drive in its sorting program, which reports no model or serial number"},
        {{2, "", "", 512, DriveProgram::Diagnostic},
         "Port 3:  a drive in its diagnostic program, which reports no model or serial number,  512 MB"},
        {{2, "", "", 0, DriveProgram::Unknown}, "Port 3:  a drive that reports no model or serial number"},
        {{2, "Zarvo 2203 SSD", "", 0, DriveProgram::System},
         "Port 3:  Zarvo 2203 SSD,  SN (not reported),  capacity not reported,  in its system firmware"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // ConfirmationText is static and takes the drive descriptions directly, so the wording is
        // checked here without a simulated drive.
        EXPECT_EQ(EngineeringFrame::ConfirmationText("Erase CB", {c.drive}),
                  std::string("Erase CB destroys data on these drives:\n\n") + c.line + "\n\nGo on?");
    }
    // On the command's own path: a drive behind ZB10 in each program but its system firmware.
    for (const auto& [mode, program] : {std::pair{ControllerMode::Loader, "loader"},
                                        std::pair{ControllerMode::Diagnostic, "diagnostic program"},
                                        std::pair{ControllerMode::Rdt, "sorting program"}}) {
        SCOPED_TRACE(program);
        drivesim::DriveConfig config;
        config.mode = mode;
        config.serial = "SN-P1";
        drives[0] = AddUsb(0, config);
        host.SetPorts(8, {0});
        UseGdpImage(0);
        prompt.clear();
        // Answering No ends the command after the box, so the wording is seen without any load or
        // erase.
        prompt.QueueAnswer(PromptAnswer::No);
        EXPECT_EQ(commands.EraseCB_BtnClick().end, FrameOutcome::End::NotConfirmed);
        const auto texts = Texts();
        EXPECT_EQ(
            std::count_if(texts.begin(), texts.end(),
                          [program = program](const std::string& t) {
                              // The init-capture makes a plain variable out of program, which is a
                              // structured binding; before C++20 a lambda may not capture such a
                              // name directly.
                              return t.find(StrFormat("\nPort 1:  a drive in its %s, which reports no model "
                                                      "or serial number\n",
                                                      program)) != std::string::npos;
                          }),
            1);
    }
}

// Erase All Data goes only to the drive the operator confirmed: each drive is described again just
// before the erase, and one that now names another serial number or model (a drive swapped on the
// port since), or none, or that runs another program than the one confirmed, is left alone with the
// reason; a drive that names no serial number cannot be told from another and is not offered at all.
TEST_F(EngineeringCommandsTest, EraseAllDataGoesOnlyToTheDriveConfirmed) {
    struct Case {
        const char* what;
        // What the drive reports when the confirmation is built and what it reports again just
        // before the erase. Setting them apart stands for a swap that happens while the box is
        // open.
        FrameDrive atConfirmation, atErase;
        bool listed, erased;
        const char* said;
        // Last and with a default, so the rows that are not about the program can leave it out.
        DriveProgram programAtErase = DriveProgram::System;
    };
    const FrameDrive a{0, "Zarvo 2203 SSD", "SN-A", 100, DriveProgram::Unknown};
    // Each variant differs from a in one field, so a refusal can be traced to that field alone.
    FrameDrive b = a;
    b.serial = "SN-B";
    FrameDrive otherModel = a;
    otherModel.model = "Zarvo 2204 SSD";
    FrameDrive silent = a;
    silent.serial.clear();
    const Case cases[] = {
        {"the same drive", a, a, true, true, "Port(1) Erase All Data Done"},
        {"another drive swapped on the port", a, b, true, false,
         "Port(1) now holds another drive (SN SN-B, not the confirmed SN SN-A); Erase All Data was not sent "
         "to it"},
        {"a drive of another model with the same serial number", a, otherModel, true, false,
         "Port(1) now holds another drive (Zarvo 2204 SSD, not the confirmed Zarvo 2203 SSD); Erase All Data "
         "was "
         "not sent to it"},
        {"a drive that names no serial number at the erase", a, silent, true, false,
         "Port(1)'s drive reports no serial number, so it cannot be told from another drive; Erase All Data "
         "was not sent to it"},
        {"a drive that names no serial number", silent, silent, false, false,
         "Port(1)'s drive reports no serial number, so it cannot be told from another drive; Erase All Data "
         "was not sent to it"},
        // A drive named as the confirmed one (the same serial number and model) that now runs its
        // diagnostic program, where the erase's opcode is the preformat, or says nothing of it.
        {"a drive named alike in its diagnostic program", a, a, true, false,
         "Port(1)'s drive now runs its diagnostic program, not the confirmed system firmware; Erase All Data "
         "was not sent to it",
         DriveProgram::Diagnostic},
        {"a drive named alike in its loader", a, a, true, false,
         "Port(1)'s drive now runs its loader, not the confirmed system firmware; Erase All Data was not "
         "sent to it",
         DriveProgram::Loader},
        {"a drive named alike that no longer tells its program", a, a, true, false,
         "Port(1)'s drive no longer tells which program it runs; Erase All Data was not sent to it",
         DriveProgram::Unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drives({0}, ControllerMode::SystemFirmware);
        int described = 0;
        // The first call answers for the confirmation and later calls for the check before the
        // erase. This relies on the command asking once per stage; an extra description before the
        // confirmation would move the swap to the wrong place.
        frame.describeDrive = [&](u8) { return described++ == 0 ? c.atConfirmation : c.atErase; };
        int asked = 0;
        // The same scheme for the program. The first answer is System in every row, because a
        // drive in another program would not get as far as the confirmation.
        frame.programOf = [&](u8) { return asked++ == 0 ? DriveProgram::System : c.programAtErase; };
        prompt.clear();
        prompt.QueueAnswer(PromptAnswer::Yes);
        commands.EraseAllData_BtnClick();
        EXPECT_EQ(VendorBlocks(0, vc_op::kSysEraseAllData).size(), c.erased ? 1u : 0u);
        const auto texts = Texts();
        EXPECT_EQ(
            std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("\nPort 1:") != std::string::npos; }),
            c.listed ? 1 : 0);
        // The reason must appear exactly once. A drive without a serial number is told the same
        // sentence whether it was left out of the list or lost its number afterwards.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), c.said), 1);
    }
    // The two hooks hold references to described, asked and c, which end with the loop, while the
    // frame lives on until the fixture is destroyed. They are replaced here so that nothing can
    // call them later.
    frame.describeDrive = DescribeDriveByIdentify;
    frame.programOf = VP_DriveProgram;
}

// Builds a master boot record with one partition. The table starts at byte 446 and an entry's type
// is its fifth byte, so 450 holds 0x07, the type used for NTFS; 55 AA at bytes 510 and 511 is the
// signature that makes the sector count as a boot record.
std::vector<u8> NtfsMbr() {
    std::vector<u8> s(512);
    s[446 + 4] = 0x07;
    s[510] = 0x55;
    s[511] = 0xAA;
    return s;
}

TEST_F(EngineeringCommandsTest, DelPartitionLeavesLoaderGdpAndSilentDrivesAlone) {
    Drives({0, 1, 2, 3}, ControllerMode::SystemFirmware);
    // All four drives carry the partition, so the three that are not mentioned are left out for
    // their state and not for lack of an NTFS entry.
    for (u8 p : {0, 1, 2, 3}) drives[p]->WriteSectors(0, 1, NtfsMbr().data());
    drives[0]->SetMode(ControllerMode::Loader);
    drives[1]->SetMode(ControllerMode::Diagnostic);
    Sim(2).InjectFault({drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Ata(0xEC), 0, -1});
    prompt.QueueInput("0");
    // With false the command only reports: it tells the operator which disk to clear and leaves
    // EnDeleteVolumeBeforeMP at 0.
    const FrameOutcome out = commands.DelPartitionClick(false);
    // Drives that are passed over still count as handled, so all four ports are in the outcome
    // although one is named in the text.
    EXPECT_EQ(out.ports.size(), 4u);
    EXPECT_EQ(Texts(), (std::vector<std::string>{
                           "Please input port number to Del Partition(0 to all):",
                           "Please remove the #4 SSD's disk partition (NTFS) before initialize the SSD."}));
    EXPECT_EQ(prompt.shown()[0].caption, "Select device to Del Partition");
    EXPECT_EQ(AP_INIState.EnDeleteVolumeBeforeMP, 0);
    EXPECT_EQ(host.rescans, 1);
}

TEST_F(EngineeringCommandsTest, DelPartitionZeroesOnlyAConfirmedDiskTheSystemDoesNotUse) {
    Drives({0}, ControllerMode::SystemFirmware);
    drives[0]->WriteSectors(0, 1, NtfsMbr().data());
    prompt.QueueAnswer(PromptAnswer::Yes);
    testsupport::LogCapture log;
    // With true the command asks for confirmation and then tries to clear the disk.
    commands.DelPartitionClick(true);
    EXPECT_EQ(AP_INIState.EnDeleteVolumeBeforeMP, 1);
    ASSERT_EQ(prompt.shown().size(), 2u);
    EXPECT_EQ(prompt.shown()[0].caption, "Confirm Del Partition");
    EXPECT_EQ(prompt.shown()[1].text.rfind("Port(1) Del Partition fail: the drive was not written", 0), 0u);
    // The simulated disk cannot be told apart from one the system stands on: it is not written.
    std::vector<u8> s0(512);
    drives[0]->ReadSectors(0, 1, s0.data());
    // The whole sector is compared, so a write that cleared just the partition entry would be
    // caught too.
    EXPECT_EQ(s0, NtfsMbr());
    EXPECT_TRUE(log.contains("######### - VA_W_Zero fail!\n"));

    // Not confirmed: not even asked to write.
    prompt.clear();
    // prompt.clear() came before and no answer was queued, so the confirmation is declined.
    const FrameOutcome out = commands.DelPartitionClick(true);
    EXPECT_EQ(out.end, FrameOutcome::End::NotConfirmed);
}

TEST_F(EngineeringCommandsTest, DumpDpdWritesTheParameterBlockOfEachDrive) {
    Drives({2}, ControllerMode::SystemFirmware);
    // This setting decides whether the block becomes a file; the read from the drive happens
    // either way.
    AP_DevSet.DumpDebugFile = 1;
    commands.DumpDPDClick();
    // The number in the name is the 1-based port with two digits: index 2 gives 03.
    const auto file = dir_->path() / "DPD_Dump_03.raw";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(std::filesystem::file_size(file), kDpdBytes);
    // Reading the block changes nothing on the station, so neither a rescan nor a redraw is due;
    // the sum checks both at once.
    EXPECT_EQ(host.rescans + host.redraws, 0);
    EXPECT_EQ(Texts(), std::vector<std::string>{"Port(3) DPD written to DPD_Dump_03.raw"});

    // Without raw dumps the block is read and nothing written, and the command says so.
    prompt.clear();
    AP_DevSet.DumpDebugFile = 0;
    commands.DumpDPDClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{
                           "Port(3) DPD read; no file written ([RDSetting] DumpDebugFile is off)"});
    prompt.clear();

    // A new drive replaces the one read above before the RAM reads are made to fail.
    Drives({2}, ControllerMode::SystemFirmware);
    Sim(2).InjectFault(
        {drivesim::FaultKind::CheckCondition, drivesim::CommandMatch::Vendor(vc_op::kReadRAM), 0, -1});
    commands.DumpDPDClick();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Dump FW DPD fail!!"});
}

// ---- What each command tells the operator ---------------------------------------------------------

// Each erase shows, per drive, what the drive answered: a refusal, no answer and an erase that
// never ends are never reported as done.
TEST_F(EngineeringCommandsTest, EachEraseShowsWhatTheDriveAnswered) {
    // Refused and NoAnswer are faults put on the erase command itself. NeverEnds is different: the
    // command is accepted and the drive then does not report completion, so it has its own
    // message.
    enum Fault { None, Refused, NoAnswer, NeverEnds };
    struct Case {
        const char* what;
        FrameOutcome (EngineeringCommands::*command)();
        ControllerMode mode;
        // Used twice: to aim the fault at the erase, and afterwards to show that the erase was
        // really sent.
        u8 opcode;  // the erase's vendor command
        Fault fault;
        const char* shown;
    };
    const Case cases[] = {
        {"Erase All Data passes", &EngineeringCommands::EraseAllData_BtnClick, ControllerMode::SystemFirmware,
         vc_op::kSysEraseAllData, None, "Port(1) Erase All Data Done"},
        {"Erase All Data refused", &EngineeringCommands::EraseAllData_BtnClick,
         ControllerMode::SystemFirmware, vc_op::kSysEraseAllData, Refused,
         "Port(1) Erase All Data fail: the drive refused the erase or did not answer it"},
        {"Erase All Data not answered", &EngineeringCommands::EraseAllData_BtnClick,
         ControllerMode::SystemFirmware, vc_op::kSysEraseAllData, NoAnswer,
         "Port(1) Erase All Data fail: the drive refused the erase or did not answer it"},
        {"Erase All Data never ends", &EngineeringCommands::EraseAllData_BtnClick,
         ControllerMode::SystemFirmware, vc_op::kSysEraseAllData, NeverEnds,
         "Port(1) Erase All Data fail: the drive did not report the end of the erase"},
        {"Erase CB passes", &EngineeringCommands::EraseCB_BtnClick, ControllerMode::SystemFirmware,
         vc_op::kEraseBlock, None, "Port(1) Erase Code Blocks of 1 Channels 1 Banks."},
        {"Erase CB refused", &EngineeringCommands::EraseCB_BtnClick, ControllerMode::SystemFirmware,
         vc_op::kEraseBlock, Refused,
         "Port(1) Erase CB fail: 4 of 4 block erases were refused or not answered"},
        {"Erase CB not answered", &EngineeringCommands::EraseCB_BtnClick, ControllerMode::SystemFirmware,
         vc_op::kEraseBlock, NoAnswer,
         "Port(1) Erase CB fail: 4 of 4 block erases were refused or not answered"},
        {"Erase SPI passes", &EngineeringCommands::EraseSPI1Click, ControllerMode::Diagnostic,
         vc_op::kGdpEraseSPI, None, "Port(1) Erase SPI done"},
        {"Erase SPI refused", &EngineeringCommands::EraseSPI1Click, ControllerMode::Diagnostic,
         vc_op::kGdpEraseSPI, Refused,
         "Port(1) Erase SPI fail: the drive refused the erase or did not answer it"},
        {"Erase SPI not answered", &EngineeringCommands::EraseSPI1Click, ControllerMode::Diagnostic,
         vc_op::kGdpEraseSPI, NoAnswer,
         "Port(1) Erase SPI fail: the drive refused the erase or did not answer it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Drives({0}, c.mode);
        testsupport::FillImageRecords();  // the geometry the program image is composed for
        // The order matters: the records are filled, the image is composed for them, and only then
        // is the geometry cut to one die. Cutting it first would compose the image for other
        // values.
        UseGdpImage(0);
        AP_FlashSet.ucChannel = 1;  // Erase CB: one die, four block erases
        AP_FlashSet.ucBankNum = 1;
        AP_FlashSet.ucLunNum = 1;
        prompt.clear();
        prompt.QueueAnswer(PromptAnswer::Yes);
        const auto match = drivesim::CommandMatch::Vendor(c.opcode);
        if (c.fault == Refused) Sim(0).InjectFault({drivesim::FaultKind::CheckCondition, match, 0, -1});
        if (c.fault == NoAnswer) Sim(0).InjectFault({drivesim::FaultKind::Timeout, match, 0, -1});
        // Set on the simulated drive's user data state and not as a fault, since the command must
        // go through for the wait for its end to begin.
        if (c.fault == NeverEnds) drives[0]->State<drivesim::UserDataState>().eraseAllNeverEnds = true;
        const FrameOutcome out = (commands.*c.command)();
        const auto texts = Texts();
        ASSERT_EQ(texts.size(), 2u);  // the confirmation, then the drive's answer
        EXPECT_EQ(prompt.shown()[0].caption.rfind("Confirm ", 0), 0u);
        EXPECT_EQ(out.ports, std::vector<u8>{0});
        EXPECT_EQ(texts[1], c.shown);
        // Shows that the text reports the drive's answer to a command that was sent, and not a
        // stop before the erase.
        EXPECT_FALSE(VendorBlocks(0, c.opcode).empty());
        EXPECT_EQ(host.restores, host.locks);
        EXPECT_FALSE(host.runLockHeld);
    }
}

// A program file that would start nothing, or start what is not in it, is refused with its reason
// before the port question: no drive command is sent, the drive's RAM and NAND stay as they were.
TEST_F(EngineeringCommandsTest, MalformedProgramsAreRefusedBeforeAnyDriveCommand) {
    const std::vector<u8> image = drivesim::MakeProgramImage(drivesim::ProgramKind::Rdt);
    // The header is sound and the last byte is cut off, so the one part ends a single byte past
    // the end of the file.
    std::vector<u8> pastItsEnd = SysBin({{0x100000, 700}});
    pastItsEnd.resize(pastItsEnd.size() - 1);
    struct Case {
        const char* what;
        bool t1;                              // T1's chosen file; else T4's SORT/SORT.bin
        // A missing file and an empty one are different cases with different messages: nullopt
        // writes no file, while an empty vector writes one of zero bytes.
        std::optional<std::vector<u8>> file;  // nullopt: no file
        const char* shown;
    };
    const Case cases[] = {
        {"T1: 144 bytes of zeros", true, std::vector<u8>(kSysBinHeaderBytes, 0),
         "sys.bin cannot be loaded: its header names no code part."},
        {"T1: an empty file", true, std::vector<u8>{},
         "sys.bin cannot be loaded: the file is shorter than its header."},
        {"T1: a part past the end", true, pastItsEnd,
         "sys.bin cannot be loaded: code part 0 ends past the end of the file."},
        {"T1: no file", true, std::nullopt, "sys.bin cannot be loaded: the file cannot be read."},
        {"T4: an empty image", false, std::vector<u8>{}, "SORT.bin cannot be loaded: the file is empty."},
        {"T4: no layout header", false, std::vector<u8>(1024, 0x5A),
         "SORT.bin cannot be loaded: the file holds no program: it ends before its layout header."},
        {"T4: a header naming no part", false, std::vector<u8>(0x2000, 0),
         "SORT.bin cannot be loaded: the file holds no program: its layout header names no part."},
        {"T4: an area past the end", false, std::vector<u8>(image.begin(), image.begin() + 0x5000),
         "SORT.bin cannot be loaded: its ddr2_cmd_bin area ends past the end of the file."},
        {"T4: larger than program RAM", false, std::vector<u8>(kProgramImageSize + 1, 0x11),
         "SORT.bin cannot be loaded: the file is larger than the 256 KB of program RAM."},
        {"T4: no file", false, std::nullopt, "SORT.bin cannot be loaded: the file cannot be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto file = c.t1 ? dir_->path() / "sys.bin" : dir_->path() / "SORT" / "SORT.bin";
        // Files from the case before are removed first, so that "no file" really finds none.
        std::filesystem::remove_all(dir_->path() / "SORT");
        std::filesystem::remove(dir_->path() / "sys.bin");
        if (c.file) {
            std::filesystem::create_directories(file.parent_path());
            testsupport::WriteFile(file, std::string(c.file->begin(), c.file->end()));
        }
        Drives({0, 1}, ControllerMode::Loader);
        host.chosenFile = file.string();
        // The counter is set to 0 for each case because a refused file must end the command before
        // the frame locks the controls.
        host.locks = 0;
        prompt.clear();
        // Copies taken before the command: the RAM itself, and the counts of NAND programs and
        // erases. They can show a change even if the journal of commands missed one.
        const auto ramBefore = Ctl(0).ram;
        const drivesim::NandWork nandBefore = drivesim::NandWorkOf(*drives[0]);
        const FrameOutcome out = c.t1 ? commands.Test1SpeedButtonClick() : commands.Test4SpeedButtonClick();
        EXPECT_EQ(out.end, FrameOutcome::End::Cancelled);
        EXPECT_EQ(Texts(), std::vector<std::string>{c.shown});  // no port question after it
        EXPECT_EQ(host.locks, 0);
        for (u8 p : {0, 1}) EXPECT_TRUE(Sent(p).empty());
        EXPECT_EQ(Ctl(0).ram, ramBefore);
        EXPECT_EQ(drivesim::NandWorkOf(*drives[0]).programs, nandBefore.programs);
        EXPECT_EQ(drivesim::NandWorkOf(*drives[0]).erases, nandBefore.erases);
        EXPECT_EQ(drives[0]->Mode(), ControllerMode::Loader);
    }
}

// After a mode jump the row and "?" judge the drive by the mode it is in now.
TEST_F(EngineeringCommandsTest, AJumpRefreshesTheModeTheRowShows) {
    Drives({0}, ControllerMode::Loader);
    // The facts the row shows are kept apart from the drive, so they are set to match its loader
    // first. The test then checks that a jump updates them and not just the drive.
    SetPortIdleFacts(0, PortIdleFacts{.mode = IdleDriveMode::Loader});
    commands.Fn_Test6Click();
    EXPECT_EQ(Texts(), std::vector<std::string>{"Port(1) Jump to SYS pass\n"});
    EXPECT_EQ(drives[0]->Mode(), ControllerMode::SystemFirmware);
    EXPECT_EQ(PortIdleFactsOf(0).mode, IdleDriveMode::Firmware);
    prompt.clear();
    commands.Fn_Test5Click();
    EXPECT_EQ(PortIdleFactsOf(0).mode, IdleDriveMode::Loader);
    // The facts are process-wide and would otherwise show a loader on port 1 to whatever test runs
    // next.
    SetPortIdleFacts(0, PortIdleFacts{});
}

// Every command that writes, erases or jumps a drive, on a drive whose program is unknown (it
// refuses IDENTIFY; behind ZB10 the bridge refuses INQUIRY) behind each bridge family: the drive is
// asked which program it runs and nothing else, it is named with the reason, and it stays as it was.
TEST_F(EngineeringCommandsTest, EveryCommandThatChangesADriveLeavesOneOfUnknownModeAlone) {
    struct Command {
        const char* name;
        // A std::function, not a member pointer as in other tables, because some entries must set
        // the chosen file first and Del Partition takes an argument.
        std::function<void(EngineeringCommands&)> run;
    };
    // Good files are put in place for every command that needs one. A bad or missing file is
    // refused before the drives are looked at, and the test would then not reach the question of
    // the drive's program.
    const auto sys = dir_->path() / "sys.bin";
    const std::vector<u8> bin = SysBin({{0x100000, 700}});
    testsupport::WriteFile(sys, std::string(bin.begin(), bin.end()));
    const std::vector<u8> image = drivesim::MakeProgramImage(drivesim::ProgramKind::Rdt);
    std::filesystem::create_directories(dir_->path() / "SORT");
    for (const char* name : {"SORT/SORT.bin", "TEST.bin"})
        testsupport::WriteFile(dir_->path() / name, std::string(image.begin(), image.end()));
    testsupport::WriteFile(dir_->path() / "spi.bin", std::string(1024, '\x5A'));
    // A hook that does nothing stands in for preparing the image; the commands are expected to
    // leave the drive alone before an image could matter.
    commands.prepareGdpImage = [] {};
    const Command list[] = {
        {"Jump to Loader", [](EngineeringCommands& c) { c.JumptoLoaderClick(); }},
        {"Load GDP", [](EngineeringCommands& c) { c.LoadGDPClick(); }},
        {"T5", [](EngineeringCommands& c) { c.Fn_Test5Click(); }},
        {"T6", [](EngineeringCommands& c) { c.Fn_Test6Click(); }},
        {"T1",
         [&](EngineeringCommands& c) {
             host.chosenFile = sys.string();
             c.Test1SpeedButtonClick();
         }},
        {"T3", [](EngineeringCommands& c) { c.Test3SpeedButtonClick(); }},
        {"T4", [](EngineeringCommands& c) { c.Test4SpeedButtonClick(); }},
        {"Load TEST bin", [](EngineeringCommands& c) { c.LoadTESTbinClick(); }},
        {"T2", [](EngineeringCommands& c) { c.Test2SpeedButtonClick(); }},
        {"Program SPI",
         [&](EngineeringCommands& c) {
             host.chosenFile = (dir_->path() / "spi.bin").string();
             c.ProgramSPIClick();
         }},
        {"Erase SPI", [](EngineeringCommands& c) { c.EraseSPI1Click(); }},
        {"Erase CB", [](EngineeringCommands& c) { c.EraseCB_BtnClick(); }},
        {"Erase All Data", [](EngineeringCommands& c) { c.EraseAllData_BtnClick(); }},
        {"Del Partition", [](EngineeringCommands& c) { c.DelPartitionClick(true); }},
    };
    const char* const families[] = {"SATA", "ZB01", "ZB14", "ZB13", "ZB10"};
    const u8 port = 2;
    for (const char* family : families) {
        SCOPED_TRACE(family);
        const bool sata = std::string(family) == "SATA", usbPath = std::string(family) == "ZB10";
        drivesim::DriveConfig config;
        // The drive does run its system firmware and just refuses to say so. A command that
        // guessed that mode would go ahead and be caught by the journal check.
        config.mode = ControllerMode::SystemFirmware;
        config.model = kEngineeringCommandsModel;
        config.serial = "SN-UNKNOWN";
        drivesim::BridgeConfig bridge;
        bridge.chipToken = family;
        drives[port] = sata ? AddSata(port, config) : AddUsb(port, config, bridge);
        AP_Instance[port].bUsbBridge = usbPath ? 1 : 0;
        Ctl(port).spi.assign(drivesim::ControllerState::kSpiBytes, 0x00);
        Sim(port).InjectFault(
            {drivesim::FaultKind::CheckCondition,
             usbPath ? drivesim::CommandMatch::Scsi(0x12) : drivesim::CommandMatch::Ata(0xEC), 0, -1});
        host.SetPorts(8, {port});
        // What the question alone sends.
        Sim(port).ClearJournal();
        ASSERT_EQ(frame.programOf(port), DriveProgram::Unknown);
        // Stores each command block cut to its real length, because bytes after cdbLength are not
        // part of the command and could make equal commands look different.
        std::set<std::vector<u8>> question;
        for (const auto& e : Sent(port)) question.insert(std::vector<u8>(e.cdb, e.cdb + e.cdbLength));
        // An empty set would mean that the check asked the drive nothing, and the comparison below
        // would then have no meaning.
        ASSERT_FALSE(question.empty());
        for (const Command& c : list) {
            SCOPED_TRACE(c.name);
            Sim(port).ClearJournal();
            prompt.clear();
            c.run(commands);
            // Each command sent must be one the question alone also sends. Repeats are allowed, so
            // a command may ask more than once, but any other block is a failure.
            for (const auto& e : Sent(port))
                EXPECT_TRUE(question.count(std::vector<u8>(e.cdb, e.cdb + e.cdbLength)))
                    << "sent opcode 0x" << std::hex << int(e.cdb[0]);
            const auto texts = Texts();
            // The reason must be shown exactly once, so a command that checks the program in two
            // places may not repeat it.
            EXPECT_EQ(std::count(texts.begin(), texts.end(), ModeUnknownReason(port)), 1)
                << testing::PrintToString(texts);
            for (const auto& t : texts) EXPECT_EQ(t.find("Confirm"), std::string::npos) << t;
            EXPECT_EQ(drives[port]->Mode(), ControllerMode::SystemFirmware);
            EXPECT_EQ(Ctl(port).spi[0], 0x00) << "the SPI flash is as it was";
        }
    }
}

// Del Partition and Dump DPD end with a word also when they changed nothing.
TEST_F(EngineeringCommandsTest, DelPartitionAndDumpDpdAlwaysEndWithAWord) {
    Drives({0}, ControllerMode::SystemFirmware);  // no partition on it
    // With or without permission to clear the disk the answer is the same, and no confirmation is
    // asked because there is nothing to clear.
    for (bool del : {false, true}) {
        prompt.clear();
        commands.DelPartitionClick(del);
        EXPECT_EQ(Texts(),
                  std::vector<std::string>{"Del Partition: no chosen drive carries an NTFS partition "
                                           "that may be cleared; nothing was changed."});
    }
    Drives({0, 1}, ControllerMode::SystemFirmware);
    prompt.clear();
    prompt.QueueInput("5");  // a port without a drive
    // Choosing a port without a drive leaves the command no drive to read, which must end in a
    // message of its own and not in silence.
    commands.DumpDPDClick();
    EXPECT_EQ(Texts(), (std::vector<std::string>{"Please input port number to jump to Loader(0 to all):",
                                                 "Dump DPD: no drive was read."}));
}

}  // namespace
