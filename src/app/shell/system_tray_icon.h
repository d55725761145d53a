// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The platform's tray icon (QSystemTrayIcon) with its context menu, which the platform opens on its
// usual gesture (the right button on Windows and most Linux desktops).
#pragma once

#include "shell/tray_icon.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include <memory>

namespace scoriva {

class SystemTrayIcon : public TrayIcon
{
    Q_OBJECT

public:
    explicit SystemTrayIcon(QObject *parent = nullptr);
    ~SystemTrayIcon() override;

    [[nodiscard]] bool isAvailable() const override;
    [[nodiscard]] bool isShown() const override;
    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &toolTip) override;
    QList<TrayMenuEntry> setMenu(QList<TrayMenuEntry> entries) override;
    void show() override;
    void remove() override;

private:
    QSystemTrayIcon _icon;
    std::unique_ptr<QMenu> _menu; // QSystemTrayIcon does not own its menu
    int _nextId = 1;
};

} // namespace scoriva
