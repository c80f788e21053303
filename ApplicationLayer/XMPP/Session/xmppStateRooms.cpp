// The session's rooms: the room table and handlers of the current client, the room requests,
// the routing of room messages and invitations, and the callbacks stored by stanza id.
#include <gloox/message.h>
#include <gloox/mucroom.h>

#include <random>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include <gloox/delayeddelivery.h>
#include "ApplicationLayer/XMPP/MucSub/Subscribe.h"
#include "ApplicationLayer/XMPP/Rooms/RoomTable.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppGroupChatRoom.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomHandlers.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppClientObjects.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiTimeConvert.h"

namespace XMPP {

namespace {
// A stored callback that no answer completes is completed with false after this.
constexpr std::chrono::milliseconds kStoredCallbackLimit{60000};
}  // namespace

RoomTable* State::Rooms() {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    return objects_ ? objects_->rooms.get() : nullptr;
}

RoomHandlers* State::RoomHandlersObject() {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    return objects_ ? objects_->roomHandlers.get() : nullptr;
}

MucSub::Manager* State::MucSubManager() {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    return objects_ ? &objects_->mucSub : nullptr;
}

void State::SetSelfJid(const std::string& jid) {
    std::lock_guard<std::mutex> g(selfLock_);
    selfBare_ = gloox::JID(jid).bare();
}

gloox::JID State::SelfJid() {
    std::lock_guard<std::mutex> g(selfLock_);
    return gloox::JID(selfBare_);
}

std::string State::StoreIdCallback(std::function<void(bool)> callback) {
    // Unguessable, so that no one else's stanza can complete it by its id.
    static const std::string prefix = [] {
        std::random_device random;
        return (ZumiFormat("room-%08x%08x-") % random() % random()).str();
    }();
    const std::string id = prefix + std::to_string(++nextRoomAnswer_);
    AddPendingRoomAnswer(id, std::move(callback));
    PostRoomTask("StoredCallbackLimit", kStoredCallbackLimit, [this, id] { CompletePendingRoomAnswer(id, false); });
    return id;
}

void State::SetRoomListReceived(const std::vector<std::string>& unsyncedRooms) {
    {
        std::lock_guard<std::recursive_mutex> g(chatSyncLock_);
        roomListKnown_ = true;
        unsyncedRooms_.insert(unsyncedRooms.begin(), unsyncedRooms.end());
    }
    if (IsChatSyncDone()) SetChatSynchronized(true);
}

void State::DeleteMUCRoom(const std::string& room) {
    PushRequest(FunctionReq{[this, room] {
                                if (RoomTable* rooms = Rooms()) {
                                    if (RoomHandlers* handlers = RoomHandlersObject()) {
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

void State::CreateRoomObjects() {
    objects_->roomHandlers = std::make_unique<RoomHandlers>(*this, objects_->mucSub);
    RoomHandlers& handlers = *objects_->roomHandlers;
    objects_->rooms = std::make_unique<RoomTable>(*client_, objects_->mucSub, &handlers.room, &handlers.config,
                                                  [this](const std::string& id, bool ok) {
                                                      CompletePendingRoomAnswer(id, ok);
                                                  });
    RegisterRoomExtensions(objects_->registry);
}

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
    return XMPP::ExecuteRoomRequest(*objects_->rooms, request.kind, context);
}

bool State::RouteRoomMessage(const gloox::Message& msg) {
    std::lock_guard<std::recursive_mutex> g(sessionMutex_);
    if (!objects_ || !objects_->rooms || !objects_->roomHandlers) return false;
    const gloox::JID& from = msg.from();
    if (from.username().empty() || from.server() != ConferenceHostName()) return false;
    RoomTable& rooms = *objects_->rooms;
    // A subscribed room's events come from its bare JID.
    if (from.resource().empty() && msg.findExtension(kExtMucSubEvent)) {
        MucRoom* room = rooms.Find(from.bare());
        if (!room && objects_->mucSub.IsSubscribed(from)) room = rooms.Create(from.bare());
        if (room && room->HandleEventMessage(msg)) return true;
        zumiLog((ZumiFormat("XMPP: room event from %1% dropped") % from.full()).str(), 1);
        return true;
    }
    const auto* user = msg.findExtension<gloox::MUCRoom::MUCUser>(gloox::ExtMUCUser);
    if (user && user->operation() == gloox::MUCRoom::OpInviteFrom && msg.subtype() != gloox::Message::Groupchat) {
        uint64_t delayMs = 0;
        if (const gloox::DelayedDelivery* delay = msg.when()) delayMs = IsoTimeToMilliseconds(delay->stamp());
        return objects_->roomHandlers->invitations.HandleMessage(msg, false, delayMs);
    }
    if (MucRoom* room = rooms.Find(from.bare())) return room->HandleMessage(msg);
    return false;
}

}  // namespace XMPP
