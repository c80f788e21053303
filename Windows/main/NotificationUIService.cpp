/*
 * Shows notifications on the desktop's notification server or, failing that, in popups of its own,
 * under one id for the producer either way. Add, update and remove complete the record on the
 * caller's thread and post it to the Qt thread, where the p_ methods change entries_ and
 * byServerId_; mergeIds_ is used on both sides and so has mergeLock_. An entry held back waits
 * until RefreshNotifications sends it, and a refusal by the server turns it into a popup. Clicks
 * and closings come back with the server's number, which byServerId_ maps to the id.
 */
#include "Windows/main/NotificationUIService.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>
#include <QTimer>
#include <QUuid>
#include <algorithm>
#include <chrono>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/DesktopNotifications.h"
#include "Platform/ToastArgument.h"
#include "Tools/Debug/zumiLog.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/main/NotificationActivation.h"
#include "Windows/main/NotificationPopUp.h"

namespace {
// Space between two popups and between the stack and the screen's edge.
constexpr int kStackGap = 20;
// The key by which the notification server reports a click on the body itself.
const char kDefaultAction[] = "default";

// The client's own name for an entry, not the number the server hands out later. Its braces keep
// it apart from the "zumi" ids of popups.
std::string NewServerEntryId() {
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper().toStdString();
}

// A button's key on the notification server: its list in the encrypted form, which a click
// after a restart of the client still reads, then one dot per place before it in the row (the
// reading skips dots), so two buttons with lists alike keep keys of their own. Without the
// key, its place in the row.
std::string ButtonKey(const notificationUIButton_t& button, size_t index) {
    // For three buttons with equal lists the keys are the text itself, the text with one dot and
    // the text with two. p_OnActionInvoked rebuilds the key to find the button, which relies on
    // equal lists encrypting to equal text.
    const std::string key = zplat::EncryptToastArgument(button.actions->Serialize());
    return key.empty() ? "b" + std::to_string(index) : key + std::string(index, '.');
}
}  // namespace

// A list without an owner runs at once here, whereas ActivateNotificationActions would make it
// wait. Taking the notification away is left to the caller.
void RunNotificationActions(const CNotificationActionList& list) {
    const std::string own = ZumiRuntimeSettings::Instance().userName.get();
    if (!list.ownerAccount.empty() && list.ownerAccount != own) {
        // It runs when its account signs in again.
        ActivateNotificationActions(list);
        return;
    }
    list.ExecuteAll();
}

NotificationUIService::NotificationUIService() {
    // Popups and the server's client live on the Qt thread: stopping it stops this first.
    if (auto qt = QtGUI::Instance()) AddDependentService(qt);
    // Waits for the event to finish: toastMode_ is read right below, and the lambda uses `this`.
    const bool ran = QtGUIThread::SendEvent([this] {
        context_ = new QObject;
        // The handlers sit in a client that this service owns; strong pointers in them would keep
        // the service alive for good.
        auto weak = Self();
        zplat::DesktopNotificationClient::Handlers handlers;
        handlers.actionInvoked = [weak](uint32_t serverId, const std::string& key) {
            if (auto self = weak.lock()) self->p_OnActionInvoked(serverId, key);
        };
        handlers.closed = [weak](uint32_t serverId, uint32_t) {
            if (auto self = weak.lock()) self->p_OnClosed(serverId);
        };
        client_ = std::make_unique<zplat::DesktopNotificationClient>(std::move(handlers));
        toastMode_ = client_->Connect(std::chrono::milliseconds(kServerWaitMs));
    });
    if (!ran || !toastMode_)
        zumiLog("System does not support toast notification, using custom UI for notification", 1);
    // Published last, once the client and toastMode_ are settled, so the first notification
    // already takes the right road.
    zumiUI::SetNotificationUIService(std::static_pointer_cast<INotificationUIService>(Self().lock()));
}

NotificationUIService::~NotificationUIService() {
    // Normally gone with OnStop; a service that never ran its stop releases them here.
    client_.reset();
    delete context_;
}

void NotificationUIService::OnStop() {
    // Withdrawn first, so that no new notification is sent here while the rest is taken down.
    zumiUI::SetNotificationUIService({});
    // The client and the timers' owner belong to the Qt thread; once it has ended they go
    // with the object.
    QtGUIThread::SendEvent([this] {
        client_.reset();
        // Must go before the popups: it is the receiver of their destroyed signals, and its end
        // cuts those connections. Otherwise each deletion below would erase from entries_ while
        // the loop walks it. Set to null because the destructor deletes it again.
        delete context_;
        context_ = nullptr;
        // The process is ending: popups still open go with the service.
        for (auto& [id, entry] : entries_) delete entry.popup.data();
        entries_.clear();
        std::lock_guard<std::mutex> g(mergeLock_);
        mergeIds_.clear();
    });
}

// Posted events and callbacks carry this weak pointer and do nothing if the service has gone by
// the time they run.
std::weak_ptr<NotificationUIService> NotificationUIService::Self() {
    return std::static_pointer_cast<NotificationUIService>(shared_from_this());
}

// Completes a record before it is posted. It runs on the caller's thread, so a list without an
// owner gets the account signed in when the notification was raised, not the one at the time the
// event runs. An owner already set is kept.
void NotificationUIService::Prepare(const std::string& id, notificationUIItemInfo_t& info) const {
    // Has to come first: the lines below, and later NeedsClicks and ButtonKey, dereference the
    // lists without a null test.
    info.OwnActionLists();
    const std::string own = ZumiRuntimeSettings::Instance().userName.get();
    for (auto* list : {&info.headerActions, &info.clickActions})
        if ((*list)->ownerAccount.empty()) (*list)->ownerAccount = own;
    for (notificationUIButton_t& button : info.buttons)
        if (button.actions->ownerAccount.empty()) button.actions->ownerAccount = own;
    info.SetNotificationId(id);
}

std::string NotificationUIService::AddNotificationUI(notificationUIItemInfo_t info) {
    // Without a server everything is a popup; with one, only kinds 0 and 1 go to it.
    const bool popup = !toastMode_ || (info.kind != 0 && info.kind != 1);
    if (!info.mergeKey.empty()) {
        std::lock_guard<std::mutex> g(mergeLock_);
        auto shown = mergeIds_.find(info.mergeKey);
        // A notification with this key is already up or on its way: the new one is folded into it,
        // and the producer gets the same id.
        if (shown != mergeIds_.end()) {
            const std::string id = shown->second;
            Prepare(id, info);
            QtGUIThread::PostEvent([weak = Self(), id, info = std::move(info), popup]() mutable {
                if (auto self = weak.lock()) self->p_Merge(id, std::move(info), popup);
            });
            return id;
        }
    }
    const std::string id = popup ? "zumi" + std::to_string(popupCounter_.fetch_add(1)) : NewServerEntryId();
    if (!info.mergeKey.empty()) {
        std::lock_guard<std::mutex> g(mergeLock_);
        // Entered before the event is posted, so a further notification with this key finds it
        // even when nothing is on screen yet.
        mergeIds_[info.mergeKey] = id;
    }
    Prepare(id, info);
    QtGUIThread::PostEvent([weak = Self(), id, info = std::move(info), popup]() mutable {
        if (auto self = weak.lock()) self->p_Add(id, std::move(info), popup);
    });
    return id;
}

void NotificationUIService::UpdateNotificationUI(const std::string& id, notificationUIItemInfo_t info) {
    Prepare(id, info);
    QtGUIThread::PostEvent([weak = Self(), id, info = std::move(info)]() mutable {
        if (auto self = weak.lock()) self->p_Update(id, std::move(info));
    });
}

void NotificationUIService::RemoveNotificationUI(const std::string& id) {
    QtGUIThread::PostEvent([weak = Self(), id] {
        if (auto self = weak.lock()) self->p_Remove(id);
    });
}

// Expects a record that Prepare has completed, as clickActions is used without a null test.
bool NotificationUIService::NeedsClicks(const notificationUIItemInfo_t& info) const {
    return !info.buttons.empty() || !info.clickActions->actions.empty();
}

void NotificationUIService::p_Add(const std::string& id, notificationUIItemInfo_t info, bool popup) {
    // A server that cannot report clicks would leave the buttons dead: the popup shows them.
    if (popup || !client_ || (NeedsClicks(info) && !client_->HasCapability("actions"))) {
        p_CreatePopup(id, info);
        return;
    }
    Entry& entry = entries_[id];
    entry.info = std::move(info);
    entry.onServer = true;
    // Held until the server has accepted it. With `hold` set it simply stays in entries_, and
    // RefreshNotifications sends it once the flag is off.
    entry.held = true;
    if (!hold.load()) p_ShowOnServer(id);
}

void NotificationUIService::p_CreatePopup(const std::string& id, const notificationUIItemInfo_t& info) {
    // Has no parent and is not deleted here: it deletes itself on closing, and the entry refers to
    // it through a guarded pointer.
    auto* popup = new NotificationPopUp([](const CNotificationActionList& list) { RunNotificationActions(list); });
    popup->SetInfo(info);
    const int order = nextOrder_++;
    // Removes the entry however the popup ended, then lets the others move up. The order number
    // tells popups under one id apart: if number 3 was replaced by number 4, the end of 3 finds 4
    // in the entry and leaves it alone.
    QObject::connect(popup, &QObject::destroyed, context_, [weak = Self(), id, order] {
        auto self = weak.lock();
        if (!self) return;
        auto it = self->entries_.find(id);
        if (it != self->entries_.end() && it->second.order == order) {
            self->p_ForgetMergeKey(id);
            self->entries_.erase(it);
        }
        self->RefreshNotifications();
    });
    Entry& entry = entries_[id];
    // The entry may have been on the server before. Its number is unmapped first, because the
    // reset below clears it along with the merge count and the held flag.
    if (entry.onServer && entry.serverId != 0) byServerId_.erase(entry.serverId);
    entry = Entry{};
    entry.info = info;
    entry.popup = popup;
    entry.order = order;
    // Also what makes the popup visible: it is created hidden, and p_Stack shows it when there is
    // room and `hold` is off.
    RefreshNotifications();
}

void NotificationUIService::p_ShowOnServer(const std::string& id) {
    auto it = entries_.find(id);
    if (it == entries_.end() || !it->second.onServer) return;
    Entry& entry = it->second;
    const notificationUIItemInfo_t& info = entry.info;
    zplat::DesktopNotification n;
    // Text lines: the title when there is one, then the text; a picture needs the title.
    n.title = info.title.empty() ? info.text : info.title;
    if (!info.title.empty()) {
        n.body = info.text;
        n.imagePath = info.imagePath;
    }
    // A click on the body: its list runs (an empty one only takes the notification away).
    n.actions.emplace_back(kDefaultAction, "");
    for (size_t i = 0; i < info.buttons.size(); ++i) n.actions.emplace_back(ButtonKey(info.buttons[i], i), info.buttons[i].label);
    n.suppressSound = info.silent;
    // Below one second it stays until the user acts.
    n.urgency = info.duration < 1 ? 2 : 1;
    // Seconds become milliseconds: a duration of 5 gives 5000 and normal urgency, 0 gives 0, which
    // means no expiry, and critical urgency.
    n.expireTimeoutMs = info.duration > 0 ? info.duration * 1000 : 0;

    // Passing the present number asks the server to replace that notification in place; 0 asks for
    // a new one. A result of 0 stands for failure, the same as having no client.
    const uint32_t serverId = client_ ? client_->Notify(n, entry.serverId) : 0;
    if (serverId == 0) {
        // Refused: the popup shows it, so the id the producer holds stays alive.
        zumiLog("Notification: the notification server refused it, the popup shows it", 1);
        // Given a copy, because p_CreatePopup resets the entry that `info` refers to. Nothing may
        // use `entry` or `info` after it, hence the return.
        p_CreatePopup(id, notificationUIItemInfo_t(info));
        return;
    }
    // The server may answer a replacement with a new number; the old one must then no longer lead
    // to this id.
    if (entry.serverId != 0 && entry.serverId != serverId) byServerId_.erase(entry.serverId);
    entry.serverId = serverId;
    entry.held = false;
    byServerId_[serverId] = id;
    // Only the body click is stored. The buttons carry their lists in their own keys and need no
    // lookup after a restart.
    RememberShownNotification(client_->ServerOwner(), serverId,
                              zplat::EncryptToastArgument(info.clickActions->Serialize()));
    if (info.expiration > 0) {
        // Bound to context_, so the timer ends with it. The number is compared again when it
        // fires, since the entry may be gone or shown under another number by then. The entry
        // itself is left for p_OnClosed.
        QTimer::singleShot(std::chrono::seconds(info.expiration), context_, [weak = Self(), id, serverId] {
            auto self = weak.lock();
            if (!self) return;
            auto found = self->entries_.find(id);
            if (found != self->entries_.end() && found->second.serverId == serverId && self->client_)
                self->client_->Close(serverId);
        });
    }
}

void NotificationUIService::p_Update(const std::string& id, notificationUIItemInfo_t info) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    Entry& entry = it->second;
    entry.info = std::move(info);
    if (entry.onServer) {
        // While held, storing the new record is enough: the latest content goes out when the hold
        // ends. Afterwards the function returns at once, as a refusal may have rebuilt the entry.
        if (!entry.held) p_ShowOnServer(id);
        return;
    }
    if (entry.popup) {
        entry.popup->SetInfo(entry.info);
        // New content can change the popup's height, so the ones above it have to move.
        RefreshNotifications();
    }
}

void NotificationUIService::p_Merge(const std::string& id, notificationUIItemInfo_t info, bool popup) {
    auto it = entries_.find(id);
    if (it == entries_.end()) {
        // Gone while this one was on its way: it is shown afresh under the id.
        {
            std::lock_guard<std::mutex> g(mergeLock_);
            // The key may have been dropped together with the old entry, so it is registered again
            // for the notifications that follow.
            mergeIds_[info.mergeKey] = id;
        }
        p_Add(id, std::move(info), popup);
        return;
    }
    const int count = it->second.merged + 1;
    if (!info.countedText.empty()) {
        std::string text = info.countedText;
        const size_t at = text.find("%1%");
        // With 3 already merged, a countedText of "%1% new messages" becomes "4 new messages".
        // Only the first mark is replaced, and a text without one is used as it is.
        if (at != std::string::npos) text.replace(at, 3, std::to_string(count));
        info.text = text;
    }
    p_Update(id, std::move(info));
    // Looked up and counted after the update, since a refusal by the server rebuilds the entry and
    // clears `merged`.
    it = entries_.find(id);
    if (it != entries_.end()) it->second.merged = count;
    zumiLog("Notification: " + std::to_string(count) + " notifications of one kind shown as one", 2);
}

// Reads the key from the entry, so it has to be called before the entry is erased. The key is
// freed only if it still leads to this id, not when a newer notification has taken it over.
void NotificationUIService::p_ForgetMergeKey(const std::string& id) {
    auto it = entries_.find(id);
    if (it == entries_.end() || it->second.info.mergeKey.empty()) return;
    std::lock_guard<std::mutex> g(mergeLock_);
    auto shown = mergeIds_.find(it->second.info.mergeKey);
    if (shown != mergeIds_.end() && shown->second == id) mergeIds_.erase(shown);
}

void NotificationUIService::p_Remove(const std::string& id) {
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    p_ForgetMergeKey(id);
    // The entry is moved out and erased before anything is closed. The closing reports, from the
    // popup or the server, then find no entry and do not repeat the clean-up.
    Entry entry = std::move(it->second);
    entries_.erase(it);
    if (entry.onServer && entry.serverId != 0) {
        byServerId_.erase(entry.serverId);
        ForgetShownNotification(entry.serverId);
        if (client_) client_->Close(entry.serverId);
    }
    if (entry.popup) entry.popup->close();
}

void NotificationUIService::p_OnActionInvoked(uint32_t serverId, const std::string& key) {
    auto byServer = byServerId_.find(serverId);
    if (byServer == byServerId_.end()) {
        p_OnEarlierActionInvoked(serverId, key);
        return;
    }
    // A copy, because p_Remove below erases the map element this string comes from.
    const std::string id = byServer->second;
    auto it = entries_.find(id);
    if (it == entries_.end()) return;
    const notificationUIItemInfo_t& info = it->second.info;
    std::shared_ptr<CNotificationActionList> list;
    if (key == kDefaultAction) {
        list = info.clickActions;
    } else if (key.size() >= 2 && key.size() <= 4 && key[0] == 'b' &&
               key.find_first_not_of("0123456789", 1) == std::string::npos) {
        // The length test allows one to three digits, "b0" to "b999", so the conversion cannot
        // overflow. A place beyond the row leaves the list empty and the click is ignored.
        const size_t index = std::stoul(key.substr(1));
        if (index < info.buttons.size()) list = info.buttons[index].actions;
    } else {
        for (size_t i = 0; i < info.buttons.size() && !list; ++i)
            if (ButtonKey(info.buttons[i], i) == key) list = info.buttons[i].actions;
    }
    if (!list) return;
    RunNotificationActions(*list);
    // The shared pointer keeps the list alive while its actions run and for this test, even if
    // they change the entry.
    if (!list->persistAfterClick) p_Remove(id);
}

void NotificationUIService::p_OnEarlierActionInvoked(uint32_t serverId, const std::string& key) {
    // A notification an earlier run of the client showed: a button carries its list, the body
    // click was stored. Anything else (another program's notification) is left alone.
    const std::string encrypted =
        key == kDefaultAction ? StoredNotificationClick(client_ ? client_->ServerOwner() : std::string(), serverId) : key;
    if (encrypted.empty()) return;
    // Keeps this value if the text is not one of this client's lists, because the call then
    // returns without writing it.
    bool persists = false;
    const NotificationActivation outcome = ActivateEncryptedNotificationActions(encrypted, &persists);
    if (outcome == NotificationActivation::NotOurs) return;
    zumiLog("Notification: a click on a notification of an earlier run", 2);
    if (persists) return;
    // Done for a list that waits for its sign-in as well: it is kept elsewhere by now. This run
    // has no entry for the notification, so it is closed directly by the server's number.
    ForgetShownNotification(serverId);
    if (client_) client_->Close(serverId);
}

void NotificationUIService::p_OnClosed(uint32_t serverId) {
    // Gone from the desktop: no click can come for it any more.
    ForgetShownNotification(serverId);
    auto byServer = byServerId_.find(serverId);
    if (byServer == byServerId_.end()) return;
    // Copied before the map element is erased; the merge key then goes before the entry it is read
    // from.
    const std::string id = byServer->second;
    byServerId_.erase(byServer);
    p_ForgetMergeKey(id);
    entries_.erase(id);
}

void NotificationUIService::RefreshNotifications() {
    if (entries_.empty() || hold.load()) return;
    // The ids are collected first because p_ShowOnServer may fall back to p_CreatePopup, which
    // calls this function again. That inner call can send the remaining held entries, so each one
    // is tested anew before it is sent.
    std::vector<std::string> held;
    for (const auto& [id, entry] : entries_)
        if (entry.onServer && entry.held) held.push_back(id);
    // Only what was held back is sent again: a shown notification never appears twice.
    for (const std::string& id : held) {
        auto it = entries_.find(id);
        if (it != entries_.end() && it->second.onServer && it->second.held) p_ShowOnServer(id);
    }
    p_Stack();
}

std::vector<NotificationPopUp*> NotificationUIService::StackedPopups() const {
    std::vector<const Entry*> popups;
    for (const auto& [id, entry] : entries_)
        if (entry.popup) popups.push_back(&entry);
    // Oldest first, by the number p_CreatePopup gave out; the ids themselves say nothing reliable
    // about age.
    std::sort(popups.begin(), popups.end(), [](const Entry* a, const Entry* b) { return a->order < b->order; });
    std::vector<NotificationPopUp*> result;
    for (const Entry* entry : popups) result.push_back(entry->popup.data());
    return result;
}

void NotificationUIService::p_Stack() {
    const std::vector<NotificationPopUp*> popups = StackedPopups();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (popups.empty() || !screen) return;
    const QRect area = screen->availableGeometry();
    const int x = QGuiApplication::layoutDirection() == Qt::RightToLeft
                      ? kStackGap
                      : area.right() - popups.front()->width() - kStackGap;
    // Only as many as the screen has room for show; the others wait, hidden, for the room the
    // older ones leave when they close.
    int y = area.bottom();
    bool full = false;
    for (NotificationPopUp* popup : popups) {
        y -= popup->height() + kStackGap;
        // Once set it stays set, so a small newer popup does not slip in ahead of an older one
        // that is waiting.
        full = full || y < area.top();
        if (full) {
            popup->hide();
            continue;
        }
        popup->move(x, y);
        popup->show();
    }
}

void NotificationUIService::CloseAllPopups() {
    // Collected before closing, as the end of a popup erases its entry. The guarded pointers turn
    // null for one that has gone in the meantime.
    std::vector<QPointer<NotificationPopUp>> popups;
    for (const auto& [id, entry] : entries_)
        if (entry.popup) popups.push_back(entry.popup);
    for (auto& popup : popups)
        if (popup) popup->close();
}

// Null both for an unknown id and for one shown on the server. Like Holds, it reads entries_
// without posting, so it belongs on the Qt thread.
NotificationPopUp* NotificationUIService::Popup(const std::string& id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : it->second.popup.data();
}

// True also for entries still held back or hidden for lack of room. A notification just added is
// not found until its posted event has run.
bool NotificationUIService::Holds(const std::string& id) const { return entries_.count(id) != 0; }
