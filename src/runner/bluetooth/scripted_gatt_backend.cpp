// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "scripted_gatt_backend.h"

#include <algorithm>
#include <atomic>
#include <map>

namespace scoriva::bluetooth {

// ---- Write requests -------------------------------------------------------------------------------

struct ScriptedWriteState
{
    // Shared by every args object raised for one write, and by the controller's writes_ while the
    // write is held. `write` is fixed once built, and the release flag and stored completion below
    // are guarded by `mutex`.
    explicit ScriptedWriteState(ScriptedWrite w) : write(std::move(w)) {}
    ScriptedWrite write;
    std::mutex mutex;
    // Set by releaseWrite. Once it is true, a later GetRequestAsync completes at once instead of
    // storing its completion.
    bool released = false;
    // Stored by a held GetRequestAsync and empty until then. releaseWrite moves it out and calls
    // it on a worker.
    GattCompletion<std::shared_ptr<GattWriteRequest>> done;
};

class ScriptedDeferral : public GattDeferral
{
public:
    explicit ScriptedDeferral(std::shared_ptr<ScriptedGattController> controller)
        : controller_(std::move(controller))
    {
    }
    // Completing only counts, so a test can check that every deferral it took was completed.
    // Nothing else waits on it.
    void Complete() override
    {
        std::lock_guard lock(controller_->mutex_);
        ++controller_->counters_.deferralsCompleted;
    }

private:
    std::shared_ptr<ScriptedGattController> controller_;
};

class ScriptedWriteRequest : public GattWriteRequest
{
public:
    ScriptedWriteRequest(std::shared_ptr<ScriptedGattController> controller,
                         std::shared_ptr<ScriptedWriteState> state)
        : controller_(std::move(controller)), state_(std::move(state))
    {
    }
    std::vector<std::uint8_t> ReadValue() override
    {
        // readFailure wins over failReadOtherwise. With both set, the GattPlatformError is thrown,
        // so a test can tell the two kinds of failure apart.
        if (!state_->write.readFailure.empty())
            throw GattPlatformError(state_->write.readFailure);
        if (state_->write.failReadOtherwise)
            throw std::runtime_error("the buffer could not be read");
        // Returns a copy of the scripted bytes, so each read of the same request gives the same
        // value.
        return state_->write.bytes;
    }
    bool RequiresResponse() override { return state_->write.withResponse; }
    void Respond() override
    {
        // The failure is thrown before the counter moves, so `responses` counts only answers that
        // succeeded.
        if (!state_->write.respondFailure.empty())
            throw GattPlatformError(state_->write.respondFailure);
        std::lock_guard lock(controller_->mutex_);
        ++controller_->counters_.responses;
    }

private:
    std::shared_ptr<ScriptedGattController> controller_;
    std::shared_ptr<ScriptedWriteState> state_;
};

class ScriptedWriteArgs : public GattWriteRequestedArgs
{
public:
    ScriptedWriteArgs(std::shared_ptr<ScriptedGattController> controller,
                      std::shared_ptr<ScriptedWriteState> state)
        : controller_(std::move(controller)), state_(std::move(state))
    {
    }
    std::shared_ptr<GattDeferral> GetDeferral() override
    {
        // Each call gives a fresh deferral tied only to the controller, and the write itself never
        // waits for it.
        return std::make_shared<ScriptedDeferral>(controller_);
    }
    void GetRequestAsync(GattCompletion<std::shared_ptr<GattWriteRequest>> done) override
    {
        // With no request, it completes at once on the thread raising the event, with a null
        // request and no failure.
        if (state_->write.noRequest) {
            done(nullptr, nullptr);
            return;
        }
        auto request = std::make_shared<ScriptedWriteRequest>(controller_, state_);
        if (state_->write.holdRequest) {
            // `released` is checked and the completion stored under the state's mutex, the same
            // lock releaseWrite takes. A release racing this call is therefore either seen here or
            // finds the stored completion, and cannot be missed.
            std::unique_lock lock(state_->mutex);
            if (!state_->released) {
                // The stored completion ignores the (null, null) that releaseWrite passes and
                // hands over this request, so the receiver still gets a real request after the
                // release.
                state_->done = [request, done](std::shared_ptr<GattWriteRequest>,
                                               std::exception_ptr) { done(request, nullptr); };
                return;
            }
        }
        // When the write is not held, or was released before the request was asked for, it
        // completes at once on the calling thread.
        done(request, nullptr);
    }

private:
    std::shared_ptr<ScriptedGattController> controller_;
    std::shared_ptr<ScriptedWriteState> state_;
};

// ---- Characteristic -------------------------------------------------------------------------------

class ScriptedCharacteristic : public GattLocalCharacteristic
{
public:
    explicit ScriptedCharacteristic(std::shared_ptr<ScriptedGattController> controller)
        : controller_(std::move(controller))
    {
    }

    GattEventToken AddWriteRequested(WriteRequestedHandler handler) override
    {
        {
            std::lock_guard lock(mutex_);
            // Tokens come from a pre-increment starting at zero, so the first token is 1 and zero
            // never names a handler.
            handlers_.emplace(++nextToken_, std::move(handler));
        }
        // The characteristic's own lock is released before the controller's is taken, so the two
        // are never held together.
        std::lock_guard lock(controller_->mutex_);
        ++controller_->counters_.writeHandlers;
        return nextToken_;
    }

    void RemoveWriteRequested(GattEventToken token) override
    {
        bool removed = false;
        {
            std::lock_guard lock(mutex_);
            // An unknown or already removed token erases nothing, and then the handler counter is
            // left alone.
            removed = handlers_.erase(token) > 0;
        }
        if (removed) {
            std::lock_guard lock(controller_->mutex_);
            --controller_->counters_.writeHandlers;
        }
    }

    // Copies the handlers under the lock so they can be called after it is released. A handler
    // that removes itself or adds another then cannot deadlock, and the change takes effect from
    // the next write.
    std::vector<WriteRequestedHandler> handlers()
    {
        std::lock_guard lock(mutex_);
        std::vector<WriteRequestedHandler> all;
        for (const auto &[token, handler] : handlers_)
            all.push_back(handler);
        return all;
    }

private:
    std::shared_ptr<ScriptedGattController> controller_;
    std::mutex mutex_;
    std::map<GattEventToken, WriteRequestedHandler> handlers_;
    GattEventToken nextToken_ = 0;
};

// ---- Service provider ----------------------------------------------------------------------------

class ScriptedServiceProvider : public GattServiceProvider,
                                public std::enable_shared_from_this<ScriptedServiceProvider>
{
public:
    explicit ScriptedServiceProvider(std::shared_ptr<ScriptedGattController> controller)
        : controller_(std::move(controller))
    {
    }

    ~ScriptedServiceProvider() override
    {
        stopPlayer();
        std::lock_guard lock(controller_->mutex_);
        --controller_->counters_.liveProviders;
    }

    void CreateCharacteristicAsync(std::string, GattCharacteristicParameters parameters,
                                   GattCompletion<GattLocalCharacteristicResult> done) override
    {
        // Capturing the provider keeps it alive until the worker finishes, even if the caller
        // drops it meanwhile.
        auto self = shared_from_this();
        controller_->runOnWorker([self, parameters, done = std::move(done)] {
            const GattScript &script = self->controller_->script_;
            // A scripted failure message completes with a GattPlatformError and no result.
            // Otherwise the result starts from the scripted status.
            if (!script.characteristicFailure.empty()) {
                done({}, std::make_exception_ptr(GattPlatformError(script.characteristicFailure)));
                return;
            }
            GattLocalCharacteristicResult result;
            result.error = script.characteristicStatus;
            // The service accepts only what the scoreboard needs: plain writes of both kinds.
            if (!parameters.write || !parameters.writeWithoutResponse ||
                !parameters.plainWriteProtection)
                result.error = GattCreationStatus::NotSupported;
            // Only a Success status makes a characteristic. For example, a Success script with
            // writeWithoutResponse false gives NotSupported and no characteristic, and
            // characteristicsCreated stays unchanged.
            if (result.error == GattCreationStatus::Success) {
                // The controller (for write()) and this provider (for the player) each track the
                // characteristic weakly. Neither list keeps it alive; the strong pointer handed
                // over in the result does.
                auto characteristic = std::make_shared<ScriptedCharacteristic>(self->controller_);
                {
                    std::lock_guard lock(self->controller_->mutex_);
                    ++self->controller_->counters_.characteristicsCreated;
                    self->controller_->characteristics_.push_back(characteristic);
                }
                {
                    std::lock_guard lock(self->mutex_);
                    self->characteristics_.push_back(characteristic);
                }
                result.characteristic = characteristic;
            }
            done(std::move(result), nullptr);
        });
    }

    GattAdvertisementStatus AdvertisementStatus() override
    {
        std::lock_guard lock(mutex_);
        return status_;
    }

    // Tokens start at 1, as on the characteristic. The provider lock and the controller lock are
    // taken one after the other, never nested.
    GattEventToken AddAdvertisementStatusChanged(AdvertisementStatusHandler handler) override
    {
        {
            std::lock_guard lock(mutex_);
            handlers_.emplace(++nextToken_, std::move(handler));
        }
        std::lock_guard lock(controller_->mutex_);
        ++controller_->counters_.advertisementHandlers;
        return nextToken_;
    }

    void RemoveAdvertisementStatusChanged(GattEventToken token) override
    {
        bool removed = false;
        {
            std::lock_guard lock(mutex_);
            removed = handlers_.erase(token) > 0;
        }
        if (removed) {
            std::lock_guard lock(controller_->mutex_);
            --controller_->counters_.advertisementHandlers;
        }
    }

    void StartAdvertising(GattAdvertisingParameters) override
    {
        {
            std::lock_guard lock(controller_->mutex_);
            // The call is counted before the scripted failure is thrown, so failed calls are
            // counted too.
            ++controller_->counters_.startAdvertisingCalls;
        }
        const GattScript &script = controller_->script_;
        // The failure is thrown synchronously on the caller's thread, and no status is raised.
        if (!script.startAdvertisingFailure.empty())
            throw GattPlatformError(script.startAdvertisingFailure);
        auto self = shared_from_this();
        controller_->runOnWorker([self] {
            // One worker sets and raises each scripted status in order. Any started status starts
            // the player; a later started status finds the thread still joinable and changes
            // nothing. With the default script, one Started event is raised and the player starts.
            for (const GattAdvertisementStatus status :
                 self->controller_->script_.advertisementStatuses) {
                self->setStatus(status);
                if (status == GattAdvertisementStatus::Started ||
                    status == GattAdvertisementStatus::StartedWithoutAllAdvertisementData)
                    self->startPlayer();
            }
        });
    }

    void StopAdvertising() override
    {
        {
            std::lock_guard lock(controller_->mutex_);
            ++controller_->counters_.stopAdvertisingCalls;
        }
        // The player is stopped before the scripted failure is thrown, so it stops even when
        // StopAdvertising fails. stopPlaying_ stays set, so a later StartAdvertising on this
        // provider raises its statuses but never plays the log again.
        stopPlayer();
        const GattScript &script = controller_->script_;
        if (!script.stopAdvertisingFailure.empty())
            throw GattPlatformError(script.stopAdvertisingFailure);
        auto self = shared_from_this();
        // The Stopped event is raised later from a worker, not before this call returns.
        controller_->runOnWorker([self] { self->setStatus(GattAdvertisementStatus::Stopped); });
    }

    // Sets the status and raises the event on the calling thread.
    void setStatus(GattAdvertisementStatus status)
    {
        // Handlers are copied and then called outside the lock, so a handler may call
        // AdvertisementStatus or remove itself without deadlocking.
        std::vector<AdvertisementStatusHandler> handlers;
        {
            std::lock_guard lock(mutex_);
            status_ = status;
            for (const auto &[token, handler] : handlers_)
                handlers.push_back(handler);
        }
        for (const auto &handler : handlers)
            handler();
    }

private:
    // Writes the recorded log, in order, from a thread of its own.
    void startPlayer()
    {
        const GattScript &script = controller_->script_;
        std::lock_guard lock(playerMutex_);
        // It returns without starting a thread when there is nothing to play, when a player was
        // already started, or when a stop was already asked for.
        if (script.recordedLog.empty() || player_.joinable() || stopPlaying_)
            return;
        // The player holds its own reference to the controller, so the script and counters outlive
        // it; it reaches the provider through `this`.
        auto controller = controller_;
        // The provider joins the player before it goes, so the player may use it.
        player_ = std::thread([this, controller] {
            const GattScript &script = controller->script_;
            for (const std::string &payload : script.recordedLog) {
                {
                    std::unique_lock lock(playerMutex_);
                    // The player waits one interval before each payload and wakes early only when
                    // stopPlaying_ is set. Example: with an interval of 2000 ms and three
                    // payloads, writes go out about 2, 4 and 6 seconds after the start, and a stop
                    // at 3 seconds ends the thread before the second.
                    if (playerWake_.wait_for(lock, script.interval, [this] { return stopPlaying_; }))
                        return;
                }
                // The characteristics are gathered again for each payload, so one created after
                // playing began receives the later payloads.
                std::vector<std::shared_ptr<ScriptedCharacteristic>> targets;
                {
                    std::lock_guard lock(mutex_);
                    for (const auto &weak : characteristics_) {
                        if (auto characteristic = weak.lock())
                            targets.push_back(characteristic);
                    }
                }
                ScriptedWrite write;
                write.bytes.assign(payload.begin(), payload.end());
                int number = 0;
                {
                    std::lock_guard lock(controller->mutex_);
                    // The number comes from the same sequence as controller write(), so a played
                    // write and a scripted write never share one. Played writes are not kept in
                    // writes_, so releaseWrite ignores their numbers.
                    number = controller->nextWrite_++;
                }
                // Handlers run on the player thread itself, not on workers, so waitForWorkers does
                // not wait for them.
                for (const auto &characteristic : targets)
                    controller->raiseWrite(characteristic, number, write);
            }
        });
    }

    void stopPlayer()
    {
        // The thread is moved out under the lock and joined outside it. The waiting player needs
        // playerMutex_ to wake, see stopPlaying_ and return.
        std::thread player;
        {
            std::lock_guard lock(playerMutex_);
            stopPlaying_ = true;
            player = std::move(player_);
        }
        playerWake_.notify_all();
        if (player.joinable()) {
            // Stopping or destroying the provider from the player's own thread, such as from a
            // write handler, would make it join itself, which throws, so it detaches the thread
            // instead.
            if (player.get_id() == std::this_thread::get_id())
                player.detach();
            else
                player.join();
        }
    }

    std::shared_ptr<ScriptedGattController> controller_;
    std::mutex mutex_;
    GattAdvertisementStatus status_ = GattAdvertisementStatus::Created;
    std::map<GattEventToken, AdvertisementStatusHandler> handlers_;
    GattEventToken nextToken_ = 0;
    std::vector<std::weak_ptr<ScriptedCharacteristic>> characteristics_;

    std::mutex playerMutex_;
    std::condition_variable playerWake_;
    bool stopPlaying_ = false;
    std::thread player_;
};

// ---- Controller ----------------------------------------------------------------------------------

ScriptedGattController::ScriptedGattController(GattScript script) : script_(std::move(script)) {}

ScriptedGattController::~ScriptedGattController()
{
    // This runs when the last reference goes, which can be on a worker whose capture held that
    // reference. waitForWorkers then detaches that thread instead of joining it.
    waitForWorkers();
}

void ScriptedGattController::runOnWorker(std::function<void()> work)
{
    // Each work item gets a thread of its own, started at once. The thread is kept so
    // waitForWorkers can join it, and the lock guards only the list, not the work.
    std::lock_guard lock(workersMutex_);
    workers_.emplace_back(std::move(work));
}

void ScriptedGattController::waitForWorkers()
{
    // The loop repeats until a swap finds no threads, because joined workers may have started more
    // through runOnWorker. Swapping under the lock and joining outside it lets those workers add
    // to workers_ without deadlock.
    for (;;) {
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(workersMutex_);
            workers.swap(workers_);
        }
        if (workers.empty())
            return;
        for (std::thread &worker : workers) {
            // A worker that waits for workers, or that destroys the controller, would otherwise
            // join itself, which throws, so it is detached.
            if (worker.get_id() == std::this_thread::get_id())
                worker.detach();
            else
                worker.join();
        }
    }
}

void ScriptedGattController::createService(GattCompletion<GattServiceProviderResult> done)
{
    {
        std::lock_guard lock(mutex_);
        // Creations are counted whether held or not, so servicesCreated counts requests, not
        // providers.
        ++counters_.servicesCreated;
        if (script_.holdCreation) {
            // script_ is const, so either every creation of this controller is held until
            // releaseCreation or none is.
            heldCreations_.push_back(std::move(done));
            return;
        }
    }
    completeCreation(std::move(done));
}

void ScriptedGattController::completeCreation(GattCompletion<GattServiceProviderResult> done)
{
    auto self = shared_from_this();
    // `self` keeps the controller alive until the worker ends. The result comes only from the
    // script, and a failure message wins over serviceStatus.
    runOnWorker([self, done = std::move(done)] {
        if (!self->script_.serviceFailure.empty()) {
            done({}, std::make_exception_ptr(GattPlatformError(self->script_.serviceFailure)));
            return;
        }
        GattServiceProviderResult result;
        result.error = self->script_.serviceStatus;
        if (result.error == GattCreationStatus::Success) {
            // Each success makes a new provider. It counts as live until its destructor runs, and
            // it is tracked weakly so raiseAdvertisementStatus reaches only providers still held.
            auto provider = std::make_shared<ScriptedServiceProvider>(self);
            std::lock_guard lock(self->mutex_);
            ++self->counters_.liveProviders;
            self->providers_.push_back(provider);
            result.serviceProvider = provider;
        }
        done(std::move(result), nullptr);
    });
}

void ScriptedGattController::releaseCreation()
{
    std::vector<GattCompletion<GattServiceProviderResult>> held;
    {
        std::lock_guard lock(mutex_);
        // The held completions are swapped out under the lock, so completions added meanwhile wait
        // for the next release. Each released one completes on its own worker.
        held.swap(heldCreations_);
    }
    for (auto &done : held)
        completeCreation(std::move(done));
}

int ScriptedGattController::write(ScriptedWrite write)
{
    std::vector<std::shared_ptr<ScriptedCharacteristic>> targets;
    int number = 0;
    {
        std::lock_guard lock(mutex_);
        // Numbers start at 1 and are taken even when no characteristic exists, so each call
        // returns a distinct number.
        number = nextWrite_++;
        for (const auto &weak : characteristics_) {
            if (auto characteristic = weak.lock())
                targets.push_back(characteristic);
        }
    }
    auto state = std::make_shared<ScriptedWriteState>(std::move(write));
    // A held write is stored before any handler runs, so releaseWrite can find it as soon as this
    // returns.
    if (state->write.holdRequest) {
        std::lock_guard lock(mutex_);
        writes_.emplace(number, state);
    }
    auto self = shared_from_this();
    // Each characteristic gets one worker, which raises all its handlers in turn, each with a
    // fresh args object over one shared state. Example: two characteristics with one handler each
    // add 2 to writesRaised, and one with no handlers adds 0.
    for (const auto &characteristic : targets) {
        runOnWorker([self, characteristic, state] {
            std::vector<GattLocalCharacteristic::WriteRequestedHandler> handlers =
                characteristic->handlers();
            {
                std::lock_guard lock(self->mutex_);
                self->counters_.writesRaised += int(handlers.size());
            }
            for (const auto &handler : handlers)
                handler(std::make_shared<ScriptedWriteArgs>(self, state));
        });
    }
    return number;
}

int ScriptedGattController::write(const std::string &text)
{
    ScriptedWrite w;
    // Each char becomes one byte. All other options keep their defaults, so the write is without
    // response and not held.
    w.bytes.assign(text.begin(), text.end());
    return write(std::move(w));
}

void ScriptedGattController::raiseWrite(const std::shared_ptr<ScriptedCharacteristic> &characteristic,
                                        int, const ScriptedWrite &write)
{
    // Unlike write(), this raises on the calling thread and stores nothing in writes_. The state
    // holds a copy of `write`.
    auto state = std::make_shared<ScriptedWriteState>(write);
    const auto handlers = characteristic->handlers();
    {
        std::lock_guard lock(mutex_);
        counters_.writesRaised += int(handlers.size());
    }
    for (const auto &handler : handlers)
        handler(std::make_shared<ScriptedWriteArgs>(shared_from_this(), state));
}

void ScriptedGattController::releaseWrite(int number)
{
    std::shared_ptr<ScriptedWriteState> state;
    {
        std::lock_guard lock(mutex_);
        // An unknown number, or one already released, returns with no effect. Erasing the entry
        // makes a second release do nothing.
        const auto found = writes_.find(number);
        if (found == writes_.end())
            return;
        state = found->second;
        writes_.erase(found);
    }
    GattCompletion<std::shared_ptr<GattWriteRequest>> done;
    {
        std::lock_guard lock(state->mutex);
        // Setting released under the state's lock pairs with GetRequestAsync. If no completion is
        // stored yet, the later GetRequestAsync completes at once.
        state->released = true;
        done = std::move(state->done);
    }
    // The stored completion runs on a worker. The lambda stored by GetRequestAsync ignores the
    // null arguments passed here.
    if (done)
        runOnWorker([done = std::move(done)] { done(nullptr, nullptr); });
}

void ScriptedGattController::raiseAdvertisementStatus(GattAdvertisementStatus status)
{
    std::vector<std::shared_ptr<ScriptedServiceProvider>> providers;
    {
        std::lock_guard lock(mutex_);
        for (const auto &weak : providers_) {
            if (auto provider = weak.lock())
                providers.push_back(provider);
        }
    }
    // Each live provider gets its own worker, and the status is set there, not before this
    // returns.
    for (const auto &provider : providers)
        runOnWorker([provider, status] { provider->setStatus(status); });
}

ScriptedGattController::Counters ScriptedGattController::counters() const
{
    // Returns a copy taken under the lock, so the counts agree with each other at a single moment.
    std::lock_guard lock(mutex_);
    return counters_;
}

// ---- Backend -------------------------------------------------------------------------------------

ScriptedGattBackend::ScriptedGattBackend(GattScript script)
    : controller_(std::make_shared<ScriptedGattController>(std::move(script)))
{
}

// This drops only the backend's reference. Providers and workers that hold the controller keep it
// alive, and its destructor waits for its workers when the last reference goes.
ScriptedGattBackend::~ScriptedGattBackend() = default;

void ScriptedGattBackend::CreateServiceProviderAsync(std::string,
                                                     GattCompletion<GattServiceProviderResult> done)
{
    // The service UUID is ignored, and the script alone decides the result.
    controller_->createService(std::move(done));
}

} // namespace scoriva::bluetooth
