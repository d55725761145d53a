// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The colours of one Lumora theme: every role of a Material 3 colour scheme and the theme's own
// colours, readable from QML as a value (LumoraTheme.colors.primary).
#pragma once

#include <QColor>
#include <QObject>
#include <QtQmlIntegration>

namespace scoriva {

class LumoraColorScheme
{
    Q_GADGET
    QML_VALUE_TYPE(lumoraColorScheme)
    Q_PROPERTY(bool dark MEMBER dark)
    // Material 3 roles.
    Q_PROPERTY(QColor primary MEMBER primary)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary)
    Q_PROPERTY(QColor primaryContainer MEMBER primaryContainer)
    Q_PROPERTY(QColor onPrimaryContainer MEMBER onPrimaryContainer)
    Q_PROPERTY(QColor primaryFixed MEMBER primaryFixed)
    Q_PROPERTY(QColor primaryFixedDim MEMBER primaryFixedDim)
    Q_PROPERTY(QColor onPrimaryFixed MEMBER onPrimaryFixed)
    Q_PROPERTY(QColor onPrimaryFixedVariant MEMBER onPrimaryFixedVariant)
    Q_PROPERTY(QColor secondary MEMBER secondary)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary)
    Q_PROPERTY(QColor secondaryContainer MEMBER secondaryContainer)
    Q_PROPERTY(QColor onSecondaryContainer MEMBER onSecondaryContainer)
    Q_PROPERTY(QColor secondaryFixed MEMBER secondaryFixed)
    Q_PROPERTY(QColor secondaryFixedDim MEMBER secondaryFixedDim)
    Q_PROPERTY(QColor onSecondaryFixed MEMBER onSecondaryFixed)
    Q_PROPERTY(QColor onSecondaryFixedVariant MEMBER onSecondaryFixedVariant)
    Q_PROPERTY(QColor tertiary MEMBER tertiary)
    Q_PROPERTY(QColor onTertiary MEMBER onTertiary)
    Q_PROPERTY(QColor tertiaryContainer MEMBER tertiaryContainer)
    Q_PROPERTY(QColor onTertiaryContainer MEMBER onTertiaryContainer)
    Q_PROPERTY(QColor tertiaryFixed MEMBER tertiaryFixed)
    Q_PROPERTY(QColor tertiaryFixedDim MEMBER tertiaryFixedDim)
    Q_PROPERTY(QColor onTertiaryFixed MEMBER onTertiaryFixed)
    Q_PROPERTY(QColor onTertiaryFixedVariant MEMBER onTertiaryFixedVariant)
    Q_PROPERTY(QColor error MEMBER error)
    Q_PROPERTY(QColor onError MEMBER onError)
    Q_PROPERTY(QColor errorContainer MEMBER errorContainer)
    Q_PROPERTY(QColor onErrorContainer MEMBER onErrorContainer)
    Q_PROPERTY(QColor surface MEMBER surface)
    Q_PROPERTY(QColor onSurface MEMBER onSurface)
    Q_PROPERTY(QColor surfaceDim MEMBER surfaceDim)
    Q_PROPERTY(QColor surfaceBright MEMBER surfaceBright)
    Q_PROPERTY(QColor surfaceContainerLowest MEMBER surfaceContainerLowest)
    Q_PROPERTY(QColor surfaceContainerLow MEMBER surfaceContainerLow)
    Q_PROPERTY(QColor surfaceContainer MEMBER surfaceContainer)
    Q_PROPERTY(QColor surfaceContainerHigh MEMBER surfaceContainerHigh)
    Q_PROPERTY(QColor surfaceContainerHighest MEMBER surfaceContainerHighest)
    Q_PROPERTY(QColor onSurfaceVariant MEMBER onSurfaceVariant)
    Q_PROPERTY(QColor outline MEMBER outline)
    Q_PROPERTY(QColor outlineVariant MEMBER outlineVariant)
    Q_PROPERTY(QColor shadow MEMBER shadow)
    Q_PROPERTY(QColor scrim MEMBER scrim)
    Q_PROPERTY(QColor inverseSurface MEMBER inverseSurface)
    Q_PROPERTY(QColor onInverseSurface MEMBER onInverseSurface)
    Q_PROPERTY(QColor inversePrimary MEMBER inversePrimary)
    Q_PROPERTY(QColor surfaceTint MEMBER surfaceTint)
    // The theme's own colours.
    Q_PROPERTY(QColor background MEMBER background)
    Q_PROPERTY(QColor divider MEMBER divider)
    Q_PROPERTY(QColor muted MEMBER muted)
    Q_PROPERTY(QColor snackbar MEMBER snackbar)
    Q_PROPERTY(QColor onSnackbar MEMBER onSnackbar)

public:
    bool dark = false;
    QColor primary;
    QColor onPrimary;
    QColor primaryContainer;
    QColor onPrimaryContainer;
    QColor primaryFixed;
    QColor primaryFixedDim;
    QColor onPrimaryFixed;
    QColor onPrimaryFixedVariant;
    QColor secondary;
    QColor onSecondary;
    QColor secondaryContainer;
    QColor onSecondaryContainer;
    QColor secondaryFixed;
    QColor secondaryFixedDim;
    QColor onSecondaryFixed;
    QColor onSecondaryFixedVariant;
    QColor tertiary;
    QColor onTertiary;
    QColor tertiaryContainer;
    QColor onTertiaryContainer;
    QColor tertiaryFixed;
    QColor tertiaryFixedDim;
    QColor onTertiaryFixed;
    QColor onTertiaryFixedVariant;
    QColor error;
    QColor onError;
    QColor errorContainer;
    QColor onErrorContainer;
    QColor surface;
    QColor onSurface;
    QColor surfaceDim;
    QColor surfaceBright;
    QColor surfaceContainerLowest;
    QColor surfaceContainerLow;
    QColor surfaceContainer;
    QColor surfaceContainerHigh;
    QColor surfaceContainerHighest;
    QColor onSurfaceVariant;
    QColor outline;
    QColor outlineVariant;
    QColor shadow;
    QColor scrim;
    QColor inverseSurface;
    QColor onInverseSurface;
    QColor inversePrimary;
    QColor surfaceTint;
    QColor background; // the page background (pages, the app bar and the window)
    QColor divider; // dividers and the outlines of cards, fields and outlined buttons
    QColor muted; // secondary text, field labels and list icons
    QColor snackbar; // the snackbar's background (the page inverted)
    QColor onSnackbar; // the snackbar's text

    // The Material 3 scheme generated from the theme's seed colour for the brightness.
    [[nodiscard]] static LumoraColorScheme fromSeed(bool dark);

    // Every colour moved linearly from `from` (t = 0) to `to` (t = 1), channel by channel with
    // alpha; the brightness is the target's once t passes one half.
    [[nodiscard]] static LumoraColorScheme lerp(const LumoraColorScheme &from,
                                                const LumoraColorScheme &to, double t);

    // The names of every colour property, in declaration order.
    [[nodiscard]] static QList<QByteArray> colorNames();
    [[nodiscard]] QColor color(const QByteArray &name) const;
    void setColor(const QByteArray &name, const QColor &color);

    friend bool operator==(const LumoraColorScheme &, const LumoraColorScheme &) = default;
};

} // namespace scoriva
