// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The questions the setting-up commands ask. On a terminal each question is asked, a password
// without echo, and an answer that is not accepted is asked again; from standard input that is
// not a terminal (a script, a test) each answer is one line, nothing is echoed or asked again,
// and a wrong answer or the end of the input ends the command (AnswerError).
#pragma once

#include "core/errors.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTextStream>

#include <functional>
#include <optional>

namespace scoriva::bridge {

// An answer that was not accepted, or standard input ended before it: the line to print.
class AnswerError : public ScorivaError
{
public:
    explicit AnswerError(QString message) : _message(std::move(message)) {}
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] QString description() const override { return _message; }

private:
    QString _message;
};

[[nodiscard]] bool standardInputIsTerminal();

// One line of standard input without its line end, or nullopt once the input has ended; with
// `hidden`, the terminal does not echo it.
[[nodiscard]] std::optional<QString> readLine(bool hidden);

class Questions
{
public:
    // Why an answer is not accepted, or the empty text when it is.
    using Check = std::function<QString(const QString &answer)>;

    // Questions and lists go to `output` (standard output).
    explicit Questions(QTextStream &output)
        : _output(output), _terminal(standardInputIsTerminal())
    {}

    [[nodiscard]] bool terminal() const { return _terminal; }

    // A text, trimmed unless `hidden` (a password is taken as typed). Not empty; `check`
    // judges it.
    [[nodiscard]] QString text(const QString &question, bool hidden = false,
                               const Check &check = {});
    // A text with a default that an empty answer keeps; `check` judges the answer.
    [[nodiscard]] QString textOr(const QString &question, const QString &fallback,
                                 const Check &check = {});
    // One of the numbered options (shown as "  1) option"): its index.
    [[nodiscard]] qsizetype choice(const QString &question, const QStringList &options);
    // Any of the numbered options, as a comma-separated list of numbers, empty for none: their
    // indexes in the order given, each once.
    [[nodiscard]] QList<qsizetype> choices(const QString &question, const QStringList &options);

private:
    // Asks until `accept` takes an answer (on a terminal) or once; `accept` returns the problem
    // with the answer, or the empty text.
    void _ask(const QString &prompt, bool hidden,
              const std::function<QString(const QString &answer)> &accept);

    QTextStream &_output;
    bool _terminal;
};

} // namespace scoriva::bridge
