// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// One text style of the Lumora themes: the font (family, pixel size, weight, letter spacing), the
// line height in logical pixels and whether the text takes the muted colour instead of the text
// colour. QML applies it with Text.FixedHeight line heights (LumoraText does).
#pragma once

#include <QFont>
#include <QObject>
#include <QtQmlIntegration>

namespace scoriva {

class LumoraTextStyle
{
    Q_GADGET
    QML_VALUE_TYPE(lumoraTextStyle)
    Q_PROPERTY(QFont font MEMBER font)
    Q_PROPERTY(qreal lineHeight MEMBER lineHeight)
    Q_PROPERTY(bool muted MEMBER muted)

public:
    QFont font;
    qreal lineHeight = 0;
    bool muted = false;

    friend bool operator==(const LumoraTextStyle &, const LumoraTextStyle &) = default;
};

} // namespace scoriva
