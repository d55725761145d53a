// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What the tray icon says while the window is hidden: one of four states, each with its own
// picture (signed out: greyed; ready: plain; sharing live: a green dot; a problem: a red dot with
// an exclamation mark), and a tooltip that says it in words, "Scoriva Dudu — sharing live:
// Greenfield CC 127/4 (18.3 ov)" or the problem's own text.
#pragma once

#include <QIcon>
#include <QString>

namespace scoriva {

struct TrayStatus
{
    enum class State { SignedOut, Ready, SharingLive, Problem };

    State state = State::SignedOut;
    QString toolTip = QStringLiteral("Scoriva Dudu");

    // "Scoriva Dudu — {text}", cut with "…" to the length every platform's tray shows whole.
    [[nodiscard]] static TrayStatus of(State state, const QString &text);
    // Nobody is signed in ("signed out"), or the program is still starting ("starting…").
    [[nodiscard]] static TrayStatus signedOut(bool starting = false);
    // The user's club is being read.
    [[nodiscard]] static TrayStatus loadingClub();
    // Signed in, not sharing: "ready, not sharing ({club})", or "… {club}" left out when empty.
    [[nodiscard]] static TrayStatus ready(const QString &clubName);
    // Sharing: "sharing live: {battingTeam} {score} ({overs} ov)"; "sharing live" alone without
    // a score.
    [[nodiscard]] static TrayStatus sharingLive(const QString &battingTeam, const QString &score,
                                                const QString &oversLabel);
    // Sharing, with news still on its way to the live feed (not live yet): the plain picture
    // and the status's brief, "sending 12/1 to the live feed; displays show 10/1".
    [[nodiscard]] static TrayStatus sending(const QString &text);
    [[nodiscard]] static TrayStatus problem(const QString &text);

    // The longest tooltip: Windows shows at most 127 characters of a tray tooltip.
    static constexpr qsizetype maxToolTipLength = 127;

    // The tray picture of a state, made from the program's icon in every size.
    [[nodiscard]] static QIcon icon(State state, const QIcon &base);

    friend bool operator==(const TrayStatus &, const TrayStatus &) = default;
};

} // namespace scoriva
