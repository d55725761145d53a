// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "dialog_file_picker.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace scoriva {

DialogFilePicker::DialogFilePicker(QString title, std::function<QString()> startAt)
    : _title(std::move(title)), _startAt(std::move(startAt))
{}

DialogFilePicker::~DialogFilePicker()
{
    // An open dialog goes with its picker (the card that asked for it has gone); the pick that
    // waits for it is left unfinished.
    delete _dialog.data();
}

DialogFilePicker::Start DialogFilePicker::startFor(const QString &path)
{
    if (!path.isEmpty()) {
        const QFileInfo file(path);
        if (file.isFile())
            return {file.absolutePath(), file.fileName()};
        // The file is not there (yet): the nearest folder above it that is.
        QString folder = file.absolutePath();
        while (!folder.isEmpty()) {
            if (QFileInfo(folder).isDir())
                return {QDir::cleanPath(folder), QString()};
            const QString parent = QFileInfo(folder).path();
            if (parent == folder)
                break;
            folder = parent;
        }
    }
    return {QDir::homePath(), QString()};
}

QCoro::Task<std::optional<QString>> DialogFilePicker::pickFile(FileFilter filter)
{
    if (_dialog)
        co_return std::nullopt; // one dialog at a time
    QStringList patterns;
    for (const QString &extension : std::as_const(filter.extensions))
        patterns << u"*."_s + extension;
    QPointer<QFileDialog> dialog = new QFileDialog();
    _dialog = dialog;
    dialog->setWindowTitle(_title.isEmpty() ? u"Choose a file"_s : _title);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QString(filter.label % u" ("_s % patterns.join(u' ') % u')'));
    // Not the process's working folder: where the file is, or is expected.
    const Start start = startFor(_startAt ? _startAt() : QString());
    dialog->setDirectory(start.folder);
    if (!start.file.isEmpty())
        dialog->selectFile(start.file);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
    const std::optional<int> result =
        co_await qCoro(dialog.data(), &QFileDialog::finished, std::chrono::milliseconds(-1));
    if (!dialog)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (!result || *result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files.constFirst();
}

} // namespace scoriva
