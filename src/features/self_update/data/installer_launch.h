// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Starting the verified installer: where it is stored, whether this system can run it, and its
// silent start as a process of its own, so that it can replace the running application.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace scoriva {

// Starts a program; throws when it cannot.
using InstallerStart = std::function<void(const QString &program, const QStringList &arguments)>;

// The installer technology's switches: no windows, no message boxes, close and restart the
// running application, no system restart.
[[nodiscard]] QStringList silentInstallerSwitches();

// Whether this system runs the installer: only Windows does.
[[nodiscard]] bool installerRunsHere();

// Where the installer of `version` is stored, in native separators: "ScorivaDuduSetup-{version}.exe"
// in `folder`, or in the user's temporary folder when `folder` is empty.
[[nodiscard]] QString installerDownloadPath(const QString &folder, const QString &version);

// Starts `program` as a detached process, not through a shell, with `arguments` exactly and
// without standard streams. Returns once it has been started; throws PlainError when it cannot
// be started.
void startDetachedInstaller(const QString &program, const QStringList &arguments);

// Starts the installer at `path` with the silent switches, through `start` (empty:
// startDetachedInstaller). Throws when it cannot be started.
void launchInstaller(const QString &path, const InstallerStart &start);

} // namespace scoriva
