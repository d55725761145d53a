// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The raw Bluetooth message log: at most `limit` messages, newest first, as a list model that a
// lazily built list view can show. Adding a message costs the same however long the log is.
#pragma once

#include "features/score_sources/domain/play_cricket_bluetooth_score.h"

#include <QAbstractListModel>
#include <QList>

#include <deque>

namespace scoriva {

class BluetoothMessageLog : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(int limit READ limit CONSTANT)

public:
    static constexpr int defaultLimit = 10000;

    enum Role {
        PayloadRole = Qt::UserRole + 1,
        FieldRole,
        ValueRole,
        ReceivedAtRole,
        // The line the log shows: "{time}  {field}  {value}".
        LineRole,
    };
    Q_ENUM(Role)

    explicit BluetoothMessageLog(QObject *parent = nullptr, int limit = defaultLimit);

    [[nodiscard]] int count() const { return static_cast<int>(_messages.size()); }
    [[nodiscard]] int limit() const { return _limit; }
    // Whether the lines show the time on a 24-hour clock; the system's choice by default.
    [[nodiscard]] bool use24HourClock() const { return _use24HourClock; }
    void setUse24HourClock(bool on);
    // 0 is the newest message.
    [[nodiscard]] const BluetoothScoreboardMessage &at(int row) const;
    // A copy of the log, newest first.
    [[nodiscard]] QList<BluetoothScoreboardMessage> messages() const;
    // The payloads oldest first, joined with a line feed and none at the end (the log as it is
    // copied for support and replayed by the diagnostics tool).
    [[nodiscard]] QString payloadsOldestFirst() const;

    // Puts `message` in front; drops the oldest message when the log would exceed its limit.
    void prepend(BluetoothScoreboardMessage message);
    void clear();

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void countChanged();

private:
    std::deque<BluetoothScoreboardMessage> _messages;
    int _limit;
    bool _use24HourClock;
};

} // namespace scoriva
