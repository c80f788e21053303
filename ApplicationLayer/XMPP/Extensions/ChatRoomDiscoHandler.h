#pragma once
// The one process-wide service-discovery handler through which the session learns the
// group-chat rooms the server lists. Each request waits under its own context number for
// the answer of the service it asked; gloox matches answers by id alone, so an answer from
// any other address counts as a failed request.
#include <gloox/discohandler.h>
#include <gloox/jid.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace XMPP {

class ChatRoomDiscoHandler : public gloox::DiscoHandler {
public:
    using Callback = std::function<void(const std::vector<gloox::JID>& rooms)>;

    static const std::shared_ptr<ChatRoomDiscoHandler>& Instance();

    // Keeps the callback for the answer of `service`: 0 when no request is held, else one
    // more than the highest held context.
    int Add(const gloox::JID& service, Callback callback);
    // Add, then asks `service` for its items through the client's Disco.
    int ListRooms(gloox::Disco& disco, const gloox::JID& service, Callback callback);
    size_t Pending() const;

    // Each calls the request's callback once (an error or a foreign answer with no rooms)
    // and forgets it.
    void handleDiscoInfo(const gloox::JID& from, const gloox::Disco::Info& info, int context) override;
    void handleDiscoItems(const gloox::JID& from, const gloox::Disco::Items& items, int context) override;
    void handleDiscoError(const gloox::JID& from, const gloox::Error* error, int context) override;

private:
    struct Request {
        gloox::JID service;
        Callback callback;
    };
    // The request of `context`, removed from the table; none when unknown.
    std::optional<Request> Take(int context);

    mutable std::mutex mutex_;
    std::map<int, Request> requests_;
};

}  // namespace XMPP
