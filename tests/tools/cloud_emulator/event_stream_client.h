// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A reader of the database's event streams for tests, over a plain socket: sends one GET with
// "Accept: text/event-stream" and collects the status and the events as they arrive.
#pragma once

#include "common/wait_until.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>
#include <QList>
#include <QTcpSocket>
#include <QTest>

namespace scoriva::test {

class EventStreamClient
{
public:
    struct Event
    {
        QByteArray name;
        QJsonValue data;
    };

    EventStreamClient(quint16 port, const QByteArray &target)
    {
        QObject::connect(&_socket, &QTcpSocket::readyRead, [this] { read(); });
        QObject::connect(&_socket, &QTcpSocket::disconnected, [this] { _closed = true; });
        _socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        _socket.write("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      "Accept: text/event-stream\r\n\r\n");
    }

    // Waits until the answer's head has arrived; false when it did not within the time limit.
    bool waitForHead(int timeoutMs = 10000)
    {
        return scoriva::test::pollUntil([this] { return _status != 0 || _closed; }, timeoutMs) && _status != 0;
    }
    // Waits until at least `count` events have arrived.
    bool waitForEvents(qsizetype count, int timeoutMs = 10000)
    {
        return scoriva::test::pollUntil([this, count] { return _events.size() >= count; }, timeoutMs);
    }
    bool waitForClose(int timeoutMs = 10000)
    {
        return scoriva::test::pollUntil([this] { return _closed; }, timeoutMs);
    }

    [[nodiscard]] int status() const { return _status; }
    [[nodiscard]] const QByteArray &head() const { return _head; }
    [[nodiscard]] const QList<Event> &events() const { return _events; }
    [[nodiscard]] bool closed() const { return _closed; }
    // The body of an answer that is not a stream (so far).
    [[nodiscard]] const QByteArray &rest() const { return _buffer; }
    void close() { _socket.disconnectFromHost(); }

private:
    void read()
    {
        _buffer += _socket.readAll();
        if (_status == 0) {
            const qsizetype end = _buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            _head = _buffer.left(end);
            _buffer.remove(0, end + 4);
            _status = _head.split(' ').value(1).toInt();
        }
        if (!_head.toLower().contains("content-type: text/event-stream"))
            return;
        qsizetype end;
        while ((end = _buffer.indexOf("\n\n")) >= 0) {
            Event event;
            for (const QByteArray &line : _buffer.left(end).split('\n')) {
                if (line.startsWith("event: "))
                    event.name = line.mid(7);
                else if (line.startsWith("data: "))
                    event.data = QJsonDocument::fromJson("[" + line.mid(6) + "]").array().first();
            }
            _buffer.remove(0, end + 2);
            _events.append(event);
        }
    }

    QTcpSocket _socket;
    QByteArray _buffer;
    QByteArray _head;
    int _status = 0;
    bool _closed = false;
    QList<Event> _events;
};

} // namespace scoriva::test
