// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The queries of a location's children that the Realtime Database answers over REST: "orderBy"
// ("$key", "$value", "$priority" or a child key) with "startAt", "endAt", "equalTo",
// "limitToFirst" and "limitToLast", every value but the limits in JSON ("\"ownerClubId\""). The
// answer holds the children that match as one object, in no particular order; children are
// ordered as the service orders them: for a child key or "$value", missing values (null) first,
// then false, true, numbers, texts and objects, ties by key; for "$key", keys that are 32-bit
// integers first by number, then the others as texts.
#pragma once

#include <QJsonValue>
#include <QString>
#include <QUrlQuery>

#include <optional>
#include <variant>

namespace scoriva::emulator {

class DatabaseQuery
{
public:
    enum class Order { Key, Value, Priority, Child };

    // The query of a request: nothing for a request without query parameters, else the query or
    // the text of the service's 400 answer to a malformed one.
    [[nodiscard]] static std::variant<std::monostate, DatabaseQuery, QString>
    parse(const QUrlQuery &query);

    // The key the location's rules must index for the query (".value" for "$value"), or an
    // empty text when the query needs no index.
    [[nodiscard]] QString indexKey() const;
    // The children of a stored value that the query selects, as an object in stored form; null
    // when none match or the value has no children.
    [[nodiscard]] QJsonValue apply(const QJsonValue &stored) const;

private:
    Order _order = Order::Key;
    QString _child; // Order::Child: slash-separated
    std::optional<QJsonValue> _startAt;
    std::optional<QJsonValue> _endAt;
    std::optional<qint64> _limitToFirst;
    std::optional<qint64> _limitToLast;
};

} // namespace scoriva::emulator
