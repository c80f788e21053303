#pragma once
// Cameras that arrive or leave while the program runs: the video feed service is told which
// device came or went, and subscribers hear event 0 (arrival) or 1 (removal) carrying the
// device path (the key the camera list uses: the /dev/v4l/by-id link, else the node).
// Started with the services after start-up.
#include <memory>
#include <mutex>
#include <string>

#include "Tools/Events/ZumiCallbackEvent.h"
#include "Tools/Service/ZumiService.h"

namespace zplat {
class UeventSource;
class VideoDeviceWatcher;
namespace v4l2 {
class DeviceSource;
}
}  // namespace zplat

class OnCameraDeviceAddedEvent : public ZumiCallbackEvent {
public:
    explicit OnCameraDeviceAddedEvent(std::string path) : devicePath(std::move(path)) {}
    int GetType() const override { return 0; }
    std::string devicePath;
};

class OnCameraDeviceRemovedEvent : public ZumiCallbackEvent {
public:
    explicit OnCameraDeviceRemovedEvent(std::string path) : devicePath(std::move(path)) {}
    int GetType() const override { return 1; }
    std::string devicePath;
};

// Where the monitor reads the machine: the uevent source and what a device node is. Unset
// members are the real socket and the real devices.
struct VideoDeviceMonitorSeams {
    std::shared_ptr<zplat::UeventSource> source;
    std::shared_ptr<zplat::v4l2::DeviceSource> devices;
};

class CVideoDeviceMonitorChangeService : public ZumiService<CVideoDeviceMonitorChangeService> {
    friend class ZumiService<CVideoDeviceMonitorChangeService>;

public:
    ~CVideoDeviceMonitorChangeService() override;
    // Subscribe to events 0 and 1 here.
    ZumiCallbackEventSource& Events() { return *m_events; }

private:
    CVideoDeviceMonitorChangeService();
    explicit CVideoDeviceMonitorChangeService(VideoDeviceMonitorSeams seams);
    void p_Queue(bool arrived, const std::string& devicePath);

    // Shared with the tasks still queued when the service goes: they test the flag under the lock.
    std::shared_ptr<std::recursive_mutex> m_lock;
    std::shared_ptr<bool> m_alive;
    std::shared_ptr<ZumiCallbackEventSource> m_events;
    std::unique_ptr<zplat::VideoDeviceWatcher> m_watcher;
};
