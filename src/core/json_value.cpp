// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "json_value.h"

#include "core/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

using namespace Qt::StringLiterals;

namespace scoriva {

QJsonValue parseJsonValue(QStringView text)
{
    // Wrapped in an array so that scalars parse too; the wrapper's brackets shift positions by one.
    QByteArray wrapped;
    // Two bytes for the brackets; UTF-8 may take more than one byte per character, so this is a
    // first size only.
    wrapped.reserve(text.size() + 2);
    wrapped.append('[').append(text.toUtf8()).append(']');
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(wrapped, &error);
    if (error.error != QJsonParseError::NoError) {
        // The parser's offset counts the opening bracket; it is clamped to 1 through the text's
        // length plus one before it is reported.
        const qsizetype at = qBound(qsizetype(1), qsizetype(error.offset), qsizetype(text.size()) + 1);
        throw FormatError(QString(error.errorString() + u" (at character "_s + QString::number(at) +
                                  u')'));
    }
    const QJsonArray array = document.array();
    // Empty text wraps to "[]", which parses as an empty array: the input ended at once. Text such
    // as "1,2" wraps to a two-element array: something followed the value.
    if (array.size() != 1)
        throw FormatError(array.isEmpty() ? u"Unexpected end of input (at character 1)"_s
                                          : u"Unexpected character after the value"_s);
    return array.first();
}

QByteArray jsonValueText(const QJsonValue &value)
{
    // QJsonDocument writes no bare scalar, so a one-element array is written and its brackets cut
    // off: ["a"] gives "a", quotes kept.
    const QByteArray wrapped = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return wrapped.mid(1, wrapped.size() - 2);
}

} // namespace scoriva
