// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A repository of club "club-1" (or the transport under a record tested on its own) on the local
// cloud emulator, with a signed-in user and a clock the test moves by hand. The emulator answers
// .info/serverTimeOffset here (the clock the test moves needs the exact offset, not one read from
// a Date header); tests of the real service's refusal turn that off.
#pragma once

#include "common/await_task.h"
#include "common/cloud_emulator_fixture.h"
#include "common/test_authentication_service.h"
#include "core/data/realtime_database_rest_client.h"
#include "core/errors.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

#include <memory>

namespace scoriva::test {

class RepositoryFixture
{
public:
    static constexpr qint64 startClock = 1765000000000; // milliseconds since the epoch

    explicit RepositoryFixture(const QJsonValue &seed = QJsonValue())
    {
        cloud.start(seed);
        cloud.emulator().setServeInfo(true);
        auth.signIn(QStringLiteral("scorer-uid"), CloudEmulatorFixture::idToken(QStringLiteral("scorer-uid")));
        client = std::make_unique<RealtimeDatabaseRestClient>(cloud.endpoint(), &auth);
        repository = makeRepository();
    }

    std::unique_ptr<PcsProCompanionRepository>
    makeRepository(std::chrono::milliseconds timeLimit = cloudRequestTimeLimit,
                   std::chrono::milliseconds feedTimeLimit = feedWriteTimeLimit,
                   AuthenticationService *authentication = nullptr)
    {
        return std::make_unique<PcsProCompanionRepository>(
            authentication ? authentication : &auth, QStringLiteral("club-1"), client.get(),
            options(timeLimit, feedTimeLimit));
    }

    // The transport under a record tested on its own.
    std::shared_ptr<ClubRecordsTransport>
    makeTransport(std::chrono::milliseconds timeLimit = cloudRequestTimeLimit,
                  std::chrono::milliseconds feedTimeLimit = feedWriteTimeLimit)
    {
        return std::make_shared<ClubRecordsTransport>(&auth, client.get(),
                                                      options(timeLimit, feedTimeLimit));
    }

    // The options of the fixture's clock and the given time limits.
    ClubRecordsTransport::Options
    options(std::chrono::milliseconds timeLimit = cloudRequestTimeLimit,
            std::chrono::milliseconds feedTimeLimit = feedWriteTimeLimit)
    {
        ClubRecordsTransport::Options options;
        options.timeLimit = timeLimit;
        options.feedTimeLimit = feedTimeLimit;
        options.localClock = [this] { return clock; };
        return options;
    }

    // The default rules (signed-in users read and write everything) with the index the owner
    // query of the displays needs, as a real project's rules declare it.
    void indexDisplaysByOwner()
    {
        cloud.emulator().setRules(emulator::AccessRules::fromJson(QJsonObject{
            {QStringLiteral("rules"),
             QJsonArray{QJsonObject{{QStringLiteral("path"), QString()},
                                    {QStringLiteral("read"), QStringLiteral("signedIn")},
                                    {QStringLiteral("write"), QStringLiteral("signedIn")}},
                        QJsonObject{{QStringLiteral("path"), QStringLiteral("displayDevices")},
                                    {QStringLiteral(".indexOn"), QJsonArray{QStringLiteral("ownerClubId")}}}}}}));
    }

    [[nodiscard]] QJsonValue stored(const QString &path) const
    {
        return const_cast<CloudEmulatorFixture &>(cloud).emulator().value(path);
    }

    int requestCount() { return int(cloud.emulator().requests().size()); }

    // The requests to a path since the last clear, as "GET", "PUT" or "PUT 412" (with the status
    // when it was not 200); clears the log.
    QStringList requestsTo(const QString &path)
    {
        QStringList seen;
        for (const auto &request : cloud.emulator().requests()) {
            if (request.path != u'/' + path + QStringLiteral(".json"))
                continue;
            QString entry = QString::fromLatin1(request.method);
            if (request.status != 200)
                entry += u' ' + QString::number(request.status);
            seen << entry;
        }
        cloud.emulator().clearRequests();
        return seen;
    }

    CloudEmulatorFixture cloud;
    TestAuthenticationService auth;
    qint64 clock = startClock;
    std::unique_ptr<RealtimeDatabaseRestClient> client;
    std::unique_ptr<PcsProCompanionRepository> repository;
};

// The outcome of a task: "ok", or the status text of its failure.
template<typename T>
QString outcome(QCoro::Task<T> task)
{
    try {
        awaitTask(std::move(task));
        return QStringLiteral("ok");
    } catch (const std::exception &failure) {
        return failureStatusText(failure);
    }
}

inline PcsScoreSnapshotPtr sampleSnapshot(qint64 runs = 10)
{
    auto s = std::make_shared<PcsScoreSnapshot>();
    s->battingTeam = QStringLiteral("Town");
    s->bowlingTeam = QStringLiteral("Village");
    s->runs = runs;
    s->wickets = 1;
    s->overs = 2;
    s->balls = 3;
    return s;
}

// The feed record of sampleSnapshot(runs) as the displays show it by default.
inline FeedRecord sampleRecord(qint64 runs = 10)
{
    return FeedRecord{.snapshot = sampleSnapshot(runs),
                      .sourceStatus = QStringLiteral("live"),
                      .theme = QStringLiteral("default"),
                      .layout = QStringLiteral("detailed"),
                      .scale = QStringLiteral("standard")};
}

} // namespace scoriva::test
