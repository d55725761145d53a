// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "score_palette.h"

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {
// Arguments follow the order of ScorePalette's fields. QColor::fromRgb reads each value as red,
// green and blue and makes an opaque colour.
ScorePalette palette(QRgb panel, QRgb tile, QRgb main, QRgb secondary, QRgb figures)
{
    return ScorePalette{QColor::fromRgb(panel), QColor::fromRgb(tile), QColor::fromRgb(main),
                        QColor::fromRgb(secondary), QColor::fromRgb(figures)};
}
} // namespace

ScorePalette ScorePalette::forTheme(QStringView theme)
{
    // The comparisons are exact and case-sensitive, so "Red" falls through to the default colours.
    if (theme == u"red")
        return palette(0x17090B, 0x281114, 0xFFF7F8, 0xDFC0C4, 0xDF4B57);
    if (theme == u"green")
        return palette(0x08160F, 0x102319, 0xF3FFF7, 0xB9D9C6, 0x63D98B);
    if (theme == u"yellow")
        return palette(0x171309, 0x261F0F, 0xFFFDF4, 0xD8CFAD, 0xF2C94C);
    if (theme == u"purple")
        return palette(0x100B1C, 0x1D1530, 0xFBF8FF, 0xC9BFDA, 0xB891FF);
    if (theme == u"monochrome")
        return palette(0x050505, 0x171717, 0xFFFFFF, 0xC7C7C7, 0xFFFFFF);
    // "default", an empty value and every unknown theme end here.
    return palette(0x0B1016, 0x131A22, 0xF9FDF2, 0xB0B8D3, 0x75ABC3);
}

QVariantMap ScorePalette::toMap() const
{
    // The keys are the field names, which the screens read by name.
    return {
        {u"panelBackground"_s, panelBackground}, {u"tileBackground"_s, tileBackground},
        {u"mainText"_s, mainText},               {u"secondaryText"_s, secondaryText},
        {u"scoreFigures"_s, scoreFigures},
    };
}

} // namespace scoriva
