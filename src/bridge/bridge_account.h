// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The bridge's account: the cloud session the service signs in with, kept in the session file
// of the state folder (the refresh token and the uid, never the password), the club it shares
// for, and the sign-in that `sign-in` and `setup` share. The account must be an active scorer or
// administrator of the club, by the same rule and in the same words as the desktop's access
// notice (ClubAccess); a refused account is signed out again at once.
#pragma once

#include "bridge/bridge_config.h"
#include "bridge/session_file_store.h"
#include "core/auth/firebase_app.h"
#include "core/models/club_membership.h"
#include "session/lumora_session_controller.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace scoriva {
class PcsProCompanionRepository;
}

namespace scoriva::bridge {

class Questions;

// The user the service runs as: the session file is given to it when root signs in.
[[nodiscard]] QString serviceUser();

// "Greenfield CC (greenfield-cc)"; the id alone when the membership has no club name.
[[nodiscard]] QString clubLabel(const ClubMembership &membership);

class BridgeAccount
{
public:
    // The session of the state folder, with the cloud project of `config` when there is one.
    explicit BridgeAccount(const std::optional<BridgeConfig> &config);
    ~BridgeAccount();
    BridgeAccount(const BridgeAccount &) = delete;
    BridgeAccount &operator=(const BridgeAccount &) = delete;

    // The session file's store, as the authentication service keeps it.
    [[nodiscard]] SessionFileStore store() const;
    [[nodiscard]] LumoraSessionController &session() { return *_session; }

    // Reads the kept session, if any, without reaching the cloud.
    [[nodiscard]] QCoro::Task<> restore();
    // Starts the cloud session: reads the kept session and that user's profile. Fails
    // (CommandFailure) when the cloud services cannot be started; a kept session that no longer
    // works only leaves its user without a profile.
    [[nodiscard]] QCoro::Task<> start();

    // The signed-in user's membership of the club when it may share the score for it: an
    // active scorer or administrator (after start()).
    [[nodiscard]] std::optional<ClubMembership> sharingMembership(const QString &clubId) const;
    // All such memberships, by club name.
    [[nodiscard]] QList<ClubMembership> sharingMemberships() const;

    // Asks for the e-mail address and the password, signs in and chooses the club:
    // `requestedClub` when given, else the one club the account may share for, else the one
    // picked from the list. Fails with CommandFailure (notSignedIn) when the service refuses the
    // credentials or the account may not share for the club; nothing is kept then.
    [[nodiscard]] QCoro::Task<ClubMembership> signIn(Questions &questions, QString requestedClub);

    // Signs the user out and removes the session file; the user who was signed in, if any.
    QCoro::Task<std::optional<AuthUser>> signOut();

    // The kept session's membership of the club, which must allow sharing. Fails with
    // CommandFailure: notSignedIn without a kept session or with a refused membership, failure
    // when the profile could not be read.
    [[nodiscard]] ClubMembership requireSession(const QString &clubId) const;

    // The club's cloud records as this session's user reaches them (after start()).
    [[nodiscard]] std::unique_ptr<PcsProCompanionRepository> repository(const QString &clubId);

private:
    [[nodiscard]] std::shared_ptr<FirebaseAuthService> _auth() const;
    // Waits until the session has read the profile of the user `uid`.
    [[nodiscard]] QCoro::Task<> _settled(QString uid);
    // The lines of a refusal: the requirement and the advice for the membership.
    [[nodiscard]] static QString _refusal(const std::optional<ClubMembership> &membership);
    // Why the session file cannot be used, or the empty text.
    [[nodiscard]] QString _storeProblem() const;

    FirebaseOptions _options;
    FirebaseAppRegistry _registry;
    std::unique_ptr<LumoraSessionController> _session;
};

} // namespace scoriva::bridge
