// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "club_displays.h"

#include "core/data/realtime_database_rest_client.h"
#include "core/errors.h"
#include "core/json_text.h"
#include "core/json_value.h"
#include "record_members.h"

#include <QJsonDocument>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

constexpr qint64 claimLeaseMs = 120000;

// Whether the database refused a query because its rules declare no index for it: 400 with
// "Index not defined, add \".indexOn\": ..." as the error.
bool refusedForWantOfIndex(const HttpAnswer &answer)
{
    if (answer.status != 400)
        return false;
    try {
        const QJsonValue body = parseJsonValue(answer.text());
        return body.toObject().value(u"error"_s).toString().startsWith(u"Index not defined"_s);
    } catch (const ScorivaError &) {
        return false;
    }
}

// The JSON text of a text, as query parameters carry it: "\"greenfield-cc\"".
QString quoted(const QString &text)
{
    return QString::fromUtf8(jsonValueText(QJsonValue(text)));
}

// Whether a device record belongs to the club.
bool ownedBy(const QJsonObject &device, const QString &clubId)
{
    return device.contains(u"ownerClubId"_s) && jsonText(device, u"ownerClubId"_s) == clubId;
}

// A display as the list shows it: named by its id when it has no name.
PcsDisplayDevice displayOf(const QString &id, const QJsonObject &device, QString match)
{
    const QString name = jsonText(device, u"friendlyName"_s);
    return PcsDisplayDevice{id, name.isEmpty() ? id : name, std::move(match)};
}

bool byName(const PcsDisplayDevice &a, const PcsDisplayDevice &b)
{
    return a.name.toLower() < b.name.toLower();
}

using Transport = ClubRecordsTransport;

} // namespace

struct ClubDisplays::State
{
    std::shared_ptr<ClubRecordsTransport> transport;
    QString clubId;
    QString feedMatchId;
    QString sessionId;

    // The database has no index for the owner query: listings read the whole displayDevices node.
    bool readsAll = false;
    // The displays a renewal pass reads: those this companion assigned and has not released, and
    // those its last listing showed with the feed.
    QStringList assignedIds;
    QStringList listedWithFeed;

    void forget(const QString &displayId)
    {
        assignedIds.removeAll(displayId);
        listedWithFeed.removeAll(displayId);
    }

    // Assigns or releases; `knownDevice` is the display's record when the caller has just read it.
    static QCoro::Task<> assign(std::shared_ptr<State> state, QString displayId, bool release,
                                std::optional<QJsonObject> knownDevice);
    // Writes the empty claim and takes the feed off the device record, each half conditional: a
    // record somebody else changed meanwhile is left alone.
    static QCoro::Task<> release(std::shared_ptr<State> state, QString displayId);
};

ClubDisplays::ClubDisplays(std::shared_ptr<ClubRecordsTransport> transport, QString clubId,
                           QString feedMatchId, QString sessionId)
    : _state(std::make_shared<State>())
{
    _state->transport = std::move(transport);
    _state->clubId = std::move(clubId);
    _state->feedMatchId = std::move(feedMatchId);
    _state->sessionId = std::move(sessionId);
}

ClubDisplays::~ClubDisplays() = default;

bool ClubDisplays::readsAll() const
{
    return _state->readsAll;
}

QCoro::Task<QList<PcsDisplayDevice>> ClubDisplays::list()
{
    const std::shared_ptr<State> state = _state;
    const QString node = u"displayDevices"_s;
    QJsonObject all;
    bool answered = false; // by the owner query
    if (!state->readsAll) {
        const HttpAnswer answer =
            co_await state->transport->read(node, {{u"orderBy"_s, quoted(u"ownerClubId"_s)},
                                                   {u"equalTo"_s, quoted(state->clubId)}});
        if (refusedForWantOfIndex(answer)) {
            if (!state->readsAll) {
                state->readsAll = true;
                std::fprintf(stderr,
                             "Scoriva Dudu: the database refused to look up the club's displays "
                             "by owner, as its rules declare no \".indexOn\": [\"ownerClubId\"] "
                             "on displayDevices; reading all of displayDevices instead from now "
                             "on.\n");
                std::fflush(stderr);
            }
        } else {
            all = RealtimeDatabaseRestClient::decodeResponse(answer).toObject();
            answered = true;
        }
    }
    if (!answered)
        all = (co_await state->transport->readValue(node)).toObject();

    // The owner is checked here too: the server's filter alone is not trusted.
    QList<PcsDisplayDevice> devices;
    for (auto it = all.begin(); it != all.end(); ++it) {
        const QJsonObject record = jsonObject(it.value());
        if (ownedBy(record, state->clubId))
            devices.append(displayOf(it.key(), record, jsonText(record, u"currentMatchId"_s)));
    }
    std::stable_sort(devices.begin(), devices.end(), byName);
    QStringList withFeed;
    for (const PcsDisplayDevice &device : std::as_const(devices)) {
        if (device.currentMatchId == state->feedMatchId)
            withFeed << device.id;
    }
    state->listedWithFeed = withFeed;
    co_return devices;
}

std::unique_ptr<DatabaseEventStream> ClubDisplays::watch(const QString &displayId) const
{
    return _state->transport->stream(u"displayDevices/"_s + displayId);
}

std::optional<PcsDisplayDevice> ClubDisplays::deviceOf(const QString &displayId,
                                                       const QJsonValue &record) const
{
    const QJsonObject device = jsonObject(record);
    if (!ownedBy(device, _state->clubId))
        return std::nullopt;
    return displayOf(displayId, device, jsonText(device, u"currentMatchId"_s));
}

QCoro::Task<> ClubDisplays::assign(QString displayId, bool release)
{
    return State::assign(_state, std::move(displayId), release, std::nullopt);
}

QCoro::Task<> ClubDisplays::State::assign(std::shared_ptr<State> state, QString displayId,
                                          bool release, std::optional<QJsonObject> knownDevice)
{
    const QString devicePath = u"displayDevices/"_s + displayId;
    const QString claimPath = u"displayClaims/"_s + displayId;
    const QString feed = state->feedMatchId;

    const QJsonObject device = knownDevice
                                   ? *knownDevice
                                   : jsonObject(co_await state->transport->readValue(devicePath));
    if (!ownedBy(device, state->clubId)) {
        state->forget(displayId);
        throw StateError(u"This display no longer belongs to your club."_s);
    }
    const QJsonObject claim = jsonObject(co_await state->transport->readValue(claimPath));
    const bool claimLive = numberMember(claim, u"expiresAt"_s) > double(state->transport->now());
    const QString shown = jsonText(claimLive ? claim : device, u"currentMatchId"_s);
    const QString named = jsonText(device, u"currentMatchId"_s);

    if (release) {
        state->forget(displayId);
        if (shown != feed)
            throw StateError(u"This display is no longer showing this PCS Pro feed."_s);
        co_await State::release(state, displayId);
        co_return;
    }

    // The device record naming another match holds the display too: a live claim of this feed
    // is then only this companion's own, left from before another application took it.
    if ((!shown.isEmpty() && shown != feed) || (!named.isEmpty() && named != feed)) {
        state->forget(displayId);
        throw StateError(u"Release this display from its current match first."_s);
    }
    const std::optional<AuthUser> user = state->transport->currentUser();
    if (!user)
        throw StateError(u"Sign in before assigning a display."_s);
    const qint64 now = state->transport->now();
    const QJsonObject updates{
        {claimPath, QJsonObject{
                        {u"displayId"_s, displayId},
                        {u"currentMatchId"_s, feed},
                        {u"controllerSessionId"_s, state->sessionId},
                        {u"controllerUid"_s, user->uid},
                        {u"expiresAt"_s, now + claimLeaseMs},
                        {u"updatedAt"_s, now},
                    }},
        {devicePath + u"/currentMatchId"_s, feed},
        {devicePath + u"/lastDetachedMatchId"_s, QString()},
        {devicePath + u"/updatedAt"_s, now},
    };
    // One multi-path update at the root, which the database applies whole or not at all.
    const HttpAnswer written =
        co_await state->transport->send(Transport::Lane::Records, QString(), "PATCH", {},
                                        QJsonDocument(updates).toJson(QJsonDocument::Compact));
    (void)RealtimeDatabaseRestClient::decodeResponse(written);
    if (!state->assignedIds.contains(displayId))
        state->assignedIds << displayId;
}

QCoro::Task<> ClubDisplays::State::release(std::shared_ptr<State> state, QString displayId)
{
    const QString feed = state->feedMatchId;
    co_await state->transport->write(
        Transport::Lane::Records, u"displayClaims/"_s + displayId, [&](const QJsonValue &stored) {
            if (jsonText(jsonObject(stored), u"currentMatchId"_s) != feed)
                return TransactionDecision::abort();
            return TransactionDecision::write(QJsonObject{
                {u"displayId"_s, displayId},
                {u"currentMatchId"_s, QString()},
                {u"controllerSessionId"_s, QString()},
                {u"controllerUid"_s, QString()},
                {u"expiresAt"_s, 0},
                {u"updatedAt"_s, state->transport->now()},
            });
        });
    co_await state->transport->write(
        Transport::Lane::Records, u"displayDevices/"_s + displayId, [&](const QJsonValue &stored) {
            QJsonObject record = jsonObject(stored);
            if (jsonText(record, u"ownerClubId"_s) != state->clubId ||
                jsonText(record, u"currentMatchId"_s) != feed)
                return TransactionDecision::abort();
            record.insert(u"currentMatchId"_s, QString());
            record.insert(u"updatedAt"_s, state->transport->now());
            return TransactionDecision::write(record);
        });
}

QCoro::Task<> ClubDisplays::renewAssigned()
{
    const std::shared_ptr<State> state = _state;
    QStringList candidates = state->assignedIds;
    for (const QString &id : std::as_const(state->listedWithFeed)) {
        if (!candidates.contains(id))
            candidates << id;
    }

    // Each candidate's device record, by its id: only those of the club that still name the
    // feed are renewed, in name order.
    struct Showing
    {
        PcsDisplayDevice device;
        QJsonObject record;
    };
    QList<Showing> showing;
    for (const QString &id : std::as_const(candidates)) {
        const QJsonObject record =
            jsonObject(co_await state->transport->readValue(u"displayDevices/"_s + id));
        if (!ownedBy(record, state->clubId) ||
            jsonText(record, u"currentMatchId"_s) != state->feedMatchId) {
            state->forget(id);
            continue;
        }
        showing.append({displayOf(id, record, state->feedMatchId), record});
    }
    std::stable_sort(showing.begin(), showing.end(), [](const Showing &a, const Showing &b) {
        return byName(a.device, b.device);
    });
    for (const Showing &display : std::as_const(showing))
        co_await State::assign(state, display.device.id, false, display.record);
}

} // namespace scoriva
