// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bridge/bridge_status.h"

#include "bridge/atomic_file.h"
#include "bridge/bridge_exit.h"
#include "bridge/journal_log.h"
#include "core/errors.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextStream>
#include <QVarLengthArray>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// Joined to the runtime directory by BridgeStatusFile::path.
const QString fileName = u"status.json"_s;

// Indented JSON text written as it goes: the status is written after every ball, and building a
// QJsonObject to print it costs several times what the text does.
class JsonWriter
{
public:
    // Reserves room for a status of about a kilobyte, so writing one seldom reallocates.
    JsonWriter() { _text.reserve(1024); }

    void openObject() { _open('{'); }
    void closeObject() { _close('}'); }
    void openArray() { _open('['); }
    void closeArray() { _close(']'); }
    // Starts the next member of the open object, or the next element of the open array.
    void member(const char *name)
    {
        // The name is copied without escaping, so callers pass plain ASCII names.
        _next();
        _text += '"';
        _text += name;
        _text += "\": ";
    }
    // Array elements have no name; they get the same comma and indentation as members.
    void element() { _next(); }
    // A whole member.
    void field(const char *name, QStringView value)
    {
        member(name);
        text(value);
    }
    void field(const char *name, bool value)
    {
        member(name);
        flag(value);
    }
    void field(const char *name, qint64 value)
    {
        member(name);
        number(value);
    }
    void field(const char *name, const QDateTime &value)
    {
        member(name);
        time(value);
    }

    void text(QStringView value)
    {
        _text += '"';
        // Escaping works on UTF-8 bytes: bytes from 0x80 up are copied unchanged, so multibyte
        // characters pass through; the uchar casts matter because char may be signed, which would
        // make those bytes negative.
        for (const char c : value.toUtf8()) {
            switch (c) {
            case '"': _text += "\\\""; break;
            case '\\': _text += "\\\\"; break;
            case '\n': _text += "\\n"; break;
            case '\r': _text += "\\r"; break;
            case '\t': _text += "\\t"; break;
            default:
                if (uchar(c) < 0x20) {
                    _text += "\\u00";
                    _text += "0123456789abcdef"[uchar(c) >> 4];
                    _text += "0123456789abcdef"[uchar(c) & 0xf];
                } else {
                    _text += c;
                }
            }
        }
        _text += '"';
    }
    void flag(bool value) { _text += value ? "true" : "false"; }
    void number(qint64 value) { _text += QByteArray::number(value); }
    // An instant in UTC with milliseconds, "2026-06-13T14:30:00.250Z"; null for none.
    void time(const QDateTime &value)
    {
        // An invalid time is written as null, which Reader::time reads back as an invalid
        // QDateTime.
        if (!value.isValid()) {
            _text += "null";
            return;
        }
        using namespace std::chrono;
        // The epoch milliseconds are UTC whatever the value's time zone; floor<days> rounds down
        // even before the epoch, so the time of day stays between 0 and 24 hours; 1500 ms after
        // midnight prints 00:00:01.500.
        const sys_time<milliseconds> instant{milliseconds(value.toMSecsSinceEpoch())};
        const sys_days day = floor<days>(instant);
        const year_month_day date{day};
        const hh_mm_ss<milliseconds> clock{instant - day};
        // A four-digit year gives 26 bytes with the quotes.
        char buffer[48];
        const int length = std::snprintf(
            buffer, sizeof buffer, "\"%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ\"",
            int(date.year()), unsigned(date.month()), unsigned(date.day()),
            (long long)clock.hours().count(), (long long)clock.minutes().count(),
            (long long)clock.seconds().count(), (long long)clock.subseconds().count());
        _text.append(buffer, length);
    }

    QByteArray take()
    {
        _text += '\n';
        // The buffer is moved out, so the writer is not used after take.
        return std::move(_text);
    }

private:
    void _open(char bracket)
    {
        _text += bracket;
        // Each open object or array pushes a flag saying it has nothing in it yet.
        _empty.append(true);
    }
    void _close(char bracket)
    {
        // An empty object or array closes on its own line as "{}" or "[]"; otherwise the bracket
        // goes on a new line, indented for the outer level because this level's flag has already
        // been popped.
        const bool empty = _empty.last();
        _empty.removeLast();
        if (!empty)
            _newLine();
        _text += bracket;
    }
    void _next()
    {
        // exchange reads the flag and clears it, so only the first member or element comes without
        // a comma.
        if (!std::exchange(_empty.last(), false))
            _text += ',';
        _newLine();
    }
    void _newLine()
    {
        _text += '\n';
        // Four spaces per open level: a member at depth 2 is indented by 8.
        _text.append(4 * _empty.size(), ' ');
    }

    QByteArray _text;
    QVarLengthArray<bool, 4> _empty; // per open object or array: nothing in it yet
};

// Reads members of a status object, failing on the first one of the wrong type.
class Reader
{
public:
    explicit Reader(QJsonObject object) : _object(std::move(object)) {}

    QString text(const QString &key) const
    {
        // A missing or null text reads as empty; any other type fails.
        const QJsonValue value = _object.value(key);
        if (value.isUndefined() || value.isNull())
            return QString();
        if (!value.isString())
            fail(key);
        return value.toString();
    }
    bool flag(const QString &key) const
    {
        // A missing flag reads as false, but unlike text a null flag fails.
        const QJsonValue value = _object.value(key);
        if (value.isUndefined())
            return false;
        if (!value.isBool())
            fail(key);
        return value.toBool();
    }
    QDateTime time(const QString &key) const
    {
        // Read through text, so a missing, null or empty value gives an invalid QDateTime;
        // anything else must be ISO 8601 with milliseconds, and the result is in UTC like the
        // times written.
        const QString value = text(key);
        if (value.isEmpty())
            return QDateTime();
        const QDateTime time = QDateTime::fromString(value, Qt::ISODateWithMs);
        if (!time.isValid())
            fail(key);
        return time.toUTC();
    }
    qint64 number(const QString &key) const
    {
        const QJsonValue value = _object.value(key);
        // No default: a missing number fails, so every status must carry a pid.
        if (!value.isDouble())
            fail(key);
        return value.toInteger();
    }
    QJsonObject object(const QString &key) const
    {
        const QJsonValue value = _object.value(key);
        // The object is required; a missing one fails.
        if (!value.isObject())
            fail(key);
        return value.toObject();
    }
    QJsonArray array(const QString &key) const
    {
        const QJsonValue value = _object.value(key);
        // A missing array reads as empty, a null one fails.
        if (value.isUndefined())
            return QJsonArray();
        if (!value.isArray())
            fail(key);
        return value.toArray();
    }

    [[noreturn]] static void fail(const QString &key)
    {
        throw FormatError(u"The bridge's status has no valid \"%1\""_s.arg(key));
    }

private:
    QJsonObject _object;
};

StatusKind statusKindOfName(const QString &name)
{
    // Each of the five kinds is tried in turn; a name matching none of them fails as statusKind.
    for (const StatusKind kind : {StatusKind::Progress, StatusKind::Ready, StatusKind::Live,
                                  StatusKind::Warning, StatusKind::Failure}) {
        if (statusKindName(kind) == name)
            return kind;
    }
    // fail never returns, so no value is needed after it.
    Reader::fail(u"statusKind"_s);
}

// The status without its times, which change without anything to see.
// The status without what changes with every ball (the times, the score, the sentence that tells
// it), which is written at most once a second.
BridgeStatus withoutNews(BridgeStatus status)
{
    // BridgeStatusPublisher::update compares statuses after this, so two that differ only in these
    // fields count as the same for an immediate write.
    status.statusText.clear();
    status.lastInputAt = QDateTime();
    status.feed.lastWriteAt = QDateTime();
    status.feed.score.clear();
    status.feed.overs.clear();
    status.feed.team.clear();
    return status;
}

bool isProcessAlive(qint64 pid)
{
    // Zero and negative pids are refused because kill would signal a process group or every
    // process; larger values would not fit pid_t.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 sends nothing and only checks; EPERM means the process exists but belongs to
    // another user.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

// "12 s ago", "5 min ago", "3 h ago", "2 days ago".
QString ago(const QDateTime &time, const QDateTime &now)
{
    // A time in the future counts as 0 s ago. Each unit is rounded down: 59 s gives "59 s ago",
    // 3599 gives "59 min ago", 172799 gives "47 h ago", 172800 gives "2 days ago".
    const qint64 seconds = std::max<qint64>(0, time.secsTo(now));
    if (seconds < 60)
        return u"%1 s ago"_s.arg(seconds);
    if (seconds < 3600)
        return u"%1 min ago"_s.arg(seconds / 60);
    if (seconds < 2 * 86400)
        return u"%1 h ago"_s.arg(seconds / 3600);
    return u"%1 days ago"_s.arg(seconds / 86400);
}

void printStatus(const BridgeStatus &status, const QDateTime &now, QTextStream &out)
{
    out << u"The bridge is running (pid %1, since %2)."_s.arg(status.pid)
               .arg(status.startedAt.toUTC().toString(u"yyyy-MM-dd HH:mm:ss 'UTC'"_s))
        << '\n';
    if (status.email.isEmpty())
        out << u"Nobody is signed in."_s << '\n';
    else if (status.clubId.isEmpty())
        out << u"Signed in as %1."_s.arg(status.email) << '\n';
    else
        out << u"Signed in as %1 for %2 (%3)."_s.arg(
                   status.email, status.clubName.isEmpty() ? status.clubId : status.clubName,
                   status.clubId)
            << '\n';
    if (status.source == BridgeSource::pcsPro) {
        out << u"Source: the PCS Pro file %1; "_s.arg(status.file)
            << (status.lastInputAt.isValid() ? u"last read "_s + ago(status.lastInputAt, now)
                                             : u"not read yet"_s)
            << u".\n"_s;
    } else {
        out << u"Source: Play-Cricket Scorer over Bluetooth; "_s
            << (status.lastInputAt.isValid()
                    ? u"the phone last wrote "_s + ago(status.lastInputAt, now)
                    : u"the phone has not written yet"_s)
            << u".\n"_s;
    }
    const BridgeFeedStatus &feed = status.feed;
    QString line = u"Feed: "_s;
    if (!feed.sharing)
        line += u"not shared"_s;
    else
        line += feed.live ? u"sharing live"_s : u"sharing, not live"_s;
    // Overs and team are shown only with a score: "Feed: sharing live, score 120/4 after 18.2
    // overs (Home); last written 12 s ago."
    if (!feed.score.isEmpty()) {
        line += u", score %1"_s.arg(feed.score);
        if (!feed.overs.isEmpty())
            line += u" after %1 overs"_s.arg(feed.overs);
        if (!feed.team.isEmpty())
            line += u" (%1)"_s.arg(feed.team);
    }
    line += feed.lastWriteAt.isValid() ? u"; last written "_s + ago(feed.lastWriteAt, now)
                                       : u"; nothing written yet"_s;
    if (feed.retrying)
        line += u"; the cloud cannot be reached, trying again"_s;
    out << line << u".\n"_s;
    if (!status.statusText.isEmpty())
        out << u"Status (%1): %2"_s.arg(statusKindName(status.statusKind), status.statusText)
            << '\n';
    QStringList displays;
    for (const BridgeDisplay &display : status.displays) {
        // A display without a name, or whose name is its id, is shown by its id alone.
        displays << (display.name.isEmpty() || display.name == display.id
                         ? display.id
                         : u"%1 (%2)"_s.arg(display.name, display.id));
    }
    out << u"Displays showing the score: "_s
        << (displays.isEmpty() ? u"none"_s : displays.join(u", "_s)) << u".\n"_s;
    if (!status.problem.isEmpty())
        out << u"Problem: "_s << status.problem << '\n';
}

} // namespace

// Members are written in a fixed order; fromJson reads the same keys, so a status survives the
// file.
QByteArray BridgeStatus::toJsonText() const
{
    JsonWriter json;
    json.openObject();
    json.field("pid", pid);
    json.field("startedAt", startedAt);
    json.field("email", email);
    json.field("clubId", clubId);
    json.field("clubName", clubName);
    json.field("source", bridgeSourceName(source));
    json.field("file", file);
    json.field("lastInputAt", lastInputAt);
    json.member("feed");
    json.openObject();
    json.field("sharing", feed.sharing);
    json.field("live", feed.live);
    json.field("retrying", feed.retrying);
    json.field("lastWriteAt", feed.lastWriteAt);
    json.field("score", feed.score);
    json.field("overs", feed.overs);
    json.field("team", feed.team);
    json.closeObject();
    json.field("statusText", statusText);
    json.field("statusKind", statusKindName(statusKind));
    json.member("displays");
    json.openArray();
    for (const BridgeDisplay &display : displays) {
        // Each display object is started as an array element, so it gets its comma and
        // indentation.
        json.element();
        json.openObject();
        json.field("id", display.id);
        json.field("name", display.name);
        json.closeObject();
    }
    json.closeArray();
    json.field("problem", problem);
    json.closeObject();
    return json.take();
}

QJsonObject BridgeStatus::toJson() const
{
    // Parsing the text just written gives exactly the values the file holds.
    return QJsonDocument::fromJson(toJsonText()).object();
}

BridgeStatus BridgeStatus::fromJson(const QJsonObject &object)
{
    const Reader reader(object);
    BridgeStatus status;
    status.pid = reader.number(u"pid"_s);
    status.startedAt = reader.time(u"startedAt"_s);
    status.email = reader.text(u"email"_s);
    status.clubId = reader.text(u"clubId"_s);
    status.clubName = reader.text(u"clubName"_s);
    const QString source = reader.text(u"source"_s);
    // The Bluetooth name leaves status.source at its default; any other name, the empty one
    // included, fails.
    if (source == bridgeSourceName(BridgeSource::pcsPro))
        status.source = BridgeSource::pcsPro;
    else if (source != bridgeSourceName(BridgeSource::playCricketBluetooth))
        Reader::fail(u"source"_s);
    status.file = reader.text(u"file"_s);
    status.lastInputAt = reader.time(u"lastInputAt"_s);
    const Reader feed(reader.object(u"feed"_s));
    status.feed.sharing = feed.flag(u"sharing"_s);
    status.feed.live = feed.flag(u"live"_s);
    status.feed.retrying = feed.flag(u"retrying"_s);
    status.feed.lastWriteAt = feed.time(u"lastWriteAt"_s);
    status.feed.score = feed.text(u"score"_s);
    status.feed.overs = feed.text(u"overs"_s);
    status.feed.team = feed.text(u"team"_s);
    status.statusText = reader.text(u"statusText"_s);
    status.statusKind = statusKindOfName(reader.text(u"statusKind"_s));
    for (const QJsonValue &value : reader.array(u"displays"_s)) {
        // Each display must be an object; its id and name are optional text.
        if (!value.isObject())
            Reader::fail(u"displays"_s);
        const Reader display(value.toObject());
        status.displays.append({display.text(u"id"_s), display.text(u"name"_s)});
    }
    status.problem = reader.text(u"problem"_s);
    return status;
}

QString BridgeStatusFile::defaultDirectory()
{
    return systemdDirectory("RUNTIME_DIRECTORY", u"/run/scoriva-dudu-bridge"_s);
}

BridgeStatusFile::BridgeStatusFile(QString directory) : _directory(std::move(directory)) {}

QString BridgeStatusFile::path() const
{
    return _directory + u'/' + fileName;
}

void BridgeStatusFile::write(const BridgeStatus &status) const
{
    // The runtime folder is a tmpfs, emptied at every boot: the status needs no sync to the disk.
    writeFileAtomically(path(), status.toJsonText(),
                        0644, std::nullopt, Durability::replaceOnly);
}

std::optional<BridgeStatus> BridgeStatusFile::read() const
{
    const auto content = readFileIfExists(path());
    // No file gives nullopt, which statusCommand reports as not running.
    if (!content)
        return std::nullopt;
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(*content, &error);
    // A file that is not JSON, or whose top level is not an object, fails naming the path;
    // fromJson then fails on the first member of the wrong type.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw FormatError(u"The bridge's status file %1 is not a JSON object"_s.arg(path()));
    return BridgeStatus::fromJson(document.object());
}

void BridgeStatusFile::remove() const
{
    // The result of remove is not checked, so a missing file makes no difference.
    QFile::remove(path());
}

BridgeStatusPublisher::BridgeStatusPublisher(BridgeStatusFile file) : _file(std::move(file)) {}

void BridgeStatusPublisher::update(const BridgeStatus &status)
{
    // The latest status is kept in every case, so a later flush writes the newest one.
    _latest = status;
    // Back to exactly what is on disk: nothing is left pending.
    if (_written && *_written == status) {
        _pending = false;
        return;
    }
    _pending = true;
    // Only the news changed: the status waits for flush, so a ball's new score is written on the
    // next flush, while a claimed display or a new problem is written at once.
    if (!_written || withoutNews(*_written) != withoutNews(status))
        _write();
}

void BridgeStatusPublisher::flush()
{
    // A failed write leaves the status pending, so the next flush tries again.
    if (_pending)
        _write();
}

void BridgeStatusPublisher::_write()
{
    try {
        _file.write(_latest);
        // _written is only what is really on disk, so after a failure the next update still sees a
        // difference.
        _written = _latest;
        _pending = false;
        _failureLogged = false;
    } catch (const FileSystemError &error) {
        // The warning is logged once per run of failures and again only after a write has
        // succeeded.
        if (!_failureLogged)
            qCWarning(lcBridge).noquote() << u"Cannot write the status: "_s + error.description();
        _failureLogged = true;
    }
}

int statusCommand(const QString &runtimeDirectory, bool json, QTextStream &out,
                  const QDateTime &now)
{
    // Exit statuses: an unreadable file gives failure, no live process gives notRunning, a running
    // bridge gives ok only while sharing live and failure otherwise.
    const BridgeStatusFile file(runtimeDirectory);
    std::optional<BridgeStatus> status;
    try {
        status = file.read();
    } catch (const ScorivaError &error) {
        if (json) {
            // In the JSON form, running is null when it cannot be told.
            out << QJsonDocument(QJsonObject{{u"running"_s, QJsonValue()},
                                             {u"error"_s, failureStatusText(error)}})
                       .toJson(QJsonDocument::Compact)
                << '\n';
        } else {
            out << u"Cannot tell what the bridge is doing: "_s << failureStatusText(error) << '\n';
        }
        return bridge_exit::failure;
    }
    // A file left by a process that has ended counts as not running.
    const bool running = status && isProcessAlive(status->pid);
    const bool live = running && status->feed.sharing && status->feed.live;
    if (json) {
        // When not running, the JSON carries only running and live, none of the file's old fields.
        QJsonObject object = running ? status->toJson() : QJsonObject();
        object.insert(u"running"_s, running);
        object.insert(u"live"_s, live);
        out << QJsonDocument(object).toJson(QJsonDocument::Compact) << '\n';
    } else if (!status) {
        out << u"The bridge is not running."_s << '\n';
    } else if (!running) {
        out << u"The bridge is not running (its process %1 has ended)."_s.arg(status->pid) << '\n';
    } else {
        printStatus(*status, now, out);
    }
    out.flush();
    if (!running)
        return bridge_exit::notRunning;
    return live ? bridge_exit::ok : bridge_exit::failure;
}

} // namespace scoriva
