#include "ApplicationLayer/XMPP/Extensions/ChatRoomDiscoHandler.h"

#include <gloox/disco.h>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {
// Made before main, lives until exit.
const std::shared_ptr<ChatRoomDiscoHandler> gChatRoomDiscoHandler = std::make_shared<ChatRoomDiscoHandler>();
}  // namespace

const std::shared_ptr<ChatRoomDiscoHandler>& ChatRoomDiscoHandler::Instance() { return gChatRoomDiscoHandler; }

int ChatRoomDiscoHandler::Add(const gloox::JID& service, Callback callback) {
    std::lock_guard lock(mutex_);
    const int context = requests_.empty() ? 0 : requests_.rbegin()->first + 1;
    requests_[context] = Request{service, std::move(callback)};
    return context;
}

int ChatRoomDiscoHandler::ListRooms(gloox::Disco& disco, const gloox::JID& service, Callback callback) {
    const int context = Add(service, std::move(callback));
    disco.getDiscoItems(service, gloox::EmptyString, this, context);
    return context;
}

size_t ChatRoomDiscoHandler::Pending() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

std::optional<ChatRoomDiscoHandler::Request> ChatRoomDiscoHandler::Take(int context) {
    std::lock_guard lock(mutex_);
    auto it = requests_.find(context);
    if (it == requests_.end()) return std::nullopt;
    Request request = std::move(it->second);
    requests_.erase(it);
    return request;
}

void ChatRoomDiscoHandler::handleDiscoInfo(const gloox::JID&, const gloox::Disco::Info&, int) {}

void ChatRoomDiscoHandler::handleDiscoItems(const gloox::JID& from, const gloox::Disco::Items& items, int context) {
    auto request = Take(context);
    if (!request) return;
    std::vector<gloox::JID> rooms;
    if (from.full() != request->service.full()) {
        zumiLog((ZumiFormat("handleDiscoItems: answer from %1% instead of %2% ignored") % from.full() %
                 request->service.full())
                    .str(),
                1);
    } else {
        for (const gloox::Disco::Item* item : items.items()) {
            zumiLog((ZumiFormat("handleDiscoItems: muc room name: %1%") % item->jid().full()).str(), 2);
            rooms.push_back(item->jid());
        }
    }
    if (request->callback) request->callback(rooms);
}

void ChatRoomDiscoHandler::handleDiscoError(const gloox::JID&, const gloox::Error*, int context) {
    auto request = Take(context);
    if (request && request->callback) request->callback({});
}

}  // namespace XMPP
