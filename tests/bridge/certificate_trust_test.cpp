// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The certificates the bridge trusts beyond the system's: the local cloud answers over TLS with a
// self-signed certificate, reached only once its file is trusted; a file that cannot be read or
// holds no certificate changes nothing and says which.
#include "bridge/certificate_trust.h"
#include "common/cloud_emulator_fixture.h"
#include "common/loopback_tls.h"
#include "common/wait_until.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

const QString certificateFile = test::loopbackCertificateFile;
const QString keyFile = test::loopbackKeyFile;

} // namespace

class CertificateTrustTest : public QObject
{
    Q_OBJECT

private:
    QSslConfiguration _original;
    QTemporaryDir _work;
    test::CloudEmulatorFixture _cloud;

    // The error of one request to the local cloud over TLS (NoError: answered).
    QNetworkReply::NetworkError requestError()
    {
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(_cloud.url(u"scores"_s))));
        if (!test::pollUntil([&] { return reply->isFinished(); }, 30000))
            return QNetworkReply::TimeoutError;
        return reply->error();
    }

private Q_SLOTS:
    void initTestCase()
    {
        _original = QSslConfiguration::defaultConfiguration();
        emulator::CloudEmulatorOptions options;
        options.tls = test::loopbackServerTls();
        QFile rules(_work.filePath(u"rules.json"_s));
        QVERIFY(rules.open(QIODevice::WriteOnly));
        rules.write(R"({"rules": [{"path": "scores", "read": true}]})");
        rules.close();
        _cloud.start(QJsonObject{{u"scores"_s, 12}}, rules.fileName(), options);
        QCOMPARE(_cloud.emulator().baseUrl().scheme(), u"https"_s);
    }

    void cleanup() { QSslConfiguration::setDefaultConfiguration(_original); }

    void files_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("problem"); // empty: trusted
        QTest::newRow("the cloud's certificate") << certificateFile << QString();
        QTest::newRow("no such file") << u"/nonexistent/ca.pem"_s
                                      << u"The certificate file /nonexistent/ca.pem cannot be read"_s;
        QTest::newRow("a key, no certificate")
            << keyFile << u"The certificate file %1 holds no certificate"_s.arg(keyFile);
    }

    void files()
    {
        QFETCH(QString, file);
        QFETCH(QString, problem);
        QCOMPARE(requestError(), QNetworkReply::SslHandshakeFailedError);
        const int systemCertificates = int(QSslConfiguration::systemCaCertificates().size());

        QCOMPARE(trustCertificateFile(file), problem);
        QCOMPARE(requestError(),
                 problem.isEmpty() ? QNetworkReply::NoError : QNetworkReply::SslHandshakeFailedError);
        // The system's certificates stay trusted beside the file's.
        if (problem.isEmpty())
            QCOMPARE(int(QSslConfiguration::defaultConfiguration().caCertificates().size()),
                     systemCertificates + 1);
    }
};

QTEST_GUILESS_MAIN(CertificateTrustTest)
#include "certificate_trust_test.moc"
