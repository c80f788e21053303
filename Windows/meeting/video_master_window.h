#pragma once
// The main meeting window: one frameless window per process that gathers a call's video.
// Video windows lend it their video areas, shared screens their viewers, dialled
// participants appear in it as tiles, and it carries the meeting's tool bar, its marks
// (recording, transcription, duration) and the live captions. A lazily made singleton of
// the Qt thread; the core reaches it through the zumiUI calls only.
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "ApplicationLayer/Media/MeetingVideoArranger.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"
#include "Windows/QtGUI/CQtWindow.h"
#include "Windows/meeting/AutoCaptionWidget.h"

class AppShareHoverWidget;

class AutoCaptionWidget;
class CQtResizeControls;
class CVideoDialingWidget;
class CVideoWindowBase;
class DialKeypadWidget;
class DialPhoneWidget;
class MeetingAddParticipantWidget;
class MeetingJoinViaPhoneWidget;
class QAbstractButton;
class QAction;
class QMenu;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QSplitter;
class QToolButton;
class QVBoxLayout;

// What a shared-screen window lends the meeting window while it is docked: its viewer,
// the video widget inside it, its tool bar and its annotation layer, and two signals
// (a new resolution, a presented frame) that the window connects to.
class IDockableAppShare {
public:
    virtual ~IDockableAppShare() = default;
    virtual QWidget* DockViewer() = 0;
    virtual QWidget* DockVideoWidget() = 0;
    virtual QWidget* DockToolbar() = 0;
    virtual QWidget* DockOverlay() = 0;
    virtual QObject* DockSignals() = 0;  // emits OnVideoResolutionChange() and OnPresentVideo()
    // Takes the parts back after undocking.
    virtual void TakeBackDockedParts() = 0;
    // The share's own recording and transcription marks, which the meeting's marks follow
    // while the share is not docked.
    virtual void SetRecordingIndicatorVisible(bool /*visible*/) {}
    virtual void SetTRIndicatorVisible(bool /*visible*/) {}
    // The received feed the share shows, when it shows one.
    virtual bool DockSource(UID& /*user*/, uint8_t& /*feed*/) const { return false; }
};

// The core services the window reads and drives. An absent entry skips its step.
struct VideoMasterWindowServices : RegisteredHooks<VideoMasterWindowServices> {
    std::function<bool()> isInMeeting;
    std::function<void()> leaveMeeting;
    std::function<int()> meetingRunningCount;  // the first of the meeting's counts
    std::function<int()> meetingParticipantCount;
    std::function<int(std::function<void()>)> addMeetingStateCallback;
    std::function<void(int)> removeMeetingStateCallback;
    std::function<bool()> isLocalMuted;
    std::function<void(bool)> muteLocal;
    std::function<bool()> isCameraMuted;
    std::function<void(bool)> muteCamera;
    std::function<bool()> recordingShown;  // the show-icon setting and a running recording
    std::function<bool()> recordingIconSetting;
    // The conference's subtitle flag: the transcriber's results reach the captions only while set.
    std::function<bool()> captionsRequested;
    std::function<bool()> chatAllowed;
    // The meeting's visit chat room: whether one is known now, and a watch of its coming and
    // going (called on any thread) that gives back its own end.
    std::function<bool()> visitChatKnown;
    std::function<std::function<void()>(std::function<void(bool known)>)> watchVisitChat;
    std::function<int()> meetingKind;
    std::function<void()> startInCallChat;
    std::function<void()> notifyRecordingStarted;
    std::function<void()> removeRecordingNotification;
    std::function<bool()> fullScreenVideoSetting;
    // The meeting's visit chat room, the chat button's target in a visit: its address (empty
    // when there is none), a subscription to it by room name (false when no room service runs;
    // the answer may come on any thread) and its opening.
    std::function<std::string()> visitChatRoom;
    std::function<bool(const std::string& roomName, std::function<void(bool ok)> done)> subscribeVisitChat;
    std::function<void()> openVisitChat;
    // The microphone the meeting hears: whether an external one (a stethoscope) is set up, the
    // active feed (0 the normal microphone; -1 without an audio service) and the switch.
    std::function<bool()> externalMicConfigured;
    std::function<int()> activeMicFeed;
    std::function<void(int feed)> switchActiveMicFeed;
    // What the bridge sends of a shared screen: at most this height (-1 no limit), and whether
    // it stands on stage.
    std::function<void(const UID& user, int feed, int height)> shareSourceConstraint;
    std::function<void(const UID& user, int feed, bool onStage)> shareOnStage;
    // Stops or restores the audio of the meeting (the speakers and the microphone together).
    std::function<void(bool suppress)> setSuppressAudio;
    // How many of this client's windows are being shared now.
    std::function<int()> sharingCount;
    std::function<std::chrono::steady_clock::time_point()> now;
    // The gallery's tiles after each layout (view size, tiles, scroll offset) and each scroll:
    // what the bridge is asked to send follows them.
    std::function<void(int width, int height, std::vector<VideoWindowLayoutRecord> tiles, int scroll)> videoLayout;
    std::function<void(int scroll)> videoLayoutScroll;
    // Where each video goes (the video window service's arranger, which orders by the
    // conference's speakers); absent, the window arranges them itself without speakers.
    std::function<int(int& width, int& height, std::vector<MeetingVideoItem>& items, bool pictureInPicture)>
        arrangeVideos;
    // The others of the meeting by state, as the chat button weighs them: running, connecting
    // and still being called.
    struct UserCounts {
        int running = 0, connecting = 0, calling = 0;
    };
    std::function<UserCounts()> meetingUserCounts;
    // Opens the one-to-one chat with the first meeting user who is not the signed-in user.
    std::function<void()> chatWithOtherParticipant;

    ZUMI_SLOTS(VideoMasterWindowServices, isInMeeting, leaveMeeting, meetingRunningCount,
               meetingParticipantCount, addMeetingStateCallback, removeMeetingStateCallback, isLocalMuted,
               muteLocal, isCameraMuted, muteCamera, recordingShown, recordingIconSetting, captionsRequested,
               chatAllowed, visitChatKnown, watchVisitChat, meetingKind, startInCallChat, notifyRecordingStarted, removeRecordingNotification,
               fullScreenVideoSetting, visitChatRoom, subscribeVisitChat, openVisitChat,
               externalMicConfigured, activeMicFeed, switchActiveMicFeed, shareSourceConstraint, shareOnStage,
               setSuppressAudio, sharingCount, now, videoLayout, videoLayoutScroll, arrangeVideos,
               meetingUserCounts, chatWithOtherParticipant)
};

// The meeting's Participants panel (breakout rooms), made by its own area when that is in
// the program; absent: the window offers no panel.
struct BreakoutRoomsPanelHooks : RegisteredHooks<BreakoutRoomsPanelHooks> {
    std::function<QWidget*(QWidget* parent)> createPanel;

    ZUMI_SLOTS(BreakoutRoomsPanelHooks, createPanel)
};

class CVideoMasterWindow : public CQtWindow {
    Q_OBJECT
public:
    static constexpr int kDefaultWidth = 802;
    static constexpr int kDefaultHeight = 559;
    static constexpr int kBottomHideMs = 3000;
    static constexpr int kBottomEdgeTouch = 3;

    static CVideoMasterWindow* Instance();
    static CVideoMasterWindow* GetVideoMasterWindow();
    static void DestroyInstance();
    void setVisible(bool visible) override;

    explicit CVideoMasterWindow(QWidget* parent = nullptr);
    ~CVideoMasterWindow() override;
    void* QueryInterface(const std::type_index& type) override;

    void RelayoutVideos();
    void RelayoutAppShareVideos();
    void SetTranscriberIndicator(bool on);
    void OnAudioSuppressed(bool suppressed);
    void DockVideoWindow(CVideoWindowBase* window);
    void UndockVideoWindow(CVideoWindowBase* window);
    void DockAppShareWindow(IDockableAppShare* share);
    void UndockAppShareWindow(IDockableAppShare* share);
    void AddDialingWidget(const std::string& account, const std::string& displayName, const std::string& status,
                          bool connecting);
    void RemoveDialingWidget(const std::string& account);
    void UpdateWindowMode();
    void ShowMeetingWindow(bool alert);
    void UpdateMicMode();
    void SyncMicButton();
    void SyncCameraButton();
    void ShowCaption(const std::string& messageId, const CaptionRecord& record);
    void SetTitleDuration(const QString& duration);
    // The own camera's tile: hidden from the gallery (the camera keeps running) or shown again.
    // Hideable unless it is the only docked picture and already hidden; shown while it is
    // docked and not hidden. A tile docked again after leaving shows.
    void SetSelfViewHidden(bool hidden);
    bool SelfViewHideable() const { return m_selfViewHideable; }
    bool SelfViewShown() const;

    // "mm:ss", or "hh:mm:ss" from the first hour, of a meeting this many milliseconds long.
    static QString FormatDuration(int64_t milliseconds);
    // The content height the thumbnail list needs for this many shares of this height.
    static int ThumbnailListHeight(int shares, int thumbnailHeight);

    // Read by the owner's tests and the process's own observers.
    const std::map<CVideoWindowBase*, QWidget*>& DockedVideos() const { return m_dockedVideos; }
    const std::map<std::string, CVideoDialingWidget*>& DialingWidgets() const { return m_dialingWidgets; }
    QScrollArea* VideoContainer() const { return videoContainer; }
    QWidget* VideoContent() const { return scrollAreaWidgetContents; }
    QWidget* BottomPanel() const { return panelBottom; }
    QWidget* IndicatorPanel() const { return panelIndicators; }
    QLabel* RecordingMark() const { return labRecording; }
    QLabel* TranscriptionMark() const { return labTR; }
    QLabel* TitleLabel() const { return windowTitleLabel; }
    QLabel* DurationLabel() const { return m_durationLabel; }
    QPushButton* CloseButton() const { return btnClose; }
    QPushButton* LeaveButton() const { return btnLeaveCall; }
    QToolButton* ChatButton() const { return btnMeetingChat; }
    QToolButton* AddButton() const { return btnAddParticipant; }
    QWidget* CaptionBox() const { return m_captionBox; }
    AutoCaptionWidget* Captions() const { return m_captionWidget; }
    QWidget* ThumbnailList() const { return appShareListContent; }
    AppShareHoverWidget* AppShareHover() const { return m_appShareHover; }
    QScrollArea* ThumbnailArea() const { return appShareListView; }
    // The docked share's thumbnail in the strip; null for a share that is not docked.
    QWidget* ThumbnailOf(IDockableAppShare* share) const {
        const auto it = m_dockedAppShares.find(share);
        return it == m_dockedAppShares.end() ? nullptr : it->second.thumbnail;
    }
    MeetingAddParticipantWidget* AddParticipantPanel() const { return m_addParticipantPanel; }
    // The Participants panel: made on first use beside the window, then shown and raised.
    // Returns it; null while no area makes one.
    QWidget* ShowParticipantsPanel();
    MeetingJoinViaPhoneWidget* JoinViaPhonePanel() const { return m_joinViaPhonePanel; }
    DialPhoneWidget* DialPhonePanel() const { return m_dialPhonePanel; }
    DialKeypadWidget* DialKeypadPanel() const { return m_dialKeypadPanel; }
    QWidget* BreakoutRoomsPanel() const { return m_breakoutRoomsWidget; }
    QWidget* DimOverlay() const { return m_dimOverlay; }
    QToolButton* MoreButton() const { return btnMore; }
    QPushButton* AudioOptionsButton() const { return btnMoreAudioOptions; }
    QPushButton* VideoOptionsButton() const { return btnMoreVideoOptions; }
    QToolButton* ScreenShareButton() const { return btnScreenShare; }
    QToolButton* MicButton() const { return chkMicMute; }
    QToolButton* CameraButton() const { return chkCameraMute; }
    QCheckBox* AudioSuppressedMark() const { return chkAudioSuppressed; }
    QToolButton* ExternalMicButton() const { return btnExternalMic; }
    // The More menu as it would open now, filled but not shown; the caller owns it.
    QMenu* BuildMoreMenu();
    QTimer& DurationTimer() { return m_durationTimer; }
    QTimer& BottomPanelHideTimer() { return m_bottomPanelHideTimer; }
    int LayoutPasses() const { return m_layoutPasses; }
    bool RecordingNotified() const { return m_bRecordingNotified; }

signals:
    void OnMeetingStateChange(bool bStart);
    void OnSetCloudRecording(bool isActive);

public slots:
    void p_UpdateInMeetingDuration();
    void p_OnMeetingStateChange(bool bStart);
    void p_OnSetCloudRecording(bool isActive);
    void p_ActionAddParticipant();
    void p_ActionDialKeypad();
    void p_ActionDialPhone();
    void p_ActionJoinViaPhone();

private slots:
    void p_RelayoutVideos();
    void p_RelayoutAppshare();
    void p_RelayoutAppshareThumbnails();
    void p_CheckLastDockedVideo();
    void p_MarkVideoLayoutDirty();
    void p_OnChkMicMute(bool checked);
    void p_OnChkCameraMute(bool checked);
    void p_OnBtnExternalMic();
    void p_BtnEndCall();
    void p_OnBtnMeetingChat();
    void p_OnBtnMinimize();
    void p_OnBtnMaximize();
    void p_OnBtnClose();
    void p_OnChkBoxPin(bool checked);
    void p_CheckChatButtonVisibility();
    // The chat settings allow chat, or the meeting has a visit chat room and is running.
    bool p_ChatAllowed() const;
    void p_OnBtnMore();
    void p_OnBtnMoreAudioOptions();
    void p_OnBtnMoreVideoOptions();
    void p_OnBtnAppShare();
    void p_ActionShareDesktop();
    void p_SetCaptionsEnabled(bool enabled);
    void p_SetTranscribingEnabled(bool enabled);
    void p_ActionStartRecording();
    void p_ActionStopRecording();
    void p_ActionSelectBackground();
    void p_SetHideSelfView(bool hide);
    void p_ActionMuteEveryoneElse();
    void p_ActionOpenNetworkStats();
    void p_ActionBreakoutRooms();
    void p_OnBtnContactLookup();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void p_BuildForm();
    void p_BuildMenuActions();
    QMenu* CreateScreenShareMenu(QWidget* parent);
    void p_PopUpMenu(QMenu* menu, QAbstractButton* button, bool& openFlag);
    void p_ShowPanelOverWindow(QWidget* panel, bool sizeToHint);
    void RetranslateTexts();
    void ApplyFullScreenLayout();
    void UpdateMaximizeToolTip();
    void PlaceDurationLabel();
    void PlaceCaptionBox();
    void ShowCloseInCallBox();
    void OpenMeetingChat();
    void p_ClearDialingWidgets();
    void p_HideWhenEmpty();
    void SetActiveAppShare(IDockableAppShare* share);
    void KeepOnScreen();
    // The minimum width and the whole available height, at the screen's leading edge.
    void DockToScreenEdge();
    bool p_IsWide() const;
    void p_PlaceAppShareHover();
    std::chrono::steady_clock::time_point p_Now() const;

    // The form.
    QWidget* centralwidget = nullptr;
    QVBoxLayout* verticalLayout = nullptr;
    QWidget* panelTop = nullptr;
    QLabel* labIcon = nullptr;
    QLabel* windowTitleLabel = nullptr;
    QCheckBox* chkPin = nullptr;
    QPushButton* btnMinimize = nullptr;
    QPushButton* btnMaximize = nullptr;
    QPushButton* btnClose = nullptr;
    QWidget* panelIndicators = nullptr;
    QLabel* labRecording = nullptr;
    QLabel* labTR = nullptr;
    QSplitter* videoSplitter = nullptr;
    QScrollArea* videoContainer = nullptr;
    QWidget* scrollAreaWidgetContents = nullptr;
    QWidget* appShareMain = nullptr;
    QWidget* appShareToolbarContainer = nullptr;
    QSplitter* appShareSplitter = nullptr;
    QWidget* appShareViewerContainer = nullptr;
    QWidget* appShareViewer = nullptr;
    QScrollArea* appShareListView = nullptr;
    QWidget* appShareListContent = nullptr;
    QWidget* panelBottom = nullptr;
    QWidget* panelCallButtons1 = nullptr;
    QToolButton* chkMicMute = nullptr;
    QCheckBox* chkAudioSuppressed = nullptr;
    QToolButton* btnExternalMic = nullptr;
    QToolButton* chkCameraMute = nullptr;
    QToolButton* btnMeetingChat = nullptr;
    QToolButton* btnAddParticipant = nullptr;
    QPushButton* btnLeaveCall = nullptr;
    QPushButton* btnMoreAudioOptions = nullptr;
    QPushButton* btnMoreVideoOptions = nullptr;
    QToolButton* btnScreenShare = nullptr;
    QToolButton* btnMore = nullptr;
    QAction* actionShareDesktop = nullptr;
    QAction* actionHideScreenSharingTools = nullptr;
    QAction* actionAddParticipant = nullptr;
    QAction* actionTurnOnCaptions = nullptr;
    QAction* actionTurnOffCaptions = nullptr;
    QAction* actionStartTranscribing = nullptr;
    QAction* actionStopTranscribing = nullptr;
    QAction* actionBreakoutRooms = nullptr;
    QAction* actionDialPhone = nullptr;
    QAction* actionDialKeypad = nullptr;
    QAction* actionStartRecording = nullptr;
    QAction* actionStopRecording = nullptr;
    QAction* actionJoinViaPhone = nullptr;
    QAction* actionChat = nullptr;
    QAction* actionNetworkStatistics = nullptr;
    QAction* actionMuteEveryoneElseAudio = nullptr;
    QAction* actionSelectBackground = nullptr;
    QAction* actionHideSelfView = nullptr;
    QAction* actionUnhideSelfView = nullptr;
    bool m_bMoreMenuOpen = false;
    bool m_bAudioMenuOpen = false;
    bool m_bVideoMenuOpen = false;
    bool m_bShareMenuOpen = false;
    QPointer<QWidget> m_dimOverlay;
    MeetingJoinViaPhoneWidget* m_joinViaPhonePanel = nullptr;
    DialPhoneWidget* m_dialPhonePanel = nullptr;
    DialKeypadWidget* m_dialKeypadPanel = nullptr;

    std::map<CVideoWindowBase*, QWidget*> m_dockedVideos;
    struct DockedAppShare {
        QWidget* viewer = nullptr;
        QWidget* toolbar = nullptr;
        QWidget* overlay = nullptr;
        QWidget* thumbnail = nullptr;
    };
    std::map<IDockableAppShare*, DockedAppShare> m_dockedAppShares;
    std::map<std::string, CVideoDialingWidget*> m_dialingWidgets;
    bool m_layoutDirty = false;
    bool m_selfViewHidden = false;
    bool m_selfViewHideable = true;
    QTimer m_relayoutAppshareTimer;
    QTimer m_durationTimer;
    QTimer m_bottomPanelHideTimer;
    IDockableAppShare* m_activeAppShare = nullptr;
    int m_windowMode = 0;
    std::map<int, std::pair<QRect, bool>> m_windowModeGeometry;
    std::chrono::steady_clock::time_point m_meetingStart{};
    QLabel* m_durationLabel = nullptr;
    QWidget* m_captionBox = nullptr;
    AutoCaptionWidget* m_captionWidget = nullptr;
    MeetingAddParticipantWidget* m_addParticipantPanel = nullptr;
    QPointer<QWidget> m_breakoutRoomsWidget;
    QWidget* m_addParticipantDimmer = nullptr;
    CQtResizeControls* m_resizeControls = nullptr;
    // The bar over the selected share: who shares, and its pop-out button.
    AppShareHoverWidget* m_appShareHover = nullptr;
    int m_meetingStateCallbackId = -1;
    // Shared with the conference's thread, which may still be telling as the window goes.
    std::shared_ptr<std::atomic<bool>> m_visitChatAvailable = std::make_shared<std::atomic<bool>>(false);
    std::function<void()> m_visitChatWatchEnd;
    bool m_bLayoutModeSet = false;
    // The state of the first show, which each hide returns to (full screen aside).
    Qt::WindowStates m_savedWindowState;
    bool m_bWindowStateCaptured = false;
    bool m_bRecordingHide = false;
    bool m_bFullScreen = false;
    bool m_bRecordingNotified = false;
    bool m_bClosingForLeave = false;
    int m_layoutPasses = 0;
    // The arrangement when no service gives one (the window on its own).
    MeetingVideoArranger m_arranger;
    // The gallery's tiles went to the bridge's constraints at the last layout.
    bool m_bVideoLayoutSent = false;
    // Last, so that it goes first: no mute report reaches a window being taken down.
    std::shared_ptr<void> m_micMuteFollowing;
};
