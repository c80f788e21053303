#pragma once
// Cameras plugged in and pulled out while the program runs, as the kernel announces them:
// uevents on a NETLINK_KOBJECT_UEVENT socket. When udevd runs, its own announcements are
// read instead (they come after it made the /dev/v4l/by-id links that name the devices).
//
// Anyone on the machine can send a datagram to the socket's address. A message counts only
// when the kernel sent it (sender port 0), or udevd (a libudev message whose credentials are
// root's); and only for a video4linux character node "videoN" under /dev whose device says it
// captures (metadata nodes of the same camera are left out). A removal counts for a node
// that was reported as a capture device before, or was one when the watcher started.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/V4L2.h"

namespace zplat {

// One datagram as received, with what the socket says of its sender.
struct UeventDatagram {
    std::string bytes;
    uint32_t senderPort = 0;       // the netlink port id; 0 is the kernel
    bool hasCredentials = false;   // SCM_CREDENTIALS came with it
    uint32_t senderUid = UINT32_MAX;
};

// A message's action ("add", "remove", ...) and its KEY=VALUE properties; `fromUdev` when it
// is in libudev's format.
struct Uevent {
    std::string action;
    std::map<std::string, std::string> properties;
    bool fromUdev = false;
    std::string Get(const std::string& key) const {
        auto it = properties.find(key);
        return it == properties.end() ? std::string() : it->second;
    }
};

// Either format; nothing for a datagram that is neither.
std::optional<Uevent> ParseUevent(const std::string& bytes);
// Whether the datagram's sender may announce devices (see the top of this file).
bool TrustedUeventSender(const UeventDatagram& datagram, const Uevent& event);

// Where the datagrams come from: a descriptor that polls readable when one may be read.
class UeventSource {
public:
    virtual ~UeventSource() = default;
    virtual int Fd() const = 0;
    // The next datagram; false when none is waiting.
    virtual bool Read(UeventDatagram& out) = 0;
};

// The real socket: udevd's group when udevd runs (`/run/udev/control` exists), else the
// kernel's; null (with the reason) when it cannot be opened.
std::unique_ptr<UeventSource> OpenUeventSocket(std::string* why = nullptr);

class VideoDeviceWatcher {
public:
    enum class Change { Arrived, Removed };
    // devicePath: the device's key as the camera list names it (the /dev/v4l/by-id link,
    // else the node).
    using Callback = std::function<void(Change change, const std::string& devicePath)>;

    // Reads `source` on a thread of its own and calls `callback` there, one change at a
    // time in the order received. `devices` answers what a node is.
    VideoDeviceWatcher(std::unique_ptr<UeventSource> source, std::shared_ptr<v4l2::DeviceSource> devices,
                       Callback callback);
    // Stops the thread; no callback runs once it returns.
    ~VideoDeviceWatcher();
    VideoDeviceWatcher(const VideoDeviceWatcher&) = delete;
    VideoDeviceWatcher& operator=(const VideoDeviceWatcher&) = delete;

    // Datagrams read so far, counted or not.
    uint64_t Received() const { return received_.load(); }

private:
    void Run();
    void Handle(const UeventDatagram& datagram);

    std::unique_ptr<UeventSource> source_;
    std::shared_ptr<v4l2::DeviceSource> devices_;
    Callback callback_;
    // Node ("video0") -> the key it was reported under.
    std::map<std::string, std::string> captureNodes_;
    std::atomic<uint64_t> received_{0};
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace zplat
