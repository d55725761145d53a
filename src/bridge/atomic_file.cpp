// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bridge/atomic_file.h"

#include "core/errors.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor
{
public:
    // Takes over a descriptor, a negative one from a failed open included; the destructor closes
    // only a descriptor that is not negative.
    explicit Descriptor(int fd) : _fd(fd) {}
    ~Descriptor()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;

    [[nodiscard]] int get() const { return _fd; }
    // Closes now and reports the result (a write the system delays can fail only here).
    int close()
    {
        // Setting `_fd` to -1 keeps the destructor from closing the number a second time, when
        // another open may already have been given it.
        const int result = ::close(_fd);
        _fd = -1;
        return result;
    }

private:
    int _fd;
};

// Callers pass `errno` straight after the failed call, before anything else can change it; the
// error carries the system's wording of it.
[[noreturn]] void fail(const QString &message, const QString &path, int error)
{
    throw FileSystemError(message, path, systemErrorText(error));
}

} // namespace

QString systemErrorText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// For STATE_DIRECTORY="/var/lib/a:/var/lib/b" the result is "/var/lib/a"; an unset or empty
// variable, or one that starts with ':', leaves the first section empty and gives `fallback`.
QString systemdDirectory(const char *variable, const QString &fallback)
{
    const QString value = qEnvironmentVariable(variable);
    const QString first = value.section(u':', 0, 0);
    return first.isEmpty() ? fallback : first;
}

// O_DIRECTORY makes the open fail for anything that is not a folder; the fsync of the folder is
// what makes the renames and removals in it reach the disk.
void syncFolder(const QString &folder)
{
    const QByteArray name = QFile::encodeName(folder);
    Descriptor fd(::open(name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        fail(u"Cannot open the folder"_s, folder, errno);
    if (::fsync(fd.get()) != 0)
        fail(u"Cannot sync the folder"_s, folder, errno);
}

void writeFileAtomically(const QString &path, const QByteArray &content, mode_t mode,
                         std::optional<FileOwner> owner, Durability durability)
{
    const bool durable = durability == Durability::survivesPowerCut;
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    // A leading dot keeps the temporary file out of plain listings; mkstemp makes it 0600.
    QByteArray temporary = QFile::encodeName(folder + u"/."_s + info.fileName() + u".XXXXXX"_s);
    // mkstemp replaces the XXXXXX in `temporary` itself, so afterwards the array names the created
    // file, and the rename and the unlink use it; being in the same folder keeps the rename within
    // one file system.
    Descriptor fd(::mkstemp(temporary.data()));
    if (fd.get() < 0)
        fail(u"Cannot create a temporary file"_s, folder, errno);
    const QString temporaryPath = QFile::decodeName(temporary);
    // From here on, any failure removes the temporary file and passes the same error on; the
    // descriptor is closed by its destructor as the stack unwinds.
    try {
        qsizetype written = 0;
        // write may take fewer bytes than asked, so the loop goes on from `written`; an
        // interrupted call is retried, and empty content skips the loop and leaves an empty file.
        while (written < content.size()) {
            const ssize_t n = ::write(fd.get(), content.constData() + written,
                                      static_cast<size_t>(content.size() - written));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                fail(u"Cannot write the file"_s, temporaryPath, errno);
            }
            written += n;
        }
        // The owner is given before the mode, since changing the owner may clear set-user-id and
        // set-group-id bits that fchmod would have set.
        if (owner && ::fchown(fd.get(), owner->uid, owner->gid) != 0)
            fail(u"Cannot give the file its owner"_s, temporaryPath, errno);
        if (::fchmod(fd.get(), mode) != 0)
            fail(u"Cannot set the file's permissions"_s, temporaryPath, errno);
        // The content must be on disk before the rename points the name at it, or a power cut
        // could leave the name on an empty file.
        if (durable && ::fsync(fd.get()) != 0)
            fail(u"Cannot sync the file"_s, temporaryPath, errno);
        // Closing here reports a delayed write error while the old file is still in place; the
        // Descriptor then holds -1 and does not close again.
        if (fd.close() != 0)
            fail(u"Cannot write the file"_s, temporaryPath, errno);
        if (::rename(temporary.constData(), QFile::encodeName(path).constData()) != 0)
            fail(u"Cannot replace the file"_s, path, errno);
    } catch (...) {
        ::unlink(temporary.constData());
        throw;
    }
    // The folder sync makes the rename itself durable; if it fails, the new content is already in
    // place under `path`.
    if (durable)
        syncFolder(folder);
}

std::optional<QByteArray> readFileIfExists(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    // With O_NOFOLLOW a symbolic link as the last part fails the open with an error other than
    // ENOENT, so it goes to `fail` instead of counting as absent.
    Descriptor fd(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        fail(u"Cannot read the file"_s, path, errno);
    }
    struct stat st
    {
    };
    if (::fstat(fd.get(), &st) != 0)
        fail(u"Cannot read the file"_s, path, errno);
    // Opening read-only succeeds for a folder, a FIFO or a device too, so the type is checked on
    // the open descriptor.
    if (!S_ISREG(st.st_mode))
        throw FileSystemError(u"Not a regular file"_s, path);
    QByteArray content;
    char buffer[4096];
    // Reads to the end in 4096-byte pieces rather than trusting the size; an empty file gives an
    // empty array, not nullopt.
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(u"Cannot read the file"_s, path, errno);
        }
        if (n == 0)
            break;
        content.append(buffer, n);
    }
    return content;
}

} // namespace scoriva
