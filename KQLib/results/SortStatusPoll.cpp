#include "KQLib/results/SortStatusPoll.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "KQLib/access/V_AccessGdp.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/procedures/SortRunRecord.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/procedures/V_ProcSweep.h"
#include "KQLib/records/AP_DevSet.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/results/ResultPages.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PrintableText.h"
#include "KQLib/transport/PortTiming.h"
#include "platform/FileSave.h"

namespace results {

namespace {

constexpr size_t kStatusPageBytes = 16384;
constexpr int kStatusPages = 6;
constexpr int kFirstFactoryStatusPage = 2;
constexpr size_t kGatherBytes = 131072;

// The status pages and the area gathered from them, for the engineer (SaveDumpFile): the drive's
// state is taken from the pages read, never from these files.
void SaveDump(const std::filesystem::path& file, std::span<const u8> data) {
    SaveDumpFile(file.string(), std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

// A status byte outside the table: the drive finished without a sorting result.
constexpr u8 kSortStatusUnknownByte = 3;

// The port's run ended in a failure of its drive (a stop is not one).
bool RunFailed(const _PortDevInfo& r) {
    return r.nExecuteStatus == kExecFail || r.nExecuteStatus == kExecCmdTimeout ||
           r.nExecuteStatus == kExecSnOutOfRange;
}

void LogStatusLine(std::span<const u8> b) {
    DebugLogPrint(
        "%08X - %02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X (0: standby, 1: Running, 2:Fail, 4:Pass, 7:Pattern "
        "Fail, "
        "8:Pattern Pass)\n",
        0u, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
}

}  // namespace

std::string SafeNamePart(std::string_view text, size_t maxChars) {
    std::string out;
    for (char c : text) {
        if (out.size() >= maxChars) break;
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '.' || c == '_' || c == '-';
        out.push_back(ok ? c : '_');
    }
    if (out.empty() || out == "." || out == "..") out = std::string(out.size() == 0 ? 1 : out.size(), '_');
    return out;
}

std::string SafeIniKey(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool bad =
            c == '=' || c == '[' || c == ']' || c == ';' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        out.push_back(bad ? '_' : c);
    }
    return out;
}

std::vector<std::string> FactoryListLines(std::span<const u8> area, u8 channel, u8 bank, u8 lun, u8 luns,
                                          size_t regionBytes, u8 planes) {
    std::vector<std::string> lines;
    const unsigned index = unsigned{bank} * std::max<u8>(luns, 1) + lun;
    if (index > 15) return lines;
    for (const FactoryUnit& u :
         DecodeFactoryRegion(area, channel, static_cast<u8>(index), regionBytes, planes)) {
        std::string line = StrFormat("Bank:%d Ch:%d LUN:%d\tunit:0x%04x  block:", bank, channel, lun, u.unit);
        for (size_t i = 0; i < u.blocks.size(); ++i) line += StrFormat(i ? ",0x%04x" : "0x%04x", u.blocks[i]);
        lines.push_back(line + "\r\n");
    }
    return lines;
}

SortPollSettings SortPollSettingsFromRecords(const std::filesystem::path& folder) {
    SortPollSettings s;
    s.autoSorting = AP_RDT_Param.AutoSorting != 0;
    s.writeResultIni = AP_INIState.EnOutputAutoSORTResult != 0;
    s.dumpDebugFiles = AP_DevSet.DumpDebugFile != 0;
    s.rewrite = CurrentProgramVariant() == ProgramVariant::Rewrite;
    s.channels = std::min<u8>(AP_FlashSet.ucChannel, 4);
    s.banks = AP_FlashSet.ucBankNum;
    s.luns = std::max<u8>(AP_Flash.ucLun, 1);
    s.planes = AP_FlashSet.ucPlanes;
    s.pageBytes = std::min<size_t>(size_t{AP_Flash.ucSectorPerPage} * 512, kStatusPageBytes);
    s.regionBytes = FactoryRegionBytes(AP_INIState.FlashBINType, AP_FlashSet.ucCellType);
    s.folder = folder;
    // A drive that stays busy is given up after the station's time-out (3 s a poll).
    s.maxBusyPolls = static_cast<int>(std::clamp<u32>(AP_INIState.TimeOut / 3000, 1, 200));
    return s;
}

void SortStatusPoll::Reset() {
    reported_.clear();
    lines_.clear();
}

namespace {

// A poll stopped before every port was read has not every port's line: "sort_result.ini" stays as
// it was, never written with the lines read so far.
SortPollOutcome& Stopped(SortPollOutcome& out) {
    out.stopped = true;
    DebugLogPrint("The sorting status poll was stopped: sort_result.ini is not written\n");
    return out;
}

}  // namespace

SortPollOutcome SortStatusPoll::Poll(const SortPollSettings& s, std::span<const u8> ports) {
    SortPollOutcome out;
    out.resultText.push_back("[Result]");
    std::vector<u8> page(kStatusPageBytes, 0);
    for (u8 port : ports) {
        if (port >= kMaxPorts) continue;
        const _PortDevInfo record = PortRecordSnapshot(port);
        if (record.nPortChipConnect == 0) {
            lines_.erase(port);
            continue;
        }
        const std::string key = SafeIniKey(PrintableField(record.DevicePath));
        // A port whose run failed keeps its failure, in its row and in the result: its drive is
        // not asked (the program it was left in may answer the status command too).
        if (RunFailed(record)) {
            if (s.autoSorting) {
                lines_[port] = key + "=Fail";
                out.resultText.push_back(lines_[port]);
            }
            if (!PortSleep(port, s.waitAfterPortMs)) return Stopped(out);
            continue;
        }
        // Only a drive seen running its sorting program (the run's sorting-link step, the device
        // scan) is read as a sorting result.
        if (record.nSortLinkState != kSortStateRunning && record.nSortLinkState != kSortStateFinished) {
            lines_.erase(port);
            if (!PortSleep(port, s.waitAfterPortMs)) return Stopped(out);
            continue;
        }
        VP_EnableVendorCmd(port, 1);
        std::fill(page.begin(), page.end(), u8{0});
        // A drive put on the port since the run (it names itself otherwise than the run's drive)
        // gives no verdict of the run, whatever it runs: the port's states and line stay as the
        // run's drive left them, as for a drive that does not answer. None: the port has no SORT
        // run's record, and its drive's status is read as it is.
        std::optional<SortRunDrive> drive = SortRunDriveForStatus(port, false);
        const bool another = drive == SortRunDrive::Another || drive == SortRunDrive::NotToldApart;
        // It must still run it now: the diagnostic program answers the status command as well. A
        // drive that does not tell what it runs (a refused question behind a bridge of the USB
        // command path, where the status read is that question) has not left it.
        const DriveProgram program = another ? DriveProgram::Unknown : VP_DriveProgram(port);
        bool known = false;
        // A drive read finished before keeps its verdict (its line, or with no lines kept its row)
        // once it is restarted in another program: only a drive still sorting can end without one.
        const bool verdictKept =
            record.nSortLinkState == kSortStateFinished && (!s.autoSorting || lines_.count(port) != 0);
        if (program != DriveProgram::Sorting && program != DriveProgram::Unknown && verdictKept) {
            DebugLogPrint("Port(%d) left its sorting program after it finished: its verdict stays\n",
                          port + 1);
            if (s.autoSorting) out.resultText.push_back(lines_[port]);
            if (!PortSleep(port, s.waitAfterPortMs)) return Stopped(out);
            continue;
        }
        // A drive that says nothing of itself by IDENTIFY (behind a bridge that passes none) is told
        // by the serial number its sorting program recorded in the run's result blocks, as every
        // reader tells it: true when those leave it untold.
        const auto untoldByBlocks = [&drive, port] {
            const u16 noRows[4][16] = {};
            if (drive != SortRunDrive::Unknown || SortRunDriveNow(port, noRows)) return false;
            drive = SortRunDriveForStatus(port, true);
            return drive != SortRunDrive::Here;
        };
        bool untold = false;
        // Leaving the sorting program fails the run as a verdict does: a drive that says nothing of
        // itself by IDENTIFY gives it only once the run's result blocks tell it as the run's.
        if (program != DriveProgram::Sorting && program != DriveProgram::Unknown) untold = untoldByBlocks();
        const bool told = !untold && drive != SortRunDrive::Another && drive != SortRunDrive::NotToldApart;
        if (program != DriveProgram::Sorting && program != DriveProgram::Unknown && told) {
            DebugLogPrint(
                "Port(%d) no longer runs its sorting program: it finished without a sorting result\n",
                port + 1);
            // A drive that left its program while it still ran it ended without a sorting result:
            // the run fails in every reader of its blocks, as for a program that says so itself.
            if (record.nSortLinkState == kSortStateRunning)
                NoteSortRunFailed(port, "its drive left its sorting program before it finished");
            const SortStatusMeaning none = MeaningOfSortStatus(kSortStatusUnknownByte);
            WritePortRecord(port, [&none](_PortDevInfo& r) {
                r.nExecuteStatus = none.executeStatus;
                r.nSortLinkState = none.linkState;
                r.nSortStatus = none.sortStatus;
            });
            FinishedWithoutResult(s, port, key, out);
            if (!PortSleep(port, s.waitAfterPortMs)) return Stopped(out);
            continue;
        }
        if (program == DriveProgram::Sorting && VP_PROC_SORT_STATUS(port, page.data(), s.maxBusyPolls)) {
            if (!s.rewrite) LogStatusLine(page);
            if (HasSortMark(page))
                known = true;
            else
                DebugLogPrint("VP PROC_SORT_STATUS return no log \n");
        }
        // A verdict (a finished status), or a status that would take back one read before, is taken
        // only from a drive told as the run's; a drive still not told by its blocks gives no verdict
        // of the run. A running status over a running state changes no verdict, and a drive that
        // names itself by IDENTIFY to a run that named none is read as it is.
        const bool verdict = MeaningOfSortStatus(page[4]).phase != SortPhase::Running ||
                             record.nSortLinkState == kSortStateFinished;
        if (known && verdict && untoldByBlocks()) {
            untold = true;
            known = false;
        }
        if (another || drive == SortRunDrive::Another || drive == SortRunDrive::NotToldApart)
            DebugLogPrint(
                "Port(%d): another drive than the SORT run's is on the port; its sorting state stays\n",
                port + 1);
        else if (untold)
            DebugLogPrint(
                "Port(%d): cannot tell the drive from the SORT run's: its status is no verdict of the run, "
                "its sorting state stays\n",
                port + 1);
        else if (program == DriveProgram::Unknown)
            DebugLogPrint("Port(%d): the drive did not tell what it runs; its sorting state stays\n",
                          port + 1);
        if (!known) {
            // Its states stay; a drive that was running keeps the poll going.
            if (record.nSortLinkState == kSortStateRunning) out.anyRunning = true;
            if (record.nSortLinkState == kSortStateFinished && lines_.count(port))
                out.resultText.push_back(lines_[port]);
            // A finished drive (one seen finished at the link step) whose verdict no poll has read
            // yet has no line: the file is not final without it, so it is asked again.
            if (record.nSortLinkState == kSortStateFinished && !lines_.count(port) && s.autoSorting)
                out.anyRunning = true;
            if (!PortSleep(port, s.waitAfterPortMs)) return Stopped(out);
            continue;
        }
        // A run stopped or failed once its program ran passes nowhere, whatever the program says.
        const SortStatusMeaning m = SortRunStatusMeaning(port, page[4]);
        WritePortRecord(port, [&m](_PortDevInfo& r) {
            r.nExecuteStatus = m.executeStatus;
            r.nSortLinkState = m.linkState;
            r.nSortStatus = m.sortStatus;
        });
        if (m.phase == SortPhase::Running) {
            out.anyRunning = true;
            lines_.erase(port);
        } else if (m.phase == SortPhase::NoResult) {
            DebugLogPrint("PROC_SORT_STATUS  not SORT ongoing string \n");
            // As at the link step, a program that ends without a sorting result fails the run.
            NoteSortRunFailed(port, "its sorting program finished without a sorting result");
            FinishedWithoutResult(s, port, key, out);
        } else {
            const bool pass = m.phase == SortPhase::Pass;
            DebugLogPrint(pass ? "SORT_RESULT_PASS \n" : "SORT_RESULT_FAIL \n");
            // The program's own verdict holds in every reader of the run's result blocks.
            if (MeaningOfSortStatus(page[4]).phase == SortPhase::Fail)
                NoteSortRunFailed(port, "its sorting program finished, fail");
            if (s.autoSorting) {
                const std::string serial = PrintableField(record.sSN);
                if (reported_.insert({port, serial}).second) {
                    Report(s, port, serial);
                    out.reportedNow.push_back(port);
                }
                const std::string line = key + "=" + (pass ? "Pass" : "Fail");
                DebugLogPrint("Write asAutoTestResult %s\n", line.c_str());
                lines_[port] = line;
                out.resultText.push_back(line);
            }
        }
        if (!PortSleep(port, s.waitAfterPortMs)) return Stopped(out);
    }
    if (s.writeResultIni && !out.anyRunning) {
        std::string text;
        for (const std::string& line : out.resultText) text += line + "\r\n";
        const std::filesystem::path file = s.folder / "sort_result.ini";
        out.iniWritten = platform::SaveFileAtomically(file.string(), text, &out.iniError);
        if (!out.iniWritten) DebugLogPrint("sort_result.ini not written: %s\n", out.iniError.c_str());
    }
    return out;
}

void SortStatusPoll::FinishedWithoutResult(const SortPollSettings& s, u8 port, const std::string& key,
                                           SortPollOutcome& out) {
    // Finished without a sorting result: no report, and a failed drive's line.
    if (!s.autoSorting) {
        lines_.erase(port);
        return;
    }
    lines_[port] = key + "=Fail";
    DebugLogPrint("Write asAutoTestResult %s\n", lines_[port].c_str());
    out.resultText.push_back(lines_[port]);
}

void SortStatusPoll::Report(const SortPollSettings& s, u8 port, const std::string& serial) {
    const std::string prefix = StrFormat("Port%02d_%s_", port + 1, SafeNamePart(serial).c_str());
    const size_t p = std::min(s.pageBytes, kStatusPageBytes);
    std::vector<u8> page(kStatusPageBytes, 0);
    std::vector<u8> area(kGatherBytes, 0);
    bool complete = true;
    for (int k = 0; k < kStatusPages; ++k) {
        std::fill(page.begin(), page.end(), u8{0});
        // A page that cannot be read is not taken for this drive's: it stays zeros.
        const bool read = VC_RDT_GetSortStatus(port, page.data(), static_cast<u8>(k)) == VC_RESULT_DONE;
        if (!read) {
            complete = false;
            DebugLogPrint("Port(%d) sorting status page %d could not be read\n", port + 1, k);
        }
        if (s.dumpDebugFiles && read)
            SaveDump(s.folder / (prefix + StrFormat("CheckSORT_Page%d.raw", k)),
                     std::span<const u8>(page).first(p));
        if (k == 1 && read) {
            DebugLogPrint("Page %d \n", 1);
            for (size_t at = 0; at < 1024; at += 16) {
                const u8* b = page.data() + at;
                DebugLogPrint(
                    "%08X - %02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X,%02X "
                    "\n",
                    static_cast<unsigned>(at), b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9],
                    b[10], b[11], b[12], b[13], b[14], b[15]);
            }
            const std::vector<DieRecord> dies =
                DecodeDieRecords(page, s.rewrite ? DieListEnd::EeOnly : DieListEnd::EeOrAa);
            u32 total = 0;
            for (const DieRecord& d : dies) total += d.badBlocks;
            DebugLogPrint("TotalBadCount = %u ,DieInfoNum = %d \n", total, static_cast<int>(dies.size()));
        }
        if (k >= kFirstFactoryStatusPage && read)
            std::copy_n(page.begin(), p,
                        area.begin() + static_cast<std::ptrdiff_t>((k - kFirstFactoryStatusPage) * p));
    }
    if (!complete) DebugLogPrint("Port(%d) finished-drive report is incomplete\n", port + 1);
    if (!s.dumpDebugFiles) return;
    const std::span<const u8> gathered = std::span<const u8>(area).first(4 * p);
    SaveDump(s.folder / (prefix + "CheckSORT_AllFBB.raw"), gathered);
    const unsigned indices = std::min<unsigned>(unsigned{s.banks} * std::max<u8>(s.luns, 1), 16);
    for (u8 c = 0; c < s.channels; ++c)
        for (unsigned i = 0; i < indices; ++i) {
            const u8 bank = static_cast<u8>(i / std::max<u8>(s.luns, 1));
            const u8 lun = static_cast<u8>(i % std::max<u8>(s.luns, 1));
            std::string list;
            for (const std::string& line :
                 FactoryListLines(gathered, c, bank, lun, s.luns, s.regionBytes, s.planes))
                list += line;
            SaveDumpFile((s.folder / (prefix + StrFormat("F_Bk%01d(%01d)Ch%01d.ms0", bank, lun, c))).string(),
                         list);
        }
}

}  // namespace results
