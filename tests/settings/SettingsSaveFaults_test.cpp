// Saving the settings file on a full disk: each write of a save failed in turn. The save says it
// failed, and the file on disk is the one from before, whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "KQLib/records/AP_OtSet.h"
#include "KQLib/settings/ProfileIni.h"
#include "KQLib/settings/V_Proc.h"
#include "TestSupport.h"
#include "WriteFaults.h"

namespace {

using testsupport::ReadFile;
using testsupport::SettingsTest;

TEST_F(SettingsTest, EveryLostWriteOfASettingsSaveKeepsTheOldFile) {
    const std::filesystem::path file = dir_->path() / "VARODE.ini";
    const std::string before =
        "[Setting]\r\nToolMode=0\r\n\r\n[RDSetting]\r\nDBG=1\r\n\r\n[Custom]\r\nX=1\r\n";
    struct Case {
        const char* name;
        std::function<bool()> save;
    } cases[] = {
        {"Save INI", [] { return fn_SaveSettingINI("VARODE.ini"); }},
        {"a key edited in place",
         [&] {
             ProfileIni ini(file.string());
             return ini.WriteString("Custom", "X", "2") && ini.Save();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteFile(file, before);
        ReadMPTIni(file.string());
        AP_OtSet.DBG = 0;
        const int writes = testsupport::WritesOf([&] { ASSERT_TRUE(c.save()); });
        ASSERT_GE(writes, 1);
        for (int n = 1; n <= writes; ++n) {
            SCOPED_TRACE(n);
            testsupport::WriteFile(file, before);
            const testsupport::FailNthWrite fail(n);
            EXPECT_FALSE(c.save());
            EXPECT_EQ(ReadFile(file), before);
        }
    }
}

}  // namespace
