// The archive and the account services against a real Prosody on loopback: its mod_mam,
// mod_external_services, mod_time and mod_version, the service's own namespaces answered by the
// rig's Lua modules, and a gloox::Component playing the user directory.
#include <gloox/component.h>
#include <gloox/connectionlistener.h>
#include <gloox/dataform.h>
#include <gloox/disco.h>
#include <gloox/iqhandler.h>
#include <gloox/loghandler.h>
#include <gloox/message.h>
#include <gloox/messagehandler.h>
#include <gloox/search.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/DirectorySearch.h"
#include "ApplicationLayer/XMPP/Extensions/EntityTimeStanza.h"
#include "ApplicationLayer/XMPP/Extensions/ExternalServiceDiscovery.h"
#include "ApplicationLayer/XMPP/Extensions/GlooxLogSink.h"
#include "ApplicationLayer/XMPP/Extensions/LoginToken.h"
#include "ApplicationLayer/XMPP/Extensions/MessageArchive.h"
#include "ApplicationLayer/XMPP/Extensions/PushRegistration.h"
#include "ApplicationLayer/XMPP/Extensions/TestResponder.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCount.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "Network/ZumiTurnService.h"
#include "Tools/Debug/zumiLog.h"
#include "support/LogCapture.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/TestComponent.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace std::chrono_literals;
using namespace XMPP;
using xmpprig::ProsodyServer;
using xmpprig::XmppTestClient;

// Lines handed on by handlers on a client's receive thread, waited for by the test.
class Calls {
public:
    // Runs on whichever thread the handler is called on; the lock is shared with Take(), whose
    // wait this ends.
    void Add(std::string line) {
        std::lock_guard g(lock_);
        lines_.push_back(std::move(line));
        changed_.notify_all();
    }
    // The first line starting with `prefix` (taken), waiting up to 5 s; "" when none came.
    std::string Take(const std::string& prefix) {
        std::unique_lock g(lock_);
        std::string found;
        // The predicate is checked before the first wait, so a line added before the call is found
        // at once. Lines with other prefixes stay queued: a test may take "invalidate" while an
        // earlier "store" is still there, and lines sharing a prefix come out in the order they
        // were added.
        changed_.wait_for(g, 5s, [&] {
            for (auto it = lines_.begin(); it != lines_.end(); ++it) {
                // With a start position of 0, rfind compares only at the beginning of the line, so
                // this is a starts-with test: "fin q1" would match a line "fin q10" too.
                if (it->rfind(prefix, 0) == 0) {
                    // Copied before the erase, which destroys the string and invalidates the
                    // iterator.
                    found = *it;
                    lines_.erase(it);
                    return true;
                }
            }
            return false;
        });
        return found;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

// The session and stores the handlers act through: requests go out on the same client at once.
struct Account : AccountServicesSession, TokenStore, UnreadCountSink, ArchiveSink {
    // Set by the Endpoint constructor. InvalidateLoginToken() and EnablePush() dereference it
    // without a check, so no handler may act on an Account that has not been given to an Endpoint.
    gloox::ClientBase* client = nullptr;
    Calls calls;
    // Guards the fields below, which are written in handler callbacks and read by the test;
    // `calls` has a lock of its own.
    std::mutex lock;
    TokenPair stored;
    std::vector<std::pair<std::string, std::string>> archived;  // query id, body
    std::string firstFrom, firstStamp;                            // of the first archived message
    std::map<std::string, ArchivePageEnd> ends;                   // by query id

    void SetTokenPassword(const std::string&, bool) override { calls.Add("password"); }
    // The request is handed to the client before the line is added, so a test that has taken
    // "invalidate" knows it was sent, though not yet that the server has handled it.
    void InvalidateLoginToken(const std::string& token, const std::string& series) override {
        SendInvalidateToken(*client, {token, series});
        calls.Add("invalidate");
    }
    void InitClinicPresence() override {}
    // Continues the push registration: the address, node and secret from the server's answer go
    // straight back out in an enable request. The secret is kept out of the recorded line.
    void EnablePush(const std::string& jid, const std::string& node, const std::string& secret) override {
        SendPushEnable(*client, jid, node, secret, "uuid-1");
        calls.Add("push " + jid + " " + node);
    }
    void UpdatedIceServers(uint32_t seconds) override { calls.Add("ttl " + std::to_string(seconds)); }
    void OnTestResponder(const std::string& responder) override { calls.Add("responder " + responder); }
    TokenPair Stored() override {
        std::lock_guard g(lock);
        return stored;
    }
    void Store(const TokenPair& pair) override {
        {
            // The inner scope releases the lock before calls.Add(), so the two locks are never
            // nested here and a test woken by "store" can read the new pair at once.
            std::lock_guard g(lock);
            stored = pair;
        }
        calls.Add("store");
    }
    void KeepForCrashRestart(const TokenPair&) override {}
    void SetChatUnread(const gloox::JID& peer, bool, int32_t count, uint64_t recent) override {
        calls.Add("unread " + peer.bare() + " " + std::to_string(count) + " " + std::to_string(recent));
    }
    void ResyncPriorityChat(const gloox::JID&, int32_t) override {}
    void UpdateMentionCount(const std::string&, int32_t) override {}
    void AddRecentChat(const std::string&, uint64_t, bool) override {}
    void OnArchivedMessage(const std::string& id, const MsgArchiveMessageResult& result) override {
        std::lock_guard g(lock);
        // Must be looked at before the append below, since an empty list is what marks the first
        // message. Later pages therefore leave firstFrom and firstStamp alone.
        if (archived.empty()) {
            firstFrom = result.from();
            firstStamp = result.delayStamp();
        }
        archived.emplace_back(id, result.body());
    }
    // The page end is stored before its "fin" line is added; a test that has taken the line can
    // rely on ends[id] being there.
    void OnArchivePageEnd(const std::string& id, const ArchivePageEnd& end) override {
        {
            std::lock_guard g(lock);
            ends[id] = end;
        }
        calls.Add("fin " + id);
    }
    // The bodies archived for `id`, joined, and " complete" for the last page.
    std::string Page(const std::string& id) {
        // Call it after the "fin" line of `id` was taken: earlier the page may be partial, and
        // ends[id] would insert a default entry for an id that has no end yet. Bodies keep their
        // order of arrival, so two messages give "msg 4;msg 5;".
        std::lock_guard g(lock);
        std::string page;
        for (const auto& [query, body] : archived)
            if (query == id) page += body + ";";
        return page + (ends[id].complete ? " complete" : "");
    }
    void OnArchivePreferences(const MessageArchivePreference& p) override {
        std::string line = "prefs " + p.defaultPolicy();
        for (const auto& j : p.always()) line += " +" + j;
        for (const auto& j : p.never()) line += " -" + j;
        calls.Add(line);
    }
    void OnChatDeleted(const std::string& peer, bool ok, const std::string& count) override {
        calls.Add("deleted " + peer + (ok ? " " : " failed ") + count);
    }
};

// Our side of a test client: the registry, the account-service handlers and the archive.
class Endpoint : public gloox::MessageHandler {
public:
    Endpoint(XmppTestClient& client, std::shared_ptr<Account> account) : client_(client), account_(std::move(account)) {
        // Everything that touches the gloox client is built inside WithClient(). The registry
        // comes first because the archive is constructed with a reference to it, and the stanza
        // extensions are registered before the handlers that deal in them.
        client_.WithClient([this](gloox::Client& c) {
            account_->client = &c;
            registry_ = std::make_unique<ExtensionRegistry>(c);
            RegisterAccountServiceExtensions(*registry_);
            registry_->Register<EntityTimeStanza>();
            // The account is passed twice because it plays both the session and the token store.
            loginToken_ = std::make_unique<LoginTokenIqHandler>(c, *account_, *account_);
            turn_ = std::make_unique<ExternalServiceDiscoveryIqHandler>(c, *account_);
            testResponder_ = std::make_unique<TestResponderIqHandler>(c, *account_);
            pushReg_ = std::make_unique<PushRegIqHandler>(c, *account_);
            pushEnable_ = std::make_unique<PushEnableIqHandler>(c);
            unread_ = std::make_unique<UnreadCountIqHandler>(c);
            version_ = std::make_unique<SoftwareVersionIqHandler>(c);
            archive_ = std::make_unique<MessageArchive>(c, *registry_, *account_);
            // Last, so that handleMessage() cannot be called while archive_ is still null.
            c.registerMessageHandler(this);
        });
    }
    ~Endpoint() override {
        client_.WithClient([this](gloox::Client& c) {
            // Deregistered first, for the same reason in reverse: handleMessage() uses archive_,
            // which the next line destroys. The handlers then go in the opposite order to their
            // creation, while the client still exists; an Endpoint must thus be declared after its
            // XmppTestClient.
            c.removeMessageHandler(this);
            archive_.reset();
            version_.reset();
            unread_.reset();
            pushEnable_.reset();
            pushReg_.reset();
            testResponder_.reset();
            turn_.reset();
            loginToken_.reset();
        });
    }

    // Archive results arrive as messages rather than inside the iq answer, so without this
    // forwarding a query would yield no bodies.
    void handleMessage(const gloox::Message& msg, gloox::MessageSession*) override { archive_->HandleMessage(msg); }

    // Runs `f` on the client through WithClient() and returns its result by value, such as the id
    // of a query just sent.
    template <class F>
    auto Run(F&& f) {
        return client_.WithClient([&](gloox::Client& c) { return f(c); });
    }
    MessageArchive& archive() { return *archive_; }
    UnreadCountIqHandler& unread() { return *unread_; }
    SoftwareVersionIqHandler& version() { return *version_; }
    ExternalServiceDiscoveryIqHandler& turn() { return *turn_; }
    TestResponderIqHandler& testResponder() { return *testResponder_; }

private:
    XmppTestClient& client_;
    std::shared_ptr<Account> account_;
    // Declared before archive_, which refers to it, so that it is also destroyed after it.
    std::unique_ptr<ExtensionRegistry> registry_;
    std::unique_ptr<LoginTokenIqHandler> loginToken_;
    std::unique_ptr<ExternalServiceDiscoveryIqHandler> turn_;
    std::unique_ptr<TestResponderIqHandler> testResponder_;
    std::unique_ptr<PushRegIqHandler> pushReg_;
    std::unique_ptr<PushEnableIqHandler> pushEnable_;
    std::unique_ptr<UnreadCountIqHandler> unread_;
    std::unique_ptr<SoftwareVersionIqHandler> version_;
    std::unique_ptr<MessageArchive> archive_;
};

// Waits up to 5 s for `what` to appear in the server's log.
bool ServerLogged(const ProsodyServer& server, const std::string& what, size_t times = 1) {
    // 500 tries 10 ms apart make the 5 s, plus the time spent fetching the log, which is read
    // afresh on each try.
    for (int i = 0; i < 500; ++i) {
        const std::string log = server.Log();
        size_t n = 0;
        // Counts every occurrence since the server started, not those since the last call. A
        // caller waiting for a repeated event has to raise `times` with each repetition.
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        if (n >= times) return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

TEST(ArchiveThroughProsody, PreferencesRoundTripAndPagingBackwardsToTheFirstMessage) {
    // The chat deletion is answered with a canned stanza, so the count of 5 comes from this
    // configuration and not from the archive's contents.
    ProsodyServer server({.accounts = {{"alice", "alicepw"}, {"bob", "bobpw"}},
                          .modules = {"mam", "test_iq_replies"},
                          .hostConfig = {"test_iq_replies = { [\"zumi:mam-delete\"] = \"<query xmlns='zumi:mam-delete'>"
                                         "<peer>bob@localhost</peer><value>5</value></query>\" }"}});
    XmppTestClient aliceClient(server, "alice"), bobClient(server, "bob");
    auto account = std::make_shared<Account>();
    Endpoint alice(aliceClient, account);

    alice.Run([&](gloox::Client&) { return alice.archive().RequestPreferences(); });
    // The policy before anything was set, which shows that "roster" further down comes from the
    // set request.
    EXPECT_EQ(account->calls.Take("prefs"), "prefs always");
    alice.Run([&](gloox::Client&) {
        return alice.archive().SetPreferences(
            MessageArchivePreference("roster", {"carol@localhost", "bob@localhost"}, {"mallory@localhost"}));
    });
    alice.Run([&](gloox::Client&) { return alice.archive().RequestPreferences(); });
    // The answer to the set, then the stored preferences read back.
    EXPECT_EQ(account->calls.Take("prefs"), "prefs roster +bob@localhost +carol@localhost -mallory@localhost");
    EXPECT_EQ(account->calls.Take("prefs"), "prefs roster +bob@localhost +carol@localhost -mallory@localhost");

    // Five messages read in pages of two give pages of 2, 2 and 1, so the run covers full pages as
    // well as a short last one. They leave on alice's own connection ahead of the queries.
    for (int i = 1; i <= 5; ++i)
        aliceClient.SendXml("<message type='chat' to='bob@localhost' id='m" + std::to_string(i) + "'><body>msg " +
                            std::to_string(i) + "</body></message>");

    // Pages of two, newest first, each page backwards from the first id of the one before.
    std::string before;
    std::vector<std::string> pages;
    for (int page = 0; page < 3; ++page) {
        ArchiveQueryFilter filter;
        filter.with = "bob@localhost";
        filter.max = 2;
        // Empty on the first pass, which yields the newest page. After that it is the id of the
        // oldest message already seen: the page with msg 4 and msg 5 hands on the id of msg 4, and
        // the next one ends at msg 3.
        filter.beforeId = before;
        const std::string id = alice.Run([&](gloox::Client&) { return alice.archive().Query(filter); });
        // An assertion that ends the test, because without the page end there is no id to continue
        // from.
        ASSERT_EQ(account->calls.Take("fin " + id), "fin " + id) << "page " << page;
        pages.push_back(account->Page(id));
        // Taken only after Page() has returned: it locks the same mutex, which is not recursive,
        // so holding it across that call would deadlock.
        std::lock_guard g(account->lock);
        before = account->ends[id].first;
    }
    // The pages go backwards, but the messages within each page run oldest first. Only the page
    // that reaches the first message is marked complete.
    EXPECT_EQ(pages, (std::vector<std::string>{"msg 4;msg 5;", "msg 2;msg 3;", "msg 1; complete"}));
    {
        std::lock_guard g(account->lock);
        // The first message archived is msg 4, from the newest page. Its sender is alice's full
        // address, resource included, as she sent it herself.
        EXPECT_EQ(account->firstFrom, aliceClient.jid().full());
        EXPECT_EQ(account->firstStamp.size(), 20u) << account->firstStamp;  // the archive's time
    }
    // No query is left open once its page end has been delivered.
    EXPECT_EQ(alice.archive().Pending(), 0u);

    alice.Run([&](gloox::Client&) { return alice.archive().DeleteChat("bob@localhost"); });
    EXPECT_EQ(account->calls.Take("deleted"), "deleted bob@localhost 5");
    EXPECT_LT(aliceClient.LongestReceive(), xmpprig::kRunawayStanza);
}

TEST(AccountServicesThroughProsody, TokensTurnResponderCountersPushTimeAndVersionsAndNoSecretInTheLog) {
    // The one pair known to the token module at the start is the one put into the account below;
    // the two must match or the first renewal would be refused. The other services are answered by
    // fixed stanzas, whose values reappear in the expectations further down.
    ProsodyServer server(
        {.accounts = {{"alice", "alicepw"}, {"bob", "bobpw"}},
         .modules = {"external_services", "time", "version", "test_iq_replies", "test_login_tokens"},
         .hostConfig = {
             "test_login_tokens = { \"tokOld serOld\" }",
             "external_services = { { type = \"stun\", host = \"127.0.0.1\", port = 3478, transport = \"udp\" }; "
             "{ type = \"turn\", host = \"127.0.0.1\", port = 3478, transport = \"udp\", secret = \"turn-key-Q7\", "
             "ttl = 600 } }",
             "test_iq_replies = {"
             " [\"zumi:test-responder\"] = \"<query xmlns='zumi:test-responder'><testresponder>echo@localhost"
             "</testresponder></query>\";"
             " [\"zumi:unread-counter\"] = \"<query xmlns='zumi:unread-counter'><type>all</type><chat count='2' "
             "peer='bob@localhost' recent='1765845005123'/></query>\";"
             " [\"http://jabber.org/protocol/commands\"] = \"<command xmlns='http://jabber.org/protocol/commands' "
             "status='completed'><x xmlns='jabber:x:data' type='result'><field var='jid'><value>push.localhost"
             "</value></field><field var='node'><value>node-7</value></field><field var='secret'><value>"
             "push-secret-Z9</value></field></x></command>\";"
             " [\"urn:xmpp:push:0\"] = \"<enable xmlns='urn:xmpp:push:0'/>\" }"}});
    XmppTestClient aliceClient(server, "alice"), bobClient(server, "bob");
    // gloox answers software version queries itself from these values, so bob needs no handler;
    // they must be set before alice asks.
    bobClient.WithClient([](gloox::Client& c) {
        c.disco()->setVersion("ZumiTest", "1.2", "Linux");
        return 0;
    });
    auto account = std::make_shared<Account>();
    account->stored = {"tokOld", "serOld"};
    Endpoint alice(aliceClient, account);
    // The server list is reached through static calls and outlives a test, so it is emptied to
    // make the later count of two this test's own.
    ZumiTurnService::Reset();

    // Verbose logging, gloox's own lines included; a raw handler proves the secrets did pass
    // through gloox's XML log areas, which ours leaves out.
    zumi_test::LogCapture log;
    // The verbosity is process-wide, so the old value is kept and put back at the end.
    const int verbosity = zumiLogGetVerbosity();
    zumiLogSetVerbosity(9);
    struct RawXml : gloox::LogHandler {
        std::mutex lock;
        std::string text;
        void handleLog(gloox::LogLevel, gloox::LogArea, const std::string& message) override {
            // The client logs from its receive thread while the test goes on, hence the lock
            // around the text.
            std::lock_guard g(lock);
            text += message;
        }
    } raw;
    std::unique_ptr<GlooxLogSink> sink;
    alice.Run([&](gloox::Client& c) {
        sink = std::make_unique<GlooxLogSink>(c);
        // Only incoming XML is collected. This is why the check at the end looks here for secrets
        // the server sent, and not for the old pair, which alice sends.
        c.logInstance().registerLogHandler(gloox::LogLevelDebug, gloox::LogAreaXmlIncoming, &raw);
        return 0;
    });

    // The sign-in token: renewed twice, each old pair invalidated; a dropped pair is refused.
    for (int round = 0; round < 2; ++round) {
        // Read anew in each round: the first sends tokOld and serOld, the second the pair that the
        // first renewal stored.
        const TokenPair current = account->Stored();
        alice.Run([&](gloox::Client& c) {
            SendLoginTokenRequest(c, current);
            return 0;
        });
        EXPECT_EQ(account->calls.Take("invalidate"), "invalidate") << round;
        // The log keeps the line from the first round, so the second has to wait for two
        // occurrences.
        EXPECT_TRUE(ServerLogged(server, "test_login_tokens: invalidated a pair", round + 1)) << round;
    }
    const TokenPair renewed = account->Stored();
    // The seeded "tokOld" lacks the dash, so this prefix can only come from a token issued by the
    // server.
    EXPECT_EQ(renewed.token.rfind("tok-", 0), 0u);
    // Replays the pair invalidated in the first round. The server must report it as unknown, and
    // the refusal must leave the stored pair as it was.
    alice.Run([&](gloox::Client& c) {
        SendLoginTokenRequest(c, {"tokOld", "serOld"});
        return 0;
    });
    EXPECT_TRUE(ServerLogged(server, "test_login_tokens: unknown pair"));
    EXPECT_EQ(account->Stored(), renewed);

    // TURN servers with their credentials (mod_external_services sends no ttl: a week).
    alice.Run([&](gloox::Client&) { return alice.turn().Request(); });
    EXPECT_EQ(account->calls.Take("ttl"), "ttl 604800");
    const auto servers = ZumiTurnService::GetIceServers(true);
    // Ends the test on a mismatch, since servers[1] is read next; entry 0 is the STUN server,
    // which the configuration lists first.
    ASSERT_EQ(servers.size(), 2u);
    EXPECT_EQ(servers[1].type, "turn");
    EXPECT_EQ(servers[1].port, 3478);
    // The server derives this password from its shared secret, so the test cannot predict it; it
    // is kept for the log checks below.
    const std::string turnPassword = servers[1].password;
    EXPECT_FALSE(turnPassword.empty());

    // The test responder, the unread counters and push.
    alice.Run([&](gloox::Client&) { return alice.testResponder().Request("alice"); });
    // The canned answer names echo@localhost, and the handler passes on only the part before the
    // @.
    EXPECT_EQ(account->calls.Take("responder"), "responder echo");
    UnreadCountSink::Set(account);
    alice.Run([&](gloox::Client&) { return alice.unread().Request(UnreadCount::ALL, ""); });
    // The answer gives `recent` in milliseconds and the sink receives whole seconds: 1765845005123
    // becomes 1765845005.
    EXPECT_EQ(account->calls.Take("unread"), "unread bob@localhost 2 1765845005");
    // The sink is set through a static call, so it is cleared here to keep the account from
    // receiving updates after this step.
    UnreadCountSink::Set(nullptr);
    alice.Run([](gloox::Client& c) {
        SendPushRegistration(c, "device-token-1", "register-push");
        return 0;
    });
    // Two steps are checked in turn: the registration answer reached EnablePush() with the address
    // and node from its form, and the enable request sent from there arrived at the server.
    EXPECT_EQ(account->calls.Take("push"), "push push.localhost node-7");
    EXPECT_TRUE(ServerLogged(server, "test_iq_replies: set urn:xmpp:push:0"));

    // The server's clock, the server's and a peer's software version.
    const std::string timeId = alice.Run([](gloox::Client& c) {
        // Sent by hand, without a handler; the id returned from the lambda is what ties the answer
        // to this request.
        auto iq = NewIq(c, gloox::IQ::Get, gloox::JID("localhost"), new EntityTimeStanza());
        c.send(*iq);
        return iq->id();
    });
    auto time = aliceClient.WaitForAnswer(timeId);
    ASSERT_TRUE(time);
    auto timeAnswer = time->findChild("time");
    // Points into the stanza held by `time`, which must stay alive while it is used.
    ASSERT_TRUE(timeAnswer);
    EntityTimeStanza parsedTime(timeAnswer);
    EXPECT_TRUE(parsedTime.valid());
    EXPECT_EQ(parsedTime.utc().size(), 20u) << parsedTime.utc();  // 2026-12-16T00:30:05Z

    for (const gloox::JID& peer : {gloox::JID("localhost"), bobClient.jid()}) {
        alice.Run([&](gloox::Client&) {
            // The callback runs later, when the answer arrives, so it captures the shared pointer
            // by value and keeps the account alive until then.
            return alice.version().Query(peer, [account](bool ok, const std::string& os, const std::string& name,
                                                         const std::string& version) {
                account->calls.Add(std::string("version ") + (ok ? "ok " : "failed ") + name + " " + version + " " + os);
            });
        });
        const std::string answer = account->calls.Take("version");
        // Bob's answer is known in full from setVersion(). For the server only the name is
        // compared, as its version and operating system depend on the machine running the test.
        EXPECT_EQ(answer.rfind(peer == bobClient.jid() ? "version ok ZumiTest 1.2 Linux" : "version ok Prosody", 0), 0u)
            << answer;
    }
    EXPECT_EQ(alice.version().Pending(), 0u);

    alice.Run([&](gloox::Client& c) {
        // `raw` is a local declared after the client and is destroyed before it, so it has to be
        // taken off the client's log first. The sink is likewise removed while the client is held.
        c.logInstance().removeLogHandler(&raw);
        sink.reset();
        return 0;
    });
    zumiLogSetVerbosity(verbosity);
    {
        std::lock_guard g(raw.lock);
        // Without this the absence checks below would prove little: a secret that never reached
        // gloox's log could not have leaked from it.
        for (const std::string& secret : {renewed.token, turnPassword, std::string("push-secret-Z9")})
            EXPECT_NE(raw.text.find(secret), std::string::npos) << "gloox's XML log never saw it";
    }
    const std::string text = log.Text();
    // The token is logged by its fingerprint, which also shows that the capture did receive the
    // lines about the renewal.
    EXPECT_NE(text.find(TokenFingerprint(renewed.token)), std::string::npos);
    for (const std::string& secret : {renewed.token, renewed.series, std::string("tokOld"), std::string("serOld"),
                                      turnPassword, std::string("push-secret-Z9")})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
    EXPECT_LT(aliceClient.LongestReceive(), xmpprig::kRunawayStanza);
}

// The user directory: a component on the server's component port that answers each data-form
// search with one user whose name is the searched one.
class Directory : public xmpprig::TestComponent, public gloox::IqHandler {
public:
    // The base class creates the component before search_ is built on it. The handler is
    // registered before Start(), so no search can arrive unanswered.
    Directory(uint16_t port, const std::string& name, const std::string& secret)
        : TestComponent(port, name, secret), search_(&component()) {
        component().registerIqHandler(this, gloox::ExtSearch);
        Start();
    }
    // Stopped here rather than left to the base class, because by then search_ and this class's
    // handleIq() would already be gone while stanzas could still come in.
    ~Directory() override { Stop(); }

    bool handleIq(const gloox::IQ& iq) override {
        // A submitted search form is a set; anything else is reported as not handled.
        if (iq.subtype() != gloox::IQ::Set) return false;
        // tag() builds a new tree that belongs to the caller.
        std::unique_ptr<gloox::Tag> tag(iq.tag());
        const gloox::Tag* x = tag->findChild("query") ? tag->findChild("query")->findChild("x") : nullptr;
        const gloox::DataForm asked(x);
        // A form without a "user" field gives an empty name, and the answer is still sent.
        const std::string user = asked.field("user") ? asked.field("user")->value() : "";
        // Each child tag belongs to the parent passed to its constructor, and send() takes over
        // the root, so nothing here is deleted by hand.
        auto* answer = new gloox::Tag("iq");
        answer->addAttribute("type", "result");
        // The id of the request is repeated so that the asking side can match the answer to its
        // search.
        answer->addAttribute("id", iq.id());
        answer->addAttribute("to", iq.from().full());
        auto* query = new gloox::Tag(answer, "query");
        query->setXmlns(gloox::XMLNS_SEARCH);
        auto* form = new gloox::Tag(query, "x");
        form->setXmlns(gloox::XMLNS_X_DATA);
        form->addAttribute("type", "result");
        auto* item = new gloox::Tag(form, "item");
        // A search for "ann" yields jid "ann@localhost", first "First ann" and orgname "Clinic".
        for (const auto& [var, value] : {std::pair<std::string, std::string>{"jid", user + "@localhost"},
                                         {"first", "First " + user}, {"orgname", "Clinic"}}) {
            auto* field = new gloox::Tag(item, "field");
            field->addAttribute("var", var);
            new gloox::Tag(field, "value", value);
        }
        component().send(answer);
        return true;
    }
    void handleIqID(const gloox::IQ&, int) override {}

private:
    gloox::Search search_;  // registers the search query with the component
};

TEST(DirectorySearchThroughProsody, AComponentDirectoryAnswersWithRecords) {
    ProsodyServer server({.accounts = {{"alice", "alicepw"}},
                          .components = {"Component \"vjud.localhost\"", "  component_secret = \"vjud-pw\""},
                          .componentPort = true});
    // The name and secret must equal those in the server's configuration, or the component is
    // refused.
    Directory directory(server.componentPort(), "vjud.localhost", "vjud-pw");
    // A search sent before the component has joined would find no directory to answer it.
    ASSERT_TRUE(directory.WaitConnected()) << server.Log();
    XmppTestClient aliceClient(server, "alice");
    // Held by pointer so that it can be both created and destroyed inside WithClient().
    std::unique_ptr<DirectorySearch> search;
    aliceClient.WithClient([&](gloox::Client& c) {
        search = std::make_unique<DirectorySearch>(c);
        return 0;
    });
    // The search callback refers to it, so it has to outlive the search, which is reset below
    // before this goes out of scope.
    Calls calls;
    aliceClient.WithClient([&](gloox::Client&) {
        search->Search({.user = "ann"}, "find ann", [&calls](const std::string& text, const std::vector<SearchResultItem>& r) {
            calls.Add(text + ":" + std::to_string(r.size()) + ":" + (r.empty() ? "" : r[0].jid + "/" + r[0].first + "/" +
                                                                                          r[0].orgname));
        });
        return 0;
    });
    // The text given with the search comes back with its results, followed by the number of
    // records. The record's jid is "ann", without the "@localhost" that the directory sent.
    EXPECT_EQ(calls.Take("find ann"), "find ann:1:ann/First ann/Clinic");
    EXPECT_EQ(search->Pending(), 0u);
    aliceClient.WithClient([&](gloox::Client&) {
        search.reset();
        return 0;
    });
}

}  // namespace
