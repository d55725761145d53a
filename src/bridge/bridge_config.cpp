// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bridge/bridge_config.h"

#include "bridge/atomic_file.h"
#include "core/errors.h"
#include "features/companion/presentation/display_appearance.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QUrl>

#include <functional>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// The same texts key both the parser's checks and its `_seen` record of the line each key was set
// on.
const QString sourceKey = u"source"_s;
const QString fileKey = u"file"_s;
const QString displayKey = u"display"_s;

// A cloud record's id as the bridge accepts it from a file: 1 to 128 printable ASCII
// characters, none of those the database forbids in a key (. $ # [ ] /).
bool isPlausibleId(const QString &text)
{
    // "greenfield-cc" passes; "a.b", "a b" (a space is 0x20, below 0x21) and any non-ASCII
    // character fail.
    if (text.isEmpty() || text.size() > 128)
        return false;
    for (const QChar c : text) {
        if (c.unicode() < 0x21 || c.unicode() > 0x7e || QStringView(u".$#[]/").contains(c))
            return false;
    }
    return true;
}

// The folders the service does not see (systemd's ProtectHome=, PrivateTmp=).
const QStringList &hiddenFolders()
{
    // Compared with a cleaned path, as equal or as prefix plus '/', so "/homework" is not taken
    // for "/home".
    static const QStringList folders{u"/home"_s, u"/root"_s, u"/run/user"_s, u"/tmp"_s,
                                     u"/var/tmp"_s};
    return folders;
}

// "a, b or c"
QString alternatives(const QStringList &values)
{
    // {"a"} gives "a", {"a", "b", "c"} gives "a, b or c", and an empty list gives the empty text.
    return values.size() < 2
               ? values.join(QString())
               : values.mid(0, values.size() - 1).join(u", "_s) + u" or "_s + values.last();
}

// The text of a firebase-* value: no white space, no control characters.
bool isPlainToken(const QString &text)
{
    // The empty text passes here; an empty value is refused separately by _requireValue.
    for (const QChar c : text) {
        if (c.isSpace() || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

// A display's name as it may stand in a comment: one line, trimmed.
QString oneLine(const QString &text)
{
    // Control characters and the line and paragraph separators become spaces, and simplified()
    // joins runs and trims, so a written name can never begin a new line of the file.
    QString line = text;
    for (QChar &c : line) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'\u2028' || c == u'\u2029')
            c = u' ';
    }
    return line.simplified();
}

// Ties a key of the file to the override field it sets and to the option it replaces;
// `explanation` is the option's name shown in the commented hint.
struct FirebaseKey
{
    QString key;
    std::optional<QString> FirebaseOverrides::*field;
    QString FirebaseOptions::*option;
    QString explanation;
};

// One table drives reading, firebaseOptions() and toText(), so a key added here shows up in all
// three, written in this order.
const QList<FirebaseKey> &firebaseKeys()
{
    static const QList<FirebaseKey> keys{
        {u"firebase-api-key"_s, &FirebaseOverrides::apiKey, &FirebaseOptions::apiKey, u"apiKey"_s},
        {u"firebase-app-id"_s, &FirebaseOverrides::appId, &FirebaseOptions::appId, u"appId"_s},
        {u"firebase-messaging-sender-id"_s, &FirebaseOverrides::messagingSenderId,
         &FirebaseOptions::messagingSenderId, u"messagingSenderId"_s},
        {u"firebase-project-id"_s, &FirebaseOverrides::projectId, &FirebaseOptions::projectId,
         u"projectId"_s},
        {u"firebase-auth-domain"_s, &FirebaseOverrides::authDomain, &FirebaseOptions::authDomain,
         u"authDomain"_s},
        {u"firebase-database-url"_s, &FirebaseOverrides::databaseURL, &FirebaseOptions::databaseURL,
         u"databaseURL"_s},
        {u"firebase-storage-bucket"_s, &FirebaseOverrides::storageBucket,
         &FirebaseOptions::storageBucket, u"storageBucket"_s},
    };
    return keys;
}

// Reads one file's lines into a configuration, failing at the first error.
class Parser
{
public:
    explicit Parser(QString fileName) : _fileName(std::move(fileName)) {}

    BridgeConfig parse(const QByteArray &content)
    {
        const QList<QByteArray> lines = content.split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            _line = int(i + 1);
            // Windows line ends are accepted by dropping a final carriage return.
            QByteArray bytes = lines[i];
            if (bytes.endsWith('\r'))
                bytes.chop(1);
            // A new stateless decoder for each line, so one bad line's error cannot carry into the
            // next check.
            auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
            const QString text = decoder(bytes);
            if (decoder.hasError())
                fail(u"not UTF-8 text"_s);
            _readLine(text);
        }
        _line = 0;
        if (!_seen.contains(u"club"_s))
            fail(u"\"club\" is missing"_s);
        if (!_seen.contains(sourceKey))
            fail(u"\"source\" is missing"_s);
        // These checks span keys, which may come in any order, so they wait until every line is
        // read.
        if (_config.source == BridgeSource::pcsPro && _config.file.isEmpty())
            fail(u"\"file\" is missing: source = pcs-pro reads the scoreboard file"_s);
        if (_config.source != BridgeSource::pcsPro && _seen.contains(fileKey)) {
            _line = _seen.value(fileKey);
            fail(u"\"file\" is only for source = pcs-pro"_s);
        }
        return _config;
    }

private:
    [[noreturn]] void fail(const QString &message) const
    {
        const QString where =
            _line > 0 ? _fileName + u" line "_s + QString::number(_line) : _fileName;
        throw FormatError(where + u": "_s + message);
    }

    void _readLine(const QString &text)
    {
        const QString line = text.trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            return;
        // Only the first '=' splits, so a value may itself contain '='.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            fail(u"\"%1\" is not of the form key = value"_s.arg(line));
        const QString key = line.left(equals).trimmed();
        if (key.isEmpty())
            fail(u"a key is missing before \"=\""_s);
        QString value = line.mid(equals + 1).trimmed();
        QString comment;
        // `file` is kept whole, so a path containing " #" is not cut.
        if (key != fileKey) {
            // A trailing comment: a '#' at the start of the value or after white space.
            for (qsizetype i = 0; i < value.size(); ++i) {
                // "dark  # evening" gives value "dark" and comment "evening"; "a#b" stays as it
                // is, since the '#' follows no white space.
                if (value[i] == u'#' && (i == 0 || value[i - 1].isSpace())) {
                    comment = value.mid(i + 1).trimmed();
                    value = value.left(i).trimmed();
                    break;
                }
            }
        }
        _set(key, value, comment);
    }

    // The key seen for the first time (keys other than `display` appear once).
    void _once(const QString &key)
    {
        // A repeated key names the line it was first set on.
        if (const auto it = _seen.constFind(key); it != _seen.constEnd())
            fail(u"\"%1\" is set again (first on line %2)"_s.arg(key).arg(*it));
        _seen.insert(key, _line);
    }

    void _requireValue(const QString &key, const QString &value) const
    {
        if (value.isEmpty())
            fail(u"\"%1\" has no value"_s.arg(key));
    }

    void _oneOf(const QString &key, const QString &value, const QStringList &allowed,
                QString &target) const
    {
        if (!allowed.contains(value))
            fail(u"\"%1\" must be %2"_s.arg(key, alternatives(allowed)));
        target = value;
    }

    void _set(const QString &key, const QString &value, const QString &comment)
    {
        // `display` may appear many times, each id once; its comment becomes the display's name,
        // empty when there is none.
        if (key == displayKey) {
            _requireValue(key, value);
            if (!isPlausibleId(value))
                fail(u"\"display\" must be a display id, not \"%1\""_s.arg(value));
            for (const BridgeDisplay &display : std::as_const(_config.displays)) {
                if (display.id == value)
                    fail(u"display \"%1\" is listed twice"_s.arg(value));
            }
            _config.displays.append({value, comment});
            return;
        }
        if (key == u"club"_s) {
            _once(key);
            _requireValue(key, value);
            if (!isPlausibleId(value))
                fail(u"\"club\" must be a club id, not \"%1\""_s.arg(value));
            _config.club = value;
        } else if (key == sourceKey) {
            _once(key);
            // An empty value matches neither name and fails like any other.
            if (value == u"play-cricket-bluetooth"_s)
                _config.source = BridgeSource::playCricketBluetooth;
            else if (value == u"pcs-pro"_s)
                _config.source = BridgeSource::pcsPro;
            else
                fail(u"\"source\" must be play-cricket-bluetooth or pcs-pro"_s);
        } else if (key == fileKey) {
            _once(key);
            _requireValue(key, value);
            if (!value.startsWith(u'/'))
                fail(u"\"file\" must be an absolute path (starting with /)"_s);
            // The service runs with ProtectHome= and PrivateTmp=: it does not see these.
            const QString clean = QDir::cleanPath(value);
            for (const QString &hidden : hiddenFolders()) {
                if (clean == hidden || clean.startsWith(hidden + u'/'))
                    fail(u"\"file\" must not be under %1 (the service cannot see it): use a "
                         "folder such as /srv or /mnt"_s.arg(hidden));
            }
            // The value is stored as written; the cleaned path served only the check.
            _config.file = value;
        } else if (key == u"adapter"_s) {
            _once(key);
            // Empty means the first adapter that can advertise; "hci0" and "hci12" pass, "hci1234"
            // does not.
            static const QRegularExpression adapterName(u"^hci[0-9]{1,3}$"_s);
            if (!value.isEmpty() && !adapterName.match(value).hasMatch())
                fail(u"\"adapter\" must be an adapter name such as hci0, or empty"_s);
            _config.adapter = value;
        } else if (key == u"theme"_s) {
            _once(key);
            _oneOf(key, value, DisplayAppearance::themes(), _config.theme);
        } else if (key == u"layout"_s) {
            _once(key);
            _oneOf(key, value, DisplayAppearance::layouts(), _config.layout);
        } else if (key == u"scale"_s) {
            _once(key);
            _oneOf(key, value, DisplayAppearance::scales(), _config.scale);
        } else {
            // A key that matches no entry of the table is unknown.
            for (const FirebaseKey &entry : firebaseKeys()) {
                if (entry.key != key)
                    continue;
                _once(key);
                _requireValue(key, value);
                if (!isPlainToken(value))
                    fail(u"\"%1\" must not contain spaces"_s.arg(key));
                if (key == u"firebase-database-url"_s) {
                    const QUrl url(value, QUrl::StrictMode);
                    if (!url.isValid() ||
                        (url.scheme() != u"https"_s && url.scheme() != u"http"_s) ||
                        url.host().isEmpty() || !url.path().isEmpty() || url.hasQuery() ||
                        url.hasFragment()) {
                        fail(
                            u"\"firebase-database-url\" must be an address such as "
                            "https://example-default-rtdb.firebaseio.com (no path, no trailing /)"_s);
                    }
                }
                // Writes the entry's optional field through its member pointer.
                _config.firebase.*entry.field = value;
                return;
            }
            fail(u"unknown key \"%1\""_s.arg(key));
        }
    }

    QString _fileName;
    int _line = 0;
    QHash<QString, int> _seen; // key → the line it was set on
    BridgeConfig _config;
};

} // namespace

// pcsPro returns in the switch; playCricketBluetooth and any other value fall through to
// "play-cricket-bluetooth".
QString bridgeSourceName(BridgeSource source)
{
    switch (source) {
    case BridgeSource::pcsPro:
        return u"pcs-pro"_s;
    case BridgeSource::playCricketBluetooth:
        break;
    }
    return u"play-cricket-bluetooth"_s;
}

// Starts from `build` and replaces only the options the file set; unset ones keep the build's
// values.
FirebaseOptions BridgeConfig::firebaseOptions(FirebaseOptions build) const
{
    for (const FirebaseKey &entry : firebaseKeys()) {
        if (const auto &value = firebase.*entry.field)
            build.*entry.option = *value;
    }
    return build;
}

// The first folder of systemd's CONFIGURATION_DIRECTORY, or /etc/scoriva-dudu-bridge.
QString BridgeConfig::defaultPath()
{
    return systemdDirectory("CONFIGURATION_DIRECTORY", u"/etc/scoriva-dudu-bridge"_s) +
           u"/bridge.conf"_s;
}

BridgeConfig BridgeConfig::parse(const QByteArray &content, const QString &fileName)
{
    return Parser(fileName).parse(content);
}

// Read errors are reported under the configuration's own message, keeping the system's text when
// there is one; a missing file reads as ENOENT's text.
BridgeConfig BridgeConfig::load(const QString &path)
{
    std::optional<QByteArray> content;
    try {
        content = readFileIfExists(path);
    } catch (const FileSystemError &error) {
        throw FileSystemError(u"Cannot read the bridge's configuration"_s, path,
                              error.osError() ? error.osError() : error.message());
    }
    if (!content) {
        throw FileSystemError(u"Cannot read the bridge's configuration"_s, path,
                              systemErrorText(ENOENT));
    }
    // Error messages name only the file, not its folder.
    return parse(*content, QFileInfo(path).fileName());
}

// Written in the form the parser reads; values left unset appear as commented examples, so reading
// the text back sets nothing for them.
QByteArray BridgeConfig::toText() const
{
    QString text;
    const auto line = [&text](const QString &l = QString()) { text += l + u'\n'; };
    line(
        u"# The Scoriva Dudu bridge (the scoriva-dudu-bridge service): what it shares and where."_s);
    line(
        u"# One \"key = value\" a line; a line starting with # is a comment, and so is the rest of"_s);
    line(u"# a line after \" #\" (except in \"file\"). Restart the service after a change:"_s);
    line(u"#   sudo systemctl restart scoriva-dudu-bridge"_s);
    line();
    line(u"# The club whose score is shared: its id in the cloud."_s);
    line(u"club = "_s + club);
    line();
    line(u"# Where the score comes from:"_s);
    line(
        u"#   play-cricket-bluetooth  the Play-Cricket Scorer app on a phone, over Bluetooth LE"_s);
    line(u"#   pcs-pro                 the scoreboard file PCS Pro writes (see \"file\")"_s);
    line(u"source = "_s + bridgeSourceName(source));
    line();
    line(u"# With source = pcs-pro only: the scoreboard file, as an absolute path. The service"_s);
    line(u"# does not see /home, /root, /tmp or /var/tmp: the file (or the share PCS Pro writes"_s);
    line(u"# it to) belongs under a folder such as /srv or /mnt."_s);
    // An empty `file` is written as a comment, as "file =" with no value would be refused.
    line(file.isEmpty() ? u"# file = /srv/pcs-pro/scoreboard.xml"_s : u"file = "_s + file);
    line();
    line(
        u"# With source = play-cricket-bluetooth: the Bluetooth adapter to listen with, such as"_s);
    line(u"# hci0; unset or empty: the first adapter that can advertise."_s);
    line(adapter.isEmpty() ? u"# adapter = hci0"_s : u"adapter = "_s + adapter);
    line();
    line(
        u"# The displays that show the score: one \"display = ID\" line each; the comment after"_s);
    line(u"# the id is the display's name."_s);
    if (displays.isEmpty())
        line(u"# display = ID  # name"_s);
    for (const BridgeDisplay &display : displays) {
        const QString name = oneLine(display.name);
        // A display "abc" named "Main board" gives "display = abc  # Main board"; the space before
        // '#' is what makes the parser take the rest as the name.
        line(u"display = "_s + display.id + (name.isEmpty() ? QString() : u"  # "_s + name));
    }
    line();
    line(u"# How the displays look."_s);
    line(u"# theme: "_s + alternatives(DisplayAppearance::themes()));
    line(u"theme = "_s + theme);
    line(u"# layout: "_s + alternatives(DisplayAppearance::layouts()));
    line(u"layout = "_s + layout);
    line(u"# scale, the text size: "_s + alternatives(DisplayAppearance::scales()));
    line(u"scale = "_s + scale);
    line();
    line(
        u"# The cloud project, when it is not the one this program was built for: the fields of"_s);
    line(u"# the Firebase web app's configuration. A key left unset takes the build's value."_s);
    for (const FirebaseKey &entry : firebaseKeys()) {
        const auto &value = firebase.*entry.field;
        line(value ? QString(entry.key + u" = "_s + *value)
                   : QString(u"# "_s + entry.key + u" =    (the configuration's "_s +
                             entry.explanation + u')'));
    }
    return text.toUtf8();
}

void BridgeConfig::save(const QString &path) const
{
    // Never a file that the reader would refuse.
    const QByteArray text = toText();
    (void)parse(text, QFileInfo(path).fileName());
    // Written with mode 0644 and the default durability, so the file survives a power cut; the
    // parse above throws FormatError before anything reaches the disk.
    writeFileAtomically(path, text, 0644);
}

} // namespace scoriva
