// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The logo dialog: the platform's file-open dialog, shown without blocking, with the filter it is
// given: a chosen file and a cancelled dialog.
#include "common/await_task.h"
#include "screens/dialog_file_picker.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace Qt::StringLiterals;
using namespace scoriva;

namespace {
const FileFilter logoImages{u"Logo images"_s, {u"png"_s, u"jpg"_s, u"jpeg"_s, u"webp"_s}};

// The open dialog, once it is shown.
QFileDialog *openDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}
} // namespace

class DialogFilePickerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // The dialog the program draws itself: the same everywhere, and drivable here.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    }

    void answers_data()
    {
        QTest::addColumn<bool>("accept");
        QTest::newRow("a file chosen") << true;
        QTest::newRow("cancelled") << false;
    }

    void answers()
    {
        QFETCH(bool, accept);
        QTemporaryDir folder;
        const QString path = folder.filePath(u"club.png"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("png");
        file.close();

        DialogFilePicker picker;
        QCoro::Task<std::optional<QString>> pick = picker.pickFile(logoImages);
        QFileDialog *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->nameFilters(), QStringList{u"Logo images (*.png *.jpg *.jpeg *.webp)"_s});
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFile);
        // A second pick while the dialog is open is not a second dialog.
        QCOMPARE(test::awaitTask(picker.pickFile(logoImages), 5000), std::nullopt);
        if (accept) {
            dialog->setDirectory(folder.path());
            dialog->selectFile(path);
            QMetaObject::invokeMethod(dialog, "accept");
        } else {
            dialog->reject();
        }
        const std::optional<QString> chosen = test::awaitTask(std::move(pick), 5000);
        QCOMPARE(chosen, accept ? std::optional<QString>(path) : std::nullopt);
    }
};

QTEST_MAIN(DialogFilePickerTest)
#include "dialog_file_picker_test.moc"
