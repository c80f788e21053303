// The extensions between real clients through a Prosody on loopback.
#include <gloox/message.h>
#include <gloox/messagehandler.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationLayer/Mesh/ZumiMeshCallSignals.h"
#include "ApplicationLayer/XMPP/Extensions/CallSignalling.h"
#include "ApplicationLayer/XMPP/Extensions/CallSignallingHandlers.h"
#include "ApplicationLayer/XMPP/Extensions/ChatMarkers.h"
#include "ApplicationLayer/XMPP/Extensions/MessageQualifiers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace std::chrono_literals;
using namespace XMPP;
using xmpprig::ProsodyServer;
using xmpprig::XmppTestClient;

// Keeps what the call IQ handlers pass on to the mesh, so that a test can check it once the IQ has
// been answered. Tests take the same lock before they read the two lists.
struct RecordingMesh : ZumiMeshCallSignals {
    std::mutex lock;
    std::vector<ZumiCallResponseRecord> responses;
    std::vector<std::pair<UID, ZumiCallId>> cancels;
    void OnRecvXMPPCallRequestLegacy(const XMPPCallRequestLegacy_t&) override {}
    void OnRecvCallResponse(const ZumiCallResponseRecord& r) override {
        std::lock_guard g(lock);
        responses.push_back(r);
    }
    void RemoteCancel(const UID& uid, const ZumiCallId& id) override {
        std::lock_guard g(lock);
        cancels.emplace_back(uid, id);
    }
};

struct AllowAll : CallSignalSession {
    bool IsCallAllowedFrom(const gloox::JID&) override { return true; }
    void RefreshExternalServicesIfStale() override {}
};

// Our side of a client: every received extension registered, the call handlers, and a message
// handler that runs a check on each message while gloox still holds it.
class Endpoint : public gloox::MessageHandler {
public:
    // Keeps a reference to the client, which therefore has to outlive this object. The extensions
    // are registered before the handlers, so that the first message handled already carries what
    // was parsed from it.
    explicit Endpoint(XmppTestClient& client) : client_(client) {
        client_.WithClient([this](gloox::Client& c) {
            registry_ = std::make_unique<ExtensionRegistry>(c);
            RegisterReceivedExtensions(*registry_);
            response_ = std::make_unique<CallResponseIqHandler>(c);
            reject_ = std::make_unique<CallRejectIqHandler>(c);
            legacy_ = std::make_unique<CallRequestLegacyIqHandler>(c, session_);
            c.registerMessageHandler(this);
        });
    }
    // The message handler goes first, so that gloox calls no reader on an object being torn down;
    // the IQ handlers follow in the reverse order of their making. It all happens inside
    // WithClient, as the registration did.
    ~Endpoint() override {
        client_.WithClient([this](gloox::Client& c) {
            c.removeMessageHandler(this);
            legacy_.reset();
            reject_.reset();
            response_.reset();
        });
    }

    // What `read` took from the first message whose read gave something, among those that
    // arrive once `send` has run (the reader is in place before anything is sent, so a quick
    // answer is never missed).
    template <class T>
    std::optional<T> Read(const std::function<void()>& send, std::function<std::optional<T>(const gloox::Message&)> read,
                          std::chrono::milliseconds timeout = 5000ms) {
        {
            // A result left from an earlier call may be of another type T, so it is dropped before
            // the new reader goes in. Both change under one lock, so handleMessage sees either the
            // old pair or the new one.
            std::lock_guard g(lock_);
            found_.reset();
            // Runs from handleMessage with lock_ already held, so it must not lock again:
            // std::mutex is not recursive. It copies the value into found_, because the message
            // itself may be gone when Read looks.
            reader_ = [read, this](const gloox::Message& m) {
                if (!found_)
                    if (auto value = read(m)) found_ = std::make_shared<T>(*value);
            };
        }
        // Sent with lock_ released, so that handleMessage can store an answer while send is still
        // running.
        send();
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard g(lock_);
                if (found_) {
                    // The cast back to T holds because the reader of this same call stored a
                    // shared_ptr made for T.
                    auto value = *std::static_pointer_cast<T>(found_);
                    found_.reset();
                    reader_ = nullptr;
                    return value;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

    // Without a reader the message is passed over. The lock is held while the reader runs, so Read
    // cannot swap it out halfway.
    void handleMessage(const gloox::Message& msg, gloox::MessageSession*) override {
        std::lock_guard g(lock_);
        if (reader_) reader_(msg);
    }

    // Sends an IQ with a fresh id and returns the id.
    std::string SendIq(gloox::IQ::IqType type, const gloox::JID& to, gloox::StanzaExtension* extension) {
        // The caller needs the id to recognise the answer, so it is handed out through the
        // WithClient call before the IQ object goes away.
        return client_.WithClient([&](gloox::Client& c) {
            auto iq = NewIq(c, type, to, extension);
            c.send(*iq);
            return iq->id();
        });
    }

private:
    XmppTestClient& client_;
    // Handed to the legacy handler, and declared before it so that it is destroyed after it.
    AllowAll session_;
    std::unique_ptr<ExtensionRegistry> registry_;
    std::unique_ptr<CallResponseIqHandler> response_;
    std::unique_ptr<CallRejectIqHandler> reject_;
    std::unique_ptr<CallRequestLegacyIqHandler> legacy_;
    std::mutex lock_;
    // Guarded by lock_, like found_; empty until the first Read and after one that found its
    // value.
    std::function<void(const gloox::Message&)> reader_;
    // Holds a value of whatever type the current Read asked for. A shared_ptr<void> made from a
    // shared_ptr<T> still destroys the value as a T.
    std::shared_ptr<void> found_;
};

std::string ToXml(const gloox::StanzaExtension& e) {
    std::unique_ptr<gloox::Tag> t(e.tag());
    return t->xml();
}

class ThroughProsody : public ::testing::Test {
protected:
    // The receiver is set through a static call, so the handlers of both clients report to this
    // one recorder. A test tells them apart by list and by sender.
    ThroughProsody() { ZumiMeshCallSignals::Set(mesh); }
    ~ThroughProsody() override { ZumiMeshCallSignals::Set(nullptr); }

    std::shared_ptr<RecordingMesh> mesh = std::make_shared<RecordingMesh>();
};

TEST_F(ThroughProsody, TwoClientsSetUpAndEndACall) {
    ProsodyServer server({.accounts = {{"alice", "alicepw"}, {"bob", "bobpw"}}});
    XmppTestClient aliceClient(server, "alice"), bobClient(server, "bob");
    Endpoint alice(aliceClient), bob(bobClient);
    const gloox::JID aliceJid = aliceClient.jid(), bobJid = bobClient.jid();

    // The invitation: a normal message to the callee's bare address.
    auto request = bob.Read<std::pair<std::string, int>>(
        [&] {
            aliceClient.SendXml("<message type='normal' to='" + bobJid.bare() + "'>" +
                                ToXml(CallRequest("s1", "2026-12-16T00:30:05", 7)) + "</message>");
        },
        [](const gloox::Message& m) {
        // A message without a call request gives nullopt, and Read goes on waiting for one that
        // has it. Session id and time are copied out as one string, here s1@2026-12-16T00:30:05.
        const auto* r = m.findExtension<CallRequest>(kExtCallRequest);
        return r ? std::optional(std::pair(r->sessionId() + "@" + r->sendTime(), r->requestId())) : std::nullopt;
    });
    ASSERT_TRUE(request);
    EXPECT_EQ(request->first, "s1@2026-12-16T00:30:05");
    EXPECT_EQ(request->second, 7);

    // The answer: an IQ set to the caller's full address, answered with a result.
    const std::string responseId = bob.SendIq(gloox::IQ::Set, aliceJid, new CallResponse(false, "s1", 7));
    // The result comes from alice's side, so this wait puts the check of the recorder after she
    // has received the response.
    auto result = bobClient.WaitForAnswer(responseId);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->findAttribute("type"), "result");
    {
        std::lock_guard g(mesh->lock);
        ASSERT_EQ(mesh->responses.size(), 1u);
        // The sender comes from the stanza and not from the extension, which was built with just
        // the reject flag, the session id and the request id.
        EXPECT_EQ(mesh->responses[0].sender, UID(bobJid));
        EXPECT_EQ(mesh->responses[0].sessionId, "s1");
        EXPECT_FALSE(mesh->responses[0].reject);
    }

    // The cancellation of a legacy call.
    const std::string rejectId = alice.SendIq(gloox::IQ::Set, bobJid, new CallReject(41, 42));
    auto rejected = aliceClient.WaitForAnswer(rejectId);
    ASSERT_TRUE(rejected);
    EXPECT_EQ(rejected->findAttribute("type"), "result");
    std::lock_guard g(mesh->lock);
    ASSERT_EQ(mesh->cancels.size(), 1u);
    EXPECT_EQ(mesh->cancels[0].first, UID(aliceJid));
    EXPECT_EQ(mesh->cancels[0].second, ZumiCallId(41, 42));
}

TEST_F(ThroughProsody, MarkersAndReactionsPass) {
    ProsodyServer server({.accounts = {{"alice", "alicepw"}, {"bob", "bobpw"}}});
    XmppTestClient aliceClient(server, "alice"), bobClient(server, "bob");
    Endpoint bob(bobClient);
    auto got = bob.Read<std::string>(
        [&] {
            // One message carries three extensions, and the reaction list has a repeated entry.
            // The a given twice comes back once and ahead of the other reaction, whose first byte
            // is higher, since the list is kept sorted without duplicates.
            aliceClient.SendXml("<message type='chat' to='bob@localhost'>" + ToXml(ChatMarker("displayed", "m1")) +
                                ToXml(Reactions("m1", {"\xF0\x9F\x91\x8D", "a", "a"})) +
                                ToXml(MessageHints("store")) + "</message>");
        },
        [](const gloox::Message& m) -> std::optional<std::string> {
        const auto* marker = m.findExtension<ChatMarker>(kExtChatMarker);
        const auto* reactions = m.findExtension<Reactions>(kExtReactions);
        if (!marker || !reactions) return std::nullopt;
        std::string text = marker->kind() + ":" + marker->id() + ":" + reactions->id();
        for (const auto& r : reactions->reactions()) text += ":" + r;
        return text;
    });
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "displayed:m1:m1:a:\xF0\x9F\x91\x8D");
}

TEST_F(ThroughProsody, ForgedStanzaIdsAreIgnoredAndTheServersIsTrusted) {
    // The archive module with a default policy of true stores messages without a request by the
    // client, so a message delivered to bob gets an archive id from the server.
    ProsodyServer server({.accounts = {{"bob", "bobpw"}, {"mallory", "mallorypw"}},
                          .modules = {"mam"},
                          .hostConfig = {"default_archive_policy = true"}});
    XmppTestClient bobClient(server, "bob"), mallory(server, "mallory");
    Endpoint bob(bobClient);
    const gloox::JID own(bobClient.jid().bare());  // the server announces urn:xmpp:sid:0 with mam
    auto trustedOfNext = [&](const std::string& xml) {
        // Sends one stanza and returns two things from its delivery: the id that TrustedStanzaId
        // picks, or an empty string, and the ids of all stamps on the message. The reader gives a
        // value for any message, so the first one to arrive is taken as the answer.
        return bob.Read<std::pair<std::string, std::vector<std::string>>>([&] { mallory.SendXml(xml); },
                                                                           [&](const gloox::Message& m) {
            std::vector<std::string> all;
            // findExtension would give just one stamp, so the whole list is gone through; the type
            // check is what makes the static_cast valid.
            for (const auto* e : m.extensions())
                if (e->extensionType() == kExtStanzaId) all.push_back(static_cast<const StanzaId*>(e)->id());
            return std::optional(std::pair(TrustedStanzaId(m, own).value_or(""), all));
        });
    };

    auto forged = trustedOfNext(
        "<message type='chat' to='bob@localhost' id='x1'><body>hi</body>"
        "<stanza-id xmlns='urn:xmpp:sid:0' by='localhost' id='forged-server'/>"
        "<stanza-id xmlns='urn:xmpp:sid:0' by='mallory@localhost' id='forged-user'/>"
        "<stanza-id xmlns='urn:xmpp:sid:0' by='bob@localhost' id='forged-own'/></message>");
    ASSERT_TRUE(forged);
    // Prosody stamped its archive id but left the stamp forged in the account's name beside it:
    // two stamps claim the account, so neither is trusted.
    const auto& stamps = forged->second;
    EXPECT_EQ(std::count(stamps.begin(), stamps.end(), "forged-user"), 0);  // stripped from the sender's
    EXPECT_EQ(std::count(stamps.begin(), stamps.end(), "forged-own"), 1);
    // Left are the stamp in the name of localhost, the one forged in bob's name and the server's
    // own; the one in mallory's name is gone.
    EXPECT_EQ(stamps.size(), 3u);
    EXPECT_EQ(forged->first, "");

    auto plain = trustedOfNext("<message type='chat' to='bob@localhost' id='x2'><body>hi again</body></message>");
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->second.size(), 1u);
    EXPECT_EQ(plain->first, plain->second[0]);
    EXPECT_FALSE(plain->first.empty());
}

TEST_F(ThroughProsody, A4000DeepMessageIsHandledWithinTheBudget) {
    ProsodyServer server({.accounts = {{"bob", "bobpw"}, {"mallory", "mallorypw"}}});
    XmppTestClient bobClient(server, "bob"), mallory(server, "mallory");
    Endpoint bob(bobClient);
    std::string deep;
    for (int i = 0; i < 4000; ++i) deep += "<a>";
    deep += "<pin xmlns='urn:x-zumi:pins:0' pin-id='deep'/>";
    for (int i = 0; i < 4000; ++i) deep += "</a>";
    mallory.SendXml("<message type='chat' to='bob@localhost' id='deep'><body>x</body>" + deep + "</message>");
    mallory.SendXml("<message type='chat' to='bob@localhost' id='after'><body>still here</body></message>");
    auto reduced = bobClient.WaitForId("message", "deep");
    ASSERT_TRUE(reduced);
    EXPECT_TRUE(reduced->children().empty());  // reduced to its top element by the guard
    ASSERT_TRUE(bobClient.WaitForId("message", "after"));
    // Handling the message correctly is not enough: the client's longest single receive has to
    // stay below the limit as well.
    EXPECT_LT(bobClient.LongestReceive(), xmpprig::kRunawayStanza);
}

// Elements named "stream" inside stanzas, as any contact can send them: the server passes
// them on (in its own serialisation), and the receiving client reads each stanza and stays
// signed in.
TEST_F(ThroughProsody, StreamElementsInsideStanzasLeaveTheSessionUp) {
    ProsodyServer server({.accounts = {{"bob", "bobpw"}, {"mallory", "mallorypw"}}});
    XmppTestClient bobClient(server, "bob"), mallory(server, "mallory");
    Endpoint bob(bobClient);
    const std::string streams = "http://etherx.jabber.org/streams";
    // gloox's own parser cannot read "stream:stream" inside a stanza: those are built here.
    auto prefixed = [&](gloox::Tag* parent, const std::string& ns) {
        // A tag made with a parent is owned by it, so nothing here is deleted by hand.
        auto* t = new gloox::Tag(parent, "stream");
        t->setPrefix("stream");
        t->setXmlns(ns, "stream");
        return t;
    };
    // Five shapes: the real stream name and namespace as a child, the same deeper down with a
    // version and a stanza inside, the prefix bound to another namespace, and two elements without
    // a prefix.
    const std::function<void(gloox::Tag&)> elements[] = {
        [&](gloox::Tag& m) { prefixed(&m, streams); },
        [&](gloox::Tag& m) {
            auto* header = prefixed(new gloox::Tag(new gloox::Tag(&m, "a", "xmlns", "urn:x"), "b"), streams);
            header->addAttribute("version", "1.0");
            new gloox::Tag(new gloox::Tag(header, "message"), "body", "inner");
        },
        [&](gloox::Tag& m) { prefixed(&m, "urn:x"); },
        [&](gloox::Tag& m) { new gloox::Tag(&m, "stream", "xmlns", streams); },
        [&](gloox::Tag& m) { new gloox::Tag(&m, "stream", "xmlns", "urn:xmpp:jingle:apps:rtp:msid:0"); },
    };
    int n = 0;
    for (const auto& add : elements) {
        const std::string id = "m" + std::to_string(++n);
        SCOPED_TRACE(id);
        auto* message = new gloox::Tag("message");
        message->addAttribute("type", "chat");
        message->addAttribute("to", "bob@localhost");
        message->addAttribute("id", id);
        new gloox::Tag(message, "body", "b");
        add(*message);
        // gloox takes over the tag given to send and deletes it, so the message must not be used
        // after this.
        mallory.WithClient([&](gloox::Client& c) { c.send(message); });
        // Each shape is waited for before the next goes out, so a failure points to one shape.
        auto got = bobClient.WaitForId("message", id);
        ASSERT_TRUE(got);
        EXPECT_TRUE(got->findChild("body"));
    }
    // A session-initiate in the form of a browser's Jingle library, its msid in an element of that name.
    const std::string bobJid = bobClient.jid().full();
    // The IQ goes to bob's full address, since a server answers one to the bare address itself
    // instead of passing it to a client.
    mallory.SendXml("<iq type='set' id='jingle1' to='" + bobJid +
                    "'><jingle xmlns='urn:xmpp:jingle:1' action='session-initiate' sid='s1' initiator='" +
                    mallory.jid().full() +
                    "'><content creator='initiator' name='0'><description xmlns='urn:xmpp:jingle:apps:rtp:1' "
                    "media='audio'><payload-type id='111' name='opus' clockrate='48000' channels='2'/>"
                    "<stream xmlns='urn:xmpp:jingle:apps:rtp:msid:0' id='s' track='t'/></description></content>"
                    "</jingle></iq>");
    ASSERT_TRUE(bobClient.WaitForId("iq", "jingle1"));
    EXPECT_TRUE(mallory.WaitForAnswer("jingle1"));  // answered, here with an error: no Jingle handler
    mallory.SendXml("<message type='chat' to='bob@localhost' id='after'><body>still here</body></message>");
    ASSERT_TRUE(bobClient.WaitForId("message", "after"));
}

}  // namespace
