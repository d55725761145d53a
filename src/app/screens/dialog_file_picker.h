// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The platform's file-open dialog for picking an existing file, shown without blocking the event
// loop, with a title that says what to choose, opened where the file is likely to be.
#pragma once

#include "core/file_picker.h"

#include <QPointer>

#include <functional>

class QFileDialog;

namespace scoriva {

class DialogFilePicker : public FilePicker
{
public:
    // `title`: the dialog's title ("Choose a file" when empty). `startAt`, asked each time the
    // dialog opens: the file in use or where it is expected; the dialog opens in its folder with
    // the file selected when it exists, else in the nearest folder above it that exists, else in
    // the home folder.
    explicit DialogFilePicker(QString title = {}, std::function<QString()> startAt = {});
    ~DialogFilePicker() override;

    [[nodiscard]] QCoro::Task<std::optional<QString>> pickFile(FileFilter filter) override;

    // The folder the dialog opens in for `path`, and the name of the file to select there
    // (empty when `path` names no existing file).
    struct Start
    {
        QString folder;
        QString file;
    };
    [[nodiscard]] static Start startFor(const QString &path);

private:
    QString _title;
    std::function<QString()> _startAt;
    QPointer<QFileDialog> _dialog;
};

} // namespace scoriva
