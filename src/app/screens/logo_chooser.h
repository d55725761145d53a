// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The score card's logo changes: lets the user pick a picture, has it prepared as a PNG data URL
// and hands it to the companion controller, which saves the branding. What the user should read
// afterwards comes out as `message` (a snackbar): the controller's status after a save, the
// preparation's own words after a failure, nothing after a cancelled dialog.
#pragma once

#include "core/file_picker.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>

namespace scoriva {

class PcsProCompanionController;

class LogoChooser : public QObject
{
    Q_OBJECT
    // The companion controller (a PcsProCompanionController).
    Q_PROPERTY(QObject *controller READ controllerObject WRITE setControllerObject NOTIFY
                   controllerChanged)
    // True from the start of a choice until it has ended, whatever its outcome.
    Q_PROPERTY(bool choosing READ choosing NOTIFY choosingChanged)

public:
    explicit LogoChooser(QObject *parent = nullptr);
    ~LogoChooser() override;

    [[nodiscard]] QObject *controllerObject() const;
    void setControllerObject(QObject *controller);
    [[nodiscard]] bool choosing() const { return _choosing > 0; }

    // The file dialog to use (not owned; it must outlive the choices it serves).
    void setPicker(FilePicker *picker);
    // The file dialog to use, owned by the chooser.
    void setOwnedPicker(std::unique_ptr<FilePicker> picker);
    [[nodiscard]] FilePicker *picker() const { return _picker; }

    // Picks, prepares and saves the team logo (`team`) or the sponsor logo; ends without a
    // message when the user cancels. Never fails: failures become the message.
    QCoro::Task<> chooseLogo(bool team);
    // For the screens: `chooseLogo` without waiting.
    Q_INVOKABLE void choose(bool team);
    // Saves the branding without the team logo (`team`) or the sponsor logo. No message.
    Q_INVOKABLE void remove(bool team);

Q_SIGNALS:
    void controllerChanged();
    void choosingChanged();
    // A text for the user, shown as a snackbar.
    void message(const QString &text);

private:
    QPointer<PcsProCompanionController> _controller;
    FilePicker *_picker = nullptr;
    std::unique_ptr<FilePicker> _ownedPicker;
    int _choosing = 0;
};

} // namespace scoriva
