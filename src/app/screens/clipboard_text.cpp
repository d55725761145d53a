// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "clipboard_text.h"

#include <QClipboard>
#include <QGuiApplication>

namespace scoriva {

bool ClipboardText::copy(const QString &text)
{
    // With only a QCoreApplication there is no clipboard to reach, so this fails at once.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setText(text, QClipboard::Clipboard);
    // Reading the text back is the only check that it arrived.
    return clipboard->text(QClipboard::Clipboard) == text;
}

} // namespace scoriva
