// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A tray facility for tests: records what the shell sets, can be made available or not, and lets
// the test press the icon or click a menu entry as the platform would report it.
#pragma once

#include "shell/tray_icon.h"

#include <QStringList>

namespace scoriva::test {

class FakeTrayIcon : public TrayIcon
{
    Q_OBJECT

public:
    explicit FakeTrayIcon(bool available, QStringList *log = nullptr) : _available(available), _log(log) {}

    [[nodiscard]] bool isAvailable() const override { return _available; }
    [[nodiscard]] bool isShown() const override { return _shown; }
    void setIcon(const QIcon &icon) override { this->icon = icon; }
    void setToolTip(const QString &toolTip) override { this->toolTip = toolTip; }
    QList<TrayMenuEntry> setMenu(QList<TrayMenuEntry> entries) override
    {
        for (TrayMenuEntry &entry : entries)
            entry.id = _nextId++;
        menu = entries;
        return entries;
    }
    void show() override
    {
        _shown = true;
        record(QStringLiteral("tray shown"));
    }
    void remove() override
    {
        _shown = false;
        record(QStringLiteral("tray removed"));
    }

    void setAvailable(bool available) { _available = available; }
    void press() { Q_EMIT iconPressed(); }
    void click(int id) { Q_EMIT menuEntryClicked(id); }
    [[nodiscard]] int idOf(const QString &key) const
    {
        for (const TrayMenuEntry &entry : menu) {
            if (entry.key == key)
                return entry.id;
        }
        return -1;
    }

    QIcon icon;
    QString toolTip;
    QList<TrayMenuEntry> menu;

private:
    void record(const QString &event)
    {
        if (_log)
            _log->append(event);
    }

    bool _available;
    bool _shown = false;
    QStringList *_log;
    int _nextId = 100;
};

} // namespace scoriva::test
