// The sorting-result files on the main window over sixteen simulated drives after a SORT run:
// "Save Sort Result" at the end of a scan, and on the "Analysis Result " page the die-information
// files, the RDT analysis workbook with its "File Path" list, and the NAND index dialog.
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTreeWidget>
#include <QtTest>
#include <fstream>
#include <memory>

#include "Fenmora/AnalysisPage.h"
#include "Fenmora/Controls.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainSortResult.h"
#include "Fenmora/MainState.h"
#include "Fenmora/PatternForm.h"
#include "Fenmora/SettingsEditingView.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/results/DieInfoFiles.h"
#include "KQLib/results/NandIndex.h"
#include "KQLib/settings/MainSettings.h"
#include "drivesim/StationTopology.h"
#include "windows/SortStationSupport.h"
#include "windows/WindowTestSupport.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWaitMs = 60000;

struct AnalysisWindow {
    TestStation station;
    std::unique_ptr<drivesim::SimulatedStation> sim;
    Main w;
    // description: a station of the test's own in place of the sorting station.
    explicit AnalysisWindow(bool saveAll, const std::string& description = {})
        : sim(Load(station, saveAll, description)) {
        ShowAndScan(w);
        AP_INIState.ConnectDevNum = 0;
    }
    static std::unique_ptr<drivesim::SimulatedStation> Load(TestStation& st, bool saveAll,
                                                            const std::string& description) {
        if (saveAll) st.SetSetting("Setting", "SaveAllSortResult", "1");
        std::ofstream(st.folder() / "SimStation.txt")
            << (description.empty() ? sortstation::Description() : description);
        auto sim = LoadSimStation(st.folder() / "SimStation.txt");
        return sim;
    }
    fs::path Results() const { return station.folder() / "Sorting_Log"; }
};

// The engineering mode, the analysis switch on and "Analysis Result " in front: its index.
int OpenAnalysisPage(AnalysisWindow& s) {
    AnalysisPage& page = *s.w.analysisPage;
    page.ui.En_AnalysisSort_CB->click();
    QTabWidget* pages = s.w.ui.SettingPageControl;
    int analysis = -1;
    for (int i = 0; i < pages->count(); ++i)
        if (pages->tabText(i) == "Analysis Result ") analysis = i;
    s.station.prompt.QueueInput("2606");  // the page is shown in the engineering mode
    s.w.settingsEditing->editing().lock.ProdModalPanelDblClick();
    pages->setCurrentIndex(analysis);
    return analysis;
}

// The station's prompt that also notes the page in front of the main window at each message.
class PageNotingPrompt : public platform::ScriptedPrompt {
public:
    explicit PageNotingPrompt(QTabWidget* pages) : pages_(pages) { platform::SetPrompt(this); }
    ~PageNotingPrompt() override { platform::SetPrompt(previous_); }
    platform::PromptAnswer Message(const std::string& text, const std::string& caption,
                                   platform::PromptButtons buttons, platform::PromptIcon icon) override {
        pagesAtMessages.push_back(pages_->currentIndex());
        return ScriptedPrompt::Message(text, caption, buttons, icon);
    }
    std::vector<int> pagesAtMessages;

private:
    QTabWidget* pages_;
    platform::Prompt* previous_ = &platform::prompt();
};

int CountFiles(const fs::path& folder, const std::string& suffix) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        if (e.path().filename().string().ends_with(suffix)) ++n;
    return n;
}

}  // namespace

class AnalysisPageTest : public QObject {
    Q_OBJECT
private slots:
    void ScanSavesEveryDrivesResults() {
        AnalysisWindow s(true);
        QVERIFY(s.sim);
        QSignalSpy saved(&s.w.sortResult(), &MainSortResult::saveAllEnded);
        QSignalSpy ended(&s.w.sortResult(), &MainSortResult::scanEnded);
        s.w.commandBar.Get_EasySR_Btn->click();
        QVERIFY(!ended.isEmpty() || ended.wait(kWaitMs));
        QCOMPARE(saved.count(), 1);
        // The window is unlocked once the results are filed.
        QVERIFY(s.w.commandBar.ExecuteButton->isEnabled());
        const results::SaveAllOutcome& out = s.w.sortResult().lastSaveAll();
        // Port 3 has no result block: fifteen drives are filed.
        QCOMPARE(int(out.portFolders.size()), sortstation::kPorts - 1);
        QCOMPARE(CountFiles(s.Results(), "_TotalResult.ms1"), sortstation::kPorts - 1);
        const fs::path first = out.portFolders.front();
        QCOMPARE(first.parent_path(), s.Results());
        QVERIFY(first.filename().string().ends_with("_Port01_FNMSORT1"));
        QVERIFY(fs::exists(first / "FNMSORT1_TotalResult.ms1"));
    }

    void DieInfoFilesThenTheWorkbook() {
        AnalysisWindow s(false);
        QVERIFY(s.sim);
        AnalysisPage& page = *s.w.analysisPage;
        // Without the switch the command does nothing.
        QSignalSpy dieInfo(&page, &AnalysisPage::dieInfoEnded);
        page.ui.Get_SaveAllDieInfo_Btn->click();
        QVERIFY(!fs::exists(s.Results() / "AnalysisData"));
        QVERIFY(!page.ui.Analysis_PageControl->isEnabled());
        page.ui.En_AnalysisSort_CB->click();
        QVERIFY(page.ui.Analysis_PageControl->isEnabled());
        // The operator works on "Analysis Result ": its commands leave the window there.
        QTabWidget* pages = s.w.ui.SettingPageControl;
        int analysis = -1;
        for (int i = 0; i < pages->count(); ++i)
            if (pages->tabText(i) == "Analysis Result ") analysis = i;
        QVERIFY(analysis >= 0);
        s.station.prompt.QueueInput("2606");  // the page is shown in the engineering mode
        s.w.settingsEditing->editing().lock.ProdModalPanelDblClick();
        pages->setCurrentIndex(analysis);
        QCOMPARE(pages->currentIndex(), analysis);
        page.ui.Get_SaveAllDieInfo_Btn->click();
        QVERIFY(!dieInfo.isEmpty() || dieInfo.wait(kWaitMs));
        QCOMPARE(pages->currentIndex(), analysis);
        const int files = dieInfo.takeFirst().at(0).toInt();
        QVERIFY(files > 100);
        QCOMPARE(CountFiles(s.Results() / "AnalysisData", ".bin"), files);
        QCOMPARE(page.ui.Get_easySR_CGauge->value(), 100);

        fs::path first;
        for (const auto& e : fs::directory_iterator(s.Results() / "AnalysisData")) first = e.path();
        std::vector<int> pagesWhileChoosing;
        page.chooseBinFile = [first, pages, &pagesWhileChoosing] {
            pagesWhileChoosing.push_back(pages->currentIndex());
            return QString::fromStdString(first.string());
        };
        page.ui.ExcelFileName_LE->setText("lot7.xls");
        QSignalSpy made(&page, &AnalysisPage::workbookEnded);
        {
            // "Create RDT Analysis Fail" keeps its page in front, while the file is chosen and
            // until its "done" message is answered.
            PageNotingPrompt noting(pages);
            page.ui.CreateAnalysisFile_Btn->click();
            QCOMPARE(noting.pagesAtMessages, std::vector<int>{analysis});
            QVERIFY(noting.shown().back().text.find("lot7.xlsx done") != std::string::npos);
        }
        QCOMPARE(pagesWhileChoosing, std::vector<int>{analysis});
        QCOMPARE(made.count(), 1);
        QCOMPARE(made.takeFirst().at(0).toBool(), true);
        QVERIFY(fs::exists(s.Results() / "AnalysisData" / "lot7.xlsx"));
        QCOMPARE(page.ui.Path_View->topLevelItemCount(), files);
        QCOMPARE(page.ui.Path_View->topLevelItem(0)->text(0), QString("1"));
        QVERIFY(s.w.commandBar.ExecuteButton->isEnabled());
        QCOMPARE(pages->currentIndex(), analysis);

        // Again: the existing workbook is kept when the operator says no; the list grows.
        s.station.prompt.QueueAnswer(platform::PromptAnswer::No);
        page.ui.CreateAnalysisFile_Btn->click();
        QCOMPARE(made.takeFirst().at(0).toBool(), false);
        QCOMPARE(page.ui.Path_View->topLevelItemCount(), 2 * files);
        // A name with a folder in it is refused, and the window is unlocked all the same.
        page.ui.ExcelFileName_LE->setText("../x");
        page.ui.CreateAnalysisFile_Btn->click();
        QCOMPARE(made.takeFirst().at(0).toBool(), false);
        QVERIFY(!fs::exists(s.Results() / "x.xlsx"));
        QVERIFY(s.w.commandBar.ExecuteButton->isEnabled());
        // Cancelled dialog.
        page.chooseBinFile = [] { return QString(); };
        page.ui.CreateAnalysisFile_Btn->click();
        QCOMPARE(made.takeFirst().at(0).toBool(), false);
        QVERIFY(s.w.commandBar.ExecuteButton->isEnabled());
    }

    // After a start the drives run their system firmware: "Save All Device Die Info" then writes no
    // file, says that no drive answered the result-block scan and to scan first, and leaves the
    // gauge empty. The page stays in front while the command works and its message waits.
    void DieInfoWithoutAnsweringDrivesSaysScanFirst() {
        std::string text = sortstation::Description();
        for (size_t at = text.find(" mode=rdt"); at != std::string::npos; at = text.find(" mode=rdt", at))
            text.replace(at, 9, " mode=system");
        AnalysisWindow s(false, text);
        QVERIFY(s.sim);
        AnalysisPage& page = *s.w.analysisPage;
        const int analysis = OpenAnalysisPage(s);
        QTabWidget* pages = s.w.ui.SettingPageControl;
        QCOMPARE(pages->currentIndex(), analysis);
        PageNotingPrompt prompt(pages);
        page.ui.Get_easySR_CGauge->setValue(100);  // left full by an earlier press
        QSignalSpy dieInfo(&page, &AnalysisPage::dieInfoEnded);
        page.ui.Get_SaveAllDieInfo_Btn->click();
        QCOMPARE(pages->currentIndex(), analysis);
        QVERIFY(!dieInfo.isEmpty() || dieInfo.wait(kWaitMs));
        QCOMPARE(dieInfo.takeFirst().at(0).toInt(), 0);
        QCOMPARE(page.ui.Get_easySR_CGauge->value(), 0);
        QCOMPARE(prompt.shown().size(), size_t{1});
        QCOMPARE(QString::fromStdString(prompt.shown()[0].text), QString(results::kNoDriveAnsweredScan));
        QCOMPARE(prompt.pagesAtMessages, std::vector<int>{analysis});
        QCOMPARE(CountFiles(s.Results() / "AnalysisData", ".bin"), 0);
        QVERIFY(s.w.commandBar.ExecuteButton->isEnabled());
    }

    void NandIndexDialog() {
        TestStation station;
        Main w;
        PatternForm& f = *w.analysisPage->patternForm;
        QCOMPARE(f.windowTitle(), QString("Please input Nand index "));
        QCOMPARE(f.size(), QSize(368, 108));
        AP_FlashSet.ucChannel = 2;
        w.analysisPage->ui.RDTPatternBn->click();
        QVERIFY(f.isVisible());
        QVERIFY(f.ui.NandIndex_LabEdit[1]->isEnabled());
        QVERIFY(!f.ui.NandIndex_LabEdit[2]->isEnabled());
        QTest::keyClicks(f.ui.NandIndex_LabEdit[0], "ab/../12345");
        QCOMPARE(f.ui.NandIndex_LabEdit[0]->text(), QString("ab12"));
        QTest::mouseClick(f.ui.OK_Button, Qt::LeftButton);
        QVERIFY(!f.isVisible());
        const results::NandIndexTexts want = {"ab12", "xx", "xx", "xx"};
        QCOMPARE(results::g_szNandIndex(), want);
    }
};

QTEST_MAIN(AnalysisPageTest)
#include "analysis_page_qtest.moc"
