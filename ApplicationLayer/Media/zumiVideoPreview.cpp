/*
 * Fans one camera feed out to preview windows, each shown plain, blurred or over an image. The
 * service keeps one preview per feed and attaches it as a sink when its first window arrives; the
 * preview detaches itself when the last one leaves. Each sample is copied and filtered once per
 * setting in use, then drawn in the windows sharing that setting, and the plain windows get the
 * sample itself. The drawer and the filter factory are process-wide hooks under a lock of their
 * own, copied out before they are called.
 */
#include "ApplicationLayer/Media/zumiVideoPreview.h"

#include <vector>

#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "MediaService/Inputs/zumiCameraInput.h"
#include "MediaService/zumiCameraSelectionService.h"
#include "UIAbstraction/zumiUIVideoWindows.h"

namespace {

std::mutex& PreviewHooksLock() {
    static std::mutex lock;
    return lock;
}
ZumiVideoPreview::Drawer& PreviewDrawer() {
    static ZumiVideoPreview::Drawer drawer;
    return drawer;
}
ZumiVideoPreview::FilterFactory& PreviewFilterFactory() {
    static ZumiVideoPreview::FilterFactory factory;
    return factory;
}

// Returns a copy, so the factory runs after the hooks lock is released and a slow filter start
// does not block the setters.
ZumiVideoPreview::FilterFactory CurrentFilterFactory() {
    std::lock_guard<std::mutex> g(PreviewHooksLock());
    return PreviewFilterFactory();
}

// Takes the window out of a shared filter entry and drops the entry with its last window. With
// windows 3 and 5 on one blur level, 3 leaving keeps the entry, and 5 leaving then erases it
// together with its hold on the filter.
template <class Map, class Key>
void LeaveEntry(Map& map, const Key& key, int window) {
    auto it = map.find(key);
    if (it == map.end()) return;
    it->second.windows.erase(window);
    if (it->second.windows.empty()) map.erase(it);
}

}  // namespace

void ZumiVideoPreview::SetDrawer(Drawer drawer) {
    std::lock_guard<std::mutex> g(PreviewHooksLock());
    PreviewDrawer() = std::move(drawer);
}

void ZumiVideoPreview::SetFilterFactory(FilterFactory factory) {
    std::lock_guard<std::mutex> g(PreviewHooksLock());
    PreviewFilterFactory() = std::move(factory);
}

// A window that is already known keeps its settings, since try_emplace does not overwrite them.
bool ZumiVideoPreview::AddWindow(int window) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const bool first = windows_.empty();
    windows_.try_emplace(window);
    return first;
}

void ZumiVideoPreview::RemoveWindow(int window) {
    bool detach = false;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (!windows_.count(window)) return;
        // The filter entries are found through the window's settings, so they are left before the
        // settings are erased. Otherwise an entry would keep a window that is gone and go on being
        // filtered.
        ClearImage(window);
        ClearBlur(window);
        windows_.erase(window);
        detach = windows_.empty();
    }
    // Done after lock_ is released, so a sample waiting for it in OnSample can go on while the
    // sink is being removed.
    if (detach)
        if (auto feeds = ZumiVideoFeedService::Instance()) feeds->RemoveSink(feedId_, this);
}

// Callers hold lock_. Level 0 stands for no blur and has no entry to leave.
void ZumiVideoPreview::ClearBlur(int window) {
    auto it = windows_.find(window);
    if (it == windows_.end() || it->second.blur == 0) return;
    LeaveEntry(blurFilters_, it->second.blur, window);
    it->second.blur = 0;
}

void ZumiVideoPreview::ClearImage(int window) {
    auto it = windows_.find(window);
    if (it == windows_.end() || it->second.image.empty()) return;
    LeaveEntry(imageFilters_, it->second.image, window);
    it->second.image.clear();
}

void ZumiVideoPreview::SetBlur(int window, float level) {
    const FilterFactory factory = CurrentFilterFactory();
    std::lock_guard<std::recursive_mutex> g(lock_);
    // A window has a blur or an image, not both: setting one clears the other, even when the new
    // level is 0.
    ClearImage(window);
    // A setting that comes after its window left (the settings page posts its choices) makes
    // no window: one would keep the preview from attaching the feed for the next window.
    auto known = windows_.find(window);
    if (known == windows_.end()) return;
    WindowSettings& settings = known->second;
    if (settings.blur == level) return;
    // Going from level 0.5 to 0.8 leaves the entry of 0.5 and joins that of 0.8. Levels are shared
    // only when the floats are equal.
    if (settings.blur != 0) LeaveEntry(blurFilters_, settings.blur, window);
    settings.blur = level;
    if (level == 0) return;
    FilterEntry& entry = blurFilters_[level];
    // Only the first window of a level makes the filter. If there was no factory then, the entry
    // stays without one and a later window joining it tries again.
    if (!entry.filter && factory) entry.filter = factory(level, std::string());
    entry.windows.insert(window);
}

void ZumiVideoPreview::SetBackgroundImage(int window, const std::string& path) {
    const FilterFactory factory = CurrentFilterFactory();
    std::lock_guard<std::recursive_mutex> g(lock_);
    ClearBlur(window);
    // A setting that comes after its window left (the settings page posts its choices) makes
    // no window: one would keep the preview from attaching the feed for the next window.
    auto known = windows_.find(window);
    if (known == windows_.end()) return;
    WindowSettings& settings = known->second;
    if (settings.image == path) return;
    if (!settings.image.empty()) LeaveEntry(imageFilters_, settings.image, window);
    settings.image = path;
    // An empty path makes the window plain: its blur and its former image entry are already gone
    // here.
    if (path.empty()) return;
    FilterEntry& entry = imageFilters_[path];
    if (!entry.filter && factory) entry.filter = factory(0, path);
    entry.windows.insert(window);
}

size_t ZumiVideoPreview::WindowCount() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return windows_.size();
}

size_t ZumiVideoPreview::FilterCount() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return imageFilters_.size() + blurFilters_.size();
}

void ZumiVideoPreview::Draw(const std::unordered_set<int>& windows, const ZumiVideoSample& frame) {
    Drawer drawer;
    {
        std::lock_guard<std::mutex> h(PreviewHooksLock());
        drawer = PreviewDrawer();
    }
    if (!drawer) return;
    for (int window : windows) {
        // The lock is held through the drawer's call, so once RemoveWindow has returned no frame
        // is drawn in that window. It is taken anew for each window, which lets settings change
        // between two of them.
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (windows_.count(window)) drawer(window, frame);
    }
}

void ZumiVideoPreview::OnSample(ZumiMediaSourceInterface<ZumiVideoSample>*, ZumiVideoSample& sample) {
    std::vector<FilterEntry> entries;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        if (windows_.empty()) return;
        // The copied entries share ownership of their filters, so a filter stays alive while it
        // works without the lock, even if its last window leaves meanwhile.
        for (const auto& [path, entry] : imageFilters_) entries.push_back(entry);
        for (const auto& [level, entry] : blurFilters_) entries.push_back(entry);
    }
    for (FilterEntry& entry : entries) {
        // Each filter works on a frame of its own: the plain windows get the frame as received.
        ZumiVideoSample copy(sample);
        ZumiVideoSample* frame = &copy;
        // A result of 1 means these windows get nothing for this sample. An entry without a filter
        // draws its copy unchanged.
        if (entry.filter && entry.filter->Process(frame) == 1) continue;
        Draw(entry.windows, *frame);
    }
    std::unordered_set<int> plain;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        for (const auto& [window, settings] : windows_)
            if (settings.blur == 0 && settings.image.empty()) plain.insert(window);
    }
    Draw(plain, sample);
}

void ZumiVideoPreviewService::StartPreview(uint8_t feedId, int window, bool applyVirtualBackground) {
    float blur = 0;
    std::string image;
    // The stored background is read before the service's lock is taken.
    if (applyVirtualBackground) {
        blur = GetVirtualBackgroundBlurLevel(feedId);
        image = GetVirtualBackgroundFile(feedId);
    }
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto& preview = previews_[feedId];
    if (!preview) preview = std::make_shared<ZumiVideoPreview>(feedId);
    if (preview->AddWindow(window))
        if (auto feeds = ZumiVideoFeedService::Instance()) feeds->AddSink(feedId, preview.get());
    if (!applyVirtualBackground) return;
    if (blur != 0.0f) preview->SetBlur(window, blur);
    // With both a level and a file stored, the image wins, because setting it clears the blur set
    // just before.
    if (!image.empty()) preview->SetBackgroundImage(window, image);
}

// The preview stays in the map without windows. The next StartPreview finds it, sees its window as
// the first again and attaches it anew.
void ZumiVideoPreviewService::StopPreview(uint8_t feedId, int window) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = previews_.find(feedId);
    if (it != previews_.end()) it->second->RemoveWindow(window);
}

std::shared_ptr<ZumiVideoPreview> ZumiVideoPreviewService::Preview(uint8_t feedId) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = previews_.find(feedId);
    return it == previews_.end() ? nullptr : it->second;
}

// --- the camera's state ---------------------------------------------------------------------

void ZumiVideoPreview::InputStartHandler(ZumiMediaSourceInterface<ZumiVideoSample>* source) {
    // The selection service hears about feed 0 only; the status text goes out for the other feeds
    // too.
    if (feedId_ == 0)
        if (auto selection = ZumiCameraSelectionService::Instance()) selection->OnReceiveFrame();
    ShowCameraStatus(source);
}

void ZumiVideoPreview::InputStopHandler(ZumiMediaSourceInterface<ZumiVideoSample>* source) { ShowCameraStatus(source); }

void ZumiVideoPreview::InputErrorHandler(ZumiMediaSourceInterface<ZumiVideoSample>* source) {
    auto* camera = dynamic_cast<ZumiCameraInput*>(source);
    if (feedId_ == 0 && camera)
        if (auto selection = ZumiCameraSelectionService::Instance())
            selection->OnChangeFailed(CameraErrorText(camera->GetLastError()));
    ShowCameraStatus(source);
}

void ZumiVideoPreview::ShowCameraStatus(ZumiMediaSourceInterface<ZumiVideoSample>* source) {
    // Only a camera has a status to tell (a shared screen has none).
    auto* camera = dynamic_cast<ZumiCameraInput*>(source);
    if (!camera) return;
    const std::string text = CameraErrorText(camera->GetLastError());
    std::vector<int> windows;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        for (const auto& [window, settings] : windows_) windows.push_back(window);
    }
    // The calls post to the UI: none is made under the lock.
    for (int window : windows) zumiUI::ShowCameraStatus(window, text, 0, false);
}
