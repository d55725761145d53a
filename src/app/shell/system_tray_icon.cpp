// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "shell/system_tray_icon.h"

#include <QGuiApplication>

namespace scoriva {

SystemTrayIcon::SystemTrayIcon(QObject *parent) : TrayIcon(parent)
{
    connect(&_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the primary (left) button; the context menu opens by itself on its gesture.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            Q_EMIT iconPressed();
    });
}

SystemTrayIcon::~SystemTrayIcon()
{
    _icon.hide();
    _icon.setContextMenu(nullptr);
}

bool SystemTrayIcon::isAvailable() const
{
    return QSystemTrayIcon::isSystemTrayAvailable();
}

bool SystemTrayIcon::isShown() const
{
    return _icon.isVisible();
}

void SystemTrayIcon::setIcon(const QIcon &icon)
{
    _icon.setIcon(icon);
}

void SystemTrayIcon::setToolTip(const QString &toolTip)
{
    _icon.setToolTip(toolTip);
}

QList<TrayMenuEntry> SystemTrayIcon::setMenu(QList<TrayMenuEntry> entries)
{
    auto menu = std::make_unique<QMenu>();
    for (TrayMenuEntry &entry : entries) {
        entry.id = _nextId++;
        if (entry.kind == TrayMenuEntry::Kind::Separator) {
            menu->addSeparator();
            continue;
        }
        QAction *action = menu->addAction(entry.label);
        action->setEnabled(entry.enabled);
        connect(action, &QAction::triggered, this, [this, id = entry.id] { Q_EMIT menuEntryClicked(id); });
    }
    _icon.setContextMenu(menu.get());
    _menu = std::move(menu);
    return entries;
}

void SystemTrayIcon::show()
{
    // Without a tray, Qt's icon waits for one to appear only on X11, through a signal of the xcb
    // platform; elsewhere (offscreen, a desktop without a tray host) showing it would only connect
    // to a signal the platform does not have ("No such signal ...systemTrayWindowChanged").
    if (!QSystemTrayIcon::isSystemTrayAvailable() && QGuiApplication::platformName() != u"xcb")
        return;
    _icon.show();
}

void SystemTrayIcon::remove()
{
    _icon.hide();
}

} // namespace scoriva
