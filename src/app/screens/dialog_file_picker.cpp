// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "dialog_file_picker.h"

#include <QCoroSignal>
#include <QFileDialog>

using namespace Qt::StringLiterals;

namespace scoriva {

DialogFilePicker::~DialogFilePicker()
{
    // An open dialog goes with its picker (the card that asked for it has gone); the pick that
    // waits for it is left unfinished.
    delete _dialog.data();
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
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(QString(filter.label % u" ("_s % patterns.join(u' ') % u')'));
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
    const std::optional<int> result = co_await qCoro(dialog.data(), &QFileDialog::finished, std::chrono::milliseconds(-1));
    if (!dialog)
        co_return std::nullopt;
    const QStringList files = dialog->selectedFiles();
    dialog->deleteLater();
    if (!result || *result != QDialog::Accepted || files.isEmpty())
        co_return std::nullopt;
    co_return files.constFirst();
}

} // namespace scoriva
