// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "database_tree.h"

#include "core/json_value.h"

#include <QCryptographicHash>
#include <QJsonArray>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace scoriva::emulator {

// Checks run in order and the first failure is returned. Length is counted in UTF-8 bytes, not
// characters: 300 characters that each take 3 bytes make 900 bytes and fail, although the QString
// size is only 300.
std::optional<QString> keyProblem(const QString &key)
{
    if (key.isEmpty())
        return u"Invalid key: a key may not be empty"_s;
    if (key.toUtf8().size() > maxKeyBytes)
        return u"Invalid key: a key may be at most 768 bytes long"_s;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        // Each UTF-16 unit is checked on its own. Units below 32 and DEL (127) count as control
        // characters, beside the six forbidden signs.
        if (u < 32 || u == 127 || u == u'.' || u == u'#' || u == u'$' || u == u'[' || u == u']' ||
            u == u'/')
            return u"Invalid key: a key may not contain . # $ [ ] / or control characters"_s;
    }
    return std::nullopt;
}

// "/a//b/" gives ["a","b"], and an empty or "/" path gives an empty list, which stands for the
// root.
std::optional<QStringList> parsePath(const QString &path)
{
    QStringList keys;
    for (const QString &piece : path.split(u'/', Qt::SkipEmptyParts)) {
        if (keyProblem(piece))
            return std::nullopt;
        keys << piece;
    }
    // Depth is counted after empty pieces are skipped, so 33 real keys fail however the slashes
    // are written.
    if (keys.size() > maxPathDepth)
        return std::nullopt;
    return keys;
}

QByteArray etagOf(const QJsonValue &stored)
{
    // Null and undefined share one ETag. Any other value hashes its jsonValueText form, so the tag
    // changes whenever that text does.
    if (stored.isNull() || stored.isUndefined())
        return "null_etag";
    return QCryptographicHash::hash(jsonValueText(stored), QCryptographicHash::Sha1).toBase64();
}

// Any non-object on the way, or a missing key, reads as null. A path through a scalar therefore
// looks the same as one with nothing stored.
QJsonValue DatabaseTree::stored(const QStringList &path) const
{
    QJsonValue node = _root;
    for (const QString &key : path) {
        if (!node.isObject())
            return QJsonValue(QJsonValue::Null);
        node = node.toObject().value(key);
        if (node.isUndefined())
            return QJsonValue(QJsonValue::Null);
    }
    return node;
}

QJsonValue DatabaseTree::value(const QStringList &path) const
{
    return toExported(stored(path));
}

namespace {

// Rebuilds every object along the path bottom-up, dropping children that became null and
// collapsing emptied objects to null. Example: in {"a":{"b":1}}, setting ["a","b"] to null empties
// "a", which is removed, and then the root itself becomes null.
QJsonValue setIn(const QJsonValue &node, const QStringList &path, qsizetype at,
                 const QJsonValue &value)
{
    if (at == path.size())
        return value;
    // toObject() of a non-object is an empty object, so the scalar is discarded and a new branch
    // grows in its place.
    QJsonObject object = node.toObject(); // a scalar on the way is replaced by an object
    const QJsonValue child = setIn(object.value(path[at]), path, at + 1, value);
    if (child.isNull() || child.isUndefined())
        object.remove(path[at]);
    else
        object.insert(path[at], child);
    if (object.isEmpty())
        return QJsonValue(QJsonValue::Null);
    return object;
}

// The index an array-like key stands for, or -1.
qint64 arrayIndex(const QString &key)
{
    // Rejects empty keys, keys over 9 characters (so the value stays below 10^9) and leading zeros
    // such as "01". "0" itself is accepted.
    if (key.isEmpty() || key.size() > 9 || (key.size() > 1 && key.startsWith(u'0')))
        return -1;
    for (const QChar c : key) {
        // isDigit() also accepts non-ASCII digits; the second test keeps only '0' to '9'.
        if (!c.isDigit() || c.unicode() > u'9')
            return -1;
    }
    return key.toLongLong();
}

} // namespace

void DatabaseTree::set(const QStringList &path, const QJsonValue &storedValue)
{
    // With an empty path the whole root is replaced, and a null value empties the tree.
    _root = setIn(_root, path, 0, storedValue);
}

QJsonValue DatabaseTree::toStored(const QJsonValue &value)
{
    // Indexes are kept as keys while null items are dropped, so [1,null,3] becomes {"0":1,"2":3}.
    if (value.isArray()) {
        QJsonObject object;
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            const QJsonValue item = toStored(array[i]);
            if (!item.isNull())
                object.insert(QString::number(i), item);
        }
        return object.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(object);
    }
    if (value.isObject()) {
        QJsonObject object;
        const QJsonObject source = value.toObject();
        for (auto it = source.begin(); it != source.end(); ++it) {
            const QJsonValue item = toStored(it.value());
            if (!item.isNull())
                object.insert(it.key(), item);
        }
        return object.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(object);
    }
    if (value.isUndefined())
        return QJsonValue(QJsonValue::Null);
    return value;
}

QJsonValue DatabaseTree::toExported(const QJsonValue &stored)
{
    if (!stored.isObject())
        return stored.isUndefined() ? QJsonValue(QJsonValue::Null) : stored;
    const QJsonObject object = stored.toObject();
    qint64 highest = -1;
    bool arrayLike = true;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const qint64 index = arrayIndex(it.key());
        if (index < 0) {
            arrayLike = false;
            break;
        }
        highest = qMax(highest, index);
    }
    // Dense enough means more keys than half of highest+1. {"0":a,"2":b} gives 2*2 > 3, so it
    // becomes [a,null,b]. {"0":a,"5":b} gives 4 > 6, which is false, so it stays an object. An
    // empty object has highest -1 and stays {}.
    if (arrayLike && object.size() * 2 > highest + 1) {
        QJsonArray array;
        for (qint64 i = 0; i <= highest; ++i)
            array.append(toExported(object.value(QString::number(i))));
        return array;
    }
    QJsonObject result;
    for (auto it = object.begin(); it != object.end(); ++it)
        result.insert(it.key(), toExported(it.value()));
    return result;
}

namespace {
bool isServerValue(const QJsonObject &object)
{
    return object.size() == 1 && object.contains(u".sv"_s);
}
} // namespace

// Only keys are checked; scalars always pass. A server-value object is accepted without checking
// its contents, because its ".sv" key itself would fail keyProblem. resolveServerValues decides
// later whether the kind is known.
std::optional<QString> DatabaseTree::dataProblem(const QJsonValue &value)
{
    if (value.isArray()) {
        for (const QJsonValue &item : value.toArray()) {
            if (auto problem = dataProblem(item))
                return problem;
        }
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        if (isServerValue(object))
            return std::nullopt;
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (auto problem = keyProblem(it.key()))
                return problem;
            if (auto problem = dataProblem(it.value()))
                return problem;
        }
    }
    return std::nullopt;
}

// current is the stored value at the same place, walked in parallel with value. The first unknown
// server value aborts the whole result.
std::optional<QJsonValue> DatabaseTree::resolveServerValues(const QJsonValue &value,
                                                            const QJsonValue &current, qint64 nowMs)
{
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        QJsonArray result;
        for (qsizetype i = 0; i < array.size(); ++i) {
            // current is in stored form, so array item i is looked up under the key "i".
            auto item = resolveServerValues(array[i], current.toObject().value(QString::number(i)),
                                            nowMs);
            if (!item)
                return std::nullopt;
            result.append(*item);
        }
        return result;
    }
    if (!value.isObject())
        return value;
    const QJsonObject object = value.toObject();
    if (isServerValue(object)) {
        const QJsonValue kind = object.value(u".sv"_s);
        if (kind == u"timestamp"_s)
            return QJsonValue(nowMs);
        const QJsonValue increment = kind.toObject().value(u"increment"_s);
        // The increment must be an object with exactly the one key "increment" and a number. A
        // stored value that is not a number counts as 0.
        if (kind.isObject() && kind.toObject().size() == 1 && increment.isDouble()) {
            const QJsonValue base = current.isDouble() ? current : QJsonValue(0);
            const double sum = base.toDouble() + increment.toDouble();
            // Integer addition is used only when both operands are integral and |sum| < 2^53.
            // Stored 5 plus 2 gives the integer 7, while stored 1.5 plus 1 gives the double 2.5.
            const bool integral = base.toDouble() == std::floor(base.toDouble()) &&
                                  increment.toDouble() == std::floor(increment.toDouble()) &&
                                  std::abs(sum) < 9007199254740992.0;
            if (integral)
                return QJsonValue(base.toInteger() + increment.toInteger());
            return QJsonValue(sum);
        }
        // Any other ".sv" content, such as an unknown text, makes the whole write fail.
        return std::nullopt;
    }
    QJsonObject result;
    const QJsonObject currentObject = current.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        auto item = resolveServerValues(it.value(), currentObject.value(it.key()), nowMs);
        if (!item)
            return std::nullopt;
        result.insert(it.key(), *item);
    }
    return result;
}

} // namespace scoriva::emulator
