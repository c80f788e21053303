#pragma once
// Keyboard shortcuts that several windows share: one process-wide action each, added to every
// window that offers it, so the same keys do the same thing wherever the user is.
#include <functional>

#include "Tools/DesignPatterns/RegisteredHooks.h"

class QAction;
class QWidget;

struct ShortcutHooks : RegisteredHooks<ShortcutHooks> {
    // Qt thread: opens the audio/video set-up window, or brings it to the front.
    std::function<void()> openAVSetup;
};

// Qt thread: adds the shared Ctrl+Shift+A action (audio/video set-up) to the window; the
// action is made on the first call. Returns it.
QAction* InstallAVSetupShortcut(QWidget* window);
