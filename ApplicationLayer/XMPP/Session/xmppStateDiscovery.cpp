// What the session learns from the server's service discovery at the first connect of a
// session: its identities (the breakout-rooms host, room metadata) and its PubSub service.
#include <gloox/disco.h>

#include "ApplicationLayer/XMPP/Extensions/DiscoHandlers.h"
#include "ApplicationLayer/XMPP/Pins/PinnedMessages.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

// Asks the server what it offers and keeps the answers for the session: the breakout-rooms host,
// the room metadata host and the PubSub host. DiscoverServerServices queues one request that sends
// both server queries; their answers come back through HandleServerIdentities and
// HandlePubSubHost, which store them under discoveryLock_. The getters at the end read the same
// fields under that lock, so they can be called before an answer has come. Each query carries the
// round it was sent in, and an answer whose round is no longer current changes nothing.
void State::AskUserFeatures(const gloox::JID& target,
                            std::function<void(bool, const std::set<std::string>&, const gloox::Error*)> callback) {
    if (!client_) return;
    UserFeaturesDiscoHandler::Instance()->Request(*client_->disco(), target, std::move(callback), client_.get());
}

// Without a client the callback is dropped uncalled, so a caller can't count on hearing back.
void State::AskServerIdentities(std::function<void(bool, const gloox::Disco::IdentityList&)> callback) {
    if (!client_) return;
    const gloox::JID server(client_->jid().server());
    XMPPServerIdentitiesDiscoHandler::Instance()->Request(*client_->disco(), server, std::move(callback),
                                                          client_.get());
}

// Unlike the other two queries, this one answers even without a client: false, an empty host and a
// null error, so the callback must not dereference the error unchecked.
void State::AskPubSubServiceHost(std::function<void(bool, const std::string&, const gloox::Error*)> callback) {
    if (!client_) {
        if (callback) callback(false, std::string(), nullptr);
        return;
    }
    const gloox::JID server(client_->jid().server());
    PubSubServiceDiscoHandler::Instance()->Request(client_->disco(), server, std::move(callback), client_.get());
}

void State::DiscoverServerServices() {
    PushRequest(FunctionReq{
        [this] {
            // Tested when the queued request runs, as the client can have gone since it was
            // queued.
            if (!client_) return;
            const std::string server = client_->jid().server();
            // The answers come on the receiver thread, a PubSub time-out on a worker: both find
            // the session through its life, as it may be gone by then.
            std::weak_ptr<Life> life = life_;
            // A PubSub time-out can fall due after a sign-out and the next sign-in: it is the
            // old server's, and must not replace what the new one said.
            int round = 0;
            {
                std::lock_guard<std::mutex> g(discoveryLock_);
                round = discoveryRound_;
            }
            zumiLog((ZumiFormat("Processor::GetXMPPServerFeatures %1%") % server).str(), 2);
            AskServerIdentities([this, life, round](bool ok, const gloox::Disco::IdentityList& identities) {
                // The shared pointer is declared before the guard, so it is released after it: the
                // mutex outlives its own lock. Members of the session are touched only once the
                // flag has been read under that lock.
                const auto alive = life.lock();
                if (!alive) return;
                std::lock_guard<std::mutex> g(alive->lock);
                if (alive->alive) HandleServerIdentities(ok, identities, round);
            });
            zumiLog((ZumiFormat("Processor::GetPubSubServiceHost %1%") % server).str(), 2);
            AskPubSubServiceHost([this, life, round](bool ok, const std::string& host, const gloox::Error* error) {
                const auto alive = life.lock();
                if (!alive) return;
                std::lock_guard<std::mutex> g(alive->lock);
                if (alive->alive) HandlePubSubHost(ok, host, error, round);
            });
        },
        "server discovery"});
}

// The success flag is not looked at: an empty list simply leaves the stored hosts as they are.
void State::HandleServerIdentities(bool, const gloox::Disco::IdentityList& identities, int round) {
    std::string breakoutHost;
    {
        std::lock_guard<std::mutex> g(discoveryLock_);
        // Compared under the same hold of the lock as the writes below, so the round can't pass
        // the test and then change before the hosts are stored.
        if (round != discoveryRound_) {
            zumiLog("XMPP: server identities of a sign-in before ignored", 1);
            return;
        }
        for (const gloox::Disco::Identity* identity : identities) {
            if (!identity) continue;
            // The host is carried in the identity's name, its type only says which service it is.
            // If a type occurs twice, the later entry wins.
            if (identity->type() == "breakout_rooms") breakoutRoomsHost_ = identity->name();
            if (identity->type() == "room_metadata") {
                roomMetadataHost_ = identity->name();
                zumiLog("Jitsi Room Meta Data Component", 2);
            }
        }
        // Copied out so that the hook runs without discoveryLock_: the mutex is not recursive, and
        // a hook that called BreakoutRoomsHost() would otherwise block itself.
        breakoutHost = breakoutRoomsHost_;
    }
    zumiLog((ZumiFormat("XMPP: breakout rooms host is: %s") % breakoutHost).str(), 2);
    if (breakoutHost.empty()) return;
    const auto found = MeetingHooks::Get().breakoutRoomsFound;
    if (MeetingHookPresent(found, "breakout rooms found")) found();
}

void State::HandlePubSubHost(bool ok, const std::string& host, const gloox::Error*, int round) {
    // A successful answer with an empty host counts as not found. With the domain example.org the
    // choice is then pubsub.example.org.
    const bool found = ok && !host.empty();
    const std::string chosen = found ? host : "pubsub." + XmppDomain();
    {
        std::lock_guard<std::mutex> g(discoveryLock_);
        if (round != discoveryRound_) {
            zumiLog("XMPP: PubSub service answer of a sign-in before ignored", 1);
            return;
        }
        pubSubHost_ = chosen;
    }
    // The pins keep their own setting of the host, so they are told of the fallback as well as of
    // a discovered one.
    if (pins_) pins_->SetPubSubHost(chosen);
    zumiLog((ZumiFormat(found ? "XMPP: PubSub service host discovered: %1%" : "XMPP: Using fallback PubSub host: %1%") %
             chosen)
                .str(),
            2);
}

// Until an answer is stored this gives the same fallback that HandlePubSubHost would choose, so
// callers never get an empty host.
std::string State::PubSubServiceHost() const {
    std::lock_guard<std::mutex> g(discoveryLock_);
    return pubSubHost_.empty() ? "pubsub." + XmppDomain() : pubSubHost_;
}

// Empty as long as no breakout-rooms identity has been stored; there is no fallback here, nor for
// the room metadata host.
std::string State::BreakoutRoomsHost() const {
    std::lock_guard<std::mutex> g(discoveryLock_);
    return breakoutRoomsHost_;
}

std::string State::RoomMetadataHost() const {
    std::lock_guard<std::mutex> g(discoveryLock_);
    return roomMetadataHost_;
}

}  // namespace XMPP
