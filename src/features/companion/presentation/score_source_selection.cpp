// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "score_source_selection.h"

#include "features/score_sources/presentation/scoreboard_file_source.h"

using namespace Qt::StringLiterals;

namespace scoriva {

// The pcsPro case breaks out to the closing return, so pcsPro and any value outside the two
// enumerators both give "pcsPro".
QString companionScoreSourceName(CompanionScoreSource source)
{
    switch (source) {
    case CompanionScoreSource::pcsPro:
        break;
    case CompanionScoreSource::playCricketBluetooth:
        return u"playCricketBluetooth"_s;
    }
    return u"pcsPro"_s;
}

// As with the name, pcsPro and any unlisted value fall through to the closing return and get "PCS
// Pro".
QString companionScoreSourceLabel(CompanionScoreSource source)
{
    switch (source) {
    case CompanionScoreSource::pcsPro:
        break;
    case CompanionScoreSource::playCricketBluetooth:
        return u"Play-Cricket Scorer"_s;
    }
    return u"PCS Pro"_s;
}

// The match is exact and case-sensitive, and it accepts exactly the texts companionScoreSourceName
// returns, so a stored name reads back as the same source.
std::optional<CompanionScoreSource> companionScoreSourceFromName(QStringView name)
{
    if (name == u"pcsPro")
        return CompanionScoreSource::pcsPro;
    if (name == u"playCricketBluetooth")
        return CompanionScoreSource::playCricketBluetooth;
    return std::nullopt;
}

namespace {

// The status whenever fileError() is empty, which includes every moment Bluetooth is the source.
const QString live = u"live"_s;
const QString fileErrorStatus = u"file-error"_s;

} // namespace

// The selection starts as PCS Pro with no score and status "live". The first _take therefore emits
// sourceStatusChanged only if the file already has an error.
ScoreSourceSelection::ScoreSourceSelection(const ScoreboardFileSource &file, QObject *parent)
    : QObject(parent), _file(file), _sourceStatus(live)
{
}

// The two derived members are inserted after the JSON form is converted, so they replace any JSON
// members of the same name.
QVariantMap ScoreSourceSelection::snapshotMap() const
{
    if (!_snapshot)
        return {};
    QVariantMap map = _snapshot->toJsonObject().toVariantMap();
    map.insert(u"score"_s, _snapshot->score());
    map.insert(u"oversLabel"_s, _snapshot->oversLabel());
    return map;
}

// A file error counts only while PCS Pro is selected, so switching to Bluetooth turns the status
// back to "live" even while the file stays unreadable.
QString ScoreSourceSelection::fileError() const
{
    return _source == CompanionScoreSource::pcsPro ? _file.error() : QString();
}

// sourceChanged is emitted before _take runs. A listener to it still sees the previous score and
// status, and their own signals follow.
void ScoreSourceSelection::select(CompanionScoreSource source, PcsScoreSnapshotPtr bluetoothSnapshot)
{
    const bool changed = source != _source;
    _source = source;
    if (source == CompanionScoreSource::playCricketBluetooth)
        _bluetoothSnapshot = bluetoothSnapshot;
    if (changed)
        Q_EMIT sourceChanged();
    _take(source == CompanionScoreSource::playCricketBluetooth ? std::move(bluetoothSnapshot)
                                                                : _file.snapshot());
}

void ScoreSourceSelection::takeFileScore()
{
    // While Bluetooth is selected, file reads are ignored; select(pcsPro) picks up the file's
    // latest score itself.
    if (_source == CompanionScoreSource::pcsPro)
        _take(_file.snapshot());
}

void ScoreSourceSelection::updateBluetoothSnapshot(PcsScoreSnapshotPtr snapshot)
{
    // The score is kept whatever the source, so bluetoothSnapshot() stays current while PCS Pro is
    // selected.
    _bluetoothSnapshot = snapshot;
    if (_source == CompanionScoreSource::playCricketBluetooth)
        _take(std::move(snapshot));
}

void ScoreSourceSelection::_take(PcsScoreSnapshotPtr snapshot)
{
    // A read of an unchanged file gives a new snapshot of the same score: compared field by
    // field, which costs far less than their signatures.
    const bool sameScore =
        snapshot == _snapshot || (snapshot && _snapshot && *snapshot == *_snapshot);
    _snapshot = std::move(snapshot);
    // The status depends on the source and the file, not on the snapshot just taken. Example: PCS
    // Pro with an unreadable file gives "file-error"; after select(playCricketBluetooth)
    // fileError() is empty, so the status becomes "live" and sourceStatusChanged fires.
    const QString &status = fileError().isEmpty() ? live : fileErrorStatus;
    const bool sameStatus = status == _sourceStatus;
    _sourceStatus = status;
    // Both are taken before either is told: a listener sees the score with its status.
    if (!sameScore)
        Q_EMIT snapshotChanged();
    if (!sameStatus)
        Q_EMIT sourceStatusChanged();
}

} // namespace scoriva
