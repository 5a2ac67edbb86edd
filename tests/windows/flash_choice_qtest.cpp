// The flash vendor and type lists of the "Information" page, worked through their widgets: what a
// choice shows (type list, geometry labels, interface), which timing files it reads, and that a
// choice saved by closing the window is what the next start runs a production run with on the
// simulated station.
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <cstring>
#include <memory>

#include "Fenmora/FormBinder.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainScan.h"
#include "Fenmora/MainState.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/records/AP_FlashSet.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/PortDevInfo.h"
#include "KQLib/run/PortRunState.h"
#include "KQLib/run/RunOutcome.h"
#include "KQLib/settings/ProfileIni.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

namespace fs = std::filesystem;

namespace {

QComboBox* Combo(Main& w, const char* name) {
    return w.findChild<QComboBox*>(name);
}

QString LabelText(Main& w, int k) {
    auto* l = w.findChild<QLabel*>(QString("Flashinfo_Label%1").arg(k));
    return l ? l->text() : QString("(no label)");
}

QString FileName(const std::string& path) {
    return QString::fromStdString(fs::path(path).filename().string());
}

QString FlashName() {
    return QString::fromLatin1(
        AP_INIState.FlashUniName,
        static_cast<int>(strnlen(AP_INIState.FlashUniName, sizeof AP_INIState.FlashUniName)));
}

// The operator's pick in a list: the combo box takes the focus and the arrow keys move its item.
void Pick(QComboBox* box, int index) {
    box->setFocus();
    while (box->currentIndex() < index) QTest::keyClick(box, Qt::Key_Down);
    while (box->currentIndex() > index) QTest::keyClick(box, Qt::Key_Up);
}

// The engineering access code opens the vendor and type lists, as it does for an engineer.
void OpenTheLists(Main& w, TestStation& station) {
    station.prompt.QueueInput("2606");
    QTest::mouseDClick(w.settingsPages->binder().widget("ProdModalPanel"), Qt::LeftButton);
}

// The window's device scan on the simulated station; false when it found no drive.
bool ScanDrives(Main& w) {
    w.scanTimer129->stop();
    g_nPortConnectedNum = g_nKQChipConnectedNum = g_TotalPortCount = 0;
    for (_PortDevInfo& r : tbl_PortDevInfo) r = {};
    QSignalSpy applied(&w.scan(), &MainScan::scanApplied);
    w.scan().EnumUSBDevice();
    return applied.wait(20000) && g_nKQChipConnectedNum > 0;
}

// START, up to the end of its closing sequence (a refusal's included).
bool Execute(Main& w) {
    QSignalSpy ended(&w.run(), &MainRun::runEnded);
    QTest::mouseClick(w.commandBar.ExecuteButton, Qt::LeftButton);
    return !ended.isEmpty() || ended.wait(180000);
}

}  // namespace

class FlashChoiceTest : public QObject {
    Q_OBJECT

private slots:
    void aVendorAndATypePickedInTheListsApplyTheirFlashAndTiming() {
        TestStation station;
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QComboBox* vendor = Combo(w, "FlashVendorComboBox");
        QComboBox* type = Combo(w, "FlashTypeComboBox");
        QVERIFY(vendor && type);
        QVERIFY(!vendor->isEnabled());
        QCOMPARE(type->currentText(), QString("B37R06422  /  MT29F2T08EMHAF (2CE)"));
        QCOMPARE(LabelText(w, 1), QString("Type: TLC, Die/CE: 1, TotalBlock: 2048"));
        QCOMPARE(LabelText(w, 3), QString("LDPC RATE3"));
        QVERIFY(!Combo(w, "PlaneComboBox")->isEnabled());  // shows the flash type's planes only
        OpenTheLists(w, station);
        QVERIFY(vendor->isEnabled() && type->isEnabled());

        // Toshiba: its one type is chosen with it.
        Pick(vendor, 1);
        QCOMPARE(vendor->currentText(), QString("Toshiba"));
        QCOMPARE(type->count(), 1);
        QCOMPARE(type->currentText(), QString("TH58M0801  /  TH58TFT0DDLBA8H (1CE)"));
        QCOMPARE(FlashName(), QString("TH58M0801"));
        QCOMPARE(LabelText(w, 1), QString("Type: MLC, Die/CE: 2, TotalBlock: 4096"));
        QCOMPARE(LabelText(w, 2), QString("BlockPage: 256, PageSize: 16384"));
        QCOMPARE(LabelText(w, 4), QString("GPIO:00"));
        QCOMPARE(Combo(w, "FIComboBox")->currentText(), QString("Toggle 2.0"));
        QCOMPARE(FileName(w.settings.m_sInitTmcFile), QString("TMC_TGL2.ini"));
        QCOMPARE(FileName(w.settings.m_sBestTmcFile), QString("TMC_TGL2.ini"));

        // Micron, then its second type.
        Pick(vendor, 0);
        QCOMPARE(type->count(), 2);
        QCOMPARE(FlashName(), QString("B37R06422"));
        Pick(type, 1);
        QCOMPARE(FlashName(), QString("B27B04421"));
        QCOMPARE(vendor->currentIndex(), 0);
        QCOMPARE(type->currentText(), QString("B27B04421  /  MT29F1T08EEHAF (1CE)"));
        QCOMPARE(LabelText(w, 1), QString("Type: TLC, Die/CE: 1, TotalBlock: 1008"));
        QCOMPARE(Combo(w, "FIComboBox")->currentText(), QString("ONFI 3.0"));
        QCOMPARE(FileName(w.settings.m_sInitTmcFile), QString("TMC_LGC.ini"));
        QCOMPARE(FileName(w.settings.m_sBestTmcFile), QString("TMC_ONFI3.ini"));
        for (const platform::ScriptedPrompt::Shown& s : station.prompt.shown())
            QVERIFY2(s.text.find("flash type") == std::string::npos, s.text.c_str());
    }

    // A settings file naming a flash type the list does not hold: said at the start, the lists show
    // no choice, START refuses, and the file keeps the name.
    void anUnknownFlashNameIsReportedAndRefusesTheRun() {
        TestStation station;
        station.SetSetting("FlashSetting", "FlashUniName", "ZZ1234");
        const auto sim = LoadSimStation(station.folder() / "SimStation.txt");
        QVERIFY(sim);
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const std::string said =
            "The flash type \"ZZ1234\" is not in the flash list! Please choose a flash type.";
        auto count = [&] {
            int n = 0;
            for (const auto& s : station.prompt.shown()) n += s.text == said;
            return n;
        };
        QCOMPARE(count(), 1);
        QCOMPARE(Combo(w, "FlashVendorComboBox")->currentIndex(), -1);
        QCOMPARE(Combo(w, "FlashTypeComboBox")->count(), 0);
        QVERIFY(ScanDrives(w));
        QVERIFY(Execute(w));
        QCOMPARE(count(), 2);  // the refusal
        QVERIFY(!fs::exists(station.folder() / "log") ||
                ExecutionLogLines(station.folder() / "log", "MPT_").empty());
        QVERIFY(w.SaveMPTINI());
        QCOMPARE(
            QString::fromStdString(
                ProfileIni(station.settingsFile().string()).ReadString("FlashSetting", "FlashUniName", "")),
            QString("ZZ1234"));
    }

    // The seam from the lists to the drives: a choice made in the window and saved by closing it is
    // what a new window reads, with its timing files, and an MPT run with it passes on every drive
    // of the sample station.
    void aChoiceSavedIsWhatTheNextStartRunsWith() {
        TestStation station;
        // The station starts on a flash type its drives do not carry.
        station.SetSetting("FlashSetting", "FlashUniName", "TH58M0801");
        const auto sim = LoadSimStation(station.folder() / "SimStation.txt");
        QVERIFY(sim);
        {
            Main first;
            first.show();
            QVERIFY(QTest::qWaitForWindowExposed(&first));
            QCOMPARE(FileName(first.settings.m_sBestTmcFile), QString("TMC_TGL2.ini"));
            OpenTheLists(first, station);
            Pick(Combo(first, "FlashVendorComboBox"), 0);
            QCOMPARE(FlashName(), QString("B37R06422"));
            first.close();
        }
        const ProfileIni saved(station.settingsFile().string());
        QCOMPARE(QString::fromStdString(saved.ReadString("FlashSetting", "FlashUniName", "")),
                 QString("B37R06422"));

        AP_INIState = {};
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(FlashName(), QString("B37R06422"));
        QCOMPARE(Combo(w, "FlashTypeComboBox")->currentText(), QString("B37R06422  /  MT29F2T08EMHAF (2CE)"));
        QCOMPARE(LabelText(w, 1), QString("Type: TLC, Die/CE: 1, TotalBlock: 2048"));
        QCOMPARE(FileName(w.settings.m_sInitTmcFile), QString("TMC_LGC.ini"));
        QCOMPARE(FileName(w.settings.m_sBestTmcFile), QString("TMC_ONFI3.ini"));
        QCOMPARE(int(AP_INIState.BestTMCInterface), 2);

        QVERIFY(ScanDrives(w));
        QVERIFY(Execute(w));
        QCOMPARE(int(w.run().lastResults().size()), int(g_nKQChipConnectedNum));
        for (const MainRun::PortResult& r : w.run().lastResults())
            QVERIFY2(r.state == kExecPass,
                     qPrintable(QString::fromStdString(PortResultLine(r.port, r.state, r.errorCode))));
    }
};

QTEST_MAIN(FlashChoiceTest)
#include "flash_choice_qtest.moc"
