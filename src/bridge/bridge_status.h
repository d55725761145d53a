// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What the running bridge shows of itself: status.json in its runtime folder (systemd's
// RUNTIME_DIRECTORY, /run/scoriva-dudu-bridge by default, a tmpfs), replaced atomically whenever
// it changes, and read by the `status` command. The file holds times, never ages, so that it
// need not be written again as time passes; what changes with every ball (the times of the
// phone's last message and of the last write, the score, the status sentence) is written at most
// once a second. No secret is in it.
#pragma once

#include "bridge/bridge_config.h"
#include "features/companion/presentation/companion_status.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QTextStream;

namespace scoriva {

class PeriodicTimer;

struct BridgeFeedStatus
{
    bool sharing = false;  // the bridge holds the club's feed and writes to it
    bool live = false;     // the last score went out
    bool retrying = false; // the cloud could not be reached; trying again
    QDateTime lastWriteAt; // invalid: nothing written yet
    QString score;         // the score last confirmed, "10/1"
    QString overs;         // "2.3"
    QString team;          // the batting team

    friend bool operator==(const BridgeFeedStatus &, const BridgeFeedStatus &) = default;
};

struct BridgeStatus
{
    qint64 pid = 0;
    QDateTime startedAt;
    QString email; // empty: nobody is signed in
    QString clubId;
    QString clubName;
    BridgeSource source = BridgeSource::playCricketBluetooth;
    QString file;          // with pcs-pro
    QDateTime lastInputAt; // the phone's last message, or the file's last read; invalid: none yet
    BridgeFeedStatus feed;
    QString statusText;
    StatusKind statusKind = StatusKind::Progress;
    QList<BridgeDisplay> displays; // those showing the score
    QString problem;               // what keeps the bridge from working, if anything

    friend bool operator==(const BridgeStatus &, const BridgeStatus &) = default;

    // The status as indented JSON text, as status.json holds it.
    [[nodiscard]] QByteArray toJsonText() const;
    [[nodiscard]] QJsonObject toJson() const;
    // Fails with FormatError when the object does not have the form.
    [[nodiscard]] static BridgeStatus fromJson(const QJsonObject &object);
};

class BridgeStatusFile
{
public:
    // The runtime folder systemd gives the service, or /run/scoriva-dudu-bridge.
    [[nodiscard]] static QString defaultDirectory();

    explicit BridgeStatusFile(QString directory);

    [[nodiscard]] QString path() const;
    // Replaces the file atomically (mode 0644: `status` works for every local user). Fails with
    // FileSystemError.
    void write(const BridgeStatus &status) const;
    // nullopt when there is no file. Fails with FileSystemError or FormatError.
    [[nodiscard]] std::optional<BridgeStatus> read() const;
    // Removes the file (the service stopped); none is no failure.
    void remove() const;

private:
    QString _directory;
};

// Keeps status.json in line with the bridge's status: a change of state is written at once, a
// change of the times, the score and the sentence alone when the owner next calls flush() (the
// service does a second after such news). A failed write is logged (once until a write succeeds) and tried
// again with the next change.
class BridgeStatusPublisher
{
public:
    // The file's folder must exist.
    explicit BridgeStatusPublisher(BridgeStatusFile file);

    void update(const BridgeStatus &status);
    // Whether news waits for flush().
    [[nodiscard]] bool pending() const { return _pending; }
    // Writes what is waiting.
    void flush();

private:
    void _write();

    BridgeStatusFile _file;
    std::optional<BridgeStatus> _written;
    BridgeStatus _latest;
    bool _pending = false;
    bool _failureLogged = false;
};

// `status`: prints what the bridge is doing, in a few lines or (json) as one JSON object, and
// returns the exit status: bridge_exit::ok when sharing live, notRunning when the service is not
// running (no status file, or its process is gone), failure otherwise.
int statusCommand(const QString &runtimeDirectory, bool json, QTextStream &out,
                  const QDateTime &now = QDateTime::currentDateTimeUtc());

} // namespace scoriva
