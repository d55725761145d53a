// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "score_source_selection.h"

#include "features/score_sources/presentation/scoreboard_file_source.h"

using namespace Qt::StringLiterals;

namespace scoriva {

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

std::optional<CompanionScoreSource> companionScoreSourceFromName(QStringView name)
{
    if (name == u"pcsPro")
        return CompanionScoreSource::pcsPro;
    if (name == u"playCricketBluetooth")
        return CompanionScoreSource::playCricketBluetooth;
    return std::nullopt;
}

ScoreSourceSelection::ScoreSourceSelection(const ScoreboardFileSource &file, QObject *parent)
    : QObject(parent), _file(file)
{
}

QVariantMap ScoreSourceSelection::snapshotMap() const
{
    if (!_snapshot)
        return {};
    QVariantMap map = _snapshot->toJsonObject().toVariantMap();
    map.insert(u"score"_s, _snapshot->score());
    map.insert(u"oversLabel"_s, _snapshot->oversLabel());
    return map;
}

QString ScoreSourceSelection::fileError() const
{
    return _source == CompanionScoreSource::pcsPro ? _file.error() : QString();
}

QString ScoreSourceSelection::sourceStatus() const
{
    return fileError().isEmpty() ? u"live"_s : u"file-error"_s;
}

void ScoreSourceSelection::select(CompanionScoreSource source, PcsScoreSnapshotPtr bluetoothSnapshot)
{
    const bool changed = source != _source;
    _source = source;
    if (source == CompanionScoreSource::playCricketBluetooth)
        _bluetoothSnapshot = bluetoothSnapshot;
    if (changed)
        Q_EMIT sourceChanged();
    _setSnapshot(source == CompanionScoreSource::playCricketBluetooth ? std::move(bluetoothSnapshot)
                                                                       : _file.snapshot());
}

void ScoreSourceSelection::takeFileScore()
{
    if (_source == CompanionScoreSource::pcsPro)
        _setSnapshot(_file.snapshot());
}

void ScoreSourceSelection::updateBluetoothSnapshot(PcsScoreSnapshotPtr snapshot)
{
    _bluetoothSnapshot = snapshot;
    if (_source == CompanionScoreSource::playCricketBluetooth)
        _setSnapshot(std::move(snapshot));
}

void ScoreSourceSelection::_setSnapshot(PcsScoreSnapshotPtr snapshot)
{
    // A read of an unchanged file gives a new snapshot of the same score: compared field by
    // field, which costs far less than their signatures.
    const bool same = snapshot == _snapshot || (snapshot && _snapshot && *snapshot == *_snapshot);
    _snapshot = std::move(snapshot);
    if (!same)
        Q_EMIT snapshotChanged();
}

} // namespace scoriva
