// Many transfers on one multi handle: each getter's completion comes once with its own body or
// libcurl's failure, a fetcher whose transfers have all ended starts a new worker for the next
// one, a fetcher destroyed while a transfer runs never calls its completion, and one released
// from inside a completion (its owner let go there) ends without waiting for itself.
#include "Tools/URL/multi_GETer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "support/WaitUntil.h"
#include "Tools/URL/UrlTestFixture.h"

namespace {

using namespace std::chrono_literals;

// Counts its completions; the base class judges the transfer first.
class CountingGETer : public zmt::URL_GETer {
public:
    void OnTransferDone(CURLcode result) override {
        zmt::URL_GETer::OnTransferDone(result);
        std::lock_guard<std::mutex> g(lock);
        lastResult = result;
        ++completions;
        done.notify_all();
    }
    int Completions() {
        std::lock_guard<std::mutex> g(lock);
        return completions;
    }
    std::mutex lock;
    std::condition_variable done;
    int completions = 0;
    CURLcode lastResult = CURLE_OK;
};

class MultiGETerTest : public UrlTestFixture {
protected:
    std::shared_ptr<CountingGETer> Getter(const std::string& url) {
        auto getter = std::make_shared<CountingGETer>();
        Trust(*getter);
        getter->SetUrl(url);
        return getter;
    }
};

TEST(MultiGETerWait, TheWaitFollowsLibcurlsTimeOutWithinItsBounds) {
    const struct {
        long timeout, wait;
    } rows[] = {{-1, 100}, {0, 0}, {1500, 1500}, {1999, 1999}, {2000, 1100}, {5000, 1100}};
    for (const auto& row : rows) EXPECT_EQ(row.wait, zmt::multi_GETer::WaitMilliseconds(row.timeout)) << row.timeout;
    EXPECT_EQ("Please call curl_multi_perform() soon", zmt::multi_GETer::MultiErrorText(-1));
    EXPECT_EQ("The easy handle is already added to a multi handle", zmt::multi_GETer::MultiErrorText(7));
    EXPECT_EQ("Unknown error", zmt::multi_GETer::MultiErrorText(9));
}

TEST_F(MultiGETerTest, TransfersAtOnceEachCompleteOnceAndALaterOneStartsANewWorker) {
    server.Route("GET", "/a", Reply(200, "alpha"));
    server.Route("GET", "/b", Reply(200, "beta"));
    server.Route("GET", "/missing", Reply(404, "no"));
    zmt::multi_GETer fetcher;
    auto a = Getter(server.Url("/a")), b = Getter(server.Url("/b")), missing = Getter(server.Url("/missing"));
    auto refused = Getter("https://127.0.0.1:" + std::to_string(zumitest::HttpsTestServer::UnusedPort()) + "/x");
    for (const auto& g : {a, b, missing, refused}) ASSERT_TRUE(fetcher.attach(g));
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return a->Completions() && b->Completions() && missing->Completions() && refused->Completions(); }, 20s));
    EXPECT_EQ(0u, fetcher.Running());
    EXPECT_EQ("alpha", a->body.str());
    EXPECT_TRUE(a->ok);
    EXPECT_EQ("beta", b->body.str());
    EXPECT_FALSE(missing->ok);
    EXPECT_EQ(404, missing->http_status);
    EXPECT_FALSE(refused->ok);
    EXPECT_EQ(CURLE_COULDNT_CONNECT, refused->lastResult);
    EXPECT_EQ(&zmt::internal::curl_error_category(), &refused->error.category());

    // All ended: the worker has gone; the next transfer brings a new one, and the same getter
    // may go again.
    ASSERT_TRUE(fetcher.attach(a));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return a->Completions() == 2; }, 20s));
    EXPECT_EQ("alpha", a->body.str()) << "the body starts afresh";
    for (const auto& g : {a, b, missing, refused}) EXPECT_LE(g->Completions(), 2);
    EXPECT_EQ(1, b->Completions());
}

TEST_F(MultiGETerTest, AGetterThatCannotBePreparedIsNotAttached) {
    zmt::multi_GETer fetcher;
    auto noAddress = std::make_shared<CountingGETer>();
    EXPECT_FALSE(fetcher.attach(noAddress));
    EXPECT_FALSE(fetcher.attach(nullptr));
    EXPECT_EQ(0u, fetcher.Running());
}

// A server route's hold on its answer, shared with the server's thread, which may still be
// waking from it after the case has returned (the server outlives the case's own locals).
struct Hold {
    std::mutex lock;
    std::condition_variable changed;
    bool arrived = false;
    bool release = false;
};

TEST_F(MultiGETerTest, DestroyingTheFetcherMidTransferCallsNoCompletion) {
    const auto hold = std::make_shared<Hold>();
    server.Route("GET", "/slow", [hold](const zumitest::TestRequest&) {
        std::unique_lock<std::mutex> g(hold->lock);
        hold->arrived = true;
        hold->changed.notify_all();
        hold->changed.wait_for(g, 20s, [&] { return hold->release; });
        return Reply(200, "late");
    });
    auto slow = Getter(server.Url("/slow"));
    {
        zmt::multi_GETer fetcher;
        ASSERT_TRUE(fetcher.attach(slow));
        std::unique_lock<std::mutex> g(hold->lock);
        ASSERT_TRUE(hold->changed.wait_for(g, 20s, [&] { return hold->arrived; }));
    }  // destroyed while the server holds the answer
    {
        std::lock_guard<std::mutex> g(hold->lock);
        hold->release = true;
    }
    hold->changed.notify_all();
    EXPECT_EQ(0, slow->Completions());
    // The getter is still usable on its own.
    slow->ok = true;
    EXPECT_TRUE(slow->Run(server.Url("/slow")));
    EXPECT_EQ("late", slow->body.str());
    EXPECT_EQ(0, slow->Completions());
}

// The completion of one transfer lets the fetcher's owner go, so the fetcher is destroyed on
// its own worker, inside that completion, while another transfer still runs: it returns
// (a wait for its own worker would never end) and the other transfer's completion never comes.
class ReleasingGETer : public CountingGETer {
public:
    void OnTransferDone(CURLcode result) override {
        owner.reset();
        CountingGETer::OnTransferDone(result);
    }
    std::unique_ptr<zmt::multi_GETer> owner;
};

TEST_F(MultiGETerTest, AFetcherReleasedInsideACompletionEndsWithoutWaitingForItself) {
    const auto hold = std::make_shared<Hold>();
    server.Route("GET", "/quick", Reply(200, "quick"));
    server.Route("GET", "/held", [hold](const zumitest::TestRequest&) {
        std::unique_lock<std::mutex> g(hold->lock);
        hold->changed.wait_for(g, 20s, [&] { return hold->release; });
        return Reply(200, "held");
    });
    auto quick = std::make_shared<ReleasingGETer>();
    Trust(*quick);
    quick->SetUrl(server.Url("/quick"));
    auto held = Getter(server.Url("/held"));
    quick->owner = std::make_unique<zmt::multi_GETer>();
    zmt::multi_GETer* fetcher = quick->owner.get();
    ASSERT_TRUE(fetcher->attach(held));
    ASSERT_TRUE(fetcher->attach(quick));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return quick->Completions() == 1; }, 20s)) << "the completion returned";
    EXPECT_EQ(nullptr, quick->owner);
    {
        std::lock_guard<std::mutex> g(hold->lock);
        hold->release = true;
    }
    hold->changed.notify_all();
    EXPECT_EQ(0, held->Completions());
}

}  // namespace
