#pragma once
// The session's rooms for one client: one MucRoom per room address, made on demand with the
// handlers every room shares, and the room of the current call. Touched under the session's
// client lock only; it must not outlive the client or the subscription manager.
#include <gloox/jid.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Rooms/MucRoom.h"

namespace XMPP {

class RoomTable {
public:
    RoomTable(gloox::ClientBase& client, MucSub::Manager& mucSub, MucRoomHandler* handler, MucRoomConfigHandler* config,
              MucRoom::Complete complete);
    ~RoomTable();
    RoomTable(const RoomTable&) = delete;
    RoomTable& operator=(const RoomTable&) = delete;

    // By the room's bare address. The empty address finds the current call room (which may be
    // none); an address without a node, or an unknown one, finds none.
    MucRoom* Find(const std::string& address) const;
    // A new room object (not joined) for a valid room address with a node; null otherwise.
    MucRoom* Create(const std::string& address);
    MucRoom* FindOrCreate(const std::string& address);
    // Also clears the current call room when it is this one.
    void Delete(const std::string& address);
    // Every room, the table left empty and the call room cleared.
    std::vector<std::unique_ptr<MucRoom>> TakeAll();
    std::vector<MucRoom*> All() const;

    MucRoom* CallRoom() const { return callRoom_; }
    void SetCallRoom(MucRoom* room) { callRoom_ = room; }

    gloox::ClientBase& client() const { return client_; }

private:
    gloox::ClientBase& client_;
    MucSub::Manager& mucSub_;
    MucRoomHandler* handler_;
    MucRoomConfigHandler* config_;
    MucRoom::Complete complete_;
    std::map<std::string, std::unique_ptr<MucRoom>> rooms_;
    MucRoom* callRoom_ = nullptr;
};

}  // namespace XMPP
