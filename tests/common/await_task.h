// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Runs a coroutine to its end from a test and hands back its value or rethrows its failure.
// (QCoro::waitFor of QCoro 0.8 does not carry a task's exception over: never use it on a task
// that can fail.)
#pragma once

#include "common/wait_until.h"

#include <QCoroTask>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace scoriva::test {

namespace detail {
template<typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T> *value, std::exception_ptr *failure,
                      bool *done)
{
    try {
        value->emplace(co_await std::move(task));
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
}

inline QCoro::Task<> captureVoid(QCoro::Task<> task, std::exception_ptr *failure, bool *done)
{
    try {
        co_await std::move(task);
    } catch (...) {
        *failure = std::current_exception();
    }
    *done = true;
}

} // namespace detail

// Waits for `task` (at most timeoutMs) and returns its value, or rethrows its failure.
template<typename T>
T awaitTask(QCoro::Task<T> task, int timeoutMs = 20000)
{
    std::optional<T> value;
    std::exception_ptr failure;
    bool done = false;
    auto runner = detail::capture(std::move(task), &value, &failure, &done);
    if (!pollUntil([&done] { return done; }, timeoutMs, 1))
        throw std::runtime_error("the awaited operation did not finish in time");
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*value);
}

inline void awaitTask(QCoro::Task<> task, int timeoutMs = 20000)
{
    std::exception_ptr failure;
    bool done = false;
    auto runner = detail::captureVoid(std::move(task), &failure, &done);
    if (!pollUntil([&done] { return done; }, timeoutMs, 1))
        throw std::runtime_error("the awaited operation did not finish in time");
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace scoriva::test
