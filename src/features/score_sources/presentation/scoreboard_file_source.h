// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The PCS Pro scoreboard file as a score source: which file is read (found where PCS Pro writes
// it, or chosen by the user and remembered), its reads, and the watch of its folder that reads it
// as soon as PCS Pro rewrites it. Holds the last good score read and the last read's failure.
//
// Reads run one at a time, with one more after a change of the file seen during a read
// (`CoalescingRunner`). A read started by a change event that fails (the file caught in the middle
// of a rewrite) changes nothing: the next change or the next tick decides. A file found
// half-written by the other reads is not yet its failure either: only one that has stayed
// unreadable for `writingGrace` is.
#pragma once

#include "core/coalescing_runner.h"
#include "core/lifetime_guard.h"
#include "features/score_sources/data/pcs_pro_file_reader.h"
#include "features/score_sources/domain/pcs_score_snapshot.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QFileSystemWatcher;
class QTimer;

namespace scoriva {

class PreferenceStore;

class ScoreboardFileSource : public QObject
{
    Q_OBJECT
    // The file in use, and whether the user chose it (rather than the program finding it where
    // PCS Pro writes).
    Q_PROPERTY(QString path READ path NOTIFY fileChanged)
    Q_PROPERTY(bool chosen READ chosen NOTIFY fileChanged)

public:
    // What started a read: the one-second tick reports a failure; a change event's read reports
    // only success; a choice reports both.
    enum class ReadCause { tick, fileChanged, fileChosen };

    // How long the file may stay unreadable, found half-written, before that is its failure.
    static constexpr std::chrono::milliseconds writingGrace{5000};

    // `preferences` (shared, may be null: choices are then not remembered) keeps the chosen
    // file under "pcsProScoreboardFile". `steadyClock`, a monotonic clock in milliseconds,
    // measures how long the file stays unreadable; empty: the system's.
    ScoreboardFileSource(PcsProFileReader reader, std::shared_ptr<PreferenceStore> preferences,
                         std::function<qint64()> steadyClock = {}, QObject *parent = nullptr);
    ~ScoreboardFileSource() override;

    [[nodiscard]] QString path() const { return _reader.path(); }
    [[nodiscard]] bool chosen() const { return !_reader.chosenPath().isEmpty(); }
    // The last score read; kept through failed reads.
    [[nodiscard]] const PcsScoreSnapshotPtr &snapshot() const { return _snapshot; }
    // The status text of the last read's failure; empty after a good read. A read that finds
    // the file half-written leaves it as it was until the file has stayed unreadable for
    // `writingGrace`.
    [[nodiscard]] const QString &error() const { return _error; }
    // While the last read found the file half-written within `writingGrace`: its status text
    // (as "PCS Pro is still writing the scoreboard file."), news of work under way; else empty.
    [[nodiscard]] const QString &pendingError() const { return _pendingError; }
    [[nodiscard]] bool reading() const { return _reads.running(); }
    [[nodiscard]] bool busy() const { return _reads.busy(); }
    [[nodiscard]] bool watching() const;

    // Takes the remembered choice of file, if any (without reading).
    void restoreChoice();
    // Reads the file unless a read is under way (the one-second tick).
    QCoro::Task<> read();
    // The read a change of the file leads to (run by the watch), after the read under way if
    // there is one: a failed read changes nothing (the file may be caught in the middle of a
    // rewrite); a good one tells `readEnded`.
    QCoro::Task<> readChange();
    // Reads `path` from now on, remembered for the next start (an empty path: find the file
    // where PCS Pro writes it again), and reads it at once, after a read under way.
    Q_INVOKABLE void choose(const QString &path);
    Q_INVOKABLE void findAutomatically() { choose(QString()); }

    // Watches the file's folder and reads the file once a burst of changes has settled for
    // `settle`. `rearm` follows the file when it moves (another folder found, a file chosen).
    void startWatching(std::chrono::milliseconds settle);
    void rearmWatch();
    void stopWatching();
    // Nothing more is told; reads under way end unseen.
    void dispose();

Q_SIGNALS:
    // path, chosen
    void fileChanged();
    // A read ended (`ok`: it read a score, which may be the same as before). A failed read of a
    // change event tells nothing.
    void readEnded(scoriva::ScoreboardFileSource::ReadCause cause, bool ok);

private:
    QCoro::Task<> _readFor(ReadCause cause);
    void _watchChanged(bool folder);
    // Tells `fileChanged` when the file in use or the choice differs from what was last told.
    void _tellFile();
    [[nodiscard]] qint64 _now() const;

    PcsProFileReader _reader;
    std::shared_ptr<PreferenceStore> _preferences;
    // At most one file read, and one more after it for a change seen meanwhile.
    CoalescingRunner _reads;
    QPointer<QFileSystemWatcher> _watcher;
    QPointer<QTimer> _settleTimer;
    std::function<qint64()> _steadyClock;
    PcsScoreSnapshotPtr _snapshot;
    QString _error;
    QString _pendingError;
    // When the reads began to fail (steady clock), since the last good read.
    std::optional<qint64> _unreadableSince;
    QString _toldPath;
    bool _toldChosen = false;
    bool _disposed = false;

    // Ended first thing in the destructor, before the watch is stopped.
    LifetimeGuard _lifetime;
};

} // namespace scoriva
