// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What the setting-up commands share: their failures (a line and an exit status), bridge.conf
// read when it is there and judged one value at a time by the file's own rules, the club's
// displays in the words the commands print, and the next step for the service.
#pragma once

#include "bridge/bridge_config.h"
#include "core/errors.h"
#include "features/club_cloud/domain/pcs_display_device.h"

#include <QString>

#include <exception>
#include <optional>

namespace scoriva::bridge {

// A command ends with these lines on standard error and this exit status (bridge_exit.h).
class CommandFailure : public ScorivaError
{
public:
    CommandFailure(int status, QString message) : _status(status), _message(std::move(message)) {}
    [[nodiscard]] int status() const { return _status; }
    [[nodiscard]] const QString &message() const { return _message; }
    [[nodiscard]] QString description() const override { return _message; }

private:
    int _status;
    QString _message;
};

// Prints a command's failure to standard error and returns its exit status: a CommandFailure's
// own, usage for an answer that was not accepted, failure for anything else.
[[nodiscard]] int reportFailure(std::exception_ptr failure);

// bridge.conf at `path`, or nullopt when there is none. A file that is there but refused fails
// with CommandFailure (configurationRefused) naming the line.
[[nodiscard]] std::optional<BridgeConfig> configIfAny(const QString &path);

// Writes the configuration (making its folder when missing). A value the file's reader would
// refuse fails with CommandFailure (configurationRefused), writing nothing.
void saveConfig(const BridgeConfig &config, const QString &path);

// Why bridge.conf would refuse `value` for `key` (one of club, file, adapter, display, theme,
// layout, scale), in the reader's words; the empty text when it takes it as given.
[[nodiscard]] QString settingProblem(const QString &key, const QString &value);

// Where a display is, seen from this club's feed.
enum class DisplayState { free, showingFeed, heldByAnotherMatch };
[[nodiscard]] DisplayState displayState(const PcsDisplayDevice &device, const QString &feedMatchId);
// "free", "showing this club's feed", "held by another match".
[[nodiscard]] QString displayStateText(DisplayState state);
// "Pavilion scoreboard (display-pavilion)"
[[nodiscard]] QString displayLabel(const PcsDisplayDevice &device);

// The command that makes the service take the configuration: a restart, or enable --now while
// the service is not enabled yet.
[[nodiscard]] QString serviceStartCommand();

} // namespace scoriva::bridge
