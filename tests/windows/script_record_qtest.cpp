// The script record over the window's real local socket: a record applied, bad records and frames
// refused with nothing changed, a record during a run or while the settings are locked refused,
// and a peer of another user refused.
#include <sys/stat.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QSignalSpy>
#include <QtTest>
#include <chrono>
#include <cstring>
#include <future>

#include "Fenmora/Main.h"
#include "Fenmora/ScriptServer.h"
#include "KQLib/records/AP_INIState.h"
#include "KQLib/run/ScriptProfile.h"
#include "KQLib/settings/MainSettings.h"
#include "windows/WindowTestSupport.h"

namespace {

// Sends bytes over a new connection and gives the answer byte: 1 applied, 0 refused, -1 none.
// The peer is a thread of its own, as a controlling program would be; the window's thread goes on
// handling its events meanwhile.
int Send(const QByteArray& bytes, bool closeAfter = false) {
    const QString path = QString::fromStdString(ScriptServer::SocketPath().string());
    auto answer = std::async(std::launch::async, [=] {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(5000)) return -1;
        socket.write(bytes);
        socket.waitForBytesWritten(5000);
        if (closeAfter) {
            socket.disconnectFromServer();
            return -1;
        }
        if (!socket.waitForReadyRead(5000)) return -1;
        return int(socket.read(1).at(0));
    });
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return answer.get();
}

QByteArray Frame(const std::vector<u8>& record) {
    const std::vector<u8> f = ScriptFrame(record);
    return QByteArray(reinterpret_cast<const char*>(f.data()), static_cast<qsizetype>(f.size()));
}

QByteArray Header(u32 length) {
    const std::vector<u8> f = ScriptFrame({});
    QByteArray h(reinterpret_cast<const char*>(f.data()), 4);
    for (int i = 0; i < 4; ++i) h[i] = static_cast<char>(length >> (8 * i));
    return h;
}

ScriptProfile Record() {
    ScriptProfile p;
    p.FlashModule = 1;
    p.PreformatType = 3;
    p.ReservedRatio = 80;
    p.DieMap = "1,2";
    return p;
}

}  // namespace

class ScriptRecordTest : public QObject {
    Q_OBJECT

private slots:
    void aValidRecordIsApplied() {
        TestStation station;
        Main w;
        QVERIFY(w.scriptServer().Listening());
        struct stat st {};
        QCOMPARE(::stat(ScriptServer::SocketPath().parent_path().c_str(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        AP_INIState.TestItemEnable[1] = 0;
        QSignalSpy handled(&w.scriptServer(), &ScriptServer::recordHandled);
        QCOMPARE(Send(Frame(EncodeScriptProfile(Record()))), 1);
        QCOMPARE(handled.count(), 1);
        QCOMPARE(int(AP_INIState.TestItemEnable[1]), 1);
        QCOMPARE(int(AP_INIState.EnInheritRDT), 1);
        QCOMPARE(int(AP_INIState.ResPercentage), 80);
        QCOMPARE(int(AP_INIState.DieMapLocation[0][1]), 2);

        // Two records back to back on one connection are two records.
        ScriptProfile second;
        second.ReservedRatio = 90;
        QCOMPARE(Send(Frame(EncodeScriptProfile(second)) + Frame(EncodeScriptProfile(Record()))), 1);
        QTRY_COMPARE(handled.count(), 3);
        QCOMPARE(int(AP_INIState.ResPercentage), 80);
    }

    void badRecordsAndFramesChangeNothing() {
        TestStation station;
        Main w;
        AP_INIState.TestItemEnable[1] = 0;
        const _AP_INIState before = AP_INIState;
        QSignalSpy handled(&w.scriptServer(), &ScriptServer::recordHandled);

        std::vector<u8> badField = EncodeScriptProfile(Record());
        badField[9] = 7;  // seven channels
        QCOMPARE(Send(Frame(badField)), 0);
        QCOMPARE(handled.last().at(1).toString(), QString("Channel 7 is not 0-4 or 255"));

        // Longer or shorter than any record: the connection ends.
        QCOMPARE(Send(Header(5000) + QByteArray(64, '\1')), 0);
        QVERIFY(handled.last().at(1).toString().startsWith("frame length 5000"));
        QCOMPARE(Send(Header(3) + QByteArray(3, '\1')), 0);

        // A frame whose bytes stop short of its length is dropped when the peer leaves.
        const QByteArray whole = Frame(EncodeScriptProfile(Record()));
        Send(whole.left(whole.size() - 5), true);
        QTRY_VERIFY(handled.last().at(1).toString().startsWith("the frame ended"));
        QCOMPARE(std::memcmp(&before, &AP_INIState, sizeof before), 0);
    }

    void aRecordDuringARunIsRefused() {
        TestStation station;
        Main w;
        AP_INIState.TestItemEnable[1] = 0;
        w.m_bRunning = 1;
        QSignalSpy handled(&w.scriptServer(), &ScriptServer::recordHandled);
        QCOMPARE(Send(Frame(EncodeScriptProfile(Record()))), 0);
        QCOMPARE(handled.last().at(1).toString(), QString("a run is on"));
        QCOMPARE(int(AP_INIState.TestItemEnable[1]), 0);
        w.m_bRunning = 0;
    }

    void aRecordWhileTheSettingsAreLockedIsRefused() {
        TestStation station;
        Main w;
        AP_INIState.TestItemEnable[1] = 0;
        g_bSettingLock = 0;
        QSignalSpy handled(&w.scriptServer(), &ScriptServer::recordHandled);
        QCOMPARE(Send(Frame(EncodeScriptProfile(Record()))), 0);
        QCOMPARE(handled.last().at(1).toString(), QString("the settings are locked"));
        QCOMPARE(int(AP_INIState.TestItemEnable[1]), 0);
        g_bSettingLock = 1;
        QCOMPARE(Send(Frame(EncodeScriptProfile(Record()))), 1);
    }

    void anotherUsersPeerIsRefused() {
        TestStation station;
        Main w;
        AP_INIState.TestItemEnable[1] = 0;
        // The test cannot become another user; the server is told to hear only another one.
        w.scriptServer().SetAllowedUid(::getuid() + 1);
        QSignalSpy handled(&w.scriptServer(), &ScriptServer::recordHandled);
        // The server answers and hangs up as soon as it sees the peer, so a frame the peer writes
        // after that may meet a closed socket; the peer only waits for the answer.
        QCOMPARE(Send(QByteArray()), 0);
        QCOMPARE(handled.last().at(1).toString(), QString("the peer is not this user"));
        QCOMPARE(int(AP_INIState.TestItemEnable[1]), 0);
    }
};

QTEST_MAIN(ScriptRecordTest)
#include "script_record_qtest.moc"
