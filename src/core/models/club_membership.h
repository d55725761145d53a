// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A user's membership of one club, read from a member of users/{uid}/memberships: which club,
// in which role, with which status. Immutable once read.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QMetaType>
#include <QString>

namespace scoriva {

class ClubMembership
{
    Q_GADGET
    Q_PROPERTY(QString clubId READ clubId CONSTANT)
    Q_PROPERTY(QString clubName READ clubName CONSTANT)
    Q_PROPERTY(QString role READ role CONSTANT)
    Q_PROPERTY(QString status READ status CONSTANT)
    Q_PROPERTY(QString selectedTeamId READ selectedTeamId CONSTANT)
    Q_PROPERTY(bool active READ isActive CONSTANT)

public:
    ClubMembership() = default;

    // The membership stored under `key` (already trimmed). A value that is not an object reads
    // as an empty object.
    [[nodiscard]] static ClubMembership fromJson(const QString &key, const QJsonValue &value);

    [[nodiscard]] const QString &clubId() const { return _clubId; }
    [[nodiscard]] const QString &clubName() const { return _clubName; }
    // One of "viewer", "editor", "admin", "superadmin".
    [[nodiscard]] const QString &role() const { return _role; }
    // Lower case; "active" when the record gave none.
    [[nodiscard]] const QString &status() const { return _status; }
    [[nodiscard]] const QString &selectedTeamId() const { return _selectedTeamId; }

    // The status is exactly "active".
    [[nodiscard]] bool isActive() const;
    // The role may use the companion: "editor", "admin" or "superadmin" (club scorers and
    // administrators), not "viewer".
    [[nodiscard]] bool hasCompanionRole() const;

    [[nodiscard]] QJsonObject toJson() const;

    // The role vocabulary: a known role in any case, else "viewer".
    [[nodiscard]] static QString normalizeRole(const QString &role);
    // Lower case, "active" for the empty text.
    [[nodiscard]] static QString normalizeStatus(const QString &status);

    friend bool operator==(const ClubMembership &, const ClubMembership &) = default;

private:
    QString _clubId;
    QString _clubName;
    QString _role = QStringLiteral("viewer");
    QString _status = QStringLiteral("active");
    QString _selectedTeamId;
};

} // namespace scoriva

Q_DECLARE_METATYPE(scoriva::ClubMembership)
