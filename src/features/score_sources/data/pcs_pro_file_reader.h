// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Finds and reads the scoreboard file that PCS Pro rewrites after every ball.
//
// PCS Pro writes "nvplay-scoreboard1.xml" into a folder that depends on its edition and version:
// "{LOCALAPPDATA}\NV_Play\ECB\_Scoreboards\Output\", "{LOCALAPPDATA}\NV_Play\NV\_Scoreboards\
// Output\", or, for older versions, "{USERPROFILE}\Documents\Cricket Matches\_Scoreboards\Output\".
// A reader looks in its candidate paths in that order at every read and takes the first that
// holds the file, unless the user has chosen the file.
#pragma once

#include "features/score_sources/domain/pcs_score_snapshot.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace scoriva {

class PcsProFileReader
{
public:
    // What the candidate paths are made from.
    struct Environment
    {
        QString localAppData; // LOCALAPPDATA
        QString userProfile;  // USERPROFILE
        // Off Windows, where PCS Pro runs under Wine: the user's folder in the Wine prefix
        // ("{WINEPREFIX or ~/.wine}/drive_c/users/{user}", the user named by USER, else LOGNAME,
        // else the system's account of the process), looked in while LOCALAPPDATA is not
        // set; empty on Windows.
        QString wineUserFolder;
    };

    // Reads the file at `path`, unless the user chooses another one.
    explicit PcsProFileReader(QString path) : PcsProFileReader(QStringList{std::move(path)}) {}
    // Reads the first of `candidates` that holds a file, looked up afresh at every read (the
    // first of them while none does), unless the user chooses a file.
    explicit PcsProFileReader(QStringList candidates) : _candidates(std::move(candidates)) {}
    // A reader that looks where PCS Pro writes: `candidatePaths(environment())`.
    [[nodiscard]] static PcsProFileReader findingPcsPro();

    // The file a read would read now: the chosen one, else the first candidate that holds a
    // file, else the first candidate; empty when there is no candidate.
    [[nodiscard]] QString path() const;
    [[nodiscard]] const QStringList &candidates() const { return _candidates; }
    // The file the user chose; empty while the reader finds the file among its candidates.
    [[nodiscard]] const QString &chosenPath() const { return _chosen; }
    // Reads `path` from now on; an empty path goes back to finding the file.
    void choose(QString path) { _chosen = std::move(path); }

    // This process's environment.
    [[nodiscard]] static Environment environment();
    // Where PCS Pro may write its file, in the order to look: the ECB and the NV edition's
    // folders in LOCALAPPDATA (in the Wine user's "AppData\Local" while LOCALAPPDATA is not
    // set), then the older versions' folder in USERPROFILE's Documents (in the Wine user's while
    // neither is set). Joined as text, as Windows writes them.
    [[nodiscard]] static QStringList candidatePaths(const Environment &environment);
    // The file to read among `candidates` now, or `chosen` when not empty. Throws
    // FileSystemError ("Windows LOCALAPPDATA is unavailable.") when there is nowhere to look.
    [[nodiscard]] static QString locate(const QString &chosen, const QStringList &candidates);

    // "{LOCALAPPDATA}\NV_Play\ECB\_Scoreboards\Output\nvplay-scoreboard1.xml".
    // Throws FileSystemError when LOCALAPPDATA is missing or empty.
    [[nodiscard]] static QString defaultPath();

    // Finds and reads the file off the UI thread, then parses it. Fails with FileSystemError,
    // FormatError or the XML parser's nesting error.
    [[nodiscard]] QCoro::Task<PcsScoreSnapshotPtr> read() const;

    // The same, synchronously (for the command-line tool and benchmarks).
    [[nodiscard]] PcsScoreSnapshotPtr readNow() const;

    // Reads and decodes the file (the part of `read` that touches the disk). Thread-safe.
    [[nodiscard]] static QString readText(const QString &path);

private:
    QStringList _candidates;
    QString _chosen;
};

} // namespace scoriva
