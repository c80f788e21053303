#pragma once
// Core-facing interfaces of UI windows. The core never holds a widget: it asks a window,
// on the Qt thread and by window id, for one of these interfaces.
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

// A meeting video window, as the core drives it. Filled by the meeting video windows.
class IUIVideoWindow {
public:
    virtual ~IUIVideoWindow() = default;
    virtual void ShowStatusString(int line, const std::string& text) = 0;
    virtual void ClearStatusStrings() = 0;
    virtual void ShowAcceptReject(bool show) = 0;
    virtual void SetPTZCameraConnected(bool connected) = 0;
    virtual void SetVideoMuted(bool muted) = 0;
    virtual void SetAudioMuted(bool muted) = 0;
    virtual void SetJitsiStatus(bool on) = 0;
    virtual void SetTrackerRegion(float left, float top, float width, float height) = 0;
};

// The local video window's camera status line.
class IUILocalVideoWindow {
public:
    virtual ~IUILocalVideoWindow() = default;
    virtual void ShowCameraStatus(const std::string& text, bool flag) = 0;
};
