// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The bridge's session file: kept 0600 in a 0700 folder, refused when others could read or write
// it or another user owns it, replaced atomically and only when it changes, one secret per key,
// and given to the service's user when root writes it.
#include "bridge/session_file_store.h"
#include "common/await_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace scoriva;
using scoriva::test::awaitTask;

namespace {

// The key the secret is stored under; a read under any other key finds nothing.
const QString key = u"firebase.auth/demo-scoriva/[DEFAULT]"_s;
const QByteArray secret = R"({"uid":"u1","refreshToken":"refresh-secret-1"})";

// Uses lstat, so a symbolic link is reported as the link itself. Any failure ends the whole test
// run.
struct stat statOf(const QString &path)
{
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        qFatal("cannot stat %s", qPrintable(path));
    return st;
}

// Falls back to 0, root's uid, when there is no user "nobody".
uid_t nobodyUid()
{
    const passwd *entry = ::getpwnam("nobody");
    return entry ? entry->pw_uid : 0;
}

} // namespace

// Each test gets a fresh store over its own folder name and checks modes, owners, inodes and
// messages with stat and the file system, beside the store's own reads.
class SessionFileStoreTest : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir _root;
    // Not created by init: the store makes it on its first write. The name joins the test function
    // and data tag, so no two rows share a folder.
    QString _folder;

private Q_SLOTS:
    void init()
    {
        QVERIFY(_root.isValid());
        _folder = _root.path() + u"/state-"_s + QString::fromLatin1(QTest::currentTestFunction()) +
                  u'-' + QString::fromLatin1(QTest::currentDataTag());
    }

    void keepsOneSecretUnderItsKey()
    {
        SessionFileStore store(_folder);
        // Never signed in: no folder yet, nothing to read, nothing made by reading.
        QCOMPARE(awaitTask(store.read(key)), std::nullopt);
        // Reading when there is no folder makes no folder.
        QVERIFY(!QDir(_folder).exists());

        awaitTask(store.write(key, secret));
        // Masked with 07777 to drop the file-type bits and keep only the permission bits.
        QCOMPARE(statOf(_folder).st_mode & 07777, mode_t(0700));
        QCOMPARE(statOf(store.path()).st_mode & 07777, mode_t(0600));
        QCOMPARE(awaitTask(store.read(key)), std::optional<QByteArray>(secret));
        // Another store over the same folder (the next run) finds it too.
        QCOMPARE(SessionFileStore(_folder).readNow(key), std::optional<QByteArray>(secret));
        QCOMPARE(awaitTask(store.read(u"firebase.auth/other-project/[DEFAULT]"_s)), std::nullopt);

        // A write under another key replaces the one secret.
        awaitTask(store.write(u"firebase.auth/other-project/[DEFAULT]"_s, "other"));
        // The file holds one key and one secret: writing under another key drops the first.
        QCOMPARE(awaitTask(store.read(key)), std::nullopt);
        QCOMPARE(awaitTask(store.read(u"firebase.auth/other-project/[DEFAULT]"_s)),
                 std::optional<QByteArray>("other"));

        awaitTask(store.remove(key));
        QVERIFY(!QFile::exists(store.path()));
        QCOMPARE(awaitTask(store.read(u"firebase.auth/other-project/[DEFAULT]"_s)), std::nullopt);
        // Removing when there is no file succeeds without throwing.
        awaitTask(store.remove(key)); // nothing to remove is no failure
        // The folder itself stays, empty.
        QCOMPARE(QDir(_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    void refusesUnsafeFileOrFolder_data()
    {
        QTest::addColumn<int>("folderMode");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<bool>("folderOwnedByNobody");
        QTest::addColumn<bool>("fileOwnedByNobody");
        // {user} is the effective user's name, filled in by the test from getpwuid(geteuid()).
        QTest::addColumn<QString>("expected"); // with {folder}, {file} and {user} (this process's)

        const QString folderOpen = u"The folder {folder} of the session file can be read or "
                                   u"written by other users, so it is "
                                   "not used. Run: sudo chmod 700 {folder}"_s;
        const QString fileOpen =
            u"The session file {file} can be read or written by other users, so "
            "it is not used. Run: sudo chmod 600 {file}"_s;
        // Each file row adds one group or other bit to 0600; each folder row adds bits to 0700.
        QTest::newRow("file readable by the group") << 0700 << 0640 << false << false << fileOpen;
        QTest::newRow("file writable by the group") << 0700 << 0620 << false << false << fileOpen;
        QTest::newRow("file readable by others") << 0700 << 0604 << false << false << fileOpen;
        QTest::newRow("file writable by others") << 0700 << 0602 << false << false << fileOpen;
        QTest::newRow("folder readable by the group")
            << 0740 << 0600 << false << false << folderOpen;
        QTest::newRow("folder writable by others") << 0702 << 0600 << false << false << folderOpen;
        QTest::newRow("folder open to all") << 0777 << 0600 << false << false << folderOpen;
        QTest::newRow("file of another user") << 0700 << 0600 << false << true
                                              << u"The session file {file} belongs to nobody, not "
                                                 u"to {user}, so it is not used. Run: sudo "
                                                 "chown {user}: {file}"_s;
        QTest::newRow("folder of another user")
            << 0700 << 0600 << true << false
            << u"The folder {folder} of the session file belongs to nobody, not to {user}, so it "
               u"is not "
               "used. Run: sudo chown {user}: {folder}"_s;
    }

    void refusesUnsafeFileOrFolder()
    {
        QFETCH(int, folderMode);
        QFETCH(int, fileMode);
        QFETCH(bool, folderOwnedByNobody);
        QFETCH(bool, fileOwnedByNobody);
        QFETCH(QString, expected);
        // Only the ownership rows need root to chown; the mode rows run as any user.
        if ((folderOwnedByNobody || fileOwnedByNobody) && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");

        SessionFileStore store(_folder);
        awaitTask(store.write(key, secret));
        const QByteArray folder = QFile::encodeName(_folder);
        const QByteArray file = QFile::encodeName(store.path());
        // Set after the write, since the write itself leaves the file at 0600 and the folder at
        // 0700.
        QCOMPARE(::chmod(file.constData(), mode_t(fileMode)), 0);
        QCOMPARE(::chmod(folder.constData(), mode_t(folderMode)), 0);
        if (fileOwnedByNobody)
            QCOMPARE(::chown(file.constData(), nobodyUid(), gid_t(-1)), 0);
        if (folderOwnedByNobody)
            QCOMPARE(::chown(folder.constData(), nobodyUid(), gid_t(-1)), 0);
        // A write that replaced the file would leave a new inode here.
        const ino_t inode = statOf(store.path()).st_ino;

        const QString message =
            QString(expected)
                .replace(u"{folder}"_s, _folder)
                .replace(u"{file}"_s, store.path())
                .replace(u"{user}"_s, QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));
        // Both reading and writing must throw CredentialStoreError with the same message.
        for (const QString &operation : {u"read"_s, u"write"_s}) {
            try {
                if (operation == u"read"_s)
                    awaitTask(store.read(key));
                else
                    awaitTask(store.write(key, "replacement"));
                // Reached only if the operation did not throw.
                QFAIL(qPrintable(operation + u" used an unsafe session file"_s));
            } catch (const CredentialStoreError &error) {
                QCOMPARE(error.message(), message);
            }
        }
        // The refused write left the file as it was.
        QCOMPARE(statOf(store.path()).st_ino, inode);
    }

    void unchangedWriteLeavesTheFileAlone()
    {
        SessionFileStore store(_folder);
        awaitTask(store.write(key, secret));
        // An old time, so that any rewrite shows whatever the clock's resolution.
        const timespec old[2] = {{946684800, 0}, {946684800, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(store.path()).constData(), old, 0), 0);
        const struct stat before = statOf(store.path());

        awaitTask(store.write(key, secret));
        const struct stat after = statOf(store.path());
        // Same inode and the old mtime: the file was neither replaced nor rewritten.
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);

        // A changed secret (the refresh token renewed) is written.
        awaitTask(store.write(key, "renewed"));
        // A new inode: the changed secret went into a new file that replaced the old one.
        QVERIFY(statOf(store.path()).st_ino != before.st_ino);
        QCOMPARE(awaitTask(store.read(key)), std::optional<QByteArray>("renewed"));
    }

    void replacesTheFileAtomically()
    {
        SessionFileStore store(_folder);
        awaitTask(store.write(key, secret));
        // A second name for the old file: a rewrite in place would change what it shows.
        const QString oldName = _folder + u"/old-session"_s;
        // A hard link to the old inode. A write in place would change what this name shows; a
        // replacement leaves it as it was.
        QCOMPARE(::link(QFile::encodeName(store.path()).constData(),
                        QFile::encodeName(oldName).constData()),
                 0);
        QFile oldFile(oldName);
        QVERIFY(oldFile.open(QIODevice::ReadOnly));
        const QByteArray oldContent = oldFile.readAll();
        oldFile.close();

        awaitTask(store.write(key, "renewed"));
        QVERIFY(oldFile.open(QIODevice::ReadOnly));
        QCOMPARE(oldFile.readAll(), oldContent);
        // One link: the session name now points at a new inode, while old-session keeps the old
        // one.
        QCOMPARE(statOf(store.path()).st_nlink, nlink_t(1));
        QCOMPARE(statOf(store.path()).st_mode & 07777, mode_t(0600));
        // No temporary file is left behind.
        QCOMPARE(QDir(_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{u"old-session"_s, u"session"_s}));
    }

    void damagedFileIsRefusedWithoutShowingIt()
    {
        SessionFileStore store(_folder);
        awaitTask(store.write(key, secret));
        QFile file(store.path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // Its secret is not base64 and its closing brace is missing, so the file cannot be
        // decoded.
        file.write(
            R"({"key":"firebase.auth/demo-scoriva/[DEFAULT]","secret":"not base64 refresh-secret-2!")");
        file.close();
        try {
            awaitTask(store.read(key));
            QFAIL("a damaged session file was read");
        } catch (const CredentialStoreError &error) {
            // The message names only the path, never the file's content, so the token in it is not
            // shown.
            QCOMPARE(error.message(),
                     u"The session file %1 is damaged. Remove it and sign in again."_s.arg(
                         store.path()));
        }
    }

    void rootGivesTheFileToTheServiceUser()
    {
        if (::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        const passwd *nobody = ::getpwnam("nobody");
        QVERIFY(nobody);
        // With a service user named, root's write hands both the folder and the file to that user
        // and group.
        SessionFileStore store(_folder, u"nobody"_s);
        awaitTask(store.write(key, secret));
        for (const QString &path : {_folder, store.path()}) {
            const struct stat st = statOf(path);
            QCOMPARE(st.st_uid, nobody->pw_uid);
            QCOMPARE(st.st_gid, nobody->pw_gid);
        }
        QCOMPARE(statOf(_folder).st_mode & 07777, mode_t(0700));
        QCOMPARE(statOf(store.path()).st_mode & 07777, mode_t(0600));
        QCOMPARE(awaitTask(store.read(key)), std::optional<QByteArray>(secret));
        // Root without the service's user named expects its own files: these are refused.
        try {
            // The same folder without a service user: the folder now belongs to nobody, not root,
            // so the folder check refuses it first.
            awaitTask(SessionFileStore(_folder).read(key));
            QFAIL("a folder of another user was used");
        } catch (const CredentialStoreError &error) {
            QVERIFY(error.message().startsWith(u"The folder "_s + _folder));
        }
        // Without the service's user (the package not installed) root keeps the files itself.
        const QString own = _folder + u"-root"_s;
        // A service user that does not exist: root keeps the files, still at 0700 and 0600.
        SessionFileStore rootOnly(own, u"no-such-user-scoriva"_s);
        awaitTask(rootOnly.write(key, secret));
        for (const QString &path : {own, rootOnly.path()})
            QCOMPARE(statOf(path).st_uid, uid_t(0));
        QCOMPARE(statOf(own).st_mode & 07777, mode_t(0700));
        QCOMPARE(statOf(rootOnly.path()).st_mode & 07777, mode_t(0600));
        QCOMPARE(awaitTask(rootOnly.read(key)), std::optional<QByteArray>(secret));
    }
};

QTEST_GUILESS_MAIN(SessionFileStoreTest)
#include "session_file_store_test.moc"
