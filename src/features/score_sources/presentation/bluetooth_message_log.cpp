// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluetooth_message_log.h"

#include "bluetooth_log_line.h"

namespace scoriva {

// A limit of zero or less becomes 1, so the newest message is always kept; the clock choice is
// read from the system once, here.
BluetoothMessageLog::BluetoothMessageLog(QObject *parent, int limit)
    : QAbstractListModel(parent),
      _limit(limit > 0 ? limit : 1),
      _use24HourClock(BluetoothLogLine::systemUses24HourClock())
{
}

void BluetoothMessageLog::setUse24HourClock(bool on)
{
    if (_use24HourClock == on)
        return;
    _use24HourClock = on;
    // Only LineRole depends on the clock; an empty log emits nothing because index(count() - 1)
    // would be index(-1).
    if (!_messages.empty())
        Q_EMIT dataChanged(index(0), index(count() - 1), {LineRole});
}

const BluetoothScoreboardMessage &BluetoothMessageLog::at(int row) const
{
    // std::deque::at throws std::out_of_range for a row outside 0 to count() - 1; a negative row
    // turns into a huge size_t and throws too.
    return _messages.at(static_cast<std::size_t>(row));
}

QList<BluetoothScoreboardMessage> BluetoothMessageLog::messages() const
{
    return QList<BluetoothScoreboardMessage>(_messages.begin(), _messages.end());
}

QString BluetoothMessageLog::payloadsOldestFirst() const
{
    QString text;
    // Walking backwards gives oldest first; the line feed goes before every payload but the first,
    // so there is none at the end, and an empty log gives an empty string.
    for (auto it = _messages.rbegin(); it != _messages.rend(); ++it) {
        if (it != _messages.rbegin())
            text += u'\n';
        text += it->payload();
    }
    return text;
}

void BluetoothMessageLog::prepend(BluetoothScoreboardMessage message)
{
    beginInsertRows(QModelIndex(), 0, 0);
    _messages.push_front(std::move(message));
    endInsertRows();
    // Only one message is added per call, so at most one drop is needed: with limit 3, a fourth
    // message removes row 3, the oldest.
    if (count() > _limit) {
        const int last = count() - 1;
        beginRemoveRows(QModelIndex(), last, last);
        _messages.pop_back();
        endRemoveRows();
    }
    // Emitted on every prepend, also when a drop leaves the count unchanged at the limit.
    Q_EMIT countChanged();
}

void BluetoothMessageLog::clear()
{
    if (_messages.empty())
        return;
    beginResetModel();
    _messages.clear();
    endResetModel();
    Q_EMIT countChanged();
}

int BluetoothMessageLog::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent has no rows.
    return parent.isValid() ? 0 : count();
}

QVariant BluetoothMessageLog::data(const QModelIndex &index, int role) const
{
    // Rejects invalid and out-of-range indexes, so at() below cannot throw.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return QVariant();
    const BluetoothScoreboardMessage &message = at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case PayloadRole:
        return message.payload();
    case FieldRole:
        return message.field();
    case ValueRole:
        return message.value();
    case ReceivedAtRole:
        return message.receivedAt();
    case LineRole:
        // Built on each call rather than stored, so a clock switch needs only dataChanged.
        return BluetoothLogLine::of(message, _use24HourClock);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> BluetoothMessageLog::roleNames() const
{
    // DisplayRole has no name here; it serves only views that ask for it directly.
    return {
        {PayloadRole, "payload"},
        {FieldRole, "field"},
        {ValueRole, "value"},
        {ReceivedAtRole, "receivedAt"},
        {LineRole, "line"},
    };
}

} // namespace scoriva
