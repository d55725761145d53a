// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// How the club's displays look: the colour theme, the layout and the text size, remembered in
// the preferences and carried by the feed; and the club's team and sponsor logos, kept in the
// cloud's branding record. A logo save that meets one under way is dropped.
#pragma once

#include "core/lifetime_guard.h"
#include "features/club_cloud/domain/pcs_display_device.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace scoriva {

class CompanionStatus;
class PcsProCompanionRepository;
class PreferenceStore;

class DisplayAppearance : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString theme READ theme NOTIFY appearanceChanged)
    Q_PROPERTY(QString layout READ layout NOTIFY appearanceChanged)
    Q_PROPERTY(QString scale READ scale NOTIFY appearanceChanged)
    Q_PROPERTY(QString teamLogoDataUrl READ teamLogoDataUrl NOTIFY brandingChanged)
    Q_PROPERTY(QString sponsorLogoDataUrl READ sponsorLogoDataUrl NOTIFY brandingChanged)
    Q_PROPERTY(bool savingBranding READ savingBranding NOTIFY brandingChanged)
    // The accepted values, the default first.
    Q_PROPERTY(QStringList themes READ themes CONSTANT)
    Q_PROPERTY(QStringList layouts READ layouts CONSTANT)
    Q_PROPERTY(QStringList scales READ scales CONSTANT)

public:
    // The repository, the status and the store (which may be null) are shared and must outlive
    // this object.
    DisplayAppearance(PcsProCompanionRepository &repository, CompanionStatus &status,
                      std::shared_ptr<PreferenceStore> preferences, QObject *parent = nullptr);
    ~DisplayAppearance() override;

    [[nodiscard]] static QStringList themes();
    [[nodiscard]] static QStringList layouts();
    [[nodiscard]] static QStringList scales();

    [[nodiscard]] const QString &theme() const { return _theme; }
    [[nodiscard]] const QString &layout() const { return _layout; }
    [[nodiscard]] const QString &scale() const { return _scale; }
    [[nodiscard]] const QString &teamLogoDataUrl() const { return _teamLogoDataUrl; }
    [[nodiscard]] const QString &sponsorLogoDataUrl() const { return _sponsorLogoDataUrl; }
    [[nodiscard]] bool savingBranding() const { return _savingBranding; }

    // Takes the remembered theme, layout and text size (values no longer accepted are ignored).
    void restore();
    // Reads the club's logos from the cloud; a failure leaves them as they are, unseen.
    QCoro::Task<> loadBranding();

    // A value that is not accepted changes nothing; a new value is remembered (a store that
    // fails does not hold up the change).
    Q_INVOKABLE void setTheme(const QString &name);
    Q_INVOKABLE void setLayout(const QString &name);
    Q_INVOKABLE void setScale(const QString &name);
    // Save the branding with one logo changed (an empty text removes it); dropped while a save
    // is under way.
    QCoro::Task<> setTeamLogo(QString dataUrl);
    QCoro::Task<> setSponsorLogo(QString dataUrl);
    Q_INVOKABLE void requestTeamLogo(const QString &dataUrl);
    Q_INVOKABLE void requestSponsorLogo(const QString &dataUrl);

Q_SIGNALS:
    // theme, layout, scale: changed by the user (not at `restore`)
    void appearanceChanged();
    // The user picked a value, changed or not: the feed is written again at once (which is also
    // how a scorer makes a display that missed a write catch up).
    void appearanceSet();
    // teamLogoDataUrl, sponsorLogoDataUrl, savingBranding
    void brandingChanged();

private:
    void _set(QString &field, const QString &value, const QStringList &accepted);
    QCoro::Task<> _saveBranding(ScoreboardBranding branding);

    PcsProCompanionRepository &_repository;
    CompanionStatus &_status;
    std::shared_ptr<PreferenceStore> _preferences;
    QString _theme;
    QString _layout;
    QString _scale;
    QString _teamLogoDataUrl;
    QString _sponsorLogoDataUrl;
    bool _savingBranding = false;

    // Last, so that it ends before any other member goes: no coroutine resumes into this object
    // once it is being destroyed.
    LifetimeGuard _lifetime;
};

} // namespace scoriva
