// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "pcs_pro_file_reader.h"

#include "core/errors.h"

#include <QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {
// The read limit in bytes (1 MB), checked twice: against the size the file system reports, and
// against what is actually read.
constexpr qint64 maxFileBytes = 1048576;

// Carries the worker thread's outcome back to the coroutine as data, either the text or the caught
// exception, so errors cross the thread boundary and are rethrown on the awaiting side.
struct ReadResult
{
    QString text;
    std::exception_ptr failure;
};
} // namespace

QString PcsProFileReader::defaultPath()
{
    const QString base = qEnvironmentVariable("LOCALAPPDATA");
    // An unset variable and an empty one are treated alike, so no relative path is ever built from
    // an empty base.
    if (base.isEmpty())
        throw FileSystemError(u"Windows LOCALAPPDATA is unavailable."_s, QString());
    return base + u"\\NV_Play\\ECB\\_Scoreboards\\Output\\nvplay-scoreboard1.xml"_s;
}

QString PcsProFileReader::readText(const QString &path)
{
    const QFileInfo info(path);
    // A directory at the path fails here too, with the same not-found message.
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
    // QFile::read does not throw, so a failed read shows only through error().
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(u"Cannot read file"_s, path, file.errorString());
    if (bytes.size() > maxFileBytes)
        throw FormatError(u"Scoreboard file is larger than 1 MB."_s);

    // The whole buffer is decoded in one call. ConvertInitialBom keeps a leading byte order mark
    // as a character; the parser ignores text outside the root element.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    // Any invalid UTF-8 fails the whole read instead of producing replacement characters.
    if (decoder.hasError())
        throw FileSystemError(u"Failed to decode data using encoding 'utf-8'"_s, path);
    return text;
}

PcsScoreSnapshotPtr PcsProFileReader::readNow() const
{
    return PcsScoreSnapshot::parse(readText(_path));
}

QCoro::Task<PcsScoreSnapshotPtr> PcsProFileReader::read() const
{
    const QString path = _path; // the reader may go away while the disk is read
    // readText is static and takes only the copied path, so the worker uses no member of the
    // reader.
    const ReadResult result = co_await QtConcurrent::run([path]() {
        ReadResult r;
        try {
            r.text = readText(path);
        } catch (...) {
            r.failure = std::current_exception();
        }
        return r;
    });
    // Rethrown once the worker has finished, so callers get the same exception types as from
    // readNow; parsing also happens here, after the worker has returned.
    if (result.failure)
        std::rethrow_exception(result.failure);
    co_return PcsScoreSnapshot::parse(result.text);
}

} // namespace scoriva
