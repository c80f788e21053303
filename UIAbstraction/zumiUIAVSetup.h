#pragma once
// The audio/video set-up wizard's two roads: the core opens the wizard and reports the camera
// preview's progress through the zumiUI calls below (the UI registers AVSetupWizardUI), and
// the wizard's pages reach the audio service through AVSetupAudio (the audio layer registers
// it) and the camera list through AVSetupCameras. Empty members count as "no service".
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "UIAbstraction/zumiCameraInfo.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

namespace zumiUI {

// One direction's devices as the pages list them: names and ids in system order, the chosen
// index (-1 while the system default is used) and the index of the system default.
struct AVSetupDeviceList {
    std::vector<std::string> names;
    std::vector<std::string> ids;
    int selected = -1;
    int defaultIndex = 0;
};

struct AVSetupAudio : RegisteredHooks<AVSetupAudio> {
    static constexpr int kMicrophones = 1;
    static constexpr int kSpeakers = 2;
    // The service exists, and its voice engine has signalled that it is up.
    std::function<bool()> exists;
    std::function<bool()> initialized;
    // type kMicrophones or kSpeakers.
    std::function<AVSetupDeviceList(int type)> devices;
    // The device choice the configuration holds for the type; empty when none.
    std::function<std::string(int type)> storedChoice;
    // Queued to the audio service: index -1 is the system default.
    std::function<void(int type, int index)> setDevice;
    // The local user's input level (16 bits) and gain; the level of what plays out.
    std::function<void(uint16_t* level, float* gain)> localLevel;
    std::function<uint16_t()> speakerLevel;
    // Calls `changed` (on the service's threads) for each of the service's events listed;
    // unsubscribe removes every handler of the key.
    std::function<void(const void* key, const std::vector<int>& events, std::function<void()> changed)> subscribe;
    std::function<void(const void* key)> unsubscribe;
    // The voice engine for the wizard.
    std::function<void()> startVoiceEngine;
    std::function<void()> stopVoiceEngine;
    // The voice engine for the Settings page's audio section (the level graph moves while it shows).
    std::function<void()> startSettingsVoiceEngine;
    std::function<void()> stopSettingsVoiceEngine;
    // The Settings page's Audio tab: the microphone's volume (0..255) and the local mute, read
    // at once; the changes are queued to the service.
    std::function<int()> micVolume;
    std::function<void(int level)> setMicVolume;
    // The speaker's own volume (0..255) on the sound server: of the speaker at `index` of the
    // speaker list, -1 the one in use; -1 when unknown. Setting it is queued.
    std::function<int(int index)> speakerVolume;
    std::function<void(int level)> setSpeakerVolume;
    std::function<bool()> localMuted;
    std::function<void(bool mute)> muteLocal;
    std::function<void(bool on)> enableAGC;
    std::function<void(bool on)> enableAEC;
    // A microphone feed's processing as a whole (stored, and the running capture follows).
    std::function<void(uint8_t feed, bool on)> enableAudioProcessing;
    // Extra microphone feeds: a feed's device (the feed that had it loses it), a feed gone,
    // and the meeting told what the feeds are now.
    std::function<void(uint8_t feed, const std::string& id, const std::string& name)> setMicrophoneDevice;
    std::function<void(uint8_t feed)> removeMicFeed;
    std::function<void(uint8_t feed)> announceMicFeedAdded;
    std::function<void()> sendMicrophoneInfo;
    // The feed the engine records (0 the main microphone), the switch to another, and whether
    // any extra (external) microphone feed is set up.
    std::function<uint8_t()> activeMicFeed;
    std::function<void(uint8_t feed)> switchActiveMicFeed;
    std::function<bool()> auxMicConfigured;
    // The computer audio disconnected while the user takes the meeting's audio by phone.
    std::function<bool()> audioSuppressed;
    std::function<void(bool suppress)> setSuppressAudio;

    ZUMI_SLOTS(AVSetupAudio, exists, initialized, devices, storedChoice, setDevice, localLevel, speakerLevel,
               subscribe, unsubscribe, startVoiceEngine, stopVoiceEngine, startSettingsVoiceEngine,
               stopSettingsVoiceEngine, micVolume, setMicVolume, speakerVolume, setSpeakerVolume, localMuted,
               muteLocal, enableAGC, enableAEC, enableAudioProcessing, setMicrophoneDevice, removeMicFeed, announceMicFeedAdded,
               sendMicrophoneInfo,
               activeMicFeed, switchActiveMicFeed, auxMicConfigured, audioSuppressed, setSuppressAudio)
};

struct AVSetupCameras : RegisteredHooks<AVSetupCameras> {
    // The connected cameras and the index of the local camera feed's camera.
    std::function<void(std::vector<CameraInfo_t>& cameras, int& selected)> listCameras;
    // The local camera feed moves to the camera.
    std::function<void(const std::string& deviceId)> selectCamera;

    ZUMI_SLOTS(AVSetupCameras, listCameras, selectCamera)
};

// The UI's side, registered when the UI starts; every member runs on the Qt thread.
struct AVSetupWizardUI : RegisteredHooks<AVSetupWizardUI> {
    std::function<int(const std::vector<CameraInfo_t>& cameras, int selected)> create;
    std::function<bool()> toForeground;
    std::function<void()> startChanging;
    std::function<void()> receiveFrame;
    std::function<void(const std::string& reason)> changeFailed;

    ZUMI_SLOTS(AVSetupWizardUI, create, toForeground, startChanging, receiveFrame, changeFailed)
};

// The Settings page's camera section, registered when the UI starts; every member runs on the
// Qt thread.
struct AVSetupSettingsUI : RegisteredHooks<AVSetupSettingsUI> {
    std::function<int(const std::vector<CameraInfo_t>& cameras, int selected)> create;
    std::function<void()> toForeground;
    std::function<void()> startChanging;
    std::function<void()> receiveFrame;
    std::function<void(const std::string& reason)> changeFailed;

    ZUMI_SLOTS(AVSetupSettingsUI, create, toForeground, startChanging, receiveFrame, changeFailed)
};

// What the Settings page's preview asks of the core: the main camera shown in (and taken out
// of) the page's preview window, and the main camera moved to another device.
struct AVSetupSettingsPreview : RegisteredHooks<AVSetupSettingsPreview> {
    std::function<void(int window)> start;
    std::function<void(int window)> stop;
    std::function<void(const std::string& deviceId)> selectCamera;
    // The Settings page was shown, and hidden or destroyed: the core's camera selection counts
    // its audio and video settings window open or closed.
    std::function<void()> pageShown;
    std::function<void()> pageHidden;

    ZUMI_SLOTS(AVSetupSettingsPreview, start, stop, selectCamera, pageShown, pageHidden)
};

// Any thread; waits for the Qt thread. Opens the wizard or raises the open one, then hands it
// the cameras; the wizard's window id, -1 when no UI runs.
int AVSetupWizard_CreateWindow(const std::vector<CameraInfo_t>& cameras, int selected);
// Whether a wizard exists; it is raised when it does.
bool AVSetupWizard_SetToForeground();
// Posted; nothing happens without a wizard.
void AVSetupWizard_OnStartChanging();
void AVSetupWizard_OnReceiveFrame();
void AVSetupWizard_OnChangeFailed(const std::string& reason);

// Any thread; waits for the Qt thread. Shows the main window's Settings page with its camera
// section and hands it the cameras; the preview window's id, -1 without the page.
int AVSetup_CreateWindow(bool, const std::vector<CameraInfo_t>& cameras, int selected);
// Posted; nothing happens without the page.
void AVSetup_SetToForeground();
void AVSetup_OnStartChanging();
void AVSetup_OnReceiveFrame();
void AVSetup_OnChangeFailed(const char* reason);

}  // namespace zumiUI
