// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A window's tree as assistive technology reads it in process: Qt's accessibility interfaces from
// the window down (QAccessible::queryAccessibleInterface, then each interface's children), the
// way the platform's bridge (AT-SPI, UI Automation) walks it, and the rules every screen keeps:
// each control a user can reach (or that is there but disabled) has a name, unique among the
// shown controls of its role; a disabled control says it is disabled; a radio button is
// checkable; a password field is named and hands out no text.
#pragma once

#include <QAccessible>
#include <QHash>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

namespace scoriva::test {

struct AccessibleNode
{
    QAccessibleInterface *interface = nullptr;
    QQuickItem *item = nullptr; // nullptr for the window
    QAccessible::Role role = QAccessible::NoRole;
    QString name;
    QAccessible::State state;
    QAccessible::Role parentRole = QAccessible::NoRole;
};

// Tells the screens that assistive technology has come, as the platform's bridge does when a
// screen reader starts: Qt Quick's controls then give their Accessible objects their roles and
// states. Before every walk, since controls made later have not heard it.
inline void announceAssistiveTechnology()
{
    QAccessible::setActive(true);
}

inline void collectAccessible(QAccessibleInterface *interface, QList<AccessibleNode> &nodes, int depth = 0,
                              QAccessible::Role parentRole = QAccessible::NoRole)
{
    if (!interface || !interface->isValid() || depth > 200)
        return;
    const QAccessible::State state = interface->state();
    if (state.invisible)
        return;
    nodes.append({interface, qobject_cast<QQuickItem *>(interface->object()), interface->role(),
                  interface->text(QAccessible::Name), state, parentRole});
    const QAccessible::Role role = interface->role();
    for (int i = 0; i < interface->childCount(); ++i)
        collectAccessible(interface->child(i), nodes, depth + 1, role);
}

// The shown part of the window's tree, in the bridge's order.
inline QList<AccessibleNode> shownAccessibleTree(QQuickWindow *window)
{
    announceAssistiveTechnology();
    QList<AccessibleNode> nodes;
    collectAccessible(QAccessible::queryAccessibleInterface(window), nodes);
    return nodes;
}

inline bool isControlRole(QAccessible::Role role)
{
    switch (role) {
    case QAccessible::Button:
    case QAccessible::RadioButton:
    case QAccessible::CheckBox:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
        return true;
    default:
        return false;
    }
}

// A control a user meets: one Tab reaches, or one there but disabled. (A combo box's own text
// item, which Tab never reaches, is part of the combo box.)
inline bool isReachableControl(const AccessibleNode &node)
{
    if (!node.item || !isControlRole(node.role) || node.parentRole == QAccessible::ComboBox)
        return false;
    return node.item->activeFocusOnTab() || node.state.disabled ||
           (node.item->property("focusPolicy").toInt() & Qt::TabFocus) != 0;
}

inline QString describe(const AccessibleNode &node)
{
    return QStringLiteral("%1 \"%2\" (%3)")
        .arg(int(node.role))
        .arg(node.name, node.item ? QString::fromLatin1(node.item->metaObject()->className()) : QStringLiteral("window"));
}

// What breaks the rules above in the shown tree; empty when nothing does. `secret`, when given,
// must appear in no text the tree hands out.
inline QStringList accessibilityFaults(const QList<AccessibleNode> &nodes, const QString &secret = QString())
{
    QStringList faults;
    QHash<QString, int> seen;
    for (const AccessibleNode &node : nodes) {
        if (!secret.isEmpty()) {
            for (const auto type : {QAccessible::Name, QAccessible::Description, QAccessible::Value})
                if (node.interface->text(type).contains(secret))
                    faults.append(QStringLiteral("the secret in the text of ") + describe(node));
            if (QAccessibleTextInterface *text = node.interface->textInterface()) {
                if (text->text(0, text->characterCount()).contains(secret))
                    faults.append(QStringLiteral("the secret in the text interface of ") + describe(node));
            }
        }
        if (!isReachableControl(node))
            continue;
        if (node.name.trimmed().isEmpty())
            faults.append(QStringLiteral("no name: ") + describe(node));
        const QString key = QString::number(int(node.role)) + u'|' + node.name;
        if (++seen[key] == 2)
            faults.append(QStringLiteral("named twice: ") + describe(node));
        if (!node.item->isEnabled() && !node.state.disabled)
            faults.append(QStringLiteral("disabled, reported enabled: ") + describe(node));
        if (node.item->isEnabled() && node.state.disabled)
            faults.append(QStringLiteral("enabled, reported disabled: ") + describe(node));
        if (node.role == QAccessible::RadioButton && !node.state.checkable)
            faults.append(QStringLiteral("a radio button that cannot be checked: ") + describe(node));
        if (node.state.passwordEdit) {
            if (node.role != QAccessible::EditableText)
                faults.append(QStringLiteral("a password field that is not editable text: ") + describe(node));
            if (!node.interface->text(QAccessible::Value).isEmpty())
                faults.append(QStringLiteral("a password field with a value: ") + describe(node));
            if (QAccessibleTextInterface *text = node.interface->textInterface(); text && text->characterCount() > 0)
                faults.append(QStringLiteral("a password field with text: ") + describe(node));
        }
    }
    return faults;
}

// The Accessible attached object of the item (its name's and role's holder), or nullptr.
inline QObject *accessibleAttachedTo(const QQuickItem *item)
{
    for (QObject *child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    }
    return nullptr;
}

// The shown node of this role and name; nullptr when there is none.
inline const AccessibleNode *findAccessible(const QList<AccessibleNode> &nodes, QAccessible::Role role, const QString &name)
{
    for (const AccessibleNode &node : nodes) {
        if (node.role == role && node.name == name)
            return &node;
    }
    return nullptr;
}

} // namespace scoriva::test
