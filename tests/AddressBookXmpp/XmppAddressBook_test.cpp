// The address book of a signed-in user against a real Prosody: the roster's subscription
// states made by real subscribe flows, the "from" auto-subscribe, forged roster pushes, the
// presence of each resource, the own status as contacts receive it, and the user's edits read
// back by a second sign-in.
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "AddressBookXmpp/AddressBookXmppSupport.h"
#include "ApplicationLayer/AddressBook/CAddressBookChanges.h"
#include "ApplicationLayer/AddressBook/CAddressBookControllerGUI.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "support/LogCapture.h"

namespace {

using namespace abxmpp;
using sessiontest::WaitUntil;

constexpr char kServer[] = "localhost";

void RosterSet(xmpprig::XmppTestClient& client, const std::string& jid, const std::string& group) {
    const std::string id = "set-" + jid;
    client.SendXml("<iq type='set' id='" + id + "'><query xmlns='jabber:iq:roster'><item jid='" + jid + "'><group>" +
                   group + "</group></item></query></iq>");
    ASSERT_TRUE(client.WaitForAnswer(id));
}

TEST(XmppAddressBook, SubscriptionStatesFromRealFlowsFillTheModelAndForgedPushesChangeNothing) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "a"}, {"bob", "b"}, {"carol", "c"}, {"dave", "d"},
                                                {"erin", "e"}, {"frank", "f"}, {"gina", "g"}, {"mallory", "m"}},
                                   .modules = {"private"}});
    sessiontest::SessionSettings settings(server);
    {
        // alice's other device makes every state before this client signs in.
        xmpprig::XmppTestClient phone(server, "alice", "phone"), bob(server, "bob"), carol(server, "carol"),
            dave(server, "dave"), frank(server, "frank");
        RosterSet(phone, "gina@localhost", "Friends");  // none
        RosterSet(phone, "bob@localhost", "Friends");   // to
        phone.SendXml("<presence type='subscribe' to='bob@localhost'/>");
        ASSERT_TRUE(Received(bob, "subscribe", "alice@localhost"));
        bob.SendXml("<presence type='subscribed' to='alice@localhost'/>");
        RosterSet(phone, "dave@localhost", "Work");  // both
        phone.SendXml("<presence type='subscribe' to='dave@localhost'/>");
        ASSERT_TRUE(Received(dave, "subscribe", "alice@localhost"));
        dave.SendXml("<presence type='subscribed' to='alice@localhost'/>");
        dave.SendXml("<presence type='subscribe' to='alice@localhost'/>");
        ASSERT_TRUE(Received(phone, "subscribe", "dave@localhost"));
        phone.SendXml("<presence type='subscribed' to='dave@localhost'/>");
        RosterSet(phone, "erin@localhost", "Work");  // none, asked (erin is away)
        phone.SendXml("<presence type='subscribe' to='erin@localhost'/>");
        carol.SendXml("<presence type='subscribe' to='alice@localhost'/>");  // from
        ASSERT_TRUE(Received(phone, "subscribe", "carol@localhost"));
        phone.SendXml("<presence type='subscribed' to='carol@localhost'/>");
        frank.SendXml("<presence type='subscribe' to='alice@localhost'/>");  // none, asking alice
        ASSERT_TRUE(Received(phone, "subscribe", "frank@localhost"));
        ASSERT_TRUE(WaitUntil([&] { return RosterItem(phone, "dave@localhost").rfind("both", 0) == 0; }));
        ASSERT_TRUE(WaitUntil([&] { return RosterItem(phone, "carol@localhost").rfind("from", 0) == 0; }));
        ASSERT_TRUE(WaitUntil([&] { return RosterItem(phone, "bob@localhost").rfind("to", 0) == 0; }));
    }

    xmpprig::XmppTestClient carol(server, "carol");
    SignedInBook book("alice", "a");
    ASSERT_TRUE(book.WaitGroups("dave", {"Work"}));
    const struct {
        const char* user;
        bool listed;
        std::vector<std::string> groups;
        int status;  // without presence: Offline when the user sees the contact, else Unknown
    } rows[] = {
        {"gina", false, {}, 202},            // none: skipped
        {"bob", true, {"Friends"}, 0},       // to
        {"dave", true, {"Work"}, 0},         // both
        {"erin", true, {"Work"}, 200},       // none, asked by the user
        {"frank", false, {}, 202},           // none, asking the user: only a request
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user);
        EXPECT_EQ(book.model->IsContact(row.user, kServer, true), row.listed);
        if (row.listed) {
            EXPECT_TRUE(book.InGroups(row.user, row.groups));
        }
        EXPECT_EQ(book.model->GetStatus(row.user, kServer), row.status);
    }
    EXPECT_TRUE(WaitUntil([&] { return book.model->GetSubscriptionRequests().count({"frank", kServer}) == 1; }));

    // carol sees alice but not the reverse: the address book asks back and files her under
    // "Auto Contacts" once the server has recorded the request.
    EXPECT_TRUE(Received(carol, "subscribe", "alice@localhost"));
    EXPECT_TRUE(book.WaitGroups("carol", {"Auto Contacts"}));

    // Roster pushes from anyone but the own account are not the roster.
    xmpprig::XmppTestClient mallory(server, "mallory");
    const std::string alice = "alice@localhost/" + XMPP::GetXmppResource();
    mallory.SendXml("<iq type='set' id='forged-add' to='" + alice +
                    "'><query xmlns='jabber:iq:roster'><item jid='mallory@localhost' subscription='both'>"
                    "<group>Friends</group></item></query></iq>");
    mallory.SendXml("<iq type='set' id='forged-remove' to='" + alice +
                    "'><query xmlns='jabber:iq:roster'><item jid='bob@localhost' subscription='remove'/></query></iq>");
    mallory.WaitForAnswer("forged-remove", 3s);
    // A genuine push after them: once it shows, the forged ones had their turn.
    {
        xmpprig::XmppTestClient phone(server, "alice", "phone");
        RosterSet(phone, "erin@localhost", "Later");
    }
    EXPECT_TRUE(book.WaitGroups("erin", {"Later"}));
    EXPECT_FALSE(book.model->IsContact("mallory", kServer, true));
    EXPECT_TRUE(book.InGroups("bob", {"Friends"}));
}

// A contact who sees the user but is not seen is asked back only where the user keeps an
// address book with contact security: each user below has one such contact, and a request
// the user makes afterwards marks when any asking back would have reached the server.
TEST(XmppAddressBook, AOneWayContactIsAskedBackOnlyWithAnAddressBookAndContactSecurity) {
    xmpprig::ProsodyServer server(
        {.accounts = {{"alice", "a"}, {"gina", "g"}, {"henry", "h"}, {"carol", "c"}, {"dave", "d"}, {"erin", "e"}},
         .modules = {"private", "test_rosters"},
         .hostConfig = {"test_rosters = { alice = { carol = { \"from\", \"Team\" }; dave = { \"both\", \"Team\" } }; "
                        "gina = { carol = { \"from\", \"Team\" }; dave = { \"both\", \"Team\" } }; "
                        "henry = { carol = { \"from\", \"Team\" }; dave = { \"both\", \"Team\" } } }"}});
    sessiontest::SessionSettings settings(server);
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    const struct {
        const char* user;
        const char* password;
        bool securityOff, noAddressBook, asksBack;
    } rows[] = {
        {"alice", "a", false, false, true},  // the control: asks carol back
        {"gina", "g", true, false, false},   // contact security off
        {"henry", "h", false, true, false},  // a session without an address book
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user);
        rs.disableContactSecurity = row.securityOff;
        rs.noLaunchAddressBook = row.noAddressBook;
        const std::string self = std::string(row.user) + "@localhost";
        xmpprig::XmppTestClient phone(server, row.user, "phone");
        SignedInBook book(row.user, row.password);
        ASSERT_TRUE(book.WaitGroups("dave", {"Team"}));
        if (row.asksBack) {
            EXPECT_TRUE(WaitUntil([&] { return RosterItem(phone, "carol@localhost").rfind("from subscribe", 0) == 0; }));
            continue;
        }
        // Sent after the merge on the same stream: once the server has it, an asking back
        // made by the merge would be there too.
        book.book->SubscribeContact("erin", kServer, "Later", "");
        ASSERT_TRUE(WaitUntil([&] { return RosterItem(phone, "erin@localhost").find("subscribe") != std::string::npos; }));
        EXPECT_EQ(RosterItem(phone, "carol@localhost"), "from  Team");
        EXPECT_FALSE(book.model->IsContact("carol", kServer, true));
    }
    rs.disableContactSecurity = false;
    rs.noLaunchAddressBook = false;
}

TEST(XmppAddressBook, PresenceOfEachResourceAndTheOwnStatusAsContactsReceiveIt) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "a"}, {"bob", "b"}},
                                   .modules = {"private", "test_rosters"},
                                   .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}});
    sessiontest::SessionSettings settings(server);
    SignedInBook book("alice", "a");
    ASSERT_TRUE(book.WaitGroups("bob", {"New Contacts"}));

    const std::string mobile = "zumi-AAAAAAAAAAAAAAAAAAAAAAAAAAAC";  // equipment kind 2
    const std::string idle = "<idle xmlns='urn:xmpp:idle:1' since='2026-01-01T00:00:00Z'/>";
    xmpprig::XmppTestClient desk(server, "bob", "desk"), phone(server, "bob", mobile);
    const struct {
        const char* what;
        xmpprig::XmppTestClient* client;
        std::string resource;
        std::string stanza;
        int status;
    } rows[] = {
        {"available", &desk, "desk", "<presence/>", 1},
        {"chat", &desk, "desk", "<presence><show>chat</show></presence>", 4},
        {"away", &desk, "desk", "<presence><show>away</show></presence>", 2},
        {"away on a mobile", &phone, mobile, "<presence><show>away</show></presence>", 3},
        {"away on a mobile, idle", &phone, mobile, "<presence><show>away</show>" + idle + "</presence>", 2},
        {"dnd", &desk, "desk", "<presence><show>dnd</show></presence>", 7},
        {"xa", &phone, mobile, "<presence><show>xa</show></presence>", 5},
        {"unavailable", &phone, mobile, "<presence type='unavailable'/>", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.client->SendXml(row.stanza);
        EXPECT_TRUE(WaitUntil([&] { return book.model->GetStatus("bob", kServer, row.resource) == row.status; }))
            << book.model->GetStatus("bob", kServer, row.resource);
    }
    // Two resources: Busy (desk) and Online.
    phone.SendXml("<presence/>");
    ASSERT_TRUE(WaitUntil([&] { return book.model->GetStatus("bob", kServer, mobile) == CONTACT_STATUS_ONLINE; }));
    EXPECT_EQ(book.model->GetStatus("bob", kServer), CONTACT_STATUS_BUSY);

    // The own status: what bob receives, and what the status menu is told.
    const struct {
        int chosen;
        const char* show;
        int shown;
    } own[] = {
        {CONTACT_STATUS_BUSY, "dnd", CONTACT_STATUS_BUSY},
        {CONTACT_STATUS_OFFLINE, "xa", CONTACT_STATUS_INVISIBLE},
        {CONTACT_STATUS_AWAY, "away", CONTACT_STATUS_AWAY},
        {CONTACT_STATUS_INVISIBLE, "xa", CONTACT_STATUS_INVISIBLE},
        {CONTACT_STATUS_IN_CALL, "chat", CONTACT_STATUS_IN_CALL},
    };
    for (const auto& row : own) {
        SCOPED_TRACE(row.chosen);
        book.book->SetMyStatus(row.chosen);
        EXPECT_TRUE(desk.WaitFor([&](const gloox::Tag& t) {
            const gloox::Tag* show = t.findChild("show");
            return t.name() == "presence" && gloox::JID(t.findAttribute("from")).bare() == "alice@localhost" && show &&
                   show->cdata() == row.show;
        }));
        EXPECT_EQ(book.book->MyStatus(), row.shown);
    }
    // Statuses without a presence change nothing.
    book.book->SetMyStatus(CONTACT_STATUS_INVITED);
    book.book->SetMyStatus(CONTACT_STATUS_UNKNOWN);
    EXPECT_EQ(book.book->MyStatus(), CONTACT_STATUS_IN_CALL);
}

TEST(XmppAddressBook, EditsReachTheServerAndASecondSignInReadsThemBack) {
    xmpprig::ProsodyServer server(
        {.accounts = {{"alice", "a"}, {"bob", "b"}, {"carol", "c"}, {"dave", "d"}, {"erin", "e"}, {"frank", "f"}},
         .modules = {"private", "test_rosters"},
         .hostConfig = {"test_rosters = { alice = { bob = \"both\"; carol = \"both\"; erin = \"both\" } }"}});
    sessiontest::SessionSettings settings(server);
    xmpprig::XmppTestClient dave(server, "dave"), frank(server, "frank");
    {
        SignedInBook book("alice", "a");
        // Items without groups are filed under "New Contacts" on the server too.
        for (const char* user : {"bob", "carol", "erin"}) ASSERT_TRUE(book.WaitGroups(user, {"New Contacts"})) << user;
        CAddressBookModel& model = *book.model;
        model.AddGroup("Work", false);
        model.AddContact("dave", kServer, "Work", "hello");
        EXPECT_TRUE(dave.WaitFor([](const gloox::Tag& t) {
            return t.findAttribute("type") == "subscribe" && t.findChild("status") && t.findChild("status")->cdata() == "hello";
        }));
        model.MoveContact("bob", kServer, "New Contacts", "Work");
        model.AddContactToGroup("carol", kServer, "Work", false);
        ASSERT_TRUE(book.WaitGroups("carol", {"New Contacts", "Work"}));
        model.RemoveContactFromGroup("carol", kServer, "New Contacts");
        model.AddGroup("Old", false);
        model.AddContactToGroup("erin", kServer, "Old", false);
        ASSERT_TRUE(book.WaitGroups("erin", {"New Contacts", "Old"}));
        model.RemoveContactFromGroup("erin", kServer, "New Contacts");
        ASSERT_TRUE(book.WaitGroups("erin", {"Old"}));
        model.RemoveGroup("Old");  // erin's last group: she leaves the roster
        frank.SendXml("<presence type='subscribe' to='alice@localhost'/>");
        ASSERT_TRUE(WaitUntil([&] { return model.GetSubscriptionRequests().count({"frank", kServer}) == 1; }));
        model.ReplySubRequest("frank", kServer, true);
        // frank now sees alice (the server tells only resources that asked for their roster).
        EXPECT_TRUE(WaitUntil([&] { return RosterItem(frank, "alice@localhost").rfind("to ", 0) == 0; }));
        EXPECT_TRUE(WaitUntil([&] { return !model.IsContact("erin", kServer, true); }));
        EXPECT_TRUE(book.WaitGroups("bob", {"Work"}));
    }
    SignedInBook again("alice", "a");
    EXPECT_TRUE(again.WaitGroups("bob", {"Work"}));
    EXPECT_TRUE(again.WaitGroups("carol", {"Work"}));
    EXPECT_TRUE(again.WaitGroups("dave", {"Work"}));
    EXPECT_FALSE(again.model->IsContact("erin", kServer, true));
    // Accepted, frank saw alice ("from"): the address book asked back, so he is listed.
    EXPECT_TRUE(again.WaitGroups("frank", {"Auto Contacts"}));
}

// A move asked of the GUI controller reaches the server's roster: another resource of the
// user reads the contact in its new group, and a push tells it at once.
TEST(XmppAddressBook, AMoveThroughTheControllerMovesTheContactInTheServersRoster) {
    xmpprig::ProsodyServer server(
        {.accounts = {{"alice", "a"}, {"bob", "b"}, {"carol", "c"}},
         .modules = {"private", "test_rosters"},
         .hostConfig = {"test_rosters = { alice = { bob = { \"both\", \"Team\" }; carol = { \"both\", \"Family\" } } }"}});
    sessiontest::SessionSettings settings(server);
    SignedInBook book("alice", "a");
    ASSERT_TRUE(book.WaitGroups("bob", {"Team"}));
    ASSERT_TRUE(book.WaitGroups("carol", {"Family"}));
    xmpprig::XmppTestClient second(server, "alice", "second");
    ASSERT_EQ("both  Team", RosterItem(second, "bob@localhost"));
    CAddressBookControllerGUI controller(book.model);
    ASSERT_TRUE(controller.MoveContact("bob", kServer, "Team", "Family"));
    EXPECT_TRUE(second.WaitFor([](const gloox::Tag& t) {
        const gloox::Tag* query = t.findChild("query", "xmlns", "jabber:iq:roster");
        const gloox::Tag* item = query ? query->findChild("item") : nullptr;
        return t.name() == "iq" && t.findAttribute("type") == "set" && item &&
               item->findAttribute("jid") == "bob@localhost" && item->findChild("group") &&
               item->findChild("group")->cdata() == "Family" && item->findChildren("group").size() == 1;
    }));
    EXPECT_EQ("both  Family", RosterItem(second, "bob@localhost"));
}

// Records its deliveries and, at the first roster reload, removes a contact: the merge is still
// running then.
class RemoveDuringMerge : public DesignPatterns::MVC::CView<CAddressBookModel> {
public:
    void OnChange(const DesignPatterns::MVC::CChange* change) override {
        if (std::string(change->GetName()) != "CAddressBookChangeReload" || done) return;
        done = true;
        auto network = CAddressBookViewNetwork::Instance();
        mergingAtRemoval = network && network->Merging();
        GetModel()->RemoveContact("bob", kServer, false);
    }
    bool done = false;
    bool mergingAtRemoval = false;
};

TEST(XmppAddressBook, ARemovalMadeDuringARosterMergeReachesTheServer) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "a"}, {"bob", "b"}, {"carol", "c"}},
                                   .modules = {"private", "test_rosters"},
                                   .hostConfig = {"test_rosters = { alice = { bob = \"both\"; carol = \"both\" } }"}});
    sessiontest::SessionSettings settings(server);
    auto probe = std::make_shared<RemoveDuringMerge>();
    SignedInBook book("alice", "a", [&](CAddressBookModel& model) { probe->SetModel(model.shared_from_this()); });
    ASSERT_TRUE(WaitUntil([&] { return probe->done; }));
    EXPECT_TRUE(probe->mergingAtRemoval);
    xmpprig::XmppTestClient phone(server, "alice", "phone");
    EXPECT_TRUE(WaitUntil([&] { return RosterItem(phone, "bob@localhost").empty(); })) << RosterItem(phone, "bob@localhost");
    EXPECT_FALSE(RosterItem(phone, "carol@localhost").empty());
    probe->DetachModel();
}

TEST(XmppAddressBook, AccountLookUpsThroughVCards) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "a"}, {"carol", "c"}, {"dave", "d"}},
                                   .modules = {"private", "vcard"}});
    sessiontest::SessionSettings settings(server);
    {
        xmpprig::XmppTestClient carol(server, "carol");
        carol.SendXml("<iq type='set' id='v1'><vCard xmlns='vcard-temp'><N><GIVEN>Carol</GIVEN><FAMILY>King</FAMILY></N>"
                      "</vCard></iq>");
        ASSERT_TRUE(carol.WaitForAnswer("v1"));
    }
    SignedInBook book("alice", "a");
    ASSERT_TRUE(WaitUntil([&] { return book.session->IsConnected(); }));
    XmppAccountDirectory directory([&] { return book.session; });
    const struct {
        const char* user;
        const char* first;
        const char* last;
    } rows[] = {{"carol", "Carol", "King"}, {"dave", "", ""}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user);
        std::promise<bool> info;
        directory.RequestAccountInfo(row.user, kServer, true, [&info](bool exists) { info.set_value(exists); });
        // Listed at once under a provisional name while the look-up runs.
        const std::string shown = book.model->GetFirstName(row.user, kServer);
        EXPECT_TRUE(shown == row.user || shown == row.first) << shown;
        auto answered = info.get_future();
        ASSERT_EQ(answered.wait_for(10s), std::future_status::ready);
        if (std::string(row.user) == "dave") {
            EXPECT_FALSE(answered.get());
        }
        EXPECT_EQ(book.model->GetFirstName(row.user, kServer), row.first);
        EXPECT_EQ(book.model->GetLastName(row.user, kServer), row.last);
    }
    std::promise<std::pair<bool, bool>> check;
    directory.CheckAccountExists("dave", kServer, [&check](bool exists, bool timedOut) { check.set_value({exists, timedOut}); });
    auto checked = check.get_future();
    ASSERT_EQ(checked.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(checked.get(), std::make_pair(false, false));
}

// A contact that takes the user off its list leaves the address book and the server's roster;
// the notice in its conversation tells an accepted contact's removal from a declined request.
TEST(XmppAddressBook, AContactThatRemovesTheUserLeavesTheAddressBookWithItsNotice) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "a"}, {"bob", "b"}, {"erin", "e"}},
                                   .modules = {"private"}});
    sessiontest::SessionSettings settings(server);
    xmpprig::XmppTestClient bob(server, "bob"), erin(server, "erin"), phone(server, "alice", "phone");
    RosterSet(phone, "bob@localhost", "Friends");  // to: bob accepted alice
    phone.SendXml("<presence type='subscribe' to='bob@localhost'/>");
    ASSERT_TRUE(Received(bob, "subscribe", "alice@localhost"));
    bob.SendXml("<presence type='subscribed' to='alice@localhost'/>");
    RosterSet(phone, "erin@localhost", "Work");  // none, asked: erin has not answered yet
    phone.SendXml("<presence type='subscribe' to='erin@localhost'/>");
    ASSERT_TRUE(Received(erin, "subscribe", "alice@localhost"));
    ASSERT_TRUE(WaitUntil([&] { return RosterItem(phone, "bob@localhost").rfind("to", 0) == 0; }));

    std::mutex lock;
    std::map<std::string, std::string> notices;
    SignedInBook book("alice", "a", [&](CAddressBookModel&) {
        XMPP::SessionHooks hooks = XMPP::SessionHooks::Get();
        hooks.storeNotice = [&](const XMPP::MessageRecv& notice) {
            std::lock_guard<std::mutex> g(lock);
            notices[notice.peer.account_name()] = notice.body;
            return false;
        };
        XMPP::SessionHooks::Set(hooks);
    });
    ASSERT_TRUE(book.WaitGroups("bob", {"Friends"}));
    ASSERT_TRUE(book.WaitGroups("erin", {"Work"}));
    const struct {
        const char* user;
        xmpprig::XmppTestClient& client;
        const char* notice;
    } rows[] = {
        {"bob", bob, "You have been removed from this user's contacts."},
        {"erin", erin, "Your contact request has been declined."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user);
        row.client.SendXml("<presence type='unsubscribed' to='alice@localhost'/>");
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> g(lock);
            return notices.count(row.user) == 1;
        }));
        {
            std::lock_guard<std::mutex> g(lock);
            EXPECT_EQ(notices[row.user], row.notice);
        }
        EXPECT_TRUE(WaitUntil([&] { return !book.model->IsContact(row.user, kServer, true); }));
        const std::string jid = std::string(row.user) + "@localhost";
        EXPECT_TRUE(WaitUntil([&] { return RosterItem(phone, jid).empty(); })) << RosterItem(phone, jid);
    }
}

// The answer to the user's own contact request shows in the contact's conversation; the server
// hands it over before the roster push that records it. A contact that already follows the user
// and now accepts too becomes mutual without that notice.
TEST(XmppAddressBook, AnAcceptedContactRequestLeavesItsNoticeInTheConversation) {
    xmpprig::ProsodyServer server({.accounts = {{"alice", "a"}, {"bob", "b"}, {"carol", "c"}},
                                   .modules = {"private"}});
    sessiontest::SessionSettings settings(server);
    xmpprig::XmppTestClient bob(server, "bob"), carol(server, "carol"), phone(server, "alice", "phone");
    RosterSet(phone, "bob@localhost", "Friends");  // none, asked
    phone.SendXml("<presence type='subscribe' to='bob@localhost'/>");
    ASSERT_TRUE(Received(bob, "subscribe", "alice@localhost"));
    carol.SendXml("<presence type='subscribe' to='alice@localhost'/>");  // from, asked
    ASSERT_TRUE(Received(phone, "subscribe", "carol@localhost"));
    phone.SendXml("<presence type='subscribed' to='carol@localhost'/>");
    RosterSet(phone, "carol@localhost", "Friends");
    phone.SendXml("<presence type='subscribe' to='carol@localhost'/>");
    ASSERT_TRUE(Received(carol, "subscribe", "alice@localhost"));

    std::mutex lock;
    std::map<std::string, std::vector<std::string>> notices;
    SignedInBook book("alice", "a", [&](CAddressBookModel&) {
        XMPP::SessionHooks hooks = XMPP::SessionHooks::Get();
        hooks.storeNotice = [&](const XMPP::MessageRecv& notice) {
            std::lock_guard<std::mutex> g(lock);
            notices[notice.peer.account_name()].push_back(notice.body);
            return false;
        };
        XMPP::SessionHooks::Set(hooks);
    });
    ASSERT_TRUE(WaitUntil([&] { return book.model->IsContact("bob", kServer, false); }));
    ASSERT_TRUE(WaitUntil([&] { return book.model->IsContact("carol", kServer, false); }));
    const struct {
        const char* user;
        xmpprig::XmppTestClient& client;
        std::vector<std::string> notices;
    } rows[] = {
        {"bob", bob, {"Your contact request has been accepted."}},
        {"carol", carol, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.user);
        zumi_test::LogCapture log;
        row.client.SendXml("<presence type='subscribed' to='alice@localhost'/>");
        // Written once the approval has been handled, notice included.
        ASSERT_TRUE(log.WaitFor(std::string("Roster item subscribed ") + row.user + "@localhost"));
        {
            std::lock_guard<std::mutex> g(lock);
            EXPECT_EQ(notices[row.user], row.notices);
        }
        EXPECT_TRUE(WaitUntil([&] { return book.model->IsContactAccepted(row.user, kServer); }));
    }
}

}  // namespace
