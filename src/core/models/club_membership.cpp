// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "club_membership.h"

#include "core/models/record_text.h"
#include "core/text.h"

using namespace Qt::StringLiterals;

namespace scoriva {

ClubMembership ClubMembership::fromJson(const QString &key, const QJsonValue &value)
{
    const QJsonObject record = recordObject(value);
    ClubMembership membership;
    const QString recordClubId = recordText(record, u"clubId"_s);
    // The record's own clubId wins; the key is the fallback, and it is only trimmed here: key " c1
    // " with no clubId gives "c1".
    membership._clubId = recordClubId.isEmpty() ? trimmedUnicode(key) : recordClubId;
    membership._clubName = recordText(record, u"clubName"_s);
    // Role and status are normalized once on reading, so isActive and hasCompanionRole compare
    // exact lower-case text: a record's "Admin" is already "admin" there.
    membership._role = normalizeRole(recordText(record, u"role"_s));
    membership._status = normalizeStatus(recordText(record, u"status"_s));
    membership._selectedTeamId = recordText(record, u"selectedTeamId"_s);
    return membership;
}

bool ClubMembership::isActive() const
{
    return _status == u"active"_s;
}

bool ClubMembership::hasCompanionRole() const
{
    return _role == u"editor"_s || _role == u"admin"_s || _role == u"superadmin"_s;
}

QJsonObject ClubMembership::toJson() const
{
    // Role and status are written as normalized, not as the record held them.
    return QJsonObject{{u"clubId"_s, _clubId},
                       {u"clubName"_s, _clubName},
                       {u"role"_s, _role},
                       {u"status"_s, _status},
                       {u"selectedTeamId"_s, _selectedTeamId}};
}

QString ClubMembership::normalizeRole(const QString &role)
{
    const QString lower = role.toLower();
    if (lower == u"viewer"_s || lower == u"editor"_s || lower == u"admin"_s ||
        lower == u"superadmin"_s)
        return lower;
    // An unknown or empty role falls to the weakest one: "owner" reads as "viewer", which
    // hasCompanionRole refuses.
    return u"viewer"_s;
}

QString ClubMembership::normalizeStatus(const QString &status)
{
    const QString lower = status.toLower();
    // Only the empty text becomes "active"; any other status is kept in lower case, and isActive
    // is false for anything but "active".
    return lower.isEmpty() ? u"active"_s : lower;
}

} // namespace scoriva
