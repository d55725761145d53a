// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "companion_cards.h"
#include "features/companion/presentation/companion_displays.h"

#include "screens/clipboard_text.h"
#include "screens/companion_card_text.h"
#include "screens/score_palette.h"

#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace scoriva {

// The host name is read once here; computerName and phoneInstructions are CONSTANT properties, so
// a rename of the computer while the singleton lives is not shown.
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

QString CompanionCards::bluetoothScoreLine(const QVariantMap &snapshot, bool listening) const
{
    return CompanionCardText::bluetoothScoreLine(snapshot, listening);
}

QString CompanionCards::startAtLoginTitle(bool windows)
{
    return windows ? u"Start with Windows"_s : u"Start at login"_s;
}

QString CompanionCards::startAtLoginDescription(bool windows)
{
    return windows ? u"When sharing is active, the companion resumes it after sign-in."_s
                   : u"Starts the companion when you log in; sharing resumes by itself if it was on."_s;
}

QString CompanionCards::lastSentText(const QDateTime &sentAt, const QDateTime &now,
                                     const QString &score)
{
    // An invalid sentAt wins over any score, so a score without a send time still reads "Not sent
    // yet".
    if (!sentAt.isValid())
        return u"Not sent yet"_s;
    const QString sent = score.isEmpty() ? u"Last sent "_s : u"Last sent "_s + score + u", "_s;
    // A sentAt later than now counts as 0 s, not a negative age. Example: 3725 s gives 3725 / 3600
    // = 1 hour and 3725 % 3600 / 60 = 125 / 60 = 2 minutes, so "Last sent 10/1, 1 h 2 min ago".
    const qint64 seconds = std::max<qint64>(0, sentAt.secsTo(now));
    if (seconds < 60)
        return sent + u"%1 s ago"_s.arg(seconds);
    if (seconds < 3600)
        return sent + u"%1 min ago"_s.arg(seconds / 60);
    return sent + u"%1 h %2 min ago"_s.arg(seconds / 3600).arg(seconds % 3600 / 60);
}

QString CompanionCards::heldByAnotherMatch()
{
    return CompanionDisplays::heldByAnotherMatchText();
}

// Each device lands in the group whose showsThisFeed equals showingFeed; a missing key reads as
// false, so such a device counts among the others. The filter narrows only the others: an empty or
// blank filter matches every name, since contains of an empty string is true. The group holds the
// original QVariants, not the maps.
QVariantList CompanionCards::displaysOf(const QVariantList &devices, bool showingFeed, const QString &filter)
{
    const QString wanted = filter.trimmed();
    QVariantList group;
    for (const QVariant &device : devices) {
        const QVariantMap map = device.toMap();
        if (map.value(u"showsThisFeed"_s).toBool() != showingFeed)
            continue;
        if (!showingFeed && !map.value(u"name"_s).toString().contains(wanted, Qt::CaseInsensitive))
            continue;
        group.append(device);
    }
    return group;
}

QString CompanionCards::logTitle(int count, int limit) const
{
    return CompanionCardText::logTitle(count, limit);
}

bool CompanionCards::copyText(const QString &text) const
{
    return ClipboardText::copy(text);
}

// The first option whose "value" equals `value` exactly (case counts) wins; an empty list or an
// unmatched value gives -1.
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

QStringList CompanionCards::previewDetails(const QVariantMap &snapshot, const QString &layout) const
{
    return CompanionCardText::previewDetails(snapshot, layout);
}

} // namespace scoriva
