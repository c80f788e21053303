/*
 * Turns the callbacks of three subscription interfaces into text lines, held in one vector that a
 * test empties with Take or searches with WaitFor. Each override builds its line and hands it to
 * Add, which stores it under the mutex and wakes the waiters after releasing it. The same mutex
 * guards the map of companions, which are made on first request and stay until the recorder goes.
 * The client and manager are held by reference and passed on to the companions, so both must
 * outlive the recorder.
 */
#pragma once
// The group-chat side of MUC subscription for tests: the manager's result handler, the room
// directory (a companion per room it is asked for, marked subscribed) and every room's handler.
// Each call becomes one line of text, kept until taken; safe across the receive thread.
//
//   RoomRecorder rooms(client, manager);
//   auto* room = rooms.Room(gloox::JID("team@conference.zumi.test"));   // made on demand
//   room->subscribe("me", "");
//   EXPECT_EQ(rooms.WaitFor("subscribe "), "subscribe team@… me");
#include <gloox/clientbase.h>
#include <gloox/error.h>
#include <gloox/message.h>
#include <gloox/mucroom.h>
#include <gloox/presence.h>
#include <gloox/tag.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/MessageQualifiers.h"
#include "ApplicationLayer/XMPP/Extensions/PresenceAdditions.h"
#include "ApplicationLayer/XMPP/MucSub/EventRouter.h"
#include "ApplicationLayer/XMPP/MucSub/Manager.h"
#include "ApplicationLayer/XMPP/MucSub/RoomSubscription.h"

namespace mucsubtest {

class RoomRecorder : public XMPP::MucSub::ResultHandler,
                     public XMPP::MucSub::RoomDirectory,
                     public XMPP::MucSub::RoomSubscriptionHandler {
public:
    RoomRecorder(gloox::ClientBase& client, XMPP::MucSub::Manager& manager) : client_(client), manager_(manager) {}

    // The companion of `room`, made (not subscribed) when missing.
    XMPP::MucSub::RoomSubscription* Room(const gloox::JID& room) {
        // The companion is constructed with this non-recursive lock held, so its constructor must
        // not call back into the recorder on the same thread.
        std::lock_guard g(lock_);
        // Keyed by bare JID, so team@host/a and team@host/b share one companion. Entries are not
        // erased, which keeps the returned raw pointer valid for the recorder's lifetime.
        auto& companion = rooms_[room.bare()];
        if (!companion) companion = std::make_unique<XMPP::MucSub::RoomSubscription>(client_, manager_, room, *this);
        return companion.get();
    }
    size_t RoomCount() {
        std::lock_guard g(lock_);
        return rooms_.size();
    }

    std::vector<std::string> Take() {
        std::lock_guard g(lock_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }
    // Takes the first line that starts with `prefix`, waiting up to `timeout` for it.
    std::optional<std::string> WaitFor(const std::string& prefix,
                                       std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
        std::unique_lock g(lock_);
        std::optional<std::string> found;
        // The predicate runs before the first wait, so a line recorded earlier is found at once,
        // and once more at the time-out. Lines that don't match stay in their order for later
        // calls.
        changed_.wait_for(g, timeout, [&] {
            for (auto it = lines_.begin(); it != lines_.end(); ++it) {
                // True only for a match at position 0. The space ending "subscribe " matters: it
                // keeps "subscribers " and "subscriptions " lines from matching.
                if (it->rfind(prefix, 0) == 0) {
                    found = *it;
                    lines_.erase(it);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // ResultHandler
    void handleMucSubSupport(bool supported, bool enabled, bool usable) override {
        // Three digits without spaces: supported and enabled but not usable gives "support 110".
        Add("support " + Flag(supported) + Flag(enabled) + Flag(usable));
    }
    void handleMucSubSubscriptions(const std::string& id, const gloox::JID& from,
                                   const std::list<XMPP::MucSub::Subscribe>& subscriptions,
                                   const gloox::Error* error) override {
        // The error mark comes before the jid/nick pairs, and the full JID of the sender is kept,
        // resource included.
        std::string line = "subscriptions " + id + " " + from.full() + (error ? " error" : "");
        for (const auto& s : subscriptions) line += " " + s.jid() + "/" + s.nick();
        Add(line);
    }

    // RoomDirectory: a room we are subscribed to gets its companion, subscribed.
    XMPP::MucSub::RoomSubscription* SubscribedRoom(const gloox::JID& room) override {
        // Recorded on each request, also when the companion exists. Add and Room each take the
        // lock themselves, so neither may be called with it held.
        Add("room " + room.bare());
        auto* companion = Room(room);
        // Runs without the lock, so a handler call made from here could still record its line.
        if (!companion->subscribed()) companion->setSubscribed(true);
        return companion;
    }

    // RoomSubscriptionHandler
    void handleMUCPresence(const gloox::JID& room, const gloox::Presence& p) override {
        const auto* more = p.findExtension<XMPP::PresenceAdditions>(XMPP::kExtPresenceAdditions);
        const auto* user = p.findExtension<gloox::MUCRoom::MUCUser>(gloox::ExtMUCUser);
        std::string line = "presence " + room.bare() + " " + p.from().full() + " kind=" +
                           std::to_string(static_cast<int>(XMPP::KindOf(p)));
        // The additions and the role are written only when the presence carries them, so a plain
        // presence ends after its kind number.
        if (more)
            line += " nick=" + more->nick() + " idle=" + more->idleSince() + " version=" + more->componentVersion() +
                    " octo=" + std::to_string(more->octoState()) + " bridges=" + std::to_string(more->bridgeCount());
        if (user) line += " role=" + std::to_string(user->role());
        Add(line);
    }
    void handleMUCSubscribers(const gloox::JID& room, const std::list<XMPP::MucSub::Subscribe>& subscribers) override {
        std::string line = "subscribers " + room.bare();
        for (const auto& s : subscribers) line += " " + s.jid() + "/" + s.nick();
        Add(line);
    }
    void handleMUCSubscribe(const gloox::JID& room, const XMPP::MucSub::Subscribe& s, bool) override {
        // The unnamed bool is not recorded. With two events the line ends in "events=2".
        Add(std::string(s.subscribe() ? "subscribe " : "unsubscribe ") + room.bare() + " " + s.jid() + "/" +
            s.nick() + " events=" + std::to_string(s.events().size()));
    }
    void handleMUCAffiliation(const gloox::JID& room, const gloox::JID& jid, gloox::MUCRoomAffiliation affiliation,
                              gloox::MUCRoomRole role) override {
        Add("affiliation " + room.bare() + " " + jid.full() + " " + std::to_string(affiliation) + "/" +
            std::to_string(role));
    }
    void handleMUCConfigResult(const gloox::JID& room, bool success, XMPP::MucSub::Operation operation,
                               const std::string& id) override {
        Add("result " + room.bare() + " " + Flag(success) + " " + std::to_string(static_cast<int>(operation)) + " " +
            id);
    }
    void handleMUCConfigChanged(const gloox::JID& room) override { Add("config " + room.bare()); }
    void handleMUCEventMessage(const gloox::JID& room, XMPP::MucSub::Event kind, const gloox::Tag& message) override {
        Add("message " + room.bare() + " " + std::to_string(static_cast<int>(kind)) + " " +
            message.findAttribute("from"));
    }
    // "room-message <room> <from> <body>", then the stanza-id's by and id when it has one.
    void handleMUCRoomMessage(const gloox::JID& room, const gloox::Message& message) override {
        std::string line = "room-message " + room.bare() + " " + message.from().full() + " " + message.body();
        if (const auto* sid = message.findExtension<XMPP::StanzaId>(XMPP::kExtStanzaId))
            line += " sid=" + sid->by() + "/" + sid->id();
        Add(line);
    }

private:
    static std::string Flag(bool b) { return b ? "1" : "0"; }
    void Add(std::string line) {
        {
            std::lock_guard g(lock_);
            lines_.push_back(std::move(line));
        }
        // Wakes all waiters, because each may wait for another prefix and a single wake-up could
        // reach one that can't use the new line.
        changed_.notify_all();
    }

    gloox::ClientBase& client_;
    XMPP::MucSub::Manager& manager_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
    // Declared last and so destroyed first, while the lock and the lines a companion may still
    // report into exist.
    std::map<std::string, std::unique_ptr<XMPP::MucSub::RoomSubscription>> rooms_;
};

}  // namespace mucsubtest
