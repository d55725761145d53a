// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The companion's one status line: a text the scorer reads, the kind of news it is, and, for a
// failure of the network or the cloud, the technical detail shown after it in smaller text. The
// screens, the tray icon and its tooltip take colour and icon from the kind, never from the words.
#pragma once

#include <QObject>
#include <QString>

#include <exception>

namespace scoriva {

namespace CompanionStatusKind {
Q_NAMESPACE

enum Value {
    Progress, // something is under way ("Connecting to Firebase…")
    Ready,    // nothing wrong, nothing shared yet ("PCS Pro connected. Ready to share.")
    Live,     // the score goes out ("Sharing live from PCS Pro.")
    Warning,  // goes on, but not as it should ("… Displays retain the last valid score.")
    Failure,  // did not work ("Could not load paired displays: …")
};
Q_ENUM_NS(Value)

} // namespace CompanionStatusKind

using StatusKind = CompanionStatusKind::Value;

// "progress", "ready", "live", "warning" or "failure".
[[nodiscard]] QString statusKindName(StatusKind kind);

// How a request to the cloud failed, as the companion tells failures apart (by their types and
// the cloud's HTTP status, never by their words).
enum class CloudTrouble {
    none,          // not the cloud's trouble (or no failure): told in its own words
    unreachable,   // no connection: refused, dropped, unknown host, also on the way to sign-in
    notAnswering,  // no answer within the time limit
    failing,       // the service failed for a while: 500, 502, 503, 504
    busy,          // the service asks for fewer requests: 429
    signInRefused, // 401 even with a renewed ID token, or the renewal itself refused
    accessDenied,  // 403: the account may not use the club's records
    feedHeld,      // another companion holds the feed's lease
};
[[nodiscard]] CloudTrouble cloudTroubleOf(const std::exception_ptr &failure);
// Whether the program gets over it by itself, by trying again: no connection, no answer in time,
// a failing or busy service.
[[nodiscard]] bool ridesOut(CloudTrouble trouble);

// What the scorer is told of a failed feed write, and what the program does next. The one table
// from failure to news (its rows in companion_status.cpp); every row has the status kind failure:
//
// - no network (also on the way to renew the sign-in): "Can't reach the club's live feed.
//   Retrying by itself; the displays keep showing 10/1."; tray "can't reach the live feed,
//   retrying; displays show 10/1"; next: tried again at each check (every second).
// - time-out: "The club's live feed is not answering. Retrying by itself; …"; tray "live feed not
//   answering, retrying; …"; the same.
// - 500, 502, 503, 504: "The club's live feed is having trouble. Retrying by itself; …"; tray
//   "live feed having trouble, retrying; …"; the same.
// - 429: "The club's live feed is busy. Retrying by itself; …"; tray "live feed busy, retrying;
//   …"; the same.
// - 401: not told. The transport renews the ID token by force and sends the write once more.
// - 401 again with the renewed token: "The club's live feed does not accept this sign-in. Sign
//   out and sign in again."; tray "sign in again to share"; tried again at each check.
// - the renewal refused: the sign-in service's own words ("The user's credential is no longer
//   valid. The user must sign in again."); tray "sign in again to share"; tried again at each
//   check, and a session the service ended signs the user out (the sign-in screen, or the
//   bridge's end).
// - 403: "Firebase denied this database request. Check that the signed-in account has access to
//   the selected club."; tray "no access to the club's live feed"; tried again at each check.
// - another companion holds the feed: "This club already has an active PCS Pro companion. Exit
//   it or wait one minute."; the tray the same; sharing ends, remembered as off.
// - anything else: the failure's own words, in the status and the tray; tried again at each
//   check.
//
// Where the text is the program's, the cloud's own words (the network's text, the answer's
// "error", "Firebase returned HTTP 503.") are the detail.
struct CloudFailureNews
{
    CloudTrouble trouble = CloudTrouble::none;
    StatusKind kind = StatusKind::Failure;
    QString text;
    QString detail;
    QString brief; // empty: the text
    bool endsSharing = false;
};
// `displaysShow`: the score the displays were last sent ("10/1"); empty when none was.
[[nodiscard]] CloudFailureNews feedFailureNews(const std::exception_ptr &failure,
                                               const QString &displaysShow);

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
