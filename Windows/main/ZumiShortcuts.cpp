#include "Windows/main/ZumiShortcuts.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"

QAction* InstallAVSetupShortcut(QWidget* window) {
    // No parent: it outlives every window it is added to.
    static QAction* const action = [] {
        auto* made = new QAction();
        made->setObjectName("actionAVSetupShortcut");
        made->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
        QObject::connect(made, &QAction::triggered, [] {
            const auto open = ShortcutHooks::Get().openAVSetup;
            if (!ZumiPresentOrLogOnce(static_cast<bool>(open), "Audio/video set-up window")) return;
            zumiLog("Shortcut: audio/video set-up", 2);
            open();
        });
        return made;
    }();
    if (window) window->addAction(action);
    return action;
}
