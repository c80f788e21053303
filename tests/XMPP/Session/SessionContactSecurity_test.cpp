// Who may reach the user: roster subscriptions made by real subscription flows through
// Prosody, service addresses, the whitelist, automatic acceptance, rooms and recent chats,
// each through the three tests (trusted, may chat, may call).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfigUser.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomOperations.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/TestFolders.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

// The subscription the session's roster reports for `user` (the address book lists everyone,
// so every change is reported).
bool RosterReports(XMPP::State& session, const std::string& user, int subscription) {
    // An item that reports a removal (present is false), another user or another subscription
    // state does not end the wait. The user is matched by name alone, without the domain.
    return NextOf<XMPP::RosterItemRecv>(session, [&](const XMPP::RosterItemRecv& item) {
               return item.present && item.entry.user == user && item.entry.subscription == subscription;
           }).has_value();
}

// The contacts' subscription states are built first, each step waiting until the session has
// reported it, so the table below is judged against a roster that has settled. The table then runs
// address by address through the three tests, and the room case follows separately because it
// needs a change to the session that the table does not undo.
TEST(SessionContactSecurity, TrustFollowsSubscriptionsServicesSettingsRoomsAndRecentChats) {
    xmpprig::ProsodyServer server(
        {.accounts = {{"alice", "alice-pw"}, {"bob", "b"}, {"carol", "c"}, {"dave", "d"}, {"frank", "f"}, {"erin", "e"}},
         .modules = {"private", "test_rosters"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\" } }"}});
    SessionSettings settings(server);
    XMPP::SessionHooks hooks;
    hooks.isContact = [](const std::string&, const std::string&) { return true; };
    // Set before the session starts, so that the first roster changes already find the hook. The
    // hooks belong to the process and stay until they are replaced, hence the reset at the end of
    // the test.
    XMPP::SessionHooks::Set(hooks);
    auto alice = StartedSession("alice", "alice-pw");
    // The full roster comes first; what RosterReports sees after it are the single changes made
    // below.
    ASSERT_TRUE(NextOf<XMPP::RosterRecv>(*alice));

    // The subscriptions, made the way users make them (alice through her phone).
    xmpprig::XmppTestClient phone(server, "alice", "phone"), dave(server, "dave"), frank(server, "frank"),
        erin(server, "erin");
    phone.SendXml("<presence type='subscribe' to='carol@localhost'/>");  // unanswered: none, asked
    ASSERT_TRUE(RosterReports(*alice, "carol", gloox::S10nNoneOut));
    dave.SendXml("<presence type='subscribe' to='alice@localhost'/>");  // alice lets dave see her
    ASSERT_TRUE(NextOf<XMPP::SubscriptionRequestRecv>(*alice));
    // The session under test only reports dave's request, so alice's other client gives the
    // answer. Dave may then see her while she has not asked to see him, which is the "from" state.
    phone.SendXml("<presence type='subscribed' to='dave@localhost'/>");
    ASSERT_TRUE(RosterReports(*alice, "dave", gloox::S10nFrom));
    phone.SendXml("<presence type='subscribe' to='frank@localhost'/>");  // frank agrees
    ASSERT_TRUE(RosterReports(*alice, "frank", gloox::S10nNoneOut));
    // Frank's approval counts only once the request has reached his account: a server ignores a
    // "subscribed" that answers no pending request, and the change to "to" would never come.
    ASSERT_TRUE(frank.WaitFor([](const gloox::Tag& t) { return t.findAttribute("type") == "subscribe"; }));
    frank.SendXml("<presence type='subscribed' to='alice@localhost'/>");
    ASSERT_TRUE(RosterReports(*alice, "frank", gloox::S10nTo));
    erin.SendXml("<presence type='subscribe' to='alice@localhost'/>");  // nobody answers erin
    // A request that is still waiting for alice's answer makes no roster item to wait for, so the
    // request event itself is the sign that the session knows of erin.
    ASSERT_TRUE(NextOf<XMPP::SubscriptionRequestRecv>(*alice));

    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    ZumiConfigUser& user = ZumiConfigUser::Instance();
    // Switches both flags together under the configuration's own lock, because the running session
    // may read them from another thread.
    auto setAutoAccept = [&user](bool on) {
        std::lock_guard<std::recursive_mutex> g(user.lock);
        user.autoAccept = on;
        user.autoAcceptAll = on;
    };
    // Replaces the whole list under its lock; an empty list is the "off" state the rows go back
    // to.
    auto setWhitelist = [&rs](std::vector<std::string> list) {
        std::lock_guard<std::mutex> g(rs.listsLock);
        rs.contactSecurityWhitelist = std::move(list);
    };
    // Rows that expect a refusal mostly use this resource, so that the refusal comes from the
    // subscription or the domain and not from an unfamiliar resource. The two "z*" rows show the
    // difference: zed@localhost/rig is refused, and the same name with this resource is accepted.
    const std::string device = "/" + XMPP::GetXmppResource();  // a resource of the system's clients
    // Each row holds an address, an optional setting and the answers expected while that setting
    // is on. The three answers are separate because they can differ: a recent chat partner may
    // chat but is neither trusted nor allowed to call.
    const struct {
        const char* what;
        std::string jid;
        std::function<void(bool)> setting;  // applied with true before, false after
        bool trusted, chat, call;
    } rows[] = {
        {"both", "bob@localhost/rig", nullptr, true, true, true},
        {"none, asked by the user", "carol@localhost" + device, nullptr, true, true, true},
        {"from: the contact sees the user, never asked for", "dave@localhost" + device, nullptr, false, false, false},
        {"to", "frank@localhost/rig", nullptr, true, true, true},
        {"a pending request to the user", "erin@localhost" + device, nullptr, false, false, false},
        {"a stranger", "zed@localhost" + device, nullptr, false, false, false},
        {"the own server", "localhost", nullptr, true, true, true},
        {"a service of the own domain", "pubsub.localhost", nullptr, true, true, true},
        {"a foreign server", "evil.example", nullptr, false, false, false},
        {"a service of a foreign domain", "pubsub.evil.example", nullptr, false, false, false},
        // The own domain ends a look-alike's name, without a dot before it.
        {"the user's own name on a look-alike domain", "alice@evillocalhost" + device, nullptr, false, false, false},
        {"a contact's name on a look-alike domain", "bob@evillocalhost/rig", nullptr, false, false, false},
        {"a look-alike server", "evillocalhost", nullptr, false, false, false},
        {"the user's own name on a subdomain", "alice@sub.localhost" + device, nullptr, true, true, true},
        {"a recent chat partner's name on a look-alike domain", "zed@evillocalhost" + device,
         [](bool on) {
             // Changes a copy of the current hooks and sets it back, so the isContact hook from
             // the start of the test survives. The hook compares a name without its domain, so
             // "zed" matches here too; the row expects the foreign domain to rule the address out
             // all the same.
             XMPP::SessionHooks h = XMPP::SessionHooks::Get();
             // The lambda is wrapped in std::function because the conditional operator finds no
             // common type for a bare lambda and nullptr.
             h.isRecentChat = on ? std::function<bool(const std::string&)>([](const std::string& a) { return a == "zed"; })
                                 : nullptr;
             XMPP::SessionHooks::Set(h);
         },
         false, false, false},
        {"contact security off", "zed@evil.example/x",
         [&rs](bool on) { rs.disableContactSecurity = on; }, true, true, true},
        {"whitelist \"*\", a foreign resource (empty name)", "zed@localhost/rig",
         [&](bool on) { setWhitelist(on ? std::vector<std::string>{"*"} : std::vector<std::string>{}); }, true, true, true},
        {"whitelisted name, a foreign resource", "zed@localhost/rig",
         [&](bool on) { setWhitelist(on ? std::vector<std::string>{"z*"} : std::vector<std::string>{}); }, false, false, false},
        {"whitelisted name, a client's resource", "zed@localhost" + device,
         [&](bool on) { setWhitelist(on ? std::vector<std::string>{"z*"} : std::vector<std::string>{}); }, true, true, true},
        {"auto-accept of everyone", "zed@localhost" + device, setAutoAccept, true, true, true},
        {"a room occupant, room not joined", "team_chat@conference.localhost/zed", nullptr, false, false, false},
        {"a recent chat partner", "zed@localhost" + device,
         [](bool on) {
             // The same hook as in the look-alike row, now with the own domain: here the name
             // match opens the chat and nothing more.
             XMPP::SessionHooks h = XMPP::SessionHooks::Get();
             h.isRecentChat = on ? std::function<bool(const std::string&)>([](const std::string& a) { return a == "zed"; })
                                 : nullptr;
             XMPP::SessionHooks::Set(h);
         },
         false, true, false},
    };
    // The checks are EXPECTs, so a failing row still reaches the call that takes its setting back
    // and the rows after it start from the plain state.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Rows with nullptr hold an empty function, which tests as false; calling it would throw.
        if (row.setting) row.setting(true);
        // An address without "@", such as "localhost" or "pubsub.localhost", parses to a server
        // with an empty user name.
        const gloox::JID jid(row.jid);
        EXPECT_EQ(alice->IsTrustedContact(jid), row.trusted);
        EXPECT_EQ(alice->CheckContactSecurity(jid), row.chat);
        EXPECT_EQ(alice->IsCallAllowed(jid), row.call);
        if (row.setting) row.setting(false);
    }
    // Once the session holds the room subscribed, its occupants may chat (beside the row of
    // the same occupant before), but are neither trusted nor allowed to call.
    const gloox::JID occupant("team_chat@conference.localhost/zed");
    XMPP::RoomOperations::MUCSetSubscribed(*alice, "team_chat@conference.localhost");
    // Polled, so the test does not depend on the room being in effect the moment the call returns.
    // The two refusals below come after this wait, and are therefore judged with the room already
    // held.
    EXPECT_TRUE(WaitUntil([&] { return alice->CheckContactSecurity(occupant); }));
    EXPECT_FALSE(alice->IsTrustedContact(occupant));
    EXPECT_FALSE(alice->IsCallAllowed(occupant));
    // The session goes first, while the hooks and the database it works with are still in place.
    alice.reset();
    XMPP::SessionHooks::Set({});
    if (auto service = DatabaseService::Instance()) service->StopService();
}

// Refused senders are kept by bare address; a row of a name alone (written by earlier
// versions) still refuses the own domain's account of that name.
TEST(SessionContactSecurity, RefusedSendersAreRefusedByAddressAndOthersAsk) {
    xmpprig::ProsodyServer server(
        {.accounts = {{"alice", "alice-pw"}, {"bob", "b"}, {"carol", "c"}, {"dave", "d"}}, .modules = {"private"}});
    SessionSettings settings(server);
    auto alice = StartedSession("alice", "alice-pw");
    // The reject list lives in the account's database, so the rows below can be written only once
    // that is open.
    ASSERT_TRUE(WaitUntil([&] { return alice->DatabaseReady(); }));
    const auto database = DatabaseService::Instance();
    ASSERT_TRUE(database);
    // One row in each form: bob by his bare address, dave by name alone. Dave's request comes from
    // dave@localhost, so his refusal shows that a bare name is matched against the own domain.
    database->AddSubscriptionRejectUser("bob@localhost");
    database->AddSubscriptionRejectUser("dave");
    for (const char* refused : {"bob", "dave"}) {
        SCOPED_TRACE(refused);
        xmpprig::XmppTestClient sender(server, refused);
        // Prosody hands subscription answers only to resources that asked for the roster.
        sender.SendXml("<iq type='get' id='roster'><query xmlns='jabber:iq:roster'/></iq>");
        // The answer shows that the server has handled the roster request, so the refusal to the
        // subscription sent next can reach this resource.
        ASSERT_TRUE(sender.WaitForAnswer("roster"));
        sender.SendXml("<presence type='subscribe' to='alice@localhost'/>");
        // A refusal arrives as a presence of type "unsubscribed". Waiting for it also makes sure
        // the session has dealt with this sender before the next one asks.
        EXPECT_TRUE(sender.WaitFor([](const gloox::Tag& t) {
            return t.name() == "presence" && t.findAttribute("type") == "unsubscribed";
        }));
    }
    xmpprig::XmppTestClient carol(server, "carol");
    carol.SendXml("<presence type='subscribe' to='alice@localhost'/>");
    // Carol asks last and no sender is filtered here, so a request wrongly passed on for bob or
    // dave would come up first and fail the address check.
    const auto request = NextOf<XMPP::SubscriptionRequestRecv>(*alice);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->jid, "carol@localhost") << "the refused ones never asked the user";
}

}  // namespace
