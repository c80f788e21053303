// The settings page's search as the user types: one search once the text is still, for the
// final text, on the "CDirectorySearch" worker; an emptied text stops the polling.
#include "ApplicationLayer/AddressBook/CDirectorySearch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "AddressBookTestSupport.h"
#include "Platform/Thread.h"

namespace {

using namespace addressbook_test;
using namespace std::chrono_literals;

// Drives the search object with real time and a real worker thread, over a model holding three
// contacts. The search is given only a callback, so the model is installed as the shared instance
// before a test and removed after it. Each callback copies its data and the name of its thread
// into a list under a lock, and the test thread polls copies of that list until enough results
// have arrived or three seconds have passed.
class DirectorySearchTest : public ModelTest {
protected:
    void SetUp() override {
        ModelTest::SetUp();
        model->Reload({
            {"alee", kServer, "Ann", "Lee", "", "", true, {"Work"}},
            {"anders", kServer, "Bo", "Andersson", "", "", true, {"Work"}},
            {"zed", kServer, "Zed", "", "", "", true, {"Home"}},
        });
        CAddressBookModel::SetInstance(model);
    }
    void TearDown() override {
        CAddressBookModel::SetInstance(nullptr);
        ModelTest::TearDown();
    }
    struct Result {
        CDirectorySearchCallbackData data;
        std::string thread;
    };
    // Returns a copy, so the test can look through the results while the worker may still be
    // adding to them.
    std::vector<Result> Results() {
        std::lock_guard<std::mutex> g(lock_);
        return results_;
    }
    bool WaitForResults(size_t count) {
        const auto end = std::chrono::steady_clock::now() + 3s;
        while (Results().size() < count && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
        // Counts once more after the loop, so a result that arrives just at the deadline still
        // passes.
        return Results().size() >= count;
    }
    CDirectorySearch::Callback Recorder() {
        return [this](const CDirectorySearchCallbackData* data) {
            std::lock_guard<std::mutex> g(lock_);
            // The data is copied because the pointer is only known to be good during the callback.
            results_.push_back({*data, zplat::ThreadName(zplat::CurrentThreadId())});
        };
    }

    // Guards results_, which the worker writes and the test thread reads. Both outlive the search,
    // a local of the test body that is destroyed before the fixture.
    std::mutex lock_;
    std::vector<Result> results_;
};

TEST_F(DirectorySearchTest, TypingQuicklySearchesOnceForTheFinalText) {
    CDirectorySearch search(Recorder());
    search.SetQuery("a");
    search.SetQuery("an");
    search.SetQuery(" and ");  // trimmed
    ASSERT_TRUE(WaitForResults(1));
    // The wait above ends at the first result; without this extra time a second search would go
    // unnoticed by the exact count below.
    std::this_thread::sleep_for(500ms);  // no second search for the same text
    const std::vector<Result> results = Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].data.query, "and");
    // "and" begins the account and the last name of anders, but not alee's first name Ann, so one
    // contact is left.
    EXPECT_EQ(results[0].data.accountNames, std::vector<std::string>{"anders"});
    EXPECT_EQ(results[0].data.firstNames, std::vector<std::string>{"Bo"});
    EXPECT_EQ(results[0].data.lastNames, std::vector<std::string>{"Andersson"});
    EXPECT_EQ(results[0].thread, "CDirectorySearch");

    search.SetQuery("ann lee");
    ASSERT_TRUE(WaitForResults(2));
    // Results pile up over the test, so the second search is at index 1.
    EXPECT_EQ(Results()[1].data.accountNames, std::vector<std::string>{"alee"});
    search.SetQuery("   ");
    // Blanks are trimmed to an empty text, which ends the activity by the time SetQuery returns;
    // no wait is needed here.
    EXPECT_FALSE(search.Active());
}

TEST_F(DirectorySearchTest, TextClearedBeforeTheQuietTimeIsNeverSearched) {
    CDirectorySearch search(Recorder());
    search.SetQuery("zed");
    search.SetQuery("");
    // Leaves time for a search of "zed" to show up if clearing the text had not cancelled it.
    std::this_thread::sleep_for(600ms);
    EXPECT_TRUE(Results().empty());
    EXPECT_FALSE(search.Active());
}

}  // namespace
