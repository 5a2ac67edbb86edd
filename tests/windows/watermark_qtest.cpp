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
        mark.ShowIfEnabled();
        QVERIFY(mark.isVisible());
    }

    // Only the text shows: the window is cut to the text's shape rather than drawn on a
    // translucent background, which an X server without a compositor fills black.
    void theWindowIsShapedByItsText() {
        TestStation station;
        station.SetSetting("Setting", "EnWatermark", "1");
        station.SetSetting("Setting", "WatermarkString", "LINE 3");
        WatermarkForm mark(0, 0);
        QVERIFY(!mark.testAttribute(Qt::WA_TranslucentBackground));
        const QRegion shape = mark.mask();
        QVERIFY(!shape.isEmpty());
        QVERIFY(QRect(QPoint(0, 0), mark.size()).contains(shape.boundingRect()));
        // The text's box, not the window's: the corners and the room right of a short text are cut.
        for (const QPoint outside : {QPoint(0, 0), QPoint(569, 30), QPoint(300, 30), QPoint(0, 59)})
            QVERIFY2(!shape.contains(outside),
                     qPrintable(QString("%1,%2").arg(outside.x()).arg(outside.y())));
        QVERIFY(shape.boundingRect().width() < 200);
        // Whatever the shape lets through is red.
        QCOMPARE(mark.palette().color(QPalette::Window), QColor(255, 0, 0));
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
        // No window at all, not an empty one over the main window's tabs.
        mark.ShowIfEnabled();
        QVERIFY(!mark.isVisible());
    }
};

QTEST_MAIN(WatermarkTest)
#include "watermark_qtest.moc"
