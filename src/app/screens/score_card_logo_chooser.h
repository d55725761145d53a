// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// LogoChooser for the score card: the logo changes with the platform's file dialog.
#pragma once

#include "dialog_file_picker.h"
#include "screens/logo_chooser.h"

#include <QtQml/qqml.h>
#include <QtQmlIntegration>

namespace scoriva::qml {

// The chooser's own properties and methods, as the base of LogoChooser.
struct LogoChooserForeign
{
    Q_GADGET
    QML_FOREIGN(scoriva::LogoChooser)
    QML_ANONYMOUS
};

} // namespace scoriva::qml

namespace scoriva {

class ScoreCardLogoChooser : public scoriva::LogoChooser
{
    Q_OBJECT
    QML_NAMED_ELEMENT(LogoChooser)

public:
    explicit ScoreCardLogoChooser(QObject *parent = nullptr) : LogoChooser(parent)
    {
        setOwnedPicker(std::make_unique<DialogFilePicker>(QStringLiteral("Choose a logo image")));
    }
};

} // namespace scoriva
