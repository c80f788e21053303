#pragma once
// Uevent datagrams a test hands to a device watcher through its source seam, and the
// datagrams the kernel and udevd send for a video4linux node.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/VideoDeviceWatcher.h"

namespace zumi_test {

// Datagrams the test hands over; the pipe wakes the watcher for each.
class ScriptedUeventSource final : public zplat::UeventSource {
public:
    ScriptedUeventSource() { EXPECT_EQ(pipe2(pipe_, O_CLOEXEC | O_NONBLOCK), 0); }
    ~ScriptedUeventSource() override {
        close(pipe_[0]);
        close(pipe_[1]);
    }
    int Fd() const override { return pipe_[0]; }
    bool Read(zplat::UeventDatagram& out) override {
        char byte;
        while (read(pipe_[0], &byte, 1) == 1) {
        }
        std::lock_guard<std::mutex> g(lock_);
        if (queue_.empty()) return false;
        out = queue_.front();
        queue_.pop_front();
        return true;
    }
    void Send(zplat::UeventDatagram d) {
        {
            std::lock_guard<std::mutex> g(lock_);
            queue_.push_back(std::move(d));
        }
        const char byte = 1;
        EXPECT_EQ(write(pipe_[1], &byte, 1), 1);
    }

private:
    int pipe_[2] = {-1, -1};
    std::mutex lock_;
    std::deque<zplat::UeventDatagram> queue_;
};

inline std::string UeventProperties(const std::vector<std::string>& items) {
    std::string out;
    for (const auto& i : items) out += i + '\0';
    return out;
}

// What the kernel sends for a node, from port 0 unless told otherwise.
inline zplat::UeventDatagram KernelUevent(const std::string& action, const std::string& subsystem, const std::string& node,
                             int major = 81, uint32_t port = 0) {
    const std::string devpath = "/devices/pci0000:00/usb1/1-1/1-1:1.0/video4linux/" + node;
    zplat::UeventDatagram d;
    d.bytes = action + "@" + devpath + '\0' +
              UeventProperties({"ACTION=" + action, "DEVPATH=" + devpath, "SUBSYSTEM=" + subsystem,
                          "MAJOR=" + std::to_string(major), "MINOR=3", "DEVNAME=" + node, "SEQNUM=12"});
    d.senderPort = port;
    return d;
}

// What udevd sends: libudev's header, then the properties (the node's full name and its links).
inline zplat::UeventDatagram UdevUevent(const std::string& action, const std::string& node, const std::string& links,
                           uint32_t uid) {
    const std::string props = UeventProperties({"ACTION=" + action, "SUBSYSTEM=video4linux", "MAJOR=81", "MINOR=0",
                                          "DEVNAME=/dev/" + node, "DEVLINKS=" + links, "SEQNUM=13"});
    char header[40] = "libudev";
    const uint32_t fields[8] = {htonl(0xfeedcafe), 40, 40, uint32_t(props.size()), 0, 0, 0, 0};
    std::memcpy(header + 8, fields, sizeof fields);
    zplat::UeventDatagram d;
    d.bytes = std::string(header, 40) + props;
    d.senderPort = 4242;
    d.hasCredentials = true;
    d.senderUid = uid;
    return d;
}

}  // namespace zumi_test
