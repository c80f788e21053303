#pragma once
// A merged meeting window of a remote-observer meeting: a frameless top-level window with
// one group per participant, shown as tiles or with one participant in the spotlight, and
// (in the manager's main window only) the call controls at the bottom. Qt thread only.
#include <QDateTime>
#include <QPointer>
#include <QTimer>
#include <map>
#include <memory>
#include <string>

#include "ApplicationLayer/UID/UID.h"
#include "Windows/QtGUI/CQtWindow.h"
#include "Windows/meeting/video_cluster/video_split_view.h"

class CQtResizeControls;
class CVideoClusterByUserWidget;
class CVideoWindowBase;
class IDockableAppShare;
class QAction;
class QLabel;
class QMenu;
class QPushButton;
class QRadioButton;
class QToolButton;
class VideoTileOverlay;

class CVideoClusterContainerWindow;

// Sees the mouse moves of every widget of one merged window (an application filter: the
// window's children take the moves before the window would).
class ClusterMouseMoveFilter : public QObject {
    Q_OBJECT
public:
    explicit ClusterMouseMoveFilter(CVideoClusterContainerWindow* window);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    CVideoClusterContainerWindow* m_window;
};

class CVideoClusterContainerWindow : public CQtWindow {
    Q_OBJECT
public:
    static constexpr float kTileAspectRatio = 1.1f;
    // A window that is still moving or being sized is stored once it has rested this long.
    static constexpr int kLayoutRestMs = 500;

    CVideoClusterContainerWindow(int index, QWidget* parent = nullptr);
    ~CVideoClusterContainerWindow() override;

    void* QueryInterface(const std::type_index&) override { return nullptr; }

    void ShowContainer();
    void AddVideoWindow(const UID& uid, CVideoWindowBase* window);
    void RemoveVideoWindow(const UID& uid, CVideoWindowBase* window);
    void AddAppShareWindow(const UID& uid, IDockableAppShare* share);
    void RemoveAppShareWindow(const UID& uid, IDockableAppShare* share);
    void SetSpotlight(const UID& uid);
    bool TakeUserVideo(const UID& uid, VideoUIInfo_t& out);
    void PutUserVideo(const UID& uid, VideoUIInfo_t info);

    bool HasGroup(const UID& uid) const { return m_groups.count(uid) != 0; }
    size_t GroupCount() const { return m_groups.size(); }
    const std::map<UID, CVideoClusterByUserWidget*>& Groups() const { return m_groups; }
    int Index() const { return m_index; }
    std::string WindowName() const { return "clusterWindow" + std::to_string(m_index); }
    bool LayoutRestored() const { return m_bLayoutRestored; }
    VideoSplitView* SplitView() const { return m_splitView; }
    QWidget* PanelBottom() const { return m_panelBottom; }
    CQtResizeControls* ResizeControls() const { return m_resizeControls; }
    QWidget* PanelTop() const { return m_panelTop; }
    QPushButton* BtnAutoPopout() const { return m_btnAutoPopout; }
    QPushButton* BtnLeaveCall() const { return m_btnLeaveCall; }
    QToolButton* MicMute() const { return m_chkMicMute; }
    QPushButton* BtnMoreAudioOptions() const { return m_btnMoreAudioOptions; }
    QPushButton* BtnMoreVideoOptions() const { return m_btnMoreVideoOptions; }
    QToolButton* BtnScreenShare() const { return m_btnScreenShare; }
    QToolButton* BtnMore() const { return m_btnMore; }
    // The More menu as its button would show it now (the caller owns it).
    QMenu* BuildMoreMenu();
    QToolButton* CameraMute() const { return m_chkCameraMute; }
    // The core bridge's word that the own camera went on or off.
    void UpdateCameraMuteCheckBox(bool cameraOff);
    // From the microphone's mute state (at construction and at each of its changes).
    void p_SyncMicMuteCheckBox();
    QRadioButton* TileRadio() const { return m_radioTile; }
    QRadioButton* SpotlightRadio() const { return m_radioSpotlight; }
    QToolButton* PinButton() const { return m_chkPin; }
    // Put on top (or off) from outside the pin: the pin shows it, and the layout keeps it.
    void TopMostChanged(bool topMost) override;
    QLabel* TitleLabel() const { return m_windowTitleLabel; }
    QWidget* PanelIndicators() const { return m_panelIndicators; }
    QLabel* RecordingMark() const { return m_labRecording; }
    QTimer& DurationTimer() { return m_durationTimer; }
    QTimer& LayoutSaveTimer() { return m_layoutSaveTimer; }
    // The title's duration text for that many elapsed milliseconds.
    static QString DurationText(qint64 elapsedMs);
    // The text of a confirmation that names a participant: the name is escaped.
    static QString ReleaseControlText(const char* source, const std::string& displayName);
    // Every mouse move over the window: the groups show their controls again.
    void OnMouseMoveOverWindow();

signals:
    void OnMeetingStateChange(bool bStart);
    void OnWindowClose();

public slots:
    void p_RelayoutVideos() {}
    void p_OnPinChanged() {}
    void p_OnBtnMinimize();
    void p_OnBtnMaximize();
    void p_OnBtnClose();
    void p_OnChkBoxPin(bool checked);
    void p_OnMeetingStateChange(bool bStart);
    void p_BtnEndCall();
    void p_OnChkMicMute(bool checked);
    void p_OnChkCameraMute(bool checked);
    void p_OnBtnMoreAudioOptions();
    void p_OnBtnMoreVideoOptions();
    void p_OnBtnAppShare();
    void p_OnBtnMore();
    void p_ActionShareDesktop();
    void p_ActionStartRecording();
    void p_ActionStopRecording();
    void p_ActionMuteEveryoneElse();
    void p_ActionOpenNetworkStats();
    void p_ActionSelectBackground();
    void p_SyncViewModeRadioButtons(VideoSplitView::ViewMode viewMode);
    void p_AutoPopout();
    void p_UpdateInMeetingDuration();
    void p_SaveWindowLayout();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void p_BuildForm();
    void p_BuildMenuActions();
    QMenu* p_CreateScreenShareMenu(QWidget* parent);
    bool p_InMeeting() const;
    // Share shows on the bar only while half the window holds the left buttons and some room.
    void p_UpdateShareButton();
    void p_LeaveAndClose();
    void p_RestoreWindowLayout();
    void p_ScheduleLayoutSave();
    void p_SetTitleDuration(const QString& duration);
    void p_UpdateMaximizeButton();
    void p_UpdatePopoutControls();
    // The participant's group goes once it holds neither a video nor a share.
    void p_DropGroupIfEmpty(const UID& uid);
    void p_ApplySpotlight(const UID& uid);
    void p_SwitchToTileView();
    void p_OnSpotlightChanged(const std::string& newId, const std::string& oldId);
    void p_OnSplitLayoutChanged();
    void p_ShowCloseConfirmation();
    CVideoClusterByUserWidget* p_CreateNewCluserWidget(const UID& uid, VideoUIInfo_t& info);
    UID p_UserOfVideoId(const std::string& id) const;
    static std::string p_VideoId(const UID& uid);

    std::map<UID, CVideoClusterByUserWidget*> m_groups;
    QTimer m_durationTimer;
    QTimer m_layoutSaveTimer;
    CQtResizeControls* m_resizeControls = nullptr;
    bool m_bLayoutRestored = false;
    bool m_bStoreOnClose = false;
    QDateTime m_meetingStart;
    // The meeting-state observer, -1 without one.
    int m_meetingCallbackId = -1;
    bool m_micMuteWatched = false;
    // What the core's threads hold of the window: read on the Qt thread only, where the
    // window is deleted, so a change told late finds it gone.
    std::shared_ptr<QPointer<CVideoClusterContainerWindow>> m_guard;
    int m_index = 0;
    QString m_title;

    QWidget* m_panelTop = nullptr;
    QLabel* m_windowTitleLabel = nullptr;
    QPushButton* m_btnAutoPopout = nullptr;
    QRadioButton* m_radioTile = nullptr;
    QRadioButton* m_radioSpotlight = nullptr;
    QToolButton* m_chkPin = nullptr;
    QPushButton* m_btnMinimize = nullptr;
    QPushButton* m_btnMaximize = nullptr;
    QPushButton* m_btnClose = nullptr;
    QWidget* m_panelIndicators = nullptr;
    QLabel* m_labRecording = nullptr;
    QLabel* m_labTR = nullptr;
    VideoSplitView* m_splitView = nullptr;
    QWidget* m_panelBottom = nullptr;
    QPushButton* m_btnLeaveCall = nullptr;
    QToolButton* m_chkMicMute = nullptr;
    QToolButton* m_chkCameraMute = nullptr;
    QWidget* m_panelCallButtons1 = nullptr;
    QPushButton* m_btnMoreAudioOptions = nullptr;
    QPushButton* m_btnMoreVideoOptions = nullptr;
    QToolButton* m_btnScreenShare = nullptr;
    QToolButton* m_btnMore = nullptr;
    QAction* m_actionShareDesktop = nullptr;
    QAction* m_actionHideScreenSharingTools = nullptr;
    QAction* m_actionMuteEveryoneElseAudio = nullptr;
    QAction* m_actionNetworkStatistics = nullptr;
    QAction* m_actionSelectBackground = nullptr;
    QAction* m_actionStartRecording = nullptr;
    QAction* m_actionStopRecording = nullptr;
    // Set while the menu of that button exists: a second press opens no second menu.
    bool m_bMoreMenuOpen = false;
    bool m_bAudioMenuOpen = false;
    bool m_bVideoMenuOpen = false;
    bool m_bShareMenuOpen = false;
    bool m_bLeaveMenuOpen = false;
};
