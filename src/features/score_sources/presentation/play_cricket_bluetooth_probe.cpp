// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "play_cricket_bluetooth_probe.h"

#include "core/errors.h"
#include "core/run_detached.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

Q_LOGGING_CATEGORY(lcProbe, "scoriva.bluetooth.probe")

// What a call on the capture leaves: the state it returns, or for a failure of the capture the
// error state in the capture's words (`fallback` when it has none).
template <typename Call>
BluetoothCaptureState stateAfter(Call call, const QString &fallback)
{
    // Only BluetoothCaptureError becomes a state; any other exception leaves this function for the
    // caller.
    try {
        return call();
    } catch (const BluetoothCaptureError &failure) {
        return {BluetoothCaptureStatus::Error, failure.message().value_or(fallback)};
    }
}

} // namespace

// Shows "stopped" until initialize reads the capture; the log has this probe as its Qt parent.
PlayCricketBluetoothProbe::PlayCricketBluetoothProbe(BluetoothCapture *capture, QObject *parent)
    : QObject(parent),
      _capture(capture),
      _state{BluetoothCaptureStatus::Stopped, captureDetail::off},
      _log(new BluetoothMessageLog(this))
{
}

PlayCricketBluetoothProbe::~PlayCricketBluetoothProbe()
{
    // A capture still listening or starting is stopped as the probe goes.
    dispose();
}

bool PlayCricketBluetoothProbe::listening() const
{
    return _state.status == BluetoothCaptureStatus::Listening;
}

QCoro::Task<> PlayCricketBluetoothProbe::initialize()
{
    if (_disposed)
        co_return;
    if (!_capture) {
        _state = {BluetoothCaptureStatus::Unavailable, captureDetail::unavailable};
        _notify();
        co_return;
    }
    // Guards against connecting twice when initialize runs again, which would log and count each
    // message twice.
    if (!_following) {
        _following = true;
        connect(_capture, &BluetoothCapture::statusChanged, this,
                &PlayCricketBluetoothProbe::_onStatusChanged);
        connect(_capture, &BluetoothCapture::messageReceived, this,
                &PlayCricketBluetoothProbe::_onMessageReceived);
    }
    // A failure to read the state leaves "error" with the capture's message, or stateUnreadable
    // when it gives none.
    _state = stateAfter([this] { return _capture->state(); }, captureDetail::stateUnreadable);
    _notify();
}

QCoro::Task<> PlayCricketBluetoothProbe::start()
{
    if (_disposed)
        co_return;
    // Turns null if the probe is destroyed while the capture's start runs, so no member is touched
    // afterwards.
    QPointer<PlayCricketBluetoothProbe> self(this);
    _busy = true;
    _notify();
    // The failure is held until busy is cleared and listeners told; if the probe went or was
    // disposed meanwhile, nothing is touched and the held failure is not rethrown.
    std::exception_ptr passedOn;
    try {
        // Thrown to be caught below and passed on only after busy is cleared.
        if (!_capture)
            throw BluetoothCaptureUnavailableError();
        const BluetoothCaptureState state =
            stateAfter([this] { return _capture->start(); }, captureDetail::startFailed);
        // The capture may have told something that ended the probe meanwhile.
        if (!self || _disposed)
            co_return;
        _state = state;
    } catch (...) {
        passedOn = std::current_exception();
    }
    if (!self || _disposed)
        co_return;
    _busy = false;
    _notify();
    if (passedOn)
        std::rethrow_exception(passedOn);
}

QCoro::Task<> PlayCricketBluetoothProbe::stop()
{
    // Unavailable is the state initialize sets with no capture; a capture that went later, with
    // another status, throws below instead.
    if (_disposed || _state.status == BluetoothCaptureStatus::Unavailable)
        co_return;
    if (!_capture)
        throw BluetoothCaptureUnavailableError();
    QPointer<PlayCricketBluetoothProbe> self(this);
    const BluetoothCaptureState state = stateAfter([this] { return _capture->stop(); }, captureDetail::stopFailed);
    if (!self || _disposed)
        co_return;
    _state = state;
    _notify();
}

void PlayCricketBluetoothProbe::requestStart()
{
    // Failures are logged under lcProbe with this label instead of reaching the screen.
    runDetached(start(), lcProbe, u"Bluetooth capture start"_s);
}

void PlayCricketBluetoothProbe::requestStop()
{
    runDetached(stop(), lcProbe, u"Bluetooth capture stop"_s);
}

void PlayCricketBluetoothProbe::clear()
{
    if (_disposed)
        return;
    // Leaves _state untouched, so a listening capture keeps its status and goes on adding
    // messages.
    _log->clear();
    _score.clear();
    _notify();
}

void PlayCricketBluetoothProbe::dispose()
{
    // Repeat calls do nothing.
    if (_disposed)
        return;
    _disposed = true;
    if (_capture) {
        // Cut first, so the status the stop causes is not applied to a disposed probe.
        disconnect(_capture, nullptr, this, nullptr);
        // Only a capture that is listening or starting is stopped; its returned state is dropped,
        // and only std::exception failures are caught.
        if (_state.status == BluetoothCaptureStatus::Listening ||
            _state.status == BluetoothCaptureStatus::Starting) {
            // Stopped without waiting for or reading the outcome.
            try {
                (void)_capture->stop();
            } catch (const std::exception &failure) {
                qCWarning(lcProbe).noquote()
                    << "Stopping the Bluetooth capture failed:" << failureDescription(failure);
            }
        }
    }
    // Removes every receiver of changed; _notify also checks _disposed, so nothing is emitted
    // later.
    disconnect(this, &PlayCricketBluetoothProbe::changed, nullptr, nullptr);
}

QVariantMap PlayCricketBluetoothProbe::snapshotMap() const
{
    // Computed afresh on each call; no snapshot gives an empty map.
    const PcsScoreSnapshotPtr snapshot = _score.snapshot();
    if (!snapshot)
        return {};
    QVariantMap map = snapshot->toJsonObject().toVariantMap();
    // insert replaces any "score" or "oversLabel" key the JSON form already had.
    map.insert(u"score"_s, snapshot->score());
    map.insert(u"oversLabel"_s, snapshot->oversLabel());
    return map;
}

void PlayCricketBluetoothProbe::_onStatusChanged(const BluetoothCaptureState &state)
{
    if (_disposed)
        return;
    _state = state;
    _notify();
}

void PlayCricketBluetoothProbe::_onMessageReceived(const BluetoothCaptureMessage &message)
{
    if (_disposed)
        return;
    // A message with no valid time is stamped with the current local time.
    const QDateTime receivedAt = message.receivedAt.isValid() ? message.receivedAt.toLocalTime()
                                                              : QDateTime::currentDateTime();
    _log->prepend(BluetoothScoreboardMessage(message.payload, receivedAt));
    // Every payload goes to the accumulator, which ignores what it cannot use; the log keeps all.
    _score.add(message.payload);
    // Any message sets "listening" with "receiving" detail, whatever status was reported before.
    _state = {BluetoothCaptureStatus::Listening, captureDetail::receiving};
    _notify();
}

void PlayCricketBluetoothProbe::_notify()
{
    if (!_disposed)
        Q_EMIT changed();
}

} // namespace scoriva
