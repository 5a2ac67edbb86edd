// The settings pages of the main window: every settings control has its widget, the widgets
// follow the form (without firing their handlers) and the operator's input reaches the records.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QTabWidget>
#include <QtTest>

#include "Fenmora/FormBinder.h"
#include "Fenmora/Main.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/ProfileIni.h"
#include "windows/WindowTestSupport.h"

class SettingsPagesTest : public QObject {
    Q_OBJECT

private slots:
    void everySettingsControlHasItsWidget() {
        TestStation station;
        Main w;
        QVERIFY(w.settingsPages);
        const auto& unbound = w.settingsPages->binder().unbound();
        QVERIFY2(unbound.empty(), unbound.empty() ? "" : unbound.front().c_str());
        QCOMPARE(w.findChildren<QWidget*>("PureTLC_CB").size(), 1);
        QCOMPARE(w.settingsPages->TestPageControl->count(), 4);
        QCOMPARE(w.settingsPages->TestPageControl->tabText(1), QString("QC"));
    }

    void theWidgetsShowTheRecordsWithoutFiringTheirHandlers() {
        TestStation station;
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* box = w.findChild<QCheckBox*>("PureTLC_CB");
        auto* edit = w.findChild<QLineEdit*>("Sweep_Loop_LE");
        auto* group = w.findChild<QGroupBox*>("PFormatRadioGroup");
        QVERIFY(box && edit && group);
        int toggles = 0;
        connect(box, &QCheckBox::toggled, this, [&] { ++toggles; });
        AP_INIState.PureTLC = !box->isChecked();
        AP_INIState.CacheTestLoop = 4321;
        AP_INIState.EnFactoryBad = 0, AP_INIState.EnEraseSearch = 1;
        w.UpdateStruct2UI();
        QCOMPARE(box->isChecked(), AP_INIState.PureTLC != 0);
        QCOMPARE(toggles, 0);
        QCOMPARE(edit->text(), QString("4321"));
        auto* erase = group->findChild<QRadioButton*>("PFormatRadioGroup_2");
        QVERIFY(erase && erase->isChecked());
        QVERIFY(!w.findChild<QWidget*>("SNLengthSpinEdit")->isVisibleTo(&w));
    }

    void theOperatorsInputReachesTheRecordsOnlyWhenItParses() {
        TestStation station;
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui.SettingPageControl->setCurrentIndex(4);  // "SORT Setting"
        auto* edit = w.findChild<QLineEdit*>("RDT_Read_Loop_LabE");
        auto* spi = w.findChild<QGroupBox*>("SortingMode_RG")->findChild<QRadioButton*>("SortingMode_RG_2");
        QVERIFY(edit && spi);
        edit->selectAll();
        QTest::keyClicks(edit, "77");
        spi->click();
        QVERIFY(w.UpdateUI2Struct());
        QCOMPARE(AP_RDT_Param.ReadLoop, 77);
        QCOMPARE(AP_RDT_Param.RunSortingMode, 6);

        edit->selectAll();
        QTest::keyClicks(edit, "7x");
        const size_t shown = station.prompt.shown().size();
        QVERIFY(!w.UpdateUI2Struct());
        QCOMPARE(AP_RDT_Param.ReadLoop, 77);
        QVERIFY(station.prompt.shown().size() > shown);
        QVERIFY(QString::fromStdString(station.prompt.shown().back().text).contains("RDT_Read_Loop_LabE"));
    }

    void closingSavesWhatTheOperatorSet() {
        TestStation station;
        {
            Main w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            auto* model = w.findChild<QLineEdit*>("ModelNumLabeledEdit");
            QVERIFY(model);
            model->selectAll();
            QTest::keyClicks(model, "STATION MODEL 7");
            w.close();
        }
        const ProfileIni saved(station.settingsFile().string());
        QCOMPARE(saved.ReadString("DeviceSetting", "ModelNum", ""), std::string("STATION MODEL 7"));
    }
};

QTEST_MAIN(SettingsPagesTest)
#include "settings_pages_qtest.moc"
