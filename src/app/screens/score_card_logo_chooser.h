// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// LogoChooser for the score card: the logo changes with the platform's file dialog.
#pragma once

#include "dialog_file_picker.h"
#include "features/pcs_pro_companion/presentation/logo_chooser.h"

#include <QtQmlIntegration>

namespace scoriva {

class ScoreCardLogoChooser : public LogoChooser
{
    Q_OBJECT
    QML_NAMED_ELEMENT(LogoChooser)

public:
    explicit ScoreCardLogoChooser(QObject *parent = nullptr) : LogoChooser(parent)
    {
        setOwnedPicker(std::make_unique<DialogFilePicker>());
    }
};

} // namespace scoriva
