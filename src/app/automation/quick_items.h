// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Finding the items of a Qt Quick scene the way a user or an assistive technology meets them: by
// the name they give assistive technology, by their object name or by any rule, among the items
// on screen or all of them. The automation driver and the tests' screen and card fixtures share
// these, so that a test and a driven program see the same items.
#pragma once

#include <QList>
#include <QQuickItem>
#include <QString>

namespace scoriva {

// What QML's Accessible.name gave the item: the attached object that Qt Quick makes a child of
// the item it is attached to. Empty when the item carries none, or is hidden from assistive
// technology (Accessible.ignored, as a field's label beside the named field).
inline QString accessibleName(const QQuickItem *item)
{
    for (const QObject *child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child->property("ignored").toBool() ? QString() : child->property("name").toString();
    }
    return QString();
}

// Whether the item is on screen: shown, with all its ancestors, and none of them fully
// transparent.
inline bool shown(const QQuickItem *item)
{
    for (const QQuickItem *it = item; it; it = it->parentItem()) {
        if (!it->isVisible() || it->opacity() <= 0)
            return false;
    }
    return true;
}

// Every item from `root` down that is on screen, in tree order (the items below a hidden or fully
// transparent one are not).
inline QList<QQuickItem *> shownItems(QQuickItem *root)
{
    QList<QQuickItem *> items;
    if (!root || !root->isVisible() || root->opacity() <= 0)
        return items;
    items.append(root);
    for (QQuickItem *child : root->childItems())
        items.append(shownItems(child));
    return items;
}

// Every item from `root` down (shown or not) for which `match` holds, in tree order.
template<typename Match>
QList<QQuickItem *> findItems(QQuickItem *root, const Match &match)
{
    QList<QQuickItem *> found;
    if (!root)
        return found;
    if (match(root))
        found.append(root);
    for (QQuickItem *child : root->childItems())
        found.append(findItems(child, match));
    return found;
}

// The first item from `root` down (shown or not) for which `match` holds, or nullptr.
template<typename Match>
QQuickItem *findItem(QQuickItem *root, const Match &match)
{
    if (!root)
        return nullptr;
    if (match(root))
        return root;
    for (QQuickItem *child : root->childItems()) {
        if (QQuickItem *found = findItem(child, match))
            return found;
    }
    return nullptr;
}

// The items from `root` down (shown or not) with that object name, in tree order.
inline QList<QQuickItem *> itemsWithObjectName(QQuickItem *root, const QString &objectName)
{
    return findItems(root, [&objectName](const QQuickItem *item) { return item->objectName() == objectName; });
}

inline QQuickItem *itemWithObjectName(QQuickItem *root, const QString &objectName)
{
    return findItem(root, [&objectName](const QQuickItem *item) { return item->objectName() == objectName; });
}

// Whether the item shows text of its own: a label, a field or a text area.
inline bool isTextItem(const QQuickItem *item)
{
    return item->inherits("QQuickText") || item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit");
}

// The text an item shows: a hidden entry (a password) as the field shows it, not as typed.
inline QString shownText(const QQuickItem *item)
{
    const QVariant echoMode = item->property("echoMode");
    if (echoMode.isValid() && echoMode.toInt() != 0)
        return item->property("displayText").toString();
    return item->property("text").toString();
}

} // namespace scoriva
