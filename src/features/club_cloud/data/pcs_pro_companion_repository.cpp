// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "pcs_pro_companion_repository.h"

#include <QRandomGenerator>

namespace scoriva {

namespace {

// Draws 32 independent values, each from 0 to 15, and maps each one to a lower-case hexadecimal
// digit, so every session id holds 128 random bits. A draw of 10, for example, adds 'a'.
QString newSessionId()
{
    static constexpr char digits[] = "0123456789abcdef";
    QString id;
    id.reserve(32);
    auto *random = QRandomGenerator::system(); // the operating system's secure source
    // bounded(16) never returns 16, so the index never reaches the string's terminating null.
    for (int i = 0; i < 32; ++i)
        id += QLatin1Char(digits[random->bounded(16)]);
    return id;
}

} // namespace

// Delegates with default Options, so the transport builds its own HTTP clients and uses the system
// clock.
PcsProCompanionRepository::PcsProCompanionRepository(AuthenticationService *auth, QString clubId,
                                                     RealtimeDatabaseRestClient *databaseClient)
    : PcsProCompanionRepository(auth, std::move(clubId), databaseClient, Options())
{
}

// Members are initialised in their declaration order, not in the order written here. _feed and
// _displays rely on _clubId, _sessionId and _transport already being set, and _displays also
// relies on _feed. Reordering the fields in the header would hand them empty strings or a null
// transport. The one session id names this companion in both the feed's lease and the display
// claims.
PcsProCompanionRepository::PcsProCompanionRepository(AuthenticationService *auth, QString clubId,
                                                     RealtimeDatabaseRestClient *databaseClient,
                                                     Options options)
    : _clubId(std::move(clubId)),
      _sessionId(newSessionId()),
      _transport(std::make_shared<ClubRecordsTransport>(auth, databaseClient, std::move(options))),
      _feed(_transport, _clubId, _sessionId),
      _displays(_transport, _clubId, _feed.matchId(), _sessionId),
      _branding(_transport, databaseClient, _clubId)
{
}

// The feed's state holds its own reference to the transport, so a publish or stop still under way
// keeps the transport alive after the repository is gone.
PcsProCompanionRepository::~PcsProCompanionRepository() = default;

const QString &PcsProCompanionRepository::clubId() const
{
    return _clubId;
}

const QString &PcsProCompanionRepository::sessionId() const
{
    return _sessionId;
}

qint64 PcsProCompanionRepository::serverTimeOffsetMs() const
{
    return _transport->serverTimeOffsetMs();
}

qint64 PcsProCompanionRepository::now() const
{
    return _transport->now();
}

QString PcsProCompanionRepository::feedMatchId() const
{
    return _feed.matchId();
}

// Passes the transport's task straight through, so this function is not itself a coroutine.
QCoro::Task<> PcsProCompanionRepository::syncClock()
{
    return _transport->syncClock();
}

QCoro::Task<> PcsProCompanionRepository::publish(FeedRecord record)
{
    return _feed.publish(std::move(record));
}

QCoro::Task<> PcsProCompanionRepository::stop()
{
    return _feed.stop();
}

void PcsProCompanionRepository::abandonPublish()
{
    _feed.abandonPublish();
}

QCoro::Task<QList<PcsDisplayDevice>> PcsProCompanionRepository::devices()
{
    return _displays.list();
}

QCoro::Task<> PcsProCompanionRepository::assign(QString displayId, bool release)
{
    return _displays.assign(std::move(displayId), release);
}

QCoro::Task<> PcsProCompanionRepository::renewAssignedDisplays()
{
    return _displays.renewAssigned();
}

bool PcsProCompanionRepository::readsAllDisplays() const
{
    return _displays.readsAll();
}

std::unique_ptr<DatabaseEventStream>
PcsProCompanionRepository::watchDisplay(const QString &displayId) const
{
    return _displays.watch(displayId);
}

std::optional<PcsDisplayDevice> PcsProCompanionRepository::displayOf(const QString &displayId,
                                                                     const QJsonValue &record) const
{
    return _displays.deviceOf(displayId, record);
}

QCoro::Task<ScoreboardBranding> PcsProCompanionRepository::branding()
{
    return _branding.read();
}

QCoro::Task<> PcsProCompanionRepository::saveBranding(ScoreboardBranding branding)
{
    return _branding.save(std::move(branding));
}

// Feed, displays and branding share this one transport, so disposing it ends the requests of all
// three.
void PcsProCompanionRepository::dispose()
{
    _transport->dispose();
}

} // namespace scoriva
