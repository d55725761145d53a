// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The file dialog: the platform's file-open dialog, shown without blocking, with the filter it is
// given (a chosen file and a cancelled dialog), its title, and the folder it opens in.
#include "common/await_task.h"
#include "screens/dialog_file_picker.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

    // The dialog says what to choose and opens where the file in use is: in its folder with the
    // file selected, in the nearest folder above it while it is not there, else in the home
    // folder (never the process's working folder).
    void opensWhereTheFileIs_data()
    {
        QTest::addColumn<QString>("inUse");  // below the temporary folder; "" for none
        QTest::addColumn<QString>("folder"); // below the temporary folder; "~" for home
        QTest::addColumn<QString>("selected");
        QTest::newRow("the file in use")
            << u"Output/nvplay-scoreboard1.xml"_s << u"Output"_s << u"nvplay-scoreboard1.xml"_s;
        QTest::newRow("not written yet") << u"Output/nvplay-scoreboard1.xml!"_s << u"Output"_s << u""_s;
        QTest::newRow("its folder not made yet")
            << u"NV_Play/ECB/_Scoreboards/Output/x.xml"_s << u"NV_Play"_s << u""_s;
        QTest::newRow("nothing in use") << u""_s << u"~"_s << u""_s;
    }

    void opensWhereTheFileIs()
    {
        QFETCH(QString, inUse);
        QFETCH(QString, folder);
        QFETCH(QString, selected);
        QTemporaryDir root;
        QVERIFY(QDir(root.path()).mkpath(u"Output"_s));
        QVERIFY(QDir(root.path()).mkpath(u"NV_Play"_s));
        QFile file(root.filePath(u"Output/nvplay-scoreboard1.xml"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        // "!" marks a file that is not there.
        const QString path = inUse.isEmpty() ? QString() : root.filePath(QString(inUse).remove(u'!'));
        if (inUse.endsWith(u'!'))
            QVERIFY(QFile::remove(path));
        const QString expectedFolder = folder == u"~"_s ? QDir::homePath() : root.filePath(folder);

        DialogFilePicker picker(u"Choose the PCS Pro scoreboard file"_s, [path] { return path; });
        QCoro::Task<std::optional<QString>> pick =
            picker.pickFile(FileFilter{u"PCS Pro scoreboard"_s, {u"xml"_s}});
        QFileDialog *dialog = openDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), u"Choose the PCS Pro scoreboard file"_s);
        QCOMPARE(QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
                 QFileInfo(expectedFolder).canonicalFilePath());
        const QStringList chosen = dialog->selectedFiles();
        if (selected.isEmpty()) {
            QVERIFY(chosen.isEmpty() || QFileInfo(chosen.constFirst()).isDir());
        } else {
            QCOMPARE(chosen.size(), 1);
            QCOMPARE(QFileInfo(chosen.constFirst()).fileName(), selected);
        }
        dialog->reject();
        QCOMPARE(test::awaitTask(std::move(pick), 5000), std::nullopt);
    }
};

QTEST_MAIN(DialogFilePickerTest)
#include "dialog_file_picker_test.moc"
