// A folder that one copy of the tool at a time may write: a lock file in it (flock, taken without
// waiting) that the copy holds for as long as it uses the folder. Another copy, of this machine or
// of another station sharing the folder, sees it held and is told which copy holds it ("pid 123,
// user line2"), as the lock file says.
#pragma once

#include <string>

namespace platform {

enum class FolderLockResult {
    // Held now; also when the folder refuses the file (read-only, no access) or its file system
    // cannot lock, where no copy can hold it.
    Taken,
    // Another copy holds it (holder says which, when the file says so), or the lock file is there
    // and cannot be opened or is no plain file (holder: "unknown: ...").
    HeldByOther,
    // The lock file could not be made (a full or failing disk): error says why.
    Failed,
};

class FolderLock {
public:
    FolderLock() = default;
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // Takes the lock file `lockName` in folder. A lock held on another folder is let go once this
    // one is taken (and kept when it is not); the same folder again is Taken at once. holder says
    // who holds it (HeldByOther, or "unknown: ..." when the lock file cannot be opened or is no
    // plain file); error why the file could not be made (Failed).
    FolderLockResult Take(const std::string& folder, const char* lockName, std::string* holder = nullptr,
                          std::string* error = nullptr);
    void Release();
    // The folder held; empty when none is.
    const std::string& Folder() const { return folder_; }

private:
    int fd_ = -1;
    std::string folder_;
};

}  // namespace platform
