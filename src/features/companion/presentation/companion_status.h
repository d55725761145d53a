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
// from failure to news (companion_status.cpp):
//
//   failure                       kind     status text                       tray       next
//   no network (also on the way   failure  "Can't reach the club's live      its brief  tries again
//     to renew the sign-in)                feed. Retrying by itself; the                at each check
//                                          displays keep showing 10/1."                 (every second)
//   time-out                      failure  "The club's live feed is not      its brief  the same
//                                          answering. Retrying …"
//   500, 502, 503, 504            failure  "The club's live feed is having   its brief  the same
//                                          trouble. Retrying …"
//   429                           failure  "The club's live feed is busy.    its brief  the same
//                                          Retrying …"
//   401                           —        (the ID token is renewed by force and the write sent once
//                                          more: the scorer sees nothing when that works)
//   401 again, or the renewal     failure  the sign-in service's own words,  "sign in   tries again at
//     refused                              or "The club's live feed does not  again to  each check; a
//                                          accept this sign-in. Sign out and  share"    session the
//                                          sign in again."                              service ended
//                                                                                       signs out
//   403                           failure  "Firebase denied this database    "no access tries again at
//                                          request. Check that the signed-in  to the    each check
//                                          account has access to the selected live feed"
//                                          club."
//   another companion holds       failure  "This club already has an active  the text   sharing ends,
//     the feed                             PCS Pro companion. Exit it or                remembered off
//                                          wait one minute."
//   anything else                 failure  the failure's own words           the text   tries again at
//                                                                                       each check
//
// The cloud's own words (the network's text, the answer's "error", "Firebase returned HTTP 503.")
// are the detail wherever the text is the program's.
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
