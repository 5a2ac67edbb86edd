#include "KQLib/run/CodeBlockWorker.h"

#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "KQLib/log/DebugLog.h"
#include "KQLib/procedures/CodeBlockRewrite.h"
#include "KQLib/procedures/CodeBlockTry.h"
#include "KQLib/procedures/V_ProcLoad.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_Instance.h"
#include "KQLib/records/ErrorCodes.h"
#include "KQLib/records/PortRunContext.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/PortSteps.h"
#include "platform/FileSave.h"
#include "platform/Paths.h"
#include "platform/Prompt.h"
#include "platform/StopToken.h"

namespace {

namespace fs = std::filesystem;

constexpr i32 kGdpLoadedProgress = 15;
constexpr i32 kKeptProgress = 30;
constexpr i32 kBackedUpProgress = 50;

// The reason goes into the code's detail, where the failure report and the unattended run's line
// show it.
void FailKeep(PortSteps& steps, const char* log, const std::string& why) {
    steps.SetStatus("Keep Info Fail");
    steps.Fail(kErrCodeBlockKeep, ReasonDetail(why));
    steps.Update([](_PortDevInfo& r) { r.nItemResult[kItemModuleTest] = kItemFail; });
    DebugLogPrint(log, steps.Port());
    DebugLogPrint("[%d] %s\n", steps.Port() + 1, why.c_str());
}

void FailDownload(PortSteps& steps, const std::string& why = {}) {
    steps.Fail(kErrCodeBlockDownload,
               why.empty() ? std::vector<u8>(kErrorDetailBytes, 0) : ReasonDetail(why));
    steps.Update([](_PortDevInfo& r) { r.nItemResult[kItemDownload] = kItemFail; });
}

// The drive's serial number, WWN and timing from what was kept: the port shows them.
void TakeIdentity(PortSteps& steps, const CodeBlockKeep& keep) {
    const u8 port = steps.Port();
    const std::string sn = IdentifySerial(keep.identify), wwn = IdentifyWwn(keep.identify);
    steps.Update([&](_PortDevInfo& r) {
        std::memcpy(r.sSN, sn.data(), std::min(sn.size(), sizeof r.sSN - 1));
        std::memcpy(r.sWWN, wwn.data(), std::min(wwn.size(), sizeof r.sWWN - 1));
        std::memcpy(&r.PreTMC, keep.timing.data(), std::min(sizeof r.PreTMC, keep.timing.size()));
    });
    AP_Instance[port].ucInheritState = kInheritSys;
    DebugLogPrint("######### - [inherit]Port %d, SN = %s\t\n", port, sn.c_str());
    DebugLogPrint("######### - [inherit]Port %d, WWN = %s\n", port, wwn.c_str());
    SetPortSerial(port, sn, wwn);
}

// Whether the backup may be written back to the port's drive. A name alone tells nothing (a cut
// drive shows none, a drive of another station may carry the same one): the drive must first
// show the backup's factory bad blocks, the same second fact the rewrite's own way back asks for;
// a drive that does not is refused with the reason, and nothing of the backup is written to it.
// Where they could not be compared at all, the operator is asked (No by default, and unattended).
// A drive that shows them but whose code block names another identity (it got a new one since)
// is given the backup's only when the operator says so (No by default, and unattended).
bool RestoreMatchesDrive(u8 port, const CodeBlockBackup& backup, const fs::path& indexFile,
                         std::string& why) {
    const std::string theirs = IdentifySerial(backup.keep.identify);
    const std::string head = "Port " + std::to_string(port + 1) + ": the backup " + indexFile.string() +
                             " belongs to the drive " + theirs;
    const auto ask = [](const std::string& text) {
        platform::PromptQuestion q;
        q.caption = "Load FW From";
        q.text = text + ".\nWrite it with that drive's serial number and WWN?";
        q.buttons = platform::PromptButtons::YesNo;
        q.icon = platform::PromptIcon::Warning;
        q.defaultAnswer = platform::PromptAnswer::No;
        return platform::prompt().Ask(q) == platform::PromptAnswer::Yes;
    };
    if (const std::string differ = FactoryBadBlocksDisagree(port, backup); !differ.empty()) {
        why = "the backup " + indexFile.string() + " is of the drive " + theirs +
              ", and this drive is not shown to be it: " + differ + "; nothing was written";
        DebugLogPrint("[%d] Restore: %s\n", port + 1, why.c_str());
        // Blocks that differ refuse it; where nothing could be compared, the operator may know.
        if (!FactoryBadBlocksNotCompared(differ) ||
            !ask(head + ", and this drive's factory bad blocks could not be compared with it (" + differ +
                 ")"))
            return false;
        why.clear();
    }
    CodeBlockKeep now;
    CodeBlockPlace place;
    if (FindSystemCodePage(port, now, place) != CodeBlockFind::SystemFirmware) {
        DebugLogPrint("[%d] Restore: the drive's own system code page is not readable\n", port + 1);
        return true;
    }
    const std::string ours = IdentifySerial(now.identify);
    if (ours == theirs && IdentifyWwn(now.identify) == IdentifyWwn(backup.keep.identify)) return true;
    DebugLogPrint("[%d] Restore: the backup %s is of the drive %s, this drive is %s\n", port + 1,
                  indexFile.c_str(), theirs.c_str(), ours.c_str());
    if (ask(head + ", not to this drive (" + ours + ")")) return true;
    why = "the backup " + indexFile.string() + " is another drive's";
    return false;
}

// The backup folder of this port's run; empty when it cannot be made, the port then failed with
// the folder and the reason (its row and the failure report show them; no box per port).
fs::path MakeBackupFolder(PortSteps& steps) {
    std::string why;
    const fs::path folder = CreateCodeBlockBackupFolder(steps.Port(), &why);
    DebugLogPrint(" m_RawDirName = %s \n", folder.c_str());
    if (folder.empty()) {
        DebugLogPrint("Cannot create openfile directory 1 .\n");
        FailKeep(steps, "[%d] Cannot create openfile directory 1 .\n",
                 "the backup folder cannot be made in " +
                     CodeBlockBackupFolder(steps.Port(), {}).parent_path().string() + ": " + why);
        return {};
    }
    return folder;
}

// The files of a backup folder that has no index file, when each is one a backup writes there (a
// page file or a temporary of one); nullopt when the folder holds anything else, or an index.
std::optional<std::vector<fs::path>> LeftoverBackupFiles(const fs::path& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code kind;
        if (!it->is_regular_file(kind) || it->is_symlink(kind) || !name.starts_with("CB_Page"))
            return std::nullopt;
        files.push_back(it->path());
    }
    if (ec) return std::nullopt;
    return files;
}

// Removes a backup folder that has no index file and holds only what a backup writes there; the
// caller syncs Raw_Data. False when it is not such a folder, or cannot be removed.
bool RemoveLeftoverBackup(const fs::path& folder) {
    const std::optional<std::vector<fs::path>> files = LeftoverBackupFiles(folder);
    if (!files) return false;
    std::error_code gone;
    for (const fs::path& f : *files) fs::remove(f, gone);
    if (!fs::remove(folder, gone)) return false;
    DebugLogPrint("Removed %s: a backup left without its index file\n", folder.c_str());
    return true;
}

// This port's backup folder, made at the start of its run: when the backup ends without its index
// file (it failed, the drive was refused, the run was stopped) no record names it, and it goes at
// once, so that the pages of a backup that a full disk cut do not keep the disk full.
class OwnBackupFolder {
public:
    explicit OwnBackupFolder(fs::path folder) : folder_(std::move(folder)) {}
    ~OwnBackupFolder() {
        if (folder_.empty()) return;
        std::string why;  // a folder that holds its index is no leftover: it stays
        if (RemoveLeftoverBackup(folder_) && !platform::SyncFolder(folder_.parent_path().string(), &why))
            DebugLogPrint("%s: the removal could not be synced: %s\n", folder_.c_str(), why.c_str());
    }
    OwnBackupFolder(const OwnBackupFolder&) = delete;
    OwnBackupFolder& operator=(const OwnBackupFolder&) = delete;

private:
    const fs::path folder_;
};

}  // namespace

int RemoveUnfinishedCodeBlockBackups() {
    const fs::path root = platform::JoinUnder(platform::ProgramFolder(), "Raw_Data");
    // The folders the records name (a drive that an earlier try left unfinished): they stay.
    std::set<fs::path> named;
    for (const CodeBlockTry& t : UnfinishedCodeBlockTries(0))
        named.insert(CodeBlockTryIndex(t).parent_path().lexically_normal());
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path folder = it->path();
        std::error_code kind;
        if (!folder.filename().string().ends_with("_FW_CB") || it->is_symlink(kind) ||
            !it->is_directory(kind) || named.contains(folder.lexically_normal()))
            continue;
        if (RemoveLeftoverBackup(folder)) ++removed;
    }
    std::string why;
    if (removed > 0 && !platform::SyncFolder(root.string(), &why))
        DebugLogPrint("%s: the removals could not be synced: %s\n", root.c_str(), why.c_str());
    return removed;
}

CodeBlockProcedures DriveCodeBlockProcedures() {
    CodeBlockProcedures p;
    p.loadGdp = [](u8 port, std::span<u8> b) {
        return VP_LoadGDP(port, b.data(), nullptr, 0, GdpLoad::Full);
    };
    return p;
}

void RunCodeBlockWorker(PortSteps& steps, const CodeBlockJobSettings& job, const CodeBlockProcedures& procs) {
    const u8 port = steps.Port();
    const bool restore = job.loadFwFromFolder;
    fs::path folder = restore ? fs::path(job.indexFile).parent_path() : MakeBackupFolder(steps);
    // A port that fails before its first step still fails with a code and the reason.
    const auto failEarly = [&](const std::string& why) {
        if (restore)
            FailDownload(steps, why);
        else
            FailKeep(steps, "[%d] Keep Previous Info Fail!\n", why);
    };
    if (folder.empty()) {
        // A backup folder that cannot be made has failed the port with its reason already.
        if (restore) failEarly("the backup's folder is not known");
        return;
    }
    const OwnBackupFolder leftover(restore ? fs::path() : folder);
    DebugLogPrint("######### - VP_Jump To GDP!\n");
    const bool loaded = procs.loadGdp(port, steps.Reply());
    if (steps.CheckStop()) return;
    if (!loaded) {
        failEarly("the diagnostic program could not be loaded into the drive");
        return;
    }
    DebugLogPrint("Port(%d) LoadGDP GDP Success ! \n", port);
    const u32 delay = steps.Config().settings.ChangeFWDelay;
    DebugLogPrint("KQ_SLEEP(%d) to load GDP\n", delay);
    if (!steps.Sleep(delay)) return;
    AP_Instance[port].wRunCleared = 0;
    AP_Instance[port].ucInheritState = kInheritNone;
    ResetPortRun(port);
    steps.SetProgress(kGdpLoadedProgress);

    bool cutDrive = false;  // the drive holds no system code page: it boots nothing
    if (!restore) {
        steps.EnterStep(kErrCodeBlockKeep);
        CodeBlockKeep keep;
        CodeBlockPlace place;
        CodeBlockFind found = FindSystemCodePage(port, keep, place);
        if (steps.CheckStop()) return;
        // A drive whose code block no longer holds its system code page (a cut rewrite of its only
        // copy) is taken for the drive of an earlier backup only when it is a drive an earlier try
        // left so, known by what the tool can read of it; any other drive without one is not written.
        std::string why;
        // The backup the drive's own record names: what the drive lacks comes from it alone.
        std::optional<CodeBlockBackup> own;
        if (found == CodeBlockFind::NotFound) {
            fs::path from;
            own = CutDriveBackup(port, why, &from);
            if (own) {
                DebugLogPrint("[%d] no system code page on the drive: the drive's information from %s\n",
                              port + 1, from.c_str());
                keep = own->keep;
                found = CodeBlockFind::SystemFirmware;
                cutDrive = true;
            }
        } else if (found == CodeBlockFind::SortingFirmware) {
            why = "the code block holds a sorting firmware: nothing of the drive to keep";
        }
        // A sorting firmware holds nothing of the drive to keep: it is no place to rewrite from.
        if (found != CodeBlockFind::SystemFirmware) {
            FailKeep(steps, "[%d] Keep Previous FW info Fail!\n", why);
            return;
        }
        TakeIdentity(steps, keep);
        steps.SetProgress(kKeptProgress);
        // The index file goes into the folder after the pages (BackupCodeBlockPages).
        const bool saved = BackupCodeBlockPages(port, folder, keep, &why, own ? &*own : nullptr);
        if (steps.CheckStop()) return;
        if (!saved) {
            FailKeep(steps, "[%d] Backup code block page Fail!\n", why);
            return;
        }
    }
    steps.SetProgress(kBackedUpProgress);
    steps.EnterStep(0);
    if (job.backupOnly) {
        // A backup of a drive that boots nothing is made, but the drive is no drive that passed.
        if (cutDrive)
            FailKeep(steps, "[%d] Backup code block: the drive boots nothing\n",
                     "the drive holds no system code page and boots nothing; its backup was made from its "
                     "earlier backup. Rewrite it to bring it back");
        return;
    }

    steps.EnterStep(kErrCodeBlockDownload);
    steps.Update([](_PortDevInfo& r) { r.nItemResult[kItemDownload] = kItemRunning; });
    steps.SetStatus("Download");
    const fs::path indexFile = restore ? fs::path(job.indexFile) : folder / CodeBlockIndexName(port);
    std::string why;
    const std::optional<CodeBlockBackup> backup = LoadCodeBlockBackup(indexFile, restore, why);
    if (!backup) {
        DebugLogPrint("[%d] %s: %s\n", port + 1, indexFile.c_str(), why.c_str());
        FailDownload(steps, indexFile.string() + ": " + why);
        return;
    }
    if (restore) {
        if (!RestoreMatchesDrive(port, *backup, indexFile, why)) {
            FailDownload(steps, why);
            return;
        }
        TakeIdentity(steps, backup->keep);
    }
    if (steps.CheckStop()) return;
    bool written;
    {
        // From the first erase to the last page the block must end consistent: a stop waits for it.
        platform::ScopedStopToken hold{std::stop_token{}};
        written = CodeBlock_WriteRecorded(port, *backup, indexFile, {restore, job.keepFwBinDpd}, &why);
    }
    if (!written) {
        FailDownload(steps, why);
        return;
    }
    DebugLogPrint("CodeBlock WritePage Pass\n");
    steps.Update([](_PortDevInfo& r) { r.nItemResult[kItemDownload] = kItemPass; });
    steps.EnterStep(0);
}
