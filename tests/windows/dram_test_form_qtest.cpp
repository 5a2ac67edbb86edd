// "Assign Pattern" and "Test Sequence Setting" on the main window over the sample station: the
// button opens the dialog modally, the operator picks a folder, checks patterns and a mode, a
// refused Done keeps the dialog open and the stored choice whole, Done stores, Cancel drops, and a
// settings save and reload neither writes the choice nor loses it.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QtTest>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "Fenmora/DramTestForm.h"
#include "Fenmora/Main.h"
#include "Fenmora/SettingsEditingView.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/MainSettings.h"
#include "windows/WindowTestSupport.h"

namespace fs = std::filesystem;

namespace {

QStringList CheckedBoxes(const DramTestForm& d) {
    QStringList out;
    for (QCheckBox* b : d.ui.patternBoxes)
        if (b->isChecked()) out << b->toolTip();
    return out;
}

QCheckBox* BoxOf(const DramTestForm& d, const QString& name) {
    for (QCheckBox* b : d.ui.patternBoxes)
        if (b->toolTip() == name) return b;
    return nullptr;
}

void Type(QLineEdit* e, const QString& text) {
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
}

}  // namespace

class DramTestFormTest : public QObject {
    Q_OBJECT

private slots:
    void assignPatternOpensTheDialogAndDoneStoresTheChoice() {
        TestStation station;
        const fs::path patterns = station.folder() / "DRAMPAT";
        fs::create_directories(patterns);
        for (const char* n : {"P01.pat", "P02.pat", "P03.pat"}) std::ofstream(patterns / n) << "pattern";
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* button = w.findChild<QPushButton*>("RDTDramTestBn");
        QVERIFY(button);
        QCOMPARE(button->text(), QString("Assign Pattern"));
        QCOMPARE(button->parentWidget(), w.ui.pages[9]);
        DramTestForm& d = *w.dramTestForm;
        QVERIFY(!d.isVisible());

        button->click();
        QTRY_VERIFY(d.isVisible());
        QVERIFY(d.isModal());
        QCOMPARE(d.windowTitle(), QString("Test Sequence Setting"));
        QCOMPARE(d.size(), QSize(722, 570));
        QVERIFY(d.ui.NormalBtn->isChecked());

        // The folder list starts in the program folder; Enter on a folder (as a double click) opens it.
        QListWidget* folders = d.ui.DirectoryListBox1;
        const QList<QListWidgetItem*> found = folders->findItems("DRAMPAT", Qt::MatchEndsWith);
        QCOMPARE(found.size(), 1);
        folders->setCurrentItem(found[0]);
        QTest::keyClick(folders, Qt::Key_Return);
        QTRY_COMPARE(d.ui.patternBoxes.size(), size_t(3));
        QVERIFY(d.isVisible());  // Enter opened the folder and pressed no button
        QCOMPARE(d.ui.FileListBox1->count(), 3);
        QCOMPARE(d.ui.patternBoxes[1]->objectName(), QString("TCBX1_PatFiles"));
        QCOMPARE(d.ui.patternBoxes[1]->geometry(), QRect(176, 16, 113, 24));
        QVERIFY(!d.ui.patternBoxes[0]->isEnabled());  // Normal: the boxes rest

        QTest::mouseClick(d.ui.SetCirdeBtn, Qt::LeftButton);
        QVERIFY(d.ui.patternBoxes[0]->isEnabled());
        QTest::mouseClick(BoxOf(d, "P03.pat"), Qt::LeftButton, {}, QPoint(8, 12));
        QTest::mouseClick(BoxOf(d, "P01.pat"), Qt::LeftButton, {}, QPoint(8, 12));
        QCOMPARE(d.ui.slotLabels[0]->text(), QString("P03.pat"));
        QCOMPARE(d.ui.slotLabels[1]->text(), QString("P01.pat"));
        QCOMPARE(d.ui.Lab01->text(), QString("Selected File:(2)"));

        // Cycles past a byte: refused, the dialog stays open and nothing is stored.
        Type(d.ui.SetCirdeEdit, "300");
        QTest::mouseClick(d.ui.DreamTestDonebtn, Qt::LeftButton);
        QVERIFY(d.isVisible());
        QVERIFY(!station.prompt.shown().empty());
        QVERIFY(station.prompt.shown().back().text.find("from 0 to 255") != std::string::npos);
        QCOMPARE(AP_INIState.DramPatFolder[0], '\0');
        QCOMPARE(AP_INIState.DramPatFile[0][0], '\0');

        Type(d.ui.SetCirdeEdit, "12");
        Type(d.ui.SetMinEdit, "30");
        QTest::mouseClick(d.ui.DreamTestDonebtn, Qt::LeftButton);
        QTRY_VERIFY(!d.isVisible());
        QCOMPARE(QString(AP_INIState.DramPatFolder), QString::fromStdString(patterns.string()));
        QCOMPARE(QString(AP_INIState.DramPatFile[0]), QString("P03.pat"));
        QCOMPARE(QString(AP_INIState.DramPatFile[1]), QString("P01.pat"));
        QCOMPARE(QString(AP_INIState.DramTestMode), QString("Circle"));
        QCOMPARE(int(AP_INIState.DramTestCycles), 12);
        QCOMPARE(AP_INIState.DramTestMinutes, 30u);

        // Cancel drops a check that Done did not store; the next opening shows the stored choice.
        button->click();
        QTRY_VERIFY(d.isVisible());
        QCOMPARE(CheckedBoxes(d), (QStringList{"P01.pat", "P03.pat"}));
        QTest::mouseClick(BoxOf(d, "P02.pat"), Qt::LeftButton, {}, QPoint(8, 12));
        QTest::mouseClick(d.ui.SetMinBtn, Qt::LeftButton);
        QTest::mouseClick(d.ui.DreamTestCancelbtn, Qt::LeftButton);
        QTRY_VERIFY(!d.isVisible());
        QCOMPARE(QString(AP_INIState.DramTestMode), QString("Circle"));
        QCOMPARE(AP_INIState.DramPatFile[2][0], '\0');

        // A settings save writes no key of the choice, and a reload keeps it for the session.
        QVERIFY(w.SaveMPTINI());
        const std::string saved = station.ReadFile(station.settingsFile());
        for (const char* key : {"DramPat", "DramTestMode", "DramTestMinutes", "DramTestCycles"})
            QVERIFY2(saved.find(key) == std::string::npos, key);
        w.settings.ReadINI(station.settingsFile().string());
        button->click();
        QTRY_VERIFY(d.isVisible());
        QCOMPARE(CheckedBoxes(d), (QStringList{"P01.pat", "P03.pat"}));
        QCOMPARE(d.ui.slotLabels[0]->text(), QString("P03.pat"));
        QVERIFY(d.ui.SetCirdeBtn->isChecked());
        QCOMPARE(d.ui.SetCirdeEdit->text(), QString("12"));
        QCOMPARE(d.ui.SetMinEdit->text(), QString("30"));
        d.ui.DreamTestCancelbtn->click();
        QTRY_VERIFY(!d.isVisible());
    }

    // Always offered, but the settings lock takes its page away with the others.
    void theSettingsLockRestsTheButton() {
        g_bSettingLock = 1;
        TestStation station;
        Main w;
        auto* button = w.findChild<QPushButton*>("RDTDramTestBn");
        QVERIFY(button);
        QVERIFY(button->isEnabled());
        w.settingsEditing->LockSpeedButton->click();
        QCOMPARE(g_bSettingLock, 0);
        QVERIFY(!button->isEnabled());
        g_bSettingLock = 1;
    }
};

QTEST_MAIN(DramTestFormTest)
#include "dram_test_form_qtest.moc"
