// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The companion's one status line: a text the scorer reads, the kind of news it is, and, for a
// failure of the network or the cloud, the technical detail shown after it in smaller text. The
// screens, the tray icon and its tooltip take colour and icon from the kind, never from the words.
#pragma once

#include <QObject>
#include <QString>

#include <exception>

namespace scoriva {

class CompanionStatusKind
{
    Q_GADGET

public:
    enum Value {
        Progress, // something is under way ("Connecting to Firebase…")
        Ready,    // nothing wrong, nothing shared yet ("PCS Pro connected. Ready to share.")
        Live,     // the score goes out ("Sharing live from PCS Pro.")
        Warning,  // goes on, but not as it should ("… Displays retain the last valid score.")
        Failure,  // did not work ("Could not load paired displays: …")
    };
    Q_ENUM(Value)
};

using StatusKind = CompanionStatusKind::Value;

// "progress", "ready", "live", "warning" or "failure".
[[nodiscard]] QString statusKindName(StatusKind kind);

// Trouble on the way to the cloud that the program gets over by itself, by trying again: the
// cloud cannot be reached (no connection, refused, unknown host) or does not answer in time.
enum class CloudTrouble { none, unreachable, notAnswering };
[[nodiscard]] CloudTrouble cloudTroubleOf(const std::exception_ptr &failure);

class CompanionStatus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(scoriva::CompanionStatusKind::Value kind READ kind NOTIFY changed)
    // The technical words of a failure (the network's or the database's own), or empty.
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    // The same news in a few words, for the tray's tooltip.
    Q_PROPERTY(QString brief READ brief NOTIFY changed)

public:
    explicit CompanionStatus(QString text, StatusKind kind, QObject *parent = nullptr);

    [[nodiscard]] const QString &text() const { return _text; }
    [[nodiscard]] StatusKind kind() const { return _kind; }
    [[nodiscard]] const QString &detail() const { return _detail; }
    [[nodiscard]] const QString &brief() const { return _brief.isEmpty() ? _text : _brief; }

    // Shows this status; tells the listeners when anything of it changed.
    void set(StatusKind kind, QString text, QString detail = QString(), QString brief = QString());

Q_SIGNALS:
    void changed();

private:
    QString _text;
    StatusKind _kind;
    QString _detail;
    QString _brief;
};

} // namespace scoriva
