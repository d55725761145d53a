// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "pcs_pro_file_reader.h"

#include "core/errors.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#ifndef Q_OS_WIN
#include <pwd.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {
// Size limit for the scoreboard file, in bytes (1 MB, as the error messages say). readText checks
// it twice: against the size the file system reports, and against the bytes actually read.
constexpr qint64 maxFileBytes = 1048576;

// Carries the worker thread's outcome back to the coroutine: either the decoded text or the
// exception that was thrown. The exception is then rethrown on the coroutine's side instead of
// leaving the worker.
struct ReadResult
{
    QString text;
    std::exception_ptr failure;
};

// Used by both defaultPath and locate. Each throws FileSystemError with this message and an empty
// path when there is nowhere to look.
const QString unavailable = u"Windows LOCALAPPDATA is unavailable."_s;
const QString fileName = u"nvplay-scoreboard1.xml"_s;

} // namespace

QString PcsProFileReader::defaultPath()
{
    // qEnvironmentVariable returns empty text both for an unset variable and for one set to
    // nothing, so both cases throw.
    const QString base = qEnvironmentVariable("LOCALAPPDATA");
    if (base.isEmpty())
        throw FileSystemError(unavailable, QString());
    return base + u"\\NV_Play\\ECB\\_Scoreboards\\Output\\nvplay-scoreboard1.xml"_s;
}

PcsProFileReader::Environment PcsProFileReader::environment()
{
    Environment environment;
    environment.localAppData = qEnvironmentVariable("LOCALAPPDATA");
    environment.userProfile = qEnvironmentVariable("USERPROFILE");
#ifndef Q_OS_WIN
    // Wine keeps the Windows user's folder under the prefix's drive C, named as the Unix user.
    QString prefix = qEnvironmentVariable("WINEPREFIX");
    if (prefix.isEmpty())
        prefix = QDir::homePath() + u"/.wine"_s;
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("LOGNAME");
    if (user.isEmpty()) {
        // A process started without a login's environment (a service, `env -i`): the system
        // knows the account it runs as.
        if (const passwd *account = ::getpwuid(::geteuid()); account && account->pw_name)
            user = QString::fromLocal8Bit(account->pw_name);
    }
    // A name holding '/' would add extra folder levels under "users", so it gets no Wine folder.
    // With no user name at all, wineUserFolder stays empty and candidatePaths offers no Wine path.
    if (!user.isEmpty() && !user.contains(u'/'))
        environment.wineUserFolder = prefix + u"/drive_c/users/"_s + user;
#endif
    return environment;
}

QStringList PcsProFileReader::candidatePaths(const Environment &environment)
{
    QStringList paths;
    // Example: LOCALAPPDATA "C:\Users\a\AppData\Local" with USERPROFILE "C:\Users\a" gives three
    // paths: the ECB folder, the NV folder, then "C:\Users\a\Documents\Cricket Matches\...".
    if (!environment.localAppData.isEmpty()) {
        for (const QString &edition : {u"ECB"_s, u"NV"_s})
            paths << environment.localAppData + u"\\NV_Play\\"_s + edition +
                         u"\\_Scoreboards\\Output\\"_s + fileName;
    } else if (!environment.wineUserFolder.isEmpty()) {
        for (const QString &edition : {u"ECB"_s, u"NV"_s})
            paths << environment.wineUserFolder + u"/AppData/Local/NV_Play/"_s + edition +
                         u"/_Scoreboards/Output/"_s + fileName;
    }
    // If all three environment values are empty, the list is empty and locate throws.
    if (!environment.userProfile.isEmpty())
        paths << environment.userProfile +
                     u"\\Documents\\Cricket Matches\\_Scoreboards\\Output\\"_s + fileName;
    else if (environment.localAppData.isEmpty() && !environment.wineUserFolder.isEmpty())
        paths << environment.wineUserFolder + u"/Documents/Cricket Matches/_Scoreboards/Output/"_s +
                     fileName;
    return paths;
}

PcsProFileReader PcsProFileReader::findingPcsPro()
{
    return PcsProFileReader(candidatePaths(environment()));
}

QString PcsProFileReader::locate(const QString &chosen, const QStringList &candidates)
{
    // A chosen path is returned without checking that it exists; readText reports a missing file.
    if (!chosen.isEmpty())
        return chosen;
    if (candidates.isEmpty())
        throw FileSystemError(unavailable, QString());
    // This check runs on every call, so the reader moves to another edition's folder as soon as
    // the file appears there.
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    // While no candidate holds a file, the first one is returned, so readText's "not found" error
    // names the first location looked in.
    return candidates.constFirst();
}

QString PcsProFileReader::path() const
{
    // Returns empty instead of letting locate throw for a reader with nothing to look at; readNow
    // and read still throw in that case.
    if (_chosen.isEmpty() && _candidates.isEmpty())
        return QString();
    return locate(_chosen, _candidates);
}

QString PcsProFileReader::readText(const QString &path)
{
    const QFileInfo info(path);
    // Checks whether the path exists and is a regular file before it is opened.
    if (!info.exists() || !info.isFile())
        throw FileSystemError(
            u"PCS Pro scoreboard output was not found. Open a match and score a ball."_s, path);
    if (info.size() > maxFileBytes)
        throw FormatError(u"Scoreboard file is larger than 1 MB."_s);

    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(u"Cannot open file"_s, path, file.errorString());
    // Read at most one byte past the limit: the file may grow between the check and the read.
    const QByteArray bytes = file.read(maxFileBytes + 1);
    // A failed read can still return partial bytes, so the device error is checked before the
    // size.
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(u"Cannot read file"_s, path, file.errorString());
    if (bytes.size() > maxFileBytes)
        throw FormatError(u"Scoreboard file is larger than 1 MB."_s);

    // Stateless decodes this one buffer without keeping converter state for later calls. hasError
    // then reports any byte sequence that is not valid UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FileSystemError(u"Failed to decode data using encoding 'utf-8'"_s, path);
    return text;
}

PcsScoreSnapshotPtr PcsProFileReader::readNow() const
{
    // Runs locate, the disk read and the parse all on the calling thread, blocking it until they
    // finish.
    return PcsScoreSnapshot::parse(readText(locate(_chosen, _candidates)));
}

QCoro::Task<PcsScoreSnapshotPtr> PcsProFileReader::read() const
{
    // The reader may go away while the disk is read.
    const QString chosen = _chosen;
    const QStringList candidates = _candidates;
    // The coroutine is suspended until the pool thread finishes. Both locate's file checks and
    // readText run on that thread.
    const ReadResult result = co_await QtConcurrent::run([chosen, candidates]() {
        ReadResult r;
        try {
            r.text = readText(locate(chosen, candidates));
        } catch (...) {
            r.failure = std::current_exception();
        }
        return r;
    });
    // Rethrows the original exception object, so callers still see FileSystemError or FormatError
    // as their own types.
    if (result.failure)
        std::rethrow_exception(result.failure);
    // The parse runs after the coroutine resumes, not on the pool thread.
    co_return PcsScoreSnapshot::parse(result.text);
}

} // namespace scoriva
