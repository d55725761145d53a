// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// CompanionCards: what the Bluetooth and score cards show besides the controllers' own state,
// as one QML singleton: their texts, the appearance choices, the preview's palette and tiles,
// this computer's name and the clipboard.
#pragma once

#include <QObject>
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

public:
    explicit CompanionCards(QObject *parent = nullptr);

    [[nodiscard]] QString computerName() const { return _computerName; }
    [[nodiscard]] QString phoneInstructions() const;
    [[nodiscard]] QVariantList themeOptions() const;
    [[nodiscard]] QVariantList layoutOptions() const;
    [[nodiscard]] QVariantList scaleOptions() const;

    // The Bluetooth card's score line for the probe's snapshot map.
    Q_INVOKABLE QString bluetoothScoreLine(const QVariantMap &snapshot) const;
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

private:
    QString _computerName;
};

} // namespace scoriva
