// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "scoreboard_file_writer.h"

#include "core/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace scoriva::simulator {

ScoreboardFileWriter::ScoreboardFileWriter(QString path) : _path(std::move(path)) {}

ScoreboardFileWriter::~ScoreboardFileWriter() = default;

QString ScoreboardFileWriter::pathFor(const QString &localAppData)
{
    // The path is joined by plain concatenation, with backslashes, whatever the platform.
    return localAppData + u"\\NV_Play\\ECB\\_Scoreboards\\Output\\nvplay-scoreboard1.xml"_s;
}

void ScoreboardFileWriter::makeFolder() const
{
    const QString folder = QFileInfo(_path).absolutePath();
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder))
        throw FileSystemError(u"Cannot create the scoreboard folder"_s, folder);
}

void ScoreboardFileWriter::replace(const QByteArray &document)
{
    // Any half-written file is completed and closed before it is replaced.
    if (_inPlace)
        finishInPlace();
    makeFolder();
    QSaveFile file(_path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemError(u"Cannot write the scoreboard file"_s, _path, file.errorString());
    // Whether the write or the commit fails, the QSaveFile is destroyed without a commit, so the
    // old file stays and the temporary is discarded.
    if (file.write(document) != document.size() || !file.commit())
        throw FileSystemError(u"Cannot write the scoreboard file"_s, _path, file.errorString());
}

void ScoreboardFileWriter::beginInPlace(const QByteArray &document, qsizetype firstPart)
{
    if (_inPlace)
        finishInPlace();
    makeFolder();
    // For example, a 500-byte document with firstPart 800 is written whole, and the rest is empty.
    firstPart = std::clamp<qsizetype>(firstPart, 0, document.size());
    auto file = std::make_unique<QFile>(_path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileSystemError(u"Cannot write the scoreboard file"_s, _path, file->errorString());
    // The flush puts the first part on disk, where a reader can see it.
    if (file->write(document.left(firstPart)) != firstPart || !file->flush())
        throw FileSystemError(u"Cannot write the scoreboard file"_s, _path, file->errorString());
    _rest = document.mid(firstPart);
    // The file is stored only after a successful write; on a throw it is closed and
    // writingInPlace() stays false.
    _inPlace = std::move(file);
}

void ScoreboardFileWriter::finishInPlace()
{
    if (!_inPlace)
        return;
    // Ownership is moved out first, so a failed write still leaves the writer not in place and the
    // file closed.
    const std::unique_ptr<QFile> file = std::move(_inPlace);
    const QByteArray rest = std::exchange(_rest, QByteArray());
    if (file->write(rest) != rest.size() || !file->flush())
        throw FileSystemError(u"Cannot write the scoreboard file"_s, _path, file->errorString());
    file->close();
}

} // namespace scoriva::simulator
