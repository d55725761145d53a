// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A card of the home screen rendered offscreen in a window of its own, with the program's theme,
// style and fonts, found and pressed the way a keyboard user or an assistive technology would:
// controls by their accessible names, pressed with Space after Tab-like focus.
#pragma once

#include "automation/quick_items.h"
#include "common/wait_until.h"
#include "theme/lumora_theme.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>
#include <stdexcept>

namespace scoriva::test {

// Once per test program, before the first card.
inline void prepareQuick()
{
    LumoraTheme::installFonts();
    QQuickStyle::setStyle(QStringLiteral("Material"));
}

class CardHost
{
public:
    // `cardQml` is the card's element with its bindings to the window's properties `probe`,
    // `controller` and `debuggerMode`, for example "BluetoothProbeCard { probe: window.probe }".
    CardHost(const QString &cardQml, const QVariantMap &properties)
    {
        QByteArray cardText = cardQml.toUtf8();
        cardText.insert(cardText.indexOf('{') + 1,
                        "\n   id: card\n   x: 24\n   y: 24\n   width: 600\n");
        const QByteArray source =
            "import QtQuick\nimport QtQuick.Controls.Material\nimport Scoriva.App\n"
            "ApplicationWindow {\n id: window\n width: 700\n height: 1400\n visible: true\n"
            " color: LumoraTheme.colors.background\n font: LumoraTheme.bodyMedium.font\n"
            " Material.theme: LumoraTheme.dark ? Material.Dark : Material.Light\n"
            " Material.accent: LumoraTheme.colors.primary\n"
            " property var probe\n property var controller\n property bool debuggerMode\n"
            " property alias card: card\n"
            " Flickable {\n  anchors.fill: parent\n  contentHeight: card.height + 48\n" +
            cardText +
            "\n }\n}\n";
        // Where the program's QML module lives (a default import path only from Qt 6.5 on).
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        component.setData(source, QUrl(QStringLiteral("qrc:/test/CardHost.qml")));
        if (component.isError())
            throw std::runtime_error(component.errorString().toStdString());
        object.reset(component.createWithInitialProperties(properties));
        if (!object)
            throw std::runtime_error(component.errorString().toStdString());
        window = qobject_cast<QQuickWindow *>(object.get());
        card = object->property("card").value<QQuickItem *>();
        if (!window || !card)
            throw std::runtime_error("the card did not load");
        window->requestActivate();
        if (!QTest::qWaitForWindowExposed(window))
            throw std::runtime_error("the window was not shown");
    }

    ~CardHost()
    {
        object.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Lets bindings, layouts and the scene graph catch up.
    void settle()
    {
        QCoreApplication::processEvents();
        QQuickItem *root = window->contentItem();
        root->polish();
        window->grabWindow(); // renders a frame, so that the lists and layouts are complete
        QCoreApplication::processEvents();
    }

    // The item below the card whose accessible name is `name` (a control), or nullptr.
    [[nodiscard]] QQuickItem *control(const QString &name) const
    {
        return findItem(card, [&name](QQuickItem *item) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
            return accessible && accessible->text(QAccessible::Name) == name &&
                   item->metaObject()->indexOfProperty("checkable") >= 0;
        });
    }
    [[nodiscard]] QQuickItem *dropDown(const QString &name) const
    {
        return findItem(card, [&name](QQuickItem *item) {
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(item);
            return accessible && accessible->text(QAccessible::Name) == name &&
                   item->metaObject()->indexOfProperty("currentIndex") >= 0;
        });
    }
    // The item below the card with this object name, or nullptr.
    [[nodiscard]] QQuickItem *named(const QString &objectName) const
    {
        return itemWithObjectName(card, objectName);
    }
    [[nodiscard]] QList<QQuickItem *> allNamed(const QString &objectName) const
    {
        return itemsWithObjectName(card, objectName);
    }
    // Whether the named item is there and shown (with all its parents).
    [[nodiscard]] bool shows(const QString &objectName) const
    {
        QQuickItem *item = named(objectName);
        return item && item->isVisible();
    }
    [[nodiscard]] QString text(const QString &objectName) const
    {
        QQuickItem *item = named(objectName);
        return item ? item->property("text").toString() : QString();
    }

    // Gives the control keyboard focus as Tab does and presses Space.
    void press(QQuickItem *item)
    {
        if (!item)
            throw std::runtime_error("no such control");
        item->forceActiveFocus(Qt::TabFocusReason);
        QTest::keyClick(window, Qt::Key_Space);
        QCoreApplication::processEvents();
    }
    void press(const QString &name) { press(control(name)); }

    // The accessible names of the controls Tab visits from the first one, in order, once
    // round the window.
    [[nodiscard]] QStringList tabOrder()
    {
        QStringList names;
        window->contentItem()->forceActiveFocus();
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(window, Qt::Key_Tab);
            QQuickItem *focused = window->activeFocusItem();
            if (!focused)
                break;
            QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(focused);
            const QString name = accessible ? accessible->text(QAccessible::Name) : QString();
            if (!names.isEmpty() && names.constFirst() == name)
                break;
            names << name;
        }
        return names;
    }

    QQmlEngine engine;
    std::unique_ptr<QObject> object;
    QQuickWindow *window = nullptr;
    QQuickItem *card = nullptr;

};

} // namespace scoriva::test
