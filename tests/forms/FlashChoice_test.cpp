// The flash vendor and type choice: the table searches, the type-list and label texts, the chain
// from a vendor to the timing files on the sample station's flash list, and the choices that may
// not reach a drive (an unknown name, an interface without timing files).
#include "KQLib/forms/FlashChoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "KQLib/forms/SettingsForm.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/run/ExecuteChecks.h"
#include "KQLib/settings/FlashList.h"
#include "KQLib/settings/MainSettings.h"
#include "StationSetup.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

void SetName(const char* name) {
    std::memset(AP_INIState.FlashUniName, 0, sizeof AP_INIState.FlashUniName);
    std::strncpy(AP_INIState.FlashUniName, name, sizeof AP_INIState.FlashUniName - 1);
}

std::string FlashChoiceName() {
    return std::string(AP_INIState.FlashUniName,
                       strnlen(AP_INIState.FlashUniName, sizeof AP_INIState.FlashUniName));
}

std::string FileName(const std::string& path) {
    return fs::path(path).filename().string();
}

TEST(FlashChoiceSearch, NotFoundIsMinusOne) {
    static constexpr i32 kPlanes[] = {1, 2, 3, 4};
    EXPECT_EQ(fn_SearchTable(kPlanes, 4, 1), 0);
    EXPECT_EQ(fn_SearchTable(kPlanes, 4, 3), 2);
    EXPECT_EQ(fn_SearchTable(kPlanes, 4, 8), -1);  // not the first item "1"
    EXPECT_EQ(fn_SearchTable(kPlanes, 2, 3), -1);

    _FlashRecord list[4] = {};
    std::strcpy(list[0].sFlashName, "A1");
    std::strcpy(list[1].sFlashName, "B2");
    std::strcpy(list[2].sFlashName, "B2");
    struct Case {
        const char* name;
        int count;
        int expected;
    };
    const Case cases[] = {{"B2", 4, 1},   {"A1", 4, 0},  {"b2", 4, -1}, {"B", 4, -1},
                          {"B2 ", 4, -1}, {"B2", 1, -1}, {"", 4, -1},   {"C3", 4, -1}};
    for (const Case& c : cases) EXPECT_EQ(fn_SearchFlashTable(list, c.count, c.name), c.expected) << c.name;
}

TEST(FlashChoiceTexts, TypeItemAndGeometryLabels) {
    _FlashRecord r = {};
    std::strcpy(r.sFlashName, "B37R06422");
    std::strcpy(r.sPartNumber, "MT29F2T08EMHAF");
    r.ucCENum = 2;
    EXPECT_EQ(FlashTypeItemText(r), "B37R06422  /  MT29F2T08EMHAF (2CE)");

    struct Case {
        u8 cell, luns;
        u16 blocks, pages, pageKB;
        u8 ecc;
        const char* gpio;
        std::array<std::string, 4> labels;
    };
    const Case cases[] = {
        {2,
         2,
         1982,
         1152,
         16,
         2,
         "01",
         {"Type: TLC, Die/CE: 2, TotalBlock: 1982", "BlockPage: 1152, PageSize: 16384", "LDPC RATE3",
          "GPIO:01"}},
        {1,
         1,
         4096,
         256,
         8,
         0,
         "",
         {"Type: MLC, Die/CE: 1, TotalBlock: 4096", "BlockPage: 256, PageSize: 8192", "LDPC RATE1", "GPIO:"}},
        {3,
         4,
         4112,
         3072,
         16,
         3,
         "11",
         {"Type: QLC, Die/CE: 4, TotalBlock: 4112", "BlockPage: 3072, PageSize: 16384", "LDPC RATE4",
          "GPIO:11"}},
        {0,
         1,
         1024,
         64,
         4,
         1,
         "00",
         {"Type: SLC, Die/CE: 1, TotalBlock: 1024", "BlockPage: 64, PageSize: 4096", "LDPC RATE2",
          "GPIO:00"}},
        {7,
         1,
         1024,
         64,
         4,
         4,
         "00",
         {"Type: SLC, Die/CE: 1, TotalBlock: 1024", "BlockPage: 64, PageSize: 4096", "NO value", "GPIO:00"}},
    };
    for (const Case& c : cases) {
        _AP_FlashSet set = {};
        _AP_Flash flash = {};
        set.ucCellType = c.cell, set.ucLunNum = c.luns, set.wBlocks = c.blocks, set.wPages = c.pages;
        set.wPageSizeKB = c.pageKB, set.ucEccMode = c.ecc;
        std::memcpy(flash.GPIO, c.gpio, std::strlen(c.gpio));
        EXPECT_EQ(FlashInfoLabelTexts(set, flash), c.labels) << c.labels[0];
    }
    // A GPIO text that fills its field is not read past it.
    _AP_Flash full = {};
    std::memcpy(full.GPIO, "ABCDEF", 6);
    EXPECT_EQ(FlashInfoLabelTexts({}, full)[3], "GPIO:ABCDEF");
}

TEST(FlashChoiceTexts, InterfaceItemOfEachType) {
    // FIComboBox: "Legacy", "Toggle 2.0", "Legacy to Toggle 1.0", "ONFI 3.0", "Legacy to Toggle 2.0",
    // "ONFI 4.0", "Toggle 1.0".
    const int expected[] = {0, 1, -1, 2, -1, -1, -1, 6, 3, 4, 5, -1, -1};
    for (u8 type = 0; type < 13; ++type) EXPECT_EQ(FlashInterfaceItem(type), expected[type]) << int(type);
    EXPECT_EQ(FlashInterfaceItem(255), -1);
}

// The window's steps as the chain calls them; the firmware-file check applies the name again, as
// the window's does.
class RecordingHost : public FlashChoiceHost {
public:
    std::vector<std::string> calls;
    std::function<bool()> ui2Struct;
    std::function<void()> struct2UI;
    FlashChoice* choice = nullptr;
    bool UpdateUI2Struct() override {
        calls.push_back("UpdateUI2Struct");
        return ui2Struct();
    }
    void UpdateStruct2UI() override {
        calls.push_back("UpdateStruct2UI");
        struct2UI();
    }
    void FunCheckListBoxClickCheck() override { calls.push_back("FunCheckListBoxClickCheck"); }
    void BinFileChkClick() override {
        calls.push_back("BinFileChkClick");
        choice->ChangeGlobalParameter();
    }
    void RestoreDefaultRatioButtonClick() override { calls.push_back("RestoreDefaultRatio"); }
    void CheckBeforeExecute() override { calls.push_back("CheckBeforeExecute"); }
};

class FlashChoiceTest : public testsupport::SettingsTest {
public:
    void SetUp() override {
        SettingsTest::SetUp();
        testsupport::ReadStation(dir_->path() / "station");
        host_.choice = &choice_;
        host_.ui2Struct = [this] { return form_.UpdateUI2Struct().ok; };
        host_.struct2UI = [this] {
            SettingsViewContext ctx;
            ctx.bestTmcFile = settings_.m_sBestTmcFile;
            form_.UpdateStruct2UI(ctx);
        };
        choice_.Attach();
        ASSERT_TRUE(choice_.ChangeGlobalParameter());
        host_.struct2UI();
        host_.calls.clear();
        g_bFormReady = 1;
    }
    void TearDown() override {
        g_bFormReady = 0;
        g_nDetectFlashTypeIndex = 0;
        platform::SetProgramFolder({});
        SettingsTest::TearDown();
    }
    FormModel& m() { return form_.model(); }
    // A name put into the records from a file (a settings load, the INI editor), then shown.
    void Load(const char* name) {
        SetName(name);
        host_.struct2UI();
    }
    std::string Label(int k) { return m()["Flashinfo_Label" + std::to_string(k)].caption; }
    // The flash list replaced by a small one (the vendors "Good" and "Empty").
    void UseSmallFlashList() {
        const fs::path list = dir_->path() / "Small.ini";
        testsupport::WriteFile(
            list,
            "[Vendor]\r\nName00=Good\r\nName01=Empty\r\n"
            "[Good]\r\n"
            "Name000=G1000 PARTG1 0 2 2 2048 2304 16 1 2 1 2 3 4 5 6 0 0 0 0 2 3000 1 0 01 2208\r\n"
            "Name001=T2000 PARTT2 0 2 1 1024 1152 16 2 1 1 2 3 4 5 6 0 0 0 2 2 3000 1 0 01 2208\r\n"
            "Name002=P8000 PARTP8 0 2 1 1024 512 16 1 1 1 2 3 4 5 6 0 0 0 0 8 3000 1 0 01 2208\r\n"
            "[Empty]\r\n");
        ASSERT_TRUE(fn_ParseFlashIni(list.string().c_str(), &tbl_FlashVendorNum, &tbl_FlashNum));
        SetName("G1000");
        ASSERT_TRUE(choice_.ChangeGlobalParameter());
        host_.struct2UI();
        host_.calls.clear();
    }

    testsupport::ScriptedPromptScope prompt_;
    SettingsForm form_{false};
    MainFormHooks hooks_;
    MainSettings settings_{hooks_};
    RecordingHost host_;
    FlashChoice choice_{form_.model(), settings_, host_};
};

// Vendor -> type list -> flash record -> geometry labels -> timing files, and the chain's order.
TEST_F(FlashChoiceTest, AVendorChosenRunsTheChainToTheTimingFiles) {
    // The sample station's choice as the window shows it first.
    EXPECT_EQ(m()["FlashVendorComboBox"].itemIndex, 0);
    EXPECT_EQ(m()["FlashTypeComboBox"].items,
              (std::vector<std::string>{"B37R06422  /  MT29F2T08EMHAF (2CE)",
                                        "B27B04421  /  MT29F1T08EEHAF (1CE)"}));
    EXPECT_EQ(m()["FlashTypeComboBox"].itemIndex, 0);
    EXPECT_EQ(Label(1), "Type: TLC, Die/CE: 1, TotalBlock: 2048");
    EXPECT_FALSE(m()["PlaneComboBox"].enabled);

    // Toshiba: its one type, MLC with two LUNs per CE on a Toggle 2.0 interface.
    m().SetItemIndex("FlashVendorComboBox", 1);
    EXPECT_EQ(m()["FlashTypeComboBox"].items,
              (std::vector<std::string>{"TH58M0801  /  TH58TFT0DDLBA8H (1CE)"}));
    EXPECT_EQ(m()["FlashTypeComboBox"].itemIndex, 0);
    EXPECT_EQ(FlashChoiceName(), "TH58M0801");
    EXPECT_EQ(AP_FlashSet.ucCellType, 1);
    EXPECT_EQ(AP_FlashSet.wBlocks, 4096);
    EXPECT_EQ(Label(1), "Type: MLC, Die/CE: 2, TotalBlock: 4096");
    EXPECT_EQ(Label(2), "BlockPage: 256, PageSize: 16384");
    EXPECT_EQ(Label(3), "LDPC RATE2");
    EXPECT_EQ(Label(4), "GPIO:00");
    EXPECT_EQ(m()["PlaneComboBox"].itemIndex, 1);
    EXPECT_EQ(m()["FIComboBox"].itemIndex, 1);  // "Toggle 2.0"
    EXPECT_EQ(FileName(settings_.m_sInitTmcFile), "TMC_TGL2.ini");
    EXPECT_EQ(FileName(settings_.m_sBestTmcFile), "TMC_TGL2.ini");
    EXPECT_EQ(fs::path(settings_.m_sBestTmcFile).parent_path().filename(), "MT29F2T08EMHAF");
    EXPECT_EQ(AP_INIState.InitTMCInterface, 3);
    EXPECT_EQ(AP_INIState.BestTMCInterface, 3);
    EXPECT_FALSE(FlashChoiceRefusal(AP_INIState));
    EXPECT_EQ(host_.calls,
              (std::vector<std::string>{"UpdateUI2Struct", "UpdateStruct2UI", "FunCheckListBoxClickCheck",
                                        "BinFileChkClick", "BinFileChkClick", "RestoreDefaultRatio",
                                        "CheckBeforeExecute"}));

    // Back to Micron, then its second type: ONFI 3.0 reads the legacy initial timing and the ONFI 3
    // best timing, with timing kinds 0 and 2.
    m().SetItemIndex("FlashVendorComboBox", 0);
    EXPECT_EQ(FlashChoiceName(), "B37R06422");
    host_.calls.clear();
    m().SetItemIndex("FlashTypeComboBox", 1);
    EXPECT_EQ(FlashChoiceName(), "B27B04421");
    EXPECT_EQ(AP_FlashSet.wBlocks, 1008);
    EXPECT_EQ(Label(2), "BlockPage: 1536, PageSize: 16384");
    EXPECT_EQ(FileName(settings_.m_sInitTmcFile), "TMC_LGC.ini");
    EXPECT_EQ(FileName(settings_.m_sBestTmcFile), "TMC_ONFI3.ini");
    EXPECT_EQ(AP_INIState.InitTMCInterface, 0);
    EXPECT_EQ(AP_INIState.BestTMCInterface, 2);
    EXPECT_EQ(m()["FIComboBox"].itemIndex, 3);  // "ONFI 3.0"
    EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "RestoreDefaultRatio"), 1);

    // The same type chosen again keeps the capacity that was set for it.
    host_.calls.clear();
    choice_.FlashInfoChange();
    EXPECT_EQ(std::count(host_.calls.begin(), host_.calls.end(), "RestoreDefaultRatio"), 0);
    // (The sample parameter file warns about the MLC type's DCO; the choice itself says nothing.)
    for (const std::string& text : prompt_.texts())
        EXPECT_EQ(text.find("flash type"), std::string::npos) << text;
}

// The flash auto-detect's choice: the vendor and the remembered type index, then the chain; an
// index past the vendor's list selects nothing.
TEST_F(FlashChoiceTest, TheDetectedTypeIsSelectedByItsIndexWithinTheVendor) {
    const int rec = FindFlashRecord("B27B04421");
    ASSERT_GE(rec, 0);
    ASSERT_TRUE(choice_.ChooseRecord(rec));
    EXPECT_EQ(m()["FlashVendorComboBox"].itemIndex, 0);
    EXPECT_EQ(m()["FlashTypeComboBox"].itemIndex, 1);
    EXPECT_EQ(FlashChoiceName(), "B27B04421");
    EXPECT_FALSE(choice_.ChooseRecord(-1));
    EXPECT_FALSE(choice_.ChooseRecord(tbl_FlashNum));
    EXPECT_EQ(FlashChoiceName(), "B27B04421");

    g_nDetectFlashTypeIndex = 2;
    choice_.UpdateFlashList(false);
    EXPECT_EQ(m()["FlashTypeComboBox"].items.size(), 2u);
    EXPECT_EQ(m()["FlashTypeComboBox"].itemIndex, -1);
}

// Choices that never reach a drive, and the lists' edges. Each case starts from G1000 applied.
TEST_F(FlashChoiceTest, ChoicesThatAreRefusedKeepTheFlashInForce) {
    struct Case {
        const char* what;
        std::function<void(FlashChoiceTest&)> act;
        const char* name;          // FlashUniName afterwards
        const char* applied;       // the part number the flash records hold afterwards
        const char* refusal;       // part of the refusal text; "" when a run may start
        int planeItem;             // PlaneComboBox
        int vendorItem, typeItem;  // after the records are shown again
        size_t typeItems;
        bool timingFiles;  // both timing paths set
        std::vector<std::string> messages;
    };
    const char* noVendor = "Please select a valid Flash Vendor!";
    const Case cases[] = {
        {"a name the list does not hold",
         [](FlashChoiceTest& t) { t.Load("ZZ1234"); },
         "ZZ1234",
         "PARTG1",
         "\"ZZ1234\" is not in the flash list",
         1,
         -1,
         -1,
         0,
         true,
         {"The flash type \"ZZ1234\" is not in the flash list! Please choose a flash type."}},
        {"no name",
         [](FlashChoiceTest& t) { t.Load(""); },
         "",
         "PARTG1",
         "No flash type is chosen",
         1,
         -1,
         -1,
         0,
         true,
         {"No flash type is chosen! Please choose a flash type."}},
        {"interface type 2",
         [](FlashChoiceTest& t) { t.m().SetItemIndex("FlashTypeComboBox", 1); },
         "T2000",
         "PARTT2",
         "has interface type 2, which has no timing files",
         1,
         0,
         1,
         3,
         false,
         {"The flash type \"T2000\" has interface type 2, which has no timing files! Please choose another "
          "flash "
          "type."}},
        {"8 planes",
         [](FlashChoiceTest& t) { t.m().SetItemIndex("FlashTypeComboBox", 2); },
         "P8000",
         "PARTP8",
         "",
         -1,
         0,
         2,
         3,
         true,
         {}},
        {"a vendor without types",
         [](FlashChoiceTest& t) { t.m().SetItemIndex("FlashVendorComboBox", 1); },
         "G1000",
         "PARTG1",
         "",
         1,
         0,
         0,
         3,
         true,
         {}},
        {"no vendor",
         [](FlashChoiceTest& t) {
             {
                 FormModel::Refresh quiet(t.m());
                 t.m().SetItemIndex("FlashVendorComboBox", -1);
             }
             t.choice_.UpdateFlashList(false);
             EXPECT_TRUE(t.m()["FlashTypeComboBox"].items.empty());
         },
         "G1000",
         "PARTG1",
         "",
         1,
         0,
         0,
         3,
         true,
         {noVendor}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        UseSmallFlashList();
        prompt_.prompt().clear();
        c.act(*this);
        // Applied again and again, as Execute and the firmware-file check do: said once.
        for (int k = 0; k < 3; ++k) choice_.ChangeGlobalParameter();
        EXPECT_EQ(FlashChoiceName(), c.name);
        EXPECT_EQ(std::string(AP_FlashSet.sPartNumber), c.applied);
        EXPECT_EQ(m()["PlaneComboBox"].itemIndex, c.planeItem);
        EXPECT_EQ(!settings_.m_sInitTmcFile.empty() && !settings_.m_sBestTmcFile.empty(), c.timingFiles);
        EXPECT_EQ(prompt_.texts(), c.messages);

        // What the controls then hold is copied back without changing the choice.
        ASSERT_TRUE(form_.UpdateUI2Struct().ok);
        EXPECT_EQ(FlashChoiceName(), c.name);
        if (c.planeItem < 0) {
            EXPECT_EQ(AP_FlashSet.ucPlanes, 8);
        }
        host_.struct2UI();
        EXPECT_EQ(m()["FlashVendorComboBox"].itemIndex, c.vendorItem);
        EXPECT_EQ(m()["FlashTypeComboBox"].itemIndex, c.typeItem);
        EXPECT_EQ(m()["FlashTypeComboBox"].items.size(), c.typeItems);
        EXPECT_EQ(m()["FIComboBox"].itemIndex, 0);  // "Legacy", also for type 2

        // Execute refuses before anything else.
        const std::optional<std::string> refusal = FlashChoiceRefusal(AP_INIState);
        ExecuteCheckInputs in;
        if (refusal) in.flashChoiceRefusal = *refusal;
        in.testItemLines = 1;  // and nothing checked: the next refusal
        const std::optional<ExecuteRefusal> r =
            CheckExecute(AP_INIState, AP_RDT_Param, PreformatChoice{}, in);
        ASSERT_TRUE(r);
        if (*c.refusal) {
            EXPECT_EQ(r->check, ExecuteCheckId::FlashChoice);
            EXPECT_NE(r->message.find(c.refusal), std::string::npos) << r->message;
        } else {
            EXPECT_EQ(r->check, ExecuteCheckId::TestItems);
        }
    }
}

}  // namespace
