// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// `setup`: everything a club's box needs, in one go: the sign-in (unless the kept session
// already works for the club), the source of the score, the displays and their look; then
// bridge.conf is written. Only what the options do not say is asked.
#include "bridge/bridge_account.h"
#include "bridge/bridge_command.h"
#include "bridge/bridge_exit.h"
#include "bridge/bridge_settings.h"
#include "bridge/terminal_input.h"
#include "features/club_cloud/data/pcs_pro_companion_repository.h"
#include "features/companion/presentation/display_appearance.h"

#include <QSet>

#include <algorithm>
#include <variant>

using namespace Qt::StringLiterals;

namespace scoriva::bridge {
namespace {

// Names the command in every usage error and in its registration below.
const QString commandName = u"setup"_s;

// What the command line said; unset: to be asked (or kept).
struct SetupOptions
{
    // Empty when --club was not given.
    QString club;
    std::optional<BridgeSource> source;
    std::optional<QString> file;
    std::optional<QString> adapter;
    // In the order given, each id once.
    QStringList displays;
    std::optional<QString> theme;
    std::optional<QString> layout;
    std::optional<QString> scale;
};

// The options, or the problem with them.
std::variant<SetupOptions, QString> parseOptions(const QStringList &args)
{
    // seen holds each option met so far, so every option but --display may appear only once.
    SetupOptions options;
    QSet<QString> seen;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &option = args[i];
        static const QStringList known{u"--club"_s,   u"--source"_s, u"--file"_s,
                                       u"--adapter"_s, u"--display"_s, u"--theme"_s,
                                       u"--layout"_s,  u"--scale"_s};
        // Checked in this order: a known option, then a value after it, then not given twice.
        if (!known.contains(option))
            return u"unknown option "_s + option;
        if (i + 1 >= args.size())
            return option + u" needs a value"_s;
        if (option != u"--display"_s && seen.contains(option))
            return option + u" is given twice"_s;
        seen.insert(option);
        // The value is trimmed, and ++i steps past it so the loop goes on at the next option.
        const QString value = args[++i].trimmed();
        // The option without its dashes, e.g. "--theme" gives "theme", the key settingProblem
        // checks.
        const QString key = option.mid(2);
        // The source is checked against its two names here, not through settingProblem.
        if (option == u"--source"_s) {
            if (value == bridgeSourceName(BridgeSource::pcsPro))
                options.source = BridgeSource::pcsPro;
            else if (value == bridgeSourceName(BridgeSource::playCricketBluetooth))
                options.source = BridgeSource::playCricketBluetooth;
            else
                return u"--source must be play-cricket-bluetooth or pcs-pro"_s;
            continue;
        }
        // Every other value gets the same check as its key in bridge.conf.
        if (const QString problem = settingProblem(key, value); !problem.isEmpty())
            return problem;
        if (option == u"--club"_s)
            options.club = value;
        else if (option == u"--file"_s)
            options.file = value;
        else if (option == u"--adapter"_s)
            options.adapter = value;
        else if (option == u"--display"_s && !options.displays.contains(value))
            options.displays << value;
        else if (option == u"--theme"_s)
            options.theme = value;
        else if (option == u"--layout"_s)
            options.layout = value;
        else if (option == u"--scale"_s)
            options.scale = value;
    }
    // --file implies pcs-pro; it clashes only with an explicit play-cricket-bluetooth, so "--file
    // /srv/x.xml" alone sets the source to pcsPro.
    if (options.file) {
        if (options.source == BridgeSource::playCricketBluetooth)
            return u"--file is only for --source pcs-pro"_s;
        options.source = BridgeSource::pcsPro; // a scoreboard file says where the score is
    }
    return options;
}

// The kept session's club when it may share for it, else a fresh sign-in's.
QCoro::Task<ClubMembership> signedInClub(BridgeAccount &account, Questions &questions,
                                         QString requestedClub, QString configuredClub)
{
    // With a kept session the club is, in order: the requested one; else the configured one if the
    // session may share for it; else the only sharing club; else the one chosen from several. With
    // none of these, a fresh sign-in follows.
    std::optional<ClubMembership> membership;
    if (account.session().signedIn()) {
        const QList<ClubMembership> clubs = account.sharingMemberships();
        if (!requestedClub.isEmpty())
            membership = account.sharingMembership(requestedClub);
        else if (!configuredClub.isEmpty() && account.sharingMembership(configuredClub))
            membership = account.sharingMembership(configuredClub);
        else if (clubs.size() == 1)
            membership = clubs.constFirst();
        else if (clubs.size() > 1) {
            QStringList labels;
            for (const ClubMembership &club : clubs)
                labels << clubLabel(club) + u", "_s + club.role();
            // choice returns an index into labels, which follow the order of clubs.
            membership = clubs.at(questions.choice(
                u"This account may share the score for several clubs. Which one?"_s, labels));
        }
    }
    if (membership) {
        out() << "Signed in as " << account.session().email() << " for " << clubLabel(*membership)
              << ".\n";
        co_return *membership;
    }
    out() << "Sign in with the club's scorer or administrator account.\n";
    out().flush();
    // The requested club is passed on to the sign-in.
    const ClubMembership chosen = co_await account.signIn(questions, requestedClub);
    out() << "Signed in as " << account.session().email() << " for " << clubLabel(chosen)
          << ".\n";
    co_return chosen;
}

// A value of the display's look: the option's, else asked with the current one offered.
QString appearance(Questions &questions, const std::optional<QString> &given, const QString &key,
                   const QString &current, const QStringList &allowed)
{
    // An option's value is taken without asking; parseOptions has already checked it.
    if (given)
        return *given;
    // The question is the key capitalised with its allowed values, e.g. key "theme" with values a
    // and b asks "Theme (a, b)"; the current value is offered, and an answer is checked like the
    // bridge.conf key.
    return questions.textOr(key.at(0).toUpper() + key.mid(1) + u" ("_s + allowed.join(u", "_s) +
                                u')',
                            current, [&key](const QString &answer) {
                                return settingProblem(key, answer);
                            });
}

QCoro::Task<int> setup(QStringList args)
{
    // Bad options end the command with a usage error before bridge.conf is read or anyone signs
    // in.
    const auto parsed = parseOptions(args);
    if (const QString *problem = std::get_if<QString>(&parsed))
        co_return usageError(commandName, *problem);
    const SetupOptions options = std::get<SetupOptions>(parsed);

    const QString path = BridgeConfig::defaultPath();
    const std::optional<BridgeConfig> existing = configIfAny(path);
    // Without bridge.conf a default BridgeConfig supplies the values offered.
    const BridgeConfig current = existing.value_or(BridgeConfig());
    BridgeAccount account(existing);
    co_await account.start();
    Questions questions(out());

    // The configuration is built afresh: only firebase is copied, and the earlier displays are
    // shown as marks in the list, not kept.
    BridgeConfig config;
    config.firebase = current.firebase;
    const ClubMembership membership =
        co_await signedInClub(account, questions, options.club, current.club);
    // The club written is always the one signed in for, which may differ from the configured one.
    config.club = membership.clubId();

    // The source of the score.
    if (options.source) {
        config.source = *options.source;
    } else {
        const QStringList sources{
            u"The Play-Cricket Scorer app, over Bluetooth LE (play-cricket-bluetooth)"_s,
            u"PCS Pro's scoreboard file (pcs-pro)"_s};
        // Answer 0 is play-cricket-bluetooth; any other is pcs-pro.
        config.source = questions.choice(u"Where does the score come from?"_s, sources) == 0
                            ? BridgeSource::playCricketBluetooth
                            : BridgeSource::pcsPro;
    }
    // The file is set only for pcs-pro; with Bluetooth it stays empty.
    if (config.source == BridgeSource::pcsPro) {
        const auto check = [](const QString &answer) { return settingProblem(u"file"_s, answer); };
        const QString question = u"PCS Pro's scoreboard file (a full path the service can see, "
                                 u"such as /srv/pcs-pro/scoreboard.xml)"_s;
        if (options.file)
            config.file = *options.file;
        else if (!current.file.isEmpty())
            config.file = questions.textOr(question, current.file, check);
        else
            config.file = questions.text(question, false, check);
    }
    // The adapter is never asked: the option's value, else the one kept.
    config.adapter = options.adapter.value_or(current.adapter);

    // The displays: the club's, as the cloud lists them.
    const std::unique_ptr<PcsProCompanionRepository> repository =
        account.repository(config.club);
    // The devices and the feed's match id are read once and used for every label and note below.
    const QList<PcsDisplayDevice> devices = co_await repository->devices();
    const QString feed = repository->feedMatchId();
    QList<PcsDisplayDevice> chosen;
    // Every display given by option must be listed by the cloud; one that is not stops the command
    // before bridge.conf is written.
    if (!options.displays.isEmpty()) {
        for (const QString &id : options.displays) {
            const auto found = std::find_if(devices.begin(), devices.end(),
                                            [&id](const PcsDisplayDevice &d) { return d.id == id; });
            if (found == devices.end()) {
                throw CommandFailure(
                    bridge_exit::configurationRefused,
                    u"The display %1 is not one of %2's displays: 'scoriva_dudu_bridge displays' "
                    u"lists them."_s.arg(id, clubLabel(membership)));
            }
            chosen << *found;
        }
    } else if (devices.isEmpty()) {
        out() << clubLabel(membership)
              << " has no displays yet. Pair one, then add it with 'sudo scoriva_dudu_bridge "
                 "displays assign ID'.\n";
    } else {
        QStringList labels;
        for (const PcsDisplayDevice &device : devices) {
            const bool configured =
                std::any_of(current.displays.begin(), current.displays.end(),
                            [&device](const BridgeDisplay &d) { return d.id == device.id; });
            labels << displayLabel(device) + u": "_s +
                          displayStateText(displayState(device, feed)) +
                          (configured ? u" [in bridge.conf]"_s : QString());
        }
        // choices returns indices into labels, which follow the order of devices.
        for (const qsizetype index :
             questions.choices(u"Which displays show the score?"_s, labels))
            chosen << devices.at(index);
    }
    // Every chosen display goes into bridge.conf, even one held by another match; setup itself
    // assigns nothing in the cloud.
    for (const PcsDisplayDevice &device : std::as_const(chosen)) {
        config.displays.append({device.id, device.name});
        if (displayState(device, feed) == DisplayState::heldByAnotherMatch) {
            out() << "Note: " << displayLabel(device)
                  << " is held by another match and is not taken: it shows this club's feed "
                     "once that match releases it. (Release this display from its current "
                     "match first.)\n";
        }
    }

    // How the displays look.
    config.theme = appearance(questions, options.theme, u"theme"_s, current.theme,
                              DisplayAppearance::themes());
    config.layout = appearance(questions, options.layout, u"layout"_s, current.layout,
                               DisplayAppearance::layouts());
    config.scale = appearance(questions, options.scale, u"scale"_s, current.scale,
                              DisplayAppearance::scales());

    // Written only after every question is answered, so a failure or refusal earlier leaves
    // bridge.conf as it was.
    saveConfig(config, path);
    QStringList displays;
    for (const PcsDisplayDevice &device : std::as_const(chosen))
        displays << displayLabel(device);
    // The summary repeats what was written, with the file and adapter shown only when they apply.
    out() << "Wrote " << path << ":\n"
          << "  club: " << clubLabel(membership) << "\n"
          << "  source: " << bridgeSourceName(config.source)
          << (config.source == BridgeSource::pcsPro ? QString(u", file "_s + config.file)
                                                    : QString())
          << (config.adapter.isEmpty() ? QString() : QString(u", adapter "_s + config.adapter))
          << "\n"
          << "  displays: " << (displays.isEmpty() ? u"none"_s : displays.join(u", "_s)) << "\n"
          << "  look: theme " << config.theme << ", layout " << config.layout << ", scale "
          << config.scale << "\n"
          << "Next: " << serviceStartCommand() << "\n";
    out().flush();
    // The repository is disposed only after bridge.conf is written and the summary printed.
    repository->dispose();
    co_return bridge_exit::ok;
}

// Turns any exception from setup, CommandFailure included, into an exit code through
// reportFailure.
QCoro::Task<int> runSetup(QStringList args)
{
    try {
        co_return co_await setup(std::move(args));
    } catch (...) {
        co_return reportFailure(std::current_exception());
    }
}

// Made at static initialisation, so the command is known by its name before main parses the
// command line.
const Registration registration({
    commandName,
    u"[--club ID] [--source play-cricket-bluetooth | --source pcs-pro --file PATH] "
    u"[--adapter hciN] [--display ID]... [--theme T] [--layout L] [--scale S]"_s,
    u"sign in and write bridge.conf, asking only what the options do not say"_s,
    runSetup,
});

} // namespace
} // namespace scoriva::bridge
