#pragma once
// Keyboard shortcuts that several windows share: one process-wide action each, added to every
// window that offers it, so the same keys do the same thing wherever the user is.
#include <functional>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"

class QAction;
class QWidget;

struct ShortcutHooks : RegisteredHooks<ShortcutHooks> {
    // Qt thread: opens the audio/video set-up window, or brings it to the front.
    std::function<void()> openAVSetup;
    // Qt thread: the statistics window (Ctrl+I), unless it is disabled.
    std::function<void()> openStatistics;
    // Where the performance sampler writes its statistics (Ctrl+Shift+L).
    std::function<void(const std::string& path)> statisticsFile;
    // Starts a recording when none runs, else stops it (Ctrl+R), unless recording is disabled.
    std::function<void()> toggleManualRecording;

    ZUMI_SLOTS(ShortcutHooks, openAVSetup, openStatistics, statisticsFile, toggleManualRecording)
};

// Qt thread: adds the shared Ctrl+Shift+A action (audio/video set-up) to the window; the
// action is made on the first call. Returns it.
QAction* InstallAVSetupShortcut(QWidget* window);

// Qt thread: adds the shared Ctrl+L action (the log dump to the desktop) to the window.
QAction* InstallSaveLogShortcut(QWidget* window);
// Qt thread: adds to the window its own Ctrl+H (help), Ctrl+I (statistics), Ctrl+Shift+L
// (statistics file), Ctrl+R (recording) actions and the shared Ctrl+L one.
void InstallGlobalShortcuts(QWidget* window);
// Ctrl+R's work: starts a manual recording when none runs (the recording service refuses, with
// its message, where recording is disabled), else stops it. Returns at once.
void ToggleManualRecording();
// Hands Ctrl+R the recording service.
void RegisterRecordingShortcut();
// Appends a dump of the in-memory log to the desktop's "zumiLog.txt".
void SaveLogToDesktop();
// Qt thread: a new modeless help dialog; its OK closes and releases it.
QWidget* ShowHelpDialog();
