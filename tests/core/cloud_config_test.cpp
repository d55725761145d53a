// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "core/build_config.h"
#include "core/cloud_config.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;

// Checks the Firebase options taken from build macros, the emulator hosts read from the
// environment, and the database URLs built from both.
class CloudConfigTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs before every test function and every data row. It clears both variables so that a value
    // set by an earlier row, or by the shell, cannot change the result.
    void init()
    {
        qunsetenv("FIREBASE_DATABASE_EMULATOR_HOST");
        qunsetenv("FIREBASE_AUTH_EMULATOR_HOST");
    }

    void optionsComeFromTheBuild()
    {
        // Each field must equal its build macro decoded from UTF-8.
        const FirebaseOptions options = defaultFirebaseOptions();
        QCOMPARE(options.apiKey, QString::fromUtf8(SCORIVA_FIREBASE_API_KEY));
        QCOMPARE(options.appId, QString::fromUtf8(SCORIVA_FIREBASE_APP_ID));
        QCOMPARE(options.messagingSenderId, QString::fromUtf8(SCORIVA_FIREBASE_MESSAGING_SENDER_ID));
        QCOMPARE(options.projectId, QString::fromUtf8(SCORIVA_FIREBASE_PROJECT_ID));
        QCOMPARE(options.authDomain, QString::fromUtf8(SCORIVA_FIREBASE_AUTH_DOMAIN));
        QCOMPARE(options.databaseURL, QString::fromUtf8(SCORIVA_FIREBASE_DATABASE_URL));
        QCOMPARE(options.storageBucket, QString::fromUtf8(SCORIVA_FIREBASE_STORAGE_BUCKET));
    }

    void emulatorHosts_data()
    {
        QTest::addColumn<QByteArray>("variable");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("database") << QByteArray("FIREBASE_DATABASE_EMULATOR_HOST")
                                  << QByteArray("127.0.0.1:4321") << u"127.0.0.1:4321"_s;
        QTest::newRow("auth") << QByteArray("FIREBASE_AUTH_EMULATOR_HOST")
                              << QByteArray("localhost:9199") << u"localhost:9199"_s;
        // For the database emulator, a plain http scheme and a trailing slash are stripped,
        // leaving host:port.
        QTest::newRow("scheme and slash tolerated")
            << QByteArray("FIREBASE_DATABASE_EMULATOR_HOST") << QByteArray("http://10.0.0.2:9000/")
            << u"10.0.0.2:9000"_s;
        // An https scheme is kept for the database emulator, so its endpoint URL is built with TLS
        // (see the "emulator behind TLS" row below).
        QTest::newRow("a database emulator behind TLS keeps its scheme")
            << QByteArray("FIREBASE_DATABASE_EMULATOR_HOST") << QByteArray("https://127.0.0.1:9443/")
            << u"https://127.0.0.1:9443"_s;
        // For the auth emulator, the https scheme is dropped, so the result is the bare host:port.
        QTest::newRow("the auth emulator is reached as it always is")
            << QByteArray("FIREBASE_AUTH_EMULATOR_HOST") << QByteArray("https://localhost:9199")
            << u"localhost:9199"_s;
    }

    void emulatorHosts()
    {
        QFETCH(QByteArray, variable);
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        qputenv(variable.constData(), value);
        // The row's variable name decides which accessor is checked.
        const auto host = variable.startsWith("FIREBASE_DATABASE") ? databaseEmulatorHost()
                                                                   : authEmulatorHost();
        QCOMPARE(host, std::optional<QString>(expected));
    }

    // With no variable set, each host comes from its build default. An empty default means no
    // emulator (nullopt), and a variable set to the empty string counts as unset.
    void withoutVariablesTheBuildDefaultsApply()
    {
        const auto expect = [](const char *buildDefault) {
            const QString text = QString::fromUtf8(buildDefault);
            return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
        };
        QCOMPARE(databaseEmulatorHost(), expect(SCORIVA_DEFAULT_DATABASE_EMULATOR_HOST));
        QCOMPARE(authEmulatorHost(), expect(SCORIVA_DEFAULT_AUTH_EMULATOR_HOST));
        qputenv("FIREBASE_DATABASE_EMULATOR_HOST", "");
        QCOMPARE(databaseEmulatorHost(), expect(SCORIVA_DEFAULT_DATABASE_EMULATOR_HOST));
    }

    // The namespace is the first label of the URL's host, both for firebaseio.com and for regional
    // firebasedatabase.app URLs.
    void databaseNames_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("name");
        QTest::newRow("us") << u"https://demo-scoriva-default-rtdb.firebaseio.com"_s
                            << u"demo-scoriva-default-rtdb"_s;
        QTest::newRow("region") << u"https://club-feeds.europe-west1.firebasedatabase.app"_s
                                << u"club-feeds"_s;
    }

    void databaseNames()
    {
        QFETCH(QString, url);
        QFETCH(QString, name);
        QCOMPARE(databaseNamespace(url), name);
    }

    void endpointUrls_data()
    {
        QTest::addColumn<QString>("emulator"); // empty: the real service
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("url");
        const QString emulated = u"http://127.0.0.1:9000/"_s;
        const QString real = u"https://demo-scoriva-default-rtdb.firebaseio.com/"_s;
        // Only the emulator URLs carry ns=, which names the database. The real-service rows have
        // no such parameter.
        const QString ns = u"ns=demo-scoriva-default-rtdb"_s;
        QTest::newRow("emulator, token") << u"127.0.0.1:9000"_s << u"users/u1"_s << u"a.b-c_d"_s
                                         << emulated + u"users/u1.json?"_s + ns + u"&auth=a.b-c_d"_s;
        // An empty path addresses the root as ".json", and an empty token adds no auth parameter.
        QTest::newRow("emulator, root") << u"127.0.0.1:9000"_s << QString() << QString()
                                        << emulated + u".json?"_s + ns;
        QTest::newRow("emulator behind TLS")
            << u"https://127.0.0.1:9443"_s << u"a"_s << QString()
            << u"https://127.0.0.1:9443/a.json?"_s + ns;
        // In fully encoded form the token's "+", "/" and "=" become %2B, %2F and %3D, while
        // "a.b-c_d" above stays as written.
        QTest::newRow("real, token") << QString() << u"pcsProFeeds/c1/main"_s << u"t+/="_s
                                     << real + u"pcsProFeeds/c1/main.json?auth=t%2B%2F%3D"_s;
        QTest::newRow("real, no token") << QString() << u"a"_s << QString() << real + u"a.json"_s;
    }

    void endpointUrls()
    {
        QFETCH(QString, emulator);
        QFETCH(QString, path);
        QFETCH(QString, token);
        QFETCH(QString, url);
        FirebaseOptions options;
        // The trailing slash here still yields exactly one slash before the path in every expected
        // URL.
        options.databaseURL = u"https://demo-scoriva-default-rtdb.firebaseio.com/"_s;
        // An empty emulator column becomes nullopt, which selects the real databaseURL.
        const DatabaseEndpoint endpoint = databaseEndpoint(
            options, emulator.isEmpty() ? std::nullopt : std::optional<QString>(emulator));
        QCOMPARE(endpoint.url(path, token).toString(QUrl::FullyEncoded), url);
    }
};

QTEST_GUILESS_MAIN(CloudConfigTest)
#include "cloud_config_test.moc"
