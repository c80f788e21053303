#pragma once
// Base of the meeting video windows: one frameless top-level window per video feed, with
// the participant's name over the video, resize grips that keep the video's proportions,
// five status lines, docking of the video area into a meeting window, raising the call's
// windows together and the window-layout shortcuts. Qt thread only.
#include <QRect>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "UIAbstraction/IUIQueryInterface.h"
#include "Windows/QtGUI/CQtWindow.h"

class CQtResizeControls;
class CVideoWindowBase;
class QResizeEvent;
class VideoTitleWidget;

// The neighbours a video window reaches: the layout manager, the meeting windows that take
// docked video, the camera settings and the video window service. An absent entry skips
// its step, so a window works on its own.
struct VideoWindowBaseHooks : RegisteredHooks<VideoWindowBaseHooks> {
    std::function<bool()> startDocked;     // the meeting-window and "Merge video windows" settings
    std::function<int()> meetingKind;       // 2: the merged meeting window takes docked video
    std::function<bool()> meetingWindowEnabled;  // the meeting-window mode: snap in and pop out offered
    std::function<void(CVideoWindowBase*, int container)> dock;
    std::function<void(CVideoWindowBase*, int container)> undock;
    std::function<void(int windowId)> computePlacement;
    std::function<bool()> hasSavedLayout;
    std::function<void()> applySavedLayout;
    std::function<void()> openCameraSettings;  // the main camera's own settings page
    std::function<int()> tileMode;             // 0 to 3
    std::function<void(int mode)> retileWindows;
    std::function<void(QWidget* window)> installSharedActions;  // the shell's shared and global shortcuts
    std::function<void(int windowId)> windowDestroyed;           // tells the video window service
    std::function<void(QWidget* window, bool shown)> windowStateSnapshot;
    // Whether the meeting's recording and transcription marks show now (the meeting window's).
    std::function<bool()> recordingMarkShown;
    std::function<bool()> transcriberMarkShown;
    // A docked feed brought forward brings the meeting window that shows it.
    std::function<void()> bringMeetingWindowForward;
    // The meeting window that shows docked feeds, the one the taskbar lists for them.
    std::function<QWidget*()> meetingWindow;

    ZUMI_SLOTS(VideoWindowBaseHooks, startDocked, meetingKind, meetingWindowEnabled, dock, undock,
               computePlacement, hasSavedLayout, applySavedLayout, openCameraSettings, tileMode,
               retileWindows, installSharedActions, windowDestroyed, windowStateSnapshot, recordingMarkShown,
               transcriberMarkShown, bringMeetingWindowForward, meetingWindow)
};

class CVideoWindowBase : public CQtWindow, public IUIVideoWindow {
    Q_OBJECT
public:
    static constexpr int kSnapGroup = 102;
    static constexpr int kStatusLines = 5;
    static constexpr int kTitleHideMs = 3000;
    static constexpr int kNarrowTitleWidth = 150;
    static constexpr int kLargeTitleWidth = 600;

    CVideoWindowBase();
    ~CVideoWindowBase() override;

    void* QueryInterface(const std::type_index& type) override;
    void BringToFront() override;

    // Primary operations left to, or offered to, the concrete windows.
    virtual void OnVideoAreaResized(QResizeEvent* event);
    virtual void ShowRecordingIndicator(bool) {}
    virtual void ShowUndockButton(bool) {}
    virtual void ShowTranscriberIndicator(bool) {}
    virtual void ShowStatusText(const std::string& text) = 0;
    virtual QRect GetVideoRect() = 0;
    virtual int GetTitleMaxWidth() = 0;

    // IUIVideoWindow: the parts that do not depend on the kind of feed.
    void ShowStatusString(int line, const std::string& text) override;
    void ClearStatusStrings() override;
    void GetFrameMargins(int* left, int* top, int* right, int* bottom) override;
    void SetPTZControlEnabled(bool) override {}
    void SetAspectRatio(int width, int height) override;
    void SetVideoSize(int width, int height) override;
    bool IsVideoSizeSet() override { return m_bVideoSizeSet; }
    void SetDocked(bool docked) override { p_SetDocked(docked); }
    void SetWindowJitsiStatus(bool) override {}
    void SetShownInMeetingWindow(bool) override {}
    void SetToolbarsHidden(bool) override {}

    bool IsDocked() const { return m_bDocked; }
    int DockContainer() const { return m_dockContainer; }
    bool IsAspectRatioSet() const { return m_bAspectRatioSet; }
    float AspectRatio() const { return m_aspectRatio; }
    VideoTitleWidget* Title() const { return m_title; }
    // The video area, also while a meeting window holds it.
    QWidget* VideoArea() const;
    CQtResizeControls* ResizeControls() const { return m_resizeControls; }
    const std::vector<std::string>& StatusLines() const { return m_statusLines; }
    QTimer& TitleHideTimer() { return m_titleHideTimer; }
    // The rule of interactive sizing, as the grips apply it.
    QRect ConstrainSizing(const QRect& proposed, int edge);
    // The owner's close; the window system's close command is refused.
    void CloseByOwner();

signals:
    void OnDockChanged();

protected slots:
    void p_OnWindowTitleChange(const QString& title);
    void p_SetVideoCanvasAspectRatio(float aspectRatio);
    void p_SetDocked(bool bDock);

protected:
    // Once, after the concrete window built its form.
    void CreateTitleAndResizeControls();
    void p_ApplyTitleWidth();
    void p_FitToAspectRatio();
    // Before a show: the window takes the place the settings give it now (docked or alone),
    // as a show would dock it. Does nothing during the show of popping out.
    void p_TakeDockedForShow(bool docked);
    // Before a show: the window is placed again by the layout manager, as at its first show.
    // Does nothing during the show of popping out, which places the window itself.
    void p_PlaceAgainAtShow();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void p_DockIntoContainer();
    void p_ReleaseFromContainer();
    void p_OnTitleHideTimeout();
    std::vector<QWidget*> p_Grips() const;

    VideoTitleWidget* m_title = nullptr;
    CQtResizeControls* m_resizeControls = nullptr;
    std::vector<std::string> m_statusLines;
    bool m_bTitleCreated = false;
    bool m_bShownOnce = false;
    bool m_bAspectRatioSet = false;
    float m_aspectRatio = 1.0f;
    bool m_bVideoSizeSet = false;
    bool m_bDocked = false;
    int m_dockContainer = -1;  // none before the first docking
    bool m_bClosingByOwner = false;
    bool m_bPoppingOut = false;  // the show of popping out keeps the user's choice
    QTimer m_titleHideTimer;
};
