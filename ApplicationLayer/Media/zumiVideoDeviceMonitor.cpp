#include "ApplicationLayer/Media/zumiVideoDeviceMonitor.h"

#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "Platform/V4L2.h"
#include "Platform/VideoDeviceWatcher.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace {
// The watcher owns its source; a seam's source stays the test's too.
class SharedSource final : public zplat::UeventSource {
public:
    explicit SharedSource(std::shared_ptr<zplat::UeventSource> s) : s_(std::move(s)) {}
    int Fd() const override { return s_->Fd(); }
    bool Read(zplat::UeventDatagram& out) override { return s_->Read(out); }

private:
    std::shared_ptr<zplat::UeventSource> s_;
};
}  // namespace

CVideoDeviceMonitorChangeService::CVideoDeviceMonitorChangeService()
    : CVideoDeviceMonitorChangeService(VideoDeviceMonitorSeams{}) {}

CVideoDeviceMonitorChangeService::CVideoDeviceMonitorChangeService(VideoDeviceMonitorSeams seams)
    : m_lock(std::make_shared<std::recursive_mutex>()), m_alive(std::make_shared<bool>(true)),
      m_events(std::make_shared<ZumiCallbackEventSource>()) {
    // The events exist before the first change can be queued.
    m_events->RegisterEvent(0);
    m_events->RegisterEvent(1);
    std::unique_ptr<zplat::UeventSource> source;
    if (seams.source) {
        source = std::make_unique<SharedSource>(seams.source);
    } else {
        std::string why;
        source = zplat::OpenUeventSocket(&why);
        if (!source) zumiLog("Failed to RegisterDeviceNotification: " + why, 0);
    }
    std::shared_ptr<zplat::v4l2::DeviceSource> devices =
        seams.devices ? seams.devices : std::shared_ptr<zplat::v4l2::DeviceSource>(zplat::v4l2::SystemDevices());
    zumiLog("Thread - CVideoDeviceChangeObserverWindow starting", 2);
    if (source)
        m_watcher = std::make_unique<zplat::VideoDeviceWatcher>(
            std::move(source), std::move(devices), [this](zplat::VideoDeviceWatcher::Change change, const std::string& path) {
                p_Queue(change == zplat::VideoDeviceWatcher::Change::Arrived, path);
            });
}

CVideoDeviceMonitorChangeService::~CVideoDeviceMonitorChangeService() {
    // No callback runs once the watcher is gone; tasks already queued find the flag cleared.
    m_watcher.reset();
    {
        std::lock_guard<std::recursive_mutex> g(*m_lock);
        *m_alive = false;
    }
    m_events->Close();
}

void CVideoDeviceMonitorChangeService::p_Queue(bool arrived, const std::string& devicePath) {
    zumiLog((ZumiFormat("CVideoDeviceMonitorChangeService: camera %1% %2%") % devicePath %
             (arrived ? "arrived" : "removed"))
                .str(),
            2);
    auto lock = m_lock;
    auto alive = m_alive;
    auto events = m_events;
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "CVideoDeviceMonitorChangeService")
        .submit([lock, alive, events, arrived, devicePath] {
            std::lock_guard<std::recursive_mutex> g(*lock);
            if (!*alive) return;
            if (auto feeds = ZumiVideoFeedService::Instance()) {
                if (arrived)
                    feeds->OnCameraArrived(devicePath);
                else
                    feeds->OnCameraRemoved(devicePath);
            }
            if (arrived) {
                OnCameraDeviceAddedEvent event(devicePath);
                events->Fire(0, &event);
            } else {
                OnCameraDeviceRemovedEvent event(devicePath);
                events->Fire(1, &event);
            }
        });
}
