// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The operating system's credential store where none can be reached (no session bus, as on a
// headless machine): every operation fails at once with the store's reason, nothing falls back
// to a file, and the authentication layer signs in all the same, keeping nothing.
#include "common/await_task.h"
#include "keychain/keychain_credential_store.h"

#include <QDir>
#include <QDirIterator>
#include <QStandardPaths>
#include <QTest>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::awaitTask;

namespace {

// Every file below the folder, for finding a plain-text fallback.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    return files;
}

} // namespace

class KeychainCredentialStoreTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void unreachableStoreFails_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::newRow("write") << u"write"_s;
        QTest::newRow("read") << u"read"_s;
        QTest::newRow("remove") << u"remove"_s;
    }

    void unreachableStoreFails()
    {
        QFETCH(QString, operation);
        const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        const QStringList before = filesBelow(config);
        KeychainCredentialStore store(u"Scoriva Dudu test"_s);
        try {
            if (operation == u"write"_s)
                awaitTask(store.write(u"firebase.auth/test/[DEFAULT]"_s, "{\"refreshToken\":\"secret-token\"}"));
            else if (operation == u"read"_s)
                awaitTask(store.read(u"firebase.auth/test/[DEFAULT]"_s));
            else
                awaitTask(store.remove(u"firebase.auth/test/[DEFAULT]"_s));
            QFAIL("the credential store answered without a session bus");
        } catch (const CredentialStoreError &error) {
            QVERIFY(!error.message().isEmpty());
            QVERIFY(!error.message().contains(u"secret-token"_s));
        }
        QCOMPARE(filesBelow(config), before);
    }
};

QTEST_GUILESS_MAIN(KeychainCredentialStoreTest)
#include "keychain_credential_store_test.moc"
