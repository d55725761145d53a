// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "companion_cards.h"

#include "core/clipboard_text.h"
#include "features/pcs_pro_companion/presentation/companion_card_text.h"
#include "features/pcs_pro_companion/presentation/score_palette.h"

#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace scoriva {

CompanionCards::CompanionCards(QObject *parent)
    : QObject(parent), _computerName(QSysInfo::machineHostName())
{
}

QString CompanionCards::phoneInstructions() const
{
    return CompanionCardText::phoneInstructions(_computerName);
}

QVariantList CompanionCards::themeOptions() const
{
    return CompanionCardText::optionList(CompanionCardText::themeOptions());
}

QVariantList CompanionCards::layoutOptions() const
{
    return CompanionCardText::optionList(CompanionCardText::layoutOptions());
}

QVariantList CompanionCards::scaleOptions() const
{
    return CompanionCardText::optionList(CompanionCardText::scaleOptions());
}

QString CompanionCards::bluetoothScoreLine(const QVariantMap &snapshot) const
{
    return CompanionCardText::bluetoothScoreLine(snapshot);
}

QString CompanionCards::logTitle(int count, int limit) const
{
    return CompanionCardText::logTitle(count, limit);
}

bool CompanionCards::copyText(const QString &text) const
{
    return ClipboardText::copy(text);
}

int CompanionCards::optionIndex(const QVariantList &options, const QString &value) const
{
    for (qsizetype i = 0; i < options.size(); ++i) {
        if (options[i].toMap().value(u"value"_s).toString() == value)
            return int(i);
    }
    return -1;
}

QVariantMap CompanionCards::scorePalette(const QString &theme) const
{
    return ScorePalette::forTheme(theme).toMap();
}

QVariantList CompanionCards::previewMetrics(const QVariantMap &snapshot,
                                            const QString &layout) const
{
    return CompanionCardText::previewMetricList(snapshot, layout);
}

} // namespace scoriva
