// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// Times parse + fromFields of a typical PCS Pro scoreboard file and of worst cases just under
// the 1 MB limit. Targets on a 2-core machine, release build: typical < 0.1 ms, 1 MB < 20 ms.
#include "bench_util.h"

#include "features/score_sources/data/pcs_pro_file_reader.h"

#include <QCoreApplication>

#include <cstdio>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {

constexpr qsizetype limit = 1048576;

QString field(const QString &key, const QString &value)
{
    return u"<field key=\""_s + key + u"\">"_s + value + u"</field>\n"_s;
}

QString required()
{
    return field(u"CurrentBattingTeamName"_s, u"Greenfield CC"_s) +
           field(u"CurrentBowlingTeamName"_s, u"Riverside Town"_s) +
           field(u"InningsRuns"_s, u"127"_s) + field(u"InningsWickets"_s, u"4"_s) +
           field(u"InningsCompletedOvers"_s, u"18"_s) +
           field(u"CurrentOverBallsCompleted"_s, u"3"_s);
}

QString wrap(const QString &fields)
{
    return u"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nvplay>\n<scoreboard>\n"_s + fields +
           u"</scoreboard>\n</nvplay>\n"_s;
}

// Many distinct fields: the key map and the element list at their largest.
QString manyFields()
{
    QString fields = required();
    const qsizetype frame = wrap(QString()).size();
    for (int i = 0;; ++i) {
        const QString next = field(u"Extra"_s + QString::number(i), QString::number(i));
        if (frame + fields.size() + next.size() >= limit - 64)
            break;
        fields += next;
    }
    return wrap(fields);
}

// One field holding a text of references and CDATA that all has to be decoded.
QString heavyText()
{
    QString value;
    const QString piece = u"A&amp;B&#x263A;<![CDATA[x<y]]>&lt;"_s;
    const qsizetype room = limit - wrap(required()).size() - 200;
    while (value.size() + piece.size() < room)
        value += piece;
    return wrap(required() + field(u"Commentary"_s, value));
}

// Deep nesting of ignored elements.
QString deepNesting()
{
    QString open;
    QString close;
    const qsizetype depth = (limit - wrap(required()).size() - 100) / 8;
    open.reserve(depth * 3);
    for (qsizetype i = 0; i < depth; ++i) {
        open += u"<a>"_s;
        close += u"</a>"_s;
    }
    return wrap(required() + u"<x>"_s + open + close + u"</x>"_s);
}

void run(const char *name, const QString &text, int runs)
{
    std::printf("%-20s %8lld code units: ", name, static_cast<long long>(text.size()));
    bool ok = true;
    try {
        (void)PcsScoreSnapshot::parse(text);
    } catch (const std::exception &e) {
        ok = false;
        std::printf("fails (%s) ", e.what());
    }
    std::printf("%s\n", ok ? "parses" : "");
    bench::print(name, bench::measure(runs, [&] {
                     try {
                         (void)PcsScoreSnapshot::parse(text);
                     } catch (const std::exception &) {
                     }
                 }));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QString typical =
        PcsProFileReader::readText(QStringLiteral(SCORIVA_SOURCE_DIR "/assets/samples/nvplay-scoreboard1.xml"));
    run("typical", typical, 20000);
    run("1 MB, many fields", manyFields(), 30);
    run("1 MB, decoded text", heavyText(), 30);
    run("1 MB, deep nesting", deepNesting(), 30);
    return 0;
}
