/*
 * Keeps one map of notice ids per direction, keyed by account, and moves each notice through its
 * life: shown once, then either rewritten as an answer and forgotten, or removed outright.
 * Incoming requests, cancellations and answers arrive through the XMPP hooks set at the end, while
 * a meeting callback clears both directions when an account has left. One mutex guards both maps
 * and is held across the notification calls, so a map entry and the popup it names change
 * together.
 */
#include "Windows/main/DesktopSharingRequestUIService.h"

#include <gloox/jid.h>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/Meeting/ZumiMeeting.h"
#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/NotificationActions.h"
#include "UIAbstraction/NotificationUI.h"
#include "Windows/AppShare/share_picker.h"

namespace {

// The kind given to the waiting notice, the request notice and the answers alike.
constexpr int kPopup = 2;

// The format has already been translated when it gets here; its %1% takes the user's display name.
std::string Named(const std::string& format, const UID& user) {
    return (ZumiFormat(format) % GetUserDisplayName(user, false, user.account_name())).str();
}

// The participant's XMPP address with its resource ("" when unknown).
std::string FullJid(const UID& user) {
    // The address can be missing, so the pointer is tested before use; callers then log or pass on
    // an empty string.
    const auto jid = user.jid();
    return jid ? jid->full() : std::string();
}

// Wraps a single action, which is moved into the button's own action list.
notificationUIButton_t Button(const std::string& label, std::shared_ptr<CNotificationAction> action) {
    notificationUIButton_t button;
    button.label = label;
    button.actions->actions.push_back(std::move(action));
    return button;
}

// The answer that replaces a notice: closable, gone after 5 seconds.
notificationUIItemInfo_t Answer(const std::string& text) {
    // No buttons are added, so an answer offers nothing more to accept, decline or cancel.
    notificationUIItemInfo_t info;
    info.duration = 5;
    info.expiration = 10;
    info.showCloseButton = true;
    info.kind = kPopup;
    info.text = text;
    return info;
}

}  // namespace

DesktopSharingRequestUIService::DesktopSharingRequestUIService() {
    // Without a meeting service no callback is registered and meetingCallback_ stays 0, which
    // OnStop takes as nothing to undo.
    auto meeting = ZumiService<ZumiMeeting>::Instance();
    if (!meeting) return;
    std::weak_ptr<DesktopSharingRequestUIService> weak =
        std::static_pointer_cast<DesktopSharingRequestUIService>(shared_from_this());
    // A participant who left from every device takes both notices about him along.
    meetingCallback_ = meeting->AddMeetingStateCallback(ZumiMeeting::StateAtChangeCallback(
        [weak](const UID& user, ZumiMeetingTypes::meetingStateChange_t change, const ZumiMeeting::MeetingAtChange& at) {
            // One device leaving while the account is still in the meeting on another changes
            // nothing; accountEnded must be set too.
            if (change.newState != ZumiMeetingTypes::MEETING_ENDED || !at.accountEnded) return;
            // The meeting holds only a weak reference, so the callback does not keep the service
            // alive and does nothing once it is gone.
            if (auto self = weak.lock()) {
                self->RemoveRequestNotification(user.account_name());
                self->RemoveWaitingNotification(user.account_name());
            }
        }));
}

DesktopSharingRequestUIService::~DesktopSharingRequestUIService() = default;

// The id is reset to 0 after removal, which makes a second call harmless. If the meeting service
// has already gone, the id is simply forgotten.
void DesktopSharingRequestUIService::OnStop() {
    if (meetingCallback_ == 0) return;
    if (auto meeting = ZumiService<ZumiMeeting>::Instance()) meeting->RemoveMeetingStateCallback(meetingCallback_);
    meetingCallback_ = 0;
}

void DesktopSharingRequestUIService::ShowWaitingNotification(const UID& user) {
    // Held from the duplicate test to the insertion; otherwise two threads could both find no
    // entry and show two popups, one of whose ids would be lost.
    std::lock_guard<std::mutex> g(lock_);
    if (waiting_.count(user.account_name())) return;
    notificationUIItemInfo_t info;
    info.text = Named(::tr("Waiting for %1% to accept desktop sharing request...",
                           "waiting desktop sharing to be accepted message"),
                      user);
    // The cancel action gets the full address with its resource, or an empty string when the
    // address is unknown.
    info.buttons.push_back(
        Button(::tr("Cancel", ""), std::make_shared<CNotificationDesktopShareWaitCancelAction>(FullJid(user))));
    info.clickActions->persistAfterClick = true;
    info.silent = true;
    info.kind = kPopup;
    zumiLog("Desktop sharing request: waiting for " + FullJid(user), 2);
    // The key is the account, not the device, so an answer from another device of the same account
    // still finds this notice.
    waiting_[user.account_name()] = zumiUI::AddNotificationUI(std::move(info));
}

void DesktopSharingRequestUIService::ShowRequestNotification(const UID& user) {
    std::lock_guard<std::mutex> g(lock_);
    // A repeated request while one is open leaves the first popup, and the resource stored in its
    // buttons, as they are.
    if (requests_.count(user.account_name())) return;
    notificationUIItemInfo_t info;
    info.expiration = 300;
    // Only the part after the slash is kept: an address ending in "/desk" gives "desk", and an
    // unknown address gives an empty resource.
    const std::string resource = gloox::JID(FullJid(user)).resource();
    info.text = Named(::tr("%1% has requested that you share your desktop. If you agree to this, other users in the call "
                           "will be able to see everything on your desktop.\n\n Do you want to share your desktop?",
                           "request desktop sharing message"),
                      user);
    // Accept and Decline carry the same account and resource and differ only in the final flag.
    info.buttons.push_back(Button(::tr("Accept", ""), std::make_shared<CNotificationDesktopShareResponseAction>(
                                                          user.account_name(), resource, true)));
    info.buttons.push_back(Button(::tr("Decline", ""), std::make_shared<CNotificationDesktopShareResponseAction>(
                                                           user.account_name(), resource, false)));
    info.clickActions->actions.push_back(std::make_shared<CNotificationGoToUIAction>("video_window"));
    info.clickActions->persistAfterClick = true;
    info.kind = kPopup;
    zumiLog("Desktop sharing request: from " + FullJid(user), 2);
    requests_[user.account_name()] = zumiUI::AddNotificationUI(std::move(info));
}

// A cancellation with no open notice is ignored, as happens when the request was skipped because
// the desktop was already shared.
void DesktopSharingRequestUIService::OnRequestCancelled(const UID& user) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = requests_.find(user.account_name());
    if (it == requests_.end()) return;
    zumiUI::UpdateNotificationUI(
        it->second, Answer(Named(::tr("%1% has cancelled desktop sharing request.",
                                      "remote cancelled desktop sharing request message"),
                                 user)));
    // From here the popup shows an answer and is no longer tracked: the participant leaving does
    // not take it away, and a new request gets a popup of its own.
    requests_.erase(it);
}

void DesktopSharingRequestUIService::OnResponse(const UID& user, bool accepted) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = waiting_.find(user.account_name());
    // Only the first answer finds an entry; a second one for the same account is dropped here.
    if (it == waiting_.end()) return;
    notificationUIItemInfo_t info =
        Answer(Named(accepted ? ::tr("%1% has accepted your desktop sharing request.", "accepted desktop sharing message")
                              : ::tr("%1% has rejected your desktop sharing request.", "rejected desktop sharing message"),
                     user));
    info.clickActions->actions.push_back(std::make_shared<CNotificationGoToUIAction>("video_window"));
    // The update has to come before the erase, which would invalidate the iterator holding the id.
    zumiUI::UpdateNotificationUI(it->second, std::move(info));
    waiting_.erase(it);
}

// Takes the popup away without an answer. An unknown account is no error, so the meeting callback
// can call both removals without checking first.
void DesktopSharingRequestUIService::RemoveRequestNotification(const std::string& account) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = requests_.find(account);
    if (it == requests_.end()) return;
    zumiUI::RemoveNotificationUI(it->second);
    requests_.erase(it);
}

void DesktopSharingRequestUIService::RemoveWaitingNotification(const std::string& account) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = waiting_.find(account);
    if (it == waiting_.end()) return;
    zumiUI::RemoveNotificationUI(it->second);
    waiting_.erase(it);
}

// Returns a copy taken under the lock, so the id may already be out of date when the caller uses
// it.
std::string DesktopSharingRequestUIService::WaitingNotification(const std::string& account) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = waiting_.find(account);
    return it == waiting_.end() ? std::string() : it->second;
}

std::string DesktopSharingRequestUIService::RequestNotification(const std::string& account) {
    std::lock_guard<std::mutex> g(lock_);
    auto it = requests_.find(account);
    return it == requests_.end() ? std::string() : it->second;
}

void RegisterDesktopSharingRequests() {
    // Only stored here; the service starts when this hook is run.
    ZumiHooks().startDesktopShareRequests = [] { DesktopSharingRequestUIService::StartService(); };
    // Works on a copy of the current hooks and replaces three of them, so the others keep their
    // values when the set is written back below.
    XMPP::DesktopShareHooks hooks = XMPP::DesktopShareHooks::Get();
    hooks.onRequest = [](const UID& sender) {
        // The whole desktop already goes to the meeting: what is asked for is there, and an
        // Accept would only start the same share again.
        if (IsWindowShared(DesktopWindowHandle())) {
            zumiLog("Desktop sharing request: from " + FullJid(sender) + ", the desktop is shared already", 2);
            return;
        }
        // The service is looked up at each event rather than captured, so an event that finds no
        // instance is dropped.
        if (auto service = DesktopSharingRequestUIService::Instance()) service->ShowRequestNotification(sender);
    };
    hooks.onRequestCancelled = [](const UID& sender) {
        if (auto service = DesktopSharingRequestUIService::Instance()) service->OnRequestCancelled(sender);
    };
    hooks.onResponse = [](const UID& sender, bool accept) {
        if (auto service = DesktopSharingRequestUIService::Instance()) service->OnResponse(sender, accept);
    };
    XMPP::DesktopShareHooks::Set(std::move(hooks));
}
