// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The test machinery (the automation driver and the scripted Bluetooth backend) is in a program
// only when the build asks for it. The program built without it, as a release is, started with
// SCORIVA_AUTOMATION_SOCKET and SCORIVA_BLUETOOTH_SCRIPT set, reads neither and runs as it would
// without them; the test build's program reads both. Neither the program without it nor the
// bridge (in any build) holds the machinery's classes or the variables' names; the test build's
// program holds them all, which shows that the search finds them where they are.
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace Qt::StringLiterals;

namespace {

const QString programWithMachinery = QStringLiteral(SCORIVA_PROGRAM);
const QString programWithoutMachinery = QStringLiteral(SCORIVA_PROGRAM_WITHOUT_TEST_MACHINERY);
const QString bridgeProgram = QStringLiteral(SCORIVA_BRIDGE_PROGRAM);

// What only the test machinery brings into a program: its classes (in the symbol table, the type
// information and the meta-object data) and the names of the variables it reads.
const QList<QByteArray> machineryMarks = {"AutomationDriver", "ScriptedGattBackend",
                                          "SCORIVA_AUTOMATION_SOCKET", "SCORIVA_BLUETOOTH_SCRIPT"};

} // namespace

class BuildSettingsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Started with both variables set (the socket's path taken by a plain file, which the driver
    // refuses and says so), and asked to end once it makes its window (the scene graph says so,
    // after the driver and the Bluetooth service are made): it follows the request from its event
    // loop, through its exit sequence.
    void theVariablesAreReadOnlyWithTheMachinery_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("machinery");
        QTest::newRow("without the test machinery") << programWithoutMachinery << false;
        QTest::newRow("with the test machinery") << programWithMachinery << true;
    }

    void theVariablesAreReadOnlyWithTheMachinery()
    {
        QFETCH(QString, program);
        QFETCH(bool, machinery);
        QTemporaryDir home;
        QTemporaryDir runtime;
        QVERIFY(home.isValid() && runtime.isValid());
        QFile::setPermissions(runtime.path(),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QString socketPath = home.filePath(u"automation"_s);
        const QString logPath = home.filePath(u"phone.log"_s);
        for (const QString &path : {socketPath, logPath}) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("MW: 0-0 (0.0)\n");
        }

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        environment.insert(u"HOME"_s, home.path());
        environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtime.path());
        environment.insert(u"SCORIVA_AUTOMATION_SOCKET"_s, socketPath);
        environment.insert(u"SCORIVA_BLUETOOTH_SCRIPT"_s, logPath);
        environment.insert(u"SCORIVA_BLUETOOTH_SCRIPT_INTERVAL_MS"_s, u"600000"_s);
        environment.insert(u"QT_LOGGING_RULES"_s, u"qt.scenegraph.general=true"_s);
        QProcess process;
        process.setProcessEnvironment(environment);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, {});
        QVERIFY(process.waitForStarted(10000));
        QByteArray bytes;
        const auto windowMade = [&] {
            bytes += process.readAll();
            return bytes.contains("qt.scenegraph.general: ");
        };
        QTRY_VERIFY2_WITH_TIMEOUT(windowMade(), bytes.constData(), 60000);
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        QVERIFY(process.waitForFinished(60000));
        const QString output = QString::fromUtf8(bytes + process.readAll());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 qPrintable(output));

        const bool readTheSocket =
            output.contains(u"The automation socket "_s + socketPath + u" could not be opened"_s);
        const bool readTheScript =
            output.contains(u"Bluetooth capture: the recorded message log "_s + logPath);
        QVERIFY2(readTheSocket == machinery, qPrintable(output));
        QVERIFY2(readTheScript == machinery, qPrintable(output));
    }

    void theMachineryIsInTheTestBuildsProgramOnly_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("machinery");
        QTest::newRow("scoriva_dudu without the test machinery") << programWithoutMachinery << false;
        QTest::newRow("scoriva_dudu_bridge") << bridgeProgram << false;
        QTest::newRow("scoriva_dudu with the test machinery") << programWithMachinery << true;
    }

    void theMachineryIsInTheTestBuildsProgramOnly()
    {
        QFETCH(QString, program);
        QFETCH(bool, machinery);
        QFile file(program);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.errorString()));
        const uchar *bytes = file.map(0, file.size());
        QVERIFY(bytes);
        const QByteArrayView content(bytes, file.size());
        for (const QByteArray &mark : machineryMarks)
            QVERIFY2(content.contains(mark) == machinery, mark.constData());
    }
};

QTEST_GUILESS_MAIN(BuildSettingsTest)
#include "build_settings_test.moc"
