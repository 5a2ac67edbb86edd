// Sections [Setting], [TestItems], [DeviceSetting], [CheckItems], [FwSetting] and [RDT]: defaults
// of an empty file, round trips of complete files, and the values the readers derive.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "KQLib/AP_DevSet.h"
#include "KQLib/AP_FwSet.h"
#include "KQLib/AP_INIState.h"
#include "KQLib/AP_OtSet.h"
#include "KQLib/AP_RDT_Param.h"
#include "KQLib/IniText.h"
#include "KQLib/V_Proc.h"
#include "KQLib/V_ProcKeyTables.h"
#include "TestSupport.h"
#include "platform/Prompt.h"

using testsupport::ReadFile;
using testsupport::SettingsTest;
using testsupport::WriteFile;

namespace {

const std::filesystem::path kData = FENMORA_TEST_DATA;

template <typename T>
std::string List(const T* v, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(v[i]);
    return s;
}

// Every key of the six sections as its field holds it (in the writer's form), then the fields
// that lists and derivations fill.
std::string DumpRecords() {
    struct {
        const char* name;
        std::vector<IniKeyDef> keys;
    } sections[] = {
        {"Setting", SettingSectionKeys()},     {"TestItems", TestItemsSectionKeys()},
        {"DeviceSetting", DeviceSettingSectionKeys()}, {"CheckItems", CheckItemsSectionKeys()},
        {"FwSetting", FwSettingSectionKeys()}, {"RDT", RDTSectionKeys()},
    };
    std::string out;
    for (auto& s : sections) {
        out += std::string("[") + s.name + "]\n";
        for (const IniKeyDef& k : s.keys) out += std::string(k.key) + "=" + IniKeyValueText(k) + "\n";
        out += "\n";
    }
    const auto& st = AP_INIState;
    char f[64];
    out += "[derived]\n";
    out += "TestItemEnable=" + List(st.TestItemEnable, kTestItemCount) + "\n";
    std::snprintf(f, sizeof f, "%.2f", st.IDEMACapacityGB);
    out += std::string("IDEMACapacityGB=") + f + "\n";
    std::snprintf(f, sizeof f, "%.2f", st.fIDEMACapacity);
    out += std::string("fIDEMACapacity=") + f + "\n";
    out += "DiePageRaid=" + List(st.DiePageRaid, 64) + "\n";
    out += "Performance_set_Value=" + List(st.Performance_set_Value, 64) + "\n";
    out += "DieLocation=" + List(AP_RDT_Param.DieLocation, 32) + "\n";
    return out;
}

class SectionsTest : public SettingsTest {
protected:
    std::string Path() const { return (dir_->path() / "VARODE.ini").string(); }
    void Read(const std::string& body) {
        WriteFile(Path(), body);
        ReadMPTIni(Path());
    }
    std::string Save() {
        EXPECT_TRUE(WriteMPTIni(Path()));
        return ReadFile(Path());
    }
    void TearDown() override {
        SetProgramVariant(ProgramVariant::Fenmora);
        SettingsTest::TearDown();
    }
};

// Writes the actual text next to the expected file when they differ, for review.
void ExpectSameAsFile(const std::string& actual, const std::filesystem::path& expected) {
    const std::string want = ReadFile(expected);
    if (actual != want) WriteFile(expected.string() + ".actual", actual);
    EXPECT_EQ(actual, want) << "differs from " << expected << " (see .actual)";
}

TEST_F(SectionsTest, EmptyFileGivesTheDefaults) {
    ReadMPTIni(Path());
    ExpectSameAsFile(DumpRecords(), kData / "defaults-dump.txt");
}

TEST_F(SectionsTest, SavingAnEmptyFileWritesEveryWrittenKeyInOrder) {
    ReadMPTIni(Path());
    ExpectSameAsFile(Save(), kData / "empty-save.ini");
}

// Each complete section, read and written back with nothing in between, comes out byte for byte
// as it went in: written keys keep their values and forms, read-only keys keep their lines.
TEST_F(SectionsTest, CompleteSectionsRoundTrip) {
    struct {
        const char* file;
        void (*read)(const std::string&);
        void (*write)();
    } cases[] = {
        {"Setting.ini", ReadSettingSection, WriteSettingSection},
        {"TestItems.ini", ReadTestItemsSection, WriteTestItemsSection},
        {"DeviceSetting.ini", ReadDeviceSettingSection, WriteDeviceSettingSection},
        {"CheckItems.ini", ReadCheckItemsSection, WriteCheckItemsSection},
        {"FwSetting.ini", ReadFwSettingSection, WriteFwSettingSection},
        {"RDT.ini", ReadRDTSection, WriteRDTSection},
    };
    for (auto& c : cases) {
        testsupport::ResetSettingsRecords();
        const std::string original = ReadFile(kData / c.file);
        WriteFile(Path(), original);
        LoadSettingIniText(Path());
        c.read(Path());
        c.write();
        ASSERT_EQ(SaveSettingIniText(Path()), 1);
        EXPECT_EQ(ReadFile(Path()), original) << c.file;
    }
}

}  // namespace
