// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// What a home screen builds its controllers with, beyond the session, the start-at-login
// registration and the Bluetooth capture (all held by the screens' services). The program
// leaves all of it empty (its preference store, real timers, the build's update channel, PCS
// Pro's own scoreboard file); tests point it at temporary folders and local servers.
#pragma once

#include "features/self_update/presentation/companion_update_controller.h"
#include "features/companion/presentation/pcs_pro_companion_controller.h"

#include <QString>

#include <functional>

namespace scoriva {

struct CompanionHomeOptions
{
    // The companion controller's options; none: the default preference store and timers with the
    // services' start-at-login registration.
    std::function<PcsProCompanionOptions()> companion;
    // The update controller's options; none: the build's update channel.
    std::function<CompanionUpdateOptions()> update;
    // The PCS Pro scoreboard file; empty: where PCS Pro writes it.
    QString scoreboardFilePath;
};

} // namespace scoriva
