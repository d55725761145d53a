// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The program's kinds of error and the one rule that turns a failure into a status text.
#pragma once

#include <QString>

#include <exception>
#include <optional>

namespace scoriva {

// Base of every failure the program raises itself. `description()` is the text the user may
// see (after the status-text rule removes the kind's prefix).
class ScorivaError : public std::exception
{
public:
    ~ScorivaError() override = default;
    [[nodiscard]] virtual QString description() const = 0;
    [[nodiscard]] const char *what() const noexcept override;

private:
    mutable QByteArray _what;
};

// An operation met a state in which it cannot go on: "Bad state: {message}".
class StateError : public ScorivaError
{
public:
    explicit StateError(QString message) : _message(std::move(message)) {}
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] QString description() const override;

private:
    QString _message;
};

// The club's live feed is held by another companion whose lease has not lapsed: "Bad state: This
// club already has an active PCS Pro companion. Exit it or wait one minute."
class FeedHeldError : public StateError
{
public:
    FeedHeldError()
        : StateError(QStringLiteral(
              "This club already has an active PCS Pro companion. Exit it or wait one minute."))
    {
    }
};

// Input that does not have the expected form: "FormatException: {message}".
class FormatError : public ScorivaError
{
public:
    explicit FormatError(QString message) : _message(std::move(message)) {}
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] QString description() const override;

private:
    QString _message;
};

// A file could not be found, read or decoded:
// "FileSystemException: {message}, path = '{path}'" + " ({osError})" when the system gave one.
class FileSystemError : public ScorivaError
{
public:
    FileSystemError(QString message, QString path, std::optional<QString> osError = std::nullopt)
        : _message(std::move(message)), _path(std::move(path)), _osError(std::move(osError))
    {
    }
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] const QString &path() const { return _path; }
    [[nodiscard]] const std::optional<QString> &osError() const { return _osError; }
    [[nodiscard]] QString description() const override;

private:
    QString _message;
    QString _path;
    std::optional<QString> _osError;
};

// A failure whose description is its message alone, with no kind prefix (for example the XML
// parser's nesting errors, which reach the status text unchanged).
class PlainError : public ScorivaError
{
public:
    explicit PlainError(QString message) : _message(std::move(message)) {}
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] QString description() const override { return _message; }

private:
    QString _message;
};

// The description of any failure: the program's own kinds describe themselves, anything else
// gives its what() text.
[[nodiscard]] QString failureDescription(const std::exception &failure);
[[nodiscard]] QString failureDescription(std::exception_ptr failure);

// The controllers' status text of a failure: its description with the first "Bad state: "
// removed, then the first "FormatException: " removed, then a leading "FileSystemException: "
// removed.
[[nodiscard]] QString statusTextOfDescription(QString description);
[[nodiscard]] QString failureStatusText(const std::exception &failure);
[[nodiscard]] QString failureStatusText(std::exception_ptr failure);

} // namespace scoriva
