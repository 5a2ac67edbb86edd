// The watermark window: its text, where it stands, and how it follows the main window.
#include <QLabel>
#include <QtTest>

#include "Fenmora/Main.h"
#include "Fenmora/Watermark.h"
#include "windows/WindowTestSupport.h"

class WatermarkTest : public QObject {
    Q_OBJECT

private slots:
    void besideTheMainWindowItFollowsIt() {
        TestStation station;
        station.SetSetting("Setting", "EnWatermark", "1");
        station.SetSetting("Setting", "WatermarkString", "LINE 3 ENGINEERING");
        station.SetSetting("Setting", "WatermarkLocation", "0");
        Main w;
        w.move(40, 50);
        w.show();
        w.scanTimer129->stop();
        WatermarkForm mark(w.x(), w.y());
        connect(&w, &Main::moving, &mark, &WatermarkForm::OnMoving);
        QVERIFY(!mark.WatermarkLabel->isHidden());
        QCOMPARE(mark.WatermarkLabel->text(), QString("LINE 3 ENGINEERING"));
        QCOMPARE(mark.size(), QSize(570, 60));
        QCOMPARE(mark.WatermarkLabel->font().pixelSize(), 27);
        QVERIFY(mark.WatermarkLabel->font().bold());
        QCOMPARE(mark.pos(), QPoint(w.x() + 260, w.y()));
        w.move(140, 90);
        QTRY_COMPARE(mark.pos(), QPoint(w.x() + 260, w.y()));
    }

    void inTheCornerItStays() {
        TestStation station;
        station.SetSetting("Setting", "EnWatermark", "1");
        station.SetSetting("Setting", "WatermarkLocation", "1");
        Main w;
        w.show();
        w.scanTimer129->stop();
        WatermarkForm mark(w.x(), w.y());
        connect(&w, &Main::moving, &mark, &WatermarkForm::OnMoving);
        QCOMPARE(mark.pos(), QPoint(0, 0));
        QCOMPARE(mark.WatermarkLabel->text(), QString("Watermark String"));
        w.move(140, 90);
        QTest::qWait(20);
        QCOMPARE(mark.pos(), QPoint(0, 0));
    }

    void switchedOffItShowsNothing() {
        TestStation station;
        station.SetSetting("Setting", "EnWatermark", "0");
        WatermarkForm mark(0, 0);
        QVERIFY(mark.WatermarkLabel->isHidden());
        QVERIFY(!mark.enabled());
    }
};

QTEST_MAIN(WatermarkTest)
#include "watermark_qtest.moc"
