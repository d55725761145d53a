// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The controllers of the screens as QML types of Scoriva.App, so that screens can declare
// properties of their own types ("required property PcsProCompanionController controller").
// They are made in C++ only: QML never creates one.
#pragma once

#include "features/score_sources/presentation/bluetooth_message_log.h"
#include "features/self_update/presentation/companion_update_controller.h"
#include "features/companion/presentation/pcs_pro_companion_controller.h"
#include "features/score_sources/presentation/play_cricket_bluetooth_probe.h"
#include "session/lumora_session_controller.h"

#include <QObject>
#include <QtQml/qqml.h>

namespace scoriva::qml {

// The kinds of the companion's status, for the screens to compare with
// ("CompanionStatusKind.Failure").
namespace CompanionStatusKindForeign {
// Q_NAMESPACE with QML_FOREIGN_NAMESPACE exposes the values of scoriva::CompanionStatusKind under
// the QML name CompanionStatusKind, so screens write "CompanionStatusKind.Failure". The namespace
// holds nothing else.
Q_NAMESPACE
QML_FOREIGN_NAMESPACE(scoriva::CompanionStatusKind)
QML_NAMED_ELEMENT(CompanionStatusKind)
} // namespace CompanionStatusKindForeign

// Each Foreign struct below is a gadget that only carries registration macros. QML_FOREIGN names
// the C++ class to register, QML_NAMED_ELEMENT gives the name the screens use, and QML_UNCREATABLE
// gives the text QML reports when a screen tries to create one.
struct PcsProCompanionControllerForeign
{
    Q_GADGET
    QML_FOREIGN(scoriva::PcsProCompanionController)
    QML_NAMED_ELEMENT(PcsProCompanionController)
    QML_UNCREATABLE("made by the home screen")
};

// This entry and the next four register types that the screens only reach as values read from the
// companion controller.
struct ScoreboardFileSourceForeign
{
    Q_GADGET
    QML_FOREIGN(scoriva::ScoreboardFileSource)
    QML_NAMED_ELEMENT(ScoreboardFileSource)
    QML_UNCREATABLE("part of the companion controller")
};

struct ScoreSourceSelectionForeign
{
    Q_GADGET
    QML_FOREIGN(scoriva::ScoreSourceSelection)
    QML_NAMED_ELEMENT(ScoreSourceSelection)
    QML_UNCREATABLE("part of the companion controller")
};

struct FeedPublisherForeign
{
    Q_GADGET
    QML_FOREIGN(scoriva::FeedPublisher)
    QML_NAMED_ELEMENT(FeedPublisher)
    QML_UNCREATABLE("part of the companion controller")
};

struct CompanionDisplaysForeign
{
    Q_GADGET
    QML_FOREIGN(scoriva::CompanionDisplays)
    QML_NAMED_ELEMENT(CompanionDisplays)
    QML_UNCREATABLE("part of the companion controller")
};

struct DisplayAppearanceForeign
{
    Q_GADGET
    QML_FOREIGN(scoriva::DisplayAppearance)
    QML_NAMED_ELEMENT(DisplayAppearance)
    QML_UNCREATABLE("part of the companion controller")
};

// The probe is reached through the home state's `bluetoothProbe`, and that property returns the
// companion controller's probe.
struct PlayCricketBluetoothProbeForeign
{
    Q_GADGET
    QML_FOREIGN(scoriva::PlayCricketBluetoothProbe)
    QML_NAMED_ELEMENT(PlayCricketBluetoothProbe)
    QML_UNCREATABLE("made by the home screen")
};

// Screens may type properties with the log, but they cannot create one.
struct BluetoothMessageLogForeign
{
    Q_GADGET
    QML_FOREIGN(scoriva::BluetoothMessageLog)
    QML_NAMED_ELEMENT(BluetoothMessageLog)
    QML_UNCREATABLE("owned by the Bluetooth capture probe")
};

struct CompanionUpdateControllerForeign
{
    Q_GADGET
    QML_FOREIGN(scoriva::CompanionUpdateController)
    QML_NAMED_ELEMENT(CompanionUpdateController)
    QML_UNCREATABLE("made by the home screen")
};

// The session comes from CompanionServices' `session` property. Registering it lets screens
// declare a property of its type.
struct LumoraSessionControllerForeign
{
    Q_GADGET
    QML_FOREIGN(scoriva::LumoraSessionController)
    QML_NAMED_ELEMENT(LumoraSessionController)
    QML_UNCREATABLE("made by the application shell")
};

} // namespace scoriva::qml
