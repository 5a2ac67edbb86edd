// A lock held on a file itself (flock on the opened file), kept while the file is saved anew.
//
// A lock on a separate lock file is lifted by anyone who removes that file's name; a lock on the
// file that holds the state is not. The file's saves replace it (a temporary file renamed over
// it), so the save takes the lock on the new file before its rename (SaveFileAtomically asks
// KeptLockForSave) and the old file's lock goes only once the new one holds it: at no moment can
// another process take the file that the name leads to.
#pragma once

#include <string>

namespace platform {

enum class KeptLockResult {
    Taken,    // the lock is held, on the file the name leads to
    Held,     // another process (or another holder in this one) holds it
    Refused,  // the name leads to no file this lock can keep (why says what)
};

// Where a name leads, as the kernel follows it: the file's real path (every link on the way
// followed, a relative target from the folder its link really is in), or the name itself when
// nothing is there yet. Empty when a link dangles or loops, with why saying so.
std::string FollowLinks(const std::string& name, std::string* why);

class KeptFileLock {
public:
    KeptFileLock() = default;
    ~KeptFileLock();
    KeptFileLock(const KeptFileLock&) = delete;
    KeptFileLock& operator=(const KeptFileLock&) = delete;

    // Locks the file name leads to (a link is followed; the link stays a link, and saves of the
    // name write the file it names). Refused: a dangling link, a loop of links, no plain file, a
    // file with a second name (a hard link: a save would give this name a new file and leave the
    // other name with the old content). Never blocks.
    KeptLockResult Take(const std::string& name, std::string* why);
    // Takes the lock again when the name now leads to another file than the one locked (another
    // writer replaced it). Held when another process took the new file first.
    KeptLockResult Renew(std::string* why);
    void Release();
    // The save's side (KeptLockReplaced): lockFd holds the lock on the file that now has the name.
    void Adopt(int lockFd);

    bool held() const { return fd_ >= 0; }
    const std::string& name() const { return name_; }
    const std::string& target() const { return target_; }

private:
    std::string name_, target_;
    int fd_ = -1;
};

// SaveFileAtomically's side. The file a save of path writes: the locked file when path names a
// kept lock's file or leads to it (through its link or any link of a chain), else path.
std::string KeptLockSaveTarget(const std::string& path);
// Before the rename of a save of target: fd is the complete temporary file. Returns a descriptor
// that holds the lock on it (to give to KeptLockReplaced once renamed), or -1 when target has no
// kept lock. Never blocks: nobody else knows the temporary file yet.
int KeptLockForSave(const std::string& target, int fd);
// After the rename (renamed) or its failure: the new file's lock replaces the old file's.
void KeptLockReplaced(const std::string& target, int lockFd, bool renamed);

}  // namespace platform
