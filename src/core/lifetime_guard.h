// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Tells a coroutine, after a `co_await`, whether the object that started it still lives. The
// object holds a LifetimeGuard as a member; each coroutine takes a token from it at its start and
// checks the token after every wait, ending without touching the object once it is gone:
//
//     QCoro::Task<> Part::load()
//     {
//         const LifetimeToken alive = _lifetime.token();
//         const auto devices = co_await _repository.devices();
//         if (!alive)
//             co_return;
//         ...
//     }
//
// The guard ends when it is destroyed, so declare it as the owner's last member: it then ends
// before any other member goes. An owner whose destructor (or dispose) does work that may resume
// its coroutines calls `end()` first. A token is cheap to copy and may outlive the guard (a
// callback may hold one, too). Single-threaded (the thread that owns the object).
#pragma once

#include <memory>

namespace scoriva {

class LifetimeToken
{
public:
    // Whether the owner lives (its guard has not ended).
    explicit operator bool() const noexcept { return *_alive; }

private:
    friend class LifetimeGuard;
    explicit LifetimeToken(std::shared_ptr<const bool> alive) : _alive(std::move(alive)) {}

    std::shared_ptr<const bool> _alive;
};

class LifetimeGuard
{
public:
    LifetimeGuard() = default;
    ~LifetimeGuard() { end(); }
    LifetimeGuard(const LifetimeGuard &) = delete;
    LifetimeGuard &operator=(const LifetimeGuard &) = delete;

    [[nodiscard]] LifetimeToken token() const { return LifetimeToken(_alive); }
    // From now on every token tells the owner gone. Ending twice is harmless.
    void end() noexcept { *_alive = false; }

private:
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

} // namespace scoriva
