#pragma once
// An offscreen stand-in for the UI's video windows: it hands out window ids, records every
// call and keeps a checksum of each drawn frame's luma, so tests see what reached a window.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "MediaService/zumiVideoSample.h"

namespace zumi_test {

// FNV-1a over the visible luma rows of an I420 sample (or the BGR rows of an RGB24 one).
inline uint64_t LumaChecksum(const uint8_t* data, int stride, int width, int height) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            h ^= data[static_cast<ptrdiff_t>(y) * stride + x];
            h *= 1099511628211ull;
        }
    return h;
}

class RecordingVideoWindows : public IZumiVideoWindowUI {
public:
    struct Window {
        UID uid;
        unsigned char feedId = 0;
        FeedType_t feedType = kFeedTypeMainCamera;
        int width = 0, height = 0;
        bool pinned = false;
        bool host = false;  // the last host mark the window was given
        int hostCalls = 0;
        std::string title;
        bool closed = false;
        int sizeCalls = 0;
        std::vector<uint64_t> drawn;
        std::vector<bool> mirrored;  // each drawn frame's mirror flag
        // Each camera status shown: its text and whether it marks a problem.
        std::vector<std::pair<std::string, bool>> cameraStatus;
        std::vector<bool> feedMuted;  // each video mute mark the window was given
    };

    int CreateVideoWindow(const UID& uid, unsigned char feedId, int width, int height, FeedType_t feedType,
                          bool pinned) override {
        creating++;
        if (hold) hold();
        std::lock_guard<std::mutex> g(lock_);
        const int id = nextId_++;
        Window& w = windows_[id];
        w.uid = uid;
        w.feedId = feedId;
        w.feedType = feedType;
        w.width = width;
        w.height = height;
        w.pinned = pinned;
        cv_.notify_all();
        return id;
    }
    void SetWindowTitle(int handle, const std::string& title) override {
        std::lock_guard<std::mutex> g(lock_);
        if (windows_.count(handle)) windows_[handle].title = title;
        cv_.notify_all();
    }
    void CloseWindow(int handle) override {
        std::lock_guard<std::mutex> g(lock_);
        if (windows_.count(handle)) windows_[handle].closed = true;
        cv_.notify_all();
    }
    void ShowVideoWindow(int, bool) override {}
    void SetWindowHostStatus(int handle, bool host) override {
        std::lock_guard<std::mutex> g(lock_);
        windows_[handle].host = host;
        ++windows_[handle].hostCalls;
        cv_.notify_all();
    }
    void ShowCameraStatus(int handle, const std::string& text, bool problem) override {
        std::lock_guard<std::mutex> g(lock_);
        windows_[handle].cameraStatus.emplace_back(text, problem);
        cv_.notify_all();
    }
    void OnVideoFeedMuteChanged(int handle, bool muted) override {
        std::lock_guard<std::mutex> g(lock_);
        if (windows_.count(handle)) windows_[handle].feedMuted.push_back(muted);
        cv_.notify_all();
    }
    void SizeWindowFromVideo(int handle, FeedType_t, int, int) override {
        std::lock_guard<std::mutex> g(lock_);
        if (windows_.count(handle)) windows_[handle].sizeCalls++;
    }
    void DrawVideoSample(int handle, const ZumiVideoSample& sample, bool mirror) override {
        const ZumiVideoFormat* f = sample.VideoFormat();
        if (!f || sample.Planes.empty()) return;
        const uint64_t sum = LumaChecksum(sample.Planes[0].Data, sample.Planes[0].Stride, f->Width, f->Height);
        if (drawHook) drawHook();
        std::lock_guard<std::mutex> g(lock_);
        windows_[handle].drawn.push_back(sum);
        windows_[handle].mirrored.push_back(mirror);
        cv_.notify_all();
    }

    Window Get(int handle) {
        std::lock_guard<std::mutex> g(lock_);
        return windows_.count(handle) ? windows_[handle] : Window{};
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(lock_);
        return windows_.size();
    }
    // Waits (bounded) until the predicate over the windows holds.
    bool WaitFor(const std::function<bool(const std::map<int, Window>&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> g(lock_);
        return cv_.wait_for(g, limit, [&] { return done(windows_); });
    }

    std::atomic<int> creating{0};
    // Runs in CreateVideoWindow before the window is made (a slow UI thread).
    std::function<void()> hold;
    std::function<void()> drawHook;

private:
    std::mutex lock_;
    std::condition_variable cv_;
    int nextId_ = 0;
    std::map<int, Window> windows_;
};

}  // namespace zumi_test
