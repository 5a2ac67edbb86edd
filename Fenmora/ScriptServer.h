// The script record's way in: a local socket in the user's runtime folder (a folder only the user
// can enter; the socket itself is the user's alone). Only a peer running as the same user is
// heard. Each message is a frame (a 32-bit little-endian length, then the record); a frame whose
// length is outside the record's bounds ends the connection. A record is checked whole and then
// applied whole, or refused with nothing changed, also while a run or a device scan is on or the
// settings are locked. The peer hears one
// byte back for each record: 1 applied, 0 refused. Every record is logged with its peer.
#pragma once

#include <sys/types.h>

#include <QObject>
#include <QString>
#include <filesystem>

class Main;
class QLocalServer;
class QLocalSocket;

class ScriptServer : public QObject {
    Q_OBJECT
public:
    explicit ScriptServer(Main& window);
    ~ScriptServer() override;

    inline static const char* const kSocketName = "FenmoraScript";
    static std::filesystem::path SocketPath();
    bool Listening() const;
    // Tests: hear only this user instead of the process's own.
    void SetAllowedUid(uid_t uid) { allowedUid_ = uid; }

signals:
    // A record was applied, or refused for the reason given.
    void recordHandled(bool applied, const QString& reason);

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);
    void Refuse(QLocalSocket* socket, const QString& peer, const QString& reason, bool close);
    void Handle(QLocalSocket* socket, const QString& peer, const QByteArray& record);

    Main& w_;
    QLocalServer* server_ = nullptr;
    uid_t allowedUid_;
};
