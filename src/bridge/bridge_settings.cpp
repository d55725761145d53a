// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
#include "bridge/bridge_settings.h"

#include "bridge/bridge_command.h"
#include "bridge/bridge_exit.h"
#include "bridge/terminal_input.h"
#include "core/auth/credential_store.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace scoriva::bridge {

// Rethrows the captured exception so the handlers can sort it by type; they are tried in order,
// and an exception of none of these types is not caught here and leaves the function.
int reportFailure(std::exception_ptr failure)
{
    // Only a CommandFailure or an AnswerError changes this, so a credential-store error or any
    // other std::exception ends with the general failure status.
    int status = bridge_exit::failure;
    QString text;
    try {
        std::rethrow_exception(failure);
    } catch (const CommandFailure &error) {
        status = error.status();
        text = error.message();
    } catch (const AnswerError &error) {
        status = bridge_exit::usage;
        text = error.message();
    } catch (const CredentialStoreError &error) {
        text = error.message();
    } catch (const std::exception &error) {
        text = failureStatusText(error);
    }
    // Standard output is flushed before the message goes to standard error, so that what the
    // command already printed comes ahead of its failure when both reach one terminal.
    out().flush();
    err() << text << "\n";
    err().flush();
    return status;
}

std::optional<BridgeConfig> configIfAny(const QString &path)
{
    // A missing file is not an error: the caller gets nullopt, not an exception.
    if (!QFileInfo(path).exists())
        return std::nullopt;
    try {
        return BridgeConfig::load(path);
    } catch (const ScorivaError &error) {
        // The reader's own text, which names the refused line, is kept and followed by the way
        // out: correct the file, or remove it and run setup again.
        throw CommandFailure(bridge_exit::configurationRefused,
                             failureStatusText(error) + u"\nCorrect "_s + path +
                                 u", or remove it and run 'sudo scoriva_dudu_bridge setup'."_s);
    }
}

void saveConfig(const BridgeConfig &config, const QString &path)
{
    // The folder of the file, made absolute even for a relative path; mkpath also succeeds when
    // the folder is already there.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        throw CommandFailure(bridge_exit::failure,
                             u"Cannot make the folder %1 for bridge.conf."_s.arg(folder));
    }
    try {
        // The file holds no secret: it stays readable by all (0644), as its folder is, so that
        // the service's user reads it.
        config.save(path);
    } catch (const FormatError &error) {
        // The writer's refusal of a value is reported with configurationRefused, the status also
        // used for a file that cannot be read.
        throw CommandFailure(bridge_exit::configurationRefused, error.message());
    }
}

QString settingProblem(const QString &key, const QString &value)
{
    // A line break would make a second line, a trailing comment would cut the value: the
    // file could not say it as it is.
    for (const QChar c : value) {
        // Refuses C0 control characters (tab included), DEL, and the Unicode line and paragraph
        // separators.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'\u2028' || c == u'\u2029')
            return u"\"%1\" must be one line of text"_s.arg(key);
    }
    // The smallest file the reader takes, with the value.
    QString text;
    // The probe adds a club line unless club is the key being judged, and picks the source that
    // goes with the key; for adapter "hci1" the text is "club = club", "source =
    // play-cricket-bluetooth", "adapter = hci1".
    if (key != u"club"_s)
        text += u"club = club\n"_s;
    text += key == u"file"_s ? u"source = pcs-pro\n"_s : u"source = play-cricket-bluetooth\n"_s;
    text += key + u" = "_s + value + u'\n';
    BridgeConfig read;
    try {
        read = BridgeConfig::parse(text.toUtf8(), u"bridge.conf"_s);
    } catch (const FormatError &error) {
        // "bridge.conf line 3: …": the line is one of this probe's own.
        const QString message = error.message();
        const qsizetype colon = message.indexOf(u": "_s);
        return colon < 0 ? message : message.mid(colon + 2);
    }
    // A key not in this list leaves this empty, so for such a key only the empty value passes the
    // comparison below.
    QString taken;
    if (key == u"club"_s)
        taken = read.club;
    else if (key == u"file"_s)
        taken = read.file;
    else if (key == u"adapter"_s)
        taken = read.adapter;
    else if (key == u"display"_s)
        taken = read.displays.isEmpty() ? QString() : read.displays.constFirst().id;
    else if (key == u"theme"_s)
        taken = read.theme;
    else if (key == u"layout"_s)
        taken = read.layout;
    else if (key == u"scale"_s)
        taken = read.scale;
    // A value the reader accepts but reads back differently from how it was given is still
    // refused.
    if (taken != value)
        return u"\"%1\" cannot be \"%2\""_s.arg(key, value);
    return QString();
}

DisplayState displayState(const PcsDisplayDevice &device, const QString &feedMatchId)
{
    // An empty match id means free whatever the feed's id is; when the feed's id is empty, any
    // held display counts as another match's.
    if (device.currentMatchId.isEmpty())
        return DisplayState::free;
    return device.currentMatchId == feedMatchId ? DisplayState::showingFeed
                                                : DisplayState::heldByAnotherMatch;
}

QString displayStateText(DisplayState state)
{
    switch (state) {
    case DisplayState::showingFeed:
        return u"showing this club's feed"_s;
    case DisplayState::heldByAnotherMatch:
        return u"held by another match"_s;
    case DisplayState::free:
        break;
    }
    // Reached for free and for any value outside the listed enumerators.
    return u"free"_s;
}

QString displayLabel(const PcsDisplayDevice &device)
{
    // When the name is just the id, the id alone is shown rather than "x (x)".
    return device.name == device.id ? device.id : device.name + u" ("_s + device.id + u')';
}

QString serviceStartCommand()
{
    // What `systemctl enable` makes for the unit's WantedBy=multi-user.target.
    const bool enabled = QFileInfo::exists(
        u"/etc/systemd/system/multi-user.target.wants/scoriva-dudu-bridge.service"_s);
    return enabled ? u"sudo systemctl restart scoriva-dudu-bridge"_s
                   : u"sudo systemctl enable --now scoriva-dudu-bridge"_s;
}

} // namespace scoriva::bridge
