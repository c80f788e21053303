/*
 * Decides whether a clicked notification's action list runs at once or waits for its account to
 * sign in, and carries out the actions. An encrypted click is decrypted and parsed, then
 * ActivateNotificationActions either executes it or puts it in gPending, which
 * ProcessPendingActivations empties as the sign-in hook. A JSON file remembers the body clicks of
 * shown notifications, so a click can be looked up after a restart. RegisterNotificationActions
 * must run first: it puts RunAction at the head of the action hook's chain and installs the
 * sign-in hook. gPending and the store each have a lock, and nothing here takes both.
 */
#include "Windows/main/NotificationActivation.h"

#include <gloox/jid.h>
#include <json/writer.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <vector>

#include "ApplicationLayer/Config/zumiAppFolders.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Mesh/ZumiMesh.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "Platform/Json.h"
#include "Platform/OpenLocalFile.h"
#include "Platform/ToastArgument.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/dispatch.h"
#include "UIAbstraction/NotificationActions.h"
#include "UIAbstraction/zumiUILockGate.h"
#include "Windows/AppShare/desktop_selection.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/login/Welcome/WelcomeCollaborators.h"
#include "Windows/login/Welcome/WelcomeEvents.h"
#include "Windows/login/Welcome/WelcomeStateMachine.h"
#include "Windows/main/DesktopSharingRequestUIService.h"
#include "Windows/main/NotificationUIService.h"
#include "Windows/main/StartUIServices.h"
#include "Windows/main/ZumiMainWindow.h"

namespace {

constexpr size_t kStoreLimit = 200;

// Guards gPending, which lives in memory only: clicks still waiting when the process ends are
// gone.
std::mutex gPendingLock;
std::vector<CNotificationActionList> gPending;

// Guards gStorePath and the whole read, change and write of the store file, so two threads cannot
// each read the old content and lose the other's entry. StorePath, ReadStore and WriteStore take
// no lock themselves; their callers hold it.
std::mutex gStoreLock;
std::string gStorePath;

// A machine that has finished but has been asked to exit counts as signed out, so a click arriving
// during shutdown is queued instead of run.
bool SignedIn() {
    auto machine = WelcomeStateMachine::Instance();
    return machine && machine->finished.load() && !machine->exitRequested.load();
}

std::string OwnAccount() { return ZumiRuntimeSettings::Instance().userName.get(); }

// A list without a notification id has nothing on screen to take away.
void RemoveUnlessPersists(const CNotificationActionList& list) {
    if (!list.persistAfterClick && !list.notificationId.empty()) zumiUI::RemoveNotificationUI(list.notificationId);
}

// --- the store ---

std::string StorePath() {
    if (!gStorePath.empty()) return gStorePath;
    const std::string data = GetDataFolder();
    // No data folder gives an empty path, which turns the store off: reads find nothing and writes
    // return early.
    return data.empty() ? std::string() : data + "/notifications.json";
}

// Gives back an object whatever the file holds. A missing, unreadable or malformed file becomes an
// empty store with a "shown" array, so callers can index and loop without checks of their own.
// Without a path the object has no "shown"; reading that key gives null, which loops zero times.
Json::Value ReadStore() {
    Json::Value store;
    const std::string path = StorePath();
    if (path.empty()) return Json::Value(Json::objectValue);
    const zplat::JsonParseResult read = zplat::ParseJsonFile(path, {.maxBytes = 1u << 20});
    if (read && read.value->isObject()) store = *read.value;
    if (!store.isObject()) store = Json::Value(Json::objectValue);
    if (!store["shown"].isArray()) store["shown"] = Json::Value(Json::arrayValue);
    return store;
}

void WriteStore(const Json::Value& store) {
    const std::string path = StorePath();
    if (path.empty()) return;
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // The new content goes to a neighbouring file that then replaces the real one by rename, so a
    // write that fails halfway leaves the previous store in place.
    const std::string temp = path + ".new";
    {
        std::ofstream out(temp, std::ios::trunc);
        out << Json::writeString(builder, store);
        if (!out) return;
    }
    std::error_code error;
    // Narrowed to the owner's read and write before the rename, so the order of the two calls
    // matters. Both report through the error_code and do not throw; a store that could not be
    // replaced is not reported to the caller.
    std::filesystem::permissions(temp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 error);
    std::filesystem::rename(temp, path, error);
}

// --- the actions' work ---

// "Notification launch main window": the main window of a signed-in session, else the
// welcome window.
void OpenMainWindow() {
    zumiLog("Notification launch main window", 2);
    auto machine = WelcomeStateMachine::Instance();
    if (!machine) return;
    if (machine->loggedIn.load())
        ShowMainWindow(true);
    else
        machine->DispatchEvent(WelcomeEvent::RestoreWindow, nullptr);
}

// Signed out, there is no video window to bring up, so the welcome window comes instead. Outside a
// meeting the main window is shown.
void OpenVideoWindow() {
    zumiLog("Notification launch video window", 2);
    auto machine = WelcomeStateMachine::Instance();
    if (!machine) return;
    if (!machine->loggedIn.load()) {
        machine->DispatchEvent(WelcomeEvent::RestoreWindow, nullptr);
        return;
    }
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    if (meeting && meeting->IsInMeeting())
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "GuiRestoreLocalVideoWindowForceForeground").submit([] {
            GuiRestoreLocalVideoWindowForceForeground();
        });
    else
        ShowMainWindow(false);
}

// Can be called from any thread that may post: the window is touched only inside the event. The
// page is selected before the window is opened, so it does not come up on the old page first. With
// no main window yet, only the opening is done.
void ShowPage(SidebarItemType page) {
    QtGUIThread::PostEvent([page] {
        if (ZumiMainWindow* window = ZumiMainWindow::Current()) emit window->SetSelected(page);
        OpenMainWindow();
    });
}

// A reverse search that starts at position 0 can match only there, so the rest of the text is not
// scanned.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// A group chat's place: its room's account; the room itself lives on the conference domain.
void OpenGroupChat(const std::string& room) {
    ShowPage(SidebarItemType::Chats);
    // Without a room the click still leads somewhere: the chats page, with no chat selected.
    if (room.empty()) return;
    const UIDBare group(room, GetDefaultConferenceDomain());
    if (group.IsNull()) return;
    zumiLog("Notification: opening the group chat " + room, 2);
    // Posted after the page's own event. The group is captured by value because this function has
    // returned by the time the event runs.
    QtGUIThread::PostEvent([group] {
        ChatsHub& hub = ChatsHub::Instance();
        emit hub.groupChatStart(group, true);
        emit hub.SetRecentChatSelected(ChatItemId_t{UID(group), ChatTypeGroup});
    });
}

// A call record's number as the history page keeps it; false for anything else.
bool RecordNumber(const std::string& digits) {
    // Only plain digits pass; a sign, a space or an empty text is refused.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    // Leading zeros do not count towards the length, so "0004294967295" is accepted. For zeros
    // alone the search finds nothing, and the min turns that into the text's end, leaving an empty
    // string that passes as 0. Ten digits are compared as text, which orders like numbers at equal
    // length: "4294967295" passes, "4294967296" does not fit 32 bits and is refused.
    const std::string significant = digits.substr(std::min(digits.find_first_not_of('0'), digits.size()));
    return significant.size() < 10 || (significant.size() == 10 && significant <= "4294967295");
}

// The places other parts of the UI open themselves (a chat, a visit, a call record) go on to
// them once their page is up; true when this runner took the url.
bool GoTo(const std::string& url) {
    // Character arrays, so that sizeof gives the length at compile time, with one off for the
    // closing null: "chat/group/" is 11 characters, and "chat/group/42" leaves "42".
    constexpr char kGroup[] = "chat/group/";
    constexpr char kRecord[] = "call_history/meeting_record/";
    // The page and the main window come first; the chat or the visit follows from its own page.
    if (StartsWith(url, "chat/user/")) {
        ShowPage(SidebarItemType::Chats);
        return false;
    }
    if (StartsWith(url, "clinic/visit/user/")) {
        ShowPage(SidebarItemType::Clinic);
        return false;
    }
    // The longer prefixes must be tested before the bare "chat" and "clinic", which would match
    // them too. A url that matches nothing falls through to true and is dropped here.
    if (StartsWith(url, kGroup)) {
        OpenGroupChat(url.substr(sizeof kGroup - 1));
    } else if (StartsWith(url, "chat")) {
        ShowPage(SidebarItemType::Chats);
    } else if (StartsWith(url, "clinic")) {
        ShowPage(SidebarItemType::Clinic);
    } else if (StartsWith(url, "call_history")) {
        // With the address book switched off, its call records are not the user's to open.
        if (ZumiRuntimeSettings::Instance().noLaunchAddressBook.load()) {
            zumiLog("Notification: the address book is switched off, the call history stays closed", 2);
            // True although nothing opened: false would hand the url to the next runner in the
            // chain.
            return true;
        }
        ShowPage(SidebarItemType::RecentCalls);
        // A record's number goes on to the history page, which selects it.
        if (StartsWith(url, kRecord) && RecordNumber(url.substr(sizeof kRecord - 1))) return false;
    } else if (StartsWith(url, "video_window")) {
        QtGUIThread::PostEvent(OpenVideoWindow);
    }
    return true;
}

// Missing keys and values of another type both read as empty, so callers test one case. A JSON
// true is not the text "true" and reads as empty as well.
std::string Field(const Json::Value& action, const char* key) {
    const Json::Value& v = action[key];
    return v.isString() ? v.asString() : std::string();
}

// True means the action's name belongs here, even when it could not be carried out (a bad address,
// a service that is not there). False passes it on to the runner that was registered earlier.
bool RunAction(const Json::Value& action) {
    const std::string name = Field(action, "action");
    if (name == "goto_ui") return GoTo(Field(action, "url"));
    if (name == "call") {
        const gloox::JID jid(Field(action, "jid"));
        if (!jid) return true;
        // The bare address, without a resource: the call goes to the user, not to one of their
        // devices. The work runs on a queue, so a click does not wait for the call to be set up.
        const UID user(jid.bareJID());
        zumiLog("Notification: calling " + jid.bare(), 2);
        zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "Notification call").submit([user] {
            if (auto mesh = ZumiService<ZumiMesh>::Instance()) mesh->CallUser(user);
        });
        return true;
    }
    if (name == "join_meeting") {
        if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->JoinMeetingById(Field(action, "meeting_id"), 0);
        return true;
    }
    if (name == "desktop_share_wait") {
        const gloox::JID jid(Field(action, "jid"));
        if (!jid) return true;
        // Built from the full address, resource included, unlike the call above. The waiting
        // notice is looked up by account name alone.
        const UID user(jid);
        if (auto requests = DesktopSharingRequestUIService::Instance())
            requests->RemoveWaitingNotification(user.account_name());
        if (auto processor = XMPP::CurrentProcessor()) processor->SendShareDesktopRequest(user, true);
        return true;
    }
    if (name == "desktop_share_response") {
        const std::string account = Field(action, "zumi_id");
        if (account.empty()) return true;
        const UID requester(account, GetDefaultUserDomain(), Field(action, "resource"));
        // Anything but the text "true" is a refusal. The lock gate is asked only for an
        // acceptance, so declining works while locked too.
        bool accept = Field(action, "accept") == "true";
        // Locked, the desktop is not shared, and the requester hears a refusal rather than an
        // acceptance that no share follows.
        if (accept && !zumiUI::LockGateAllows("sharing the desktop with " + zumiLogEscapeControls(account))) {
            accept = false;
            zumiLog("Notification: the desktop sharing request of " + zumiLogEscapeControls(account) +
                        " is refused while the client is locked",
                    1);
        }
        if (auto requests = DesktopSharingRequestUIService::Instance()) requests->RemoveRequestNotification(account);
        zumiLog(std::string("Notification: desktop sharing request of ") + account + "/" + Field(action, "resource") +
                    (accept ? " accepted" : " declined"),
                2);
        // Sharing is started before the acceptance is sent, and the answer carries the value the
        // lock gate may have changed.
        if (accept) DesktopSelectionManager::ShareWholeDesktop();
        if (auto processor = XMPP::CurrentProcessor()) processor->SendShareDesktopResponse(requester, accept);
        return true;
    }
    if (name == "open_folder_select_file") {
        const std::string path = Field(action, "savePath");
        if (!path.empty()) zplat::ShowInFolder(path);
        return true;
    }
    return false;
}

}  // namespace

NotificationActivation ActivateNotificationActions(const CNotificationActionList& list) {
    // The owner must match exactly, so a click raised under one account does not run in another's
    // session. The pending lock is not yet held here, which leaves the actions free to call back
    // into this code.
    if (SignedIn() && list.ownerAccount == OwnAccount()) {
        list.ExecuteAll();
        RemoveUnlessPersists(list);
        return NotificationActivation::Ran;
    }
    zumiLog("Notification: a click waits for the sign-in of its account", 2);
    std::lock_guard<std::mutex> g(gPendingLock);
    // Appended without looking for duplicates: two clicks on one notification wait as two lists,
    // and the order of arrival is kept.
    gPending.push_back(list);
    return NotificationActivation::Pending;
}

NotificationActivation ActivateEncryptedNotificationActions(const std::string& encrypted, bool* persists) {
    const std::string plain = zplat::DecryptToastArgument(encrypted);
    // Only a list this client wrote reads back as an object with its owner.
    Json::Value root;
    // The order of the tests counts: isMember may be asked only of an object. On this return
    // `persists` is left untouched, so the caller sets its starting value.
    if (plain.empty() || !zplat::ParseJson(plain, root) || !root.isObject() || !root.isMember("zumi_id"))
        return NotificationActivation::NotOurs;
    const CNotificationActionList list = CNotificationActionList::Parse(plain);
    if (persists) *persists = list.persistAfterClick;
    return ActivateNotificationActions(list);
}

void ProcessPendingActivations() {
    const std::string own = OwnAccount();
    // The matching lists are moved out under the lock and run after it is released. With A1, B1,
    // A2 waiting and A signed in, A1 and A2 become due and B1 stays for its own account.
    std::vector<CNotificationActionList> due;
    {
        std::lock_guard<std::mutex> g(gPendingLock);
        for (auto it = gPending.begin(); it != gPending.end();) {
            if (it->ownerAccount == own) {
                due.push_back(std::move(*it));
                it = gPending.erase(it);
            } else {
                ++it;
            }
        }
    }
    if (due.empty()) return;
    // They run once the session knows whether its PIN locks it (the lock then refuses what
    // they would start), never before.
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "Notification pending clicks").submit([due] {
        // This wait is why the work sits on a queue: the sign-in itself is not held up. The lists
        // have already left gPending, so on a timeout they do not come back at the next sign-in.
        if (!zumiUI::WaitForLockDecision(std::chrono::minutes(5))) {
            zumiLog("Notification: the session did not decide its PIN lock, the waiting clicks are dropped", 1);
            return;
        }
        for (const CNotificationActionList& list : due) {
            zumiLog("Notification: running a click that waited for the sign-in", 2);
            // Empty slots in the list are skipped, and each action is given the id of the
            // notification it came from.
            for (const auto& action : list.actions)
                if (action) action->Execute(list.notificationId);
            RemoveUnlessPersists(list);
        }
    });
}

size_t PendingActivationCount() {
    std::lock_guard<std::mutex> g(gPendingLock);
    return gPending.size();
}

// Lists that ProcessPendingActivations has already taken out are no longer reached by this.
void ClearPendingActivations() {
    std::lock_guard<std::mutex> g(gPendingLock);
    gPending.clear();
}

void RememberShownNotification(const std::string& server, uint32_t serverId, const std::string& encryptedClick) {
    std::lock_guard<std::mutex> g(gStoreLock);
    Json::Value store = ReadStore();
    // Another server's numbers could coincide with old ones and bring up the wrong click, so its
    // list starts empty.
    if (store["server"].asString() != server) {
        store["server"] = server;
        store["shown"] = Json::Value(Json::arrayValue);
    }
    Json::Value kept(Json::arrayValue);
    const Json::Value& shown = store["shown"];
    // The newest last; the oldest go past the limit.
    const Json::ArrayIndex from = shown.size() >= kStoreLimit ? shown.size() - kStoreLimit + 1 : 0;
    // An earlier entry under the same id is left out, so an updated notification has one entry,
    // with its latest click, at the newest end.
    for (Json::ArrayIndex i = from; i < shown.size(); ++i)
        if (shown[i]["id"].asUInt() != serverId) kept.append(shown[i]);
    Json::Value entry(Json::objectValue);
    entry["id"] = serverId;
    entry["click"] = encryptedClick;
    kept.append(entry);
    store["shown"] = kept;
    WriteStore(store);
}

void ForgetShownNotification(uint32_t serverId) {
    std::lock_guard<std::mutex> g(gStoreLock);
    Json::Value store = ReadStore();
    Json::Value kept(Json::arrayValue);
    bool found = false;
    for (const Json::Value& entry : store["shown"]) {
        if (entry["id"].asUInt() == serverId)
            found = true;
        else
            kept.append(entry);
    }
    // An id that was not stored costs no write. This matters because each closing the server
    // reports is passed here.
    if (!found) return;
    store["shown"] = kept;
    WriteStore(store);
}

std::string StoredNotificationClick(const std::string& server, uint32_t serverId) {
    std::lock_guard<std::mutex> g(gStoreLock);
    // Constant on purpose: looking up a missing key then gives null and adds nothing.
    const Json::Value store = ReadStore();
    if (store["server"].asString() != server) return {};
    // The type is checked before the conversion, because a file on disk may hold anything under
    // "id" or "click".
    for (const Json::Value& entry : store["shown"])
        if (entry["id"].isUInt() && entry["id"].asUInt() == serverId && entry["click"].isString())
            return entry["click"].asString();
    return {};
}

void SetNotificationStoreForTesting(const std::string& path) {
    // Takes the store lock since StorePath reads the path under it; the next access already uses
    // the new place.
    std::lock_guard<std::mutex> g(gStoreLock);
    gStorePath = path;
}

void RegisterNotificationActions() {
    NotificationActionHooks hooks = NotificationActionHooks::Get();
    // The earlier runner is copied into the lambda before hooks.run is overwritten, so the chain
    // does not call itself. Actions that RunAction turns down, such as "chat/user/" urls, go on to
    // it when there is one.
    hooks.run = [other = hooks.run](const Json::Value& action, const std::string& notificationId) {
        if (RunAction(action)) return;
        if (other) other(action, notificationId);
    };
    NotificationActionHooks::Set(std::move(hooks));
    // Read, changed and set back as a whole, so the other collaborators stay as they were.
    WelcomeCollaborators welcome = WelcomeCollaborators::Get();
    welcome.processPendingActivations = ProcessPendingActivations;
    WelcomeCollaborators::Set(std::move(welcome));
}
