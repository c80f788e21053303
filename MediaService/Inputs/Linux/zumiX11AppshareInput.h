#pragma once
// The X11 form of the capture input: the desktop's handle is the X root window; frames come
// pushed (Composite and DAMAGE, when the server has them) or pulled by the timer loop.
#include <atomic>
#include <memory>
#include <string>

#include "MediaService/Inputs/zumiAppshareInput.h"

// The message a share is refused with in a Wayland session (X capture would see only the
// X clients of XWayland); empty in an X11 session.
std::string ZumiAppshareSessionRefusal();

// The root window of the display ($DISPLAY when empty), 0 when it cannot be opened. Read once
// per display and kept.
unsigned long ZumiAppshareDesktopWindow(const std::string& display = {});

class ZumiX11AppshareInput : public ZumiAppshareInput {
public:
    // display empty: $DISPLAY as it is now.
    explicit ZumiX11AppshareInput(std::string display = {});
    ~ZumiX11AppshareInput() override;

    void SetRegion(const ZumiAppshareRect& region) override;
    bool SetFps(float fps) override;
    bool GetWindowSize(int32_t& width, int32_t& height) override;
    // A desktop share sends its region, a rectangle of the screen, clipped to the screen.
    void GetCaptureSize(int32_t& width, int32_t& height) override;
    // Whether the running (or last) capture is pushed; false before the first start.
    bool Pushed() const { return m_pushed; }
    bool IsDesktop() const;

protected:
    Error StartImpl() override;
    void StopImpl() override;
    void CaptureFrame() override;

private:
    void OnFrame(int32_t width, int32_t height, const uint8_t* rows, int32_t stride);

    std::string m_display;
    bool m_chosen = false;
    bool m_pushed = false;
    // The pulled capture lives from the first start to the destruction; a pushed one only while
    // the input runs (its thread would otherwise keep waking on damage).
    std::mutex m_implMutex;
    std::unique_ptr<ZumiX11AppshareInputPullImpl> m_pull;
    std::unique_ptr<ZumiX11AppshareInputPushImpl> m_push;
    // The last pushed frame's size, written on the capture's thread.
    std::atomic<int32_t> m_pushWidth{0}, m_pushHeight{0};
    bool m_lostLogged = false;
};
