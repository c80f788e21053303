#pragma once
// The main window's more-options menu and its commands: the call's sharing entries, the video
// windows' tiling and sizing, saving the log and the help entries. The commands are actions of
// the main window; the video-window ones carry keyboard shortcuts that hold wherever the main
// window has the focus.
#include <functional>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"

class QMenu;
class QWidget;

// What the menu asks of features that register themselves later; an empty entry is skipped
// with one log line.
struct MoreOptionsHooks : RegisteredHooks<MoreOptionsHooks> {
    std::function<void()> startMeeting;
    std::function<void()> joinMeeting;
    std::function<void()> toggleShareDesktop;
    std::function<bool()> desktopShared;
    // Fills the "Share Application" submenu while in a call.
    std::function<void(QMenu* menu)> buildShareMenu;
    std::function<void()> meetingChat;
    std::function<void()> networkStatistics;
    std::function<void(bool hide)> hideScreenSharingTools;
    std::function<bool()> screenSharingToolsHidden;

    ZUMI_SLOTS(MoreOptionsHooks, startMeeting, joinMeeting, toggleShareDesktop, desktopShared, buildShareMenu,
               meetingChat, networkStatistics, hideScreenSharingTools, screenSharingToolsHidden)
};

// Qt thread: makes the actions as children of the main window (once per window) and adds the
// video-window ones to it.
void AddMoreOptionsActions(QWidget* mainWindow);
// Qt thread: a new menu, parented to the main window, reflecting the current call and settings.
QMenu* BuildMoreOptionsMenu(QWidget* mainWindow);
// Where "Save Log File" writes.
std::string SavedLogPath();
// Binds the menu to the main window's more-options entry.
void RegisterMoreOptionsMenu();
