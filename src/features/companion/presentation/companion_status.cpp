// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "companion_status.h"

#include "core/data/realtime_database_exception.h"
#include "core/network_error.h"

using namespace Qt::StringLiterals;

namespace scoriva {

QString statusKindName(StatusKind kind)
{
    switch (kind) {
    case StatusKind::Progress:
        return u"progress"_s;
    case StatusKind::Ready:
        return u"ready"_s;
    case StatusKind::Live:
        return u"live"_s;
    case StatusKind::Warning:
        return u"warning"_s;
    case StatusKind::Failure:
        break;
    }
    return u"failure"_s;
}

CompanionStatus::CompanionStatus(QString text, StatusKind kind, QObject *parent)
    : QObject(parent), _text(std::move(text)), _kind(kind)
{
}

void CompanionStatus::set(StatusKind kind, QString text, QString detail, QString brief)
{
    if (kind == _kind && text == _text && detail == _detail && brief == _brief)
        return;
    _kind = kind;
    _text = std::move(text);
    _detail = std::move(detail);
    _brief = std::move(brief);
    Q_EMIT changed();
}

CloudTrouble cloudTroubleOf(const std::exception_ptr &failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const NetworkError &) {
        return CloudTrouble::unreachable;
    } catch (const CloudTimeoutError &) {
        return CloudTrouble::notAnswering;
    } catch (...) {
        // Any other failure is not the connection's: the caller tells it as it is.
    }
    return CloudTrouble::none;
}

} // namespace scoriva
