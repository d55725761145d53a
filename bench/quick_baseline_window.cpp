// SPDX-License-Identifier: LicenseRef-Brenvoll-Proprietary
// The baseline the program's running cost is held against: a minimal Qt Quick window in the
// Material style with eight cards whose texts change once a second, on the software scene graph.
// companion_program_bench starts it and measures it the same way as the program.
//
//     quick_baseline_window [--hide-after MS]
//
// Prints "shown" after the first frame, and "hidden" once the window has been hidden (as the
// program hides its window to the tray).
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <utility>

namespace {

const QByteArray scene = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

ApplicationWindow {
    width: 800; height: 720; visible: true
    title: "Qt Quick baseline"
    Material.theme: Material.Light
    property int tick: 0
    Timer { interval: 1000; running: true; repeat: true; onTriggered: tick++ }
    ScrollView {
        id: view
        anchors.fill: parent
        ColumnLayout {
            width: view.availableWidth
            spacing: 12
            Repeater {
                model: 8
                Pane {
                    Layout.fillWidth: true
                    Layout.leftMargin: 16; Layout.rightMargin: 16
                    Material.elevation: 2
                    ColumnLayout {
                        anchors.fill: parent
                        Label { text: "Card " + (index + 1); font.pixelSize: 18; font.bold: true }
                        Label { text: "Updated " + tick + " times, " + (tick * (index + 3)) % 97 + " runs" }
                        ProgressBar { Layout.fillWidth: true; value: ((tick + index) % 10) / 10 }
                    }
                }
            }
        }
    }
}
)";

} // namespace

int main(int argc, char **argv)
{
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication application(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(scene);
    if (engine.rootObjects().isEmpty())
        return 1;
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    if (!window)
        return 1;

    int hideAfterMs = -1;
    const QStringList arguments = application.arguments();
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--hide-after")); at >= 0)
        hideAfterMs = arguments.value(at + 1).toInt();

    QObject::connect(
        window, &QQuickWindow::frameSwapped, &application,
        [] {
            static bool told = false;
            if (!std::exchange(told, true)) {
                std::printf("shown\n");
                std::fflush(stdout);
            }
        },
        Qt::QueuedConnection);
    if (hideAfterMs >= 0) {
        QTimer::singleShot(hideAfterMs, window, [window] {
            window->hide();
            std::printf("hidden\n");
            std::fflush(stdout);
        });
    }
    return application.exec();
}
