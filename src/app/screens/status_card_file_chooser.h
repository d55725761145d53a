// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// ScoreboardFileChooser for the status card: the scoreboard file is picked with the platform's
// file dialog.
#pragma once

#include "dialog_file_picker.h"
#include "features/companion/presentation/scoreboard_file_chooser.h"

#include <QtQml/qqml.h>
#include <QtQmlIntegration>

namespace scoriva::qml {

// The chooser's own properties and methods, as the base of ScoreboardFileChooser.
struct ScoreboardFileChooserForeign
{
    Q_GADGET
    QML_FOREIGN(scoriva::ScoreboardFileChooser)
    QML_ANONYMOUS
};

} // namespace scoriva::qml

namespace scoriva {

class StatusCardFileChooser : public scoriva::ScoreboardFileChooser
{
    Q_OBJECT
    QML_NAMED_ELEMENT(ScoreboardFileChooser)

public:
    explicit StatusCardFileChooser(QObject *parent = nullptr) : ScoreboardFileChooser(parent)
    {
        setOwnedPicker(std::make_unique<DialogFilePicker>());
    }
};

} // namespace scoriva
