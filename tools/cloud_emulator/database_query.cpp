// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "database_query.h"

#include "database_tree.h"

#include "core/errors.h"
#include "core/json_value.h"

#include <QJsonObject>
#include <QList>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

namespace scoriva::emulator {

namespace {

// The service's texts. Those marked in README.md as chosen here are not confirmed for the real
// service.
const QString orderByMissing = u"orderBy must be defined when other query parameters are defined"_s;
// The texts below are answered as error bodies; `parse` returns one of them when a query is
// refused.
const QString orderByNotAPath = u"orderBy must be a valid JSON encoded path"_s;
const QString notAPrimitive = u"Constraint index field must be a JSON primitive"_s;
const QString keyNotAText = u"Provided key index type is invalid, must be string"_s;
const QString equalToWithRange = u"equalTo cannot be combined with startAt or endAt"_s;
const QString twoLimits = u"Only one of limitToFirst and limitToLast may be given"_s;

// Any text that `parseJsonValue` refuses with a FormatError becomes nullopt. `parse` turns that
// into an error text rather than letting the exception out.
std::optional<QJsonValue> parsed(const QString &text)
{
    try {
        return parseJsonValue(text);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

// Null, false, true, numbers, texts, objects: the rank of a value's kind in the service's order.
int kindRank(const QJsonValue &value)
{
    // An undefined value, such as a missing child from `childAt`, ranks with null. So children
    // that lack the ordered field sort first.
    if (value.isNull() || value.isUndefined())
        return 0;
    // False and true get ranks of their own. Two booleans are therefore ordered by rank alone, and
    // `compareValues` needs no case for them.
    if (value.isBool())
        return value.toBool() ? 2 : 1;
    if (value.isDouble())
        return 3;
    if (value.isString())
        return 4;
    // Objects and arrays share the highest rank.
    return 5;
}

// Orders two values as the service orders children's values; objects count as equal (their keys
// decide).
int compareValues(const QJsonValue &a, const QJsonValue &b)
{
    const int rankA = kindRank(a);
    const int rankB = kindRank(b);
    if (rankA != rankB)
        return rankA < rankB ? -1 : 1;
    // Numbers compare as doubles, so 2 and 2.0 are equal.
    if (rankA == 3) {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    // Texts compare with QString's operator<, by UTF-16 code units.
    if (rankA == 4) {
        const QString x = a.toString();
        const QString y = b.toString();
        return x < y ? -1 : (y < x ? 1 : 0);
    }
    // Equal nulls, equal booleans, and any two objects or arrays count as equal. The sort in
    // `apply` then falls back to the keys.
    return 0;
}

// Only the canonical decimal form counts. "007" reads as 7, but `QString::number` gives "7", so
// "007" stays a text. "-0" and "2147483648" are texts too.
std::optional<qint32> int32Key(const QString &key)
{
    bool ok = false;
    const qint64 number = key.toLongLong(&ok);
    if (!ok || number < std::numeric_limits<qint32>::min() ||
        number > std::numeric_limits<qint32>::max() || QString::number(number) != key)
        return std::nullopt;
    return qint32(number);
}

// Keys that are 32-bit integers first, by number; then the others as texts.
int compareKeys(const QString &a, const QString &b)
{
    // For example, "9" sorts before "10" (both integers), and "10" sorts before "a" (integers come
    // before texts).
    const std::optional<qint32> x = int32Key(a);
    const std::optional<qint32> y = int32Key(b);
    if (x && y)
        return *x < *y ? -1 : (*y < *x ? 1 : 0);
    if (x || y)
        return x ? -1 : 1;
    return a < b ? -1 : (b < a ? 1 : 0);
}

// This walks the slash-separated child path. Stepping into a non-object or a missing key gives an
// undefined value.
QJsonValue childAt(const QJsonValue &value, const QString &child)
{
    QJsonValue at = value;
    for (const QString &key : child.split(u'/', Qt::SkipEmptyParts))
        at = at.isObject() ? at.toObject().value(key) : QJsonValue();
    return at;
}

// A limit: a whole number from 0 on, in decimal.
std::optional<qint64> limitOf(const QString &text)
{
    // Zero is accepted here, although the error texts in `parse` say "positive".
    bool ok = false;
    const qint64 limit = text.toLongLong(&ok);
    if (!ok || limit < 0)
        return std::nullopt;
    return limit;
}

} // namespace

// There are three outcomes. Monostate means no query parameter at all, so the location is read
// plainly. Otherwise the result is a DatabaseQuery or the error text to answer with.
std::variant<std::monostate, DatabaseQuery, QString> DatabaseQuery::parse(const QUrlQuery &query)
{
    // A parameter that is present but empty yields an empty text, not nullopt. Such a value then
    // fails to parse.
    const auto item = [&](const QString &name) -> std::optional<QString> {
        if (!query.hasQueryItem(name))
            return std::nullopt;
        return query.queryItemValue(name, QUrl::FullyDecoded);
    };
    const std::optional<QString> orderBy = item(u"orderBy"_s);
    const std::optional<QString> startAt = item(u"startAt"_s);
    const std::optional<QString> endAt = item(u"endAt"_s);
    const std::optional<QString> equalTo = item(u"equalTo"_s);
    const std::optional<QString> first = item(u"limitToFirst"_s);
    const std::optional<QString> last = item(u"limitToLast"_s);
    if (!orderBy && !startAt && !endAt && !equalTo && !first && !last)
        return std::monostate();
    if (!orderBy)
        return orderByMissing;

    DatabaseQuery result;
    // orderBy must be a JSON string with its quotes, as in orderBy="score". Unquoted, it either
    // fails to parse or is not a string, and both give `orderByNotAPath`.
    const std::optional<QJsonValue> order = parsed(*orderBy);
    if (!order || !order->isString())
        return orderByNotAPath;
    const QString orderText = order->toString();
    if (orderText == u"$key"_s) {
        result._order = Order::Key;
    } else if (orderText == u"$value"_s) {
        result._order = Order::Value;
    } else if (orderText == u"$priority"_s) {
        result._order = Order::Priority;
    } else {
        // Empty segments are dropped, so "a//b/" is kept as "a/b". Any segment for which
        // `keyProblem` reports something refuses the whole path.
        const QStringList keys = orderText.split(u'/', Qt::SkipEmptyParts);
        if (keys.isEmpty() || std::any_of(keys.cbegin(), keys.cend(), [](const QString &key) {
                return keyProblem(key).has_value();
            }))
            return orderByNotAPath;
        result._order = Order::Child;
        result._child = keys.join(u'/');
    }

    // The bounds: JSON primitives; texts only when ordering by key.
    std::optional<QJsonValue> bounds[3];
    // Slots 0, 1 and 2 hold startAt, endAt and equalTo, matching `bounds`.
    const std::optional<QString> texts[3] = {startAt, endAt, equalTo};
    for (int i = 0; i < 3; ++i) {
        if (!texts[i])
            continue;
        bounds[i] = parsed(*texts[i]);
        if (!bounds[i] || bounds[i]->isObject() || bounds[i]->isArray())
            return notAPrimitive;
        // With $key, startAt=5 is refused, while startAt="5" is accepted.
        if (result._order == Order::Key && !bounds[i]->isString())
            return keyNotAText;
    }
    // Each bound is checked before this combination. So a malformed bound's text wins over
    // `equalToWithRange`.
    if (equalTo && (startAt || endAt))
        return equalToWithRange;
    // equalTo becomes both bounds. Since both bounds are inclusive, only values equal to it stay.
    result._startAt = equalTo ? bounds[2] : bounds[0];
    result._endAt = equalTo ? bounds[2] : bounds[1];

    if (first && last)
        return twoLimits;
    if (first) {
        result._limitToFirst = limitOf(*first);
        if (!result._limitToFirst)
            return u"limitToFirst must be a positive integer"_s;
    }
    if (last) {
        result._limitToLast = limitOf(*last);
        if (!result._limitToLast)
            return u"limitToLast must be a positive integer"_s;
    }
    return result;
}

// This returns the name ".indexOn" must list for this order: the child path, or ".value" for
// $value. It is empty for $key and $priority.
QString DatabaseQuery::indexKey() const
{
    switch (_order) {
    case Order::Child:
        return _child;
    case Order::Value:
        return u".value"_s;
    case Order::Key:
    case Order::Priority:
        break;
    }
    return QString();
}

// A location that is not an object has no children to query, so it answers null.
QJsonValue DatabaseQuery::apply(const QJsonValue &stored) const
{
    if (!stored.isObject())
        return QJsonValue(QJsonValue::Null);
    const QJsonObject children = stored.toObject();

    struct Entry
    {
        QString key;
        QJsonValue orderedBy; // the value the order looks at (the key itself for $key)
    };
    QList<Entry> entries;
    entries.reserve(children.size());
    for (auto it = children.begin(); it != children.end(); ++it) {
        QJsonValue orderedBy;
        switch (_order) {
        case Order::Key:
            orderedBy = it.key();
            break;
        case Order::Value:
            orderedBy = it.value();
            break;
        case Order::Priority:
            // Every child orders as null, so bounds of another kind keep all or none of them.
            orderedBy = QJsonValue(QJsonValue::Null); // this database keeps no priorities
            break;
        case Order::Child:
            orderedBy = childAt(it.value(), _child);
            break;
        }
        entries.append({it.key(), orderedBy});
    }

    // Under $key both sides are texts, compared by `compareKeys`. Otherwise values are compared
    // with `compareValues`.
    const auto compare = [&](const QJsonValue &a, const QJsonValue &b) {
        if (_order == Order::Key)
            return compareKeys(a.toString(), b.toString());
        return compareValues(a, b);
    };
    // Both bounds are inclusive.
    const auto inRange = [&](const Entry &entry) {
        if (_startAt && compare(entry.orderedBy, *_startAt) < 0)
            return false;
        if (_endAt && compare(entry.orderedBy, *_endAt) > 0)
            return false;
        return true;
    };
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry &entry) { return !inRange(entry); }),
                  entries.end());
    // Sorting only matters for choosing what a limit keeps. The QJsonObject built below keeps its
    // keys in its own order anyway.
    if (_limitToFirst || _limitToLast) {
        // Ties fall back to the keys. For example, with {b:1, a:1, c:2} ordered by $value and
        // limitToFirst=2, a and b are kept.
        std::sort(entries.begin(), entries.end(), [&](const Entry &a, const Entry &b) {
            const int order = compare(a.orderedBy, b.orderedBy);
            return order != 0 ? order < 0 : compareKeys(a.key, b.key) < 0;
        });
        // limitToFirst=0 empties the list, which gives null below.
        if (_limitToFirst && entries.size() > *_limitToFirst)
            entries.resize(qsizetype(*_limitToFirst));
        // With 5 entries and limitToLast=2, the first 3 are removed.
        if (_limitToLast && entries.size() > *_limitToLast)
            entries.remove(0, entries.size() - qsizetype(*_limitToLast));
    }

    QJsonObject selected;
    for (const Entry &entry : std::as_const(entries))
        selected.insert(entry.key, children.value(entry.key));
    // An empty selection answers null, not {}.
    if (selected.isEmpty())
        return QJsonValue(QJsonValue::Null);
    return selected;
}

} // namespace scoriva::emulator
