// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Firebase Authentication for one cloud app, over its REST interface: e-mail and password
// sign-in (accounts:signInWithPassword), the user's ID token renewed through the secure-token
// endpoint, sign-out, and a stream of sign-in state changes. The signed-in session (refresh
// token, uid, e-mail) is kept in the credential store, loaded at start and removed at sign-out,
// so that the user stays signed in across restarts as with the official SDKs.
//
// Failures are AuthenticationErrors whose message reads like the SDKs'. A renewal refused
// because the account is gone, disabled or its token revoked signs the user out; a renewal that
// gets no answer keeps the user and is tried again at the next request for a token.
#pragma once

#include "core/auth/authentication_service.h"
#include "core/auth/firebase_platform.h"
#include "core/cloud_config.h"

#include <QPointer>

#include <functional>
#include <memory>

class QObject;

namespace scoriva {

// A subscription to sign-in state changes. Cancelled by cancel() or when destroyed; after that
// its listener is never called again.
class AuthStateSubscription
{
public:
    AuthStateSubscription() = default;
    AuthStateSubscription(AuthStateSubscription &&other) noexcept;
    AuthStateSubscription &operator=(AuthStateSubscription &&other) noexcept;
    ~AuthStateSubscription();

    void cancel();
    [[nodiscard]] bool isActive() const;

private:
    friend class FirebaseAuthService;
    struct Link;
    explicit AuthStateSubscription(std::shared_ptr<Link> link) : _link(std::move(link)) {}
    std::shared_ptr<Link> _link;
};

class FirebaseAuthService : public AuthenticationService
{
public:
    using Listener = std::function<void(const std::optional<AuthUser> &)>;

    // The service of the app named `appName` with the project options. Nothing happens until
    // restoreSession() or a sign-in.
    FirebaseAuthService(FirebaseOptions options, QString appName, FirebasePlatform platform);
    ~FirebaseAuthService() override;
    FirebaseAuthService(const FirebaseAuthService &) = delete;
    FirebaseAuthService &operator=(const FirebaseAuthService &) = delete;

    // Loads the session kept in the credential store (once; later calls complete with the
    // first). Never fails: an unreachable store or a damaged entry leaves nobody signed in.
    [[nodiscard]] QCoro::Task<> restoreSession();
    [[nodiscard]] bool isRestored() const;
    // Why the credential store could not give the kept session (its own words), or empty when
    // it could, or when nothing was kept.
    [[nodiscard]] QString restoreProblem() const;

    [[nodiscard]] std::optional<AuthUser> currentUser() const override;
    // The current ID token: reused while it is valid for more than five minutes, otherwise (or
    // with forceRefresh) renewed first; one renewal at a time, shared by all who ask meanwhile.
    // Empty with nobody signed in. Fails with an AuthenticationError.
    [[nodiscard]] QCoro::Task<QString> idToken(bool forceRefresh = false) override;

    // Signs in with the e-mail and password exactly as given. Fails with an AuthenticationError
    // (the user signed in before, if any, stays signed in).
    [[nodiscard]] QCoro::Task<AuthUser> signInWithEmailAndPassword(QString email, QString password);
    // Signs out and removes the kept session. Fails with a CredentialStoreError when the kept
    // session could not be removed; the user then stays signed in.
    [[nodiscard]] QCoro::Task<> signOut();

    // Calls `listener` (on the event loop, never from inside the call that caused the change)
    // once with the user at the time of subscribing, then with every change: each sign-in with
    // its user, each sign-out (and a renewal that ended the session) with nullopt. Calls stop
    // when the subscription ends or `context` is destroyed.
    [[nodiscard]] AuthStateSubscription subscribeAuthStateChanges(QObject *context, Listener listener);

    // Whether the current session is kept in the credential store.
    [[nodiscard]] bool isSessionKept() const;
    // The key of this app's entry in the credential store.
    [[nodiscard]] QString credentialKey() const;
    [[nodiscard]] const FirebaseOptions &options() const;

    // Where the two endpoints are: the production hosts over HTTPS, or "http://{emulator}/{host}".
    [[nodiscard]] static QUrl signInUrl(const FirebaseOptions &options,
                                        const std::optional<QString> &emulatorHost);
    [[nodiscard]] static QUrl tokenUrl(const FirebaseOptions &options,
                                       const std::optional<QString> &emulatorHost);

    // The service's state, shared with its running operations so that they may outlive it.
    struct State;

private:
    std::shared_ptr<State> _state;
};

} // namespace scoriva
