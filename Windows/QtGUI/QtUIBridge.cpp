/*
 * Turns the abstract UI calls into work on the Qt side. Closures go to the Qt thread's event
 * functions, operations by window id go to the QtGUI service, and operations by native handle find
 * their widget through Qt. The service is fetched anew for every call by id, so such a call does
 * nothing while no service exists. FindWindow and TopLevelWindowsBottomUp assert that they run on
 * the Qt thread.
 */
#include "Windows/QtGUI/QtUIBridge.h"

#include <utility>

#include "Tools/Debug/zumiAssert.h"
#include "UIAbstraction/IUIQueryInterface.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/WindowStack.h"

void QtUIBridge::Post(zumiUI::Closure closure) { QtGUIThread::PostEvent(std::move(closure)); }

bool QtUIBridge::Send(const zumiUI::Closure& closure) { return QtGUIThread::SendEvent(closure); }

bool QtUIBridge::IsUIThread() { return IsInQtThread(); }

void QtUIBridge::ShowWindow(int windowId, bool bringToFront) {
    if (auto service = QtGUI::Instance()) service->ShowWindow(windowId, bringToFront);
}
void QtUIBridge::ResizeWindow(int windowId, int width, int height) {
    if (auto service = QtGUI::Instance()) service->ResizeWindow(windowId, width, height);
}
void QtUIBridge::MoveWindow(int windowId, int x, int y) {
    if (auto service = QtGUI::Instance()) service->MoveWindow(windowId, x, y);
}
void QtUIBridge::SetTopMost(int windowId, bool topMost) {
    if (auto service = QtGUI::Instance()) service->SetTopMost(windowId, topMost);
}
void QtUIBridge::RestoreWindow(int windowId) {
    if (auto service = QtGUI::Instance()) service->RestoreWindow(windowId);
}
void QtUIBridge::CloseWindow(int windowId) {
    if (auto service = QtGUI::Instance()) service->CloseWindow(windowId);
}
void QtUIBridge::SetWindowTitle(int windowId, const std::string& utf8Title) {
    if (auto service = QtGUI::Instance()) service->SetWindowTitle(windowId, utf8Title);
}

IUIQueryInterface* QtUIBridge::FindWindow(int windowId) {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    auto service = QtGUI::Instance();
    if (!service) return nullptr;
    // The cast goes from the window's class to an interface it may not implement, so null means
    // either an unknown window or one that cannot be queried.
    return dynamic_cast<IUIQueryInterface*>(service->GetWindow(windowId));
}

std::vector<uint64_t> QtUIBridge::TopLevelWindowsBottomUp() {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    std::vector<uint64_t> handles;
    // winId() creates the native window of a widget that has none yet, so listing the handles can
    // have that effect.
    for (QWidget* window : TopLevelWidgetsBottomUp()) handles.push_back(static_cast<uint64_t>(window->winId()));
    return handles;
}

bool QtUIBridge::IsWindowShown(uint64_t handle) {
    QWidget* window = QWidget::find(static_cast<WId>(handle));
    // Qt also counts a window as visible when others cover it or it is minimised.
    return window && window->isVisible();
}

void QtUIBridge::HideWindowByHandle(uint64_t handle) {
    if (QWidget* window = QWidget::find(static_cast<WId>(handle))) window->hide();
}

void QtUIBridge::ShowWindowByHandle(uint64_t handle, bool raise) {
    QWidget* window = QWidget::find(static_cast<WId>(handle));
    if (!window) return;
    window->show();
    // Without raise the window is shown with no request for the front or the focus.
    if (!raise) return;
    window->raise();
    window->activateWindow();
}
