// The settings pages of the main window: every settings control has its widget, the widgets
// follow the form (without firing their handlers) and the operator's input reaches the records.
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtTest>
#include <climits>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "Fenmora/AnalysisPage.h"
#include "Fenmora/DieMapPage.h"
#include "Fenmora/FormBinder.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainState.h"
#include "Fenmora/SettingsEditingView.h"
#include "Fenmora/SettingsFileCommands.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/forms/FormModel.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/records/AP_RDT_Param.h"
#include "KQLib/settings/MainSettings.h"
#include "KQLib/settings/ProfileIni.h"
#include "windows/WindowTestSupport.h"

namespace {

// The widgets a page lays out (not the inner parts of a scroll area, a list or a tab widget).
bool IsLaidOutControl(const QWidget* w) {
    for (const char* kind :
         {"QGroupBox", "QCheckBox", "QRadioButton", "QLineEdit", "QComboBox", "QPushButton", "QLabel",
          "QListWidget", "QToolButton", "QTabWidget", "QScrollArea", "Panel"})
        if (w->inherits(kind)) return true;
    return false;
}

}  // namespace

class SettingsPagesTest : public QObject {
    Q_OBJECT

private slots:
    void everySettingsControlHasItsWidget() {
        TestStation station;
        Main w;
        QVERIFY(w.settingsPages);
        const auto& unbound = w.settingsPages->binder().unbound();
        QVERIFY2(unbound.empty(), unbound.empty() ? "" : unbound.front().c_str());
        // The pages bind from the names they indexed while building: each control gets the widget
        // that a lookup by its name in the whole window finds.
        for (const ControlState& c : w.settingsPages->form().model().Controls())
            QVERIFY2(w.settingsPages->binder().widget(c.name) ==
                         w.findChild<QWidget*>(QString::fromStdString(c.name)),
                     c.name.c_str());
        QCOMPARE(w.findChildren<QWidget*>("PureTLC_CB").size(), 1);
        QCOMPARE(w.settingsPages->TestPageControl->count(), 4);
        QCOMPARE(w.settingsPages->TestPageControl->tabText(1), QString("QC"));
    }

    // A form row's title is shown and enabled with its field, wherever the field stands: alone
    // in the row, in a row widget beside a count, in a form nested in another layout, in a group
    // box's form below forms of other widgets, with the field's siblings holding forms of their own.
    void aRowTitleFollowsItsFieldInEveryPlacing() {
        QWidget root;
        auto* outer = new QVBoxLayout(&root);
        auto* top = new QFormLayout;
        outer->addLayout(top);  // a form nested in the root's layout
        auto* alone = new QLineEdit;
        top->addRow("Alone:", alone);
        auto* pair = new QWidget;
        auto* pairRow = new QHBoxLayout(pair);
        auto* paired = new QLineEdit;
        pairRow->addWidget(paired);
        pairRow->addWidget(new QLabel("(10)"));
        top->addRow("Paired:", pair);
        auto* box = new QGroupBox("Box");
        outer->addWidget(box);
        auto* boxForm = new QFormLayout(box);
        auto* inBox = new QComboBox;
        boxForm->addRow("In box:", inBox);
        auto* sibling = new QWidget(box);  // a widget beside the field with a form of its own
        boxForm->addRow(sibling);
        auto* siblingForm = new QFormLayout(sibling);
        auto* deeper = new QLineEdit;
        siblingForm->addRow("Deeper:", deeper);
        const std::vector<std::pair<QWidget*, const char*>> fields = {
            {alone, "Alone"}, {paired, "Paired"}, {inBox, "InBox"}, {deeper, "Deeper"}};
        FormModel model;
        for (auto& [field, name] : fields) {
            field->setObjectName(name);
            model.Add(
                Control(name, qobject_cast<QComboBox*>(field) ? ControlKind::ComboBox : ControlKind::Edit));
        }
        FormBinder binder(model, &root);
        QVERIFY(binder.unbound().empty());
        root.show();
        const auto titleOf = [&](QWidget* field) {
            for (auto* form : root.findChildren<QFormLayout*>())
                for (QWidget* f : {field, field->parentWidget()})
                    if (QWidget* title = form->labelForField(f)) return title;
            return static_cast<QWidget*>(nullptr);
        };
        for (auto& [field, name] : fields) {
            QWidget* title = titleOf(field);
            QVERIFY2(title, name);
            for (const bool visible : {false, true}) {
                model.SetVisible(name, visible);
                QVERIFY2(title->isHidden() == !visible, name);
                // The other rows keep their titles.
                for (auto& [other, otherName] : fields)
                    if (other != field) QVERIFY2(!titleOf(other)->isHidden(), otherName);
            }
            for (const bool enabled : {false, true}) {
                model.SetEnabled(name, enabled);
                QVERIFY2(title->isEnabled() == enabled, name);
            }
        }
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

    // The tool mode chosen in the window, mode after mode and back: the radio group and the test
    // items stay in reach beside whatever test page the mode shows, and each mode lists its own.
    void theToolModeIsChosenAndChosenBackFromTheWindow() {
        TestStation station;
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        AP_INIState.EnToolType = 0x1F;
        AP_INIState.EnPPID = 0;
        AP_INIState.EnSMARTCheck = 0;
        w.UpdateStruct2UI();
        w.ui.SettingPageControl->setCurrentWidget(w.ui.pages[2]);
        auto* modes = w.findChild<QGroupBox*>("ToolType_RG");
        auto* list = w.findChild<QListWidget*>("FunCheckListBox");
        QVERIFY(modes && list);
        QVERIFY(!w.settingsPages->TestPageControl->isAncestorOf(modes));
        QVERIFY(!w.settingsPages->TestPageControl->isAncestorOf(list));
        struct Step {
            int tool;
            int items;
            const char* first;
            const char* page;
        };
        const Step steps[] = {{2, 16, "Model Number", "QC"},
                              {3, 3, "Clear SMART Info", "MDI"},
                              {4, 0, "", "Updater"},
                              {0, 5, "SSD Module Test", "MP/SORT"},
                              {1, 4, "SSD Module Test", "MP/SORT"},
                              {0, 5, "SSD Module Test", "MP/SORT"}};
        for (const Step& s : steps) {
            auto* button = modes->findChild<QRadioButton*>(QString("ToolType_RG_%1").arg(s.tool));
            QVERIFY(button);
            QVERIFY2(button->isVisible() && button->isEnabled(), qPrintable(button->text()));
            button->click();
            QCOMPARE(int(AP_INIState.ToolMode), s.tool);
            QVERIFY(modes->isVisible() && modes->isEnabled());
            QVERIFY(list->isVisible() && list->isEnabled());
            QCOMPARE(list->count(), s.items);
            if (s.items) QCOMPARE(list->item(0)->text(), QString(s.first));
            QTabWidget* tests = w.settingsPages->TestPageControl;
            QCOMPARE(tests->tabText(tests->currentIndex()), QString(s.page));
            // The first item can be checked in every mode that lists one.
            if (s.items) {
                QListWidgetItem* item = list->item(0);
                const bool was = item->checkState() == Qt::Checked;
                item->setCheckState(was ? Qt::Unchecked : Qt::Checked);
                QCOMPARE(w.settingsPages->form().model()["FunCheckListBox"].itemChecked[0], !was);
            }
        }
    }

    // The die boxes lie inside the die map, so that the lock that disables the map disables
    // them; a die changed and changed back leaves the map saved.
    void theLockReachesTheDieBoxesAndAMapChangedBackIsSaved() {
        TestStation station;
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QGroupBox* map = w.ui.Unbalance_GB;
        int present = 0;
        for (int ch = 0; ch < 4; ++ch)
            for (int ce = 0; ce < 8; ++ce) {
                QCheckBox* die = w.m_DieRemapCheckBox[ch][ce];
                QVERIFY(map->isAncestorOf(die));
                present += die->isEnabled();
            }
        QVERIFY(present > 0);
        QCheckBox* die = w.m_DieRemapCheckBox[1][0];
        QVERIFY(die->isEnabled() && die->isChecked());
        die->click();
        QCOMPARE(int(g_bDieRemapDirty), 1);
        die->click();
        QCOMPARE(int(g_bDieRemapDirty), 0);

        w.settingsEditing->LockSpeedButton->click();
        QVERIFY(g_bSettingLock == 0);
        QVERIFY(!map->isEnabled());
        for (int ch = 0; ch < 4; ++ch)
            for (int ce = 0; ce < 8; ++ce) QVERIFY(!w.m_DieRemapCheckBox[ch][ce]->isEnabled());
        for (QPushButton* b : w.dieMapPage->AllCE_C) QVERIFY(!b->isEnabled());
        QVERIFY(!w.dieMapPage->DieRemap_Save_Btn->isEnabled());
        g_bSettingLock = 1;
    }

    // The controls a tool mode hides stay hidden whatever the lock does and however the mode was
    // reached: chosen with a click (unlocked, then locked or not), set by the settings file at
    // start (locked or not), chosen after a lock and an unlock, or set by a settings file loaded
    // while locked. The die map ("Unbalance_GB") is hidden exactly in MDI, and every widget's
    // visibility is its control's in the form. A mode set at start needs a window of its own; the
    // ways that reach a mode in a window that is open reach each of the five in turn in one window
    // (the first from the mode the window opened with, the others from the one before).
    void theModesHiddenControlsStayHiddenWhateverTheLock_data() {
        QTest::addColumn<QList<int>>("tools");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QString>("way");
        const char* modes[] = {"MPT", "SORT", "QC", "MDI", "Updater"};
        // The rewrite program shows none of the test pages; it keeps the mode of its settings.
        for (const bool rewrite : {true, false})
            for (int tool = 0; tool < 5; ++tool)
                for (const bool locked : {false, true})
                    QTest::addRow("%s %s saved%s", modes[tool], locked ? "locked" : "unlocked",
                                  rewrite ? ", rewrite" : "")
                        << QList<int>{tool} << locked << QString(rewrite ? "saved-rewrite" : "saved");
        const QList<int> everyMode = {0, 1, 2, 3, 4};
        QTest::addRow("every mode, unlocked, click") << everyMode << false << QString("click");
        QTest::addRow("every mode, locked, click") << everyMode << true << QString("click");
        QTest::addRow("every mode, unlocked, lock-unlock-click")
            << everyMode << false << QString("lock-unlock-click");
        QTest::addRow("every mode, locked, load-while-locked")
            << everyMode << true << QString("load-while-locked");
    }
    void theModesHiddenControlsStayHiddenWhateverTheLock() {
        QFETCH(QList<int>, tools);
        QFETCH(bool, locked);
        QFETCH(QString, way);
        g_bSettingLock = 1;
        TestStation station;
        station.SetSetting("Setting", "EnToolType", "0x1F");
        const bool saved = way.startsWith("saved");
        if (way == "saved-rewrite") SetProgramVariant(ProgramVariant::Rewrite);
        if (saved) {
            station.SetSetting("Setting", "ToolMode", std::to_string(tools.front()));
            station.SetSetting("Setting", "MPVersion", locked ? "1" : "0");
        }
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QToolButton* lockButton = w.settingsEditing->LockSpeedButton;
        // The lock button as an operator uses it: unlocking asks for the password.
        const auto lockOrUnlock = [&] {
            if (g_bSettingLock == 0) station.prompt.QueueInput("relbo");
            lockButton->click();
        };
        for (const int tool : tools) {
            if (tools.size() > 1) qInfo("tool mode %d", tool);
            auto choose = [&] {
                auto* button = w.findChild<QRadioButton*>(QString("ToolType_RG_%1").arg(tool));
                QVERIFY(button && button->isEnabled());
                button->click();
            };
            if (way == "click") {
                if (g_bSettingLock == 0) lockOrUnlock();  // the mode before left it locked
                choose();
                if (locked) lockOrUnlock();
            } else if (way == "lock-unlock-click") {
                if (g_bSettingLock != 0) lockOrUnlock();
                lockOrUnlock();
                QCOMPARE(g_bSettingLock, u8{1});
                choose();
            } else if (way == "load-while-locked") {
                if (g_bSettingLock != 0) lockOrUnlock();
                const auto other = station.folder() / ("Other" + std::to_string(tool) + ".ini");
                std::filesystem::copy_file(station.settingsFile(), other);
                ProfileIni file(other.string());
                file.WriteString("Setting", "ToolMode", std::to_string(tool));
                QVERIFY(file.Save());
                w.settingsFile->chooseFile = [&](const FileDialogSetup&) { return other.string(); };
                w.settings.LoadINIClick();
            }
            QCOMPARE(int(AP_INIState.ToolMode), tool);
            QCOMPARE(g_bSettingLock == 0, locked);
            QCOMPARE(lockButton->isChecked(), locked);

            FormModel& m = w.settingsPages->form().model();
            QWidget* setPage = w.ui.pages[2];
            w.ui.SettingPageControl->setCurrentWidget(setPage);
            QCoreApplication::processEvents();
            const bool mdi = tool == 3, mptOrSort = tool <= 1;
            QGroupBox* map = w.ui.Unbalance_GB;
            QWidget* mapPage = w.settingsPages->TestPageControl->widget(2);  // "MDI" / "Device Setting"
            if (mdi || mptOrSort) {
                QCOMPARE(m["Unbalance_GB"].visible, !mdi);
                QCOMPARE(map->isVisibleTo(mapPage), !mdi);
                QCOMPARE(m["Del_Partition_CB"].visible, !mdi);
                for (const char* c : {"MDI_MN_CB", "MDI_FWV_CB", "MDI_SN_CB", "MDI_WWN_CB"})
                    QCOMPARE(m[c].visible, mdi);
            }
            QCOMPARE(map->isEnabled(), !locked);
            // Nothing in the window shows or hides a control behind the form's back.
            for (const ControlState& c : m.Controls()) {
                QWidget* widget = w.settingsPages->binder().widget(c.name);
                if (widget) QVERIFY2(widget->isHidden() == !c.visible, c.name.c_str());
            }
            // And a later lock or unlock keeps it so.
            lockOrUnlock();
            QCOMPARE(g_bSettingLock == 0, !locked);
            if (mdi) QVERIFY(!map->isVisibleTo(mapPage));
            for (const ControlState& c : m.Controls()) {
                QWidget* widget = w.settingsPages->binder().widget(c.name);
                if (widget) QVERIFY2(widget->isHidden() == !c.visible, c.name.c_str());
            }
        }
        g_bSettingLock = 1;
    }

    // "Save" of the group "Die Group" on "Analysis Result " is the die map's Save in Fenmora, and
    // bound to nothing in the rewrite program.
    void theDieGroupsSaveIsTheDieMapsSave() {
        for (const bool rewrite : {false, true}) {
            TestStation station;
            if (rewrite) SetProgramVariant(ProgramVariant::Rewrite);
            Main w;
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QPushButton* save = w.analysisPage->ui.DieGroupSave_Btn;
            QVERIFY(save);
            QCOMPARE(save->text(), QString("Save"));
            QCOMPARE(w.analysisPage->ui.DieGroup_GB->title(), QString("Die Group"));
            QVERIFY(w.ui.pages[8]->isAncestorOf(save));
            w.m_DieRemapCheckBox[1][0]->click();
            QCOMPARE(int(g_bDieRemapDirty), 1);
            save->click();
            QCOMPARE(int(g_bDieRemapDirty), rewrite ? 1 : 0);
            g_bDieRemapDirty = 0;
            SetProgramVariant(ProgramVariant::Fenmora);
        }
    }

    // Every settings page and test page: no two widgets side by side cover each other, the test
    // pages take the window's width, and a count label stands beside the field it counts.
    void nothingOverlapsAndThePagesUseTheWindowsWidth() {
        TestStation station;
        Main w;
        w.resize(1400, 900);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTabWidget* pages = w.ui.SettingPageControl;
        QTabWidget* tests = w.settingsPages->TestPageControl;
        auto check = [&](QWidget* page, const QString& where) {
            QList<QWidget*> parents = page->findChildren<QWidget*>();
            parents.prepend(page);
            for (QWidget* parent : parents) {
                if (!IsLaidOutControl(parent) && !parent->inherits("QScrollArea") &&
                    parent->metaObject()->className() != QByteArray("QWidget"))
                    continue;
                QList<QWidget*> kids;
                for (QWidget* k : parent->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                    if (k->isVisible() && IsLaidOutControl(k)) kids.push_back(k);
                for (int i = 0; i < kids.size(); ++i)
                    for (int j = i + 1; j < kids.size(); ++j)
                        QVERIFY2(
                            !kids[i]->geometry().intersects(kids[j]->geometry()),
                            qPrintable(where + ": " + kids[i]->objectName() + " " +
                                       kids[i]->metaObject()->className() + " / " + kids[j]->objectName() +
                                       " " + kids[j]->metaObject()->className()));
            }
        };
        for (int i = 0; i < pages->count(); ++i) {
            if (i == 1 || i == 5 || i == 8) continue;  // the port rows, the log, the results
            pages->setTabVisible(i, true);
            pages->setCurrentIndex(i);
            QCoreApplication::processEvents();
            if (pages->widget(i) != w.ui.pages[2]) {
                check(pages->widget(i), pages->tabText(i));
                continue;
            }
            for (int k = 0; k < tests->count(); ++k) {
                tests->setTabVisible(k, true);
                tests->setCurrentIndex(k);
                QCoreApplication::processEvents();
                check(pages->widget(i), tests->tabText(k));
            }
        }
        QVERIFY2(tests->width() > 1000, qPrintable(QString::number(tests->width())));
        for (QWidget* page : {tests->widget(0), tests->widget(1), tests->widget(2)})
            QVERIFY2(page->width() > 1000, qPrintable(page->objectName()));

        tests->setCurrentIndex(2);
        QCoreApplication::processEvents();
        const std::pair<const char*, const char*> counts[] = {
            {"SerialNumLabeledEdit", "startSN_count_lab"},
            {"SerialNum_StringEdit", "mask_count_lab"},
            {"End_SerialNumLabeledEdit", "endSN_count_lab"}};
        for (const auto& [field, count] : counts) {
            QWidget* f = w.findChild<QWidget*>(field);
            QWidget* c = w.findChild<QWidget*>(count);
            QVERIFY(f && c);
            const QRect fr(f->mapTo(&w, QPoint()), f->size()), cr(c->mapTo(&w, QPoint()), c->size());
            QVERIFY2(cr.left() >= fr.right() && cr.center().y() >= fr.top() && cr.center().y() <= fr.bottom(),
                     count);
        }
    }

    // " Customized Parameter" opens the seven SATA PHY edits: closed from the first showing on the
    // sample station (where it is unchecked), open once it is checked, and what is then typed is
    // what the saved file holds.
    void theSataValuesAreOpenExactlyWhileCustomised() {
        TestStation station;
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.ui.SettingPageControl->setTabVisible(3, true);
        w.ui.SettingPageControl->setCurrentIndex(3);  // "SYS Setting"
        auto* custom = w.findChild<QCheckBox*>("SATA_Para_CB");
        const char* edits[] = {"G1_Emphasis_LabE",  "G1_Amplitude_LabE", "G2_Emphasis_LabE",
                               "G2_Amplitude_LabE", "G3_Emphasis_LabE",  "G3_Amplitude_LabE",
                               "EQ_Step_LE"};
        QVERIFY(custom && !custom->isChecked());
        for (const char* e : edits) QVERIFY2(!w.findChild<QLineEdit*>(e)->isEnabled(), e);
        auto* g1 = w.findChild<QLineEdit*>("G1_Emphasis_LabE");
        QTest::keyClicks(g1, "ABCD");  // a closed edit takes nothing
        QCOMPARE(g1->text(), QString("00000000"));

        custom->click();
        for (const char* e : edits) QVERIFY2(w.findChild<QLineEdit*>(e)->isEnabled(), e);
        g1->selectAll();
        QTest::keyClicks(g1, "0000ABCD");
        QVERIFY(w.UpdateUI2Struct());
        QVERIFY(w.SaveMPTINI());
        const ProfileIni saved(station.settingsFile().string());
        QCOMPARE(std::stoul(saved.ReadString("FwSetting", "G1_Emphasis", ""), nullptr, 16), 0xABCDul);
        QCOMPARE(std::stoul(saved.ReadString("FwSetting", "SATAParaCus", ""), nullptr, 0), 1ul);

        // Unchecked again: closed, and the connector's preset shown and kept.
        custom->click();
        QVERIFY(!g1->isEnabled());
        QCOMPARE(g1->text(), QString("00000000"));
        QCOMPARE(AP_INIState.G1_Emphasis, 0u);
    }

    // What an operator reads whole: the flash type with its CE count, every item of the longest
    // test list (QC's, with "Check PPID") without scrolling, and pages whose columns are filled
    // evenly (no column runs on while another stands empty).
    void theFlashTypeTheTestItemsAndTheColumnsShowWhole() {
        TestStation station;
        station.SetSetting("Setting", "EnPPID", "1");
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        auto* type = w.findChild<QComboBox*>("FlashTypeComboBox");
        QVERIFY(type && type->currentText().endsWith("CE)"));
        QStyleOptionComboBox opt;
        opt.initFrom(type);
        const QRect field =
            type->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, type);
        QVERIFY2(type->fontMetrics().horizontalAdvance(type->currentText()) <= field.width(),
                 qPrintable(type->currentText()));

        w.ui.SettingPageControl->setCurrentWidget(w.ui.pages[2]);
        w.findChild<QRadioButton*>("ToolType_RG_2")->click();  // QC
        QCoreApplication::processEvents();
        auto* list = w.findChild<QListWidget*>("FunCheckListBox");
        QCOMPARE(list->count(), 17);
        QCOMPARE(list->verticalScrollBar()->maximum(), 0);
        const QRect last = list->visualItemRect(list->item(list->count() - 1));
        QVERIFY(list->viewport()->rect().contains(last));
        QVERIFY(list->isVisible());

        QTabWidget* pages = w.ui.SettingPageControl;
        QTabWidget* tests = w.settingsPages->TestPageControl;
        // (The MDI page is left out: the tool mode shows and hides its switches.)
        for (const char* page : {"SYS Setting", "SORT Setting", "RD Setting", "Disable", "Unused UI",
                                 "Device Set/Test/MP/SORT", "Device Set/Test/QC"}) {
            auto* content = w.findChild<QWidget*>(QString("SettingsContent_") + page);
            QVERIFY2(content, page);
            for (int i = 0; i < pages->count(); ++i) pages->setTabVisible(i, true);
            for (int k = 0; k < tests->count(); ++k) tests->setTabVisible(k, true);
            for (QWidget* p = content; p; p = p->parentWidget()) {
                if (auto* t = qobject_cast<QTabWidget*>(p->parentWidget() ? p->parentWidget()->parentWidget()
                                                                          : nullptr))
                    t->setCurrentWidget(p);
            }
            QCoreApplication::processEvents();
            // The columns: the content's visible children side by side, without those across the page.
            std::map<int, std::pair<int, int>> columns;  // left -> height, tallest child
            for (QWidget* c : content->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                if (!c->isVisible() || c->width() > content->width() / 2) continue;
                auto& [height, tallest] = columns[c->x()];
                height += c->height();
                tallest = std::max(tallest, c->height());
            }
            if (columns.size() < 2) continue;
            int low = INT_MAX, high = 0, tallest = 0;
            for (const auto& [x, col] : columns) {
                low = std::min(low, col.first);
                high = std::max(high, col.first);
                tallest = std::max(tallest, col.second);
            }
            QVERIFY2(high - low <= tallest + 40,
                     qPrintable(QString("%1: columns of %2 to %3 pixels").arg(page).arg(low).arg(high)));
        }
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
