// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "live_feed_record.h"

#include "core/errors.h"
#include "core/json_text.h"
#include "record_members.h"

#include <utility>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

constexpr qint64 feedLeaseMs = 60000;

} // namespace

struct LiveFeedRecord::State
{
    std::shared_ptr<ClubRecordsTransport> transport;
    QString clubId;
    QString sessionId;
    // The record as this session last wrote it, with the ETag its write answered: while the
    // stored record still has that ETag, it is exactly this value. No ETag: read it first.
    TaggedRecord written;

    void remember(std::optional<TaggedRecord> record)
    {
        written = record && !record->etag.isEmpty() ? std::move(*record) : TaggedRecord();
    }
    QString path() const { return u"pcsProFeeds/"_s + clubId + u"/main"_s; }
};

LiveFeedRecord::LiveFeedRecord(std::shared_ptr<ClubRecordsTransport> transport, QString clubId,
                               QString sessionId)
    : _state(std::make_shared<State>(
          State{std::move(transport), std::move(clubId), std::move(sessionId), {}}))
{
}

LiveFeedRecord::~LiveFeedRecord() = default;

QString LiveFeedRecord::path() const
{
    return _state->path();
}

QString LiveFeedRecord::matchId() const
{
    return u"pcs-pro:"_s + _state->clubId + u":main"_s;
}

void LiveFeedRecord::abandonPublish()
{
    // The abandoned write may still land: no cached ETag can be trusted after it.
    _state->remember(std::nullopt);
    _state->transport->abandon(ClubRecordsTransport::Lane::Feed);
}

QCoro::Task<> LiveFeedRecord::publish(FeedRecord record)
{
    const std::shared_ptr<State> state = _state;
    const QString uid = state->transport->signedInUser().uid;
    const QJsonObject content = record.toJson();

    const auto decide = [&](const QJsonValue &storedValue) {
        const QJsonObject stored = jsonObject(storedValue);
        const qint64 now = state->transport->now();
        const bool ownSession = jsonText(stored, u"sessionId"_s) == state->sessionId;
        if (numberMember(stored, u"expiresAt"_s) > double(now) && !ownSession)
            return TransactionDecision::abort(); // another companion's lease is live
        const qint64 sequence = ownSession ? roundedMember(stored, u"sequence"_s) + 1 : 1;
        QJsonObject value = content;
        value.insert(u"ownerUid"_s, uid);
        value.insert(u"sessionId"_s, state->sessionId);
        value.insert(u"updatedAt"_s, now);
        value.insert(u"expiresAt"_s, now + feedLeaseMs);
        value.insert(u"sequence"_s, sequence);
        return TransactionDecision::write(std::move(value));
    };

    // The cached record is used once: a failure, or an answer without a new ETag, leaves the
    // next publish to read.
    const std::optional<TaggedRecord> written =
        co_await state->transport->write(ClubRecordsTransport::Lane::Feed, state->path(), decide,
                                         std::exchange(state->written, TaggedRecord()));
    if (!written)
        throw FeedHeldError();
    state->remember(written);
}

QCoro::Task<> LiveFeedRecord::stop()
{
    const std::shared_ptr<State> state = _state;
    state->remember(std::nullopt);
    const std::optional<TaggedRecord> written = co_await state->transport->write(
        ClubRecordsTransport::Lane::Feed, state->path(), [&](const QJsonValue &storedValue) {
            if (!storedValue.isObject())
                return TransactionDecision::abort();
            QJsonObject record = storedValue.toObject();
            if (jsonText(record, u"sessionId"_s) != state->sessionId)
                return TransactionDecision::abort();
            const qint64 now = state->transport->now();
            record.insert(u"updatedAt"_s, now);
            record.insert(u"expiresAt"_s, 0);
            record.insert(u"sequence"_s, roundedMember(record, u"sequence"_s) + 1);
            record.insert(u"sourceStatus"_s, u"stopped"_s);
            return TransactionDecision::write(record);
        });
    if (written)
        state->remember(written);
}

} // namespace scoriva
