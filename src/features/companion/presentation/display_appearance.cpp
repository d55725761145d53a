// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "display_appearance.h"

#include "companion_logging.h"
#include "companion_preference_keys.h"
#include "companion_status.h"
#include "core/errors.h"
#include "core/preference_store.h"
#include "core/run_detached.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"

using namespace Qt::StringLiterals;

namespace scoriva {

// Each setting starts at the first entry of its list, which is the default, until restore takes
// the remembered one.
DisplayAppearance::DisplayAppearance(PcsProCompanionRepository &repository, CompanionStatus &status,
                                     std::shared_ptr<PreferenceStore> preferences, QObject *parent)
    : QObject(parent), _repository(repository), _status(status),
      _preferences(std::move(preferences)), _theme(themes().first()), _layout(layouts().first()),
      _scale(scales().first())
{
}

DisplayAppearance::~DisplayAppearance() = default;

// The order matters: the constructor takes the first entry as the default, so a new default goes
// first.
QStringList DisplayAppearance::themes()
{
    return {u"default"_s, u"red"_s, u"green"_s, u"yellow"_s, u"purple"_s, u"monochrome"_s};
}

QStringList DisplayAppearance::layouts()
{
    return {u"detailed"_s, u"compact"_s, u"minimal"_s};
}

QStringList DisplayAppearance::scales()
{
    return {u"standard"_s, u"large"_s};
}

// Emits no signal, so restored values reach the displays only with the feed's next write.
void DisplayAppearance::restore()
{
    // With no store, the defaults from the constructor stay.
    if (!_preferences)
        return;
    // A stored name that is missing or no longer in the list keeps the current value; for example,
    // a remembered "blue" theme leaves "default".
    if (const auto theme = _preferences->text(preferenceKey::theme);
        theme && themes().contains(*theme))
        _theme = *theme;
    if (const auto layout = _preferences->text(preferenceKey::layout);
        layout && layouts().contains(*layout))
        _layout = *layout;
    if (const auto scale = _preferences->text(preferenceKey::scale);
        scale && scales().contains(*scale))
        _scale = *scale;
}

QCoro::Task<> DisplayAppearance::loadBranding()
{
    // Taken before the await: if this object is destroyed while the repository answers, the token
    // reports it and no member is touched.
    const LifetimeToken alive = _lifetime.token();
    try {
        const ScoreboardBranding branding = co_await _repository.branding();
        if (!alive)
            co_return;
        // Both logos equal to what is shown: no signal.
        if (branding.teamLogoDataUrl == _teamLogoDataUrl &&
            branding.sponsorLogoDataUrl == _sponsorLogoDataUrl)
            co_return;
        _teamLogoDataUrl = branding.teamLogoDataUrl;
        _sponsorLogoDataUrl = branding.sponsorLogoDataUrl;
        Q_EMIT brandingChanged();
    } catch (...) {
        // Branding that cannot be read is shown as none; saving tells its own failure.
        qCDebug(lcCompanion, "The display branding could not be read: %s",
                qUtf8Printable(failureDescription(std::current_exception())));
    }
}

void DisplayAppearance::setTheme(const QString &name)
{
    _set(_theme, name, themes());
}

void DisplayAppearance::setLayout(const QString &name)
{
    _set(_layout, name, layouts());
}

void DisplayAppearance::setScale(const QString &name)
{
    _set(_scale, name, scales());
}

// All three keys are written on every accepted pick, not only the changed one, so the store always
// holds the current set as a whole.
void DisplayAppearance::_set(QString &field, const QString &value, const QStringList &accepted)
{
    if (!accepted.contains(value))
        return;
    // Worked out before the assignment; picking the current theme again gives false, so only
    // appearanceSet is emitted.
    const bool changed = field != value;
    field = value;
    // Storing is a side line: its failure does not hold up the change.
    try {
        if (_preferences) {
            _preferences->setText(preferenceKey::theme, _theme);
            _preferences->setText(preferenceKey::layout, _layout);
            _preferences->setText(preferenceKey::scale, _scale);
        }
    } catch (...) {
        qCDebug(lcCompanion, "The display appearance could not be stored: %s",
                qUtf8Printable(failureDescription(std::current_exception())));
    }
    if (changed)
        Q_EMIT appearanceChanged();
    Q_EMIT appearanceSet();
}

// The record always carries both logos: the one not changed is taken from the current state.
QCoro::Task<> DisplayAppearance::setTeamLogo(QString dataUrl)
{
    return _saveBranding(ScoreboardBranding{std::move(dataUrl), _sponsorLogoDataUrl});
}

QCoro::Task<> DisplayAppearance::setSponsorLogo(QString dataUrl)
{
    return _saveBranding(ScoreboardBranding{_teamLogoDataUrl, std::move(dataUrl)});
}

// Starts the save without waiting for it; its outcome is told through the status and
// brandingChanged.
void DisplayAppearance::requestTeamLogo(const QString &dataUrl)
{
    runDetached(setTeamLogo(dataUrl));
}

void DisplayAppearance::requestSponsorLogo(const QString &dataUrl)
{
    runDetached(setSponsorLogo(dataUrl));
}

QCoro::Task<> DisplayAppearance::_saveBranding(ScoreboardBranding branding)
{
    // A second save while one runs is dropped, not queued: its logo is lost and the shown logos
    // stay as they were.
    if (_savingBranding)
        co_return;
    const LifetimeToken alive = _lifetime.token();
    _savingBranding = true;
    // Tells listeners that savingBranding turned true before the cloud is asked.
    Q_EMIT brandingChanged();

    std::exception_ptr failure;
    try {
        co_await _repository.saveBranding(branding);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive)
        co_return;

    // The shown logos change only once the cloud has taken them; a failure keeps the previous
    // ones.
    if (!failure) {
        _teamLogoDataUrl = branding.teamLogoDataUrl;
        _sponsorLogoDataUrl = branding.sponsorLogoDataUrl;
        _status.set(StatusKind::Ready, u"Display branding saved."_s);
    } else {
        _status.set(StatusKind::Failure,
                    u"Could not save display branding: "_s + failureStatusText(failure));
    }
    // Cleared only after the status is set; one brandingChanged reports both the flag and any new
    // logos.
    _savingBranding = false;
    Q_EMIT brandingChanged();
}

} // namespace scoriva
