// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "theme/lumora_theme.h"

#include <QDir>
#include <QFontDatabase>
#include <QGuiApplication>

#include <cmath>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// The nine inputs of one theme.
struct ThemeInputs {
    QColor primary;      // also the seed of the generated scheme
    QColor background;   // pages and the app bar
    QColor danger;       // the scheme's error
    QColor muted;        // secondary text, field labels, list icons
    QColor onPrimary;
    QColor surface;      // cards and dialogs
    QColor raised;       // field fill, chips: the highest surface container
    QColor text;         // on surface: titles and body text
    QColor divider;      // dividers and outlines
};

const ThemeInputs lightInputs{QColor(0x2F, 0x81, 0x9B), QColor(0xF9, 0xFD, 0xF2),
                              QColor(0xD7, 0x19, 0x16), QColor(0x67, 0x57, 0x61),
                              QColor(0xFF, 0xFF, 0xFF), QColor(0xFF, 0xFF, 0xFF),
                              QColor(0xE9, 0xEE, 0xF7), QColor(0x2A, 0x22, 0x30),
                              QColor(0xCA, 0xD2, 0xE6)};
const ThemeInputs darkInputs{QColor(0x75, 0xAB, 0xC3), QColor(0x0B, 0x10, 0x16),
                             QColor(0xFF, 0x52, 0x4F), QColor(0xB0, 0xB8, 0xD3),
                             QColor(0x0B, 0x10, 0x16), QColor(0x13, 0x1A, 0x22),
                             QColor(0x1E, 0x2A, 0x34), QColor(0xF9, 0xFD, 0xF2),
                             QColor(0x2F, 0x3A, 0x46)};

// A colour at a fraction of full opacity, rounded to the nearest alpha step.
QColor withOpacity(QColor color, double opacity)
{
    color.setAlpha(static_cast<int>(std::lround(opacity * 255)));
    return color;
}

struct TextStyleRow {
    LumoraTheme::TextStyle style;
    int pixelSize;
    int weight;
    qreal lineHeight; // logical pixels; 0: the font's own
    qreal letterSpacing;
    bool muted;
};

// The Material 3 type scale, with the weights and line heights of the Lumora themes.
constexpr TextStyleRow textStyleRows[] = {
    {LumoraTheme::TextStyle::DisplayLarge, 57, 400, 64, -0.25, false},
    {LumoraTheme::TextStyle::DisplayMedium, 45, 400, 52, 0, false},
    {LumoraTheme::TextStyle::DisplaySmall, 36, 400, 44, 0, false},
    {LumoraTheme::TextStyle::HeadlineLarge, 32, 800, 40, 0, false},
    {LumoraTheme::TextStyle::HeadlineMedium, 28, 400, 36, 0, false},
    {LumoraTheme::TextStyle::HeadlineSmall, 24, 800, 32, 0, false},
    {LumoraTheme::TextStyle::TitleLarge, 22, 800, 28, 0, false},
    {LumoraTheme::TextStyle::TitleMedium, 16, 700, 24, 0.15, false},
    {LumoraTheme::TextStyle::TitleSmall, 14, 500, 20, 0.1, false},
    {LumoraTheme::TextStyle::BodyLarge, 16, 400, 16 * 1.5, 0.5, false},
    {LumoraTheme::TextStyle::BodyMedium, 14, 400, 14 * 1.5, 0.25, false},
    {LumoraTheme::TextStyle::BodySmall, 12, 400, 12 * 1.45, 0.4, true},
    {LumoraTheme::TextStyle::LabelLarge, 14, 500, 20, 0.1, false},
    {LumoraTheme::TextStyle::LabelMedium, 12, 500, 16, 0.5, false},
    {LumoraTheme::TextStyle::LabelSmall, 11, 500, 16, 0.5, false},
    {LumoraTheme::TextStyle::AppBarTitle, 19, 800, 0, 0, false},
    {LumoraTheme::TextStyle::ButtonLabel, 14, 500, 20, 0.1, false},
    {LumoraTheme::TextStyle::StrongButtonLabel, 14, 800, 20, 0.1, false},
    {LumoraTheme::TextStyle::SnackbarText, 14, 600, 0, 0.25, false},
};

const QString extendedLatinFamily = u"Oxanium Latin Extended"_s;

} // namespace

LumoraTheme::LumoraTheme(QObject *parent) : QObject(parent), _colors(darkColors())
{
    _transition.setStartValue(0.0);
    _transition.setEndValue(1.0);
    _transition.setDuration(transitionDuration());
    connect(&_transition, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (_transition.state() == QAbstractAnimation::Running)
            _setColors(LumoraColorScheme::lerp(_transitionStart, buildColors(_dark), value.toDouble()));
    });
    connect(&_transition, &QVariantAnimation::finished, this, [this] {
        _setColors(buildColors(_dark));
        Q_EMIT transitionFinished();
    });
}

void LumoraTheme::setDark(bool dark)
{
    if (dark == _dark)
        return;
    _dark = dark;
    // A change during a change starts from the colours on screen, so nothing jumps.
    _transition.stop();
    _transitionStart = _colors;
    Q_EMIT darkChanged();
    _transition.start();
}

void LumoraTheme::applyDark(bool dark, bool eased)
{
    if (eased) {
        setDark(dark);
        return;
    }
    _transition.stop();
    const bool changed = dark != _dark;
    _dark = dark;
    if (changed)
        Q_EMIT darkChanged();
    _setColors(buildColors(dark));
}

bool LumoraTheme::transitionRunning() const
{
    return _transition.state() == QAbstractAnimation::Running;
}

void LumoraTheme::_setColors(const LumoraColorScheme &colors)
{
    if (colors == _colors)
        return;
    _colors = colors;
    Q_EMIT colorsChanged();
}

LumoraColorScheme LumoraTheme::lightColors()
{
    static const LumoraColorScheme colors = buildColors(false);
    return colors;
}

LumoraColorScheme LumoraTheme::darkColors()
{
    static const LumoraColorScheme colors = buildColors(true);
    return colors;
}

LumoraColorScheme LumoraTheme::buildColors(bool dark)
{
    const ThemeInputs &in = dark ? darkInputs : lightInputs;
    const QColor yellow(0xFF, 0xDF, 0x37);

    // 1. The Material 3 scheme of the seed, then the roles the theme sets itself.
    LumoraColorScheme c = LumoraColorScheme::fromSeed(dark);
    c.primary = in.primary;
    c.onPrimary = in.onPrimary;
    c.primaryContainer = withOpacity(in.primary, dark ? 0.24 : 0.17);
    c.onPrimaryContainer = dark ? in.primary : QColor(0x24, 0x4E, 0x60);
    c.secondary = yellow;
    c.onSecondary = QColor(0x2A, 0x22, 0x00);
    c.secondaryContainer = withOpacity(yellow, dark ? 0.24 : 0.26);
    c.onSecondaryContainer = dark ? yellow : QColor(0x68, 0x52, 0x00);
    c.error = in.danger;
    c.onError = QColor(0xFF, 0xFF, 0xFF);
    c.errorContainer = withOpacity(in.danger, dark ? 0.20 : 0.12);
    c.onErrorContainer = in.danger;
    c.surface = in.surface;
    c.surfaceContainerHighest = in.raised;
    c.onSurface = in.text;
    c.onSurfaceVariant = in.muted;

    // 2. The page background and the divider; the muted colour by its own name too.
    c.background = in.background;
    c.divider = in.divider;
    c.muted = in.muted;

    // 5. Snackbars invert the page.
    c.snackbar = dark ? QColor(0xF0, 0xF3, 0xF6) : QColor(0x2A, 0x22, 0x30);
    c.onSnackbar = dark ? QColor(0x13, 0x1A, 0x24) : QColor(0xFF, 0xFF, 0xFF);
    return c;
}

QString LumoraTheme::fontFamily()
{
    return u"Oxanium"_s;
}

LumoraTextStyle LumoraTheme::textStyle(TextStyle style)
{
    for (const TextStyleRow &row : textStyleRows) {
        if (row.style != style)
            continue;
        LumoraTextStyle result;
        result.font = QFont(fontFamily());
        result.font.setPixelSize(row.pixelSize);
        result.font.setWeight(static_cast<QFont::Weight>(row.weight));
        // Set, not inherited: Qt's Material style would otherwise write button labels in capitals.
        result.font.setCapitalization(QFont::MixedCase);
        if (row.letterSpacing != 0)
            result.font.setLetterSpacing(QFont::AbsoluteSpacing, row.letterSpacing);
        result.lineHeight = row.lineHeight;
        result.muted = row.muted;
        return result;
    }
    Q_UNREACHABLE();
}

bool LumoraTheme::installFonts()
{
    bool allLoaded = true;
    const QDir folder(u":/scoriva/fonts"_s);
    const QStringList files = folder.entryList({u"*.ttf"_s}, QDir::Files, QDir::Name);
    for (const QString &file : files) {
        if (QFontDatabase::addApplicationFont(folder.filePath(file)) < 0)
            allLoaded = false;
    }
    // Letters beyond the Latin-1 range come from the extended Latin file of the same font.
    QFont::insertSubstitution(fontFamily(), extendedLatinFamily);
    QFont font(fontFamily());
    font.setPixelSize(14);
    QGuiApplication::setFont(font);
    return allLoaded && !files.isEmpty() && QFontDatabase::hasFamily(fontFamily());
}

} // namespace scoriva
