// The profile reader and writer with Windows rules.
#include "KQLib/settings/ProfileIni.h"

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/FileSave.h"

using testsupport::ReadFile;
using testsupport::SettingsTest;
using testsupport::WriteFile;

namespace {

const char* kText =
    "; a comment = not a key\r\n"
    "[Vendor]\r\n"
    "  Name00 =  Micron  \r\n"
    "NAME01=\"Toshiba \"\r\n"
    "Name02='x'\r\n"
    "Name03=\"unbalanced'\r\n"
    "no equals sign\r\n"
    "Name00=second\r\n"
    "\r\n"
    "[ micron ]\n"
    "Name000=line one\n"
    "Empty=\n"
    "[VENDOR]\n"
    "Name04=later duplicate section\n";

struct ReadCase {
    const char* section;
    const char* key;
    const char* expected;
};

TEST(ProfileIni, ReadsWithWindowsRules) {
    ProfileIni ini;
    ini.SetText(kText);
    const ReadCase cases[] = {
        {"Vendor", "Name00", "Micron"},         // blanks around name and value dropped
        {"vendor", "name00", "Micron"},         // names without regard to case
        {"Vendor", "Name01", "Toshiba "},       // matching quotes stripped, inside kept
        {"Vendor", "Name02", "x"},              //
        {"Vendor", "Name03", "\"unbalanced'"},  // unmatched quotes stay
        {"Vendor", "Name04", "def"},            // the first section of a name answers
        {"Vendor", "no equals sign", "def"},    //
        {"Vendor", "; a comment", "def"},       //
        {"Micron", "Name000", "line one"},      // blanks inside the brackets dropped
        {"Micron", "Empty", ""},                // an empty value is a value
        {"Missing", "Name000", "def"},          //
    };
    for (const ReadCase& c : cases)
        EXPECT_EQ(ini.ReadString(c.section, c.key, "def"), c.expected) << c.section << "/" << c.key;
    EXPECT_TRUE(ini.SectionExists("MICRON"));
    EXPECT_TRUE(ini.ValueExists("micron", "EMPTY"));
    EXPECT_FALSE(ini.ValueExists("Vendor", "Name09"));
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Vendor", "micron"}));
    EXPECT_EQ(ini.ReadSection("Vendor"), (std::vector<std::string>{"Name00", "NAME01", "Name02", "Name03"}));
}

TEST(ProfileIni, ReadsIntegers) {
    ProfileIni ini;
    ini.SetText("[S]\nA=12\nB=0x1F\nC=-3\nD=12abc\nE=\n");
    EXPECT_EQ(ini.ReadInteger("S", "A", 7), 12);
    EXPECT_EQ(ini.ReadInteger("S", "B", 7), 31);
    EXPECT_EQ(ini.ReadInteger("S", "C", 7), -3);
    EXPECT_EQ(ini.ReadInteger("S", "D", 7), 7);
    EXPECT_EQ(ini.ReadInteger("S", "E", 7), 7);
    EXPECT_EQ(ini.ReadInteger("S", "Z", 7), 7);
}

TEST(ProfileIni, CutsLongValues) {
    ProfileIni ini;
    ini.SetText("[S]\nK=" + std::string(3000, 'v') + "\n");
    EXPECT_EQ(ini.ReadString("S", "K", "").size(), ProfileIni::kMaxValue);
}

TEST(ProfileIni, EditsKeepOtherLines) {
    ProfileIni ini;
    ini.SetText("; head\r\n[Count]\r\ntotal = 5\r\n\r\n[Other]\r\nx=1\r\n");
    ini.WriteInteger("count", "TOTAL", 6);  // rewrites the existing line
    ini.WriteString("Count", "pass", "4");  // new key after the last key of the section
    ini.WriteString("New", "k", "v");       // new section at the end
    EXPECT_EQ(ini.Text(), "; head\r\n[Count]\r\nTOTAL=6\r\npass=4\r\n\r\n[Other]\r\nx=1\r\n[New]\r\nk=v\r\n");
    ini.DeleteKey("other", "X");
    ini.EraseSection("count");
    EXPECT_EQ(ini.Text(), "; head\r\n[Other]\r\n[New]\r\nk=v\r\n");
}

// However a file ends its lines, and with a byte-order mark in front, its sections read alike; a
// line with "[" but no "]" opens no section.
TEST(ProfileIni, LineEndsMarkAndBrokenHeaders) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"CR LF", "[Vendor]\r\nName00=Micron\r\n[Micron]\r\nName000=A B\r\n"},
        {"CR CR LF", "[Vendor]\r\r\nName00=Micron\r\r\n[Micron]\r\r\nName000=A B\r\r\n"},
        {"lone CR", "[Vendor]\rName00=Micron\r[Micron]\rName000=A B\r"},
        {"byte-order mark", "\xEF\xBB\xBF[Vendor]\nName00=Micron\n[Micron]\nName000=A B\n"},
        {"unclosed header", "[Vendor]\nName00=Micron\n[Micron\nName000=X\n[Micron]\nName000=A B\n"},
    };
    for (auto& c : cases) {
        ProfileIni ini;
        ini.SetText(c.text);
        EXPECT_EQ(ini.ReadString("Vendor", "Name00", "def"), "Micron") << c.name;
        EXPECT_EQ(ini.ReadString("Micron", "Name000", "def"), "A B") << c.name;
        EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Vendor", "Micron"})) << c.name;
    }
    ProfileIni ini;
    ini.SetText("\xEF\xBB\xBF[S]\rK=1\r");
    ini.WriteInteger("S", "K", 2);
    EXPECT_EQ(ini.Text(), "\xEF\xBB\xBF[S]\rK=2\r");  // the mark and the line end are kept
    // A section runs to the next "[" line, as the settings engine reads it: blank lines belong to it,
    // a broken header ends it, and a key it lacks goes in before its blank lines.
    ini.SetText("[S]\n\nA=1\n\nB=2\n\n[x\nC=3\n");
    EXPECT_EQ(ini.ReadString("S", "B", "def"), "2");
    EXPECT_EQ(ini.ReadString("S", "C", "def"), "def");
    ASSERT_TRUE(ini.WriteString("S", "D", "4"));
    EXPECT_EQ(ini.Text(), "[S]\n\nA=1\n\nB=2\nD=4\n\n[x\nC=3\n");
}

// The INI tree editor's edits on a settings file with a key written twice and a section written
// again: every line of the key is set or deleted, so no stale copy is left for the next read; a
// header indented or with a remark after it starts no section, as the settings engine reads it.
TEST(ProfileIni, EditsReachEveryLineOfAKeyAndHeadersReadAsTheEngineReadsThem) {
    const std::string text =
        "[TestItems]\nEnRWTest=0\nEnDownload=1\nenrwtest = "
        "0\n[Setting]\nToolMode=0\n[TestItems]\nEnRWTest=0\n";
    const struct {
        const char* edit;
        bool (*apply)(ProfileIni&);
        std::string expected;
    } cases[] = {
        {"set", [](ProfileIni& ini) { return ini.WriteString("TestItems", "EnRWTest", "1"); },
         "[TestItems]\nEnRWTest=1\nEnDownload=1\nEnRWTest=1\n[Setting]\nToolMode=0\n[TestItems]\nEnRWTest="
         "1\n"},
        {"delete",
         [](ProfileIni& ini) {
             ini.DeleteKey("testitems", "ENRWTEST");
             return true;
         },
         "[TestItems]\nEnDownload=1\n[Setting]\nToolMode=0\n[TestItems]\n"},
    };
    for (const auto& c : cases) {
        ProfileIni ini;
        ini.SetText(text);
        ASSERT_TRUE(c.apply(ini)) << c.edit;
        EXPECT_EQ(ini.Text(), c.expected) << c.edit;
    }
    for (const char* header : {"  [TestItems]", "[TestItems] ; MPT steps", "\t[TestItems]"}) {
        ProfileIni ini;
        ini.SetText(std::string("[Setting]\nToolMode=0\n") + header + "\nEnRWTest=1\n");
        EXPECT_FALSE(ini.SectionExists("TestItems")) << header;
        EXPECT_EQ(ini.ReadString("Setting", "EnRWTest", "def"), "def") << header;
        EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Setting"})) << header;
    }
    ProfileIni ini;
    ini.SetText("[TestItems]  \nEnRWTest=1\n");  // blanks after the header are allowed
    EXPECT_EQ(ini.ReadString("TestItems", "EnRWTest", "def"), "1");
}

TEST(ProfileIni, WriteRefusesLineEndsAndZeroBytes) {
    const struct {
        std::string section, key, value;
    } cases[] = {
        {"S", "K", "5\r\n[Other]\r\nX=1"},
        {"S", "K", "5\r"},
        {"S", "K",
         std::string("5\0"
                     "6",
                     3)},
        {"S", "K\nJ", "5"},
        {"S]\n[T", "K", "5"},
    };
    for (auto& c : cases) {
        ProfileIni ini;
        ini.SetText("[S]\r\nK=1\r\n");
        testsupport::LogCapture log;
        EXPECT_FALSE(ini.WriteString(c.section, c.key, c.value)) << c.value;
        EXPECT_EQ(ini.Text(), "[S]\r\nK=1\r\n") << c.value;
        EXPECT_TRUE(log.contains("a line end or zero byte in a section, key or value; not written"))
            << c.value;
    }
}

class ProfileIniFileTest : public SettingsTest {};

TEST_F(ProfileIniFileTest, MissingFileReadsDefaultsAndSavesWhole) {
    const std::string path = (dir_->path() / "ZARSSD.log").string();
    ProfileIni ini(path);
    EXPECT_FALSE(ini.exists());
    EXPECT_EQ(ini.ReadInteger("Yield", "Total", 0), 0);
    ini.WriteInteger("Yield", "Total", 3);
    ASSERT_TRUE(ini.Save());
    EXPECT_EQ(ReadFile(path), "[Yield]\r\nTotal=3\r\n");
    const ProfileIni again(path);
    EXPECT_TRUE(again.exists());
    EXPECT_EQ(again.ReadInteger("yield", "total", 0), 3);
}

TEST_F(ProfileIniFileTest, FailedSaveKeepsTheOldFile) {
    const std::string path = (dir_->path() / "ZARSSD.log").string();
    WriteFile(path, "[Yield]\r\nTotal=3\r\n");
    ProfileIni ini(path);
    ini.WriteInteger("Yield", "Total", 4);
    platform::SetSaveFaultHook([](size_t) { return false; });
    std::string error;
    EXPECT_FALSE(ini.Save(&error));
    platform::SetSaveFaultHook(nullptr);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(ReadFile(path), "[Yield]\r\nTotal=3\r\n");
}

}  // namespace
