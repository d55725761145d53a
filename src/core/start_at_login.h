// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The start-at-login registration of the program: made once at start-up with the application's
// name, the running executable's full path and its arguments (none); whether it is switched on is
// the user's choice, made through enable() and disable().
//   Windows: the value named after the application under the current user's
//            Software\Microsoft\Windows\CurrentVersion\Run key, holding the quoted command line.
//   Linux:   an XDG autostart entry, autostart/scoriva-dudu.desktop in the user's configuration
//            folder ($XDG_CONFIG_HOME, by default ~/.config), whose Exec is the quoted command.
// enable() and disable() throw a ScorivaError when the system refuses; the caller ends its
// operation silently then.
#pragma once

#include <QString>
#include <QStringList>

namespace scoriva {

class StartAtLogin
{
public:
    StartAtLogin(QString applicationName, QString executablePath, QStringList arguments = {});

    [[nodiscard]] const QString &applicationName() const { return _applicationName; }
    [[nodiscard]] const QString &executablePath() const { return _executablePath; }
    [[nodiscard]] const QStringList &arguments() const { return _arguments; }

    [[nodiscard]] bool isEnabled() const;
    void enable();
    void disable();

    // The command line as the registration stores it: the executable and each argument quoted by
    // the platform's rules (Windows command-line quoting; the Exec quoting of desktop entries).
    [[nodiscard]] QString commandLine() const;

    // Linux: the autostart entry's path (in the configuration folder as it is now).
    [[nodiscard]] static QString autostartEntryPath();

private:
    QString _applicationName;
    QString _executablePath;
    QStringList _arguments;
};

} // namespace scoriva
