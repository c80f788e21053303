#pragma once
// Keeps the contact-list model in step with the XMPP roster and the presence of contacts,
// turns the user's own status into presence, and carries the user's roster edits to the
// server (through the network view, CAddressBookNetwork.h).
//
// Locks: the service lock (recursive) is taken before the model's contacts lock, never after.
// The model delivers its change records after its own locks are released, so a view that
// comes back here on another thread never waits on the contacts lock while holding ours.
// Requests are only queued under these locks; the session's sender thread runs them later.
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "ApplicationLayer/AddressBook/EContactStatus.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"
#include "ApplicationLayer/XMPP/Session/xmppEvents.h"
#include "Tools/Service/ZumiService.h"

class CAddressBookModel;
namespace XMPP {
class State;
}

class XmppAddressBook : public ZumiService<XmppAddressBook> {
public:
    // Where the requests of the address book go: the signed-in session's request queue.
    class Outbox {
    public:
        virtual ~Outbox() = default;
        // Adds the contact to the roster group (when given) and asks for its presence unless
        // the user already sees it or asked before.
        virtual void Subscribe(const UID& contact, const std::string& group, const std::string& message) = 0;
        // Takes the contact out of the group (empty: out of the roster); the null UID takes
        // every member out of the group.
        virtual void Unsubscribe(const UID& contact, const std::string& group) = 0;
        virtual void Move(const UID& contact, const std::string& sourceGroup, const std::string& targetGroup) = 0;
        virtual void AckSubscription(const UID& contact, bool accepted) = 0;
        // Refused until the roster is known.
        virtual void SetPresence(XMPP::PresenceKind kind) = 0;
    };

    // Queues the requests on the session `session` gives at the time (none: logged, dropped).
    static std::shared_ptr<Outbox> SessionOutbox(std::function<std::shared_ptr<XMPP::State>()> session);

    // The status that the local user last chose; Online at start.
    EContactStatus MyStatus() const;

    // ---- Events of the session ----
    void OnReceiveRoster(const XMPP::RosterRecv& event);
    void OnReceiveRosterItem(const XMPP::RosterItemRecv& event);
    void AddRosterItem(const XMPP::RosterEntry& record);
    void OnReceivePresence(const XMPP::RosterPresenceRecv& event);

    // ---- The user's own status ----
    // Offline cannot be honoured while signed in, nor Invisible where the server has no
    // invisible presence: both go out as extended away, which contacts see as Invisible, and
    // the status kept and announced to the views is that one.
    void SetMyStatus(int status);
    // The presence of the status the user chose (what the session announces on connect).
    XMPP::PresenceKind ChosenPresence();
    // Each new stream: every contact's resources are forgotten until they announce again.
    void ResetAllStatus();

    // ---- The two translations between presence kinds and address-book statuses ----
    // `kind` is the session's event value (XMPP::PresenceRecvType).
    static EContactStatus PresenceToStatus(int kind, const std::string& resource, const std::string& idleSince);
    // Offline and Invisible give extended away; Invited and Unknown give Invalid (not sent).
    static XMPP::PresenceKind StatusToPresence(int status);

    // ---- The user's edits (from the network view) ----
    static bool IsLocalAccount(const std::string& accountName);
    void SubscribeContact(const std::string& accountName, const std::string& server, const std::string& group,
                          const std::string& message);
    void UnsubscribeContact(const std::string& accountName, const std::string& server, const std::string& group);
    void MoveContact(const std::string& accountName, const std::string& server, const std::string& sourceGroup,
                     const std::string& targetGroup);
    void ReplySubscriptionRequest(const std::string& accountName, const std::string& server, bool accepted);

    void OnStop() override;

private:
    friend class ZumiService<XmppAddressBook>;
    explicit XmppAddressBook(std::shared_ptr<Outbox> outbox);

    // The built-in echo-demo contact is always online.
    void SetDemoContactOnline(CAddressBookModel& model, const std::string& server);
    std::shared_ptr<Outbox> OutboxRef() const;

    mutable std::recursive_mutex lock_;
    EContactStatus myStatus_ = CONTACT_STATUS_ONLINE;
    std::shared_ptr<Outbox> outbox_;
};
