// The settings-file commands on the main window: their menu items, "INI Setting" with the INI
// tree editor's widgets over a copy of the sample station (an edit that the window's controls and
// the next save keep, the editor following the settings file in use), and the Options dialog.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QtTest>
#include <cstring>

#include "Fenmora/Controls.h"
#include "Fenmora/EngineeringMenu.h"
#include "Fenmora/IniSettingForm.h"
#include "Fenmora/Main.h"
#include "Fenmora/OptionsForm.h"
#include "Fenmora/SettingsFileCommands.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/settings/ProfileIni.h"
#include "windows/WindowTestSupport.h"

namespace {

QStringList Captions(const QMenu* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        if (a->isVisible()) out << (a->isSeparator() ? QString("-") : a->text());
    return out;
}

QTreeWidgetItem* FindKey(QTreeWidget* tree, const QString& section, const QString& key) {
    for (int s = 0; s < tree->topLevelItemCount(); ++s) {
        QTreeWidgetItem* top = tree->topLevelItem(s);
        if (top->text(0) != section) continue;
        for (int k = 0; k < top->childCount(); ++k)
            if (top->child(k)->text(0) == key) return top->child(k);
    }
    return nullptr;
}

std::string FileValue(const std::filesystem::path& file, const char* section, const char* key) {
    return ProfileIni(file.string()).ReadString(section, key, "<none>");
}

}  // namespace

class SettingsFileTest : public QObject {
    Q_OBJECT

private slots:
    void menuItemsInTheirPlaces() {
        TestStation station;
        Main w;
        const QMenu* file = qobject_cast<QMenu*>(w.ui.OpenKQVARODEini->parent());
        QVERIFY(file);
        QCOMPARE(Captions(file),
                 QStringList({"Open VARODE.ini", "Load INI", "Save INI", "-", "Open Flash.ini",
                              "Load Flash.ini", "-", "Open Log Folder", "Clear Log Files", "Exit"}));
        // "INI Setting" is the third entry of "Tools", above a separator.
        QCOMPARE(Captions(w.ui.Tools).mid(0, 4),
                 QStringList({"Options", "Erase Code Block", "INI Setting", "-"}));
        QCOMPARE(w.settingsFile->ui.INISetting->objectName(), QString("INISetting"));
    }

    void openHandsTheFileToTheDesktop() {
        TestStation station;
        Main w;
        QStringList opened;
        w.settingsFile->openFile = [&](const std::string& p) {
            opened << QString::fromStdString(p);
            return true;
        };
        w.ui.OpenKQVARODEini->trigger();
        w.settingsFile->ui.OpenFlashini->trigger();
        QCOMPARE(opened, QStringList({QString::fromStdString(station.settingsFile().string()),
                                      QString::fromStdString((station.folder() / "Flash.ini").string())}));
    }

    void iniSettingEditKeptByTheWindowAndTheNextSave() {
        TestStation station;
        Main w;
        w.show();
        w.scanTimer129->stop();
        // A record changed since the last save: the command saves before the editor shows.
        std::strcpy(AP_INIState.FirmwareVer, "FW99");
        w.settingsFile->ui.INISetting->trigger();
        QCOMPARE(FileValue(station.settingsFile(), "DeviceSetting", "FirmwareVer"), std::string("FW99"));
        IniSettingForm& f = w.settingsFile->iniSettingForm();
        QVERIFY(f.isVisible());
        QCOMPARE(f.editor().path(), station.settingsFile().string());

        QTreeWidgetItem* key = FindKey(f.INISettingTreeView, "DeviceSetting", "ModelNum");
        QVERIFY(key);
        f.INISettingTreeView->setCurrentItem(key);
        QCOMPARE(f.ItemLabel->text(), QString("DeviceSetting - ModelNum"));
        QVERIFY(f.INIValueLabeledEdit->isVisible());
        QVERIFY(!f.ApplyButton->isEnabled());
        f.INIValueLabeledEdit->selectAll();
        QTest::keyClicks(f.INIValueLabeledEdit, "EDITED");
        QVERIFY(f.ApplyButton->isEnabled());
        f.ApplyButton->click();
        QVERIFY(!f.ApplyButton->isEnabled());
        QCOMPARE(FileValue(station.settingsFile(), "DeviceSetting", "ModelNum"), std::string("EDITED"));
        // The window's control follows the file, so the copy before a save keeps the edit.
        auto* model = qobject_cast<QLineEdit*>(w.findChild<QWidget*>("ModelNumLabeledEdit"));
        QVERIFY(model);
        QCOMPARE(model->text(), QString("EDITED"));
        QVERIFY(w.UpdateUI2Struct());
        QVERIFY(w.SaveMPTINI());
        QCOMPARE(FileValue(station.settingsFile(), "DeviceSetting", "ModelNum"), std::string("EDITED"));
        f.CancelButton->click();
        QVERIFY(!f.isVisible());

        // The right button on a section disables Add and Delete; on a key it enables them.
        f.show();
        QTreeWidgetItem* section = f.INISettingTreeView->topLevelItem(0);
        f.INISettingTreeViewMouseDown(f.INISettingTreeView->visualItemRect(section).center());
        QVERIFY(!f.INISettingAdd->isEnabled());
        f.INISettingTreeViewPopupMenu->hide();
        f.INISettingTreeView->expandItem(section);
        f.INISettingTreeViewMouseDown(f.INISettingTreeView->visualItemRect(section->child(0)).center());
        QVERIFY(f.INISettingAdd->isEnabled());
        QVERIFY(f.INISettingDelete->isEnabled());
        f.INISettingTreeViewPopupMenu->hide();
        f.hide();
    }

    void theEditorFollowsTheSettingsFileInUse() {
        TestStation station;
        Main w;
        w.show();
        w.scanTimer129->stop();
        // "Save INI" chose another file: the editor shows, and adds to, that file.
        const auto other = station.folder() / "Other.ini";
        w.settingsFile->chooseSaveFile = [&](const FileDialogSetup&) { return other.string(); };
        w.settingsFile->ui.SaveINI->trigger();
        QCOMPARE(w.settings.m_sIniFile, other.string());
        IniSettingForm& f = w.settingsFile->iniSettingForm();
        QCOMPARE(f.editor().path(), station.settingsFile().string());
        w.settingsFile->ui.INISetting->trigger();
        QCOMPARE(f.editor().path(), other.string());
        QTreeWidgetItem* key = FindKey(f.INISettingTreeView, "Setting", "TimeOut");
        QVERIFY(key);
        f.INISettingTreeView->setCurrentItem(key);
        station.prompt.QueueInput("AddedKey");
        f.INISettingAdd->trigger();
        QCOMPARE(FileValue(other, "Setting", "AddedKey"), std::string(""));
        QCOMPARE(FileValue(station.settingsFile(), "Setting", "AddedKey"), std::string("<none>"));
        // The tree was built again: the new key is its section's last node.
        QVERIFY(FindKey(f.INISettingTreeView, "Setting", "AddedKey"));
        QCOMPARE(f.editor().sections()[0].keys.back(), std::string("AddedKey"));
        f.hide();
    }

    void loadIniRebuildsTheEditorsTree() {
        TestStation station;
        Main w;
        w.show();
        w.scanTimer129->stop();
        const auto other = station.folder() / "Loaded.ini";
        std::filesystem::copy_file(station.settingsFile(), other);
        {
            ProfileIni ini(other.string());
            ini.WriteString("Extra", "Only", "here");
            QVERIFY(ini.Save());
        }
        QStringList dialogs;
        w.settingsFile->chooseFile = [&](const FileDialogSetup& setup) -> std::optional<std::string> {
            dialogs << QString::fromStdString(setup.filter);
            return dialogs.size() == 1 ? (station.folder() / "Flash.ini").string() : other.string();
        };
        // The flash list is refused as a settings file; the other file is loaded into the editor.
        w.settingsFile->ui.LoadINI->trigger();
        QCOMPARE(w.settings.m_sIniFile, station.settingsFile().string());
        w.settingsFile->ui.LoadINI->trigger();
        QCOMPARE(w.settings.m_sIniFile, other.string());
        IniSettingForm& f = w.settingsFile->iniSettingForm();
        QCOMPARE(f.editor().path(), other.string());
        QVERIFY(FindKey(f.INISettingTreeView, "Extra", "Only"));
        QCOMPARE(dialogs, QStringList({"INI file(*.ini)|*.ini", "INI file(*.ini)|*.ini"}));
    }

    void optionsSavesThenShowsAnInertDialog() {
        TestStation station;
        Main w;
        w.show();
        w.scanTimer129->stop();
        std::strcpy(AP_INIState.FirmwareVer, "FW77");
        w.settingsFile->ui.Options->trigger();
        QCOMPARE(FileValue(station.settingsFile(), "DeviceSetting", "FirmwareVer"), std::string("FW77"));
        OptionsForm& o = w.settingsFile->optionsForm();
        QVERIFY(o.isVisible());
        QCOMPARE(o.windowTitle(), QString("Options"));
        QCOMPARE(o.size(), QSize(594, 371));
        // Up, with the focus in its tree (which then makes its first node current, unselected),
        // the dialog still shows the heading's first text.
        QVERIFY(QTest::qWaitForWindowExposed(&o));
        o.activateWindow();
        o.OptionsTreeView->setFocus(Qt::TabFocusReason);
        QTest::qWait(50);
        QVERIFY(o.OptionsTreeView->currentItem());
        QCOMPARE(o.OptionsLabel->text(), QString("Ebvironment Options"));
        QVERIFY(!o.ApplyButton->isEnabled());

        QTreeWidgetItem* child = o.OptionsTreeView->topLevelItem(0)->child(0);
        o.OptionsTreeView->setCurrentItem(child);
        QCOMPARE(o.OptionsLabel->text(), QString("Environment Options - Background Text/Color"));
        QCOMPARE(o.OptionsPageControl->currentWidget()->objectName(), QString("BackgroundTextColorPage"));
        QTest::keyClicks(o.BackgroundTextLabeledEdit, "Line 3");
        QVERIFY(o.ApplyButton->isEnabled());
        o.ApplyButton->click();
        QVERIFY(o.ApplyButton->isEnabled());
        o.OptionsTreeView->setCurrentItem(o.OptionsTreeView->topLevelItem(0));
        QVERIFY(!o.ApplyButton->isEnabled());
        QVERIFY(o.OptionsPageControl->currentWidget()->objectName().isEmpty());

        // The interlock: showing the barcode box in sequence takes the port capture away.
        o.AutoCapturePortNumCheckBox->setChecked(true);
        o.ShowBarcodeInDeviceNumSequencyCheckBox->click();
        QVERIFY(!o.AutoCapturePortNumCheckBox->isEnabled());
        QVERIFY(!o.AutoCapturePortNumCheckBox->isChecked());
        o.ShowBarcodeInDeviceNumSequencyCheckBox->click();
        QVERIFY(o.AutoCapturePortNumCheckBox->isEnabled());
        o.CancelButton->click();
        QVERIFY(!o.isVisible());
        // Nothing of the dialog reached the settings file.
        QVERIFY(w.SaveMPTINI());
        QCOMPARE(FileValue(station.settingsFile(), "DeviceSetting", "FirmwareVer"), std::string("FW77"));
    }
};

QTEST_MAIN(SettingsFileTest)
#include "settings_file_qtest.moc"
