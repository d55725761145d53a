// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "common/await_task.h"
#include "core/errors.h"
#include "features/club_cloud/image/scoreboard_logo.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>

#include <png.h>
#include <zlib.h>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

// Encodes the image into memory with Qt's writer for the given format; a format Qt cannot write
// (for instance WebP without its plugin) ends the whole test run through qFatal instead of failing
// one row. The default quality of -1 leaves the choice to the writer.
QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, quality))
        qFatal("cannot encode a %s fixture", format);
    return bytes;
}

// A simple logo: flat colours with a shape, compresses well.
QImage simpleLogo(int width, int height)
{
    // The background stays fully transparent and the ellipse is inset by 2 pixels on each side, so
    // the picture has an alpha channel and large flat areas.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(20, 90, 200));
    p.drawEllipse(QRectF(0, 0, width, height).adjusted(2, 2, -2, -2));
    return image;
}

// Random noise: the PNG hardly compresses, so big rungs do not fit.
QImage noise(int width, int height)
{
    // Alpha is forced opaque and only the 24 colour bits are random, so every pixel differs and
    // the PNG filters find almost nothing to predict.
    QImage image(width, height, QImage::Format_RGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = 0xff000000u | (random->generate() & 0xffffffu);
    }
    return image;
}

// Accepts only a PNG data URL; any other prefix, or a base64 body that does not decode, gives a
// null image whose size then fails the callers' comparisons.
QImage decodeDataUrl(const QString &dataUrl)
{
    const QString prefix = u"data:image/png;base64,"_s;
    if (!dataUrl.startsWith(prefix))
        return QImage();
    const QByteArray png = QByteArray::fromBase64(dataUrl.mid(prefix.size()).toLatin1(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    return QImage::fromData(png, "PNG");
}

// Returns the FormatError message, or the marker "(prepared)" when preparation succeeds; any other
// exception is not caught here and fails the calling test.
QString failureOf(const QByteArray &bytes)
{
    try {
        (void)ScoreboardLogo::prepare(bytes);
        return u"(prepared)"_s;
    } catch (const FormatError &e) {
        return e.message();
    }
}

// A one-pixel PNG whose header then claims the given dimensions (its CRC fixed up): a
// decompression bomb as far as the header goes.
QByteArray pngClaiming(quint32 width, quint32 height)
{
    // The CRC covers the 4-byte chunk type at offset 12 plus the 13 IHDR data bytes (17 in all),
    // so it is written at 12 + 17 = 29, and the rewritten header still passes a decoder's checksum
    // test.
    QByteArray png = encoded(QImage(1, 1, QImage::Format_RGB32), "PNG");
    // Signature (8) + length (4) + "IHDR" (4): width and height follow.
    auto put = [&](int at, quint32 v) {
        png[at] = char(v >> 24);
        png[at + 1] = char(v >> 16);
        png[at + 2] = char(v >> 8);
        png[at + 3] = char(v);
    };
    put(16, width);
    put(20, height);
    const uLong crc = crc32(0, reinterpret_cast<const Bytef *>(png.constData() + 12), 17);
    put(29, quint32(crc));
    return png;
}

// Reads the filter byte of every row of a non-interlaced 8-bit PNG.
QList<int> rowFilters(const QByteArray &png, int *rowBytes = nullptr)
{
    QList<int> filters;
    png_image image{};
    Q_UNUSED(image);
    // Gather the IDAT data and inflate it.
    QByteArray idat;
    int width = 0;
    int height = 0;
    int channels = 0;
    // Chunks start after the 8-byte signature; each takes 4 length bytes, 4 type bytes, the data
    // and a 4-byte CRC, which is why the cursor advances by 12 + length.
    for (qsizetype at = 8; at + 8 <= png.size();) {
        const quint32 length = (quint8(png[at]) << 24) | (quint8(png[at + 1]) << 16) |
                               (quint8(png[at + 2]) << 8) | quint8(png[at + 3]);
        const QByteArray type = png.mid(at + 4, 4);
        const QByteArray data = png.mid(at + 8, length);
        if (type == "IHDR") {
            width = (quint8(data[0]) << 24) | (quint8(data[1]) << 16) | (quint8(data[2]) << 8) |
                    quint8(data[3]);
            height = (quint8(data[4]) << 24) | (quint8(data[5]) << 16) | (quint8(data[6]) << 8) |
                     quint8(data[7]);
            // Colour type 6 is RGBA; every other colour type is read as three channels, so only
            // 8-bit RGB or RGBA input gives correct row offsets.
            channels = data[9] == 6 ? 4 : 3;
        } else if (type == "IDAT") {
            idat += data;
        }
        at += 12 + length;
    }
    // Each decompressed row is one filter byte followed by width × channels sample bytes; for a
    // 40-pixel RGBA row that is 161 bytes.
    const int stride = width * channels + 1;
    QByteArray raw(stride * height, Qt::Uninitialized);
    uLongf size = uLongf(raw.size());
    // When inflating fails, the list comes back empty and rowBytes is left untouched, so a caller
    // comparing the count sees the failure.
    if (uncompress(reinterpret_cast<Bytef *>(raw.data()), &size,
                   reinterpret_cast<const Bytef *>(idat.constData()), uLong(idat.size())) != Z_OK)
        return filters;
    for (int y = 0; y < height; ++y)
        filters.append(quint8(raw[y * stride]));
    if (rowBytes)
        *rowBytes = stride;
    return filters;
}

} // namespace

// Covers the logo pipeline: the size ladder, averaging while scaling, the PNG encoder settings,
// the refusals with their messages, the 5 MiB limit, and background preparation and picking.
class ScoreboardLogoTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ladder_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("rung");
        QTest::addColumn<QSize>("size");
        QTest::newRow("small logo unscaled") << encoded(simpleLogo(300, 200), "PNG") << 512
                                             << QSize(300, 200);
        QTest::newRow("512 square not scaled") << encoded(simpleLogo(512, 512), "PNG") << 512
                                               << QSize(512, 512);
        // The long side is capped at 512 and the other side is scaled with it, rounded: 100 × 512
        // / 513 ≈ 99.8 gives 100, and below 300 × 512 / 900 ≈ 170.7 gives 171.
        QTest::newRow("513x100 wide") << encoded(simpleLogo(513, 100), "PNG") << 512
                                      << QSize(512, 100);
        QTest::newRow("300x900 portrait") << encoded(simpleLogo(300, 900), "PNG") << 512
                                          << QSize(171, 512);
        QTest::newRow("JPEG photo-sized") << encoded(simpleLogo(1600, 1200), "JPEG", 90) << 512
                                          << QSize(512, 384);
        QTest::newRow("WebP") << encoded(simpleLogo(640, 320), "WEBP", 80) << 512
                              << QSize(512, 256);
        // The noise PNG at 512 pixels is larger than maxPngBytes, so preparation steps down the
        // rungs until one fits; the test expects that rung to be 320.
        QTest::newRow("detailed picture needs several rungs")
            << encoded(noise(512, 512), "PNG") << 320 << QSize(320, 320);
    }

    void ladder()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(int, rung);
        QFETCH(QSize, size);
        const ScoreboardLogo::Prepared prepared = ScoreboardLogo::prepareDetailed(bytes);
        QCOMPARE(prepared.rung, rung);
        QCOMPARE(prepared.size, size);
        // Each rung's result must respect the byte limit, and the data URL must decode back to
        // exactly the reported size.
        QVERIFY(prepared.pngBytes <= ScoreboardLogo::maxPngBytes);
        const QImage back = decodeDataUrl(prepared.dataUrl);
        QCOMPARE(back.size(), size);
        QVERIFY(!prepared.dataUrl.contains(u'\n'));
        // The plain prepare must produce the same data URL that prepareDetailed reports.
        QCOMPARE(ScoreboardLogo::prepare(bytes), prepared.dataUrl);
    }

    void scalingAveragesAndKeepsColours()
    {
        // A 1024x1024 black and white checkerboard of 1-pixel squares averages to mid grey.
        QImage board(1024, 1024, QImage::Format_RGB32);
        for (int y = 0; y < 1024; ++y)
            for (int x = 0; x < 1024; ++x)
                board.setPixel(x, y, (x + y) % 2 ? 0xffffffffu : 0xff000000u);
        // Scaling 1024 to 512 maps each 2×2 block of two black and two white pixels to one pixel;
        // averaging gives about 128, while picking single pixels would give pure black or white
        // and fall outside 100..155.
        const QImage back =
            decodeDataUrl(ScoreboardLogo::prepare(encoded(board, "PNG")));
        QCOMPARE(back.size(), QSize(512, 512));
        const int grey = qGray(back.pixel(200, 200));
        QVERIFY2(grey > 100 && grey < 155, qPrintable(QString::number(grey)));
    }

    void pngUsesPaethOnEveryRowAtLevelNine()
    {
        const QImage image = simpleLogo(40, 30);
        const QByteArray png = ScoreboardLogo::encodePng(image);
        const QList<int> filters = rowFilters(png);
        QCOMPARE(filters.size(), 30);
        for (const int f : filters)
            QCOMPARE(f, 4); // Paeth
        // The zlib stream header of the first IDAT records the highest compression level.
        const qsizetype idat = png.indexOf("IDAT");
        QVERIFY(idat > 0);
        // The four type bytes "IDAT" are followed by the zlib CMF byte and then FLG; the top two
        // bits of FLG hold FLEVEL.
        QCOMPARE(quint8(png[idat + 5]) >> 6, 3); // FLEVEL 3: maximum compression
        // Comparing in one common format checks that the encoding is lossless, transparency
        // included.
        QCOMPARE(QImage::fromData(png, "PNG").convertToFormat(QImage::Format_ARGB32),
                 image.convertToFormat(QImage::Format_ARGB32));
    }

    void refusals_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        const QString tooLarge = u"Choose an image smaller than 5 MB."_s;
        const QString notAPicture = u"Choose a PNG, JPEG or WebP image."_s;
        // Empty input is expected to get the size message, not the format message.
        QTest::newRow("empty") << QByteArray() << tooLarge;
        QTest::newRow("one byte over 5 MiB") << QByteArray(5242881, 'x') << tooLarge;
        // 5242880 bytes is 5 × 1024 × 1024: the limit is inclusive, so this text gets past the
        // size check and is refused only as "not a picture".
        QTest::newRow("exactly 5 MiB of text passes the size check")
            << QByteArray(5242880, 'x') << notAPicture;
        QTest::newRow("a text file") << QByteArray("this is not a picture\n") << notAPicture;
        QTest::newRow("a damaged PNG") << encoded(simpleLogo(64, 64), "PNG").left(60)
                                       << notAPicture;
        // Only the header claims 60000×60000; it must be refused as not a picture before any
        // full-size buffer is allocated.
        QTest::newRow("a header claiming 60000x60000") << pngClaiming(60000, 60000)
                                                       << notAPicture;
    }

    void refusals()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QCOMPARE(failureOf(bytes), message);
    }

    void exactlyFiveMebibytesIsAccepted()
    {
        // A real picture padded to exactly 5 MiB (PNG decoders ignore data after IEND).
        QByteArray png = encoded(simpleLogo(100, 100), "PNG");
        // This assumes the encoded logo is smaller than maxFileBytes; the zero padding brings it
        // to the limit exactly.
        png.append(QByteArray(ScoreboardLogo::maxFileBytes - png.size(), '\0'));
        QCOMPARE(png.size(), ScoreboardLogo::maxFileBytes);
        QVERIFY(ScoreboardLogo::prepare(png).startsWith(u"data:image/png;base64,"_s));
    }

    void backgroundPreparationAndPicking()
    {
        const QByteArray jpeg = encoded(simpleLogo(800, 600), "JPEG");
        // Background preparation must give the same result as the synchronous call and must raise
        // the same FormatError for input that is not a picture.
        QCOMPARE(test::awaitTask(ScoreboardLogo::prepareInBackground(jpeg)),
                 ScoreboardLogo::prepare(jpeg));
        try {
            (void)test::awaitTask(ScoreboardLogo::prepareInBackground(QByteArray("nope")));
            QFAIL("a text was accepted");
        } catch (const FormatError &e) {
            QCOMPARE(e.message(), u"Choose a PNG, JPEG or WebP image."_s);
        }

        struct Picker : FilePicker
        {
            std::optional<QString> answer;
            FileFilter asked;
            QCoro::Task<std::optional<QString>> pickFile(FileFilter filter) override
            {
                asked = filter;
                // Returns a copy of the scripted answer, so later changes to `answer` set up the
                // next pick without touching the earlier one.
                co_return std::as_const(answer);
            }
        } picker;

        // A cancelled pick (no path) gives an empty optional rather than an error, and the filter
        // offered still lists the four extensions.
        QCOMPARE(test::awaitTask(ScoreboardLogo::pick(&picker)), std::optional<QString>());
        QCOMPARE(picker.asked.label, u"Logo images"_s);
        QCOMPARE(picker.asked.extensions,
                 (QStringList{u"png"_s, u"jpg"_s, u"jpeg"_s, u"webp"_s}));

        QTemporaryDir dir;
        const QString path = dir.filePath(u"logo.webp"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(jpeg); // the name says WebP, the content is JPEG: read by content
        file.close();
        picker.answer = path;
        QCOMPARE(test::awaitTask(ScoreboardLogo::pick(&picker)),
                 std::optional<QString>(ScoreboardLogo::prepare(jpeg)));

        // A path that cannot be read raises FileSystemError carrying that exact path.
        picker.answer = dir.filePath(u"missing.png"_s);
        try {
            (void)test::awaitTask(ScoreboardLogo::pick(&picker));
            QFAIL("a missing file was read");
        } catch (const FileSystemError &e) {
            QCOMPARE(e.path(), *picker.answer);
        }
    }
};

QTEST_GUILESS_MAIN(ScoreboardLogoTest)
#include "scoreboard_logo_test.moc"
