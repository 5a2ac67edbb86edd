// The failure report window: its size, fonts and place, the report of one port, the warning list,
// and a second showing for another port.
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QScreen>
#include <QtTest>

#include "Fenmora/ErrorMessageForm.h"
#include "Fenmora/MainState.h"
#include "KQLib/run/ErrorDetails.h"
#include "KQLib/run/PortRunState.h"

// Checks the window's text through the same shared state the program uses: the stored detail block
// and port record of a failed port, then g_nErrMsgMode and g_nSelectPort, which have to be set
// before show() because the text is expected as soon as it returns. Mode 2 builds a report for the
// selected port, mode 1 shows text already in the memo, and mode 0 changes nothing. These globals
// outlive each test, so every test that shows the window sets its own mode.
class ErrorMessageTest : public QObject {
    Q_OBJECT

private:
    // Port (from 0) failed with code, its detail block starting with the given bytes.
    static void Fail(u8 port, int code, std::initializer_list<u8> detail) {
        ErrorDetailBuffers().ClearPort(port);
        const std::vector<u8> bytes(detail);
        ErrorDetailBuffers().Keep(port, code, bytes);
        // Resetting the whole record first keeps fields from an earlier test out of this one.
        WritePortRecord(port, [code](_PortDevInfo& r) {
            r = {};
            r.nErrorCode = code;
            r.nExecuteStatus = kExecFail;
        });
    }

private slots:
    void windowAndMemoAsSpecified() {
        ErrorMessageForm w;
        QCOMPARE(w.objectName(), QString("ErrorMessageForm"));
        QCOMPARE(w.size(), QSize(474, 571));
        QCOMPARE(w.font().family(), QString("Tahoma"));
        QCOMPARE(w.font().pixelSize(), 11);
        QPlainTextEdit* memo = w.findChild<QPlainTextEdit*>("ErrorMessageMemo");
        QVERIFY(memo == w.ErrorMessageMemo);
        QCOMPARE(memo->geometry(), QRect(8, 8, 458, 473));
        QCOMPARE(memo->font().family(), QString("Arial"));
        QCOMPARE(memo->font().pixelSize(), 13);
        QVERIFY(memo->isReadOnly());
        QCOMPARE(memo->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // Centred on the full screen, not the area left by a taskbar, with halves cut off: 1920 x
        // 1080 gives (723, 254).
        QCOMPARE(w.pos(), QPoint((screen.width() - 474) / 2, (screen.height() - 571) / 2));
    }

    void reportOfOnePortThenAnother() {
        // Fail counts ports from 0 but g_nSelectPort from 1, so port 2 here is selected below as
        // 3.
        Fail(2, 13, {5});
        Fail(4, 53, {});
        ErrorMessageForm w;
        g_nErrMsgMode = 2;
        g_nSelectPort = 3;
        w.show();
        QCOMPARE(w.windowTitle(), QString("Error Message"));
        QCOMPARE(w.ErrorMessageMemo->toPlainText(), QString("Table compare fail\nPage #5 is error"));
        w.close();
        QCOMPARE(w.ErrorMessageMemo->toPlainText(), QString());
        g_nSelectPort = 5;
        w.show();
        QCOMPARE(w.ErrorMessageMemo->toPlainText(), QString("Timeout"));
        w.close();
    }

    void linesEndingInABreakShowNoBlankLines() {
        // After the leading 187 come four counts, low byte first: erase 1, program 2,
        // uncorrectable 3, read 4. The report lists them in another order, so distinct values
        // expose a mix-up.
        Fail(0, 13, {187, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4});
        ErrorMessageForm w;
        g_nErrMsgMode = 2;
        g_nSelectPort = 1;
        w.show();
        QCOMPARE(
            w.ErrorMessageMemo->toPlainText(),
            QString("The Later Bad Counts are too large\nRead fail count is (4)\nProgram fail count is (2)\n"
                    "Erase fail count is (1)\nUncorrectable ECC fail count is (3)"));
        w.close();
    }

    void warningListKeepsWhatTheOpenerPutThere() {
        ErrorMessageForm w;
        g_nErrMsgMode = 1;
        w.ErrorMessageMemo->setPlainText("Port(1) SN is empty");
        w.show();
        QCOMPARE(w.windowTitle(), QString("Warning Message"));
        QCOMPARE(w.ErrorMessageMemo->toPlainText(), QString("Port(1) SN is empty"));
        w.close();
        // Another mode leaves caption and memo alone.
        g_nErrMsgMode = 0;
        w.ErrorMessageMemo->setPlainText("kept");
        w.show();
        // The caption is still the one set by the mode 1 showing, so this needs the same window
        // object.
        QCOMPARE(w.windowTitle(), QString("Warning Message"));
        QCOMPARE(w.ErrorMessageMemo->toPlainText(), QString("kept"));
        w.close();
    }
};

QTEST_MAIN(ErrorMessageTest)
#include "error_message_qtest.moc"
