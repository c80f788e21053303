#pragma once
// Core-facing interfaces of UI windows. The core never holds a widget: it asks a window,
// on the Qt thread and by window id, for one of these interfaces.
#include <cstdint>
#include <map>
#include <string>
#include <typeindex>
#include <typeinfo>

// A window answers with the interface of the requested type, or null.
class IUIQueryInterface {
public:
    virtual ~IUIQueryInterface() = default;
    // Windows without a core-facing interface keep this default.
    virtual void* QueryInterface(const std::type_index& type) {
        (void)type;
        return nullptr;
    }

    template <class T>
    T* Query() {
        return static_cast<T*>(QueryInterface(std::type_index(typeid(T))));
    }
};

// A camera's tracking region in picture coordinates 0..1: left, top, right, bottom.
struct tagRectF {
    float left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const tagRectF&) const = default;
};
using RectF = tagRectF;

// A remote participant's announced microphones (feed id -> name) and the one in use.
struct MicState {
    std::map<uint8_t, std::string> mics;
    uint8_t activeMic = 0;
};
// A remote participant's announced cameras (feed id -> name).
struct CameraState {
    std::map<uint8_t, std::string> cameras;
};

// A meeting video window, as the core drives it. Slot order is the interface's contract.
class IUIVideoWindow {
public:
    virtual ~IUIVideoWindow() = default;
    virtual void ShowStatusString(int line, const std::string& text) = 0;
    virtual void ClearStatusStrings() = 0;
    virtual void ShowWarningString(const std::string& text) = 0;
    virtual void DisplayAcceptReject(bool show) = 0;
    virtual bool IsAcceptRejectShown() = 0;
    virtual void GetVideoSize(int* width, int* height) = 0;
    virtual void GetFrameMargins(int* left, int* top, int* right, int* bottom) = 0;
    virtual bool IsLocal() = 0;
    virtual bool IsAux() = 0;
    virtual void SetPTZCameraConnected(bool connected) = 0;
    virtual void SetPTZControlEnabled(bool enabled) = 0;
    virtual void UpdateRemoteMicUI(const MicState& state) = 0;
    virtual void UpdateRemoteCameraUI(const CameraState& state) = 0;
    virtual void SetAspectRatio(int width, int height) = 0;
    virtual void SetVideoSize(int width, int height) = 0;
    virtual bool IsVideoSizeSet() = 0;
    virtual void SetDocked(bool docked) = 0;
    virtual void SetVideoMuted(bool muted) = 0;
    virtual void SetAudioMuted(bool muted) = 0;
    virtual void SetWindowJitsiStatus(bool on) = 0;
    virtual int GetFeedId() = 0;
    virtual void CameraTrackerRegionChanged(tagRectF region) = 0;
    virtual void SetShownInMeetingWindow(bool shown) = 0;
    virtual void SetToolbarsHidden(bool hidden) = 0;
};

// The sound level trace of a video window's user.
class IUIAudioVolumeIndicator {
public:
    virtual ~IUIAudioVolumeIndicator() = default;
    virtual void SetVolumeLevels(const float* levels, uint32_t count, bool red) = 0;
};

// The connection quality gauge of a video window's user: 0 to 3, anything else blank.
class IUINetworkTrafficIndicator {
public:
    virtual ~IUINetworkTrafficIndicator() = default;
    virtual void SetTrafficLevel(int32_t level) = 0;
};

// The local video window's camera status line.
class IUILocalVideoWindow {
public:
    virtual ~IUILocalVideoWindow() = default;
    virtual void ShowCameraStatus(const std::string& text, bool flag) = 0;
};
