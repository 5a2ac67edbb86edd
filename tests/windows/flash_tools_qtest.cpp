// The flash tools on the main window over the simulated station: "Flash Auto Detect" through its
// chooser to the flash type applied and the window given back, Tools > "Nand Sweep" with its
// result, the timing choices' handlers bound to their controls, and "Go to" on the flash list.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTextBlock>
#include <QtTest>

#include "Fenmora/EngineeringMenu.h"
#include "Fenmora/FlashDetectInfoForm.h"
#include "Fenmora/FlashListViewer.h"
#include "Fenmora/FlashTools.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_FwSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortDevInfo.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

namespace {

// Members are built in the order declared and destroyed in reverse, so the window goes first, then
// the simulated drives, then the station whose folder they were loaded from. Keep that order when
// adding members.
struct FlashWindow {
    TestStation station;
    std::unique_ptr<drivesim::SimulatedStation> sim;
    Main w;
    FlashWindow() {
        // The window already exists here, but the simulated drives must be loaded before the scan,
        // which is what finds them.
        sim = LoadSimStation(station.folder() / "SimStation.txt");
        ShowAndScan(w);
    }
    // The spy is attached before start() runs, and wait() then turns the event loop for up to 60
    // seconds. It counts only signals that arrive after it is called, so a command that ended
    // inside start() itself would give false.
    bool Run(const std::function<void()>& start) {
        QSignalSpy ended(&w.engineering(), &EngineeringMenu::commandEnded);
        start();
        return ended.wait(60000);
    }
};

}  // namespace

// Each slot builds its own FlashWindow, but the AP_ records are globals that outlive it, so a slot
// cannot assume their starting values.
class FlashToolsTest : public QObject {
    Q_OBJECT

private slots:
    void autoDetectAppliesTheChosenTypeAndGivesTheWindowBack() {
        FlashWindow f;
        QVERIFY(g_nPortConnectedNum > 0);
        ChooserInput seen;
        // Answers in place of the operator and keeps what the chooser was offered, so it can be
        // checked once the command has ended.
        f.w.flashTools->chooseOverride = [&](const ChooserInput& in) {
            seen = in;
            // The real chooser, filled as it would be shown, answers as the operator left it.
            f.w.flashTools->FlashDetectInfo().Fill(in);
            return f.w.flashTools->FlashDetectInfo().Answer();
        };
        // Cleared first, so that the 8 checked below has to come from this detection.
        AP_INIState.LunNumCount = 0;
        QVERIFY(f.Run([&] { f.w.commandBar.FlashAutoDetectButton->click(); }));
        QCOMPARE(seen.lines.size(), size_t(1));
        QVERIFY(QString::fromStdString(seen.lines[0]).startsWith("B37R06422  /  MT29F2T08EMHAF"));
        QCOMPARE(f.w.flashTools->FlashDetectInfo().FlashTypeListBox->count(), 1);
        QCOMPARE(QString(AP_INIState.FlashUniName), QString("B37R06422"));
        QCOMPARE(int(AP_INIState.LunNumCount), 8);  // four channels of two chip enables
        // The last of the eight boxes that count is on, while its neighbour in the last index
        // stays off; with that one set as well the count would be 16, not 8.
        QVERIFY(f.w.m_LunCheckBox[3][1][0]->isChecked());
        QVERIFY(!f.w.m_LunCheckBox[3][1][1]->isChecked());
        QVERIFY(f.w.commandBar.FlashAutoDetectButton->isEnabled());
        QCOMPARE(int(g_bFormReady), 1);
        QCOMPARE(f.w.m_bRunning, 0);
    }

    void nandSweepShowsEachPortsResult() {
        FlashWindow f;
        std::vector<std::pair<u8, SweepReport>> shown;
        f.w.flashTools->showSweepOverride = [&](u8 port, const SweepReport& r) {
            shown.emplace_back(port, r);
        };
        // Both answers are queued before the trigger, because the sweep asks for them while it
        // runs.
        f.station.prompt.QueueAnswer(platform::PromptAnswer::Yes);
        f.station.prompt.QueueInput("1");
        platform::SetPrompt(&f.station.prompt);
        QVERIFY(f.Run([&] { f.w.flashTools->NandSweep->trigger(); }));
        QCOMPARE(shown.size(), size_t(1));
        QCOMPARE(int(shown[0].first), 0);
        QVERIFY(shown[0].second.allPass);
        QCOMPARE(AP_FwSet.dwDQSI, u32(0x0F0F));
    }

    void timingChoicesAndGoto() {
        FlashWindow f;
        auto* fi = f.w.ui.FIComboBox;
        // The list position is not the stored value: index 3 stores 8 and index 6 stores 7. The
        // signal fires only when the index changes, so the two picks must differ.
        fi->setCurrentIndex(3);
        QCOMPARE(int(AP_Flash.ucFlashIF), 8);
        fi->setCurrentIndex(6);
        QCOMPARE(int(AP_Flash.ucFlashIF), 7);
        auto* note = f.w.findChild<QLineEdit*>("TMCNote_String");
        QVERIFY(note && note->isReadOnly());
        const auto& buttons = f.w.tbl_PortCtrl.tmcButtons;
        QVERIFY(!buttons.empty());
        // A folder name that differs from the button's, so the check passes only if the click
        // overwrites it.
        std::snprintf(AP_INIState.TMCFolder, sizeof AP_INIState.TMCFolder, "Other");
        buttons[0]->click();
        QCOMPARE(QString(AP_INIState.TMCFolder), QString::fromStdString(f.w.m_tmcFolders[0]));

        std::snprintf(AP_FlashSet.sPartNumber, sizeof AP_FlashSet.sPartNumber, "TH58TFT0DDLBA8H");
        f.w.flashTools->Goto->trigger();
        FlashListViewer* v = &f.w.flashTools->FlashListView();
        QVERIFY(v->isVisible());
        QVERIFY(v->ListText->isReadOnly());
        QCOMPARE(v->ListText->textCursor().selectedText(), QString("TH58TFT0DDLBA8H"));
        // The selection is the part number, yet its line begins with another name, so the search
        // matches inside an entry and not just at its start.
        QVERIFY(v->ListText->textCursor().block().text().startsWith("Name000=TH58M0801"));
    }
};

QTEST_MAIN(FlashToolsTest)
#include "flash_tools_qtest.moc"
