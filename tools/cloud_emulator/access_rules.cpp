// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "access_rules.h"

#include "core/errors.h"
#include "core/json_value.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace scoriva::emulator {

// Returns the user id named by an ID token's claims, or nullopt after storing the reason in
// *problem when problem is not null. The first two dot-separated parts are decoded as JSON
// objects, then the audience, the optional issuer and the expiry are checked in that order.
std::optional<QString> uidOfIdToken(const QString &token, const QString &projectId,
                                    qint64 nowSeconds, QString *problem)
{
    const auto fail = [problem](const QString &why) -> std::optional<QString> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    // A token needs exactly three parts; "a.b" or "a.b.c.d" fails as not a JWT.
    const QStringList parts = token.split(u'.');
    if (parts.size() != 3)
        return fail(u"not a JWT"_s);
    // The part is read as Latin-1 and decoded as unpadded base64url; undecodable text gives a
    // document that is not an object, which the next check rejects.
    const auto decode = [](const QString &part) {
        return QJsonDocument::fromJson(QByteArray::fromBase64(
            part.toLatin1(), QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    const QJsonDocument header = decode(parts[0]);
    const QJsonDocument payload = decode(parts[1]);
    if (!header.isObject() || !payload.isObject())
        return fail(u"not a JWT"_s);
    const QJsonObject claims = payload.object();
    // A missing aud claim becomes an empty text, which matches only an empty projectId.
    if (claims.value(u"aud"_s).toString() != projectId)
        return fail(u"issued for another project"_s);
    const QJsonValue issuer = claims.value(u"iss"_s);
    // The issuer claim may be missing, but if present it must be the secure-token issuer text
    // followed by projectId.
    if (!issuer.isUndefined() && issuer.toString() != u"https://securetoken.google.com/"_s + projectId)
        return fail(u"issued by another issuer"_s);
    const QJsonValue expiry = claims.value(u"exp"_s);
    // exp must be a number greater than now; exp 100 with nowSeconds 100 counts as expired, and so
    // does a missing or text exp.
    if (!expiry.isDouble() || expiry.toDouble() <= double(nowSeconds))
        return fail(u"expired"_s);
    // user_id is preferred, and sub is used only when user_id is missing or empty.
    QString uid = claims.value(u"user_id"_s).toString();
    if (uid.isEmpty())
        uid = claims.value(u"sub"_s).toString();
    if (uid.isEmpty())
        return fail(u"names no user"_s);
    return uid;
}

namespace {

using Condition = AccessRules::Condition;

// Turns one JSON rule value into a Condition and throws FormatError, naming the rule path, for any
// form it does not know. Arrays recurse item by item, so an empty array gives an AnyOf that never
// holds.
Condition parseCondition(const QJsonValue &json, const QString &where)
{
    Condition condition;
    if (json.isBool()) {
        condition.kind = json.toBool() ? Condition::Kind::Always : Condition::Kind::Never;
        return condition;
    }
    // Only the exact text "signedIn" is accepted; any other string reaches toObject, gets an empty
    // object and ends in the throw.
    if (json == u"signedIn"_s) {
        condition.kind = Condition::Kind::SignedIn;
        return condition;
    }
    if (json.isArray()) {
        condition.kind = Condition::Kind::AnyOf;
        for (const QJsonValue &item : json.toArray())
            condition.anyOf << parseCondition(item, where);
        return condition;
    }
    const QJsonObject object = json.toObject();
    // The size checks mean an object with any extra member is rejected rather than having the
    // member ignored.
    if (object.size() == 1 && object.value(u"uid"_s).isString()) {
        condition.kind = Condition::Kind::UidIs;
        condition.name = object.value(u"uid"_s).toString();
        return condition;
    }
    // With exactly two members, clubRole comes with either club or clubAt, never both. Role names
    // are lower-cased here, so holds() compares them without regard to case.
    if (object.size() == 2 && object.value(u"clubRole"_s).isArray() &&
        (object.value(u"club"_s).isString() || object.value(u"clubAt"_s).isString())) {
        condition.kind = Condition::Kind::ClubRole;
        for (const QJsonValue &role : object.value(u"clubRole"_s).toArray())
            condition.roles << role.toString().toLower();
        condition.name = object.value(u"club"_s).toString();
        // clubAt is a stored path, such as "matches/$match/club", split into segments; with club
        // given instead it stays empty, which is how holds() tells the two forms apart.
        condition.clubAt = object.value(u"clubAt"_s).toString().split(u'/', Qt::SkipEmptyParts);
        return condition;
    }
    throw FormatError(u"Unknown access condition at \""_s + where + u"\": "_s +
                      QString::fromUtf8(jsonValueText(json)));
}

// The keys of an ".indexOn" member: a text or a list of texts, each trimmed of slashes.
QStringList parseIndexOn(const QJsonValue &json, const QString &where)
{
    QStringList keys;
    // A single text is treated as a list of one key.
    const QJsonArray list = json.isString() ? QJsonArray{json} : json.toArray();
    if (!json.isString() && !json.isArray())
        throw FormatError(u"\".indexOn\" at \""_s + where + u"\" must be a text or a list of texts."_s);
    for (const QJsonValue &key : list) {
        // Leading, trailing and doubled slashes are dropped, so "/score//runs/" becomes
        // "score/runs". A non-text item gives empty text and throws.
        const QString text = key.toString().split(u'/', Qt::SkipEmptyParts).join(u'/');
        if (!key.isString() || text.isEmpty())
            throw FormatError(u"\".indexOn\" at \""_s + where + u"\" must name child keys."_s);
        keys << text;
    }
    return keys;
}

// The named keys of a pattern that matches the start of the path, or nullopt.
std::optional<QHash<QString, QString>> match(const QStringList &pattern, const QStringList &path)
{
    // A pattern longer than the path can never match, while a shorter one matches the start, so a
    // rule covers its path and everything below it.
    if (pattern.size() > path.size())
        return std::nullopt;
    QHash<QString, QString> names;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        // Segments starting with '$' take whatever the path has there: pattern ["clubs","$club"]
        // against ["clubs","c1","scores"] gives {"$club": "c1"}.
        if (pattern[i].startsWith(u'$'))
            names.insert(pattern[i], path[i]);
        else if (pattern[i] != path[i])
            return std::nullopt;
    }
    return names;
}

QString substitute(const QString &text, const QHash<QString, QString> &names)
{
    // A '$' name that the match did not bind comes out as an empty text.
    return text.startsWith(u'$') ? names.value(text) : text;
}

// The text form of a stored member as the profile reader takes it: trimmed, numbers in decimal.
QString textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().trimmed();
    // Uses 'g' with 17 digits, so 3 becomes "3" and 0.5 becomes "0.5". Objects, arrays and null
    // give an empty text.
    if (value.isDouble())
        return QString::number(value.toDouble(), 'g', 17);
    if (value.isBool())
        return value.toBool() ? u"true"_s : u"false"_s;
    return QString();
}

bool holds(const Condition &condition, const QHash<QString, QString> &names,
           const std::optional<QString> &uid, const DatabaseTree &data)
{
    // Decides one condition for the names bound by match() and the caller's uid. Every case except
    // Always and Never fails when there is no uid, apart from an AnyOf that contains Always.
    switch (condition.kind) {
    case Condition::Kind::Always:
        return true;
    case Condition::Kind::Never:
        return false;
    case Condition::Kind::SignedIn:
        return uid.has_value();
    case Condition::Kind::UidIs:
        return uid && *uid == substitute(condition.name, names);
    case Condition::Kind::ClubRole: {
        if (!uid)
            return false;
        QString club;
        // The club id is read from the stored data at clubAt, with '$' segments filled in first;
        // otherwise it comes from the club text.
        if (!condition.clubAt.isEmpty()) {
            QStringList at;
            for (const QString &piece : condition.clubAt)
                at << substitute(piece, names);
            club = textOf(data.stored(at));
        } else {
            club = substitute(condition.name, names);
        }
        // An empty club, from a missing stored value or an unbound name, denies access without
        // looking up any membership.
        if (club.isEmpty())
            return false;
        const QJsonObject membership =
            data.stored({u"users"_s, *uid, u"memberships"_s, club}).toObject();
        // The membership is read at users/<uid>/memberships/<club>. A missing status counts as
        // active, and " Active " trims and lowers to active; the role is compared in lower case
        // against the roles list.
        QString status = textOf(membership.value(u"status"_s)).toLower();
        if (status.isEmpty())
            status = u"active"_s;
        return status == u"active"_s &&
               condition.roles.contains(textOf(membership.value(u"role"_s)).toLower());
    }
    case Condition::Kind::AnyOf:
        for (const Condition &item : condition.anyOf) {
            if (holds(item, names, uid, data))
                return true;
        }
        return false;
    }
    return false;
}

} // namespace

// The default rules hold one rule whose empty pattern matches every path, with signed-in
// conditions for both reading and writing.
AccessRules::AccessRules()
{
    Condition signedIn;
    signedIn.kind = Condition::Kind::SignedIn;
    _rules << Rule{QStringList(), signedIn, signedIn, QStringList()};
}

AccessRules AccessRules::fromJson(const QJsonValue &json)
{
    const QJsonValue list = json.toObject().value(u"rules"_s);
    if (!list.isArray())
        throw FormatError(u"Access rules need a \"rules\" list."_s);
    AccessRules rules;
    // The default rule is dropped, so only the listed rules apply and an empty list denies every
    // read and write.
    rules._rules.clear();
    for (const QJsonValue &item : list.toArray()) {
        const QJsonObject object = item.toObject();
        if (!object.value(u"path"_s).isString())
            throw FormatError(u"Every access rule needs a \"path\" text."_s);
        const QString path = object.value(u"path"_s).toString();
        Rule rule;
        // The path becomes segments in the same way as in match(), so "/clubs/$club" gives
        // ["clubs","$club"].
        rule.pattern = path.split(u'/', Qt::SkipEmptyParts);
        // A rule without read or write leaves that condition empty, and allows() skips the rule
        // for that kind of access.
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key() == u"read"_s)
                rule.read = parseCondition(it.value(), path);
            else if (it.key() == u"write"_s)
                rule.write = parseCondition(it.value(), path);
            else if (it.key() == u".indexOn"_s)
                rule.indexOn = parseIndexOn(it.value(), path);
            else if (it.key() != u"path"_s && it.key() != u"comment"_s)
                throw FormatError(u"Unknown member \""_s + it.key() + u"\" in the access rule for "_s +
                                  path);
        }
        rules._rules << rule;
    }
    return rules;
}

bool AccessRules::canRead(const QStringList &path, const std::optional<QString> &uid,
                          const DatabaseTree &data) const
{
    return allows(path, uid, data, false);
}

bool AccessRules::canWrite(const QStringList &path, const std::optional<QString> &uid,
                           const DatabaseTree &data) const
{
    return allows(path, uid, data, true);
}

// True only when a rule's pattern has exactly the path's length, unlike allows(), which also
// matches longer paths.
bool AccessRules::indexes(const QStringList &path, const QString &key) const
{
    // The key is normalised in the same way as in parseIndexOn, so "/runs/" finds a rule that
    // lists "runs".
    const QString wanted = key.split(u'/', Qt::SkipEmptyParts).join(u'/');
    for (const Rule &rule : _rules) {
        if (rule.pattern.size() == path.size() && match(rule.pattern, path) &&
            rule.indexOn.contains(wanted))
            return true;
    }
    return false;
}

bool AccessRules::allows(const QStringList &path, const std::optional<QString> &uid,
                         const DatabaseTree &data, bool write) const
{
    // Rules can only grant: the first rule that matches and holds allows access, so their order
    // does not change the answer, and a path that no rule grants is denied.
    for (const Rule &rule : _rules) {
        const std::optional<Condition> &condition = write ? rule.write : rule.read;
        if (!condition)
            continue;
        const auto names = match(rule.pattern, path);
        if (names && holds(*condition, *names, uid, data))
            return true;
    }
    return false;
}

} // namespace scoriva::emulator
