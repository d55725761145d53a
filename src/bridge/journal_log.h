// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The bridge's log: one line a message on standard error, which systemd hands to the journal.
// Under systemd (JOURNAL_STREAM names standard error's device and inode) each line starts with the
// priority the journal reads, "<3>" for critical and fatal, "<4>" warning, "<6>" info, "<7>" debug;
// run by hand, lines are plain. There is no log file. Messages never carry a secret: callers log no
// tokens.
#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <optional>

Q_DECLARE_LOGGING_CATEGORY(lcBridge) // "scoriva.bridge"

namespace scoriva {

// The line written for a message (with its final line break): "<4>scoriva.bridge: text" under
// the journal, "scoriva.bridge: text" otherwise; the default category is not named. Line breaks
// inside the text become spaces, so that one message stays one journal entry.
[[nodiscard]] QByteArray journalLine(QtMsgType type, const QMessageLogContext &context,
                                     const QString &message, bool journal);

// Whether standard error goes to the journal: JOURNAL_STREAM ("device:inode") is set and names
// standard error itself (not a stream a child inherited before its standard error was
// redirected elsewhere).
[[nodiscard]] bool logsToJournal();

// Installs the message handler. `sink` receives each line (standard error when empty);
// `journal` chooses the prefixes (nullopt: logsToJournal()). Returns the handler it replaced.
QtMessageHandler installJournalLog(std::function<void(const QByteArray &)> sink = {},
                                   std::optional<bool> journal = std::nullopt);

} // namespace scoriva
