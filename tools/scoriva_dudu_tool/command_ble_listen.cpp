// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// ble-listen [--script FILE [--interval MS]]: runs the Bluetooth scoreboard service as the program
// does (the receiver as the capture probe's Bluetooth capture) and prints each status, each
// payload and each new snapshot as they come: the field test with a real phone. It runs until
// interrupted (Ctrl+C or SIGTERM, in every state); with --script (a build with the test machinery
// only) it plays a recorded message log instead of using the radio and ends once the service
// listened and the whole log (which may be empty) has arrived. A start that fails for good before
// the service ever listened (nothing more can come) ends it too; an error the service waits out
// (Bluetooth not running yet, no adapter, Bluetooth switched off) does not: listening begins when
// the service gets there.
#include "tool_command.h"

#include "bluetooth_scoreboard_receiver.h"
#include "gatt_backend_factory.h"
#ifdef SCORIVA_TEST_MACHINERY
#include "recorded_log_backend.h"
#endif

#include "core/errors.h"
#include "features/score_sources/presentation/play_cricket_bluetooth_probe.h"

#include <QCoroSignal>
#include <QDateTime>
#include <QObject>

#ifdef Q_OS_UNIX
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace scoriva::tool {
namespace {

QCoro::Task<int> runBleListen(QStringList args);

const Registration registration({
    u"ble-listen"_s,
#ifdef SCORIVA_TEST_MACHINERY
    u"[--script FILE [--interval MS]]"_s,
#else
    QString(),
#endif
    u"run the Bluetooth scoreboard service; print statuses, payloads and scores as they come"_s,
    runBleListen,
});

// A payload on one line: control characters and backslashes escaped.
QString printable(const QString &payload)
{
    QString text;
    for (const QChar c : payload) {
        if (c == u'\\')
            text += u"\\\\"_s;
        else if (c == u'\n')
            text += u"\\n"_s;
        else if (c == u'\r')
            text += u"\\r"_s;
        else if (c == u'\t')
            text += u"\\t"_s;
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            text += u"\\x"_s + QString::number(c.unicode(), 16).rightJustified(2, u'0');
        else
            text += c;
    }
    return text;
}

QString now()
{
    return QDateTime::currentDateTime().toString(u"HH:mm:ss.zzz"_s);
}

// Prints what the probe sees and decides when listening ends.
class ListenPrinter : public QObject
{
    Q_OBJECT

public:
    ListenPrinter(PlayCricketBluetoothProbe &probe, const BluetoothScoreboardReceiver &receiver,
                  qsizetype expectedPayloads)
        : _probe(probe), _receiver(receiver), _expectedPayloads(expectedPayloads)
    {
        connect(&probe, &PlayCricketBluetoothProbe::changed, this, &ListenPrinter::onChanged);
        connect(probe.log(), &QAbstractItemModel::rowsInserted, this, &ListenPrinter::onMessage);
    }

    // Ends the listening with `code`; the first call counts. It may come before anybody waits
    // for `finished`, so the end is also kept (isFinished, code).
    void finish(int code)
    {
        if (_finished)
            return;
        _finished = true;
        _code = code;
        Q_EMIT finished(code);
    }

    [[nodiscard]] bool isFinished() const { return _finished; }
    [[nodiscard]] int code() const { return _code; }

Q_SIGNALS:
    void finished(int code);

private:
    void onMessage()
    {
        const BluetoothScoreboardMessage &message = _probe.log()->at(0);
        out() << message.receivedAt().toString(u"HH:mm:ss.zzz"_s) << "  data " << printable(message.payload())
              << "\n";
        out().flush();
        ++_received;
    }

    void onChanged()
    {
        if (_probe.status() != _status || _probe.detail() != _detail) {
            _status = _probe.status();
            _detail = _probe.detail();
            out() << now() << "  status " << _status << ": " << _detail << "\n";
            out().flush();
            if (_probe.listening())
                _listened = true;
        }
        const PcsScoreSnapshotPtr snapshot = _probe.snapshot();
        const QString signature = snapshot ? snapshot->signature() : QString();
        if (signature != _signature) {
            _signature = signature;
            if (snapshot)
                out() << now() << "  snapshot " << QString::fromUtf8(snapshot->toJsonText()) << "\n";
            else
                out() << now() << "  snapshot incomplete\n";
            out().flush();
        }
        // A start that failed for good before the service ever listened ends the test: nothing
        // more comes. Any other error is waited out: the service reports again when what it
        // misses is there.
        if (_probe.state().status == BluetoothCaptureStatus::Error && !_listened &&
            _receiver.startFailed())
            finish(Failure);
        if (_listened && _expectedPayloads >= 0 && _received >= _expectedPayloads)
            finish(Success);
    }

    PlayCricketBluetoothProbe &_probe;
    const BluetoothScoreboardReceiver &_receiver;
    qsizetype _expectedPayloads;
    qsizetype _received = 0;
    QString _status;
    QString _detail;
    QString _signature;
    bool _listened = false;
    bool _finished = false;
    int _code = Success;
};

#ifdef Q_OS_UNIX
int signalSockets[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    (void)!::write(signalSockets[1], &byte, 1);
}
#endif

QCoro::Task<int> runBleListen(QStringList args)
{
    std::unique_ptr<bluetooth::GattServerBackend> backend;
    qsizetype expectedPayloads = -1;
#ifdef SCORIVA_TEST_MACHINERY
    QString script;
    int intervalMs = int(bluetooth::defaultScriptInterval.count());
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &arg = args.at(i);
        if (arg == u"--script" && i + 1 < args.size()) {
            script = args.at(++i);
        } else if (arg == u"--interval" && i + 1 < args.size()) {
            bool ok = false;
            intervalMs = args.at(++i).toInt(&ok);
            if (!ok || intervalMs < 0)
                co_return usageError(u"ble-listen"_s, u"--interval takes milliseconds"_s);
        } else {
            co_return usageError(u"ble-listen"_s, u"unknown argument "_s + arg);
        }
    }
    if (!script.isEmpty()) {
        QString error;
        const auto lines = bluetooth::readRecordedLog(script, &error);
        if (!lines) {
            err() << error << "\n";
            err().flush();
            co_return Failure;
        }
        expectedPayloads = lines->size();
        backend = bluetooth::createRecordedLogBackend(script, std::chrono::milliseconds(intervalMs),
                                                      &error);
    } else {
        backend = bluetooth::createPlatformBackend();
    }
#else
    // Without the test machinery the radio is the only source: ble-listen takes no arguments.
    if (!args.isEmpty())
        co_return usageError(u"ble-listen"_s, u"unknown argument "_s + args.constFirst());
    backend = bluetooth::createPlatformBackend();
#endif
    if (!backend) {
        err() << "This system has no Bluetooth LE peripheral support the program can use.\n";
        err().flush();
        co_return Failure;
    }

    BluetoothScoreboardReceiver receiver(std::move(backend));
    PlayCricketBluetoothProbe probe(&receiver);
    ListenPrinter printer(probe, receiver, expectedPayloads);

#ifdef Q_OS_UNIX
    std::unique_ptr<QSocketNotifier> interruption;
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) == 0) {
        interruption = std::make_unique<QSocketNotifier>(signalSockets[0], QSocketNotifier::Read);
        QObject::connect(interruption.get(), &QSocketNotifier::activated, &printer, [&printer] {
            char byte = 0;
            (void)!::read(signalSockets[0], &byte, 1);
            printer.finish(Success);
        });
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGINT, &action, nullptr);
        ::sigaction(SIGTERM, &action, nullptr);
    }
#endif

    int code = Success;
    try {
        co_await probe.initialize();
        if (!printer.isFinished())
            co_await probe.start();
        // The end may already have come (an interruption, a failed start, an empty log): only
        // an end still to come is waited for. Nothing runs between the check and the wait.
        if (!printer.isFinished())
            co_await qCoro(&printer, &ListenPrinter::finished);
        code = printer.code();
        co_await probe.stop();
    } catch (const std::exception &failure) {
        err() << failureStatusText(failure) << "\n";
        code = Failure;
    }
    probe.dispose();
    out().flush();
    err().flush();
#ifdef Q_OS_UNIX
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    interruption.reset();
    ::close(signalSockets[0]);
    ::close(signalSockets[1]);
#endif
    co_return code;
}

} // namespace
} // namespace scoriva::tool

#include "command_ble_listen.moc"
