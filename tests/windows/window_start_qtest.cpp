// The window's start: the port rows and the sort-result cells made after the first paint (or at
// their first use) stand as made at once would, whatever the window set before them; the dialogs
// that nothing shows at start are made when first wanted.
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>
#include <filesystem>
#include <functional>

#include "Fenmora/About.h"
#include "Fenmora/FlashDetectInfoForm.h"
#include "Fenmora/FlashListViewer.h"
#include "Fenmora/FlashTools.h"
#include "Fenmora/Main.h"
#include "Fenmora/MainCommandBar.h"
#include "Fenmora/MainFiles.h"
#include "Fenmora/MainState.h"
#include "Fenmora/NandSweepResultForm.h"
#include "Fenmora/SettingsEditingView.h"
#include "platform/Clock.h"
#include "windows/WindowTestSupport.h"

namespace {

// One control as the operator meets it: where it lies, whether it shows and takes clicks, its
// font, its text.
QString ControlState(const QWidget* c) {
    const QRect g = c->geometry();
    QString line = QString("%1 %2,%3 %4x%5 hidden=%6 enabled=%7 px=%8")
                       .arg(c->objectName())
                       .arg(g.x())
                       .arg(g.y())
                       .arg(g.width())
                       .arg(g.height())
                       .arg(c->isHidden())
                       .arg(c->isEnabled())
                       .arg(c->font().pixelSize());
    if (auto* l = qobject_cast<const QLabel*>(c)) line += QString(" format=%1").arg(int(l->textFormat()));
    if (auto* b = qobject_cast<const QAbstractButton*>(c)) line += " " + b->text();
    if (auto* b = qobject_cast<const QGroupBox*>(c)) line += " " + b->title();
    return line;
}

// The names of a widget's child widgets in their stacking order.
QString Stack(const QWidget* parent) {
    QStringList names;
    for (QObject* o : parent->children())
        if (o->isWidgetType()) names << o->objectName();
    return names.join(' ');
}

// Every port row control; the rows' place among the other rows and the order the Tab key visits
// them in; every sort-result cell with its edits, and its place among the cells' templates.
QStringList RowState(Main& w) {
    QStringList out;
    for (const PortRow& r : w.tbl_PortCtrl.port)
        for (QWidget* c : std::initializer_list<QWidget*>{
                 r.PortTestPanel, r.PortPanel, r.PortLEdit, r.PortLEditWWN, r.PortBitBtn, r.PortCGuage,
                 r.StyleCFTBtn, r.StyleRECBtn, r.StyletSortResultBtn, r.StyleLabel1, r.StyleLabel2})
            out << ControlState(c);
    out << "stack: " + Stack(w.ui.rowArea);
    QStringList tab;
    for (QWidget* c = w.ui.rowArea->nextInFocusChain(); c != w.ui.rowArea; c = c->nextInFocusChain())
        if ((c->focusPolicy() & Qt::TabFocus) && w.ui.rowArea->isAncestorOf(c)) tab << c->objectName();
    out << "tab: " + tab.join(' ');
    for (const SortResultCell& cell : w.sortResultCells)
        for (QWidget* c :
             std::initializer_list<QWidget*>{cell.box, cell.sn, cell.dieNumber, cell.ch0, cell.ch1})
            out << ControlState(c);
    out << "cells: " + Stack(w.ui.SortResult_GB);
    return out;
}

}  // namespace

class WindowStartTest : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        g_bSettingLock = 1;
        SetProgramVariant(ProgramVariant::Fenmora);
    }

    // The same start with the rows made at once (asked for before the show) and made by the first
    // paint, after what the case sets on the window before the rows exist.
    void rowsMadeAfterTheFirstPaintStandAsRowsMadeAtOnce_data() {
        QTest::addColumn<bool>("compact");
        QTest::addColumn<bool>("lock");
        QTest::addColumn<bool>("rewrite");
        QTest::newRow("plain") << false << false << false;
        QTest::newRow("compact rows") << true << false << false;
        QTest::newRow("settings locked") << false << true << false;
        QTest::newRow("rewrite") << false << false << true;
        QTest::newRow("rewrite, settings locked") << false << true << true;
    }
    void rowsMadeAfterTheFirstPaintStandAsRowsMadeAtOnce() {
        QFETCH(bool, compact);
        QFETCH(bool, lock);
        QFETCH(bool, rewrite);
        const auto start = [&](bool early, QStringList& state) {
            auto station = std::make_unique<TestStation>();
            // The station's end takes the program back to the first one.
            SetProgramVariant(rewrite ? ProgramVariant::Rewrite : ProgramVariant::Fenmora);
            if (compact) station->SetSetting("RDSetting", "MptCusFunBitMap", "0x1");
            auto w = std::make_unique<Main>();
            if (early) (void)w->tbl_PortCtrl.port[0], (void)w->sortResultCells[0];
            w->show();
            if (lock) w->settingsEditing->LockSpeedButton->click();
            if (!early) QVERIFY(!w->tbl_PortCtrl.port.made() && !w->sortResultCells.made());
            QVERIFY(QTest::qWaitForWindowExposed(w.get()));
            QTRY_VERIFY(w->tbl_PortCtrl.port.made() && w->sortResultCells.made());
            if (lock && !rewrite) QVERIFY(!w->tbl_PortCtrl.port[5].StyletSortResultBtn->isEnabled());
            if (lock && rewrite) QVERIFY(!w->tbl_PortCtrl.port[5].StyletSortResultBtn->isEnabledTo(w.get()));
            state = RowState(*w);
            w.reset();
            g_bSettingLock = 1;
        };
        QStringList early, late;
        start(true, early);
        start(false, late);
        QVERIFY(!early.isEmpty());
        QCOMPARE(late.size(), early.size());
        for (qsizetype i = 0; i < early.size(); ++i) QCOMPARE(late[i], early[i]);
    }

    // Help > About's window and the flash tools' chooser, sweep result and flash list: none is made
    // by the start, each is made once, when first wanted, as a window of the main window.
    void dialogsNothingShowsAtStartAreMadeWhenFirstWanted() {
        TestStation station;
        Main w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QTRY_VERIFY(w.tbl_PortCtrl.port.made());
        QVERIFY(!w.findChild<About*>());
        QVERIFY(!w.findChild<FlashDetectInfoForm*>());
        QVERIFY(!w.findChild<NandSweepResultForm*>());
        QVERIFY(!w.findChild<FlashListViewer*>());
        const std::function<QWidget*()> wanted[] = {
            [&] { return static_cast<QWidget*>(w.aboutForm()); },
            [&] { return static_cast<QWidget*>(&w.flashTools->FlashDetectInfo()); },
            [&] { return static_cast<QWidget*>(&w.flashTools->NandSweepResult()); },
            [&] { return static_cast<QWidget*>(&w.flashTools->FlashListView()); },
        };
        for (const auto& want : wanted) {
            QWidget* first = want();
            QVERIFY(first);
            QCOMPARE(want(), first);
            QCOMPARE(first->parentWidget(), static_cast<QWidget*>(&w));
            QVERIFY(first->isWindow() && !first->isVisible());
        }
    }

    // A window closed before its first paint saves the rows' places as one closed after it.
    void closingBeforeTheFirstPaintSavesTheRowsAsAfterIt() {
        const auto closed = [](bool painted, std::string& style) {
            TestStation station;
            station.SetSetting("RDSetting", "MptCusFunBitMap", "0x1");
            {
                Main w;
                w.show();
                if (painted) {
                    QVERIFY(QTest::qWaitForWindowExposed(&w));
                    QTRY_VERIFY(w.tbl_PortCtrl.port.made());
                } else {
                    QVERIFY(!w.tbl_PortCtrl.port.made());
                }
                QVERIFY(w.close());
            }
            style = station.ReadFile(station.folder() / mainfiles::kStyleFileName);
        };
        std::string before, after;
        closed(false, before);
        closed(true, after);
        QVERIFY(after.find("PortPanel127=") != std::string::npos);
        QCOMPARE(QString::fromStdString(before), QString::fromStdString(after));
    }

    // What the start waits for fails: no settings are read, nothing is left behind, and the next
    // window starts as usual.
    void aFailedStartReadsNoSettingsAndLeavesNothingBehind() {
        TestStation station;
        bool asked = false;
        const auto refused = [&] {
            asked = true;
            return false;
        };
        QVERIFY_THROWS_EXCEPTION(StartAbandoned, Main(nullptr, refused));
        QVERIFY(asked);
        QVERIFY(!std::filesystem::exists(station.folder() / "log"));
        Main w;
        QVERIFY(!w.terminateRequested());
        QVERIFY(std::filesystem::exists(station.folder() / "log"));
    }

    // A station whose clock runs faster, installed while the window waited: the automatic start and
    // the sorting status poll run on it.
    void theTimersRunOnTheClockTheStartInstalled() {
        TestStation station;
        platform::ScaledClock fast(10);
        Main w(nullptr, [&] {
            platform::SetClock(&fast);
            return true;
        });
        QCOMPARE(w.commandBar.AutoTestTimer->interval(), kAutoTestMs / 10);
        QCOMPARE(w.commandBar.SortStatusTimer->interval(), kSortStatusMs / 10);
        platform::SetClock(&station.clock);
    }
};

QTEST_MAIN(WindowStartTest)
#include "window_start_qtest.moc"
