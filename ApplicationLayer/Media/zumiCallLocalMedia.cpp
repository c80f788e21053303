#include "ApplicationLayer/Media/zumiCallLocalMedia.h"

#include <memory>
#include <mutex>

#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiVideoFeed.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettingsLookup.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/dispatch/dispatch.h"

namespace {

// The own main camera's picture in the local window: mirrored unless the user chose "Do not
// mirror local video", as most people expect to see themselves.
struct CallSelfView {
    std::mutex lock;
    std::shared_ptr<ZumiVideoRenderer> renderer;
};

// Never destroyed: the renderer is a sink of the camera service, which a process ending
// through exit() during a call stops only after the static objects made after it are gone.
CallSelfView& SelfView() {
    static CallSelfView* view = new CallSelfView();
    return *view;
}

void CallLocalMediaPost(const char* name, std::function<void()> work) {
    auto& queue = zmt::dispatch::global_sequential_queue();
    if (!queue) return;
    zmt::dispatch::mouth(*queue, name).submit(std::move(work));
}

}  // namespace

void ZumiStartCallLocalMedia() {
    CallLocalMediaPost("ZumiStartCallLocalMedia", [] {
        if (auto manager = ZumiMediaManager::Instance()) manager->CreateVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
        const UID self = UID::myself();
        if (self.IsNull()) return;
        std::shared_ptr<ZumiVideoRenderer> renderer;
        {
            std::lock_guard<std::mutex> g(SelfView().lock);
            if (SelfView().renderer) return;
            renderer = std::make_shared<ZumiVideoRenderer>(true, 0, kFeedTypeMainCamera, self, IsVideoDeviceMirrored(0),
                                                           std::weak_ptr<FeedVideoActivity>());
            SelfView().renderer = renderer;
        }
        // Blocks until the UI made the window: this queue, never the UI thread.
        if (auto windows = ZumiVideoWindowService::Instance()) {
            const int window = windows->CreateVideoWindow(self, self.account_name(), 0, kFeedTypeMainCamera, -1, -1);
            if (window >= 0) zumiVideoUI::ShowVideoWindow(window, false);
        }
        if (auto feeds = ZumiVideoFeedService::Instance()) feeds->AddSink(0, renderer.get());
        zumiLog("Call local media: camera feeds and the local window started", 2);
    });
}

void ZumiStopCallLocalMedia() {
    CallLocalMediaPost("ZumiStopCallLocalMedia", [] {
        std::shared_ptr<ZumiVideoRenderer> renderer;
        {
            std::lock_guard<std::mutex> g(SelfView().lock);
            renderer.swap(SelfView().renderer);
        }
        if (renderer)
            if (auto feeds = ZumiVideoFeedService::Instance()) feeds->RemoveSink(0, renderer.get());
        if (auto windows = ZumiVideoWindowService::Instance()) windows->CloseVideoWindow(UID::myself(), 0);
        if (auto manager = ZumiMediaManager::Instance()) manager->RemoveVideoSendFeeds(ZumiMediaManager::PURPOSE_MEETING);
        zumiLog("Call local media: camera feeds and the local window stopped", 2);
    });
}
