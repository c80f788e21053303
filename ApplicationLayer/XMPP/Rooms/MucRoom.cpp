/*
 * Drives one group chat room over gloox: it sends presences, room queries and messages, and turns
 * the room's answers into calls on two optional handlers. Queries leave through SendIq with an
 * operation number as context, which handleIqID uses to route the answer. Presences meet in
 * OnPresence whether they come directly or through the subscription companion, and messages meet
 * in HandleMessage. The shared state is joined_, leavesUnanswered_ and the subscription; whatever
 * changes one of them must call SyncPresenceRegistration afterwards, or presences stop arriving or
 * arrive when they should not.
 */
#include "ApplicationLayer/XMPP/Rooms/MucRoom.h"

#include <gloox/clientbase.h>
#include <gloox/dataform.h>
#include <gloox/error.h>
#include <gloox/message.h>
#include <gloox/mucroom.h>
#include <gloox/tag.h>

#include "ApplicationLayer/XMPP/Extensions/CountedStanza.h"
#include "ApplicationLayer/XMPP/Extensions/MucQueries.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

// IQ contexts of our own (gloox's MUCOperation numbers otherwise).
constexpr int kContextSetConfigInstant = 1000;

// The show element of the available kinds other than plain available.
const char* ShowName(gloox::Presence::PresenceType type) {
    // The empty default covers kinds without a show element. PresenceTag sorts out Available,
    // Unavailable and Probe before it asks for a name.
    switch (type) {
        case gloox::Presence::Chat: return "chat";
        case gloox::Presence::Away: return "away";
        case gloox::Presence::DND: return "dnd";
        case gloox::Presence::XA: return "xa";
        default: return "";
    }
}

// A presence sent as a Tag: the client-wide presence extensions gloox adds to every presence
// do not belong in a room.
gloox::Tag* PresenceTag(const gloox::JID& to, gloox::Presence::PresenceType type, const std::string& id,
                        const std::string& status, int priority) {
    // The caller owns the returned tag. Child tags built with a parent attach themselves to it and
    // are freed with it, so none of them is deleted here.
    auto* presence = new gloox::Tag("presence");
    presence->addAttribute("to", to.full());
    if (!id.empty()) presence->addAttribute("id", id);
    // Unavailable and Probe are told by the type attribute, the other kinds by a show child, and
    // plain Available by the absence of both. Away, for example, gives no type and a show of
    // "away".
    if (type == gloox::Presence::Unavailable || type == gloox::Presence::Probe)
        presence->addAttribute("type", type == gloox::Presence::Probe ? "probe" : "unavailable");
    else if (type != gloox::Presence::Available)
        new gloox::Tag(presence, "show", ShowName(type));
    if (!status.empty()) new gloox::Tag(presence, "status", SanitizeOutgoingText(status, "a room status"));
    new gloox::Tag(presence, "priority", std::to_string(priority));
    return presence;
}

// Null extensions and extensions that produce no tag are skipped. The presence takes ownership of
// each tag added, while the extensions stay with the caller and can serve the next presence too.
void AddExtensions(gloox::Tag& presence, const PresenceExtensions& extensions) {
    for (const auto& extension : extensions)
        if (gloox::Tag* tag = extension ? extension->tag() : nullptr) presence.addChild(tag);
}

// The four contexts whose successful answer carries a list of items rather than a bare result;
// handleIqID branches on this.
bool IsListRequest(int context) {
    return context == gloox::RequestBanList || context == gloox::RequestMemberList ||
           context == gloox::RequestOwnerList || context == gloox::RequestAdminList;
}

// Any operation that is not one of the four list requests maps to AffiliationInvalid, which
// requestList uses to recognise it.
gloox::MUCRoomAffiliation ListAffiliation(gloox::MUCOperation operation) {
    switch (operation) {
        case gloox::RequestBanList: return gloox::AffiliationOutcast;
        case gloox::RequestMemberList: return gloox::AffiliationMember;
        case gloox::RequestOwnerList: return gloox::AffiliationOwner;
        case gloox::RequestAdminList: return gloox::AffiliationAdmin;
        default: return gloox::AffiliationInvalid;
    }
}

// The result does double duty: InvalidOperation tells the caller to send nothing, and any other
// value becomes the context under which the answer is reported. AffiliationNone is a real request,
// the removal of an affiliation, and so differs from an invalid one.
gloox::MUCOperation AffiliationOperation(gloox::MUCRoomAffiliation affiliation) {
    switch (affiliation) {
        case gloox::AffiliationNone: return gloox::SetANone;
        case gloox::AffiliationOutcast: return gloox::SetOutcast;
        case gloox::AffiliationMember: return gloox::SetMember;
        case gloox::AffiliationOwner: return gloox::SetOwner;
        case gloox::AffiliationAdmin: return gloox::SetAdmin;
        default: return gloox::InvalidOperation;
    }
}

// Works as AffiliationOperation does, for roles. RoleNone is valid and takes the occupant out of
// the room.
gloox::MUCOperation RoleOperation(gloox::MUCRoomRole role) {
    switch (role) {
        case gloox::RoleNone: return gloox::SetRNone;
        case gloox::RoleVisitor: return gloox::SetVisitor;
        case gloox::RoleParticipant: return gloox::SetParticipant;
        case gloox::RoleModerator: return gloox::SetModerator;
        default: return gloox::InvalidOperation;
    }
}

}  // namespace

// The parsers behind the findExtension calls below. Without them the lookups give null: our own
// presences would not be recognised as ours, and list and form answers would seem empty.
void RegisterRoomExtensions(ExtensionRegistry& registry) {
    registry.Register(std::make_unique<gloox::MUCRoom::MUCUser>());
    registry.Register<MucAdminQuery>();
    registry.Register<MucOwnerQuery>();
    registry.Register<MucStatusCodes>();
}

// The room is cut to its bare JID, because the sender checks compare with room_.bare() and the
// occupant address is built by adding nick_. Both handlers may be null and are tested before each
// use.
MucRoom::MucRoom(gloox::ClientBase& client, MucSub::Manager& mucSub, const gloox::JID& room, MucRoomHandler* handler,
                 MucRoomConfigHandler* config, Complete complete)
    : client_(client), room_(room.bareJID()), handler_(handler), config_(config), complete_(std::move(complete)),
      subscription_(client, mucSub, room, *this) {}

// The client keeps raw pointers to this object as presence, IQ and disco handler. Each must be
// withdrawn here, or a late answer would call into a destroyed room.
MucRoom::~MucRoom() {
    if (presenceRegistered_) client_.removePresenceHandler(room_, this);
    client_.removeIDHandler(this);
    if (client_.disco()) client_.disco()->removeDiscoHandler(this);
}

// Reports the outcome of a stanza the caller gave an id to. Without an id or a callback there is
// nobody to tell.
void MucRoom::CompleteId(const std::string& id, bool success) {
    if (!id.empty() && complete_) complete_(id, success);
}

// Brings the client's handler list in line with the state, and does nothing when they already
// agree, so it may be called after any change. Example: a join registers; the leave sets joined_
// to false and leavesUnanswered_ to 1, which keeps the handler; the room's unavailable answer
// brings the count to 0 and the handler is removed. While subscribed no direct handler is kept.
void MucRoom::SyncPresenceRegistration() {
    // Kept until the room has answered our last leave, so that its answer is counted.
    const bool want = (joined_ || leavesUnanswered_ > 0) && !subscription_.subscribed();
    if (want && !presenceRegistered_) {
        client_.registerPresenceHandler(room_, this);
        presenceRegistered_ = true;
    } else if (!want && presenceRegistered_) {
        client_.removePresenceHandler(room_, this);
        presenceRegistered_ = false;
    }
}

// ---- Presence ----

void MucRoom::join(gloox::Presence::PresenceType type, const std::string& id, const std::string& status,
                   int priority) {
    // The kinds up to XA are the available ones, so this turns away Unavailable, Probe, Error and
    // Invalid. The caller's id is completed as failed because no answer will ever come for it.
    if (nick_.empty() || type > gloox::Presence::XA) {
        zumiLog((ZumiFormat("MucRoom: cannot join %1% (nick '%2%', presence %3%)") % room_.bare() % nick_ %
                 static_cast<int>(type))
                    .str(),
                1);
        CompleteId(id, false);
        return;
    }
    gloox::JID to(room_);
    to.setResource(nick_);
    gloox::Tag* presence = PresenceTag(to, type, id, status, priority);
    auto* x = new gloox::Tag(presence, "x");
    x->setXmlns(gloox::XMLNS_MUC);
    // The history comes from the archive.
    new gloox::Tag(x, "history", "maxstanzas", "0");
    // The room's own set of presence extensions goes in by hand, since a presence sent as a tag
    // does not get the client-wide ones.
    AddExtensions(*presence, presenceExtensions_);
    // Registered before sending: the room's answer may arrive before the next statement.
    joined_ = true;
    SyncPresenceRegistration();
    SendCountedStanza(client_, std::unique_ptr<gloox::Tag>(presence));
}

// Uses no room state: joined_, the leave count and the handler registration stay as they are, so
// the answer is not tracked here. False means nothing was sent, either for an Error or Invalid
// kind or for an empty address.
bool MucRoom::SendPresence(gloox::ClientBase& client, const gloox::JID& to, gloox::Presence::PresenceType type,
                           const PresenceExtensions& extensions) {
    if (type >= gloox::Presence::Error || !to) return false;
    gloox::Tag* presence = PresenceTag(to, type, {}, {}, 0);
    AddExtensions(*presence, extensions);
    SendCountedStanza(client, std::unique_ptr<gloox::Tag>(presence));
    return true;
}

// Does nothing unless joined, so a second leave in a row neither sends a stanza nor raises the
// count. Each leave sent adds one to leavesUnanswered_, and OnPresence takes one off for each
// unavailable presence of our own.
void MucRoom::leave(const std::string& status) {
    if (!joined_) return;
    gloox::JID to(room_);
    to.setResource(nick_);
    auto* presence = new gloox::Tag("presence");
    presence->addAttribute("to", to.full());
    presence->addAttribute("type", "unavailable");
    if (!status.empty()) new gloox::Tag(presence, "status", SanitizeOutgoingText(status, "a room status"));
    SendCountedStanza(client_, std::unique_ptr<gloox::Tag>(presence));
    joined_ = false;
    ++leavesUnanswered_;
    SyncPresenceRegistration();
}

// ---- Queries ----

std::string MucRoom::SendIq(gloox::IQ::IqType type, gloox::StanzaExtension* payload, int context,
                            const std::string& id) {
    // The IQ takes ownership of the payload. An empty id is replaced by a fresh one, and the id
    // returned is the one the answer will carry.
    gloox::IQ iq(type, room_, id.empty() ? client_.getID() : id);
    iq.addExtension(payload);
    client_.send(iq, this, context);
    return iq.id();
}

std::string MucRoom::getInfo(const std::string& id) {
    // Two ids are in play: tid goes on the wire and is returned, while the map keeps what the
    // caller passed. A request made without an id is therefore reported to the handler with an
    // empty one.
    const std::string tid = id.empty() ? client_.getID() : id;
    const int context = nextDiscoContext_++;
    // Stored before the request is sent, so that the answer finds its entry. The disco callbacks
    // receive only the context number, not the id.
    discoInfoIds_[context] = id;
    client_.disco()->getDiscoInfo(room_, {}, this, context, tid);
    return tid;
}

std::string MucRoom::requestItems() {
    const std::string tid = client_.getID();
    // The context -1 sets this apart from the numbers getInfo hands out, so that handleDiscoError
    // finds no entry for it and stays silent.
    client_.disco()->getDiscoItems(room_, {}, this, -1, tid);
    return tid;
}

std::string MucRoom::setAffiliation(const gloox::JID& user, gloox::MUCRoomAffiliation affiliation,
                                    const std::string& reason, const std::string& id) {
    const gloox::MUCOperation operation = AffiliationOperation(affiliation);
    // An empty return means that nothing was sent and no answer will follow.
    if (!user || operation == gloox::InvalidOperation) return {};
    MucAdminQuery::Item item;
    // An affiliation belongs to the account, not to one of its devices, so the resource is
    // dropped: user@host/phone is sent as user@host.
    item.jid = gloox::JID(user.bare());
    item.affiliation = affiliation;
    item.reason = reason;
    return SendIq(gloox::IQ::Set, new MucAdminQuery({item}), operation, id);
}

// For an occupant whose real JID is not known; the room resolves the nick. Unlike setRole it does
// not ask for joined_.
std::string MucRoom::setAffiliationOfNick(const std::string& nick, gloox::MUCRoomAffiliation affiliation) {
    const gloox::MUCOperation operation = AffiliationOperation(affiliation);
    if (nick.empty() || operation == gloox::InvalidOperation) return {};
    MucAdminQuery::Item item;
    item.nick = nick;
    item.affiliation = affiliation;
    return SendIq(gloox::IQ::Set, new MucAdminQuery({item}), operation, {});
}

std::string MucRoom::setRole(const std::string& nick, gloox::MUCRoomRole role, const std::string& reason) {
    const gloox::MUCOperation operation = RoleOperation(role);
    // Roles exist only for occupants during a visit, so this needs a nick and our own presence in
    // the room; being subscribed is not enough.
    if (nick.empty() || !joined_ || operation == gloox::InvalidOperation) return {};
    MucAdminQuery::Item item;
    item.nick = nick;
    item.role = role;
    item.reason = reason;
    return SendIq(gloox::IQ::Set, new MucAdminQuery({item}), operation, {});
}

std::string MucRoom::requestList(gloox::MUCOperation operation) {
    MucAdminQuery::Item item;
    item.affiliation = ListAffiliation(operation);
    // An operation that is no list request still goes out, but under InvalidOperation, so its
    // answer reaches the config handler as a plain result and not as a list.
    if (item.affiliation == gloox::AffiliationInvalid) operation = gloox::InvalidOperation;
    return SendIq(gloox::IQ::Get, new MucAdminQuery({item}), operation, {});
}

// An owner query with an empty form pointer asks for the form. A good answer ends in
// handleMUCConfigForm, a failed one in handleMUCConfigResult.
std::string MucRoom::requestConfig() {
    return SendIq(gloox::IQ::Get, new MucOwnerQuery(std::shared_ptr<const gloox::DataForm>()), gloox::RequestRoomConfig,
                  {});
}

std::string MucRoom::setConfig(std::shared_ptr<const gloox::DataForm> form, const std::string& id) {
    // A null form is refused because that is how requestConfig asks for the configuration instead
    // of setting it.
    if (!form) return {};
    return SendIq(gloox::IQ::Set, new MucOwnerQuery(std::move(form)), gloox::SendRoomConfig, id);
}

std::string MucRoom::destroy() {
    return SendIq(gloox::IQ::Set, new MucOwnerQuery(MucOwnerQuery::Destroy()), gloox::DestroyRoom, {});
}

// An empty submitted form accepts the default configuration, which opens a newly created room to
// others. The context of its own lets handleIqID drop the answer, as no caller asked for it.
void MucRoom::AcceptInstantRoom() {
    SendIq(gloox::IQ::Set, new MucOwnerQuery(std::make_shared<gloox::DataForm>(gloox::TypeSubmit)),
           kContextSetConfigInstant, {});
}

// ---- Messages ----

void MucRoom::invite(const gloox::JID& invitee, const std::string& reason) {
    // The invitation goes to the room, which passes it on to the invitee; hence the message is
    // addressed to room_ and the invitee's bare JID sits in the extension.
    if (!invitee) return;
    gloox::Message message(gloox::Message::Normal, room_);
    message.addExtension(new gloox::MUCRoom::MUCUser(gloox::MUCRoom::OpInviteTo, invitee.bare(), reason));
    client_.send(message);
}

void MucRoom::decline(const gloox::JID& inviter, const std::string& reason) {
    if (!inviter) return;
    gloox::Message message(gloox::Message::Normal, room_);
    message.addExtension(new gloox::MUCRoom::MUCUser(gloox::MUCRoom::OpDeclineTo, inviter.bare(), reason));
    client_.send(message);
}

void MucRoom::setSubject(const std::string& subject) {
    // Either a visit or a subscription is enough to speak in the room. The message has a subject
    // and no body, the same form HandleMessage takes for a subject change.
    if (!joined_ && !subscribed()) return;
    gloox::Message message(gloox::Message::Groupchat, room_, {}, SanitizeOutgoingText(subject, "a room subject"));
    client_.send(message);
}

std::string MucRoom::sendChat(const std::string& body, const std::string& id) {
    return sendGroupChat(body, {}, id, {});
}

std::string MucRoom::sendGroupChat(const std::string& body, const std::string& subject, const std::string& id,
                                   std::vector<std::unique_ptr<gloox::StanzaExtension>> extensions) {
    // An empty id means the message was not sent; the extensions are then destroyed with the
    // vector.
    if (!joined_ && !subscribed()) return {};
    gloox::Message message(gloox::Message::Groupchat, room_, SanitizeOutgoingText(body, "a room message"),
                           SanitizeOutgoingText(subject, "a room message subject"));
    message.setID(id.empty() ? client_.getID() : id);
    // The message takes ownership of each extension, so the pointers are released to it.
    for (auto& extension : extensions) message.addExtension(extension.release());
    client_.send(message);
    return message.id();
}

// ---- MUC subscription ----

std::string MucRoom::subscribe(const std::string& nick, const std::string& jid) {
    const std::string id = subscription_.subscribe(nick, jid);
    // The companion's state may have changed with the request, and that state decides whether the
    // direct presence handler is needed. handleMUCConfigResult syncs again once the room has
    // answered.
    SyncPresenceRegistration();
    return id;
}

std::string MucRoom::unsubscribe(const std::string& jid) {
    const std::string id = subscription_.unsubscribe(jid);
    SyncPresenceRegistration();
    return id;
}

std::string MucRoom::requestSubscribers() { return subscription_.requestSubscribers(); }

void MucRoom::setSubscribed(bool subscribed) {
    subscription_.setSubscribed(subscribed);
    SyncPresenceRegistration();
}

bool MucRoom::HandleEventMessage(const gloox::Message& message) { return subscription_.handleEventMessage(message); }

// ---- Inbound ----

bool MucRoom::HandleMessage(const gloox::Message& message) {
    if (message.from().bare() != room_.bare()) return false;
    if (message.subtype() == gloox::Message::Error) {
        if (handler_) {
            const gloox::Error* error = message.error();
            handler_->handleMUCError(*this, error ? error->error() : gloox::StanzaErrorUndefined);
        }
        return true;
    }
    const auto* user = message.findExtension<gloox::MUCRoom::MUCUser>(gloox::ExtMUCUser);
    if (message.subtype() != gloox::Message::Groupchat) {
        // From the room's bare JID only: a decline of one of our invitations. Invitations go
        // to the invitation handler; private messages are not read.
        if (message.from().resource().empty() && user && user->operation() == gloox::MUCRoom::OpDeclineFrom &&
            handler_) {
            handler_->handleMUCInviteDecline(*this, gloox::JID(user->jid() ? *user->jid() : std::string()),
                                             user->reason() ? *user->reason() : std::string());
            return true;
        }
        return false;
    }
    const auto* status = message.findExtension<MucStatusCodes>(kExtMucStatus);
    // Only the room itself, writing without a resource, can announce a configuration change. The
    // same status code from room/nick goes on to the tests below as an occupant's message.
    if (status && status->Has(MucStatusCodes::kConfigurationChanged) && message.from().resource().empty()) {
        if (config_) config_->handleMUCConfigurationChanged(*this);
        return true;
    }
    // A message with both subject and body is treated as chat.
    if (!message.subject().empty() && message.body().empty()) {
        if (handler_) handler_->handleMUCSubject(*this, message.from().resource(), message.subject());
        return true;
    }
    if (handler_) handler_->handleMUCMessage(*this, message, false);
    return true;
}

void MucRoom::handlePresence(const gloox::Presence& presence) { OnPresence(presence); }

void MucRoom::handleMUCPresence(const gloox::JID&, const gloox::Presence& presence) { OnPresence(presence); }

void MucRoom::OnPresence(const gloox::Presence& presence) {
    if (presence.from().bare() != room_.bare()) return;
    if (presence.subtype() == gloox::Presence::Error) {
        // Our own join refused (or the room's error to us).
        if (presence.from().resource() == nick_ || presence.from().resource().empty()) {
            joined_ = false;
            SyncPresenceRegistration();
        }
        CompleteId(presence.id(), false);
        if (handler_) {
            const gloox::Error* error = presence.error();
            handler_->handleMUCError(*this, error ? error->error() : gloox::StanzaErrorUndefined);
        }
        return;
    }
    const auto* user = presence.findExtension<gloox::MUCRoom::MUCUser>(gloox::ExtMUCUser);
    const auto* status = presence.findExtension<MucStatusCodes>(kExtMucStatus);
    const bool self = status && status->Has(MucStatusCodes::kSelf);
    gloox::JID nick = presence.from();
    // The participant struct holds plain pointers. These objects own what they point to and must
    // live until the last handler call at the end of the method; a handler that wants to keep a
    // JID has to copy it.
    std::unique_ptr<gloox::JID> real, actor, alternate;
    gloox::MUCRoomParticipant participant{};
    participant.nick = &nick;
    participant.affiliation = user ? user->affiliation() : gloox::AffiliationNone;
    participant.role = user ? user->role() : gloox::RoleNone;
    if (user && user->jid()) real = std::make_unique<gloox::JID>(*user->jid());
    if (user && user->actor()) actor = std::make_unique<gloox::JID>(*user->actor());
    if (user && user->alternate()) alternate = std::make_unique<gloox::JID>(*user->alternate());
    participant.jid = real.get();
    participant.actor = actor.get();
    participant.alternate = alternate.get();
    participant.flags = (user ? user->flags() : 0) | (self ? gloox::UserSelf : 0);
    if (user && user->reason()) participant.reason = *user->reason();
    if (user && user->newNick()) participant.newNick = *user->newNick();
    participant.status = presence.status();
    // Example of join, leave and join in quick succession: joined_ is true and leavesUnanswered_
    // is 1. The unavailable answer to the leave lowers the count to 0 and keeps joined_. With only
    // join and leave sent, joined_ is false and the count 1, so a late answer to the join is
    // ignored.
    if (self) {
        if (presence.subtype() == gloox::Presence::Unavailable) {
            // The answer to a leave of ours leaves a join sent since in place, so that the next
            // leave still goes out; one we did not ask for (a kick, the room's end) ends the visit.
            if (leavesUnanswered_ > 0)
                --leavesUnanswered_;
            else
                joined_ = false;
        } else if (joined_ || leavesUnanswered_ == 0) {
            // The answer to a join of ours; one to a join a later leave took back changes nothing.
            joined_ = true;
            // The room may have given us another nick than the one asked for. Later leaves are
            // addressed to nick_ and join errors are matched against it, so it must follow the
            // room's.
            if (!nick.resource().empty()) nick_ = nick.resource();
        }
        SyncPresenceRegistration();
        // The room has just been created by our join. The handler decides: true accepts the
        // defaults at once, while false sends nothing here.
        if (presence.subtype() != gloox::Presence::Unavailable && (participant.flags & gloox::UserNewRoom) && handler_ &&
            handler_->handleMUCRoomCreation(*this))
            AcceptInstantRoom();
    }
    if (handler_) handler_->handleMUCParticipantPresence(*this, participant, presence);
}

void MucRoom::handleIqID(const gloox::IQ& iq, int context) {
    // gloox matches answers by id alone: only the room's bare JID answers for it.
    const bool ok = iq.subtype() == gloox::IQ::Result && iq.from().full() == room_.bare();
    if (context == kContextSetConfigInstant) return;
    // Only a good list answer is handled here. A failed one falls through to handleMUCConfigResult
    // with its context, so the asker still hears of it.
    if (IsListRequest(context) && ok) {
        gloox::MUCListItemList items;
        if (const auto* query = iq.findExtension<MucAdminQuery>(kExtMucAdmin))
            for (const auto& item : query->items())
                items.emplace_back(item.jid, item.role, item.affiliation, item.nick);
        if (config_) config_->handleMUCConfigList(*this, items, static_cast<gloox::MUCOperation>(context));
        return;
    }
    if (context == gloox::RequestRoomConfig && ok) {
        const auto* query = iq.findExtension<MucOwnerQuery>(kExtMucOwner);
        if (query && query->form() && config_) config_->handleMUCConfigForm(*this, *query->form());
        return;
    }
    if (!ok && iq.subtype() == gloox::IQ::Result)
        zumiLog((ZumiFormat("MucRoom: an answer for %1% from %2% is not the room's") % room_.bare() % iq.from().full())
                    .str(),
                1);
    // The common end for settings and failures. A setRole to moderator that the room refuses
    // arrives here as false, SetModerator and the id that setRole returned.
    if (config_) config_->handleMUCConfigResult(*this, ok, context, iq.id());
}

void MucRoom::handleDiscoInfo(const gloox::JID& from, const gloox::Disco::Info& info, int context) {
    const auto at = discoInfoIds_.find(context);
    const std::string id = at == discoInfoIds_.end() ? std::string() : at->second;
    // The entry is taken out before the handler is checked, so the map does not grow when nobody
    // listens.
    if (at != discoInfoIds_.end()) discoInfoIds_.erase(at);
    if (!handler_) return;
    // An answer from elsewhere is reported as a failure with no features, so that the caller's
    // request still comes to an end.
    if (from.full() != room_.bare()) {
        handler_->handleMUCInfo(*this, 0, {}, nullptr, false, id);
        return;
    }
    int features = 0;
    const std::pair<const char*, int> table[] = {
        {"muc_passwordprotected", gloox::FlagPasswordProtected}, {"muc_hidden", gloox::FlagHidden},
        {"muc_membersonly", gloox::FlagMembersOnly},             {"muc_moderated", gloox::FlagModerated},
        {"muc_nonanonymous", gloox::FlagNonAnonymous},           {"muc_open", gloox::FlagOpen},
        {"muc_persistent", gloox::FlagPersistent},               {"muc_public", gloox::FlagPublic},
        {"muc_semianonymous", gloox::FlagSemiAnonymous},         {"muc_temporary", gloox::FlagTemporary},
        {"muc_unmoderated", gloox::FlagUnmoderated},             {"muc_unsecured", gloox::FlagUnsecured},
    };
    // Each advertised feature adds its bit. A room with muc_hidden and muc_membersonly gives
    // FlagHidden | FlagMembersOnly; unknown features are ignored.
    for (const auto& [feature, flag] : table)
        if (info.hasFeature(feature)) features |= flag;
    if (info.hasFeature(XMLNS_MUC_SUBSCRIPTION)) features |= kAllowSubscription;
    std::string name;
    // The room's name is that of its first identity, and stays empty when it lists none.
    if (!info.identities().empty()) name = info.identities().front()->name();
    handler_->handleMUCInfo(*this, features, name, info.form(), true, id);
}

void MucRoom::handleDiscoItems(const gloox::JID& from, const gloox::Disco::Items& items, int) {
    // Items from any other address are dropped without a report, unlike a foreign info answer.
    if (from.full() != room_.bare() || !handler_) return;
    handler_->handleMUCItems(*this, items.items());
}

void MucRoom::handleDiscoError(const gloox::JID&, const gloox::Error*, int context) {
    const auto at = discoInfoIds_.find(context);
    if (at == discoInfoIds_.end()) return;  // the items' error: nothing to report
    const std::string id = at->second;
    discoInfoIds_.erase(at);
    // The same report as for a foreign answer: no features, no form, success false, and the
    // caller's id.
    if (handler_) handler_->handleMUCInfo(*this, 0, {}, nullptr, false, id);
}

// ---- The subscription companion ----

void MucRoom::handleMUCSubscribers(const gloox::JID&, const std::list<MucSub::Subscribe>& subscribers) {
    if (handler_) handler_->handleMUCSubscribers(*this, subscribers);
}

void MucRoom::handleMUCSubscribe(const gloox::JID&, const MucSub::Subscribe& subscription, bool) {
    if (handler_) handler_->handleMUCSubscribe(*this, subscription);
}

void MucRoom::handleMUCAffiliation(const gloox::JID&, const gloox::JID& jid, gloox::MUCRoomAffiliation affiliation,
                                   gloox::MUCRoomRole role) {
    if (handler_) handler_->handleMUCAffiliation(*this, jid, affiliation, role);
}

void MucRoom::handleMUCConfigResult(const gloox::JID&, bool success, MucSub::Operation operation,
                                    const std::string& id) {
    // The answer may have turned the subscription on or off, so the registration is brought in
    // line before the handler hears of it.
    SyncPresenceRegistration();
    if (config_) config_->handleMUCConfigResult(*this, success, static_cast<int>(operation), id);
}

void MucRoom::handleMUCConfigChanged(const gloox::JID&) {
    if (config_) config_->handleMUCConfigurationChanged(*this);
}

void MucRoom::handleMUCEventMessage(const gloox::JID&, MucSub::Event, const gloox::Tag&) {
    // Subject and system events: the room's state reaches us through its presences and info.
}

void MucRoom::handleMUCRoomMessage(const gloox::JID&, const gloox::Message& message) {
    // The room's own notices (status codes, affiliations) come in their own events; here only
    // what an occupant said, or the room's error.
    const bool occupant = message.subtype() == gloox::Message::Groupchat && !message.from().resource().empty();
    // A groupchat message from room/nick passes and so does an error from any sender; a groupchat
    // message from the bare room JID is logged and dropped.
    if (!occupant && message.subtype() != gloox::Message::Error) {
        zumiLog((ZumiFormat("MucRoom: event message from %1% is no occupant's groupchat message, dropped") %
                 message.from().full())
                    .str(),
                1);
        return;
    }
    // From here on the message takes the same path as one received directly, including the check
    // that it comes from this room.
    HandleMessage(message);
}

}  // namespace XMPP
