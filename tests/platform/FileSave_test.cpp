// Saving state files whole: what a save leaves beside the file, and when it counts as done.
#include "platform/FileSave.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "KilledSave.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> FilesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Temporary files of the same file that killed saves left behind go at the next save; other
// files that only look alike stay. A save whose command removed them before its run (a dump named
// by the minute) leaves the folder unlisted, and still saves whole beside them.
TEST(FileSave, RemovesTemporariesOfEarlierSavesOfTheSameFile) {
    const struct {
        platform::StaleTemporaries stale;
        bool removed;
    } cases[] = {
        {platform::StaleTemporaries::RemovedBySave, true},
        {platform::StaleTemporaries::RemovedBeforeTheRun, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removed ? "removed by the save" : "removed before the run");
        testsupport::TempDir dir;
        const fs::path file = dir / "VARODE.ini";
        const char* stale[] = {"VARODE.ini.tmp-a1B2c3", "VARODE.ini.tmp-ZZZZZZ"};
        for (const char* name : stale) testsupport::WriteFile(dir / name, "x");
        const char* others[] = {
            "Other.ini.tmp-a1B2c3",    // another file's
            "VARODE.ini.tmp-a1B2c",    // not what a save names
            "VARODE.ini.tmp-a1B2c3x",  //
            "VARODE.ini.tmp-a1B2.3",   //
            "XVARODE.ini.tmp-a1B2c3",  //
        };
        for (const char* other : others) testsupport::WriteFile(dir / other, "x");
        fs::create_directory(dir / "VARODE.ini.tmp-folder");
        fs::create_symlink(dir / "Other.ini.tmp-a1B2c3", dir / "VARODE.ini.tmp-link00");

        std::string error;
        ASSERT_TRUE(platform::SaveFileAtomically(file.string(), "[S]\r\n", &error,
                                                 platform::SaveSync::FileAndFolder, c.stale))
            << error;
        std::set<std::string> expected(std::begin(others), std::end(others));
        expected.insert({"VARODE.ini", "VARODE.ini.tmp-folder", "VARODE.ini.tmp-link00"});
        if (!c.removed) expected.insert(std::begin(stale), std::end(stale));
        EXPECT_EQ(FilesIn(dir.path()), expected);
        EXPECT_EQ(testsupport::ReadFile(file), "[S]\r\n");
    }
}

// A command whose files carry a time in their names removes the temporaries of every file of its
// own kind that killed saves left in the folder; others, links and folders stay.
TEST(FileSave, RemovesTheTemporariesOfAKindOfFileInAFolder) {
    testsupport::TempDir dir;
    for (const char* stale : {"DieTestInfo_CH0_0101.bin.tmp-a1B2c3", "DieTestInfo_CH1_0102.bin.tmp-ZZZZZZ"})
        testsupport::WriteFile(dir / stale, "x");
    const char* others[] = {
        "DieTestInfo_CH0_0101.bin",            // a whole file
        "lot7.xlsx.tmp-a1B2c3",                // another kind's
        "DieTestInfo_CH0_0101.bin.tmp-a1B2c",  // not what a save names
        "DieTestInfo_CH0_0101.txt.tmp-a1B2c3",
        ".tmp-a1B2c3",
    };
    for (const char* other : others) testsupport::WriteFile(dir / other, "x");
    fs::create_directory(dir / "DieTestInfo_X.bin.tmp-folder");
    fs::create_symlink(dir / "lot7.xlsx.tmp-a1B2c3", dir / "DieTestInfo_Y.bin.tmp-link00");
    platform::RemoveStaleTemporariesIn(dir.path().string(), [](std::string_view file) {
        return file.starts_with("DieTestInfo_") && file.ends_with(".bin");
    });
    std::set<std::string> expected(std::begin(others), std::end(others));
    expected.insert({"DieTestInfo_X.bin.tmp-folder", "DieTestInfo_Y.bin.tmp-link00"});
    EXPECT_EQ(FilesIn(dir.path()), expected);
}

// The content is synced before the rename and the folder after it, so the new file is what a power
// cut leaves; when the folder's sync fails the save says so. A file of a folder not in use yet
// leaves the syncs to whoever completes the folder.
TEST(FileSave, SyncsTheContentBeforeAndTheFolderAfterTheRename) {
    testsupport::TempDir dir;
    const fs::path file = dir / "VARODE.ini";
    testsupport::WriteFile(file, "old");
    std::vector<std::string> seen;
    platform::SetSaveStepHook([&](std::string_view step) {
        seen.push_back(std::string(step) + ": " + testsupport::ReadFile(file));
        return true;
    });
    EXPECT_TRUE(platform::SaveFileAtomically(file.string(), "new"));
    EXPECT_EQ(seen, (std::vector<std::string>{"sync file: old", "sync folder: new"}));
    seen.clear();
    EXPECT_TRUE(platform::SaveFileAtomically(file.string(), "newer", nullptr, platform::SaveSync::Deferred));
    EXPECT_EQ(seen, std::vector<std::string>{});
    EXPECT_TRUE(platform::SyncFileSystemOf(dir.path().string()));
    EXPECT_TRUE(platform::SyncFolder(dir.path().string()));
    EXPECT_EQ(seen, (std::vector<std::string>{"sync file system: newer", "sync folder: newer"}));

    platform::SetSaveStepHook([](std::string_view step) { return step != "sync folder"; });
    std::string error;
    EXPECT_FALSE(platform::SaveFileAtomically(file.string(), "newest", &error));
    EXPECT_NE(error.find("the file is written, but folder sync failed"), std::string::npos) << error;
    EXPECT_FALSE(platform::SyncFolder(dir.path().string(), &error));
    EXPECT_NE(error.find("folder sync failed"), std::string::npos) << error;
    platform::SetSaveStepHook([](std::string_view step) { return step == "sync folder"; });
    EXPECT_FALSE(platform::SyncFileSystemOf(dir.path().string(), &error));
    EXPECT_NE(error.find("file system sync failed"), std::string::npos) << error;
    EXPECT_FALSE(platform::SaveFileAtomically(file.string(), "lost", &error));
    platform::SetSaveStepHook(nullptr);
    EXPECT_NE(error.find("fsync failed"), std::string::npos) << error;
    EXPECT_EQ(testsupport::ReadFile(file), "newest") << "a file whose content was not synced is not renamed";
    EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{"VARODE.ini"});
}

// A record saved under a name no other may take: a new name takes the content, a taken one is
// never replaced (exists says so), whether the file system renames without replacing, or cannot
// (NFS: a hard link then takes the name), or has neither (a share without hard links: an exclusive
// create takes the name, and the synced temporary replaces that empty file). No temporary is left
// either way.
TEST(FileSave, SaveNewFileNeverReplacesWhereverTheLogFolderIs) {
    const struct {
        const char* system;
        bool renames, links;
    } cases[] = {
        {"renames without replacing", true, true},
        {"hard links only", false, true},
        {"neither", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        testsupport::TempDir dir;
        const fs::path taken = dir / "Error_202612170650_04__000012.txt";
        testsupport::WriteFile(taken, "the first drive's report");
        std::vector<std::string> steps;
        platform::SetSaveStepHook([&](std::string_view step) {
            steps.emplace_back(step);
            return (c.renames || step != "rename without replacing") && (c.links || step != "hard link");
        });
        std::string error;
        bool exists = false;
        EXPECT_FALSE(platform::SaveNewFile(taken.string(), "the second drive's report", &error, &exists));
        EXPECT_TRUE(exists) << error;
        EXPECT_EQ(testsupport::ReadFile(taken), "the first drive's report");
        const fs::path fresh = dir / "Error_202612170650_04__000013.txt";
        steps.clear();
        EXPECT_TRUE(platform::SaveNewFile(fresh.string(), "the second drive's report", &error, &exists))
            << error;
        EXPECT_FALSE(exists);
        platform::SetSaveStepHook(nullptr);
        EXPECT_EQ(std::count(steps.begin(), steps.end(), "rename over the name held"),
                  c.renames || c.links ? 0 : 1);
        EXPECT_EQ(testsupport::ReadFile(fresh), "the second drive's report");
        EXPECT_EQ(FilesIn(dir.path()),
                  (std::set<std::string>{taken.filename().string(), fresh.filename().string()}));
    }
    // Where the rename over the name it holds fails, the save gives the name up again.
    testsupport::TempDir dir;
    platform::SetSaveStepHook([](std::string_view step) {
        return step != "rename without replacing" && step != "hard link" &&
               step != "rename over the name held";
    });
    std::string error;
    bool exists = true;
    EXPECT_FALSE(platform::SaveNewFile((dir / "Error_x_000001.txt").string(), "report", &error, &exists));
    platform::SetSaveStepHook(nullptr);
    EXPECT_FALSE(exists);
    EXPECT_NE(error.find("rename failed"), std::string::npos) << error;
    EXPECT_EQ(FilesIn(dir.path()), std::set<std::string>{});
}

// Killed at each step of a save on a share without no-replace renames or hard links: the name
// then holds the whole report, or nothing (no file, or the empty file of the name it held, which
// no later report may take), never a cut one; the next start's clean-up leaves no temporary.
TEST(FileSave, SaveNewFileKilledAtEachStepOnAShareWithoutLinks) {
    const std::string report(10000, 'r');  // three chunks
    int kills = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE(n);
        testsupport::TempDir dir;
        const fs::path file = dir / "Error_202612170650_04__000012.txt";
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int calls = 0;
            const auto count = [&] {
                if (++calls == n) ::raise(SIGKILL);
            };
            platform::SetSaveFaultHook([&](size_t) {
                count();
                return true;
            });
            platform::SetSaveStepHook([&](std::string_view step) {
                count();
                return step != "rename without replacing" && step != "hard link";
            });
            ::_exit(platform::SaveNewFile(file.string(), report) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        if (WIFEXITED(status)) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(testsupport::ReadFile(file), report);
            break;
        }
        ++kills;
        platform::RemoveStaleTemporariesIn(dir.path().string(), [](std::string_view) { return true; });
        const std::set<std::string> left = FilesIn(dir.path());
        EXPECT_TRUE(left.empty() || left == std::set<std::string>{file.filename().string()});
        if (fs::exists(file)) {
            const std::string text = testsupport::ReadFile(file);
            EXPECT_TRUE(text.empty() || text == report) << text.size() << " bytes";
            bool exists = false;
            EXPECT_FALSE(platform::SaveNewFile(file.string(), "another", nullptr, &exists));
            EXPECT_TRUE(exists) << "a name held is never taken by a later report";
        }
    }
    EXPECT_GE(kills,
              7);  // three chunks, the file's sync, the two refused calls, the rename, the folder's sync
}

// The saves into one folder share its syncs: a sync covers every rename made before it began, the
// saves that renamed while it ran share the next one, and a failed sync fails every save of its
// batch (each says its file is written, but not synced), never one of another batch.
TEST(FileSave, SavesIntoOneFolderShareItsSyncsByBatch) {
    testsupport::TempDir dir;
    constexpr int kLater = 7;
    std::atomic<int> folderSyncs{0};
    const auto allRenamed = [&] {
        for (int i = 0; i < kLater; ++i)
            if (!fs::exists(dir / ("later" + std::to_string(i)))) return false;
        return true;
    };
    platform::SetSaveStepHook([&](std::string_view step) {
        if (step != "sync folder") return true;
        // The first batch's sync waits until every later save has renamed: they all share the
        // second, which fails.
        if (++folderSyncs == 1) {
            while (!allRenamed()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // to their syncs' wait
            return true;
        }
        return false;
    });
    bool firstSaved = false;
    std::thread first([&] { firstSaved = platform::SaveFileAtomically((dir / "first").string(), "1"); });
    while (folderSyncs == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<std::string> errors(kLater);
    std::vector<char> saved(kLater);
    std::vector<std::thread> later;
    for (int i = 0; i < kLater; ++i)
        later.emplace_back([&, i] {
            saved[i] =
                platform::SaveFileAtomically((dir / ("later" + std::to_string(i))).string(), "2", &errors[i]);
        });
    for (std::thread& t : later) t.join();
    first.join();
    platform::SetSaveStepHook(nullptr);
    EXPECT_TRUE(firstSaved);
    // One sync for the seven saves that came while the first ran (two where the machine kept one
    // of them from its wait that long).
    EXPECT_GE(folderSyncs, 2);
    EXPECT_LE(folderSyncs, 3);
    for (int i = 0; i < kLater; ++i) {
        EXPECT_FALSE(saved[i]) << i;
        EXPECT_TRUE(platform::WrittenButNotSynced(errors[i])) << errors[i];
        EXPECT_EQ(testsupport::ReadFile(dir / ("later" + std::to_string(i))), "2");
    }
}

// The dumps a port hands to the saver: saved in the order given, in batches, each folder synced
// once per batch; a failed sync fails every save of its batch (each told its file is written, but
// not synced), and the thread that queued them waits for its own at its end.
TEST(FileSave, QueuedSavesAreSavedInBatchesByOneSaver) {
    testsupport::TempDir dir;
    constexpr int kSaves = 8;
    std::atomic<bool> begun{false}, allQueued{false};
    std::atomic<int> folderSyncs{0};
    platform::SetSaveStepHook([&](std::string_view step) {
        // The saver's first batch (the first save alone) waits until the others are queued: they
        // make the second.
        if (step == "sync file") {
            begun = true;
            while (!allQueued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return true;
        }
        return step != "sync folder" || ++folderSyncs == 1;
    });
    std::vector<std::pair<bool, std::string>> answers(kSaves);
    {
        const platform::QueuedSavesOfThisThread scope;
        EXPECT_TRUE(platform::ThreadQueuesSaves());
        for (int i = 0; i < kSaves; ++i) {
            platform::SaveFileQueued((dir / ("FWDPD_" + std::to_string(i))).string(),
                                     std::string(100, 'a' + i),
                                     platform::StaleTemporaries::RemovedBeforeTheRun,
                                     [&answers, i](bool saved, const std::string& why) {
                                         answers[i] = {saved, why};
                                     });
            while (i == 0 && !begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        allQueued = true;
    }
    EXPECT_FALSE(platform::ThreadQueuesSaves());
    platform::SetSaveStepHook(nullptr);
    EXPECT_EQ(folderSyncs, 2);
    EXPECT_TRUE(answers[0].first) << answers[0].second;
    for (int i = 0; i < kSaves; ++i) {
        EXPECT_EQ(testsupport::ReadFile(dir / ("FWDPD_" + std::to_string(i))), std::string(100, 'a' + i));
        if (i > 0) {
            EXPECT_FALSE(answers[i].first);
            EXPECT_TRUE(platform::WrittenButNotSynced(answers[i].second)) << answers[i].second;
        }
    }
}

// Two saves of one file in one batch (a dump saved again at once), each of which clears the
// stopped saves' temporaries of that file: both are saved, in order, and neither takes the other's
// temporary, still to be renamed, for a stale one.
TEST(FileSave, QueuedSavesOfOneFileInOneBatchAreBothSaved) {
    testsupport::TempDir dir;
    std::atomic<bool> begun{false}, allQueued{false};
    platform::SetSaveStepHook([&](std::string_view step) {
        if (step == "sync file" && !begun) {
            begun = true;
            while (!allQueued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    });
    const fs::path file = dir / "DPD_D_01.raw";
    std::vector<std::pair<bool, std::string>> answers(3);
    {
        const platform::QueuedSavesOfThisThread scope;
        for (int i = 0; i < 3; ++i) {
            // The first save makes a batch of its own, which waits until the other two are queued.
            platform::SaveFileQueued((i == 0 ? dir / "first" : file).string(), std::string(10 + i, 'a' + i),
                                     platform::StaleTemporaries::RemovedBySave,
                                     [&answers, i](bool saved, const std::string& why) {
                                         answers[i] = {saved, why};
                                     });
            while (!begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        allQueued = true;
    }
    platform::SetSaveStepHook(nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(answers[i].first) << i << ": " << answers[i].second;
    EXPECT_EQ(testsupport::ReadFile(file), std::string(12, 'c'));
    EXPECT_EQ(testsupport::Leftovers(dir.path()), std::vector<std::string>{});
}

// Killed between the renames of the saver's batch and its folder sync: every file that took its
// name is whole (its content was synced before the rename), the others were never made, and the
// next start's clean-up leaves no temporary.
TEST(FileSave, AKillBetweenABatchsRenamesAndItsSyncLeavesEveryFileWhole) {
    testsupport::TempDir dir;
    constexpr int kSaves = 8;
    const auto content = [](int i) { return std::string(5000 + i, static_cast<char>('a' + i)); };
    const auto name = [&](int i) { return dir / ("FWDPD_" + std::to_string(i + 1) + "_SN_12170650.ms0"); };
    for (const bool later : {false, true}) {
        SCOPED_TRACE(later ? "the second batch" : "the first batch");
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::atomic<bool> begun{false}, allQueued{false};
            std::atomic<int> folderSyncs{0};
            platform::SetSaveStepHook([&](std::string_view step) {
                if (step == "sync file") {
                    begun = true;
                    while (!allQueued) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                } else if (step == "sync folder" && ++folderSyncs == (later ? 2 : 1)) {
                    ::raise(SIGKILL);
                }
                return true;
            });
            const platform::QueuedSavesOfThisThread scope;
            for (int i = 0; i < kSaves; ++i) {
                platform::SaveFileQueued(name(i).string(), content(i),
                                         platform::StaleTemporaries::RemovedBeforeTheRun);
                while (i == 0 && !begun) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            allQueued = true;
            platform::WaitForQueuedSaves();
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        platform::RemoveStaleTemporariesIn(dir.path().string(), [](std::string_view) { return true; });
        EXPECT_EQ(testsupport::Leftovers(dir.path()), std::vector<std::string>{});
        // The first batch holds the first save alone; the kill at the second leaves all eight.
        for (int i = 0; i < kSaves; ++i) {
            if (later || i == 0)
                EXPECT_EQ(testsupport::ReadFile(name(i)), content(i)) << i;
            else
                EXPECT_FALSE(fs::exists(name(i))) << i;
        }
        for (int i = 0; i < kSaves; ++i) fs::remove(name(i));
    }
}

// The other writes of the file layer: each says whether it did and why not, never replaces what
// it must not, and is one write that the test seam can fail (as a full disk would).
TEST(FileSave, FoldersRenamesRemovalsAndTheWriteCheck) {
    testsupport::TempDir dir;
    const fs::path d = dir.path();
    testsupport::WriteFile(d / "taken", "kept");
    testsupport::WriteFile(d / "from", "moved");
    testsupport::WriteFile(d / ".write-check.tmp-AbC123", "a check a kill stopped");
    std::string why;
    EXPECT_TRUE(platform::MakeFolder((d / "made").string(), &why)) << why;
    EXPECT_TRUE(platform::MakeFolder((d / "made").string(), &why)) << "a folder that is there is made";
    EXPECT_FALSE(platform::MakeFolder((d / "taken").string(), &why)) << "a file has the name";
    EXPECT_FALSE(platform::MakeFolder((d / "no" / "parent").string(), &why));
    EXPECT_FALSE(platform::RenameNoReplace((d / "from").string(), (d / "taken").string(), &why));
    EXPECT_EQ(testsupport::ReadFile(d / "taken"), "kept");
    EXPECT_TRUE(platform::RenameNoReplace((d / "from").string(), (d / "to").string(), &why)) << why;
    EXPECT_TRUE(platform::RemoveFileDurably((d / "to").string(), &why)) << why;
    EXPECT_TRUE(platform::RemoveFileDurably((d / "to").string(), &why)) << "gone already";
    EXPECT_TRUE(platform::FolderWritable(d.string(), &why)) << why;
    EXPECT_EQ(FilesIn(d), (std::set<std::string>{"made", "taken"}));

    int writes = 0;
    platform::SetFileWriteHook([&](std::string_view) { return ++writes != 1; });
    for (const auto& [name, write] : std::vector<std::pair<const char*, std::function<bool()>>>{
             {"folder", [&] { return platform::MakeFolder((d / "new").string(), &why); }},
             {"rename",
              [&] { return platform::RenameNoReplace((d / "taken").string(), (d / "x").string(), &why); }},
             {"removal", [&] { return platform::RemoveFileDurably((d / "taken").string(), &why); }},
             {"write check", [&] { return platform::FolderWritable(d.string(), &why); }},
             {"save", [&] { return platform::SaveFileAtomically((d / "taken").string(), "new", &why); }},
         }) {
        writes = 0;
        EXPECT_FALSE(write()) << name;
        EXPECT_NE(why.find("no space left on device"), std::string::npos) << name << ": " << why;
        EXPECT_EQ(writes, 1) << name;
    }
    platform::SetFileWriteHook(nullptr);
    EXPECT_EQ(FilesIn(d), (std::set<std::string>{"made", "taken"}));
    EXPECT_EQ(testsupport::ReadFile(d / "taken"), "kept");
}

}  // namespace

// A settings file mounted over by itself (a container's volume of one file) cannot be replaced by a
// rename: the save's error says so and what to do, rather than only "busy". Run in a mount
// namespace of its own, where the system allows one.
TEST(FileSave, AFileMountedOverIsNamedWithWhatToDo) {
    testsupport::TempDir dir;
    const fs::path file = dir / "VARODE.ini", volume = dir / "volume.ini";
    testsupport::WriteFile(file, "old");
    testsupport::WriteFile(volume, "mounted");
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(out[0]);
        const auto answer = [&](const std::string& text) {
            (void)!::write(out[1], text.data(), text.size());
            ::_exit(0);
        };
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWNS) != 0) {
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) answer("skip: no mount namespace");
            testsupport::WriteFile("/proc/self/setgroups", "deny");
            testsupport::WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
            testsupport::WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(volume.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0)
            answer("skip: no bind mount");
        std::string error;
        answer(platform::SaveFileAtomically(file.string(), "new", &error) ? "saved" : error);
    }
    ::close(out[1]);
    std::string said;
    char buffer[512];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (said.starts_with("skip: ")) GTEST_SKIP() << said;
    EXPECT_NE(said.find("is mounted over"), std::string::npos) << said;
    EXPECT_NE(said.find("mount the folder"), std::string::npos) << said;
    EXPECT_EQ(testsupport::ReadFile(file), "old");
    EXPECT_EQ(FilesIn(dir.path()), (std::set<std::string>{"VARODE.ini", "volume.ini"}));
}
