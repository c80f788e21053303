#pragma once
// The core's only road to the UI. Each call copies what it needs and hands the widget
// work to the Qt thread: posted (returns at once) or sent (waits until it has run).
// While no UI runs, posted work is dropped and sent work reports "none".
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class IUIQueryInterface;
class IUIVideoWindow;

namespace zumiUI {

using Closure = std::function<void()>;

// What the running UI provides to this layer. Installed by the Qt thread service while
// it runs, removed when it stops.
class IUIThreadBridge {
public:
    virtual ~IUIThreadBridge() = default;
    // Queues the closure for the Qt thread; it runs later, also when called there.
    virtual void Post(Closure closure) = 0;
    // Runs the closure on the Qt thread and returns when it has; inline on the Qt thread.
    // False when it did not run (UI stopped, closure dropped).
    virtual bool Send(const Closure& closure) = 0;
    virtual bool IsUIThread() = 0;

    // Window operations by window id; an unknown id does nothing.
    virtual void ShowWindow(int windowId, bool bringToFront) = 0;
    virtual void ResizeWindow(int windowId, int width, int height) = 0;
    virtual void MoveWindow(int windowId, int x, int y) = 0;
    virtual void SetTopMost(int windowId, bool topMost) = 0;
    virtual void RestoreWindow(int windowId) = 0;
    virtual void CloseWindow(int windowId) = 0;
    virtual void SetWindowTitle(int windowId, const std::string& utf8Title) = 0;

    // Qt thread only: the registered window's query interface, or null.
    virtual IUIQueryInterface* FindWindow(int windowId) = 0;

    // Qt thread only. Top-level windows of the UI by native handle, lowest in the stacking
    // order first; a handle the UI does not know is ignored by the other three.
    virtual std::vector<uint64_t> TopLevelWindowsBottomUp() = 0;
    virtual bool IsWindowShown(uint64_t handle) = 0;
    virtual void HideWindowByHandle(uint64_t handle) = 0;
    // Shows the window; with raise also raises and activates it.
    virtual void ShowWindowByHandle(uint64_t handle, bool raise) = 0;
};

void SetUIThreadBridge(std::shared_ptr<IUIThreadBridge> bridge);
std::shared_ptr<IUIThreadBridge> GetUIThreadBridge();

// The two ways of travel. The closure must not be empty (an empty one is refused and logged).
void PostToUI(Closure closure);
bool SendToUI(const Closure& closure);
bool IsInUIThread();

// Window operations (no effect while no UI runs).
void ShowWindow(int windowId, bool bringToFront);
void ResizeWindow(int windowId, int width, int height);
void MoveWindow(int windowId, int x, int y);
void SetTopMost(int windowId, bool topMost);
void RestoreWindow(int windowId);
void CloseWindow(int windowId);
void SetWindowTitle(int windowId, const std::string& utf8Title);

// Qt thread only: the video window interface of a window id, or null when the window is
// gone or is no video window.
IUIVideoWindow* GetVideoWindow(int windowId);

// Posted: one status line of a video window; nothing when the window is gone.
void ShowStatusString(int windowId, int line, const std::string& text);
void ClearStatusStrings(int windowId);

}  // namespace zumiUI
