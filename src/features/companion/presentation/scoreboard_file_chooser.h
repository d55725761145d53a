// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The status card's "Choose file…": lets the user pick PCS Pro's scoreboard file and hands it to
// the companion controller, which reads it from then on and remembers it. A cancelled dialog
// changes nothing.
#pragma once

#include "core/file_picker.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <memory>

namespace scoriva {

class PcsProCompanionController;

class ScoreboardFileChooser : public QObject
{
    Q_OBJECT
    // The companion controller (a PcsProCompanionController).
    Q_PROPERTY(QObject *controller READ controllerObject WRITE setControllerObject NOTIFY
                   controllerChanged)
    // True while the dialog is open.
    Q_PROPERTY(bool choosing READ choosing NOTIFY choosingChanged)

public:
    explicit ScoreboardFileChooser(QObject *parent = nullptr);
    ~ScoreboardFileChooser() override;

    [[nodiscard]] QObject *controllerObject() const;
    void setControllerObject(QObject *controller);
    [[nodiscard]] bool choosing() const { return _choosing > 0; }

    // The file dialog to use (not owned; it must outlive the choices it serves).
    void setPicker(FilePicker *picker);
    // The file dialog to use, owned by the chooser.
    void setOwnedPicker(std::unique_ptr<FilePicker> picker);

    // What the dialog offers: "PCS Pro scoreboard" files ending in ".xml".
    [[nodiscard]] static FileFilter filter();

    // Lets the user pick the file and hands it to the controller. Never fails.
    QCoro::Task<> chooseFile();
    // For the screens: `chooseFile` without waiting.
    Q_INVOKABLE void choose();

Q_SIGNALS:
    void controllerChanged();
    void choosingChanged();

private:
    QPointer<PcsProCompanionController> _controller;
    FilePicker *_picker = nullptr;
    std::unique_ptr<FilePicker> _ownedPicker;
    int _choosing = 0;
};

} // namespace scoriva
