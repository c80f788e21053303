// Ctrl+R, as every window installs it, starts a manual recording through the recording
// service and stops it again; where the account may not record, it does nothing.
#include <gtest/gtest.h>

#include <QAction>
#include <QWidget>
#include <atomic>
#include <mutex>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiRecordingService.h"
#include "Windows/main/ZumiShortcuts.h"
#include "support/LogCapture.h"
#include "support/TestFolders.h"
#include "support/WaitUntil.h"
#include "../QtGUI/QtTestApplication.h"

namespace {

// Drives the action installed on a plain widget against the real recording service, whose
// surroundings are replaced by lambdas over the fixture's fields. The service therefore sees no
// meeting users and an empty room name, gets a temporary folder as its desktop, and leaves message
// box texts in a list instead of on screen. A case flips the fields, triggers the action and polls
// the service's state. The environment has to be in place before the service starts, and is taken
// away only after it has stopped.
class RecordingShortcut : public QtTest {
protected:
    void SetUp() override {
        ZumiRecordingService::Environment e;
        e.recordingDisallowed = [this] { return disallowed.load(); };
        e.messageBox = [this](const std::string& text, const std::string&) {
            std::lock_guard<std::mutex> g(lock);
            boxes.push_back(text);
        };
        e.localTime = [] { return std::tm{}; };
        e.desktopFolder = [this] { return folder.path(); };
        e.meetingUsers = [] { return std::vector<UID>{}; };
        e.meetingRoomName = [] { return std::string(); };
        e.addMeetingStateCallback = [](std::function<void(const UID&, int32_t)>) { return 0; };
        e.removeMeetingStateCallback = [](int) {};
        ZumiRecordingService::SetEnvironmentForTesting(e);
        ZumiRecordingService::StartService();
        service = ZumiRecordingService::Instance();
        ASSERT_TRUE(service);
        // Copied before the registration, so that TearDown puts back the hooks as they stood
        // before it.
        saved = ShortcutHooks::Get();
        RegisterRecordingShortcut();
        InstallGlobalShortcuts(&window);
        ctrlR = window.findChild<QAction*>("actionRecordingShortcut");
        ASSERT_TRUE(ctrlR);
    }
    void TearDown() override {
        ZumiRuntimeSettings::Instance().disableRecording = false;
        ShortcutHooks::Set(saved);
        // TearDown also runs when an assertion ended SetUp early, and the pointer may then be
        // empty.
        if (service) service->StopService();
        service.reset();
        ZumiRecordingService::SetEnvironmentForTesting(std::nullopt);
    }
    zumi_test::TempFolder folder{"zumi-ctrl-r"};
    std::atomic<bool> disallowed{false};
    std::mutex lock;
    std::vector<std::string> boxes;
    std::shared_ptr<ZumiRecordingService> service;
    ShortcutHooks saved;
    QWidget window;
    QAction* ctrlR = nullptr;
};

TEST_F(RecordingShortcut, CtrlRStartsAndStopsTheRecordingAndDoesNothingWhereRecordingIsOff) {
    EXPECT_EQ(ctrlR->shortcut(), QKeySequence("Ctrl+R"));
    ctrlR->trigger();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return service->IsRecording(); }));
    ctrlR->trigger();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return !service->IsRecording(); }));

    // Turned off for the account: the key neither asks the service (whose refusal would show a
    // box) nor stops a recording that runs.
    ctrlR->trigger();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return service->IsRecording(); }));
    ZumiRuntimeSettings::Instance().disableRecording = true;
    // A press that got through to the service would now be refused and leave its text in boxes,
    // which the last check would catch.
    disallowed = true;
    for (int press = 0; press < 2; ++press) {
        // A fresh capture for each press, so the line logged by the first cannot satisfy the wait
        // of the second.
        zumi_test::LogCapture log;
        ctrlR->trigger();
        ASSERT_TRUE(log.WaitFor("Manual recording: turned off for this account")) << press;
        EXPECT_TRUE(service->IsRecording()) << press;
    }
    // The guard ends with the test body, before TearDown stops the service with its recording
    // still running, so a messageBox call made then does not block on it.
    std::lock_guard<std::mutex> g(lock);
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
