/*
 * Carries address book edits between the model and the XMPP roster, and looks up accounts by
 * vCard. Outgoing, a change record reaches a view handler, which calls the running XMPP address
 * book; removals first pass a gate that holds them while a roster merge runs. Incoming, the
 * controller turns roster items into model calls marked as coming from the server. The directory
 * asks the session for a vCard and writes the answer back through the controller or the model. The
 * view and controller are reached through process-wide pointers, which stay null until set, so
 * callers test them.
 */
#include "ApplicationLayer/AddressBook/CAddressBookNetwork.h"

#include <json/json.h>

#include "ApplicationLayer/AddressBook/XmppAddressBook.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"

namespace {

// Guards both pointers below. Instance returns a shared_ptr copy, so the object stays alive for
// the caller even if SetInstance replaces it meanwhile.
std::mutex gNetworkInstanceLock;
std::shared_ptr<CAddressBookViewNetwork> gView;
std::shared_ptr<CAddressBookControllerNetwork> gController;

// The running XMPP address book; without one the edit stays local.
std::shared_ptr<XmppAddressBook> Service() { return XmppAddressBook::Instance(); }

}  // namespace

// ---- CAddressBookViewNetwork ----

CAddressBookViewNetwork::CAddressBookViewNetwork() {
    // Presence is no roster edit, so status records are named as deliberately unhandled.
    IgnoreChange("CAddressBookChangeStatus");
    SetChangeHandler(&CAddressBookViewNetwork::OnAddContact);
    SetChangeHandler(&CAddressBookViewNetwork::OnAddContactToGroup);
    SetChangeHandler(&CAddressBookViewNetwork::OnRemoveContact);
    SetChangeHandler(&CAddressBookViewNetwork::OnRemoveContactFromGroup);
    SetChangeHandler(&CAddressBookViewNetwork::OnRemoveGroup);
    SetChangeHandler(&CAddressBookViewNetwork::OnAddGroup);
    SetChangeHandler(&CAddressBookViewNetwork::OnMoveContact);
    SetChangeHandler(&CAddressBookViewNetwork::OnReplySubRequest);
}

std::shared_ptr<CAddressBookViewNetwork> CAddressBookViewNetwork::Instance() {
    std::lock_guard<std::mutex> g(gNetworkInstanceLock);
    return gView;
}

void CAddressBookViewNetwork::SetInstance(std::shared_ptr<CAddressBookViewNetwork> view) {
    std::lock_guard<std::mutex> g(gNetworkInstanceLock);
    gView = std::move(view);
}

// A flag, not a counter: after two BeginMerge calls the first EndMerge already ends the merge.
void CAddressBookViewNetwork::BeginMerge() {
    std::lock_guard<std::mutex> g(mergeLock_);
    merging_ = true;
}

// Clearing the flag and taking the queue happen under one lock, so a removal arriving at that
// moment is either in the batch taken here or runs directly; none is left behind in the queue.
void CAddressBookViewNetwork::EndMerge() {
    std::vector<std::function<void()>> held;
    {
        std::lock_guard<std::mutex> g(mergeLock_);
        merging_ = false;
        held.swap(deferred_);
    }
    if (!held.empty())
        zumiLog((ZumiFormat("CAddressBookViewNetwork: sending %1% removal(s) held during the roster merge") %
                 held.size())
                    .str(),
                2);
    // Runs in the order the removals were queued, and outside mergeLock_: a removal calls into the
    // XMPP address book, and the lock is not recursive, so a call back into this view would
    // otherwise deadlock.
    for (auto& removal : held) removal();
}

bool CAddressBookViewNetwork::Merging() const {
    std::lock_guard<std::mutex> g(mergeLock_);
    return merging_;
}

// The test and the push share one lock, so EndMerge cannot empty the queue between them. The lock
// is released before a direct removal runs.
void CAddressBookViewNetwork::RemoveOrDefer(std::function<void()> removal) {
    {
        std::lock_guard<std::mutex> g(mergeLock_);
        if (merging_) {
            deferred_.push_back(std::move(removal));
            return;
        }
    }
    removal();
}

void CAddressBookViewNetwork::OnAddContact(const CAddressBookChangeAddContact* change) {
    auto service = Service();
    if (!service || change->accountName.empty()) return;
    service->SubscribeContact(change->accountName, change->server, change->group, change->message);
}

// Joining a further group uses the same service call as adding a contact, with an empty request
// message.
void CAddressBookViewNetwork::OnAddContactToGroup(const CAddressBookChangeAddContactToGroup* change) {
    auto service = Service();
    if (!service || change->accountName.empty()) return;
    service->SubscribeContact(change->accountName, change->server, change->group, std::string());
}

// The closure copies the fields because it may run at the end of a merge, when the change record
// may be gone. The service is looked up when the closure runs, so a held removal goes to the
// address book running then, or nowhere if there is none. The empty group means the whole contact.
void CAddressBookViewNetwork::OnRemoveContact(const CAddressBookChangeRemoveContact* change) {
    RemoveOrDefer([account = change->accountName, server = change->server] {
        if (auto service = Service()) service->UnsubscribeContact(account, server, std::string());
    });
}

void CAddressBookViewNetwork::OnRemoveContactFromGroup(const CAddressBookChangeRemoveContactFromGroupNetwork* change) {
    RemoveOrDefer([account = change->accountName, server = change->server, group = change->group] {
        if (auto service = Service()) service->UnsubscribeContact(account, server, group);
    });
}

// Empty account name and server with a group name address the group itself rather than one
// contact.
void CAddressBookViewNetwork::OnRemoveGroup(const CAddressBookChangeRemoveGroup* change) {
    RemoveOrDefer([group = change->group] {
        if (auto service = Service()) service->UnsubscribeContact(std::string(), std::string(), group);
    });
}

// An empty group lives only here until a contact is added to it.
void CAddressBookViewNetwork::OnAddGroup(const CAddressBookChangeAddGroup*) {}

// Sent at once even during a merge; only removals are held.
void CAddressBookViewNetwork::OnMoveContact(const CAddressBookChangeMoveContact* change) {
    if (auto service = Service())
        service->MoveContact(change->accountName, change->server, change->sourceGroup, change->targetGroup);
}

void CAddressBookViewNetwork::OnReplySubRequest(const CAddressBookChangeReplySubRequest* change) {
    if (auto service = Service())
        service->ReplySubscriptionRequest(change->accountName, change->server, change->accepted != 0);
}

// ---- Roster names ----

bool ParseRosterName(const std::string& text, RosterName& name, std::string& error) {
    // Cleared first, so a failed parse leaves empty names instead of those of an earlier item.
    name = RosterName();
    Json::Value value;
    if (!zplat::ParseJson(text, value, &error)) return false;
    // Text such as [1] is valid JSON, so the parser reports no error and the message is set here.
    if (!value.isObject()) {
        error = "not an object";
        return false;
    }
    // For {"fn":"Ann","ln":5} the first name is Ann; the last name, nickname and user type are
    // empty.
    name.firstName = zplat::JsonString(value, "fn").value_or("");
    name.lastName = zplat::JsonString(value, "ln").value_or("");
    name.nickname = zplat::JsonString(value, "nick").value_or("");
    name.userType = zplat::JsonString(value, "ut").value_or("");
    return true;
}

// ---- CAddressBookControllerNetwork ----

std::shared_ptr<CAddressBookControllerNetwork> CAddressBookControllerNetwork::Instance() {
    std::lock_guard<std::mutex> g(gNetworkInstanceLock);
    return gController;
}

void CAddressBookControllerNetwork::SetInstance(std::shared_ptr<CAddressBookControllerNetwork> controller) {
    std::lock_guard<std::mutex> g(gNetworkInstanceLock);
    gController = std::move(controller);
}

void CAddressBookControllerNetwork::DetachFromAllGroups(const std::string& accountName, const std::string& server) {
    if (m_model) m_model->DetachFromAllGroups(accountName, server);
}

// The plain name goes whole into the first name; it is not split.
void CAddressBookControllerNetwork::AddRosterItem(const XMPP::RosterEntry& record, const std::string& server,
                                                  const std::string& plainName, const std::string& group,
                                                  bool subscribedTo) {
    AddToGroup(record, server, plainName, std::string(), std::string(), group, subscribedTo);
}

void CAddressBookControllerNetwork::AddRosterItemWithNames(const XMPP::RosterEntry& record, const std::string& server,
                                                           const RosterName& names, const std::string& group,
                                                           bool subscribedTo) {
    // With nickname Annie, first name Ann and last name Berg, the contact gets first name Annie
    // and an empty last name. The user type is kept either way.
    if (!names.nickname.empty())
        AddToGroup(record, server, names.nickname, std::string(), names.userType, group, subscribedTo);
    else
        AddToGroup(record, server, names.firstName, names.lastName, names.userType, group, subscribedTo);
}

// The group and the contact are put in place before the membership that joins them. These are
// separate model calls, so a caller that needs them as one step holds a ContactsGuard.
void CAddressBookControllerNetwork::AddToGroup(const XMPP::RosterEntry& record, const std::string& server,
                                               const std::string& firstName, const std::string& lastName,
                                               const std::string& userType, const std::string& group,
                                               bool subscribedTo) {
    // Without a group the contact itself is not added either.
    if (!m_model || group.empty()) return;
    if (!m_model->HasGroup(group)) m_model->AddGroup(group, true);
    m_model->AddContactLocal(record.user, server, firstName, lastName, userType, subscribedTo);
    m_model->AddContactToGroup(record.user, server, group, true);
}

void CAddressBookControllerNetwork::UpdateTemporaryContact(const std::string& accountName, const std::string& server,
                                                           const std::string& firstName, const std::string& lastName,
                                                           const std::string& userType, bool pending) {
    if (m_model) m_model->UpdateTemporaryContact(accountName, server, firstName, lastName, userType, pending);
}

// ---- XmppAccountDirectory ----

XmppAccountDirectory::XmppAccountDirectory(std::function<std::shared_ptr<XMPP::State>()> session)
    : session_(std::move(session)) {}

// The result says only whether the question was sent. On false the answer will never be called, so
// the caller must report the failure itself.
bool XmppAccountDirectory::AskVCard(const std::string& accountName, const std::string& server, Answer answer) {
    auto session = session_ ? session_() : nullptr;
    const auto jid = UID(accountName, server).jid();
    if (!session || !jid || !*jid) {
        zumiLog("XMPPContactDir: no XMPP session for an account look-up", 1);
        return false;
    }
    session->GetVCard(*jid, std::move(answer));
    return true;
}

void XmppAccountDirectory::RequestAccountInfo(const std::string& accountName, const std::string& server,
                                              std::function<void(bool exists)> callback) {
    // The explicit fourth argument selects the other overload, so this does not call itself.
    RequestAccountInfo(accountName, server, true, std::move(callback));
}

void XmppAccountDirectory::RequestAccountInfo(const std::string& accountName, const std::string& server,
                                              bool temporary, std::function<void(bool exists)> callback) {
    auto controller = CAddressBookControllerNetwork::Instance();
    // The pending entry is made before asking, so that the answer, whenever it comes, finds it and
    // replaces it. If the question cannot be sent, the entry stays pending under its provisional
    // name.
    if (temporary && controller) {
        // In a web session a single space stands in, so the account name is not shown as a name.
        const std::string shown = ZumiRuntimeSettings::Instance().webSession ? std::string(" ") : accountName;
        controller->UpdateTemporaryContact(accountName, server, shown, "", "", true);
    }
    // The closure captures neither this nor the controller, so it does not depend on either
    // outliving the look-up; the controller is fetched again when the answer arrives.
    const bool asked = AskVCard(accountName, server, [temporary, server, callback](bool ok, std::string user,
                                                                                   std::string given,
                                                                                   std::string family,
                                                                                   std::string type) {
        // The type decides here, not ok: an answer other than a timeout ends the pending state,
        // even a negative one.
        if (temporary) {
            if (type != "timed_out")
                if (auto c = CAddressBookControllerNetwork::Instance())
                    c->UpdateTemporaryContact(user, server, given, family, type, false);
        } else if (ok) {
            // The user type in the answer is not used for a listed contact.
            if (auto model = CAddressBookModel::Instance()) model->UpdateContactNames(user, server, given, family);
        }
        // Called after the model is updated, so the callback already sees the new names.
        if (callback) callback(ok);
    });
    if (!asked && callback) callback(false);
}

// Leaves the model untouched. False with timedOut true means nobody answered, so existence is
// unknown; false with false means a negative answer or a question that could not be sent.
void XmppAccountDirectory::CheckAccountExists(const std::string& accountName, const std::string& server,
                                              std::function<void(bool exists, bool timedOut)> callback) {
    const bool asked = AskVCard(accountName, server, [callback](bool ok, std::string, std::string, std::string,
                                                                std::string type) {
        if (callback) callback(ok, type == "timed_out");
    });
    if (!asked && callback) callback(false, false);
}
