// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "scoreboard_file_source.h"

#include "core/errors.h"
#include "core/preference_store.h"
#include "core/run_detached.h"
#include "score_sources_logging.h"

#include <QDir>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QTimer>

#include <chrono>
#include <utility>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// The scoreboard file the user chose; empty or none: found where PCS Pro writes it.
const QString scoreboardFileKey = u"pcsProScoreboardFile"_s;
// The key of every read among the reads.
const QString readKey = u"read"_s;

} // namespace

ScoreboardFileSource::ScoreboardFileSource(PcsProFileReader reader,
                                           std::shared_ptr<PreferenceStore> preferences,
                                           std::function<qint64()> steadyClock, QObject *parent)
    : QObject(parent), _reader(std::move(reader)), _preferences(std::move(preferences)),
      _steadyClock(std::move(steadyClock)), _toldPath(_reader.path()), _toldChosen(chosen())
{
}

ScoreboardFileSource::~ScoreboardFileSource()
{
    _lifetime.end();
    stopWatching();
}

bool ScoreboardFileSource::watching() const
{
    return _watcher && !_watcher->directories().isEmpty();
}

void ScoreboardFileSource::restoreChoice()
{
    if (!_preferences)
        return;
    if (const auto file = _preferences->text(scoreboardFileKey))
        _reader.choose(*file);
    _tellFile();
}

QCoro::Task<> ScoreboardFileSource::read()
{
    return _reads.run(readKey, [this] { return _readFor(ReadCause::tick); });
}

QCoro::Task<> ScoreboardFileSource::readChange()
{
    // Forced: the read under way may have taken the file's text before this change.
    return _reads.run(readKey, [this] { return _readFor(ReadCause::fileChanged); }, true);
}

void ScoreboardFileSource::choose(const QString &path)
{
    if (_disposed)
        return;
    const QString chosen = QDir::toNativeSeparators(path);
    _reader.choose(chosen);
    // Another file: how long the one before stayed unreadable says nothing of it.
    _unreadableSince.reset();
    try {
        if (_preferences)
            _preferences->setText(scoreboardFileKey, chosen);
    } catch (...) {
        // The choice holds for this run; the store's failure ends only the remembering.
        qCDebug(lcScoreSources, "The scoreboard file choice could not be stored: %s",
                qUtf8Printable(failureDescription(std::current_exception())));
    }
    rearmWatch();
    _tellFile();
    // A read under way may have taken the file used before: the chosen one is read after it.
    runDetached(_reads.run(readKey, [this] { return _readFor(ReadCause::fileChosen); }, true));
}

QCoro::Task<> ScoreboardFileSource::_readFor(ReadCause cause)
{
    const LifetimeToken alive = _lifetime.token();
    PcsScoreSnapshotPtr snapshot;
    std::exception_ptr failure;
    try {
        snapshot = co_await _reader.read();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive || _disposed)
        co_return;

    // The file in use may have changed with this read (it appeared in another candidate folder).
    _tellFile();
    if (!failure) {
        _snapshot = std::move(snapshot);
        _error.clear();
        _pendingError.clear();
        _unreadableSince.reset();
        Q_EMIT readEnded(cause, true);
    } else if (cause != ReadCause::fileChanged) {
        const qint64 now = _now();
        if (!_unreadableSince)
            _unreadableSince = now;
        bool beingWritten = false;
        try {
            std::rethrow_exception(failure);
        } catch (const HalfWrittenScoreboard &) {
            beingWritten = true;
        } catch (...) {
            // Any other failure is the file's failure at once.
        }
        // PCS Pro rewrites the file in place, so a read may meet it half-written: news of work
        // under way until it has lasted.
        if (beingWritten && now - *_unreadableSince < writingGrace.count()) {
            _pendingError = failureStatusText(failure);
        } else {
            _pendingError.clear();
            _error = failureStatusText(failure);
        }
        Q_EMIT readEnded(cause, false);
    }
}

qint64 ScoreboardFileSource::_now() const
{
    if (_steadyClock)
        return _steadyClock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// ---- The watch ---------------------------------------------------------------------------------

void ScoreboardFileSource::startWatching(std::chrono::milliseconds settle)
{
    if (_watcher || _disposed)
        return;
    _watcher = new QFileSystemWatcher(this);
    connect(_watcher, &QFileSystemWatcher::fileChanged, this,
            [this](const QString &) { _watchChanged(false); });
    connect(_watcher, &QFileSystemWatcher::directoryChanged, this,
            [this](const QString &) { _watchChanged(true); });
    _settleTimer = new QTimer(this);
    _settleTimer->setSingleShot(true);
    _settleTimer->setTimerType(Qt::PreciseTimer);
    _settleTimer->setInterval(settle);
    connect(_settleTimer, &QTimer::timeout, this, [this] {
        runDetached(readChange());
    });
    rearmWatch();
}

void ScoreboardFileSource::stopWatching()
{
    if (QFileSystemWatcher *watcher = std::exchange(_watcher, nullptr)) {
        watcher->disconnect(this);
        watcher->deleteLater();
    }
    if (QTimer *settle = std::exchange(_settleTimer, nullptr)) {
        settle->stop();
        settle->disconnect(this);
        settle->deleteLater();
    }
}

void ScoreboardFileSource::dispose()
{
    _disposed = true;
    stopWatching();
}

void ScoreboardFileSource::rearmWatch()
{
    if (!_watcher)
        return;
    const QFileInfo file(_reader.path());
    const QString folder = file.absolutePath();
    // The file in use may have moved (found in another folder, or chosen): watch only its own.
    for (const QString &watched : _watcher->directories()) {
        if (watched != folder)
            _watcher->removePath(watched);
    }
    for (const QString &watched : _watcher->files()) {
        if (watched != file.absoluteFilePath())
            _watcher->removePath(watched);
    }
    if (!_watcher->directories().contains(folder) && QFileInfo(folder).isDir())
        _watcher->addPath(folder);
    const QString path = file.absoluteFilePath();
    if (!_watcher->files().contains(path) && file.isFile())
        _watcher->addPath(path);
}

void ScoreboardFileSource::_watchChanged(bool folder)
{
    if (!_watcher)
        return;
    if (folder) {
        // The folder's entries changed: the file may now be another one (replaced by renaming a
        // new file over it), so its watch is set up afresh.
        const QString path = QFileInfo(_reader.path()).absoluteFilePath();
        if (_watcher->files().contains(path))
            _watcher->removePath(path);
        rearmWatch();
    }
    // Changes that come in a burst lead to one read once the burst has settled a little.
    if (_settleTimer && !_settleTimer->isActive())
        _settleTimer->start();
}

void ScoreboardFileSource::_tellFile()
{
    const QString path = _reader.path();
    const bool isChosen = chosen();
    if (path == _toldPath && isChosen == _toldChosen)
        return;
    _toldPath = path;
    _toldChosen = isChosen;
    Q_EMIT fileChanged();
}

} // namespace scoriva
