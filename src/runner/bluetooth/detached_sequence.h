// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The receiver's asynchronous sequences: coroutines that start at once, run to their end on
// whatever thread completes their waits, and free themselves. Their bodies catch every failure.
#pragma once

#include "gatt_server_backend.h"

#include <atomic>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace scoriva::bluetooth {

struct DetachedSequence
{
    struct promise_type
    {
        DetachedSequence get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        // Sequences catch their own failures; one that escapes is a programming error.
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

// co_await completion<T>([&](auto done) { backend.SomethingAsync(..., done); }) waits for the
// completion and gives its value, or rethrows its failure. The sequence resumes on the thread
// that completes (or goes on at once when the operation completed before returning).
template<typename T>
class CompletionAwaiter
{
public:
    using Starter = std::function<void(GattCompletion<T>)>;

    explicit CompletionAwaiter(Starter start) : _start(std::move(start)) {}

    bool await_ready() const noexcept { return false; }

    bool await_suspend(std::coroutine_handle<> waiting)
    {
        _state->waiting = waiting;
        _start([state = _state](T value, std::exception_ptr failure) {
            state->value.emplace(std::move(value));
            state->failure = failure;
            // The second of the two parties (completion, suspension) resumes.
            if (state->arrived.exchange(true))
                state->waiting.resume();
        });
        return !_state->arrived.exchange(true);
    }

    T await_resume()
    {
        if (_state->failure)
            std::rethrow_exception(_state->failure);
        return std::move(*_state->value);
    }

private:
    struct State
    {
        std::atomic<bool> arrived{false};
        std::coroutine_handle<> waiting;
        std::optional<T> value;
        std::exception_ptr failure;
    };
    Starter _start;
    std::shared_ptr<State> _state = std::make_shared<State>();
};

template<typename T>
CompletionAwaiter<T> completion(typename CompletionAwaiter<T>::Starter start)
{
    return CompletionAwaiter<T>(std::move(start));
}

} // namespace scoriva::bluetooth
