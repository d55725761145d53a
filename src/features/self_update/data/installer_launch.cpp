// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "installer_launch.h"

#include "core/errors.h"

#include <QDir>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace scoriva {

QStringList silentInstallerSwitches()
{
    return {u"/VERYSILENT"_s, u"/SUPPRESSMSGBOXES"_s, u"/CLOSEAPPLICATIONS"_s,
            u"/RESTARTAPPLICATIONS"_s, u"/NORESTART"_s};
}

bool installerRunsHere()
{
#ifdef Q_OS_WIN
    return true;
#else
    return false;
#endif
}

QString installerDownloadPath(const QString &folder, const QString &version)
{
    // An empty folder falls back to the temporary folder. For example, folder "C:/dl" and version
    // "1.2.3" give "C:\dl\ScorivaDuduSetup-1.2.3.exe" once separators are made native on Windows.
    const QString base = folder.isEmpty() ? QDir::tempPath() : folder;
    return QDir::toNativeSeparators(
        QDir(base).filePath(QString(u"ScorivaDuduSetup-"_s + version + u".exe"_s)));
}

void startDetachedInstaller(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // All three streams go to the null device, so the detached installer keeps no pipe back to
    // this process.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // startDetached gives false when the program cannot start, and errorString then says why. The
    // path is added to the message.
    if (!process.startDetached())
        throw PlainError(u"The installer could not be started ("_s + process.errorString() +
                         u"), path = '"_s + program + u"'"_s);
}

void launchInstaller(const QString &path, const InstallerStart &start)
{
    // An empty `start` falls back to the real detached start. A given one gets the same path and
    // switches instead.
    if (start)
        start(path, silentInstallerSwitches());
    else
        startDetachedInstaller(path, silentInstallerSwitches());
}

} // namespace scoriva
