// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The certificates a box trusts beyond the system's: those of the file SSL_CERT_FILE names, as
// programs built on OpenSSL trust them (a cloud reached through a club's own certificate
// authority, or a test cloud on the box itself).
#pragma once

#include <QString>

namespace scoriva {

// Adds the certificates of the PEM file `file` to those every connection trusts, the system's
// kept. Returns what went wrong (the file cannot be read, or holds no certificate), in which case
// nothing changed; an empty text when they are trusted.
[[nodiscard]] QString trustCertificateFile(const QString &file);

// trustCertificateFile() for SSL_CERT_FILE, when it is set; a problem is logged, and the service
// goes on with the system's certificates.
void trustCertificatesFromEnvironment();

} // namespace scoriva
