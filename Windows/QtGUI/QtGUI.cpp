#include "Windows/QtGUI/QtGUI.h"

#include <QTextDocument>
#include <QWindow>
#include <utility>

#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUI.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/QtGUI/QtText.h"
#include "Windows/QtGUI/CQtWindow.h"
#include "Windows/QtGUI/QtUIBridge.h"
#include "Windows/QtGUI/ScreenPlacement.h"

std::atomic<bool> ApplicationActive{false};
std::atomic<bool> TaskSwitcherVisible{false};
std::atomic<bool> RightToLeftLayout{false};

namespace {
std::mutex g_themeLock;
std::string g_themeName;
}  // namespace

std::string UIThemeName() {
    std::lock_guard<std::mutex> g(g_themeLock);
    return g_themeName;
}

void SetUIThemeName(const std::string& name) {
    std::lock_guard<std::mutex> g(g_themeLock);
    g_themeName = name;
}

QtGUI::QtGUI() {
    auto thread = std::make_shared<QtGUIThread>();
    thread->Start();
    {
        std::lock_guard<std::mutex> g(recordLock);
        record = thread;
    }
    zplat::SetMessageBoxPresenter(&PresentMessageBoxOnQtThread);
    zplat::SetOwnedMessageBoxPresenter(&PresentOwnedMessageBoxOnQtThread);
    zplat::SetMessageBoxCloser(&CloseOpenFlagMessageBoxes);
    zumiUI::SetUIThreadBridge(std::make_shared<QtUIBridge>());
}

QtGUI::~QtGUI() { ReleaseThread(); }

void QtGUI::OnStop() { ReleaseThread(); }

void QtGUI::ReleaseThread() {
    std::shared_ptr<QtGUIThread> thread;
    {
        std::lock_guard<std::mutex> g(recordLock);
        thread = std::move(record);
    }
    if (!thread) return;
    zumiUI::SetUIThreadBridge(nullptr);
    zplat::SetMessageBoxPresenter(nullptr);
    zplat::SetOwnedMessageBoxPresenter(nullptr);
    zplat::SetMessageBoxCloser(nullptr);
    thread->Stop();
}

std::shared_ptr<QtGUIThread> QtGUI::GetThreadRecord() {
    std::lock_guard<std::mutex> g(recordLock);
    return record;
}

int QtGUI::RegisterWindow(QWidget* window, WId handle) {
    std::lock_guard<std::recursive_mutex> g(registryLock);
    const int id = nextWindowId++;
    idToHandle[id] = handle;
    if (handle) handleToWindow[handle] = window;
    idToWindow[id] = window;
    return id;
}

void QtGUI::UnregisterWindow(int windowId) {
    std::lock_guard<std::recursive_mutex> g(registryLock);
    auto handle = idToHandle.find(windowId);
    if (handle != idToHandle.end()) {
        handleToWindow.erase(handle->second);
        idToHandle.erase(handle);
    }
    idToWindow.erase(windowId);
}

QWidget* QtGUI::GetWindow(int windowId) {
    std::lock_guard<std::recursive_mutex> g(registryLock);
    auto it = idToWindow.find(windowId);
    return it == idToWindow.end() ? nullptr : it->second;
}

QWidget* QtGUI::GetWindowByHandle(WId handle) {
    std::lock_guard<std::recursive_mutex> g(registryLock);
    auto it = handleToWindow.find(handle);
    return it == handleToWindow.end() ? nullptr : it->second;
}

std::vector<QWidget*> QtGUI::GetWindows() {
    std::lock_guard<std::recursive_mutex> g(registryLock);
    std::vector<QWidget*> windows;
    windows.reserve(idToWindow.size());
    for (const auto& entry : idToWindow) windows.push_back(entry.second);
    return windows;
}

void QtGUI::PostWindowWork(std::function<void()> work, bool force) {
    if (auto thread = GetThreadRecord()) thread->PostCustomEvent(std::move(work), force);
}

// The posted closures hold the service, so the registry they read outlives them.
void QtGUI::ShowWindow(int windowId, bool bringToFront) {
    auto self = std::static_pointer_cast<QtGUI>(shared_from_this());
    PostWindowWork(
        [self, windowId, bringToFront] {
            QWidget* window = self->GetWindow(windowId);
            if (!window) return;
            window->show();
            if (!bringToFront) return;
            if (auto* actions = dynamic_cast<IQtWindowActions*>(window))
                actions->BringToFront();
            else
                zumiLog((ZumiFormat("QtGUI::ShowWindow - window %1% has no window base, not brought to front") %
                         windowId)
                            .str(),
                        1);
        },
        true);
}

void QtGUI::ResizeWindow(int windowId, int width, int height) {
    auto self = std::static_pointer_cast<QtGUI>(shared_from_this());
    PostWindowWork(
        [self, windowId, width, height] {
            std::lock_guard<std::recursive_mutex> g(self->registryLock);
            QWidget* window = self->GetWindow(windowId);
            if (!window) return;
            window->resize(width, height);
            EnsureWidgetOnScreen(window);
        },
        false);
}

void QtGUI::MoveWindow(int windowId, int x, int y) {
    auto self = std::static_pointer_cast<QtGUI>(shared_from_this());
    PostWindowWork(
        [self, windowId, x, y] {
            std::lock_guard<std::recursive_mutex> g(self->registryLock);
            if (QWidget* window = self->GetWindow(windowId)) window->move(x, y);
        },
        false);
}

void QtGUI::SetTopMost(int windowId, bool topMost) {
    auto self = std::static_pointer_cast<QtGUI>(shared_from_this());
    PostWindowWork(
        [self, windowId, topMost] {
            std::lock_guard<std::recursive_mutex> g(self->registryLock);
            QWidget* window = self->GetWindow(windowId);
            if (!window) return;
            window->raise();
            // On the native window the flag changes in place; on the widget a flag change
            // hides it, so a shown window is shown again without activation.
            if (QWindow* native = window->windowHandle()) {
                native->setFlag(Qt::WindowStaysOnTopHint, topMost);
            } else {
                const bool shown = window->isVisible();
                window->setWindowFlag(Qt::WindowStaysOnTopHint, topMost);
                if (shown) {
                    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
                    window->show();
                }
            }
            if (auto* qtWindow = dynamic_cast<CQtWindow*>(window)) qtWindow->TopMostChanged(topMost);
        },
        false);
}

void QtGUI::RestoreWindow(int windowId) {
    auto self = std::static_pointer_cast<QtGUI>(shared_from_this());
    PostWindowWork(
        [self, windowId] {
            std::lock_guard<std::recursive_mutex> g(self->registryLock);
            QWidget* window = self->GetWindow(windowId);
            if (!window) return;
            if (window->isMinimized())
                window->showNormal();
            else
                window->show();
        },
        false);
}

void QtGUI::CloseWindow(int windowId) {
    auto self = std::static_pointer_cast<QtGUI>(shared_from_this());
    PostWindowWork(
        [self, windowId] {
            QWidget* window = self->GetWindow(windowId);
            if (!window) return;
            if (auto* actions = dynamic_cast<IQtWindowActions*>(window))
                actions->CloseModalChildren();
            else
                zumiLog((ZumiFormat("QtGUI::CloseWindow - window %1% has no window base, modal children left") %
                         windowId)
                            .str(),
                        1);
            window->close();
        },
        false);
}

void QtGUI::SetWindowTitle(int windowId, const std::string& utf8Title) {
    auto self = std::static_pointer_cast<QtGUI>(shared_from_this());
    PostWindowWork(
        [self, windowId, utf8Title] {
            std::lock_guard<std::recursive_mutex> g(self->registryLock);
            if (QWidget* window = self->GetWindow(windowId))
                window->setWindowTitle(QString::fromUtf8(utf8Title.data(), static_cast<qsizetype>(utf8Title.size())));
        },
        false);
}

QString zumiqt::PlainToolTip(const QString& text) {
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}
