#pragma once
// The video window of one feed as the toolkit builds it for the core: the canvas, the
// status line, the level and traffic indicators and the name title of the window base.
// The own user's feeds answer as local windows. Qt thread only.
#include <functional>
#include <string>

#include "Tools/DesignPatterns/RegisteredHooks.h"

#include "ApplicationLayer/UID/UID.h"
#include "Windows/meeting/video_window_base.h"

class AudioVolumeIndicatorWidget;
class CPUIndicatorWidget;
class NetworkTrafficIndicatorWidget;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QPushButton;
class RemoteParticipantControls;
class VideoCallAcceptDeclineWidget;
class VideoCallRedialWidget;
class VideoRenderWidget;
class VideoPTZPanel;
class VideoToolbarWidget;
class QMenu;

// Where the own camera window's mute boxes take the user's microphone and camera mutes
// (the program registers the media side); an absent entry leaves the box's core side out.
struct LocalMediaMuteHooks : RegisteredHooks<LocalMediaMuteHooks> {
    std::function<bool()> isLocalMicMuted;
    std::function<void(bool mute)> setLocalMicMute;
    std::function<void(bool mute)> setLocalVideoMute;
    // Whether the own camera (feed 0) is off, as a window made now shows it.
    std::function<bool()> isLocalVideoMuted;
    // Follows the microphone's mute, whoever changes it (this box, the local API, a
    // moderator): told the state at once, then every change, on any thread, for as long as
    // the handle lives.
    std::function<std::shared_ptr<void>(std::function<void(bool muted)>)> followLocalMicMute;
    // The same for one own camera feed's mute as its senders apply it: what the others get.
    std::function<std::shared_ptr<void>(unsigned char feedId, std::function<void(bool muted)>)> followLocalVideoMute;

    ZUMI_SLOTS(LocalMediaMuteHooks, isLocalMicMuted, setLocalMicMute, setLocalVideoMute, isLocalVideoMuted,
               followLocalMicMute, followLocalVideoMute)
};

class CVideoFeedWindow : public CVideoWindowBase, public IUILocalVideoWindow {
    Q_OBJECT
public:
    CVideoFeedWindow(const UID& user, unsigned char feedId, bool local, bool aux);
    ~CVideoFeedWindow() override;

    void* QueryInterface(const std::type_index& type) override;

    void ShowStatusText(const std::string& text) override;
    // The meeting window tells an undocked window whether a cloud recording runs and whether
    // the meeting is transcribed; the marks sit at the picture's top right.
    void ShowRecordingIndicator(bool show) override;
    void ShowTranscriberIndicator(bool show) override;
    // The meeting window lets a docked window pop out only while another video stays with it.
    void ShowUndockButton(bool show) override;
    QRect GetVideoRect() override;
    int GetTitleMaxWidth() override;

    void ShowWarningString(const std::string& text) override;
    // A remote camera's window shows the accept/decline bar of an incoming call and alerts
    // the user through the taskbar; it never takes the focus from another program.
    void DisplayAcceptReject(bool show) override;
    bool IsAcceptRejectShown() override { return m_bAcceptRejectShown; }
    void GetVideoSize(int* width, int* height) override;
    bool IsLocal() override { return m_bLocal; }
    bool IsAux() override { return m_bAux; }
    // The pan-tilt-zoom panel over the picture follows these (see VideoPTZPanel).
    void SetPTZCameraConnected(bool connected) override;
    void SetPTZControlEnabled(bool enabled) override;
    void UpdateRemoteMicUI(const MicState& state) override;
    void UpdateRemoteCameraUI(const CameraState& state) override;
    void SetVideoMuted(bool muted) override;
    // A remote window shows the participant's microphone-off mark while he is muted (the own
    // window follows its microphone box instead).
    void SetAudioMuted(bool muted) override;
    void SetWindowJitsiStatus(bool on) override;
    int GetFeedId() override { return m_bAux ? m_feedId : 0; }
    void CameraTrackerRegionChanged(tagRectF region) override;

    void ShowCameraStatus(const std::string& text, bool showRestart) override;
    // Put on top (or off) from outside the pin box: the box follows, and with it the pin mark
    // and the user's other windows.
    void TopMostChanged(bool topMost) override;
    // While a merged meeting window shows this window's video in a tile, the tile's own
    // controls take the place of the window's bars (the own main camera's window keeps its).
    void SetToolbarsHidden(bool hidden) override;
    bool ToolbarsHidden() const { return m_bToolbarsHidden; }

    const UID& User() const { return m_user; }
    VideoRenderWidget* Canvas() const { return m_canvas; }
    // The bars over the top and the bottom of the video (null where a window has none).
    VideoToolbarWidget* TopBar() const { return m_panelTop; }
    VideoToolbarWidget* BottomBar() const { return m_panelBottom; }
    QLabel* StatusLabel() const { return m_labStatusMsg; }
    QLabel* WarningLabel() const { return m_labWarning; }
    AudioVolumeIndicatorWidget* VolumeIndicator() const { return m_volume; }
    NetworkTrafficIndicatorWidget* TrafficIndicator() const { return m_traffic; }
    CPUIndicatorWidget* CPUIndicator() const { return m_cpu; }
    const tagRectF& TrackerRegion() const { return m_trackerRegion; }
    VideoPTZPanel* PTZPanel() const { return m_ptz; }
    // Whether the window was told that its camera can be steered.
    bool PTZCameraConnected() const { return m_bPTZConnected; }
    const MicState& RemoteMics() const { return m_micState; }
    bool IsAudioMuted() const { return m_bAudioMuted; }
    // The microphone-off mark: the participant's in a remote window, the own in the own one.
    QLabel* MicMutedMark() const { return m_labMicMuted; }
    // The recording and transcription marks, and the strip that holds them.
    QLabel* RecordingMark() const { return m_labRecording; }
    QLabel* TranscriberMark() const { return m_labTR; }
    QWidget* IndicatorPanel() const { return m_panelIndicators; }
    // The status strip that holds the microphone-off mark, the sound meter and the CPU and
    // traffic marks.
    QWidget* StatusStrip() const { return m_panelStatus; }
    // Remote camera windows only (null otherwise): the call's controls over the video.
    VideoCallAcceptDeclineWidget* AcceptDeclineBar() const { return m_acceptBar; }
    VideoCallRedialWidget* RedialBar() const { return m_redialBar; }
    QPushButton* EndCallButton() const { return m_btnEndCall; }
    QCheckBox* PinCheckBox() const { return m_chkPin; }
    QPushButton* ChatButton() const { return m_btnChat; }
    RemoteParticipantControls* ParticipantControls() const { return m_participant; }
    // The own main camera's window only (null otherwise).
    QCheckBox* MicMuteBox() const { return m_chkMicMute; }
    QCheckBox* CameraMuteBox() const { return m_chkCameraMute; }
    QPushButton* CloseButton() const { return m_btnClose; }
    QPushButton* SettingsButton() const { return m_btnSettings; }
    // The own window's arrange button (null in a remote window).
    QPushButton* TileButton() const { return m_btnTile; }
    // The main camera windows' snapshot button (null in the extra cameras' windows).
    QPushButton* SnapshotButton() const { return m_btnSnapshot; }
    // The remote window's "more" button (null in the own windows).
    QPushButton* MoreButton() const { return m_btnMore; }
    // The own main camera window's "Snap in" and "Pop out" buttons (null elsewhere).
    QPushButton* DockButton() const { return m_btnDock; }
    QPushButton* UndockButton() const { return m_btnUnDock; }
    // Whether the meeting window lets this window pop out.
    bool UndockAllowed() const { return m_bUndockAllowed; }
    // The own window's camera status over the picture and its "Restart camera" link (null
    // in a remote window).
    QWidget* CameraStatusPanel() const { return m_panelCameraStatus; }
    QLabel* CameraStatusLabel() const { return m_labCamStatus; }
    QPushButton* RestartCameraButton() const { return m_btnRetryStartCamera; }

public slots:
    // Ends the call with this window's user (a meeting may ask first).
    void p_OnBtnEndCall();
    // Opens the private chat with this window's user.
    void p_OnBtnChat();
    // Saves the next frame of this window's feed as a picture in the snapshots folder.
    void p_OnBtnSnapshot();
    // Hides the camera status and asks the feed service to restart this window's camera.
    void p_OnBtnRestartCamera();
    // The participant's "more" menu, above its button.
    void p_ShowMoreMenu();
    // Hides the own camera's window for the self view: the own extra cameras' windows stay.
    void p_HideSelfView();

signals:
    void HideSelfView();

protected:
    // Both bars stay shown while a menu opened from one of them is open.
    void PinToolbarsWhileOpen(QMenu* menu);
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void p_PlaceOverlays();
    void p_PlaceStatusStrip();
    // Whether the status strip shows beside the top bar.
    void p_UpdateStatusStrip();
    // The pin mark on the picture while the window is kept on top.
    void p_UpdatePinnedOverlay();
    void p_FollowMicMute();
    QHBoxLayout* p_BuildTopBar();
    // The own main camera's close button: in a remote-observer meeting a menu to minimise, leave
    // or (an owner) end the meeting for all; elsewhere it hides the window.
    void p_OnBtnClose();
    void p_BuildRemoteControls(QWidget* area);
    void p_BuildLocalControls();
    // An extra camera's bottom bar (both kinds of extra-camera window).
    void p_BuildAuxControls(bool local);
    void p_MakeDockButtons(QHBoxLayout* bottom);
    void p_BuildCameraStatusPanel();
    void p_PlaceCallBars();
    QPushButton* p_MakeSnapshotButton(QWidget* bar);
    // Shown while the picture is live video and the server allows snapshots.
    void p_UpdateSnapshotButton();
    // Docked, the own window's controls give way to the meeting window's; snap in and pop
    // out are offered in the meeting-window mode, outside merged meetings.
    void p_UpdateDockButtons();

    UID m_user;
    unsigned char m_feedId;
    bool m_bLocal;
    bool m_bAux;
    VideoRenderWidget* m_canvas;
    QLabel* m_labStatusMsg;
    QLabel* m_labWarning;
    AudioVolumeIndicatorWidget* m_volume;
    NetworkTrafficIndicatorWidget* m_traffic = nullptr;
    CPUIndicatorWidget* m_cpu = nullptr;
    VideoToolbarWidget* m_panelTop = nullptr;
    QPushButton* m_btnEndCall = nullptr;
    QCheckBox* m_chkPin = nullptr;
    QPushButton* m_btnClose = nullptr;
    QPushButton* m_btnSettings = nullptr;
    QPushButton* m_btnTile = nullptr;
    QPushButton* m_btnChat = nullptr;
    QPushButton* m_btnSnapshot = nullptr;
    QPushButton* m_btnMore = nullptr;
    QPushButton* m_btnDock = nullptr;
    QPushButton* m_btnUnDock = nullptr;
    bool m_bUndockAllowed = true;
    QWidget* m_panelCameraStatus = nullptr;
    QLabel* m_labCamStatus = nullptr;
    QPushButton* m_btnRetryStartCamera = nullptr;
    bool m_bVideoMuted = false;
    VideoToolbarWidget* m_panelBottom = nullptr;
    RemoteParticipantControls* m_participant = nullptr;
    QCheckBox* m_chkMicMute = nullptr;
    QCheckBox* m_chkCameraMute = nullptr;
    VideoCallAcceptDeclineWidget* m_acceptBar = nullptr;
    VideoCallRedialWidget* m_redialBar = nullptr;
    bool m_bAcceptRejectShown = false;
    bool m_bPTZConnected = false;
    bool m_bAudioMuted = false;
    bool m_bToolbarsHidden = false;
    QLabel* m_labMicMuted = nullptr;
    // The own window's Mic box follows the microphone's mute while this lives.
    std::shared_ptr<void> m_micMuteFollowing;
    std::shared_ptr<void> m_videoMuteFollowing;
    QWidget* m_panelIndicators = nullptr;
    QWidget* m_panelStatus = nullptr;
    // Whether hiding the own main camera's window closes the own extra cameras' windows: it
    // does, unless the self view was hidden.
    bool m_bCloseOwnWindows = true;
    // The own camera's window holds the local media (camera feeds, voice engine) from its
    // show to its hide or its end, once.
    bool m_holdsLocalMedia = false;
    void p_HoldLocalMedia(bool hold);
    QLabel* m_labRecording = nullptr;
    QLabel* m_labTR = nullptr;
    MicState m_micState;
    CameraState m_cameraState;
    tagRectF m_trackerRegion;
    QTimer m_meterTimer;
    VideoPTZPanel* m_ptz = nullptr;
};

// Registers the window factory and the frame sink with zumiUI, so that the core's video
// window calls open and feed real windows. Called when the UI starts.
void RegisterVideoWindowFactory();
