#pragma once
// Opens the two windows in which the user chooses and tests camera, microphone and speakers
// (the AV settings window and the AV set-up wizard): at most one of each, each given the
// connected cameras with the main one marked. While the wizard is open its camera preview
// and the voice engine run for it; a camera switch's progress goes to whichever window is
// open; closing the wizard lets the sign-in flow go on and wakes whoever waits for it.
//
// The windows, the preview, the voice engine and the sign-in flow live in other layers: the
// service reaches them through Hooks, set once at start-up. Hooks left empty do nothing.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "UIAbstraction/zumiCameraInfo.h"
#include "Tools/Service/ZumiService.h"

namespace zplat::v4l2 {
class DeviceSource;
}


class ZumiCameraSelectionService : public ZumiService<ZumiCameraSelectionService> {
public:
    using CameraList = std::vector<CameraInfo_t>;
    struct Hooks {
        // The connected cameras and the index of the main feed's camera (-1 for none). When
        // empty, the V4L2 cameras of the device source, the main camera found by mainCameraId.
        std::function<void(CameraList&, int&)> getCameras;
        std::function<std::string()> mainCameraId;
        // Create the window on the Qt thread, waiting for it; the window id.
        std::function<int(const CameraList&, int selected)> createSettingsWindow;
        std::function<int(const CameraList&, int selected)> createWizardWindow;
        std::function<void()> settingsToForeground;
        std::function<void()> wizardToForeground;
        std::function<void(int windowId)> closeWindow;
        // Feed 0's preview in the wizard window, without virtual background.
        std::function<void(int windowId)> startPreview;
        std::function<void(int windowId)> stopPreview;
        std::function<void()> startVoiceEngine;  // for the set-up wizard
        std::function<void()> stopVoiceEngine;
        // Posted to the windows without waiting.
        std::function<void()> settingsReceiveFrame;
        std::function<void()> wizardReceiveFrame;
        std::function<void(const std::string&)> settingsChangeFailed;
        std::function<void(const std::string&)> wizardChangeFailed;
        // The sign-in flow waits in its camera selection for the wizard to close.
        std::function<bool()> signInWaitsForWizard;
        std::function<void()> wizardClosedToSignIn;
    };

    ZumiCameraSelectionService();
    ~ZumiCameraSelectionService() override;

    void SetHooks(Hooks hooks);
    // Where the default camera list reads devices from; the real machine unless set.
    void SetDeviceSource(std::shared_ptr<zplat::v4l2::DeviceSource> source);

    void StartAVSetupWindow();
    void StartAVSetupWizardWindow();
    void OnAVSetupWizardClosed();
    // The AV settings page was hidden: the window counts as closed.
    void OnAVSetupWindowHidden();
    void OnReceiveFrame();
    void OnChangeFailed(const std::string& reason);
    void OnStop() override;

    // Waits until the wizard closes or the settings page is hidden, at most `bound`; true
    // when it happened. The event resets itself when a wait takes it.
    bool WaitForCompletion(std::chrono::milliseconds bound);

    int WizardWindow() const { return wizardWindow_.load(); }
    int SettingsWindow() const { return settingsWindow_.load(); }

    // The V4L2 cameras of `source` in device-key order, and the index of `mainId` among them
    // (compared without regard to case): -1 for an empty list, 0 when it is not there.
    static void ListV4L2Cameras(zplat::v4l2::DeviceSource& source, const std::string& mainId, CameraList& list,
                                int& selected);

private:
    void GetCameras(CameraList& list, int& selected);
    void SignalCompletion();
    Hooks HooksCopy();

    std::atomic<int> wizardWindow_{-1};
    std::atomic<int> settingsWindow_{-1};
    std::mutex lock_;  // guards the hooks, the device source and the completion flag
    Hooks hooks_;
    std::shared_ptr<zplat::v4l2::DeviceSource> devices_;
    std::condition_variable completionChanged_;
    bool completion_ = false;
};
