// "Clear Log Files" and "Open Log Folder": which folder, which files, what is asked and told.
#include "KQLib/forms/LogFolderCommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/Prompt.h"

namespace fs = std::filesystem;
using platform::PromptAnswer;

namespace {

// A log folder with the tool's logs, a foreign text file, a read-only log, a link to a log
// elsewhere, a link named like a log and a subfolder holding a log.
struct LogFolder {
    // Declared first because members are initialised in order and both paths below are built from
    // dir.
    testsupport::TempDir dir;
    fs::path log = dir / "log";
    fs::path outside = dir / "outside";

    // Seven writable files carry names the tool gives its logs, which is where the count of 7 in
    // the closing message comes from. Everything added after them must survive a clear, each for a
    // different reason.
    LogFolder() {
        fs::create_directories(log / "sub");
        fs::create_directories(outside);
        for (const char* name :
             {"MPT_20261215_001.txt", "SORT_20261215_001.txt", "Error_202612150102_03_SN1.txt",
              "SN1_FwInfo.txt", "SN1_SSDSetting.txt", "SN1_FlashInfo.txt", "DumpLogs_20261215_010203.txt"})
            testsupport::WriteFile(log / name, "log");
        testsupport::WriteFile(log / "notes.txt", "mine");
        testsupport::WriteFile(log / "ZARSSD.log", "[TestRecord]\n");
        // The name passes the tool's name rule, so only the missing write permission can keep this
        // file.
        testsupport::WriteFile(log / "MPT_readonly.txt", "keep");
        fs::permissions(log / "MPT_readonly.txt", fs::perms::owner_write, fs::perm_options::remove);
        testsupport::WriteFile(outside / "MPT_elsewhere.txt", "elsewhere");
        // The link's own name passes the rule and its target is a plain file, so a check that
        // follows links would take it for a log.
        fs::create_symlink(outside / "MPT_elsewhere.txt", log / "MPT_link.txt");
        // Also named like a log, so it is lost if clearing ever descends into subfolders.
        testsupport::WriteFile(log / "sub" / "MPT_deep.txt", "deep");
    }
    // Runs before dir is destroyed, while the file is still there. This overload of permissions
    // throws when the path is missing, and a throw leaving a destructor ends the program, so a
    // test must leave MPT_readonly.txt in place.
    ~LogFolder() { fs::permissions(log / "MPT_readonly.txt", fs::perms::owner_write, fs::perm_options::add); }
};

}  // namespace

// Checks the name rule alone, without touching the disk. A log has a known beginning and ends in
// .txt, or has a known ending such as _FwInfo.txt, with something in between: MPT_.txt and
// _FwInfo.txt are both refused. Case counts, and text after .txt disqualifies the name.
TEST(LogFolderCommandsTest, ToolLogNames) {
    const struct {
        const char* name;
        bool own;
    } cases[] = {
        {"MPT_20261215_001.txt", true}, {"SORT_x.txt", true},        {"Error_1_2_SN.txt", true},
        {"SN_FwInfo.txt", true},        {"SN_SSDSetting.txt", true}, {"SN_FlashInfo.txt", true},
        {"DumpLogs_1.txt", true},       {"MPT_.txt", false},         {"_FwInfo.txt", false},
        {"notes.txt", false},           {"MPT_1.log", false},        {"ZARSSD.log", false},
        {"mpt_1.txt", false},           {"MPT_1.txt.bak", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsToolLogFileName(c.name), c.own) << c.name;
}

TEST(LogFolderCommandsTest, ClearDeletesOnlyTheToolsOwnPlainLogs) {
    LogFolder f;
    testsupport::ScriptedPromptScope scope;
    // The answer is queued before the call because the command asks its question while it runs.
    scope.prompt().QueueAnswer(PromptAnswer::Yes);
    EXPECT_TRUE(RunClearLogFiles(f.log, scope.prompt()));

    for (const char* gone :
         {"MPT_20261215_001.txt", "SORT_20261215_001.txt", "Error_202612150102_03_SN1.txt", "SN1_FwInfo.txt",
          "SN1_SSDSetting.txt", "SN1_FlashInfo.txt", "DumpLogs_20261215_010203.txt"})
        EXPECT_FALSE(fs::exists(f.log / gone)) << gone;
    for (const char* kept : {"notes.txt", "ZARSSD.log", "MPT_readonly.txt", "sub/MPT_deep.txt"})
        EXPECT_TRUE(fs::exists(f.log / kept)) << kept;
    // symlink_status looks at the link itself, whereas exists would follow it and report on the
    // target.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(f.log / "MPT_link.txt")));         // the link stays...
    EXPECT_EQ(testsupport::ReadFile(f.outside / "MPT_elsewhere.txt"), "elsewhere");  // ...and what it names

    const auto texts = scope.texts();
    // An ASSERT, since texts[0] and texts[1] are indexed below.
    ASSERT_EQ(texts.size(), 2u);
    // The messages show the resolved path, so the expected text is resolved too; the temporary
    // folder may itself lie behind a link.
    const std::string canonical = fs::canonical(f.log).string();
    EXPECT_NE(texts[0].find("Are you sure you want to delete all log files?"), std::string::npos);
    EXPECT_NE(texts[0].find(canonical), std::string::npos);
    EXPECT_EQ(texts[1], "7 log file(s) deleted from " + canonical + ".");
}

TEST(LogFolderCommandsTest, NoLeavesEveryFile) {
    LogFolder f;
    testsupport::ScriptedPromptScope scope;
    scope.prompt().QueueAnswer(PromptAnswer::No);
    EXPECT_FALSE(RunClearLogFiles(f.log, scope.prompt()));
    EXPECT_TRUE(fs::exists(f.log / "MPT_20261215_001.txt"));
    // Only the question was shown: after a No there is no closing message, and the false result
    // tells the caller that nothing was cleared.
    EXPECT_EQ(scope.texts().size(), 1u);
}

// A log folder given through a link is cleared at the folder it names, and the question says so.
TEST(LogFolderCommandsTest, AFolderLinkIsFollowedToTheFolderItNames) {
    LogFolder f;
    // The link lies beside the log folder, not in it, so it is not among the entries being
    // cleared.
    const fs::path link = f.dir / "loglink";
    fs::create_directory_symlink(f.log, link);
    EXPECT_EQ(CanonicalLogFolder(link), fs::canonical(f.log));
    testsupport::ScriptedPromptScope scope;
    scope.prompt().QueueAnswer(PromptAnswer::Yes);
    EXPECT_TRUE(RunClearLogFiles(link, scope.prompt()));
    EXPECT_FALSE(fs::exists(f.log / "MPT_20261215_001.txt"));
    EXPECT_NE(scope.texts()[0].find(fs::canonical(f.log).string()), std::string::npos);
}

TEST(LogFolderCommandsTest, AMissingFolderDeletesNothingAndSaysSo) {
    testsupport::TempDir dir;
    testsupport::ScriptedPromptScope scope;
    scope.prompt().QueueAnswer(PromptAnswer::Yes);
    EXPECT_TRUE(RunClearLogFiles(dir / "nolog", scope.prompt()));  // the counters are still reset
    // The question is still asked for a missing folder, and the second text reports the problem in
    // place of a count.
    ASSERT_EQ(scope.texts().size(), 2u);
    EXPECT_NE(scope.texts()[1].find("does not exist"), std::string::npos);

    // Refusal is an empty path plus a message. The texts pile up across calls in one scope, so
    // back() picks the newest.
    EXPECT_TRUE(LogFolderToOpen(dir / "nolog", scope.prompt()).empty());
    EXPECT_NE(scope.texts().back().find("does not exist"), std::string::npos);
    testsupport::WriteFile(dir / "afile", "x");
    EXPECT_TRUE(LogFolderToOpen(dir / "afile", scope.prompt()).empty());  // a file is no folder
}

TEST(LogFolderCommandsTest, OpenGivesTheCanonicalFolder) {
    LogFolder f;
    testsupport::ScriptedPromptScope scope;
    // The path goes down into sub and up again, so it names the log folder without being spelled
    // like it. Success shows no text.
    EXPECT_EQ(LogFolderToOpen(f.log / "sub" / "..", scope.prompt()), fs::canonical(f.log));
    EXPECT_TRUE(scope.texts().empty());
}
