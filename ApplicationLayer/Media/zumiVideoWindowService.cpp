/*
 * Keeps a table of video windows, sorted by user id, with each user's window handles by feed and
 * the creations still under way. Creation reserves its feed under the table lock, makes the GUI
 * window unlocked, then records the handle and wakes waiting threads. Closing takes entries out
 * first and calls the UI afterwards. Window heights go on to the conference as video limits, and
 * those arriving before their window is recorded are held back until it is. InitObservers ties the
 * service to conference, camera label and echo-test reports. Gallery layout and meeting
 * arrangement are separate state with their own locks.
 */
#include "Network/WebRTC/ZumiTransportWebRTCEcho.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <optional>

#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/Media/zumiVideoTrackObservers.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "MediaService/Inputs/zumiCameraInput.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

namespace {

// Guards EchoObserverSlot, which InitObservers writes and EchoObserver reads.
std::mutex& EchoObserverLock() {
    static std::mutex lock;
    return lock;
}

// One slot for the whole process: a later InitObservers replaces the observer held here.
std::shared_ptr<VideoWindowServiceTransportWebRTCEchoObserver>& EchoObserverSlot() {
    static std::shared_ptr<VideoWindowServiceTransportWebRTCEchoObserver> observer;
    return observer;
}

// The table's sort order. FindUser and GetOrAddUser search by it, so an entry placed in any other
// order would be missed.
bool UserBefore(const std::pair<UID, ZumiVideoWindowService::UserWindows>& entry, const UID& uid) {
    return entry.first.id() < uid.id();
}

// Whether the feed's camera can be steered, as its new window is to show it: the own cameras
// by their controls, another user's by what that user last announced for the feed. A window
// made after the announcement would otherwise show no steering until the next one.
bool CanSteerCamera(const UID& uid, unsigned char feedId) {
    if (uid.IsSameUser(UID::myself())) {
        auto feeds = ZumiVideoFeedService::Instance();
        return feeds && feeds->GetCameraControl(feedId) != nullptr;
    }
    auto manager = ZumiMediaConnectionManager::Instance();
    const auto user = manager ? manager->FindUser(uid) : nullptr;
    return user && user->PTZCameraConnected(feedId);
}

}  // namespace

// The caller holds WindowTableLock, shared at least, for as long as it uses the iterator.
// lower_bound gives the first id not below the wanted one, hence the equality test: with only A
// and C present, a search for B stops at C.
ZumiVideoWindowService::Table::iterator ZumiVideoWindowService::FindUser(const UID& uid) {
    auto it = std::lower_bound(WindowTable.begin(), WindowTable.end(), uid, UserBefore);
    return (it != WindowTable.end() && it->first.id() == uid.id()) ? it : WindowTable.end();
}

// Needs the exclusive lock, since it may insert. Inserting at the lower bound keeps the table
// sorted; use the returned reference before the table next changes.
ZumiVideoWindowService::UserWindows& ZumiVideoWindowService::GetOrAddUser(const UID& uid) {
    auto it = std::lower_bound(WindowTable.begin(), WindowTable.end(), uid, UserBefore);
    if (it == WindowTable.end() || it->first.id() != uid.id()) it = WindowTable.insert(it, {uid, UserWindows{}});
    return it->second;
}

// Returns the window's handle, or -1 for a null user, an unsupported type or a failed creation.
// Concurrent calls for one feed make one window: if A and B both ask for feed 2, A reserves it in
// Pending, and B waits and then reads A's handle from the table.
int ZumiVideoWindowService::CreateVideoWindow(UID uid, const std::string&, unsigned char feedId, FeedType_t feedType,
                                              int width, int height) {
    if (uid.IsNull()) return -1;
    std::promise<void> promise;
    {
        std::unique_lock<std::shared_mutex> g(WindowTableLock);
        auto known = FindUser(uid);
        if (known != WindowTable.end()) {
            auto w = known->second.Windows.find(feedId);
            // An existing window is returned as it is, whatever type or size was asked for.
            if (w != known->second.Windows.end()) return w->second.handle;
        }
        UserWindows& user = GetOrAddUser(uid);
        auto pending = user.Pending.find(feedId);
        if (pending != user.Pending.end()) {
            // Another thread is making this window: wait for it rather than make a second.
            std::shared_future<void> made = pending->second;
            // The maker needs this lock to record its window before it fulfils the promise, so
            // waiting with the lock held would block both threads for good.
            g.unlock();
            made.wait();
            // The table gives the outcome, as the future carries no value: -1 means that the
            // creation failed or the window has already been removed again.
            return FindVideoWindow(uid, feedId);
        }
        // The reservation also keeps the user's row in the table: the closing methods leave a row
        // with pending creations in place.
        user.Pending[feedId] = promise.get_future().share();
    }
    // The lock is released while the window is made, because a window can report its height during
    // creation and OnVideoWindowResized takes the same lock to look it up.
    int handle = -1;
    switch (feedType) {
    case kFeedTypeMainCamera:
        if (!createGUIWindow(uid.account_name(), uid, &handle, 0, kFeedTypeMainCamera, -1, -1)) handle = -1;
        break;
    case kFeedTypeAuxCamera: handle = CreateAuxCameraWindow(uid, feedId); break;
    case kFeedTypeScreenShare: {
        // User "user1" with feed 3 gives "AppShareWnd_user1_3", so several shares of one user get
        // different names.
        const std::string name =
            (ZumiFormat("AppShareWnd_%s_%d") % uid.account_name() % static_cast<int>(feedId)).str();
        if (!createGUIWindow(name, uid, &handle, feedId, kFeedTypeScreenShare, width, height)) handle = -1;
        break;
    }
    // The handle stays -1 and the code runs on rather than returning, since the reservation must
    // still be cleared and waiting threads released.
    default:
        zumiLog((ZumiFormat("CreateVideoWindow with unsupported feed type = %1%") % static_cast<int>(feedType)).str(),
                0);
        break;
    }
    {
        std::unique_lock<std::shared_mutex> g(WindowTableLock);
        // Looked up afresh: the table may have changed while it was unlocked, so nothing found
        // earlier may be reused.
        UserWindows& user = GetOrAddUser(uid);
        user.Pending.erase(feedId);
        if (handle >= 0) {
            // A failed creation removes the user's row only if no window and no other creation is
            // left in it.
            user.Windows[feedId] = WindowEntry{handle, feedType};
        } else if (user.Windows.empty() && user.Pending.empty()) {
            WindowTable.erase(FindUser(uid));
        }
        // Fulfilled after the table is updated, so a woken thread's lookup sees the final state.
        promise.set_value();
    }
    if (handle >= 0 && feedType == kFeedTypeMainCamera)
        if (const auto ready = ZumiVideoWindowNotices::Get().windowReady) ready(uid.account_name());
    zumiVideoUI::SetPTZCameraConnected(handle, uid, CanSteerCamera(uid, feedId));
    zumiVideoUI::SizeWindowFromVideo(handle, feedType, width, height);
    // The own camera's trouble, when it failed before its window was there to be told (a
    // camera that cannot start fails as the call's media start, ahead of the window). Only
    // the own windows: a participant's window has nothing to say about the own camera.
    if (handle >= 0 && feedType != kFeedTypeScreenShare && uid.IsSameUser(UID::myself()))
        if (auto feeds = ZumiVideoFeedService::Instance())
            if (auto camera = feeds->GetCameraInput(feedId)) {
                const int error = camera->GetLastError();
                if (error != ZumiMediaInput::ErrorNone)
                    if (auto ui = zumiVideoUI::GetVideoWindowUI()) ui->ShowCameraStatus(handle, CameraErrorText(error), true);
            }
    // A height the window gave while it was being made counts now that it is known.
    if (handle >= 0) {
        std::optional<int> early;
        {
            // The height is taken out under the lock and replayed after its release, as
            // OnVideoWindowResized may take this lock itself. The handle is in the table by now,
            // so the replay finds its feed.
            std::lock_guard g(EarlyHeightsLock);
            auto e = EarlyHeights.find(handle);
            if (e != EarlyHeights.end()) {
                early = e->second;
                EarlyHeights.erase(e);
            }
        }
        if (early) OnVideoWindowResized(handle, *early);
    }
    // A participant's main window learns at once whether it shows the speaker.
    if (handle >= 0 && feedId == 0 && uid != UID::myself())
        if (const auto run = ZumiConferenceBridgeHooks::Get().run)
            run([uid](ZumiJitsiMeetMessageOperator& op) { op.OnWindowMade(uid); });
    return handle;
}

// Returns -1 for an unknown user or feed, and also for a window still being made, which has no
// entry until its handle is recorded.
int ZumiVideoWindowService::FindVideoWindow(const UID& uid, unsigned char feedId) {
    std::shared_lock<std::shared_mutex> g(WindowTableLock);
    auto it = FindUser(uid);
    if (it == WindowTable.end()) return -1;
    auto w = it->second.Windows.find(feedId);
    return w == it->second.Windows.end() ? -1 : w->second.handle;
}

// Looks at feed 0 only. If several users match the account name, the first in id order wins.
int ZumiVideoWindowService::FindMainWindowByAccount(const std::string& accountName) {
    std::shared_lock<std::shared_mutex> g(WindowTableLock);
    for (const auto& [uid, user] : WindowTable) {
        auto w = user.Windows.find(0);
        if (w != user.Windows.end() && GuiSameAccountName(uid.account_name(), accountName))
            return w->second.handle;
    }
    return -1;
}

std::vector<int> ZumiVideoWindowService::GetUserWindowHandles(const UID& uid) {
    std::vector<int> handles;
    std::shared_lock<std::shared_mutex> g(WindowTableLock);
    auto it = FindUser(uid);
    if (it != WindowTable.end())
        for (const auto& [feed, entry] : it->second.Windows) handles.push_back(entry.handle);
    // The result is ordered by handle, not by feed: feeds 0 and 1 with handles 9 and 4 give 4, 9.
    std::sort(handles.begin(), handles.end());
    handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
    return handles;
}

// Matches the account within the default domain, unlike FindMainWindowByAccount, which compares
// account names alone. The table is ordered by id, so every user has to be checked.
std::vector<int> ZumiVideoWindowService::GetAccountWindowHandles(const std::string& accountName) {
    const std::string domain = GetDefaultUserDomain();
    std::vector<int> handles;
    {
        std::shared_lock<std::shared_mutex> g(WindowTableLock);
        for (const auto& [uid, user] : WindowTable)
            if (uid.Equals(accountName, domain))
                for (const auto& [feed, entry] : user.Windows) handles.push_back(entry.handle);
    }
    std::sort(handles.begin(), handles.end());
    handles.erase(std::unique(handles.begin(), handles.end()), handles.end());
    return handles;
}

// Concerns the own windows only, and returns true even when the feed has no window to retitle.
bool ZumiVideoWindowService::OnCameraFeedLabelChanged(unsigned char feedId) {
    const UID self = UID::myself();
    const int handle = FindVideoWindow(self, feedId);
    if (handle >= 0) zumiVideoUI::SetWindowTitle(handle, GetAuxCameraWindowTitle(self, feedId));
    return true;
}

// Returns a copy, which the caller can walk without the lock but which may be out of date by then.
std::map<int, ZumiVideoWindowService::WindowEntry> ZumiVideoWindowService::GetUserWindows(const UID& uid) {
    std::shared_lock<std::shared_mutex> g(WindowTableLock);
    auto it = FindUser(uid);
    return it == WindowTable.end() ? std::map<int, WindowEntry>{} : it->second.Windows;
}

// An unknown handle leaves the UID default-constructed, which is then the result.
UID ZumiVideoWindowService::GetUserOfWindow(int handle) {
    UID uid;
    unsigned char feed = 0;
    FindFeedOfWindow(handle, &uid, &feed);
    return uid;
}

// No index by handle exists, so the whole table is walked. The outputs are written only on a
// match, and either may be null.
bool ZumiVideoWindowService::FindFeedOfWindow(int handle, UID* uid, unsigned char* feedId) {
    std::shared_lock<std::shared_mutex> g(WindowTableLock);
    for (const auto& [user, windows] : WindowTable)
        for (const auto& [feed, entry] : windows.Windows)
            if (entry.handle == handle) {
                if (uid) *uid = user;
                if (feedId) *feedId = static_cast<unsigned char>(feed);
                return true;
            }
    return false;
}

// Forgets the window without closing it on screen. The result tells whether it was known, so a
// second call for the same handle returns false.
bool ZumiVideoWindowService::RemoveWindow(int handle) {
    std::unique_lock<std::shared_mutex> g(WindowTableLock);
    for (auto it = WindowTable.begin(); it != WindowTable.end(); ++it) {
        for (auto w = it->second.Windows.begin(); w != it->second.Windows.end(); ++w) {
            if (w->second.handle != handle) continue;
            if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) {
                // The feed's user and id are copied out here because the erase below ends the life
                // of the entry they come from.
                const U_Feed_ID_type feed{it->first, static_cast<unsigned char>(w->first)};
                conference->VideoConstraintsRemove(feed);
                RemoveOnstageVideoFeed(feed.uid, feed.feedId);
            }
            it->second.Windows.erase(w);
            // A row with a pending creation stays even without windows. Dropping it would lose the
            // reservation, and another thread could then start a second window for that feed.
            if (it->second.Windows.empty() && it->second.Pending.empty()) WindowTable.erase(it);
            return true;
        }
    }
    return false;
}

void ZumiVideoWindowService::OnVideoWindowResized(int handle, int height) {
    UID uid;
    unsigned char feedId = 0;
    if (!FindFeedOfWindow(handle, &uid, &feedId)) {
        std::lock_guard g(EarlyHeightsLock);
        // The latest height per handle wins. The cap keeps handles that are never recorded from
        // growing the map without end; once 64 are held, further heights are dropped, including
        // new ones for handles already held.
        if (EarlyHeights.size() < 64) EarlyHeights[handle] = height;
        return;
    }
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    if (!conference) return;
    zumiLog((ZumiFormat("[Jitsi Meet] window %1% of %2% feed %3% is %4% high") % handle % uid.ToString() % int(feedId) %
             height)
                .str(),
            2);
    SetVideoFeedMaxHeight(uid, feedId, height);
    AddOnstageVideoFeed(uid, feedId);
}

void ZumiVideoWindowService::CloseVideoWindow(const UID& uid, unsigned char feedId) {
    const int handle = FindVideoWindow(uid, feedId);
    if (handle < 0) return;
    // The entry goes first, so a destruction report for this handle, arriving while the UI closes
    // the window, finds nothing left to remove.
    RemoveWindow(handle);
    zumiVideoUI::CloseWindow(handle);
}

void ZumiVideoWindowService::CloseVideoWindowByHandle(int handle) {
    // Only a handle still in the table is closed, so repeated calls close the window once.
    if (RemoveWindow(handle)) zumiVideoUI::CloseWindow(handle);
}

// Closes the own windows except that of feed 0: with feeds 0, 1 and 3 open, those of 1 and 3 go.
// The handles are gathered under the lock and closed after it, because a closing window may report
// back into RemoveWindow, which needs the lock.
void ZumiVideoWindowService::CloseLocalAuxWindows() {
    std::vector<int> handles;
    {
        std::unique_lock<std::shared_mutex> g(WindowTableLock);
        auto it = FindUser(UID::myself());
        if (it == WindowTable.end()) return;
        auto& windows = it->second.Windows;
        for (auto w = windows.begin(); w != windows.end();) {
            if (w->first == 0) {
                ++w;
                continue;
            }
            handles.push_back(w->second.handle);
            // erase returns the next entry, so the loop must not advance again after it.
            w = windows.erase(w);
        }
        if (windows.empty() && it->second.Pending.empty()) WindowTable.erase(it);
    }
    for (int h : handles) zumiVideoUI::CloseWindow(h);
}

void ZumiVideoWindowService::CloseUserWindows(const UID& uid) {
    std::vector<int> handles;
    {
        std::unique_lock<std::shared_mutex> g(WindowTableLock);
        auto it = FindUser(uid);
        if (it == WindowTable.end()) return;
        for (const auto& [feed, entry] : it->second.Windows) handles.push_back(entry.handle);
        // While a creation is under way its entry stays; the UI's destruction reports remove them.
        if (it->second.Pending.empty()) WindowTable.erase(it);
    }
    if (!handles.empty())
        zumiLog((ZumiFormat("ZumiVideoWindowService: closing the %1% window(s) of %2%") % handles.size() %
                 uid.ToString())
                    .str(),
                2);
    // Closed with the lock released, for the same reason as in CloseLocalAuxWindows.
    for (int h : handles) zumiVideoUI::CloseWindow(h);
}

void ZumiVideoWindowService::CloseWindowsOfAccount(const std::string& accountName) {
    std::vector<int> handles;
    {
        std::unique_lock<std::shared_mutex> g(WindowTableLock);
        for (auto it = WindowTable.begin(); it != WindowTable.end();) {
            if (!GuiSameAccountName(it->first.account_name(), accountName)) {
                ++it;
                continue;
            }
            for (const auto& [feed, entry] : it->second.Windows) handles.push_back(entry.handle);
            // Several users can match the name, so the walk goes on: erase yields the next row,
            // and a row kept for its pending creation is stepped over.
            it = it->second.Pending.empty() ? WindowTable.erase(it) : it + 1;
        }
    }
    for (int h : handles) zumiVideoUI::CloseWindow(h);
}

// Can't be called from the constructor: shared_from_this needs a shared_ptr that already owns the
// service. The callbacks set up here hold the service weakly or look it up when called, so none of
// them keeps it alive.
void ZumiVideoWindowService::InitObservers() {
    std::weak_ptr<ZumiVideoWindowService> self =
        std::static_pointer_cast<ZumiVideoWindowService>(shared_from_this());
    JitsiObserver_ = std::make_shared<VideoWindowServiceJitsiMeetObserver>(self);
    if (auto feeds = ZumiVideoFeedService::Instance())
        FeedLabelConnection_ = feeds->CameraFeedLabelChanged.Connect([self](unsigned char feedId, int) {
            if (auto windows = self.lock()) windows->OnCameraFeedLabelChanged(feedId);
            return true;
        });
    // The conference holds it weakly: it lapses with this service.
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) conference->AddObserver(JitsiObserver_);
    std::shared_ptr<VideoWindowServiceTransportWebRTCEchoObserver> echo;
    {
        std::lock_guard<std::mutex> g(EchoObserverLock());
        echo = EchoObserverSlot() = std::make_shared<VideoWindowServiceTransportWebRTCEchoObserver>(self);
    }
    // The echo transport holds its observers weakly and keeps the list for the whole run:
    // the bridge below lives as long as the process, the observer it reaches as this service.
    static auto* bridges = new std::vector<std::shared_ptr<ZumiEchoTrackObserver>>();
    auto bridge = MakeEchoTrackBridge(echo);
    bridges->push_back(bridge);
    ZumiTransportWebRTCEcho::Instance().AddObserver(bridge);
    zumiLog("ZumiVideoWindowService: the conference and echo-test track observers are registered", 2);
    // The UI layer's calls for a participant's windows (his microphones and extra cameras, the
    // own camera's mute, the pin) find them here.
    zumiUI::VideoWindowNeighbours neighbours = zumiUI::VideoWindowNeighbours::Get();
    // Only empty hooks are filled, so one installed earlier stays. Each looks up the current
    // service when called and answers -1 or an empty list when there is none.
    if (!neighbours.findVideoWindow)
        neighbours.findVideoWindow = [](const UID& user, unsigned char feedId) {
            auto windows = ZumiVideoWindowService::Instance();
            return windows ? windows->FindVideoWindow(user, feedId) : -1;
        };
    if (!neighbours.findOwnVideoWindow)
        neighbours.findOwnVideoWindow = [](unsigned char feedId) {
            auto windows = ZumiVideoWindowService::Instance();
            return windows ? windows->FindVideoWindow(UID::myself(), feedId) : -1;
        };
    if (!neighbours.userWindows)
        neighbours.userWindows = [](const UID& user) {
            auto windows = ZumiVideoWindowService::Instance();
            return windows ? windows->GetUserWindowHandles(user) : std::vector<int>{};
        };
    // The whole set is written back, so hooks that were read above and not filled here keep their
    // values.
    zumiUI::VideoWindowNeighbours::Set(std::move(neighbours));
}

// Null until InitObservers has run for the first time.
std::shared_ptr<VideoWindowServiceTransportWebRTCEchoObserver> ZumiVideoWindowService::EchoObserver() {
    std::lock_guard<std::mutex> g(EchoObserverLock());
    return EchoObserverSlot();
}

void ZumiVideoWindowService::RestoreLocalVideoWindows() {
    const UID self = UID::myself();
    if (self.IsNull()) return;
    // A window that already exists is shown again rather than duplicated, since CreateVideoWindow
    // returns its handle.
    const auto open = [&](unsigned char feedId, FeedType_t type) {
        zumiVideoUI::ShowVideoWindow(CreateVideoWindow(self, self.account_name(), feedId, type, -1, -1), false);
    };
    // The main window opens whether or not feed 0 is active, which is why the loop skips 0. Active
    // feeds 0 and 2 give the main window and one auxiliary window.
    open(0, kFeedTypeMainCamera);
    if (auto feeds = ZumiVideoFeedService::Instance())
        for (const unsigned char feedId : feeds->GetActiveCameraFeeds())
            if (feedId != 0) open(feedId, kFeedTypeAuxCamera);
}

// ---- The meeting window's gallery and what the bridge sends for it ----

void ZumiVideoWindowService::UpdateVideoLayout(int width, int height, std::vector<VideoWindowLayoutRecord> tiles,
                                               int scrollOffset) {
    // Size, scroll offset and tiles change under one lock, so no reader sees a mix of two layouts.
    // The lock object is handed on because p_ApplyVideoLayout releases it.
    std::unique_lock g(layoutLock_);
    layoutWidth_ = width;
    layoutHeight_ = height;
    layoutScroll_ = scrollOffset;
    layoutTiles_ = std::move(tiles);
    p_ApplyVideoLayout(g);
}

void ZumiVideoWindowService::SetVideoLayoutScroll(int scrollOffset) {
    std::unique_lock g(layoutLock_);
    // An unchanged offset sends the conference nothing.
    if (scrollOffset == layoutScroll_) return;
    layoutScroll_ = scrollOffset;
    p_ApplyVideoLayout(g);
}

std::vector<VideoWindowLayoutRecord> ZumiVideoWindowService::GetVideoLayoutTiles() {
    std::lock_guard g(layoutLock_);
    return layoutTiles_;
}

// Entered with layoutLock_ held and left with it released, so callers must not touch the layout
// afterwards.
void ZumiVideoWindowService::p_ApplyVideoLayout(std::unique_lock<std::mutex>& lock) {
    MarkVisibleVideoTiles(layoutWidth_, layoutHeight_, layoutTiles_, layoutScroll_);
    // Copied after the marking and before the unlock, so the conference gets one consistent layout
    // even if another thread replaces the tiles meanwhile.
    const std::vector<VideoWindowLayoutRecord> tiles = layoutTiles_;
    // The conference takes its own lock: not under this one.
    lock.unlock();
    SetVideoWindowsConstraints(tiles);
}

// ---- The meeting window's arrangement ----

MeetingVideoArranger::Speakers ZumiVideoWindowService::ConferenceSpeakers() {
    MeetingVideoArranger::Speakers speakers;
    const auto history = ZumiConferenceBridgeHooks::Get().speakerHistory;
    if (!history) return speakers;
    const std::vector<std::pair<UID, int64_t>> spoke = history();
    // A user who spoke more than once counts once here, and the last entry names the dominant
    // speaker: a history of A, B, A gives recent A and B, dominant A.
    for (const auto& [uid, when] : spoke) speakers.recent.insert(uid);
    if (!spoke.empty()) speakers.dominant = spoke.back().first;
    return speakers;
}

int ZumiVideoWindowService::ArrangeMeetingVideos(int& width, int& height, std::vector<MeetingVideoItem>& items,
                                                 bool pictureInPicture) {
    // The rectangles reach the conference with the gallery's layout (UpdateVideoLayout), once
    // the window has placed its tiles there: marked visible against the part on screen and
    // the scroll offset, as the bridge is asked for them. No second copy is kept here.
    std::lock_guard g(arrangeLock_);
    // The last main height is the starting value for the next arrangement, so successive calls
    // build on each other; the lock keeps two of them from interleaving.
    int mainHeight = arrangedMainHeight_;
    arranger_.Arrange(width, height, items, mainHeight, pictureInPicture);
    arrangedMainHeight_ = mainHeight;
    return mainHeight;
}
