#pragma once
// A real gloox::Client on a fake connection: stanzas given as XML text go through gloox's
// parser, extension factory and dispatch (IQ handlers, automatic error answers, message and
// presence handlers) exactly as on a live stream, and everything the client writes is kept.
// No server, no thread, no time-outs.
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
// Feed() returns how long gloox took for the stanza, so time budgets can be checked.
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

namespace xmpprig {

class OfflineHarness : public gloox::MessageHandler, public gloox::PresenceHandler {
public:
    explicit OfflineHarness(const std::string& ownJid = "me@zumi.test/desk");
    ~OfflineHarness() override;
    OfflineHarness(const OfflineHarness&) = delete;
    OfflineHarness& operator=(const OfflineHarness&) = delete;

    gloox::Client& client() { return *client_; }
    const gloox::JID& self() const { return client_->jid(); }

    // Parses `xml` as one stanza of the client's stream and hands it to the client. None when
    // the text is not well-formed (nothing reaches the client); else how long gloox took.
    std::optional<std::chrono::microseconds> Feed(const std::string& xml);
    // Raw bytes straight into the client's stream parser (the stream header is already open);
    // a parse error makes gloox close the stream, as it would on a live connection.
    void FeedRaw(const std::string& bytes);

    // What the client wrote since the last call, one entry per write.
    std::vector<std::string> TakeSent();
    std::vector<std::unique_ptr<gloox::Tag>> TakeSentTags();

    void OnMessage(std::function<void(const gloox::Message&)> handler) { onMessage_ = std::move(handler); }
    void OnPresence(std::function<void(const gloox::Presence&)> handler) { onPresence_ = std::move(handler); }

    void handleMessage(const gloox::Message& msg, gloox::MessageSession* session) override;
    void handlePresence(const gloox::Presence& presence) override;

private:
    class Connection;
    std::unique_ptr<gloox::Client> client_;
    Connection* connection_ = nullptr;  // owned by the client
    std::function<void(const gloox::Message&)> onMessage_;
    std::function<void(const gloox::Presence&)> onPresence_;
};

}  // namespace xmpprig
