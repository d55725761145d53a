// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "cloud_emulator.h"

#include "database_query.h"

#include "core/errors.h"
#include "core/json_value.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QLocale>
#include <QStringDecoder>
#include <QTimer>

#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace scoriva::emulator {

namespace {

// The service's texts. Those marked in README.md as chosen here are not confirmed for the real
// service.
const QString permissionDenied = u"Permission denied"_s;
// Each of these texts becomes the "error" member of an errorResponse body; several handlers share
// them, so changing one changes every answer that uses it.
const QString invalidPath = u"Invalid path: Invalid token in path"_s;
const QString unparsableData = u"Invalid data; couldn't parse JSON object, array, or value."_s;
const QString badObject =
    u"Invalid data; couldn't parse JSON object. Are you sending a JSON object with valid key names?"_s;
const QString unknownDatabase =
    u"Firebase error. Please ensure that you spelled the name of your Firebase correctly"_s;
// A request whose "auth" token has expired, or cannot be read as an ID token of the project.
const QString expiredToken = u"Auth token is expired"_s;
const QString unreadableToken = u"Could not parse auth token."_s;
const QString shallowWithQuery = u"shallow cannot be mixed with any other query parameters"_s;

// The 401 text of a token that names no user, or nothing when the token is good.
std::optional<QString> tokenRefusal(const QString &token, const QString &projectId,
                                    std::optional<QString> *uid)
{
    // An empty token means an anonymous request: `uid` is left as the caller set it, and there is
    // nothing to refuse.
    if (token.isEmpty())
        return std::nullopt;
    QString problem;
    *uid = uidOfIdToken(token, projectId, QDateTime::currentSecsSinceEpoch(), &problem);
    if (*uid)
        return std::nullopt;
    // uidOfIdToken reports the exact word "expired" only for an out-of-date token. Every other
    // problem, such as a wrong project or an unreadable payload, gets the generic "cannot parse"
    // text.
    return problem == u"expired"_s ? expiredToken : unreadableToken;
}

// The database path of a request ("/a/b.json" -> ["a", "b"]), for matching faults.
QStringList requestPieces(const HttpRequest &request)
{
    // Works on the raw request path, before parsePath validates it, so the fault counters also
    // match requests that later fail as invalid paths.
    QString path = request.path;
    if (path.endsWith(u".json"_s))
        path.chop(5);
    return path.split(u'/', Qt::SkipEmptyParts);
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") of milliseconds since the epoch.
QByteArray httpDate(qint64 msecsSinceEpoch)
{
    // The C locale keeps the English day and month names whatever the machine's locale is. The
    // fixed 'GMT' suffix is correct only because the time is converted with Qt::UTC.
    return QLocale::c()
        .toString(QDateTime::fromMSecsSinceEpoch(msecsSinceEpoch, Qt::UTC),
                  u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_s)
        .toLatin1();
}

QString conditionalNotSupported(const QByteArray &method)
{
    // GET, POST and PATCH carrying an if-match header are refused with this 400 text before any
    // data is read or written.
    return u"The if-match header is not supported for "_s + QString::fromLatin1(method) +
           u" requests: only PUT and DELETE can be conditional."_s;
}

HttpResponse jsonResponse(int status, const QJsonValue &value, bool pretty = false)
{
    HttpResponse response;
    response.status = status;
    // Only objects and arrays are pretty-printed through QJsonDocument, which cannot hold a bare
    // scalar. Strings, numbers, booleans and null always go through jsonValueText.
    if (pretty && (value.isObject() || value.isArray())) {
        response.body = value.isObject() ? QJsonDocument(value.toObject()).toJson()
                                         : QJsonDocument(value.toArray()).toJson();
    } else {
        response.body = jsonValueText(value);
    }
    return response;
}

// Errors come pretty-printed, as the service writes them.
HttpResponse errorResponse(int status, const QString &text)
{
    HttpResponse response;
    response.status = status;
    // Built by hand so the layout is fixed: a request refused with permissionDenied gets the body
    // {\n  "error" : "Permission denied"\n}\n.
    response.body = "{\n  \"error\" : " + jsonValueText(QJsonValue(text)) + "\n}\n";
    return response;
}

std::optional<QJsonValue> parseBody(const QByteArray &body)
{
    // The decoder is stateless and its error flag is checked, so a body with any invalid UTF-8
    // byte is rejected as a whole rather than decoded with replacement characters.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    try {
        // Both a decoding error and a FormatError from the parser come back as nullopt. Callers
        // then choose the answer, for example 400 with unparsableData.
        return parseJsonValue(text);
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

bool isLoopback(const QHostAddress &address)
{
    return address.isLoopback() ||
           (address.protocol() == QAbstractSocket::IPv6Protocol &&
            QHostAddress(address.toIPv4Address()).isLoopback());
}

// Push ids as the service makes them: 8 characters of time, 12 random ones, in an alphabet that
// sorts in time order; ids made in the same millisecond count up.
QString newPushId(qint64 nowMs)
{
    static const char alphabet[] =
        "-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
    // These statics persist across calls and are shared by every emulator in the process. They let
    // two ids made in the same millisecond differ, with the later one sorting after the earlier.
    static qint64 lastTime = 0;
    static int lastRandom[12] = {};
    const bool sameTime = nowMs == lastTime;
    lastTime = nowMs;
    if (!sameTime) {
        for (int &digit : lastRandom)
            digit = int(QRandomGenerator::global()->bounded(64));
    } else {
        int i = 11;
        // Adds one to the 12 random digits as a base-64 number, most significant first. For
        // example, [..., 5, 63] becomes [..., 6, 0]. If all twelve are 63 they wrap to all zeros
        // and nothing is incremented.
        while (i >= 0 && lastRandom[i] == 63)
            lastRandom[i--] = 0;
        if (i >= 0)
            ++lastRandom[i];
    }
    QString id(20, u' ');
    qint64 time = nowMs;
    // Writes the time in base 64, least significant digit at index 7, so equal-length ids compare
    // like their times. nowMs = 65 gives alphabet[1] at index 7, alphabet[1] at index 6, and
    // alphabet[0] in indexes 0 to 5.
    for (int i = 7; i >= 0; --i) {
        id[i] = QLatin1Char(alphabet[time % 64]);
        time /= 64;
    }
    for (int i = 0; i < 12; ++i)
        id[8 + i] = QLatin1Char(alphabet[lastRandom[i]]);
    return id;
}

QJsonValue shallow(const QJsonValue &value)
{
    // Scalars are returned unchanged, so a shallow GET of a leaf answers with the leaf itself.
    if (!value.isObject() && !value.isArray())
        return value;
    QJsonObject result;
    // Null array slots are skipped, so the exported array [null, 3] becomes {"1": true}.
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (!array[i].isNull())
                result.insert(QString::number(i), true);
        }
    } else {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            result.insert(it.key(), true);
    }
    return result;
}

bool isPrefix(const QStringList &shorter, const QStringList &longer)
{
    // An empty `shorter` is a prefix of every path. This is how a fault or change at the root
    // matches every location, and a stream at the root sees every change.
    if (shorter.size() > longer.size())
        return false;
    for (qsizetype i = 0; i < shorter.size(); ++i) {
        if (shorter[i] != longer[i])
            return false;
    }
    return true;
}

QStringList faultPath(const QString &path)
{
    // Unlike parsePath, this does no validation. "/a//b/" and "a/b" both give ["a", "b"], and an
    // empty path gives [] and so matches every request.
    return path.split(u'/', Qt::SkipEmptyParts);
}

bool isEventStreamRequest(const HttpRequest &request)
{
    // Only GETs that ask for an event stream take the streaming route. Every other .json request,
    // including a plain GET, goes to handleDatabase.
    return request.method == "GET" && request.header("accept").contains("text/event-stream");
}

QByteArray streamEvent(const QByteArray &name, const QJsonValue &data)
{
    // One server-sent event: a name line, a single data line holding compact JSON, and the blank
    // line that ends the event.
    return "event: " + name + "\ndata: " + jsonValueText(data) + "\n\n";
}

QElapsedTimer &monotonic()
{
    // Started at first use and never restarted. All request times and durations are measured from
    // this one clock, so they are immune to wall-clock changes and to the server time offset.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer;
}

} // namespace

CloudEmulator::CloudEmulator(Options options, QObject *parent)
    : QObject(parent), _options(std::move(options)), _http(new HttpServer(this)),
      _keepAlive(new QTimer(this))
{
    // Without an explicit name the database is called, for example, "demo-default-rtdb" for
    // project "demo". Requests naming another ns get 404.
    if (_options.databaseName.isEmpty())
        _options.databaseName = _options.projectId + u"-default-rtdb"_s;
    if (_options.tls)
        _http->useTls(*_options.tls);
    // Paths under /.emulator/ go to the admin commands. Paths ending in .json are database
    // requests, split into live streams and ordinary requests.
    _http->addRoute([](const HttpRequest &request) { return request.path.startsWith(u"/.emulator/"_s); },
                    [this](std::shared_ptr<HttpExchange> exchange) { handleAdmin(exchange); });
    _http->addRoute([](const HttpRequest &request) { return request.path.endsWith(u".json"_s); },
                    [this](std::shared_ptr<HttpExchange> exchange) {
                        if (isEventStreamRequest(exchange->request()))
                            handleStream(exchange);
                        else
                            handleDatabase(std::move(exchange));
                    });
    // Every write emits changed with the written paths. This connection turns each write into
    // stream events, so setValue from code also reaches live listeners.
    connect(this, &CloudEmulator::changed, this, &CloudEmulator::updateStreams);
    // The timer only starts when the first stream opens, and sendKeepAlives stops it when none are
    // left.
    _keepAlive->setInterval(std::chrono::seconds(30));
    connect(_keepAlive, &QTimer::timeout, this, &CloudEmulator::sendKeepAlives);
    // The persisted data is loaded through setValue, so it is validated and has its server values
    // resolved. It is written back to the same file at once.
    if (!_options.persistFile.isEmpty() && QFile::exists(_options.persistFile))
        loadDataFile(_options.persistFile);
}

CloudEmulator::~CloudEmulator()
{
    // Ends open connections, including live streams, before the server and timer children are
    // destroyed along with this object.
    _http->closeAllConnections();
}

void CloudEmulator::listen(quint16 port)
{
    // Binds to the loopback interface only. Port 0 lets the system choose; port() tells which it
    // chose.
    if (!_http->listen(QHostAddress::LocalHost, port)) {
        throw StateError(u"The cloud emulator cannot listen on port "_s + QString::number(port) +
                         u": "_s + _http->errorString());
    }
}

quint16 CloudEmulator::port() const
{
    return _http->port();
}

QString CloudEmulator::host() const
{
    // Always the IPv4 loopback address, matching the interface listen binds to.
    return u"127.0.0.1:"_s + QString::number(port());
}

QUrl CloudEmulator::baseUrl() const
{
    return QUrl((_http->tls() ? u"https://"_s : u"http://"_s) + host());
}

QString CloudEmulator::projectId() const
{
    return _options.projectId;
}

QString CloudEmulator::databaseName() const
{
    return _options.databaseName;
}

QJsonValue CloudEmulator::value(const QString &path) const
{
    const auto keys = parsePath(path);
    // An invalid path reads as null rather than failing. setValue, by contrast, throws for it.
    if (!keys)
        return QJsonValue(QJsonValue::Null);
    return _data.value(*keys);
}

void CloudEmulator::setValue(const QString &path, const QJsonValue &value)
{
    const auto keys = parsePath(path);
    if (!keys)
        throw FormatError(invalidPath + u": "_s + path);
    if (const auto problem = DatabaseTree::dataProblem(value))
        throw FormatError(*problem);
    // Server-value placeholders are resolved against the value currently stored at the location
    // and the offset-adjusted server clock, the same way an HTTP PUT resolves them.
    const auto resolved = DatabaseTree::resolveServerValues(value, _data.stored(*keys), serverNow());
    if (!resolved)
        throw FormatError(unparsableData);
    _data.set(*keys, DatabaseTree::toStored(*resolved));
    persist();
    // The root path joins to "", which is a prefix of every stream path, so loading a whole data
    // file refreshes every stream.
    Q_EMIT changed({keys->join(u'/')});
}

QByteArray CloudEmulator::etag(const QString &path) const
{
    const auto keys = parsePath(path);
    // An invalid path yields the ETag of null, the same as an empty location.
    return etagOf(keys ? _data.stored(*keys) : QJsonValue(QJsonValue::Null));
}

void CloudEmulator::loadDataFile(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw FileSystemError(u"Cannot open the data file"_s, file, input.errorString());
    const auto value = parseBody(input.readAll());
    if (!value)
        throw FormatError(u"The data file is not valid JSON: "_s + file);
    setValue(QString(), *value);
}

void CloudEmulator::setRules(const AccessRules &rules)
{
    _rules = rules;
}

void CloudEmulator::loadRulesFile(const QString &file)
{
    QFile input(file);
    if (!input.open(QIODevice::ReadOnly))
        throw FileSystemError(u"Cannot open the rules file"_s, file, input.errorString());
    const auto value = parseBody(input.readAll());
    if (!value)
        throw FormatError(u"The rules file is not valid JSON: "_s + file);
    // fromJson throws a FormatError on bad rules before the assignment, so the rules in force stay
    // unchanged. Open streams are checked against new rules only at the next change or keep-alive.
    _rules = AccessRules::fromJson(*value);
}

void CloudEmulator::setServerTimeOffset(double milliseconds)
{
    // Shifts serverNow(), which feeds the Date header, push ids and server-value timestamps. It is
    // also served as .info/serverTimeOffset and in the admin status.
    _serverTimeOffset = milliseconds;
}

void CloudEmulator::setLatency(std::chrono::milliseconds latency)
{
    // The latency lives in _faults, so clearFaults also resets it to zero.
    _faults.latency = latency;
}

bool CloudEmulator::Fault::take(const QStringList &requestPath)
{
    // The fault matches any request at or below its path. Each match uses up one count; a count of
    // 0 or less never matches.
    if (count <= 0 || !isPrefix(path, requestPath))
        return false;
    --count;
    return true;
}

void CloudEmulator::cutNextRequests(int count, const QString &path)
{
    // Each call replaces any earlier cut fault, including its remaining count and its path.
    _faults.cut = Fault{count, faultPath(path)};
}

void CloudEmulator::hangNextRequests(int count, const QString &path)
{
    _faults.hang = Fault{count, faultPath(path)};
}

void CloudEmulator::dropNextRequests(int count, const QString &path)
{
    _faults.drop = Fault{count, faultPath(path)};
}

void CloudEmulator::failNextRequests(int count, int status, QByteArray body, QByteArray contentType,
                                     const QString &path)
{
    // Only one failure fault exists at a time: the status, body and content type are shared by all
    // its remaining matches.
    _faults.fail = Fault{count, faultPath(path)};
    _faults.failStatus = status;
    _faults.failBody = std::move(body);
    _faults.failContentType = std::move(contentType);
}

void CloudEmulator::conflictNextConditionalWrites(int count, const QString &path)
{
    _faults.conflict = Fault{count, faultPath(path)};
}

void CloudEmulator::clearFaults()
{
    _faults = Faults();
}

qint64 CloudEmulator::serverNow() const
{
    // A fractional offset is rounded to whole milliseconds. For example, 1500.4 adds 1500 ms and
    // -0.5 adds -1 ms.
    return QDateTime::currentMSecsSinceEpoch() + std::llround(_serverTimeOffset);
}

void CloudEmulator::persist() const
{
    // With no persist file the data lives only in memory.
    if (_options.persistFile.isEmpty())
        return;
    QSaveFile output(_options.persistFile);
    const QJsonValue root = _data.value({});
    // An object root is written pretty-printed. Any other root, for example null after the root is
    // deleted, is written as plain JSON text. QSaveFile replaces the file only on commit, so a
    // failed write leaves the old file in place.
    if (!output.open(QIODevice::WriteOnly) ||
        output.write(root.isObject() ? QJsonDocument(root.toObject()).toJson()
                                     : jsonValueText(root)) < 0 ||
        !output.commit()) {
        // A save failure is reported only on stderr. The request that caused it still gets its
        // normal success answer.
        std::fprintf(stderr, "scoriva_cloud_emulator: cannot save %s: %s\n",
                     qPrintable(_options.persistFile), qPrintable(output.errorString()));
    }
}

void CloudEmulator::logLine(const HttpRequest &request, int status, qint64 elapsedMs,
                            qsizetype bodyBytes) const
{
    if (!_options.log)
        return;
    QUrlQuery query = request.query;
    // The token value is replaced by "(token)" so ID tokens never reach the log, while the line
    // still shows that one was sent.
    if (query.hasQueryItem(u"auth"_s)) {
        query.removeAllQueryItems(u"auth"_s);
        query.addQueryItem(u"auth"_s, u"(token)"_s);
    }
    const QString target = query.isEmpty() ? request.path : request.path + u'?' + query.toString();
    // Status 0 marks requests that got no HTTP answer: cut, hung until the client closed, or
    // closed during latency.
    const QString outcome = status == 0 ? u"no answer"_s : QString::number(status);
    std::fprintf(stderr, "%s %s %s -> %s (%lld ms, %lld bytes)\n",
                 qPrintable(QDateTime::currentDateTime().toString(Qt::ISODateWithMs)),
                 request.method.constData(), qPrintable(target), qPrintable(outcome),
                 static_cast<long long>(elapsedMs), static_cast<long long>(bodyBytes));
    std::fflush(stderr);
}

void CloudEmulator::setKeepAliveInterval(std::chrono::milliseconds interval)
{
    // Takes effect from the timer's next start or its next cycle, whichever comes first.
    _keepAlive->setInterval(interval);
}

void CloudEmulator::handleStream(const std::shared_ptr<HttpExchange> &exchange)
{
    const HttpRequest &request = exchange->request();
    const auto refuse = [&](int status, const QString &text) {
        logLine(request, status, 0);
        exchange->respond(errorResponse(status, text));
    };
    // The same ns check as plain requests. A missing ns is accepted for any database name.
    const QString ns = request.query.queryItemValue(u"ns"_s, QUrl::FullyDecoded);
    if (!ns.isEmpty() && ns != _options.databaseName)
        return refuse(404, unknownDatabase);
    if (_streamsRefused)
        return refuse(503, u"Service Unavailable"_s);
    QString pathText = request.path;
    // Safe only because the route sends nothing here whose path does not end in ".json".
    pathText.chop(5); // ".json"
    const auto path = parsePath(pathText);
    // .info is not served as a stream; a stream there is refused as an invalid path.
    if (!path || (!path->isEmpty() && path->first() == u".info"_s))
        return refuse(400, invalidPath);

    auto stream = std::make_shared<Stream>();
    stream->exchange = exchange;
    stream->path = *path;
    stream->token = request.query.queryItemValue(u"auth"_s, QUrl::FullyDecoded);
    // The "Bearer owner" header bypasses both token checks and the rules, here and for every later
    // re-check of this stream.
    stream->admin = request.header("authorization") == "Bearer owner";
    std::optional<QString> uid;
    // A bad token is refused only for non-admin streams. An admin stream with a bad token still
    // opens.
    if (const auto refusal = tokenRefusal(stream->token, _options.projectId, &uid);
        refusal && !stream->admin)
        return refuse(401, *refusal);
    if (!stream->admin && !_rules.canRead(stream->path, uid, _data))
        return refuse(401, permissionDenied);

    logLine(request, 200, 0);
    // The exported value is kept so later changes can be compared against it, and unchanged
    // locations send nothing.
    stream->last = DatabaseTree::toExported(_data.stored(stream->path));
    exchange->beginStream(200, "text/event-stream; charset=utf-8");
    // The first event always replaces the listener's whole view at "/", even when the location is
    // empty and the data is null.
    exchange->write(streamEvent("put", QJsonObject{{u"path"_s, u"/"_s}, {u"data"_s, stream->last}}));
    _streams.append(stream);
    // The callback holds only a weak pointer. A strong one would keep the stream alive through its
    // own exchange, which the stream owns.
    exchange->onClosed([this, weak = std::weak_ptr<Stream>(stream)] {
        if (const auto closed = weak.lock())
            _streams.removeAll(closed);
    });
    if (!_keepAlive->isActive())
        _keepAlive->start();
}

void CloudEmulator::endStream(const std::shared_ptr<Stream> &stream, const QByteArray &event,
                              const QJsonValue &data)
{
    _streams.removeAll(stream);
    // Cleared so the closed callback cannot fire for a stream that is already removed here.
    stream->exchange->onClosed(nullptr);
    stream->exchange->write(streamEvent(event, data));
    stream->exchange->end();
}

void CloudEmulator::endStreams(const QByteArray &event)
{
    // Iterates over a copy because endStream removes entries from _streams during the loop.
    const auto streams = _streams;
    for (const std::shared_ptr<Stream> &stream : streams) {
        // An empty event name closes the streams silently. "cancel" sends the permission text; any
        // other name sends the credential text.
        if (event.isEmpty()) {
            _streams.removeAll(stream);
            stream->exchange->onClosed(nullptr);
            stream->exchange->end();
        } else {
            endStream(stream, event,
                      event == "cancel" ? QJsonValue(permissionDenied)
                                        : QJsonValue(u"credential is no longer valid"_s));
        }
    }
}

bool CloudEmulator::streamStillReadable(const std::shared_ptr<Stream> &stream)
{
    // Admin streams are never re-checked and never cancelled.
    if (stream->admin)
        return true;
    std::optional<QString> uid;
    // A token that was good when the stream opened is checked again each time, so it ends the
    // stream with auth_revoked once it expires. A stream opened without a token stays anonymous.
    if (!stream->token.isEmpty()) {
        uid = uidOfIdToken(stream->token, _options.projectId, QDateTime::currentSecsSinceEpoch());
        if (!uid) {
            endStream(stream, "auth_revoked", u"credential is no longer valid"_s);
            return false;
        }
    }
    // Rules and data are both re-read here, so a rule change or a changed club membership can
    // cancel a stream at its next change or keep-alive.
    if (!_rules.canRead(stream->path, uid, _data)) {
        endStream(stream, "cancel", permissionDenied);
        return false;
    }
    return true;
}

void CloudEmulator::updateStreams(const QStringList &changedPaths)
{
    QList<QStringList> changed;
    for (const QString &path : changedPaths)
        changed << path.split(u'/', Qt::SkipEmptyParts);
    // Iterates over a copy because streamStillReadable may end streams, which removes them from
    // _streams.
    const auto streams = _streams;
    for (const std::shared_ptr<Stream> &stream : streams) {
        if (!stream->exchange->isOpen()) {
            _streams.removeAll(stream);
            continue;
        }
        bool whole = false;
        QList<QStringList> inside;
        for (const QStringList &path : std::as_const(changed)) {
            // A change at or above the stream's location replaces the whole view. A change below
            // it is sent as its own put. For a stream at ["a"], a change at "" or "a" is whole,
            // while "a/b/c" is inside and is sent with path "/b/c".
            if (isPrefix(path, stream->path))
                whole = true;
            else if (isPrefix(stream->path, path))
                inside << path;
        }
        // Unrelated changes are skipped before the permission re-check. A stream that fails the
        // re-check has already been ended by streamStillReadable.
        if ((!whole && inside.isEmpty()) || !streamStillReadable(stream))
            continue;
        const QJsonValue current = DatabaseTree::toExported(_data.stored(stream->path));
        // A write that leaves the exported value equal to the last one sent produces no event.
        // This covers writing the same value again and deleting something that was already absent.
        if (current == stream->last)
            continue;
        stream->last = current;
        // When any change covers the whole location, one put at "/" carries everything, and the
        // changes below it are not sent separately.
        if (whole) {
            stream->exchange->write(
                streamEvent("put", QJsonObject{{u"path"_s, u"/"_s}, {u"data"_s, current}}));
            continue;
        }
        for (const QStringList &path : std::as_const(inside)) {
            // Drops the stream's own pieces from the changed path. For a stream at ["a"] and
            // change ["a", "b", "c"], this gives "/b/c", and the data is the new value at that
            // path.
            const QString relative = u'/' + path.mid(stream->path.size()).join(u'/');
            stream->exchange->write(streamEvent(
                "put", QJsonObject{{u"path"_s, relative},
                                   {u"data"_s, DatabaseTree::toExported(_data.stored(path))}}));
        }
    }
}

void CloudEmulator::sendKeepAlives()
{
    const auto streams = _streams;
    // Closed exchanges are pruned here too. Streams that are no longer readable are ended rather
    // than sent a keep-alive.
    for (const std::shared_ptr<Stream> &stream : streams) {
        if (!stream->exchange->isOpen())
            _streams.removeAll(stream);
        else if (streamStillReadable(stream))
            stream->exchange->write(streamEvent("keep-alive", QJsonValue(QJsonValue::Null)));
    }
    if (_streams.isEmpty())
        _keepAlive->stop();
}

void CloudEmulator::handleDatabase(std::shared_ptr<HttpExchange> exchange)
{
    const HttpRequest &request = exchange->request();
    // The arrival time is taken before any latency, so durations in the log and the recorded
    // request include the delay.
    const qint64 received = monotonic().elapsed();
    qsizetype record = -1;
    if (_options.recordRequests) {
        _requests.append(RecordedRequest{request.method, request.path, request.query,
                                         request.headers, request.body, 0, received});
        // The index is what later steps use to fill in status and response size. They check it
        // against the list size before using it.
        record = _requests.size() - 1;
    }
    // If the client closes before an answer, this logs the request with status 0. finish and the
    // cut fault clear it first so nothing is logged twice.
    exchange->onClosed([this, request, received] {
        logLine(request, 0, monotonic().elapsed() - received);
    });
    if (_faults.latency.count() > 0) {
        // During the delay the exchange is kept alive by this capture. answerDatabase returns
        // quietly if the client closed meanwhile.
        QTimer::singleShot(_faults.latency, this, [this, exchange, record, received] {
            answerDatabase(exchange, record, received);
        });
    } else {
        answerDatabase(exchange, record, received);
    }
}

void CloudEmulator::answerDatabase(const std::shared_ptr<HttpExchange> &exchange, qsizetype record,
                                   qint64 received)
{
    // A request whose client left during the latency gets no answer and uses up no fault.
    if (!exchange->isOpen())
        return;
    const QStringList pieces = requestPieces(exchange->request());
    // The faults are tried in this order: cut, hang, drop, fail. A request uses up at most one, so
    // a later fault's count is untouched while an earlier one matches.
    if (_faults.cut.take(pieces)) {
        if (record >= 0 && record < _requests.size())
            _requests[record].status = 0;
        exchange->onClosed(nullptr);
        // Logged here with status 0 because the closed callback was just cleared.
        logLine(exchange->request(), 0, monotonic().elapsed() - received);
        exchange->cut();
        return;
    }
    if (_faults.hang.take(pieces))
        return; // answered never; the connection stays open until the client gives up
    // The request is still carried out in full, writes included, before respondAndDrop is given
    // the real answer.
    if (_faults.drop.take(pieces)) {
        finish(exchange, record, received, databaseResponse(exchange->request()), true);
        return;
    }
    if (_faults.fail.take(pieces)) {
        // The canned answer replaces the database entirely: nothing is read or written, and the
        // Date header is still added by finish.
        HttpResponse canned;
        canned.status = _faults.failStatus;
        canned.body = _faults.failBody;
        canned.contentType = _faults.failContentType;
        finish(exchange, record, received, canned);
        return;
    }
    finish(exchange, record, received, databaseResponse(exchange->request()));
}

void CloudEmulator::finish(const std::shared_ptr<HttpExchange> &exchange, qsizetype record,
                           qint64 received, HttpResponse response, bool drop)
{
    if (record >= 0 && record < _requests.size()) {
        // The recorded status is the one the client was meant to receive, including for drop
        // faults and canned failures.
        _requests[record].status = response.status;
        _requests[record].responseBytes = response.body.size();
    }
    // Every answer tells the server's time, as an HTTP server does (one-second resolution).
    response.headers.append({"Date", httpDate(serverNow())});
    // Cleared before responding so the request is not also logged as having no answer.
    exchange->onClosed(nullptr);
    logLine(exchange->request(), response.status, monotonic().elapsed() - received,
            response.body.size());
    if (drop)
        exchange->respondAndDrop(std::move(response));
    else
        exchange->respond(std::move(response));
}

HttpResponse CloudEmulator::databaseResponse(const HttpRequest &request)
{
    const QString ns = request.query.queryItemValue(u"ns"_s, QUrl::FullyDecoded);
    // Checked before the token, so a request for another database gets 404 even with a bad token.
    if (!ns.isEmpty() && ns != _options.databaseName)
        return errorResponse(404, unknownDatabase);

    QByteArray method = request.method;
    // A POST with X-HTTP-Method-Override is handled as the named method, uppercased, so "patch"
    // becomes PATCH. The rules and the conditional checks then apply to that method.
    if (method == "POST" && !request.header("x-http-method-override").isEmpty())
        method = request.header("x-http-method-override").toUpper();

    const bool admin = request.header("authorization") == "Bearer owner";
    std::optional<QString> uid;
    const QString token = request.query.queryItemValue(u"auth"_s, QUrl::FullyDecoded);
    // An admin request with a bad token goes on as admin.
    if (const auto refusal = tokenRefusal(token, _options.projectId, &uid); refusal && !admin)
        return errorResponse(401, *refusal);
    const auto mayRead = [&](const QStringList &path) {
        return admin || _rules.canRead(path, uid, _data);
    };
    const auto mayWrite = [&](const QStringList &path) {
        return admin || _rules.canWrite(path, uid, _data);
    };

    const QString print = request.query.queryItemValue(u"print"_s);
    const bool silent = print == u"silent"_s;
    const bool pretty = print == u"pretty"_s;
    // The ETag header is only added when the client asks for it with X-Firebase-ETag: true, in any
    // letter case. Conditional requests are detected by the header's presence, not by its value.
    const bool wantEtag = request.header("x-firebase-etag").toLower() == "true";
    const bool conditional = request.headers.contains("if-match");
    const QByteArray ifMatch = request.header("if-match");

    const auto success = [&](const QJsonValue &value, std::optional<QByteArray> etag) {
        HttpResponse response = jsonResponse(200, value, pretty);
        if (etag)
            response.headers.append({"ETag", *etag});
        // print=silent turns any success into an empty 204 and asks for the connection to be
        // closed, while the ETag header is kept.
        if (silent) {
            response.status = 204;
            response.body.clear();
            response.closeConnection = true;
        }
        return response;
    };
    const auto mismatch = [&](const QStringList &path) {
        // The 412 answer carries the current value and its ETag, so the client can retry against
        // them.
        const QJsonValue current = _data.stored(path);
        HttpResponse response = jsonResponse(412, DatabaseTree::toExported(current));
        response.headers.append({"ETag", etagOf(current)});
        return response;
    };
    // A conditional write goes ahead only when the location still has the given ETag.
    const auto preconditionFails = [&](const QStringList &path) {
        if (!conditional)
            return false;
        // The conflict fault is matched against the write's target path, and it is used up only by
        // conditional writes.
        if (_faults.conflict.take(path))
            return true;
        return ifMatch != etagOf(_data.stored(path));
    };

    QString pathText = request.path;
    pathText.chop(5); // ".json"
    const QStringList pieces = pathText.split(u'/', Qt::SkipEmptyParts);
    // .info is handled before parsePath, which would reject its dot. It answers only GET, only
    // while serveInfo is on, and at most one level deep. .info/serverTimeOffset gives the offset;
    // any other child gives null.
    if (!pieces.isEmpty() && pieces.first() == u".info"_s) {
        if (!_options.serveInfo || method != "GET" || pieces.size() > 2)
            return errorResponse(400, invalidPath);
        const QJsonValue offset(_serverTimeOffset);
        if (pieces.size() == 1)
            return success(QJsonObject{{u"serverTimeOffset"_s, offset}}, std::nullopt);
        return success(pieces[1] == u"serverTimeOffset"_s ? offset : QJsonValue(QJsonValue::Null),
                       std::nullopt);
    }
    const auto parsed = parsePath(pathText);
    if (!parsed)
        return errorResponse(400, invalidPath);
    const QStringList path = *parsed;

    if (method == "GET") {
        // Conditional GETs are refused before the rules are checked, so even a client that may not
        // read gets this 400.
        if (conditional)
            return errorResponse(400, conditionalNotSupported(method));
        if (!mayRead(path))
            return errorResponse(401, permissionDenied);
        const bool isShallow = request.query.queryItemValue(u"shallow"_s) == u"true"_s;
        const auto query = DatabaseQuery::parse(request.query);
        // DatabaseQuery::parse returns an error text, a query, or neither. Neither means a plain
        // read of the location.
        if (const QString *malformed = std::get_if<QString>(&query))
            return errorResponse(400, *malformed);
        if (const DatabaseQuery *children = std::get_if<DatabaseQuery>(&query)) {
            if (isShallow)
                return errorResponse(400, shallowWithQuery);
            const QString key = children->indexKey();
            // An ordering on a child key is allowed only where a rule on exactly this path
            // declares that index. An empty key needs no index.
            if (!key.isEmpty() && !_rules.indexes(path, key)) {
                return errorResponse(400, u"Index not defined, add \".indexOn\": \""_s + key +
                                              u"\", for path \"/"_s + path.join(u'/') +
                                              u"\", to the rules"_s);
            }
            // A query's answer carries no ETag: it is not the location's value.
            return success(DatabaseTree::toExported(children->apply(_data.stored(path))), std::nullopt);
        }
        const QJsonValue stored = _data.stored(path);
        const QByteArray etag = etagOf(stored);
        // A matching If-None-Match gives a 304 with the ETag and no body, whether or not the
        // client asked for ETags.
        if (request.headers.contains("if-none-match") && request.header("if-none-match") == etag) {
            HttpResponse notModified;
            notModified.status = 304;
            notModified.headers.append({"ETag", etag});
            return notModified;
        }
        QJsonValue value = DatabaseTree::toExported(stored);
        if (isShallow)
            value = shallow(value);
        return success(value, wantEtag ? std::optional<QByteArray>(etag) : std::nullopt);
    }

    if (method == "DELETE") {
        if (!mayWrite(path))
            return errorResponse(401, permissionDenied);
        if (preconditionFails(path))
            return mismatch(path);
        // Deleting sets null, which also removes an absent location without error. The ETag
        // offered afterwards is that of null.
        _data.set(path, QJsonValue(QJsonValue::Null));
        persist();
        Q_EMIT changed({path.join(u'/')});
        return success(QJsonValue(QJsonValue::Null),
                       wantEtag ? std::optional<QByteArray>(etagOf(QJsonValue::Null)) : std::nullopt);
    }

    if (method != "PUT" && method != "POST" && method != "PATCH")
        return errorResponse(405, u"Method not allowed: "_s + QString::fromLatin1(method));
    // Only PUT may be conditional among the write methods. POST targets a fresh push id, and PATCH
    // touches several paths.
    if (conditional && method != "PUT")
        return errorResponse(400, conditionalNotSupported(method));
    const auto body = parseBody(request.body);
    // A PATCH body that is not JSON gets the object text; other methods get the generic text.
    if (!body)
        return errorResponse(400, method == "PATCH" ? badObject : unparsableData);
    // The keys of a PATCH body are paths; their values, and any other body, hold only good keys.
    if (method == "PATCH" && body->isObject()) {
        const QJsonObject object = body->toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            // Only the values are checked here. The keys are paths, which are validated one by one
            // below.
            if (DatabaseTree::dataProblem(it.value()))
                return errorResponse(400, badObject);
        }
    } else if (DatabaseTree::dataProblem(*body)) {
        return errorResponse(400, badObject);
    }

    if (method == "PUT" || method == "POST") {
        QStringList target = path;
        // The push id is appended before the depth and rules checks, so both apply to the new
        // child, not to the parent location.
        if (method == "POST")
            target << newPushId(serverNow());
        if (target.size() > maxPathDepth)
            return errorResponse(400, invalidPath);
        if (!mayWrite(target))
            return errorResponse(401, permissionDenied);
        if (preconditionFails(target))
            return mismatch(target);
        const auto resolved =
            DatabaseTree::resolveServerValues(*body, _data.stored(target), serverNow());
        if (!resolved)
            return errorResponse(400, unparsableData);
        const QJsonValue stored = DatabaseTree::toStored(*resolved);
        _data.set(target, stored);
        persist();
        Q_EMIT changed({target.join(u'/')});
        const std::optional<QByteArray> etag =
            wantEtag ? std::optional<QByteArray>(etagOf(stored)) : std::nullopt;
        if (method == "POST")
            return success(QJsonObject{{u"name"_s, target.last()}}, etag);
        return success(DatabaseTree::toExported(stored), etag);
    }

    // PATCH: every key is a path below the location; all are written together or none.
    if (!body->isObject())
        return errorResponse(400, badObject);
    const QJsonObject updates = body->toObject();
    QList<QStringList> targets;
    for (auto it = updates.begin(); it != updates.end(); ++it) {
        const auto relative = parsePath(it.key());
        // An empty key or "/" would name the location itself, which a PATCH cannot write, so it is
        // refused.
        if (!relative || relative->isEmpty())
            return errorResponse(400, badObject);
        const QStringList target = path + *relative;
        if (target.size() > maxPathDepth)
            return errorResponse(400, invalidPath);
        for (const QStringList &other : std::as_const(targets)) {
            // No target may lie at or below another. For example, "a" and "a/b" overlap and give
            // 400, while "a/b" and "a/c" are both allowed.
            if (isPrefix(other, target) || isPrefix(target, other)) {
                return errorResponse(400, u"Invalid data; the update paths \""_s +
                                              other.join(u'/') + u"\" and \""_s +
                                              target.join(u'/') + u"\" overlap."_s);
            }
        }
        targets << target;
    }
    // Every target's write permission is checked before anything changes, so one denied path
    // refuses the whole update.
    for (const QStringList &target : std::as_const(targets)) {
        if (!mayWrite(target))
            return errorResponse(401, permissionDenied);
    }
    // The updates are applied to a copy, so a value that fails to resolve returns before _data
    // changes and nothing is written.
    DatabaseTree next = _data;
    QJsonObject echo;
    qsizetype index = 0;
    for (auto it = updates.begin(); it != updates.end(); ++it, ++index) {
        const QStringList &target = targets[index];
        const auto resolved =
            DatabaseTree::resolveServerValues(it.value(), next.stored(target), serverNow());
        if (!resolved)
            return errorResponse(400, unparsableData);
        const QJsonValue stored = DatabaseTree::toStored(*resolved);
        next.set(target, stored);
        // The echo uses each original key text with its stored value exported back.
        echo.insert(it.key(), DatabaseTree::toExported(stored));
    }
    _data = next;
    persist();
    QStringList written;
    for (const QStringList &target : std::as_const(targets))
        written << target.join(u'/');
    // One changed signal carries all the targets, so each stream gets the whole update in one
    // pass.
    Q_EMIT changed(written);
    return success(echo, std::nullopt);
}

void CloudEmulator::handleAdmin(const std::shared_ptr<HttpExchange> &exchange)
{
    const HttpRequest &request = exchange->request();
    // Admin commands are refused to any peer outside this machine, even though listen binds only
    // to the loopback address.
    if (!isLoopback(request.peer)) {
        exchange->respond(errorResponse(403, u"The emulator's admin paths answer only on this machine."_s));
        return;
    }
    const QString what = request.path.mid(QStringLiteral("/.emulator/").size());
    const QByteArray &method = request.method;
    QJsonObject arguments;
    if (!request.body.isEmpty()) {
        const auto body = parseBody(request.body);
        if (!body) {
            exchange->respond(errorResponse(400, unparsableData));
            return;
        }
        // A body that is valid JSON but not an object gives empty arguments, so the defaults below
        // apply.
        arguments = body->toObject();
    }
    // A count missing from the body defaults to 1, and a missing path defaults to "", which
    // matches every request.
    const int count = arguments.value(u"count"_s).toInt(1);
    const QString path = arguments.value(u"path"_s).toString();
    const auto ok = [&] { exchange->respond(jsonResponse(200, QJsonObject{{u"ok"_s, true}})); };

    try {
        if (what == u"status"_s && method == "GET") {
            exchange->respond(jsonResponse(
                200, QJsonObject{{u"projectId"_s, _options.projectId},
                                 {u"databaseName"_s, _options.databaseName},
                                 {u"serverTimeOffset"_s, _serverTimeOffset},
                                 {u"latencyMs"_s, qint64(_faults.latency.count())},
                                 {u"serveInfo"_s, _options.serveInfo},
                                 {u"cut"_s, _faults.cut.count},
                                 {u"hang"_s, _faults.hang.count},
                                 {u"drop"_s, _faults.drop.count},
                                 {u"fail"_s, _faults.fail.count},
                                 {u"conflict"_s, _faults.conflict.count}},
                true));
        } else if (what == u"latency"_s && method == "PUT") {
            // toInteger makes a missing ms 0, which turns the latency off.
            setLatency(std::chrono::milliseconds(arguments.value(u"ms"_s).toInteger()));
            ok();
        } else if (what == u"cut"_s && method == "POST") {
            cutNextRequests(count, path);
            ok();
        } else if (what == u"hang"_s && method == "POST") {
            hangNextRequests(count, path);
            ok();
        } else if (what == u"drop"_s && method == "POST") {
            dropNextRequests(count, path);
            ok();
        } else if (what == u"fail"_s && method == "POST") {
            QByteArray body = arguments.value(u"body"_s).toString().toUtf8();
            // bodyBase64, when present, replaces the text body, so the canned answer can hold
            // arbitrary bytes.
            if (arguments.contains(u"bodyBase64"_s))
                body = QByteArray::fromBase64(arguments.value(u"bodyBase64"_s).toString().toLatin1());
            const QString contentType = arguments.value(u"contentType"_s)
                                            .toString(u"application/json; charset=utf-8"_s);
            // The status defaults to 500. The content type defaults to JSON in UTF-8.
            failNextRequests(count, arguments.value(u"status"_s).toInt(500), body,
                             contentType.toUtf8(), path);
            ok();
        } else if (what == u"conflict"_s && method == "POST") {
            conflictNextConditionalWrites(count, path);
            ok();
        } else if (what == u"faults"_s && method == "DELETE") {
            clearFaults();
            ok();
        } else if (what == u"time-offset"_s && method == "PUT") {
            // A missing ms resets the offset to 0.
            setServerTimeOffset(arguments.value(u"ms"_s).toDouble());
            ok();
        } else if (what == u"serve-info"_s && method == "PUT") {
            setServeInfo(arguments.value(u"serve"_s).toBool());
            ok();
        } else if (what == u"rules"_s && method == "PUT") {
            // The rules come from the same body as the arguments. A FormatError from fromJson is
            // answered as 400 by the catch below.
            setRules(AccessRules::fromJson(*parseBody(request.body)));
            ok();
        } else if (what == u"rules"_s && method == "DELETE") {
            // Puts back the default rules: any signed-in user may read and write everything.
            setRules(AccessRules());
            ok();
        } else {
            exchange->respond(errorResponse(404, u"Unknown emulator command: "_s +
                                                     QString::fromLatin1(method) + u' ' + what));
        }
    } catch (const FormatError &error) {
        // Only FormatError is answered here. Any other exception leaves this handler unanswered.
        exchange->respond(errorResponse(400, error.message()));
    }
}

} // namespace scoriva::emulator
