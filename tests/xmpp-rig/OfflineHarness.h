#pragma once
// A real gloox::Client (an XMPP::GuardedClient, as the session's) on a fake connection:
// stanzas given as XML text go as stream bytes through the stanza guard, gloox's parser,
// extension factory and dispatch (IQ handlers, automatic error answers, message and presence
// handlers) exactly as on a live stream, and everything the client writes is kept. No server,
// no thread, no time-outs.
//
//   xmpprig::OfflineHarness h;                          // me@zumi.test/desk, roster disabled
//   XMPP::ExtensionRegistry registry(h.client());
//   XMPP::RegisterReceivedExtensions(registry);
//   XMPP::CallRejectIqHandler handler(h.client());      // registers itself
//   h.Feed("<iq type='set' id='1' from='bob@zumi.test/pc'>…</iq>");
//   auto sent = h.TakeSentTags();                       // the answer(s) the client wrote
//
//   h.OnMessage([&](const gloox::Message& m) { … });    // read what a message carried
//
// Feed() returns the CPU time gloox took for the stanza, so time budgets can be checked
// without the machine's load in them.
#include <gloox/client.h>
#include <gloox/message.h>
#include <gloox/messagehandler.h>
#include <gloox/presence.h>
#include <gloox/presencehandler.h>
#include <gloox/tag.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "xmpp-rig/RunawayStanza.h"

namespace xmpprig {

class OfflineHarness : public gloox::MessageHandler, public gloox::PresenceHandler {
public:
    explicit OfflineHarness(const std::string& ownJid = "me@zumi.test/desk");
    ~OfflineHarness() override;
    OfflineHarness(const OfflineHarness&) = delete;
    OfflineHarness& operator=(const OfflineHarness&) = delete;

    gloox::Client& client();
    const gloox::JID& self() const;

    // Hands `xml`, one stanza, to the client as received stream bytes. None when the text is
    // not one well-formed element (then nothing reaches the client); else how long the client
    // took (guard, parse, dispatch).
    std::optional<std::chrono::microseconds> Feed(const std::string& xml);
    // Raw bytes into the client's open stream; a parse error makes gloox close the stream, as
    // on a live connection (see Open()).
    void FeedRaw(const std::string& bytes);
    // False once gloox has closed the stream (a parse error, a stream error, a closing tag).
    bool Open() const;
    // Stanzas the guard reduced to their top element.
    size_t ReducedStanzas() const;

    // What the client wrote since the last call, one entry per write.
    std::vector<std::string> TakeSent();
    std::vector<std::unique_ptr<gloox::Tag>> TakeSentTags();

    void OnMessage(std::function<void(const gloox::Message&)> handler) { onMessage_ = std::move(handler); }
    void OnPresence(std::function<void(const gloox::Presence&)> handler) { onPresence_ = std::move(handler); }

    void handleMessage(const gloox::Message& msg, gloox::MessageSession* session) override;
    void handlePresence(const gloox::Presence& presence) override;

private:
    class Connection;
    class Client;
    std::unique_ptr<Client> client_;
    Connection* connection_ = nullptr;  // owned by the client
    std::function<void(const gloox::Message&)> onMessage_;
    std::function<void(const gloox::Presence&)> onPresence_;
};

}  // namespace xmpprig
