// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Finds and reads the scoreboard file that PCS Pro rewrites after every ball.
#pragma once

#include "features/pcs_pro_companion/domain/pcs_score_snapshot.h"

#include <QCoroTask>
#include <QString>

namespace scoriva {

class PcsProFileReader
{
public:
    explicit PcsProFileReader(QString path) : _path(std::move(path)) {}

    [[nodiscard]] const QString &path() const { return _path; }

    // "{LOCALAPPDATA}\NV_Play\ECB\_Scoreboards\Output\nvplay-scoreboard1.xml".
    // Throws FileSystemError when LOCALAPPDATA is missing or empty.
    [[nodiscard]] static QString defaultPath();

    // Reads the file off the UI thread, then parses it. Fails with FileSystemError, FormatError
    // or the XML parser's nesting error.
    [[nodiscard]] QCoro::Task<PcsScoreSnapshotPtr> read() const;

    // The same, synchronously (for the command-line tool and benchmarks).
    [[nodiscard]] PcsScoreSnapshotPtr readNow() const;

    // Reads and decodes the file (the part of `read` that touches the disk). Thread-safe.
    [[nodiscard]] static QString readText(const QString &path);

private:
    QString _path;
};

} // namespace scoriva
