// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Turns a picture the user picked into a PNG data URL small enough for the branding record.
#pragma once

#include "core/file_picker.h"

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

namespace scoriva {

class ScoreboardLogo
{
public:
    static constexpr qsizetype maxFileBytes = 5242880;  // 5 MiB
    static constexpr qsizetype maxPngBytes = 358400;    // 350 KiB
    static constexpr int ladder[] = {512, 448, 384, 320, 256, 192, 128};

    // What `prepare` made, for diagnostics: the rung of the ladder that fitted, the picture's
    // size at that rung, the PNG's size and the data URL.
    struct Prepared
    {
        int rung = 0;
        QSize size;
        qsizetype pngBytes = 0;
        QString dataUrl;
    };

    // The data URL "data:image/png;base64,…". Throws FormatError with one of the three messages
    // of the logo rules. Synchronous: keeps the calling thread busy while it decodes and encodes.
    [[nodiscard]] static QString prepare(const QByteArray &bytes);
    [[nodiscard]] static Prepared prepareDetailed(const QByteArray &bytes);

    // The same on a worker thread, awaited by the caller's thread, so the window never freezes.
    [[nodiscard]] static QCoro::Task<QString> prepareInBackground(QByteArray bytes);

    // Shows the file dialog ("Logo images": png, jpg, jpeg, webp), reads the chosen file and
    // prepares it. nullopt when the user cancelled. Throws the errors of `prepare` and of reading.
    [[nodiscard]] static QCoro::Task<std::optional<QString>> pick(FilePicker *picker);

    // PNG encoding with the Paeth filter on every row and deflate level 9.
    [[nodiscard]] static QByteArray encodePng(const QImage &image);
};

} // namespace scoriva
