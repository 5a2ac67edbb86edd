// The rewrite program's worker on the run engine: drives whose code blocks hold a system firmware
// are rewritten side by side, each keeping its own identity; the switches of the "Recovery Mode"
// group; the refusals that must leave the code block untouched.
#include "KQLib/run/CodeBlockWorker.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DownloadFixture.h"
#include "KQLib/procedures/CodeBlockRewrite.h"
#include "KQLib/procedures/CodeBlockTry.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/MultiPortRun.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/transport/DeviceAccessEnum.h"
#include "TestSupport.h"
#include "WriteFaults.h"
#include "drivesim/SimPageFaults.h"

using namespace downloadtest;
using drivesim::ControllerMode;

namespace {

namespace fs = std::filesystem;

std::string SerialOf(u8 port) {
    return "SN-P" + std::to_string(port + 1);
}
std::string WwnOf(u8 port) {
    char w[17];
    std::snprintf(w, sizeof w, "5000AB01234567%02X", port);
    return w;
}

class CodeBlockWorkerTest : public DownloadTest {
protected:
    void TearDown() override {
        for (u8 p : started_) {
            WritePortRecord(p, [](_PortDevInfo& r) { std::memset(&r, 0, sizeof r); });
            SetPortStatus(p, std::string());
            SetPortProgress(p, 0);
            SetPortSerial(p, std::string(), std::string());
        }
        DownloadTest::TearDown();
    }

    // A drive on `port` whose code block holds the system firmware with the port's own serial
    // number and WWN, left in its diagnostic program.
    // bridge: the chip token of the USB bridge it sits behind (nullptr: a SATA port). Without
    // factoryBad the drive's NAND lacks the factory bad blocks of the fixture's tables (another
    // drive than those made with them).
    std::shared_ptr<drivesim::SimDrive> Prepare(u8 port, const std::string& serial = {},
                                                ControllerMode boots = ControllerMode::SystemFirmware,
                                                u8 copies = 2, const char* bridge = nullptr,
                                                bool factoryBad = true) {
        drivesim::DriveConfig config;
        config.mode = ControllerMode::Loader;
        config.serial = serial.empty() ? SerialOf(port) : serial;
        drivesim::BridgeConfig b;
        if (bridge) b.chipToken = bridge;
        auto d = bridge ? AddUsb(port, config, b) : AddSata(port, config);
        // As the device scan marks the port: the USB command path unless the chip passes ATA.
        if (bridge) AP_Instance[port].bUsbBridge = KQ_IsSataPathChip(KQ_GetChipID(port)) ? 0 : 1;
        drivesim::ResetNand(*d, kSmallNand, 1);
        drivesim::ControllerState& s = d->State<drivesim::ControllerState>();
        s.loaderPageMap[0] = AP_FlashSet.wPageMap[0];
        s.fwGeometry = remaptest::FwGeo(tables_.m.env.geo);
        _AP_Instance& inst = AP_Instance[port];
        // Two copies in blocks 0 and 2 of every die, or one in block 0.
        for (int ch = 0; ch < 2; ++ch)
            for (int bk = 0; bk < 2; ++bk)
                s.loaderBlocks[ch * 8 + bk] = inst.ldrblk[ch * 8 + bk] = copies == 2 ? kLoaderMask : 0x01;
        inst.ucLoaderBlockCount = copies;
        GiveBuffers(port);
        drives_[port] = d;
        Burn(port, serial.empty() ? SerialOf(port) : serial, boots);
        // The factory bad blocks its defect pages list are bad on its NAND, as on a drive made on
        // the line (the code blocks 0-3 apart, which the fixture's tables do not keep good).
        for (const auto& [ch, bank, unit, plane] : tables_.bad)
            if (const int block = unit * 2 + plane; factoryBad && block >= 4 && block < 64)
                drivesim::Nand(*d).MarkBad(static_cast<u8>(ch), static_cast<u8>(bank),
                                           static_cast<u16>(block));
        return d;
    }
    // Downloads a system firmware (or sorting firmware) with the serial number onto the port's
    // drive, boots it and leaves it in its diagnostic program.
    // wwn: the WWN it is given (empty: the port's own).
    void Burn(u8 port, const std::string& sn, ControllerMode boots = ControllerMode::SystemFirmware,
              const std::string& wwn = {}) {
        drivesim::SimDrive& d = *drives_[port];
        drivesim::ControllerState& s = d.State<drivesim::ControllerState>();
        d.SetMode(ControllerMode::Loader);
        s.vendorEnabled = true;
        EXPECT_TRUE(VP_PROC_DownloadProgram(port, work_.data(), sn.c_str(),
                                            (wwn.empty() ? WwnOf(port) : wwn).c_str(), kPsid));
        EXPECT_TRUE(drivesim::PowerCycle(d));
        EXPECT_EQ(d.Mode(), boots) << s.bootRefusal;
        d.SetMode(ControllerMode::Diagnostic);
        s.vendorEnabled = true;
    }

    // One run of the rewrite worker on the ports; the diagnostic program is running already.
    // during, when given, runs on the test's thread while the workers run.
    void Run(std::vector<u8> ports, const CodeBlockJobSettings& job,
             const std::function<void(MultiPortRun&)>& during = {}) {
        for (u8 p : ports) {
            BeginPortRun(p);
            WritePortRecord(p, [](_PortDevInfo& r) { r.nExecuteStatus = kExecIdle; });
            started_.push_back(p);
        }
        CodeBlockProcedures procs;
        procs.loadGdp = [this](u8, std::span<u8>) { return gdpLoads_; };
        MultiPortRun run;
        auto config = std::make_shared<RunConfig>();
        config->settings = AP_INIState;
        ASSERT_NE(run.Start(
                      config, ports, [&](PortSteps& s) { RunCodeBlockWorker(s, job, procs); },
                      [](const PortRunEnd&) {}),
                  0u);
        if (during) during(run);
        run.Join();
    }

    // The drive on the port boots its system firmware with that serial number and WWN (by default
    // the port's own).
    void ExpectBoots(u8 port, const std::string& serial, std::string wwn = {}) {
        drivesim::SimDrive& d = *drives_[port];
        ASSERT_TRUE(drivesim::PowerCycle(d));
        ASSERT_EQ(d.Mode(), ControllerMode::SystemFirmware)
            << d.State<drivesim::ControllerState>().bootRefusal;
        u8 id[512] = {};
        ASSERT_TRUE(VA_ReadDriveIdentify(port, id));
        EXPECT_EQ(IdentifyText(id, 10, 10), serial);
        char wwnText[17];
        std::snprintf(wwnText, sizeof wwnText, "%04X%04X%04X%04X", id[216] | id[217] << 8,
                      id[218] | id[219] << 8, id[220] | id[221] << 8, id[222] | id[223] << 8);
        EXPECT_EQ(std::string(wwnText), wwn.empty() ? WwnOf(port) : wwn);
    }

    // The first code page (logical 55) of the drive's first copy on its first die.
    std::vector<u8> NandCode(u8 port) {
        std::vector<u8> out(kPageBytes);
        if (drivesim::Nand(*drives_[port])
                .Read({0, 0, 0, AP_FlashSet.wPageMap[55]}, drivesim::NandArray::kEccRaw, 0, out.data(),
                      kPageBytes) != drivesim::NandResult::Ok)
            out.clear();
        return out;
    }

    static std::vector<fs::path> Backups() {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(platform::ProgramFolder() / "Raw_Data", ec))
            out.push_back(e);
        return out;
    }

    // A one-copy drive on kPort whose rewrite was cut at the erase of its last die's only copy: it
    // holds no system code page, and its try's record stays. Left in its diagnostic program.
    std::shared_ptr<drivesim::SimDrive> CutOneCopyDrive(const char* bridge = nullptr) {
        WriteSystemFirmware();
        const std::vector<u8> old = sysFw_;
        const auto drive = Prepare(kPort, {}, ControllerMode::SystemFirmware, 1, bridge);
        newCode_ = WriteChangedFirmware();
        const std::string fresh = testsupport::ReadFile(Dir() / "SYS.bin");
        drive->State<drivesim::ControllerState>().systemFirmwareFile.assign(fresh.begin(), fresh.end());
        drive->State<drivesim::ControllerState>().earlierFirmwareFiles = {old};
        CutTry(*drive);
        return drive;
    }
    // A rewrite of the port's drive cut at the erase of its last die's only copy.
    void CutTry(drivesim::SimDrive& drive) {
        drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(drive);
        f.cutBlock = 0;
        f.eraseCutAt = 3;
        Run({kPort}, {});
        EXPECT_EQ(PortRecordSnapshot(kPort).nExecuteStatus, kExecFail);
        drivesim::PowerCycle(drive);
        EXPECT_EQ(drive.Mode(), ControllerMode::Loader);
        drivesim::InstallPageWriteFaults(drive) = {};
        drive.SetMode(ControllerMode::Diagnostic);
        drive.State<drivesim::ControllerState>().vendorEnabled = true;
    }

    std::map<u8, std::shared_ptr<drivesim::SimDrive>> drives_;
    std::vector<u8> started_;
    std::vector<u8> newCode_;
    bool gdpLoads_ = true;
};

TEST_F(CodeBlockWorkerTest, SixteenDrivesAreRewrittenSideBySideEachWithItsOwnIdentity) {
    std::vector<u8> ports;
    for (u8 p = 0; p < 16; ++p) {
        Prepare(p);
        ports.push_back(p);
    }
    newCode_ = WriteChangedFirmware();
    Run(ports, {});
    EXPECT_EQ(Backups().size(), 16u);
    for (u8 p : ports) {
        SCOPED_TRACE(int(p));
        const _PortDevInfo r = PortRecordSnapshot(p);
        EXPECT_EQ(r.nExecuteStatus, kExecPass);
        EXPECT_EQ(r.nItemResult[kItemDownload], kItemPass);
        EXPECT_EQ(std::string(r.sSN, SerialOf(p).size()), SerialOf(p));
        ExpectBoots(p, SerialOf(p));
        EXPECT_EQ(NandCode(p), newCode_);
    }
}

// Once the code block is being erased and written, a stop waits for the whole block: the drive
// never keeps a half-written copy because the operator pressed Stop.
TEST_F(CodeBlockWorkerTest, AStopDuringTheWriteWaitsForAWholeCodeBlock) {
    auto d = Prepare(kPort);
    newCode_ = WriteChangedFirmware();
    auto programs = [&] {
        std::lock_guard lock(d->Lock());
        return drivesim::Nand(*d).ProgramCount();
    };
    const u32 before = programs();
    Run({kPort}, {}, [&](MultiPortRun& run) {
        while (programs() < before + 20 && run.Running(kPort)) std::this_thread::yield();
        run.Stop(kPort);
    });
    EXPECT_EQ(PortRecordSnapshot(kPort).nItemResult[kItemDownload], kItemPass);
    ExpectBoots(kPort, SerialOf(kPort));
    EXPECT_EQ(NandCode(kPort), newCode_);
}

// Where the power goes in a rewrite: at the erase of a copy's block (block 0 holds copy 0, block 2
// copy 1) or at the first, a middle or the last of the 512 page writes of that copy (128 pages on
// each of the four dies), whichever copy the rewrite writes first.
struct CodeBlockWorkerCut {
    const char* name;
    int block;
    bool erase;
    int at;
};
constexpr CodeBlockWorkerCut kCuts[] = {
    {"copy 0's erase", 0, true, 0},          {"copy 0's first page", 0, false, 0},
    {"copy 0's middle page", 0, false, 256}, {"copy 0's last page", 0, false, 511},
    {"copy 1's erase", 2, true, 0},          {"copy 1's first page", 2, false, 0},
    {"copy 1's middle page", 2, false, 256}, {"copy 1's last page", 2, false, 511},
};
constexpr int kCopy0Cuts = 4;

void Arm(drivesim::SimDrive& d, const CodeBlockWorkerCut& c) {
    drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(d);
    f.cutBlock = c.block;
    (c.erase ? f.eraseCutAt : f.powerCutAt) = c.at;
}

// Two rewrites cut in a row, then a whole one. A drive with two copies boots with its own serial
// number and WWN after every try; a drive with one copy boots nothing after a cut (its only copy
// is being written) but never another drive's identity, and its next whole try brings it back
// from its own backup. The whole try passes and boots the new firmware. Each port is cut first at
// its own point, side by side; the retry is cut at an erase or a page write of either copy (any
// cut leaves its copy not whole, so these stand for the other points of the same copy).
TEST_F(CodeBlockWorkerTest, RewritesCutTwiceInARowThenAWholeOnePasses) {
    const struct {
        u8 copies;
        std::vector<int> retryCuts;  // indexes into kCuts
    } drives[] = {{2, {0, 2, 4, 7}}, {1, {0, 3}}};
    for (const auto& kind : drives) {
        const u8 copies = kind.copies;
        std::vector<u8> ports;  // port p is cut first at kCuts[p]
        for (int p = 0; p < (copies == 2 ? static_cast<int>(std::size(kCuts)) : kCopy0Cuts); ++p)
            ports.push_back(static_cast<u8>(p));
        for (int b : kind.retryCuts) {
            SCOPED_TRACE(std::to_string(copies) + " copies, the retry cut at " + kCuts[b].name);
            fs::remove_all(platform::ProgramFolder() / "Raw_Data");
            WriteSystemFirmware();
            const std::vector<u8> old = sysFw_;
            for (u8 p : ports) Prepare(p, {}, ControllerMode::SystemFirmware, copies);
            newCode_ = WriteChangedFirmware();
            const std::string fresh = testsupport::ReadFile(Dir() / "SYS.bin");
            for (u8 p : ports) {
                // The drive checks the code it boots against the firmware files it knows.
                drivesim::ControllerState& ctl = drives_[p]->State<drivesim::ControllerState>();
                ctl.systemFirmwareFile.assign(fresh.begin(), fresh.end());
                ctl.earlierFirmwareFiles = {old};
                ctl.nandTableFiles[0] = std::vector<u8>(3000, 0x5D);
                ctl.nandTableFiles[1] = std::vector<u8>(3000, 0xDD);
            }
            // A try on every port; cutOf gives each port's cut (nullptr: a whole try).
            auto tryOnce = [&](const char* what, const std::function<const CodeBlockWorkerCut*(u8)>& cutOf) {
                SCOPED_TRACE(what);
                for (u8 p : ports) {
                    drivesim::SimDrive& d = *drives_[p];
                    d.SetMode(ControllerMode::Diagnostic);  // as the diagnostic program's load leaves it
                    d.State<drivesim::ControllerState>().vendorEnabled = true;
                    if (const CodeBlockWorkerCut* c = cutOf(p)) Arm(d, *c);
                }
                Run(ports, {});
                for (u8 p : ports) {
                    const CodeBlockWorkerCut* cut = cutOf(p);
                    SCOPED_TRACE("port " + std::to_string(p) +
                                 (cut ? std::string(", cut at ") + cut->name : ""));
                    const _PortDevInfo r = PortRecordSnapshot(p);
                    EXPECT_EQ(r.nExecuteStatus, cut ? kExecFail : kExecPass);
                    if (!cut) {
                        EXPECT_EQ(r.nItemResult[kItemDownload], kItemPass);
                    }
                    if (copies == 2 || !cut) {
                        ExpectBoots(p, SerialOf(p));
                        continue;
                    }
                    drivesim::PowerCycle(*drives_[p]);
                    if (drives_[p]->Mode() != ControllerMode::Loader) ExpectBoots(p, SerialOf(p));
                }
            };
            tryOnce("first try", [&](u8 p) { return &kCuts[p]; });
            tryOnce("second try", [&](u8) { return &kCuts[b]; });
            tryOnce("whole try", [](u8) { return nullptr; });
            for (u8 p : ports) EXPECT_EQ(NandCode(p), newCode_) << "port " << int(p);
        }
    }
}

// A drive whose code block holds no system code page is taken for the drive of an earlier backup
// only when it is a drive an earlier try left unfinished, known by the identity the diagnostic
// program gives; the cut drive comes back on any port, also after another drive passed on its
// own. Any other such drive (never downloaded, cleared with Erase CB, put on the port after a cut)
// fails with 46 and its reason, and nothing is erased or written on it; so does a drive whose
// diagnostic program answers the cut drive's serial number, whose factory bad blocks are not the cut
// drive's. Where IDENTIFY does not pass a ZB10 bridge, on either try, no drive is known by itself:
// the operator is asked about a drive with the cut drive's factory bad blocks (the default No fails
// the port, with how to bring the cut drive back; Yes brings it back), and not about another.
TEST_F(CodeBlockWorkerTest, ADriveWithoutASystemCodePageGetsNoOtherDrivesIdentity) {
    enum Before { Passed, CutOneCopy };
    enum Now {
        NeverDownloaded,
        NeverDownloadedSameName,
        ErasedCodeBlocks,
        CutDrive,
        CutDriveOnAnotherPort,
        CutDriveAfterAnotherPassed
    };
    enum Bridge { Sata, Zb10 };
    using platform::PromptAnswer;
    const struct {
        const char* name;
        Before before;
        Bridge cutOn, nowOn;  // the bridge of the first try's port, and of the next try's
        Now now;
        std::optional<PromptAnswer> asked;  // the operator's answer, when asked
        const char* why;                    // nullptr: the drive comes back with its own identity
    } cases[] = {
        {"a never-downloaded drive after a whole try",
         Passed,
         Sata,
         Sata,
         NeverDownloaded,
         {},
         "the drive holds no system code page, and no earlier try left a drive unfinished"},
        {"the drive of that whole try, cleared with Erase CB",
         Passed,
         Sata,
         Sata,
         ErasedCodeBlocks,
         {},
         "the drive holds no system code page, and no earlier try left a drive unfinished"},
        {"a never-downloaded drive after a cut of the port's one-copy drive",
         CutOneCopy,
         Sata,
         Sata,
         NeverDownloaded,
         {},
         "the drive holds no system code page, and it is none of the drives an earlier try left unfinished: "
         "the diagnostic program names it 'NEW-DRIVE-0001'"},
        {"the cut drive on its port", CutOneCopy, Sata, Sata, CutDrive, {}, nullptr},
        {"the cut drive on another port", CutOneCopy, Sata, Sata, CutDriveOnAnotherPort, {}, nullptr},
        {"the cut drive after another drive passed on its port",
         CutOneCopy,
         Sata,
         Sata,
         CutDriveAfterAnotherPassed,
         {},
         nullptr},
        {"a never-downloaded drive that answers the cut drive's serial number",
         CutOneCopy,
         Sata,
         Sata,
         NeverDownloadedSameName,
         {},
         "the drive holds no system code page, and it is none of the drives an earlier try left unfinished: "
         "the diagnostic program names it 'SN-P6' '0000000000000000', as it named a recorded drive, but its "
         "factory bad blocks are not that drive's"},
        {"a never-downloaded drive behind ZB10 after a cut there",
         CutOneCopy,
         Zb10,
         Zb10,
         NeverDownloaded,
         {},
         "the drive holds no system code page, and it is none of the drives an earlier try left unfinished: "
         "its "
         "identity cannot be read (no IDENTIFY passes the port's bridge), and its factory bad blocks are "
         "those "
         "of none of them"},
        {"the cut drive behind ZB10, not confirmed", CutOneCopy, Zb10, Zb10, CutDrive, PromptAnswer::No,
         "the drive holds no system code page, and its identity cannot be read"},
        {"the cut drive behind ZB10, confirmed", CutOneCopy, Zb10, Zb10, CutDrive, PromptAnswer::Yes,
         nullptr},
        {"the drive cut behind ZB10, on a SATA port, not confirmed", CutOneCopy, Zb10, Sata,
         CutDriveOnAnotherPort, PromptAnswer::No,
         "the drive holds no system code page, and the try on port 6 that left SN-P6 unfinished could not "
         "read that drive's identity (no IDENTIFY passed its bridge): it is not taken for SN-P6"},
    };
    constexpr u8 kOther = kPort + 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScriptedPromptScope prompt;
        fs::remove_all(platform::ProgramFolder() / "Raw_Data");
        WriteSystemFirmware();
        const std::vector<u8> old = sysFw_;
        const auto drive = Prepare(kPort, {}, ControllerMode::SystemFirmware, c.before == CutOneCopy ? 1 : 2,
                                   c.cutOn == Zb10 ? "ZB10" : nullptr);
        newCode_ = WriteChangedFirmware();
        const std::string fresh = testsupport::ReadFile(Dir() / "SYS.bin");
        drive->State<drivesim::ControllerState>().systemFirmwareFile.assign(fresh.begin(), fresh.end());
        drive->State<drivesim::ControllerState>().earlierFirmwareFiles = {old};
        if (c.before == CutOneCopy) {
            // The power goes at the erase of the last die's only copy: no die keeps a system code page.
            drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drive);
            f.cutBlock = 0;
            f.eraseCutAt = 3;
        }
        Run({kPort}, {});
        ASSERT_EQ(PortRecordSnapshot(kPort).nExecuteStatus, c.before == Passed ? kExecPass : kExecFail);
        drivesim::PowerCycle(*drive);
        const std::optional<CodeBlockTry> recorded = [&] {
            const std::vector<CodeBlockTry> all = UnfinishedCodeBlockTries(kPort);
            return all.empty() ? std::nullopt : std::optional<CodeBlockTry>(all.front());
        }();
        if (c.before == CutOneCopy) {
            ASSERT_EQ(drive->Mode(), ControllerMode::Loader);
            ASSERT_TRUE(recorded);
            EXPECT_EQ(recorded->serial.substr(0, SerialOf(kPort).size()), SerialOf(kPort));
            EXPECT_EQ(recorded->driveSerial.empty(), c.cutOn == Zb10) << "the identity the tool could read";
            EXPECT_FALSE(recorded->index.is_absolute()) << recorded->index << ": the station folder may move";
        } else {
            EXPECT_FALSE(recorded) << "a whole try leaves no record";
        }
        if (c.now == CutDriveAfterAnotherPassed) {
            // Another drive is rewritten whole on the port; the cut drive's record stays.
            Prepare(kPort, "SN-SECOND");
            Run({kPort}, {});
            ASSERT_EQ(PortRecordSnapshot(kPort).nExecuteStatus, kExecPass);
            ASSERT_EQ(UnfinishedCodeBlockTries(kPort).size(), 1u);
        }
        // The drive the next try finds, in its diagnostic program.
        u8 port = kPort;
        std::shared_ptr<drivesim::SimDrive> found;
        if (c.now == ErasedCodeBlocks) {
            found = drive;
            for (u8 ch = 0; ch < 2; ++ch)
                for (u8 bk = 0; bk < 2; ++bk)
                    for (u16 block = 0; block < 4; ++block) drivesim::Nand(*drive).Erase(ch, bk, block);
        } else if (c.now == NeverDownloaded || c.now == NeverDownloadedSameName) {
            drivesim::DriveConfig config;
            config.serial = c.now == NeverDownloaded ? "NEW-DRIVE-0001" : SerialOf(kPort);
            config.mode = ControllerMode::Diagnostic;
            found = c.nowOn == Zb10 ? AddUsb(kPort, config) : AddSata(kPort, config);
            drivesim::ResetNand(*found, kSmallNand, 2);
            found->State<drivesim::ControllerState>().loaderPageMap[0] = AP_FlashSet.wPageMap[0];
        } else {
            if (c.now == CutDriveOnAnotherPort) port = kOther;
            drivesim::DriveConfig config;
            config.serial = "PLACEHOLDER";
            if (c.nowOn == Zb10)
                AddUsb(port, config);
            else
                AddSata(port, config);
            Sim(port).PutDrive(drive);
            found = drive;
        }
        drives_[port] = found;
        found->SetMode(ControllerMode::Diagnostic);
        found->State<drivesim::ControllerState>().vendorEnabled = true;
        GiveBuffers(port);
        drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*found);
        f.writes = f.erases = 0;
        WritePortRecord(port, [](_PortDevInfo& r) { std::memset(&r, 0, sizeof r); });
        if (c.asked) prompt.prompt().QueueAnswer(*c.asked);
        Run({port}, {});
        const _PortDevInfo r = PortRecordSnapshot(port);
        // The operator is asked exactly where the tool cannot tell the drives apart.
        EXPECT_EQ(prompt.texts().size(), c.asked ? 1u : 0u);
        if (c.asked) {
            const std::string asked = prompt.texts().front();
            EXPECT_NE(asked.find("SN-P6 (WWN 5000AB0123456705)"), std::string::npos) << asked;
        }
        if (!c.why) {
            EXPECT_EQ(r.nExecuteStatus, kExecPass);
            ExpectBoots(port, SerialOf(kPort), WwnOf(kPort));
            EXPECT_EQ(NandCode(port), newCode_);
            EXPECT_TRUE(UnfinishedCodeBlockTries(port).empty()) << "the record goes with the whole try";
            continue;
        }
        EXPECT_EQ(r.nExecuteStatus, kExecFail);
        EXPECT_EQ(r.nErrorCode, kErrCodeBlockKeep);
        const std::string why = DetailReason(ErrorDetailBuffers().Read(port, kErrCodeBlockKeep));
        EXPECT_EQ(why.rfind(c.why, 0), 0u) << why;
        EXPECT_EQ(f.writes + f.erases, 0) << "nothing is written to it";
        EXPECT_EQ(std::string(r.sSN).find(SerialOf(kPort)), std::string::npos) << "no identity given";
        EXPECT_EQ(UnfinishedCodeBlockTries(port).size(), c.before == CutOneCopy ? 1u : 0u)
            << "the cut drive's record stays";
    }
}

TEST_F(CodeBlockWorkerTest, SwitchesAndRefusals) {
    enum Case {
        BackupOnly,
        SortingFirmware,
        NoGdp,
        CommandTimeout,
        Restore,
        RestoreOther,
        RestoreOtherConfirmed
    };
    const struct {
        const char* name;
        Case kind;
        i32 state;
        i32 code;
        i32 item10;
        bool written;
        const char* boots;  // the serial number the drive boots afterwards (nullptr: no check)
    } cases[] = {
        {"backup only", BackupOnly, kExecPass, 0, 0, false, "SN-P6"},
        {"a sorting firmware in the code block", SortingFirmware, kExecFail, kErrCodeBlockKeep, 0, false,
         nullptr},
        {"the diagnostic program does not load", NoGdp, kExecFail, kErrCodeBlockKeep, 0, false, "SN-P6"},
        {"the drive timed out before the run", CommandTimeout, kExecCmdTimeout, 0, 0, false, "SN-P6"},
        {"restore of the drive's own backup", Restore, kExecPass, 0, kItemPass, true, "SN-P6"},
        {"restore of another drive's backup", RestoreOther, kExecFail, kErrCodeBlockDownload, kItemFail,
         false, "SN-OTHER"},
        {"restore of another drive's backup, confirmed", RestoreOtherConfirmed, kExecPass, 0, kItemPass, true,
         "SN-P6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ScriptedPromptScope prompt;
        fs::remove_all(platform::ProgramFolder() / "Raw_Data");
        CodeBlockJobSettings job;
        if (c.kind == SortingFirmware) {
            UseSortMode();
            Prepare(kPort, {}, ControllerMode::Rdt);
            WriteSystemFirmware();
            AP_INIState.ToolMode = 0;
            drives_[kPort]->SetMode(ControllerMode::Diagnostic);
        } else {
            Prepare(kPort);
        }
        if (c.kind >= Restore) {
            CodeBlockJobSettings backupOnly;
            backupOnly.backupOnly = true;
            Run({kPort}, backupOnly);
            ASSERT_EQ(Backups().size(), 1u);
            job.loadFwFromFolder = true;
            job.indexFile = (Backups()[0] / CodeBlockIndexName(kPort)).string();
            if (c.kind != Restore) Burn(kPort, "SN-OTHER");
            if (c.kind == RestoreOtherConfirmed) prompt.prompt().QueueAnswer(platform::PromptAnswer::Yes);
        }
        job.backupOnly = c.kind == BackupOnly;
        gdpLoads_ = c.kind != NoGdp;
        if (c.kind == CommandTimeout)
            WritePortRecord(kPort, [](_PortDevInfo& r) { r.nExecuteStatus = kExecCmdTimeout; });
        drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drives_[kPort]);
        if (c.kind == CommandTimeout) {
            started_.push_back(kPort);
            MultiPortRun run;
            auto config = std::make_shared<RunConfig>();
            CodeBlockProcedures procs;
            procs.loadGdp = [](u8, std::span<u8>) { return true; };
            ASSERT_NE(run.Start(
                          config, std::vector<u8>{kPort},
                          [&](PortSteps& s) { RunCodeBlockWorker(s, job, procs); }, [](const PortRunEnd&) {}),
                      0u);
            run.Join();
        } else {
            Run({kPort}, job);
        }
        const _PortDevInfo r = PortRecordSnapshot(kPort);
        EXPECT_EQ(r.nExecuteStatus, c.state);
        EXPECT_EQ(r.nErrorCode, c.code);
        EXPECT_EQ(r.nItemResult[kItemDownload], c.item10);
        EXPECT_EQ(f.writes > 0, c.written);
        if (c.kind == BackupOnly) {
            ASSERT_EQ(Backups().size(), 1u);
            EXPECT_TRUE(fs::exists(Backups()[0] / CodeBlockIndexName(kPort)));
            EXPECT_TRUE(fs::exists(Backups()[0] / CodeBlockPageName(AP_FlashSet.wPageMap[127])));
        }
        if (c.kind == SortingFirmware) {
            EXPECT_TRUE(Backups().empty() || fs::is_empty(Backups()[0]));
        }
        if (c.boots) ExpectBoots(kPort, c.boots);
        WritePortRecord(kPort, [](_PortDevInfo& r) { std::memset(&r, 0, sizeof r); });
    }
}

// " Load FW From " with a backup of another drive, on every bridge family, onto a drive that still
// carries its own identity and onto one whose only copy was cut, also a drive of another station
// that carries the same serial number and WWN: the drive does not show the backup's factory bad
// blocks, so nothing is written to it, nobody is asked, and the record of the backup's drive (whose
// way back it is) stays.
TEST_F(CodeBlockWorkerTest, ARestoreOfAnotherDrivesBackupWritesNothing) {
    constexpr u8 kOwner = kPort + 1;
    const char* const bridges[] = {nullptr, "ZB01", "ZB14", "ZB13", "ZB10"};
    for (const char* bridge : bridges)
        for (const auto& [cut, sameIdentity] :
             {std::pair{false, false}, std::pair{true, false}, std::pair{false, true}}) {
            SCOPED_TRACE(std::string(bridge ? bridge : "SATA") + (cut ? ", its only copy cut" : ", whole") +
                         (sameIdentity ? ", the backup's serial number and WWN" : ""));
            testsupport::ScriptedPromptScope prompt;
            fs::remove_all(platform::ProgramFolder() / "Raw_Data");
            // The backup and the unfinished record of the owner's drive.
            Prepare(kOwner, "SN-OWNER", ControllerMode::SystemFirmware, 2, bridge);
            CodeBlockJobSettings backupOnly;
            backupOnly.backupOnly = true;
            Run({kOwner}, backupOnly);
            ASSERT_EQ(Backups().size(), 1u);
            const fs::path index = Backups()[0] / CodeBlockIndexName(kOwner);
            std::string why;
            const std::optional<CodeBlockBackup> owner = LoadCodeBlockBackup(index, true, why);
            ASSERT_TRUE(owner) << why;
            CodeBlockTry record;
            record.port = kOwner;
            record.serial = IdentifySerial(owner->keep.identify);
            record.wwn = IdentifyWwn(owner->keep.identify);
            record.index = CodeBlockTryIndexName(index);
            record.tables = CodeBlockTables(*owner);
            ASSERT_TRUE(SaveCodeBlockTry(record));

            // Another drive, with its own factory bad blocks.
            Prepare(kPort, "SN-B", ControllerMode::SystemFirmware, 1, bridge, false);
            if (sameIdentity) Burn(kPort, "SN-OWNER", ControllerMode::SystemFirmware, WwnOf(kOwner));
            if (cut)
                for (u8 ch = 0; ch < 2; ++ch)
                    for (u8 bk = 0; bk < 2; ++bk)
                        for (u16 block = 0; block < 4; ++block)
                            drivesim::Nand(*drives_[kPort]).Erase(ch, bk, block);
            drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drives_[kPort]);
            f.writes = f.erases = 0;
            CodeBlockJobSettings restore;
            restore.loadFwFromFolder = true;
            restore.indexFile = index.string();
            Run({kPort}, restore);
            const _PortDevInfo r = PortRecordSnapshot(kPort);
            EXPECT_EQ(r.nExecuteStatus, kExecFail);
            EXPECT_EQ(r.nErrorCode, kErrCodeBlockDownload);
            const std::string reason = DetailReason(ErrorDetailBuffers().Read(kPort, kErrCodeBlockDownload));
            EXPECT_NE(reason.find("this drive is not shown to be it"), std::string::npos) << reason;
            EXPECT_EQ(f.writes + f.erases, 0) << "nothing is written to it";
            EXPECT_TRUE(prompt.texts().empty()) << "nobody is asked to give it another drive's identity";
            if (!sameIdentity) {
                EXPECT_EQ(std::string(r.sSN).find("SN-OWNER"), std::string::npos);
            }
            const std::vector<CodeBlockTry> kept = UnfinishedCodeBlockTries(kOwner);
            ASSERT_EQ(kept.size(), 1u) << "the owner's record stays";
            EXPECT_EQ(kept[0].serial, record.serial);
            if (!cut)
                ExpectBoots(kPort, sameIdentity ? "SN-OWNER" : "SN-B", sameIdentity ? WwnOf(kOwner) : "");
            for (u8 p : {kPort, kOwner})
                WritePortRecord(p, [](_PortDevInfo& rec) { std::memset(&rec, 0, sizeof rec); });
        }
}

// A one-copy drive cut, then given a new identity (an MPT download), then cut again: the drive has
// one identity to come back to, the one it last carried. The record of its earlier identity is
// retired when the second try writes it, and the next whole try brings back the new one.
TEST_F(CodeBlockWorkerTest, ACutDriveComesBackWithTheIdentityItLastCarried) {
    for (const char* bridge : {static_cast<const char*>(nullptr), "ZB10"}) {
        SCOPED_TRACE(bridge ? bridge : "SATA");
        testsupport::ScriptedPromptScope prompt;
        if (bridge) prompt.prompt().QueueAnswer(platform::PromptAnswer::Yes);  // no IDENTIFY: the operator
        fs::remove_all(platform::ProgramFolder() / "Raw_Data");
        const auto drive = CutOneCopyDrive(bridge);
        // A new identity, downloaded whole.
        Burn(kPort, "SN-RENAMED");
        CutTry(*drive);
        const std::vector<CodeBlockTry> left = UnfinishedCodeBlockTries(kPort);
        ASSERT_EQ(left.size(), 1u) << "the record of the identity the drive no longer carries is retired";
        EXPECT_EQ(left[0].serial.substr(0, 10), "SN-RENAMED");
        Run({kPort}, {});
        EXPECT_EQ(PortRecordSnapshot(kPort).nExecuteStatus, kExecPass);
        ExpectBoots(kPort, "SN-RENAMED");
        WritePortRecord(kPort, [](_PortDevInfo& r) { std::memset(&r, 0, sizeof r); });
    }
}

// A drive whose blocks all read as bad (a die that answers no read) cannot be told apart from
// another by its factory bad blocks. Cut while its only copy is written, it is named by the
// diagnostic program as the recorded drive was, but is not taken for it; the reason says the
// blocks could not be compared (never that they are another drive's) and how to bring it back.
// " Load FW From " then asks (No by default), and the operator's Yes brings it back.
TEST_F(CodeBlockWorkerTest, ADriveWhoseFactoryBadBlocksCannotBeComparedIsToldSo) {
    testsupport::ScriptedPromptScope prompt;
    fs::remove_all(platform::ProgramFolder() / "Raw_Data");
    const auto drive = CutOneCopyDrive();
    const std::vector<CodeBlockTry> recorded = UnfinishedCodeBlockTries(kPort);
    ASSERT_EQ(recorded.size(), 1u);

    // Every block past the code blocks now reads as bad.
    for (u8 ch = 0; ch < 2; ++ch)
        for (u8 bk = 0; bk < 2; ++bk)
            for (u16 block = 4; block < 64; ++block) drivesim::Nand(*drive).MarkBad(ch, bk, block);

    // The next try: not taken, and told why.
    Run({kPort}, {});
    const std::string why = DetailReason(ErrorDetailBuffers().Read(kPort, kErrCodeBlockKeep));
    EXPECT_NE(why.find("could not be compared"), std::string::npos) << why;
    EXPECT_EQ(why.find("are not that drive's"), std::string::npos) << why;
    EXPECT_NE(why.find("Load FW From"), std::string::npos) << why;

    // The restore the reason names: unattended No, then the operator's Yes.
    CodeBlockJobSettings restore;
    restore.loadFwFromFolder = true;
    restore.indexFile = CodeBlockTryIndex(recorded[0]).string();
    for (platform::PromptAnswer answer : {platform::PromptAnswer::No, platform::PromptAnswer::Yes}) {
        SCOPED_TRACE(answer == platform::PromptAnswer::Yes ? "Yes" : "No");
        prompt.prompt().QueueAnswer(answer);
        drive->SetMode(ControllerMode::Diagnostic);
        drive->State<drivesim::ControllerState>().vendorEnabled = true;
        Run({kPort}, restore);
        const _PortDevInfo r = PortRecordSnapshot(kPort);
        EXPECT_EQ(r.nExecuteStatus, answer == platform::PromptAnswer::Yes ? kExecPass : kExecFail);
        ASSERT_FALSE(prompt.texts().empty());
        EXPECT_NE(prompt.texts().back().find("could not be compared"), std::string::npos)
            << prompt.texts().back();
    }
    ExpectBoots(kPort, SerialOf(kPort));
}

// " Backup Code Block Info" on a drive a cut left without a system code page: the backup is made
// (from the drive's earlier one), but a drive that boots nothing does not pass.
TEST_F(CodeBlockWorkerTest, ABackupOfADriveThatBootsNothingIsNoPass) {
    testsupport::ScriptedPromptScope prompt;
    fs::remove_all(platform::ProgramFolder() / "Raw_Data");
    CutOneCopyDrive();
    const size_t before = Backups().size();
    CodeBlockJobSettings backupOnly;
    backupOnly.backupOnly = true;
    Run({kPort}, backupOnly);
    const _PortDevInfo r = PortRecordSnapshot(kPort);
    EXPECT_EQ(r.nExecuteStatus, kExecFail);
    EXPECT_EQ(r.nErrorCode, kErrCodeBlockKeep);
    const std::string why = DetailReason(ErrorDetailBuffers().Read(kPort, kErrCodeBlockKeep));
    EXPECT_NE(why.find("boots nothing"), std::string::npos) << why;
    EXPECT_EQ(Backups().size(), before + 1) << "the backup is made all the same";
}

// A cut drive whose record an editor cut short: the reason names the record that could not be
// read, never that there is none.
TEST_F(CodeBlockWorkerTest, ARecordThatCannotBeReadIsNamed) {
    testsupport::ScriptedPromptScope prompt;
    fs::remove_all(platform::ProgramFolder() / "Raw_Data");
    CutOneCopyDrive();
    const fs::path file = CodeBlockTryFile(UnfinishedCodeBlockTries(kPort).at(0));
    const std::string text = testsupport::ReadFile(file);
    testsupport::WriteFile(file, text.substr(0, text.size() / 2));
    Run({kPort}, {});
    EXPECT_EQ(PortRecordSnapshot(kPort).nExecuteStatus, kExecFail);
    const std::string why = DetailReason(ErrorDetailBuffers().Read(kPort, kErrCodeBlockKeep));
    EXPECT_NE(why.find(file.filename().string() + " is not a whole record of a try"), std::string::npos)
        << why;
}

}  // namespace

namespace {

// A backup folder that cannot be made (a read-only or full Raw_Data) fails each port with the
// keep step's code and a reason that names Raw_Data, with no box to click away per port; nothing
// is written to the drive.
TEST_F(CodeBlockWorkerTest, ABackupFolderThatCannotBeMadeFailsThePortWithItsReason) {
    Prepare(kPort);
    drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drives_[kPort]);
    testsupport::ScriptedPromptScope prompt;
    {
        const testsupport::FailNthWrite fail(1);
        Run({kPort}, {});
    }
    const _PortDevInfo r = PortRecordSnapshot(kPort);
    EXPECT_EQ(r.nExecuteStatus, kExecFail);
    EXPECT_EQ(r.nErrorCode, kErrCodeBlockKeep);
    const std::string why = DetailReason(ErrorDetailBuffers().Read(kPort, kErrCodeBlockKeep));
    EXPECT_NE(
        why.find("the backup folder cannot be made in " + (platform::ProgramFolder() / "Raw_Data").string()),
        std::string::npos)
        << why;
    EXPECT_TRUE(prompt.texts().empty());
    EXPECT_EQ(f.writes, 0);
}

// Each write of a backup failed in turn, as a full disk fails it: the port fails in the keep step
// and its backup folder goes at once (no record names it), while the backups of earlier runs stay
// whole; nothing is written to the drive.
TEST_F(CodeBlockWorkerTest, ABackupThatCannotBeSavedLeavesNoFolderBehind) {
    const fs::path raw = platform::ProgramFolder() / "Raw_Data";
    CodeBlockJobSettings backupOnly;
    backupOnly.backupOnly = true;
    Prepare(kPort);
    std::map<std::string, std::string> earlier;
    const int writes = testsupport::WritesOf([&] {
        Run({kPort}, backupOnly);
        earlier = testsupport::FilesUnder(raw);
    });
    ASSERT_EQ(PortRecordSnapshot(kPort).nExecuteStatus, kExecPass);
    ASSERT_GT(writes, 3);  // the folder, its pages and its index
    for (int n = 2; n <= writes; ++n) {
        SCOPED_TRACE(n);
        clock_.Advance(1000);  // a folder of its own
        drivesim::PageWriteFaults& f = drivesim::InstallPageWriteFaults(*drives_[kPort]);
        {
            const testsupport::FailNthWrite fail(n);
            Run({kPort}, backupOnly);
        }
        const _PortDevInfo r = PortRecordSnapshot(kPort);
        EXPECT_EQ(r.nExecuteStatus, kExecFail);
        EXPECT_EQ(r.nErrorCode, kErrCodeBlockKeep);
        EXPECT_TRUE(testsupport::FilesUnder(raw) == earlier) << "the earlier backup is whole, and alone";
        int folders = 0;
        for (const auto& e : fs::directory_iterator(raw)) folders += e.path().string().ends_with("_FW_CB");
        EXPECT_EQ(folders, 1);
        EXPECT_EQ(f.writes, 0);
    }
}

// The backup folders a backup left without its index (killed, refused, not saved) go at the next
// Execute; a whole backup, a folder a try's record names and a folder holding anything else stay.
TEST_F(CodeBlockWorkerTest, BackupFoldersLeftWithoutAnIndexGoAtTheNextExecute) {
    const fs::path raw = platform::ProgramFolder() / "Raw_Data";
    fs::remove_all(raw);
    const struct {
        const char* folder;
        std::vector<const char*> files;
        bool stays;
    } cases[] = {
        {"0101_000001_Port01_FW_CB", {"CB_Page00.bin", "CB_Page01.bin", "CB_Page02.bin.tmp-AbC123"}, false},
        {"0101_000002_Port02_FW_CB", {}, false},
        {"0101_000003_Port03_FW_CB", {"CB_Page00.bin", "CB_Index_P3.bin"}, true},
        {"0101_000004_Port04_FW_CB", {"CB_Page00.bin", "notes.txt"}, true},
        {"0101_000005_Port05_FW_CB", {"CB_Page00.bin"}, true},  // a record names it
        {"0101_000006_Port06_OTHER", {"CB_Page00.bin"}, true},
    };
    for (const auto& c : cases) {
        fs::create_directories(raw / c.folder);
        for (const char* f : c.files) testsupport::WriteFile(raw / c.folder / f, "x");
    }
    CodeBlockTry t;
    t.port = 4;
    t.serial = "SN-NAMED";
    t.wwn = "5000AB0123456705";
    t.index = fs::path("0101_000005_Port05_FW_CB") / "CB_Index_P5.bin";
    ASSERT_TRUE(SaveCodeBlockTry(t));
    EXPECT_EQ(RemoveUnfinishedCodeBlockBackups(), 2);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(raw / c.folder), c.stays) << c.folder;
    EXPECT_EQ(RemoveUnfinishedCodeBlockBackups(), 0);
}

}  // namespace
