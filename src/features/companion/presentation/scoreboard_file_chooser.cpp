// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "scoreboard_file_chooser.h"

#include "pcs_pro_companion_controller.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {
Q_LOGGING_CATEGORY(fileChooserLog, "scoriva.scoreboard_file")
}

ScoreboardFileChooser::ScoreboardFileChooser(QObject *parent) : QObject(parent) {}

ScoreboardFileChooser::~ScoreboardFileChooser() = default;

QObject *ScoreboardFileChooser::controllerObject() const
{
    return _controller.data();
}

void ScoreboardFileChooser::setControllerObject(QObject *controller)
{
    // qobject_cast gives null for any other type, so a wrong object is logged and then stored as
    // null, clearing any earlier controller.
    auto *companion = qobject_cast<PcsProCompanionController *>(controller);
    if (controller && !companion)
        qCWarning(fileChooserLog) << "not a companion controller:" << controller;
    // controllerChanged is emitted only for a real change, including the change to null.
    if (_controller == companion)
        return;
    _controller = companion;
    Q_EMIT controllerChanged();
}

void ScoreboardFileChooser::setPicker(FilePicker *picker)
{
    // Any owned picker is kept alive but is no longer used.
    _picker = picker;
}

void ScoreboardFileChooser::setOwnedPicker(std::unique_ptr<FilePicker> picker)
{
    // Assigning destroys the previously owned picker. Any non-owned picker set earlier is
    // replaced.
    _ownedPicker = std::move(picker);
    _picker = _ownedPicker.get();
}

FileFilter ScoreboardFileChooser::filter()
{
    return FileFilter{u"PCS Pro scoreboard"_s, {u"xml"_s}};
}

QCoro::Task<> ScoreboardFileChooser::chooseFile()
{
    // The card may go away while the dialog is open: nothing happens after the wait unless the
    // chooser and the controller are still there.
    QPointer<ScoreboardFileChooser> self(this);
    FilePicker *picker = _picker;
    // A second call while a dialog is open, or before a controller and picker are set, does
    // nothing.
    if (!_controller || !picker || _choosing > 0)
        co_return;
    ++_choosing;
    Q_EMIT choosingChanged();
    // The path stays empty when the dialog throws, so a failure is handled like a cancel.
    std::optional<QString> path;
    try {
        path = co_await picker->pickFile(filter());
    } catch (const std::exception &failure) {
        qCWarning(fileChooserLog) << "the file dialog failed:" << failure.what();
    } catch (...) {
        qCWarning(fileChooserLog) << "the file dialog failed";
    }
    // If the chooser was destroyed during the wait, no member is touched, and _choosing is not
    // decremented.
    if (!self)
        co_return;
    --_choosing;
    Q_EMIT choosingChanged();
    // A cancelled dialog gives no path or an empty one. The controller is checked again because
    // the QPointer is cleared if the controller was destroyed during the wait.
    if (path && !path->isEmpty() && _controller)
        _controller->scoreFile()->choose(*path);
}

void ScoreboardFileChooser::choose()
{
    // chooseFile catches its own failures; the task runs on by itself.
    chooseFile();
}

} // namespace scoriva
