// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What tests make their inputs from: JSON objects written readably in C++ literals, the text of a
// PCS Pro scoreboard file, and files written whole.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <stdexcept>

namespace scoriva::test {

// JSON written with ` for " (readable in C++ string literals). Malformed JSON stops the test
// program: it is a fault of the test.
inline QJsonObject object(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(json).replace('`', '"'), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("bad test JSON: %s in %s", qPrintable(error.errorString()), json);
    return document.object();
}

// The text of a PCS Pro scoreboard file: Town batting against Village, {runs}/1 after 2.3 overs.
inline QByteArray scoreboardXml(qint64 runs)
{
    return QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<nvplay><scoreboard>"
                      "<field key=\"CurrentBattingTeamName\">Town</field>"
                      "<field key=\"CurrentBowlingTeamName\">Village</field>"
                      "<field key=\"InningsRuns\">") +
           QByteArray::number(runs) +
           QByteArray("</field>"
                      "<field key=\"InningsWickets\">1</field>"
                      "<field key=\"InningsCompletedOvers\">2</field>"
                      "<field key=\"CurrentOverBallsCompleted\">3</field>"
                      "</scoreboard></nvplay>\n");
}

// Writes the file whole (in place, replacing what it held); throws when it cannot.
inline void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace scoriva::test
