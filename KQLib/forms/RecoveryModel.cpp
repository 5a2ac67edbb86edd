/*
 * Finds out which program a drive runs and where its system code page lies, then backs up or
 * rewrites its code block from that finding. RecoveryFormShow must run first: the backup and the
 * rewrite both take its result, use the kept data in it and do nothing to the drive's code block
 * when no page was found. A rewrite makes its own new backup, reads it back from disk and writes
 * from that copy, so a failure at either step stops it before the write.
 */
#include "KQLib/forms/RecoveryModel.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <system_error>

#include "KQLib/access/V_AccessIdentify.h"
#include "KQLib/access/V_AccessMode.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/CodeBlockTry.h"
#include "KQLib/procedures/V_ProcMode.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/run/PortRunState.h"

namespace {

namespace fs = std::filesystem;

// Takes integer conversions only, five at most. Surplus arguments are ignored by snprintf, which
// lets shorter formats pass zeros, and a line over 159 characters is cut.
std::string Format(const char* format, int a, int b, int c, int d, int e = 0) {
    char line[160];
    std::snprintf(line, sizeof line, format, a, b, c, d, e);
    return line;
}

// A new time-stamped backup folder of the port, with its pages and index; empty on failure.
RecoveryAction BackUpInto(u8 port, const RecoveryShow& shown) {
    RecoveryAction a;
    if (!shown.found) {
        a.message = "No system code page was found on this drive: nothing to back up.";
        return a;
    }
    a.folder = CreateCodeBlockBackupFolder(port);
    DebugLogPrint(" m_RawDirName = %s \n", a.folder.c_str());
    // An empty path is the sign that the folder could not be made; stop here, or the pages would
    // have no folder to go to.
    if (a.folder.empty()) {
        a.message = "Cannot create openfile directory 1 .";
        return a;
    }
    std::string why;
    // The pages, then the index file that makes the folder a backup.
    a.ok = BackupCodeBlockPages(port, a.folder, shown.keep, &why);
    // A page failure is told in the memo and leaves message empty. Both callers rely on that to
    // put in their own text, while the earlier refusals keep theirs.
    a.memo.push_back(a.ok ? "Back up of 128 pages in " + a.folder.string() : "Back up failed: " + why);
    return a;
}

}  // namespace

// An unrecognised model text gives mode 1 and leaves memoLine untouched; of the recognised kinds,
// Gdp gives 1 and the others 0.
int RecoveryDriveMode(const u8* id, std::string* memoLine, u8 port) {
    const ModelKind kind = IdentifyModelKind(id);
    if (kind == ModelKind::Unknown) return 1;
    const std::string line = ModelKindLine(kind, port);
    DebugLogPrint("%s", line.c_str());
    if (memoLine) *memoLine = line;
    return kind == ModelKind::Gdp ? 1 : 0;
}

RecoveryShow RecoveryFormShow(u8 port) {
    DebugLogPrint("FormShow \n");
    RecoveryShow s;
    // The drive is asked which program it runs: behind a bridge of the USB command path, where
    // IDENTIFY never passes, by what it answers there. Unknown stays mode 2.
    const DriveProgram program = VP_DriveProgram(port);
    if (program != DriveProgram::Unknown) {
        s.mode = program == DriveProgram::Diagnostic || program == DriveProgram::System ? 1 : 0;
        // System firmware has no model kind in this choice, so it sets mode 1 without adding a
        // memo line.
        const ModelKind kind = program == DriveProgram::Sorting      ? ModelKind::Rdt
                               : program == DriveProgram::Diagnostic ? ModelKind::Gdp
                               : program == DriveProgram::Loader     ? ModelKind::Loader
                                                                     : ModelKind::Unknown;
        if (kind != ModelKind::Unknown) {
            s.memo.push_back(ModelKindLine(kind, port));
            DebugLogPrint("%s", s.memo.back().c_str());
        }
    }
    DebugLogPrint("######### - Port(%d) - bGDPMode = %d\n", port + 1, s.mode);
    if (s.mode == 0) s.message = "Please load GDP !";
    // An unknown program leaves the mode at 2, so this never replaces the "Please load GDP !"
    // text, which needs mode 0.
    if (program == DriveProgram::Unknown) s.message = ModeUnknownReason(port);
    // The search runs even when the program is unknown, so a drive in mode 2 can still be backed
    // up. It fills keep and place; a result other than SystemFirmware counts as not found.
    s.found = FindSystemCodePage(port, s.keep, s.place) == CodeBlockFind::SystemFirmware;
    const CodeBlockPlace& p = s.place;
    if (s.found)
        s.memo.push_back(
            Format("Read C:%d B:%d BLK:%d Page:0x%x Success, FW is SYS", p.channel, p.bank, p.block, p.page));
    // Ports are 0-based in the code and shown from 1, so port 0 reads "Port(1)".
    s.memo.push_back(s.found ? Format("FW in Port(%d) C:%d B:%d BLK:%d Page:0x%x ", port + 1, p.channel,
                                      p.bank, p.block, p.page)
                             : Format("FW in Port(%d): no system code page found", port + 1, 0, 0, 0));
    return s;
}

RecoveryAction RecoveryBackUp(u8 port, const RecoveryShow& shown) {
    RecoveryAction a = BackUpInto(port, shown);
    if (a.ok)
        a.message = "Back Up Done";
    else if (a.message.empty())
        a.message = "Back Up Fail";
    return a;
}

RecoveryAction RecoveryChangeBin(u8 port, const RecoveryShow& shown, bool keepFwDpd) {
    // A drive that did not tell which program it runs is not rewritten: nothing is erased.
    if (shown.mode == 2) {
        RecoveryAction refused;
        refused.message = ModeUnknownReason(port);
        return refused;
    }
    // The backup comes before anything is written, and its failure ends the rewrite. Its folder
    // stays in the result, so the window can still name it if a later step fails.
    RecoveryAction a = BackUpInto(port, shown);
    if (!a.ok) {
        if (a.message.empty()) a.message = "Back Up Fail: the code block is not touched";
        return a;
    }
    std::string why;
    // The index and pages are read back from the new folder, so a backup that cannot be loaded
    // stops the rewrite while the code block is still untouched.
    const std::optional<CodeBlockBackup> backup =
        LoadCodeBlockBackup(a.folder / CodeBlockIndexName(port), false, why);
    if (!backup) {
        a.ok = false;
        a.message = why;
        return a;
    }
    // The timing saved with the backup goes into the port record before the write starts. The copy
    // is bounded by the smaller of the two sizes, so neither side is overrun.
    WritePortRecord(port, [&](_PortDevInfo& r) {
        std::memcpy(&r.PreTMC, backup->keep.timing.data(),
                    std::min(sizeof r.PreTMC, backup->keep.timing.size()));
    });
    a.ok =
        CodeBlock_WriteRecorded(port, *backup, a.folder / CodeBlockIndexName(port), {false, keepFwDpd}, &why);
    a.memo.push_back(a.ok ? "######### - Change FW Bin Pass" : "######### - Change FW Bin Fail");
    if (!a.ok && !why.empty()) a.memo.push_back(why);
    // With no reason given, the message is just "Download Fail"; otherwise the reason is added
    // here as well as in the memo.
    a.message = a.ok ? "Download Done" : why.empty() ? "Download Fail" : "Download Fail: " + why;
    return a;
}
