/*
 * Sends IQs and pairs each answer with the callback registered for it, provided the query's sender
 * test accepts where it came from. Send files the callback under a fresh context number and gives
 * that number to gloox, which hands it back to handleIqID; there the entry is taken out and its
 * callback run. One mutex guards the map and the counter.
 */
#include "ApplicationLayer/XMPP/Session/xmppIqTracker.h"

#include <gloox/clientbase.h>
#include <gloox/jid.h>

#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/GuardedClient.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

IqTracker::IqTracker(gloox::ClientBase& client) : client_(client) {}

// gloox keeps a raw pointer to this tracker for ids still open; a late answer would otherwise call
// a destroyed object.
IqTracker::~IqTracker() { client_.removeIDHandler(this); }

std::string IqTracker::Send(std::unique_ptr<gloox::IQ> iq, Sender sender, Answer answer, const char* what) {
    int context;
    const std::string id = iq->id();
    // The guard drops an answer from anyone else before gloox could forget the id with it.
    if (auto* guard = dynamic_cast<GuardedClient*>(&client_)) guard->ExpectAnswer(id, sender);
    {
        // Filed before the send, so that an answer arriving at once already finds its entry.
        std::lock_guard<std::mutex> g(mutex_);
        context = next_++;
        waiting_[context] = Waiting{id, std::move(sender), std::move(answer), what};
    }
    client_.send(*iq, this, context);
    return id;
}

IqTracker::Sender IqTracker::Account() const {
    const std::string bare = client_.jid().bare();
    return [bare](const gloox::JID& from) { return from.full().empty() || from.full() == bare; };
}

IqTracker::Sender IqTracker::Server() const {
    gloox::ClientBase* client = &client_;
    return [client](const gloox::JID& from) { return IsFromOwnServer(*client, from); };
}

IqTracker::Sender IqTracker::Exactly(const gloox::JID& expected) {
    const std::string full = expected.full();
    return [full](const gloox::JID& from) { return from.full() == full; };
}

size_t IqTracker::Pending() const {
    std::lock_guard<std::mutex> g(mutex_);
    return waiting_.size();
}

void IqTracker::handleIqID(const gloox::IQ& iq, int context) {
    HandleGuarded("XMPP::IqTracker::handleIqID", [&] {
        Answer answer;
        {
            std::lock_guard<std::mutex> g(mutex_);
            auto it = waiting_.find(context);
            // An unknown context has been answered already, so a second answer does nothing.
            if (it == waiting_.end()) return true;
            if (!it->second.sender(iq.from())) {
                zumiLog((ZumiFormat("XMPP: answer to %1% from %2% dropped, not from the address asked") %
                         it->second.what % iq.from().full())
                            .str(),
                        1);
                waiting_.erase(it);
                return true;
            }
            answer = std::move(it->second.answer);
            waiting_.erase(it);
        }
        // Runs with the mutex released: the callback may call Send or Pending, which lock it
        // again.
        if (answer) answer(iq);
        return true;
    });
}

}  // namespace XMPP
