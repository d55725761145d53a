// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A small, strict, non-recursive XML reader for the scoreboard file. It knows elements,
// attributes, text, CDATA, comments, processing instructions and one XML declaration; it never
// processes a document type declaration (callers refuse those before parsing). It reports what it
// reads to a handler, without building a tree, and copies nothing the handler does not ask for.
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

namespace scoriva::xml {

struct Attribute
{
    QStringView name;     // qualified name as written
    QStringView rawValue; // between the quotes, references not yet decoded (but checked)
};

class ContentHandler
{
public:
    virtual ~ContentHandler() = default;
    virtual void startElement(QStringView name, const QList<Attribute> &attributes) = 0;
    virtual void endElement() = 0;
    // Whether the text of the element now open is wanted; unwanted text is only checked.
    [[nodiscard]] virtual bool wantsText() const = 0;
    // A piece of the open element's text, references decoded, CDATA as written.
    virtual void text(QStringView piece) = 0;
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
    // The text ended with elements still open (as a file cut short does).
    bool cutShort = false;
};

// Reads `text` to its end, reporting to `handler`; throws SyntaxError or NestingError.
void parse(QStringView text, ContentHandler &handler);

// An attribute's value with its references decoded.
[[nodiscard]] QString decodedValue(QStringView rawValue);

// The name without its namespace prefix: the part after the first ':' when that ':' is at the
// second position or later, the whole name otherwise.
[[nodiscard]] QStringView localName(QStringView name);

} // namespace scoriva::xml
