/*
 * Answers the layout manager's questions about open video windows and connects the manager to the
 * hooks that windows and core calls go through. Window facts are read live from the GUI service on
 * each query, while two maps keyed by window id remember which windows got a real size and what
 * size the core reported. A mutex guards both maps, because sizes can be noted from other threads.
 * Registration installs the source first and fills the hooks only if that succeeded.
 */
#include "Windows/layout/VideoWindowLayoutSource.h"

#include <QWidget>
#include <memory>
#include <set>
#include <utility>

#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/IUIQueryInterface.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "Windows/QtGUI/CQtWindow.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/layout/ZumiLayoutManager.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "Windows/meeting/video_window_base.h"

namespace {
// Null if the service is gone, the id is unknown, or the window does not answer as a video window;
// callers must check.
IUIVideoWindow* LayoutVideoWindowById(int id) {
    auto service = QtGUI::Instance();
    auto* window = dynamic_cast<CQtWindow*>(service ? service->GetWindow(id) : nullptr);
    return window ? window->Query<IUIVideoWindow>() : nullptr;
}
}  // namespace

// Takes a fresh snapshot and also prunes both maps. With marks for 3 and 5 and only window 5 still
// open, the mark for 3 is dropped. Without a service it returns early and prunes nothing.
std::vector<LayoutWindowEntry> QtVideoWindowLayoutSource::VideoWindows() {
    std::vector<LayoutWindowEntry> entries;
    auto service = QtGUI::Instance();
    if (!service) return entries;
    std::set<int> live;
    for (QWidget* widget : service->GetWindows()) {
        auto* window = dynamic_cast<CQtWindow*>(widget);
        IUIVideoWindow* video = window ? window->Query<IUIVideoWindow>() : nullptr;
        // Other registered windows, such as plain panels, are passed over here and their ids do
        // not count as live.
        if (!video) continue;
        LayoutWindowEntry entry;
        entry.id = window->WindowId();
        entry.window = widget;
        entry.title = widget->windowTitle();
        entry.isLocal = video->IsLocal();
        entry.isAux = video->IsAux();
        int left = 0, top = 0, right = 0, bottom = 0;
        video->GetFrameMargins(&left, &top, &right, &bottom);
        entry.margins = QMargins(left, top, right, bottom);
        live.insert(entry.id);
        entries.push_back(std::move(entry));
    }
    // Ids are never reused: the marks of closed windows are only dropped.
    std::lock_guard<std::mutex> g(lock_);
    std::erase_if(initialised_, [&](const auto& mark) { return !live.count(mark.first); });
    std::erase_if(videoSizes_, [&](const auto& size) { return !live.count(size.first); });
    return entries;
}

std::optional<QSize> QtVideoWindowLayoutSource::VideoSize(int id) {
    // The frames' own size once one was drawn, else the size the core gave.
    auto service = QtGUI::Instance();
    // The canvas is asked before the lock is taken, so the mutex covers nothing but the map
    // lookup.
    if (auto* feed = dynamic_cast<CVideoFeedWindow*>(service ? service->GetWindow(id) : nullptr))
        if (!feed->Canvas()->VideoSize().isEmpty()) return feed->Canvas()->VideoSize();
    std::lock_guard<std::mutex> g(lock_);
    auto it = videoSizes_.find(id);
    if (it == videoSizes_.end() || it->second.isEmpty()) return std::nullopt;
    return it->second;
}

void QtVideoWindowLayoutSource::NoteVideoSize(int id, int width, int height) {
    // An unknown size must not replace a good one noted earlier.
    if (width < 1 || height < 1) return;
    std::lock_guard<std::mutex> g(lock_);
    videoSizes_[id] = QSize(width, height);
}

void QtVideoWindowLayoutSource::SetMerged(int id, bool merged) {
    if (IUIVideoWindow* video = LayoutVideoWindowById(id)) video->SetDocked(merged);
}

bool QtVideoWindowLayoutSource::IsSizeInitialised(int id) {
    std::lock_guard<std::mutex> g(lock_);
    // The presence of the id is the mark; the stored size is not compared.
    return initialised_.count(id) > 0;
}

void QtVideoWindowLayoutSource::MarkSizeInitialised(int id, int width, int height) {
    std::lock_guard<std::mutex> g(lock_);
    initialised_[id] = QSize(width, height);
}

std::optional<QSize> QtVideoWindowLayoutSource::VideoAreaSize(int id) {
    IUIVideoWindow* video = LayoutVideoWindowById(id);
    if (!video) return std::nullopt;
    int width = 0, height = 0;
    video->GetVideoSize(&width, &height);
    // With no usable area the caller falls back to the window's size less its margins.
    if (width < 1 || height < 1) return std::nullopt;
    return QSize(width, height);
}

void RegisterVideoWindowLayout() {
    auto manager = ZumiLayoutManager::Instance();
    if (!manager) return;
    // Shared by the manager and the size hook below, so it lives as long as either still holds it.
    auto source = std::make_shared<QtVideoWindowLayoutSource>();
    // The manager reads its source on the Qt thread only.
    if (!QtGUIThread::SendEvent([manager, source] { manager->SetWindowSource(source); })) {
        zumiLog("RegisterVideoWindowLayout: no Qt thread, video windows stay where they open", 1);
        return;
    }

    // Starts from the hooks already set, so those not assigned here keep their values.
    VideoWindowBaseHooks hooks = VideoWindowBaseHooks::Get();
    hooks.computePlacement = [](int windowId) {
        if (auto m = ZumiLayoutManager::Instance()) m->ComputeVideoWindowPlacement(windowId);
    };
    hooks.hasSavedLayout = [] {
        auto m = ZumiLayoutManager::Instance();
        return m && m->HasSavedLayout();
    };
    hooks.applySavedLayout = [] {
        if (auto m = ZumiLayoutManager::Instance()) m->ApplySavedWindowsLayout();
    };
    hooks.tileMode = [] {
        auto m = ZumiLayoutManager::Instance();
        // 0 is also the answer when no manager exists.
        return m ? m->TileMode() : 0;
    };
    hooks.retileWindows = [](int mode) {
        if (auto m = ZumiLayoutManager::Instance()) m->RetileWindows(mode);
    };
    VideoWindowBaseHooks::Set(std::move(hooks));

    zumiUI::VideoWindowNeighbours neighbours = zumiUI::VideoWindowNeighbours::Get();
    neighbours.initVideoWindowSize = [source](int windowId, int width, int height) {
        // -1: no window was built.
        if (windowId < 0) return;
        // Noted before the manager is called, so the size can already be looked up when the posted
        // resize runs. A size below 1 is ignored here but still passed on, and the manager then
        // uses 320x240.
        source->NoteVideoSize(windowId, width, height);
        if (auto m = ZumiLayoutManager::Instance()) m->InitVideoWindowSize(windowId, width, height);
    };
    zumiUI::VideoWindowNeighbours::Set(std::move(neighbours));
    zumiLog("RegisterVideoWindowLayout: video windows are placed by the layout manager", 2);
}
