#pragma once
// The sharer's frame around what he shares: a ring just outside the shared window (or the
// desktop region) that passes every input through, stays on top and follows the window as it
// moves and resizes, and the sharing toolbar above it. A shared window that is no longer on
// the screen ends its share.
#include <QLabel>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <cstdint>
#include <memory>
#include <vector>

#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "Platform/StackingWatch.h"
#include "Windows/AppShare/annotation/AnnotationWindowLayer.h"
#include "Windows/AppShare/annotation/ColorPickerWidget.h"

class QPushButton;
class QLabel;
class QSocketNotifier;

class AppShareOverlay;

// The green dot on the sharer's toolbar that tells the picture is being sent.
class CAppShareSendingIndicator : public QLabel {
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The sharer's tool bar: a bar of buttons and, at its right end, a tab that folds the bar
// away. It floats inside the frame: dragged by any part of it, it stops three pixels inside
// the frame's edges (folded, only the tab must stay inside); Snap to Top puts it back at the
// top centre, where it starts; Move (desktop shares) drags the whole shared region. A frame
// too small to hold the whole bar keeps it outside, centred just above (below where the
// screen ends above it): over the shared area it would cover the window's top from edge to
// edge, where a remote controller's presses could not reach it.
class AppShareToolbar : public QWidget {
    Q_OBJECT
public:
    // The gap between the toolbar and the frame's edges.
    static constexpr int kInset = 3;

    explicit AppShareToolbar(QWidget* parent = nullptr);
    ~AppShareToolbar() override;
    QPushButton* StopButton() const { return m_stop; }
    QPushButton* PenButton() const { return m_pen; }
    QPushButton* TextButton() const { return m_text; }
    QPushButton* DisallowRemoteButton() const { return m_disallowRemote; }
    QPushButton* ColorButton() const { return m_color; }
    QPushButton* ClearButton() const { return m_clear; }
    QPushButton* SnapToTopButton() const { return m_snapToTop; }
    QPushButton* MoveButton() const { return m_move; }
    QPushButton* ExpandCollapseButton() const { return m_tab; }
    QLabel* Label() const { return m_label; }
    QLabel* SendingIndicator() const { return m_sending; }
    // The drawing of the share: the dot shows while it is the local user's own feed.
    void SetAnnotationModel(const std::shared_ptr<zmt::appshare::annotation::CAnnotationModelInterface>& model);
    ColorPickerWidget* ColorPicker() const { return m_picker; }
    // The canvas that Color and Clear act on.
    void SetAnnotationWidget(AnnotationWidget* canvas);
    void SetRemoteControlModel(std::shared_ptr<zmt::appshare::remote::RemoteControlModel> model);
    // The Disallow Remote button follows the model: orange while remote control is disallowed.
    void p_UpdateRemoteControlButtonsState();
    // The frame the toolbar lives in; Move is offered for a desktop share only.
    void SetOverlay(AppShareOverlay* overlay, bool desktop);
    bool SnappedToTop() const { return m_snappedToTop; }
    // Whether the whole bar fits kInset inside `frame`; and whether it was last placed outside
    // its frame for not fitting (it is not dragged then).
    bool FitsInside(const QRect& frame) const;
    bool Outside() const { return m_outside; }
    bool Collapsed() const;
    bool Dragging() const { return m_dragging; }
    bool Moving() const { return m_moving; }
    // What shows of the toolbar, in its own coordinates: all of it, or the tab when folded.
    QRect VisiblePart() const;
    QSize sizeHint() const override;

    // Where a toolbar proposed at `proposed` may go: its visible part (`visible`, in toolbar
    // coordinates) at least kInset inside each edge of `frame`. A part larger than the frame
    // keeps its right and bottom edges inside.
    static QPoint ClampIntoFrame(const QPoint& proposed, const QRect& visible, const QRect& frame);
    // Where a rectangle moved to `proposed` may go: inside `bounds` wherever it fits.
    static QPoint ClampIntoBounds(const QPoint& proposed, const QSize& size, const QRect& bounds);

    void p_OnBtnSnapToTop();
    void p_OnBtnExpandCollapse();

signals:
    void stopRequested();
    // The drawing mode the Pen and Text buttons choose (0 when both are off).
    void modeRequested(int mode);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void p_OnBtnDisallowRemote();
    void p_Relayout();
    void p_PlaceColorPicker();
    // A press at `at` (toolbar coordinates) may start a drag; moves follow with the pointer.
    void p_Press(const QPoint& at);
    bool p_DragMove(const QPoint& at, const QPoint& global);
    void p_EndDrag();
    void p_MoveOverlay(const QPoint& global);

    QWidget* m_bar;
    CAppShareSendingIndicator* m_sending;
    QLabel* m_label;
    QPushButton* m_pen;
    QPushButton* m_text;
    QPushButton* m_color;
    QPushButton* m_clear;
    QPushButton* m_disallowRemote;
    QPushButton* m_move;
    QPushButton* m_snapToTop;
    QPushButton* m_stop;
    QPushButton* m_tab;
    ColorPickerWidget* m_picker;
    std::shared_ptr<zmt::appshare::remote::RemoteControlModel> m_remote;
    QPointer<AppShareOverlay> m_overlay;
    QPointer<QPushButton> m_pressedButton;
    bool m_pressed = false;
    bool m_dragging = false;
    bool m_moving = false;
    bool m_snappedToTop = true;
    bool m_outside = false;
    QPoint m_pressOffset;
    QPoint m_dragOrigin;
    QPoint m_moveCursorStart;
    QPoint m_moveOverlayStart;
};

Q_DECLARE_METATYPE(zmt::appshare::remote::control_code_t)
Q_DECLARE_METATYPE(zmt::appshare::remote::mouse_t)
Q_DECLARE_METATYPE(zmt::appshare::remote::mouse_press_t)
Q_DECLARE_METATYPE(zmt::appshare::remote::mouse_release_t)
Q_DECLARE_METATYPE(zmt::appshare::remote::mouse_dbclick_t)
Q_DECLARE_METATYPE(zmt::appshare::remote::mouse_wheel_t)

// One edge of a desktop share's frame that the user drags to resize the shared rectangle. The
// frame's windows are not the window manager's, so the strip follows the pointer itself while
// its button is down (the press gives it the pointer until the release).
class AppShareResizeStrip : public QWidget {
    Q_OBJECT
public:
    enum Edge { kTop, kLeft, kRight, kBottom };
    AppShareResizeStrip(AppShareOverlay* overlay, Edge edge);
    Edge edge() const { return m_edge; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    AppShareOverlay* m_overlay;
    Edge m_edge;
    bool m_pressed = false;
    QPoint m_pressAt;
    QRect m_startOuter;
};

class AppShareOverlay : public QWidget {
    Q_OBJECT
public:
    // The ring's width; a desktop region is shared this far inside the chosen rectangle.
    static constexpr int kFrameWidth = 3;

    AppShareOverlay(uint64_t window, bool showToolbar, QWidget* parent = nullptr);
    ~AppShareOverlay() override;

    uint64_t SharedWindow() const { return m_window; }
    bool IsDesktop() const;
    // The shared area on the screen (the window's, or the desktop region).
    QRect Target() const { return m_target; }
    AppShareToolbar* toolbar() const { return m_toolbar; }
    bool showToolbar = true;
    uint8_t feedNumber = 0;
    // Subscribes the replay of the controller's input to the model, and the toolbar.
    void SetRemoteControlModel(std::shared_ptr<zmt::appshare::remote::RemoteControlModel> model);
    const std::shared_ptr<zmt::appshare::remote::RemoteControlModel>& RemoteControlModel() const { return m_remote; }
    void SetAnnotationModel(std::shared_ptr<zmt::appshare::annotation::CAnnotationModelInterface> model);
    AnnotationWindowLayer* Layer() const { return m_layer; }
    // Whether a native window is one of this overlay's (the frame, the toolbar or the layer).
    bool Owns(uint64_t native) const;
    // Reads the shared window's place now (the timer does it every 200 ms, the X server's
    // word that the window was configured at once).
    void Follow();
    // The frame, the drawing layer, the toolbar and its colour picker go back above the
    // shared window: any raise of it (a click, the controller's press, another program) would
    // bury them, and the sharer would lose her controls.
    void KeepAbove();
    // Desktop share, every 200 ms: no window of its own marks the shared area, so nothing
    // tells when another window is mapped or raised over the frame and its toolbar; they go
    // back on top unless the sharer is working the colour picker.
    void p_KeepTopMost();
    // Desktop share: the frame's outer rectangle becomes this; the shared rectangle, the
    // frame's width inside it, goes to the capture.
    void ResizeRegion(const QRect& outer);
    // Desktop share: the frame moves to `topLeft`, its size kept.
    void MoveRegion(const QPoint& topLeft) { ResizeRegion(QRect(topLeft, geometry().size())); }
    // The desktop share's four edge strips (top, left, right, bottom); none for a window.
    const std::vector<QPointer<AppShareResizeStrip>>& Strips() const { return m_strips; }

signals:
    void OnRemoteKeyEventSignal(zmt::appshare::remote::control_code_t controlCode, UID sender);
    void OnRemoteMouseMoveEventSignal(zmt::appshare::remote::mouse_t mouseMove, UID sender);
    void OnRemoteMousePressEventSignal(zmt::appshare::remote::mouse_press_t mousePress, UID sender);
    void OnRemoteMouseReleaseEventSignal(zmt::appshare::remote::mouse_release_t mouseRelease, UID sender);
    void OnRemoteMouseDbClickEventSignal(zmt::appshare::remote::mouse_dbclick_t mouseDbClick, UID sender);
    void OnRemoteMouseWheelEventSignal(zmt::appshare::remote::mouse_wheel_t mouseWheel, UID sender);
    void OnRemoteControlStateSignal(bool allowed, UID controller);

private:
    void p_Place(const QRect& target);
    void p_PlaceToolbar(const QRect& outer);
    void p_ConnectReplay();
    void p_OnRemoteKeyEventSlot(const zmt::appshare::remote::control_code_t& controlCode, const UID& sender);
    void p_OnRemoteMouseMoveEventSlot(const zmt::appshare::remote::mouse_t& mouseMove, const UID& sender);
    void p_OnRemoteMousePressEventSlot(const zmt::appshare::remote::mouse_press_t& mousePress, const UID& sender);
    void p_OnRemoteMouseReleaseEventSlot(const zmt::appshare::remote::mouse_release_t& mouseRelease, const UID& sender);
    void p_OnRemoteMouseDbClickEventSlot(const zmt::appshare::remote::mouse_dbclick_t& mouseDbClick, const UID& sender);
    void p_OnRemoteMouseWheelEventSlot(const zmt::appshare::remote::mouse_wheel_t& mouseWheel, const UID& sender);
    void p_OnRemoteControlStateSlot(bool allowed, const UID& controller);
    // Replay steps: whether the controller's event may still go, the local user being idle,
    // and the point on the screen it lands on inside the shared area.
    bool p_StillInControl(const UID& sender);
    bool p_LocalUserIdle();
    bool p_MapRemotePoint(int32_t x, int32_t y, QPoint& out);
    bool p_OnToolbar(int32_t x, int32_t y);
    bool p_PointerMayGo(const QPoint& p, bool activate);
    bool p_KeysMayGo();
    // The sharer's drawing tool holds the pointer (and a text box the keys): the controller's
    // input ends it first, so that it reaches the shared window.
    void p_LeaveAnnotation();
    // Why a press or double click of the controller's may not go (nullptr when it may), and
    // where it lands when it may.
    // A press (not a double click) on a minimised shared window brings the window back and
    // goes no further.
    const char* p_PressBlocked(int32_t x, int32_t y, const UID& sender, QPoint& p, bool press);
    bool p_RestoreMinimised();
    void p_Stamp();
    void p_ReleaseHeld();

    uint64_t m_window;
    QRect m_target;
    QRect m_outer;
    QTimer m_follow;
    QTimer m_keepTop;
    QPointer<AppShareToolbar> m_toolbar;
    QPointer<AnnotationWindowLayer> m_layer;
    std::vector<QPointer<AppShareResizeStrip>> m_strips;
    // The shared window as Qt knows a window of another program (window shares only).
    QPointer<QWindow> m_sharedQWindow;
    // Told by the X server when the shared window is restacked, moved or resized.
    std::unique_ptr<zplat::StackingWatch> m_stacking;
    QSocketNotifier* m_stackingNotifier = nullptr;
    std::shared_ptr<zmt::appshare::remote::RemoteControlModel> m_remote;
    bool m_ending = false;
    // When the shared window was first seen neither mapped nor minimised, while m_goneSeen.
    // A window coming back from minimised reads so for a moment, between the window manager's
    // change of its state and its mapping: the share ends only if it still reads so a follow
    // period later.
    bool m_goneSeen = false;
    uint32_t m_goneSinceMs = 0;
    // Replay state.
    uint64_t m_lastReplayTick = 0;
    UID m_controller;
    int m_wheelRestX = 0, m_wheelRestY = 0;
    QTimer m_spareKeys;
};
