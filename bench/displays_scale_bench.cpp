// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The program with a country's displays in the cloud: scoriva_dudu offscreen, signed in as the
// demo scorer and sharing, against the local cloud seeded with the demo club and
//
// 1. nothing more (its 3 displays, one showing the feed): the reference;
// 2. 30,000 displays of 10,000 other clubs (three screens each, a Saturday's league);
// 3. the same without the database's index on ownerClubId (the rules the demo had before), so
//    that the program falls back to reading the whole displayDevices node;
// 4. 1,000 displays of the demo club itself (ten of them showing the feed).
//
// For each: the processor time per minute and the peak resident memory while sharing (a ball
// every three seconds; listing and renewal every thirty seconds), and from the cloud's request
// log the bytes downloaded per listing of the displays and per renewal pass (the reads of the
// displays and their claims and the renewing writes), and how often the whole node was read.
//
//     displays_scale_bench [sharing seconds (75)] [cases: "all" (default) or the numbers, "2,4"]
#include "bench_util.h"
#include "program_bench_support.h"


#include "common/auth_emulator_fixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace scoriva;
using namespace scoriva::bench;

namespace {

const QString club = u"greenfield-cc"_s;
const QString feedMatch = u"pcs-pro:greenfield-cc:main"_s;

struct ScaleCase
{
    QString name;
    int otherClubs = 0;   // each with three displays
    int clubDisplays = 0; // added to the demo club's three
    bool indexed = true;
};

// A display record as the displays keep it.
QJsonObject displayRecord(const QString &owner, const QString &name, const QString &match)
{
    return QJsonObject{{u"ownerClubId"_s, owner},
                       {u"friendlyName"_s, name},
                       {u"currentMatchId"_s, match},
                       {u"lastDetachedMatchId"_s, QString()},
                       {u"updatedAt"_s, 1765000000000.0}};
}

// The demo's data with the case's displays added, written to `file`.
void writeSeed(const ScaleCase &scale, const QString &file)
{
    QFile demo(CloudProcess::demoSeed());
    if (!demo.open(QIODevice::ReadOnly))
        fail(u"cannot read the demo seed"_s);
    QJsonObject root = QJsonDocument::fromJson(demo.readAll()).object();
    QJsonObject displays = root.value(u"displayDevices"_s).toObject();
    // The pavilion scoreboard shows the feed, so that every renewal pass renews one display.
    QJsonObject pavilion = displays.value(u"display-pavilion"_s).toObject();
    pavilion.insert(u"currentMatchId"_s, feedMatch);
    displays.insert(u"display-pavilion"_s, pavilion);
    static const QString screens[] = {u"Pavilion scoreboard"_s, u"Clubhouse TV"_s, u"Scorebox"_s};
    for (int i = 0; i < scale.otherClubs; ++i) {
        const QString owner = u"club-%1"_s.arg(i, 5, 10, QLatin1Char('0'));
        for (int screen = 0; screen < 3; ++screen) {
            displays.insert(u"display-%1-%2"_s.arg(owner).arg(screen),
                            displayRecord(owner, screens[screen],
                                          screen == 0 ? u"league:%1:1st-xi"_s.arg(owner) : QString()));
        }
    }
    for (int i = 0; i < scale.clubDisplays; ++i) {
        displays.insert(u"display-greenfield-%1"_s.arg(i, 4, 10, QLatin1Char('0')),
                        displayRecord(club, u"Screen %1"_s.arg(i + 1, 4, 10, QLatin1Char('0')),
                                      i % 100 == 0 ? feedMatch : QString()));
    }
    root.insert(u"displayDevices"_s, displays);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(root).toJson(QJsonDocument::Compact)) < 0)
        fail(u"cannot write the seed "_s + file);
}

// The demo's rules, without the index when the case has none.
QString rulesFile(const ScaleCase &scale, const QString &folder)
{
    if (scale.indexed)
        return CloudProcess::demoRules();
    QFile demo(CloudProcess::demoRules());
    if (!demo.open(QIODevice::ReadOnly))
        fail(u"cannot read the demo rules"_s);
    QJsonObject root = QJsonDocument::fromJson(demo.readAll()).object();
    QJsonArray rules = root.value(u"rules"_s).toArray();
    for (qsizetype i = 0; i < rules.size(); ++i) {
        QJsonObject rule = rules[i].toObject();
        rule.remove(u".indexOn"_s);
        rules[i] = rule;
    }
    root.insert(u"rules"_s, rules);
    const QString file = folder + u"/rules-without-index.json"_s;
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(QJsonDocument(root).toJson()) < 0)
        fail(u"cannot write the rules "_s + file);
    return file;
}

// What the request log says about the displays' requests over a stretch.
struct DisplayTraffic
{
    int listings = 0;        // reads of displayDevices (by query or whole)
    int wholeNodeReads = 0;  // of them, reads of the whole node (also a refused query's retry)
    qint64 listingBytes = 0;
    qint64 renewalBytes = 0; // reads of one display or claim, and the root writes that renew
    int renewalRequests = 0;
};

// Adds one log line ("... GET /displayDevices.json?ns=...&orderBy=... -> 200 (3 ms, 512 bytes)").
void count(DisplayTraffic &traffic, const QByteArray &line)
{
    static const QRegularExpression pattern(
        uR"( (GET|PATCH|PUT) (/[^ ?]*)(\?[^ ]*)? -> (\d+) \(\d+ ms, (\d+) bytes\))"_s);
    const auto match = pattern.match(QString::fromUtf8(line));
    if (!match.hasMatch())
        return;
    const QString method = match.captured(1);
    const QString path = match.captured(2);
    const qint64 bytes = match.captured(5).toLongLong();
    if (method == u"GET"_s && path == u"/displayDevices.json"_s) {
        ++traffic.listings;
        traffic.listingBytes += bytes;
        if (!match.captured(3).contains(u"orderBy"_s))
            ++traffic.wholeNodeReads;
    } else if ((method == u"GET"_s && (path.startsWith(u"/displayDevices/"_s) || path.startsWith(u"/displayClaims/"_s))) ||
               (method == u"PATCH"_s && path == u"/.json"_s)) {
        ++traffic.renewalRequests;
        traffic.renewalBytes += bytes;
    }
}

struct ScaleFigures
{
    double cpuPerMinute = 0;
    double peakMiB = 0;
    double seedMiB = 0;
    DisplayTraffic traffic;
    int listedDisplays = 0;
};

ScaleFigures measure(const ScaleCase &scale, test::AuthEmulatorFixture &auth, int seconds)
{
    QTemporaryDir work;
    const QString seed = work.filePath(u"seed.json"_s);
    writeSeed(scale, seed);
    CloudProcess cloud;
    cloud.start(seed, rulesFile(scale, work.path()));
    FeedStream feed(cloud.port());

    BenchMatch match(work);
    CompanionProgram program(programOptions(auth.host(), cloud.host(), match));
    startSharing(program, feed);

    // The stretch, over which the cloud's log is read.
    ScaleFigures figures;
    const StretchFigures stretch = measureWhileBowling(
        program.processId(), seconds, match, [&cloud] { cloud.takeLog(); },
        [&] {
            for (const QByteArray &line : cloud.takeLog())
                count(figures.traffic, line);
        });
    figures.cpuPerMinute = stretch.cpuPerMinute;
    figures.peakMiB = stretch.peakMiB;
    figures.seedMiB = double(QFileInfo(seed).size()) / (1024.0 * 1024.0);
    if (feed.value().value(u"sourceStatus"_s).toString() != u"live"_s)
        fail(u"sharing ended during the measurement"_s);
    if (program.exitThroughTray() != 0)
        fail(u"the program did not exit cleanly: "_s + program.log());
    return figures;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 75;
    const QString chosen = argc > 2 ? QString::fromLocal8Bit(argv[2]) : u"all"_s;
    const QList<ScaleCase> cases{
        {u"3 club displays"_s, 0, 0, true},
        {u"+ 30,000 of other clubs"_s, 10000, 0, true},
        {u"+ 30,000 of other clubs, no index"_s, 10000, 0, false},
        {u"1,000 club displays"_s, 0, 997, true},
    };
    if (!QFileInfo(CompanionProgram::executable()).isExecutable())
        fail(u"scoriva_dudu is not built"_s);

    std::printf("Starting the Firebase Auth emulator...\n");
    std::fflush(stdout);
    test::AuthEmulatorFixture auth;
    startAuthWithScorer(auth);

    QList<std::pair<ScaleCase, ScaleFigures>> results;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        if (chosen != u"all"_s && !chosen.split(u',').contains(QString::number(i + 1)))
            continue;
        std::printf("Case %lld: %s, sharing for %d s...\n", static_cast<long long>(i + 1),
                    qUtf8Printable(cases[i].name), seconds);
        std::fflush(stdout);
        results.append({cases[i], measure(cases[i], auth, seconds)});
    }

    std::printf("\nscoriva_dudu offscreen with many displays in the local cloud (%d cores), over %d s of\n"
                "sharing (a ball every 3 s; the displays listed and renewed every 30 s)\n",
                QThread::idealThreadCount(), seconds);
    std::printf("%-36s %9s %9s %9s %8s %12s %9s %12s %10s\n", "case", "seed MiB", "CPU s/min", "peak MiB",
                "listings", "B/listing", "whole", "B/renewal", "requests");
    for (const auto &[scale, f] : results) {
        const DisplayTraffic &t = f.traffic;
        const int passes = std::max(t.listings, 1); // each pass is followed by one listing
        std::printf("%-36s %9.1f %9.2f %9.1f %8d %12lld %9d %12lld %10.1f\n", qUtf8Printable(scale.name), f.seedMiB,
                    f.cpuPerMinute, f.peakMiB, t.listings,
                    static_cast<long long>(t.listings ? t.listingBytes / t.listings : 0), t.wholeNodeReads,
                    static_cast<long long>(t.renewalBytes / passes), double(t.renewalRequests) / passes);
    }
    std::printf("\n\"whole\": reads of the whole displayDevices node; \"B/renewal\" and \"requests\": per renewal "
                "pass.\n");
    return 0;
}
