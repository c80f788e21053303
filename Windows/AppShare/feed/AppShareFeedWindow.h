#pragma once
// The viewer's window of one remote share: a top panel with the sharer's title and a close
// button over the shared picture, and the sharer's cursor drawn where the sharer reports it.
// The core finds the picture by the window id and writes frames into it.
#include <QLabel>
#include <QColor>
#include <QPointer>
#include <memory>
#include <vector>

#include "ApplicationLayer/AppShare/AppShareManager.h"
#include "Windows/QtGUI/CQtWindow.h"
#include "Windows/meeting/video_master_window.h"

class CVideoClusterContainerWindow;
class VideoRenderWidget;
class QPushButton;
class QVBoxLayout;
class AnnotationWidget;
class ColorPickerWidget;
class QtZoomPanWidget;
class QZoomPanWidgetItem;
namespace zmt::appshare::annotation {
class CAnnotationModelInterface;
}
class AppShareMouseEventFilter;
class AppShareKeyEventFilter;

// While docked, the meeting window shows the picture (with the drawing and the cursor over
// it) and the top panel with the tools; this window hides until it is undocked.
class AppShareFeedWindow : public CQtWindow, public IDockableAppShare {
    Q_OBJECT
public:
    explicit AppShareFeedWindow(const zmt::appshare::U_Feed_ID_type& feed, QWidget* parent = nullptr);
    ~AppShareFeedWindow() override;

    void* QueryInterface(const std::type_index& type) override;

    const zmt::appshare::U_Feed_ID_type& Feed() const { return m_feed; }
    QWidget* TopPanel() const { return m_panelTop; }
    VideoRenderWidget* Video() const { return m_video; }
    // The view the picture lies in: fitted to it until the user zooms, then zoomed and
    // dragged within it. The picture widget is the view's content, sized to the shown picture.
    QtZoomPanWidget* ZoomPan() const { return m_zoomPan; }
    QPushButton* ZoomInButton() const { return m_btnZoomIn; }
    QPushButton* ZoomOutButton() const { return m_btnZoomOut; }
    // The pan tool: while it is on, the mouse drags the picture even while the local user
    // controls the share (nothing goes to the sharer then) and nothing is drawn.
    QPushButton* PanButton() const { return m_btnPan; }
    bool PanMode() const { return m_panMode; }
    void SetPanMode(bool on);
    QLabel* CursorLabel() const { return m_cursor; }
    // Shown picture pixels per shared-picture pixel.
    float VideoScale() const;
    // The largest frame of the share's present shape: the drawing, the sharer's cursor and
    // remote control count in its pixels, so a frame sent smaller keeps them in place.
    QSize BaseFrameSize() const;
    void SetRemoteControlModel(std::shared_ptr<zmt::appshare::remote::RemoteControlModel> model);
    const std::shared_ptr<zmt::appshare::remote::RemoteControlModel>& RemoteControlModel() const { return m_remote; }
    void SetCursorPosition(int x, int y);
    // The share's drawing, shown and drawn on over the picture.
    void SetAnnotationModel(std::shared_ptr<zmt::appshare::annotation::CAnnotationModelInterface> model);
    AnnotationWidget* Canvas() const { return m_canvas; }
    QPushButton* PenButton() const { return m_btnPen; }
    QPushButton* TextButton() const { return m_btnText; }
    QPushButton* ColorButton() const { return m_btnColor; }
    QPushButton* ClearButton() const { return m_btnErase; }
    ColorPickerWidget* ColorPicker() const { return m_picker; }
    // A viewer's first colour, by his place among the meeting's users ordered by identifier:
    // the picker's second to eighth colours in turn, never the sharer's first.
    static QColor DefaultViewerColor(const std::vector<UID>& users, const UID& self);
    // Lays the canvas over the picture, in the picture's pixels.
    void FitCanvas();
    QPushButton* TakeRemoteControlButton() const { return m_btnTakeRemoteControl; }
    // A picture of the share into the snapshots folder: shown on another user's share while
    // snapshots are enabled.
    QPushButton* SnapshotButton() const { return m_btnSnapshot; }
    // The local user controls the share and his input goes to the sharer.
    bool InputCaptureActive() const { return m_captureActive; }
    // Re-reads the model: the Take Remote Control button and the input capture follow it.
    void UpdateRemoteControlState();

    // Docking into the main meeting window, offered while the meeting window is in use;
    // a window starts docked when the video windows are merged there too.
    static bool DockingOffered();
    static bool StartsDocked();
    void SetDocked(bool dock);
    bool Docked() const { return m_docked; }
    // In a remote-observer meeting the share shows in its sharer's merged window instead.
    CVideoClusterContainerWindow* MergedWindow() const;
    QPushButton* DockButton() const { return m_btnDock; }
    QPushButton* UndockButton() const { return m_btnUndock; }
    void UpdateDockButtons();
    QWidget* DockViewer() override;
    QWidget* DockVideoWidget() override;
    QWidget* DockToolbar() override { return m_panelTop; }
    QWidget* DockOverlay() override { return nullptr; }
    QObject* DockSignals() override { return this; }
    void TakeBackDockedParts() override;
    void SetRecordingIndicatorVisible(bool visible) override;
    void SetTRIndicatorVisible(bool visible) override;
    bool DockSource(UID& user, uint8_t& feed) const override {
        user = m_feed.owner;
        feed = m_feed.index;
        return true;
    }
    QWidget* IndicatorStrip() const { return m_panelIndicators; }
    QLabel* RecordingMark() const { return m_labRecording; }
    QLabel* TranscriptionMark() const { return m_labTR; }

signals:
    void onClose();
    void InstallRemoteControlInputFilterSignal(bool install);
    void OnDockChanged();
    void OnVideoResolutionChange();
    void OnPresentVideo();

public slots:
    // The meeting window's pop-out buttons.
    void p_SetDocked(bool dock) { SetDocked(dock); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

public:
    // Docked, this window is an empty shell (its panel and picture live in the meeting
    // window): a show then, such as the feed's own once its renderer is made, is ignored.
    void setVisible(bool visible) override;

private:
    zmt::appshare::U_Feed_ID_type m_feed;
    QWidget* m_panelTop;
    QLabel* m_labTitle;
    QWidget* m_panelIndicators = nullptr;
    QLabel* m_labRecording = nullptr;
    QLabel* m_labTR = nullptr;
    QPushButton* m_btnClose;
    QPushButton* m_btnPen;
    QPushButton* m_btnText;
    QPushButton* m_btnColor;
    QPushButton* m_btnErase;
    ColorPickerWidget* m_picker;
    AnnotationWidget* m_canvas;
    // The picture's height the bridge was last told to send the share at.
    int m_askedHeight = 0;
    VideoRenderWidget* m_video;
    QtZoomPanWidget* m_zoomPan = nullptr;
    std::unique_ptr<QZoomPanWidgetItem> m_videoItem;
    QPushButton* m_btnZoomIn = nullptr;
    QPushButton* m_btnZoomOut = nullptr;
    QPushButton* m_btnPan = nullptr;
    bool m_panMode = false;
    void p_OnBtnPan();
    void p_ResetPanMode();
    void p_UpdatePanButton();
    void p_OnZoomChanged();
    // Remote control takes the mouse: while the local user controls the share and the pan
    // tool is off, the view neither drags nor zooms with the wheel.
    void p_ApplyInputCapture();
    QLabel* m_cursor;
    int m_cursorX = 0, m_cursorY = 0;
    QSize m_baseFrame{-1, -1};
    // Frame pixels per base-frame pixel (1 while the frame is the base).
    float m_baseScale = 1.0f;
    void p_OnVideoResolutionChanged(QSize frame);
    std::shared_ptr<zmt::appshare::remote::RemoteControlModel> m_remote;
    void p_OnBtnTakeRemoteControl();
    void p_OnBtnSnapshot();
    void p_UpdateSnapshotButton();
    QPushButton* m_btnSnapshot = nullptr;
    void p_InstallRemoteControlInputFilter(bool install);
    void p_UpdateKeyboardGrab();
    QPushButton* m_btnTakeRemoteControl;
    AppShareMouseEventFilter* m_mouseFilter = nullptr;
    AppShareKeyEventFilter* m_keyFilter = nullptr;
    bool m_localControls = false;
    bool m_captureActive = false;
    bool m_keyboardGrabbed = false;
    // The top-level window that showed the picture when the keyboard was grabbed: the grab
    // belongs to that window and is taken again when the picture moves to another.
    QPointer<QWidget> m_grabWindow;
    QVBoxLayout* m_column = nullptr;
    QPushButton* m_btnDock = nullptr;
    QPushButton* m_btnUndock = nullptr;
    bool m_docked = false;
    bool m_closing = false;
    QPointer<CVideoClusterContainerWindow> m_mergedWindow;
};
