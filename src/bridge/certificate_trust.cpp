// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "certificate_trust.h"

#include "journal_log.h"

#include <QFileInfo>
#include <QSslCertificate>
#include <QSslConfiguration>

using namespace Qt::StringLiterals;

namespace scoriva {

QString trustCertificateFile(const QString &file)
{
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable())
        return u"The certificate file %1 cannot be read"_s.arg(file);
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(file, QSsl::Pem);
    if (certificates.isEmpty())
        return u"The certificate file %1 holds no certificate"_s.arg(file);
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Set as one list: adding to the configuration would stop the system's own certificates
    // from being looked up when a connection needs them.
    configuration.setCaCertificates(QSslConfiguration::systemCaCertificates() + certificates);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return QString();
}

void trustCertificatesFromEnvironment()
{
    const QString file = qEnvironmentVariable("SSL_CERT_FILE");
    if (file.isEmpty())
        return;
    if (const QString problem = trustCertificateFile(file); !problem.isEmpty())
        qCWarning(lcBridge, "%s (SSL_CERT_FILE); only the system's certificates are trusted",
                  qUtf8Printable(problem));
}

} // namespace scoriva
