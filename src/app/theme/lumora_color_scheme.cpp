// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "theme/lumora_color_scheme.h"

#include "theme/lumora_seed_schemes.h"

#include <QMetaProperty>

#include <algorithm>

#include <cmath>

namespace scoriva {

namespace {

// Finds a colour by property name on the gadget's meta-object; in debug builds an unknown name or
// a non-colour property stops at the assertion.
QMetaProperty colorProperty(const QByteArray &name)
{
    const QMetaObject &meta = LumoraColorScheme::staticMetaObject;
    const int index = meta.indexOfProperty(name.constData());
    Q_ASSERT_X(index >= 0 && meta.property(index).metaType() == QMetaType::fromType<QColor>(),
               "LumoraColorScheme", "not a colour of the scheme");
    return meta.property(index);
}

int lerpChannel(int from, int to, double t)
{
    // Rounds to the nearest integer: 0 to 255 at t = 0.5 gives lround(127.5) = 128.
    return static_cast<int>(std::lround(from + (to - from) * t));
}

} // namespace

LumoraColorScheme LumoraColorScheme::fromSeed(bool dark)
{
    LumoraColorScheme scheme;
    scheme.dark = dark;
    // Only the roles listed in seed_schemes::roles are set, from their light or dark ARGB value;
    // other colours stay default-constructed.
    for (const auto &role : seed_schemes::roles)
        scheme.setColor(QByteArray(role.name), QColor::fromRgba(dark ? role.dark : role.light));
    return scheme;
}

LumoraColorScheme LumoraColorScheme::lerp(const LumoraColorScheme &from, const LumoraColorScheme &to,
                                          double t)
{
    // The clamp makes any t outside 0..1 give an end scheme exactly; the copy taken from one side
    // supplies the non-colour field dark, which switches at t = 0.5.
    t = std::clamp(t, 0.0, 1.0);
    LumoraColorScheme result = t < 0.5 ? from : to;
    for (const QByteArray &name : colorNames()) {
        const QColor a = from.color(name);
        const QColor b = to.color(name);
        result.setColor(name, QColor(lerpChannel(a.red(), b.red(), t),
                                     lerpChannel(a.green(), b.green(), t),
                                     lerpChannel(a.blue(), b.blue(), t),
                                     lerpChannel(a.alpha(), b.alpha(), t)));
    }
    return result;
}

QList<QByteArray> LumoraColorScheme::colorNames()
{
    // Built once from the meta-object; the QColor filter leaves out the bool dark, so the list
    // holds colours only.
    static const QList<QByteArray> names = [] {
        QList<QByteArray> list;
        const QMetaObject &meta = staticMetaObject;
        for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
            if (meta.property(i).metaType() == QMetaType::fromType<QColor>())
                list.append(QByteArray(meta.property(i).name()));
        }
        return list;
    }();
    return names;
}

QColor LumoraColorScheme::color(const QByteArray &name) const
{
    // Goes through the meta-property, so the name must be one of colorNames().
    return colorProperty(name).readOnGadget(this).value<QColor>();
}

void LumoraColorScheme::setColor(const QByteArray &name, const QColor &color)
{
    colorProperty(name).writeOnGadget(this, QVariant::fromValue(color));
}

} // namespace scoriva
