// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "core/start_at_login.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// One argument of an Exec key: quoted, with the characters that are special inside quotes
// (" ` $ \) escaped by a backslash, and that backslash escaped once more because the value is a
// desktop-entry string first; "%" is doubled because Exec gives it a meaning of its own.
QString quoteExecArgument(const QString &argument)
{
    for (const QChar c : argument) {
        if (c.category() == QChar::Other_Control)
            throw FormatError(u"A start-at-login command cannot hold control characters"_s);
    }
    QString quoted;
    quoted += u'"';
    for (const QChar c : argument) {
        if (c == u'"' || c == u'`' || c == u'$')
            quoted += u"\\\\"_s + c; // \" inside the quotes, its \ doubled as a string value
        else if (c == u'\\')
            quoted += u"\\\\\\\\"_s; // \\ inside the quotes, each \ doubled as a string value
        else if (c == u'%')
            quoted += u"%%"_s;
        else
            quoted += c;
    }
    quoted += u'"';
    return quoted;
}

// A desktop-entry string value: a backslash is written doubled (the paths it holds have no control
// characters, and an absolute path does not begin with a space).
QString escapeStringValue(const QString &value)
{
    for (const QChar c : value) {
        if (c.category() == QChar::Other_Control)
            throw FormatError(u"A start-at-login command cannot hold control characters"_s);
    }
    QString escaped = value;
    escaped.replace(u"\\"_s, u"\\\\"_s);
    return escaped;
}

bool entryIsSwitchedOn(const QByteArray &contents)
{
    bool inDesktopEntry = false;
    for (const QByteArray &rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inDesktopEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inDesktopEntry)
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals < 0)
            continue;
        const QByteArray key = line.left(equals).trimmed();
        const QByteArray value = line.mid(equals + 1).trimmed();
        if ((key == "Hidden" && value == "true") || (key == "X-GNOME-Autostart-enabled" && value == "false"))
            return false;
    }
    return true;
}

} // namespace

StartAtLogin::StartAtLogin(QString applicationName, QString executablePath, QStringList arguments)
    : _applicationName(std::move(applicationName)), _executablePath(std::move(executablePath)),
      _arguments(std::move(arguments))
{
}

QString StartAtLogin::autostartEntryPath()
{
    const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir(configFolder).filePath(u"autostart/scoriva-dudu.desktop"_s);
}

QString StartAtLogin::commandLine() const
{
    QStringList parts{quoteExecArgument(_executablePath)};
    for (const QString &argument : _arguments)
        parts.append(quoteExecArgument(argument));
    return parts.join(u' ');
}

bool StartAtLogin::isEnabled() const
{
    QFile entry(autostartEntryPath());
    if (!entry.open(QIODevice::ReadOnly))
        return false;
    return entryIsSwitchedOn(entry.read(64 * 1024));
}

void StartAtLogin::enable()
{
    const QString path = autostartEntryPath();
    for (const QChar c : _applicationName) {
        if (c.category() == QChar::Other_Control)
            throw FormatError(u"An application name cannot hold control characters"_s);
    }
    const QString contents = u"[Desktop Entry]\n"
                             u"Type=Application\n"
                             u"Name="_s + _applicationName + u"\n"
                             // Desktops skip an entry whose TryExec file is gone: once the
                             // program is removed, it is no longer started at login.
                             u"TryExec="_s + escapeStringValue(_executablePath) + u"\n"
                             u"Exec="_s + commandLine() + u"\n"
                             u"Icon=scoriva-dudu\n"
                             u"Terminal=false\n"
                             u"X-GNOME-Autostart-enabled=true\n"_s;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw FileSystemError(u"Cannot create the autostart folder"_s, QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents.toUtf8()) < 0 || !file.commit())
        throw FileSystemError(u"Cannot write the autostart entry"_s, path, file.errorString());
}

void StartAtLogin::disable()
{
    const QString path = autostartEntryPath();
    QFile entry(path);
    if (entry.exists() && !entry.remove())
        throw FileSystemError(u"Cannot remove the autostart entry"_s, path, entry.errorString());
}

} // namespace scoriva
