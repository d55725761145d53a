// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The in-process method-channel hub: both directions, the four reply kinds, handler ownership.
#include "common/await_task.h"
#include "core/channel/method_channel.h"
#include "core/channel/method_channel_errors.h"

#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::awaitTask;

class MethodChannelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each end's handler answers calls from the other end of the same name. The application's
    // invokeMethod reaches the native handler, and native.send reaches the application's handler
    // with its arguments.
    void callsReachTheOtherEnd()
    {
        MethodChannelHub hub;
        MethodChannel app(hub, u"a/b"_s, ChannelEnd::Application);
        MethodChannel native(hub, u"a/b"_s, ChannelEnd::Native);
        QStringList seenByNative;
        QStringList seenByApp;
        native.setMethodCallHandler([&](const MethodCall &call) {
            seenByNative << call.method;
            return MethodReply::success(QVariantMap{{u"status"_s, u"stopped"_s}});
        });
        app.setMethodCallHandler([&](const MethodCall &call) {
            seenByApp << call.method + u':' + call.arguments.toMap().value(u"type"_s).toString();
            return MethodReply::success();
        });
        // awaitTask runs the task to completion and returns the success value, here the native
        // handler's map.
        const QVariant reply = awaitTask(app.invokeMethod(u"state"_s));
        QCOMPARE(reply.toMap().value(u"status"_s), QVariant(u"stopped"_s));
        native.send(u"event"_s, QVariantMap{{u"type"_s, u"data"_s}});
        QCOMPARE(seenByNative, QStringList{u"state"_s});
        QCOMPARE(seenByApp, QStringList{u"event:data"_s});
        // Another channel's name reaches nobody.
        MethodChannel other(hub, u"a/c"_s, ChannelEnd::Application);
        // invokeMethodForReply returns the MethodReply directly instead of throwing, so a name
        // with no native end shows up as the NoHandler kind.
        QCOMPARE(other.invokeMethodForReply(u"state"_s).kind(), MethodReply::Kind::NoHandler);
    }

    void replyKinds()
    {
        MethodChannelHub hub;
        MethodChannel app(hub, u"x"_s, ChannelEnd::Application);
        MethodChannel native(hub, u"x"_s, ChannelEnd::Native);

        // With no native handler, invokeMethod throws MissingChannelHandlerError with noHandler()
        // true, and the description names both the method and the channel.
        try {
            awaitTask(app.invokeMethod(u"state"_s));
            QFAIL("no handler must fail");
        } catch (const MissingChannelHandlerError &failure) {
            QVERIFY(failure.noHandler());
            QCOMPARE(failure.description(),
                     u"No implementation found for method state on channel x."_s);
        }

        native.setMethodCallHandler([](const MethodCall &call) {
            if (call.method == u"fail")
                return MethodReply::error(u"E1"_s, u"It broke."_s, 5);
            if (call.method == u"failQuietly")
                return MethodReply::error(u"E2"_s);
            // A notImplemented reply throws the same exception type but with noHandler() false,
            // which tells it apart from a missing handler.
            return MethodReply::notImplemented();
        });
        try {
            awaitTask(app.invokeMethod(u"other"_s));
            QFAIL("not implemented must fail");
        } catch (const MissingChannelHandlerError &failure) {
            QVERIFY(!failure.noHandler());
        }
        try {
            awaitTask(app.invokeMethod(u"fail"_s));
            QFAIL("an error reply must fail");
        } catch (const MethodChannelError &failure) {
            QCOMPARE(failure.code(), u"E1"_s);
            QCOMPARE(failure.message(), std::optional<QString>(u"It broke."_s));
            // With a message, the description is that message. Without one, it falls back to a
            // text that holds the code, as the failQuietly case shows.
            QCOMPARE(failure.description(), u"It broke."_s);
        }
        try {
            awaitTask(app.invokeMethod(u"failQuietly"_s));
            QFAIL("an error reply must fail");
        } catch (const MethodChannelError &failure) {
            QVERIFY(!failure.message());
            QCOMPARE(failure.description(), u"Channel call failed (E2)."_s);
        }
        // The reply form, unlike the thrown error, gives access to the details argument, 5 here.
        const MethodReply reply = app.invokeMethodForReply(u"fail"_s);
        QCOMPARE(reply.errorDetails(), QVariant(5));
    }

    // Arguments cross as copies. Changing the sender's map after send leaves what the handler
    // received alone, and the handler's insert does not reach the sender's map.
    void eachEndHasItsOwnCopy()
    {
        MethodChannelHub hub;
        MethodChannel app(hub, u"x"_s, ChannelEnd::Application);
        MethodChannel native(hub, u"x"_s, ChannelEnd::Native);
        QVariantMap received;
        app.setMethodCallHandler([&](const MethodCall &call) {
            received = call.arguments.toMap();
            received.insert(u"seen"_s, true);
            return MethodReply::success();
        });
        QVariantMap sent{{u"payload"_s, u"BTR1"_s}};
        native.send(u"event"_s, sent);
        sent.insert(u"payload"_s, u"changed"_s);
        QCOMPARE(received.value(u"payload"_s), QVariant(u"BTR1"_s));
        QVERIFY(!sent.contains(u"seen"_s));
    }

    // Installing a handler on a second channel object with the same name and end replaces the
    // first. Clearing or destroying the first then leaves it in place; only the second's own clear
    // removes it.
    void handlersBelongToTheirChannelObject()
    {
        MethodChannelHub hub;
        MethodChannel native(hub, u"x"_s, ChannelEnd::Native);
        auto first = std::make_unique<MethodChannel>(hub, u"x"_s, ChannelEnd::Application);
        first->setMethodCallHandler([](const MethodCall &) { return MethodReply::success(1); });
        MethodChannel second(hub, u"x"_s, ChannelEnd::Application);
        second.setMethodCallHandler([](const MethodCall &) { return MethodReply::success(2); });
        // The first object no longer owns the installed handler: clearing or destroying it
        // leaves the second one's in place.
        first->clearMethodCallHandler();
        first.reset();
        QCOMPARE(native.invokeMethodForReply(u"m"_s).value(), QVariant(2));
        second.clearMethodCallHandler();
        QCOMPARE(native.invokeMethodForReply(u"m"_s).kind(), MethodReply::Kind::NoHandler);
    }

    // The handler clears itself while running. That call still returns its reply, and only the
    // next call finds no handler.
    void handlerMayRemoveItselfWhileRunning()
    {
        MethodChannelHub hub;
        MethodChannel native(hub, u"x"_s, ChannelEnd::Native);
        MethodChannel app(hub, u"x"_s, ChannelEnd::Application);
        app.setMethodCallHandler([&](const MethodCall &) {
            app.clearMethodCallHandler();
            return MethodReply::success(u"done"_s);
        });
        QCOMPARE(native.invokeMethodForReply(u"m"_s).value(), QVariant(u"done"_s));
        QCOMPARE(native.invokeMethodForReply(u"m"_s).kind(), MethodReply::Kind::NoHandler);
    }

    // Once the hub is destroyed, the channel acts as unconnected: calls answer NoHandler and send
    // returns without failing.
    void channelOutlivingItsHub()
    {
        auto hub = std::make_unique<MethodChannelHub>();
        MethodChannel app(*hub, u"x"_s, ChannelEnd::Application);
        app.setMethodCallHandler([](const MethodCall &) { return MethodReply::success(); });
        hub.reset();
        QCOMPARE(app.invokeMethodForReply(u"m"_s).kind(), MethodReply::Kind::NoHandler);
        app.send(u"m"_s);
    }
};

QTEST_GUILESS_MAIN(MethodChannelTest)
#include "method_channel_test.moc"
