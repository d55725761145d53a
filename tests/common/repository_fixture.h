// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Club "club-1" on the local cloud emulator, for the tests of its records and of the companion's
// parts: a repository of the club (or the transport under a record tested on its own) with a
// signed-in user and a clock the test moves by hand; for the companion, a temporary folder holding
// the place of the PCS Pro scoreboard file and a preference store, the feed as the cloud stores it,
// the club's displays as seed data, and the companion's status. The emulator answers
// .info/serverTimeOffset here (the clock the test moves needs the exact offset, not one read from
// a Date header); tests of the real service's refusal turn that off.
#pragma once

#include "common/await_task.h"
#include "common/cloud_emulator_fixture.h"
#include "common/test_authentication_service.h"
#include "common/test_data.h"
#include "common/wait_until.h"
#include "core/data/realtime_database_rest_client.h"
#include "core/errors.h"
#include "core/preference_store.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"
#include "features/companion/presentation/companion_status.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QSaveFile>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace scoriva::test {

// What the database client says when the database refuses a request (HTTP 401).
inline const QString databaseDenied =
    QStringLiteral("Firebase denied this database request. Check that the signed-in account has "
                   "access to the selected club.");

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
                   AuthenticationService *authentication = nullptr, bool keptFeedConnection = false)
    {
        ClubRecordsTransport::Options repositoryOptions = options(timeLimit, feedTimeLimit);
        repositoryOptions.keptFeedConnection = keptFeedConnection;
        return std::make_unique<PcsProCompanionRepository>(
            authentication ? authentication : &auth, QStringLiteral("club-1"), client.get(),
            std::move(repositoryOptions));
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
        options.streamRetry = std::chrono::milliseconds(50); // a broken stream is soon reopened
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

    // The database refuses the next request as a project's rules do (HTTP 401): the client
    // renews the token once and asks again, and is refused again.
    void refuseNextRequest()
    {
        cloud.emulator().failNextRequests(2, 401, "{\"error\":\"Permission denied\"}");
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

// A score: {batting} {runs}/{wickets} after {overs}.{balls} overs against {bowling}.
inline PcsScoreSnapshotPtr scoreOf(const QString &batting, const QString &bowling, qint64 runs,
                                   qint64 wickets, qint64 overs, qint64 balls)
{
    auto s = std::make_shared<PcsScoreSnapshot>();
    s->battingTeam = batting;
    s->bowlingTeam = bowling;
    s->runs = runs;
    s->wickets = wickets;
    s->overs = overs;
    s->balls = balls;
    return s;
}

// The score of scoreboardXml(runs): Town {runs}/1 after 2.3 overs against Village.
inline PcsScoreSnapshotPtr sampleSnapshot(qint64 runs = 10)
{
    return scoreOf(QStringLiteral("Town"), QStringLiteral("Village"), runs, 1, 2, 3);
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

// The club's feed as a display's match.
inline const QString feedMatch = QStringLiteral("pcs-pro:club-1:main");

// A display record of the club.
inline QJsonObject displayDevice(const QString &name, const QString &match)
{
    return QJsonObject{{QStringLiteral("ownerClubId"), QStringLiteral("club-1")},
                       {QStringLiteral("friendlyName"), name},
                       {QStringLiteral("currentMatchId"), match}};
}

// Two displays of the club: "Pavilion" showing this feed (claimed for a minute from the start of
// the test's clock), "Scorebox" showing nothing.
inline QJsonObject displaysSeed()
{
    return QJsonObject{
        {QStringLiteral("displayDevices"),
         QJsonObject{{QStringLiteral("d-pavilion"), displayDevice(QStringLiteral("Pavilion"), feedMatch)},
                     {QStringLiteral("d-scorebox"), displayDevice(QStringLiteral("Scorebox"), QString())}}},
        {QStringLiteral("displayClaims"),
         QJsonObject{{QStringLiteral("d-pavilion"),
                      QJsonObject{{QStringLiteral("displayId"), QStringLiteral("d-pavilion")},
                                  {QStringLiteral("currentMatchId"), feedMatch},
                                  {QStringLiteral("expiresAt"),
                                   RepositoryFixture::startClock + 60000}}}}}};
}

// A score as the Play-Cricket Scorer capture hands it over: Bluetooth XI {runs}/2 after 7.1 overs.
inline PcsScoreSnapshotPtr bluetoothScore(qint64 runs)
{
    return scoreOf(QStringLiteral("Bluetooth XI"), QStringLiteral("Phone CC"), runs, 2, 7, 1);
}

// The folder and the store; the scoreboard file is `filePath` in the folder, not written until
// the test writes it.
class ScoreFolderFixture
{
public:
    ScoreFolderFixture()
    {
        filePath = folder.filePath(QStringLiteral("nvplay-scoreboard1.xml"));
        preferences = std::make_shared<SettingsPreferenceStore>(
            folder.filePath(QStringLiteral("preferences.ini")));
    }

    void writeScore(qint64 runs)
    {
        QSaveFile file(filePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(scoreboardXml(runs)) < 0 ||
            !file.commit())
            throw std::runtime_error("cannot write the scoreboard file");
    }
    void removeScore() { QFile::remove(filePath); }

    // The status text of the scoreboard file missing at `path`.
    [[nodiscard]] static QString missingFileStatus(const QString &path)
    {
        return QStringLiteral("PCS Pro scoreboard output was not found. Open a match and score a "
                              "ball., path = '") +
               path + QLatin1Char('\'');
    }

    QTemporaryDir folder;
    QString filePath;
    std::shared_ptr<SettingsPreferenceStore> preferences;
};

// The folder and the store, and the club's cloud.
class CompanionCloudFixture : public ScoreFolderFixture
{
public:
    explicit CompanionCloudFixture(const QJsonValue &seed = QJsonValue()) : repo(seed) {}

    [[nodiscard]] QJsonObject feed() const
    {
        return repo.stored(QStringLiteral("pcsProFeeds/club-1/main")).toObject();
    }
    [[nodiscard]] qint64 feedSequence() const
    {
        return qint64(feed().value(QStringLiteral("sequence")).toDouble());
    }
    [[nodiscard]] qint64 feedRuns() const
    {
        return qint64(feed()
                          .value(QStringLiteral("snapshot"))
                          .toObject()
                          .value(QStringLiteral("runs"))
                          .toDouble());
    }
    [[nodiscard]] QString feedStatus() const
    {
        return feed().value(QStringLiteral("sourceStatus")).toString();
    }
    // The writes of the feed the cloud has received so far (its PUTs, answered or not).
    [[nodiscard]] int feedWrites() const
    {
        const auto &requests = const_cast<RepositoryFixture &>(repo).cloud.emulator().requests();
        return int(std::count_if(requests.cbegin(), requests.cend(), [](const auto &request) {
            return request.method == "PUT" &&
                   request.path == QStringLiteral("/pcsProFeeds/club-1/main.json");
        }));
    }

    RepositoryFixture repo;
};

// One part of the companion alone: the folder and store, the club's cloud, a repository of the
// club (with the feed's time limit given) and the companion's status as it starts.
class CompanionPartFixture : public CompanionCloudFixture
{
public:
    explicit CompanionPartFixture(const QJsonValue &seed = QJsonValue(),
                                  std::chrono::milliseconds feedTimeLimit = feedWriteTimeLimit,
                                  bool keptFeedConnection = false)
        : CompanionCloudFixture(seed),
          repository(repo.makeRepository(cloudRequestTimeLimit, feedTimeLimit, nullptr,
                                         keptFeedConnection))
    {
    }

    std::unique_ptr<PcsProCompanionRepository> repository;
    CompanionStatus status{QStringLiteral("Starting companion…"), StatusKind::Progress};
};

} // namespace scoriva::test
