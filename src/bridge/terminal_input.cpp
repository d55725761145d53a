// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bridge/terminal_input.h"

#include <QSet>

#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace scoriva::bridge {

bool standardInputIsTerminal()
{
    // isatty gives 1 for a terminal and 0 otherwise, so the comparison turns it into a plain bool.
    return ::isatty(STDIN_FILENO) != 0;
}

std::optional<QString> readLine(bool hidden)
{
    termios saved{};
    // Echo is turned off only when the answer is hidden and the terminal's settings could be read;
    // when tcgetattr fails, the line is read with echo as it is and nothing is restored
    // afterwards.
    const bool restore = hidden && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (restore) {
        termios quiet = saved;
        // Clearing ECHO hides the typed characters, while setting ECHONL still echoes the newline,
        // so the cursor moves to the next line after a hidden answer.
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    const bool read = static_cast<bool>(std::getline(std::cin, line));
    // The saved settings come back before any return, so a hidden prompt never leaves the terminal
    // without echo; TCSAFLUSH also discards input typed but not yet read.
    if (restore)
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // Only an input that ended with nothing read gives nullopt; an empty line typed with Enter
    // gives an empty text, which the callers judge.
    if (!read && line.empty())
        return std::nullopt;
    // A line from a file with "\r\n" line ends keeps the '\r' after getline, so it is dropped
    // here.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return QString::fromStdString(line);
}

void Questions::_ask(const QString &prompt, bool hidden,
                     const std::function<QString(const QString &)> &accept)
{
    // On a terminal the prompt is repeated after each rejected answer; without one the first
    // answer either passes or throws, so the loop runs at most once.
    for (;;) {
        if (_terminal) {
            _output << prompt << ": ";
            _output.flush();
        }
        const std::optional<QString> line = readLine(hidden && _terminal);
        if (!line)
            throw AnswerError(u"Standard input ended before the answer to \"%1\"."_s.arg(prompt));
        const QString problem = accept(*line);
        if (problem.isEmpty())
            return;
        // Without a terminal nobody can type again, so the first problem ends the command as an
        // AnswerError carrying that text.
        if (!_terminal)
            throw AnswerError(problem);
        _output << problem << "\n";
    }
}

QString Questions::text(const QString &question, bool hidden, const Check &check)
{
    QString answer;
    // The lambda both judges and stores: `answer` holds the last line tried, which is the accepted
    // one once _ask returns.
    _ask(question, hidden, [&](const QString &line) {
        // A hidden answer is kept as typed, spaces included; any other answer is trimmed before
        // the empty check, so a line of blanks counts as no answer.
        answer = hidden ? line : line.trimmed();
        if (answer.isEmpty())
            return u"An answer is needed."_s;
        return check ? check(answer) : QString();
    });
    return answer;
}

QString Questions::textOr(const QString &question, const QString &fallback, const Check &check)
{
    QString answer;
    // The default is shown in brackets, e.g. question "Host" with fallback "local" asks "Host
    // [local]: "; a blank line gives "local", which `check` still judges.
    _ask(question + u" ["_s + fallback + u']', false, [&](const QString &line) {
        answer = line.trimmed().isEmpty() ? fallback : line.trimmed();
        return check ? check(answer) : QString();
    });
    return answer;
}

namespace {

void list(QTextStream &output, const QStringList &options)
{
    // Options are numbered from 1 while the list is indexed from 0; numbered() converts back.
    for (qsizetype i = 0; i < options.size(); ++i)
        output << "  " << (i + 1) << ") " << options[i] << "\n";
    output.flush();
}

// The index of a number among `count` options; nullopt for anything else.
std::optional<qsizetype> numbered(const QString &text, qsizetype count)
{
    bool ok = false;
    // With count 3, "3" gives index 2, while "0", "4" or "2a" (not a whole number, so ok is false)
    // give nullopt.
    const qsizetype number = text.trimmed().toLongLong(&ok);
    if (!ok || number < 1 || number > count)
        return std::nullopt;
    return number - 1;
}

QString notAnOption(const QString &answer, qsizetype count)
{
    return u"\"%1\" is not one of the numbers 1 to %2."_s.arg(answer.trimmed()).arg(count);
}

} // namespace

qsizetype Questions::choice(const QString &question, const QStringList &options)
{
    _output << question << "\n";
    list(_output, options);
    qsizetype chosen = 0;
    _ask(u"Number"_s, false, [&](const QString &line) {
        const std::optional<qsizetype> index = numbered(line, options.size());
        if (!index)
            return notAnOption(line, options.size());
        chosen = *index;
        return QString();
    });
    return chosen;
}

QList<qsizetype> Questions::choices(const QString &question, const QStringList &options)
{
    _output << question << "\n";
    list(_output, options);
    QList<qsizetype> chosen;
    _ask(u"Numbers, separated by commas (none: Enter)"_s, false, [&](const QString &line) {
        // Cleared on each try, so numbers from a rejected line do not stay in the result.
        chosen.clear();
        if (line.trimmed().isEmpty())
            return QString();
        QSet<qsizetype> seen;
        // One bad part rejects the whole line, a trailing comma included, since it leaves an empty
        // part; with 4 options, "3, 1,3" gives [2, 0], the repeated 3 skipped and the typed order
        // kept.
        for (const QString &part : line.split(u',')) {
            const std::optional<qsizetype> index = numbered(part, options.size());
            if (!index)
                return notAnOption(part, options.size());
            if (!seen.contains(*index))
                chosen << *index;
            seen.insert(*index);
        }
        return QString();
    });
    return chosen;
}

} // namespace scoriva::bridge
