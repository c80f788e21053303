// The session's rooms: the room table and handlers of the current client, the room requests,
// the routing of room messages and invitations, and the callbacks stored by stanza id.
#include <gloox/message.h>
#include <gloox/mucroom.h>

#include <random>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include <gloox/delayeddelivery.h>
#include "ApplicationLayer/XMPP/MucSub/Subscribe.h"
#include "ApplicationLayer/XMPP/Rooms/RoomTable.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomHandlers.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppClientObjects.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "ApplicationLayer/XMPP/xmppRoomNames.h"
#include "ApplicationLayer/XMPP/xmppUserJid.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiTimeConvert.h"

namespace XMPP {

namespace {
// A stored callback that no answer completes is completed with false after this.
constexpr std::chrono::milliseconds kStoredCallbackLimit{60000};
}  // namespace

// The lock covers only the reading of objects_. The pointer returned is still owned by objects_,
// so it must not be kept beyond the life of the current client objects, and it is null while there
// are none.
RoomTable* State::Rooms() {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    return objects_ ? objects_->rooms.get() : nullptr;
}

RoomHandlers* State::RoomHandlersObject() {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    return objects_ ? objects_->roomHandlers.get() : nullptr;
}

// The manager is a plain member of the client objects, so unlike the table and the handlers it is
// there as soon as objects_ is.
MucSub::Manager* State::MucSubManager() {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    return objects_ ? &objects_->mucSub : nullptr;
}

// Only the bare address is kept: "a@b/c" is stored as "a@b", so SelfJid never gives a resource.
void State::SetSelfJid(const std::string& jid) {
    std::lock_guard<std::mutex> g(selfLock_);
    selfBare_ = gloox::JID(jid).bare();
}

gloox::JID State::SelfJid() {
    std::lock_guard<std::mutex> g(selfLock_);
    return gloox::JID(selfBare_);
}

// Gives the caller an id to put on a stanza. The callback is completed with the outcome the room
// table reports for that id, or with false when the time limit runs out.
std::string State::StoreIdCallback(std::function<void(bool)> callback) {
    // Unguessable, so that no one else's stanza can complete it by its id.
    static const std::string prefix = [] {
        // Drawn once per process. The values 42 and 255 would give "room-0000002a000000ff-", and
        // the counter behind it keeps the ids of one run apart.
        std::random_device random;
        return (ZumiFormat("room-%08x%08x-") % random() % random()).str();
    }();
    const std::string id = prefix + std::to_string(++nextRoomAnswer_);
    // Stored before the id leaves this method, so an answer can't arrive for an id that is not yet
    // known.
    AddPendingRoomAnswer(id, std::move(callback));
    // The timer is not cancelled by an answer, so this call also comes for ids that were completed
    // long before.
    PostRoomTask("StoredCallbackLimit", kStoredCallbackLimit, [this, id] { CompletePendingRoomAnswer(id, false); });
    return id;
}

void State::SetRoomListReceived(const std::vector<std::string>& unsyncedRooms) {
    {
        std::lock_guard<std::recursive_mutex> g(chatSyncLock_);
        // Set for an empty list too: knowing that there are no rooms differs from not having heard
        // yet.
        roomListKnown_ = true;
        unsyncedRooms_.insert(unsyncedRooms.begin(), unsyncedRooms.end());
    }
    // The list may be the last thing the synchronization waited for, so this is checked at once,
    // after the block above has released its lock.
    if (IsChatSyncDone()) SetChatSynchronized(true);
}

// Works through the request queue, so the room is still in the table when this returns. The name
// is captured by value because the caller's string may be gone by then.
void State::DeleteMUCRoom(const std::string& room) {
    PushRequest(FunctionReq{[this, room] {
                                if (RoomTable* rooms = Rooms()) {
                                    if (RoomHandlers* handlers = RoomHandlersObject()) {
                                        // The participants and pending departures are kept by the
                                        // room's node, the table by its address: for "team@host"
                                        // the handlers get "team" and the table gets the whole
                                        // string.
                                        const std::string node = gloox::JID(room).username();
                                        handlers->room.ClearParticipants(node);
                                        handlers->room.ClearPendingDepartures(node);
                                    }
                                    rooms->Delete(room);
                                }
                            },
                            "DeleteMUCRoom"});
}

void State::PostRoomTask(const char* name, std::chrono::milliseconds delay, std::function<void()> work) {
    zmt::dispatch::mouth(*queue_, name).after(delay).submit(std::move(work));
}

// Needs objects_ and client_ to exist. The handlers are made before the table because the table is
// given pointers into them, and for the same reason they must stay in place as long as the table
// uses them.
void State::CreateRoomObjects() {
    objects_->roomHandlers = std::make_unique<RoomHandlers>(*this, objects_->mucSub);
    RoomHandlers& handlers = *objects_->roomHandlers;
    objects_->rooms = std::make_unique<RoomTable>(*client_, objects_->mucSub, &handlers.room, &handlers.config,
                                                  [this](const std::string& id, bool ok) {
                                                      CompletePendingRoomAnswer(id, ok);
                                                  });
    RegisterRoomExtensions(objects_->registry);
    // The queries of an earlier client end with it: no page of theirs comes any more.
    std::lock_guard<std::mutex> g(roomQueriesLock_);
    // Without this, RoomOfArchiveQuery could still name a room for a query of the previous client.
    roomQueries_.clear();
}

// Collects the session's values and callbacks into a context, so that the free function doing the
// work needs no access to State. Without a room table the request is dropped and 0 returned.
int State::ExecuteRoomRequest(RoomReq& request) {
    if (!objects_ || !objects_->rooms) return 0;
    RoomRequestContext context;
    context.serverShuttingDown = serverShuttingDown_;
    context.self = SelfJid();
    context.conferenceService = gloox::JID(ConferenceHostName());
    context.forgetRoom = [](const std::string& room) {
        auto& rooms = XmppGroupChatRoom::Instance();
        if (rooms.Running()) rooms.ForgetRoom(room);
    };
    context.queryRoomArchive = [this](const ArchiveQueryFilter& filter, const gloox::JID& room,
                                      const std::string& queryId) {
        // The map is keyed by the id that Query returns, not by the queryId passed in. The lock is
        // taken only afterwards, so it is not held during the query.
        const std::string id = objects_->archive.Query(filter, room, queryId);
        std::lock_guard<std::mutex> g(roomQueriesLock_);
        roomQueries_[id] = room.bare();
    };
    // The focus user name is a setting ("-focus_user", "focusUser") of the deployment.
    context.focus = gloox::JID(GetFocusUser() + "." + CurrentXmppDomain());
    context.metadataComponent = gloox::JID("metadata." + CurrentXmppDomain());
    context.focusAnswers = &objects_->focus;
    // Each arming posts one later sweep over the conference requests. The sweep compares with the
    // clock and is not tied to the request that armed it.
    context.armFocusTimeOut = [this] {
        PostAfter("conference request time-out", JitsiFocusIqHandler::kMaxWait, [this] { RetireStaleConferenceRequests(); });
    };
    // The qualification is needed: inside this method the plain name would find the member itself,
    // not the free function.
    return XMPP::ExecuteRoomRequest(*objects_->rooms, request.kind, context);
}

// Gives the bare address of the room a query was sent to, or an empty string for an unknown id.
// Pass forget only when no more results are expected, as later lookups of the same id find
// nothing.
std::string State::RoomOfArchiveQuery(const std::string& queryId, bool forget) {
    std::lock_guard<std::mutex> g(roomQueriesLock_);
    auto it = roomQueries_.find(queryId);
    if (it == roomQueries_.end()) return {};
    // Copied before the erase, which destroys the string in the map.
    std::string room = it->second;
    if (forget) roomQueries_.erase(it);
    return room;
}

namespace {

// The real address the room's archive gives the sender of a message: the room appends its
// own muc#user item to what it stores (when occupants may see real addresses), after anything
// the occupant wrote, so the last such element is the room's.
std::string ArchivedSender(const gloox::Tag& message) {
    // Each matching item overwrites this, even one without a jid. A last item that hides the
    // address therefore gives an empty result rather than an earlier address the occupant may have
    // written.
    std::string real;
    for (const gloox::Tag* x : message.findChildren("x"))
        if (x->xmlns() == gloox::XMLNS_MUC_USER)
            if (const gloox::Tag* item = x->findChild("item")) real = item->findAttribute("jid");
    return gloox::JID(real).bare();
}

}  // namespace

void State::OnArchivedRoomMessage(const std::string& room, const std::string& queryId,
                                  const MsgArchiveMessageResult& result) {
    ArchivedRoomMessage archived{result};
    archived.queryId = queryId;
    archived.room = room;
    archived.roomName = GroupChatRoomName(gloox::JID(room).username());
    const gloox::JID from(result.from());
    const std::string real = result.message() ? ArchivedSender(*result.message()) : std::string();
    // The real address counts only for a line from an occupant of this very room. The comparison
    // needs room to be a bare address, since from is cut to its bare form.
    if (from.bare() == room && !from.resource().empty() && !real.empty()) {
        archived.sender = JidAccountName(gloox::JID(real));
    } else {
        // The occupant address, room and nickname, stands in for the account. The flag tells the
        // store that this name is not a confirmed account.
        archived.sender = from.full();
        archived.senderUnverified = true;
    }
    // The room's archive answered: its result id is the room's stanza-id and its delay the
    // room's time; a message without one keeps the time it arrived.
    archived.stanzaId = result.archiveId();
    archived.timeMs = IsoTimeToMilliseconds(result.delayStamp());
    // A zero from the conversion means there was no usable delay stamp.
    if (archived.timeMs == 0) archived.timeMs = SynchronizedTimeMs();
    if (const auto store = GroupChatHooks::Get().archivedRoomMessage) {
        store(archived);
        return;
    }
    zumiLog((ZumiFormat("XMPP: archived message of room %1% for query %2%: no message archive service") % room %
             queryId)
                .str(),
            2);
}

// True means the message is dealt with as an invitation; false leaves it to be treated as an
// ordinary archived message.
bool State::OnArchivedInvitation(const MsgArchiveMessageResult& result) {
    // A room's own chat line carrying an invitation element is the occupant's text, kept as such.
    if (result.messageKind() == gloox::Message::Groupchat) return false;
    const gloox::Tag* message = result.message();
    const gloox::Tag* x = message ? message->findChild("x", "xmlns", gloox::XMLNS_MUC_USER) : nullptr;
    if (!x || !x->findChild("invite")) return false;
    const gloox::MUCRoom::MUCUser user(x);
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    // Still true without handlers: the invitation is dropped here and not passed on as chat text.
    if (!objects_ || !objects_->roomHandlers) return true;
    return objects_->roomHandlers->invitations.HandleInvitation(gloox::JID(message->findAttribute("from")), user, true,
                                                                IsoTimeToMilliseconds(result.delayStamp()));
}

// True means the message was taken here, false that the caller should go on with it. Subscription
// events are tried first, then invitations, then ordinary messages of a room in the table.
bool State::RouteRoomMessage(const gloox::Message& msg) {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    if (!objects_ || !objects_->rooms || !objects_->roomHandlers) return false;
    const gloox::JID& from = msg.from();
    if (from.username().empty() || from.server() != ConferenceHostName()) return false;
    RoomTable& rooms = *objects_->rooms;
    // A subscribed room's events come from its bare JID.
    if (from.resource().empty() && msg.findExtension(kExtMucSubEvent)) {
        // A subscribed room may send events before it has a table entry, so one is created on
        // demand. An event from a room without a subscription creates nothing.
        MucRoom* room = rooms.Find(from.bare());
        if (!room && objects_->mucSub.IsSubscribed(from)) room = rooms.Create(from.bare());
        if (room && room->HandleEventMessage(msg)) return true;
        zumiLog((ZumiFormat("XMPP: room event from %1% dropped") % from.full()).str(), 1);
        // A dropped event also counts as taken, so that it does not turn up as a normal chat
        // message.
        return true;
    }
    const auto* user = msg.findExtension<gloox::MUCRoom::MUCUser>(gloox::ExtMUCUser);
    // Group chat lines are left out for the same reason as in OnArchivedInvitation: an occupant
    // can write this element into a line.
    if (user && user->operation() == gloox::MUCRoom::OpInviteFrom && msg.subtype() != gloox::Message::Groupchat) {
        uint64_t delayMs = 0;
        if (const gloox::DelayedDelivery* delay = msg.when()) delayMs = IsoTimeToMilliseconds(delay->stamp());
        return objects_->roomHandlers->invitations.HandleMessage(msg, false, delayMs);
    }
    if (MucRoom* room = rooms.Find(from.bare())) return room->HandleMessage(msg);
    return false;
}

// Runs from a delayed task, by which time the client objects may be gone or replaced, hence the
// lock and the check.
void State::RetireStaleConferenceRequests() {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    if (objects_) objects_->focus.RetireStale(std::chrono::steady_clock::now());
}

void State::ForgetConferenceRequest(const std::string& id) {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    if (objects_) objects_->focus.Forget(id);
}

}  // namespace XMPP
