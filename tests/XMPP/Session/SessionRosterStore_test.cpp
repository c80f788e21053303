// The account database keeps the roster as the server has it: every change the server pushes is
// stored with the roster's version, shown or not, so a later sign-in that the server answers with
// "unchanged" starts from the right items; and a stream that ends with the stored roster behind
// stores it whole.
#include <gtest/gtest.h>

#include <gloox/rostermanager.h>

#include <map>
#include <memory>
#include <string>

#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionHooks.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

struct Stored {
    std::string version;
    std::map<std::string, std::string> names;  // bare JID -> roster name
};

Stored StoredRoster() {
    Stored out;
    auto database = DatabaseService::Instance();
    if (!database) return out;
    gloox::Roster roster;
    database->LoadRoster(out.version, roster);
    for (auto& [jid, item] : roster) {
        out.names[jid] = item ? item->name() : std::string();
        delete item;
    }
    return out;
}

// A roster set from the account's other device; the server pushes it to every resource.
void SetItem(xmpprig::XmppTestClient& phone, const std::string& id, const std::string& jid, const std::string& name) {
    phone.SendXml("<iq type='set' id='" + id + "'><query xmlns='jabber:iq:roster'><item jid='" + jid + "'" +
                  (name.empty() ? std::string() : " name='" + name + "'") + "/></query></iq>");
    ASSERT_TRUE(phone.WaitForAnswer(id)) << id;
}

TEST(SessionRosterStore, AChangeThatIsNotShownIsStoredSoTheNextSignInShowsTheServersRoster) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}}, .modules = {"private"}});
    SessionSettings settings(server);
    xmpprig::XmppTestClient phone(server, "alice", "phone");
    const std::string carol = "carol@" + server.domain(), erin = "erin@" + server.domain();
    // The address book lists none of the items: a change without subscription or group is not shown.
    XMPP::SessionHooks hooks;
    hooks.isContact = [](const std::string&, const std::string&) { return false; };
    XMPP::SessionHooks::Set(hooks);
    struct Unhook {
        ~Unhook() { XMPP::SessionHooks::Set({}); }
    } unhook;
    {
        zumi_test::LogCapture log;
        auto session = StartedSession("alice", "alice-pw");
        ASSERT_TRUE(WaitUntil([&] { return session->DatabaseReady(); })) << log.Text();
        ASSERT_TRUE(WaitSignInSequence(log)) << log.Text();

        // Control: a new item is shown and stored.
        ASSERT_NO_FATAL_FAILURE(SetItem(phone, "r1", carol, ""));
        ASSERT_TRUE(NextOf<XMPP::RosterItemRecv>(*session, [](const XMPP::RosterItemRecv& r) {
            return r.entry.user == "carol";
        }));
        // A new name for an item without subscription or group: not shown to the user.
        ASSERT_NO_FATAL_FAILURE(SetItem(phone, "r2", carol, "Carol Lane"));
        ASSERT_TRUE(log.WaitFor("Roster item updated for " + carol)) << log.Text();
        // A later change stores the roster's newer version.
        ASSERT_NO_FATAL_FAILURE(SetItem(phone, "r3", erin, ""));
        ASSERT_TRUE(NextOf<XMPP::RosterItemRecv>(*session, [](const XMPP::RosterItemRecv& r) {
            return r.entry.user == "erin";
        }));
        const Stored stored = StoredRoster();
        EXPECT_FALSE(stored.version.empty());
        EXPECT_EQ(stored.names.count(erin), 1u);
        EXPECT_EQ(stored.names.count(carol) ? stored.names.at(carol) : "<none>", "Carol Lane")
            << "the stored version counts the new name";
    }
    SessionSettings::StopDatabase();

    // The next sign-in: the server finds the stored version current and sends no items.
    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "alice-pw");
    const auto roster = NextOf<XMPP::RosterRecv>(*session, nullptr, 20s);
    ASSERT_TRUE(roster) << log.Text();
    EXPECT_TRUE(log.Has("Loaded roster version")) << log.Text();
    std::string name = "<none>";
    for (const auto& e : roster->roster)
        if (e.user == "carol") name = e.name;
    EXPECT_EQ(name, "Carol Lane");
}

TEST(SessionRosterStore, AStreamThatEndsWithTheStoredRosterBehindStoresItWhole) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}}, .modules = {"private"}});
    SessionSettings settings(server);
    xmpprig::XmppTestClient phone(server, "alice", "phone");
    const std::string carol = "carol@" + server.domain();
    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "alice-pw");
    ASSERT_TRUE(WaitUntil([&] { return session->DatabaseReady(); })) << log.Text();
    ASSERT_TRUE(WaitSignInSequence(log)) << log.Text();
    ASSERT_NO_FATAL_FAILURE(SetItem(phone, "r1", carol, "Carol Lane"));
    ASSERT_TRUE(NextOf<XMPP::RosterItemRecv>(*session, [](const XMPP::RosterItemRecv& r) { return r.entry.user == "carol"; }));
    const Stored before = StoredRoster();
    ASSERT_EQ(before.names.count(carol), 1u);

    // A store that did not take: the database holds an older, empty roster.
    gloox::Roster empty;
    DatabaseService::Instance()->SaveRoster("0", empty);
    ASSERT_EQ(StoredRoster().version, "0");

    session->disconnect(false);
    ASSERT_TRUE(log.WaitFor("XMPP: disconnected from server due to local close")) << log.Text();
    const Stored after = StoredRoster();
    EXPECT_EQ(after.version, before.version);
    EXPECT_EQ(after.names.count(carol) ? after.names.at(carol) : "<none>", "Carol Lane");
}

}  // namespace
