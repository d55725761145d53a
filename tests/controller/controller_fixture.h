// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A companion controller of club "club-1" on the local cloud emulator, with a scoreboard file in a
// temporary folder, a temporary preference store, a start-at-login switch kept in memory, and
// timers and clock that only move when the test moves them.
#pragma once

#include "common/await_task.h"
#include "common/test_data.h"
#include "common/wait_until.h"
#include "common/manual_timers.h"
#include "core/preference_store.h"
#include "features/companion/presentation/pcs_pro_companion_controller.h"
#include "repository/repository_fixture.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>

namespace scoriva::test {

class ControllerFixture
{
public:
    explicit ControllerFixture(const QJsonValue &seed = QJsonValue()) : repo(seed)
    {
        filePath = folder.filePath(QStringLiteral("nvplay-scoreboard1.xml"));
        preferences = std::make_shared<SettingsPreferenceStore>(
            folder.filePath(QStringLiteral("preferences.ini")));
    }

    // The controller's options: the test's store, timers and start-at-login switch; no file watch.
    PcsProCompanionOptions options()
    {
        PcsProCompanionOptions options;
        options.preferences = preferences;
        options.timers = &timers;
        options.watchFile = false;
        // The feed's clocks are the test's too: a stuck publish is abandoned when the test moves
        // time on, and a write is told as sent at the test's time.
        options.clocks.steady = [this] { return repo.clock; };
        options.clocks.local = [this] {
            return QDateTime::fromMSecsSinceEpoch(repo.clock, Qt::UTC);
        };
        options.startAtLogin.isEnabled = [this] { return startAtLoginOn; };
        options.startAtLogin.setEnabled = [this](bool on) {
            if (startAtLoginFails)
                throw std::runtime_error("the registration cannot be changed");
            startAtLoginOn = on;
        };
        return options;
    }

    PcsProCompanionController &make(PcsProCompanionOptions opts)
    {
        controller = std::make_unique<PcsProCompanionController>(
            PcsProFileReader(filePath),
            repo.makeRepository(repositoryTimeLimit, feedTimeLimit), std::move(opts));
        notifications = 0;
        QObject::connect(controller.get(), &PcsProCompanionController::changed,
                         [this] { ++notifications; });
        return *controller;
    }
    PcsProCompanionController &make() { return make(options()); }

    // Makes the controller and runs `initialize` to its end.
    PcsProCompanionController &start()
    {
        make();
        awaitTask(controller->initialize());
        return *controller;
    }

    void writeScore(qint64 runs)
    {
        QSaveFile file(filePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(scoreboardXml(runs)) < 0 ||
            !file.commit())
            throw std::runtime_error("cannot write the scoreboard file");
    }
    void removeScore() { QFile::remove(filePath); }

    // Lets the work the controller has under way finish.
    void settle()
    {
        waitUntil([this] { return !controller->busy(); });
    }

    // Moves time on by `ms` in one-second steps, letting each tick's work finish.
    void advance(qint64 ms)
    {
        timers.advance(ms, [this] { settle(); });
        settle();
    }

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

    RepositoryFixture repo;
    QTemporaryDir folder;
    QString filePath;
    std::shared_ptr<SettingsPreferenceStore> preferences;
    ManualTimers timers{&repo.clock};
    std::chrono::milliseconds repositoryTimeLimit = cloudRequestTimeLimit;
    std::chrono::milliseconds feedTimeLimit = feedWriteTimeLimit;
    bool startAtLoginOn = false;
    bool startAtLoginFails = false;
    int notifications = 0;
    std::unique_ptr<PcsProCompanionController> controller;
};

} // namespace scoriva::test
