#pragma once
// A signed-in account with private cache and Downloads folders, the HTTPS test server as the
// asset store, recording monitors and a gate that holds answers until a test lets them go.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/Config/serverParameterTargets.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/URL/URL_GETer.h"
#include "Windows/Chat/ChatAssetStore.h"
#include "Windows/Chat/ChatContentFetcher.h"
#include "support/HttpsTestServer.h"
#include "support/TestFolders.h"
#include "support/WaitUntil.h"

namespace chat_test {

// What the monitors saw, in order, with a bounded wait for what a test expects.
class Events {
public:
    void Add(const std::string& event) {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back(event);
        changed_.notify_all();
    }
    std::vector<std::string> All() {
        std::lock_guard<std::mutex> g(lock_);
        return events_;
    }
    size_t Count(const std::string& prefix) {
        std::lock_guard<std::mutex> g(lock_);
        return static_cast<size_t>(std::count_if(events_.begin(), events_.end(),
                                                 [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }
    // Waits until n events begin with prefix; false when they do not come within the limit.
    bool WaitFor(const std::string& prefix, size_t n = 1) {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, std::chrono::seconds(60), [&] {
            return static_cast<size_t>(std::count_if(events_.begin(), events_.end(), [&](const std::string& e) {
                       return e.rfind(prefix, 0) == 0;
                   })) >= n;
        });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

class ImageMonitor : public CChatImageFetchMonitor {
public:
    ImageMonitor(const std::shared_ptr<CChatContentFetcher>& f, const std::string& url, std::shared_ptr<Events> e,
                 std::string tag)
        : CChatImageFetchMonitor(f, url), events(std::move(e)), tag(std::move(tag)) {}
    void OnProgress(int64_t total, int64_t received) override {
        CChatImageFetchMonitor::OnProgress(total, received);
        if (onProgress) onProgress(*this);
    }
    void OnFetchFailed() override { events->Add(tag + ":failed"); }
    void OnImageFetched(const QImage& image) override {
        events->Add(tag + ":image:" + std::to_string(image.width()) + "x" + std::to_string(image.height()));
    }
    std::shared_ptr<Events> events;
    std::string tag;
    std::function<void(ImageMonitor&)> onProgress;
};

class FileMonitor : public CChatFileFetchMonitor {
public:
    FileMonitor(const std::shared_ptr<CChatContentFetcher>& f, const std::string& url, std::shared_ptr<Events> e,
                std::string tag)
        : CChatFileFetchMonitor(f, url), events(std::move(e)), tag(std::move(tag)) {}
    void OnFetchFailed() override { events->Add(tag + ":failed"); }
    void OnFileFetched(const std::string& path) override { events->Add(tag + ":file:" + path); }
    std::shared_ptr<Events> events;
    std::string tag;
};

// Holds server answers per path until released; counts how many are held at once.
class Gate {
public:
    void Enter(const std::string& path) {
        std::unique_lock<std::mutex> l(lock_);
        order_.push_back(path);
        ++inside_;
        maxInside_ = std::max(maxInside_, inside_);
        changed_.notify_all();
        changed_.wait(l, [&] { return all_ || released_.count(path) > 0; });
        --inside_;
    }
    void Release(const std::string& path) {
        std::lock_guard<std::mutex> g(lock_);
        released_.insert(path);
        changed_.notify_all();
    }
    void ReleaseAll() {
        std::lock_guard<std::mutex> g(lock_);
        all_ = true;
        changed_.notify_all();
    }
    bool WaitEntered(size_t n) {
        std::unique_lock<std::mutex> l(lock_);
        return changed_.wait_for(l, std::chrono::seconds(60), [&] { return order_.size() >= n; });
    }
    std::vector<std::string> Order() {
        std::lock_guard<std::mutex> g(lock_);
        return order_;
    }
    int MaxInside() {
        std::lock_guard<std::mutex> g(lock_);
        return maxInside_;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> order_;
    std::set<std::string> released_;
    bool all_ = false;
    int inside_ = 0;
    int maxInside_ = 0;
};

inline QByteArray EncodeImage(const QImage& image, const char* format, int quality = -1) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0) writer.setQuality(quality);
    writer.write(image);
    return bytes;
}

inline std::string PngBytes(int w, int h) {
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::red);
    return EncodeImage(image, "png").toStdString();
}

// Transfers through the local HTTPS server are slow under the sanitizers on a busy machine.
template <class F>
bool Eventually(F&& condition) {
    return zumi_test::WaitUntil(condition, std::chrono::seconds(60), std::chrono::milliseconds(5));
}

class TransferFixture : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* n : {"http_proxy", "https_proxy", "HTTPS_PROXY", "HTTP_PROXY", "all_proxy", "ALL_PROXY",
                              "no_proxy"})
            env.Set(n, std::nullopt);
        env.Set("HOME", root.path());
        env.Set("XDG_CACHE_HOME", root.path() + "/cache");
        env.Set("XDG_CONFIG_HOME", root.path() + "/config");
        std::filesystem::create_directories(downloads);
        ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
        rs.signedInAccount = "alice";
        rs.SetWebApiPassword("alicepw");
        rs.disableHistory = false;
        ChatAssetStore::EnsureRegistered();
        ServerParameters::Deliver("Chat.assetsURL", server.Url("/v1/assets"));
    }
    void TearDown() override {
        gate.ReleaseAll();
        ZumiRuntimeSettings::Instance().SetWebApiPassword("");
        ZumiRuntimeSettings::Instance().signedInAccount = "";
    }
    CChatContentFetcher::Options FetcherOptions() {
        CChatContentFetcher::Options o;
        o.startDelay = std::chrono::milliseconds(0);
        o.downloadsFolder = downloads;
        const std::string ca = server.CaFile();
        o.prepareGetter = [ca](zmt::URL_GETer& g) { curl_easy_setopt(g.handle, CURLOPT_CAINFO, ca.c_str()); };
        return o;
    }
    // Routes GET path to answer body after the gate lets it through.
    void RouteHeld(const std::string& path, const std::string& body, const std::string& type = "image/png") {
        server.Route("GET", path, [this, body, type](const zumitest::TestRequest& r) {
            gate.Enter(r.Path());
            return zumitest::TestResponse{200, {{"Content-Type", type}}, body};
        });
    }
    std::vector<std::string> FilesIn(const std::string& folder) {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string ImagesFolder() { return root.path() + "/cache/zumi/alice/images"; }

    zumi_test::TempFolder root{"zumi-chat-transfer"};
    zumi_test::EnvScope env;
    std::string downloads = root.path() + "/Downloads";
    Gate gate;  // outlives the server, whose sessions may wait in it
    zumitest::HttpsTestServer server;
    std::shared_ptr<Events> events = std::make_shared<Events>();
};

}  // namespace chat_test
