// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bridge/session_file_store.h"

#include "bridge/atomic_file.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// Joined to the folder in `path()`, so the store only ever uses this one file name.
const QString sessionFileName = u"session"_s;

// The file's content: the key and the secret (Base64, so that any bytes survive).
QByteArray encode(const QString &key, const QByteArray &secret)
{
    // The secret bytes "abc" become the content {"key":"…","secret":"YWJj"} followed by a line
    // break. This is the exact content `writeNow` compares with the stored file before rewriting
    // it.
    const QJsonObject object{{u"key"_s, key},
                             {u"secret"_s, QString::fromLatin1(secret.toBase64())}};
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// The secret of a content written under `key`; nullopt for another key. A content that does not
// have the form fails (without quoting it: it holds the secret).
std::optional<QByteArray> decode(const QByteArray &content, const QString &key, const QString &path)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(content, &error);
    const QJsonObject object = document.object();
    const QJsonValue storedKey = object.value(u"key"_s);
    const QJsonValue secret = object.value(u"secret"_s);
    // Every shape check is made before the key is compared. A damaged file therefore fails even on
    // a read under another key, and the message names only the path.
    if (error.error != QJsonParseError::NoError || !document.isObject() || !storedKey.isString() ||
        !secret.isString()) {
        throw CredentialStoreError(
            u"The session file %1 is damaged. Remove it and sign in again."_s.arg(path));
    }
    // A different key is not an error: the file holds one secret, and it belongs to another key.
    if (storedKey.toString() != key)
        return std::nullopt;
    // `AbortOnBase64DecodingErrors` makes a stray character fail the decode instead of being
    // skipped over.
    const auto decoded = QByteArray::fromBase64Encoding(secret.toString().toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) {
        throw CredentialStoreError(
            u"The session file %1 is damaged. Remove it and sign in again."_s.arg(path));
    }
    return *decoded;
}

QString userName(uid_t uid)
{
    // A fixed 16 KiB buffer is used. If the lookup fails for any reason, or finds no entry, the
    // uid is shown as a number instead, for example uid 1001 with no entry gives "1001".
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

// A file system failure as the credential store's failure.
[[noreturn]] void rethrowAsStoreError(const FileSystemError &error)
{
    // Keeps `FileSystemError`'s description as the text, so callers only ever see
    // `CredentialStoreError`. Being `[[noreturn]]`, it lets the catch blocks that call it end
    // without a return.
    throw CredentialStoreError(error.description());
}

} // namespace

QString SessionFileStore::defaultDirectory()
{
    return systemdDirectory("STATE_DIRECTORY", u"/var/lib/scoriva-dudu-bridge"_s);
}

SessionFileStore::SessionFileStore(QString directory, std::optional<QString> serviceUser)
    : _directory(std::move(directory)), _serviceUser(std::move(serviceUser))
{}

QString SessionFileStore::path() const
{
    return _directory + u'/' + sessionFileName;
}

SessionFileStore::Owner SessionFileStore::_owner() const
{
    // Not running as root, or having no service user named, means the process owns its files
    // itself and never calls `chown`.
    const uid_t self = ::geteuid();
    if (self != 0 || !_serviceUser)
        return {self, ::getegid(), userName(self), false};
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    const QByteArray name = _serviceUser->toLocal8Bit();
    const int failed = ::getpwnam_r(name.constData(), &entry, buffer.data(), buffer.size(), &found);
    // These error codes are taken to mean that the user does not exist, the same as a null
    // `found`. Only other failures are reported, and the message names no secret.
    if (failed != 0 && failed != ENOENT && failed != ESRCH && failed != EBADF && failed != EPERM) {
        throw CredentialStoreError(u"Cannot look up the user %1, whom the session file %2 "
                                   "belongs to: %3"_s.arg(*_serviceUser, path(),
                                                          systemErrorText(failed)));
    }
    // Without that user (the package is not installed: a developer's machine, a test) there is
    // no service to hand the files to: root keeps them as its own.
    if (!found)
        return {self, ::getegid(), userName(self), false};
    // `chown` is true only on this path: running as root with the named user present.
    return {found->pw_uid, found->pw_gid, *_serviceUser, true};
}

void SessionFileStore::_checkFolder(const Owner &owner) const
{
    struct stat st
    {
    };
    // `stat` follows symbolic links, so a link to a suitable folder passes. The file check below
    // uses `lstat`, so a link there is refused.
    if (::stat(QFile::encodeName(_directory).constData(), &st) != 0) {
        throw CredentialStoreError(u"Cannot use the folder %1 of the session file: %2"_s.arg(
            _directory, systemErrorText(errno)));
    }
    if (!S_ISDIR(st.st_mode))
        throw CredentialStoreError(
            u"%1 should be a folder for the session file, but is not."_s.arg(_directory));
    // The owner must be exactly `owner.uid`, so a folder made by root is refused once the service
    // user exists.
    if (st.st_uid != owner.uid) {
        throw CredentialStoreError(
            u"The folder %1 of the session file belongs to %2, not to %3, so it is not used. "
            "Run: sudo chown %3: %1"_s.arg(_directory, userName(st.st_uid), owner.name));
    }
    // Only read and write bits for group and others are refused. Mode 0711 passes, while 0750 or
    // 0700 with group write fails.
    if (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) {
        throw CredentialStoreError(
            u"The folder %1 of the session file can be read or written by other users, so it "
            "is not used. Run: sudo chmod 700 %1"_s.arg(_directory));
    }
}

void SessionFileStore::_checkFile(const Owner &owner) const
{
    const QString file = path();
    struct stat st
    {
    };
    if (::lstat(QFile::encodeName(file).constData(), &st) != 0) {
        // A missing file is allowed: the folder passed its checks, and there is simply nothing
        // stored yet.
        if (errno == ENOENT)
            return;
        throw CredentialStoreError(
            u"Cannot use the session file %1: %2"_s.arg(file, systemErrorText(errno)));
    }
    // A symbolic link, FIFO or device at the path is refused here, before anything opens it.
    if (!S_ISREG(st.st_mode)) {
        throw CredentialStoreError(
            u"The session file %1 is not a plain file, so it is not used. Remove it and sign in "
            "again."_s.arg(file));
    }
    if (st.st_uid != owner.uid) {
        throw CredentialStoreError(
            u"The session file %1 belongs to %2, not to %3, so it is not used. Run: sudo chown "
            "%3: %1"_s.arg(file, userName(st.st_uid), owner.name));
    }
    if (st.st_mode & (S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH)) {
        throw CredentialStoreError(
            u"The session file %1 can be read or written by other users, so it is not used. "
            "Run: sudo chmod 600 %1"_s.arg(file));
    }
}

std::optional<QByteArray> SessionFileStore::_stored(const Owner &owner) const
{
    // The folder is checked before the file, so a bad folder is reported even when the file inside
    // it looks fine.
    _checkFolder(owner);
    _checkFile(owner);
    try {
        return readFileIfExists(path());
    } catch (const FileSystemError &error) {
        rethrowAsStoreError(error);
    }
}

std::optional<QByteArray> SessionFileStore::readNow(const QString &key) const
{
    // The owner lookup runs first, so an error looking up the service user throws even when the
    // folder does not exist.
    const Owner owner = _owner();
    struct stat st
    {
    };
    // Only a missing folder short-cuts to nullopt. Any other `stat` failure continues to
    // `_checkFolder`, which reports it.
    if (::stat(QFile::encodeName(_directory).constData(), &st) != 0 && errno == ENOENT)
        return std::nullopt; // never signed in here
    const auto content = _stored(owner);
    if (!content)
        return std::nullopt;
    return decode(*content, key, path());
}

void SessionFileStore::writeNow(const QString &key, const QByteArray &secret) const
{
    const Owner owner = _owner();
    const QByteArray folder = QFile::encodeName(_directory);
    // `chown` happens only when this call creates the folder. A folder that already exists is not
    // re-owned, and `_checkFolder` then refuses it if it belongs to someone else.
    if (::mkdir(folder.constData(), 0700) == 0) {
        if (owner.chown && ::chown(folder.constData(), owner.uid, owner.gid) != 0) {
            throw CredentialStoreError(u"Cannot give the folder %1 to %2: %3"_s.arg(
                _directory, owner.name, systemErrorText(errno)));
        }
    } else if (errno != EEXIST) {
        throw CredentialStoreError(u"Cannot make the folder %1 for the session file: %2"_s.arg(
            _directory, systemErrorText(errno)));
    }
    const QByteArray content = encode(key, secret);
    // Also runs the folder and file checks, so a file with the wrong owner or mode throws before
    // any write. Identical content leaves the file untouched.
    if (_stored(owner) == content)
        return; // unchanged: the file is not touched
    try {
        std::optional<FileOwner> fileOwner;
        if (owner.chown)
            fileOwner = FileOwner{owner.uid, owner.gid};
        // The file is written with mode 0600, and is handed to the service user only when
        // `owner.chown` is true.
        writeFileAtomically(path(), content, 0600, fileOwner);
    } catch (const FileSystemError &error) {
        rethrowAsStoreError(error);
    }
}

void SessionFileStore::removeNow() const
{
    // Unlike reading and writing, removal makes no ownership or mode checks.
    if (::unlink(QFile::encodeName(path()).constData()) != 0) {
        // `ENOTDIR` means a part of the path is not a folder, so there is no file to remove, just
        // as with `ENOENT`.
        if (errno == ENOENT || errno == ENOTDIR)
            return;
        throw CredentialStoreError(
            u"Cannot remove the session file %1: %2"_s.arg(path(), systemErrorText(errno)));
    }
    try {
        // Reached only after a successful unlink. An absent file returns before this point.
        syncFolder(_directory);
    } catch (const FileSystemError &error) {
        rethrowAsStoreError(error);
    }
}

QCoro::Task<std::optional<QByteArray>> SessionFileStore::read(QString key)
{
    // Finishes without suspending. An exception thrown by `readNow` surfaces at the caller's
    // `co_await`.
    co_return readNow(key);
}

QCoro::Task<> SessionFileStore::write(QString key, QByteArray secret)
{
    writeNow(key, secret);
    co_return;
}

// The key is ignored: the single session file is removed whatever key is passed.
QCoro::Task<> SessionFileStore::remove(QString)
{
    removeNow();
    co_return;
}

} // namespace scoriva
