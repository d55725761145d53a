// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "feed_record.h"

using namespace Qt::StringLiterals;

namespace scoriva {

QString FeedRecord::key() const
{
    // The members are joined in a fixed order. Without a snapshot the signature part is empty, so
    // the key starts with '|'.
    return QString((snapshot ? snapshot->signature() : QString()) + u'|' + sourceStatus + u'|' +
                   theme + u'|' + layout + u'|' + scale);
}

QJsonObject FeedRecord::toJson() const
{
    // A precondition: the snapshot is dereferenced below, and Q_ASSERT checks this only in debug
    // builds.
    Q_ASSERT(snapshot);
    return QJsonObject{
        {u"sourceStatus"_s, sourceStatus},
        {u"snapshot"_s, snapshot->toJsonObject()},
        {u"theme"_s, theme},
        {u"layout"_s, layout},
        {u"scale"_s, scale},
    };
}

} // namespace scoriva
