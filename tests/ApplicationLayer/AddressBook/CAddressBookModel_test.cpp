// The address-book model's edits: what each changes and which records it publishes, the status
// rules, and publication outside the model's locks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>

#include "AddressBookTestSupport.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/UID/UID.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "support/LogCapture.h"

namespace {

using namespace addressbook_test;
using namespace std::chrono_literals;

std::vector<std::string> Resources(const CAddressBookModel& model, const std::string& account) {
    std::vector<std::string> resources;
    model.GetResources(resources, account, kServer, true);
    return resources;
}

std::vector<std::string> Listed(const CAddressBookModel& model, const std::string& filter = "") {
    std::vector<std::string> accounts, servers, firsts, lasts;
    model.GetContacts(accounts, servers, firsts, lasts, filter);
    return accounts;
}

TEST_F(ModelTest, ContactShowsTheHighestPriorityStatusOfItsResources) {
    struct Row {
        std::vector<EContactStatus> resources;
        EContactStatus shown;
    };
    const Row rows[] = {
        {{}, CONTACT_STATUS_OFFLINE},
        {{CONTACT_STATUS_BUSY, CONTACT_STATUS_ONLINE}, CONTACT_STATUS_BUSY},
        {{CONTACT_STATUS_ONLINE, CONTACT_STATUS_BUSY}, CONTACT_STATUS_BUSY},
        {{CONTACT_STATUS_IN_CALL, CONTACT_STATUS_BUSY}, CONTACT_STATUS_BUSY},
        {{CONTACT_STATUS_ONLINE, CONTACT_STATUS_IN_CALL}, CONTACT_STATUS_IN_CALL},
        {{CONTACT_STATUS_IDLE, CONTACT_STATUS_ONLINE}, CONTACT_STATUS_ONLINE},
        {{CONTACT_STATUS_MOBILE, CONTACT_STATUS_IDLE}, CONTACT_STATUS_IDLE},
        {{CONTACT_STATUS_AWAY, CONTACT_STATUS_MOBILE}, CONTACT_STATUS_MOBILE},
        {{CONTACT_STATUS_AWAY}, CONTACT_STATUS_AWAY},
        {{CONTACT_STATUS_INVISIBLE}, CONTACT_STATUS_OFFLINE},
        {{CONTACT_STATUS_INVISIBLE, CONTACT_STATUS_AWAY}, CONTACT_STATUS_AWAY},
        // Invited beats only Offline: any real presence of the contact wins over it.
        {{CONTACT_STATUS_INVITED}, CONTACT_STATUS_INVITED},
        {{CONTACT_STATUS_INVITED, CONTACT_STATUS_UNKNOWN}, CONTACT_STATUS_INVITED},
        {{CONTACT_STATUS_INVITED, CONTACT_STATUS_INVISIBLE}, CONTACT_STATUS_INVITED},
        {{CONTACT_STATUS_INVITED, CONTACT_STATUS_AWAY}, CONTACT_STATUS_AWAY},
        {{CONTACT_STATUS_ONLINE, CONTACT_STATUS_INVITED}, CONTACT_STATUS_ONLINE},
    };
    int n = 0;
    for (const Row& row : rows) {
        const std::string account = "user" + std::to_string(n++);
        RosterContact(account);
        for (size_t i = 0; i < row.resources.size(); ++i)
            model->SetContactStatus(account, kServer, row.resources[i], "r" + std::to_string(i), false);
        EXPECT_EQ(model->GetStatus(account, kServer), row.shown) << account;
    }
    for (int32_t status : {0, 1, 2, 3, 4, 5, 6, 7, 8, 200, 202})
        EXPECT_EQ(IsStatusPresent(status), status != 0 && status != 5 && status != 8 && status != 202) << status;
}

// The service's resourceless Invited entry stands for a user who has not registered yet; once the
// user is present from a resource of its own it is registered, and going offline shows Offline.
TEST_F(ModelTest, AnInvitedContactThatComesOnlineFromAResourceIsNoLongerInvited) {
    struct Row {
        std::vector<std::pair<EContactStatus, std::string>> presences;
        EContactStatus shown;
    };
    const Row rows[] = {
        {{{CONTACT_STATUS_INVITED, ""}}, CONTACT_STATUS_INVITED},
        {{{CONTACT_STATUS_INVITED, ""}, {CONTACT_STATUS_ONLINE, "desk"}}, CONTACT_STATUS_ONLINE},
        {{{CONTACT_STATUS_INVITED, ""}, {CONTACT_STATUS_ONLINE, "desk"}, {CONTACT_STATUS_OFFLINE, "desk"}},
         CONTACT_STATUS_OFFLINE},
        {{{CONTACT_STATUS_INVITED, ""}, {CONTACT_STATUS_AWAY, "desk"}, {CONTACT_STATUS_OFFLINE, "desk"}},
         CONTACT_STATUS_OFFLINE},
        {{{CONTACT_STATUS_INVITED, ""}, {CONTACT_STATUS_INVISIBLE, "desk"}}, CONTACT_STATUS_OFFLINE},
        // An offline word from a resource proves nothing: the user is still only invited.
        {{{CONTACT_STATUS_INVITED, ""}, {CONTACT_STATUS_OFFLINE, "desk"}}, CONTACT_STATUS_INVITED},
        // A second resource keeps the contact online while the first one leaves.
        {{{CONTACT_STATUS_INVITED, ""},
          {CONTACT_STATUS_ONLINE, "desk"},
          {CONTACT_STATUS_BUSY, "phone"},
          {CONTACT_STATUS_OFFLINE, "desk"}},
         CONTACT_STATUS_BUSY},
        // Invited again from the service, after the resources left, is shown again.
        {{{CONTACT_STATUS_INVITED, ""},
          {CONTACT_STATUS_ONLINE, "desk"},
          {CONTACT_STATUS_OFFLINE, "desk"},
          {CONTACT_STATUS_INVITED, ""}},
         CONTACT_STATUS_INVITED},
    };
    int n = 0;
    for (const Row& row : rows) {
        const std::string account = "inv" + std::to_string(n++);
        RosterContact(account);
        for (const auto& [status, resource] : row.presences)
            model->SetContactStatus(account, kServer, status, resource, false);
        EXPECT_EQ(model->GetStatus(account, kServer), row.shown) << account;
    }
    view->Take();
    // What the contacts pane hears: the offline change it is told of reads Offline.
    RosterContact("reg");
    model->SetContactStatus("reg", kServer, CONTACT_STATUS_INVITED, "", false);
    model->SetContactStatus("reg", kServer, CONTACT_STATUS_ONLINE, "desk", false);
    model->SetContactStatus("reg", kServer, CONTACT_STATUS_OFFLINE, "desk", false);
    EXPECT_EQ(view->Take(), Lines({"Status reg@example.org 8 200", "Status reg@example.org 1 200",
                                   "Status reg@example.org 0 1"}));
}

TEST_F(ModelTest, ResourceStatusesArePublishedOnChangeAndOfflineErasesTheEntry) {
    zumi_test::LogCapture log;
    RosterContact("ann");
    model->SetContactStatus("ann", kServer, CONTACT_STATUS_ONLINE, "desk", false);
    model->SetContactStatus("ann", kServer, CONTACT_STATUS_ONLINE, "desk", false);
    model->SetContactStatus("ann", kServer, CONTACT_STATUS_BUSY, "phone", false);
    model->SetContactStatus("ann", kServer, CONTACT_STATUS_OFFLINE, "phone", false);
    EXPECT_EQ(view->Take(), Lines({"Status ann@example.org 1 200", "Status ann@example.org 7 200",
                                   "Status ann@example.org 1 7"}));
    EXPECT_EQ(Resources(*model, "ann"), std::vector<std::string>{"desk"});
    EXPECT_TRUE(log.Has("Erasing status map entry for ")) << log.Text();
    EXPECT_TRUE(log.Has("/phone (1 out of 2)")) << log.Text();
    EXPECT_EQ(model->GetStatus("ann", kServer, "desk"), CONTACT_STATUS_ONLINE);
    EXPECT_EQ(model->GetStatus("ann", kServer, "phone"), CONTACT_STATUS_OFFLINE);

    // Without a resource every resource's entry goes first.
    model->SetContactStatus("ann", kServer, CONTACT_STATUS_IDLE, "", false);
    EXPECT_EQ(view->Take(), Lines({"Status ann@example.org 2 200"}));
    EXPECT_EQ(Resources(*model, "ann"), std::vector<std::string>{""});
    EXPECT_EQ(model->GetStatus("nobody", kServer), CONTACT_STATUS_NOT_IN_ADDRESS_BOOK);
}

// A patient who is also a roster contact and offline on XMPP: the clinic channel's status stands
// through a roster pass (which reports no presence), and the channel's reset leaves what XMPP says.
TEST_F(ModelTest, TheClinicStatusOfARosterContactOutlastsTheRostersNoPresence) {
    RosterContact("pat");
    model->SetContactStatus("pat", kServer, CONTACT_STATUS_IDLE, "", true);
    EXPECT_EQ(model->GetStatus("pat", kServer), CONTACT_STATUS_IDLE);
    model->SetContactStatus("pat", kServer, CONTACT_STATUS_OFFLINE, "", false);
    EXPECT_EQ(model->GetStatus("pat", kServer), CONTACT_STATUS_IDLE);
    model->SetContactStatus("pat", kServer, CONTACT_STATUS_ONLINE, "desk", false);
    view->Take();
    model->ResetClinicStatus("pat", kServer);
    EXPECT_EQ(model->GetStatus("pat", kServer), CONTACT_STATUS_ONLINE);
    EXPECT_EQ(view->Take(), Lines({"Status pat@example.org 1 1"}));  // online already outranked idle
    // Without the channel, the roster's word is XMPP's again.
    model->SetContactStatus("pat", kServer, CONTACT_STATUS_OFFLINE, "", false);
    EXPECT_EQ(model->GetStatus("pat", kServer), CONTACT_STATUS_OFFLINE);
}

TEST_F(ModelTest, StatusIsShownForSubscribedContactsClinicVisitorsTheOwnAccountAndTheDemoContact) {
    // A roster contact that does not share its presence: stored, but neither shown nor published.
    RosterContact("quiet", "Friends", false);
    model->SetContactStatus("quiet", kServer, CONTACT_STATUS_ONLINE, "desk", false);
    EXPECT_TRUE(view->Take().empty());
    EXPECT_EQ(model->GetStatus("quiet", kServer), CONTACT_STATUS_UNKNOWN);
    model->OnUserSubscribed("quiet", kServer);
    EXPECT_EQ(view->Take(), Lines({"Status quiet@example.org 1 200"}));
    EXPECT_EQ(model->GetStatus("quiet", kServer), CONTACT_STATUS_ONLINE);

    // A temporary contact shows only what the clinic presence service set.
    model->UpdateTemporaryContact("visitor", kServer, "Vi", "Sitor", "", false);
    view->Take();
    model->SetContactStatus("visitor", kServer, CONTACT_STATUS_ONLINE, "web", false);
    EXPECT_TRUE(view->Take().empty());
    EXPECT_EQ(model->GetStatus("visitor", kServer), CONTACT_STATUS_UNKNOWN);
    model->SetContactStatus("visitor", kServer, CONTACT_STATUS_BUSY, "web", true);
    EXPECT_EQ(view->Take(), Lines({"Status visitor@example.org 7 200"}));
    EXPECT_EQ(model->GetStatus("visitor", kServer), CONTACT_STATUS_BUSY);
    model->ResetAllStatuses();  // a reconnection keeps what the clinic set
    EXPECT_EQ(model->GetStatus("visitor", kServer), CONTACT_STATUS_BUSY);
    model->ResetClinicStatus("visitor", kServer);
    EXPECT_EQ(view->Take(), Lines({"ResetStatus", "Status visitor@example.org 200 7"}));
    EXPECT_EQ(model->GetStatus("visitor", kServer), CONTACT_STATUS_UNKNOWN);

    // The own account and the demo contact always show and publish, temporary or not; the own
    // contact keeps this client's resource when every other resource is dropped.
    UID::SetMyself(UID("me", kServer, "here"));
    const std::string demo = zumi::constants::kEchoDemoAccountName;
    for (const std::string& account : {std::string("me"), demo}) {
        model->UpdateTemporaryContact(account, kServer, "", "", "", false);
        model->SetContactStatus(account, kServer, CONTACT_STATUS_IDLE, "here", false);
    }
    model->SetContactStatus("me", kServer, CONTACT_STATUS_ONLINE, "", false);
    UID::SetMyself(UID());
    EXPECT_EQ(view->Take(), Lines({"ModifyContact me@example.org  ", "Status me@example.org 2 200",
                                   "ModifyContact " + demo + "@example.org  ",
                                   "Status " + demo + "@example.org 2 200", "Status me@example.org 1 200"}));
    EXPECT_EQ(model->GetStatus(demo, kServer), CONTACT_STATUS_IDLE);
    EXPECT_EQ(Resources(*model, "me"), (std::vector<std::string>{"", "here"}));
}

TEST_F(ModelTest, EditsChangeContactsAndGroupsAndPublishTheirRecords) {
    model->AddGroup("Work", false);
    model->AddGroup("Work", false);
    model->AddGroup("Home", true);
    model->AddContact("bob", kServer, "Missing", "hi");
    EXPECT_FALSE(model->IsContact("bob", kServer, true));
    model->AddContact("bob", kServer, "Work", "hi");
    model->AddContact("bob", kServer, "Work", "again");
    EXPECT_EQ(view->Take(), Lines({"AddGroup Work", "AddGroupLocal Home", "AddContact bob@example.org Work hi"}));
    EXPECT_FALSE(model->IsContact("bob", kServer, true));  // pending until the roster confirms

    model->AddContactLocal("bob", kServer, "Bob", "Stone", "", true);
    model->AddContactToGroup("bob", kServer, "Home", true);
    model->AddContactToGroup("bob", kServer, "Home", false);
    model->AddContactToGroup("bob", kServer, "Nowhere", false);
    EXPECT_EQ(view->Take(),
              Lines({"AddContactLocal bob@example.org Bob Stone", "AddContactToGroupLocal bob@example.org Home"}));
    EXPECT_TRUE(model->IsContact("bob", kServer, false));
    EXPECT_EQ(model->GetFullName("bob", kServer), "Bob Stone");

    model->AddGroup("Old", false);
    model->MoveContact("bob", kServer, "Home", "Old");
    model->MoveContact("bob", kServer, "Old", "Old");
    model->RemoveContactFromGroup("bob", kServer, "Old");
    EXPECT_EQ(view->Take(), Lines({"AddGroup Old", "MoveContact bob@example.org Home Old",
                                   "RemoveContactFromGroupNetwork bob@example.org Old",
                                   "RemoveContactFromGroup bob@example.org Old"}));
    std::vector<std::pair<std::string, std::string>> members{{"stale", ""}};
    model->GetGroupMembers("Home", members);
    EXPECT_TRUE(members.empty());

    // Losing the last group by a group's removal leaves a temporary contact: known, not listed.
    model->RemoveGroup("Work");
    EXPECT_EQ(view->Take(), Lines({"RemoveGroup Work"}));
    EXPECT_TRUE(model->IsContact("bob", kServer, true));
    EXPECT_FALSE(model->IsContact("bob", kServer, false));
    EXPECT_TRUE(Listed(*model).empty());

    model->RemoveContact("bob", kServer, false);
    model->RemoveContact("bob", kServer, false);
    EXPECT_EQ(view->Take(), Lines({"RemoveContact bob@example.org", "Status bob@example.org 200 0"}));
    EXPECT_FALSE(model->IsContact("bob", kServer, true));
}

TEST_F(ModelTest, AddingIntoTheDefaultGroupNeedsThatGroupAndAnswersTheUsersRequest) {
    const std::string domain = GetDefaultUserDomain();
    model->AddContact("cy", "", "", "");
    EXPECT_TRUE(view->Take().empty());
    model->AddGroup("New Contacts", false);
    model->AddSubscriptionRequest("cy", domain, "add me");  // unknown and no directory: announced at once
    model->AddContact("cy", "", "", "welcome");
    EXPECT_EQ(view->Take(), Lines({"AddGroup New Contacts", "AddSubRequest cy@" + domain + " add me",
                                   "AddContact cy@" + domain + " New Contacts welcome",
                                   "ReplySubRequest cy@" + domain + " 1"}));
    EXPECT_TRUE(model->GetSubscriptionRequests().empty());
    model->ReplySubRequest("cy", domain, false);
    EXPECT_TRUE(view->Take().empty());

    // The demo contact goes online as soon as it is added.
    const std::string demo = zumi::constants::kEchoDemoAccountName;
    model->AddContact(demo, "", "New Contacts", "");
    EXPECT_EQ(view->Take(), Lines({"AddContact " + demo + "@" + domain + " New Contacts ",
                                   "Status " + demo + "@" + domain + " 1 200"}));
    std::vector<std::string> resources;
    model->GetResources(resources, demo, domain, true);
    EXPECT_EQ(resources, std::vector<std::string>{EquipmentResource::FixedDesktop()});
}

TEST_F(ModelTest, DetachingLeavesTheContactAndClearingEmptiesEverything) {
    RosterContact("eve", "B");
    model->AddGroup("A", true);
    model->AddContactToGroup("eve", kServer, "A", true);
    model->AddSubscriptionRequest("eve", kServer, "hello");
    view->Take();
    model->DetachFromAllGroups("eve", kServer);
    EXPECT_EQ(view->Take(), Lines({"RemoveContactFromGroup eve@example.org A", "RemoveContactFromGroup eve@example.org B"}));
    EXPECT_TRUE(model->IsContact("eve", kServer, true));
    EXPECT_EQ(CAddressBookModelTestPeer::Violations(*model), "");

    model->ClearEverything();
    EXPECT_EQ(view->Take(), Lines({"ClearEverything"}));
    std::vector<std::string> groups{"stale"};
    model->GetGroupNames(groups);
    EXPECT_TRUE(groups.empty());
    EXPECT_FALSE(model->IsContact("eve", kServer, true));
    EXPECT_TRUE(model->GetSubscriptionRequests().empty());
}

TEST_F(ModelTest, AccountInformationNamesOnlyTemporaryContacts) {
    RosterContact("ann");
    model->UpdateTemporaryContact("ann", kServer, "Other", "Name", "", false);
    model->UpdateTemporaryContact("tom", kServer, "tom", "", "", true);
    model->UpdateTemporaryContact("tom", kServer, "Ignored", "", "", true);
    EXPECT_FALSE(model->IsContact("tom", kServer, true));
    model->UpdateTemporaryContact("tom", kServer, "Tom", "Kite", "no_api", false);
    EXPECT_EQ(view->Take(), Lines({"ModifyContact tom@example.org tom ", "ModifyContact tom@example.org Tom Kite"}));
    EXPECT_EQ(model->GetFullName("ann", kServer), "ann");
    EXPECT_EQ(model->GetFullName("tom", kServer), "Tom Kite");
    EXPECT_TRUE(model->IsContact("tom", kServer, true));
    EXPECT_FALSE(model->HasUserType("tom", kServer));

    // In a web session a user without names shows a blank rather than its account name.
    ZumiRuntimeSettings::Instance().webSession = true;
    model->UpdateTemporaryContact("una", kServer, "", "", "", false);
    ZumiRuntimeSettings::Instance().webSession = false;
    EXPECT_EQ(view->Take(), Lines({"ModifyContact una@example.org  "}));
    EXPECT_EQ(model->GetFirstName("una", kServer), " ");
}

// Every edit delivers its records with the model's locks released: a view may wait for another
// thread that uses the model (as the network view waits for the roster merge's lock).
TEST_F(ModelTest, RecordsAreDeliveredWithTheModelsLocksReleased) {
    RosterContact("ann");
    model->UpdateTemporaryContact("vis", kServer, "", "", "", false);
    model->SetContactStatus("vis", kServer, CONTACT_STATUS_ONLINE, "web", true);
    view->Take();
    std::atomic<int> blocked{0}, delivered{0};
    view->SetHook([&](const DesignPatterns::MVC::CChange*) {
        ++delivered;
        // Detached: a reader stuck behind a held lock must not hold this delivery up as well.
        auto read = std::make_shared<std::promise<void>>();
        auto done = read->get_future();
        std::thread([target = model, read] {
            target->IsContact("ann", kServer, true);
            read->set_value();
        }).detach();
        if (done.wait_for(5s) != std::future_status::ready) ++blocked;
    });
    const std::vector<std::function<void()>> edits = {
        [&] { model->AddContactLocal("ann", kServer, "Ann", "Lee", "", true); },
        [&] { model->UpdateTemporaryContact("vis", kServer, "Vi", "", "", false); },
        [&] { model->SetContactStatus("ann", kServer, CONTACT_STATUS_BUSY, "desk", false); },
        [&] { model->ResetClinicStatus("vis", kServer); },
        [&] { model->Reload({}); },
        [&] { model->AddGroup("G", false); },
        [&] { model->ResetAllStatuses(); },
    };
    for (const auto& edit : edits) edit();
    view->SetHook(nullptr);
    EXPECT_EQ(delivered.load(), 7);
    EXPECT_EQ(blocked.load(), 0);
}

// A caller that keeps the model still across several edits (a roster merge) gets their records
// in order once its guard ends, never while it holds the lock.
TEST_F(ModelTest, RecordsOfAGuardedRunWaitForTheOutermostGuard) {
    RosterContactEntry entry{"zed", kServer, "Zed", "", "", "", true, {"Friends"}};
    {
        CAddressBookModel::ContactsGuard merge(*model);
        model->Reload({entry});
        model->SetContactStatus("zed", kServer, CONTACT_STATUS_ONLINE, "desk", false);
        model->AddSubscriptionRequest("zed", kServer, "hi");
        EXPECT_TRUE(view->Take().empty());
        EXPECT_EQ(model->GetStatus("zed", kServer), CONTACT_STATUS_ONLINE);
    }
    EXPECT_EQ(view->Take(), Lines({"Reload", "Status zed@example.org 1 200", "AddSubRequest zed@example.org hi"}));
}

// Eight writers make random edits on a few contacts and groups while a view reads the model
// back on every record; afterwards both sides of every link agree and no Offline is stored.
TEST_F(ModelTest, ConcurrentEditsKeepTheModelConsistent) {
    const std::vector<std::string> accounts = {"a", "b", "c", "d", "e"};
    const std::vector<std::string> groups = {"G1", "G2", "G3"};
    const std::vector<std::string> resources = {"", "r1", "r2"};
    std::atomic<int> records{0};
    view->SetHook([&](const DesignPatterns::MVC::CChange* change) {
        ++records;
        if (auto* c = dynamic_cast<const CAddressBookContactChange*>(change)) {
            model->GetStatus(c->accountName, c->server);
            std::vector<std::string> listed;
            model->GetResources(listed, c->accountName, c->server, true);
        }
    });
    auto writer = [&](unsigned seed) {
        std::mt19937 random(seed);
        auto pick = [&](const std::vector<std::string>& from) { return from[random() % from.size()]; };
        for (int i = 0; i < 600; ++i) {
            const std::string account = pick(accounts), group = pick(groups);
            switch (random() % 16) {
                case 0: model->Reload({{account, kServer, "F", "L", "", "", (random() % 2) == 0, {group}}}); break;
                case 1: model->AddContact(account, kServer, group, "m"); break;
                case 2: model->AddContactLocal(account, kServer, "F", "L", "", true); break;
                case 3: model->UpdateTemporaryContact(account, kServer, "T", "", "", (random() % 2) == 0); break;
                case 4: model->RemoveContact(account, kServer, (random() % 2) == 0); break;
                case 5: model->AddGroup(group, (random() % 2) == 0); break;
                case 6: model->RemoveGroup(group); break;
                case 7: model->AddContactToGroup(account, kServer, group, (random() % 2) == 0); break;
                case 8: model->RemoveContactFromGroup(account, kServer, group); break;
                case 9: model->DetachFromAllGroups(account, kServer); break;
                case 10: model->MoveContact(account, kServer, group, pick(groups)); break;
                case 11:
                    model->SetContactStatus(account, kServer, static_cast<EContactStatus>(random() % 9), pick(resources),
                                            (random() % 2) == 0);
                    break;
                case 12: model->ResetClinicStatus(account, kServer); break;
                case 13: model->AddSubscriptionRequest(account, kServer, "hi"); break;
                case 14: model->ReplySubRequest(account, kServer, (random() % 2) == 0); break;
                default:
                    if (random() % 50 == 0) model->ClearEverything();
                    else model->ResetAllStatuses();
                    break;
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t) threads.emplace_back(writer, 1000 + t);
    for (auto& thread : threads) thread.join();
    view->SetHook(nullptr);
    EXPECT_EQ(CAddressBookModelTestPeer::Violations(*model), "");
    EXPECT_GT(records.load(), 0);
}

}  // namespace
