// The background pictures' downloads (our HTTPS test server) and the service's list.
#include <gtest/gtest.h>
#include <json/json.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "ApplicationLayer/Clinic/ClinicPlatforms.h"
#include "ApplicationLayer/Media/zumiAssetDownloader.h"
#include "ApplicationLayer/Media/zumiVirtualBackgroundService.h"
#include "support/HttpsTestServer.h"
#include "support/LogCapture.h"
#include "support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using zumi_test::WaitUntil;
using zumitest::HttpsTestServer;
using zumitest::TestRequest;
using zumitest::TestResponse;

// Encodes in memory, so a test can serve these exact bytes and later compare the downloaded file
// with them.
std::string Png(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_RGB888);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Binary mode keeps the bytes as stored; a file that cannot be opened reads as an empty string.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Results of one request's monitor.
struct Outcome {
    // The monitor may report from another thread while the test polls, so both sides take this
    // lock.
    std::mutex lock;
    std::vector<bool> results;
    size_t Count() {
        std::lock_guard<std::mutex> g(lock);
        return results.size();
    }
    // False as long as no result has come, so check Count first to tell a failure from silence.
    bool Last() {
        std::lock_guard<std::mutex> g(lock);
        return !results.empty() && results.back();
    }
};

AssetDownloader::assetDownloadRequest_t Request(const std::string& url, const std::string& name, const fs::path& folder,
                                                const std::shared_ptr<Outcome>& outcome) {
    // The monitor holds its own share of the outcome, so a result that arrives late still has
    // somewhere to go.
    auto monitor = std::make_shared<AssetDownloader::assetDownloadProgressMonitor_t>([outcome](bool ok) {
        std::lock_guard<std::mutex> g(outcome->lock);
        outcome->results.push_back(ok);
    });
    return {{monitor}, url, name, folder.string()};
}

// A gate the server's handlers wait at until the test opens it (bounded, so a broken case ends).
struct Gate {
    std::mutex lock;
    std::condition_variable cv;
    // Number of permits, not a flag: Open(1) lets one handler through, and permits opened early
    // wait for handlers that come later.
    int open = 0;
    void Wait() {
        std::unique_lock<std::mutex> g(lock);
        cv.wait_for(g, std::chrono::seconds(30), [&] { return open > 0; });
        // After a timeout there is no permit to take; the handler goes on without one, and the
        // count never drops below zero.
        if (open > 0) --open;
    }
    void Open(int n) {
        std::lock_guard<std::mutex> g(lock);
        open += n;
        // Everyone is woken, but each waiter checks the count again under the lock, so no more
        // than the opened number get through.
        cv.notify_all();
    }
};

// Gives each test an empty folder and a clean request log, while the HTTPS server is shared by the
// suite. Routes stay on that server after a test ends, which is why handlers capture what they
// need by shared_ptr or by value.
class BackgroundDownloadsTest : public ::testing::Test {
protected:
    // One server for the process, kept for every repeat of the suite: the client's CA bundle is
    // read once per process, and a server (with its own CA) made again would be refused.
    static void SetUpTestSuite() {
        // A function-local static is built on the first call only, so a repeated suite gets the
        // same server and CA file.
        static HttpsTestServer server;
        server_ = &server;
        setenv("ZUMI_CA_BUNDLE", server_->CaFile().c_str(), 1);
    }
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("zumi-vb-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // The folder name depends only on the test's name, so files left by an interrupted run are
        // removed before the test starts.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The log belongs to the shared server; without this, RequestsFor would also count what
        // earlier tests asked for.
        server_->ClearRequests();
    }
    void TearDown() override {
        // Providers set by these tests capture the fixture or locals, so none may stay installed
        // once the test is over.
        Clinic::SetPlatformsProvider(nullptr);
        fs::remove_all(folder_);
    }
    // Counts paths that begin with the prefix: rfind from position 0 can match only at the start,
    // so "/four/" counts "/four/2.png" but not "/x/four/2.png".
    size_t RequestsFor(const std::string& prefix) {
        size_t n = 0;
        for (const TestRequest& r : server_->Requests())
            if (r.Path().rfind(prefix, 0) == 0) ++n;
        return n;
    }

    static HttpsTestServer* server_;
    fs::path folder_;
};
HttpsTestServer* BackgroundDownloadsTest::server_ = nullptr;

TEST_F(BackgroundDownloadsTest, ThreeTransfersRunAtOnceAndTheFourthWaits) {
    // The gate keeps every transfer unfinished until the test says so, which makes the running and
    // queued counts below stable.
    auto gate = std::make_shared<Gate>();
    const std::string png = Png(8, 6, Qt::red);
    for (int i = 0; i < 4; ++i)
        server_->Route("GET", "/four/" + std::to_string(i) + ".png", [gate, png](const TestRequest&) {
            gate->Wait();
            TestResponse r;
            r.body = png;
            return r;
        });
    auto downloader = AssetDownloader::Create();
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 4; ++i) {
        outcomes.push_back(std::make_shared<Outcome>());
        downloader->DownloadAsset(Request(server_->Url("/four/" + std::to_string(i) + ".png"),
                                          std::to_string(i) + ".png", folder_, outcomes.back()));
    }
    // Nothing can have finished yet, so four requests must show as three running and one queued.
    EXPECT_EQ(downloader->RunningCount(), 3u);
    EXPECT_EQ(downloader->QueuedCount(), 1u);
    // Waits for the three to reach the server, so that the later count of 4 can only come from the
    // queued one starting.
    ASSERT_TRUE(WaitUntil([&] { return RequestsFor("/four/") == 3; }));
    // One permit ends one transfer and frees its slot. The three permits opened later serve the
    // two still held and the fourth.
    gate->Open(1);
    ASSERT_TRUE(WaitUntil([&] { return RequestsFor("/four/") == 4; })) << "the fourth never started";
    gate->Open(3);
    ASSERT_TRUE(WaitUntil([&] {
        for (auto& o : outcomes)
            if (o->Count() != 1) return false;
        return true;
    }));
    // Each transfer has reported exactly once by now; its file must hold the full picture and the
    // ".download" file beside it must be gone.
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(outcomes[size_t(i)]->Last());
        EXPECT_EQ(ReadAll(folder_ / (std::to_string(i) + ".png")), png);
        EXPECT_FALSE(fs::exists(folder_ / (std::to_string(i) + ".png.download")));
    }
    // Polled, because the running count may drop a moment after the monitor has been told.
    EXPECT_TRUE(WaitUntil([&] { return downloader->RunningCount() == 0; }));
}

// Two requests with the same URL and target must share one transfer: one running, none queued, one
// request at the server, yet both monitors get their result.
TEST_F(BackgroundDownloadsTest, ASecondRequestForARunningUrlJoinsIt) {
    auto gate = std::make_shared<Gate>();
    const std::string png = Png(8, 6, Qt::blue);
    server_->Route("GET", "/joined.png", [gate, png](const TestRequest&) {
        gate->Wait();
        TestResponse r;
        r.body = png;
        return r;
    });
    auto downloader = AssetDownloader::Create();
    auto first = std::make_shared<Outcome>(), second = std::make_shared<Outcome>();
    downloader->DownloadAsset(Request(server_->Url("/joined.png"), "joined.png", folder_, first));
    downloader->DownloadAsset(Request(server_->Url("/joined.png"), "joined.png", folder_, second));
    EXPECT_EQ(downloader->RunningCount(), 1u);
    EXPECT_EQ(downloader->QueuedCount(), 0u);
    // More permits than one transfer needs, so a second request, if it were sent, would be
    // answered and show in the count below instead of stalling the test.
    gate->Open(5);
    ASSERT_TRUE(WaitUntil([&] { return first->Count() == 1 && second->Count() == 1; }));
    EXPECT_TRUE(first->Last());
    EXPECT_TRUE(second->Last());
    EXPECT_EQ(RequestsFor("/joined.png"), 1u);
}

// Each case must report a single failure and leave neither the target nor its ".download" file,
// whatever stage the refusal happens at.
TEST_F(BackgroundDownloadsTest, RefusedDownloadsLeaveNoFile) {
    server_->Route("GET", "/missing.png", TestResponse{404, {}, "no"});
    server_->Route("GET", "/huge.png", TestResponse{200, {}, std::string(30u * 1024 * 1024, 'x')});
    server_->Route("GET", "/text.png", TestResponse{200, {}, "this is not a picture"});
    {
        // A genuine PNG one pixel wider than 8192, so its width is the only thing to object to.
        QImage big(8193, 4, QImage::Format_RGB888);
        big.fill(Qt::white);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        big.save(&buffer, "PNG");
        server_->Route("GET", "/wide.png", TestResponse{200, {}, bytes.toStdString()});
    }
    // A second server, used only by the "http" case; its request log is read at the end.
    HttpsTestServer plain(HttpsTestServer::Options{false, {}});
    plain.Route("GET", "/plain.png", TestResponse{200, {}, Png(4, 4, Qt::green)});
    const fs::path local = folder_ / "local.png";
    {
        std::ofstream(local, std::ios::binary) << Png(4, 4, Qt::green);
    }
    struct Case {
        const char* name;
        std::string url;
    };
    zumi_test::LogCapture log;
    auto downloader = AssetDownloader::Create();
    // The text and the wide picture arrive with status 200, so only their content can get them
    // refused.
    downloader->SetFileCheck(&ZumiVirtualBackgroundService::IsUsablePicture);
    for (const Case& c : {Case{"non-2xx", server_->Url("/missing.png")}, Case{"30 MiB", server_->Url("/huge.png")},
                          Case{"not an image", server_->Url("/text.png")},
                          Case{"over 8192 wide", server_->Url("/wide.png")},
                          Case{"http", plain.Url("/plain.png")}, Case{"file", "file://" + local.string()}}) {
        auto outcome = std::make_shared<Outcome>();
        // The cases run one after another into the same target name; waiting for the result before
        // the next case keeps them from mixing.
        downloader->DownloadAsset(Request(c.url, "out.png", folder_ / "sub", outcome));
        ASSERT_TRUE(WaitUntil([&] { return outcome->Count() == 1; })) << c.name;
        EXPECT_FALSE(outcome->Last()) << c.name;
        EXPECT_FALSE(fs::exists(folder_ / "sub" / "out.png")) << c.name;
        EXPECT_FALSE(fs::exists(folder_ / "sub" / "out.png.download")) << c.name;
    }
    EXPECT_TRUE(log.Has("Failed to download asset: " + server_->Url("/missing.png")));
    // The http URL has to be turned down before anything is sent, not after a reply.
    EXPECT_TRUE(plain.Requests().empty());
}

// The older file has different content, so comparing all bytes shows that it was neither kept nor
// appended to.
TEST_F(BackgroundDownloadsTest, ADownloadReplacesAnOlderCopy) {
    const std::string png = Png(10, 10, Qt::yellow);
    server_->Route("GET", "/again.png", TestResponse{200, {}, png});
    {
        std::ofstream(folder_ / "again.png", std::ios::binary) << "old copy";
    }
    auto downloader = AssetDownloader::Create();
    auto outcome = std::make_shared<Outcome>();
    downloader->DownloadAsset(Request(server_->Url("/again.png"), "again.png", folder_, outcome));
    ASSERT_TRUE(WaitUntil([&] { return outcome->Count() == 1; }));
    EXPECT_TRUE(outcome->Last());
    EXPECT_EQ(ReadAll(folder_ / "again.png"), png);
    EXPECT_FALSE(fs::exists(folder_ / "again.png.download"));
}

TEST(BackgroundFileNames, FromUrls) {
    struct Case {
        std::string url, name;
    };
    // The part after the last slash is kept when it starts with "background-" in any letter case;
    // otherwise a number goes in front, and "files/" yields the number alone. An empty name means
    // refusal: no slash, two dots in a row, a control character or NUL, or too long. A name of 11
    // + 234 = 245 characters passes, one of 11 + 250 = 261 does not.
    for (const Case& c : {Case{"https://x/files/background-Beach.jpg", "background-Beach.jpg"},
                          Case{"https://x/files/BACKGROUND-beach.jpg", "BACKGROUND-beach.jpg"},
                          Case{"a/b.png", "1129297204b.png"}, Case{"files/beach.jpg", "2520937413beach.jpg"},
                          Case{"files/", "3305827501"}, Case{"no-slash.png", ""},
                          Case{"https://x/background-..", ""}, Case{"https://x/background-a..b.png", ""},
                          Case{std::string("https://x/background-a\x01.png"), ""},
                          Case{std::string("https://x/background-a\x7f.png"), ""},
                          Case{std::string("https://x/background-a") + '\0' + ".png", ""},
                          Case{"https://x/background-" + std::string(250, 'n'), ""},
                          Case{"https://x/background-" + std::string(234, 'n'), "background-" + std::string(234, 'n')}}) {
        // The length and the first 40 characters identify a case without printing a name of
        // hundreds of letters.
        EXPECT_EQ(ZumiVirtualBackgroundService::FileNameFromUrl(c.url), c.name) << c.url.size() << " " << c.url.substr(0, 40);
    }
}

TEST(BackgroundFileNames, PublishedLists) {
    struct Case {
        const char* name;
        const char* reply;
        std::vector<std::string> urls;
    };
    // An entry without clinics is left out, while one whose clinics is not an array empties the
    // whole result. An empty clinics array is accepted. The results come sorted by URL, so b, a, b
    // in the reply gives a, b.
    for (const Case& c : {
             Case{"one usable, one without clinics",
                  R"({"data":[{"url":"https://a/1.png","clinics":["c1"]},{"url":"https://a/2.png"}]})",
                  {"https://a/1.png"}},
             Case{"clinics not an array spoils the reply",
                  R"({"data":[{"url":"https://a/1.png","clinics":["c1"]},{"url":"https://a/2.png","clinics":5}]})",
                  {}},
             Case{"ordered by url, first of a url kept",
                  R"({"data":[{"url":"https://b","clinics":["x"]},{"url":"https://a","clinics":[]},{"url":"https://b","clinics":["y"]}]})",
                  {"https://a", "https://b"}},
             Case{"a url jsoncpp cannot make text is skipped",
                  R"({"data":[{"url":{"x":1},"clinics":[]},{"url":"https://c","clinics":[1]}]})", {"https://c"}},
             Case{"no data", R"({"other":[]})", {}}, Case{"data not an array", R"({"data":{}})", {}},
         }) {
        Json::Value reply;
        std::istringstream in(c.reply);
        // Stops on malformed JSON, so a typing slip in a case cannot pass for a reply that yields
        // an empty list.
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &reply, nullptr)) << c.name;
        std::vector<std::string> urls;
        for (const auto& r : ZumiVirtualBackgroundService::ParseBackgroundList(reply)) urls.push_back(r.url);
        EXPECT_EQ(urls, c.urls) << c.name;
    }
}

// Follows one whole round: the built-in picture is returned at once, the fetch asks the platform
// with its token, and the published picture is downloaded and reported through the callback.
TEST_F(BackgroundDownloadsTest, ServiceListsBuiltInPicturesAndDownloadsPublishedOnes) {
    const fs::path builtIn = folder_ / "builtin", downloads = folder_ / "downloads";
    fs::create_directories(builtIn);
    {
        std::ofstream(builtIn / "background-Shipped.png", std::ios::binary) << Png(4, 4, Qt::gray);
    }
    const std::string png = Png(6, 4, Qt::cyan);
    server_->Route("GET", "/pics/background-Hill.png", TestResponse{200, {}, png});
    // Same file name as the built-in picture; the route exists so that an unwanted fetch would
    // succeed and be counted.
    server_->Route("GET", "/pics/background-Shipped.png", TestResponse{200, {}, png});
    server_->Route("GET", "/api/me/background_images.json", [this](const TestRequest& r) {
        TestResponse out;
        // A request without the right token gets 401 and no list, so the Hill picture can appear
        // only if the token was sent.
        if (r.Header("X-ApiToken") != "tok-1") {
            out.status = 401;
            return out;
        }
        out.headers = {{"Content-Type", "application/json"}};
        // The list is put together here because the picture URLs come from the running server.
        out.body = R"({"data":[{"url":")" + server_->Url("/pics/background-Hill.png") +
                   R"(","clinics":["c1"]},{"url":")" + server_->Url("/pics/background-Shipped.png") +
                   R"(","clinics":["c2"]}]})";
        return out;
    });
    Clinic::SetPlatformsProvider([this] {
        Clinic::SignedInPlatform p;
        p.platform.name = "clinic";
        p.platform.api_endpoint = server_->Url("/api/");
        auto token = std::make_shared<Clinic::Token>();
        token->token = "tok-1";
        p.token = token;
        // A platform without a token, placed first: it must be passed over without a request and
        // without ending the search for a usable one.
        Clinic::SignedInPlatform untokened;
        untokened.platform.api_endpoint = server_->Url("/other/");
        return std::vector<Clinic::SignedInPlatform>{untokened, p};
    });
    ZumiVirtualBackgroundService service(builtIn.string(), downloads.string());
    std::mutex lock;
    std::vector<ZumiVirtualBackgroundService::Files> updates;
    auto files = service.GetVirtualBackgroundFiles([&](const ZumiVirtualBackgroundService::Files& f) {
        std::lock_guard<std::mutex> g(lock);
        updates.push_back(f);
    });
    // The call does not wait for the platform, so its return value holds the built-in picture
    // alone.
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, (builtIn / "background-Shipped.png").string());
    EXPECT_TRUE(files[0].exists);
    const std::string hill = (downloads / "background-Hill.png").string();
    // Copies the newest list under the lock, because the callback can add another while the test
    // looks at it.
    auto latest = [&] {
        std::lock_guard<std::mutex> g(lock);
        return updates.empty() ? ZumiVirtualBackgroundService::Files{} : updates.back();
    };
    // Earlier updates may show the picture as missing or still downloading; only the finished
    // state ends the wait.
    ASSERT_TRUE(WaitUntil([&] {
        const auto f = latest();
        return f.size() == 2 && f[1].path == hill && f[1].exists && !f[1].downloading;
    }));
    EXPECT_EQ(ReadAll(hill), png);
    // The published copy of a shipped picture is neither listed nor fetched.
    EXPECT_EQ(RequestsFor("/pics/background-Shipped.png"), 0u);
    EXPECT_EQ(RequestsFor("/other/"), 0u);
    // The fetch has to finish before the locals that the callback refers to go away.
    EXPECT_TRUE(WaitUntil([&] { return !service.FetchRunning(); }));
}

// FetchRunning must become false both when there is nobody to ask and when the provider throws; a
// flag left set would keep it true until the wait gives up.
TEST_F(BackgroundDownloadsTest, FetchFlagIsClearedWhateverEndsTheFetch) {
    struct Case {
        const char* name;
        Clinic::PlatformsProvider provider;
    };
    for (Case& c : std::vector<Case>{
             {"no platform", [] { return std::vector<Clinic::SignedInPlatform>{}; }},
             {"an exception", []() -> std::vector<Clinic::SignedInPlatform> { throw std::runtime_error("broken"); }},
         }) {
        Clinic::SetPlatformsProvider(c.provider);
        ZumiVirtualBackgroundService service((folder_ / "none").string(), (folder_ / "dl").string());
        std::atomic<int> calls{0};
        // Neither case finds a picture, so the callback must not be called at all.
        service.GetVirtualBackgroundFiles([&](const ZumiVirtualBackgroundService::Files&) { ++calls; });
        ASSERT_TRUE(WaitUntil([&] { return !service.FetchRunning(); })) << c.name;
        EXPECT_EQ(calls.load(), 0) << c.name;
        // A later call starts a fetch again.
        service.GetVirtualBackgroundFiles(nullptr);
        EXPECT_TRUE(WaitUntil([&] { return !service.FetchRunning(); })) << c.name;
    }
}

// Both rounds hold the platform's reply at the gate; only one signs out in between. The signed-in
// round shows that the same reply is otherwise accepted, so the empty result after sign-out has no
// other cause.
TEST_F(BackgroundDownloadsTest, AListAnsweredAfterSignOutIsNotTaken) {
    // The platform's answer is held until the case has (or has not) signed out meanwhile.
    for (const bool signOut : {false, true}) {
        SCOPED_TRACE(signOut ? "signed out while the list was on its way" : "still signed in");
        auto gate = std::make_shared<Gate>();
        const std::string picture = server_->Url("/late/background-Old.png");
        server_->Route("GET", "/late/background-Old.png", TestResponse{200, {}, Png(4, 4, Qt::red)});
        server_->Route("GET", "/lateapi/me/background_images.json", [gate, picture](const TestRequest&) {
            gate->Wait();
            TestResponse out;
            out.headers = {{"Content-Type", "application/json"}};
            out.body = R"({"data":[{"url":")" + picture + R"(","clinics":["c1"]}]})";
            return out;
        });
        // Shared and atomic: the provider holds its own reference and may read the flag from
        // another thread while the test changes it.
        auto signedIn = std::make_shared<std::atomic<bool>>(true);
        Clinic::SetPlatformsProvider([this, signedIn] {
            if (!*signedIn) return std::vector<Clinic::SignedInPlatform>{};
            Clinic::SignedInPlatform p;
            p.platform.api_endpoint = server_->Url("/lateapi/");
            auto token = std::make_shared<Clinic::Token>();
            token->token = "tok-late";
            p.token = token;
            return std::vector<Clinic::SignedInPlatform>{p};
        });
        // A folder for each round, so the picture saved while signed in cannot be found by the
        // signed-out round.
        const fs::path downloads = folder_ / (signOut ? "out" : "in");
        ZumiVirtualBackgroundService service((folder_ / "none").string(), downloads.string());
        service.GetVirtualBackgroundFiles(nullptr);
        // The request must have reached the server first; signing out earlier would test a fetch
        // that never asked.
        ASSERT_TRUE(WaitUntil([&] { return RequestsFor("/lateapi/") > 0; }));
        if (signOut) {
            *signedIn = false;
            // By now the provider returns no platform, so clearing happens in the state a sign-out
            // leaves behind.
            service.ClearBackgrounds();
        }
        gate->Open(1);
        ASSERT_TRUE(WaitUntil([&] { return !service.FetchRunning(); }));
        // Returns what the held reply led to, and also starts another fetch.
        const auto files = service.GetVirtualBackgroundFiles(nullptr);
        if (signOut) {
            EXPECT_TRUE(files.empty());
            EXPECT_FALSE(fs::exists(downloads / "background-Old.png"));
        } else {
            ASSERT_EQ(files.size(), 1u);
            EXPECT_EQ(files[0].path, (downloads / "background-Old.png").string());
            // The list is known before the picture is necessarily on disk, so the file is waited
            // for.
            EXPECT_TRUE(WaitUntil([&] { return fs::exists(downloads / "background-Old.png"); }));
        }
        gate->Open(1);  // the fetch that call started, still signed in
        EXPECT_TRUE(WaitUntil([&] { return !service.FetchRunning(); }));
        // Otherwise the next round's wait for a "/lateapi/" request would be met at once by this
        // round's entries.
        server_->ClearRequests();
    }
}

}  // namespace
