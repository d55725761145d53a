// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The club's displays as the companion sees them, alone: a real repository against the local
// cloud emulator seeded with two displays, sharing switched by the test.
#include "common/repository_fixture.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"
#include "features/companion/presentation/companion_displays.h"
#include "features/companion/presentation/companion_status.h"

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::test;

namespace {

// The displays of club "club-1" seeded with "Pavilion" (showing the feed) and "Scorebox".
struct DisplaysFixture : CompanionPartFixture
{
    DisplaysFixture() : CompanionPartFixture(displaysSeed()) {}

    [[nodiscard]] PcsDisplayDevice device(qsizetype index) const
    {
        return displays.devices().at(index);
    }
    [[nodiscard]] QString shows(const QString &id) const
    {
        return repo.stored(u"displayDevices/"_s + id + u"/currentMatchId"_s).toString();
    }
    [[nodiscard]] double claimExpiry(const QString &id) const
    {
        return repo.stored(u"displayClaims/"_s + id + u"/expiresAt"_s).toDouble();
    }

    bool sharing = false;
    CompanionDisplays displays{*repository, status,
                               CompanionDisplays::Context{.sharing = [this] { return sharing; },
                                                          .sourceLabel = [] {
                                                              return u"PCS Pro"_s;
                                                          }}};
    QSignalSpy devicesChanged{&displays, &CompanionDisplays::devicesChanged};
    QSignalSpy activity{&displays, &CompanionDisplays::activityChanged};
    QSignalSpy lost{&displays, &CompanionDisplays::lostChanged};
};

} // namespace

class CompanionDisplaysTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The list in name order, with the displays that show this feed; a load of the same list
    // tells only the loading flag coming and going.
    void refreshLoadsTheList()
    {
        DisplaysFixture f;
        QCOMPARE(f.displays.feedMatchId(), feedMatch);
        auto loading = f.displays.refresh();
        QVERIFY(f.displays.loading());
        QCOMPARE(f.activity.size(), 1);
        awaitTask(std::move(loading));
        QVERIFY(!f.displays.loading());
        QCOMPARE(f.activity.size(), 2);
        QCOMPARE(f.devicesChanged.size(), 1);
        const QVariantList list = f.displays.deviceList();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).toMap().value(u"id"_s).toString(), u"d-pavilion"_s);
        QCOMPARE(list.at(0).toMap().value(u"name"_s).toString(), u"Pavilion"_s);
        QCOMPARE(list.at(0).toMap().value(u"currentMatchId"_s).toString(), feedMatch);
        QCOMPARE(list.at(0).toMap().value(u"showsThisFeed"_s).toBool(), true);
        QCOMPARE(list.at(1).toMap().value(u"name"_s).toString(), u"Scorebox"_s);
        QCOMPARE(list.at(1).toMap().value(u"showsThisFeed"_s).toBool(), false);

        awaitTask(f.displays.refresh());
        QCOMPARE(f.activity.size(), 4);
        QCOMPARE(f.devicesChanged.size(), 1);
        QCOMPARE(f.status.text(), u"Starting companion…"_s);
    }

    void failedLoadKeepsTheList()
    {
        DisplaysFixture f;
        awaitTask(f.displays.refresh());
        f.repo.refuseNextRequest();
        awaitTask(f.displays.refresh());
        QCOMPARE(f.status.text(), QString(u"Could not load paired displays: "_s + databaseDenied));
        QCOMPARE(f.status.kind(), StatusKind::Failure);
        QCOMPARE(f.displays.devices().size(), 2);
        QCOMPARE(f.devicesChanged.size(), 1);
        QVERIFY(!f.displays.loading());
    }

    void releaseWorksWhileNotSharingAndAssignmentDoesNot()
    {
        DisplaysFixture f;
        awaitTask(f.displays.refresh());
        const PcsDisplayDevice pavilion = f.device(0);
        const PcsDisplayDevice scorebox = f.device(1);

        awaitTask(f.displays.assign(scorebox));
        QCOMPARE(f.status.text(), u"Start sharing before assigning a display."_s);
        QCOMPARE(f.status.kind(), StatusKind::Warning);
        QVERIFY(f.shows(u"d-scorebox"_s).isEmpty());

        auto releasing = f.displays.assign(pavilion);
        QCOMPARE(f.displays.assigningDeviceId(), u"d-pavilion"_s);
        awaitTask(std::move(releasing));
        QCOMPARE(f.status.text(), u"Pavilion released."_s);
        QCOMPARE(f.status.kind(), StatusKind::Ready);
        QVERIFY(f.displays.assigningDeviceId().isEmpty());
        QVERIFY(f.shows(u"d-pavilion"_s).isEmpty());
        QVERIFY(f.device(0).currentMatchId.isEmpty()); // the list was loaded again
    }

    void assignmentWhileSharing()
    {
        DisplaysFixture f;
        f.sharing = true;
        awaitTask(f.displays.refresh());
        awaitTask(f.displays.assign(f.device(1)));
        QCOMPARE(f.status.text(), u"PCS Pro is now showing on Scorebox."_s);
        QCOMPARE(f.status.kind(), StatusKind::Live);
        QCOMPARE(f.shows(u"d-scorebox"_s), feedMatch);
        QCOMPARE(f.device(1).currentMatchId, feedMatch);

        // A display taken by another match meanwhile: the repository's message.
        f.repo.cloud.emulator().setValue(u"displayDevices/d-other"_s,
                                         displayDevice(u"Other"_s, u"match-9"_s));
        awaitTask(f.displays.refresh());
        QCOMPARE(f.device(0).name, u"Other"_s);
        awaitTask(f.displays.assign(f.device(0)));
        QCOMPARE(f.status.text(), u"Release this display from its current match first."_s);
        QCOMPARE(f.status.kind(), StatusKind::Failure);
        QVERIFY(f.displays.assigningDeviceId().isEmpty());
    }

    // The claims of the displays showing the feed are renewed only while sharing; a failure is
    // told (trouble on the way to the cloud in plain words) and marks the renewal as due again.
    void renewal_data()
    {
        QTest::addColumn<bool>("sharing");
        QTest::addColumn<QString>("failure"); // "refused", "unreachable" or none
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("brief");
        QTest::newRow("not sharing") << false << QString() << QString() << QString();
        QTest::newRow("sharing") << true << QString() << QString() << QString();
        QTest::newRow("refused") << true << u"refused"_s
                                 << QString(u"Display connection: "_s + databaseDenied)
                                 << QString(u"Display connection: "_s + databaseDenied);
        QTest::newRow("unreachable")
            << true << u"unreachable"_s
            << u"Display connection: can't reach the cloud to keep the displays on this match. "
               u"Retrying by itself; they keep showing the last score they received."_s
            << u"can't reach the displays' records, retrying"_s;
    }
    void renewal()
    {
        QFETCH(bool, sharing);
        QFETCH(QString, failure);
        QFETCH(QString, status);
        QFETCH(QString, brief);
        DisplaysFixture f;
        awaitTask(f.displays.refresh());
        f.sharing = sharing;
        const QString before = f.status.text();
        f.repo.clock += 30000;
        if (failure == u"refused")
            f.repo.refuseNextRequest();
        else if (failure == u"unreachable")
            f.repo.cloud.emulator().dropNextRequests(1);
        awaitTask(f.displays.renew());
        if (!sharing || !failure.isEmpty()) {
            QCOMPARE(f.claimExpiry(u"d-pavilion"_s), double(RepositoryFixture::startClock + 60000));
            QCOMPARE(f.status.text(), failure.isEmpty() ? before : status);
            QCOMPARE(f.displays.renewalFailed(), !failure.isEmpty());
        }
        if (!failure.isEmpty()) {
            QCOMPARE(f.status.kind(), StatusKind::Failure);
            QCOMPARE(f.status.brief(), brief);
            QCOMPARE(f.status.detail().isEmpty(), failure != u"unreachable");
        }
        if (!sharing)
            return;
        if (!failure.isEmpty())
            awaitTask(f.displays.renew()); // the cloud answers again
        QVERIFY(!f.displays.renewalFailed());
        QCOMPARE(f.claimExpiry(u"d-pavilion"_s), double(f.repo.clock + 120000));
        QCOMPARE(f.repo.stored(u"displayClaims/d-pavilion/controllerSessionId"_s).toString(),
                 f.repository->sessionId());
    }

    // A display that showed the feed while sharing and no longer does is told at once by its
    // event stream, as a notice beside the status (which stays as it was), and one call shows
    // the score on it again. A release by the scorer is no loss; the end of sharing forgets what
    // was shown and watches nothing.
    void lostDisplayIsToldAndShownAgain()
    {
        DisplaysFixture f;
        f.sharing = true;
        awaitTask(f.displays.refresh());
        QVERIFY(f.displays.lostDeviceId().isEmpty());
        QCOMPARE(f.displays.watchedIds(), QStringList{u"d-pavilion"_s});
        const auto loseThePavilion = [&] {
            // The cloud lost the assignment (restarted without its data, say).
            f.repo.cloud.emulator().setValue(u"displayDevices/d-pavilion/currentMatchId"_s,
                                             QString());
            f.repo.cloud.emulator().setValue(u"displayClaims/d-pavilion"_s, QJsonValue());
        };
        loseThePavilion();
        QTRY_COMPARE(f.displays.lostNotice(), u"Pavilion is no longer showing the score."_s);
        QCOMPARE(f.status.text(), u"Starting companion…"_s);
        QCOMPARE(f.displays.lostBrief(), u"Pavilion no longer shows the score"_s);
        QCOMPARE(f.displays.lostDeviceId(), u"d-pavilion"_s);
        QCOMPARE(f.displays.lostDeviceName(), u"Pavilion"_s);
        QVERIFY(f.displays.lostCanShowAgain());
        QCOMPARE(f.lost.size(), 1);
        waitUntil([&] { return !f.displays.busy(); }); // the list the news asked for

        awaitTask(f.displays.showLostAgain());
        QCOMPARE(f.status.text(), u"PCS Pro is now showing on Pavilion."_s);
        QVERIFY(f.displays.lostDeviceId().isEmpty());
        QVERIFY(f.displays.lostNotice().isEmpty());
        QCOMPARE(f.lost.size(), 2);
        QCOMPARE(f.shows(u"d-pavilion"_s), feedMatch);
        waitUntil([&] { return !f.displays.busy(); }); // the list follows the stream's news

        // Released by the scorer: no news of a loss.
        awaitTask(f.displays.assign(f.device(0)));
        QCOMPARE(f.status.text(), u"Pavilion released."_s);
        QVERIFY(f.displays.watchedIds().isEmpty());
        awaitTask(f.displays.refresh());
        QCOMPARE(f.status.text(), u"Pavilion released."_s);
        QVERIFY(f.displays.lostDeviceId().isEmpty());

        // Lost again, then sharing ends: nothing is lost any more, nothing is watched.
        awaitTask(f.displays.assign(f.device(0)));
        QCOMPARE(f.displays.watchedIds(), QStringList{u"d-pavilion"_s});
        loseThePavilion();
        QTRY_COMPARE(f.displays.lostDeviceId(), u"d-pavilion"_s);
        f.sharing = false;
        f.displays.followSharing();
        QVERIFY(f.displays.lostDeviceId().isEmpty());
        QVERIFY(f.displays.lostNotice().isEmpty());
        QVERIFY(f.displays.watchedIds().isEmpty());
        awaitTask(f.displays.showLostAgain()); // nothing to show again
        QVERIFY(f.shows(u"d-pavilion"_s).isEmpty());
    }
};

QTEST_GUILESS_MAIN(CompanionDisplaysTest)
#include "companion_displays_test.moc"
