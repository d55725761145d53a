// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The emulated database's data: one JSON tree, stored the way the Realtime Database stores it
// (no nulls, no empty objects, arrays as objects with integer keys) and given out the way it
// answers (such objects as arrays again when they are dense enough). Paths are lists of keys.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace scoriva::emulator {

// Limits of the service: keys up to 768 bytes, paths up to 32 keys.
inline constexpr int maxKeyBytes = 768;
inline constexpr int maxPathDepth = 32;

// Why a key is not allowed (empty, too long, or holding . # $ [ ] / or a control character), or
// nullopt for a good key.
[[nodiscard]] std::optional<QString> keyProblem(const QString &key);

// The keys of a slash-separated path; empty pieces are skipped. nullopt when a key is not allowed
// or the path is too deep.
[[nodiscard]] std::optional<QStringList> parsePath(const QString &path);

// The ETag of a stored value: "null_etag" for nothing stored, else the Base64 SHA-1 of its JSON.
[[nodiscard]] QByteArray etagOf(const QJsonValue &stored);

class DatabaseTree
{
public:
    // The stored value at a path (null when nothing is stored).
    [[nodiscard]] QJsonValue stored(const QStringList &path) const;
    // The value at a path as the service gives it out.
    [[nodiscard]] QJsonValue value(const QStringList &path) const;
    // Replaces the value at a path (null deletes). The value must be in stored form.
    void set(const QStringList &path, const QJsonValue &storedValue);
    [[nodiscard]] const QJsonValue &root() const { return _root; }

    // The stored form of a value: arrays become objects with keys "0", "1", ...; nulls and empty
    // objects vanish (an empty result is null).
    [[nodiscard]] static QJsonValue toStored(const QJsonValue &value);
    // The form given out: objects whose keys are all integers from 0 and which hold more than
    // half of the indexes up to the highest become arrays (missing items null).
    [[nodiscard]] static QJsonValue toExported(const QJsonValue &stored);
    // Why a value to write is not allowed (a bad key anywhere in it), or nullopt. Objects
    // {".sv": ...} (server values) are allowed.
    [[nodiscard]] static std::optional<QString> dataProblem(const QJsonValue &value);
    // The value with every server value resolved: {".sv": "timestamp"} gives nowMs,
    // {".sv": {"increment": n}} adds n to the number stored at that place (0 when none).
    // nullopt when a server value is unknown.
    [[nodiscard]] static std::optional<QJsonValue> resolveServerValues(const QJsonValue &value,
                                                                       const QJsonValue &current,
                                                                       qint64 nowMs);

private:
    QJsonValue _root;
};

} // namespace scoriva::emulator
