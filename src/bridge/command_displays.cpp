// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// `displays`: the club's displays as the cloud lists them, and the feed put on one of them
// (`assign`) or taken off it (`release`), with bridge.conf's list of displays kept in step.
#include "bridge/bridge_account.h"
#include "bridge/bridge_command.h"
#include "bridge/bridge_exit.h"
#include "bridge/bridge_settings.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"

using namespace Qt::StringLiterals;

namespace scoriva::bridge {
namespace {

// Names the command in every usage error and in its registration below.
const QString commandName = u"displays"_s;
// Printed at the end of every assign and release, whether or not bridge.conf was changed.
const QString restartAdvice = u"The running service picks the change up at its next start: "
                              u"sudo systemctl restart scoriva-dudu-bridge"_s;

// Matches on the id alone; a display's name in bridge.conf plays no part.
bool isConfigured(const BridgeConfig &config, const QString &id)
{
    return std::any_of(config.displays.begin(), config.displays.end(),
                       [&id](const BridgeDisplay &display) { return display.id == id; });
}

// Prints one aligned row per display the cloud lists, marking those in bridge.conf with "*", then
// the configured ones the cloud no longer lists, unaligned.
void printList(const QList<PcsDisplayDevice> &devices, const QString &feed,
               const BridgeConfig &config, const ClubMembership &membership)
{
    // Only when both lists are empty: a club the cloud lists no displays for, but with displays
    // left in bridge.conf, still gets the stale entries shown.
    if (devices.isEmpty() && config.displays.isEmpty()) {
        out() << clubLabel(membership) << " has no displays yet.\n";
        return;
    }
    out() << "Displays of " << clubLabel(membership) << " (* in bridge.conf):\n";
    // The widths are those of the longest name and id, so leftJustified pads every row to the same
    // columns; with names "Pavilion" and "Nets" the width is 8 and "Nets" gets four spaces.
    qsizetype nameWidth = 0;
    qsizetype idWidth = 0;
    for (const PcsDisplayDevice &device : devices) {
        nameWidth = std::max(nameWidth, device.name.size());
        idWidth = std::max(idWidth, device.id.size());
    }
    for (const PcsDisplayDevice &device : devices) {
        out() << (isConfigured(config, device.id) ? "* " : "  ")
              << device.name.leftJustified(nameWidth) << "  " << device.id.leftJustified(idWidth)
              << "  " << displayStateText(displayState(device, feed)) << "\n";
    }
    // Configured displays the cloud no longer lists for the club.
    for (const BridgeDisplay &display : config.displays) {
        // A configured display counts as listed only when some cloud device has the same id.
        const bool listed =
            std::any_of(devices.begin(), devices.end(),
                        [&display](const PcsDisplayDevice &d) { return d.id == display.id; });
        if (!listed) {
            out() << "* " << (display.name.isEmpty() ? display.id : display.name) << "  "
                  << display.id << "  not one of the club's displays\n";
        }
    }
}

// Checks the arguments before anything is read or anyone is signed in, so a usage error costs no
// network call.
QCoro::Task<int> displays(QStringList args)
{
    // With no arguments the action is list; takeFirst removes the action, so afterwards args holds
    // only the display id.
    const QString action = args.isEmpty() ? u"list"_s : args.takeFirst();
    if (action == u"list"_s) {
        if (!args.isEmpty())
            co_return usageError(commandName, u"list takes no arguments"_s);
    } else if (action == u"assign"_s || action == u"release"_s) {
        if (args.size() != 1)
            co_return usageError(commandName, action + u" takes one display id"_s);
        // The id must pass the same check as a display value in bridge.conf.
        if (const QString problem = settingProblem(u"display"_s, args.first());
            !problem.isEmpty())
            co_return usageError(commandName, problem);
    } else {
        co_return usageError(commandName, u"unknown action "_s + action);
    }

    const QString path = BridgeConfig::defaultPath();
    std::optional<BridgeConfig> config = configIfAny(path);
    // Without bridge.conf there is no club to act for, so the command stops with
    // configurationRefused.
    if (!config) {
        throw CommandFailure(bridge_exit::configurationRefused,
                             u"No club is configured (%1 is missing): run 'sudo "
                             u"scoriva_dudu_bridge setup'"_s.arg(path));
    }
    // The account is built from bridge.conf; the membership for its club supplies the labels
    // printed below.
    BridgeAccount account(config);
    co_await account.start();
    const ClubMembership membership = account.requireSession(config->club);
    const std::unique_ptr<PcsProCompanionRepository> repository =
        account.repository(config->club);
    // The devices and the feed's match id are read once; the listing and every check below use
    // this one snapshot.
    const QList<PcsDisplayDevice> devices = co_await repository->devices();
    const QString feed = repository->feedMatchId();

    if (action == u"list"_s) {
        printList(devices, feed, *config, membership);
        out().flush();
        // The repository is disposed before each successful return, here and at the end.
        repository->dispose();
        co_return bridge_exit::ok;
    }

    const QString id = args.first();
    // nullopt when the cloud does not list the id for the club.
    const auto found = std::find_if(devices.begin(), devices.end(),
                                    [&id](const PcsDisplayDevice &d) { return d.id == id; });
    const std::optional<PcsDisplayDevice> device =
        found == devices.end() ? std::nullopt : std::optional<PcsDisplayDevice>(*found);

    if (action == u"assign"_s) {
        // Only assign insists the cloud lists the display; release goes on without it, so a stale
        // bridge.conf entry can still be removed.
        if (!device) {
            throw CommandFailure(bridge_exit::failure,
                                 u"The display %1 is not one of %2's displays: 'scoriva_dudu_bridge "
                                 u"displays' lists them."_s.arg(id, clubLabel(membership)));
        }
        co_await repository->syncClock();
        try {
            // The second argument is false here and true in release; a refusal becomes a failure
            // exit naming the display.
            co_await repository->assign(id, false);
        } catch (const StateError &refused) {
            throw CommandFailure(bridge_exit::failure,
                                 u"Cannot assign %1: %2"_s.arg(displayLabel(*device),
                                                               refused.message()));
        }
        out() << displayLabel(*device) << " now shows this club's feed.\n";
        // Appended only when missing, with the cloud's name, so bridge.conf never lists an id
        // twice.
        if (!isConfigured(*config, id)) {
            config->displays.append({id, device->name});
            saveConfig(*config, path);
            out() << "Added it to " << path << ".\n";
        }
    } else {
        // The cloud is asked only when the display shows this club's feed; one idle or held by
        // another match is left untouched.
        if (device && displayState(*device, feed) == DisplayState::showingFeed) {
            co_await repository->syncClock();
            try {
                co_await repository->assign(id, true);
                out() << displayLabel(*device) << " no longer shows this club's feed.\n";
            } catch (const StateError &refused) {
                // Somebody else's meanwhile: left alone.
                out() << displayLabel(*device) << ": " << refused.message() << "\n";
            }
        } else {
            out() << (device ? displayLabel(*device) : id) << " is not showing this club's feed.\n";
        }
        // Removed from bridge.conf whether or not the cloud was asked, and even when it refused.
        if (isConfigured(*config, id)) {
            config->displays.removeIf([&id](const BridgeDisplay &d) { return d.id == id; });
            saveConfig(*config, path);
            out() << "Removed it from " << path << ".\n";
        }
    }
    out() << restartAdvice << "\n";
    out().flush();
    repository->dispose();
    co_return bridge_exit::ok;
}

// Turns any exception from displays, CommandFailure included, into an exit code through
// reportFailure.
QCoro::Task<int> runDisplays(QStringList args)
{
    try {
        co_return co_await displays(std::move(args));
    } catch (...) {
        co_return reportFailure(std::current_exception());
    }
}

// Made at static initialisation, so the command is known by its name before main parses the
// command line.
const Registration registration({
    commandName,
    u"[list] | assign ID | release ID"_s,
    u"the club's displays; put this club's feed on one (assign) or take it off (release)"_s,
    runDisplays,
});

} // namespace
} // namespace scoriva::bridge
