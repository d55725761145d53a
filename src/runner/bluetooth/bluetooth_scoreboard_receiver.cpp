// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bluetooth_scoreboard_receiver.h"

#include "detached_sequence.h"

#include "core/channel/capture_channel.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QThread>

#include <deque>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace scoriva {

using namespace bluetooth;

namespace {

Q_LOGGING_CATEGORY(lcReceiver, "scoriva.bluetooth.receiver")

const QString statusStopped = u"stopped"_s;
const QString statusStarting = u"starting"_s;
const QString statusListening = u"listening"_s;
const QString statusError = u"error"_s;

const QString detailStarting = u"Starting the Bluetooth scoreboard service."_s;
const QString detailWaitingForPhone = u"Waiting for Play-Cricket Scorer."_s;
const QString detailOff = u"Bluetooth capture is off."_s;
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
    void SetStatus(const QString &status, const QString &detail,
                   std::optional<Generation> generation = std::nullopt,
                   const QString &unlessStatus = QString())
    {
        {
            std::lock_guard lock(mutex_);
            if (generation && *generation != generation_)
                return;
            if (!unlessStatus.isNull() && status_ == unlessStatus)
                return;
            status_ = status;
            detail_ = detail;
            if (status != statusStarting)
                starting_ = false;
            pending_events_.push_back(QVariantMap{
                {u"type"_s, u"status"_s}, {u"status"_s, status}, {u"detail"_s, detail}});
        }
        PostNotice();
    }

    // Queues an event (unless `generation` is no longer current) and posts one notice for it.
    void QueueEvent(QVariantMap event, std::optional<Generation> generation = std::nullopt)
    {
        {
            std::lock_guard lock(mutex_);
            if (generation && *generation != generation_)
                return;
            pending_events_.push_back(std::move(event));
        }
        PostNotice();
    }

    std::deque<QVariantMap> TakeEvents()
    {
        std::lock_guard lock(mutex_);
        std::deque<QVariantMap> events;
        events.swap(pending_events_);
        return events;
    }

    QVariantMap StateMap() const
    {
        std::lock_guard lock(mutex_);
        return {{u"status"_s, status_}, {u"detail"_s, detail_}};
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
            status_ = statusStarting;
            detail_ = detailStarting;
            generation = ++generation_;
            previous = TakeHeldLocked();
        }
        // A start after an error first takes the service still held down properly.
        Release(previous);
        SetStatus(statusStarting, detailStarting);
        StartServiceAsync(shared_from_this(), generation);
    }

    void Stop()
    {
        HeldService held;
        {
            std::lock_guard lock(mutex_);
            held = TakeHeldLocked();
            starting_ = false;
            status_ = statusStopped;
            detail_ = detailOff;
            ++generation_;
        }
        Release(held);
        // Also when nothing was running, and also when the platform failed to stop advertising:
        // every stop ends in one "stopped" event.
        SetStatus(statusStopped, detailOff);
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
            SetStatus(statusListening, detailWaitingForPhone, generation);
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
                self->SetStatus(statusError, detailServiceRefused, generation);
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
                self->SetStatus(statusError, detailCharacteristicRefused, generation);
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
        self->SetStatus(statusError, *failure, generation);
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
                // The bytes as they are: one write is one payload. The capture channel carries
                // text as UTF-8, so bytes that are not UTF-8 arrive with replacement characters.
                const QString payload = QString::fromUtf8(
                    reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
                const qint64 receivedAt = self->clock_ ? self->clock_()
                                                       : QDateTime::currentMSecsSinceEpoch();
                // The payload is taken before the phone is answered, so that a failed answer
                // never loses it.
                self->QueueEvent(QVariantMap{{u"type"_s, u"data"_s},
                                             {u"payload"_s, payload},
                                             {u"receivedAt"_s, receivedAt}},
                                 generation);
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
    std::deque<QVariantMap> pending_events_;
    QString status_ = statusStopped;
    QString detail_;
    bool starting_ = false;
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

BluetoothScoreboardReceiver::BluetoothScoreboardReceiver(
    std::unique_ptr<GattServerBackend> backend, MethodChannelHub &hub, QObject *noticeTarget,
    QObject *parent)
    : QObject(parent),
      core_(std::make_shared<Core>(std::move(backend))),
      channel_(hub, capture::channelName(), ChannelEnd::Native)
{
    QObject *target = noticeTarget ? noticeTarget : this;
    core_->setNotice([target] { QCoreApplication::postEvent(target, new NoticeEvent()); });
    channel_.setMethodCallHandler([this](const MethodCall &call) { return HandleMethodCall(call); });
}

BluetoothScoreboardReceiver::~BluetoothScoreboardReceiver()
{
    Stop();
    channel_.clearMethodCallHandler();
    core_->setNotice(nullptr);
    // Sequences still waiting on the platform keep the core until they end; what they report
    // is dropped, since the stop above opened a new generation.
    core_.reset();
}

void BluetoothScoreboardReceiver::setClock(std::function<qint64()> clock)
{
    core_->setClock(std::move(clock));
}

void BluetoothScoreboardReceiver::Start()
{
    core_->Start();
}

void BluetoothScoreboardReceiver::Stop()
{
    core_->Stop();
}

QVariantMap BluetoothScoreboardReceiver::StateMap() const
{
    return core_->StateMap();
}

void BluetoothScoreboardReceiver::FlushEvents()
{
    Q_ASSERT(QThread::currentThread() == thread());
    const std::deque<QVariantMap> events = core_->TakeEvents();
    for (const QVariantMap &event : events)
        channel_.send(u"event"_s, event);
}

MethodReply BluetoothScoreboardReceiver::HandleMethodCall(const MethodCall &call)
{
    if (call.method == u"start") {
        Start();
        return MethodReply::success(StateMap());
    }
    if (call.method == u"stop") {
        Stop();
        return MethodReply::success(StateMap());
    }
    if (call.method == u"state")
        return MethodReply::success(StateMap());
    return MethodReply::notImplemented();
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
