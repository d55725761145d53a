// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Logo preparation of a large photograph and of a noisy picture (time, rung reached), and a
// publish round of the live feed against the local cloud emulator (requests per publish, time).
#include "bench_util.h"

#include "common/cloud_emulator_fixture.h"
#include "common/test_authentication_service.h"
#include "core/data/realtime_database_rest_client.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"
#include "features/club_cloud/image/scoreboard_logo.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

// Encodes the image into memory. The result of save is not checked, so a failed encode returns an
// empty array; a quality of -1 asks for the format's default.
QByteArray encoded(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// A photograph-like picture: smooth gradients with fine noise, as a camera would give.
QImage photograph(int width, int height)
{
    // Each channel is a gradient plus one shared noise value n from 0 to 23, wrapped at 256; for
    // example, at x = 2000 of 4000 the red channel is 2000*255/4000 = 127, plus n.
    QImage image(width, height, QImage::Format_RGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const int n = int(random->bounded(24));
            line[x] = qRgb((x * 255 / width + n) % 256, (y * 255 / height + n) % 256,
                           ((x + y) * 128 / (width + height) + n) % 256);
        }
    }
    return image;
}

QImage noise(int size)
{
    // Every pixel, alpha included, is a random 32-bit value, so PNG finds nothing to compress,
    // which makes this the hardest input for the logo preparation.
    QImage image(size, size, QImage::Format_ARGB32);
    auto *random = QRandomGenerator::global();
    for (int y = 0; y < size; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size; ++x)
            line[x] = random->generate();
    }
    return image;
}

void logo(const char *name, const QByteArray &bytes, int runs)
{
    // One detailed preparation reports the rung, size and PNG length; the timed runs below call
    // only prepare.
    const ScoreboardLogo::Prepared prepared = ScoreboardLogo::prepareDetailed(bytes);
    std::printf("%s: %lld bytes in, rung %d, %dx%d, PNG %lld bytes\n", name,
                static_cast<long long>(bytes.size()), prepared.rung, prepared.size.width(),
                prepared.size.height(), static_cast<long long>(prepared.pngBytes));
    bench::print(name, bench::measure(runs, [&] { (void)ScoreboardLogo::prepare(bytes); }));
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);

    // Five timed runs each, after the three warm-up calls that measure always makes.
    logo("4000x3000 JPEG photograph", encoded(photograph(4000, 3000), "JPEG", 90), 5);
    logo("512x512 noisy PNG", encoded(noise(512), "PNG", -1), 5);

    test::CloudEmulatorFixture cloud;
    emulator::CloudEmulatorOptions options;
    options.recordRequests = true;
    // The emulator starts with no seed data and no rules string, and records every request so they
    // can be counted afterwards.
    cloud.start(QJsonValue(), QString(), options);
    test::TestAuthenticationService auth;
    auth.signIn(u"scorer"_s, test::CloudEmulatorFixture::idToken(u"scorer"_s));
    RealtimeDatabaseRestClient client(cloud.endpoint(), &auth);
    PcsProCompanionRepository repository(&auth, u"club-1"_s, &client);

    auto snapshot = std::make_shared<PcsScoreSnapshot>();
    snapshot->battingTeam = u"Greenfield CC"_s;
    snapshot->bowlingTeam = u"Riverside Town"_s;
    const int runs = 200;
    // Requests are cleared before measuring, so the three warm-up publishes are counted too, which
    // is why the divisor below is runs + 3.
    cloud.emulator().clearRequests();
    qint64 ball = 0;
    const bench::Figures figures = bench::measure(runs, [&] {
        // Each publish copies the base snapshot and sets runs to the next number, so every publish
        // carries a score different from the one before.
        auto next = std::make_shared<PcsScoreSnapshot>(*snapshot);
        next->runs = ++ball;
        test::awaitTask(repository.publish(FeedRecord{.snapshot = next,
                                                      .sourceStatus = u"live"_s,
                                                      .theme = u"default"_s,
                                                      .layout = u"detailed"_s,
                                                      .scale = u"standard"_s}));
    });
    // All 203 publishes are counted; for example, 406 recorded requests gives 2.00 requests per
    // publish.
    const double requests = double(cloud.emulator().requests().size()) / (runs + 3);
    std::printf("publish round: %.2f requests per publish\n", requests);
    bench::print("publish round (loopback emulator)", figures);
    return 0;
}
