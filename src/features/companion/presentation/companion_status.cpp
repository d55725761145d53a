// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "companion_status.h"

#include "core/auth/authentication_error.h"
#include "core/data/cloud_http_client.h"
#include "core/data/realtime_database_exception.h"
#include "core/network_error.h"

#include <iterator>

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

namespace {

CloudTrouble troubleOfStatus(int status)
{
    switch (status) {
    case 500:
    case 502:
    case 503:
    case 504:
        return CloudTrouble::failing;
    case 429:
        return CloudTrouble::busy;
    case 401:
        // The transport has renewed the ID token by force and sent the request once more.
        return CloudTrouble::signInRefused;
    case 403:
        return CloudTrouble::accessDenied;
    default:
        return CloudTrouble::none;
    }
}

// One row of the table in the header: the program's words for a kind of trouble (none: the
// failure's own words), the tray's, and whether it is ridden out by trying again.
struct NewsRow
{
    CloudTrouble trouble;
    QStringView text;
    QStringView brief;
    bool ridesOut;
};

constexpr NewsRow newsRows[] = {
    {CloudTrouble::unreachable, u"Can't reach the club's live feed.",
     u"can't reach the live feed, retrying", true},
    {CloudTrouble::notAnswering, u"The club's live feed is not answering.",
     u"live feed not answering, retrying", true},
    {CloudTrouble::failing, u"The club's live feed is having trouble.",
     u"live feed having trouble, retrying", true},
    {CloudTrouble::busy, u"The club's live feed is busy.", u"live feed busy, retrying", true},
    {CloudTrouble::signInRefused,
     u"The club's live feed does not accept this sign-in. Sign out and sign in again.",
     u"sign in again to share", false},
    {CloudTrouble::accessDenied,
     u"Firebase denied this database request. Check that the signed-in account has access to "
     u"the selected club.",
     u"no access to the club's live feed", false},
    {CloudTrouble::feedHeld, u"", u"", false},
    {CloudTrouble::none, u"", u"", false},
};

bool isAuthenticationError(const std::exception_ptr &failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const AuthenticationError &) {
        return true;
    } catch (...) {
    }
    return false;
}

const NewsRow &rowOf(CloudTrouble trouble)
{
    for (const NewsRow &row : newsRows) {
        if (row.trouble == trouble)
            return row;
    }
    return newsRows[std::size(newsRows) - 1];
}

} // namespace

CloudTrouble cloudTroubleOf(const std::exception_ptr &failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const NetworkError &) {
        return CloudTrouble::unreachable;
    } catch (const CloudTimeoutError &) {
        return CloudTrouble::notAnswering;
    } catch (const RealtimeDatabaseException &error) {
        return troubleOfStatus(error.status());
    } catch (const CloudAnswerError &error) {
        return troubleOfStatus(error.status());
    } catch (const FeedHeldError &) {
        return CloudTrouble::feedHeld;
    } catch (const AuthenticationError &error) {
        // Renewing the ID token: the sign-in service could not be reached, or refused.
        return error.code() == u"network-request-failed"_s ? CloudTrouble::unreachable
                                                           : CloudTrouble::signInRefused;
    } catch (...) {
        // Any other failure is not the cloud's: the caller tells it as it is.
    }
    return CloudTrouble::none;
}

bool ridesOut(CloudTrouble trouble)
{
    return rowOf(trouble).ridesOut;
}

CloudFailureNews feedFailureNews(const std::exception_ptr &failure, const QString &displaysShow)
{
    const CloudTrouble trouble = cloudTroubleOf(failure);
    const NewsRow &row = rowOf(trouble);
    const QString ownWords = failureStatusText(failure);
    CloudFailureNews news{.trouble = trouble, .kind = StatusKind::Failure};
    if (row.ridesOut) {
        // Nothing for the scorer to do: which trouble, that it passes by itself, and what the
        // displays show meanwhile.
        news.text =
            row.text.toString() + u" Retrying by itself; "_s +
            (displaysShow.isEmpty() ? u"the displays keep showing the last score they received"_s
                                    : u"the displays keep showing "_s + displaysShow) +
            u'.';
        news.detail = ownWords;
        news.brief = row.brief.toString() +
                     (displaysShow.isEmpty() ? QString() : u"; displays show "_s + displaysShow);
        return news;
    }
    if (row.text.isEmpty() || isAuthenticationError(failure)) {
        // The failure's own words are the news; for a renewal of the sign-in, the sign-in
        // service's.
        news.text = ownWords;
    } else {
        news.text = row.text.toString();
        news.detail = ownWords;
    }
    news.brief = row.brief.toString();
    news.endsSharing = trouble == CloudTrouble::feedHeld;
    return news;
}

} // namespace scoriva
