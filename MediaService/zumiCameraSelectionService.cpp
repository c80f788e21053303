/*
 * Tracks one window id for the settings window and one for the wizard, with -1 meaning closed, and
 * uses them to decide whether to create a window, which one gets frame and failure notices and
 * what a stop closes. Hooks are called on a copy taken under the lock and with the lock released,
 * so a hook may call back into the service without deadlock. Closing the wizard or hiding the
 * settings page raises a completion flag, which WaitForCompletion takes and clears.
 */
#include "MediaService/zumiCameraSelectionService.h"

#include <cctype>
#include <map>
#include <utility>

#include "MediaService/Inputs/Linux/zumiV4L2CameraInput.h"
#include "Platform/V4L2.h"
#include "Tools/Debug/zumiLog.h"

namespace {

// The unsigned char casts are needed because tolower is undefined for negative char values.
bool SameCameraId(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

}  // namespace

ZumiCameraSelectionService::ZumiCameraSelectionService() = default;
ZumiCameraSelectionService::~ZumiCameraSelectionService() = default;

void ZumiCameraSelectionService::SetHooks(Hooks hooks) {
    std::lock_guard<std::mutex> g(lock_);
    hooks_ = std::move(hooks);
}

void ZumiCameraSelectionService::SetDeviceSource(std::shared_ptr<zplat::v4l2::DeviceSource> source) {
    std::lock_guard<std::mutex> g(lock_);
    devices_ = std::move(source);
}

ZumiCameraSelectionService::Hooks ZumiCameraSelectionService::HooksCopy() {
    std::lock_guard<std::mutex> g(lock_);
    return hooks_;
}

void ZumiCameraSelectionService::ListV4L2Cameras(zplat::v4l2::DeviceSource& source, const std::string& mainId,
                                                 CameraList& list, int& selected) {
    list.clear();
    std::map<std::string, std::string> devices;
    ZumiV4L2CameraInput::ListDevices(devices, source);
    // Falls back to the first camera when no key matches the main id.
    selected = devices.empty() ? -1 : 0;
    for (const auto& [key, name] : devices) {
        // The list's size before the push is the index this camera is about to get: with keys a
        // and b and main id B, b is met at size 1, so selected becomes 1.
        if (SameCameraId(key, mainId)) selected = static_cast<int>(list.size());
        list.push_back({name, key});
    }
}

void ZumiCameraSelectionService::GetCameras(CameraList& list, int& selected) {
    const Hooks hooks = HooksCopy();
    if (hooks.getCameras) {
        hooks.getCameras(list, selected);
        return;
    }
    std::shared_ptr<zplat::v4l2::DeviceSource> source;
    {
        // The local shared pointer keeps the source alive while it is being listed, even if
        // SetDeviceSource replaces it meanwhile.
        std::lock_guard<std::mutex> g(lock_);
        if (!devices_) devices_ = ZumiV4L2CameraInput::MachineDevices();
        source = devices_;
    }
    ListV4L2Cameras(*source, hooks.mainCameraId ? hooks.mainCameraId() : std::string(), list, selected);
}

void ZumiCameraSelectionService::StartAVSetupWindow() {
    const Hooks hooks = HooksCopy();
    if (settingsWindow_.load() == -1) {
        CameraList cameras;
        int selected = -1;
        GetCameras(cameras, selected);
        if (hooks.createSettingsWindow) settingsWindow_ = hooks.createSettingsWindow(cameras, selected);
    } else {
        zumiLog("StartAVSetupWindow but av settings window handle is already valid", 1);
    }
    // Runs for a window that was already open too, so a repeated request brings it to the front.
    if (hooks.settingsToForeground) hooks.settingsToForeground();
}

void ZumiCameraSelectionService::StartAVSetupWizardWindow() {
    const Hooks hooks = HooksCopy();
    if (wizardWindow_.load() != -1) {
        zumiLog("StartAVSetupWizardWindow but av wizard window handle is already valid", 1);
        if (hooks.wizardToForeground) hooks.wizardToForeground();
        return;
    }
    CameraList cameras;
    int selected = -1;
    GetCameras(cameras, selected);
    if (hooks.createWizardWindow) wizardWindow_ = hooks.createWizardWindow(cameras, selected);
    if (hooks.wizardToForeground) hooks.wizardToForeground();
    // The preview is given the stored window id, so this has to follow the window's creation.
    if (hooks.startPreview) hooks.startPreview(wizardWindow_.load());
    if (hooks.startVoiceEngine) hooks.startVoiceEngine();
    if (hooks.wizardToForeground) hooks.wizardToForeground();
}

void ZumiCameraSelectionService::OnAVSetupWizardClosed() {
    const Hooks hooks = HooksCopy();
    // The id is cleared only after the preview has been stopped with it.
    if (hooks.stopPreview) hooks.stopPreview(wizardWindow_.load());
    if (hooks.stopVoiceEngine) hooks.stopVoiceEngine();
    wizardWindow_ = -1;
    if (hooks.signInWaitsForWizard && hooks.signInWaitsForWizard() && hooks.wizardClosedToSignIn)
        hooks.wizardClosedToSignIn();
    SignalCompletion();
}

void ZumiCameraSelectionService::OnAVSetupWindowHidden() {
    settingsWindow_ = -1;
    SignalCompletion();
}

void ZumiCameraSelectionService::OnReceiveFrame() {
    const Hooks hooks = HooksCopy();
    if (settingsWindow_.load() != -1 && hooks.settingsReceiveFrame) hooks.settingsReceiveFrame();
    if (wizardWindow_.load() != -1 && hooks.wizardReceiveFrame) hooks.wizardReceiveFrame();
}

void ZumiCameraSelectionService::OnChangeFailed(const std::string& reason) {
    const Hooks hooks = HooksCopy();
    if (settingsWindow_.load() != -1 && hooks.settingsChangeFailed) hooks.settingsChangeFailed(reason);
    if (wizardWindow_.load() != -1 && hooks.wizardChangeFailed) hooks.wizardChangeFailed(reason);
}

void ZumiCameraSelectionService::OnStop() {
    // An open wizard is left to the UI's own shutdown.
    const int settings = settingsWindow_.exchange(-1);
    // The exchange has already cleared the id, so a repeated stop ends here and the window is
    // closed once.
    if (settings == -1) return;
    const Hooks hooks = HooksCopy();
    if (hooks.closeWindow) hooks.closeWindow(settings);
}

void ZumiCameraSelectionService::SignalCompletion() {
    {
        // Setting the flag under the lock keeps a waiter from testing it just before the change
        // and then sleeping through the notification.
        std::lock_guard<std::mutex> g(lock_);
        completion_ = true;
    }
    completionChanged_.notify_one();
}

bool ZumiCameraSelectionService::WaitForCompletion(std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> g(lock_);
    // A completion signalled before the wait began returns at once, and spurious wake-ups are
    // ignored. Several completions before one wait count as one.
    if (!completionChanged_.wait_for(g, bound, [this] { return completion_; })) return false;
    completion_ = false;
    return true;
}
