#pragma once
// The service that owns the Qt application: it runs "Qt Main Thread", keeps the registry
// of top-level windows by window id and offers the window operations any thread may call.
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Tools/Service/ZumiService.h"
#include "Windows/QtGUI/QtGUIThread.h"

// Set when the application is the active one; followed through Qt's application state.
extern std::atomic<bool> ApplicationActive;
// Read by screen capture, which skips frames while a task switcher covers the screen.
// Nothing on Linux tells the application about the switcher, so it stays false.
extern std::atomic<bool> TaskSwitcherVisible;
// The layout direction chosen at start is right-to-left.
extern std::atomic<bool> RightToLeftLayout;

// The UI theme name ("lightBlue", "darkBlue" or empty), read once when the Qt thread starts.
std::string UIThemeName();
void SetUIThemeName(const std::string& name);
const char* BaseStyleSheet();
const char* DarkStyleSheet();

// What the top-level window base adds to a registered widget; a window without it is
// shown and closed without these steps.
class IQtWindowActions {
public:
    virtual ~IQtWindowActions() = default;
    virtual void BringToFront() = 0;
    virtual void CloseModalChildren() = 0;
};

class QtGUI : public ZumiService<QtGUI> {
    friend class ZumiService<QtGUI>;

public:
    ~QtGUI() override;
    void OnStop() override;

    // Null once the service stops.
    std::shared_ptr<QtGUIThread> GetThreadRecord();

    // Registry. Registration and unregistration happen on the Qt thread; look-ups on any
    // thread (a widget pointer obtained off the Qt thread is only good for posting work
    // that looks it up again). Ids start at 1234 and are never reused within a run.
    int RegisterWindow(QWidget* window, WId handle);
    void UnregisterWindow(int windowId);
    QWidget* GetWindow(int windowId);
    QWidget* GetWindowByHandle(WId handle);
    std::vector<QWidget*> GetWindows();
    // Held across a look-up and the use of what it found, off the Qt thread: a window
    // unregisters (under this lock) before it goes.
    std::unique_lock<std::recursive_mutex> LockRegistry() { return std::unique_lock<std::recursive_mutex>(registryLock); }

    // Window operations, callable from any thread; an unregistered id does nothing.
    void ShowWindow(int windowId, bool bringToFront);
    void ResizeWindow(int windowId, int width, int height);
    void MoveWindow(int windowId, int x, int y);
    void SetTopMost(int windowId, bool topMost);
    void RestoreWindow(int windowId);
    void CloseWindow(int windowId);
    void SetWindowTitle(int windowId, const std::string& utf8Title);

private:
    QtGUI();
    // Hands the work to the Qt thread with the given force; nothing without a record.
    void PostWindowWork(std::function<void()> work, bool force);
    void ReleaseThread();

    std::map<int, QWidget*> idToWindow;
    std::map<WId, QWidget*> handleToWindow;
    std::recursive_mutex registryLock;
    std::mutex recordLock;
    std::shared_ptr<QtGUIThread> record;
    std::map<int, WId> idToHandle;
    int nextWindowId = 1234;
};
