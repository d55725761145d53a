// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The system-tray facility as the shell uses it: an icon with a tooltip and a context menu whose
// entries carry identifiers that the facility assigns; a click reports the identifier. The real one
// is SystemTrayIcon; tests use a scripted one.
#pragma once

#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

namespace scoriva {

struct TrayMenuEntry {
    enum class Kind { Normal, Separator };

    int id = 0; // assigned by the tray facility when the menu is set
    QString key; // empty for a separator
    Kind kind = Kind::Normal;
    QString label;
    bool enabled = true;

    friend bool operator==(const TrayMenuEntry &, const TrayMenuEntry &) = default;
};

class TrayIcon : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~TrayIcon() override = default;

    // Whether the desktop shows tray icons at all (some Linux desktops and headless sessions do not).
    [[nodiscard]] virtual bool isAvailable() const = 0;
    // Whether the icon is on show (between show() and remove()).
    [[nodiscard]] virtual bool isShown() const = 0;
    virtual void setIcon(const QIcon &icon) = 0;
    virtual void setToolTip(const QString &toolTip) = 0;
    // Replaces the context menu; returns the entries with the identifiers given to them.
    virtual QList<TrayMenuEntry> setMenu(QList<TrayMenuEntry> entries) = 0;
    virtual void show() = 0;
    virtual void remove() = 0;

Q_SIGNALS:
    // The left mouse button was pressed on the icon (a double click counts as a press too).
    void iconPressed();
    // The context-menu entry with this identifier was chosen.
    void menuEntryClicked(int id);
};

} // namespace scoriva
