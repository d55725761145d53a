// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "recorded_log_backend.h"

#include "gatt_backend_factory.h"
#include "scripted_gatt_backend.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace scoriva::bluetooth {

// Splits the file into lines, drops the empty entry a final newline leaves and strips a trailing
// CR from each line, so "a\r\nb\n" gives ["a", "b"]. On failure, error must point somewhere.
std::optional<QList<QByteArray>> readRecordedLog(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = u"Cannot read "_s + path + u": "_s + file.errorString();
        return std::nullopt;
    }
    // Reading can still fail after a successful open, hence the second check.
    const QByteArray content = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        *error = u"Cannot read "_s + path + u": "_s + file.errorString();
        return std::nullopt;
    }
    QList<QByteArray> lines = content.split('\n');
    if (content.endsWith('\n'))
        lines.removeLast();
    for (QByteArray &line : lines) {
        if (line.endsWith('\r'))
            line.chop(1);
    }
    // Splitting an empty array yields one empty line; an empty file must give none.
    if (content.isEmpty())
        lines.clear();
    return lines;
}

std::unique_ptr<GattServerBackend>
createRecordedLogBackend(const QString &path, std::chrono::milliseconds interval, QString *error)
{
    const auto lines = readRecordedLog(path, error);
    if (!lines)
        return nullptr;
    GattScript script;
    script.interval = interval;
    for (const QByteArray &line : *lines)
        script.recordedLog.emplace_back(line.constData(), std::size_t(line.size()));
    return std::make_unique<ScriptedGattBackend>(std::move(script));
}

std::unique_ptr<GattServerBackend> createBackendFromEnvironment(QString *description,
                                                                QString *error)
{
    const QString script = qEnvironmentVariable(scriptVariable);
    // Without a script, the platform backend with its default adapter is used.
    if (script.isEmpty()) {
        auto backend = createPlatformBackend();
        *description = backend ? u"the platform's Bluetooth"_s : u"no Bluetooth"_s;
        return backend;
    }
    bool ok = false;
    const int milliseconds = qEnvironmentVariableIntValue(scriptIntervalVariable, &ok);
    // A value that is missing, unparsable or negative falls back to the default. For example,
    // "250" gives 250 ms, while "-5" or "abc" give defaultScriptInterval.
    const auto interval = ok && milliseconds >= 0 ? std::chrono::milliseconds(milliseconds)
                                                  : defaultScriptInterval;
    *description = u"the recorded message log "_s + script;
    return createRecordedLogBackend(script, interval, error);
}

} // namespace scoriva::bluetooth
