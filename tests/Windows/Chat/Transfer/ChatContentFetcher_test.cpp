// Downloads of chat pictures and files against the HTTPS test server as the asset store.
#include "Windows/Chat/ChatContentFetcher.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <filesystem>
#include <fstream>
#include <random>

#include "ChatTransferTestSupport.h"
#include "Platform/Clock.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/Chat/ChatContentPaths.h"
#include "support/TestFolders.h"

namespace {

using chat_test::Eventually;
using chat_test::FileMonitor;
using chat_test::ImageMonitor;

class FetcherTest : public chat_test::TransferFixture {
protected:
    void TearDown() override {
        if (virtualClock_) {
            zplat::SetSteadyClockForTesting(nullptr);
            zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(0xFFFFFFFEll));
        }
        chat_test::TransferFixture::TearDown();
    }
    // The clock (and the scheduler with it) reads offsetMs past now; the fetcher delays the
    // downloads of its first two seconds by two seconds.
    void DelayedStartsOnAVirtualClock() {
        virtualClock_ = true;
        const auto base = std::chrono::steady_clock::now();
        zplat::SetSteadyClockForTesting([this, base] { return base + std::chrono::milliseconds(offsetMs.load()); });
        zmt::dispatch::internal::scheduler_set_max_wait(std::chrono::milliseconds(1));
        auto options = FetcherOptions();
        options.startDelay = std::chrono::milliseconds(2000);
        fetcher = std::make_shared<CChatContentFetcher>(options);
    }
    std::shared_ptr<ImageMonitor> Picture(const std::string& url, const std::string& tag) {
        auto m = std::make_shared<ImageMonitor>(fetcher, url, events, tag);
        fetcher->Fetch(url, "", kChatContentPicture, m, "");
        return m;
    }
    std::shared_ptr<FileMonitor> File(const std::string& url, const std::string& name, const std::string& tag) {
        auto m = std::make_shared<FileMonitor>(fetcher, url, events, tag);
        fetcher->Fetch(url, name, kChatContentFile, m, "");
        return m;
    }
    size_t RequestsFor(const std::string& path) {
        size_t n = 0;
        for (const auto& r : server.Requests()) n += r.Path() == path;
        return n;
    }
    bool Idle() {
        return Eventually([&] { return fetcher->ActiveCount() == 0 && fetcher->WaitingCount() == 0; });
    }
    std::string CacheName(const std::string& url) {
        return QCryptographicHash::hash(QByteArray::fromStdString(url), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    }

    std::shared_ptr<CChatContentFetcher> fetcher = std::make_shared<CChatContentFetcher>(FetcherOptions());
    std::atomic<int64_t> offsetMs{0};
    bool virtualClock_ = false;
};

// Three downloads at most; later ones start in the order they were asked for.
TEST_F(FetcherTest, AtMostThreeRunAndTheRestStartInOrder) {
    const std::string png = chat_test::PngBytes(4, 3);
    for (int i = 1; i <= 5; ++i) RouteHeld("/q" + std::to_string(i), png);
    std::vector<std::shared_ptr<ImageMonitor>> monitors;
    for (int i = 1; i <= 3; ++i) monitors.push_back(Picture(server.Url("/q" + std::to_string(i)), "m"));
    ASSERT_TRUE(gate.WaitEntered(3));
    for (int i = 4; i <= 5; ++i) {
        monitors.push_back(Picture(server.Url("/q" + std::to_string(i)), "m"));
        ASSERT_TRUE(Eventually([&] { return fetcher->WaitingCount() == static_cast<size_t>(i - 3); }));
    }
    EXPECT_EQ(3u, fetcher->ActiveCount());
    EXPECT_EQ(3u, server.Requests().size());
    gate.Release("/q2");
    ASSERT_TRUE(gate.WaitEntered(4));
    EXPECT_EQ("/q4", gate.Order()[3]);
    gate.Release("/q1");
    ASSERT_TRUE(gate.WaitEntered(5));
    EXPECT_EQ("/q5", gate.Order()[4]);
    gate.ReleaseAll();
    ASSERT_TRUE(events->WaitFor("m:image:4x3", 5));
    EXPECT_EQ(3, gate.MaxInside());
    EXPECT_EQ(0u, events->Count("m:failed"));
}

// The 201st waiting request is refused at once rather than queued without bound.
TEST_F(FetcherTest, TheWaitingQueueHoldsTwoHundred) {
    const std::string png = chat_test::PngBytes(2, 2);
    server.Route("GET", "/held", [&](const zumitest::TestRequest& r) {
        gate.Enter(r.target);
        return zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, png};
    });
    std::vector<std::shared_ptr<ImageMonitor>> monitors;
    for (int i = 0; i < 3; ++i) monitors.push_back(Picture(server.Url("/held?r=" + std::to_string(i)), "run"));
    ASSERT_TRUE(gate.WaitEntered(3));
    for (int i = 0; i < 200; ++i) monitors.push_back(Picture(server.Url("/held?w=" + std::to_string(i)), "wait"));
    ASSERT_TRUE(Eventually([&] { return fetcher->WaitingCount() == 200; }));
    monitors.push_back(Picture(server.Url("/held?w=extra"), "extra"));
    ASSERT_TRUE(events->WaitFor("extra:failed"));
    EXPECT_EQ(200u, fetcher->WaitingCount());
    // Dropping the waiting requests keeps the test short: their monitors cancel.
    for (size_t i = 3; i < monitors.size(); ++i) monitors[i]->Cancel();
    EXPECT_EQ(0u, fetcher->WaitingCount());
    gate.ReleaseAll();
    ASSERT_TRUE(events->WaitFor("run:image", 3));
}

TEST_F(FetcherTest, MonitorsOfOneUrlShareOneRequest) {
    RouteHeld("/shared", chat_test::PngBytes(5, 7));
    auto a = Picture(server.Url("/shared"), "a");
    auto b = Picture(server.Url("/shared"), "b");  // possibly before the first is running
    ASSERT_TRUE(gate.WaitEntered(1));
    auto c = Picture(server.Url("/shared"), "c");  // certainly while it runs
    ASSERT_TRUE(Eventually([&] { return c.use_count() > 1; }));
    gate.ReleaseAll();
    ASSERT_TRUE(events->WaitFor("", 3));
    EXPECT_EQ(1u, events->Count("a:image:5x7"));
    EXPECT_EQ(1u, events->Count("b:image:5x7"));
    EXPECT_EQ(1u, events->Count("c:image:5x7"));
    EXPECT_EQ(1u, RequestsFor("/shared"));
}

TEST_F(FetcherTest, CancellingDropsAWaitingRequestAndSilencesARunningOne) {
    const std::string png = chat_test::PngBytes(3, 3);
    for (const char* p : {"/r1", "/r2", "/r3", "/w"}) RouteHeld(p, png);
    auto r1 = Picture(server.Url("/r1"), "r1");
    auto r2 = Picture(server.Url("/r2"), "r2");
    auto r3 = Picture(server.Url("/r3"), "r3");
    ASSERT_TRUE(gate.WaitEntered(3));
    auto w = Picture(server.Url("/w"), "w");
    ASSERT_TRUE(Eventually([&] { return fetcher->WaitingCount() == 1; }));
    w->Cancel();
    EXPECT_EQ(0u, fetcher->WaitingCount());
    r1->Cancel();
    gate.ReleaseAll();
    ASSERT_TRUE(events->WaitFor("r2:image"));
    ASSERT_TRUE(events->WaitFor("r3:image"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(0u, events->Count("r1:"));
    EXPECT_EQ(0u, events->Count("w:"));
    EXPECT_EQ(0u, RequestsFor("/w"));
    // The silenced download still finished and filled the cache.
    EXPECT_TRUE(std::filesystem::exists(ImagesFolder() + "/" + CacheName(server.Url("/r1")) + ".png"));
}

// The session's password goes to the asset store's origin over https, and nowhere else.
TEST_F(FetcherTest, CredentialsGoOnlyToTheAssetStore) {
    zumitest::HttpsTestServer plain(zumitest::HttpsTestServer::Options{false, {}});
    const std::string png = chat_test::PngBytes(2, 2);
    for (auto* s : {&server, &plain})
        for (const char* p : {"/v1/assets/a1", "/other/a2", "/landing"})
            s->Route("GET", p, zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, png});
    server.Route("GET", "/v1/assets/moved", zumitest::HttpsTestServer::Redirect(302, server.LocalhostUrl("/landing")));
    const std::string basic = "Basic YWxpY2U6YWxpY2Vwdw==";  // alice:alicepw
    struct Row {
        std::string url;
        zumitest::HttpsTestServer* at;
        std::string path;
        std::string authorization;
    } rows[] = {
        {server.Url("/v1/assets/a1"), &server, "/v1/assets/a1", basic},
        {server.Url("/other/a2"), &server, "/other/a2", basic},  // same origin, other path
        {server.LocalhostUrl("/v1/assets/a1"), &server, "/v1/assets/a1", ""},
        {plain.Url("/v1/assets/a1"), &plain, "/v1/assets/a1", ""},
        {server.Url("/v1/assets/moved"), &server, "/landing", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        server.ClearRequests();
        plain.ClearRequests();
        auto m = Picture(row.url, row.url);
        ASSERT_TRUE(events->WaitFor(row.url + ":image"));
        const auto requests = row.at->Requests();
        const auto it = std::find_if(requests.begin(), requests.end(),
                                     [&](const zumitest::TestRequest& r) { return r.Path() == row.path; });
        ASSERT_NE(requests.end(), it);
        EXPECT_EQ(row.authorization, it->Header("Authorization"));
    }
}

// A peer's file name decides nothing but a harmless name inside Downloads.
TEST_F(FetcherTest, DownloadedFilesLandInsideDownloadsUnderSafeNames) {
    server.Route("GET", "/f", zumitest::TestResponse{200, {{"Content-Type", "text/plain"}}, "content"});
    std::ofstream(downloads + "/a.txt.download") << "someone else's";
    std::ofstream(downloads + "/b.txt") << "kept";
    const std::string longName = std::string(300, 'n') + ".pdf";
    const std::pair<std::string, std::string> rows[] = {
        {"../../.config/autostart/x.desktop", "x.desktop"},
        {"..", "download"},
        {"", "download (1)"},
        {"/etc/passwd", "passwd"},
        {"\xE2\x80\xAEtxt.exe", "txt.exe"},
        {"a.txt", "a (1).txt"},
        {"b.txt", "b (1).txt"},
        {longName, std::string(242, 'n') + ".pdf"},
    };
    int i = 0;
    for (const auto& [name, expected] : rows) {
        SCOPED_TRACE(name);
        const std::string tag = "f" + std::to_string(i);
        auto m = File(server.Url("/f?i=" + std::to_string(i++)), name, tag);
        ASSERT_TRUE(events->WaitFor(tag + ":"));
        EXPECT_EQ(tag + ":file:" + downloads + "/" + expected, events->All().back());
        EXPECT_EQ("content", zumi_test::ReadFile(downloads + "/" + expected));
    }
    EXPECT_EQ("someone else's", zumi_test::ReadFile(downloads + "/a.txt.download"));
    EXPECT_EQ("kept", zumi_test::ReadFile(downloads + "/b.txt"));
    EXPECT_FALSE(std::filesystem::exists(root.path() + "/config/autostart"));
    for (const std::string& f : FilesIn(downloads))
        EXPECT_TRUE(f == "a.txt.download" || f.find(".download") == std::string::npos) << f;
}

TEST_F(FetcherTest, TwoDownloadsOfOneNameNeverShareAFile) {
    RouteHeld("/one", "first", "text/plain");
    RouteHeld("/two", "second", "text/plain");
    auto a = File(server.Url("/one"), "same.txt", "a");
    auto b = File(server.Url("/two"), "same.txt", "b");
    ASSERT_TRUE(gate.WaitEntered(2));
    // Both names are held while the transfers run.
    EXPECT_EQ((std::vector<std::string>{"same (1).txt.download", "same.txt.download"}), FilesIn(downloads));
    gate.ReleaseAll();
    ASSERT_TRUE(events->WaitFor("a:file"));
    ASSERT_TRUE(events->WaitFor("b:file"));
    EXPECT_EQ((std::vector<std::string>{"same (1).txt", "same.txt"}), FilesIn(downloads));
    const std::string one = zumi_test::ReadFile(downloads + "/same.txt");
    const std::string two = zumi_test::ReadFile(downloads + "/same (1).txt");
    EXPECT_TRUE((one == "first" && two == "second") || (one == "second" && two == "first"));
}

// A file the caller names and that is already there is answered without a download.
TEST_F(FetcherTest, AnExistingTargetIsAnsweredFromDisk) {
    const std::string target = downloads + "/mine.bin";
    std::ofstream(target) << "here";
    auto m = std::make_shared<FileMonitor>(fetcher, server.Url("/x"), events, "t");
    fetcher->Fetch(server.Url("/x"), "mine.bin", kChatContentFile, m, target);
    ASSERT_TRUE(events->WaitFor("t:"));
    EXPECT_EQ("t:file:" + target, events->All()[0]);
    EXPECT_TRUE(server.Requests().empty());
}

// Replies beyond their cap fail while they stream, and leave nothing behind.
TEST_F(FetcherTest, OversizedRepliesFailWithNothingOnDisk) {
    auto options = FetcherOptions();
    options.pictureMaxBytes = 2000;
    options.fileMaxBytes = 1000;
    fetcher = std::make_shared<CChatContentFetcher>(options);
    QImage noise(64, 64, QImage::Format_RGB32);
    std::mt19937 random(7);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) noise.setPixel(x, y, random() & 0xFFFFFF);
    const std::string bigPng = chat_test::EncodeImage(noise, "png").toStdString();
    ASSERT_GT(bigPng.size(), 2000u);
    server.Route("GET", "/big.png", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, bigPng});
    server.Route("GET", "/big.bin", zumitest::TestResponse{200, {}, std::string(1001, 'x')});
    server.Route("GET", "/fits.bin", zumitest::TestResponse{200, {}, std::string(1000, 'x')});

    auto p = Picture(server.Url("/big.png"), "p");
    auto f = File(server.Url("/big.bin"), "big.bin", "f");
    ASSERT_TRUE(events->WaitFor("p:"));
    ASSERT_TRUE(events->WaitFor("f:"));
    EXPECT_EQ(1u, events->Count("p:failed"));
    EXPECT_EQ(1u, events->Count("f:failed"));
    EXPECT_TRUE(FilesIn(ImagesFolder()).empty());
    EXPECT_TRUE(FilesIn(downloads).empty());

    auto ok = File(server.Url("/fits.bin"), "fits.bin", "ok");
    ASSERT_TRUE(events->WaitFor("ok:"));
    EXPECT_EQ("ok:file:" + downloads + "/fits.bin", events->All().back());
}

// The cache file's extension says what the bytes are, not what the server called them;
// bytes that are no picture the chat takes are neither shown nor kept.
TEST_F(FetcherTest, CacheExtensionsComeFromTheDecodedFormat) {
    const QByteArray bmp = [] {
        QImage i(3, 2, QImage::Format_RGB32);
        i.fill(Qt::blue);
        return chat_test::EncodeImage(i, "bmp");
    }();
    server.Route("GET", "/png-called-gif",
                 zumitest::TestResponse{200, {{"Content-Type", "image/gif"}}, chat_test::PngBytes(6, 2)});
    server.Route("GET", "/bmp-untyped", zumitest::TestResponse{200, {}, bmp.toStdString()});
    server.Route("GET", "/svg", zumitest::TestResponse{200, {{"Content-Type", "image/png"}},
                                                       "<svg xmlns='http://www.w3.org/2000/svg' width='2' height='2'/>"});
    auto a = Picture(server.Url("/png-called-gif"), "a");
    auto b = Picture(server.Url("/bmp-untyped"), "b");
    auto c = Picture(server.Url("/svg"), "c");
    ASSERT_TRUE(events->WaitFor("a:image:6x2"));
    ASSERT_TRUE(events->WaitFor("b:image:3x2"));
    ASSERT_TRUE(events->WaitFor("c:failed"));
    ASSERT_TRUE(Idle());
    const std::vector<std::string> files = FilesIn(ImagesFolder());
    EXPECT_EQ((std::set<std::string>{CacheName(server.Url("/bmp-untyped")) + ".bmp",
                                     CacheName(server.Url("/png-called-gif")) + ".png"}),
              std::set<std::string>(files.begin(), files.end()));
    // The next request is answered from the cache.
    server.ClearRequests();
    auto again = Picture(server.Url("/png-called-gif"), "again");
    ASSERT_TRUE(events->WaitFor("again:image:6x2"));
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(FetcherTest, WithoutHistoryPicturesAreShownButNotKept) {
    ZumiRuntimeSettings::Instance().disableHistory = true;
    server.Route("GET", "/p", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, chat_test::PngBytes(2, 2)});
    auto m = Picture(server.Url("/p"), "m");
    ASSERT_TRUE(events->WaitFor("m:image:2x2"));
    EXPECT_TRUE(FilesIn(ImagesFolder()).empty());
    ZumiRuntimeSettings::Instance().disableHistory = false;
}

// A monitor may cancel itself from its own progress callback: no deadlock, no later call,
// and the other monitors of the transfer still get their answer.
TEST_F(FetcherTest, AMonitorCancelsFromItsProgressCallback) {
    const std::string png = chat_test::PngBytes(300, 300);
    server.Route("GET", "/c", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, png});
    auto quitter = std::make_shared<ImageMonitor>(fetcher, server.Url("/c"), events, "quitter");
    std::atomic<int> progressCalls{0};
    quitter->onProgress = [&](ImageMonitor& self) {
        if (progressCalls++ == 0) self.Cancel();
    };
    auto stayer = std::make_shared<ImageMonitor>(fetcher, server.Url("/c"), events, "stayer");
    fetcher->Fetch(server.Url("/c"), "", kChatContentPicture, quitter, "");
    fetcher->Fetch(server.Url("/c"), "", kChatContentPicture, stayer, "");
    ASSERT_TRUE(events->WaitFor("stayer:image:300x300"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(0u, events->Count("quitter:"));
}

// Downloads asked for in the first two seconds after the first one start two seconds late;
// later ones at once. The clock is virtual.
TEST_F(FetcherTest, EarlyDownloadsStartTwoSecondsLate) {
    DelayedStartsOnAVirtualClock();
    for (const char* p : {"/d1", "/d2", "/d3"})
        server.Route("GET", p, zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, chat_test::PngBytes(2, 2)});

    auto d1 = Picture(server.Url("/d1"), "d1");
    ASSERT_TRUE(Eventually([&] { return fetcher->ActiveCount() == 1; }));
    offsetMs = 1999;
    auto d2 = Picture(server.Url("/d2"), "d2");
    ASSERT_TRUE(Eventually([&] { return fetcher->ActiveCount() == 2; }));
    offsetMs = 2000;
    ASSERT_TRUE(events->WaitFor("d1:image"));
    EXPECT_EQ(0u, RequestsFor("/d2"));  // due at 3999
    offsetMs = 3999;
    ASSERT_TRUE(events->WaitFor("d2:image"));
    auto d3 = Picture(server.Url("/d3"), "d3");  // two seconds after the first: no delay
    ASSERT_TRUE(events->WaitFor("d3:image"));
    ASSERT_TRUE(Idle());
}

// Bubbles let go of their monitors while downloads run; the transfers end on their own.
TEST_F(FetcherTest, MonitorsReleasedWhileTransfersRun) {
    const std::string png = chat_test::PngBytes(20, 20);
    for (int i = 0; i < 8; ++i) RouteHeld("/rel" + std::to_string(i), png);
    std::vector<std::shared_ptr<ImageMonitor>> monitors;
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(gate.WaitEntered(std::min(i, 3)));  // the first three run, in order
        monitors.push_back(Picture(server.Url("/rel" + std::to_string(i)), "rel" + std::to_string(i)));
    }
    ASSERT_TRUE(gate.WaitEntered(3));
    ASSERT_TRUE(Eventually([&] { return fetcher->WaitingCount() == 5; }));
    for (size_t i = 1; i < monitors.size(); i += 2) monitors[i]->Cancel();
    monitors.clear();
    gate.ReleaseAll();
    for (int i : {0, 2, 4, 6}) ASSERT_TRUE(events->WaitFor("rel" + std::to_string(i) + ":image:20x20"));
    ASSERT_TRUE(Idle());
    EXPECT_EQ(4u, events->All().size());
    for (int i : {3, 5, 7}) EXPECT_EQ(0u, RequestsFor("/rel" + std::to_string(i)));
}

// At exit the fetcher stops before curl goes: every download that is waiting, running or only
// just asked for ends as failed, none still runs when Stop returns, and later requests fail at
// once without reaching the server.
TEST_F(FetcherTest, StopEndsEveryDownloadAndRefusesLaterOnes) {
    const std::string png = chat_test::PngBytes(3, 3);
    for (const char* p : {"/s1", "/s2", "/s3", "/s4", "/s5", "/late"}) RouteHeld(p, png);
    std::vector<std::shared_ptr<ImageMonitor>> monitors;
    for (const char* p : {"/s1", "/s2", "/s3"}) monitors.push_back(Picture(server.Url(p), "run"));
    ASSERT_TRUE(gate.WaitEntered(3));
    auto file = std::make_shared<FileMonitor>(fetcher, server.Url("/s4"), events, "wait");
    fetcher->Fetch(server.Url("/s4"), "s4.bin", kChatContentFile, file, "");
    ASSERT_TRUE(Eventually([&] { return fetcher->WaitingCount() == 1; }));
    monitors.push_back(Picture(server.Url("/s5"), "just"));  // its cache step may run after the stop
    fetcher->Stop();
    EXPECT_EQ(0u, fetcher->ActiveCount());
    EXPECT_EQ(0u, fetcher->WaitingCount());
    EXPECT_EQ(1u, events->Count("wait:failed"));
    EXPECT_EQ(3u, events->Count("run:failed"));
    ASSERT_TRUE(events->WaitFor("just:failed"));
    monitors.push_back(Picture(server.Url("/late"), "late"));
    EXPECT_EQ(1u, events->Count("late:failed"));  // in Fetch itself
    // A running download stays stopped when its held answer comes after all.
    gate.ReleaseAll();
    fetcher->Stop();
    EXPECT_EQ(6u, events->All().size());
    for (const char* p : {"/s4", "/s5", "/late"}) EXPECT_EQ(0u, RequestsFor(p)) << p;
    EXPECT_TRUE(FilesIn(downloads).empty());
}

// A download whose start is delayed (the first seconds of the process) is answered by the stop
// and its task, when it comes due, asks nothing of the network. The clock is virtual.
TEST_F(FetcherTest, StopAnswersADelayedDownloadThatThenNeverStarts) {
    DelayedStartsOnAVirtualClock();
    server.Route("GET", "/d", zumitest::TestResponse{200, {{"Content-Type", "image/png"}}, chat_test::PngBytes(2, 2)});
    auto d = Picture(server.Url("/d"), "d");
    ASSERT_TRUE(Eventually([&] { return fetcher->ActiveCount() == 1; }));
    fetcher->Stop();
    EXPECT_EQ(1u, events->Count("d:failed"));
    EXPECT_EQ(0u, fetcher->ActiveCount());
    offsetMs = 5000;
    // The due task held the fetcher; it has run once it lets go.
    ASSERT_TRUE(Eventually([&] { return fetcher.use_count() == 1; }));
    EXPECT_EQ(0u, RequestsFor("/d"));
    EXPECT_EQ(1u, events->All().size());
}

}  // namespace
