// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "scoreboard_xml.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace scoriva::xml {

// Drops everything up to the first colon: "pcs:runs" gives "runs", "a:b:c" gives "b:c"; a name
// that starts with a colon, such as ":x", is kept whole.
QStringView localName(QStringView name)
{
    const qsizetype colon = name.indexOf(u':');
    if (colon >= 1)
        return name.mid(colon + 1);
    return name;
}

namespace {

// Equality of two names without a library call per comparison (names are short).
inline bool same(QStringView a, QStringView b)
{
    return a.size() == b.size() &&
           std::equal(a.utf16(), a.utf16() + a.size(), b.utf16());
}

bool isSpace(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool isNameStart(QChar c)
{
    const char16_t u = c.unicode();
    // Name starts are the ASCII letters, "_", ":" and every UTF-16 unit from U+00C0 up except ×
    // and ÷, so names in other scripts, surrogate units included, are accepted.
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_' || u == u':' ||
           (u >= 0xC0 && u != 0xD7 && u != 0xF7);
}

bool isNameChar(QChar c)
{
    const char16_t u = c.unicode();
    return isNameStart(c) || (u >= u'0' && u <= u'9') || u == u'-' || u == u'.' || u == 0xB7;
}

// Decodes the references of `raw`, handing each plain run and each decoded character to `sink`.
// Returns false at the first malformed or unknown reference, with its offset in `badAt`.
template<typename Sink>
bool decodeReferences(QStringView raw, Sink &&sink, qsizetype &badAt)
{
    qsizetype i = 0;
    while (i < raw.size()) {
        const qsizetype amp = raw.indexOf(u'&', i);
        if (amp < 0) {
            sink(raw.mid(i));
            return true;
        }
        if (amp > i)
            sink(raw.mid(i, amp - i));
        // badAt is set to the ampersand before any check, so every false return reports where the
        // failing reference begins.
        badAt = amp;
        // The ";" must fall within 13 units counted from the "&", which caps a reference body at
        // 11 characters: "&#x10FFFF;" fits, while an unclosed "&" or a longer name fails.
        const qsizetype semiAt = raw.mid(amp, std::min<qsizetype>(raw.size() - amp, 13)).indexOf(u';');
        if (semiAt < 0)
            return false;
        // The text between "&" and ";", e.g. "amp" in "&amp;" or "#x41" in "&#x41;".
        const QStringView ref = raw.mid(amp + 1, semiAt - 1);
        char32_t code = 0;
        if (ref == u"lt")
            code = u'<';
        else if (ref == u"gt")
            code = u'>';
        else if (ref == u"amp")
            code = u'&';
        else if (ref == u"apos")
            code = u'\'';
        else if (ref == u"quot")
            code = u'"';
        else if (ref.startsWith(u'#')) {
            QStringView digits = ref.mid(1);
            int base = 10;
            // Only a lower-case "x" marks hexadecimal; "&#X41;" fails on the "X".
            if (digits.startsWith(u'x')) {
                base = 16;
                digits = digits.mid(1);
            }
            // At most eight digits keep the sum within char32_t: 99999999 and 0xFFFFFFFF both fit,
            // and the range check below then rejects them.
            if (digits.isEmpty() || digits.size() > 8)
                return false;
            for (const QChar ch : digits) {
                const char16_t c = ch.unicode();
                int d = -1;
                if (c >= u'0' && c <= u'9')
                    d = c - u'0';
                else if (base == 16 && c >= u'a' && c <= u'f')
                    d = c - u'a' + 10;
                else if (base == 16 && c >= u'A' && c <= u'F')
                    d = c - u'A' + 10;
                if (d < 0)
                    return false;
                code = code * char32_t(base) + char32_t(d);
            }
            // Rejects NUL, numbers past U+10FFFF and surrogate values, so every decoded character
            // is a Unicode scalar value.
            if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                return false;
        } else {
            return false;
        }
        // The sink gets a view of this local buffer, valid only during the call, so a sink must
        // copy whatever it keeps.
        if (code > 0xFFFF) {
            const char16_t pair[2] = {QChar::highSurrogate(code), QChar::lowSurrogate(code)};
            sink(QStringView(pair, 2));
        } else {
            const char16_t single = char16_t(code);
            sink(QStringView(&single, 1));
        }
        // Resumes after the ";", whose offset in raw is amp + semiAt.
        i = amp + semiAt + 1;
    }
    return true;
}

// Makes a single forward pass over the text and throws SyntaxError or NestingError at the first
// problem, reporting elements, text and CDATA to the handler as it goes; the names and attribute
// views it hands out point into the caller's text.
class Parser
{
public:
    Parser(QStringView text, ContentHandler &handler) : _s(text), _n(text.size()), _h(handler) {}

    void run()
    {
        bool rootSeen = false;
        bool rootDone = false;
        bool declarationSeen = false;
        // Each branch leaves _pos just after what it consumed, so the loop always restarts at a
        // '<' or at the start of text.
        while (_pos < _n) {
            if (_s[_pos] != u'<') {
                const qsizetype found = _s.mid(_pos).indexOf(u'<');
                const qsizetype end = found < 0 ? _n : _pos + found;
                // Text before or after the root is skipped unread, references and all; inside an
                // element it is checked and, if wanted, passed on.
                if (!_open.isEmpty())
                    text(_s.mid(_pos, end - _pos), _pos);
                _pos = end;
                continue;
            }
            const QChar next = _pos + 1 < _n ? _s[_pos + 1] : QChar();
            if (next == u'?') {
                const qsizetype start = _pos;
                _pos += 2;
                // The target name is read first, so "?>" is searched for only after it; anything
                // between the name and "?>" is skipped unread.
                const QStringView target = readName();
                const qsizetype close = find(u"?>");
                if (close < 0)
                    syntax(u"Unterminated processing instruction"_s, start);
                if (target.isEmpty())
                    syntax(u"Processing instruction without a target"_s, start);
                // Only one "<?xml" declaration is allowed, and only before the root element; other
                // processing instructions may appear anywhere.
                if (same(target, u"xml")) {
                    if (declarationSeen || rootSeen)
                        syntax(u"Misplaced XML declaration"_s, start);
                    declarationSeen = true;
                }
                _pos = close + 2;
            } else if (next == u'!' && startsWith(u"<!--")) {
                // The search starts after "<!--", so "<!-->" is not taken as a closed comment.
                const qsizetype close = find(u"-->", _pos + 4);
                if (close < 0)
                    syntax(u"Unterminated comment"_s, _pos);
                _pos = close + 3;
            } else if (next == u'!' && startsWith(u"<![CDATA[")) {
                if (_open.isEmpty())
                    syntax(u"CDATA outside the root element"_s, _pos);
                const qsizetype start = _pos + 9;
                const qsizetype close = find(u"]]>", start);
                if (close < 0)
                    syntax(u"Unterminated CDATA section"_s, _pos);
                // CDATA content goes to the handler raw, with no reference decoding, and only when
                // it asks for text.
                if (_h.wantsText())
                    _h.text(_s.mid(start, close - start));
                _pos = close + 3;
            } else if (next == u'!') {
                // Any other "<!" markup, such as a document type declaration, is refused.
                syntax(u"Unexpected markup declaration"_s, _pos);
            } else if (next == u'/') {
                const qsizetype start = _pos;
                _pos += 2;
                const QStringView name = readName();
                if (name.isEmpty())
                    syntax(u"Expected a name in the end tag"_s, start);
                skipSpace();
                if (_pos >= _n || _s[_pos] != u'>')
                    syntax(u"Expected '>' after the end tag name"_s, start);
                ++_pos;
                // A stray or mismatched end tag raises NestingError, while a malformed tag raises
                // SyntaxError.
                if (_open.isEmpty())
                    nesting(u"Unexpected </"_s + name + u'>', start);
                if (!same(_open.last(), name))
                    nesting(u"Expected </"_s + _open.last() + u">, but found </"_s + name + u'>',
                            start);
                _open.removeLast();
                _h.endElement();
                if (_open.isEmpty())
                    rootDone = true;
            } else {
                const qsizetype start = _pos;
                ++_pos;
                const QStringView name = readName();
                if (name.isEmpty())
                    syntax(u"Expected an element name after '<'"_s, start);
                if (_open.isEmpty() && rootSeen)
                    syntax(u"A second root element"_s, start);
                // The attribute list is reused for each start tag, so the list handed to
                // startElement holds only until the next tag.
                _attributes.clear();
                bool selfClosing = false;
                for (;;) {
                    const bool spaced = skipSpace();
                    if (_pos >= _n)
                        syntax(u"Unterminated start tag"_s, start);
                    if (_s[_pos] == u'>') {
                        ++_pos;
                        break;
                    }
                    if (_s[_pos] == u'/' && _pos + 1 < _n && _s[_pos + 1] == u'>') {
                        _pos += 2;
                        selfClosing = true;
                        break;
                    }
                    // Attributes must be separated from the name and from each other by white
                    // space: "<a b='1'c='2'>" fails at c.
                    if (!spaced)
                        syntax(u"Expected white space before an attribute"_s, _pos);
                    readAttribute(start);
                }
                rootSeen = true;
                _h.startElement(name, _attributes);
                // A self-closing element is reported as a start then an end at once and never
                // enters the stack.
                if (selfClosing) {
                    _h.endElement();
                    if (_open.isEmpty())
                        rootDone = true;
                } else {
                    _open.append(name);
                }
            }
        }
        Q_UNUSED(rootDone);
        // Text that ends with elements open reports the innermost one, e.g. "<a><b>" gives
        // "Missing </b>"; only this throw passes true, unlike those made through nesting().
        if (!_open.isEmpty())
            throw NestingError{u"Missing </"_s + _open.last() + u'>' + position(_n), true};
        // Checked after the open elements, so empty or comment-only text fails as having no root
        // element.
        if (!rootSeen)
            syntax(u"No root element"_s, _n);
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
        const QStringView before = _s.left(std::min(at, _n));
        const qsizetype line = before.count(u'\n') + 1;
        const qsizetype column = before.size() - (before.lastIndexOf(u'\n') + 1) + 1;
        return u" at line "_s + QString::number(line) + u", column "_s + QString::number(column) +
               u'.';
    }

    bool startsWith(QStringView what) const { return _s.mid(_pos).startsWith(what); }
    // A negative from means the current position; the result is an absolute offset, or -1 when not
    // found.
    qsizetype find(QStringView what, qsizetype from = -1) const
    {
        const qsizetype at = from < 0 ? _pos : from;
        const qsizetype found = _s.mid(at).indexOf(what);
        return found < 0 ? -1 : at + found;
    }

    // Returns whether any white space was consumed, which start tags use to demand a separator
    // before each attribute.
    bool skipSpace()
    {
        const qsizetype start = _pos;
        while (_pos < _n && isSpace(_s[_pos]))
            ++_pos;
        return _pos > start;
    }

    // Returns an empty view, with _pos unmoved, when no name starts here; each caller turns that
    // into its own syntax error.
    QStringView readName()
    {
        const qsizetype start = _pos;
        if (_pos < _n && isNameStart(_s[_pos])) {
            ++_pos;
            while (_pos < _n && isNameChar(_s[_pos]))
                ++_pos;
        }
        return _s.mid(start, _pos - start);
    }

    void text(QStringView raw, qsizetype at)
    {
        qsizetype badAt = 0;
        // References are checked even when the handler wants no text, so a bad one fails the parse
        // either way; badAt is relative to raw and is shifted by at to an offset in the whole
        // text.
        const bool ok = _h.wantsText()
                            ? decodeReferences(raw, [this](QStringView p) { _h.text(p); }, badAt)
                            : decodeReferences(raw, [](QStringView) {}, badAt);
        if (!ok)
            syntax(u"Malformed or unknown reference"_s, at + badAt);
    }

    void readAttribute(qsizetype tagStart)
    {
        const QStringView name = readName();
        if (name.isEmpty())
            syntax(u"Expected an attribute name"_s, _pos);
        skipSpace();
        if (_pos >= _n || _s[_pos] != u'=')
            syntax(u"Expected '=' after an attribute name"_s, std::min(_pos, _n));
        ++_pos;
        skipSpace();
        if (_pos >= _n || (_s[_pos] != u'"' && _s[_pos] != u'\''))
            syntax(u"Expected a quoted attribute value"_s, std::min(_pos, _n));
        const QChar quote = _s[_pos++];
        // The value ends at the next matching quote, so the other kind of quote may appear inside
        // it.
        const qsizetype found = _s.mid(_pos).indexOf(quote);
        if (found < 0)
            syntax(u"Unterminated attribute value"_s, tagStart);
        const QStringView raw = _s.mid(_pos, found);
        for (const Attribute &existing : std::as_const(_attributes)) {
            // Names are compared in full, prefix included, so "a:x" and "b:x" count as different
            // attributes.
            if (same(existing.name, name))
                syntax(u"Repeated attribute "_s + name, tagStart);
        }
        const qsizetype lt = raw.indexOf(u'<');
        if (lt >= 0)
            syntax(u"'<' in an attribute value"_s, _pos + lt);
        qsizetype badAt = 0;
        // References are checked but left undecoded: the attribute keeps its raw text, and
        // decodedValue turns it into characters on request.
        if (!decodeReferences(raw, [](QStringView) {}, badAt))
            syntax(u"Malformed or unknown reference"_s, _pos + badAt);
        _attributes.append({name, raw});
        // Moves past the value and its closing quote.
        _pos += found + 1;
    }

    // _s is a view, so the caller's text must outlive the parser and every view it hands out;
    // _open holds the names of the open elements, innermost last.
    const QStringView _s;
    const qsizetype _n;
    ContentHandler &_h;
    qsizetype _pos = 0;
    QList<QStringView> _open;
    QList<Attribute> _attributes;
};

} // namespace

void parse(QStringView text, ContentHandler &handler)
{
    Parser(text, handler).run();
}

QString decodedValue(QStringView rawValue)
{
    QString out;
    qsizetype badAt = 0;
    // For raw values the parser accepted, every reference was already checked in readAttribute; on
    // other input the result ends before the first malformed reference.
    decodeReferences(rawValue, [&out](QStringView p) { out += p; }, badAt);
    return out;
}

} // namespace scoriva::xml
