// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "scoreboard_logo.h"

#include "core/errors.h"

#include <QBuffer>
#include <QCoroFuture>
#include <QFile>
#include <QImageReader>
#include <QtConcurrent/QtConcurrentRun>

#include <png.h>

#include <cmath>
#include <vector>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// The only messages prepare's FormatErrors carry: size, unreadable picture, and no rung of the
// ladder under maxPngBytes. Encoder failures reuse notAPicture.
const QString tooLarge = u"Choose an image smaller than 5 MB."_s;
const QString notAPicture = u"Choose a PNG, JPEG or WebP image."_s;
const QString tooDetailed = u"This image is too detailed for a display logo. Choose a simpler image."_s;

QImage decode(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer); // the format is recognised from the content
    reader.setDecideFormatFromContent(true);
    // QImageReader keeps its allocation limit: a picture that declares huge dimensions is
    // refused before any pixel memory is allocated.
    QImage image = reader.read();
    // A failed read yields a null image. Zero-sized results are refused too, so fitted never
    // divides by zero.
    if (image.isNull() || image.width() < 1 || image.height() < 1)
        throw FormatError(notAPicture);
    return image;
}

// Shrinks the longer side to size, keeping the aspect ratio; a picture already within size is
// returned unchanged, never enlarged. Example: 1000×400 at 512 gives 512×round(204.8) = 512×205.
QImage fitted(const QImage &decoded, int size)
{
    const int width = decoded.width();
    const int height = decoded.height();
    if (std::max(width, height) <= size)
        return decoded;
    // Palette and 1-bit images are scaled by picking source pixels rather than averaging them.
    const bool palette = decoded.format() == QImage::Format_Indexed8 ||
                         decoded.format() == QImage::Format_Mono ||
                         decoded.format() == QImage::Format_MonoLSB;
    // Qt's smooth down-scaling averages the source pixels each target pixel covers.
    const Qt::TransformationMode mode =
        palette ? Qt::FastTransformation : Qt::SmoothTransformation;
    QSize target;
    // std::max(1, …) keeps a thin picture at least one pixel across: 5000×2 at 128 gives
    // round(0.0512) = 0, raised to 1.
    if (width >= height)
        target = QSize(size, std::max(1, int(std::lround(double(height) * size / width))));
    else
        target = QSize(std::max(1, int(std::lround(double(width) * size / height))), size);
    return decoded.scaled(target, Qt::IgnoreAspectRatio, mode);
}

// Carries the output array through libpng's io pointer to writeToSink.
struct PngSink
{
    QByteArray *out;
};

// libpng's write callback: each chunk of encoded bytes is appended to the sink's array as it is
// produced.
void writeToSink(png_structp png, png_bytep data, png_size_t length)
{
    auto *sink = static_cast<PngSink *>(png_get_io_ptr(png));
    sink->out->append(reinterpret_cast<const char *>(data), qsizetype(length));
}

// Nothing to flush: the bytes are already in memory.
void flushSink(png_structp) {}

} // namespace

QByteArray ScoreboardLogo::encodePng(const QImage &image)
{
    const bool alpha = image.hasAlphaChannel();
    // Converting to 8-bit RGBA or RGB makes each scanline exactly the byte layout of the colour
    // type set in IHDR. Alpha is kept only when the picture has an alpha channel.
    const QImage pixels = image.convertToFormat(alpha ? QImage::Format_RGBA8888
                                                      : QImage::Format_RGB888);
    QByteArray out;
    PngSink sink{&out};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png)
        throw FormatError(notAPicture);
    png_infop info = png_create_info_struct(png);
    // libpng reports errors by longjmp back here. setjmp returns 0 on the first pass, and nonzero
    // after an error, which destroys the structs and throws.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        throw FormatError(notAPicture);
    }
    png_set_write_fn(png, &sink, writeToSink, flushSink);
    png_set_compression_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_PAETH);
    png_set_IHDR(png, info, png_uint_32(pixels.width()), png_uint_32(pixels.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    for (int y = 0; y < pixels.height(); ++y)
        png_write_row(png, const_cast<png_bytep>(pixels.constScanLine(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Empty input also gets the size message. Rungs are tried from largest down, and the first whose
// PNG is at most maxPngBytes wins. A picture no larger than 128 pixels encodes identically at
// every rung, so it passes the first or none.
ScoreboardLogo::Prepared ScoreboardLogo::prepareDetailed(const QByteArray &bytes)
{
    if (bytes.isEmpty() || bytes.size() > maxFileBytes)
        throw FormatError(tooLarge);
    const QImage decoded = decode(bytes);
    for (const int size : ladder) {
        const QImage image = fitted(decoded, size);
        const QByteArray png = encodePng(image);
        if (png.size() <= maxPngBytes) {
            Prepared prepared;
            prepared.rung = size;
            prepared.size = image.size();
            prepared.pngBytes = png.size();
            // Base64 text is ASCII, so fromLatin1 keeps it unchanged.
            prepared.dataUrl = u"data:image/png;base64,"_s + QString::fromLatin1(png.toBase64());
            return prepared;
        }
    }
    throw FormatError(tooDetailed);
}

QString ScoreboardLogo::prepare(const QByteArray &bytes)
{
    return prepareDetailed(bytes).dataUrl;
}

namespace {
// Carries either the data URL or the thrown exception back from the worker thread, so the caller
// can rethrow the original exception.
struct Outcome
{
    QString dataUrl;
    std::exception_ptr failure;
};

Outcome prepareCaught(QByteArray bytes)
{
    Outcome outcome;
    try {
        outcome.dataUrl = ScoreboardLogo::prepare(bytes);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    return outcome;
}
} // namespace

QCoro::Task<QString> ScoreboardLogo::prepareInBackground(QByteArray bytes)
{
    // The bytes are moved into the worker's call; the coroutine resumes once the future has
    // finished.
    const Outcome outcome = co_await QtConcurrent::run(&prepareCaught, std::move(bytes));
    if (outcome.failure)
        std::rethrow_exception(outcome.failure);
    co_return outcome.dataUrl;
}

QCoro::Task<std::optional<QString>> ScoreboardLogo::pick(FilePicker *picker)
{
    const std::optional<QString> path = co_await picker->pickFile(
        FileFilter{u"Logo images"_s, {u"png"_s, u"jpg"_s, u"jpeg"_s, u"webp"_s}});
    if (!path)
        co_return std::nullopt;
    QFile file(*path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(u"Cannot open file"_s, *path, file.errorString());
    // Read one byte past the limit at most: a huge file is refused without loading it whole.
    const QByteArray bytes = file.read(maxFileBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw FileSystemError(u"Cannot read file"_s, *path, file.errorString());
    // A file over the limit arrives as maxFileBytes + 1 bytes, which prepareDetailed refuses with
    // the size message.
    co_return co_await prepareInBackground(bytes);
}

} // namespace scoriva
