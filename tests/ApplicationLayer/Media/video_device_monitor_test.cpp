// The device monitor service: a camera plugged in and pulled out reaches the subscribers of
// events 0 and 1, in order, with its device path; a change still queued when the service goes
// reaches nobody.
#include "ApplicationLayer/Media/zumiVideoDeviceMonitor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/V4L2.h"
#include "Tools/dispatch/dispatch.h"
#include "support/LogCapture.h"
#include "support/ScriptedUeventSource.h"
#include "support/TestFolders.h"
#include "support/WaitUntil.h"

namespace {

namespace fs = std::filesystem;

// Runs the service on a scripted uevent source and a temporary device tree, noting what
// subscribers hear in seen. The destructor body stops the service while source, lock and seen
// still exist, since members are destroyed after it.
struct MonitorRig {
    MonitorRig() {
        fs::create_directories(tree.path() + "/sys/class/video4linux/video2");
        fs::create_directories(tree.path() + "/ioctl");
        std::ofstream(tree.path() + "/ioctl/video2.json") << R"({"card": "Cam", "capture": true, "formats": []})";
        CVideoDeviceMonitorChangeService::StartService(
            VideoDeviceMonitorSeams{source, zplat::v4l2::RecordedDevices(tree.path())});
        auto service = CVideoDeviceMonitorChangeService::Instance();
        EXPECT_TRUE(service);
        // One handler serves both ids and tells arrivals from removals by the event's dynamic
        // type, so an event of another type leaves seen unchanged.
        for (int id : {0, 1})
            service->Events().Subscribe(id, this, [this](ZumiCallbackEvent* e) {
                // The test thread polls Seen() while events are still being delivered, so both
                // sides take the lock.
                std::lock_guard<std::mutex> g(lock);
                if (auto* added = dynamic_cast<OnCameraDeviceAddedEvent*>(e)) seen.push_back("added " + added->devicePath);
                if (auto* removed = dynamic_cast<OnCameraDeviceRemovedEvent*>(e))
                    seen.push_back("removed " + removed->devicePath);
            });
    }
    ~MonitorRig() {
        // A test may have stopped the service itself; Instance() is then empty and nothing is left
        // to do.
        if (auto service = CVideoDeviceMonitorChangeService::Instance()) service->StopService();
    }
    std::vector<std::string> Seen() {
        std::lock_guard<std::mutex> g(lock);
        return seen;
    }
    // Waits until everything queued on the sequential queue so far has run.
    static void Drain() {
        std::promise<void> done;
        // Jobs run in order, so once this one has set the promise, those submitted before it have
        // finished.
        zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "test drain").submit([&] { done.set_value(); });
        EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    }

    zumi_test::TempFolder tree{"zumi-monitor"};
    std::shared_ptr<zumi_test::ScriptedUeventSource> source = std::make_shared<zumi_test::ScriptedUeventSource>();
    std::mutex lock;
    std::vector<std::string> seen;
};

TEST(VideoDeviceMonitor, ArrivalsAndRemovalsReachTheSubscribersInOrder) {
    MonitorRig rig;
    for (const char* action : {"add", "remove", "add"}) rig.source->Send(zumi_test::KernelUevent(action, "video4linux", "video2"));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return rig.Seen().size() >= 3; }, std::chrono::seconds(20)));
    EXPECT_EQ(rig.Seen(), (std::vector<std::string>{"added /dev/video2", "removed /dev/video2", "added /dev/video2"}));
}

TEST(VideoDeviceMonitor, AChangeStillQueuedWhenTheServiceGoesReachesNobody) {
    MonitorRig rig;
    zumi_test::LogCapture log;
    // The sequential queue is held busy, so the change waits in it.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The job owns a copy of the shared future. Its 30 second limit outlasts the 20 seconds the
    // log wait may take, and if the test returns early, destroying the promise also wakes it.
    zmt::dispatch::mouth(*zmt::dispatch::global_sequential_queue(), "test hold").submit([released] {
        released.wait_for(std::chrono::seconds(30));
    });
    rig.source->Send(zumi_test::KernelUevent("add", "video4linux", "video2"));
    // The log line shows that the monitor took in the arrival before the service stops; without
    // this wait an empty list could just mean the change was never noticed.
    ASSERT_TRUE(log.WaitFor("CVideoDeviceMonitorChangeService: camera /dev/video2 arrived", std::chrono::seconds(20)));
    CVideoDeviceMonitorChangeService::Instance()->StopService();
    EXPECT_FALSE(CVideoDeviceMonitorChangeService::Instance());
    release.set_value();
    // The held change has its turn before the drain job, so the check comes after any delivery it
    // could have caused.
    MonitorRig::Drain();
    EXPECT_TRUE(rig.Seen().empty());
}

}  // namespace
