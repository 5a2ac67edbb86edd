// Values of the settings file that are not used as they stand, in the window of both programs: the
// start names them all in one message, the pages show the defaults used instead, and the file keeps
// its lines after Save INI, a run's end with AutoSaveIni=1 (the rewrite program saves nothing
// there) and closing. A value changed on the page is then written.
#include <QPushButton>
#include <QtTest>
#include <memory>
#include <string>

#include "Fenmora/Main.h"
#include "Fenmora/MainRun.h"
#include "Fenmora/MainState.h"
#include "Fenmora/SettingsFileCommands.h"
#include "Fenmora/SettingsPages.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/run/PortRunState.h"
#include "drivesim/StationTopology.h"
#include "windows/WindowTestSupport.h"

namespace {

// One key of each width and kind, its bad value, and the page's control with what it shows then.
struct BadValue {
    const char* kind;
    const char* section;
    const char* key;
    const char* value;
    const char* control;
    const char* shown;  // the control's text ("" for a radio button: checked)
};

// clang-format off
const BadValue kBad[] = {
    {"8-bit, above",       "TestItems",     "FlashTestDataPathThreshold", "300",  "LabeledEditECCThreshold", "0"},
    {"16-bit, negative",   "RDT",           "NANDTestLoops",   "-5",              "Download_OBJ_NANDTestLoopTEdit", "2"},
    {"16-bit, above",      "RDT",           "DelaySectoRun",   "99999",           "RunningDelay_LE", "0"},
    {"32-bit, above",      "TestItems",     "Smart_0C_Value",  "4294967296",      "Smart_0C_edit", "0"},
    {"choice, above",      "FwSetting",     "ThermalSensorType", "9",             "Default_thermal_RB", ""},
    {"8-bit, negative",    "FwSetting",     "ConnectorType",   "-1",              "ConnectorType_RG", "0"},
    {"hexadecimal",        "TestItems",     "AssignBLK",       "FFFF",            "LabE_tprogThreshold", "FFFF"},
    {"text outside ASCII", "DeviceSetting", "ModelNum",        "Z\xC3\xA4rvo 2203 SSD", "ModelNumLabeledEdit", "Zarvo 2203 SSD"},
};
// clang-format on

void PassingWork(PortSteps& s) {
    s.RunItem(1, [](std::span<u8>) { return true; });
}

// Whether the settings file holds every bad value's line as it was written.
QString MissingLines(const TestStation& station) {
    const std::string file = station.ReadFile(station.settingsFile());
    QStringList missing;
    for (const BadValue& b : kBad)
        if (file.find(std::string("\n") + b.key + "=" + b.value + "\r\n") == std::string::npos)
            missing << QString::fromUtf8(b.key);
    return missing.join(", ");
}

// The one settings message of the start, or "" when there was none or more than one.
QString SettingsMessage(const TestStation& station) {
    QString text;
    int n = 0;
    for (const auto& s : station.prompt.shown())
        if (s.caption == "Settings") text = QString::fromStdString(s.text), ++n;
    return n == 1 ? text : QString();
}

}  // namespace

class SettingsValuesTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { SetProgramVariant(ProgramVariant::Fenmora); }

    void badValuesAreNamedAndTheirLinesKept_data() {
        QTest::addColumn<bool>("rewrite");
        QTest::newRow("Fenmora") << false;
        QTest::newRow("Fenmora-rewrite") << true;
    }
    void badValuesAreNamedAndTheirLinesKept() {
        QFETCH(bool, rewrite);
        TestStation station;
        for (const BadValue& b : kBad) station.SetSetting(b.section, b.key, b.value);
        station.SetSetting("Setting", "AutoSaveIni", "1");
        auto sim = LoadSimStation(station.folder() / "SimStation.txt");
        QVERIFY(sim);
        SetProgramVariant(rewrite ? ProgramVariant::Rewrite : ProgramVariant::Fenmora);
        auto w = std::make_unique<Main>();
        QVERIFY(ShowAndScan(*w));

        // One message names them all, with the value used instead.
        const QString message = SettingsMessage(station);
        QVERIFY2(!message.isEmpty(), "no single settings message at the start");
        for (const BadValue& b : kBad) QVERIFY2(message.contains(QString("] %1").arg(b.key)), b.kind);
        QVERIFY(message.contains("[RDT] NANDTestLoops=-5 is negative; 2 is used instead."));
        QVERIFY(message.contains("[FwSetting] ThermalSensorType=9 is above 8; 0 is used instead."));
        QVERIFY(message.contains("[DeviceSetting] ModelNum holds characters outside ASCII"));

        // The pages show the defaults.
        const FormModel& m = w->settingsPages->form().model();
        for (const BadValue& b : kBad) {
            const ControlState& c = m[b.control];
            if (c.kind == ControlKind::RadioButton)
                QVERIFY2(c.checked, b.kind);
            else if (c.kind == ControlKind::RadioGroup)
                QCOMPARE(c.itemIndex, QString(b.shown).toInt());
            else
                QCOMPARE(QString::fromStdString(c.text), QString::fromUtf8(b.shown));
        }

        // Save INI over the file in use, a run's end, closing: the lines stay.
        w->settingsFile->chooseSaveFile = [&](const FileDialogSetup&) {
            return std::optional<std::string>(station.settingsFile().string());
        };
        w->settingsFile->ui.SaveINI->trigger();
        QCOMPARE(MissingLines(station), QString());
        if (!rewrite) {
            // The refused model number would be written to the drives: Execute names it and its
            // line, and starts nothing.
            AP_INIState.ConnectDevNum = AP_INIState.CheckDeviceCount = 0;
            w->run().portBody = PassingWork;
            QTest::mouseClick(w->commandBar.ExecuteButton, Qt::LeftButton);
            bool named = false;
            for (const auto& shown : station.prompt.shown())
                named = named || shown.text.find("[DeviceSetting] ModelNum, line ") != std::string::npos;
            QVERIFY(named);
            QVERIFY(w->run().lastResults().empty());
            QCOMPARE(MissingLines(station), QString());
            // With the model number entered on the page it is no longer named; the other refused
            // values still stop START (every refused value does, not only the drives' texts), and
            // the refused start saves nothing.
            w->settingsPages->form().model().SetText("ModelNumLabeledEdit", "Zarvo 2203 SSD X");
            station.prompt.clear();
            QTest::mouseClick(w->commandBar.ExecuteButton, Qt::LeftButton);
            bool modelNamed = false, loopsNamed = false;
            for (const auto& shown : station.prompt.shown()) {
                modelNamed = modelNamed || shown.text.find("[DeviceSetting] ModelNum, line ") != std::string::npos;
                loopsNamed = loopsNamed || shown.text.find("[RDT] NANDTestLoops, line ") != std::string::npos;
            }
            QVERIFY(!modelNamed);
            QVERIFY(loopsNamed);
            QVERIFY(w->run().lastResults().empty());
            QCOMPARE(MissingLines(station), QString());
            // The model number entered is kept by the save at closing, which leaves the refused
            // lines as they stand.
        }
        w->close();
        w.reset();
        QCOMPARE(MissingLines(station), QString(rewrite ? "" : "ModelNum"));
    }

    // While START stands refused, closing with nothing entered leaves the file byte for byte (the
    // pages hold the defaults used instead of the refused values); a value entered on a page since
    // the file was read, or since it was last saved, is saved at closing.
    void closingWhileRefusedSavesOnlyWhatWasEntered_data() {
        QTest::addColumn<QString>("entered");  // the model number typed, or ""
        QTest::addColumn<bool>("savedFirst");  // Save INI before the value is typed
        QTest::addColumn<bool>("started");     // START pressed (and refused) after it
        QTest::newRow("nothing entered") << "" << false << false;
        QTest::newRow("nothing entered, START refused") << "" << false << true;
        QTest::newRow("nothing entered since Save INI") << "" << true << false;
        QTest::newRow("model number entered") << "Zarvo 2203 SSD X" << false << false;
        QTest::newRow("model number entered, START refused") << "Zarvo 2203 SSD X" << false << true;
        QTest::newRow("model number entered after Save INI") << "Zarvo 2203 SSD X" << true << false;
    }
    void closingWhileRefusedSavesOnlyWhatWasEntered() {
        QFETCH(QString, entered);
        QFETCH(bool, savedFirst);
        QFETCH(bool, started);
        TestStation station;
        for (const BadValue& b : kBad) station.SetSetting(b.section, b.key, b.value);
        auto w = std::make_unique<Main>();
        QVERIFY(ShowAndScan(*w));
        if (savedFirst) {
            w->settingsFile->chooseSaveFile = [&](const FileDialogSetup&) {
                return std::optional<std::string>(station.settingsFile().string());
            };
            w->settingsFile->ui.SaveINI->trigger();
        }
        const std::string before = station.ReadFile(station.settingsFile());
        if (!entered.isEmpty())
            w->settingsPages->form().model().SetText("ModelNumLabeledEdit", entered.toStdString());
        if (started) {
            AP_INIState.ConnectDevNum = AP_INIState.CheckDeviceCount = 0;
            w->run().portBody = PassingWork;
            QTest::mouseClick(w->commandBar.ExecuteButton, Qt::LeftButton);
            QVERIFY(w->run().lastResults().empty());
        }
        w->close();
        w.reset();
        const std::string after = station.ReadFile(station.settingsFile());
        if (entered.isEmpty()) {
            QVERIFY(after == before);
        } else {
            QVERIFY(after.find("\nModelNum=" + entered.toStdString() + "\r\n") != std::string::npos);
            QCOMPARE(MissingLines(station), QString("ModelNum"));
        }
    }

    // A value changed on the page replaces the kept line at the next save.
    void aValueChangedOnThePageIsWritten() {
        TestStation station;
        station.SetSetting("RDT", "DelaySectoRun", "99999");
        Main w;
        w.show();
        w.scanTimer129->stop();
        w.settingsPages->form().model().SetText("RunningDelay_LE", "250");
        w.settingsFile->chooseSaveFile = [&](const FileDialogSetup&) {
            return std::optional<std::string>(station.settingsFile().string());
        };
        w.settingsFile->ui.SaveINI->trigger();
        const std::string file = station.ReadFile(station.settingsFile());
        QVERIFY(file.find("\nDelaySectoRun=250\r\n") != std::string::npos);
    }
};

QTEST_MAIN(SettingsValuesTest)
#include "settings_values_qtest.moc"
