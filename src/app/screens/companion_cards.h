// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// CompanionCards: what the home screen's cards show besides the controllers' own state, as one
// QML singleton: their texts (the status card's last-sent line, a display row
// held by another match, the start-at-login switch in the platform's words), the appearance
// choices, the preview's palette, tiles and details, this computer's name and the clipboard.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <QtQmlIntegration>

namespace scoriva {

class CompanionCards : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // This computer's name as the operating system reports it (the name the phone lists).
    Q_PROPERTY(QString computerName READ computerName CONSTANT)
    Q_PROPERTY(QString phoneInstructions READ phoneInstructions CONSTANT)
    // The drop-downs' entries: maps with "value" (stored) and "label" (shown).
    Q_PROPERTY(QVariantList themeOptions READ themeOptions CONSTANT)
    Q_PROPERTY(QVariantList layoutOptions READ layoutOptions CONSTANT)
    Q_PROPERTY(QVariantList scaleOptions READ scaleOptions CONSTANT)
    // The start-at-login switch: "Start with Windows" on Windows, "Start at login" elsewhere.
    Q_PROPERTY(QString startAtLoginTitle READ startAtLoginTitle CONSTANT)
    Q_PROPERTY(QString startAtLoginDescription READ startAtLoginDescription CONSTANT)

public:
    explicit CompanionCards(QObject *parent = nullptr);

    [[nodiscard]] QString computerName() const { return _computerName; }
    [[nodiscard]] QString phoneInstructions() const;
    [[nodiscard]] QVariantList themeOptions() const;
    [[nodiscard]] QVariantList layoutOptions() const;
    [[nodiscard]] QVariantList scaleOptions() const;

    [[nodiscard]] QString startAtLoginTitle() const { return startAtLoginTitle(onWindows); }
    [[nodiscard]] QString startAtLoginDescription() const { return startAtLoginDescription(onWindows); }
    [[nodiscard]] static QString startAtLoginTitle(bool windows);
    [[nodiscard]] static QString startAtLoginDescription(bool windows);

    // "Last sent 10/1, 4 s ago", the score the cloud confirmed (minutes from one minute on,
    // hours and minutes from one hour on); "Last sent 4 s ago" without a score; "Not sent yet"
    // while nothing was sent.
    [[nodiscard]] static QString lastSentText(const QDateTime &sentAt, const QDateTime &now,
                                              const QString &score = QString());
    Q_INVOKABLE QString lastSentLine(const QDateTime &sentAt, const QDateTime &now,
                                     const QString &score) const
    {
        return lastSentText(sentAt, now, score);
    }
    // The state line of a display that shows another match, and where it is released. The
    // match's id means nothing to a scorer ("league:greenfield-cc:2nd-xi-v-oakley") and is not
    // shown.
    [[nodiscard]] static QString heldByAnotherMatch();
    Q_INVOKABLE QString displayHeldText() const { return heldByAnotherMatch(); }
    // Of the displays card's list (maps with "name" and "showsThisFeed", in name order): those
    // that show this computer's feed, or the others whose name holds `filter` (ignoring case and
    // the blanks around it; all of them for an empty one), in the list's order.
    [[nodiscard]] static QVariantList displaysOf(const QVariantList &devices, bool showingFeed,
                                                 const QString &filter = QString());
    Q_INVOKABLE QVariantList displayGroup(const QVariantList &devices, bool showingFeed,
                                          const QString &filter) const
    {
        return displaysOf(devices, showingFeed, filter);
    }

    // The Bluetooth card's score line for the probe's snapshot map, while capturing or not.
    Q_INVOKABLE QString bluetoothScoreLine(const QVariantMap &snapshot, bool listening) const;
    Q_INVOKABLE QString logTitle(int count, int limit) const;
    // Puts the text on the clipboard; false when it did not get there.
    Q_INVOKABLE bool copyText(const QString &text) const;
    // The position of `value` among the options' values, or -1.
    Q_INVOKABLE int optionIndex(const QVariantList &options, const QString &value) const;
    // The preview's colours for a display theme: "panelBackground", "tileBackground",
    // "mainText", "secondaryText", "scoreFigures".
    Q_INVOKABLE QVariantMap scorePalette(const QString &theme) const;
    // The preview's tiles: maps with "label" and "value".
    Q_INVOKABLE QVariantList previewMetrics(const QVariantMap &snapshot,
                                            const QString &layout) const;
    // The preview's lines under the tiles (the "detailed" layout's batters and bowler).
    Q_INVOKABLE QStringList previewDetails(const QVariantMap &snapshot, const QString &layout) const;

private:
#ifdef Q_OS_WIN
    static constexpr bool onWindows = true;
#else
    static constexpr bool onWindows = false;
#endif
    QString _computerName;
};

} // namespace scoriva
