// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The scoreboard display page of the local cloud: /display/{displayId} shows what the paired
// display with that id would show, following its records and the live feed they point at over
// the database's event streams. The page is self-contained (inline style and script, pictures
// only from data URLs) and forbids itself every other source.
#pragma once

#include <QByteArray>

namespace scoriva::emulator {

class HttpServer;

// Adds the route /display/{displayId} to the server.
void addDisplayPages(HttpServer &http);

// The page as served (the same for every display: the script reads the id from the address).
[[nodiscard]] QByteArray displayPageHtml();

// The page's script that works out what a display shows (DisplayLogic), for tests.
[[nodiscard]] QByteArray displayLogicScript();

} // namespace scoriva::emulator
