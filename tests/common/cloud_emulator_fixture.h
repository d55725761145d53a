// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The local cloud database for tests: starts the emulator in-process on a free loopback port with
// seed data and access rules, gives the endpoint a client should use, raw HTTP requests for
// checking the wire, and ID tokens shaped like the Firebase Auth emulator's.
//
//     CloudEmulatorFixture cloud;                       // default rules: signed-in users do anything
//     cloud.start(seed, CloudEmulatorFixture::demoRules());
//     RealtimeDatabaseRestClient client(cloud.endpoint(), &auth);
//     cloud.emulator().hangNextRequests(1);
#pragma once

#include "cloud_emulator/cloud_emulator.h"
#include "common/await_task.h"
#include "core/cloud_config.h"
#include "core/data/cloud_http_client.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>

#include <memory>
#include <optional>

namespace scoriva::test {

class CloudEmulatorFixture
{
public:
    // The project id of the test cloud, and its database name.
    static QString projectId() { return QStringLiteral("demo-scoriva"); }

    // The rules file of the demo cloud (tools/cloud_emulator/demo_rules.json).
    static QString demoRules()
    {
        return QStringLiteral(SCORIVA_SOURCE_DIR "/tools/cloud_emulator/demo_rules.json");
    }

    // Starts the emulator with the seed data and, when given, the rules file.
    void start(const QJsonValue &seed = QJsonValue(), const QString &rulesFile = QString(),
               emulator::CloudEmulatorOptions options = emulator::CloudEmulatorOptions())
    {
        options.projectId = projectId();
        _emulator = std::make_unique<emulator::CloudEmulator>(options);
        if (!seed.isNull() && !seed.isUndefined())
            _emulator->setValue(QString(), seed);
        if (!rulesFile.isEmpty())
            _emulator->loadRulesFile(rulesFile);
        _emulator->listen(0);
    }

    void stop() { _emulator.reset(); }

    [[nodiscard]] emulator::CloudEmulator &emulator() { return *_emulator; }

    // Where a client reaches the database: the emulator's address and the database's name.
    [[nodiscard]] DatabaseEndpoint endpoint() const
    {
        return DatabaseEndpoint{_emulator->baseUrl().toString(), _emulator->databaseName()};
    }

    // The URL of a path ("" for the root) with "ns", and "auth" when a token is given.
    [[nodiscard]] QUrl url(const QString &path, const QString &token = QString()) const
    {
        return endpoint().url(path, token);
    }

    // One raw request, answered with whatever status; fails like CloudHttpClient::send.
    HttpAnswer send(const QByteArray &verb, const QUrl &url, const QByteArray &body = QByteArray(),
                    const QList<QPair<QByteArray, QByteArray>> &headers = {})
    {
        QNetworkRequest request(url);
        for (const auto &[name, value] : headers)
            request.setRawHeader(name, value);
        if (!body.isNull())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json"));
        return awaitTask(_http.send(request, verb, body));
    }

    // An ID token as the Firebase Auth emulator issues them: an unsigned JWT for the project.
    static QString idToken(const QString &uid, qint64 expiresInSeconds = 3600,
                           const QString &project = projectId())
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("none")},
                                 {QStringLiteral("typ"), QStringLiteral("JWT")}};
        QJsonObject claims;
        claims.insert(QStringLiteral("iss"),
                      QString(QStringLiteral("https://securetoken.google.com/") + project));
        claims.insert(QStringLiteral("aud"), project);
        claims.insert(QStringLiteral("auth_time"), now);
        claims.insert(QStringLiteral("user_id"), uid);
        claims.insert(QStringLiteral("sub"), uid);
        claims.insert(QStringLiteral("iat"), now);
        claims.insert(QStringLiteral("exp"), now + expiresInSeconds);
        claims.insert(QStringLiteral("firebase"),
                      QJsonObject{{QStringLiteral("sign_in_provider"), QStringLiteral("password")}});
        const auto part = [](const QJsonObject &object) {
            return QString::fromLatin1(QJsonDocument(object).toJson(QJsonDocument::Compact).toBase64(
                QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        };
        return part(header) + QLatin1Char('.') + part(claims) + QLatin1Char('.');
    }

private:
    std::unique_ptr<emulator::CloudEmulator> _emulator;
    CloudHttpClient _http{nullptr, std::chrono::seconds(20)};
};

} // namespace scoriva::test
