// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Runs an operation that nobody waits for to its end. The operations started this way report
// their outcomes themselves (as status texts); a failure that still escapes them ends the
// operation there, silently: a preference store or a start-at-login registration that cannot be
// written, for instance.
#pragma once

#include <QCoroTask>

namespace scoriva {

inline QCoro::Task<> runDetached(QCoro::Task<> operation)
{
    try {
        co_await std::move(operation);
    } catch (...) {
    }
}

} // namespace scoriva
