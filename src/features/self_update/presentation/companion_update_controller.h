// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The self-update as the update card sees it: the installed version, the last check's outcome and
// the offered version, the download's progress and one status text. It checks the manifest and,
// on the home screen's request, has the installer downloaded, verified and started (the
// transfers and the start are in self_update/data).
#pragma once

#include "core/lifetime_guard.h"
#include "features/self_update/data/installer_launch.h"
#include "features/self_update/domain/companion_update_manifest.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace scoriva {

class UpdateHttpClient;

// True only when both versions have parts (`_versionParts`) and the candidate is greater,
// comparing major, then minor, then patch.
[[nodiscard]] bool isNewerCompanionVersion(QStringView candidate, QStringView installed);

// What the controller works with. The defaults are the real ones: the build's update channel,
// the time limits and size cap of the update, the user's temporary folder, the platform and the
// detached process start.
struct CompanionUpdateOptions
{
    CompanionUpdateChannel channel = CompanionUpdateChannel::fromBuildSettings();
    // The manifest request and its body together.
    std::chrono::milliseconds checkLimit{15000};
    // From the download request to the response head.
    std::chrono::milliseconds headLimit{30000};
    // The longest wait for the next chunk of the installer.
    std::chrono::milliseconds inactivityLimit{30000};
    // The largest installer accepted, declared or received (100 MiB).
    qint64 maxInstallerBytes = 104857600;
    // The largest manifest read; a manifest is a few hundred bytes.
    qint64 maxManifestBytes = 1048576;
    // Where the installer is stored; empty: the user's temporary folder.
    QString temporaryFolder;
    // Whether this system can run the installer; empty: only on Windows.
    std::function<bool()> installSupported;
    // Starts the verified installer; empty: startDetachedInstaller. Throws when it cannot.
    InstallerStart startProcess;
    // The HTTP client's connections; empty: the controller's own. Must outlive the controller's
    // transfers when given.
    QNetworkAccessManager *network = nullptr;
};

class CompanionUpdateController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString installedVersion READ installedVersion NOTIFY changed)
    Q_PROPERTY(QString status READ status NOTIFY changed)
    Q_PROPERTY(bool hasManifest READ hasManifest NOTIFY changed)
    Q_PROPERTY(QString manifestVersion READ manifestVersion NOTIFY changed)
    Q_PROPERTY(QString manifestNotes READ manifestNotes NOTIFY changed)
    Q_PROPERTY(bool hasProgress READ hasProgress NOTIFY changed)
    Q_PROPERTY(double progress READ progressFraction NOTIFY changed)
    Q_PROPERTY(bool checking READ checking NOTIFY changed)
    Q_PROPERTY(bool installing READ installing NOTIFY changed)
    // False in a build without an update host: there is nothing to check.
    Q_PROPERTY(bool hasUpdateChannel READ hasUpdateChannel CONSTANT)

public:
    explicit CompanionUpdateController(CompanionUpdateOptions options = {},
                                       QObject *parent = nullptr);
    ~CompanionUpdateController() override;

    [[nodiscard]] const QString &installedVersion() const { return _installedVersion; }
    [[nodiscard]] const QString &status() const { return _status; }
    // The newer version found by the last successful check.
    [[nodiscard]] const std::optional<CompanionUpdateManifest> &manifest() const { return _manifest; }
    [[nodiscard]] bool hasManifest() const { return _manifest.has_value(); }
    [[nodiscard]] QString manifestVersion() const;
    [[nodiscard]] QString manifestNotes() const;
    // The download's progress from 0 to 1 while it can be computed.
    [[nodiscard]] std::optional<double> progress() const { return _progress; }
    [[nodiscard]] bool hasProgress() const { return _progress.has_value(); }
    [[nodiscard]] double progressFraction() const { return _progress.value_or(0.0); }
    [[nodiscard]] bool checking() const { return _checking; }
    [[nodiscard]] bool installing() const { return _installing; }
    [[nodiscard]] bool hasUpdateChannel() const { return _options.channel.manifestUrl().has_value(); }
    [[nodiscard]] bool disposed() const { return _disposed; }

    // Reads the installed version, then runs the first check and waits for it.
    QCoro::Task<> initialize();
    // Fetches and judges the manifest; does nothing while checking or installing. Never fails:
    // every outcome is a status text.
    QCoro::Task<> check();
    // Downloads, verifies and starts the installer of the found update. True when the installer
    // was started (the caller then closes the application); false otherwise, with the reason in
    // the status text. Does nothing and gives false without a found update or during an install.
    QCoro::Task<bool> install();
    // From now on nothing is notified and no transfer goes on.
    void dispose();

    // For the screens: starts `check` without waiting.
    Q_INVOKABLE void requestCheck();

    // The running application's version up to any "+" build suffix ("1.2.2" of "1.2.2+8"): the
    // application's version, or the build's when the application has none.
    [[nodiscard]] static QString runningApplicationVersion();
    // The status text of a failure: its description with the first "FormatException: " removed,
    // then a leading "HttpException: ".
    [[nodiscard]] static QString _message(const std::exception &error);
    [[nodiscard]] static QString _message(const std::exception_ptr &error);

Q_SIGNALS:
    void changed();

private:
    void _notify();
    [[nodiscard]] bool _installSupported() const;

    CompanionUpdateOptions _options;
    std::shared_ptr<UpdateHttpClient> _httpClient;

    std::optional<CompanionUpdateManifest> _manifest;
    QString _installedVersion;
    QString _status;
    std::optional<double> _progress;
    bool _checking = false;
    bool _installing = false;
    bool _disposed = false;

    // Ended at dispose, so that no transfer resumes into a controller that is gone.
    LifetimeGuard _lifetime;
};

} // namespace scoriva
