// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The file dialog as a test scripts it: each pick answers with the next path (nullopt: the user
// cancelled), and the filters it was asked with are kept.
#pragma once

#include "core/file_picker.h"

#include <QList>
#include <QString>

#include <optional>

namespace scoriva::test {

class ScriptedPicker : public FilePicker
{
public:
    QCoro::Task<std::optional<QString>> pickFile(FileFilter filter) override
    {
        filters << filter;
        co_return answers.isEmpty() ? std::nullopt : answers.takeFirst();
    }

    QList<std::optional<QString>> answers;
    QList<FileFilter> filters;
};

} // namespace scoriva::test
