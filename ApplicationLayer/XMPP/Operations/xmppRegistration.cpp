#include "ApplicationLayer/XMPP/Operations/xmppRegistration.h"

#include "ApplicationLayer/Startup/ZumiLifecycleHooks.h"
#include "ApplicationLayer/XMPP/Operations/xmppOwnStatusLink.h"
#include "ApplicationLayer/XMPP/Operations/xmppSessionSignIn.h"
#include "ApplicationLayer/XMPP/Rooms/MucRoom.h"
#include "ApplicationLayer/XMPP/Rooms/RoomTable.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomOperations.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"

namespace XMPP {

void RegisterXmpp() {
    RegisterSessionSignIn();
    ZumiHooks().xmppShutdown = ShutdownSession;
    RegisterOwnStatusLink();
    // Presences of rooms were missed while the client was inactive: each room's information is
    // asked for again, which brings its items.
    SessionHooks session = SessionHooks::Get();
    session.refreshRoomItems = [](State& state) {
        RoomTable* rooms = state.Rooms();
        if (!rooms) return;
        for (const MucRoom* room : rooms->All()) RoomOperations::MUCGetInfo(state, room->jid().bare(), nullptr);
    };
    SessionHooks::Set(std::move(session));
}

}  // namespace XMPP
