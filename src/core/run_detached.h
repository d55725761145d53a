// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Runs an operation that nobody waits for to its end. The operations started this way report
// their outcomes themselves (as status texts); a failure that still escapes them ends the
// operation there and is logged as a warning, "<what> failed: <description>", to the caller's
// logging category (scoriva.async unless named): a preference store or a start-at-login
// registration that cannot be written, for instance. The result of an operation that gives one
// is dropped.
//
//     runDetached(feed->start());
//     runDetached(start(), lcProbe, u"Bluetooth capture start"_s);
#pragma once

#include "errors.h"
#include "logging.h"

#include <QCoroTask>
#include <QString>

#include <exception>

namespace scoriva {

template <typename T>
QCoro::Task<> runDetached(QCoro::Task<T> operation,
                          QMessageLogger::CategoryFunction category = lcAsync,
                          QString what = QStringLiteral("An operation nobody waits for"))
{
    try {
        co_await std::move(operation);
    } catch (...) {
        qCWarning(category, "%s failed: %s", qUtf8Printable(what),
                  qUtf8Printable(failureDescription(std::current_exception())));
    }
}

} // namespace scoriva
