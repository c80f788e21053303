#pragma once
// A real gloox::Client (an XMPP::GuardedClient, as the session's) signed in to a test ProsodyServer over TLS (trusting only that server's
// CA), with its receive loop on a thread of its own. It plays either side of a test: the
// client under test (register our extensions and handlers on it) or a scripted peer that
// sends any stanza through the server, so that its `from` is genuine: the hostile contact.
//
//   xmpprig::XmppTestClient alice(server, "alice"), mallory(server, "mallory");
//   alice.WithClient([](gloox::Client& c) {            // the receive loop is held meanwhile
//       static XMPP::ExtensionRegistry registry(c); … });
//   mallory.SendXml("<message to='" + alice.jid().bare() + "'>…</message>");
//   auto got = alice.WaitFor([](const gloox::Tag& t) { return t.name() == "message"; });
//   EXPECT_LT(alice.LongestReceive(), xmpprig::kRunawayStanza);
//
// Every stanza it receives is kept (a copy) until a WaitFor takes it.
#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/tag.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "xmpp-rig/ReceiveLoopLock.h"
#include "xmpp-rig/RunawayStanza.h"

namespace xmpprig {

class ProsodyServer;

// Where a server of another process listens (on 127.0.0.1) and the CA bundle that signs it.
struct XmppEndpoint {
    std::string domain;
    uint16_t port = 0;
    std::string caFile;
};

class XmppTestClient : public gloox::ConnectionListener {
public:
    // Signs `user` in (password from the server's accounts) and waits until its session is up
    // and the server has taken its initial presence (so messages to the bare JID reach it).
    // Throws std::runtime_error after `timeout`.
    XmppTestClient(const ProsodyServer& server, const std::string& user, const std::string& resource = "rig",
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    // The same with the account's password, for a server this process did not start.
    XmppTestClient(const XmppEndpoint& server, const std::string& user, const std::string& password,
                   const std::string& resource, std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));
    ~XmppTestClient() override;
    XmppTestClient(const XmppTestClient&) = delete;
    XmppTestClient& operator=(const XmppTestClient&) = delete;

    // The full JID the server bound.
    gloox::JID jid();

    // Runs `f` on the client while the receive loop waits.
    template <class F>
    auto WithClient(F&& f) {
        std::lock_guard lock(clientMutex_);
        return f(*base_);
    }

    // Sends one stanza given as XML text (the server stamps `from`). Throws when it does not parse.
    void SendXml(const std::string& xml);
    // The same text as written, unparsed on the way out: its character references (a line
    // break in an attribute, say) reach the server as they are.
    void SendRawXml(const std::string& xml);

    // Takes the first received stanza (oldest first) that `match` accepts, waiting up to
    // `timeout` for it; null when none came.
    std::unique_ptr<gloox::Tag> WaitFor(const std::function<bool(const gloox::Tag&)>& match,
                                        std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // The same for a stanza of that name whose id attribute is `id`.
    std::unique_ptr<gloox::Tag> WaitForId(const std::string& name, const std::string& id,
                                          std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
    // The answer (result or error) to the IQ this client sent with `id`. gloox's ids repeat
    // across clients of one process, so a request from a peer may carry the same id.
    std::unique_ptr<gloox::Tag> WaitForAnswer(const std::string& id,
                                              std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    // The longest time the client spent on one chunk of received data since it signed in: the
    // stanza guard, gloox's parser, extension factory, dispatch and handlers.
    std::chrono::microseconds LongestReceive() const;

    void onConnect() override;
    void onDisconnect(gloox::ConnectionError e) override;
    bool onTLSConnect(const gloox::CertInfo& info) override;

private:
    class Client;
    void Loop();
    void Record(const gloox::Tag& tag);
    void Spent(std::chrono::microseconds spent);

    std::unique_ptr<Client> client_;
    gloox::Client* base_ = nullptr;  // client_, as gloox sees it
    ReceiveLoopLock clientMutex_;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
    bool disconnected_ = false;
    int certStatus_ = -1;
    gloox::ConnectionError error_ = gloox::ConnNoError;
    std::vector<std::unique_ptr<gloox::Tag>> received_;
    std::chrono::microseconds longest_{0};
};

}  // namespace xmpprig
