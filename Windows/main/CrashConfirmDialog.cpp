/*
 * Shows a modal restart question with its own QApplication and turns the clicked button into an
 * exit-style result, after first checking that there is a desktop to show it on.
 */
#include "Windows/main/CrashConfirmDialog.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>

#include <cstdlib>
#include <string>

int AskToRestartAfterCrash(int argc, char** argv) {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Tests the prefix, so a platform name followed by options matches too.
    const bool offscreen = platform && std::string(platform).rfind("offscreen", 0) == 0;
    const bool desktop = (std::getenv("DISPLAY") && *std::getenv("DISPLAY")) ||
                         (std::getenv("WAYLAND_DISPLAY") && *std::getenv("WAYLAND_DISPLAY"));
    // Must precede the QApplication, whose constructor aborts the process when it cannot reach a
    // display.
    if (offscreen || !desktop) return 1;
    QApplication app(argc, argv);
    QMessageBox box(QMessageBox::Critical, "Application Error",
                    "This application has encountered a serious error and must be restarted to continue.\n\n"
                    "If the problem persists, please contact your administrator for assistance.");
    QPushButton* restart = box.addButton("Restart", QMessageBox::AcceptRole);
    box.setDefaultButton(restart);
    // Settles the size first, since centring uses the box's rectangle.
    box.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        box.move(screen->availableGeometry().center() - box.rect().center());
    box.exec();
    return box.clickedButton() == restart ? 0 : 1;
}
