// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "core/start_at_login.h"

#include "core/errors.h"
#include "core/start_at_login_registry_win.h"

#include <QDir>

#include <windows.h>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// Converts each argument to a wide string, keeping the order, for the windows:: helpers.
std::vector<std::wstring> wideArguments(const QStringList &arguments)
{
    std::vector<std::wstring> wide;
    for (const QString &argument : arguments)
        wide.push_back(argument.toStdWString());
    return wide;
}

// The full Run key path with its hive, used only in the texts of thrown errors.
QString runKeyDisplayPath()
{
    return u"HKEY_CURRENT_USER\\"_s + QString::fromWCharArray(windows::runKeyPath);
}

} // namespace

// The path is stored with backslashes, so "C:/Apps/x.exe" is written into the command as
// "C:\Apps\x.exe".
StartAtLogin::StartAtLogin(QString applicationName, QString executablePath, QStringList arguments)
    : _applicationName(std::move(applicationName)),
      _executablePath(QDir::toNativeSeparators(executablePath)), _arguments(std::move(arguments))
{
}

// Windows keeps no autostart entry file, so there is no path to give.
QString StartAtLogin::autostartEntryPath()
{
    return QString();
}

QString StartAtLogin::commandLine() const
{
    return QString::fromStdWString(
        windows::commandLine(_executablePath.toStdWString(), wideArguments(_arguments)));
}

bool StartAtLogin::isEnabled() const
{
    // Enabled means a string value exists under the application's name; its command is not
    // compared with the current commandLine.
    return windows::readRunValue(windows::runKeyPath, _applicationName.toStdWString()).has_value();
}

void StartAtLogin::enable()
{
    // Checked before anything is written, since windows::commandLine wraps the path in quotes
    // without escaping.
    if (_executablePath.contains(u'"'))
        throw FormatError(u"A start-at-login command cannot hold quotes in the program's path"_s);
    const long status = windows::writeRunValue(windows::runKeyPath, _applicationName.toStdWString(),
                                               commandLine().toStdWString());
    // A Windows error code becomes a FileSystemError carrying the Run key path and the system's
    // text for the code.
    if (status != ERROR_SUCCESS)
        throw FileSystemError(u"Cannot write the start-at-login entry"_s, runKeyDisplayPath(),
                              QString::fromStdWString(windows::systemErrorText(status)));
}

void StartAtLogin::disable()
{
    const long status = windows::deleteRunValue(windows::runKeyPath, _applicationName.toStdWString());
    // deleteRunValue already counts a missing key or value as removed, so only a refusal by the
    // system throws here.
    if (status != ERROR_SUCCESS)
        throw FileSystemError(u"Cannot remove the start-at-login entry"_s, runKeyDisplayPath(),
                              QString::fromStdWString(windows::systemErrorText(status)));
}

} // namespace scoriva
