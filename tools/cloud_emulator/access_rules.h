// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Who may read and write where in the emulated database, and the ID tokens that say who a
// request comes from.
//
// Rules are JSON: {"rules": [{"path": "...", "read": condition, "write": condition}, ...]}. A
// rule's path may hold "$name" pieces that match any key and name it. A request may read (or
// write) a location when some rule whose path matches that location or one of its ancestors
// grants it; nothing is granted otherwise. A condition is one of:
//   true / false
//   "signedIn"                                    any signed-in user
//   {"uid": "$name"}                              the signed-in user's uid equals the named key
//   {"clubRole": [roles], "club": "$name"}        the user's profile users/{uid} holds an active
//                                                 membership of that club with one of the roles
//   {"clubRole": [roles], "clubAt": "a/$name/b"}  the same, for the club whose id is stored at
//                                                 that path
//   [condition, ...]                              any of them
// A rule may carry a "comment" text, the file a "description", and ".indexOn": the child keys (a
// text or a list of texts; ".value" for the children's own values) by which the children of its
// path may be queried, as the service's ".indexOn" rule declares them.
#pragma once

#include "database_tree.h"

#include <QHash>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace scoriva::emulator {

// The uid of a Firebase Auth emulator ID token (an unsigned JWT) that was issued for the project
// and has not expired, or nullopt with the reason in `problem`. The signature is not checked: the
// Auth emulator does not sign its tokens.
[[nodiscard]] std::optional<QString> uidOfIdToken(const QString &token, const QString &projectId,
                                                  qint64 nowSeconds, QString *problem = nullptr);

class AccessRules
{
public:
    // Signed-in users read and write everything.
    AccessRules();

    // Fails with a FormatError naming what is wrong.
    [[nodiscard]] static AccessRules fromJson(const QJsonValue &json);

    // `uid` is nullopt for a request without a valid token.
    [[nodiscard]] bool canRead(const QStringList &path, const std::optional<QString> &uid,
                               const DatabaseTree &data) const;
    [[nodiscard]] bool canWrite(const QStringList &path, const std::optional<QString> &uid,
                                const DatabaseTree &data) const;
    // Whether a rule whose path matches the location exactly declares an index on the child key
    // (slash-separated for a deeper child, ".value" for the children's values).
    [[nodiscard]] bool indexes(const QStringList &path, const QString &key) const;

    struct Condition
    {
        enum class Kind { Always, Never, SignedIn, UidIs, ClubRole, AnyOf };
        Kind kind = Kind::Never;
        QString name;          // UidIs: the named key; ClubRole: "club" (a name or a literal id)
        QStringList clubAt;    // ClubRole: the path pieces where the club id is stored
        QStringList roles;     // ClubRole
        QList<Condition> anyOf;
    };

private:
    struct Rule
    {
        QStringList pattern;
        std::optional<Condition> read;
        std::optional<Condition> write;
        QStringList indexOn;
    };
    [[nodiscard]] bool allows(const QStringList &path, const std::optional<QString> &uid,
                              const DatabaseTree &data, bool write) const;

    QList<Rule> _rules;
};

} // namespace scoriva::emulator
