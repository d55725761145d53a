// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// AccessNotice: what the access notice says besides its fixed sentence: who is signed in, why the
// account may not use the companion for its club, and whom to ask about it.
#pragma once

#include "core/models/club_membership.h"

#include <QObject>
#include <QVariant>
#include <QtQmlIntegration>

#include <optional>

namespace scoriva {

class AccessNotice : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    explicit AccessNotice(QObject *parent = nullptr) : QObject(parent) {}

    // "Signed in as {email}."; empty without an e-mail address.
    [[nodiscard]] static QString signedInText(const QString &email);
    // Why the account may not use the companion and whom to ask: a club's administrator, by the
    // club's name where the membership gives one.
    [[nodiscard]] static QString adviceText(const std::optional<ClubMembership> &membership);

    // For the screen, from the session's `email`, and its `membership` (a ClubMembership or
    // null) once `loadingProfile` is over.
    Q_INVOKABLE QString signedInLine(const QString &email) const { return signedInText(email); }
    Q_INVOKABLE QString adviceLine(const QVariant &membership, bool loadingProfile) const;
};

} // namespace scoriva
