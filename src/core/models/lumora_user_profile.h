// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A user's profile record users/{uid}, as the Lumora web application keeps it: who the user is,
// the clubs the user belongs to, and which club a session should work for. Read-only here and
// immutable once read.
#pragma once

#include "core/models/club_membership.h"

#include <QJsonObject>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantList>

#include <optional>
#include <utility>

namespace scoriva {

class LumoraUserProfile
{
    Q_GADGET
    Q_PROPERTY(QString uid READ uid CONSTANT)
    Q_PROPERTY(QString email READ email CONSTANT)
    Q_PROPERTY(QString firstName READ firstName CONSTANT)
    Q_PROPERTY(QString surname READ surname CONSTANT)
    Q_PROPERTY(QString displayName READ displayName CONSTANT)
    Q_PROPERTY(QString homeClub READ homeClub CONSTANT)
    Q_PROPERTY(QString location READ location CONSTANT)
    Q_PROPERTY(QString favouriteFormat READ favouriteFormat CONSTANT)
    Q_PROPERTY(QString avatarDataUrl READ avatarDataUrl CONSTANT)
    Q_PROPERTY(QString workspaceName READ workspaceName CONSTANT)
    Q_PROPERTY(QString primaryClubId READ primaryClubId CONSTANT)
    Q_PROPERTY(QString selectedClubId READ selectedClubId CONSTANT)
    // The memberships sorted by club name, as ClubMembership values.
    Q_PROPERTY(QVariantList memberships READ membershipVariants CONSTANT)

public:
    // A membership under its (trimmed) key in the record.
    using MembershipEntry = std::pair<QString, ClubMembership>;

    LumoraUserProfile() = default;

    // The profile of the signed-in user `uid` from the record. Never fails: members of the
    // wrong type read as empty texts or an empty membership map.
    [[nodiscard]] static LumoraUserProfile fromJson(const QString &uid, const QJsonObject &json);

    [[nodiscard]] const QString &uid() const { return _uid; }
    [[nodiscard]] const QString &email() const { return _email; }
    [[nodiscard]] const QString &firstName() const { return _firstName; }
    [[nodiscard]] const QString &surname() const { return _surname; }
    [[nodiscard]] const QString &displayName() const { return _displayName; }
    [[nodiscard]] const QString &homeClub() const { return _homeClub; }
    [[nodiscard]] const QString &location() const { return _location; }
    [[nodiscard]] const QString &favouriteFormat() const { return _favouriteFormat; }
    [[nodiscard]] const QString &avatarDataUrl() const { return _avatarDataUrl; }
    [[nodiscard]] const QString &workspaceName() const { return _workspaceName; }
    [[nodiscard]] const QString &primaryClubId() const { return _primaryClubId; }
    [[nodiscard]] const QString &selectedClubId() const { return _selectedClubId; }

    // The memberships under their keys, in the order the record lists them (the order of the
    // JSON object's members as read).
    [[nodiscard]] const QList<MembershipEntry> &memberships() const { return _memberships; }
    // All memberships sorted by club name, code unit by code unit (upper case before lower
    // case, an empty name first); equal names keep the record's order.
    [[nodiscard]] QList<ClubMembership> membershipList() const;
    // The membership stored under that key; nullopt for an unknown or empty clubId.
    [[nodiscard]] std::optional<ClubMembership> membershipFor(const QString &clubId) const;
    // The club the session should work for: the primary club if its membership is active, else
    // the selected club if its membership is active, else the first active membership by club
    // name, else the first membership by club name, else the empty text.
    [[nodiscard]] QString resolveCurrentClubId() const;

    [[nodiscard]] QJsonObject toJson() const;

    friend bool operator==(const LumoraUserProfile &, const LumoraUserProfile &) = default;

private:
    [[nodiscard]] QVariantList membershipVariants() const;
    [[nodiscard]] bool isActiveUnder(const QString &key) const;

    QString _uid;
    QString _email;
    QString _firstName;
    QString _surname;
    QString _displayName;
    QString _homeClub;
    QString _location;
    QString _favouriteFormat;
    QString _avatarDataUrl;
    QString _workspaceName;
    QString _primaryClubId;
    QString _selectedClubId;
    QList<MembershipEntry> _memberships;
};

} // namespace scoriva

Q_DECLARE_METATYPE(scoriva::LumoraUserProfile)
