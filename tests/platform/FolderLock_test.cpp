// The lock that keeps a folder to one copy of the tool (the station folder, the log folder): a
// second holder is refused and told who holds it, the folder is free again once let go, and a
// holder that moves to another folder lets the first go only once it has the second.
#include "platform/FolderLock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace fs = std::filesystem;
using platform::FolderLock;
using platform::FolderLockResult;

TEST(FolderLock, OneHolderAtATime) {
    testsupport::TempDir dir;
    const fs::path a = dir / "a", b = dir / "b";
    fs::create_directories(a);
    fs::create_directories(b);
    constexpr const char* kName = ".test.lock";
    FolderLock first, second;
    ASSERT_EQ(first.Take(a.string(), kName), FolderLockResult::Taken);
    EXPECT_EQ(first.Take(a.string(), kName), FolderLockResult::Taken);  // the same folder again
    std::string holder;
    EXPECT_EQ(second.Take(a.string(), kName, &holder), FolderLockResult::HeldByOther);
    EXPECT_EQ(holder.rfind("pid " + std::to_string(::getpid()) + ", user ", 0), 0u) << holder;
    EXPECT_EQ(second.Folder(), "");

    // Moving to another folder: the first is kept while the second is refused, let go once taken.
    ASSERT_EQ(second.Take(b.string(), kName), FolderLockResult::Taken);
    EXPECT_EQ(first.Take(b.string(), kName), FolderLockResult::HeldByOther);
    EXPECT_EQ(first.Folder(), a.string());
    EXPECT_EQ(second.Take(a.string(), kName), FolderLockResult::HeldByOther);
    first.Release();
    ASSERT_EQ(second.Take(a.string(), kName), FolderLockResult::Taken);
    EXPECT_EQ(first.Take(b.string(), kName), FolderLockResult::Taken);

    // A lock file nobody can take (a folder of that name) is no free folder.
    const fs::path c = dir / "c";
    fs::create_directories(c / kName);
    FolderLock third;
    holder.clear();
    EXPECT_EQ(third.Take(c.string(), kName, &holder), FolderLockResult::HeldByOther);
    EXPECT_EQ(holder.rfind("unknown: ", 0), 0u) << holder;
}

// One folder named another way (a trailing slash, "..", a link to it), as a setting loaded later
// may name it: the holder keeps it, and another copy is refused whichever name it uses.
TEST(FolderLock, OneFolderUnderEveryName) {
    testsupport::TempDir dir;
    const fs::path a = dir / "a";
    fs::create_directories(a);
    fs::create_directories(dir / "b");
    fs::create_directory_symlink(a, dir / "link");
    constexpr const char* kName = ".test.lock";
    const std::string names[] = {a.string() + "/", (dir / "b" / ".." / "a").string(), (dir / "link").string(),
                                 (dir / "." / "a").string()};
    FolderLock holder;
    ASSERT_EQ(holder.Take(a.string(), kName), FolderLockResult::Taken);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(holder.Take(name, kName), FolderLockResult::Taken);
        FolderLock other;
        EXPECT_EQ(other.Take(name, kName), FolderLockResult::HeldByOther);
    }
    holder.Release();
    FolderLock other;
    EXPECT_EQ(other.Take((dir / "link").string(), kName), FolderLockResult::Taken);
}

// The lock file removed while held (an operator clearing the folder): the holder takes a new one at
// its next Take, so that two copies never both write the folder.
TEST(FolderLock, LockFileRemovedWhileHeld) {
    testsupport::TempDir dir;
    constexpr const char* kName = ".test.lock";
    FolderLock holder, other;
    ASSERT_EQ(holder.Take(dir.path().string(), kName), FolderLockResult::Taken);
    fs::remove(dir / kName);
    EXPECT_EQ(holder.Take(dir.path().string(), kName), FolderLockResult::Taken);
    EXPECT_TRUE(fs::exists(dir / kName));
    EXPECT_EQ(other.Take(dir.path().string(), kName), FolderLockResult::HeldByOther);

    // Another copy that came first keeps it: the earlier holder is refused.
    fs::remove(dir / kName);
    ASSERT_EQ(other.Take(dir.path().string(), kName), FolderLockResult::Taken);
    EXPECT_EQ(holder.Take(dir.path().string(), kName), FolderLockResult::HeldByOther);
}
