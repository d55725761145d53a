// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The test certificate of 127.0.0.1 (tests/common/tls, self-signed; its key guards nothing): a
// local server answers over TLS with it, and a client reaches it once the file is trusted.
#pragma once

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QString>

namespace scoriva::test {

inline const QString loopbackCertificateFile =
    QStringLiteral(SCORIVA_SOURCE_DIR "/tests/common/tls/loopback.crt");
inline const QString loopbackKeyFile = QStringLiteral(SCORIVA_SOURCE_DIR "/tests/common/tls/loopback.key");

// A server's TLS configuration with the certificate and its key.
inline QSslConfiguration loopbackServerTls()
{
    QFile key(loopbackKeyFile);
    if (!key.open(QIODevice::ReadOnly))
        qFatal("The test key %s cannot be read", qPrintable(loopbackKeyFile));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate::fromPath(loopbackCertificateFile).value(0));
    tls.setPrivateKey(QSslKey(&key, QSsl::Ec));
    return tls;
}

} // namespace scoriva::test
