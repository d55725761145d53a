// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "errors.h"

namespace scoriva {

// The text is rebuilt into the mutable _what member on every call, so the returned pointer stays
// valid until the next what() call or the error's destruction.
const char *ScorivaError::what() const noexcept
{
    try {
        _what = description().toUtf8();
        return _what.constData();
    } catch (...) {
        // what() is noexcept, so any throw while building the text (an allocation, an overriding
        // description) ends here and this fixed text is returned.
        return "scoriva error";
    }
}

QString StateError::description() const
{
    return QStringLiteral("Bad state: ") + _message;
}

QString FormatError::description() const
{
    return QStringLiteral("FormatException: ") + _message;
}

QString FileSystemError::description() const
{
    QString text = QStringLiteral("FileSystemException: ") + _message + QStringLiteral(", path = '") +
                   _path + QLatin1Char('\'');
    if (_osError)
        text += QStringLiteral(" (") + *_osError + QLatin1Char(')');
    return text;
}

QString failureDescription(const std::exception &failure)
{
    // The program's own kinds give description() directly, with their kind prefix, instead of a
    // round trip through the UTF-8 of what().
    if (const auto *own = dynamic_cast<const ScorivaError *>(&failure))
        return own->description();
    return QString::fromUtf8(failure.what());
}

QString failureDescription(std::exception_ptr failure)
{
    // A null pointer means no failure, and gives the empty text without trying to rethrow it.
    if (!failure)
        return QString();
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return failureDescription(e);
    } catch (...) {
        // A thrown value that does not derive from std::exception has no text of its own.
        return QStringLiteral("Unknown error.");
    }
}

namespace {
void removeFirst(QString &text, QLatin1StringView what)
{
    const qsizetype at = text.indexOf(what);
    if (at >= 0)
        text.remove(at, what.size());
}
} // namespace

QString statusTextOfDescription(QString description)
{
    // Only the first occurrence of each prefix goes, wherever it stands: "Bad state: Bad state: x"
    // becomes "Bad state: x".
    removeFirst(description, QLatin1StringView("Bad state: "));
    removeFirst(description, QLatin1StringView("FormatException: "));
    const QLatin1StringView fs("FileSystemException: ");
    // Unlike the two prefixes above, this one is removed only at the very start.
    if (description.startsWith(fs))
        description.remove(0, fs.size());
    return description;
}

QString failureStatusText(const std::exception &failure)
{
    return statusTextOfDescription(failureDescription(failure));
}

QString failureStatusText(std::exception_ptr failure)
{
    return statusTextOfDescription(failureDescription(failure));
}

} // namespace scoriva
