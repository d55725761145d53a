// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bridge/journal_log.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Defines the category that the header declares. Its name, "scoriva.bridge", is what `journalLine`
// writes in front of each message logged through it.
Q_LOGGING_CATEGORY(lcBridge, "scoriva.bridge")

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {

// Function-local statics are built on first use, so the handler and `installJournalLog` share
// these settings without depending on the order in which statics are initialised.
std::function<void(const QByteArray &)> &sink()
{
    static std::function<void(const QByteArray &)> instance;
    return instance;
}

bool &journalPrefixes()
{
    static bool instance = false;
    return instance;
}

void writeToStandardError(const QByteArray &line)
{
    // Goes on after a partial `write` until the whole line is out.
    qsizetype written = 0;
    while (written < line.size()) {
        const ssize_t n =
            ::write(STDERR_FILENO, line.constData() + written, size_t(line.size() - written));
        // An error, or a write of zero bytes, drops the rest of the line rather than looping
        // forever.
        if (n <= 0)
            return; // nowhere left to say it
        written += n;
    }
}

void handleMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // Under the journal, a warning in category "scoriva.bridge" with text "a\nb" becomes
    // "<4>scoriva.bridge: a b\n".
    const QByteArray line = journalLine(type, context, message, journalPrefixes());
    if (sink())
        sink()(line);
    else
        writeToStandardError(line);
}

} // namespace

QByteArray journalLine(QtMsgType type, const QMessageLogContext &context, const QString &message,
                       bool journal)
{
    QByteArray line;
    if (journal) {
        // These are the syslog levels: 3 err, 4 warning, 6 info, 7 debug. Critical and fatal share
        // level 3.
        switch (type) {
        case QtFatalMsg:
        case QtCriticalMsg:
            line = "<3>";
            break;
        case QtWarningMsg:
            line = "<4>";
            break;
        case QtInfoMsg:
            line = "<6>";
            break;
        case QtDebugMsg:
            line = "<7>";
            break;
        }
    }
    // A null category is left unnamed, just like "default".
    if (context.category && std::strcmp(context.category, "default") != 0)
        line += QByteArray(context.category) + ": ";
    QString text = message;
    for (QChar &c : text) {
        if (c == u'\n' || c == u'\r')
            c = u' ';
    }
    line += text.toUtf8();
    line += '\n';
    return line;
}

bool logsToJournal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    // A missing variable, or a colon at the start, gives a negative index or zero, so the stream
    // is not treated as the journal.
    if (colon <= 0)
        return false;
    bool deviceOk = false;
    bool inodeOk = false;
    const qulonglong device = stream.left(colon).toULongLong(&deviceOk);
    const qulonglong inode = stream.mid(colon + 1).toULongLong(&inodeOk);
    struct stat st
    {
    };
    // Both numbers must parse and match standard error's own `fstat`. For "8:12345", standard
    // error must lie on device 8 with inode 12345.
    return deviceOk && inodeOk && ::fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device &&
           st.st_ino == inode;
}

QtMessageHandler installJournalLog(std::function<void(const QByteArray &)> lineSink,
                                   std::optional<bool> journal)
{
    sink() = std::move(lineSink);
    // The argument to `value_or` is evaluated eagerly, so `logsToJournal` runs even when `journal`
    // is given; only its result is then ignored.
    journalPrefixes() = journal.value_or(logsToJournal());
    return qInstallMessageHandler(handleMessage);
}

} // namespace scoriva
