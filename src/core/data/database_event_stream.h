// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// One location of the Realtime Database followed as it changes, over the REST interface's event
// stream (a GET with "Accept: text/event-stream"): the database answers with the location's whole
// value ("put" at "/"), then a "put" or "patch" for every change, and "keep-alive" now and then.
// The stream keeps a copy of the value and tells every change of it.
//
// It stays open until closed: a stream that breaks (the connection ends or fails, the database
// says nothing for longer than the silence limit, an answer other than 200, an event it cannot
// read) is opened again after a pause that doubles from `firstRetry` up to `longestRetry` and
// starts afresh once a stream has delivered its first value. "auth_revoked" (the ID token in the
// URL expired) and a first 401 open it again at once with a renewed token. "cancel" (the reader
// may no longer read the location) is told, and the stream is tried again after the pause, in
// case the right comes back. After a reopening the first "put" carries the whole value again, so
// a change made while the stream was down is told then.
//
//     DatabaseEventStream stream([](bool renewToken) -> QCoro::Task<QUrl> { ... });
//     connect(&stream, &DatabaseEventStream::valueChanged, ...);   // stream.value()
//     stream.open();
//
// Nothing of the URL is ever logged (it carries the token). Single-threaded.
#pragma once

#include "core/lifetime_guard.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonValue>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace scoriva {

class DatabaseEventStream : public QObject
{
    Q_OBJECT

public:
    // The URL of the location (its ".json" address with "auth" and any other parameter), signed
    // with an ID token; `renewToken` asks for a freshly renewed one. A failure counts as a break.
    using Locate = std::function<QCoro::Task<QUrl>(bool renewToken)>;

    struct Options
    {
        // Shared by the streams of a program, apart from the HTTP client of the other requests:
        // each open stream holds one connection. Null: the stream makes its own.
        std::shared_ptr<QNetworkAccessManager> network;
        std::chrono::milliseconds firstRetry{1000};
        std::chrono::milliseconds longestRetry{60000};
        // The database sends "keep-alive" every 30 seconds: a stream silent for longer than this
        // is taken as broken (a connection that died without closing).
        std::chrono::milliseconds silenceLimit{75000};
        // An event larger than this breaks the stream (it is not kept in memory).
        qsizetype largestEvent = 4 * 1024 * 1024;
    };

    explicit DatabaseEventStream(Locate locate, QObject *parent = nullptr);
    DatabaseEventStream(Locate locate, Options options, QObject *parent = nullptr);
    ~DatabaseEventStream() override;

    // Starts following the location (nothing when already open).
    void open();
    // Stops following it: the connection is closed and nothing more is told until open().
    void close();
    [[nodiscard]] bool isOpen() const { return _open; }
    // Whether a stream is up and has delivered the location's value.
    [[nodiscard]] bool connected() const { return _connected; }
    // The location's value as last told; null before the first value.
    [[nodiscard]] const QJsonValue &value() const { return _value; }
    // How many connections have been asked for since construction (for tests and tools).
    [[nodiscard]] int attempts() const { return _attempts; }

Q_SIGNALS:
    // The value changed (the first value of a stream included, unless it equals the last one).
    void valueChanged();
    void connectedChanged();
    // The database ended the stream with "cancel" and these words ("Permission denied").
    void cancelled(const QString &reason);

private:
    enum class Reopen { afterPause, withNewToken };

    QCoro::Task<> _connect(bool renewToken);
    void _readMore();
    void _finished();
    // Handles one whole event; false when the stream cannot go on.
    bool _handle(const QByteArray &name, const QByteArray &data);
    void _broke(Reopen how, const char *why);
    void _drop();
    void _setConnected(bool connected);
    void _setValue(QJsonValue value);

    Locate _locate;
    Options _options;
    QTimer *_retry;
    std::chrono::milliseconds _pause;
    QPointer<QNetworkReply> _reply;
    // Each connection's number: a token that arrives after the stream moved on is dropped.
    quint64 _generation = 0;
    bool _open = false;
    bool _connected = false;
    bool _renewed = false;   // the current connection went out with a renewed token
    bool _delivered = false; // the current connection has delivered a value
    bool _renewNext = false; // the next connection asks for a renewed token
    int _attempts = 0;
    QByteArray _buffer;
    QByteArray _eventName;
    QByteArray _eventData;
    QJsonValue _value;

    LifetimeGuard _lifetime;
};

} // namespace scoriva
