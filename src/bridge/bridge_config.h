// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The bridge's configuration: bridge.conf in the service's configuration folder (systemd's
// CONFIGURATION_DIRECTORY, /etc/scoriva-dudu-bridge by default), a commented `key = value` text
// that an administrator may edit by hand.
//
//     # comment lines and blank lines are ignored
//     club = club-42
//     source = pcs-pro                      # or play-cricket-bluetooth
//     file = /srv/pcs-pro/scoreboard.xml
//     display = -Nq1aB2c   # Pavilion        (one line a display; the comment is its name)
//
// A value ends at a `#` that follows white space (a trailing comment), except the value of
// `file`, which is the whole rest of the line: a file's name may hold " #". A file with any
// error is refused as a whole (FormatError naming the line and the key); nothing half-read is
// ever returned. The writer produces the commented file, explaining each key, and replaces the
// old one atomically.
#pragma once

#include "core/cloud_config.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace scoriva {

enum class BridgeSource { playCricketBluetooth, pcsPro };

// "play-cricket-bluetooth" or "pcs-pro": the value of `source`.
[[nodiscard]] QString bridgeSourceName(BridgeSource source);

// One display to show the score on: its id and, for the people who read the file, its name.
struct BridgeDisplay
{
    QString id;
    QString name;

    friend bool operator==(const BridgeDisplay &, const BridgeDisplay &) = default;
};

// Fields of the cloud project set in the file; those unset take the build's values.
struct FirebaseOverrides
{
    std::optional<QString> apiKey;
    std::optional<QString> appId;
    std::optional<QString> messagingSenderId;
    std::optional<QString> projectId;
    std::optional<QString> authDomain;
    std::optional<QString> databaseURL;
    std::optional<QString> storageBucket;

    friend bool operator==(const FirebaseOverrides &, const FirebaseOverrides &) = default;
};

struct BridgeConfig
{
    QString club;
    BridgeSource source = BridgeSource::playCricketBluetooth;
    QString file;    // with pcs-pro only: an absolute path the service can see
    QString adapter; // "hci0"…; empty: the first adapter that can advertise
    QList<BridgeDisplay> displays;
    QString theme = QStringLiteral("default");
    QString layout = QStringLiteral("detailed");
    QString scale = QStringLiteral("standard");
    FirebaseOverrides firebase;

    friend bool operator==(const BridgeConfig &, const BridgeConfig &) = default;

    // The build's project with the fields set here replaced.
    [[nodiscard]] FirebaseOptions firebaseOptions(FirebaseOptions build) const;

    // $CONFIGURATION_DIRECTORY/bridge.conf, or /etc/scoriva-dudu-bridge/bridge.conf.
    [[nodiscard]] static QString defaultPath();

    // The configuration a file's content gives; `fileName` names the file in the errors
    // ("bridge.conf line 7: unknown key \"sorce\""). Fails with FormatError.
    [[nodiscard]] static BridgeConfig parse(const QByteArray &content, const QString &fileName);
    // Reads and parses the file. Fails with FileSystemError (missing, unreadable) or FormatError.
    [[nodiscard]] static BridgeConfig load(const QString &path);

    // The commented file. Display names lose line breaks and other control characters.
    [[nodiscard]] QByteArray toText() const;
    // Writes the file atomically (mode 0644). Fails with FormatError, writing nothing, when the
    // file would be refused on reading (no club, a pcs-pro source without its file…), and with
    // FileSystemError.
    void save(const QString &path) const;
};

} // namespace scoriva
