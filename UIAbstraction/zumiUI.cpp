/*
 * Forwards the core's UI calls to whichever bridge is installed. A call takes its own shared
 * pointer to the bridge under the mutex and uses it after the mutex is released, so the bridge may
 * be swapped meanwhile and a waiting Send blocks nobody else's lookup. Window operations go
 * straight to the bridge on the caller's thread, while the status calls are posted as closures
 * that find their window themselves.
 */
#include "UIAbstraction/zumiUI.h"

#include <mutex>
#include <utility>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/IUIQueryInterface.h"

namespace zumiUI {
namespace {
std::mutex g_bridgeLock;
std::shared_ptr<IUIThreadBridge> g_bridge;
}  // namespace

void SetUIThreadBridge(std::shared_ptr<IUIThreadBridge> bridge) {
    std::lock_guard<std::mutex> g(g_bridgeLock);
    g_bridge = std::move(bridge);
}

std::shared_ptr<IUIThreadBridge> GetUIThreadBridge() {
    std::lock_guard<std::mutex> g(g_bridgeLock);
    return g_bridge;
}

void PostToUI(Closure closure) {
    if (!closure) {
        zumiLog("zumiUI::PostToUI - empty closure refused", 0);
        return;
    }
    if (auto bridge = GetUIThreadBridge()) bridge->Post(std::move(closure));
}

// False covers three cases: an empty closure, no bridge, and a bridge that did not run it. Results
// the closure writes are valid only after true.
bool SendToUI(const Closure& closure) {
    if (!closure) {
        zumiLog("zumiUI::SendToUI - empty closure refused", 0);
        return false;
    }
    auto bridge = GetUIThreadBridge();
    return bridge && bridge->Send(closure);
}

// Without a bridge this is false on the Qt thread too.
bool IsInUIThread() {
    auto bridge = GetUIThreadBridge();
    return bridge && bridge->IsUIThread();
}

void ShowWindow(int windowId, bool bringToFront) {
    if (auto bridge = GetUIThreadBridge()) bridge->ShowWindow(windowId, bringToFront);
}
void ResizeWindow(int windowId, int width, int height) {
    if (auto bridge = GetUIThreadBridge()) bridge->ResizeWindow(windowId, width, height);
}
void MoveWindow(int windowId, int x, int y) {
    if (auto bridge = GetUIThreadBridge()) bridge->MoveWindow(windowId, x, y);
}
void SetTopMost(int windowId, bool topMost) {
    if (auto bridge = GetUIThreadBridge()) bridge->SetTopMost(windowId, topMost);
}
void RestoreWindow(int windowId) {
    if (auto bridge = GetUIThreadBridge()) bridge->RestoreWindow(windowId);
}
void CloseWindow(int windowId) {
    if (auto bridge = GetUIThreadBridge()) bridge->CloseWindow(windowId);
}
void SetWindowTitle(int windowId, const std::string& utf8Title) {
    if (auto bridge = GetUIThreadBridge()) bridge->SetWindowTitle(windowId, utf8Title);
}

// The pointer is not owned and keeps no window alive, so look it up again in each closure instead
// of storing it.
IUIVideoWindow* GetVideoWindow(int windowId) {
    auto bridge = GetUIThreadBridge();
    if (!bridge) return nullptr;
    IUIQueryInterface* window = bridge->FindWindow(windowId);
    return window ? window->Query<IUIVideoWindow>() : nullptr;
}

void ShowStatusString(int windowId, int line, const std::string& text) {
    // The id is captured, not the window: it may close between the post and the run, and the
    // lookup then gives null. The text is copied because the caller's string may be gone by then.
    PostToUI([windowId, line, text] {
        if (IUIVideoWindow* window = GetVideoWindow(windowId)) window->ShowStatusString(line, text);
    });
}

void ClearStatusStrings(int windowId) {
    PostToUI([windowId] {
        if (IUIVideoWindow* window = GetVideoWindow(windowId)) window->ClearStatusStrings();
    });
}

}  // namespace zumiUI
