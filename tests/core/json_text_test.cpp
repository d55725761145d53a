// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The text of record members: the one number rule (the shortest text that reads back as the same
// double), and the same text for a member however it is read.
#include "core/json_text.h"
#include "core/models/record_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;
using namespace scoriva;

class JsonTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void numbers_data()
    {
        QTest::addColumn<double>("number");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0.0 << u"0"_s;
        // Negative zero is written without a minus sign, the same as plain zero.
        QTest::newRow("negative zero") << -0.0 << u"0"_s;
        QTest::newRow("whole") << 42.0 << u"42"_s;
        QTest::newRow("negative whole") << -7.0 << u"-7"_s;
        QTest::newRow("a tenth") << 0.1 << u"0.1"_s;
        QTest::newRow("a half") << 1.5 << u"1.5"_s;
        // 0.1 + 0.2 is not the double nearest 0.3, so the shortest text that reads back as the
        // same double needs all 17 digits.
        QTest::newRow("a sum that is not 0.3") << 0.1 + 0.2 << u"0.30000000000000004"_s;
        QTest::newRow("a third") << 1.0 / 3.0 << u"0.3333333333333333"_s;
        QTest::newRow("negative fraction") << -2.25 << u"-2.25"_s;
        QTest::newRow("whole, 10^15") << 1e15 << u"1000000000000000"_s;
        QTest::newRow("largest exact whole") << 9007199254740991.0 << u"9007199254740991"_s;
        QTest::newRow("2^53") << 9007199254740992.0 << u"9007199254740992"_s;
        // 1e15 and 2^53 are still written as whole digits, but 1e16 switches to exponent form.
        QTest::newRow("10^16") << 1e16 << u"1e+16"_s;
        QTest::newRow("huge") << 1e300 << u"1e+300"_s;
        // The exponent keeps its sign and at least two digits, so this is "1e-07" and not "1e-7".
        QTest::newRow("tiny") << 1e-7 << u"1e-07"_s;
        QTest::newRow("smallest double") << std::numeric_limits<double>::denorm_min()
                                         << u"5e-324"_s;
        QTest::newRow("largest double") << std::numeric_limits<double>::max()
                                        << u"1.7976931348623157e+308"_s;
    }

    void numbers()
    {
        QFETCH(double, number);
        QFETCH(QString, text);
        QCOMPARE(jsonNumberText(number), text);
        // It reads back as the same double, both ways a member is read.
        bool ok = false;
        QCOMPARE(text.toDouble(&ok), number);
        QVERIFY(ok);
        QCOMPARE(jsonText(QJsonValue(number)), text);
        QCOMPARE(recordText(QJsonValue(number)), text);
        // And as a number inside JSON text.
        const QJsonDocument parsed = QJsonDocument::fromJson(u"[%1]"_s.arg(text).toUtf8());
        QCOMPARE(parsed.array().first().toDouble(), number);
    }

    void members_data()
    {
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << QString();
        QTest::newRow("null") << QJsonValue(QJsonValue::Null) << QString();
        QTest::newRow("text, trimmed") << QJsonValue(u"  Town CC \n"_s) << u"Town CC"_s;
        QTest::newRow("true") << QJsonValue(true) << u"true"_s;
        QTest::newRow("false") << QJsonValue(false) << u"false"_s;
        QTest::newRow("number") << QJsonValue(0.1) << u"0.1"_s;
        // Arrays come out as compact JSON with no spaces, and their numbers use the same shortest
        // text, so 0.1 stays "0.1".
        QTest::newRow("array") << QJsonValue(QJsonArray{1, 0.1, u"a"_s}) << u"[1,0.1,\"a\"]"_s;
        // QJsonObject keeps its keys sorted, so the compact text lists "a" before "b" even though
        // "b" is given first here.
        QTest::newRow("object") << QJsonValue(QJsonObject{{u"b"_s, 2.5}, {u"a"_s, true}})
                                << u"{\"a\":true,\"b\":2.5}"_s;
    }

    void members()
    {
        QFETCH(QJsonValue, value);
        QFETCH(QString, text);
        QCOMPARE(jsonText(value), text);
        QCOMPARE(recordText(value), text);
        const QJsonObject record{{u"member"_s, value}};
        // Inserting an Undefined value leaves the key out of a QJsonObject, so the missing row
        // checks a member that is absent from the record.
        QCOMPARE(jsonText(record, u"member"_s), value.isUndefined() ? QString() : text);
        QCOMPARE(recordText(record, u"member"_s), value.isUndefined() ? QString() : text);
    }
};

QTEST_GUILESS_MAIN(JsonTextTest)
#include "json_text_test.moc"
