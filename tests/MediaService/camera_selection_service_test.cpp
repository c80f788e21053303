/*
 * Drives the camera selection service through its settings window, its wizard and its completion
 * wait, with the UI, preview and voice layers replaced by lambdas that write to a log. The fixture
 * starts the service, fetches the instance and installs the hooks; a test then calls the service
 * as the UI would and compares the log, which checks the order of calls as well as their presence.
 * Reading the log empties it, so a comparison covers only what happened since the last one. The
 * final test needs no running service and lists cameras from recorded V4L2 device trees.
 */
#include "MediaService/zumiCameraSelectionService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/V4L2.h"

namespace {

using namespace std::chrono_literals;

// Records every call the service makes to the other layers, in order.
class CameraSelectionTest : public ::testing::Test {
protected:
    // StartService has to come before Instance, and the hooks go in before a test makes its first
    // call. The lambdas capture the fixture, so the service must be stopped while the fixture
    // still exists, which TearDown sees to.
    void SetUp() override {
        ZumiCameraSelectionService::StartService();
        service = ZumiCameraSelectionService::Instance();
        ASSERT_TRUE(service);
        ZumiCameraSelectionService::Hooks hooks;
        // With cameras present the second one is reported as selected, which is the "2 1" in the
        // create lines: two cameras, index 1. With none the index is -1.
        hooks.getCameras = [this](ZumiCameraSelectionService::CameraList& list, int& selected) {
            list = cameras;
            selected = list.empty() ? -1 : 1;
        };
        hooks.createSettingsWindow = [this](const ZumiCameraSelectionService::CameraList& list, int selected) {
            calls.push_back("create settings " + std::to_string(list.size()) + " " + std::to_string(selected));
            // Settings and wizard windows draw from one counter starting at 7, so an id in the log
            // names exactly one window of the test.
            return nextWindow++;
        };
        hooks.createWizardWindow = [this](const ZumiCameraSelectionService::CameraList& list, int selected) {
            calls.push_back("create wizard " + std::to_string(list.size()) + " " + std::to_string(selected));
            return nextWindow++;
        };
        hooks.settingsToForeground = [this] { calls.push_back("settings front"); };
        hooks.wizardToForeground = [this] { calls.push_back("wizard front"); };
        hooks.closeWindow = [this](int id) { calls.push_back("close " + std::to_string(id)); };
        hooks.startPreview = [this](int id) { calls.push_back("preview " + std::to_string(id)); };
        hooks.stopPreview = [this](int id) { calls.push_back("stop preview " + std::to_string(id)); };
        hooks.startVoiceEngine = [this] { calls.push_back("voice"); };
        hooks.stopVoiceEngine = [this] { calls.push_back("stop voice"); };
        hooks.settingsReceiveFrame = [this] { calls.push_back("settings frame"); };
        hooks.wizardReceiveFrame = [this] { calls.push_back("wizard frame"); };
        hooks.settingsChangeFailed = [this](const std::string& r) { calls.push_back("settings failed " + r); };
        hooks.wizardChangeFailed = [this](const std::string& r) { calls.push_back("wizard failed " + r); };
        // The flag is read when the service asks, not when the hook is installed, so a test can
        // flip it halfway through.
        hooks.signInWaitsForWizard = [this] { return signInWaits; };
        hooks.wizardClosedToSignIn = [this] { calls.push_back("sign-in goes on"); };
        service->SetHooks(std::move(hooks));
    }
    void TearDown() override {
        // The pointer is null when SetUp failed at its assertion, since gtest still runs TearDown
        // then, or when the test stopped the service and let go of it itself.
        if (service) service->StopService();
    }
    std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }

    std::shared_ptr<ZumiCameraSelectionService> service;
    ZumiCameraSelectionService::CameraList cameras{{"Front", "/dev/v4l/by-id/a"}, {"Back", "/dev/v4l/by-id/b"}};
    std::vector<std::string> calls;
    int nextWindow = 7;
    bool signInWaits = false;
};

TEST_F(CameraSelectionTest, SettingsWindowOpensOnceUntilItsPageIsHidden) {
    service->StartAVSetupWindow();
    service->StartAVSetupWindow();
    EXPECT_EQ((std::vector<std::string>{"create settings 2 1", "settings front", "settings front"}), TakeCalls());
    EXPECT_EQ(7, service->SettingsWindow());
    // Hiding the page makes the service forget window 7 without closing it: no "close 7" is
    // logged. It also raises the completion event, so a wait of 0 ms succeeds, and the next start
    // creates window 8.
    service->OnAVSetupWindowHidden();
    EXPECT_TRUE(service->WaitForCompletion(0ms));
    service->StartAVSetupWindow();
    EXPECT_EQ((std::vector<std::string>{"create settings 2 1", "settings front"}), TakeCalls());
    service->StopService();  // closes the open settings window
    // Dropping the pointer keeps TearDown from stopping the service a second time.
    service.reset();
    EXPECT_EQ((std::vector<std::string>{"close 8"}), TakeCalls());
}

TEST_F(CameraSelectionTest, WizardRunsPreviewAndVoiceWhileOpen) {
    service->StartAVSetupWizardWindow();
    // The first opening brings the wizard forward twice, once before preview and voice start and
    // once after. Opening it again only brings it forward, so preview and voice are not started
    // twice.
    EXPECT_EQ((std::vector<std::string>{"create wizard 2 1", "wizard front", "preview 7", "voice", "wizard front"}),
              TakeCalls());
    service->StartAVSetupWizardWindow();
    EXPECT_EQ((std::vector<std::string>{"wizard front"}), TakeCalls());

    // Closed while the sign-in flow does not wait for it: no event for the sign-in.
    service->OnAVSetupWizardClosed();
    // Preview is stopped with the id of the closed window, so that id must be used before it is
    // reset to -1.
    EXPECT_EQ((std::vector<std::string>{"stop preview 7", "stop voice"}), TakeCalls());
    EXPECT_EQ(-1, service->WizardWindow());
    EXPECT_TRUE(service->WaitForCompletion(0ms));

    signInWaits = true;
    service->StartAVSetupWizardWindow();
    TakeCalls();
    service->OnAVSetupWizardClosed();
    EXPECT_EQ((std::vector<std::string>{"stop preview 8", "stop voice", "sign-in goes on"}), TakeCalls());
    service->StopService();  // the wizard is left to the UI
    service.reset();
    EXPECT_TRUE(TakeCalls().empty());
}

TEST_F(CameraSelectionTest, CompletionWaitIsBoundedAndResetsItself) {
    EXPECT_FALSE(service->WaitForCompletion(20ms)) << "nothing closed: the wait ends at its bound";
    service->StartAVSetupWizardWindow();
    // Either thread may get there first. If the wizard closes before the wait begins, the event
    // stays set until it is taken; the 30 s are used up only if the event never comes.
    std::thread closer([this] { service->OnAVSetupWizardClosed(); });
    EXPECT_TRUE(service->WaitForCompletion(30s));
    closer.join();
    EXPECT_FALSE(service->WaitForCompletion(0ms)) << "a taken event does not wake a second wait";
}

// Progress goes to whichever windows are open at that moment, and to neither when none is. With
// both open, the settings window hears of a failure before the wizard does.
TEST_F(CameraSelectionTest, SwitchProgressReachesTheOpenWindowsOnly) {
    service->OnReceiveFrame();
    service->OnChangeFailed("busy");
    EXPECT_TRUE(TakeCalls().empty());
    service->StartAVSetupWizardWindow();
    TakeCalls();
    service->OnReceiveFrame();
    EXPECT_EQ((std::vector<std::string>{"wizard frame"}), TakeCalls());
    service->StartAVSetupWindow();
    TakeCalls();
    service->OnChangeFailed("Camera in use");
    EXPECT_EQ((std::vector<std::string>{"settings failed Camera in use", "wizard failed Camera in use"}), TakeCalls());
}

TEST(CameraSelectionList, V4L2CamerasWithTheMainOneMarked) {
    auto tree = zplat::v4l2::RecordedDevices(std::string(ZUMI_TEST_DATA_DIR) + "/v4l2/uvc");
    ZumiCameraSelectionService::CameraList list;
    // Starting from 5, a value the listing cannot produce for one camera, shows that the index is
    // really written.
    int selected = 5;
    // The main camera's id is given in capitals and still matches, so case is ignored here. The
    // list keeps the device's own spelling.
    ZumiCameraSelectionService::ListV4L2Cameras(*tree, "/DEV/V4L/BY-ID/USB-ACME_HD_WEBCAM_C270-VIDEO-INDEX0", list,
                                                selected);
    EXPECT_EQ((ZumiCameraSelectionService::CameraList{
                  {"HD Webcam C270", "/dev/v4l/by-id/usb-Acme_HD_Webcam_C270-video-index0"}}),
              list);
    EXPECT_EQ(0, selected);

    auto empty = zplat::v4l2::RecordedDevices(std::string(ZUMI_TEST_DATA_DIR) + "/v4l2/no-such-tree");
    // The list still holds the camera found above, so a tree without devices must clear it and set
    // the index back to -1.
    ZumiCameraSelectionService::ListV4L2Cameras(*empty, "", list, selected);
    EXPECT_TRUE(list.empty());
    EXPECT_EQ(-1, selected);
}

}  // namespace
