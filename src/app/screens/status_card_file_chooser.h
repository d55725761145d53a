// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// ScoreboardFileChooser for the status card: the scoreboard file is picked with the platform's
// file dialog, titled for it and opened in the folder of the file in use.
#pragma once

#include "dialog_file_picker.h"
#include "features/companion/presentation/pcs_pro_companion_controller.h"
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
        // Opens where the file in use is (or where PCS Pro writes it); the picker goes with the
        // chooser, so `this` outlives it.
        setOwnedPicker(std::make_unique<DialogFilePicker>(
            QStringLiteral("Choose the PCS Pro scoreboard file"), [this] {
                const auto *controller = qobject_cast<const PcsProCompanionController *>(controllerObject());
                return controller ? controller->scoreFile()->path() : QString();
            }));
    }
};

} // namespace scoriva
