// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The repository as the companion uses it: its session id, and the records composed over one
// transport (one clock, one session, one dispose). Each record's rules are tested with the record.
#include "common/repository_fixture.h"

#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

const QString feedPath = u"pcsProFeeds/club-1/main"_s;

} // namespace

class PcsProCompanionRepositoryTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sessionIds()
    {
        RepositoryFixture f;
        const auto other = f.makeRepository();
        const QRegularExpression hex(u"^[0-9a-f]{32}$"_s);
        QVERIFY(hex.match(f.repository->sessionId()).hasMatch());
        QVERIFY(hex.match(other->sessionId()).hasMatch());
        QVERIFY(f.repository->sessionId() != other->sessionId());
        QCOMPARE(f.repository->clubId(), u"club-1"_s);
        QCOMPARE(f.repository->feedMatchId(), u"pcs-pro:club-1:main"_s);
    }

    // The feed, the claims and the branding are stamped with the one server clock the repository
    // synchronised, and the feed and the claims carry its one session id.
    void theRecordsShareOneClockAndSession()
    {
        RepositoryFixture f(QJsonObject{
            {u"displayDevices"_s,
             QJsonObject{{u"d1"_s, QJsonObject{{u"ownerClubId"_s, u"club-1"_s},
                                               {u"friendlyName"_s, u"Screen"_s}}}}}});
        f.cloud.emulator().setServerTimeOffset(5000);
        awaitTask(f.repository->syncClock());
        const qint64 serverNow = RepositoryFixture::startClock + 5000;
        QCOMPARE(f.repository->serverTimeOffsetMs(), 5000);
        QCOMPARE(f.repository->now(), serverNow);

        awaitTask(f.repository->publish(sampleRecord()));
        awaitTask(f.repository->assign(u"d1"_s, false));
        awaitTask(f.repository->saveBranding({u"team"_s, QString()}));

        const QJsonObject feed = f.stored(feedPath).toObject();
        const QJsonObject claim = f.stored(u"displayClaims/d1"_s).toObject();
        QCOMPARE(feed[u"updatedAt"_s].toInteger(), serverNow);
        QCOMPARE(claim[u"updatedAt"_s].toInteger(), serverNow);
        QCOMPARE(f.stored(u"pcsProBranding/club-1/updatedAt"_s).toInteger(), serverNow);
        QCOMPARE(feed[u"sessionId"_s].toString(), f.repository->sessionId());
        QCOMPARE(claim[u"controllerSessionId"_s].toString(), f.repository->sessionId());
        QCOMPARE(claim[u"currentMatchId"_s].toString(), f.repository->feedMatchId());
    }

    // Disposing the repository closes its own connection: a publish under way fails unwritten.
    void dispose()
    {
        RepositoryFixture f;
        f.cloud.emulator().setLatency(std::chrono::milliseconds(200));
        auto running = f.repository->publish(sampleRecord());
        f.repository->dispose();
        const QString result = outcome(std::move(running));
        QVERIFY2(result != u"ok"_s, qPrintable(result));
        QVERIFY(f.stored(feedPath).isNull());
    }
};

QTEST_GUILESS_MAIN(PcsProCompanionRepositoryTest)
#include "pcs_pro_companion_repository_test.moc"
