#pragma once
// The pan-tilt-zoom panel of a video window, laid over its picture: shown while the camera
// can be steered, the window offers it and the pointer is over a live picture; hidden 3 s
// after the pointer last moved unless the pad is in use, and at once when the pointer
// leaves. The panel belongs to the window's picture; the window forwards its calls here.
// Qt thread only.
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>

#include "ApplicationLayer/UID/UID.h"
#include "UIAbstraction/IUIQueryInterface.h"
#include "Windows/QtGUI/VideoRenderWidget.h"

class PTZControlWidget;
class QTimer;
class QWidget;

struct PTZCameraCommands;

class VideoPTZPanel : public QObject {
public:
    // `paused`: whether the picture shows its still image instead of live video.
    VideoPTZPanel(QWidget* window, VideoRenderWidget* video, const UID& user, uint8_t feedId,
                  std::function<bool()> paused);
    VideoPTZPanel(QWidget* window, VideoRenderWidget* video, const UID& user, uint8_t feedId,
                  std::function<bool()> paused, const PTZCameraCommands& commands);
    ~VideoPTZPanel() override;

    void SetPTZCameraConnected(bool connected);
    void SetPTZControlEnabled(bool enabled);
    void CameraTrackerRegionChanged(tagRectF region);
    // Shows the panel exactly when the camera is connected, the control enabled, the
    // pointer over the picture and the picture live.
    void UpdatePTZPanel();
    void Hide();

    QWidget* Panel() const { return m_panel; }
    PTZControlWidget* Control() const { return m_control; }
    QTimer* HideTimer() const { return m_hideTimer; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void p_Build(QWidget* window, const UID& user, uint8_t feedId, const PTZCameraCommands& commands);
    void p_Place();

    QPointer<VideoRenderWidget> m_video;
    // Compared without a cast: events still come while the picture is being destroyed.
    const QObject* m_videoObject;
    std::function<bool()> m_paused;
    QWidget* m_panel = nullptr;
    PTZControlWidget* m_control = nullptr;
    QPointer<QTimer> m_hideTimer;
    bool m_enabled = true;
    bool m_connected = false;
    bool m_signalsConnected = false;
    bool m_autoHide = true;
};
