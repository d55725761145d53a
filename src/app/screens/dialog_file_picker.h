// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The platform's file-open dialog for picking an existing file, shown without blocking the event
// loop.
#pragma once

#include "core/file_picker.h"

#include <QPointer>

class QFileDialog;

namespace scoriva {

class DialogFilePicker : public FilePicker
{
public:
    DialogFilePicker() = default;
    ~DialogFilePicker() override;

    [[nodiscard]] QCoro::Task<std::optional<QString>> pickFile(FileFilter filter) override;

private:
    QPointer<QFileDialog> _dialog;
};

} // namespace scoriva
