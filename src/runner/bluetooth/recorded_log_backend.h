// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// A recorded message log played in place of the radio, and the choice of GATT server by the
// environment; test machinery, built only with SCORIVA_TEST_MACHINERY (scoriva_bluetooth_script).
//
// By default the GATT server is the platform's (gatt_backend_factory.h). The environment variable
// SCORIVA_BLUETOOTH_SCRIPT names a recorded message log instead (one payload a line, oldest first,
// as "Copy log" writes it): the scripted backend then plays it as if Play-Cricket Scorer wrote it,
// one payload every SCORIVA_BLUETOOTH_SCRIPT_INTERVAL_MS milliseconds (2000 when unset), for a
// demonstration without a radio.
#pragma once

#include "gatt_server_backend.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace scoriva::bluetooth {

inline constexpr const char *scriptVariable = "SCORIVA_BLUETOOTH_SCRIPT";
inline constexpr const char *scriptIntervalVariable = "SCORIVA_BLUETOOTH_SCRIPT_INTERVAL_MS";
inline constexpr std::chrono::milliseconds defaultScriptInterval{2000};

// The payloads of a recorded message log, oldest first, as bytes: lines split at line feeds, a
// carriage return before a line feed dropped, no empty last line from a final line feed.
// nullopt with `error` set when the file cannot be read.
[[nodiscard]] std::optional<QList<QByteArray>> readRecordedLog(const QString &path, QString *error);

// The scripted backend playing the log at `path`; nullptr with `error` set when it cannot be read.
[[nodiscard]] std::unique_ptr<GattServerBackend>
createRecordedLogBackend(const QString &path, std::chrono::milliseconds interval, QString *error);

// The backend the environment asks for (see above). `description` says which one was chosen;
// nullptr with `error` set when the script cannot be read, nullptr alone when the platform has
// no GATT server.
[[nodiscard]] std::unique_ptr<GattServerBackend> createBackendFromEnvironment(QString *description,
                                                                              QString *error);

} // namespace scoriva::bluetooth
