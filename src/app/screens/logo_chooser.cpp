// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "logo_chooser.h"

#include "companion_card_text.h"
#include "core/errors.h"
#include "features/club_cloud/image/scoreboard_logo.h"
#include "features/companion/presentation/pcs_pro_companion_controller.h"

#include <QLoggingCategory>

using namespace Qt::StringLiterals;

namespace scoriva {

namespace {
Q_LOGGING_CATEGORY(logoLog, "scoriva.logo")
}

LogoChooser::LogoChooser(QObject *parent) : QObject(parent) {}

LogoChooser::~LogoChooser() = default;

QObject *LogoChooser::controllerObject() const
{
    return _controller.data();
}

void LogoChooser::setControllerObject(QObject *controller)
{
    // An object of another type is logged and then treated as null, so the chooser ends up with no
    // controller.
    auto *companion = qobject_cast<PcsProCompanionController *>(controller);
    if (controller && !companion)
        qCWarning(logoLog) << "not a companion controller:" << controller;
    // Compared after the cast, so setting the same controller again emits nothing.
    if (_controller == companion)
        return;
    _controller = companion;
    Q_EMIT controllerChanged();
}

void LogoChooser::setPicker(FilePicker *picker)
{
    _picker = picker;
}

// `_picker` points into the owned picker, so `picker()` and `chooseLogo` treat both setters alike.
// A later `setPicker` replaces the pointer but keeps the owned picker alive.
void LogoChooser::setOwnedPicker(std::unique_ptr<FilePicker> picker)
{
    _ownedPicker = std::move(picker);
    _picker = _ownedPicker.get();
}

QCoro::Task<> LogoChooser::chooseLogo(bool team)
{
    // The card that shows the chooser may go away while the dialog is open or the save runs:
    // after every wait nothing is said unless the chooser is still there.
    QPointer<LogoChooser> self(this);
    // Both are copied before the first wait, so changing the controller or picker while the dialog
    // is open does not affect this choice.
    QPointer<PcsProCompanionController> controller = _controller;
    FilePicker *picker = _picker;
    if (!controller || !picker)
        co_return;
    // A counter and not a flag: with two choices running, `choosing` stays true until both have
    // ended.
    ++_choosing;
    Q_EMIT choosingChanged();
    QString text;
    bool say = false;
    try {
        const std::optional<QString> dataUrl = co_await ScoreboardLogo::pick(picker);
        if (dataUrl && self && controller) {
            if (team)
                co_await controller->appearance()->setTeamLogo(*dataUrl);
            else
                co_await controller->appearance()->setSponsorLogo(*dataUrl);
            // The save's wait may outlive the controller. Its status is read only while it still
            // exists; otherwise no message is sent.
            if (controller) {
                text = controller->status();
                say = true;
            }
        }
    } catch (...) {
        // Any exception from the pick or the save becomes the message, through the card's failure
        // wording.
        text = CompanionCardText::logoFailureText(failureDescription(std::current_exception()));
        say = true;
    }
    // Once the chooser is gone, its counter and signals are not touched.
    if (!self)
        co_return;
    --_choosing;
    Q_EMIT choosingChanged();
    if (say)
        Q_EMIT message(text);
}

void LogoChooser::choose(bool team)
{
    // chooseLogo catches its own failures; the task runs on by itself.
    chooseLogo(team);
}

void LogoChooser::remove(bool team)
{
    if (!_controller)
        return;
    // An empty data URL asks for the logo to be removed. The call is not awaited and produces no
    // message.
    if (team)
        _controller->appearance()->requestTeamLogo(QString());
    else
        _controller->appearance()->requestSponsorLogo(QString());
}

} // namespace scoriva
