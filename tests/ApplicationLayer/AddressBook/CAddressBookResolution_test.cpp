// Unknown users: resolution through the contact directory (or without one), contact requests
// announced once the requester is known, and the bounded wait for a batch of senders.
#include <gtest/gtest.h>

#include <tuple>

#include "AddressBookTestSupport.h"
#include "ApplicationLayer/Startup/ZumiStartup.h"

namespace {

using namespace addressbook_test;

// Keeps every request until the test answers it, as the directory answers over the network.
struct HeldDirectory : CAddressBookDirectory {
    void RequestAccountInfo(const std::string& account, const std::string& server,
                            std::function<void(bool)> callback) override {
        asked.emplace_back(account, server, std::move(callback));
    }
    std::vector<std::tuple<std::string, std::string, std::function<void(bool)>>> asked;
};

class ResolutionTest : public ModelTest {
protected:
    std::shared_ptr<HeldDirectory> directory = std::make_shared<HeldDirectory>();
};

TEST_F(ResolutionTest, ResolutionAnswersForKnownUsersAtOnceAndForOthersThroughTheDirectory) {
    RosterContact("ann");
    std::vector<std::pair<std::string, bool>> answers;
    auto note = [&](const std::string& who) { return [&answers, who](bool exists) { answers.emplace_back(who, exists); }; };

    // Without a directory the caller still hears back, so a message is never held forever.
    model->ResolveContact("ann", kServer, note("ann"));
    model->ResolveContact("stranger", kServer, note("stranger"));
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"ann", true}, {"stranger", false}}));

    model->SetDirectory(directory);
    answers.clear();
    model->ResolveContact("stranger", kServer, note("stranger"));
    model->RequestContactInfoIfUnknown("stranger", kServer);
    model->RequestContactInfoIfUnknown("ann", kServer);
    ASSERT_EQ(directory->asked.size(), 2u);
    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(std::get<2>(directory->asked[1]));  // nobody waits for the second
    std::get<2>(directory->asked[0])(true);
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"stranger", true}}));
}

TEST_F(ResolutionTest, AContactRequestIsAnnouncedOnceTheRequesterIsKnown) {
    model->SetDirectory(directory);
    model->AddSubscriptionRequest("zoe", kServer, "first");
    model->AddSubscriptionRequest("zoe", kServer, "let me in");
    EXPECT_TRUE(view->Take().empty());
    EXPECT_EQ(model->GetSubscriptionRequests(),
              (CAddressBookModel::SubscriptionRequests{{{"zoe", kServer}, "let me in"}}));
    ASSERT_EQ(directory->asked.size(), 2u);

    // The directory's answer: the names first, then the callback.
    model->UpdateTemporaryContact("zoe", kServer, "Zoe", "Park", "", false);
    std::get<2>(directory->asked[1])(true);
    EXPECT_EQ(view->Take(), Lines({"ModifyContact zoe@example.org Zoe Park", "AddSubRequest zoe@example.org let me in"}));

    // A request from a known contact is announced at once.
    RosterContact("ann");
    model->AddSubscriptionRequest("ann", kServer, "hi");
    EXPECT_EQ(view->Take(), Lines({"AddSubRequest ann@example.org hi"}));
}

// Time is virtual: the sleep moves the tick on, and the directory confirms "known" at 1200 ms.
TEST_F(ResolutionTest, WaitingForABatchEndsForEachUserOnConfirmationOrAfterFiveSeconds) {
    uint64_t now = 1000;
    uint64_t knownLeft = 0;
    CAddressBookRequestSet requests;
    std::shared_ptr<CAddressBookModel> waiting;
    waiting = std::make_shared<CAddressBookModel>(CAddressBookModel::Clock{
        [&] { return now; },
        [&](uint32_t ms) {
            now += ms;
            if (now >= 1200 && !waiting->IsContact("known", kServer, true))
                waiting->AddContactLocal("known", kServer, "K", "", "", true);
            if (!knownLeft && !requests.count(CAddressBookRequest{"known", kServer, 0})) knownLeft = now;
        }});
    waiting->SetDirectory(directory);
    RosterContactEntry confirmed{"ann", kServer, "", "", "", "", true, {"Friends"}};
    waiting->Reload({confirmed});

    EXPECT_TRUE(waiting->AddRequest(requests, "ann", kServer));  // already confirmed: nothing to wait for
    EXPECT_TRUE(waiting->AddRequest(requests, "known", kServer));
    EXPECT_TRUE(waiting->AddRequest(requests, "unknown", kServer));
    now += 100;
    EXPECT_TRUE(waiting->AddRequest(requests, "unknown", kServer));  // keeps its first time
    EXPECT_EQ(requests.size(), 2u);
    EXPECT_EQ(directory->asked.size(), 3u);

    waiting->WaitForAllRequests(requests);
    EXPECT_TRUE(requests.empty());
    EXPECT_GE(knownLeft, 1200u);
    EXPECT_LT(knownLeft, 1300u);
    // "unknown" was first asked at 1000: it goes on the first check more than 5000 ms later.
    EXPECT_GT(now, 6000u);
    EXPECT_LE(now, 6040u);

    gApplicationQuitting = true;
    EXPECT_FALSE(waiting->AddRequest(requests, "late", kServer));
    gApplicationQuitting = false;
    EXPECT_TRUE(requests.empty());
}

}  // namespace
