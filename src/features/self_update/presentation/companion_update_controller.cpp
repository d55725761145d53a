// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "companion_update_controller.h"

#include "core/build_config.h"
#include "core/errors.h"
#include "features/self_update/data/update_download.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// The card's fixed status texts; checkingText is also the status of a new controller, shown until
// the first check reports.
const QString checkingText = u"Checking for updates…"_s;
const QString notSetUpText = u"Updates are not set up for this build."_s;
const QString upToDateText = u"Scoriva Dudu is up to date."_s;
const QString checkTimedOutText = u"The update check timed out. Try again later."_s;
const QString onlyWindowsText = u"Automatic installation is available only in the Windows app."_s;
const QString downloadTimedOutText = u"The update download timed out. Try again later."_s;
const QString startingText = u"Starting the verified installer…"_s;

} // namespace

// Versions compare as number arrays: "1.10.0" against "1.9.3" is {1,10,0} > {1,9,3}, true; an
// unreadable version on either side gives false.
bool isNewerCompanionVersion(QStringView candidate, QStringView installed)
{
    const auto candidateParts = _versionParts(candidate);
    const auto installedParts = _versionParts(installed);
    if (!candidateParts || !installedParts)
        return false;
    return *candidateParts > *installedParts; // major, then minor, then patch
}

// The client is made from _options.network, not options.network, since options has been moved
// from; this relies on _options being declared before _httpClient.
CompanionUpdateController::CompanionUpdateController(CompanionUpdateOptions options, QObject *parent)
    : QObject(parent), _options(std::move(options)),
      _httpClient(std::make_shared<UpdateHttpClient>(_options.network)),
      _status(checkingText)
{
}

CompanionUpdateController::~CompanionUpdateController()
{
    // Ends the lifetime, so coroutines still suspended return at their next token test instead of
    // touching a destroyed object.
    dispose();
}

QString CompanionUpdateController::manifestVersion() const
{
    return _manifest ? _manifest->version() : QString();
}

QString CompanionUpdateController::manifestNotes() const
{
    return _manifest ? _manifest->notes() : QString();
}

void CompanionUpdateController::_notify()
{
    if (!_disposed)
        Q_EMIT changed();
}

bool CompanionUpdateController::_installSupported() const
{
    // An installSupported given in the options overrides installerRunsHere().
    return _options.installSupported ? _options.installSupported() : installerRunsHere();
}

QString CompanionUpdateController::runningApplicationVersion()
{
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = QStringLiteral(SCORIVA_APP_VERSION);
    // The build suffix is cut from either source: "1.2.2+8" gives "1.2.2"; a version without "+"
    // is returned as it is.
    const qsizetype plus = version.indexOf(u'+');
    if (plus >= 0)
        version.truncate(plus);
    return version;
}

QString CompanionUpdateController::_message(const std::exception &error)
{
    // Traced: "HttpException: FormatException: bad" loses the first "FormatException: " wherever
    // it stands, giving "HttpException: bad", then the leading "HttpException: ", giving "bad".
    QString text = failureDescription(error);
    const QLatin1StringView format("FormatException: ");
    const qsizetype at = text.indexOf(format);
    if (at >= 0)
        text.remove(at, format.size());
    const QLatin1StringView http("HttpException: ");
    if (text.startsWith(http))
        text.remove(0, http.size());
    return text;
}

QString CompanionUpdateController::_message(const std::exception_ptr &error)
{
    try {
        // Rethrowing reaches the std::exception overload; a failure of any other type keeps
        // failureDescription's text unstripped.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return _message(e);
    } catch (...) {
        return failureDescription(error);
    }
}

QCoro::Task<> CompanionUpdateController::initialize()
{
    if (_disposed)
        co_return;
    // Read first, since check compares against it.
    _installedVersion = runningApplicationVersion();
    _notify();
    co_await check();
}

QCoro::Task<> CompanionUpdateController::check()
{
    // One transfer at a time: a second check, or a check during an install, is ignored.
    if (_checking || _installing || _disposed)
        co_return;
    const std::optional<QUrl> url = _options.channel.manifestUrl();
    if (!url) {
        _status = notSetUpText;
        _notify();
        co_return;
    }
    // Taken before the first suspension; the client and channel are copied so the coroutine never
    // reads them from a destroyed controller.
    const LifetimeToken alive = _lifetime.token();
    const auto http = _httpClient;
    const CompanionUpdateChannel channel = _options.channel;
    _checking = true;
    _status = checkingText;
    _notify();

    std::exception_ptr failure;
    bool timedOut = false;
    try {
        const FetchedManifest fetched =
            co_await fetchUpdateManifest(http, *url, _options.checkLimit, _options.maxManifestBytes);
        // The controller may have been disposed or destroyed while the fetch ran; then nothing of
        // it is touched.
        if (!alive)
            co_return;
        const CompanionUpdateManifest found = CompanionUpdateManifest::parse(
            CompanionUpdateManifest::decodeBody(fetched.body, fetched.contentType), channel);
        // An equal or older version clears an earlier offer: "1.2.2" against installed "1.2.2" is
        // up to date.
        if (isNewerCompanionVersion(found.version(), _installedVersion)) {
            _manifest = found;
            _status = u"Version "_s + found.version() + u" is ready."_s;
        } else {
            _manifest.reset();
            _status = upToDateText;
        }
    } catch (const UpdateTimeout &) {
        timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;
    if (timedOut)
        _status = checkTimedOutText;
    else if (failure)
        _status = _message(failure); // the update found earlier stays offered
    _checking = false;
    _notify();
}

QCoro::Task<bool> CompanionUpdateController::install()
{
    if (!_manifest || _installing || _disposed)
        co_return false;
    if (!_installSupported()) {
        _status = onlyWindowsText;
        _notify();
        co_return false;
    }
    const LifetimeToken alive = _lifetime.token();
    const auto http = _httpClient;
    const CompanionUpdateManifest manifest = *_manifest; // a check may replace it meanwhile
    InstallerDownload download;
    download.url = manifest.downloadUrl();
    download.path = installerDownloadPath(_options.temporaryFolder, manifest.version());
    download.sha256 = manifest.sha256();
    download.headLimit = _options.headLimit;
    download.inactivityLimit = _options.inactivityLimit;
    download.maxBytes = _options.maxInstallerBytes;
    _installing = true;
    // Progress starts at 0 so the bar appears at once.
    _progress = 0.0;
    _status = u"Downloading version "_s + manifest.version() + u"…"_s;
    _notify();

    std::exception_ptr failure;
    bool timedOut = false;
    try {
        const bool verified = co_await downloadInstaller(
            http, download,
            [this, alive](std::optional<double> progress) {
                if (!alive)
                    return;
                _progress = progress;
                _notify();
            },
            [alive] { return bool(alive); });
        if (!verified || !alive)
            co_return false;

        _status = startingText;
        _progress.reset();
        _notify();
        // A listener of changed() may dispose the controller during the notify, so the installer
        // is not started then.
        if (!alive)
            co_return false;
        // The start may throw; the catch below then shows its message and clears _installing.
        launchInstaller(download.path, _options.startProcess);
        co_return true; // `installing` stays set: the application closes now
    } catch (const UpdateTimeout &) {
        timedOut = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return false;
    _status = timedOut ? downloadTimedOutText : _message(failure);
    _installing = false;
    _progress.reset();
    _notify();
    co_return false;
}

void CompanionUpdateController::dispose()
{
    if (_disposed)
        return;
    _disposed = true;
    _lifetime.end();
    // Transfers hold their own references to the client, so it is closed rather than dropped.
    _httpClient->close();
}

void CompanionUpdateController::requestCheck()
{
    // check catches its own failures, so the empty continuation of the unawaited task loses
    // nothing.
    QCoro::connect(check(), this, [] {});
}

} // namespace scoriva

