// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The platform's file-open dialog, behind a small interface so that the logic that uses it can be
// driven by tests.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>

namespace scoriva {

struct FileFilter
{
    QString label;          // for example "Logo images"
    QStringList extensions; // without dots, for example {"png", "jpg"}
};

class FilePicker
{
public:
    virtual ~FilePicker() = default;
    // Lets the user choose one existing file; nullopt when the dialog was cancelled.
    [[nodiscard]] virtual QCoro::Task<std::optional<QString>> pickFile(FileFilter filter) = 0;
};

} // namespace scoriva
