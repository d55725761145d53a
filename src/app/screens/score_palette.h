// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The five colours of the score preview for one display colour theme.
#pragma once

#include <QColor>
#include <QStringView>
#include <QVariantMap>

namespace scoriva {

struct ScorePalette
{
    QColor panelBackground;
    QColor tileBackground;
    QColor mainText;
    QColor secondaryText;
    QColor scoreFigures;

    // The palette of a theme value; any value other than "red", "green", "yellow", "purple" and
    // "monochrome" gives the Lumora dark colours of "default".
    [[nodiscard]] static ScorePalette forTheme(QStringView theme);

    // For the screens: "panelBackground", "tileBackground", "mainText", "secondaryText",
    // "scoreFigures".
    [[nodiscard]] QVariantMap toMap() const;

    friend bool operator==(const ScorePalette &, const ScorePalette &) = default;
};

} // namespace scoriva
