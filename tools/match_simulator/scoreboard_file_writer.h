// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Writes a scoreboard file the way a scoring program does: usually whole, to a temporary file
// that then replaces the old one, and sometimes in place, truncating the file and writing it in
// two parts, so that a reader can find it half-written in between.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>

namespace scoriva::simulator {

class ScoreboardFileWriter
{
public:
    explicit ScoreboardFileWriter(QString path);
    ~ScoreboardFileWriter();
    ScoreboardFileWriter(const ScoreboardFileWriter &) = delete;
    ScoreboardFileWriter &operator=(const ScoreboardFileWriter &) = delete;

    // "{localAppData}\NV_Play\ECB\_Scoreboards\Output\nvplay-scoreboard1.xml", joined as the
    // program joins it: plain concatenation (so on Linux one file of that name inside
    // localAppData).
    [[nodiscard]] static QString pathFor(const QString &localAppData);

    [[nodiscard]] const QString &path() const { return _path; }

    // Replaces the file at once: a temporary file beside it, then renamed over it. Throws
    // FileSystemError.
    void replace(const QByteArray &document);

    // Truncates the file and writes the first `firstPart` bytes of the document; the file stays
    // half-written until finishInPlace(). Throws FileSystemError.
    void beginInPlace(const QByteArray &document, qsizetype firstPart);
    // Writes the rest and closes the file. Throws FileSystemError.
    void finishInPlace();
    [[nodiscard]] bool writingInPlace() const { return _inPlace != nullptr; }

private:
    void makeFolder() const;

    QString _path;
    std::unique_ptr<QFile> _inPlace;
    QByteArray _rest;
};

} // namespace scoriva::simulator
