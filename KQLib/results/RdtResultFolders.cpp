/*
 * Builds the folder tree one showing writes its results into and gives it its final name at the
 * end. CreateResultFolders checks the path length, makes the port folder under an unfinished name
 * and stores the path of each subfolder in s.folders. Once the files are written,
 * CompleteResultFolders moves the folder to the name kept in completeAs and rewrites the stored
 * paths to match. Every stored path ends in a slash, which both the file writing and that
 * rewriting rely on.
 */
#include "KQLib/results/RdtResultFolders.h"

#include <system_error>

#include "KQLib/log/Messages.h"
#include "KQLib/results/RdtTrace.h"
#include "KQLib/results/ResultFiles.h"
#include "platform/FileSave.h"

namespace results {

namespace fs = std::filesystem;

// Works byte by byte on fixed ASCII ranges, so the locale has no say and a multi-byte character
// gives one '_' per byte. "A/B 1" becomes "A_B_1" and "../x" becomes ".._x".
std::string SafeNamePart(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '_' || c == '-';
        out += keep ? c : '_';
    }
    if (out.empty() || out == "." || out == "..") return "_";
    return out;
}

// Port 3 on 5 March at 14:07:09 with serial "AB 1" and both flags off gives
// "0305_140709_Port03_AB_1"; tm_mon counts from 0, hence the + 1.
std::string PortFolderName(const std::tm& t, int port1, const std::string& serial,
                           const ResultFolderNaming& naming) {
    std::string name = StrFormat("%02d%02d_%02d%02d%02d_Port%02d", t.tm_mon + 1, t.tm_mday, t.tm_hour,
                                 t.tm_min, t.tm_sec, port1);
    // The "xx" has to go in before SafeNamePart, which would turn an empty text into "_".
    auto index = [&](int k) {
        const std::string& text = naming.nandIndex[static_cast<size_t>(k)];
        return SafeNamePart(text.empty() ? std::string("xx") : text);
    };
    // enNandIndex is asked first, so with it the serial number stays in the name even when
    // dirSkipSN is set.
    if (naming.enNandIndex)
        name +=
            "_" + SafeNamePart(serial) + "_" + index(0) + "_" + index(2) + "_" + index(1) + "_" + index(3);
    else if (!naming.dirSkipSN)
        name += "_" + SafeNamePart(serial);
    return name;
}

bool MakeFolderOnDisk(const fs::path& dir) {
    std::string why;
    if (platform::MakeFolder(dir.string(), &why)) return true;
    DebugLogPrint("%s: %s\n", dir.c_str(), why.c_str());
    return false;
}

namespace {

// A folder of the tree, made when it is not there yet. One inside the port folder that cannot be
// made keeps that folder from its complete name (which then says why); for the others *message
// says so.
bool Ensure(RdtDetailState& s, const fs::path& dir, int step, const MakeFolder& make, std::string* message) {
    std::error_code ec;
    // The error_code form does not throw; a path that cannot be examined counts as absent and goes
    // on to make.
    if (fs::is_directory(dir, ec) || make(dir)) return true;
    LogAndMemo(s, StrFormat("create dir Fail(%02d) !!\n", step));
    // Steps 0 and 1 are the base and the port folder; from 3 on the folder lies inside the port
    // folder.
    if (step >= 3) {
        NoteUnwritten(dir, "the folder cannot be made");
        return false;
    }
    if (message) *message = StrFormat("The result folder %s cannot be made; nothing is saved.", dir.c_str());
    return false;
}

std::string WithSlash(const fs::path& p) {
    return p.string() + "/";
}

}  // namespace

bool CreateResultFolders(RdtDetailState& s, const fs::path& programFolder, const std::string& portFolderName,
                         const MakeFolder& make, std::string* message) {
    // Cleared before anything can fail, so a refused showing keeps no paths of an earlier one.
    s.folders = {};
    const fs::path base = programFolder / "Sorting_Log";
    if (!Ensure(s, base, 0, make, message)) return false;
    RemoveUnfinishedFolders(base);
    const fs::path final = base / portFolderName;
    // The length is taken from the final name with its slash: 200 characters pass, 201 are
    // refused.
    const std::string portPath = WithSlash(final);
    DebugLogPrint("ansiOpenFileTimePath %s \n ", portPath.c_str());
    DBGMessage(s, StrFormat("LogPath=> %s \n ", portPath.c_str()));
    LogAndMemo(s, StrFormat("Pathlength = %d \n", static_cast<int>(portPath.size())));
    // Checked before the folder is made, so a refused name leaves nothing behind.
    if (portPath.size() > kMaxResultFolderPath) {
        if (message) *message = "Path length too long!";
        LogAndMemo(s, "create dir Fail(02) !!\n");
        return false;
    }
    // Filled under another name: a killed showing never leaves a folder that looks whole.
    const fs::path port = UnfinishedFolder(final);
    if (!Ensure(s, port, 1, make, message)) return false;
    RdtResultFolders f;
    f.openFileTime = WithSlash(port);
    f.uartLog = f.openFileTime;
    f.completeAs = final.string();
    struct Step {
        fs::path dir;
        std::string* field;
    };
    const fs::path ok = port / "Sorting_OK", ng = port / "Sorting_NG";
    // A parent stands before its children, because make creates one folder at a time. The numbers
    // run from 3, so "create dir Fail(06)" means Sorting_OK.
    const Step steps[] = {
        {port / "Raw_Data", &f.rawData},
        {port / "ECC_INFO", &f.eccInfo},
        {port / "All_BadBlock", &f.allBadBlock},
        {ok, &f.sortingOK},
        {ok / "Factory_OK", &f.factoryOK},
        {ok / "SortingLog_OK", &f.sortingLogOK},
        {ng, &f.sortingNG},
        {ng / "Factory_NG", &f.factoryNG},
        {ng / "SortingLog_NG", &f.sortingLogNG},
    };
    int step = 3;
    for (const Step& st : steps) {
        if (!Ensure(s, st.dir, step++, make, message)) {
            s.folders = f;  // what was made stays, and the window knows where
            return false;
        }
        *st.field = WithSlash(st.dir);
    }
    s.folders = f;
    return true;
}

bool CompleteResultFolders(RdtDetailState& s, std::string* message) {
    RdtResultFolders& f = s.folders;
    // Nothing is left to complete, which counts as success. completeAs is cleared after a failed
    // completion too, so the first call's result is the one that tells.
    if (f.completeAs.empty() || f.openFileTime.empty()) return true;
    // A copy, because openFileTime is itself the first path rewritten below.
    const std::string from = f.openFileTime;
    std::string why;
    // The path ends in a slash, so parent_path only drops that: "a/b/" gives "a/b".
    const fs::path unfinished = fs::path(from).parent_path();
    fs::path to = CompleteFolder(unfinished, fs::path(f.completeAs), &why);
    const bool completed = !to.empty();
    if (!completed) {
        // Its files are written and the window names it: it is kept, never taken for a leftover.
        to = KeepIncompleteFolder(unfinished, fs::path(f.completeAs), why);
        if (message)
            *message = StrFormat("The results are in %s, which could not be completed: %s",
                                 WithSlash(to).c_str(), why.c_str());
    }
    // Fields left empty by a tree that ended early do not start with the old prefix and stay
    // empty.
    const std::string now = WithSlash(to);
    for (std::string* p :
         {&f.openFileTime, &f.rawData, &f.allBadBlock, &f.sortingOK, &f.factoryOK, &f.sortingLogOK,
          &f.sortingNG, &f.factoryNG, &f.sortingLogNG, &f.eccInfo, &f.uartLog})
        if (p->starts_with(from)) p->replace(0, from.size(), now);
    f.completeAs.clear();
    DebugLogPrint("Result folder %s\n", now.c_str());
    return completed;
}

}  // namespace results
