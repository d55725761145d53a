// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Looking at screens as a user does: the items on screen (effectively visible), found by the
// name they give assistive technology or by the text they show (with the finders the automation
// driver uses), pressed with the mouse or the keyboard.
#pragma once

#include "automation/quick_items.h"
#include "common/wait_until.h"

#include <QCoreApplication>
#include <QDebug>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QtQuickTest/quicktest.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace scoriva::test {

// The finders shared with the automation driver.
using scoriva::accessibleName;
using scoriva::itemsWithObjectName;
using scoriva::itemWithObjectName;
using scoriva::shown;
using scoriva::shownItems;

// The shown items named `name`.
inline QList<QQuickItem *> itemsNamed(QQuickItem *root, const QString &name)
{
    QList<QQuickItem *> found;
    for (QQuickItem *item : shownItems(root)) {
        if (accessibleName(item) == name)
            found.append(item);
    }
    return found;
}

// The one shown item named `name`; throws when there is none or more than one.
inline QQuickItem *itemNamed(QQuickItem *root, const QString &name)
{
    const QList<QQuickItem *> found = itemsNamed(root, name);
    if (found.size() != 1) {
        for (QQuickItem *item : shownItems(root)) {
            if (!accessibleName(item).isEmpty())
                qWarning() << "named:" << accessibleName(item) << item;
        }
        throw std::runtime_error(qPrintable(QStringLiteral("%1 items named \"%2\"").arg(found.size()).arg(name)));
    }
    return found.constFirst();
}

// The texts of the shown text items (labels, text edits), in tree order.
inline QStringList shownTexts(QQuickItem *root)
{
    QStringList texts;
    for (QQuickItem *item : shownItems(root)) {
        if (item->inherits("QQuickText") || item->inherits("QQuickTextEdit")) {
            const QString text = item->property("text").toString();
            if (!text.isEmpty())
                texts.append(text);
        }
    }
    return texts;
}

inline bool showsText(QQuickItem *root, const QString &text)
{
    return shownTexts(root).contains(text);
}

// Scrolls the flickables around the item, as a user would, until it is in view.
inline void reveal(QQuickItem *item)
{
    QQuickTest::qWaitForPolish(item->window());
    for (QQuickItem *it = item->parentItem(); it; it = it->parentItem()) {
        if (!it->inherits("QQuickFlickable"))
            continue;
        auto *content = it->property("contentItem").value<QQuickItem *>();
        const QRectF area = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
        const qreal top = it->property("contentY").toReal();
        const qreal height = it->height();
        const qreal maxY = std::max<qreal>(0, it->property("contentHeight").toReal() - height);
        if (area.top() < top)
            it->setProperty("contentY", std::clamp<qreal>(area.top() - 16, 0, maxY));
        else if (area.bottom() > top + height)
            it->setProperty("contentY", std::clamp<qreal>(area.bottom() + 16 - height, 0, maxY));
    }
    QQuickTest::qWaitForPolish(item->window());
}

// A left click in the item's centre, once the layouts have placed everything and the item is in
// view.
inline void click(QQuickItem *item)
{
    if (!item->window())
        throw std::runtime_error("the item is not in a window");
    reveal(item);
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

// Types `text` (plain ASCII) into the item with the keyboard focus.
inline void typeText(QWindow *window, const QString &text)
{
    for (const QChar ch : text) {
        const auto key = Qt::Key(ch.toUpper().unicode());
        QTest::sendKeyEvent(QTest::Press, window, key, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, window, key, QString(ch), Qt::NoModifier);
    }
}

// The name of the item that has the keyboard focus, or of the nearest named item around it.
inline QString focusedName(QQuickWindow *window)
{
    for (QQuickItem *item = window->activeFocusItem(); item; item = item->parentItem()) {
        const QString name = accessibleName(item);
        if (!name.isEmpty())
            return name;
    }
    return QString();
}

// The names met while pressing Tab until the focus comes back to where it started (or `limit`
// presses), in order.
inline QStringList tabOrder(QQuickWindow *window, int limit = 60)
{
    QStringList names;
    QQuickItem *start = window->activeFocusItem();
    for (int i = 0; i < limit; ++i) {
        QTest::keyClick(window, Qt::Key_Tab);
        QCoreApplication::processEvents();
        if (window->activeFocusItem() == start)
            break;
        names.append(focusedName(window));
    }
    return names;
}

} // namespace scoriva::test
