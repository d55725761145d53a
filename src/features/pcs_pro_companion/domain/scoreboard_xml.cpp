// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "scoreboard_xml.h"

using namespace Qt::StringLiterals;

namespace scoriva::xml {

// Splits at the first colon only when the name does not start with it: "svg:rect" gives "rect",
// "a:b:c" gives "b:c", and ":x" or "plain" comes back whole.
QStringView localName(QStringView name)
{
    const qsizetype colon = name.indexOf(u':');
    if (colon >= 1)
        return name.mid(colon + 1);
    return name;
}

namespace {

// Only the four XML white space characters count; any other Unicode space is content.
bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

// Accepts ASCII letters, underscore and colon, plus every code unit from 0xC0 up except two.
// Digits, '-' and '.' may follow but cannot start a name.
bool isNameStart(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_' || u == u':' ||
           (u >= 0xC0 && u != 0xD7 && u != 0xF7);
}

bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return isNameStart(c) || (u >= u'0' && u <= u'9') || u == u'-' || u == u'.' || u == 0xB7;
}

// A single-pass scanner. A list of open element indices stands in for recursion, so deep nesting
// cannot exhaust the call stack. Elements are stored flat in start-tag order, which makes index 0
// the root.
class Parser
{
public:
    // Holds a reference to text, so the string must outlive the parser; parse() runs it at once on
    // the caller's argument.
    explicit Parser(const QString &text) : _s(text), _n(text.size()) {}

    Document run()
    {
        Document doc;
        // Indices into doc.elements of the elements whose end tag is still awaited, innermost
        // last.
        QList<int> open;
        bool rootDone = false;
        bool declarationSeen = false;
        while (_pos < _n) {
            // Text between tags goes to the innermost open element. Text before or after the root
            // is skipped unchecked; its references are not decoded either.
            if (_s[_pos] != u'<') {
                const qsizetype end = findChar(u'<');
                if (!open.isEmpty())
                    appendDecoded(doc.elements[open.last()].text, _pos, end);
                _pos = end;
                continue;
            }
            if (startsWith(u"<?")) {
                const qsizetype start = _pos;
                _pos += 2;
                // The target is read straight after '<?', so white space there leaves it empty and
                // fails below.
                const QString target = readName();
                const qsizetype close = find(u"?>");
                if (close < 0)
                    syntax(u"Unterminated processing instruction"_s, start);
                if (target.isEmpty())
                    syntax(u"Processing instruction without a target"_s, start);
                // The declaration is accepted once, and only before any element; its contents are
                // not inspected. Other processing instructions are skipped wherever they appear.
                if (target == u"xml") {
                    if (declarationSeen || rootDone || !open.isEmpty() || !doc.elements.isEmpty())
                        syntax(u"Misplaced XML declaration"_s, start);
                    declarationSeen = true;
                }
                _pos = close + 2;
            } else if (startsWith(u"<!--")) {
                // The search starts after "<!--", so "<!-->" is not taken as a closed comment.
                const qsizetype close = find(u"-->", _pos + 4);
                if (close < 0)
                    syntax(u"Unterminated comment"_s, _pos);
                _pos = close + 3;
            } else if (startsWith(u"<![CDATA[")) {
                // CDATA text is appended raw, with no reference decoding, to the innermost open
                // element.
                if (open.isEmpty())
                    syntax(u"CDATA outside the root element"_s, _pos);
                const qsizetype start = _pos + 9;
                const qsizetype close = find(u"]]>", start);
                if (close < 0)
                    syntax(u"Unterminated CDATA section"_s, _pos);
                doc.elements[open.last()].text += QStringView(_s).mid(start, close - start);
                _pos = close + 3;
            } else if (startsWith(u"<!")) {
                syntax(u"Unexpected markup declaration"_s, _pos);
            } else if (startsWith(u"</")) {
                const qsizetype start = _pos;
                _pos += 2;
                const QString name = readName();
                if (name.isEmpty())
                    syntax(u"Expected a name in the end tag"_s, start);
                skipSpace();
                if (_pos >= _n || _s[_pos] != u'>')
                    syntax(u"Expected '>' after the end tag name"_s, start);
                ++_pos;
                // An end tag with nothing open, like a mismatched name, is a NestingError and not
                // a SyntaxError.
                if (open.isEmpty())
                    nesting(u"Unexpected </"_s + name + u'>', start);
                const QString &expected = doc.elements[open.last()].name;
                if (expected != name)
                    nesting(u"Expected </"_s + expected + u">, but found </"_s + name + u'>', start);
                open.removeLast();
                // Closing the outermost element ends the root; any later start tag is then a
                // second root.
                if (open.isEmpty())
                    rootDone = true;
            } else {
                const qsizetype start = _pos;
                ++_pos;
                Element element;
                element.name = readName();
                if (element.name.isEmpty())
                    syntax(u"Expected an element name after '<'"_s, start);
                // With nothing open, an element already stored means the root has come and gone.
                if (open.isEmpty() && (rootDone || !doc.elements.isEmpty()))
                    syntax(u"A second root element"_s, start);
                bool selfClosing = false;
                for (;;) {
                    // spaced records whether white space came before this token; attributes
                    // require it, so <a b="1"c="2"> fails.
                    const bool spaced = skipSpace();
                    if (_pos >= _n)
                        syntax(u"Unterminated start tag"_s, start);
                    if (_s[_pos] == u'>') {
                        ++_pos;
                        break;
                    }
                    if (startsWith(u"/>")) {
                        _pos += 2;
                        selfClosing = true;
                        break;
                    }
                    if (!spaced)
                        syntax(u"Expected white space before an attribute"_s, _pos);
                    readAttribute(element, start);
                }
                // The parent link is set, and the new index is added to the parent's children,
                // before the move. index is known in advance because the element is appended last.
                element.parent = open.isEmpty() ? -1 : open.last();
                const int index = int(doc.elements.size());
                if (element.parent >= 0)
                    doc.elements[element.parent].children.append(index);
                doc.elements.append(std::move(element));
                // A self-closing element is never pushed, so it needs no end tag; as the root it
                // ends the element part at once.
                if (selfClosing) {
                    if (open.isEmpty())
                        rootDone = true;
                } else {
                    open.append(index);
                }
            }
        }
        // Unclosed elements at the end report only the innermost one, positioned at the end of
        // input.
        if (!open.isEmpty())
            nesting(u"Missing </"_s + doc.elements[open.last()].name + u'>', _n);
        // Empty input, or input with only comments and processing instructions, fails here.
        if (doc.elements.isEmpty())
            syntax(u"No root element"_s, _n);
        return doc;
    }

private:
    [[noreturn]] void syntax(const QString &what, qsizetype at) const
    {
        throw SyntaxError{what + position(at)};
    }
    [[noreturn]] void nesting(const QString &what, qsizetype at) const
    {
        throw NestingError{what + position(at)};
    }

    QString position(qsizetype at) const
    {
        qsizetype line = 1;
        qsizetype column = 1;
        for (qsizetype i = 0; i < at && i < _n; ++i) {
            if (_s[i] == u'\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return u" at line "_s + QString::number(line) + u", column "_s + QString::number(column) +
               u'.';
    }

    bool startsWith(QStringView what) const { return QStringView(_s).mid(_pos).startsWith(what); }
    // A negative from means the current position.
    qsizetype find(QStringView what, qsizetype from = -1) const
    {
        return _s.indexOf(what, from < 0 ? _pos : from);
    }
    // Returns _n when the character is absent, so trailing text runs to the end of input.
    qsizetype findChar(QChar c) const
    {
        const qsizetype at = _s.indexOf(c, _pos);
        return at < 0 ? _n : at;
    }

    bool skipSpace()
    {
        const qsizetype start = _pos;
        while (_pos < _n && isSpace(_s[_pos]))
            ++_pos;
        return _pos > start;
    }

    // When the next character cannot start a name, it returns an empty string without moving;
    // callers turn that into an error.
    QString readName()
    {
        const qsizetype start = _pos;
        if (_pos < _n && isNameStart(_s[_pos])) {
            ++_pos;
            while (_pos < _n && isNameChar(_s[_pos]))
                ++_pos;
        }
        return _s.mid(start, _pos - start);
    }

    void readAttribute(Element &element, qsizetype tagStart)
    {
        const QString name = readName();
        if (name.isEmpty())
            syntax(u"Expected an attribute name"_s, _pos);
        skipSpace();
        if (_pos >= _n || _s[_pos] != u'=')
            syntax(u"Expected '=' after an attribute name"_s, _pos < _n ? _pos : tagStart);
        ++_pos;
        skipSpace();
        if (_pos >= _n || (_s[_pos] != u'"' && _s[_pos] != u'\''))
            syntax(u"Expected a quoted attribute value"_s, _pos < _n ? _pos : tagStart);
        const QChar quote = _s[_pos++];
        // The value ends at the next quote of the same kind; the other kind may appear inside it.
        const qsizetype end = _s.indexOf(quote, _pos);
        if (end < 0)
            syntax(u"Unterminated attribute value"_s, tagStart);
        // Duplicates are compared by name as written, so "a:x" and "b:x" count as different.
        for (const auto &[existing, unused] : std::as_const(element.attributes)) {
            Q_UNUSED(unused);
            if (existing == name)
                syntax(u"Repeated attribute "_s + name, tagStart);
        }
        QString value;
        // Only a '<' before the closing quote is refused; a later one belongs to the markup that
        // follows.
        const qsizetype lt = _s.indexOf(u'<', _pos);
        if (lt >= 0 && lt < end)
            syntax(u"'<' in an attribute value"_s, lt);
        appendDecoded(value, _pos, end);
        element.attributes.append({name, value});
        _pos = end + 1;
    }

    // Appends _s[from, to) with entity and character references decoded.
    void appendDecoded(QString &out, qsizetype from, qsizetype to) const
    {
        // Copies the runs between '&' characters unchanged and replaces each reference; for
        // example "a&amp;b" yields "a&b".
        qsizetype i = from;
        while (i < to) {
            const qsizetype amp = _s.indexOf(u'&', i);
            if (amp < 0 || amp >= to) {
                out += QStringView(_s).mid(i, to - i);
                return;
            }
            out += QStringView(_s).mid(i, amp - i);
            const qsizetype semi = _s.indexOf(u';', amp);
            // A reference must end with ';' inside the range and within 12 characters of its '&',
            // so a stray '&' fails where it stands instead of reaching a distant ';'.
            if (semi < 0 || semi >= to || semi - amp > 12)
                syntax(u"Unterminated reference"_s, amp);
            const QStringView ref = QStringView(_s).mid(amp + 1, semi - amp - 1);
            if (ref == u"lt")
                out += u'<';
            else if (ref == u"gt")
                out += u'>';
            else if (ref == u"amp")
                out += u'&';
            else if (ref == u"apos")
                out += u'\'';
            else if (ref == u"quot")
                out += u'"';
            else if (ref.startsWith(u'#'))
                appendCharacter(out, ref.mid(1), amp);
            else
                syntax(u"Unknown entity &"_s + ref.toString() + u';', amp);
            i = semi + 1;
        }
    }

    // digits is the text after '#': "x41" is read in base 16 and "65" in base 10, and both give
    // code 65.
    void appendCharacter(QString &out, QStringView digits, qsizetype at) const
    {
        int base = 10;
        if (digits.startsWith(u'x')) {
            base = 16;
            digits = digits.mid(1);
        }
        uint code = 0;
        // At most 8 digits keeps the value inside uint: eight hex digits reach at most 0xFFFFFFFF,
        // so the range check below sees the true value.
        bool ok = !digits.isEmpty() && digits.size() <= 8;
        for (const QChar ch : digits) {
            // Only ASCII digits are accepted; isDigit alone would also take digits from other
            // scripts.
            const int d = ch.isDigit() && ch.unicode() < 128 ? ch.unicode() - u'0'
                          : base == 16 && ch.unicode() >= u'a' && ch.unicode() <= u'f'
                              ? ch.unicode() - u'a' + 10
                          : base == 16 && ch.unicode() >= u'A' && ch.unicode() <= u'F'
                              ? ch.unicode() - u'A' + 10
                              : -1;
            if (d < 0) {
                ok = false;
                break;
            }
            code = code * uint(base) + uint(d);
        }
        // Zero, values past the last Unicode code point, and surrogate values are all refused.
        if (!ok || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            syntax(u"Invalid character reference"_s, at);
        const char32_t c = code;
        // fromUcs4 turns a code above 0xFFFF into a surrogate pair.
        out += QString::fromUcs4(&c, 1);
    }

    const QString &_s;
    const qsizetype _n;
    qsizetype _pos = 0;
};

} // namespace

// Each call builds a fresh parser over the caller's string, so separate parses share no state.
Document parse(const QString &text)
{
    return Parser(text).run();
}

} // namespace scoriva::xml
