/*
 * Accepts script records over a local socket from processes of the same user and applies them to
 * the tool's settings. A new connection is checked by its peer's uid, OnReadyRead collects bytes
 * and cuts them into frames, and Handle decodes a frame and applies it if the tool's state allows.
 * The sender gets one byte back, 1 for applied or 0 for refused, and recordHandled reports the
 * same inside the program. An unfinished frame waits in a property of its socket between reads.
 */
#include "Fenmora/ScriptServer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <span>

#include "Fenmora/Main.h"
#include "Fenmora/MainScan.h"
#include "KQLib/log/DebugLog.h"
#include "KQLib/run/ScriptProfile.h"
#include "KQLib/settings/MainSettings.h"
#include "platform/NamedLock.h"

namespace {

// What a socket's peer is, as the system vouches for it.
struct Peer {
    bool known = false;
    pid_t pid = 0;
    uid_t uid = 0;
};

// Asks the kernel for the credentials of the connected process, so the sender can't simply claim
// them in its data. If the call fails, known stays false and the other fields mean nothing.
Peer PeerOf(QLocalSocket* socket) {
    Peer p;
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(static_cast<int>(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) ==
        0) {
        p.known = true;
        p.pid = cred.pid;
        p.uid = cred.uid;
    }
    return p;
}

constexpr const char* kBuffered = "scriptBuffer";

}  // namespace

ScriptServer::ScriptServer(Main& window) : QObject(&window), w_(window), allowedUid_(::getuid()) {
    server_ = new QLocalServer(this);
    // Has to be set before listen(), which creates the socket with these access rights.
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    const QString path = QString::fromStdString(SocketPath().string());
    // Only one copy of the tool runs per user: a socket left by an earlier one is stale.
    QLocalServer::removeServer(path);
    if (!server_->listen(path))
        DebugLogPrint("Script record: cannot listen on %s: %s\n", path.toLocal8Bit().constData(),
                      server_->errorString().toLocal8Bit().constData());
    connect(server_, &QLocalServer::newConnection, this, &ScriptServer::OnNewConnection);
}

ScriptServer::~ScriptServer() {
    server_->close();
}

std::filesystem::path ScriptServer::SocketPath() {
    return platform::RuntimeFolder() / kSocketName;
}

bool ScriptServer::Listening() const {
    return server_->isListening();
}

void ScriptServer::OnNewConnection() {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        // Connected before the uid check, so that a refused socket is also deleted when it closes.
        // Bytes still buffered at that point are an incomplete frame and are reported as a
        // refusal.
        connect(socket, &QLocalSocket::disconnected, socket, [this, socket] {
            const QByteArray rest = socket->property(kBuffered).toByteArray();
            if (!rest.isEmpty())
                Refuse(socket, socket->property("peer").toString(),
                       QString("the frame ended after %1 bytes").arg(rest.size()), false);
            socket->deleteLater();
        });
        const Peer peer = PeerOf(socket);
        const QString name =
            peer.known ? QString("pid %1 uid %2").arg(peer.pid).arg(peer.uid) : "an unknown peer";
        socket->setProperty("peer", name);
        // known must be tested as well: uid defaults to 0, which is root's, and would match if the
        // tool ran as root.
        if (!peer.known || peer.uid != allowedUid_) {
            Refuse(socket, name, "the peer is not this user", true);
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        // Data that came in before readyRead was connected raises no new signal for itself, so it
        // is picked up here.
        if (socket->bytesAvailable() > 0) OnReadyRead(socket);
    }
}

void ScriptServer::OnReadyRead(QLocalSocket* socket) {
    QByteArray buffer = socket->property(kBuffered).toByteArray() + socket->readAll();
    const QString peer = socket->property("peer").toString();
    // One read may bring part of a frame or several frames. With a length of 100, nothing is
    // handled until the header and 100 more bytes are there; whatever follows them stays for the
    // next round.
    while (buffer.size() >= static_cast<qsizetype>(kScriptFrameHeaderSize)) {
        const u32 length = ScriptFrameLength(reinterpret_cast<const u8*>(buffer.constData()));
        if (length < kScriptMinSize || length > kScriptMaxSize) {
            // Emptied before Refuse closes the connection, otherwise the disconnected handler
            // would report the same bytes a second time. After a bad length the start of the next
            // frame is unknown, so the connection can't go on.
            socket->setProperty(kBuffered, QByteArray());
            Refuse(socket, peer,
                   QString("frame length %1 is outside %2-%3")
                       .arg(length)
                       .arg(kScriptMinSize)
                       .arg(kScriptMaxSize),
                   true);
            return;
        }
        const qsizetype whole = static_cast<qsizetype>(kScriptFrameHeaderSize + length);
        if (buffer.size() < whole) break;
        // A refusal inside Handle doesn't end the loop: the frame is removed and the next one gets
        // its own answer.
        Handle(socket, peer, buffer.mid(kScriptFrameHeaderSize, length));
        buffer.remove(0, whole);
    }
    socket->setProperty(kBuffered, buffer);
}

void ScriptServer::Refuse(QLocalSocket* socket, const QString& peer, const QString& reason, bool close) {
    DebugLogPrint("Script record from %s refused: %s\n", peer.toLocal8Bit().constData(),
                  reason.toLocal8Bit().constData());
    // From the disconnected handler there is no one left to answer, and only the log line and the
    // signal remain.
    if (socket->state() == QLocalSocket::ConnectedState) {
        // The explicit size is needed, since a zero byte would otherwise end the string and
        // nothing would be sent.
        socket->write("\0", 1);
        socket->flush();
        if (close) socket->disconnectFromServer();
    }
    emit recordHandled(false, reason);
}

void ScriptServer::Handle(QLocalSocket* socket, const QString& peer, const QByteArray& record) {
    ScriptProfile p;
    std::string error;
    const auto bytes =
        std::span(reinterpret_cast<const u8*>(record.constData()), static_cast<size_t>(record.size()));
    if (!DecodeScriptProfile(bytes, &p, &error)) {
        // The refusals in this method leave the connection open, so the sender can try again on
        // it.
        Refuse(socket, peer, QString::fromStdString(error), false);
        return;
    }
    LogScriptProfile(p);
    // The running ports read these settings: they stay as they are until the run is over.
    if (w_.m_bRunning) {
        Refuse(socket, peer, "a run is on", false);
        return;
    }
    // The scan's thread reads the settings while it works: the record waits for no one, it is
    // refused and may be sent again.
    if (w_.scan().ScanRunning()) {
        Refuse(socket, peer, "a device scan is running", false);
        return;
    }
    // A locked station's settings change through no way in.
    if (g_bSettingLock == 0) {
        Refuse(socket, peer, "the settings are locked", false);
        return;
    }
    // Reached only after decoding and the run, scan and lock checks have passed; the answer 1 goes
    // out after the settings and both hooks are done.
    ApplyScriptProfile(p);
    w_.formHooks().ChangeGlobalParameter();
    w_.formHooks().UpdateStruct2UI();
    DebugLogPrint("Script record from %s applied\n", peer.toLocal8Bit().constData());
    socket->write("\1", 1);
    socket->flush();
    emit recordHandled(true, QString());
}
