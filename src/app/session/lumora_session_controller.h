// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The user's session with the Lumora cloud: starts the cloud services (the Firebase app, its
// authentication service, the database client), follows the sign-in state, signs in and out,
// loads the user's profile users/{uid}, picks the club this session works for and the light or
// dark appearance. The screens read its properties and redraw on `changed()`; after dispose()
// it never notifies again, and operations still running finish without touching freed memory.
#pragma once

#include "core/auth/firebase_app.h"
#include "core/cloud_config.h"
#include "core/completion_latch.h"
#include "core/data/realtime_database_rest_client.h"
#include "core/models/club_membership.h"
#include "core/models/lumora_user_profile.h"

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace scoriva {

class LumoraSessionController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool initializing READ initializing NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(bool signedIn READ signedIn NOTIFY changed)
    Q_PROPERTY(QString uid READ uid NOTIFY changed)
    Q_PROPERTY(QString email READ email NOTIFY changed)
    // A LumoraUserProfile, or null.
    Q_PROPERTY(QVariant profile READ profileValue NOTIFY changed)
    // The ClubMembership of the current club, or null.
    Q_PROPERTY(QVariant membership READ membershipValue NOTIFY changed)
    Q_PROPERTY(QString currentClubId READ currentClubId NOTIFY changed)
    Q_PROPERTY(bool hasActiveClub READ hasActiveClub NOTIFY changed)
    // The signed-in user's profile is being read (after a sign-in or at start-up).
    Q_PROPERTY(bool loadingProfile READ loadingProfile NOTIFY changed)
    Q_PROPERTY(ThemeMode themeMode READ themeMode NOTIFY changed)

public:
    enum class ThemeMode { Light, Dark };
    Q_ENUM(ThemeMode)

    // `registry` holds the process's cloud apps and must outlive the controller. The database
    // client reaches `databaseEndpoint` when given, else the project's database (or its emulator,
    // see cloud_config.h).
    explicit LumoraSessionController(FirebaseAppRegistry &registry,
                                     FirebaseOptions options = defaultFirebaseOptions(),
                                     std::optional<DatabaseEndpoint> databaseEndpoint = std::nullopt,
                                     QObject *parent = nullptr);
    ~LumoraSessionController() override;

    // The start-up. The first call begins it, every later call completes with that same run.
    // Never fails: a failure ends in `message`.
    QCoro::Task<> initialize();
    // True when the authentication service accepted the credentials (the profile load that
    // follows ends `busy`). Never fails: errors end in `message`.
    QCoro::Task<bool> signIn(QString email, QString password);
    // Completes when the sign-out request has ended. Never fails: errors end in `message`.
    QCoro::Task<> signOut();

    // For screens: start signIn / signOut without waiting; the outcome shows in the properties.
    Q_INVOKABLE void requestSignIn(const QString &email, const QString &password);
    Q_INVOKABLE void requestSignOut();

    // The database client of this session. Fails with the StateError "Firebase has not finished
    // initializing yet." before the start-up created it.
    [[nodiscard]] RealtimeDatabaseRestClient &databaseClient() const;
    // The authentication service of the default cloud app, or nullptr before the start-up made it.
    [[nodiscard]] std::shared_ptr<FirebaseAuthService> authService() const { return _auth; }

    // Ends the controller: no notification from now on, the sign-in subscription cancelled, the
    // database client closed (its requests under way fail).
    void dispose();
    [[nodiscard]] bool isDisposed() const { return _disposed; }

    [[nodiscard]] bool initializing() const { return _initializing; }
    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] const std::optional<AuthUser> &user() const { return _user; }
    [[nodiscard]] bool signedIn() const { return _user.has_value(); }
    [[nodiscard]] QString uid() const { return _user ? _user->uid : QString(); }
    [[nodiscard]] QString email() const { return _user ? _user->email : QString(); }
    [[nodiscard]] const std::optional<LumoraUserProfile> &profile() const { return _profile; }
    [[nodiscard]] const std::optional<ClubMembership> &membership() const { return _membership; }
    [[nodiscard]] const QString &currentClubId() const { return _currentClubId; }
    // A membership of the current club whose status is "active".
    [[nodiscard]] bool hasActiveClub() const;
    // The profile of the user now signed in has not been read yet: its load is under way.
    [[nodiscard]] bool loadingProfile() const { return _user && _profileLoadUid == _user->uid; }
    [[nodiscard]] ThemeMode themeMode() const { return _themeMode; }

    // The appearance a profile record asks for: its preferences.themeMode, trimmed and in any
    // case, "light" or "dark"; nullopt for anything else.
    [[nodiscard]] static std::optional<ThemeMode> themeModeFromProfile(const QJsonObject &profile);

Q_SIGNALS:
    void changed();

private:
    [[nodiscard]] std::shared_ptr<FirebaseAuthService> _authInstance() const;
    QCoro::Task<> _initializeInternal(std::shared_ptr<CompletionLatch> done);
    void _onAuthStateChange(std::optional<AuthUser> user);
    QCoro::Task<> _handleAuthStateChange(std::optional<AuthUser> user);
    QCoro::Task<> _loadProfile(AuthUser user);
    void _clearClub();
    void _safeNotify();

    [[nodiscard]] QVariant profileValue() const;
    [[nodiscard]] QVariant membershipValue() const;

    FirebaseAppRegistry &_registry;
    FirebaseOptions _options;
    std::optional<DatabaseEndpoint> _databaseEndpoint;

    bool _initializing = true;
    bool _busy = false;
    QString _message;
    std::optional<AuthUser> _user;
    std::optional<LumoraUserProfile> _profile;
    QString _currentClubId;
    std::optional<ClubMembership> _membership;
    // The uid whose profile load is under way; empty when none.
    QString _profileLoadUid;
    ThemeMode _themeMode = ThemeMode::Dark;

    // Declared before the database client, which uses it until it is destroyed.
    std::shared_ptr<FirebaseAuthService> _auth;
    std::unique_ptr<RealtimeDatabaseRestClient> _databaseClient;
    AuthStateSubscription _authSubscription;
    std::shared_ptr<CompletionLatch> _initialization;
    bool _disposed = false;
};

} // namespace scoriva
