// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The tests' one way to wait for something: the event loop turns (deleting what was queued for
// deletion) and the condition is asked again every few milliseconds until it holds. The time
// limit only guards against hanging; it is never a speed check.
#pragma once

#include <QDeadlineTimer>
#include <QObject>
#include <QtCore/qtestsupport_core.h>

#include <algorithm>
#include <stdexcept>

namespace scoriva::test {

// Turns the event loop until `done` holds (true) or `timeoutMs` has passed (false), asking
// `done` at most every `intervalMs` (a condition that asks another process polls less often).
template<typename Done>
[[nodiscard]] bool pollUntil(const Done &done, int timeoutMs, int intervalMs = 5)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (true) {
        if (done())
            return true;
        if (deadline.hasExpired())
            return false;
        QTest::qWait(int(std::clamp<qint64>(deadline.remainingTime(), 0, intervalMs)));
    }
}

// Turns the event loop until `done` holds; throws when it does not within `timeoutMs`. For
// helpers and fixtures; a test function itself uses QTRY_VERIFY and its kin. The default leaves
// room for a sanitizer build on a loaded machine (a file dialog or a software-rendered frame
// there takes many times its usual time).
template<typename Done>
void waitUntil(const Done &done, int timeoutMs = 90000)
{
    if (!pollUntil(done, timeoutMs))
        throw std::runtime_error("the condition was not met in time");
}

// Waits until everything posted to this thread's event loop so far (queued calls and signals,
// deliveries put off to the event loop) has been delivered. A check that nothing happened, made
// after it, fails when such a delivery was on its way: it cannot be passed by being early.
inline void drainPostedEvents(int timeoutMs = 30000)
{
    bool reached = false;
    QObject marker;
    QMetaObject::invokeMethod(&marker, [&reached] { reached = true; }, Qt::QueuedConnection);
    waitUntil([&reached] { return reached; }, timeoutMs);
}

} // namespace scoriva::test
