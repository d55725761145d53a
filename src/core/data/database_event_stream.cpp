// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "database_event_stream.h"

#include "core/run_detached.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QStringList>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// Messages below info are off by default, so the `qCDebug` lines in this file show only when the
// category is enabled.
Q_LOGGING_CATEGORY(lcEventStream, "scoriva.stream", QtInfoMsg)

// `node` with `value` put at `path` (from `index` on), as the database stores it: null removes
// a member, and an object left without members is no value at all.
QJsonValue placed(const QJsonValue &node, const QStringList &path, qsizetype index,
                  const QJsonValue &value)
{
    // Trace: node {"a":{"b":1}}, path ["a","b"], value null removes "b". That leaves "a" empty, so
    // "a" is removed as well and the result is Null. An undefined value, from a missing "data",
    // counts as null.
    if (index == path.size())
        return value.isUndefined() ? QJsonValue(QJsonValue::Null) : value;
    // A non-object in the way is replaced, so a put at "a/b" over {"a":5} gives {"a":{"b":…}}.
    QJsonObject object = node.isObject() ? node.toObject() : QJsonObject();
    const QJsonValue child = placed(object.value(path[index]), path, index + 1, value);
    if (child.isNull() || child.isUndefined() || (child.isObject() && child.toObject().isEmpty()))
        object.remove(path[index]);
    else
        object.insert(path[index], child);
    // An object left with no members becomes Null, so the root value of an empty database is null.
    return object.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(object);
}

QStringList pathPieces(const QString &path)
{
    // Leading, trailing and doubled slashes are ignored, and "/" gives no pieces, so a put at "/"
    // replaces the whole value.
    return path.split(u'/', Qt::SkipEmptyParts);
}

} // namespace

DatabaseEventStream::DatabaseEventStream(Locate locate, QObject *parent)
    : DatabaseEventStream(std::move(locate), Options(), parent)
{}

DatabaseEventStream::DatabaseEventStream(Locate locate, Options options, QObject *parent)
    : QObject(parent), _locate(std::move(locate)), _options(std::move(options)),
      _retry(new QTimer(this)), _pause(_options.firstRetry)
{
    if (!_options.network)
        _options.network = std::make_shared<QNetworkAccessManager>();
    _retry->setSingleShot(true);
    // A retry from the timer asks the locator for a renewed token when the last break set
    // `_renewNext`.
    connect(_retry, &QTimer::timeout, this, [this] { runDetached(_connect(_renewNext)); });
}

DatabaseEventStream::~DatabaseEventStream()
{
    // Ended before the drop, so coroutines and handlers that test their token stop instead of
    // touching the destroyed stream.
    _lifetime.end();
    _drop();
}

void DatabaseEventStream::open()
{
    // A second open is ignored. Opening again after a close starts over from the shortest pause.
    if (_open)
        return;
    _open = true;
    _pause = _options.firstRetry;
    runDetached(_connect(false));
}

void DatabaseEventStream::close()
{
    if (!_open)
        return;
    _open = false;
    _retry->stop();
    _drop();
    _setConnected(false);
}

QCoro::Task<> DatabaseEventStream::_connect(bool renewToken)
{
    // The lifetime token is taken before the drop, and the generation after it. A close or a break
    // while the locator runs bumps the generation, and the address it brings is then thrown away.
    const LifetimeToken alive = _lifetime.token();
    _drop();
    const quint64 generation = _generation;
    ++_attempts;
    QUrl url;
    bool located = true;
    try {
        // A locator that fails is treated like one that gives an invalid address.
        url = co_await _locate(renewToken);
    } catch (...) {
        located = false;
    }
    if (!alive || !_open || generation != _generation)
        co_return;
    if (!located || !url.isValid()) {
        // Kept so that the retry after the pause asks for the token in the same way.
        _renewNext = renewToken;
        _broke(Reopen::afterPause, "no signed address");
        co_return;
    }

    QNetworkRequest request(url);
    request.setRawHeader("Accept", "text/event-stream");
    request.setRawHeader("Cache-Control", "no-cache");
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Aborts a connection that carries no byte for this long (keep-alives included).
    request.setTransferTimeout(int(_options.silenceLimit.count()));
    // Records whether this connection uses a renewed token; `_broke` reads it to avoid renewing
    // again and again.
    _renewed = renewToken;
    _delivered = false;
    _reply = _options.network->get(request);
    // Both signals go to this object, and `_drop` disconnects them, so a replaced reply never
    // reaches the handlers.
    connect(_reply, &QNetworkReply::readyRead, this, &DatabaseEventStream::_readMore);
    connect(_reply, &QNetworkReply::finished, this, &DatabaseEventStream::_finished);
}

void DatabaseEventStream::_readMore()
{
    if (!_reply)
        return;
    // The bytes of a reply with another status are read and thrown away, and `_finished` then
    // judges it by that status.
    if (_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
        (void)_reply->readAll(); // a refusal's words: judged by its status when it ends
        return;
    }
    // Taken once for the whole buffer, because a handler may close, break or destroy the stream.
    const LifetimeToken alive = _lifetime.token();
    const quint64 generation = _generation;
    _buffer += _reply->readAll();
    qsizetype start = 0;
    for (;;) {
        // Lines are split on '\n' with one trailing '\r' removed, so LF and CRLF streams parse
        // alike. An unterminated last line stays in `_buffer` for the next read.
        const qsizetype end = _buffer.indexOf('\n', start);
        if (end < 0)
            break;
        QByteArray line = _buffer.mid(start, end - start);
        start = end + 1;
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            // A blank line ends an event.
            if (_eventName.isEmpty() && _eventData.isEmpty())
                continue;
            const QByteArray name = std::exchange(_eventName, QByteArray());
            QByteArray data = std::exchange(_eventData, QByteArray());
            // Each data line adds a '\n' and only the last one is cut, so the lines "a" and "b"
            // give "a\nb".
            if (data.endsWith('\n'))
                data.chop(1);
            const bool goOn = _handle(name, data);
            if (!alive || generation != _generation)
                return; // closed, broken or gone meanwhile: the rest of the buffer is dropped
            if (!goOn)
                return;
            continue;
        }
        if (line.startsWith(':'))
            continue; // a comment
        // A line without a colon is a field with an empty value, and one space after the colon is
        // dropped: "data: x" gives "x". Fields other than "event" and "data" are ignored.
        const qsizetype colon = line.indexOf(':');
        const QByteArray field = colon < 0 ? line : line.left(colon);
        QByteArray value = colon < 0 ? QByteArray() : line.mid(colon + 1);
        if (value.startsWith(' '))
            value.remove(0, 1);
        if (field == "event") {
            _eventName = value;
        } else if (field == "data") {
            _eventData += value;
            _eventData += '\n';
        }
        // Checked after every line, so a long run of data lines without a blank line cannot grow
        // without bound.
        if (_eventData.size() > _options.largestEvent) {
            _broke(Reopen::afterPause, "an event too large");
            return;
        }
    }
    // Only complete lines are removed; an unterminated remainder longer than `largestEvent` breaks
    // the stream.
    _buffer.remove(0, start);
    if (_buffer.size() > _options.largestEvent)
        _broke(Reopen::afterPause, "a line too long");
}

bool DatabaseEventStream::_handle(const QByteArray &name, const QByteArray &data)
{
    if (name == "put" || name == "patch") {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(data, &error);
        const QJsonObject event = document.object();
        if (error.error != QJsonParseError::NoError || !document.isObject() ||
            !event.value(u"path"_s).isString()) {
            _broke(Reopen::afterPause, "an event it cannot read");
            return false;
        }
        const QStringList path = pathPieces(event.value(u"path"_s).toString());
        const QJsonValue changed = event.value(u"data"_s);
        // Changes go to a copy, so an unreadable patch leaves the published value as it was.
        QJsonValue value = _value;
        if (name == "put") {
            value = placed(value, path, 0, changed);
        } else {
            if (!changed.isObject()) {
                _broke(Reopen::afterPause, "an event it cannot read");
                return false;
            }
            const QJsonObject members = changed.toObject();
            // A member's key may itself hold slashes: a patch at "/a" with key "b/c" puts its
            // value at a/b/c.
            for (auto it = members.begin(); it != members.end(); ++it)
                value = placed(value, path + pathPieces(it.key()), 0, it.value());
        }
        const LifetimeToken alive = _lifetime.token();
        const quint64 generation = _generation;
        // The first readable put or patch on a connection marks it up, so `connectedChanged` comes
        // before that event's `valueChanged`.
        if (!_delivered) {
            // Up: the next break starts with the shortest pause again.
            _delivered = true;
            _pause = _options.firstRetry;
            _setConnected(true);
            if (!alive || generation != _generation)
                return false;
        }
        _setValue(std::move(value));
        return true;
    }
    if (name == "auth_revoked") {
        _broke(Reopen::withNewToken, "the token expired");
        return false;
    }
    if (name == "cancel") {
        // The data is a JSON string, so it is wrapped in brackets and read as the first element of
        // an array; data that is not a string gives an empty reason.
        const QString reason = QJsonDocument::fromJson("[" + data + "]").array().at(0).toString();
        const LifetimeToken alive = _lifetime.token();
        const quint64 generation = _generation;
        // A handler of `cancelled` may close or destroy the stream, and the break is then skipped.
        Q_EMIT cancelled(reason);
        if (alive && generation == _generation)
            _broke(Reopen::afterPause, "cancelled by the database");
        return false;
    }
    return true; // "keep-alive", and events of later versions
}

void DatabaseEventStream::_finished()
{
    QNetworkReply *reply = _reply.data();
    if (!reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 200) {
        // A reply that ended with 200 may still hold unread bytes. Reading them may break the
        // stream, which replaces `_reply`, and nothing is then left to do here.
        _readMore(); // the last bytes, an "auth_revoked" among them
        if (_reply != reply)
            return;
    }
    // Any status other than 200 and 401 counts as refused, 0 included, which is what a reply with
    // no HTTP answer gives.
    if (status == 401)
        _broke(Reopen::withNewToken, "the token was refused");
    else
        _broke(Reopen::afterPause, status == 200 ? "the connection ended" : "refused");
}

void DatabaseEventStream::_broke(Reopen how, const char *why)
{
    const LifetimeToken alive = _lifetime.token();
    // A renewed token that did not even bring a value is not renewed again at once.
    const bool atOnce = how == Reopen::withNewToken && !(_renewed && !_delivered);
    _renewNext = how == Reopen::withNewToken;
    _drop();
    _setConnected(false);
    // `_setConnected` may run a handler that closes or destroys the stream.
    if (!alive || !_open)
        return;
    if (atOnce) {
        qCDebug(lcEventStream, "An event stream broke (%s); opening it again now", why);
        runDetached(_connect(true));
        return;
    }
    qCDebug(lcEventStream, "An event stream broke (%s); opening it again in %lld ms", why,
            static_cast<long long>(_pause.count()));
    _retry->start(_pause);
    // The pause doubles up to `longestRetry`; with a first retry of 1 s the waits are 1, 2, 4, 8 s
    // and so on. The first delivered event, or a new open, resets it.
    _pause = std::min(_pause * 2, _options.longestRetry);
}

void DatabaseEventStream::_drop()
{
    // Bumping the generation makes every captured generation stale, which is how running
    // coroutines and the read loop learn of the drop.
    ++_generation;
    _buffer.clear();
    _eventName.clear();
    _eventData.clear();
    if (QNetworkReply *reply = _reply.data()) {
        _reply = nullptr;
        // Disconnected before the abort, so the `finished` signal that the abort raises does not
        // reach `_finished`.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
}

void DatabaseEventStream::_setConnected(bool connected)
{
    if (connected == _connected)
        return;
    _connected = connected;
    Q_EMIT connectedChanged();
}

void DatabaseEventStream::_setValue(QJsonValue value)
{
    // An event that leaves the value equal, such as a put of the same data, emits nothing.
    if (value == _value)
        return;
    _value = std::move(value);
    Q_EMIT valueChanged();
}

} // namespace scoriva
