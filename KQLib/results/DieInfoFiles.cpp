/*
 * Writes one 80-byte file for each die that has a result, for the ports given. Get_SaveAllDieInfo
 * prepares the folder, clears half-written files and then runs SavePort for each port, which
 * rescans the result blocks, reads and judges each die, and passes the judged record to
 * MakeDieTestInfo for the content and to DieTestInfoName for the name. One DieInfoOutcome collects
 * files, messages and the number of drives that answered, and the closing message is chosen from
 * it. The scan refreshes the shared AP_RDT_Param.wRsltBlk, so it has to come before the block
 * numbers are used.
 */
#include "KQLib/results/DieInfoFiles.h"

#include <cstring>
#include <system_error>

#include "KQLib/access/V_AccessDiag.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/log/Messages.h"
#include "KQLib/procedures/DiePages.h"
#include "KQLib/procedures/SortResults.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/records/ByteOrder.h"
#include "KQLib/results/ResultPageReader.h"
#include "KQLib/results/SaveAllSortResults.h"
#include "KQLib/results/SaveAllTexts.h"
#include "KQLib/results/SortStatusPoll.h"
#include "platform/Clock.h"
#include "platform/FileSave.h"

namespace fs = std::filesystem;

namespace results {

namespace {

// The serial number fills the record to its end: 32 + 48 = 80, the size of DieTestInfoRecord.
// Changing either number moves bytes that readers of the file find by offset.
constexpr size_t kSerialAt = 32, kSerialBytes = 48;

// Writes two bytes at any offset, odd ones included, which a plain struct of 16-bit fields would
// pad. The caller keeps at + 1 inside the record.
void Put16(DieTestInfoRecord& r, size_t at, u16 v) {
    PutLe16(r.data() + at, v);
}

// The result of the creation is ignored on purpose: what counts is whether a directory is there
// afterwards, so an existing one succeeds. Errors go to ec and do not throw.
bool Directory(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p, ec);
    return fs::is_directory(p, ec);
}

// One drive's dies.
void SavePort(u8 port, const std::tm& t, const fs::path& folder, DieInfoOutcome& out) {
    // The blocks of the port's SORT run only, as the row takes them: a die without one has no file.
    u16(&rows)[4][16] = AP_RDT_Param.wRsltBlk[port];
    // Fills rows, which refers to the shared table, so the new block numbers stay there after the
    // save. A drive that fails here is only logged and not counted in portsAnswered, which decides
    // the closing message.
    if (!ScanRunResultBlocks(port, rows)) {
        DebugLogPrint("[%d] - 1 - Check sorting result command fail!\n", port + 1);
        return;
    }
    ++out.portsAnswered;
    ResultPageReader reader(port);
    bool renamed = false;
    for (u8 ch = 0; ch < DieChannels(); ++ch)
        for (u8 ce = 0; ce < DieChipEnables(); ++ce) {
            // The map holds four channel entries per chip enable: channel 2 of chip enable 3 is
            // entry 14. An entry of 0xFF means no die to save.
            const u8 map = AP_INIState.ucCEMap[4 * ce + ch];
            if (map == 0xFF) continue;
            const u16 block = rows[ch][ce];
            if (block == 0) {
                DebugLogPrint("[%d] - 2 - C:%d,B:%d, Check sorting result fail!\n", port + 1, ch, ce);
                continue;
            }
            DebugLogPrint("Found BB C:%d,B:%d, BLK:0x%04X\n", ch, ce, block);
            // The die as every reader names it: only a die the rule judges, or whose tag has no
            // result (every bit: "BadTag"), has a file; every page must be reported read.
            PairPageCopies pages;
            const PairVerdict v = ReadPairPages(reader, port, ch, ce, block, pages);
            // The pages are dereferenced only past this test, so it must stay ahead of the
            // decoding.
            if (v.kind != PairKind::Judged && v.kind != PairKind::BadTag) {
                DebugLogPrint("C:%d,B:%d: the die has no result to file\n", ch, ce);
                continue;
            }
            const std::optional<WholeInfo> w = DecodeWholeInfo(*pages.wholeInfo);
            if (!w) continue;
            const std::vector<DieRecord> dies = DecodeDieRecords(*pages.dieInfo);
            DebugLogPrint("%s >DieInfoNum = %zu \n ", std::string(79, '=').c_str(), dies.size());
            // The tag selects the die's record in the page. Without a record, or with a tag past
            // the decoded list, a default record stands in, so that a BadTag die still gets a file
            // carrying its verdict.
            const DieRecord record = v.recordAt && v.tagDie < dies.size() ? dies[v.tagDie] : DieRecord{};
            const DieRecord judged = JudgedRecord(record, v.judged);
            if (v.kind == PairKind::BadTag)
                DebugLogPrint("CH%d,BK%d: die %d has no result byte: BadTag\n", ch, ce, v.tagDie);
            if (v.judged.counts.disagree)
                DebugLogPrint("CH%d,BK%d: die %d bad blocks: %s: the die fails\n", ch, ce, v.tagDie,
                              BadBlockDisagreement(v.judged.counts).c_str());
            const DieTestInfoRecord rec = MakeDieTestInfo(map, judged, w->serial);
            // The record keeps the serial number as the drive gave it; only the file name is
            // altered. The flag gathers this into one message per port instead of one per die.
            if (SafeNamePart(w->serial) != w->serial) renamed = true;
            const fs::path file = UnusedPath(folder, DieTestInfoName(map, t, port, w->serial), ".bin");
            // A failed write costs only this die: the loop goes on, and the file stays out of
            // out.files, which lists written files only.
            if (!fn_WriteDataFile(file, rec)) {
                DebugLogPrint("Cannot write %s\n", file.c_str());
                out.messages.push_back("Cannot write " + file.string());
                continue;
            }
            out.files.push_back(file);
        }
    if (renamed)
        out.messages.push_back(
            StrFormat("Port(%d): the drive's serial number holds characters a file name "
                      "cannot hold; its die-information files carry a safe form of it.",
                      port + 1));
}

}  // namespace

DieTestInfoRecord MakeDieTestInfo(u8 ceMapByte, const DieRecord& d, const std::string& serial) {
    // The zero fill matters: a serial number shorter than 48 bytes leaves the rest of its field
    // zero.
    DieTestInfoRecord r{};
    const ShownDie ui = ShownDieOf(ceMapByte);
    r[0] = ui.channel;
    r[1] = ui.bank;
    r[2] = ui.die;
    // The low byte comes first: 300 bad blocks (0x012C) put 0x2C in byte 3 and 0x01 in byte 4.
    Put16(r, 3, d.badBlocks);
    Put16(r, 5, d.eraseFail);
    Put16(r, 7, d.programFail);
    Put16(r, 9, d.eccFail);
    Put16(r, 11, d.factoryBad);
    for (size_t p = 0; p < 4; ++p) Put16(r, 13 + 2 * p, d.planeBad[p]);
    r[21] = d.result;
    r[22] = d.tEraseSlc;
    r[23] = d.tErase;
    Put16(r, 24, d.tProgSlc);
    // The read time for SLC comes before the plain program time here, unlike the workbook's column
    // order; the offsets are the file format and must not be sorted.
    Put16(r, 26, d.tReadSlc);
    Put16(r, 28, d.tProg);
    Put16(r, 30, d.tRead);
    // A longer serial number is cut at 48 bytes, and one that fills the field has no terminating
    // zero.
    std::memcpy(r.data() + kSerialAt, serial.data(), std::min(serial.size(), kSerialBytes));
    return r;
}

// Builds the name from the shown position, not the scan's loop indexes. Shown channel 1, bank 0,
// die 0 on port 2, at 14:07:09 on 5 March with serial number ABC, gives
// "DieTestInfo_CH1_BK0(L0)_0305_140709_Port02_DeviceNum02_ABC"; tm_mon counts from 0, hence the +
// 1.
std::string DieTestInfoName(u8 ceMapByte, const std::tm& t, u8 port, const std::string& serial) {
    const ShownDie ui = ShownDieOf(ceMapByte);
    // An empty serial number keeps the name's form ("..._" before the extension).
    const std::string sn = serial.empty() ? std::string() : SafeNamePart(serial);
    return StrFormat("%sCH%01d_BK%01d(L%01d)_%02d%02d_%02d%02d%02d_Port%02d_DeviceNum%02d_%s",
                     kDieTestInfoPrefix, ui.channel, ui.bank, ui.die, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                     t.tm_min, t.tm_sec, port, port, sn.c_str());
}

DieInfoOutcome Get_SaveAllDieInfo(std::span<const u8> ports, const fs::path& root) {
    DieInfoOutcome out;
    // Taken once, so that all files of one press carry the same time in their names.
    const std::tm t = platform::clock().LocalTime();
    // A missing folder does not end the press: the message is kept, the ports are still scanned,
    // and each file that cannot be written adds its own message.
    if (!Directory(root)) {
        out.messages.push_back("Cannot create root directory 0 .");
        DebugLogPrint("[SORT]######## - create dir Fail(00) !!\n");
    }
    const fs::path folder = root / "AnalysisData";
    if (!Directory(folder)) {
        out.messages.push_back("Cannot create RDT Bad directory.");
        DebugLogPrint("[SORT]######## - create dir Fail(06) !!\n");
    }
    // Every press names its files afresh: what a killed press left half-written goes now.
    platform::RemoveStaleTemporariesIn(folder.string(), [](std::string_view file) {
        return file.starts_with(kDieTestInfoPrefix) && file.ends_with(".bin");
    });
    // The port indexes the shared result-block table, so numbers of kMaxPorts and above are
    // skipped without a message.
    for (u8 port : ports)
        if (port < kMaxPorts) SavePort(port, t, folder, out);
    if (out.files.empty()) {
        // "0 files" is no success: say why, and how to get results.
        const char* why = out.portsAnswered == 0 ? kNoDriveAnsweredScan : kNoDieHasAResult;
        DebugLogPrint("Save All Device Die Info: 0 files (%d drives answered the scan)\n", out.portsAnswered);
        out.messages.push_back(why);
    }
    return out;
}

}  // namespace results
