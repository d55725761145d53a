// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "lumora_user_profile.h"

#include "core/models/record_text.h"
#include "core/text.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace scoriva {

// Every text member goes through recordText, so a missing, null or non-string member becomes text
// rather than failing, and strings come back trimmed.
LumoraUserProfile LumoraUserProfile::fromJson(const QString &uid, const QJsonObject &json)
{
    LumoraUserProfile profile;
    const QString recordUid = recordText(json, u"uid"_s);
    // The record's own uid wins; the uid argument is used only when the record holds none or only
    // white space. For example, a record without "uid" read for "abc" gives the uid "abc".
    profile._uid = recordUid.isEmpty() ? uid : recordUid;
    profile._email = recordText(json, u"email"_s);
    profile._firstName = recordText(json, u"firstName"_s);
    profile._surname = recordText(json, u"surname"_s);
    profile._displayName = recordText(json, u"displayName"_s);
    profile._homeClub = recordText(json, u"homeClub"_s);
    profile._location = recordText(json, u"location"_s);
    profile._favouriteFormat = recordText(json, u"favouriteFormat"_s);
    profile._avatarDataUrl = recordText(json, u"avatarDataUrl"_s);
    profile._workspaceName = recordText(json, u"workspaceName"_s);
    profile._primaryClubId = recordText(json, u"primaryClubId"_s);
    profile._selectedClubId = recordText(json, u"selectedClubId"_s);

    // A "memberships" member that is missing or is not an object (an array, a string) leaves the
    // profile with no memberships.
    const QJsonValue memberships = json.value(u"memberships"_s);
    if (memberships.isObject()) {
        const QJsonObject members = memberships.toObject();
        for (auto it = members.constBegin(); it != members.constEnd(); ++it) {
            // Keys are trimmed so that " c1" and "c1" name the same club; a key of only white
            // space is dropped, which is why no stored key is ever empty.
            const QString key = trimmedUnicode(it.key());
            if (key.isEmpty())
                continue;
            ClubMembership membership = ClubMembership::fromJson(key, it.value());
            // Trimming can make two JSON keys equal, so a linear search keeps one entry per key.
            // With keys "c1" and " c1", one entry stays at the first one's position, holding the
            // membership read last in the object's iteration order.
            const auto existing =
                std::find_if(profile._memberships.begin(), profile._memberships.end(),
                             [&](const MembershipEntry &entry) { return entry.first == key; });
            if (existing != profile._memberships.end())
                existing->second = std::move(membership); // a later member replaces in place
            else
                profile._memberships.append({key, std::move(membership)});
        }
    }
    return profile;
}

QList<ClubMembership> LumoraUserProfile::membershipList() const
{
    // The list is a copy in stored order, so the sort below never reorders _memberships itself.
    QList<ClubMembership> list;
    list.reserve(_memberships.size());
    for (const MembershipEntry &entry : _memberships)
        list.append(entry.second);
    // stable_sort with a case-sensitive QStringView compare orders by UTF-16 code units, and ties
    // keep the stored order, which resolveCurrentClubId relies on for a fixed choice.
    std::stable_sort(list.begin(), list.end(), [](const ClubMembership &a, const ClubMembership &b) {
        return QStringView(a.clubName()).compare(QStringView(b.clubName()), Qt::CaseSensitive) < 0;
    });
    return list;
}

std::optional<ClubMembership> LumoraUserProfile::membershipFor(const QString &clubId) const
{
    // fromJson never stores an empty key, so an empty clubId could match nothing; this returns
    // before the search.
    if (clubId.isEmpty())
        return std::nullopt;
    for (const MembershipEntry &entry : _memberships) {
        if (entry.first == clubId)
            return entry.second;
    }
    return std::nullopt;
}

bool LumoraUserProfile::isActiveUnder(const QString &key) const
{
    const std::optional<ClubMembership> membership = membershipFor(key);
    // False both when no membership is stored under the key and when the stored one is not active.
    return membership && membership->isActive();
}

QString LumoraUserProfile::resolveCurrentClubId() const
{
    if (!_primaryClubId.isEmpty() && isActiveUnder(_primaryClubId))
        return _primaryClubId;
    if (!_selectedClubId.isEmpty() && isActiveUnder(_selectedClubId))
        return _selectedClubId;
    // Fallback example: primary "p" is inactive and selected is empty; memberships "Zed" (active,
    // id z) and "Alpha" (inactive, id a) sort as Alpha, Zed, so z is returned. With neither
    // active, a is returned. The id returned is the membership's clubId, not its stored key.
    const QList<ClubMembership> sorted = membershipList();
    for (const ClubMembership &membership : sorted) {
        if (membership.isActive())
            return membership.clubId();
    }
    if (!sorted.isEmpty())
        return sorted.first().clubId();
    return QString();
}

QJsonObject LumoraUserProfile::toJson() const
{
    QJsonObject memberships;
    // Memberships are written under their stored, trimmed keys. Texts are written as read, already
    // trimmed, so toJson of a read profile can differ from the original record.
    for (const MembershipEntry &entry : _memberships)
        memberships.insert(entry.first, entry.second.toJson());
    return QJsonObject{{u"uid"_s, _uid},
                       {u"email"_s, _email},
                       {u"firstName"_s, _firstName},
                       {u"surname"_s, _surname},
                       {u"displayName"_s, _displayName},
                       {u"homeClub"_s, _homeClub},
                       {u"location"_s, _location},
                       {u"favouriteFormat"_s, _favouriteFormat},
                       {u"avatarDataUrl"_s, _avatarDataUrl},
                       {u"workspaceName"_s, _workspaceName},
                       {u"primaryClubId"_s, _primaryClubId},
                       {u"selectedClubId"_s, _selectedClubId},
                       {u"memberships"_s, memberships}};
}

QVariantList LumoraUserProfile::membershipVariants() const
{
    QVariantList list;
    // Backs the memberships property: each membership of the name-sorted list is wrapped in a
    // QVariant for property readers.
    for (const ClubMembership &membership : membershipList())
        list.append(QVariant::fromValue(membership));
    return list;
}

} // namespace scoriva
