/*
 * Binds the keyboard shortcuts and carries out those that save the log, show the help and toggle a
 * recording. The log and audio/video keys use one shared action each, added to any number of
 * windows; the others are made separately for each window. Handlers whose target lives elsewhere
 * read ShortcutHooks when the key is pressed, so a hook may be set after the shortcuts are
 * installed. An empty hook is reported and nothing runs. Ctrl+R reaches ToggleManualRecording once
 * RegisterRecordingShortcut has put it into the hooks.
 */
#include "Windows/main/ZumiShortcuts.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>
#include <QKeySequence>
#include <QWidget>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiNotInBuild.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ProgramPaths.h"
#include "Tools/dispatch/dispatch.h"

namespace {

// The application's one action of that name, made on the first call. A child of the
// application: it outlives every window it is added to, and goes with the application whose
// shortcut map holds its key (an action kept past it would be dead to a later one's keys).
template <class Make>
QAction* ApplicationAction(const char* name, Make make) {
    QCoreApplication* app = QCoreApplication::instance();
    // Direct children only, so an action of the same name further down the object tree is not
    // mistaken for the shared one.
    if (auto* kept = app ? app->findChild<QAction*>(name, Qt::FindDirectChildrenOnly) : nullptr) return kept;
    auto* made = new QAction(app);
    made->setObjectName(name);
    // Runs for a new action only. Key and handler are therefore set once, and a second window does
    // not make the handler run twice.
    make(made);
    return made;
}

}  // namespace

QAction* InstallAVSetupShortcut(QWidget* window) {
    QAction* const action = ApplicationAction("actionAVSetupShortcut", [](QAction* made) {
        made->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A));
        QObject::connect(made, &QAction::triggered, [] {
            // Copied at the key press, so the handler uses the hook that is set now, not the one
            // at installation.
            const auto open = ShortcutHooks::Get().openAVSetup;
            if (!ZumiPresentOrLogOnce(static_cast<bool>(open), "Audio/video set-up window")) return;
            zumiLog("Shortcut: audio/video set-up", 2);
            open();
        });
    });
    // A null window still gets the action made and returned. Adding it again to the same window
    // does no harm, since Qt keeps an action once in a widget's list.
    if (window) window->addAction(action);
    return action;
}

// The outcome goes to the log alone; the caller gets no result.
void SaveLogToDesktop() {
    if (zumiLogDumpBuffer(GetDesktopFolder() + "/zumiLog.txt"))
        zumiLog("Shortcut: log saved to the desktop", 2);
    else
        zumiLog("Shortcut: the log could not be saved to the desktop", 0);
}

QAction* InstallSaveLogShortcut(QWidget* window) {
    QAction* const action = ApplicationAction("actionSaveLogShortcut", [](QAction* made) {
        made->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
        QObject::connect(made, &QAction::triggered, [] { SaveLogToDesktop(); });
    });
    if (window) window->addAction(action);
    return action;
}

// Opens a new, non-modal dialog at each call. It has no parent and deletes itself on closing, so
// the returned pointer must not be used after the user has closed it.
QWidget* ShowHelpDialog() {
    auto* dialog = new QDialog(nullptr);
    dialog->setObjectName("helpDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString::fromStdString(tr("Zumi Help", "")));
    auto* column = new QVBoxLayout(dialog);
    auto* text = new QLabel(QString::fromStdString(
                                tr("Ctrl+L saves the log to the desktop.\nCtrl+Shift+A opens the audio and video "
                                   "settings.\nCtrl+I opens the statistics window.\nCtrl+R starts or stops a "
                                   "recording.",
                                   "")),
                            dialog);
    column->addWidget(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, dialog);
    // OK goes through close, which is what triggers the deletion.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::close);
    column->addWidget(buttons);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    zumiLog("Shortcut: help dialog", 2);
    return dialog;
}

void InstallGlobalShortcuts(QWidget* window) {
    // The help action, a child of the window, stands as the mark that the whole set is installed.
    // Renaming it in the table below means renaming it here.
    if (!window) return;
    // Once a window: a key bound twice in one window is ambiguous to Qt, which then runs neither.
    if (window->findChild<QAction*>("actionHelpShortcut", Qt::FindDirectChildrenOnly)) return;
    struct Entry {
        const char* name;
        QKeySequence keys;
        std::function<void()> run;
    };
    const Entry entries[] = {
        {"actionHelpShortcut", QKeySequence(Qt::CTRL | Qt::Key_H), [] { ShowHelpDialog(); }},
        {"actionStatisticsShortcut", QKeySequence(Qt::CTRL | Qt::Key_I),
         [] {
             const auto open = ShortcutHooks::Get().openStatistics;
             if (ZumiPresentOrLogOnce(static_cast<bool>(open), "Statistics window")) open();
         }},
        {"actionStatisticsFileShortcut", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_L),
         [] {
             const auto file = ShortcutHooks::Get().statisticsFile;
             // The hook receives the full path and does the writing.
             if (ZumiPresentOrLogOnce(static_cast<bool>(file), "Performance statistics file"))
                 file(GetDesktopFolder() + "/zumiStats.txt");
         }},
        {"actionRecordingShortcut", QKeySequence(Qt::CTRL | Qt::Key_R),
         [] {
             const auto toggle = ShortcutHooks::Get().toggleManualRecording;
             if (ZumiPresentOrLogOnce(static_cast<bool>(toggle), "Manual recording")) toggle();
         }},
    };
    for (const Entry& entry : entries) {
        auto* action = new QAction(window);
        action->setObjectName(entry.name);
        action->setShortcut(entry.keys);
        // The connection keeps its own copy of run, so the local table may go away. With the
        // window as context the handler ends with the window.
        QObject::connect(action, &QAction::triggered, window, entry.run);
        window->addAction(action);
    }
    // Not in the table, because this key belongs to the application's shared action.
    InstallSaveLogShortcut(window);
}

void ToggleManualRecording() {
    // Off the Qt thread: a refusal waits for its message box, a stop for the files to close.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "Manual recording").submit([] {
        // Where the account may not record (post-login parameter or web command), the key does
        // nothing at all: it neither starts nor stops a recording.
        if (ZumiRuntimeSettings::Instance().disableRecording) {
            zumiLog("Manual recording: turned off for this account, the shortcut does nothing", 2);
            return;
        }
        // Held in a local for the rest of the job; null means that no service is running, and the
        // key then leaves just a log line.
        auto recording = ZumiRecordingService::Instance();
        if (!recording) {
            zumiLog("Manual recording: the recording service does not run", 1);
            return;
        }
        // Read when the job runs, not when the key was pressed. The log lines come before the
        // calls, so they record the request and not its success.
        if (recording->IsRecording()) {
            zumiLog("Manual recording: stopped by the shortcut", 2);
            recording->StopRecording();
        } else {
            zumiLog("Manual recording: started by the shortcut", 2);
            recording->StartRecording();
        }
    });
}

// Reads the current hooks, changes one and writes all back. Starting from an empty ShortcutHooks
// would wipe those set by others.
void RegisterRecordingShortcut() {
    ShortcutHooks hooks = ShortcutHooks::Get();
    hooks.toggleManualRecording = ToggleManualRecording;
    ShortcutHooks::Set(std::move(hooks));
}
