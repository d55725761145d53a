// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluez_characteristic_linux.h"

#include "bluez_calls_linux.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace scoriva::bluetooth {

namespace {

// One of these is shared by the request, the deferral and the args made for a single WriteValue
// call. It holds the message to answer, the connection to answer on and the joined bytes. The
// mutex and `answered` let exactly one reply out, whichever path answers first: Respond, Complete,
// or deliverWrite when no handler is listening.
struct BluezWriteState
{
    BluezWriteState(QDBusMessage m, QDBusConnection c, std::vector<std::uint8_t> v)
        : message(std::move(m)), connection(std::move(c)), value(std::move(v))
    {
    }

    // Sends the answer once, when bluetoothd waits for one.
    void answer(const QDBusMessage &reply)
    {
        std::lock_guard lock(mutex);
        // A later answer finds `answered` set and does nothing. So a handler that calls Respond
        // and then Complete still ends with the success reply.
        if (answered || !message.isReplyRequired())
            return;
        answered = true;
        connection.send(reply);
    }

    QDBusMessage message;
    QDBusConnection connection;
    std::vector<std::uint8_t> value;
    std::mutex mutex;
    bool answered = false;
};

class BluezWriteRequest : public GattWriteRequest
{
public:
    explicit BluezWriteRequest(std::shared_ptr<BluezWriteState> state) : state_(std::move(state)) {}
    // Returns a copy of the bytes on each call.
    std::vector<std::uint8_t> ReadValue() override { return state_->value; }
    // bluetoothd waits for an answer only where the characteristic allows no write without
    // response; it never says which kind the phone used.
    bool RequiresResponse() override { return state_->message.isReplyRequired(); }
    void Respond() override { state_->answer(state_->message.createReply()); }

private:
    std::shared_ptr<BluezWriteState> state_;
};

// Complete sends an error. It goes out only if nothing answered before it, so a deferral completed
// without Respond ends in a refusal.
class BluezDeferral : public GattDeferral
{
public:
    explicit BluezDeferral(std::shared_ptr<BluezWriteState> state) : state_(std::move(state)) {}
    // A write completed without an answer is refused.
    void Complete() override
    {
        state_->answer(state_->message.createErrorReply(errorFailed, u"The write was not accepted."_s));
    }

private:
    std::shared_ptr<BluezWriteState> state_;
};

class BluezWriteArgs : public GattWriteRequestedArgs
{
public:
    explicit BluezWriteArgs(std::shared_ptr<BluezWriteState> state) : state_(std::move(state)) {}
    std::shared_ptr<GattDeferral> GetDeferral() override
    {
        // Each call makes a new deferral over the same state, so every deferral shares the single
        // answer.
        return std::make_shared<BluezDeferral>(state_);
    }
    void GetRequestAsync(GattCompletion<std::shared_ptr<GattWriteRequest>> done) override
    {
        // `done` runs at once, before this returns, with no error.
        done(std::make_shared<BluezWriteRequest>(state_), nullptr);
    }

private:
    std::shared_ptr<BluezWriteState> state_;
};

} // namespace

GattEventToken BluezCharacteristic::AddWriteRequested(WriteRequestedHandler handler)
{
    std::lock_guard lock(mutex_);
    // The pre-increment makes the first token 1, and tokens are not reused after removal.
    handlers_.emplace(++nextToken_, std::move(handler));
    return nextToken_;
}

void BluezCharacteristic::RemoveWriteRequested(GattEventToken token)
{
    std::lock_guard lock(mutex_);
    // Erasing a token that is not there does nothing.
    handlers_.erase(token);
}

void BluezCharacteristic::deliverWrite(const QDBusMessage &message, const QDBusConnection &connection)
{
    // Argument 0 is the value and argument 1 the options. A missing "offset" reads as 0, so the
    // write is taken as a fresh value.
    QByteArray bytes = message.arguments().value(0).toByteArray();
    const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().value(1));
    const qsizetype offset = qsizetype(options.value(u"offset"_s).toUInt());
    // Writes that carry no "device" option all share one entry in lastWrites_.
    const QString device = qdbus_cast<QDBusObjectPath>(options.value(u"device"_s)).path();
    {
        std::lock_guard lock(mutex_);
        QByteArray &last = lastWrites_[device];
        // A later piece of a long write: the payload is the whole value written so far. A
        // piece that fits no earlier bytes is forwarded as it is.
        if (offset > 0 && offset <= last.size())
            bytes = last.left(offset) + bytes;
        // The result is stored in every case, so the next piece joins onto it. Example: last holds
        // 10 bytes ABCDEFGHIJ and a piece xyz arrives at offset 4, giving ABCDxyz (7 bytes). At
        // offset 12, past the 10 stored bytes, xyz is forwarded alone and replaces the entry.
        last = bytes;
    }
    auto state = std::make_shared<BluezWriteState>(
        message, connection, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    std::vector<WriteRequestedHandler> handlers;
    {
        // Handlers are copied under the lock and called after it is released. A handler can then
        // call Add or RemoveWriteRequested without locking the non-recursive mutex_ twice.
        std::lock_guard lock(mutex_);
        for (const auto &[token, handler] : handlers_)
            handlers.push_back(handler);
    }
    if (handlers.empty()) {
        state->answer(message.createErrorReply(errorFailed, u"The scoreboard is not listening."_s));
        return;
    }
    // Every handler gets its own args over the same state, so only the first answer reaches
    // bluetoothd.
    for (const auto &handler : handlers)
        handler(std::make_shared<BluezWriteArgs>(state));
}

} // namespace scoriva::bluetooth
