// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "core/errors.h"

#include <QTest>

#include <stdexcept>

using namespace Qt::StringLiterals;
using namespace scoriva;

// Pins two things about the error types: the full description each one builds, and the status text
// that statusTextOfDescription derives from a description by dropping the type's leading label.
class ErrorsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a description built by one error type with the status text expected from it.
    // For example, FileSystemError("Not found.", "C:\x.xml") loses only its label, so its path
    // part ", path = 'C:\x.xml'" stays in the status text.
    void descriptions_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("statusText");

        QTest::newRow("state") << StateError(u"Stop sharing first."_s).description()
                               << u"Stop sharing first."_s;
        QTest::newRow("format") << FormatError(u"Scoreboard file is larger than 1 MB."_s).description()
                                << u"Scoreboard file is larger than 1 MB."_s;
        QTest::newRow("file-system without OS error")
            << FileSystemError(u"Not found."_s, u"C:\\x.xml"_s).description()
            << u"Not found., path = 'C:\\x.xml'"_s;
        QTest::newRow("file-system with OS error")
            << FileSystemError(u"Cannot open file"_s, u"/tmp/a"_s, u"Permission denied"_s).description()
            << u"Cannot open file, path = '/tmp/a' (Permission denied)"_s;
        QTest::newRow("plain") << PlainError(u"Missing </field> at line 3."_s).description()
                               << u"Missing </field> at line 3."_s;
        // failureDescription of a plain std::runtime_error gives its what() text, which has no
        // label, so the status text is that same text.
        QTest::newRow("standard exception")
            << failureDescription(std::runtime_error("socket closed")) << u"socket closed"_s;
    }

    void descriptions()
    {
        QFETCH(QString, description);
        QFETCH(QString, statusText);
        QCOMPARE(statusTextOfDescription(description), statusText);
    }

    // Each type puts its own label in front: "Bad state: ", "FormatException: " or
    // "FileSystemException: ". FileSystemError also adds ", path = '…'" and, when an OS error is
    // given, that error in parentheses.
    void exactDescriptions()
    {
        QCOMPARE(StateError(u"x"_s).description(), u"Bad state: x"_s);
        QCOMPARE(FormatError(u"x"_s).description(), u"FormatException: x"_s);
        QCOMPARE(FileSystemError(u"m"_s, u"p"_s).description(),
                 u"FileSystemException: m, path = 'p'"_s);
        QCOMPARE(FileSystemError(u"m"_s, u"p"_s, u"OS Error: denied, errno = 13"_s).description(),
                 u"FileSystemException: m, path = 'p' (OS Error: denied, errno = 13)"_s);
        // what() carries the same description encoded as UTF-8, so a non-ASCII message comes back
        // intact through fromUtf8.
        QCOMPARE(QString::fromUtf8(FormatError(u"é"_s).what()), u"FormatException: é"_s);
    }

    // Only the first occurrence of each prefix goes, and the file-system prefix only at the start.
    void statusTextRule_data()
    {
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("expected");
        // Only the first "Bad state: " is removed, even when it is not at the start, so "Wrapped:
        // Bad state: a Bad state: b" keeps its second label.
        QTest::newRow("state prefix anywhere")
            << u"Wrapped: Bad state: a Bad state: b"_s << u"Wrapped: a Bad state: b"_s;
        // Both labels go, so a format label that sits behind a state label is removed as well,
        // leaving just "x".
        QTest::newRow("format after state")
            << u"Bad state: FormatException: x"_s << u"x"_s;
        // The file-system label counts only at the very start, so in this row nothing is removed.
        QTest::newRow("file-system only at start")
            << u"Oops FileSystemException: x"_s << u"Oops FileSystemException: x"_s;
        // No rule covers an HTTP label, so it stays.
        QTest::newRow("http untouched") << u"HttpException: x"_s << u"HttpException: x"_s;
        // An empty description gives an empty status text.
        QTest::newRow("empty") << QString() << QString();
    }

    void statusTextRule()
    {
        QFETCH(QString, description);
        QFETCH(QString, expected);
        QCOMPARE(statusTextOfDescription(description), expected);
    }

    // failureStatusText works from an exception_ptr the same way as from a description, so the
    // format label is dropped. A thrown value that is not an error type, the int 42 here, is
    // described as "Unknown error.".
    void exceptionPointers()
    {
        std::exception_ptr failure;
        try {
            throw FormatError(u"Invalid scoreboard field."_s);
        } catch (...) {
            failure = std::current_exception();
        }
        QCOMPARE(failureStatusText(failure), u"Invalid scoreboard field."_s);
        QCOMPARE(failureDescription(std::make_exception_ptr(42)), u"Unknown error."_s);
    }
};

QTEST_GUILESS_MAIN(ErrorsTest)
#include "errors_test.moc"
