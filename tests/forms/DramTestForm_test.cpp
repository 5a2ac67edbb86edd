// "Test Sequence Setting" without its window: the boxes of a pattern folder, the slots they fill,
// the mode's enabling, Done (checked whole before anything is stored), Cancel and the next opening.
#include "KQLib/forms/DramTestForm.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "KQLib/log/Messages.h"
#include "KQLib/records/AP_INIState.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

namespace {

// Each test gets its own temporary directory and a scripted prompt, which collects the form's
// messages so that tests can read them back through texts().
class DramTestFormTest : public ::testing::Test {
protected:
    // Done writes to the shared AP_INIState and new openings read it, so without a reset on both
    // sides one test's stored choice would show up in the next.
    void SetUp() override { testsupport::ResetSettingsRecords(); }
    void TearDown() override { testsupport::ResetSettingsRecords(); }

    // A pattern folder holding names (and a hidden file and a subfolder, which get no box).
    fs::path Folder(const std::string& name, const std::vector<std::string>& files) {
        const fs::path f = dir_ / name;
        fs::create_directories(f / "sub");
        for (const std::string& n : files) testsupport::WriteFile(f / n, "pattern");
        testsupport::WriteFile(f / ".hidden", "x");
        return f;
    }
    // The model addresses boxes by index and the tests by name. Boxes follow the sorted file list,
    // so an index is not the order in which the files were created. A missing name fails the test
    // but does not stop it.
    static size_t Box(const DramTestFormModel& m, const std::string& name) {
        for (size_t i = 0; i < m.boxes().size(); ++i)
            if (m.boxes()[i].name == name) return i;
        ADD_FAILURE() << "no box " << name;
        return 0;
    }
    // Whether the box accepted the check is left to the caller, since a check can be refused, as
    // the one after twenty is.
    static void Check(DramTestFormModel& m, const std::string& name, bool on = true) {
        m.SetBoxChecked(Box(m, name), on);
    }
    // Reads the label captions rather than patternSlots(), so the tests compare what the dialog
    // shows, free slots included as empty texts.
    static std::vector<std::string> SlotCaptions(const DramTestFormModel& m) {
        std::vector<std::string> out;
        for (size_t j = 0; j < kMaxSelectedPatterns; ++j) out.push_back(m.model()[SlotLabelName(j)].caption);
        return out;
    }
    // The names come in box order, not slot order: with C.pat in slot 0 and B.pat in slot 2 the
    // result is still B.pat, C.pat.
    static std::vector<std::string> Checked(const DramTestFormModel& m) {
        std::vector<std::string> out;
        for (const PatternBox& b : m.boxes())
            if (b.checked) out.push_back(b.name);
        return out;
    }

    testsupport::TempDir dir_;
    testsupport::ScriptedPromptScope prompt_;
};

// The files are created out of order so that the sorting shows, and readme.txt is there because
// the list does not filter by extension.
TEST_F(DramTestFormTest, BoxesStandTwoToARowForTheFolderFiles) {
    const fs::path f = Folder("pat", {"P03.pat", "P01.pat", "P02.pat", "readme.txt"});
    DramTestFormModel m(f.string());
    EXPECT_EQ(m.folder(), f.string());
    // Every file of the folder, in name order; no hidden file, no folder.
    ASSERT_EQ(m.files(), (std::vector<std::string>{"P01.pat", "P02.pat", "P03.pat", "readme.txt"}));
    ASSERT_EQ(m.boxes().size(), 4u);
    // Even indexes stand at left 16 and odd ones at 176, and the top is 16 + 40 * (i / 2) with the
    // division rounded down. Box 3 is in row 1, at top 56; box 999 is in row 499, at top 19976.
    const struct {
        size_t i;
        int left, top;
    } places[] = {{0, 16, 16}, {1, 176, 16}, {2, 16, 56}, {3, 176, 56}, {999, 176, 16 + 40 * 499}};
    for (const auto& p : places) {
        EXPECT_EQ(PatternBoxPlace(p.i).left, p.left) << p.i;
        EXPECT_EQ(PatternBoxPlace(p.i).top, p.top) << p.i;
        EXPECT_EQ(PatternBoxPlace(p.i).width, 113);
    }
    // Slot labels stand one to a row, 40 apart from 17, so label 19 is at 777.
    EXPECT_EQ(SlotLabelPlace(19).top, 17 + 40 * 19);
    EXPECT_EQ(PatternBoxName(12), "TCBX12_PatFiles");
    EXPECT_EQ(SlotLabelName(3), "TLBL3_SelectPatFiles");

    // The folder list: the ancestors down to the folder, then its visible subfolders.
    const std::vector<FolderEntry> entries = m.FolderEntries();
    // The root, the folder itself and "sub" make three at the least. The folder is next to last
    // because it has exactly one visible subfolder.
    ASSERT_GE(entries.size(), 3u);
    EXPECT_EQ(entries.front().path, "/");
    EXPECT_EQ(entries[entries.size() - 2].path, f.string());
    EXPECT_TRUE(entries[entries.size() - 2].current);
    EXPECT_EQ(entries.back().caption, "sub");
    ASSERT_TRUE(m.SetFolder(entries.back().path));
    EXPECT_TRUE(m.boxes().empty());
    // A folder that does not exist is refused and the model stays in "sub".
    EXPECT_FALSE(m.SetFolder((dir_ / "missing").string()));
    EXPECT_EQ(m.folder(), (f / "sub").string());

    // The drive choice shows the volume that holds the folder; choosing another goes to its root.
    m.SetDrives({"/", dir_.path().string(), (dir_ / "pa").string()});
    // Both "/" and the temporary directory hold the folder, and the longer match wins. The third
    // entry ends in "pa", which is a text prefix of ".../pat" but not a parent of it, so the match
    // has to respect whole path components.
    EXPECT_EQ(m.model()["DriveComboBox1"].itemIndex, 1);
    m.model().SetItemIndex("DriveComboBox1", 2);  // not a folder: the list stays
    EXPECT_EQ(m.folder(), (f / "sub").string());
    // The refused choice is taken back on the control as well, so it does not show a drive the
    // list is not on.
    EXPECT_EQ(m.model()["DriveComboBox1"].itemIndex, 1);
    m.model().SetItemIndex("DriveComboBox1", 0);
    EXPECT_EQ(m.folder(), "/");
    EXPECT_EQ(m.model()["DriveComboBox1"].itemIndex, 0);
}

TEST_F(DramTestFormTest, ChecksTakeTheFirstFreeSlotUpToTwenty) {
    std::vector<std::string> names;
    // The 22 names are two more than the slots. The zero padding makes name order equal number
    // order, so box 21 is P21.pat.
    for (int i = 0; i < 22; ++i) names.push_back(StrFormat("P%02d.pat", i));
    DramTestFormModel m(Folder("pat", names).string());
    // Normal mode, the starting mode here, disables the boxes, so a mode that uses patterns is
    // chosen first.
    m.model().SetChecked("SetCirdeBtn", true);
    for (const char* n : {"P00.pat", "P01.pat", "P02.pat"}) Check(m, n);
    Check(m, "P01.pat", false);
    Check(m, "P03.pat");
    // Slots are never compacted: the freed slot is taken by the next check.
    EXPECT_EQ(SlotCaptions(m)[0], "P00.pat");
    EXPECT_EQ(SlotCaptions(m)[1], "P03.pat");
    EXPECT_EQ(SlotCaptions(m)[2], "P02.pat");
    EXPECT_EQ(m.model()["Lab01"].caption, "Selected File:(3)");

    // P04 to P20 are 17 names on top of the three held, which makes 20; P21.pat is the one too
    // many.
    for (int i = 4; i < 21; ++i) Check(m, names[static_cast<size_t>(i)]);
    EXPECT_EQ(m.patternSlots().count(), 20);
    Check(m, "P21.pat");
    // A refused check must untick its box again, or the boxes would show 21 patterns while the
    // slots hold 20.
    EXPECT_FALSE(m.boxes()[21].checked);
    EXPECT_EQ(m.patternSlots().count(), 20);
    EXPECT_EQ(m.model()["Lab01"].caption, "Selected File:(20)");
    EXPECT_EQ(prompt_.texts(), (std::vector<std::string>{"Selected .pat Files over 20!!"}));
}

// The enabled state follows the mode buttons while the checks do not, so switching to Normal and
// back loses no selection.
TEST_F(DramTestFormTest, NormalModeDisablesTheBoxesAndKeepsTheirChecks) {
    DramTestFormModel m(Folder("pat", {"A.pat", "B.pat"}).string());
    ASSERT_TRUE(m.model()["NormalBtn"].checked);
    EXPECT_FALSE(m.boxes()[0].enabled);
    // The mode buttons exclude each other: checking SetMinBtn clears NormalBtn.
    m.model().SetChecked("SetMinBtn", true);
    EXPECT_FALSE(m.model()["NormalBtn"].checked);
    EXPECT_TRUE(m.boxes()[0].enabled);
    EXPECT_TRUE(m.model()["Check_ScrollBox"].enabled);
    Check(m, "B.pat");
    m.model().SetChecked("NormalBtn", true);
    for (const char* c :
         {"Check_ScrollBox", "Select_ScrollBox", "TLBL0_SelectPatFiles", "TLBL19_SelectPatFiles"})
        EXPECT_FALSE(m.model()[c].enabled) << c;
    EXPECT_FALSE(m.boxes()[1].enabled);
    EXPECT_TRUE(m.boxes()[1].checked);
    // Done in Normal mode stores the checks as they are.
    ASSERT_TRUE(m.DreamTestDonebtnClick());
    EXPECT_STREQ(AP_INIState.DramTestMode, "Normal");
    EXPECT_STREQ(AP_INIState.DramPatFile[0], "B.pat");
}

TEST_F(DramTestFormTest, TheNextOpeningShowsWhatDoneStored) {
    // "B.pat" and "b.pat" are two files only on a case-sensitive file system, which this test
    // relies on.
    const fs::path f = Folder("pat", {"A.pat", "B.pat", "C.pat", "b.pat"});
    DramTestFormModel m(f.string());
    m.model().SetChecked("SetCirdeBtn", true);
    m.model().SetText("SetCirdeEdit", "44");
    m.model().SetText("SetMinEdit", "90");
    // The order of the checks decides the slots: C.pat, A.pat and B.pat take 0, 1 and 2, and
    // unchecking A.pat leaves slot 1 free for Done to store as it is.
    for (const char* n : {"C.pat", "A.pat", "B.pat"}) Check(m, n);
    Check(m, "A.pat", false);
    ASSERT_TRUE(m.DreamTestDonebtnClick());
    EXPECT_EQ(f.string(), AP_INIState.DramPatFolder);
    EXPECT_STREQ(AP_INIState.DramPatFile[0], "C.pat");
    EXPECT_STREQ(AP_INIState.DramPatFile[1], "");
    EXPECT_STREQ(AP_INIState.DramPatFile[2], "B.pat");
    EXPECT_STREQ(AP_INIState.DramTestMode, "Circle");
    EXPECT_EQ(AP_INIState.DramTestCycles, 44);
    EXPECT_EQ(AP_INIState.DramTestMinutes, 90u);

    // Checks not stored go with the next rebuild (another file selected, Cancel); the stored names
    // come back in their own slots, and "b.pat" is not "B.pat".
    Check(m, "A.pat");
    m.FileListBox1Change();
    EXPECT_EQ(Checked(m), (std::vector<std::string>{"B.pat", "C.pat"}));
    EXPECT_EQ(SlotCaptions(m)[1], "");
    EXPECT_EQ(SlotCaptions(m)[2], "B.pat");
    Check(m, "b.pat");
    m.DreamTestCancelbtnClick();
    EXPECT_TRUE(m.boxes().empty());
    EXPECT_EQ(m.model()["Lab01"].caption, "Selected File:");

    // A dialog built afresh (the stored record is all it has) shows the same choice.
    m.model().SetText("SetCirdeEdit", "1");
    m.model().SetChecked("NormalBtn", true);
    // The same expectations run on the used dialog and on a new one opened in another folder, so
    // nothing they check can depend on state kept in the object.
    for (DramTestFormModel* opened : {&m, new DramTestFormModel(dir_.path().string())}) {
        opened->FormShow();
        EXPECT_EQ(opened->folder(), f.string());
        EXPECT_EQ(Checked(*opened), (std::vector<std::string>{"B.pat", "C.pat"}));
        EXPECT_EQ(SlotCaptions(*opened)[0], "C.pat");
        EXPECT_EQ(SlotCaptions(*opened)[2], "B.pat");
        EXPECT_TRUE(opened->model()["SetCirdeBtn"].checked);
        EXPECT_FALSE(opened->model()["NormalBtn"].checked);
        EXPECT_EQ(opened->model()["SetCirdeEdit"].text, "44");
        EXPECT_EQ(opened->model()["SetMinEdit"].text, "90");
        EXPECT_TRUE(opened->boxes()[0].enabled);
        if (opened != &m) delete opened;
    }

    // The stored folder is gone: the mode falls back to Normal and the list stays where it was.
    fs::remove_all(f);
    // Leaves the deleted folder first, so that the model is in a known existing one when FormShow
    // fails to find the stored folder.
    m.SetFolder(dir_.path().string());
    m.FormShow();
    // FormShow itself writes Normal to the record here, without a Done. The stored pattern names
    // are kept.
    EXPECT_STREQ(AP_INIState.DramTestMode, "Normal");
    EXPECT_EQ(m.folder(), dir_.path().string());
    EXPECT_TRUE(m.model()["NormalBtn"].checked);
    EXPECT_STREQ(AP_INIState.DramPatFile[0], "C.pat");
}

// Every refused Done leaves the dialog open with its message, and the stored choice whole.
TEST_F(DramTestFormTest, RefusedDoneStoresNothing) {
    const fs::path good = Folder("pat", {"A.pat", "B.pat"});
    const fs::path empty = Folder("empty", {});
    // The folder name alone has 200 characters, so the whole path is past 199 wherever the
    // temporary directory is.
    const fs::path longFolder = Folder(std::string(200, 'l'), {"L.pat"});
    const std::string longName = std::string(26, 'n') + ".pat";  // 30 characters
    const fs::path longNames = Folder("longnames", {longName});

    // Stores the baseline that each refused Done is compared with: Minute mode, B.pat in slot 0,
    // 15 minutes and 3 cycles.
    DramTestFormModel m(good.string());
    m.model().SetChecked("SetMinBtn", true);
    Check(m, "B.pat");
    m.model().SetText("SetMinEdit", "15");
    m.model().SetText("SetCirdeEdit", "3");
    ASSERT_TRUE(m.DreamTestDonebtnClick());

    // checkFirst tells whether box 0 is checked before Done, and says is a part of the expected
    // message. The empty cycles are refused in Normal mode too, so the numbers are checked in a
    // mode without patterns. 4294967296 is one more than the largest unsigned 32-bit value.
    const struct {
        const char* name;
        std::string folder;
        const char* mode;
        const char* minutes;
        const char* cycles;
        bool checkFirst;
        const char* says;
    } bad[] = {
        {"minute, no pattern", good.string(), "SetMinBtn", "5", "0", false, "Please Select .pat File(s)"},
        {"circle, empty folder", empty.string(), "SetCirdeBtn", "5", "0", false,
         "Please Select .pat File(s)"},
        {"cycles 300", good.string(), "SetCirdeBtn", "5", "300", true, "from 0 to 255"},
        {"cycles empty", good.string(), "NormalBtn", "5", "", true, "from 0 to 255"},
        {"cycles negative", good.string(), "SetCirdeBtn", "5", "-1", true, "from 0 to 255"},
        {"minutes empty", good.string(), "SetMinBtn", "", "1", true, "'' is not a valid integer value"},
        {"minutes text", good.string(), "SetMinBtn", "ten", "1", true, "'ten' is not a valid integer value"},
        {"minutes past 32 bits", good.string(), "SetMinBtn", "4294967296", "1", true, "not a valid integer"},
        {"folder past 199", longFolder.string(), "SetMinBtn", "5", "1", true, "longer than 199"},
        {"name past 29", longNames.string(), "SetMinBtn", "5", "1", true, "Please Select .pat File(s)"},
    };
    for (const auto& b : bad) {
        // Messages are cleared for each case, so back() cannot be one left by an earlier case.
        // After the loop the prompt holds those of the last case alone.
        prompt_.prompt().clear();
        ASSERT_TRUE(m.SetFolder(b.folder)) << b.name;
        m.model().SetChecked(b.mode, true);
        m.model().SetText("SetMinEdit", b.minutes);
        m.model().SetText("SetCirdeEdit", b.cycles);
        // SetFolder brings the stored B.pat back as checked where the folder has it; left so,
        // "minute, no pattern" would have a pattern. In the good folder box 0 is A.pat, so a wrong
        // store would replace B.pat in slot 0 and be seen below.
        for (size_t i = 0; i < m.boxes().size(); ++i) m.SetBoxChecked(i, false);  // the stored B.pat too
        if (b.checkFirst) m.SetBoxChecked(0, true);
        EXPECT_FALSE(m.DreamTestDonebtnClick()) << b.name;
        ASSERT_FALSE(prompt_.texts().empty()) << b.name;
        // The last message is Done's own; a refused check can have put one before it, as in "name
        // past 29".
        EXPECT_NE(prompt_.texts().back().find(b.says), std::string::npos)
            << b.name << ": " << prompt_.texts().back();
        EXPECT_EQ(good.string(), AP_INIState.DramPatFolder) << b.name;
        EXPECT_STREQ(AP_INIState.DramPatFile[0], "B.pat") << b.name;
        EXPECT_STREQ(AP_INIState.DramTestMode, "Minute") << b.name;
        EXPECT_EQ(AP_INIState.DramTestMinutes, 15u) << b.name;
        EXPECT_EQ(AP_INIState.DramTestCycles, 3) << b.name;
    }
    // The name too long for its field was refused at its check, with its own message.
    const std::vector<std::string> said = prompt_.texts();
    EXPECT_NE(said.front().find("longer than 29"), std::string::npos) << said.front();
    // With its check refused no slot was filled, which is why Done in that case asked for a
    // pattern file.
    EXPECT_TRUE(m.boxes()[0].name == longName && !m.boxes()[0].checked);

    // An empty folder in Normal mode closes and stores only free slots.
    ASSERT_TRUE(m.SetFolder(empty.string()));
    // Normal mode needs no pattern, and 0 is valid for both numbers. The B.pat stored until now is
    // overwritten by the free slot.
    m.model().SetChecked("NormalBtn", true);
    m.model().SetText("SetMinEdit", "0");
    m.model().SetText("SetCirdeEdit", "0");
    ASSERT_TRUE(m.DreamTestDonebtnClick());
    EXPECT_STREQ(AP_INIState.DramPatFile[0], "");
    EXPECT_STREQ(AP_INIState.DramTestMode, "Normal");
}

// One file past the limit: files() still lists all 1001, while the boxes stop after P0999.pat, the
// thousandth in name order. The files are empty because only their names matter.
TEST_F(DramTestFormTest, AFolderOfMoreThanAThousandFilesGetsAThousandBoxes) {
    const fs::path f = dir_ / "many";
    fs::create_directories(f);
    for (int i = 0; i < 1001; ++i) testsupport::WriteFile(f / StrFormat("P%04d.pat", i), "");
    DramTestFormModel m(f.string());
    EXPECT_EQ(m.files().size(), 1001u);
    EXPECT_EQ(m.boxes().size(), kMaxPatternBoxes);
    EXPECT_EQ(m.boxes().back().name, "P0999.pat");
}

}  // namespace
