// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluetooth_scoreboard_receiver.h"

#include "detached_sequence.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

#include <deque>
#include <mutex>
#include <optional>
#include <variant>

using namespace Qt::StringLiterals;

namespace scoriva {

using namespace bluetooth;

namespace {

Q_LOGGING_CATEGORY(lcReceiver, "scoriva.bluetooth.receiver")

constexpr auto statusStopped = BluetoothCaptureStatus::Stopped;
constexpr auto statusStarting = BluetoothCaptureStatus::Starting;
constexpr auto statusListening = BluetoothCaptureStatus::Listening;
constexpr auto statusError = BluetoothCaptureStatus::Error;

const QString detailStartFailed = u"The Bluetooth scoreboard service failed to start."_s;
const QString detailReadFailed = u"A Bluetooth message could not be read."_s;

// The texts that name the platform's Bluetooth stack: Windows there, "the system" elsewhere.
#ifdef Q_OS_WIN
#define SCORIVA_PLATFORM_SUBJECT "Windows"
#define SCORIVA_PLATFORM_OBJECT "Windows"
#else
#define SCORIVA_PLATFORM_SUBJECT "The system"
#define SCORIVA_PLATFORM_OBJECT "the system"
#endif
const QString detailWaitingToAdvertise =
    QStringLiteral("Waiting for " SCORIVA_PLATFORM_OBJECT " to advertise the Bluetooth service.");
const QString detailServiceRefused =
    QStringLiteral(SCORIVA_PLATFORM_SUBJECT " could not create the Bluetooth service.");
const QString detailCharacteristicRefused =
    QStringLiteral(SCORIVA_PLATFORM_SUBJECT " could not create the scoreboard receive channel.");
const QString detailAdvertisingAborted = QStringLiteral(
    SCORIVA_PLATFORM_SUBJECT " could not advertise the scoreboard service. Check that Bluetooth is "
                             "on and the adapter supports Bluetooth LE peripheral mode.");
const QString detailAdvertisingStopped =
    QStringLiteral(SCORIVA_PLATFORM_SUBJECT " stopped advertising the Bluetooth service.");

class NoticeEvent : public QEvent
{
public:
    NoticeEvent() : QEvent(BluetoothScoreboardReceiver::eventNoticeType()) {}
};

QString platformMessage(const GattPlatformError &failure)
{
    return QString::fromUtf8(failure.what());
}

// One queued event: a status change or a message.
using CaptureEvent = std::variant<BluetoothCaptureState, BluetoothCaptureMessage>;

} // namespace

// ---- Core: the state shared with the background sequences ----------------------------------------

// Everything the backend's threads reach. Sequences and handlers hold the core (handlers only
// weakly), so none of them outlives the state it touches; the receiver object itself is touched
// only on the UI thread.
class BluetoothScoreboardReceiver::Core : public std::enable_shared_from_this<Core>
{
public:
    explicit Core(std::unique_ptr<GattServerBackend> backend) : backend_(std::move(backend)) {}

    // Each start and each stop opens a new generation; whatever an earlier generation's
    // sequences and handlers report afterwards is dropped, so a stop always wins over a start
    // still in progress and over late events of a released service.
    using Generation = std::uint64_t;

    struct HeldService
    {
        std::shared_ptr<GattServiceProvider> provider;
        std::shared_ptr<GattLocalCharacteristic> characteristic;
        GattEventToken writeRequestedToken = 0;
        GattEventToken advertisementStatusToken = 0;
        bool advertising = false;
    };

    void setNotice(std::function<void()> notice)
    {
        std::lock_guard lock(notice_mutex_);
        notice_ = std::move(notice);
    }

    void setClock(std::function<qint64()> clock) { clock_ = std::move(clock); }

    // Sets the status and queues its event in one step, so that the queued events always end
    // with the state the receiver is in. With a generation, nothing happens unless it is still
    // the current one; with `unlessStatus`, nothing happens while the status is that.
    // `startFailure` marks the error that ends a start sequence without a service.
    void SetStatus(BluetoothCaptureStatus status, const QString &detail,
                   std::optional<Generation> generation = std::nullopt,
                   std::optional<BluetoothCaptureStatus> unlessStatus = std::nullopt,
                   bool startFailure = false)
    {
        {
            std::lock_guard lock(mutex_);
            if (generation && *generation != generation_)
                return;
            if (unlessStatus && status_ == *unlessStatus)
                return;
            status_ = status;
            detail_ = detail;
            if (status != statusStarting)
                starting_ = false;
            start_failed_ = startFailure;
            pending_events_.push_back(BluetoothCaptureState{status, detail});
        }
        PostNotice();
    }

    // The error that ends a start sequence: no service was kept.
    void FailStart(const QString &detail, Generation generation)
    {
        SetStatus(statusError, detail, generation, std::nullopt, true);
    }

    // Queues an event (unless `generation` is no longer current) and posts one notice for it.
    void QueueEvent(CaptureEvent event, std::optional<Generation> generation = std::nullopt)
    {
        {
            std::lock_guard lock(mutex_);
            if (generation && *generation != generation_)
                return;
            pending_events_.push_back(std::move(event));
        }
        PostNotice();
    }

    std::deque<CaptureEvent> TakeEvents()
    {
        std::lock_guard lock(mutex_);
        std::deque<CaptureEvent> events;
        events.swap(pending_events_);
        return events;
    }

    BluetoothCaptureState State() const
    {
        std::lock_guard lock(mutex_);
        return {status_, detail_};
    }

    bool StartFailed() const
    {
        std::lock_guard lock(mutex_);
        return start_failed_;
    }

    void Start()
    {
        HeldService previous;
        Generation generation = 0;
        {
            std::lock_guard lock(mutex_);
            if (starting_ || status_ == statusListening)
                return;
            starting_ = true;
            start_failed_ = false;
            status_ = statusStarting;
            detail_ = captureDetail::starting;
            generation = ++generation_;
            previous = TakeHeldLocked();
        }
        // A start after an error first takes the service still held down properly.
        Release(previous);
        SetStatus(statusStarting, captureDetail::starting);
        StartServiceAsync(shared_from_this(), generation);
    }

    void Stop()
    {
        HeldService held;
        {
            std::lock_guard lock(mutex_);
            held = TakeHeldLocked();
            starting_ = false;
            start_failed_ = false;
            status_ = statusStopped;
            detail_ = captureDetail::off;
            ++generation_;
        }
        Release(held);
        // Also when nothing was running, and also when the platform failed to stop advertising:
        // every stop ends in one "stopped" event.
        SetStatus(statusStopped, captureDetail::off);
    }

    void OnAdvertisementStatusChanged(Generation generation,
                                      const std::shared_ptr<GattServiceProvider> &provider)
    {
        GattAdvertisementStatus status = GattAdvertisementStatus::Unknown;
        QString cause;
        try {
            status = provider->AdvertisementStatus();
            cause = QString::fromUtf8(provider->AdvertisementStatusDetail());
        } catch (const GattPlatformError &failure) {
            SetStatus(statusError, platformMessage(failure), generation);
            return;
        } catch (...) {
            status = GattAdvertisementStatus::Unknown;
        }
        // Where the platform names the cause (Bluetooth switched off, the adapter or the
        // system's Bluetooth service gone), the user reads that rather than the general text.
        const auto causeOr = [&cause](const QString &general) {
            return cause.isEmpty() ? general : cause;
        };
        switch (status) {
        case GattAdvertisementStatus::Created:
            return;
        case GattAdvertisementStatus::Started:
        case GattAdvertisementStatus::StartedWithoutAllAdvertisementData:
            SetStatus(statusListening, captureDetail::waitingForPhone, generation);
            return;
        case GattAdvertisementStatus::Aborted:
            SetStatus(statusError, causeOr(detailAdvertisingAborted), generation);
            return;
        case GattAdvertisementStatus::Stopped:
            SetStatus(statusError, causeOr(detailAdvertisingStopped), generation, statusStopped);
            return;
        case GattAdvertisementStatus::Unknown:
            break;
        }
        SetStatus(statusError, causeOr(detailAdvertisingStopped), generation);
    }

    void OnWriteRequested(Generation generation, std::shared_ptr<GattWriteRequestedArgs> args)
    {
        WriteSequence(shared_from_this(), generation, std::move(args));
    }

private:
    HeldService TakeHeldLocked()
    {
        HeldService held;
        held.provider = std::move(service_provider_);
        held.characteristic = std::move(characteristic_);
        held.writeRequestedToken = std::exchange(write_requested_token_, 0);
        held.advertisementStatusToken = std::exchange(advertisement_status_token_, 0);
        held.advertising = held.provider != nullptr;
        return held;
    }

    // Removes the handlers and stops advertising, outside the lock. Failures are logged: the
    // service is released either way.
    static void Release(HeldService &held)
    {
        try {
            if (held.characteristic && held.writeRequestedToken != 0)
                held.characteristic->RemoveWriteRequested(held.writeRequestedToken);
        } catch (const std::exception &failure) {
            qCWarning(lcReceiver) << "Removing the write handler failed:" << failure.what();
        }
        if (held.provider) {
            try {
                if (held.advertisementStatusToken != 0)
                    held.provider->RemoveAdvertisementStatusChanged(held.advertisementStatusToken);
                if (held.advertising)
                    held.provider->StopAdvertising();
            } catch (const std::exception &failure) {
                qCWarning(lcReceiver) << "Stopping the advertisement failed:" << failure.what();
            }
        }
        held = HeldService();
    }

    bool IsCurrent(Generation generation) const
    {
        std::lock_guard lock(mutex_);
        return generation == generation_;
    }

    void PostNotice()
    {
        std::lock_guard lock(notice_mutex_);
        if (notice_)
            notice_();
    }

    static DetachedSequence StartServiceAsync(std::shared_ptr<Core> self, Generation generation)
    {
        HeldService created;
        std::optional<QString> failure;
        try {
            const std::string serviceUuid = BluetoothScoreboardReceiver::serviceUuid;
            const GattServiceProviderResult serviceResult =
                co_await completion<GattServiceProviderResult>([&](auto done) {
                    self->backend_->CreateServiceProviderAsync(serviceUuid, std::move(done));
                });
            // A stop (or a newer start) came in meanwhile: drop what was created.
            if (!self->IsCurrent(generation))
                co_return;
            if (serviceResult.error != GattCreationStatus::Success ||
                !serviceResult.serviceProvider) {
                self->FailStart(detailServiceRefused, generation);
                co_return;
            }
            created.provider = serviceResult.serviceProvider;

            GattCharacteristicParameters parameters;
            parameters.write = true;
            parameters.writeWithoutResponse = true;
            parameters.plainWriteProtection = true;
            const std::string characteristicUuid = BluetoothScoreboardReceiver::characteristicUuid;
            const GattLocalCharacteristicResult characteristicResult =
                co_await completion<GattLocalCharacteristicResult>([&](auto done) {
                    created.provider->CreateCharacteristicAsync(characteristicUuid, parameters,
                                                                std::move(done));
                });
            if (!self->IsCurrent(generation))
                co_return;
            if (characteristicResult.error != GattCreationStatus::Success ||
                !characteristicResult.characteristic) {
                self->FailStart(detailCharacteristicRefused, generation);
                co_return;
            }
            created.characteristic = characteristicResult.characteristic;

            const std::weak_ptr<Core> weakSelf = self;
            created.writeRequestedToken = created.characteristic->AddWriteRequested(
                [weakSelf, generation](std::shared_ptr<GattWriteRequestedArgs> args) {
                    if (const auto core = weakSelf.lock())
                        core->OnWriteRequested(generation, std::move(args));
                });
            const std::weak_ptr<GattServiceProvider> weakProvider = created.provider;
            created.advertisementStatusToken = created.provider->AddAdvertisementStatusChanged(
                [weakSelf, weakProvider, generation] {
                    const auto core = weakSelf.lock();
                    const auto provider = weakProvider.lock();
                    if (core && provider)
                        core->OnAdvertisementStatusChanged(generation, provider);
                });

            GattAdvertisingParameters advertising;
            advertising.connectable = true;
            advertising.discoverable = true;
            created.advertising = true;
            created.provider->StartAdvertising(advertising);

            bool stored = false;
            {
                std::lock_guard lock(self->mutex_);
                if (generation == self->generation_) {
                    stored = true;
                    self->service_provider_ = created.provider;
                    self->characteristic_ = created.characteristic;
                    self->write_requested_token_ = created.writeRequestedToken;
                    self->advertisement_status_token_ = created.advertisementStatusToken;
                    // Shown by "state" only; no event is queued for it.
                    if (self->status_ == statusStarting)
                        self->detail_ = detailWaitingToAdvertise;
                }
            }
            if (!stored) {
                Release(created);
                co_return;
            }
            const auto provider = created.provider;
            created = HeldService();
            // Report a status that was reached before the handler was in place.
            self->OnAdvertisementStatusChanged(generation, provider);
            co_return;
        } catch (const GattPlatformError &error) {
            failure = platformMessage(error);
        } catch (...) {
            failure = detailStartFailed;
        }
        // Objects of a failed sequence are released, not stored.
        Release(created);
        self->FailStart(*failure, generation);
    }

    static DetachedSequence WriteSequence(std::shared_ptr<Core> self, Generation generation,
                                          std::shared_ptr<GattWriteRequestedArgs> args)
    {
        std::shared_ptr<GattDeferral> deferral;
        std::optional<QString> failure;
        try {
            deferral = args->GetDeferral();
            const std::shared_ptr<GattWriteRequest> request =
                co_await completion<std::shared_ptr<GattWriteRequest>>(
                    [&](auto done) { args->GetRequestAsync(std::move(done)); });
            if (request) {
                const std::vector<std::uint8_t> bytes = request->ReadValue();
                // The bytes as they are: one write is one payload. The payload is text read as
                // UTF-8, so bytes that are not UTF-8 arrive with replacement characters.
                const QString payload = QString::fromUtf8(
                    reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
                const qint64 receivedAtMs = self->clock_ ? self->clock_()
                                                         : QDateTime::currentMSecsSinceEpoch();
                const QDateTime receivedAt = QDateTime::fromMSecsSinceEpoch(receivedAtMs, Qt::UTC);
                // The payload is taken before the phone is answered, so that a failed answer
                // never loses it.
                self->QueueEvent(BluetoothCaptureMessage{payload, receivedAt}, generation);
                // Only a write with response has an answer to send (Play-Cricket Scorer writes
                // without response); the offset is not looked at.
                if (request->RequiresResponse())
                    request->Respond();
            }
        } catch (const GattPlatformError &error) {
            failure = platformMessage(error);
        } catch (...) {
            failure = detailReadFailed;
        }
        if (deferral) {
            try {
                deferral->Complete();
            } catch (const GattPlatformError &error) {
                if (!failure)
                    failure = platformMessage(error);
            } catch (...) {
                if (!failure)
                    failure = detailReadFailed;
            }
        }
        // The service keeps running after a failed write.
        if (failure)
            self->SetStatus(statusError, *failure, generation);
    }

    const std::unique_ptr<GattServerBackend> backend_;
    std::function<qint64()> clock_;

    mutable std::mutex mutex_; // guards every field below
    std::deque<CaptureEvent> pending_events_;
    BluetoothCaptureStatus status_ = statusStopped;
    QString detail_;
    bool starting_ = false;
    // The current status is the error that ended a start sequence without a service.
    bool start_failed_ = false;
    std::shared_ptr<GattServiceProvider> service_provider_;
    std::shared_ptr<GattLocalCharacteristic> characteristic_;
    GattEventToken write_requested_token_ = 0;
    GattEventToken advertisement_status_token_ = 0;
    Generation generation_ = 0;

    // The notice target is reached under a lock of its own, so that a background thread never
    // posts to it once the receiver has gone.
    std::mutex notice_mutex_;
    std::function<void()> notice_;
};

// ---- BluetoothScoreboardReceiver -----------------------------------------------------------------

QEvent::Type BluetoothScoreboardReceiver::eventNoticeType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::User + 41);
    return type;
}

BluetoothScoreboardReceiver::BluetoothScoreboardReceiver(std::unique_ptr<GattServerBackend> backend,
                                                         QObject *noticeTarget, QObject *parent)
    : BluetoothCapture(parent), core_(std::make_shared<Core>(std::move(backend)))
{
    QObject *target = noticeTarget ? noticeTarget : this;
    core_->setNotice([target] { QCoreApplication::postEvent(target, new NoticeEvent()); });
}

BluetoothScoreboardReceiver::~BluetoothScoreboardReceiver()
{
    core_->Stop();
    core_->setNotice(nullptr);
    // Sequences still waiting on the platform keep the core until they end; what they report
    // is dropped, since the stop above opened a new generation.
    core_.reset();
}

void BluetoothScoreboardReceiver::setClock(std::function<qint64()> clock)
{
    core_->setClock(std::move(clock));
}

BluetoothCaptureState BluetoothScoreboardReceiver::start()
{
    core_->Start();
    return core_->State();
}

BluetoothCaptureState BluetoothScoreboardReceiver::stop()
{
    core_->Stop();
    return core_->State();
}

BluetoothCaptureState BluetoothScoreboardReceiver::state() const
{
    return core_->State();
}

bool BluetoothScoreboardReceiver::startFailed() const
{
    return core_->StartFailed();
}

void BluetoothScoreboardReceiver::FlushEvents()
{
    Q_ASSERT(QThread::currentThread() == thread());
    const std::deque<CaptureEvent> events = core_->TakeEvents();
    // A listener may destroy the receiver while it is told: the rest then goes to nobody.
    const QPointer<BluetoothScoreboardReceiver> self(this);
    for (const CaptureEvent &event : events) {
        if (!self)
            return;
        if (const auto *state = std::get_if<BluetoothCaptureState>(&event))
            Q_EMIT statusChanged(*state);
        else
            Q_EMIT messageReceived(std::get<BluetoothCaptureMessage>(event));
    }
}

bool BluetoothScoreboardReceiver::event(QEvent *event)
{
    if (event->type() == eventNoticeType()) {
        FlushEvents();
        return true;
    }
    return QObject::event(event);
}

} // namespace scoriva
