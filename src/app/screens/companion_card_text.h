// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The texts of the home screen's Bluetooth and score cards, built from the controllers' state,
// and the choices the score card offers. The screens only place them.
#pragma once

#include "features/score_sources/domain/play_cricket_bluetooth_score.h"

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantList>
#include <QVariantMap>

namespace scoriva {

// One entry of an appearance drop-down: the value the controller stores and the label shown.
struct AppearanceOption
{
    QString value;
    QString label;
    friend bool operator==(const AppearanceOption &, const AppearanceOption &) = default;
};

// One tile of the score preview.
struct PreviewMetric
{
    QString label;
    QString value;
    friend bool operator==(const PreviewMetric &, const PreviewMetric &) = default;
};

class CompanionCardText
{
public:
    // ---- Bluetooth card ----------------------------------------------------------------------
    // "{battingTeam} {score} after {oversLabel} overs."; for an empty snapshot map "Waiting for
    // the phone to send a complete score." while listening, else the advice to start listening.
    [[nodiscard]] static QString bluetoothScoreLine(const QVariantMap &snapshot, bool listening = true);
    // What to do on the phone, naming this computer as Bluetooth shows it.
    [[nodiscard]] static QString phoneInstructions(const QString &computerName);
    // "Raw messages ({count} of up to {limit})".
    [[nodiscard]] static QString logTitle(int count, int limit);
    // The time of a log line: hours and minutes in local time for the US English locale,
    // "3:07 PM", or "15:07" on a 24-hour clock.
    [[nodiscard]] static QString logTime(const QDateTime &receivedAt, bool use24HourClock);
    // "{time}  {field}  {value}", the field filled with spaces on the right to three characters.
    [[nodiscard]] static QString logLine(const BluetoothScoreboardMessage &message,
                                         bool use24HourClock);
    // Whether the system asks for a 24-hour clock (its short time format shows hours 0 to 23).
    [[nodiscard]] static bool systemUses24HourClock();

    // ---- Score card --------------------------------------------------------------------------
    [[nodiscard]] static QList<AppearanceOption> themeOptions();
    [[nodiscard]] static QList<AppearanceOption> layoutOptions();
    [[nodiscard]] static QList<AppearanceOption> scaleOptions();
    // The options as maps with "value" and "label", for a drop-down.
    [[nodiscard]] static QVariantList optionList(const QList<AppearanceOption> &options);
    // The tiles under the preview's score for a snapshot map (the controller's `snapshot`):
    // "Overs" always; "Target", "Run rate" and "Required" except for the "minimal" layout,
    // each "—" when the snapshot has none.
    [[nodiscard]] static QList<PreviewMetric> previewMetrics(const QVariantMap &snapshot,
                                                             QStringView layout);
    // Below the tiles, for the "detailed" layout only, as the displays draw it: the batters on one
    // line ("{name}* {runs} ({balls})", the striker starred, three spaces apart), then the bowler
    // ("{name} {wickets}-{runs} ({overs})"); a line without its names is left out.
    [[nodiscard]] static QStringList previewDetails(const QVariantMap &snapshot, QStringView layout);
    [[nodiscard]] static QVariantList previewMetricList(const QVariantMap &snapshot,
                                                        QStringView layout);
    // The snackbar of a failed logo change: the failure's description without its first
    // "FormatException: ".
    [[nodiscard]] static QString logoFailureText(QString description);
    // The picture in a data URL: the Base64 text after the first comma, decoded. A null image
    // for an empty text, a text without a comma, Base64 that does not decode, or bytes that are
    // no picture.
    [[nodiscard]] static QImage decodeDataUrlImage(QStringView dataUrl);
};

} // namespace scoriva
