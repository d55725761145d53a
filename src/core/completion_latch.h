// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A one-time event that any number of coroutines can wait for: `co_await latch->wait()` suspends
// until `set()` is called (or returns at once when it already was). For "the second call
// completes together with the first". Single-threaded (the UI thread). Hold it in a
// std::shared_ptr that both the setter and the waiters keep, so that it outlives its owner.
#pragma once

#include <coroutine>
#include <vector>

namespace scoriva {

class CompletionLatch
{
public:
    CompletionLatch() = default;
    CompletionLatch(const CompletionLatch &) = delete;
    CompletionLatch &operator=(const CompletionLatch &) = delete;

    [[nodiscard]] bool isSet() const { return _set; }

    // Marks the event as happened and resumes every waiter, in the order they started waiting.
    void set()
    {
        if (_set)
            return;
        _set = true;
        const std::vector<std::coroutine_handle<>> waiters = std::move(_waiters);
        _waiters.clear();
        for (const std::coroutine_handle<> waiter : waiters)
            waiter.resume();
    }

    [[nodiscard]] auto wait()
    {
        struct Awaiter
        {
            CompletionLatch *latch;
            [[nodiscard]] bool await_ready() const noexcept { return latch->_set; }
            void await_suspend(std::coroutine_handle<> waiter) { latch->_waiters.push_back(waiter); }
            void await_resume() const noexcept {}
        };
        return Awaiter{this};
    }

private:
    bool _set = false;
    std::vector<std::coroutine_handle<>> _waiters;
};

} // namespace scoriva
