// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What the companion's tests share, for the controller and for each of its parts alone: club
// "club-1" on the local cloud emulator with a clock the test moves, a temporary folder holding the
// place of the PCS Pro scoreboard file and a preference store, the feed as the cloud stores it,
// and the club's displays as seed data.
#pragma once

#include "common/await_task.h"
#include "common/test_data.h"
#include "common/wait_until.h"
#include "core/preference_store.h"
#include "repository/repository_fixture.h"

#include <QFile>
#include <QJsonObject>
#include <QSaveFile>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace scoriva::test {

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
    auto snapshot = std::make_shared<PcsScoreSnapshot>();
    snapshot->battingTeam = QStringLiteral("Bluetooth XI");
    snapshot->bowlingTeam = QStringLiteral("Phone CC");
    snapshot->runs = runs;
    snapshot->wickets = 2;
    snapshot->overs = 7;
    snapshot->balls = 1;
    return snapshot;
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

} // namespace scoriva::test
