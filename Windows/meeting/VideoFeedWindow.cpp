#include "Windows/meeting/VideoFeedWindow.h"

#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "Windows/meeting/VideoPTZPanel.h"
#include "Windows/meeting/PTZControlWidget.h"
#include "Windows/meeting/video_local_aux_window.h"
#include "Windows/meeting/video_remote_aux_window.h"

#include <gloox/jid.h>

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QLabel>
#include <QLayout>
#include <QRegion>
#include <QResizeEvent>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Media/zumiGUIVideoWindows.h"
#include "ApplicationLayer/Media/zumiMediaManager.h"
#include "ApplicationLayer/Media/zumiRemoteVideoControlService.h"
#include "ApplicationLayer/Media/zumiVideoFeedService.h"
#include "ApplicationLayer/Media/zumiVideoWindowService.h"
#include "ApplicationLayer/Media/zumiVideoWindowUI.h"
#include "ApplicationLayer/Media/zumiVolumeAndTrafficService.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/meeting/CallBars.h"
#include "Windows/meeting/RemoteParticipantControls.h"
#include "Windows/meeting/RemoteWindowMenus.h"
#include "Windows/meeting/video_cluster/video_cluster_hooks.h"
#include "Windows/meeting/video_settings_menu.h"
#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUI.h"
#include "UIAbstraction/zumiUIVideoWindows.h"
#include "Windows/Chat/ChatsHub.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Windows/meeting/LevelIndicators.h"
#include "Windows/main/CPUIndicatorWidget.h"
#include "UIAbstraction/zumiUICalls.h"
#include "Windows/meeting/VideoTitleWidget.h"
#include "Windows/meeting/VideoToolbarWidget.h"
#include "Windows/main/ZumiShortcuts.h"
#include "MediaService/zumiVideoFramePlanes.h"

namespace {
constexpr int kIndicatorHeight = 18;
constexpr int kIndicatorMargin = 6;
constexpr int kMeterRefreshMs = 100;
// The main cameras' top bars hold 30-pixel buttons; an extra camera's holds none.
constexpr int kTopBarHeight = 36;
constexpr int kAuxTopBarHeight = 28;
const char kJitsiOutline[] = "#53B56B";

QLabel* MakeOverlayLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Status and warning lines carry names and texts from peers and servers.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet("QLabel{color:#FFF; background-color: rgba(0, 0, 0, 0.5); padding:2px;}");
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    label->hide();
    return label;
}
}  // namespace

CVideoFeedWindow::CVideoFeedWindow(const UID& user, unsigned char feedId, bool local, bool aux)
    : m_user(user), m_feedId(feedId), m_bLocal(local), m_bAux(aux) {
    setObjectName(local ? "CVideoLocalWindow" : "CVideoRemoteWindow");
    InstallAVSetupShortcut(this);
    InstallGlobalShortcuts(this);
    auto* area = new QWidget(this);
    area->setObjectName("centralwidget");
    auto* layout = new QVBoxLayout(area);
    layout->setContentsMargins(0, 0, 0, 0);
    m_canvas = new VideoRenderWidget(area);
    m_canvas->setObjectName("videoCanvas");
    layout->addWidget(m_canvas);
    setCentralWidget(area);
    connect(m_canvas, &VideoRenderWidget::AspectRatioChanged, this, &CVideoFeedWindow::p_SetVideoCanvasAspectRatio);
    // Hidden until the core says the feed's camera can be steered.
    m_ptz = new VideoPTZPanel(this, m_canvas, user, feedId, [this] { return m_canvas->IsPlaceholderShown(); });

    m_labStatusMsg = MakeOverlayLabel(m_canvas, "labStatusMsg");
    m_labWarning = MakeOverlayLabel(m_canvas, "labWarning");
    // The status strip along the picture's bottom: the microphone-off mark, the sound meter,
    // the CPU mark and the traffic meter, which come and go together.
    m_panelStatus = new QWidget(m_canvas);
    m_panelStatus->setObjectName("panelStatus");
    m_volume = new AudioVolumeIndicatorWidget(m_panelStatus);
    m_volume->setObjectName("volumeIndicatorWidget");
    m_volume->setFixedHeight(kIndicatorHeight);
    m_volume->setMinimumWidth(60);
    // The CPU mark of the status strip: hidden until the core warns of a load it cannot bear.
    m_cpu = new CPUIndicatorWidget(m_panelStatus);
    m_cpu->setObjectName("cpuIndicatorWidget");
    m_cpu->setFixedSize(17, kIndicatorHeight);
    m_cpu->hide();
    if (!local) {
        m_traffic = new NetworkTrafficIndicatorWidget(m_panelStatus);
        m_traffic->setObjectName("networkTrafficIndicatorWidget");
        m_traffic->setFixedHeight(kIndicatorHeight);
        m_traffic->setMinimumWidth(21);
    }
    {
        // The microphone-off mark: the participant's in a remote window, the own one in the
        // own window.
        m_labMicMuted = new QLabel(m_panelStatus);
        m_labMicMuted->setObjectName("labMicMuted");
        m_labMicMuted->setFixedSize(24, 24);
        m_labMicMuted->setScaledContents(true);
        const qreal ratio = devicePixelRatioF();
        QPixmap mark = QIcon(":/images/images/video_window/mic_off.svg").pixmap(QSize(24, 24) * ratio);
        mark.setDevicePixelRatio(ratio);
        m_labMicMuted->setPixmap(mark);
        m_labMicMuted->setToolTip(QString::fromStdString(::tr("Audio Muted", "audio muted tooltip")));
        m_labMicMuted->hide();
    }
    {
        // Hidden until the meeting window says a recording runs or the meeting is transcribed.
        m_panelIndicators = new QWidget(m_canvas);
        m_panelIndicators->setObjectName("panelIndicators");
        m_panelIndicators->setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* marks = new QHBoxLayout(m_panelIndicators);
        marks->setObjectName("horizontalLayout_6");
        marks->setContentsMargins(5, 2, 8, 2);
        marks->addStretch(1);
        const qreal ratio = devicePixelRatioF();
        const auto mark = [&](const char* name, QSize size, const char* picture) {
            auto* label = new QLabel(m_panelIndicators);
            label->setObjectName(name);
            label->setMinimumSize(size);
            label->setAlignment(Qt::AlignCenter);
            label->setPixmap(LoadSvgPixmap(picture, size, ratio));
            label->hide();
            marks->addWidget(label);
            return label;
        };
        m_labRecording = mark("labRecording", QSize(51, 30), ":/images/images/video_window/recording.svg");
        m_labTR = mark("labTR", QSize(24, 30), ":/images/images/video_window/tr.svg");
        m_labTR->setToolTip(QString::fromStdString(::tr("The meeting is being transcribed", "transcription mark tooltip")));
        m_panelIndicators->hide();
    }
    if (!local && !aux) p_BuildRemoteControls(area);
    if (local && !aux) p_BuildLocalControls();
    if (aux) p_BuildAuxControls(local);
    // The bars show when the mouse moves over the video.
    for (VideoToolbarWidget* bar : {m_panelTop, m_panelBottom})
        if (bar) bar->hide();
    // The name makes room for the top bar's buttons while they show.
    if (m_panelTop) {
        connect(m_panelTop, &VideoToolbarWidget::OnToolBarShown, this, &CVideoFeedWindow::p_ApplyTitleWidth);
        connect(m_panelTop, &VideoToolbarWidget::OnToolBarHidden, this, &CVideoFeedWindow::p_ApplyTitleWidth);
        connect(m_panelTop, &VideoToolbarWidget::OnToolBarShown, this, &CVideoFeedWindow::p_UpdateStatusStrip);
        connect(m_panelTop, &VideoToolbarWidget::OnToolBarHidden, this, &CVideoFeedWindow::p_UpdateStatusStrip);
    }
    // While the pan-tilt-zoom pad is in use the bars stay, so that the pointer resting on the
    // pad does not lose the window's controls.
    if (m_ptz->Control())
        connect(m_ptz->Control(), &PTZControlWidget::OnPTZWidgetInUse, this, [this](bool inUse) {
            for (VideoToolbarWidget* bar : {m_panelTop, m_panelBottom})
                if (bar) bar->HoldVisible(inUse);
        });
    p_UpdateDockButtons();
    CreateTitleAndResizeControls();
    // The window is sized before its layout gives the canvas a size: the bars over the
    // video follow the canvas's own size, not the window's.
    m_canvas->installEventFilter(this);
    m_panelStatus->installEventFilter(this);
    p_PlaceOverlays();
    // The meters follow the user's sound and connection ten times a second while shown.
    m_meterTimer.setInterval(kMeterRefreshMs);
    connect(&m_meterTimer, &QTimer::timeout, this, [this] {
        if (isVisible()) RefreshVolumeAndTraffic(m_user);
    });
    m_meterTimer.start();
    connect(this, &CVideoFeedWindow::HideSelfView, this, &CVideoFeedWindow::p_HideSelfView);
}

CVideoFeedWindow::~CVideoFeedWindow() {
    // The bars hide as the widgets below go, after this part of the window has: they no
    // longer tell it.
    for (VideoToolbarWidget* bar : {m_panelTop, m_panelBottom})
        if (bar) bar->disconnect(this);
    m_micMuteFollowing.reset();
    m_videoMuteFollowing.reset();
    // Closed while minimised or never hidden: the camera and microphone go with it.
    p_HoldLocalMedia(false);
    // Producers look the window up from their threads: it leaves the registry before any
    // part of it goes.
    if (auto service = QtGUI::Instance()) service->UnregisterWindow(WindowId());
}

void* CVideoFeedWindow::QueryInterface(const std::type_index& type) {
    if (type == std::type_index(typeid(IUIVideoPlayer))) return static_cast<IUIVideoPlayer*>(m_canvas);
    if (type == std::type_index(typeid(IUIAudioVolumeIndicator))) return static_cast<IUIAudioVolumeIndicator*>(m_volume);
    if (type == std::type_index(typeid(IUINetworkTrafficIndicator)))
        return m_traffic ? static_cast<IUINetworkTrafficIndicator*>(m_traffic) : nullptr;
    if (type == std::type_index(typeid(IUICPUIndicator))) return static_cast<IUICPUIndicator*>(m_cpu);
    if (type == std::type_index(typeid(IUILocalVideoWindow)))
        return m_bLocal ? static_cast<IUILocalVideoWindow*>(this) : nullptr;
    return CVideoWindowBase::QueryInterface(type);
}

void CVideoFeedWindow::ShowStatusText(const std::string& text) {
    m_labStatusMsg->setText(QString::fromStdString(text).trimmed());
    if (m_bLocal)
        m_labStatusMsg->setVisible(!text.empty());
    else if (!text.empty())
        m_labStatusMsg->show();
    m_labStatusMsg->adjustSize();
    p_PlaceOverlays();
}

void CVideoFeedWindow::p_OnBtnClose() {
    const auto kind = VideoWindowBaseHooks::Get().meetingKind;
    if (!m_bLocal || m_bAux || !kind || kind() != 2) {
        hide();
        return;
    }
    if (findChild<QMenu*>("localCloseMenu")) return;  // one menu at a time
    const auto cluster = VideoClusterHooks::Get();
    auto* menu = new QMenu(this);
    menu->setObjectName("localCloseMenu");
    menu->setStyleSheet(qApp->styleSheet());
    QPointer<CVideoFeedWindow> self(this);
    connect(menu->addAction(QString::fromStdString(::tr("Minimize", ""))), &QAction::triggered, this, [self] {
        if (self) self->showMinimized();
    });
    connect(menu->addAction(QString::fromStdString(::tr("Leave Meeting", ""))), &QAction::triggered, this,
            [self, leave = cluster.leaveMeeting] {
                if (leave) leave();
                if (self) self->hide();
            });
    if (cluster.isOwner && cluster.isOwner())
        connect(menu->addAction(QString::fromStdString(::tr("End Meeting For All", ""))), &QAction::triggered, this,
                [self, end = cluster.endMeetingForAll, leave = cluster.leaveMeeting] {
                    zumiLog("Own video window: ending the meeting for all", 2);
                    if (end) end();
                    if (leave) leave();
                    if (self) self->hide();
                });
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    PinToolbarsWhileOpen(menu);
    const QSize hint = menu->sizeHint();
    menu->popup(m_btnClose->mapToGlobal(QPoint(m_btnClose->width() - hint.width(), m_btnClose->height())));
}

// The bar over the top of the video: the end-call button (remote) or the close button
// (local), then the always-on-top pin.
QHBoxLayout* CVideoFeedWindow::p_BuildTopBar() {
    m_panelTop = new VideoToolbarWidget(m_canvas);
    m_panelTop->setObjectName("panelTop");
    m_panelTop->setStyleSheet("#panelTop{background-color: rgba(0, 0, 0, 0.5);}"
                              "QPushButton{background:transparent; border:none; padding:0px 2px 0px 2px;}"
                              "QPushButton:hover{background-color:#919191;}"
                              "QCheckBox{spacing:0px;}"
                              "QCheckBox::indicator{width:30px; height:30px;"
                              " image:url(:/images/images/video_window/pin_off.svg);}"
                              "QCheckBox::indicator:checked{image:url(:/images/images/video_window/pin_on.svg);}"
                              "QCheckBox::indicator:hover{background-color:#878787;}");
    auto* top = new QHBoxLayout(m_panelTop);
    top->setObjectName("horizontalLayout2");
    top->setSpacing(0);
    top->setContentsMargins(top->contentsMargins().left(), 3, 6, 3);
    top->addStretch();
    m_chkPin = new QCheckBox(m_panelTop);
    m_chkPin->setObjectName("chkPin");
    m_chkPin->setFixedSize(30, 30);
    m_chkPin->setToolTip(QString::fromStdString(::tr("Always on top", "")));
    connect(m_chkPin, &QCheckBox::stateChanged, this, [this](int state) {
        // Every window of the participant (the extra cameras' too) stays on top with this one.
        auto service = QtGUI::Instance();
        if (!service) return;
        const auto windows = zumiUI::VideoWindowNeighbours::Get().userWindows;
        std::vector<int> ids = windows ? windows(m_user) : std::vector<int>{};
        if (ids.empty()) ids.push_back(WindowId());
        for (int id : ids) service->SetTopMost(id, state == Qt::Checked);
        p_UpdatePinnedOverlay();
    });
    // The mark follows the box when the bar's layout moves it (a resize of the window).
    m_chkPin->installEventFilter(this);
    return top;
}

void CVideoFeedWindow::p_BuildRemoteControls(QWidget* area) {
    QHBoxLayout* top = p_BuildTopBar();
    m_btnEndCall = new QPushButton(m_panelTop);
    m_btnEndCall->setObjectName("btnEndCall");
    m_btnEndCall->setFixedSize(30, 30);
    m_btnEndCall->setIcon(QIcon(":/images/images/video_window/endCall.svg"));
    m_btnEndCall->setIconSize(QSize(25, 9));
    m_btnEndCall->setToolTip(QString::fromStdString(::tr("Leave call", "")));
    top->addWidget(m_btnEndCall);
    top->addWidget(m_chkPin);
    connect(m_btnEndCall, &QPushButton::clicked, this, &CVideoFeedWindow::p_OnBtnEndCall);

    m_panelBottom = new VideoToolbarWidget(m_canvas);
    m_panelBottom->setObjectName("panelBottom");
    m_panelBottom->setStyleSheet("#panelBottom{background-color: rgba(0, 0, 0, 0.7);}"
                                 "QPushButton{background:transparent; border:none; color:#D3D3D3;}"
                                 "QPushButton:hover{background-color:#919191;}"
                                 "QPushButton:pressed{background-color:#7F7F7F;}");
    auto* bottom = new QHBoxLayout(m_panelBottom);
    bottom->setContentsMargins(6, 0, 4, 0);
    m_participant = new RemoteParticipantControls(m_user, m_panelBottom, m_canvas);
    m_participant->AddTo(bottom);
    // The participant announces his extra cameras once, as he reaches the bridge, which can be
    // before his window opens: it starts from what he announced, an empty list too, so the
    // window's log says what it holds whichever came first.
    if (auto control = ZumiRemoteVideoControlService::Instance()) m_cameraState.cameras = control->GetRemoteCameras(m_user);
    m_participant->UpdateCameras(m_cameraState);
    // His microphones likewise: he announces them as his call comes up, often before the
    // first picture opens this window.
    if (const auto mics = RemoteParticipantHooks::Get().remoteMicState) m_micState = mics(m_user);
    m_participant->UpdateMics(m_micState);
    // The picture the other chat buttons of a meeting show. As text, the speech balloon came
    // from the colour emoji font, whose glyphs FreeType decodes from PNG at every layout, and
    // the bar over the picture is painted again with every frame of the feed.
    m_btnChat = new QPushButton(m_panelBottom);
    m_btnChat->setIcon(QIcon(":/images/images/video_window/video_chat.svg"));
    m_btnChat->setIconSize(QSize(24, 24));
    m_btnChat->setObjectName("btnChat");
    m_btnChat->setFixedSize(30, 30);
    m_btnChat->setToolTip(QString::fromStdString(::tr("Open private text chat", "")));
    m_btnChat->setAccessibleName(m_btnChat->toolTip());
    bottom->addWidget(m_btnChat);
    connect(m_btnChat, &QPushButton::clicked, this, &CVideoFeedWindow::p_OnBtnChat);
    // No private chat where chatting is off by policy (the chat button's setting, or sending
    // disabled) nor with the meeting's phone bridge, which is no one to write to.
    {
        const ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
        if (!settings.chatEnabled.load() || settings.disableChatSend.load() ||
            (m_user.jid() && m_user.account_name() == "phonebridge"))
            m_btnChat->hide();
    }
    bottom->addWidget(p_MakeSnapshotButton(m_panelBottom));
    m_btnMore = new QPushButton(m_panelBottom);
    m_btnMore->setObjectName("btnMore");
    m_btnMore->setFixedSize(30, 30);
    m_btnMore->setIcon(QIcon(":/images/images/video_window/more.svg"));
    m_btnMore->setIconSize(QSize(24, 24));
    bottom->addWidget(m_btnMore);
    connect(m_btnMore, &QPushButton::clicked, this, &CVideoFeedWindow::p_ShowMoreMenu);
    // Outside the meeting-window mode the menu has no snap entries: for a client that takes
    // no desktop-sharing requests it would hold only a request that cannot go out.
    {
        const auto enabled = VideoWindowBaseHooks::Get().meetingWindowEnabled;
        if (!(enabled && enabled()) && !ParticipantTakesDesktopShareRequests(m_user)) m_btnMore->hide();
    }

    m_acceptBar = new VideoCallAcceptDeclineWidget(m_user, area);
    m_acceptBar->hide();
    m_redialBar = new VideoCallRedialWidget(m_user, area);
    m_redialBar->hide();
}

void CVideoFeedWindow::p_BuildLocalControls() {
    QHBoxLayout* top = p_BuildTopBar();
    m_chkPin->setAccessibleName(QString::fromStdString(
        ::tr("Set video window always in front", "[Screen reader] Set video window always in front checkbox")));
    top->addWidget(m_chkPin);
    // The arrange menu: the shared layout actions, so their shortcuts show beside them.
    m_btnTile = new QPushButton(QString::fromUtf8("\u25A6"), m_panelTop);
    m_btnTile->setObjectName("btnTile");
    m_btnTile->setFixedSize(23, 23);
    m_btnTile->setStyleSheet("QPushButton{background:transparent; border:none; color:#FFF;}"
                             "QPushButton:hover{background-color:#878787;}"
                             "QPushButton:pressed{background-color:#7F7F7F;}");
    m_btnTile->setToolTip(QString::fromStdString(::tr("Arrange video windows", "video window tiling layout")));
    m_btnTile->setAccessibleName(QString::fromStdString(
        ::tr("Video window arrangement menu", "[Screen reader] Video window arrangement menu")));
    top->addWidget(m_btnTile);
    connect(m_btnTile, &QPushButton::clicked, this, [this] {
        auto* menu = new QMenu(this);
        menu->setStyleSheet(qApp->styleSheet());
        menu->setTitle(QString::fromStdString(
            ::tr("Arrange Video Windows", "menu group item - arrange video windows group (tile left/right/top/bottom)")));
        QAction* const* layout = GetWindowLayoutActions();
        for (int i = 0; i < 6; ++i) menu->addAction(layout[i]);
        menu->addSeparator();
        menu->addAction(layout[6]);
        menu->addAction(layout[7]);
        connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
        menu->popup(m_btnTile->mapToGlobal(QPoint(0, m_btnTile->height())));
    });
    m_btnClose = new QPushButton(m_panelTop);
    m_btnClose->setObjectName("btnClose");
    m_btnClose->setFixedSize(23, 23);
    m_btnClose->setIcon(QIcon(":/images/images/buttons/close-normal.svg"));
    m_btnClose->setToolTip(QString::fromStdString(::tr("Close window", "Close video window")));
    m_btnClose->setAccessibleName(
        QString::fromStdString(::tr("Close My Video Window", "[Screen reader] Close My Video Window button")));
    top->addWidget(m_btnClose);
    connect(m_btnClose, &QPushButton::clicked, this, &CVideoFeedWindow::p_OnBtnClose);

    m_panelBottom = new VideoToolbarWidget(m_canvas);
    m_panelBottom->setObjectName("panelBottom");
    m_panelBottom->setStyleSheet("#panelBottom{background-color: rgba(0, 0, 0, 0.5);}"
                                 "QCheckBox{color:#FFF;} QCheckBox:hover{background-color:#878787;}"
                                 "QCheckBox:checked{background-color:#D3D3D3; color:#000;}");
    auto* bottom = new QHBoxLayout(m_panelBottom);
    bottom->setObjectName("horizontalLayout_5");
    bottom->setContentsMargins(2, 2, 6, 1);
    m_chkMicMute = new QCheckBox(QString::fromStdString(::tr("Mic", "")), m_panelBottom);
    m_chkMicMute->setObjectName("chkMicMute");
    m_chkCameraMute = new QCheckBox(QString::fromStdString(::tr("Cam", "")), m_panelBottom);
    m_chkCameraMute->setObjectName("chkCameraMute");
    const std::pair<QCheckBox*, const char*> boxes[] = {{m_chkMicMute, "Mute my microphone"},
                                                        {m_chkCameraMute, "Mute my camera"}};
    for (const auto& [box, text] : boxes) {
        box->setFixedHeight(30);
        box->setToolTip(QString::fromStdString(::tr(text, "")));
        box->setAccessibleName(box->toolTip());
        bottom->addWidget(box);
    }
    bottom->addStretch();
    bottom->addWidget(p_MakeSnapshotButton(m_panelBottom));
    m_btnSettings = new QPushButton(m_panelBottom);
    m_btnSettings->setObjectName("btnSettings");
    m_btnSettings->setFixedSize(30, 30);
    m_btnSettings->setText(QString::fromUtf8("\u2699"));
    m_btnSettings->setToolTip(QString::fromStdString(::tr("Settings", "")));
    m_btnSettings->setAccessibleName(
        QString::fromStdString(::tr("Video and Camera Settings Menu ", "[Screen reader] Video and Camera Settings Menu")));
    bottom->addWidget(m_btnSettings);
    p_MakeDockButtons(bottom);
    connect(m_btnSettings, &QPushButton::clicked, this, [this] {
        auto* menu = new QMenu(this);
        menu->setStyleSheet(qApp->styleSheet());
        PopulateLocalVideoSettingsMenu(menu);
        connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
        menu->popup(m_btnSettings->mapToGlobal(QPoint(0, m_btnSettings->height())));
    });
    p_FollowMicMute();
    // The box shows the microphone as it is, also when the local API or a moderator changed it.
    if (const auto follow = LocalMediaMuteHooks::Get().followLocalMicMute)
        m_micMuteFollowing = follow([window = QPointer<CVideoFeedWindow>(this)](bool muted) {
            QMetaObject::invokeMethod(qApp, [window, muted] {
                if (!window || !window->m_chkMicMute || window->m_chkMicMute->isChecked() == muted) return;
                const QSignalBlocker block(window->m_chkMicMute);
                window->m_chkMicMute->setChecked(muted);
                window->m_labMicMuted->setVisible(muted);
                window->p_PlaceOverlays();
            });
        });
    connect(m_chkMicMute, &QCheckBox::stateChanged, this, [this](int state) {
        const bool mute = state == Qt::Checked;
        zumiLog((ZumiFormat("Local video window: microphone %1%") % (mute ? "muted" : "on")).str(), 2);
        m_labMicMuted->setVisible(mute);
        p_PlaceOverlays();
        if (const auto set = LocalMediaMuteHooks::Get().setLocalMicMute) set(mute);
    });
    connect(m_chkCameraMute, &QCheckBox::stateChanged, this, [this](int state) {
        const bool mute = state == Qt::Checked;
        zumiLog((ZumiFormat("Local video window: camera %1%") % (mute ? "muted" : "on")).str(), 2);
        m_canvas->SetVideoMuted(mute);
        p_UpdateSnapshotButton();
        if (const auto set = LocalMediaMuteHooks::Get().setLocalVideoMute) set(mute);
    });
    // The box and the picture show the camera's mute as the senders have it, so that what the
    // user sees of herself is what the others get: also when the mute came before the window
    // (a meeting joined with the camera off) or from elsewhere (the local API, mute before call).
    if (const auto follow = LocalMediaMuteHooks::Get().followLocalVideoMute) {
        const auto feed = static_cast<unsigned char>(GetFeedId());
        m_videoMuteFollowing = follow(feed, [window = QPointer<CVideoFeedWindow>(this)](bool muted) {
            QMetaObject::invokeMethod(qApp, [window, muted] {
                if (!window || !window->m_chkCameraMute) return;
                if (window->m_chkCameraMute->isChecked() == muted && window->m_bVideoMuted == muted) return;
                zumiLog((ZumiFormat("Local video window: camera shown %1%") % (muted ? "muted" : "on")).str(), 2);
                window->SetVideoMuted(muted);
                // The meeting window's camera button reads the same state.
                if (window->GetFeedId() == 0)
                    if (const auto refresh = zumiUI::VideoWindowNeighbours::Get().refreshLocalVideoState) refresh();
            });
        });
    }
    p_UpdateSnapshotButton();

    p_BuildCameraStatusPanel();
}

// The own window's Mic box and muted mark show the microphone's mute as it is now.
void CVideoFeedWindow::p_FollowMicMute() {
    if (!m_chkMicMute || !m_labMicMuted) return;
    const auto muted = LocalMediaMuteHooks::Get().isLocalMicMuted;
    const bool mute = muted && muted();
    if (m_chkMicMute->isChecked() != mute) {
        const QSignalBlocker block(m_chkMicMute);
        m_chkMicMute->setChecked(mute);
    }
    if (m_labMicMuted->isHidden() == mute) {
        m_labMicMuted->setVisible(mute);
        p_PlaceOverlays();
    }
}

// Snap in and pop out of the meeting window, at the end of a bottom bar.
void CVideoFeedWindow::p_MakeDockButtons(QHBoxLayout* bottom) {
    const QSize dockIcon(24, 24);
    m_btnUnDock = new QPushButton(m_panelBottom);
    m_btnUnDock->setObjectName("btnUnDock");
    m_btnUnDock->setFixedSize(30, 30);
    m_btnUnDock->setIcon(QIcon(":/images/images/video_window/pop_out.svg"));
    m_btnUnDock->setIconSize(dockIcon);
    m_btnUnDock->setToolTip(QString::fromStdString(::tr("Pop out", "")));
    m_btnUnDock->setAccessibleName(m_btnUnDock->toolTip());
    bottom->addWidget(m_btnUnDock);
    m_btnDock = new QPushButton(m_panelBottom);
    m_btnDock->setObjectName("btnDock");
    m_btnDock->setFixedSize(30, 30);
    m_btnDock->setIcon(QIcon(":/images/images/video_window/pop_in.svg"));
    m_btnDock->setIconSize(dockIcon);
    m_btnDock->setToolTip(QString::fromStdString(::tr("Snap in", "Snap in video window")));
    m_btnDock->setAccessibleName(m_btnDock->toolTip());
    bottom->addWidget(m_btnDock);
    for (QPushButton* button : {m_btnUnDock, m_btnDock})
        button->setStyleSheet("QPushButton{background:transparent; border:none; border-radius:3px;}"
                              "QPushButton:hover{background-color:#878787;}"
                              "QPushButton:pressed{background-color:#7F7F7F;}");
    // Queued: the click ends before the button's video area moves to another window.
    connect(m_btnDock, &QPushButton::clicked, this, [this] {
        zumiLog((ZumiFormat("%1% video window feed %2%: snap in") % (m_bLocal ? "Local" : "Remote") % int(m_feedId)).str(), 2);
        QTimer::singleShot(0, this, [this] { SetDocked(true); });
    });
    connect(m_btnUnDock, &QPushButton::clicked, this, [this] {
        zumiLog((ZumiFormat("%1% video window feed %2%: pop out") % (m_bLocal ? "Local" : "Remote") % int(m_feedId)).str(), 2);
        QTimer::singleShot(0, this, [this] { SetDocked(false); });
    });
    connect(this, &CVideoWindowBase::OnDockChanged, this, &CVideoFeedWindow::p_UpdateDockButtons);
}

void CVideoFeedWindow::p_BuildCameraStatusPanel() {
    // The camera's trouble, with a link that restarts it when a restart may help.
    m_panelCameraStatus = new QWidget(m_canvas);
    m_panelCameraStatus->setObjectName("panelCameraStatus");
    m_panelCameraStatus->setAttribute(Qt::WA_StyledBackground);
    m_panelCameraStatus->setStyleSheet("#panelCameraStatus{background-color: rgba(0, 0, 0, 0.5);}");
    auto* status = new QVBoxLayout(m_panelCameraStatus);
    status->setObjectName("verticalLayout_2");
    status->setSpacing(0);
    status->setContentsMargins(0, 6, 0, 6);
    m_labCamStatus = new QLabel(m_panelCameraStatus);
    m_labCamStatus->setObjectName("labCamStatus");
    m_labCamStatus->setTextFormat(Qt::PlainText);
    m_labCamStatus->setWordWrap(true);
    m_labCamStatus->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_labCamStatus->setStyleSheet("QLabel{color: rgb(255,102,0); font-size: 8pt; padding-left: 2px;}");
    status->addWidget(m_labCamStatus);
    m_btnRetryStartCamera = new QPushButton(QString::fromStdString(::tr("Restart camera", "button retry start camera")),
                                            m_panelCameraStatus);
    m_btnRetryStartCamera->setObjectName("btnRetryStartCamera");
    m_btnRetryStartCamera->setCursor(Qt::PointingHandCursor);
    m_btnRetryStartCamera->setStyleSheet(
        "QPushButton{background: transparent; border: none; padding: 2px; color: #006BF7; text-decoration: underline;}");
    auto* link = new QHBoxLayout();
    link->setObjectName("horizontalLayout_3");
    link->setSpacing(0);
    link->setContentsMargins(0, 0, 0, 0);
    link->addWidget(m_btnRetryStartCamera);
    link->addStretch();
    status->addLayout(link);
    m_panelCameraStatus->hide();
    connect(m_btnRetryStartCamera, &QPushButton::clicked, this, &CVideoFeedWindow::p_OnBtnRestartCamera);
}

// An extra camera's bar: snapshot, the settings button (its menu is the window's own), pop out
// and snap in. No sound, chat or call controls: those stay with the participant's main camera.
void CVideoFeedWindow::p_BuildAuxControls(bool local) {
    // The top bar holds no controls here: it shades the picture's top under the name while the
    // mouse is over the video, as the main cameras' windows do.
    m_panelTop = new VideoToolbarWidget(m_canvas);
    m_panelTop->setObjectName("panelTop");
    m_panelTop->setMinimumHeight(kAuxTopBarHeight);
    m_panelTop->setStyleSheet("#panelTop{background-color: rgba(0, 0, 0, 0.5);}");
    auto* top = new QHBoxLayout(m_panelTop);
    top->setObjectName(local ? "horizontalLayout2_2" : "horizontalLayout2");
    top->setSpacing(2);
    top->setContentsMargins(top->contentsMargins().left(), 3, 6, 3);
    top->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));

    m_panelBottom = new VideoToolbarWidget(m_canvas);
    m_panelBottom->setObjectName("panelBottom");
    m_panelBottom->setStyleSheet("#panelBottom{background-color: rgba(0, 0, 0, 0.5);}"
                                 "QPushButton{background:transparent; border:none; border-radius:3px; color:#FFF;}"
                                 "QPushButton:hover{background-color:#878787;}"
                                 "QPushButton:pressed{background-color:#7F7F7F;}");
    auto* bottom = new QHBoxLayout(m_panelBottom);
    bottom->setObjectName("horizontalLayout_3");
    bottom->setContentsMargins(9, 1, 6, 1);
    bottom->addStretch();
    bottom->addWidget(p_MakeSnapshotButton(m_panelBottom));
    m_btnSettings = new QPushButton(m_panelBottom);
    m_btnSettings->setObjectName("btnSettings");
    m_btnSettings->setFixedSize(30, 30);
    m_btnSettings->setText(QString::fromUtf8("\u2699"));
    m_btnSettings->setToolTip(QString::fromStdString(::tr("Settings", "")));
    if (local)
        m_btnSettings->setAccessibleName(QString::fromStdString(
            ::tr("Aux camera video settings menu", "[Screen reader] Aux camera video settings menu button")));
    bottom->addWidget(m_btnSettings);
    p_MakeDockButtons(bottom);
    if (local) p_BuildCameraStatusPanel();
}

void CVideoFeedWindow::p_ShowMoreMenu() {
    RemoteMoreMenuDocking docking;
    const auto enabled = VideoWindowBaseHooks::Get().meetingWindowEnabled;
    docking.offered = enabled && enabled();
    docking.docked = IsDocked();
    docking.popOutAllowed = m_bUndockAllowed;
    docking.setDocked = [window = QPointer<CVideoFeedWindow>(this)](bool dock) {
        if (window) window->SetDocked(dock);
    };
    PinToolbarsWhileOpen(
        ShowRemoteMoreMenu(this, m_btnMore, VideoArea(), m_user, m_labMicMuted && !m_labMicMuted->isHidden(), docking));
}

void CVideoFeedWindow::PinToolbarsWhileOpen(QMenu* menu) {
    if (!menu) return;
    for (VideoToolbarWidget* bar : {m_panelTop, m_panelBottom})
        if (bar) bar->SetPinned(true);
    connect(menu, &QMenu::aboutToHide, this, [bars = std::vector<QPointer<VideoToolbarWidget>>{m_panelTop, m_panelBottom}] {
        for (const auto& bar : bars)
            if (bar) bar->SetPinned(false);
    });
}

void CVideoFeedWindow::ShowRecordingIndicator(bool show) {
    zumiLog((ZumiFormat("Video window %1%: recording mark %2%") % WindowId() % (show ? "shown" : "hidden")).str(), 2);
    m_labRecording->setVisible(show);
    m_panelIndicators->setVisible(show || !m_labTR->isHidden());
    p_PlaceOverlays();
}

void CVideoFeedWindow::ShowTranscriberIndicator(bool show) {
    m_labTR->setVisible(show);
    m_panelIndicators->setVisible(show || !m_labRecording->isHidden());
    p_PlaceOverlays();
}

void CVideoFeedWindow::ShowUndockButton(bool show) {
    m_bUndockAllowed = show;
    p_UpdateDockButtons();
}

void CVideoFeedWindow::p_UpdateDockButtons() {
    if (!m_btnDock) return;
    const bool docked = IsDocked();
    // Docked, the own main camera's controls give way to the meeting window's.
    if (!m_bAux)
        for (QWidget* control :
             std::initializer_list<QWidget*>{m_btnClose, m_btnTile, m_chkCameraMute, m_chkMicMute, m_btnSettings})
            if (control) control->setVisible(!docked);
    const auto hooks = VideoWindowBaseHooks::Get();
    const bool merged = hooks.meetingKind && hooks.meetingKind() == 2;
    const bool offered = !merged && hooks.meetingWindowEnabled && hooks.meetingWindowEnabled();
    m_btnDock->setVisible(offered && !docked);
    m_btnUnDock->setVisible(offered && docked && m_bUndockAllowed);
}

void CVideoFeedWindow::p_OnBtnRestartCamera() {
    m_panelCameraStatus->hide();
    zumiLog((ZumiFormat("Local video window: restart camera of feed %1%") % int(GetFeedId())).str(), 2);
    if (auto feeds = ZumiVideoFeedService::Instance()) feeds->RestartFeedCamera(static_cast<unsigned char>(GetFeedId()));
}

QPushButton* CVideoFeedWindow::p_MakeSnapshotButton(QWidget* bar) {
    m_btnSnapshot = new QPushButton(bar);
    m_btnSnapshot->setObjectName("btnSnapshot");
    m_btnSnapshot->setFixedSize(30, 30);
    m_btnSnapshot->setIcon(QIcon(":/images/images/video_window/snapshot.svg"));
    m_btnSnapshot->setIconSize(QSize(24, 24));
    m_btnSnapshot->setStyleSheet("QPushButton{background:transparent; border:none;}"
                                 "QPushButton:hover{background-color:#878787;}"
                                 "QPushButton:pressed{background-color:#7F7F7F;}");
    m_btnSnapshot->setToolTip(QString::fromStdString(::tr("Take Snapshot", "")));
    m_btnSnapshot->setAccessibleName(m_btnSnapshot->toolTip());
    connect(m_btnSnapshot, &QPushButton::clicked, this, &CVideoFeedWindow::p_OnBtnSnapshot);
    p_UpdateSnapshotButton();
    return m_btnSnapshot;
}

void CVideoFeedWindow::p_UpdateSnapshotButton() {
    if (!m_btnSnapshot) return;
    const bool muted = m_chkCameraMute ? m_chkCameraMute->isChecked() : m_bVideoMuted;
    m_btnSnapshot->setVisible(!muted && !ZumiRuntimeSettings::Instance().disableSnapshot);
}

void CVideoFeedWindow::p_OnBtnSnapshot() {
    zumiLog((ZumiFormat("Video window %1% feed %2%: snapshot") % m_user.ToString() % int(GetFeedId())).str(), 2);
    ZumiMediaManager::TakeVideoSnapshot(m_user, static_cast<uint8_t>(GetFeedId()));
}

void CVideoFeedWindow::DisplayAcceptReject(bool show) {
    if (!m_acceptBar) return;
    m_bAcceptRejectShown = show;
    m_acceptBar->setVisible(show);
    if (show) m_acceptBar->raise();
    p_PlaceCallBars();
    // The ring asks for attention through the taskbar; the window does not take the focus.
    // Docked, this window stays hidden and the meeting window that shows its video has the
    // taskbar entry.
    if (show) {
        QWidget* entry = this;
        if (IsDocked())
            if (const auto meeting = VideoWindowBaseHooks::Get().meetingWindow)
                if (QWidget* window = meeting()) entry = window;
        QApplication::alert(entry, 0);
    }
    zumiLog((ZumiFormat("Remote video window %1%: accept bar %2%") % m_user.ToString() % (show ? "shown" : "hidden"))
                .str(),
            2);
}

void CVideoFeedWindow::p_PlaceCallBars() {
    if (!m_acceptBar) return;
    QWidget* parent = m_acceptBar->parentWidget();
    const int W = parent->width(), H = parent->height();
    if (m_bAcceptRejectShown) {
        m_acceptBar->AdjustToWidth(W);
        m_acceptBar->move((W - m_acceptBar->width()) / 2, static_cast<int>(H * 0.66f - 15));
    }
    m_redialBar->setFixedWidth(W >= 286 ? 256 : W - 20);
    m_redialBar->move((W - m_redialBar->width()) / 2, static_cast<int>(H * 0.66f - 15));
}

void CVideoFeedWindow::p_OnBtnChat() {
    const auto address = m_user.jid();
    ReportUiClick("button_chat_from_video_window", address ? address->full() : std::string());
    // The chats pane opens the one-to-one chat with the participant and shows it.
    ChatsHub& hub = ChatsHub::Instance();
    if (hub.Ready("chatStart from a video window")) emit hub.chatStart(UIDBare(m_user), true);
}

void CVideoFeedWindow::p_OnBtnEndCall() { EndCallWithParticipant(this, m_btnEndCall, m_user, windowTitle()); }

void CVideoFeedWindow::UpdateRemoteMicUI(const MicState& state) {
    m_micState = state;
    if (m_participant) {
        m_participant->UpdateMics(state);
        p_PlaceOverlays();
    }
}

void CVideoFeedWindow::UpdateRemoteCameraUI(const CameraState& state) {
    m_cameraState = state;
    if (m_participant) {
        m_participant->UpdateCameras(state);
        p_PlaceOverlays();
    }
}

void CVideoFeedWindow::ShowWarningString(const std::string& text) {
    m_labWarning->setText(QString::fromStdString(text));
    m_labWarning->setVisible(!text.empty());
    m_labWarning->adjustSize();
    p_PlaceOverlays();
}

void CVideoFeedWindow::ShowCameraStatus(const std::string& text, bool showRestart) {
    if (!m_panelCameraStatus) {
        ShowWarningString(text);
        return;
    }
    m_labCamStatus->setText(QString::fromStdString(text));
    m_btnRetryStartCamera->setVisible(showRestart);
    m_panelCameraStatus->setVisible(!text.empty());
    p_PlaceOverlays();
}

void CVideoFeedWindow::TopMostChanged(bool topMost) {
    if (!m_chkPin || m_chkPin->isChecked() == topMost) return;
    m_chkPin->setChecked(topMost);
}

QRect CVideoFeedWindow::GetVideoRect() { return QRect(m_canvas->mapToGlobal(QPoint(0, 0)), m_canvas->size()); }

// Beside a shown top bar the name takes the bar's free room left of its buttons; with the bar
// away it takes the video's width, less the pin mark's room and (own window, not docked) the
// close button's, which come back with the bar.
int CVideoFeedWindow::GetTitleMaxWidth() {
    if (m_panelTop && m_panelTop->isVisible())
        if (QLayout* layout = m_panelTop->layout()) {
            layout->activate();
            for (int i = 0; i < layout->count(); ++i)
                if (QSpacerItem* spacer = layout->itemAt(i)->spacerItem()) return spacer->geometry().width();
        }
    const QWidget* area = VideoArea();
    int width = area ? area->width() : m_canvas->width();
    if (m_chkPin && m_chkPin->isChecked()) width -= m_chkPin->width() + 15;
    if (m_bLocal && !m_bAux && m_btnClose && !IsDocked()) width -= m_btnClose->width() + 15;
    return std::max(0, width);
}

void CVideoFeedWindow::GetVideoSize(int* width, int* height) {
    if (width) *width = m_canvas->width();
    if (height) *height = m_canvas->height();
}

void CVideoFeedWindow::SetPTZCameraConnected(bool connected) {
    m_bPTZConnected = connected;
    m_ptz->SetPTZCameraConnected(connected);
}

void CVideoFeedWindow::SetPTZControlEnabled(bool enabled) { m_ptz->SetPTZControlEnabled(enabled); }

void CVideoFeedWindow::CameraTrackerRegionChanged(tagRectF region) {
    m_trackerRegion = region;
    m_ptz->CameraTrackerRegionChanged(region);
}

void CVideoFeedWindow::SetVideoMuted(bool muted) {
    m_bVideoMuted = muted;
    m_canvas->SetVideoMuted(muted);
    // No steering over the still picture.
    if (muted) m_ptz->Hide();
    if (m_chkCameraMute) {
        // The core's state: the box follows without asking again.
        const QSignalBlocker block(m_chkCameraMute);
        m_chkCameraMute->setChecked(muted);
    }
    p_UpdateSnapshotButton();
}

void CVideoFeedWindow::SetWindowJitsiStatus(bool on) {
    if (!m_bLocal) m_canvas->SetBorderColor(on ? kJitsiOutline : "#202020");
}

void CVideoFeedWindow::showEvent(QShowEvent* event) {
    // The own camera's window takes its place from the settings at each show (not at a
    // restore from the minimised state, which the window system sends): outside a merged
    // meeting's window, docked exactly when the meeting-window mode and "Merge video windows"
    // are on. A pop out holds until the window is hidden and shown again.
    if (m_bLocal && !m_bAux && !event->spontaneous()) {
        const auto hooks = VideoWindowBaseHooks::Get();
        if (hooks.meetingKind && hooks.meetingKind() == 2)
            p_TakeDockedForShow(false);
        else if (hooks.meetingWindowEnabled && hooks.meetingWindowEnabled())
            p_TakeDockedForShow(hooks.startDocked && hooks.startDocked());
        // Put away and opened again, the own window comes back where the layout puts a new
        // one (the others may have been arranged meanwhile), not where it was last.
        p_PlaceAgainAtShow();
    }
    // The meeting-window mode may have changed since the window was built.
    p_UpdateDockButtons();
    // A window that opens while the meeting is recorded or transcribed shows it at once; a
    // docked one leaves that to the meeting window.
    if (!event->spontaneous() && !IsDocked()) {
        const auto hooks = VideoWindowBaseHooks::Get();
        if (hooks.recordingMarkShown && hooks.recordingMarkShown() != !m_labRecording->isHidden())
            ShowRecordingIndicator(m_labRecording->isHidden());
        if (hooks.transcriberMarkShown && hooks.transcriberMarkShown() != !m_labTR->isHidden())
            ShowTranscriberIndicator(m_labTR->isHidden());
    }
    CVideoWindowBase::showEvent(event);
    p_HoldLocalMedia(true);
}

void CVideoFeedWindow::p_HoldLocalMedia(bool hold) {
    if (!m_bLocal || m_bAux || hold == m_holdsLocalMedia) return;
    m_holdsLocalMedia = hold;
    zumiLog(hold ? "Own video window: local media held" : "Own video window: local media let go", 2);
    SetLocalPreviewMediaRunning(hold);
}

void CVideoFeedWindow::p_HideSelfView() {
    m_bCloseOwnWindows = false;
    hide();
}

void CVideoFeedWindow::hideEvent(QHideEvent* event) {
    // Put away (not minimised, and not docked, where the meeting window shows its video), the
    // own camera's window takes the own extra cameras' windows with it; they come back with it
    // when the user opens her video again. Only the windows: the cameras go on sending. Hiding
    // the self view leaves them.
    if (m_bLocal && !m_bAux && !event->spontaneous() && !isMinimized() && !IsDocked() && m_bCloseOwnWindows) {
        zumiLog("Local video window hidden: closing the own extra cameras' windows", 2);
        GuiCloseWindows(UID::myself().account_name().c_str());
    }
    m_bCloseOwnWindows = true;
    CVideoWindowBase::hideEvent(event);
    // Every hide lets the local media go, a minimise too: whatever closes the window later,
    // nothing keeps the camera or the microphone on for a window out of sight.
    p_HoldLocalMedia(false);
}

void CVideoFeedWindow::resizeEvent(QResizeEvent* event) {
    CVideoWindowBase::resizeEvent(event);
    p_PlaceOverlays();
    // The bridge sends a remote feed no higher than its window shows it.
    if (!m_bLocal && m_canvas && m_canvas->height() > 0)
        if (auto service = ZumiVideoWindowService::Instance()) service->OnVideoWindowResized(WindowId(), m_canvas->height());
}

bool CVideoFeedWindow::eventFilter(QObject* watched, QEvent* event) {
    // A host that narrows the status strip (a merged window's chat button over its corner) sets
    // the strip's right margin.
    if ((watched == m_canvas && event->type() == QEvent::Resize) ||
        (watched == m_panelStatus && event->type() == QEvent::ContentsRectChange))
        p_PlaceOverlays();
    if (watched == m_chkPin && event->type() == QEvent::Move) p_UpdatePinnedOverlay();
    return CVideoWindowBase::eventFilter(watched, event);
}

void CVideoFeedWindow::SetToolbarsHidden(bool hidden) {
    if (m_bLocal && !m_bAux) return;
    m_bToolbarsHidden = hidden;
    // Allowed again, a bar waits for the mouse to move over the video.
    for (VideoToolbarWidget* bar : {m_panelTop, m_panelBottom})
        if (bar) {
            bar->SetAllowedToShow(!hidden);
            if (hidden) bar->hide();
        }
    p_PlaceOverlays();
}

// A pinned window shows the pin in the video's top corner also while its top bar is away: the
// pin's picture drawn on the canvas where the box sits in the bar.
void CVideoFeedWindow::p_UpdatePinnedOverlay() {
    if (!m_chkPin || !m_panelTop) return;
    if (m_chkPin->isChecked()) {
        if (QLayout* layout = m_chkPin->parentWidget()->layout()) layout->activate();
        const QPoint p = m_chkPin->mapTo(m_panelTop, QPoint(0, 0));
        const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
        const int width = centralWidget() ? centralWidget()->width() : m_canvas->width();
        const int x = rightToLeft ? p.x() : p.x() - width;
        const qreal ratio = devicePixelRatioF();
        QImage mark = LoadSvgPixmap(":/images/images/video_window/pin_on.svg", m_chkPin->size(), ratio).toImage();
        mark.setDevicePixelRatio(ratio);
        m_canvas->SetOverlay("pinned", rightToLeft ? 0 : 1, 0, mark, QColor("#878787"), x, p.y(), m_chkPin->width(),
                             m_chkPin->height());
    } else {
        m_canvas->RemoveOverlay("pinned");
        m_canvas->update();
    }
    p_ApplyTitleWidth();
}

void CVideoFeedWindow::SetAudioMuted(bool muted) {
    m_bAudioMuted = muted;
    if (!m_labMicMuted || m_bLocal) return;
    m_labMicMuted->setVisible(muted);
    p_PlaceOverlays();
}

void CVideoFeedWindow::p_PlaceOverlays() {
    const int W = m_canvas->width(), H = m_canvas->height();
    const int row = H - kIndicatorHeight - kIndicatorMargin;
    // The mark goes before the sound meter, which moves right to make room for it.
    const int meterX = m_labMicMuted && !m_labMicMuted->isHidden() ? kIndicatorMargin + 24 + 2 : kIndicatorMargin;
    m_volume->setGeometry(meterX, row, 60, kIndicatorHeight);
    if (m_traffic)
        m_traffic->setGeometry(W - 21 - kIndicatorMargin - m_panelStatus->contentsMargins().right(), row, 21, kIndicatorHeight);
    const int cpuRight = m_traffic ? m_traffic->x() - 2 : W - kIndicatorMargin;
    m_cpu->setGeometry(cpuRight - m_cpu->width(), row, m_cpu->width(), kIndicatorHeight);
    m_labStatusMsg->move(kIndicatorMargin, row - m_labStatusMsg->height() - 2);
    m_labWarning->move(kIndicatorMargin, 36);
    if (m_panelCameraStatus) {
        const int top = 36 + (m_labWarning->isVisible() ? m_labWarning->height() + 2 : 0);
        const int width = std::max(0, W - 2 * kIndicatorMargin);
        m_panelCameraStatus->setFixedWidth(width);
        m_panelCameraStatus->adjustSize();
        m_panelCameraStatus->move(kIndicatorMargin, top);
        m_panelCameraStatus->raise();
    }
    // A hidden bar gets no resize event: its layout is brought to the new size at once, so
    // that its controls (and the pin mark that copies the pin's place) are where they will show.
    const auto layOutHidden = [](QWidget* bar) {
        if (!bar->isHidden() || !bar->layout()) return;
        bar->layout()->invalidate();
        bar->layout()->activate();
    };
    if (m_panelTop) {
        m_panelTop->setGeometry(0, 0, W, m_bAux ? kAuxTopBarHeight : kTopBarHeight);
        layOutHidden(m_panelTop);
        m_panelTop->raise();
    }
    if (m_panelIndicators) {
        // Below the top bar's place, at the right: clear of the warning line on the left.
        const QSize strip = m_panelIndicators->sizeHint();
        m_panelIndicators->setGeometry(std::max(0, W - strip.width()), 36, std::min(W, strip.width()), strip.height());
        m_panelIndicators->raise();
    }
    if (m_participant) m_participant->AdjustToWidth(VideoArea()->width());
    if (m_panelBottom && m_bToolbarsHidden) {
        m_canvas->SetBottomInset(0);
    } else if (m_panelBottom) {
        // The participant's microphone switch and cameras button are taller than the bar's
        // buttons in a wide window: the bar grows with them.
        const int barHeight = std::max(34, m_panelBottom->layout()->sizeHint().height());
        m_panelBottom->setGeometry(0, H - barHeight, W, barHeight);
        layOutHidden(m_panelBottom);
        m_panelBottom->raise();
        // The bar stays over the picture: the watermark sits above it.
        m_canvas->SetBottomInset(barHeight);
        m_volume->move(meterX, H - barHeight - kIndicatorHeight - 2);
        m_cpu->move(m_cpu->x(), m_volume->y());
        if (m_traffic) m_traffic->move(m_traffic->x(), m_volume->y());
    }
    if (m_labMicMuted) {
        m_labMicMuted->move(kIndicatorMargin, m_volume->y() + (kIndicatorHeight - 24) / 2);
        m_labMicMuted->raise();
    }
    p_PlaceStatusStrip();
    p_UpdateStatusStrip();
    p_PlaceCallBars();
}

// The strip's controls were just placed in the picture's coordinates: the strip takes the row
// they share and holds them at the same places. Its mask is their union, so that the pointer
// over the picture's free part of the row still reaches the picture (which brings the bars).
void CVideoFeedWindow::p_PlaceStatusStrip() {
    std::vector<QWidget*> controls{m_volume, m_cpu, m_labMicMuted};
    if (m_traffic) controls.push_back(m_traffic);
    QRect row;
    for (QWidget* control : controls) row |= control->geometry();
    row.setLeft(std::min(row.left(), 0));
    row.setRight(std::max(row.right(), m_canvas->width() - 1));
    m_panelStatus->setGeometry(row);
    QRegion mask;
    for (QWidget* control : controls) {
        control->move(control->pos() - row.topLeft());
        mask += control->geometry();
    }
    m_panelStatus->setMask(mask);
    m_panelStatus->raise();
}

// A participant's window keeps the strip off a low picture while the top bar shows, so that
// the bars leave room for the video: shown when the video area is more than 284 pixels high,
// and always while the top bar is away.
void CVideoFeedWindow::p_UpdateStatusStrip() {
    bool shown = true;
    if (m_participant && m_panelTop && !m_panelTop->isHidden()) {
        const QWidget* area = VideoArea();
        shown = (area ? area->height() : m_canvas->height()) > 284;
    }
    if (m_panelStatus->isHidden() == shown) m_panelStatus->setVisible(shown);
}

// --- factory ----------------------------------------------------------------------------------

namespace {
int CreateFeedWindow(const UID& user, unsigned char feedId, FeedType_t type, int width, int height) {
    const bool local = user.id() != 0 && user.id() == UID::myself().id();
    // Extra cameras have windows of their own, the own ones with their feed's settings.
    CVideoFeedWindow* window = nullptr;
    if (type != kFeedTypeAuxCamera)
        window = new CVideoFeedWindow(user, feedId, local, false);
    else if (local)
        window = new CVideoLocalAuxWindow(feedId);
    else
        window = new CVideoRemoteAuxWindow(user, feedId);
    if (window->WindowId() == 0) {
        delete window;
        return -1;
    }
    window->setGeometry(0, 0, width, height);
    return window->WindowId();
}

bool DrawFeedFrame(int windowId, const zumiUI::VideoFramePlanes& frame) {
    auto service = QtGUI::Instance();
    if (!service) return false;
    std::shared_ptr<ZumiQtVideoBuffer> buffer;
    {
        auto lock = service->LockRegistry();
        IUIVideoPlayer* player = GetWindowVideoPlayer(windowId);
        // A window out of sight gets no frames: nothing would show them.
        if (!player || !player->IsVisible()) return false;
        buffer = GetWindowVideoBuffer(windowId);
    }
    if (!buffer) return false;
    const QSize picture = buffer->PictureSizeFor(QSize(frame.width, frame.height));
    ZumiQtImageBufferInterface* back = buffer->GetBackBuffer();
    const bool written =
        back->SetFrameScaled(frame.planes, frame.strides, frame.width, frame.height, frame.format, frame.flags, picture);
    buffer->ReleaseBuffer(back);
    if (written) buffer->SwapBuffer(back);
    return written;
}
}  // namespace

namespace {
// The media core's window service reaches the windows through the core's video window calls.
class CoreVideoWindowUI final : public IZumiVideoWindowUI {
public:
    int CreateVideoWindow(const UID& uid, unsigned char feedId, int width, int height, FeedType_t feedType,
                          bool pinned) override {
        return zumiUI::CreateVideoWindow(uid, feedId, -1, -1, width, height, feedType, pinned);
    }
    void SetWindowTitle(int handle, const std::string& title) override { zumiUI::SetWindowTitle(handle, title); }
    void CloseWindow(int handle) override { zumiUI::CloseWindow(handle); }
    void ShowVideoWindow(int handle, bool forceForeground) override {
        zumiUI::ShowVideoWindow(handle, forceForeground);
    }
    void SizeWindowFromVideo(int handle, FeedType_t feedType, int width, int height) override {
        zumiUI::SizeWindowFromVideo(UID(), handle, feedType, width, height);
    }
    void DrawVideoSample(int handle, const ZumiVideoSample& sample, bool mirror) override {
        DrawVideoSampleToWindow(handle, sample, mirror);
    }
    void SetPTZCameraConnected(int handle, const UID& uid, bool ptz) override {
        zumiUI::SetPTZCameraConnected(handle, uid, ptz);
    }
    void SetWindowHostStatus(int handle, bool host) override { zumiUI::SetWindowHostStatus(handle, host); }
    void ShowCameraStatus(int handle, const std::string& text, bool problem) override {
        zumiUI::ShowCameraStatus(handle, text, 0, problem);
    }
    void OnVideoFeedMuteChanged(int handle, bool muted) override { zumiUI::OnVideoFeedMuteChanged(handle, muted); }
};
}  // namespace

void RegisterVideoWindowFactory() {
    zumiUI::DialingCalls calls = zumiUI::DialingCalls::Get();
    calls.drawCpuDelayIndicators = [](int windowId, bool, double cpu, bool, double, bool cpuWarning) {
        // The statistics window takes its samples through its own call; here only the mark.
        auto service = QtGUI::Instance();
        if (!service) return;
        auto* window = dynamic_cast<CQtWindow*>(service->GetWindow(windowId));
        IUICPUIndicator* indicator = window ? window->Query<IUICPUIndicator>() : nullptr;
        if (!indicator) return;
        // The statistics window always plots the CPU, so it never stands in for the mark: the
        // warning shows only above 98 percent.
        if (cpuWarning && cpu > 98) {
            indicator->SetCPUUsage(static_cast<int>(cpu));
            indicator->SetVisible(true);
        } else {
            indicator->SetVisible(false);
        }
    };
    zumiUI::DialingCalls::Set(std::move(calls));
    zumiUI::VideoWindowFactory factory;
    factory.create = CreateFeedWindow;
    factory.isRegistered = [](int windowId) {
        auto service = QtGUI::Instance();
        return service && service->GetWindow(windowId) != nullptr;
    };
    factory.nativeWindow = [](int windowId) -> uint64_t {
        auto service = QtGUI::Instance();
        if (!service) return 0;
        auto lock = service->LockRegistry();
        QWidget* window = service->GetWindow(windowId);
        // The native window exists once the window was created on screen.
        return window && window->windowHandle() ? static_cast<uint64_t>(window->windowHandle()->winId()) : 0;
    };
    factory.setHostStatus = [](int windowId, bool host) {
        auto service = QtGUI::Instance();
        auto* window = service ? dynamic_cast<CVideoWindowBase*>(service->GetWindow(windowId)) : nullptr;
        if (!window || !window->Title()) return;
        window->Title()->StarLabel()->setVisible(host);
        window->Title()->update();
    };
    zumiUI::VideoWindowFactory::Set(std::move(factory));
    zumiUI::VideoFrameSink sink;
    sink.draw = DrawFeedFrame;
    zumiUI::VideoFrameSink::Set(std::move(sink));
    zumiVideoUI::SetVideoWindowUI(std::make_shared<CoreVideoWindowUI>());
    zumiLog("RegisterVideoWindowFactory: video windows open for the core", 2);
}
