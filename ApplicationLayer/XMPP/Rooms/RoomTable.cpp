/*
 * Keeps the rooms in a map keyed by bare address, so an address with a nick and the plain room
 * address reach the same object. Looking up never inserts, and creating fills a key's slot only
 * while it is empty. The call room is a bare pointer that owns nothing, so removing rooms has to
 * clear it as well.
 */
#include "ApplicationLayer/XMPP/Rooms/RoomTable.h"

namespace XMPP {

RoomTable::RoomTable(gloox::ClientBase& client, MucSub::Manager& mucSub, MucRoomHandler* handler,
                     MucRoomConfigHandler* config, MucRoom::Complete complete)
    : client_(client), mucSub_(mucSub), handler_(handler), config_(config), complete_(std::move(complete)) {}

RoomTable::~RoomTable() = default;

MucRoom* RoomTable::Find(const std::string& address) const {
    if (address.empty()) return callRoom_;
    const gloox::JID jid(address);
    if (!jid || jid.username().empty()) return nullptr;
    const auto at = rooms_.find(jid.bare());
    return at == rooms_.end() ? nullptr : at->second.get();
}

MucRoom* RoomTable::Create(const std::string& address) {
    const gloox::JID jid(address);
    if (!jid || jid.username().empty()) return nullptr;
    auto& slot = rooms_[jid.bare()];
    if (!slot) slot = std::make_unique<MucRoom>(client_, mucSub_, jid, handler_, config_, complete_);
    return slot.get();
}

MucRoom* RoomTable::FindOrCreate(const std::string& address) {
    if (address.empty()) return callRoom_;
    if (MucRoom* room = Find(address)) return room;
    return Create(address);
}

void RoomTable::Delete(const std::string& address) {
    const auto at = rooms_.find(gloox::JID(address).bare());
    if (at == rooms_.end()) return;
    // Compared before the erase: the erase destroys the room, and the call room pointer would
    // dangle.
    if (callRoom_ == at->second.get()) callRoom_ = nullptr;
    rooms_.erase(at);
}

std::vector<std::unique_ptr<MucRoom>> RoomTable::TakeAll() {
    std::vector<std::unique_ptr<MucRoom>> all;
    // The moves leave null pointers under the old keys until the clear below; from then on the
    // rooms live as long as the caller's vector.
    for (auto& [address, room] : rooms_) all.push_back(std::move(room));
    rooms_.clear();
    callRoom_ = nullptr;
    return all;
}

std::vector<MucRoom*> RoomTable::All() const {
    std::vector<MucRoom*> all;
    for (const auto& [address, room] : rooms_) all.push_back(room.get());
    return all;
}

}  // namespace XMPP
