#pragma once
// Local previews of a camera feed without a call: one preview per feed, shown in any number
// of windows (settings pages, the set-up wizard). A preview consumes its feed exactly while
// it has a window. Each window keeps its own background setting (a blur level or an image);
// windows with the same setting share one filter entry, so a frame is filtered once per
// setting however many windows show it.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "MediaService/Inputs/zumiMediaInput.h"
#include "MediaService/zumiMediaNode.h"
#include "Tools/Service/ZumiService.h"

class ZumiVideoPreview : public ZumiMediaSinkInterface<ZumiVideoSample>,
                         public std::enable_shared_from_this<ZumiVideoPreview> {
public:
    // Draws a frame in a preview window (the UI bridge's call in the program).
    using Drawer = std::function<void(int window, const ZumiVideoSample& frame)>;
    // Makes the background filter of a blur level or an image; empty: frames go unfiltered.
    using FilterFactory = std::function<std::shared_ptr<ZumiVideoFilter>(float blur, const std::string& image)>;

    explicit ZumiVideoPreview(uint8_t feedId) : feedId_(feedId) {}

    // True when the window is the preview's first (the caller then attaches it to the feed).
    bool AddWindow(int window);
    // The last window leaving detaches the preview from the feed.
    void RemoveWindow(int window);
    void SetBlur(int window, float level);
    void SetBackgroundImage(int window, const std::string& path);
    size_t WindowCount();
    // Filter entries in use: blur levels and images.
    size_t FilterCount();

    static void SetDrawer(Drawer drawer);
    static void SetFilterFactory(FilterFactory factory);

    void OnSample(ZumiMediaSourceInterface<ZumiVideoSample>* source, ZumiVideoSample& sample) override;
    // The camera's start, stop and failure: the open audio and video set-up windows hear that
    // the main camera delivers or why it failed, and every preview window gets the camera's
    // status text.
    void InputStartHandler(ZumiMediaSourceInterface<ZumiVideoSample>* source) override;
    void InputStopHandler(ZumiMediaSourceInterface<ZumiVideoSample>* source) override;
    void InputErrorHandler(ZumiMediaSourceInterface<ZumiVideoSample>* source) override;

private:
    void ShowCameraStatus(ZumiMediaSourceInterface<ZumiVideoSample>* source);

    struct WindowSettings {
        float blur = 0;
        std::string image;
    };
    struct FilterEntry {
        std::unordered_set<int> windows;
        std::shared_ptr<ZumiVideoFilter> filter;
    };
    void ClearBlur(int window);
    void ClearImage(int window);
    void Draw(const std::unordered_set<int>& windows, const ZumiVideoSample& frame);

    std::recursive_mutex lock_;
    uint8_t feedId_;
    std::unordered_map<int, WindowSettings> windows_;
    std::unordered_map<std::string, FilterEntry> imageFilters_;
    std::unordered_map<float, FilterEntry> blurFilters_;
};

class ZumiVideoPreviewService : public ZumiService<ZumiVideoPreviewService> {
public:
    // Shows the feed in the window; the first window attaches the feed's preview.
    void StartPreview(uint8_t feedId, int window, bool applyVirtualBackground);
    void StopPreview(uint8_t feedId, int window);
    std::shared_ptr<ZumiVideoPreview> Preview(uint8_t feedId);

private:
    std::recursive_mutex lock_;
    std::map<uint8_t, std::shared_ptr<ZumiVideoPreview>> previews_;
};
