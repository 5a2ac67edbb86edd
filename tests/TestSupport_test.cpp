// The tests' Python reads start the interpreter that the launcher names only where that program
// runs on its own and names itself again; otherwise every read starts the launcher, as before, so
// that a read Python cannot do still fails instead of coming back empty as if Python were missing.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

TEST(PythonInterpreterTest, TheLaunchersInterpreterOnlyWhereItRunsOnItsOwn) {
    testsupport::TempDir dir;
    const auto script = [](const std::filesystem::path& p, const std::string& body) {
        testsupport::WriteFile(p, "#!/bin/sh\n" + body);
        std::filesystem::permissions(p, std::filesystem::perms::owner_all);
        return p.string();
    };
    const std::string own =
        script(dir.path() / "interpreter", "echo '" + (dir.path() / "interpreter").string() + "'\n");
    const std::string needsLauncher = script(dir.path() / "needs-launcher", "exit 1\n");
    const struct {
        const char* name;
        std::string launcher;  // the launcher's script
        std::string started;   // the program the reads start; empty: the launcher
    } cases[] = {
        {"an interpreter that names itself", "echo '" + own + "'\n", own},
        {"an interpreter that runs only with what its launcher sets (PYTHONHOME, a library path)",
         "echo '" + needsLauncher + "'\n", ""},
        {"a stand-in that prints a program that is no interpreter", "echo /bin/true\n", ""},
        {"a stand-in that prints no path", "echo garbage\n", ""},
        {"a launcher that fails", "exit 3\n", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string launcher = script(dir.path() / ("launcher-" + std::to_string(n++)), c.launcher);
        EXPECT_EQ(testsupport::PythonInterpreter(launcher), c.started.empty() ? launcher : c.started);
    }
}

}  // namespace
