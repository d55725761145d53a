// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A small, strict, non-recursive XML reader for the scoreboard file. It knows elements,
// attributes, text, CDATA, comments, processing instructions and one XML declaration; it never
// processes a document type declaration (callers refuse those before parsing).
#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace scoriva::xml {

struct Element
{
    QString name;                               // qualified name as written
    QList<QPair<QString, QString>> attributes;  // decoded values
    QList<int> children;                        // indices of child elements, in document order
    QString text;                               // text and CDATA directly inside, decoded
    int parent = -1;
};

struct Document
{
    QList<Element> elements; // elements[0] is the root
};

// A syntax error: the document is not well-formed XML.
struct SyntaxError
{
    QString message;
};

// A nesting error: an end tag that does not match, is missing, or has no start tag.
struct NestingError
{
    QString message;
};

// Parses `text`; throws SyntaxError or NestingError.
[[nodiscard]] Document parse(const QString &text);

// The name without its namespace prefix: the part after the first ':' when that ':' is at the
// second position or later, the whole name otherwise.
[[nodiscard]] QStringView localName(QStringView name);

} // namespace scoriva::xml
