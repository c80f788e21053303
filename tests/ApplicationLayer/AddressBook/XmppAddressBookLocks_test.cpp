// The XMPP address book without a server: its status table, the names its rosters give the
// model, and its locks against the model's when a roster merge and the user's edits run on two
// threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>

#include "AddressBookTestSupport.h"
#include "ApplicationLayer/AddressBook/CAddressBookNetwork.h"
#include "ApplicationLayer/AddressBook/CreateAddressBook.h"
#include "ApplicationLayer/AddressBook/XmppAddressBook.h"

namespace {

using namespace addressbook_test;
using XMPP::PresenceKind;

TEST(XmppAddressBookStatus, EachStatusGoesOutAsThePresenceOfItsName) {
    const struct {
        int status;
        PresenceKind kind;
    } rows[] = {
        {CONTACT_STATUS_OFFLINE, PresenceKind::Xa},     {CONTACT_STATUS_ONLINE, PresenceKind::Available},
        {CONTACT_STATUS_IDLE, PresenceKind::Away},      {CONTACT_STATUS_MOBILE, PresenceKind::Away},
        {CONTACT_STATUS_IN_CALL, PresenceKind::Chat},   {CONTACT_STATUS_INVISIBLE, PresenceKind::Xa},
        {CONTACT_STATUS_AWAY, PresenceKind::Away},      {CONTACT_STATUS_BUSY, PresenceKind::Dnd},
        {CONTACT_STATUS_INVITED, PresenceKind::Invalid}, {CONTACT_STATUS_UNKNOWN, PresenceKind::Invalid},
        {-1, PresenceKind::Invalid},
    };
    for (const auto& row : rows) EXPECT_EQ(XmppAddressBook::StatusToPresence(row.status), row.kind) << row.status;
}

// Counts what the address book asks of the session.
struct CountingOutbox : XmppAddressBook::Outbox {
    void Subscribe(const UID&, const std::string&, const std::string&) override { ++subscribes; }
    void Unsubscribe(const UID&, const std::string&) override { ++unsubscribes; }
    void Move(const UID&, const std::string&, const std::string&) override {}
    void AckSubscription(const UID&, bool) override { ++acks; }
    void SetPresence(PresenceKind) override {}
    std::atomic<int> subscribes{0}, unsubscribes{0}, acks{0};
};

// Ends the process when the work has not finished in time: a dead-lock cannot be undone.
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : thread_([this, limit] {
              std::unique_lock<std::mutex> g(lock_);
              if (!done_changed_.wait_for(g, limit, [this] { return done_; })) {
                  fprintf(stderr, "Watchdog: the address book dead-locked\n");
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> g(lock_);
            done_ = true;
        }
        done_changed_.notify_all();
        thread_.join();
    }

private:
    std::mutex lock_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread thread_;
};

TEST(XmppAddressBookLocks, RosterMergesAndEditsOfAContactWithARequestNeverDeadlockNorLoseARemoval) {
    CreateAddressBook();
    auto model = CAddressBookModel::Instance();
    auto network = CAddressBookViewNetwork::Instance();
    ASSERT_TRUE(model && network);
    auto outbox = std::make_shared<CountingOutbox>();
    XmppAddressBook::StartService(outbox);
    auto book = XmppAddressBook::Instance();
    ASSERT_TRUE(book);
    model->AddGroup("Extra", false);

    constexpr int kRounds = 1000;
    XMPP::RosterRecv roster;
    roster.roster.push_back({"bob", kServer, "", 8, {"Work"}, 5, ""});
    {
        Watchdog watchdog(std::chrono::seconds(120));
        std::thread worker([&] {
            for (int i = 0; i < kRounds; ++i) book->OnReceiveRoster(roster);
        });
        std::thread user([&] {
            for (int i = 0; i < kRounds; ++i) {
                model->AddSubscriptionRequest("bob", kServer, "hi");
                model->AddContact("bob", kServer, "Extra", "");  // answers the request
                model->RemoveContactFromGroup("bob", kServer, "Extra");
            }
        });
        worker.join();
        user.join();
    }
    EXPECT_FALSE(network->Merging());
    EXPECT_EQ(outbox->subscribes.load(), kRounds);
    EXPECT_EQ(outbox->acks.load(), kRounds);
    // Every removal went out, also those made while a merge ran.
    EXPECT_EQ(outbox->unsubscribes.load(), kRounds);

    book->StopService();
    network->DetachModel();
    CAddressBookViewNetwork::SetInstance(nullptr);
    CAddressBookControllerNetwork::SetInstance(nullptr);
    CAddressBookModel::SetInstance(nullptr);
}

// The name a roster gives a contact reaches the model whether the roster came whole (at each
// sign-in) or as a push, as plain text or as the service's name object; a line without a name
// leaves the name the contact had (from an earlier line or its vCard) and a later name replaces it.
TEST(XmppAddressBookNames, ARostersNameIsTheContactsFromTheDownloadAsFromAPushAndNoneKeepsAKnownOne) {
    CreateAddressBook();
    auto model = CAddressBookModel::Instance();
    auto network = CAddressBookViewNetwork::Instance();
    ASSERT_TRUE(model && network);
    XmppAddressBook::StartService(std::make_shared<CountingOutbox>());
    auto book = XmppAddressBook::Instance();
    ASSERT_TRUE(book);
    const auto download = [&](const std::string& user, const std::string& name) {
        XMPP::RosterRecv roster;
        roster.roster.push_back({user, kServer, name, 8, {"Work"}, 5, ""});
        book->OnReceiveRoster(roster);
    };
    const auto push = [&](const std::string& user, const std::string& name) {
        XMPP::RosterItemRecv item;
        item.entry = {user, kServer, name, 8, {"Work"}, 5, ""};
        book->OnReceiveRosterItem(item);
    };
    const struct {
        const char* what;
        std::function<void()> step;
        const char* user;
        const char* shown;
    } rows[] = {
        {"a download's plain name", [&] { download("echo", "Echo Tester"); }, "echo", "Echo Tester"},
        {"the download again, at a sign-in again", [&] { download("echo", "Echo Tester"); }, "echo", "Echo Tester"},
        {"a push's plain name", [&] { push("echo", "Echo Again"); }, "echo", "Echo Again"},
        {"a download's name object", [&] { download("ann", R"({"fn":"Ann","ln":"Lee"})"); }, "ann", "Ann Lee"},
        {"a download without a name", [&] { download("zed", ""); }, "zed", "zed"},
        {"a vCard's names", [&] { model->UpdateContactNames("dave", kServer, "Dave", "Diver"); }, "dave", "Dave Diver"},
        {"then a download without a name", [&] { download("dave", ""); }, "dave", "Dave Diver"},
        {"a later name", [&] { download("dave", "David"); }, "dave", "David"},
    };
    download("dave", "");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        row.step();
        EXPECT_EQ(model->GetFullName(row.user, kServer), row.shown);
    }

    book->StopService();
    network->DetachModel();
    CAddressBookViewNetwork::SetInstance(nullptr);
    CAddressBookControllerNetwork::SetInstance(nullptr);
    CAddressBookModel::SetInstance(nullptr);
}

}  // namespace
