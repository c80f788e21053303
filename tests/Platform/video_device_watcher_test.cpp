// Cameras plugged in and pulled out: recorded uevent datagrams through the watcher's source
// seam, with a recorded device tree saying what each node is; and, as root, a real uevent
// through the real socket.
#include "Platform/VideoDeviceWatcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "support/ScriptedUeventSource.h"
#include "support/TestFolders.h"
#include "support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;
using Change = zplat::VideoDeviceWatcher::Change;

struct Seen {
    Change change;
    std::string path;
    bool operator==(const Seen&) const = default;
};

class WatchedTree {
public:
    // Adds a node the tree then answers for: a capture device or a metadata node.
    void Plug(const std::string& node, bool capture, const std::string& byId = "") {
        fs::create_directories(root() + "/sys/class/video4linux/" + node);
        fs::create_directories(root() + "/ioctl");
        std::ofstream(root() + "/ioctl/" + node + ".json")
            << "{\"card\": \"Cam\", \"capture\": " << (capture ? "true" : "false") << ", \"formats\": []}";
        if (!byId.empty()) {
            fs::create_directories(root() + "/dev/v4l/by-id");
            std::ofstream(root() + "/dev/v4l/by-id/" + byId) << node << "\n";
        }
    }
    void Unplug(const std::string& node) {
        fs::remove_all(root() + "/sys/class/video4linux/" + node);
        fs::remove(root() + "/ioctl/" + node + ".json");
    }
    std::string root() const { return folder.path(); }
    zumi_test::TempFolder folder{"zumi-uevents"};
};

class VideoDeviceWatcherTest : public ::testing::Test {
protected:
    void Start() {
        auto owned = std::make_unique<zumi_test::ScriptedUeventSource>();
        source = owned.get();
        watcher = std::make_unique<zplat::VideoDeviceWatcher>(
            std::move(owned), zplat::v4l2::RecordedDevices(tree.root()), [this](Change c, const std::string& p) {
                std::lock_guard<std::mutex> g(lock);
                seen.push_back({c, p});
            });
    }
    std::vector<Seen> SeenNow() {
        std::lock_guard<std::mutex> g(lock);
        return seen;
    }
    // Sends the datagrams and waits until the watcher has read them all.
    void SendAll(const std::vector<zplat::UeventDatagram>& datagrams) {
        const uint64_t before = watcher->Received();
        for (const auto& d : datagrams) source->Send(d);
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return watcher->Received() >= before + datagrams.size(); },
                                         std::chrono::seconds(10)));
    }

    WatchedTree tree;
    zumi_test::ScriptedUeventSource* source = nullptr;
    std::unique_ptr<zplat::VideoDeviceWatcher> watcher;
    std::mutex lock;
    std::vector<Seen> seen;
};

TEST_F(VideoDeviceWatcherTest, OnlyCaptureNodesTheKernelAnnouncesAreReportedInOrder) {
    Start();
    tree.Plug("video2", true, "usb-Acme_Cam-video-index0");
    tree.Plug("video3", false, "usb-Acme_Cam-video-index1");
    tree.Plug("video4", true);
    const std::string key = "/dev/v4l/by-id/usb-Acme_Cam-video-index0";
    ASSERT_NO_FATAL_FAILURE(SendAll({
        zumi_test::KernelUevent("add", "video4linux", "video2"),
        // The camera's metadata node.
        zumi_test::KernelUevent("add", "video4linux", "video3"),
        // Another subsystem, another major number, a node outside the capture names, a path.
        zumi_test::KernelUevent("add", "tty", "video4"),
        zumi_test::KernelUevent("add", "video4linux", "video4", 4),
        zumi_test::KernelUevent("add", "video4linux", "v4l-subdev0"),
        zumi_test::KernelUevent("add", "video4linux", "../video4"),
        // Any local process can send to the socket's address: not the kernel.
        zumi_test::KernelUevent("add", "video4linux", "video4", 81, 31337),
        // udevd's own message, but not from root.
        zumi_test::UdevUevent("add", "video4", "/dev/v4l/by-path/x", 1000),
        // Garbage.
        zplat::UeventDatagram{"libudev\0\0\0\0", 0},
        zplat::UeventDatagram{"", 0},
    }));
    tree.Unplug("video2");
    tree.Unplug("video3");
    ASSERT_NO_FATAL_FAILURE(SendAll({zumi_test::KernelUevent("remove", "video4linux", "video3"), zumi_test::KernelUevent("remove", "video4linux", "video2"),
                                     // Never reported: its removal is not either.
                                     zumi_test::KernelUevent("remove", "video4linux", "video4")}));
    EXPECT_EQ(SeenNow(), (std::vector<Seen>{{Change::Arrived, key}, {Change::Removed, key}}));
}

TEST_F(VideoDeviceWatcherTest, UdevdsMessagesNameTheDeviceByItsLinkAndPresentCamerasCanBeRemoved) {
    // There when the watcher starts: its removal counts.
    tree.Plug("video0", true, "usb-Old_Cam-video-index0");
    Start();
    tree.Plug("video5", true);
    ASSERT_NO_FATAL_FAILURE(SendAll({zumi_test::UdevUevent("add", "video5", "/dev/v4l/by-path/pci-0 /dev/v4l/by-id/usb-New_Cam-video-index0", 0),
                                     zumi_test::KernelUevent("remove", "video4linux", "video0")}));
    EXPECT_EQ(SeenNow(), (std::vector<Seen>{{Change::Arrived, "/dev/v4l/by-id/usb-New_Cam-video-index0"},
                                            {Change::Removed, "/dev/v4l/by-id/usb-Old_Cam-video-index0"}}));
}

TEST(VideoDeviceWatcherSocket, ARealUeventOfAnotherSubsystemReachesTheSocketAndIsIgnored) {
    if (geteuid() != 0) GTEST_SKIP() << "writing a device's uevent file needs root";
    const std::string trigger = "/sys/class/tty/tty0/uevent";
    if (access(trigger.c_str(), W_OK) != 0) GTEST_SKIP() << trigger << " cannot be written here";
    std::string why;
    auto socket = zplat::OpenUeventSocket(&why);
    ASSERT_TRUE(socket) << why;
    std::mutex lock;
    std::vector<std::string> seen;
    zplat::VideoDeviceWatcher watcher(std::move(socket), zplat::v4l2::RecordedDevices("/nonexistent"),
                                      [&](Change, const std::string& p) {
                                          std::lock_guard<std::mutex> g(lock);
                                          seen.push_back(p);
                                      });
    const uint64_t before = watcher.Received();
    // The kernel announces every change: other tests' devices may add more messages.
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] {
            std::ofstream(trigger) << "change";
            return watcher.Received() > before;
        },
        std::chrono::seconds(20)));
    std::lock_guard<std::mutex> g(lock);
    EXPECT_TRUE(seen.empty());
}

}  // namespace
