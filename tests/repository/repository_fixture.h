// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A repository of club "club-1" on the local cloud emulator, with a signed-in user and a clock
// the test moves by hand. The emulator answers .info/serverTimeOffset here (the clock the test
// moves needs the exact offset, not one read from a Date header); tests of the real service's
// refusal turn that off.
#pragma once

#include "common/cloud_emulator_fixture.h"
#include "common/test_authentication_service.h"
#include "core/data/realtime_database_rest_client.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"

#include <QJsonArray>
#include <QJsonObject>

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
        PcsProCompanionRepository::Options options;
        options.timeLimit = timeLimit;
        options.feedTimeLimit = feedTimeLimit;
        options.localClock = [this] { return clock; };
        return std::make_unique<PcsProCompanionRepository>(
            authentication ? authentication : &auth, QStringLiteral("club-1"), client.get(),
            options);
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

    CloudEmulatorFixture cloud;
    TestAuthenticationService auth;
    qint64 clock = startClock;
    std::unique_ptr<RealtimeDatabaseRestClient> client;
    std::unique_ptr<PcsProCompanionRepository> repository;
};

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
