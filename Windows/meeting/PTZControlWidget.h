#pragma once
// The pan-tilt-zoom pad of a video window (up, down, left, right, zoom in and out, home) and
// the video picture as a control surface: a left drag pans and tilts, a right drag zooms, a
// drag with Ctrl held draws the region the camera should keep in frame. The pointer is
// grabbed while a button is held, so a drag that leaves the picture still steers; Ctrl and
// Esc are read from the video window's own keyboard. Qt thread only.
#include <QPoint>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "UIAbstraction/IUIQueryInterface.h"
#include "ApplicationLayer/UID/UID.h"

class QMouseEvent;
class QPushButton;

// The camera commands the pad sends for a user's camera feed. Actions: 0 tilt up, 1 tilt
// down, 2 pan left, 3 pan right, 4 zoom in, 5 zoom out, 6 home; axes: 1 zoom, 2 pan, 4 tilt.
struct PTZCameraCommands {
    std::function<void(int action, uint8_t feed, const UID& user)> move;
    std::function<void(int axis, uint8_t feed, const UID& user)> stopMove;
    std::function<void(float pan, float tilt, uint8_t feed, const UID& user)> stepScreen;
    std::function<void(float zoom, uint8_t feed, const UID& user)> stepZoom;
    std::function<void(const RectF& region, uint8_t feed, const UID& user)> setTrackingRegion;
    std::function<void(uint8_t feed, const UID& user)> clearTrackingRegion;
    std::function<void(float zoom, uint8_t feed, const UID& user)> setZoom;

    // The local user's cameras through the video feed service, a peer's as messages to his
    // zumi.
    static PTZCameraCommands Defaults();
};

// The transparent layer over the picture that shows the tracking region in red.
class PTZDrawableLayer : public QWidget {
public:
    explicit PTZDrawableLayer(QWidget* parent);
    // x, y, width, height in 0..1 of the layer's size.
    void SetRect(double x, double y, double w, double h);
    QRectF Rect() const { return {m_x, m_y, m_w, m_h}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double m_x = 0, m_y = 0, m_w = 0, m_h = 0;
};

class PTZControlWidget : public QWidget {
    Q_OBJECT
public:
    explicit PTZControlWidget(QWidget* parent = nullptr, PTZCameraCommands commands = PTZCameraCommands::Defaults());
    ~PTZControlWidget() override;

    void SetTarget(const UID& user, uint8_t feedId);
    // The video render widget the picture gestures act on (not owned).
    void SetTargetWidget(QWidget* target);
    QWidget* TargetWidget() const { return m_target; }
    PTZDrawableLayer* Layer() const { return m_layer; }
    void OnVideoSizeChanged(int width, int height);
    void UpdateLayerGeometry();
    void ClearTrackingRegion();
    QPushButton* Button(const char* objectName) const;
    bool IsDragging() const { return m_dragging; }
    bool IsDrawing() const { return m_drawing; }

signals:
    void OnPTZWidgetInUse(bool bInUse);
    void OnRegionChanged(RectF rect);
    void OnCtrlKeyChanged(bool pressed);
    void OnEscKeyPressed();

public slots:
    void p_TargetWidgetMouseMove(QMouseEvent* event);
    bool p_TargetWidgetMousePress(QMouseEvent* event);
    bool p_TargetWidgetMouseRelease(QMouseEvent* event);
    void p_UpdateCursor(bool ctrlPressed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void p_StopMove(QPushButton* button, int axis);
    void p_ShowRegion(RectF rect);
    void p_OnEsc();
    QRectF p_DrawnRect(const QPoint& globalNow) const;

    PTZCameraCommands m_commands;
    PTZDrawableLayer* m_layer;
    UID m_user;
    uint8_t m_feedId = 0;
    bool m_dragging = false;
    bool m_drawing = false;
    QPoint m_drawStart;
    RectF m_region;
    uint32_t m_lastStepMs = 0;
    QPoint m_lastDrag;
    QPointer<QWidget> m_target;
    QPointer<QWidget> m_keyWindow;
    int m_dragButton = 0;
    int m_videoWidth = 0, m_videoHeight = 0;
};
