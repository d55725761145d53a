// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// LumoraTheme: the application's light and dark themes in the Material 3 design system, as one
// QML singleton. The screens read the current colours (`colors`, moving over 200 ms when the theme
// changes), the text styles, the corner radius and the spacing from it; the window maps the colours
// onto Qt Quick's Material style.
#pragma once

#include "theme/lumora_color_scheme.h"
#include "theme/lumora_text_style.h"

#include <QFont>
#include <QObject>
#include <QVariantAnimation>
#include <QtQmlIntegration>

namespace scoriva {

class LumoraTheme : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The dark theme, unless the user's profile asks for the light one.
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    // The colours on screen: the current theme's, or on their way to it during a change.
    Q_PROPERTY(scoriva::LumoraColorScheme colors READ colors NOTIFY colorsChanged)
    Q_PROPERTY(scoriva::LumoraColorScheme lightColors READ lightColors CONSTANT)
    Q_PROPERTY(scoriva::LumoraColorScheme darkColors READ darkColors CONSTANT)
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(qreal radius READ radius CONSTANT)
    Q_PROPERTY(int transitionDuration READ transitionDuration CONSTANT)
    Q_PROPERTY(qreal fieldPadding READ fieldPadding CONSTANT)
    Q_PROPERTY(qreal buttonPadding READ buttonPadding CONSTANT)
    Q_PROPERTY(qreal outlineWidth READ outlineWidth CONSTANT)
    Q_PROPERTY(qreal focusedOutlineWidth READ focusedOutlineWidth CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle displayLarge READ displayLarge CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle displayMedium READ displayMedium CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle displaySmall READ displaySmall CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle headlineLarge READ headlineLarge CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle headlineMedium READ headlineMedium CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle headlineSmall READ headlineSmall CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle titleLarge READ titleLarge CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle titleMedium READ titleMedium CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle titleSmall READ titleSmall CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle bodyLarge READ bodyLarge CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle bodyMedium READ bodyMedium CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle bodySmall READ bodySmall CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle labelLarge READ labelLarge CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle labelMedium READ labelMedium CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle labelSmall READ labelSmall CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle appBarTitle READ appBarTitle CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle buttonLabel READ buttonLabel CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle strongButtonLabel READ strongButtonLabel CONSTANT)
    Q_PROPERTY(scoriva::LumoraTextStyle snackbarText READ snackbarText CONSTANT)

public:
    enum class TextStyle {
        DisplayLarge,
        DisplayMedium,
        DisplaySmall,
        HeadlineLarge,
        HeadlineMedium,
        HeadlineSmall,
        TitleLarge,
        TitleMedium,
        TitleSmall,
        BodyLarge,
        BodyMedium,
        BodySmall,
        LabelLarge,
        LabelMedium,
        LabelSmall,
        AppBarTitle,
        ButtonLabel,
        StrongButtonLabel,
        SnackbarText
    };
    Q_ENUM(TextStyle)

    explicit LumoraTheme(QObject *parent = nullptr);

    [[nodiscard]] bool dark() const { return _dark; }
    // Eases to the theme over 200 ms.
    void setDark(bool dark);
    // Switches to the theme, eased as setDark or at once (for a new screen, which then shows in
    // its own colours from its first frame).
    Q_INVOKABLE void applyDark(bool dark, bool eased);
    [[nodiscard]] const LumoraColorScheme &colors() const { return _colors; }
    [[nodiscard]] bool transitionRunning() const;

    // The two themes, as `_buildTheme` makes them from their inputs.
    [[nodiscard]] static LumoraColorScheme lightColors();
    [[nodiscard]] static LumoraColorScheme darkColors();
    [[nodiscard]] static LumoraColorScheme buildColors(bool dark);

    [[nodiscard]] static QString fontFamily();
    [[nodiscard]] static constexpr qreal radius() { return 8; }
    [[nodiscard]] static constexpr int transitionDuration() { return 200; }
    [[nodiscard]] static constexpr qreal fieldPadding() { return 16; }
    [[nodiscard]] static constexpr qreal buttonPadding() { return 16; }
    [[nodiscard]] static constexpr qreal outlineWidth() { return 1; }
    [[nodiscard]] static constexpr qreal focusedOutlineWidth() { return 1.5; }

    [[nodiscard]] static LumoraTextStyle textStyle(TextStyle style);
    [[nodiscard]] LumoraTextStyle displayLarge() const { return textStyle(TextStyle::DisplayLarge); }
    [[nodiscard]] LumoraTextStyle displayMedium() const { return textStyle(TextStyle::DisplayMedium); }
    [[nodiscard]] LumoraTextStyle displaySmall() const { return textStyle(TextStyle::DisplaySmall); }
    [[nodiscard]] LumoraTextStyle headlineLarge() const { return textStyle(TextStyle::HeadlineLarge); }
    [[nodiscard]] LumoraTextStyle headlineMedium() const { return textStyle(TextStyle::HeadlineMedium); }
    [[nodiscard]] LumoraTextStyle headlineSmall() const { return textStyle(TextStyle::HeadlineSmall); }
    [[nodiscard]] LumoraTextStyle titleLarge() const { return textStyle(TextStyle::TitleLarge); }
    [[nodiscard]] LumoraTextStyle titleMedium() const { return textStyle(TextStyle::TitleMedium); }
    [[nodiscard]] LumoraTextStyle titleSmall() const { return textStyle(TextStyle::TitleSmall); }
    [[nodiscard]] LumoraTextStyle bodyLarge() const { return textStyle(TextStyle::BodyLarge); }
    [[nodiscard]] LumoraTextStyle bodyMedium() const { return textStyle(TextStyle::BodyMedium); }
    [[nodiscard]] LumoraTextStyle bodySmall() const { return textStyle(TextStyle::BodySmall); }
    [[nodiscard]] LumoraTextStyle labelLarge() const { return textStyle(TextStyle::LabelLarge); }
    [[nodiscard]] LumoraTextStyle labelMedium() const { return textStyle(TextStyle::LabelMedium); }
    [[nodiscard]] LumoraTextStyle labelSmall() const { return textStyle(TextStyle::LabelSmall); }
    [[nodiscard]] LumoraTextStyle appBarTitle() const { return textStyle(TextStyle::AppBarTitle); }
    [[nodiscard]] LumoraTextStyle buttonLabel() const { return textStyle(TextStyle::ButtonLabel); }
    [[nodiscard]] LumoraTextStyle strongButtonLabel() const { return textStyle(TextStyle::StrongButtonLabel); }
    [[nodiscard]] LumoraTextStyle snackbarText() const { return textStyle(TextStyle::SnackbarText); }

    // Loads the shipped Oxanium font files, makes the extended Latin file the fallback of the
    // family and sets Oxanium as the application's default font, so that every text, in Qt Quick
    // controls and plain Text items alike, is drawn in it. Returns false when a file did not load.
    static bool installFonts();

Q_SIGNALS:
    void darkChanged();
    void colorsChanged();
    void transitionFinished();

private:
    void _setColors(const LumoraColorScheme &colors);

    bool _dark = true;
    LumoraColorScheme _colors;
    LumoraColorScheme _transitionStart;
    QVariantAnimation _transition;
};

} // namespace scoriva
