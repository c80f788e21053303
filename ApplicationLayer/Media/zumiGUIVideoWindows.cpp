/*
 * Creates video windows, remembers which name and integer handle belong together, and composes the
 * texts of their title bars. createGUIWindow settles a size, has zumiVideoUI make the window,
 * records it and titles it; for a user who is not known yet, a scheduled check sets the title
 * again later. GetVideoWindowTitle picks the form of a title by feed type and takes the names from
 * the conference, the callbacks set with SetVideoWindowNames, or the account. GuiWindowDestroyed
 * drops the record again. A separate table maps shared native windows to feed ids, and each table
 * is guarded by its own lock.
 */
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/Media/zumiRemoteVideoControlService.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Mesh/ZumiMeetingUserUIService.h"
#include "ApplicationLayer/Network/ZumiNetworkManager.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/zumiStringUtils.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace {

// The default handle of -1 is the same value guiHandleFromWindowname returns for no window.
struct GuiWindowRecord {
    int handle = -1;
    bool isLocal = false;
};

// The two maps mirror each other: a window is added to both and erased from both under the
// exclusive lock. Changing one alone would leave a name that leads to a closed window, or a handle
// without a name.
struct GuiWindowTable {
    std::shared_mutex lock;
    std::map<std::string, GuiWindowRecord> byName;
    std::map<int, std::string> byHandle;
};

// A function-local static is built on the first call, and the language makes that first call
// thread-safe, so callers need no set-up step.
GuiWindowTable& GuiWindows() {
    static GuiWindowTable table;
    return table;
}

// Each native window carries one feed id, while several windows may share the same feed id. That
// is why the search by feed in GetSharedWindowOfFeed has to walk the table.
struct SharedWindowTable {
    std::shared_mutex lock;
    std::unordered_map<int, unsigned char> windows;
};

SharedWindowTable& SharedWindows() {
    static SharedWindowTable table;
    return table;
}

// The lock covers the callbacks and the retitle schedule alike. The defaults give a late retitle
// up to 25 waits of 200 ms, about 5 seconds in all.
struct GuiNameSources {
    std::mutex lock;
    ZumiVideoWindowNames names;
    std::chrono::milliseconds interval{200};
    int checks = 25;
};

GuiNameSources& NameSources() {
    static GuiNameSources sources;
    return sources;
}

// Returns a copy so that the callbacks run with the lock released. A callback that came back into
// this code for the names would otherwise block on a mutex its own thread holds.
ZumiVideoWindowNames CurrentNames() {
    std::lock_guard<std::mutex> g(NameSources().lock);
    return NameSources().names;
}

// Without an isKnown callback everybody counts as known, so createGUIWindow schedules no late
// retitle.
bool GuiUserKnown(const UID& uid) {
    auto names = CurrentNames();
    return !names.isKnown || names.isKnown(uid);
}

// The null check comes first because a null uid could otherwise match the own one while nobody is
// signed in.
bool GuiIsLocalUser(const UID& uid) { return !uid.IsNull() && uid.id() == UID::myself().id(); }

// The conference's copy of the meeting's mode: read without a lock, as windows are made while
// the conference and the meeting hold theirs.
int GuiMeetingMode() {
    // A set callback decides alone; the conference is asked only without one, and no conference
    // counts as mode 0.
    if (const auto mode = CurrentNames().meetingMode) return mode();
    auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
    return conference ? conference->SelectiveMode().GetMode() : 0;
}

// The participant's own name for his camera `feedId`, as his client announced it; empty when
// he announced none.
std::string GuiAnnouncedCameraName(const UID& uid, unsigned char feedId) {
    // With a callback set, its answer is final even when empty: the announced lists below are then
    // not searched.
    if (const auto name = CurrentNames().cameraName) return name(uid, feedId);
    // The name the participant announced with the feed in the conference, else the one he
    // offers the camera under for remote switching.
    if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance())
        for (const auto& feed : conference->GetUserFeedTable(uid))
            if (feed.feedId == feedId && !feed.extra.empty()) return feed.extra;
    // An empty result is a normal outcome here; GetAuxCameraWindowTitle puts the numbered camera
    // name in its place.
    auto control = ZumiService<ZumiRemoteVideoControlService>::Instance();
    if (!control) return {};
    const auto cameras = control->GetRemoteCameras(uid);
    const auto it = cameras.find(feedId);
    return it == cameras.end() ? std::string() : it->second;
}

// Everything a later retitle needs, held by value because the job outlives the createGUIWindow
// call that made it. It keeps the window's name rather than its handle, so the window is looked up
// afresh when the title is due.
struct LateRetitle {
    UID uid;
    FeedType_t feedType;
    unsigned char feedId;
    std::string windowName;
};

// Looks again on the scheduler rather than sleeping on a pool thread: nothing is held while
// the address book learns the user.
void LateRetitleCheck(LateRetitle job, int checksLeft) {
    // The first check runs without a wait. With 25 checks left and a user who stays unknown, the
    // count falls by one per 200 ms wait; at 0 the condition fails and the window is titled with
    // whatever name there is.
    if (!GuiUserKnown(job.uid) && checksLeft > 0) {
        std::chrono::milliseconds interval;
        {
            // The interval is copied in its own scope so that the lock is released before the next
            // check is submitted. It is read again for each wait, so a changed schedule also
            // reaches jobs under way.
            std::lock_guard<std::mutex> g(NameSources().lock);
            interval = NameSources().interval;
        }
        zmt::dispatch::global_queue(1)->after(interval).submit(
            [job = std::move(job), checksLeft] { LateRetitleCheck(job, checksLeft - 1); });
        return;
    }
    // The title is composed before the handle is looked up, which keeps the time between lookup
    // and use short. A window closed in the meantime gives -1 and is skipped.
    const std::string title = GetVideoWindowTitle(job.uid, job.feedType, job.feedId);
    const int handle = guiHandleFromWindowname(job.windowName.c_str());
    if (handle != -1) zumiVideoUI::SetWindowTitle(handle, title);
}

}  // namespace

// Replaces the whole set: a member left empty in the new one falls back to its default source.
// Open windows keep their titles until something retitles them.
void SetVideoWindowNames(ZumiVideoWindowNames names) {
    std::lock_guard<std::mutex> g(NameSources().lock);
    NameSources().names = std::move(names);
}

// The number of checks is read when a window is created, the interval before each wait. Zero
// checks means the retitle happens at the first look, known user or not.
void SetLateRetitleScheduleForTesting(std::chrono::milliseconds interval, int checks) {
    std::lock_guard<std::mutex> g(NameSources().lock);
    NameSources().interval = interval;
    NameSources().checks = checks;
}

// Returns false when the UI gives a negative handle; windowHandle is then left untouched, and it
// may be null. The window is recorded before the late retitle is submitted, because that job finds
// it by name.
bool createGUIWindow(const std::string& windowName, const UID& uid, int* windowHandle, unsigned char feedId,
                     FeedType_t feedType, int width, int height) {
    const bool isLocal = GuiIsLocalUser(uid);
    const bool isMain = feedType == kFeedTypeMainCamera;
    zumiLog((ZumiFormat("createGUIWindow(%s, isLocalMain=%d, isLocal=%d)") % uid.ToString() % (isLocal && isMain) %
             isLocal)
                .str(),
            2);
    // The caller's size counts only when both numbers are positive; CreateAuxCameraWindow passes
    // -1, -1 to get the size of the user's feed instead. If neither source has one, 0 by 0 goes on
    // to the UI.
    int w = 0, h = 0;
    if (width > 0 && height > 0) {
        w = width;
        h = height;
    } else if (auto manager = ZumiMediaConnectionManager::Instance()) {
        if (auto user = manager->FindUser(uid)) user->GetFeedVideoSize(feedId, &w, &h);
    }
    // Small main camera pictures open at twice their size: 160x120 becomes 320x240 and 160x90
    // becomes 320x180. Other heights, and cameras that are not the main one, stay as they are.
    if (isMain && w == 160) {
        if (h == 120) {
            w = 320;
            h = 240;
        } else if (h == 90) {
            w = 320;
            h = 180;
        }
    }
    // The web API's window records: the first pattern naming the window gives its size, the
    // first naming the account whether it stays on top.
    bool pinned = false;
    {
        // The placements are applied after the doubling and therefore win over it: a 160x120 main
        // camera whose window name matches a 640x480 record opens at 640x480. The lists' lock is
        // released before the UI is called.
        ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
        std::lock_guard<std::mutex> g(rs.listsLock);
        for (const auto& [pattern, rect] : rs.videoWindowPlacements)
            if (WildcardMatch(pattern, windowName, false)) {
                w = rect.width;
                h = rect.height;
                break;
            }
        // The first match ends the search even when its value is false, so an entry for one
        // account can exempt it from a broader pattern further down.
        for (const auto& [pattern, on] : rs.videoWindowPinned)
            if (WildcardMatch(pattern, uid.account_name(), false)) {
                pinned = on;
                break;
            }
    }
    const int handle = zumiVideoUI::CreateVideoWindow(uid, feedId, w, h, feedType, pinned);
    if (handle < 0) return false;
    if (windowHandle) *windowHandle = handle;
    {
        GuiWindowTable& t = GuiWindows();
        std::unique_lock<std::shared_mutex> g(t.lock);
        // If the name or the handle is already recorded, the old record stays and nothing is
        // added, which keeps the maps one to one. The new window still gets its title below, since
        // that goes by handle.
        if (!t.byName.count(windowName) && !t.byHandle.count(handle)) {
            t.byName[windowName] = GuiWindowRecord{handle, isLocal};
            t.byHandle[handle] = windowName;
        }
    }
    zumiLog((ZumiFormat("createGUIWindow(%1%, isLocal=%2% feedId=%3%) added to map") % uid.ToString() % isLocal %
             static_cast<int>(feedId))
                .str(),
            2);
    // A first title from what is known now, so the window doesn't stay untitled while the user's
    // information is on its way.
    zumiVideoUI::SetWindowTitle(handle, GetVideoWindowTitle(uid, feedType, feedId));
    // The conference's host: a moderator who owns the meeting (an unknown user is neither).
    // Asked off this thread: the conference holds its lock while its observers make windows.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "createGUIWindow host mark").submit([uid, handle, feedId] {
        // Stays false without a conference, and the mark is still sent to the window in that case.
        bool host = false;
        auto conference = ZumiService<ZumiJitsiMeetService>::Instance();
        if (conference)
            host = conference->GetUserRole(uid) == ZUMI_ROLE_MODERATOR &&
                   conference->GetUserAffiliation(uid) == ZUMI_AFFILIATION_OWNER;
        zumiVideoUI::SetWindowHostStatus(handle, host);
        if (conference) conference->ShowMutesOnNewWindow(uid, feedId, handle);
    });
    // The information is requested before the checks start, so they have something to wait for.
    // The callback comes from a copy and runs without the names' lock.
    if (!GuiUserKnown(uid)) {
        if (auto request = CurrentNames().requestInfo) request(uid);
        int checks;
        {
            std::lock_guard<std::mutex> g(NameSources().lock);
            checks = NameSources().checks;
        }
        LateRetitle job{uid, feedType, feedId, windowName};
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "createGUIWindow")
            .submit([job = std::move(job), checks] { LateRetitleCheck(job, checks); });
    }
    return true;
}

// The name must match exactly, upper and lower case included. A null name gives -1 too.
int guiHandleFromWindowname(const char* windowName) {
    if (!windowName || !ZumiVideoGuiEnabled()) return -1;
    GuiWindowTable& t = GuiWindows();
    std::shared_lock<std::shared_mutex> g(t.lock);
    auto it = t.byName.find(windowName);
    return it == t.byName.end() ? -1 : it->second.handle;
}

bool GuiWindowNameFromHandle(int handle, char* windowName) {
    if (!windowName) return false;
    GuiWindowTable& t = GuiWindows();
    std::shared_lock<std::shared_mutex> g(t.lock);
    auto it = t.byHandle.find(handle);
    if (it == t.byHandle.end()) return false;
    // At most 255 bytes are copied, which leaves room for the terminator in the 256-byte buffer: a
    // name of 300 bytes arrives as its first 255. For an unknown handle the buffer is not written
    // at all.
    const size_t n = std::min<size_t>(it->second.size(), 255);
    std::memcpy(windowName, it->second.data(), n);
    windowName[n] = '\0';
    return true;
}

void GuiWindowDestroyed(int handle) {
    if (handle < 0) {
        zumiLog("GuiWindowDestroyed: windowHandle is invalid.  Bailing.", 0);
        return;
    }
    {
        GuiWindowTable& t = GuiWindows();
        std::unique_lock<std::shared_mutex> g(t.lock);
        auto it = t.byHandle.find(handle);
        // A handle that isn't in the table ends here, so a second report for the same window does
        // not reach the window service.
        if (it == t.byHandle.end()) return;
        zumiLog((ZumiFormat("EVENT_DESTROYWINDOW: removing window handle %1%") % handle).str(), 2);
        // byName goes first because its key is read through the iterator; erasing the byHandle
        // entry first would leave that iterator dangling.
        t.byName.erase(it->second);
        t.byHandle.erase(it);
    }
    // Called after the lock is released, so the service may look windows up here again without
    // blocking on it.
    if (auto service = ZumiVideoWindowService::Instance()) service->RemoveWindow(handle);
}

// Compares byte by byte, so "Anna" equals "ANNA" while names of different length differ at once.
// The casts matter: std::toupper is undefined for negative char values.
bool GuiSameAccountName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The result is true on every path, also without a window service. A null account name is treated
// as an empty one.
bool GuiCloseWindows(const char* accountName) {
    const std::string name = accountName ? accountName : "";
    auto service = ZumiVideoWindowService::Instance();
    if (!service) return true;
    const UID self = UID::myself();
    // The user's own account, in whatever case it is written, closes the auxiliary windows; any
    // other name closes that account's windows. A null own uid takes the second way.
    if (!self.IsNull() && GuiSameAccountName(name, self.account_name()))
        service->CloseLocalAuxWindows();
    else
        service->CloseWindowsOfAccount(name);
    return true;
}

// The sign-out check stands before the quiet start flag is cleared, so a request during sign-out
// changes nothing.
void GuiRestoreLocalVideoWindowForceForeground() {
    if (ZumiNetworkManager::IsLoggingOut()) return;
    // From now on the client behaves as if it had not been started quietly.
    ZumiRuntimeSettings::Instance().quietStart = false;
    zumiLog("GuiRestoreLocalVideoWindow passing to ZumiMeetingUserUIService", 2);
    if (auto service = ZumiMeetingUserUIService::Instance()) service->GuiRestoreLocalVideoWindowForceForeground(true);
}

// Goes by the window service's list of the user's windows rather than by recorded names, so it
// needs no window name. It does nothing for a null pointer or without the service.
void updateVideoWindowTitles(const UID* uid) {
    if (!uid) return;
    auto service = ZumiVideoWindowService::Instance();
    if (!service) return;
    for (const auto& [feedId, entry] : service->GetUserWindows(*uid))
        zumiVideoUI::SetWindowTitle(entry.handle,
                                    GetVideoWindowTitle(*uid, entry.feedType, static_cast<unsigned char>(feedId)));
}

// Sources in order: the conference's name for others, then the displayName callback, then "Me" or
// the account name. A null uid gives an empty string.
std::string GetParticipantDisplayName(const UID& uid) {
    if (uid.IsNull()) return {};
    // A meeting's participant goes by the name he gave the meeting (and renamed himself to),
    // whatever the address book calls his account.
    if (!GuiIsLocalUser(uid))
        if (auto conference = ZumiService<ZumiJitsiMeetService>::Instance()) {
            std::string name = conference->GetWindowDisplayName(uid);
            if (!name.empty()) return name;
        }
    // The callback's answer is returned as it is, even when empty; the fallback below is for when
    // no callback is set.
    auto names = CurrentNames();
    if (names.displayName) return names.displayName(uid);
    return GuiIsLocalUser(uid) ? "Me" : uid.account_name();
}

namespace {
// The name of an extra camera nobody labelled.
std::string UnlabelledAuxCameraName(unsigned char feedId) {
    // The cast makes the formatter print a number: an unsigned char would come out as a character.
    // Feed 2 gives "Aux Camera #2" in the untranslated template.
    return (ZumiFormat(tr("Aux Camera #%1%", "aux Camera display name template")) % static_cast<int>(feedId)).str();
}
}  // namespace

std::string GetAuxCameraDisplayName(unsigned char feedId) {
    // Labels come from the user's own device settings, so this name suits the local cameras only.
    // With feeds 1 and 3 both labelled "Desk", the results are "Desk #1" and "Desk #3"; a label
    // used once is returned bare.
    const std::string label = GetVideoDeviceLabel(feedId);
    if (label.empty()) return UnlabelledAuxCameraName(feedId);
    // Two cameras labelled alike are told apart by their feed ids.
    for (const auto& [id, settings] : GetEffectiveVideoSettings())
        if (id != feedId && settings.label && *settings.label == label)
            return (ZumiFormat("%1% #%2%") % label % static_cast<int>(feedId)).str();
    return label;
}

std::string GetAuxCameraWindowTitle(const UID& uid, unsigned char feedId) {
    if (uid.IsNull()) return GetAuxCameraDisplayName(feedId);
    const std::string display = GetParticipantDisplayName(uid);
    // The own cameras by the user's labels; another participant's by the name he gave it (the
    // user's labels are of the user's own cameras, whatever their feed numbers).
    std::string camera = GuiIsLocalUser(uid) ? GetAuxCameraDisplayName(feedId) : GuiAnnouncedCameraName(uid, feedId);
    // Mainly for a participant who announced no name for the camera.
    if (camera.empty()) camera = UnlabelledAuxCameraName(feedId);
    // A remote observer's meeting shows each participant's cameras together, under his name.
    if (GuiMeetingMode() == 2) return camera;
    // A participant Anna with a camera named Desk gives "Anna <Desk>" in the untranslated
    // template.
    return (ZumiFormat(tr("%1% <%2%>", "[auxCamWindow] auxiliary camera window title")) % display % camera).str();
}

std::string GetVideoWindowTitle(const UID& uid, const FeedType_t& feedType, unsigned char feedId) {
    switch (feedType) {
    case kFeedTypeMainCamera:
        // In mode 2 the others' main cameras are titled by camera, not by person; the own main
        // camera keeps the user's name.
        if (!GuiIsLocalUser(uid) && GuiMeetingMode() == 2) return tr("Main Camera", "");
        return GetParticipantDisplayName(uid);
    case kFeedTypeAuxCamera: return GetAuxCameraWindowTitle(uid, feedId);
    case kFeedTypeScreenShare:
        return (ZumiFormat(tr("Shared by %1%", "[sharedBy] Shared app title")) % GetParticipantDisplayName(uid)).str();
    default: return {};
    }
}

// Feed 0 gets the fixed text whoever the user is; other feeds are titled as auxiliary cameras.
std::string GetCameraWindowTitle(const UID& uid, unsigned char feedId) {
    return feedId == 0 ? std::string("Main Camera") : GetAuxCameraWindowTitle(uid, feedId);
}

// The title at creation also serves as the window's name in the table. Later retitles change only
// the shown text, so lookups by name must use the first title.
int CreateAuxCameraWindow(UID uid, unsigned char feedId) {
    int handle = -1;
    if (!createGUIWindow(GetAuxCameraWindowTitle(uid, feedId), uid, &handle, feedId, kFeedTypeAuxCamera, -1, -1))
        return -1;
    return handle;
}

// Registering a window again replaces its feed id, so a window is never listed twice.
void RegisterSharedWindow(int hwnd, unsigned char feedId) {
    SharedWindowTable& t = SharedWindows();
    std::unique_lock<std::shared_mutex> g(t.lock);
    t.windows[hwnd] = feedId;
}

bool IsSharedWindow(int hwnd) {
    SharedWindowTable& t = SharedWindows();
    std::shared_lock<std::shared_mutex> g(t.lock);
    return t.windows.count(hwnd) != 0;
}

// 0 is also a possible feed id, so use IsSharedWindow to tell an unknown window from one on feed
// 0.
unsigned char GetSharedWindowFeedId(int hwnd) {
    SharedWindowTable& t = SharedWindows();
    std::shared_lock<std::shared_mutex> g(t.lock);
    auto it = t.windows.find(hwnd);
    return it == t.windows.end() ? 0 : it->second;
}

// Returns 0 when no window has the feed. If several do, which one comes back is not defined, as
// the table is unordered.
int GetSharedWindowOfFeed(unsigned char feedId) {
    SharedWindowTable& t = SharedWindows();
    std::shared_lock<std::shared_mutex> g(t.lock);
    for (const auto& [hwnd, id] : t.windows)
        if (id == feedId) return hwnd;
    return 0;
}

int SharedWindowCount() {
    SharedWindowTable& t = SharedWindows();
    std::shared_lock<std::shared_mutex> g(t.lock);
    return static_cast<int>(t.windows.size());
}

// Removing a window that isn't registered does nothing.
void UnregisterSharedWindow(int hwnd) {
    SharedWindowTable& t = SharedWindows();
    std::unique_lock<std::shared_mutex> g(t.lock);
    t.windows.erase(hwnd);
}
