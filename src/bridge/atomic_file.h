// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Files of the bridge's folders replaced as a whole: the new content goes to a temporary file in
// the same folder, reaches the disk, and takes the old name in one rename, so that a reader (or a
// power cut) finds the old content or the new one, never a part. Also the owner and folder facts
// the bridge checks before it trusts a file.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace scoriva {

// An owner to give a file: user and group ids.
struct FileOwner
{
    uid_t uid = 0;
    gid_t gid = 0;
};

// Whether a replaced file must survive a power cut: the files of the state and configuration
// folders must; a file in a tmpfs (the runtime folder), which a power cut empties anyway, needs
// only the rename, and is spared the syncs.
enum class Durability { survivesPowerCut, replaceOnly };

// Writes `content` to `path` atomically with the permission bits `mode` (and the owner `owner`
// when set, which needs root); unless `durability` is replaceOnly, the content reaches the disk
// before the rename, and the rename is made durable by syncing the folder. The folder must
// exist. Fails with FileSystemError; a failure leaves the old file as it was and no temporary
// file behind.
void writeFileAtomically(const QString &path, const QByteArray &content, mode_t mode,
                         std::optional<FileOwner> owner = std::nullopt,
                         Durability durability = Durability::survivesPowerCut);

// The content of a regular file, or nullopt when there is none at `path`. A symbolic link is not
// followed (it fails). Fails with FileSystemError.
[[nodiscard]] std::optional<QByteArray> readFileIfExists(const QString &path);

// Syncs a folder, so that a rename or removal in it survives a power cut. Fails with
// FileSystemError.
void syncFolder(const QString &folder);

// The text of an errno value, as the system words it.
[[nodiscard]] QString systemErrorText(int error);

// The first of the folders systemd names in a variable such as STATE_DIRECTORY (a
// colon-separated list), or `fallback` when the variable is unset or empty.
[[nodiscard]] QString systemdDirectory(const char *variable, const QString &fallback);

} // namespace scoriva
