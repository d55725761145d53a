// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "screens/accessible_controls.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <memory>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// The Accessible attached object the screen gave the item (Qt Quick makes it a child of the
// item), or nullptr.
QObject *attachedTo(const QQuickItem *item)
{
    for (QObject *child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached"))
            return child;
    }
    return nullptr;
}

bool isPasswordField(const QObject *object)
{
    if (!object->inherits("QQuickTextInput"))
        return false;
    // A LumoraPasswordField is one from the start (Qt Quick asks for its interface as soon as the
    // Accessible attached object is made, which may be before the echo mode is set).
    for (const QMetaObject *type = object->metaObject(); type; type = type->superClass()) {
        if (qstrncmp(type->className(), "LumoraPasswordField", 19) == 0)
            return true;
    }
    // TextInput.Normal is 0; Password, NoEcho and PasswordEchoOnEdit all hide the text.
    return object->property("echoMode").toInt() != 0;
}

// Undoes, on a password field's Accessible attached object, two marks that Qt Quick puts (again)
// on it when assistive technology comes or the echo mode changes: the editable text role, under
// which Qt Quick sends each typed character in clear as a text change of the field, and the
// password edit mark, under which it hides the name the screen gave ("Password") from everyone
// (the automation driver too). The field's interface below reports both itself.
class PasswordFieldGuard : public QObject
{
    Q_OBJECT

public:
    explicit PasswordFieldGuard(QObject *attached) : QObject(attached)
    {
        connect(attached, SIGNAL(roleChanged()), this, SLOT(restore()));
        connect(attached, SIGNAL(passwordEditChanged(bool)), this, SLOT(restore()));
        restore();
    }

    static void guard(QQuickItem *field)
    {
        QObject *attached = attachedTo(field);
        if (attached && !attached->findChild<PasswordFieldGuard *>(QString(), Qt::FindDirectChildrenOnly))
            new PasswordFieldGuard(attached);
    }

private Q_SLOTS:
    void restore()
    {
        QObject *attached = parent();
        if (attached->property("role").toInt() == QAccessible::EditableText)
            attached->setProperty("role", int(QAccessible::Client));
        if (attached->property("passwordEdit").toBool())
            attached->setProperty("passwordEdit", false);
    }
};

class AccessibleControl : public QAccessibleObject, public QAccessibleActionInterface, public QAccessibleTextInterface
{
public:
    explicit AccessibleControl(QQuickItem *item) : QAccessibleObject(item), _password(isPasswordField(item))
    {
        if (_password)
            PasswordFieldGuard::guard(item);
    }

    [[nodiscard]] QQuickItem *item() const { return static_cast<QQuickItem *>(object()); }

    [[nodiscard]] QWindow *window() const override { return item()->window(); }

    [[nodiscard]] QAccessibleInterface *parent() const override
    {
        // The nearest ancestor in the tree (Qt Quick leaves out the items without accessible
        // content); the window stands for its content item, which is no part of the tree.
        QQuickWindow *window = item()->window();
        for (QQuickItem *parent = item()->parentItem(); parent; parent = parent->parentItem()) {
            if (window && parent == window->contentItem())
                break;
            if (QAccessibleInterface *interface = QAccessible::queryAccessibleInterface(parent))
                return interface;
        }
        return window ? QAccessible::queryAccessibleInterface(window) : nullptr;
    }
    [[nodiscard]] QAccessibleInterface *child(int) const override { return nullptr; }
    [[nodiscard]] int childCount() const override { return 0; }
    [[nodiscard]] int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    [[nodiscard]] QAccessibleInterface *childAt(int, int) const override { return nullptr; }

    [[nodiscard]] QString text(QAccessible::Text type) const override
    {
        QObject *attached = attachedTo(item());
        if (!attached)
            return QString();
        switch (type) {
        case QAccessible::Name:
            return attached->property("name").toString();
        case QAccessible::Description:
            return attached->property("description").toString();
        default:
            return QString();
        }
    }

    [[nodiscard]] QAccessible::Role role() const override
    {
        if (_password)
            return QAccessible::EditableText;
        if (QObject *attached = attachedTo(item())) {
            bool ok = false;
            const int role = attached->property("role").toInt(&ok);
            if (ok && role != QAccessible::NoRole)
                return static_cast<QAccessible::Role>(role);
        }
        return QAccessible::Button;
    }

    [[nodiscard]] QAccessible::State state() const override
    {
        QQuickItem *const it = item();
        QAccessible::State state;
        const QQuickWindow *window = it->window();
        if (!window || !window->isVisible() || !it->isVisible() || qFuzzyIsNull(it->opacity()))
            state.invisible = true;
        if (!it->isEnabled()) {
            state.disabled = true;
        } else {
            state.focusable = _password || it->activeFocusOnTab() ||
                              (it->property("focusPolicy").toInt() & Qt::TabFocus) != 0;
        }
        state.focused = it->hasActiveFocus();
        if (_password) {
            state.editable = true;
            state.passwordEdit = true;
            return state;
        }
        const QAccessible::Role r = role();
        QObject *attached = attachedTo(it);
        const bool toggles = r == QAccessible::RadioButton || r == QAccessible::CheckBox ||
                             it->property("checkable").toBool() ||
                             (attached && attached->property("checkable").toBool());
        if (toggles) {
            state.checkable = true;
            state.checked = it->property("checked").toBool() || (attached && attached->property("checked").toBool());
        }
        state.pressed = it->property("down").toBool();
        return state;
    }

    [[nodiscard]] QRect rect() const override
    {
        QQuickItem *const it = item();
        QQuickWindow *window = it->window();
        if (!window || !it->isVisible() || qFuzzyIsNull(it->opacity()))
            return QRect();
        const QPointF topLeft = it->mapToScene(QPointF(0, 0));
        return QRect(window->mapToGlobal(topLeft.toPoint()), QSize(int(it->width()), int(it->height())));
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface *>(this);
        if (type == QAccessible::TextInterface && _password)
            return static_cast<QAccessibleTextInterface *>(this);
        return QAccessibleObject::interface_cast(type);
    }

    // Actions: buttons are pressed as a click would; everything can take the focus.
    [[nodiscard]] QStringList actionNames() const override
    {
        QStringList actions;
        if (!_password && item()->isEnabled())
            actions.append(pressAction());
        if (state().focusable)
            actions.append(setFocusAction());
        return actions;
    }
    void doAction(const QString &action) override
    {
        QQuickItem *const it = item();
        if (!it->isEnabled())
            return;
        if (action == setFocusAction())
            it->forceActiveFocus(Qt::OtherFocusReason);
        else if (action == pressAction() && !_password)
            press(it);
    }
    [[nodiscard]] QStringList keyBindingsForAction(const QString &) const override { return {}; }

    // Text of a password field: none. Its length, its characters and its selection stay in the
    // field; the cursor is at the start of nothing.
    void selection(int, int *startOffset, int *endOffset) const override { *startOffset = *endOffset = 0; }
    [[nodiscard]] int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    [[nodiscard]] int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    [[nodiscard]] QString text(int, int) const override { return QString(); }
    [[nodiscard]] int characterCount() const override { return 0; }
    [[nodiscard]] QRect characterRect(int) const override { return QRect(); }
    [[nodiscard]] int offsetAtPoint(const QPoint &) const override { return -1; }
    void scrollToSubstring(int, int) override {}
    [[nodiscard]] QString attributes(int, int *startOffset, int *endOffset) const override
    {
        *startOffset = *endOffset = 0;
        return QString();
    }

private:
    // As Qt Quick presses a button for assistive technology; a button without that entry is
    // clicked.
    static void press(QQuickItem *button)
    {
        if (button->metaObject()->indexOfMethod("accessiblePressAction()") >= 0)
            QMetaObject::invokeMethod(button, "accessiblePressAction");
        else
            QMetaObject::invokeMethod(button, "clicked");
    }

    bool _password;
};

QAccessibleInterface *accessibleControl(const QString &, QObject *object)
{
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item)
        return nullptr;
    if (item->inherits("QQuickAbstractButton") || isPasswordField(item))
        return new AccessibleControl(item);
    return nullptr;
}

// When assistive technology comes, the password fields already on screen get their interface
// (and so their guard) at once, before anybody reads them; fields made later get theirs as Qt
// Quick announces them.
class PasswordFieldsOnActivation : public QAccessible::ActivationObserver
{
public:
    void accessibilityActiveChanged(bool active) override
    {
        if (!active)
            return;
        for (QWindow *window : QGuiApplication::topLevelWindows()) {
            auto *quick = qobject_cast<QQuickWindow *>(window);
            if (!quick)
                continue;
            for (QQuickItem *field : quick->contentItem()->findChildren<QQuickItem *>()) {
                if (isPasswordField(field))
                    PasswordFieldGuard::guard(field);
            }
        }
    }
};

} // namespace

void installAccessibleControls(QQmlEngine &engine)
{
    static PasswordFieldsOnActivation observer;
    QAccessible::installActivationObserver(&observer);
    // Importing QtQuick installs Qt Quick's factory; this one goes after it and is asked first.
    QQmlComponent quick(&engine);
    quick.setData("import QtQuick\nItem {}\n", QUrl(u"qrc:/scoriva/accessible_controls.qml"_s));
    QAccessible::removeFactory(&accessibleControl);
    QAccessible::installFactory(&accessibleControl);
}

} // namespace scoriva

#include "accessible_controls.moc"
