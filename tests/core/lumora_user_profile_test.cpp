// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The profile record users/{uid} and its club memberships: reading, normalising, sorting and
// choosing the current club.
#include "core/models/club_membership.h"
#include "core/models/lumora_user_profile.h"
#include "core/models/record_text.h"
#include "common/test_data.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace Qt::StringLiterals;
using scoriva::ClubMembership;
using scoriva::LumoraUserProfile;
using scoriva::test::object;

namespace {

// Wraps one JSON literal in an array and takes the first element, so that scalars such as null or
// 42 also come back as a QJsonValue.
QJsonValue value(const char *json)
{
    return QJsonDocument::fromJson(QByteArray("[") + json + "]").array().first();
}

// Collects each membership's clubId in list order, so that a sort order can be compared as a
// single QStringList.
QStringList clubIds(const QList<ClubMembership> &memberships)
{
    QStringList ids;
    for (const ClubMembership &membership : memberships)
        ids << membership.clubId();
    return ids;
}

} // namespace

class LumoraUserProfileTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordText_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("null") << u"null"_s << QString();
        // The escaped \n in the JSON text is a real newline, and it is trimmed along with the
        // spaces.
        QTest::newRow("string trimmed") << u"\"  Town CC \\n\""_s << u"Town CC"_s;
        // A no-break space counts as white space for trimming.
        QTest::newRow("no-break space trimmed") << u"\"\\u00a0Town\\u00a0\""_s << u"Town"_s;
        QTest::newRow("whole number") << u"42"_s << u"42"_s;
        QTest::newRow("negative") << u"-7"_s << u"-7"_s;
        QTest::newRow("fraction") << u"1.5"_s << u"1.5"_s;
        // A 13-digit whole number is written out in full, not in exponent form.
        QTest::newRow("big whole number") << u"1234567890123"_s << u"1234567890123"_s;
        QTest::newRow("true") << u"true"_s << u"true"_s;
        QTest::newRow("false") << u"false"_s << u"false"_s;
        // Arrays and objects come out as compact JSON with the spaces between members removed.
        QTest::newRow("array") << u"[1, \"a\"]"_s << u"[1,\"a\"]"_s;
        QTest::newRow("object") << u"{\"a\": 1}"_s << u"{\"a\":1}"_s;
    }

    void recordText()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        QCOMPARE(scoriva::recordText(value(json.toUtf8().constData())), text);
    }

    void role_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("normalized");
        QTest::newRow("viewer") << u"viewer"_s << u"viewer"_s;
        // Roles are trimmed and lower-cased. Any role other than viewer, editor, admin or
        // superadmin becomes viewer, and so does an empty one.
        QTest::newRow("Editor") << u"Editor"_s << u"editor"_s;
        QTest::newRow("ADMIN") << u"ADMIN"_s << u"admin"_s;
        QTest::newRow("SuperAdmin") << u"SuperAdmin"_s << u"superadmin"_s;
        QTest::newRow("blanks around") << u"  admin "_s << u"admin"_s;
        QTest::newRow("scorer") << u"scorer"_s << u"viewer"_s;
        QTest::newRow("owner") << u"owner"_s << u"viewer"_s;
        QTest::newRow("empty") << QString() << u"viewer"_s;
    }

    void role()
    {
        QFETCH(QString, role);
        QFETCH(QString, normalized);
        // Only the role member is set here, and "c1" is passed as the membership's key.
        const ClubMembership membership =
            ClubMembership::fromJson(u"c1"_s, QJsonObject{{u"role"_s, role}});
        QCOMPARE(membership.role(), normalized);
    }

    void status_data()
    {
        QTest::addColumn<QJsonValue>("status");
        QTest::addColumn<QString>("normalized");
        QTest::addColumn<bool>("active");
        QTest::newRow("active") << QJsonValue(u"active"_s) << u"active"_s << true;
        // Status is lower-cased. A missing, null or blank status becomes "active". Only "active"
        // counts as active, so "invited" and "suspended" do not.
        QTest::newRow("Active in capitals") << QJsonValue(u"ACTIVE"_s) << u"active"_s << true;
        QTest::newRow("Suspended") << QJsonValue(u"Suspended"_s) << u"suspended"_s << false;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << u"active"_s << true;
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << u"active"_s << true;
        QTest::newRow("blank") << QJsonValue(u"   "_s) << u"active"_s << true;
        QTest::newRow("invited") << QJsonValue(u"invited"_s) << u"invited"_s << false;
    }

    void status()
    {
        QFETCH(QJsonValue, status);
        QFETCH(QString, normalized);
        QFETCH(bool, active);
        QJsonObject record{{u"role"_s, u"editor"_s}};
        // For the Undefined row the status member is left out of the record entirely, which tests
        // a missing member as distinct from an explicit null.
        if (!status.isUndefined())
            record.insert(u"status"_s, status);
        const ClubMembership membership = ClubMembership::fromJson(u"c1"_s, record);
        QCOMPARE(membership.status(), normalized);
        QCOMPARE(membership.isActive(), active);
    }

    void companionRole_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("companion");
        // Only editor, admin and superadmin, in any case, count as companion roles. Scorer is
        // normalised to viewer, so it is false.
        QTest::newRow("viewer") << u"viewer"_s << false;
        QTest::newRow("editor") << u"editor"_s << true;
        QTest::newRow("admin") << u"admin"_s << true;
        QTest::newRow("superadmin") << u"SuperAdmin"_s << true;
        QTest::newRow("scorer") << u"scorer"_s << false;
    }

    void companionRole()
    {
        QFETCH(QString, role);
        QFETCH(bool, companion);
        QCOMPARE(ClubMembership::fromJson(u"c"_s, QJsonObject{{u"role"_s, role}}).hasCompanionRole(),
                 companion);
    }

    void membershipOfNonObjectValue_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        // A membership stored as a value that is not an object still gives one membership under
        // its key, filled with defaults: no club name, role viewer and status active.
        QTest::newRow("string") << QJsonValue(u"yes"_s);
        QTest::newRow("number") << QJsonValue(1);
        QTest::newRow("true") << QJsonValue(true);
        QTest::newRow("null") << QJsonValue(QJsonValue::Null);
        QTest::newRow("array") << QJsonValue(QJsonArray{1, 2});
    }

    void membershipOfNonObjectValue()
    {
        QFETCH(QJsonValue, stored);
        const LumoraUserProfile profile =
            LumoraUserProfile::fromJson(u"u1"_s, QJsonObject{{u"memberships"_s, QJsonObject{{u"club-9"_s, stored}}}});
        QCOMPARE(profile.memberships().size(), 1);
        const ClubMembership membership = profile.memberships().first().second;
        QCOMPARE(membership.clubId(), u"club-9"_s);
        QCOMPARE(membership.clubName(), QString());
        QCOMPARE(membership.role(), u"viewer"_s);
        QCOMPARE(membership.status(), u"active"_s);
    }

    void membershipFields()
    {
        // On reading, clubId and clubName are trimmed, role and status are lower-cased, and the
        // number 17 becomes the text "17". toJson then writes those normalised values back, with
        // selectedTeamId as a string.
        const ClubMembership membership = ClubMembership::fromJson(
            u"key-1"_s, object("{`clubId`:` club-1 `,`clubName`:` Town CC `,`role`:`Editor`,"
                                   "`status`:`Active`,`selectedTeamId`:17}"));
        QCOMPARE(membership.clubId(), u"club-1"_s);
        QCOMPARE(membership.clubName(), u"Town CC"_s);
        QCOMPARE(membership.role(), u"editor"_s);
        QCOMPARE(membership.status(), u"active"_s);
        QCOMPARE(membership.selectedTeamId(), u"17"_s);
        QCOMPARE(membership.toJson(),
                 object("{`clubId`:`club-1`,`clubName`:`Town CC`,`role`:`editor`,`status`:`active`,"
                            "`selectedTeamId`:`17`}"));
        // An empty clubId member keeps the key.
        QCOMPARE(ClubMembership::fromJson(u"key-1"_s, object("{`clubId`:`  `}")).clubId(), u"key-1"_s);
    }

    void profileFields()
    {
        // uid, email and workspaceName are trimmed. The preferences and extra members are read
        // without error, and a profile with no memberships member has none.
        const LumoraUserProfile profile = LumoraUserProfile::fromJson(
            u"signed-in"_s,
            object("{`uid`:` u-77 `,`email`:` a@b.org`,`firstName`:`Ann`,`surname`:`Bell`,"
                       "`displayName`:`Ann B`,`homeClub`:`Town`,`location`:`Leeds`,"
                       "`favouriteFormat`:`T20`,`avatarDataUrl`:`data:image/png;base64,AA==`,"
                       "`workspaceName`:` Anns clubs `,`primaryClubId`:`c1`,`selectedClubId`:`c2`,"
                       "`preferences`:{`themeMode`:`light`},`extra`:[1]}"));
        QCOMPARE(profile.uid(), u"u-77"_s);
        QCOMPARE(profile.email(), u"a@b.org"_s);
        QCOMPARE(profile.firstName(), u"Ann"_s);
        QCOMPARE(profile.surname(), u"Bell"_s);
        QCOMPARE(profile.displayName(), u"Ann B"_s);
        QCOMPARE(profile.homeClub(), u"Town"_s);
        QCOMPARE(profile.location(), u"Leeds"_s);
        QCOMPARE(profile.favouriteFormat(), u"T20"_s);
        QCOMPARE(profile.avatarDataUrl(), u"data:image/png;base64,AA=="_s);
        QCOMPARE(profile.workspaceName(), u"Anns clubs"_s);
        QCOMPARE(profile.primaryClubId(), u"c1"_s);
        QCOMPARE(profile.selectedClubId(), u"c2"_s);
        QVERIFY(profile.memberships().isEmpty());
    }

    void uidFallsBackToSignedInUser_data()
    {
        // The uid falls back to the signed-in uid passed as the first argument when the member is
        // missing, empty, blank or null.
        QTest::addColumn<QJsonObject>("record");
        QTest::newRow("missing") << QJsonObject{{u"email"_s, u"x@y.z"_s}};
        QTest::newRow("empty") << QJsonObject{{u"uid"_s, u""_s}};
        QTest::newRow("blank") << QJsonObject{{u"uid"_s, u"  "_s}};
        QTest::newRow("null") << QJsonObject{{u"uid"_s, QJsonValue::Null}};
    }

    void uidFallsBackToSignedInUser()
    {
        QFETCH(QJsonObject, record);
        QCOMPARE(LumoraUserProfile::fromJson(u"signed-in"_s, record).uid(), u"signed-in"_s);
    }

    void numbersReadAsText()
    {
        // Numbers read as text by the same rule as recordText. The key "1001" then matches
        // primaryClubId "1001", and that membership has no status, so it counts as active and
        // becomes the current club.
        const LumoraUserProfile profile = LumoraUserProfile::fromJson(
            u"u"_s, object("{`workspaceName`:7,`primaryClubId`:1001,"
                               "`memberships`:{`1001`:{`clubName`:42,`role`:`admin`}}}"));
        QCOMPARE(profile.workspaceName(), u"7"_s);
        QCOMPARE(profile.primaryClubId(), u"1001"_s);
        QCOMPARE(profile.membershipFor(u"1001"_s)->clubName(), u"42"_s);
        QCOMPARE(profile.resolveCurrentClubId(), u"1001"_s);
    }

    void membershipsNotAnObject_data()
    {
        QTest::addColumn<QJsonObject>("record");
        // A memberships member that is not an object gives no memberships at all, even an array
        // holding membership-shaped objects with primaryClubId naming one of them. The current
        // club is then empty.
        QTest::newRow("missing") << QJsonObject{{u"primaryClubId"_s, u"c1"_s}};
        QTest::newRow("null") << QJsonObject{{u"memberships"_s, QJsonValue::Null}};
        QTest::newRow("array") << object("{`memberships`:[{`clubId`:`c1`,`role`:`admin`}],`primaryClubId`:`c1`}");
        QTest::newRow("string") << QJsonObject{{u"memberships"_s, u"c1"_s}};
    }

    void membershipsNotAnObject()
    {
        QFETCH(QJsonObject, record);
        const LumoraUserProfile profile = LumoraUserProfile::fromJson(u"u"_s, record);
        QVERIFY(profile.memberships().isEmpty());
        QVERIFY(profile.membershipList().isEmpty());
        QCOMPARE(profile.resolveCurrentClubId(), QString());
        QVERIFY(!profile.membershipFor(u"c1"_s));
    }

    void keysTrimmedAndBlankKeysSkipped()
    {
        // Keys are trimmed, and keys that are empty or blank are dropped. Lookup then uses the
        // trimmed key exactly, so " c1 " and the empty string find nothing.
        const LumoraUserProfile profile = LumoraUserProfile::fromJson(
            u"u"_s, object("{`memberships`:{` c1 `:{`clubName`:`One`},`   `:{`clubName`:`Blank`},"
                                              "``:{`clubName`:`Empty`}}}"));
        QCOMPARE(profile.memberships().size(), 1);
        QCOMPARE(profile.memberships().first().first, u"c1"_s);
        QCOMPARE(profile.membershipFor(u"c1"_s)->clubId(), u"c1"_s);
        QVERIFY(!profile.membershipFor(u" c1 "_s));
        QVERIFY(!profile.membershipFor(QString()));
    }

    void keysEqualAfterTrimmingGiveTheLaterMembership()
    {
        // Members are read in the object's order: " c1" comes before "c1", so "c1" is the later.
        const LumoraUserProfile profile = LumoraUserProfile::fromJson(
            u"u"_s, object("{`memberships`:{`c1`:{`clubName`:`Later`},` c1`:{`clubName`:`Earlier`},"
                                              "`c0`:{`clubName`:`Other`}}}"));
        QCOMPARE(profile.memberships().size(), 2);
        // Both keys trim to "c1", leaving two memberships, and the contents of the one read later
        // replace the earlier ones.
        QCOMPARE(profile.membershipFor(u"c1"_s)->clubName(), u"Later"_s);
        // The replaced membership keeps the earlier one's place (" c1" sorts before "c0").
        QCOMPARE(profile.memberships().at(0).first, u"c1"_s);
        QCOMPARE(profile.memberships().at(1).first, u"c0"_s);
    }

    void membershipForUsesTheKeyNotTheClubId()
    {
        // membershipFor looks up by the memberships key; the stored clubId member plays no part in
        // the lookup.
        const LumoraUserProfile profile = LumoraUserProfile::fromJson(
            u"u"_s, object("{`memberships`:{`key`:{`clubId`:`other`,`clubName`:`X`}}}"));
        QCOMPARE(profile.membershipFor(u"key"_s)->clubId(), u"other"_s);
        QVERIFY(!profile.membershipFor(u"other"_s));
    }

    void sorting()
    {
        // Worked order: names are "alpha CC" (a), "Zeta CC" (b), "" (c), "Beta" (d and e), and
        // "Äpple" (f). The empty name comes first. 'B' (0x42) and 'Z' (0x5A) come before 'a'
        // (0x61), and 'Ä' (0xC4) comes last, which gives c, d, e, b, a, f.
        const LumoraUserProfile profile = LumoraUserProfile::fromJson(
            u"u"_s, object("{`memberships`:{"
                "`a`:{`clubName`:`alpha CC`}, `b`:{`clubName`:`Zeta CC`}, `c`:{`clubName`:``},"
                "`d`:{`clubName`:`Beta`}, `e`:{`clubName`:`Beta`}, `f`:{`clubName`:`Äpple`}}}"));
        // Code unit order: empty first, upper case before lower case, non-ASCII last; equal
        // names keep the record's order.
        QCOMPARE(clubIds(profile.membershipList()),
                 (QStringList{u"c"_s, u"d"_s, u"e"_s, u"b"_s, u"a"_s, u"f"_s}));
    }

    // The row numbers give the step that decides: first an active primary, then an active
    // selected, then the first active membership by name, then the first of any by name, and last
    // the empty string.
    void currentClub_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("clubId");
        QTest::addColumn<bool>("active");

        const char *memberships = "`memberships`:{"
            "`p`:{`clubName`:`Primary`,`status`:`active`},"
            "`s`:{`clubName`:`Selected`,`status`:`active`},"
            "`x`:{`clubName`:`Inactive`,`status`:`suspended`},"
            "`z`:{`clubName`:`Zeta CC`},"
            "`a`:{`clubName`:`alpha CC`}}";
        // Splices the preferred members in front of the shared memberships to make one object
        // text.
        const auto with = [&](const char *preferred) {
            return object((std::string("{") + preferred + memberships + "}").c_str());
        };
        QTest::newRow("1 primary active wins") << with("`primaryClubId`:`p`,`selectedClubId`:`s`,")
                                               << u"p"_s << true;
        QTest::newRow("2 inactive primary, active selected")
            << with("`primaryClubId`:`x`,`selectedClubId`:`s`,") << u"s"_s << true;
        QTest::newRow("2 unknown primary, active selected")
            << with("`primaryClubId`:`gone`,`selectedClubId`:`s`,") << u"s"_s << true;
        // Here x is suspended and "gone" has no membership. The active names are "Primary",
        // "Selected", "Zeta CC" and "alpha CC", and by code units "Primary" comes first, so the
        // result is p.
        QTest::newRow("3 neither usable: first active by name (upper case first)")
            << with("`primaryClubId`:`x`,`selectedClubId`:`gone`,") << u"p"_s << true;
        QTest::newRow("3 Zeta CC before alpha CC")
            << object("{`memberships`:{`a`:{`clubName`:`alpha CC`},`z`:{`clubName`:`Zeta CC`}}}")
            << u"z"_s << true;
        // Aardvark's status "left" is not active, so Badger wins even though Aardvark sorts first.
        QTest::newRow("3 active wins over inactive sorting first")
            << object("{`memberships`:{`a`:{`clubName`:`Aardvark`,`status`:`left`},"
                                         "`b`:{`clubName`:`Badger`}}}")
            << u"b"_s << true;
        // The result is the membership's clubId "real", not its key "key". Since lookup goes by
        // key, membershipFor("real") finds nothing, so the active column is false.
        QTest::newRow("3 result is the membership's clubId")
            << object("{`memberships`:{`key`:{`clubId`:`real`,`clubName`:`A`}}}") << u"real"_s
            << false /* no membership under "real" */;
        // Both memberships are inactive, so the inactive primary b is passed over. "Alpha" sorts
        // before "Beta", so the result is a, and its invited status makes the active column false.
        QTest::newRow("4 only inactive: first by name")
            << object("{`primaryClubId`:`b`,`memberships`:{`b`:{`clubName`:`Beta`,`status`:`suspended`},"
                                         "`a`:{`clubName`:`Alpha`,`status`:`invited`}}}")
            << u"a"_s << false;
        // An empty memberships object gives an empty result, even though primaryClubId is set.
        QTest::newRow("5 no memberships") << object("{`primaryClubId`:`p`,`memberships`:{}}")
                                          << QString() << false;
    }

    void currentClub()
    {
        QFETCH(QJsonObject, record);
        QFETCH(QString, clubId);
        QFETCH(bool, active);
        const LumoraUserProfile profile = LumoraUserProfile::fromJson(u"u"_s, record);
        QCOMPARE(profile.resolveCurrentClubId(), clubId);
        const std::optional<ClubMembership> membership = profile.membershipFor(clubId);
        // The active column is true only when a membership exists under the returned id and that
        // membership is active.
        QCOMPARE(membership && membership->isActive(), active);
    }

    void roundTrip()
    {
        const LumoraUserProfile profile = LumoraUserProfile::fromJson(
            u"u"_s, object("{`workspaceName`:`W`,`memberships`:{`c`:{`clubName`:`C`,`role`:`admin`}}}"));
        // The profile is written with toJson and read again with a different signed-in uid. The
        // check is that this uid argument does not make the reread profile compare unequal.
        QCOMPARE(LumoraUserProfile::fromJson(u"other"_s, profile.toJson()), profile);
    }

    void gadgetProperties()
    {
        const LumoraUserProfile profile = LumoraUserProfile::fromJson(
            u"u"_s, object("{`workspaceName`:`W`,`memberships`:{`c`:{`clubName`:`C`,`role`:`admin`}}}"));
        // The profile is wrapped in a QVariant so that its gadget properties can be read through
        // staticMetaObject with readOnGadget. The memberships property comes back as a
        // QVariantList of ClubMembership values.
        const QVariant variant = QVariant::fromValue(profile);
        const QMetaObject &meta = LumoraUserProfile::staticMetaObject;
        QCOMPARE(meta.property(meta.indexOfProperty("workspaceName")).readOnGadget(variant.constData()),
                 QVariant(u"W"_s));
        const QVariantList memberships =
            meta.property(meta.indexOfProperty("memberships")).readOnGadget(variant.constData()).toList();
        QCOMPARE(memberships.size(), 1);
        QCOMPARE(memberships.first().value<ClubMembership>().role(), u"admin"_s);
    }
};

QTEST_GUILESS_MAIN(LumoraUserProfileTest)
#include "lumora_user_profile_test.moc"
