// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "club_branding.h"

#include "core/data/realtime_database_rest_client.h"
#include "core/errors.h"
#include "core/json_text.h"

#include <QJsonObject>

#include <optional>

using namespace Qt::StringLiterals;

namespace scoriva {

struct ClubBranding::State
{
    std::shared_ptr<ClubRecordsTransport> transport;
    RealtimeDatabaseRestClient *databaseClient = nullptr;
    QString clubId;
    // The logos as last read or written; nothing for a logo never seen here.
    std::optional<QString> teamLogo;
    std::optional<QString> sponsorLogo;
};

ClubBranding::ClubBranding(std::shared_ptr<ClubRecordsTransport> transport,
                           RealtimeDatabaseRestClient *databaseClient, QString clubId)
    : _state(std::make_shared<State>(
          State{std::move(transport), databaseClient, std::move(clubId), {}, {}}))
{
}

ClubBranding::~ClubBranding() = default;

QCoro::Task<ScoreboardBranding> ClubBranding::read()
{
    const std::shared_ptr<State> state = _state;
    const QJsonObject record =
        co_await state->databaseClient->getMap(u"pcsProBranding/"_s + state->clubId);
    const ScoreboardBranding branding{jsonText(record, u"teamLogoDataUrl"_s),
                                      jsonText(record, u"sponsorLogoDataUrl"_s)};
    state->teamLogo = branding.teamLogoDataUrl;
    state->sponsorLogo = branding.sponsorLogoDataUrl;
    co_return branding;
}

QCoro::Task<> ClubBranding::save(ScoreboardBranding branding)
{
    const std::shared_ptr<State> state = _state;
    const std::optional<AuthUser> user = state->transport->currentUser();
    if (!user)
        throw StateError(u"Sign in before changing branding."_s);

    // The callers pass both logos, the one the user changed and the other as they last saw it.
    // Only a logo that differs from what was last read or written is written: so the other logo
    // is never blanked, not even when it was never read (it would be passed empty) or another
    // companion changed it meanwhile.
    const QString record = u"pcsProBranding/"_s + state->clubId + u'/';
    QJsonObject updates;
    const auto consider = [&](const QString &key, const std::optional<QString> &known,
                              const QString &passed) {
        if (known ? passed != *known : !passed.isEmpty())
            updates.insert(record + key, passed);
    };
    consider(u"teamLogoDataUrl"_s, state->teamLogo, branding.teamLogoDataUrl);
    consider(u"sponsorLogoDataUrl"_s, state->sponsorLogo, branding.sponsorLogoDataUrl);
    if (updates.isEmpty()) {
        if (state->teamLogo && state->sponsorLogo)
            co_return; // nothing changed
        // An empty logo for one never read: a removal, but of which logo cannot be told.
        throw StateError(u"The club's logos have not been loaded yet, so no logo was removed. "
                         u"Restart Scoriva Dudu once the internet connection works."_s);
    }
    updates.insert(record + u"ownerUid"_s, user->uid);
    updates.insert(record + u"updatedAt"_s, state->transport->now());
    co_await state->databaseClient->patchMultiPath(updates);
    if (updates.contains(record + u"teamLogoDataUrl"_s))
        state->teamLogo = branding.teamLogoDataUrl;
    if (updates.contains(record + u"sponsorLogoDataUrl"_s))
        state->sponsorLogo = branding.sponsorLogoDataUrl;
}

} // namespace scoriva
