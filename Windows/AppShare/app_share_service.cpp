/*
 * Ties the windows of app sharing to the rest of the client: one overlay for each window this user
 * shares, one viewer window for each feed shown. RegisterAppShareService fills the hook tables
 * through which other modules reach the service. Calls may come from other threads, so widgets are
 * made and deleted in events on the Qt thread, while a recursive mutex for each map lets other
 * threads look windows up. Opening and closing also send a notice through a dispatch queue. OnStop
 * queues the deletion of the widgets; the destructor only empties the maps.
 */
#include "Windows/AppShare/app_share_service.h"

#include <QFontDatabase>
#include <QWindow>

#include "ApplicationLayer/AppShare/AnnotationModel.h"
#include "ApplicationLayer/AppShare/AnnotationProxy.h"
#include "ApplicationLayer/AppShare/AppSharePacks.h"
#include "ApplicationLayer/AppShare/AppShareProcessors.h"
#include "ApplicationLayer/Media/zumiAppShareFeed.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Meeting/ZumiMeetingTypes.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiCrashHandler.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/zumiUISettings.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "MediaService/Inputs/Linux/zumiX11AppshareCapture.h"
#include "Windows/AppShare/desktop_selection.h"
#include "Windows/AppShare/feed/AppShareFeedWindow.h"
#include "Windows/AppShare/overlay/AppShareOverlay.h"
#include "Windows/AppShare/share_button.h"
#include "Windows/AppShare/share_picker.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/layout/ZumiLayoutManager.h"
#include "Windows/main/MoreOptionsMenu.h"

using zmt::appshare::CAppShareManager;
using zmt::appshare::U_Feed_ID_type;

namespace {

// The crash handler's restart question ("Application Error", "Restart").
constexpr int kCrashRestartDialog = 610;
// The annotation texts' face: a bold monospace one of the system's fonts.
constexpr const char* kAnnotationFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";

// Copies the owner's name and the feed index into a task, so neither the feed nor the service has
// to outlive the call. The hooks are read when the task runs, and an unset one is skipped.
void Notice(bool started, const U_Feed_ID_type& feed, const char* task) {
    const std::string caller = feed.owner.account_name();
    const int session = feed.index;
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), task).submit([started, caller, session] {
        const AppShareNoticeHooks hooks = AppShareNoticeHooks::Get();
        const auto& send = started ? hooks.started : hooks.ended;
        if (send) send(caller, session);
    });
}

// Posted, so it may be called from any thread; either hook may be unset.
void RefreshMeetingLayout() {
    QtGUIThread::PostEvent([] {
        const auto neighbours = zumiUI::VideoWindowNeighbours::Get();
        if (neighbours.relayoutAppShareVideos) neighbours.relayoutAppShareVideos();
        if (neighbours.sharingChanged) neighbours.sharingChanged();
    });
}

// winId() creates a native window for a widget that has none. Testing the attribute first keeps a
// mere question from doing so; such a widget, or null, gives 0.
uint64_t NativeOf(const QWidget* w) {
    return w && w->testAttribute(Qt::WA_WState_Created) ? static_cast<uint64_t>(w->winId()) : 0;
}

}  // namespace

CAppShareService::CAppShareService() {
    // Application fonts are loaded on the Qt thread. A failure, reported as a negative id, is only
    // logged and does not stop the service.
    QtGUIThread::PostEvent([] {
        if (QFontDatabase::addApplicationFont(kAnnotationFont) < 0)
            zumiLog("CAppShareService: the annotation font could not be loaded", 1);
    });
    AppShare::CreateShareButton();
    // The Share button runs while the meeting (a call is one) has running users; so long a
    // crash asks the user before the client restarts, so that a restart never drops him out of
    // the meeting unasked.
    if (auto meeting = ZumiService<ZumiMeeting>::Instance())
        meetingCallback_ = meeting->AddMeetingStateCallback(
            ZumiMeeting::StateCallback([](const UID&, ZumiMeetingTypes::meetingStateChange_t change) {
                auto m = ZumiService<ZumiMeeting>::Instance();
                // Both the new state and the count decide. If one meeting ends while a user still
                // runs in another, the count is 1, neither branch is taken, and the button and the
                // restart question stay as they are.
                const int running = m ? int(m->GetMeetingUserCounts().running) : 0;
                if (change.newState == ZumiMeetingTypes::MEETING_RUNNING && running != 0) {
                    ZumiCrashHandler::SetConfirmDialog(true, kCrashRestartDialog);
                    zumiLog("CAppShareService: the meeting runs, a crash asks before the restart", 2);
                    AppShare::StartShareButton();
                } else if (change.newState == ZumiMeetingTypes::MEETING_ENDED && running == 0) {
                    ZumiCrashHandler::SetConfirmDialog(false, kCrashRestartDialog);
                    zumiLog("CAppShareService: the meeting ended, a crash restarts without asking", 2);
                    AppShare::StopShareButton();
                }
            }));
}

CAppShareService::~CAppShareService() {
    {
        std::lock_guard<std::recursive_mutex> g(overlayLock_);
        overlays_.clear();
    }
    std::lock_guard<std::recursive_mutex> g(feedWindowLock_);
    feedWindows_.clear();
}

// Ends the service's work while it can still post events. The callback goes first, so that a later
// meeting state does not start the Share button again after it is destroyed.
void CAppShareService::OnStop() {
    if (meetingCallback_ >= 0)
        if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->RemoveMeetingStateCallback(meetingCallback_);
    // Marks the callback as removed, so a second stop does not remove it again.
    meetingCallback_ = -1;
    AppShare::DestroyShareButton();
    // The maps are emptied under their own locks, one after the other, and the widgets are
    // gathered for one event. From then on lookups find no window, even before the Qt thread has
    // deleted them.
    std::vector<QWidget*> widgets;
    {
        std::lock_guard<std::recursive_mutex> g(overlayLock_);
        for (auto& [window, overlay] : overlays_) widgets.push_back(overlay);
        overlays_.clear();
    }
    {
        std::lock_guard<std::recursive_mutex> g(feedWindowLock_);
        for (auto& [feed, window] : feedWindows_) widgets.push_back(window);
        feedWindows_.clear();
    }
    if (widgets.empty()) return;
    // Captures only the pointers, not the service, so the event may run after the service is gone.
    QtGUIThread::PostEvent([widgets] {
        for (QWidget* w : widgets) w->deleteLater();
    });
}

void CAppShareService::StartAppShareOverlay(uint64_t window, unsigned char feedId) {
    // The event holds a shared pointer and so keeps the service alive until it has run. The cast
    // is needed because shared_from_this() gives a pointer to the base.
    auto self = std::static_pointer_cast<CAppShareService>(shared_from_this());
    QtGUIThread::PostEvent([self, window, feedId] { self->p_StartAppShareOverlay(window, feedId); });
}

void CAppShareService::StopAppShareOverlay(uint64_t window, unsigned char feedId) {
    auto self = std::static_pointer_cast<CAppShareService>(shared_from_this());
    QtGUIThread::PostEvent([self, window, feedId] { self->p_StopAppShareOverlay(window, feedId); });
}

// Runs on the Qt thread. A window already in the map is left alone and brings no second notice.
void CAppShareService::p_StartAppShareOverlay(uint64_t window, unsigned char feedId) {
    const U_Feed_ID_type feed{UID::myself(), feedId};
    {
        std::lock_guard<std::recursive_mutex> g(overlayLock_);
        ZUMI_ASSERT(IS_IN_QT_THREAD());
        if (overlays_.count(window)) return;
        // Takes the current toolbar setting, so a share started while the toolbars are hidden
        // starts without one.
        auto* overlay = new AppShareOverlay(window, !allToolbarsHidden_);
        overlays_[window] = overlay;
        overlay->feedNumber = feedId;
        // The overlay is given the models of the user's own feed; without a manager it is shown
        // without them.
        if (auto manager = CAppShareManager::Instance()) {
            overlay->SetRemoteControlModel(manager->GetRemoteControlModel(feed));
            overlay->SetAnnotationModel(manager->GetAnnotationModelProxy(feed));
        }
    }
    zumiLog((ZumiFormat("CAppShareService: sharing window %1% as feed %2%") % window % int(feedId)).str(), 2);
    Notice(true, feed, "p_StartAppShareOverlay ZumiApiManager::Instance() send_appshare_notify");
}

void CAppShareService::p_StopAppShareOverlay(uint64_t window, unsigned char feedId) {
    const U_Feed_ID_type feed{UID::myself(), feedId};
    {
        std::lock_guard<std::recursive_mutex> g(overlayLock_);
        ZUMI_ASSERT(IS_IN_QT_THREAD());
        auto it = overlays_.find(window);
        // An unknown window, such as one stopped twice, ends here, before any model is removed or
        // a notice sent.
        if (it == overlays_.end()) return;
        // deleteLater() acts only once control is back in the event loop; hiding first takes the
        // overlay off the screen at once.
        it->second->hide();
        it->second->deleteLater();
        overlays_.erase(it);
        if (auto manager = CAppShareManager::Instance()) manager->RemoveRemoteControlModelOfFeed(feed);
    }
    zumiLog((ZumiFormat("CAppShareService: window %1% no longer shared") % window).str(), 2);
    Notice(false, feed, "p_StopAppShareOverlay ZumiApiManager::Instance() zumi_api_appshare_stop");
}

// Waits for the Qt thread: the lambda refers to locals of this call, so SendEvent must have run it
// before returning. Gives the window's id, also for a feed that already has one, or -1 when none
// could be made.
int CAppShareService::CreateAppShareWindow(const U_Feed_ID_type& feed, int width, int height) {
    int result = -1;
    auto self = std::static_pointer_cast<CAppShareService>(shared_from_this());
    QtGUIThread::SendEvent([&] {
        std::lock_guard<std::recursive_mutex> g(feedWindowLock_);
        if (auto it = feedWindows_.find(feed); it != feedWindows_.end()) {
            result = it->second->WindowId();
            return;
        }
        auto* window = new AppShareFeedWindow(feed);
        // An id of 0 means the window got none. It is in no map yet and can be deleted directly;
        // the result stays -1.
        if (window->WindowId() == 0) {
            delete window;
            return;
        }
        result = window->WindowId();
        // The sharer's second capability word, value 8: his client takes remote control.
        constexpr uint32_t kCapability2RemoteControl = 0x8;
        // A bit test, so other bits do not matter: 0xA passes, 0x7 does not. Without the bit the
        // window gets no remote control model.
        if ((GetEquipmentRecord(feed.owner).capabilities2 & kCapability2RemoteControl) != 0)
            if (auto manager = CAppShareManager::Instance()) window->SetRemoteControlModel(manager->GetRemoteControlModel(feed));
        // Entered before the layout manager is called below, since the source given to it lists
        // the windows from this map.
        feedWindows_[feed] = window;
        // The viewer's drawing lives with his window.
        if (auto manager = CAppShareManager::Instance()) {
            // The model has to exist before its proxy is asked for.
            manager->CreateAnnotationModel(feed);
            window->SetAnnotationModel(manager->GetAnnotationModelProxy(feed));
        }
        const U_Feed_ID_type copy = feed;
        // The connection lives as long as the window. A weak pointer keeps it from holding the
        // service alive, and a close after the service has gone does nothing.
        std::weak_ptr<CAppShareService> weak = self;
        QObject::connect(window, &AppShareFeedWindow::onClose, window, [weak, copy] {
            if (auto service = weak.lock()) service->CloseAppShareWindow(copy);
        });
        // Shown far off the screen first, so the window is not seen at a passing position before
        // the layout manager places it.
        window->move(-5000, -5000);
        window->show();
        window->raise();
        window->activateWindow();
        // Sizes of zero or less become 320 by 240. The frame and the top panel are added, so the
        // picture itself gets the size asked for: 640 by 480 under a panel 30 high makes a window
        // of 642 by 512.
        const int w = width > 0 ? width : 320, h = height > 0 ? height : 240;
        window->resize(w + 2, h + window->TopPanel()->height() + 2);
        // The layout manager places it, in the corner its tiling leaves to shares.
        if (auto layout = ZumiLayoutManager::Instance()) {
            // The layout manager keeps this function and may call it later; once the service is
            // gone it gives an empty list. Called from here it locks feedWindowLock_ again on the
            // same thread, which works because the mutex is recursive.
            std::weak_ptr<CAppShareService> source = self;
            layout->SetAppShareSource([source] {
                std::vector<std::pair<int, QWidget*>> windows;
                if (auto service = source.lock())
                    for (AppShareFeedWindow* w : service->GetAppShareWindows()) windows.emplace_back(w->WindowId(), w);
                return windows;
            });
            layout->TileAppShareWindow(result);
        }
        // With the meeting window in use and the video windows merged there, the share joins them.
        if (AppShareFeedWindow::StartsDocked()) window->SetDocked(true);
        zumiLog((ZumiFormat("CAppShareService: viewer window %1% for %2% feed %3%") % result %
                 feed.owner.account_name() % int(feed.index))
                    .str(),
                2);
    });
    // Sent only after the event is done, with the lock released.
    if (result != -1) Notice(true, feed, "CreateAppShareWindow ZumiApiManager::Instance() send_appshare_notify");
    return result;
}

// The models are removed before the window is looked up, so they go even for a feed without one.
// The user's own feed keeps its annotation model.
void CAppShareService::CloseAppShareWindow(const U_Feed_ID_type& feed) {
    if (auto manager = CAppShareManager::Instance()) {
        manager->RemoveRemoteControlModelOfFeed(feed);
        if (feed.owner != UID::myself()) manager->RemoveAnnotationModel(feed);
    }
    int windowId = -1;
    {
        std::lock_guard<std::recursive_mutex> g(feedWindowLock_);
        auto it = feedWindows_.find(feed);
        // Taking the entry out under the lock makes closing happen once: a second call for the
        // feed stops here, with no further notice.
        if (it == feedWindows_.end()) return;
        windowId = it->second->WindowId();
        AppShareFeedWindow* window = it->second;
        feedWindows_.erase(it);
        // This may run on any thread, so hiding and deleting are left to the Qt thread. The window
        // is already out of the map, and the plain pointer stays valid until this event deletes
        // it.
        QtGUIThread::PostEvent([window] {
            window->hide();
            window->deleteLater();
        });
    }
    GuiWindowDestroyed(windowId);
    zumiLog((ZumiFormat("CAppShareService: viewer window %1% closed") % windowId).str(), 2);
    Notice(false, feed, "CloseAppShareWindow ZumiApiManager::Instance() zumi_api_appshare_stop");
}

void CAppShareService::UpdateCursorInfo(const UID& uid, const AppShare_CursorPosition_type* positions, unsigned count) {
    // Copied, because the caller's array may be gone by the time the event runs;
    // RegisterAppShareService's cursor hook, for one, passes the address of a local.
    std::vector<AppShare_CursorPosition_type> list(positions, positions + count);
    auto self = std::static_pointer_cast<CAppShareService>(shared_from_this());
    QtGUIThread::PostEvent([self, uid, list] {
        std::lock_guard<std::recursive_mutex> g(self->feedWindowLock_);
        for (const AppShare_CursorPosition_type& p : list) {
            // Looked up for each entry, as one sharer may have several feeds. Positions of feeds
            // without a window are dropped.
            auto it = self->feedWindows_.find(U_Feed_ID_type{uid, p.feedId});
            // The sharer's floats: NaN, infinity or a value past 32 bits does not convert as it is.
            if (it != self->feedWindows_.end())
                it->second->SetCursorPosition(AppSharePack::Coordinate(p.x),
                                              AppSharePack::Coordinate(p.y));
        }
    });
}

void CAppShareService::SetHideAllToolbar(bool hide) {
    // Set at once, ahead of the event: overlays created from now on follow it, while the event
    // brings the existing ones into line.
    allToolbarsHidden_ = hide;
    auto self = std::static_pointer_cast<CAppShareService>(shared_from_this());
    QtGUIThread::PostEvent([self, hide] {
        std::lock_guard<std::recursive_mutex> g(self->overlayLock_);
        ZUMI_ASSERT(IS_IN_QT_THREAD());
        for (auto& [window, overlay] : self->overlays_) {
            if (!overlay->toolbar()) continue;
            overlay->showToolbar = !hide;
            // The toolbar of a hidden overlay stays hidden even when the tools are switched on;
            // showToolbar keeps the wish.
            overlay->toolbar()->setVisible(!hide && overlay->isVisible());
        }
    });
}

// Gives a copy of the list, so the caller holds no lock. The pointers are not owned: the windows
// are deleted on the Qt thread, and only there are they sure to last until control returns to the
// event loop.
std::vector<AppShareFeedWindow*> CAppShareService::GetAppShareWindows() {
    std::lock_guard<std::recursive_mutex> g(feedWindowLock_);
    std::vector<AppShareFeedWindow*> out;
    for (auto& [feed, window] : feedWindows_) out.push_back(window);
    return out;
}

std::vector<AppShareOverlay*> CAppShareService::GetAppShareOverlays() {
    std::lock_guard<std::recursive_mutex> g(overlayLock_);
    std::vector<AppShareOverlay*> out;
    for (auto& [window, overlay] : overlays_) out.push_back(overlay);
    return out;
}

// Takes the two locks one after the other, never both, so it adds no lock order to keep. An
// overlay answers for its windows through Owns; a viewer window is compared by its own native id.
bool CAppShareService::IsShareUiWindow(uint64_t native) {
    {
        std::lock_guard<std::recursive_mutex> g(overlayLock_);
        for (auto& [window, overlay] : overlays_)
            if (overlay->Owns(native)) return true;
    }
    std::lock_guard<std::recursive_mutex> g(feedWindowLock_);
    for (auto& [feed, window] : feedWindows_)
        if (NativeOf(window) == native) return true;
    return false;
}

// The layout is refreshed even when no service runs, since the meeting windows also depend on
// whether something is shared.
void NotifyAppShareOpened(const uint64_t& window, unsigned char feedId) {
    if (auto service = CAppShareService::Instance()) service->StartAppShareOverlay(window, feedId);
    RefreshMeetingLayout();
}

void NotifyAppShareClosed(const uint64_t& window, unsigned char feedId) {
    if (auto service = CAppShareService::Instance()) service->StopAppShareOverlay(window, feedId);
    RefreshMeetingLayout();
}

void UpdateAppShareCursorInfo(const UID& uid, const AppShare_CursorPosition_type& position) {
    if (auto service = CAppShareService::Instance()) service->UpdateCursorInfo(uid, &position, 1);
}

// The hooks look the service up on each call, so they can be set before it starts and do nothing,
// or give a default, while there is none.
void RegisterAppShareService() {
    ZumiHooks().startAppShareService = [] { CAppShareService::StartService(); };

    // The sharer's pointer for his viewers, read on the sharer's drawing's sampling thread
    // through one X connection of its own.
    zmt::appshare::annotation::AppShareCursorHooks cursor;
    cursor.locate = [](uint8_t feed, float& x, float& y) {
        // The statics keep one locator for all calls. The mutex stays held during Locate, so two
        // threads do not use the connection at once.
        static std::mutex lock;
        static std::unique_ptr<ZumiX11CursorLocator> locator;
        static bool opened = false;
        std::lock_guard g(lock);
        if (!opened) {
            // Noted before the attempt, so opening is tried once only. If it fails, this and later
            // calls return false and leave x and y alone.
            opened = true;
            const char* display = std::getenv("DISPLAY");
            locator = ZumiX11CursorLocator::Create(display ? display : "");
        }
        if (!locator) return false;
        return locator->Locate(
            feed, [](unsigned long window) { return uint8_t(GetSharedWindowFeedId(int(window))); }, GetDesktopShareRegion(), x,
            y);
    };
    zmt::appshare::annotation::AppShareCursorHooks::Set(std::move(cursor));

    // The sharer's cursor, received with his drawing or on channel 43, moves the cursor label
    // of the viewer's window of that share.
    zmt::appshare::SetRemoteCursorDisplay([](const UID& sharer, const AppSharePack::CursorEntry& entry) {
        AppShare_CursorPosition_type position;
        position.x = float(entry.x);
        position.y = float(entry.y);
        position.valid = entry.state;
        position.feedId = entry.feedIndex;
        UpdateAppShareCursorInfo(sharer, position);
    });

    AppShareFeedNotices notices;
    notices.opened = [](unsigned long window, unsigned char feedId) { NotifyAppShareOpened(uint64_t(window), feedId); };
    notices.closed = [](unsigned long window, unsigned char feedId) { NotifyAppShareClosed(uint64_t(window), feedId); };
    AppShareFeedNotices::Set(std::move(notices));

    // Read, changed and set back whole, so entries that other modules put into the table are kept.
    // The settings and menu tables below are handled the same way.
    zumiUI::VideoWindowNeighbours neighbours = zumiUI::VideoWindowNeighbours::Get();
    neighbours.createAppShareWindow = [](const UID& user, unsigned char feedId, int width, int height) {
        auto service = CAppShareService::Instance();
        // Without a service the answer is -1, the same as for a window that could not be made.
        return service ? service->CreateAppShareWindow(U_Feed_ID_type{user, feedId}, width, height) : -1;
    };
    zumiUI::VideoWindowNeighbours::Set(std::move(neighbours));

    zumiUI::SettingsCalls settings = zumiUI::SettingsCalls::Get();
    settings.startShareButton = [] { AppShare::StartShareButton(); };
    settings.stopShareButton = [] { AppShare::StopShareButton(); };
    zumiUI::SettingsCalls::Set(std::move(settings));

    MoreOptionsHooks menu = MoreOptionsHooks::Get();
    menu.buildShareMenu = BuildShareDesktopMenu;
    menu.toggleShareDesktop = [] { DesktopSelectionManager::Start(); };
    // The whole desktop counts as a window with a handle of its own, so the question is the same
    // as for any shared window.
    menu.desktopShared = [] { return IsWindowShared(DesktopWindowHandle()); };
    menu.hideScreenSharingTools = [](bool hide) {
        if (auto service = CAppShareService::Instance()) service->SetHideAllToolbar(hide);
    };
    menu.screenSharingToolsHidden = [] {
        auto service = CAppShareService::Instance();
        // Without a service the tools count as not hidden.
        return service && service->AllToolbarsHidden();
    };
    MoreOptionsHooks::Set(std::move(menu));
}
