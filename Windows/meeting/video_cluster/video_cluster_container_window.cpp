/*
 * Runs a merged call window: one group widget per participant inside a split view, under a title
 * bar the window draws itself and above a bar of call controls. m_groups finds a group by its
 * user, while the split view knows the same group by the text id p_VideoId makes, so both are
 * changed together. Feeds and shared screens create a group on first need and the last removal
 * drops it; TakeUserVideo and PutUserVideo carry a whole group from one window to another.
 * Spotlight and layout signals of the split view flow back into the groups. The rest of the client
 * is reached through hooks that are fetched at the moment of use and skipped when unset. The
 * stored window layout is restored once, before the first show, and nothing is stored until then.
 */
#include "Windows/meeting/video_cluster/video_cluster_container_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QSignalBlocker>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSizeGrip>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <gloox/jid.h>

#include "Tools/Debug/zumiLog.h"
#include "UIAbstraction/zumiUIAVSetup.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Windows/meeting/MeetingMenus.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "Windows/meeting/video_cluster/video_cluster_by_user_widget.h"
#include "Windows/meeting/video_cluster/video_cluster_hooks.h"
#include "Windows/meeting/video_cluster/video_cluster_manager.h"
#include "Windows/meeting/video_window_base.h"
#include "Windows/main/ZumiShortcuts.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "Windows/QtGUI/ZumiMessageBox.h"

namespace {

// The audio service's event for a change of the own microphone's mute state.
constexpr int kAudioEventMicMuteChange = 2;

// The client's own language tables translate the window's texts (Qt's translator holds none).
QString ClusterTr(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

// NoFocus leaves the keyboard focus where it was when a title bar button is clicked.
QPushButton* FrameButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedSize(32, 27);
    button->setIconSize(QSize(11, 11));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

// The parent argument is ignored. The order matters in several places: the form comes first
// because everything after it uses its widgets, the signal connections come before the first
// states are announced, and the guard exists before any callback that captures it is registered.
CVideoClusterContainerWindow::CVideoClusterContainerWindow(int index, QWidget*) : m_index(index) {
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    p_BuildForm();
    // A window made while the camera is off shows it off (later changes come from the core).
    const auto cameraOff = LocalMediaMuteHooks::Get().isLocalVideoMuted;
    // An unset hook counts as camera on. The call blocks the button's signal, so showing the state
    // never sets it again.
    UpdateCameraMuteCheckBox(cameraOff && cameraOff());
    InstallAVSetupShortcut(this);
    InstallGlobalShortcuts(this);
    // Stays hidden until p_UpdatePopoutControls finds at least two groups in window 0 and more
    // than one screen.
    m_btnAutoPopout->hide();
    m_splitView->TileViewWidget()->SetBackgroundColor(QColor(130, 130, 130));
    m_splitView->TileViewWidget()->SetAspectRatio(kTileAspectRatio);

    connect(m_splitView, &VideoSplitView::OnSpotlightChanged, this,
            [this](std::string n, std::string o) { p_OnSpotlightChanged(n, o); });
    // The split view owns the mode and the radio buttons follow it. The direct call below fills
    // them in once, since no change has been signalled yet.
    connect(m_splitView, &VideoSplitView::OnViewModeChanged, this,
            &CVideoClusterContainerWindow::p_SyncViewModeRadioButtons);
    connect(m_splitView, &VideoSplitView::OnLayoutChanged, this, [this] { p_OnSplitLayoutChanged(); });
    p_SyncViewModeRadioButtons(m_splitView->Mode());
    // Spotlight can be switched on directly by its button. Switching to tiles may first need a
    // question, so that button has no toggled handler and its press is caught in eventFilter
    // instead.
    connect(m_radioSpotlight, &QRadioButton::toggled, this, [this](bool on) {
        if (on) m_splitView->SetViewMode(VideoSplitView::SpotlightView);
    });
    // Moving the splitter stores at once, without the rest period that window moves and resizes go
    // through.
    connect(m_splitView, &VideoSplitView::OnSplitPositionChanged, this, &CVideoClusterContainerWindow::p_SaveWindowLayout);

    m_radioTile->installEventFilter(this);
    m_resizeControls = new CQtResizeControls(this);
    m_resizeControls->UpdateGeometry();
    // Lets eventFilter see double clicks on the title bar, which maximize or restore the window as
    // a system frame would.
    m_panelTop->installEventFilter(this);

    connect(m_btnLeaveCall, &QPushButton::clicked, this, &CVideoClusterContainerWindow::p_BtnEndCall);
    connect(m_chkMicMute, &QToolButton::toggled, this, &CVideoClusterContainerWindow::p_OnChkMicMute);
    connect(m_chkCameraMute, &QToolButton::toggled, this, &CVideoClusterContainerWindow::p_OnChkCameraMute);
    // Space toggles the own microphone, as its button does.
    auto* space = new QAction(this);
    space->setShortcut(QKeySequence(Qt::Key_Space));
    // Works while this window is the active one, whichever of its widgets has the focus.
    space->setShortcutContext(Qt::WindowShortcut);
    connect(space, &QAction::triggered, this, [this] {
        const auto hooks = LocalMediaMuteHooks::Get();
        if (hooks.isLocalMicMuted && hooks.setLocalMicMute) hooks.setLocalMicMute(!hooks.isLocalMicMuted());
        // The hook changes the microphone but not the button, so the button is read back from the
        // real state afterwards.
        p_SyncMicMuteCheckBox();
    });
    // An action's shortcut is live only once the action belongs to a widget; without this line the
    // key would do nothing.
    addAction(space);
    p_SyncMicMuteCheckBox();
    p_BuildMenuActions();
    connect(m_btnAutoPopout, &QPushButton::clicked, this, &CVideoClusterContainerWindow::p_AutoPopout);
    connect(m_btnMinimize, &QPushButton::clicked, this, &CVideoClusterContainerWindow::p_OnBtnMinimize);
    connect(m_btnMaximize, &QPushButton::clicked, this, &CVideoClusterContainerWindow::p_OnBtnMaximize);
    connect(m_btnClose, &QPushButton::clicked, this, &CVideoClusterContainerWindow::p_OnBtnClose);
    connect(m_chkPin, &QToolButton::toggled, this, &CVideoClusterContainerWindow::p_OnChkBoxPin);

    m_durationTimer.setInterval(1000);
    connect(&m_durationTimer, &QTimer::timeout, this, &CVideoClusterContainerWindow::p_UpdateInMeetingDuration);
    // Must be connected before the state is emitted at the end of the constructor, or a window
    // opened in the middle of a meeting would show no running duration.
    connect(this, &CVideoClusterContainerWindow::OnMeetingStateChange, this,
            &CVideoClusterContainerWindow::p_OnMeetingStateChange);
    // Every move and resize step would rewrite and sync the settings file; store once the
    // window has rested.
    m_layoutSaveTimer.setInterval(kLayoutRestMs);
    // Each start() of a running timer begins the wait anew, so a drag that sends a hundred move
    // events leads to one save after the last of them.
    m_layoutSaveTimer.setSingleShot(true);
    connect(&m_layoutSaveTimer, &QTimer::timeout, this, &CVideoClusterContainerWindow::p_SaveWindowLayout);

    // Mouse movement anywhere over the window (its children take the moves) wakes the
    // groups' controls.
    qApp->installEventFilter(new ClusterMouseMoveFilter(this));

    // A shared pointer around the QPointer lets other threads copy the handle by touching only an
    // atomic count. The QPointer itself is read on the Qt thread, the thread on which the window
    // is destroyed, so test and use can't be split by the destruction.
    m_guard = std::make_shared<QPointer<CVideoClusterContainerWindow>>(this);
    // The core tells of its changes on its own threads, and may still be telling one while the
    // window goes: what it tells travels to the Qt thread, where the window is looked for.
    const auto toWindow = [guard = m_guard](std::function<void(CVideoClusterContainerWindow*)> step) {
        // Without an application object, as during shutdown, the step is dropped: there is no
        // event loop left to run it.
        if (QCoreApplication* app = QCoreApplication::instance())
            QMetaObject::invokeMethod(app, [guard, step] {
                // Tested when the step runs, not when it is queued, because the window may have
                // gone in between.
                if (CVideoClusterContainerWindow* window = *guard) step(window);
            }, Qt::QueuedConnection);
    };
    // The duration in the title follows the meeting: it runs while anybody is in it.
    if (const auto watch = VideoClusterHooks::Get().watchMeetingState)
        m_meetingCallbackId = watch([toWindow] {
            // The count is read on the thread that reports the change; just the resulting bool
            // travels to the window.
            const auto running = VideoClusterHooks::Get().runningUsers;
            const bool started = running && running() != 0;
            toWindow([started](CVideoClusterContainerWindow* window) { emit window->OnMeetingStateChange(started); });
        });
    // The microphone is also muted elsewhere (the meeting window, a shortcut, the system).
    if (const zumiUI::AVSetupAudio audio = zumiUI::AVSetupAudio::Get();
        audio.exists && audio.exists() && audio.subscribe) {
        // The window's address is the key of the subscription, and the destructor unsubscribes
        // with the same key. The callback doesn't use that address; it goes through the guard.
        audio.subscribe(this, {kAudioEventMicMuteChange},
                        [toWindow] { toWindow([](CVideoClusterContainerWindow* window) { window->p_SyncMicMuteCheckBox(); }); });
        // Remembers that a subscription was really made, so the destructor doesn't cancel one that
        // never existed.
        m_micMuteWatched = true;
    }

    const auto running = VideoClusterHooks::Get().runningUsers;
    // Announces the current state once, since the watch above reports later changes. With a count
    // of 0, or no hook, it means "not running" and leaves the title without a duration.
    emit OnMeetingStateChange(running && running() != 0);
    // The mark tells of a recording that runs as the window opens.
    const auto recording = VideoClusterHooks::Get().recordingShown;
    const bool recorded = recording && recording();
    m_labRecording->setVisible(recorded);
    // The row and its recording mark are shown together, so without a recording the split view
    // gets the row's 34 px as well.
    m_panelIndicators->setVisible(recorded);
    m_labTR->hide();
    p_UpdateMaximizeButton();
}

// A layout change still waiting for its rest period is stored first, while the widgets it reads
// still exist. Callbacks already queued to the Qt thread find the guard empty afterwards and do
// nothing.
CVideoClusterContainerWindow::~CVideoClusterContainerWindow() {
    if (m_bStoreOnClose && m_layoutSaveTimer.isActive()) {
        m_layoutSaveTimer.stop();
        p_SaveWindowLayout();
    }
    emit OnWindowClose();
    if (m_micMuteWatched)
        if (const auto unsubscribe = zumiUI::AVSetupAudio::Get().unsubscribe) unsubscribe(this);
    // Only an id of 0 or more is unwatched; a negative one is taken as no registration.
    if (m_meetingCallbackId >= 0)
        if (const auto unwatch = VideoClusterHooks::Get().unwatchMeetingState) unwatch(m_meetingCallbackId);
}

// Builds the window from top to bottom: title bar, indicator row, split view, call bar. It makes
// widgets and sets their looks; apart from the title text, what they do is connected by the
// constructor and p_BuildMenuActions.
void CVideoClusterContainerWindow::p_BuildForm() {
    setObjectName("VideoClusterContainerWindow");
    resize(800, 600);
    setMinimumSize(800, 600);
    auto* central = new QWidget(this);
    central->setObjectName("centralwidget");
    central->setStyleSheet("#centralwidget{border:1px solid #434343;}");
    auto* vertical = new QVBoxLayout(central);
    vertical->setObjectName("verticalLayout");
    vertical->setSpacing(0);
    // The margin of 1 px keeps the child widgets off the border drawn by the style sheet above;
    // with 0 they would paint over it.
    vertical->setContentsMargins(1, 1, 1, 1);

    m_panelTop = new QWidget(central);
    m_panelTop->setObjectName("panelTop");
    m_panelTop->setFixedHeight(27);
    m_panelTop->setStyleSheet("#panelTop{background-color:#2A2A2A;}");
    auto* top = new QHBoxLayout(m_panelTop);
    top->setSpacing(0);
    top->setContentsMargins(0, 0, 0, 0);
    top->addSpacing(6);
    auto* icon = new QLabel(m_panelTop);
    icon->setObjectName("labIcon");
    icon->setFixedSize(16, 16);
    icon->setPixmap(QPixmap(":/images/images/logo.svg"));
    icon->setScaledContents(true);
    top->addWidget(icon);
    top->addSpacing(6);
    m_windowTitleLabel = new QLabel(m_panelTop);
    m_windowTitleLabel->setObjectName("windowTitleLabel");
    // The title is shown as written: plain text keeps Qt from reading anything in it as rich text.
    m_windowTitleLabel->setTextFormat(Qt::PlainText);
    m_windowTitleLabel->setStyleSheet("color:#C2C7CB;font-family:Arial;font-size:9pt;padding-left:1px;");
    top->addWidget(m_windowTitleLabel);
    top->addStretch(1);
    m_btnAutoPopout = new QPushButton(ClusterTr("Auto Popout"), m_panelTop);
    m_btnAutoPopout->setObjectName("btnAutoPopout");
    m_btnAutoPopout->setStyleSheet("QPushButton{color:white;border:none;}QPushButton:hover{background-color:#4B4949;}");
    top->addWidget(m_btnAutoPopout);
    auto* options = new QWidget(m_panelTop);
    options->setObjectName("layoutOptionSection");
    options->setStyleSheet(
        "#layoutOptionSection{background-color:#2E2E2E;}QRadioButton{color:white;}"
        "QRadioButton::indicator{width:0px;height:0px;}QRadioButton:checked{background-color:#4B4949;}");
    auto* optionsLayout = new QHBoxLayout(options);
    optionsLayout->setSpacing(6);
    optionsLayout->setContentsMargins(6, 0, 6, 0);
    // Both radio buttons share one parent, which makes them exclusive in Qt: checking one unchecks
    // the other. p_SyncViewModeRadioButtons relies on that.
    m_radioTile = new QRadioButton(ClusterTr("Tile View"), options);
    m_radioTile->setObjectName("radioButtonTileViewOption");
    m_radioSpotlight = new QRadioButton(ClusterTr("Spotlight View"), options);
    m_radioSpotlight->setObjectName("radioButtonSpotlightViewOption");
    optionsLayout->addWidget(m_radioTile);
    optionsLayout->addWidget(m_radioSpotlight);
    top->addWidget(options);
    m_chkPin = new QToolButton(m_panelTop);
    m_chkPin->setObjectName("chkPin");
    m_chkPin->setFixedSize(32, 27);
    m_chkPin->setCheckable(true);
    QIcon pin(":/images/images/video_window/pin_off.svg");
    // The second picture belongs to the checked state, so the icon follows setChecked by itself,
    // also while the button's signals are blocked.
    pin.addFile(":/images/images/video_window/pin_on.svg", QSize(), QIcon::Normal, QIcon::On);
    m_chkPin->setIcon(pin);
    m_chkPin->setIconSize(QSize(16, 16));
    m_chkPin->setStyleSheet("QToolButton{background:transparent;border:none;}QToolButton:hover{background-color:#D8D8D8;}");
    top->addWidget(m_chkPin);
    m_btnMinimize = FrameButton(m_panelTop, "btnMinimize");
    m_btnMaximize = FrameButton(m_panelTop, "btnMaximize");
    m_btnClose = FrameButton(m_panelTop, "btnClose");
    m_btnMinimize->setStyleSheet("QPushButton{border-image:url(:/images/images/main/minimize-normal.png);}"
                                 "QPushButton:hover{background-color:#D8D8D8;}");
    m_btnMaximize->setStyleSheet("QPushButton{border-image:url(:/images/images/main/maximize-normal.png);}"
                                 "QPushButton:hover{background-color:#D8D8D8;}");
    m_btnClose->setStyleSheet("QPushButton{border-image:url(:/images/images/main/close.svg);}"
                              "QPushButton:hover{background-color:#D8D8D8;}QPushButton:pressed{background-color:#E2E2E2;}");
    // The title bar's buttons show pictures only: the tool tip says what each does.
    m_chkPin->setToolTip(QString::fromStdString(::tr("Always on top", "")));
    m_btnMinimize->setToolTip(QString::fromStdString(::tr("Minimize", "button minimize")));
    m_btnClose->setToolTip(QString::fromStdString(::tr("Close", "")));
    top->addWidget(m_btnMinimize);
    top->addWidget(m_btnMaximize);
    top->addWidget(m_btnClose);
    vertical->addWidget(m_panelTop);

    m_panelIndicators = new QWidget(central);
    m_panelIndicators->setObjectName("panelIndicators");
    m_panelIndicators->setFixedHeight(34);
    m_panelIndicators->setStyleSheet("#panelIndicators{background-color:#000000;}");
    auto* indicators = new QHBoxLayout(m_panelIndicators);
    indicators->setObjectName("horizontalLayout_6");
    indicators->setSpacing(5);
    indicators->setContentsMargins(1, 1, 8, 1);
    indicators->addStretch(1);
    m_labRecording = new QLabel(m_panelIndicators);
    m_labRecording->setObjectName("labRecording");
    m_labRecording->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_labRecording->setMinimumSize(51, 30);
    m_labRecording->setPixmap(LoadSvgPixmap(":/images/images/video_window/recording.svg",
                                            m_labRecording->minimumSize(), devicePixelRatioF()));
    indicators->addWidget(m_labRecording);
    m_labTR = new QLabel(m_panelIndicators);
    m_labTR->setObjectName("labTR");
    m_labTR->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_labTR->setMinimumSize(24, 30);
    m_labTR->setAlignment(Qt::AlignCenter);
    m_labTR->setPixmap(LoadSvgPixmap(":/images/images/video_window/tr.svg", m_labTR->minimumSize(), devicePixelRatioF()));
    indicators->addWidget(m_labTR);
    // Hidden rather than left empty, because a visible row of fixed height would take its 34 px
    // even with nothing in it.
    m_panelIndicators->hide();
    vertical->addWidget(m_panelIndicators);

    m_splitView = new VideoSplitView(central);
    m_splitView->setObjectName("videoSplitView");
    // The only row with a stretch factor, so it takes all the height the fixed rows leave. At a
    // height of 600 that is 600 - 2 - 27 - 50 = 521 px, or 487 px while the indicator row shows.
    vertical->addWidget(m_splitView, 1);

    m_panelBottom = new QWidget(central);
    m_panelBottom->setObjectName("panelBottom");
    m_panelBottom->setMinimumSize(790, 50);
    m_panelBottom->setFixedHeight(50);
    m_panelBottom->setStyleSheet("#panelBottom{background-color:#000000;}");
    auto* bottom = new QHBoxLayout(m_panelBottom);
    bottom->setSpacing(0);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addSpacing(10);
    auto* buttons1 = new QWidget(m_panelBottom);
    buttons1->setObjectName("panelCallButtons1");
    auto* buttons1Layout = new QHBoxLayout(buttons1);
    buttons1Layout->setSpacing(10);
    buttons1Layout->setContentsMargins(0, 0, 0, 0);
    // Builds a round two-state button whose checked state means muted: the second picture and the
    // light background belong to it. The lambda uses buttons1 and its layout by reference, so the
    // order of the calls is the order on the bar.
    const auto muteButton = [&](const char* name, const char* off, const char* on) {
        auto* button = new QToolButton(buttons1);
        button->setObjectName(name);
        button->setFixedSize(30, 30);
        button->setCheckable(true);
        button->setIconSize(QSize(30, 30));
        QIcon icon(off);
        icon.addFile(on, QSize(), QIcon::Normal, QIcon::On);
        button->setIcon(icon);
        button->setStyleSheet("QToolButton{background-color:#656565;border:none;border-radius:15px;}"
                              "QToolButton:hover{background-color:#707070;}QToolButton:checked{background-color:#C8C8C8;}");
        buttons1Layout->addWidget(button);
        return button;
    };
    // The small arrow beside a switch opens that device's menu.
    const auto dropDown = [&](const char* name) {
        auto* button = new QPushButton(QString::fromUtf8("\u25B4"), buttons1);
        button->setObjectName(name);
        button->setFixedSize(16, 30);
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet("QPushButton{color:white;background:transparent;border:none;}"
                              "QPushButton:hover{background-color:#4B4949;}");
        buttons1Layout->addWidget(button);
        return button;
    };
    m_chkMicMute = muteButton("chkMicMute", ":/images/images/video_window/toggle_mic.svg", ":/images/images/video_window/mic_off.svg");
    m_btnMoreAudioOptions = dropDown("btnMoreAudioOptions");
    m_chkCameraMute = muteButton("chkCameraMute", ":/images/images/video_window/remote_camera.svg",
                                 ":/images/images/video_window/remote_camera-hover.svg");
    m_btnMoreVideoOptions = dropDown("btnMoreVideoOptions");
    m_chkMicMute->setToolTip(QString::fromStdString(::tr("Mute / Unmute audio", "checkbox - mute or unmute audio")));
    m_chkCameraMute->setToolTip(QString::fromStdString(::tr("Mute / Unmute camera", "checkbox - mute or unmute camera")));
    m_panelCallButtons1 = buttons1;
    bottom->addWidget(buttons1);
    // One of two equal stretches around the middle group. The left side takes 10 + 122 px and the
    // right side 140 px, so the middle group sits within a few pixels of the centre at any width.
    bottom->addStretch(1);
    auto* buttons2 = new QWidget(m_panelBottom);
    buttons2->setObjectName("panelCallButtons2");
    auto* buttons2Layout = new QHBoxLayout(buttons2);
    buttons2Layout->setSpacing(10);
    buttons2Layout->setContentsMargins(0, 0, 0, 0);
    const auto barButton = [&](const char* name, const QString& text) {
        auto* button = new QToolButton(buttons2);
        button->setObjectName(name);
        button->setText(text);
        button->setMinimumHeight(30);
        button->setFocusPolicy(Qt::NoFocus);
        button->setStyleSheet("QToolButton{color:white;background-color:#3A3A3A;border:none;border-radius:4px;"
                              "padding:0 12px;}QToolButton:hover{background-color:#4B4949;}");
        buttons2Layout->addWidget(button);
        return button;
    };
    m_btnScreenShare = barButton("btnScreenShare", QString::fromStdString(::tr("Share", "")));
    m_btnScreenShare->setToolTip(QString::fromStdString(::tr("Share screen", "button - share screen")));
    m_btnMore = barButton("btnMore", QString::fromStdString(::tr("More", "more(...) option on video master window")));
    bottom->addWidget(buttons2);
    bottom->addStretch(1);
    auto* buttons3 = new QWidget(m_panelBottom);
    buttons3->setObjectName("panelCallButtons3");
    buttons3->setFixedWidth(140);
    auto* buttons3Layout = new QHBoxLayout(buttons3);
    buttons3Layout->setSpacing(0);
    buttons3Layout->setContentsMargins(0, 0, 0, 0);
    buttons3Layout->addStretch(1);
    m_btnLeaveCall = new QPushButton(buttons3);
    m_btnLeaveCall->setObjectName("btnLeaveCall");
    m_btnLeaveCall->setFixedSize(30, 30);
    m_btnLeaveCall->setIcon(QIcon(":/images/images/video_window/endCall.svg"));
    m_btnLeaveCall->setToolTip(QString::fromStdString(::tr("Leave call", "")));
    m_btnLeaveCall->setStyleSheet("QPushButton{background-color:#CC0000;border-radius:15px;padding:5px;}"
                                  "QPushButton:hover{background-color:#FA0000;}QPushButton:pressed{background-color:#E00000;}");
    buttons3Layout->addWidget(m_btnLeaveCall);
    buttons3Layout->addSpacing(20);
    bottom->addWidget(buttons3);
    vertical->addWidget(m_panelBottom);
    setCentralWidget(central);

    // The product name is replaced after the translation, because the language tables are searched
    // with the unchanged source text. m_title never holds a duration: p_SetTitleDuration builds
    // each title from it anew.
    m_title = ClusterTr("Zumi Call");
    m_title.replace("Zumi", QCoreApplication::applicationName().isEmpty() ? QStringLiteral("Zumi")
                                                                          : QCoreApplication::applicationName());
    p_SetTitleDuration(QString());
}

// --- frame and layout ---------------------------------------------------------------------------

void CVideoClusterContainerWindow::p_RestoreWindowLayout() {
    // The flag is set even when no layout is found; otherwise a window without a stored layout
    // could never store its first one.
    if (m_bLayoutRestored) return;
    m_bLayoutRestored = true;
    ClusterWindowLayout saved;
    const auto find = VideoClusterHooks::Get().findLayout;
    // Only the window with index 0 looks for a stored layout. The others, like a first start, are
    // centred at their current size in the part of the primary screen that task bars leave free.
    const bool found = m_index == 0 && find && find(WindowName(), saved);
    if (!found) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
        return;
    }
    // A ratio this small would leave the tiles no room; it is a leftover, not a choice.
    if (!saved.splitterPos.empty() && saved.splitterPos.front() > 0.05f) {
        // The first ratio is enough here. A stored 0.75 is applied, while 0.05 or less is skipped
        // and the split view keeps its own division.
        m_splitView->SetSplitRatio(saved.splitterPos.front());
        m_splitView->SetSizesPending(true);
    }
    if (saved.pinned) {
        // Qt hides a visible widget whose window flags change, so this has to happen before the
        // window is shown below.
        setWindowFlag(Qt::WindowStaysOnTopHint, true);
        // The pin shows it, so that its next click takes the window off the top.
        const QSignalBlocker block(m_chkPin);
        m_chkPin->setChecked(true);
    }
    // Full screen wins when both flags are stored. In these two cases the window is already
    // visible on return, and the stored position and size are not applied; they belong to the
    // normal state.
    if (saved.fullscreen) {
        showFullScreen();
    } else if (saved.maximized) {
        show();
        showMaximized();
    } else {
        setGeometry(saved.x, saved.y, saved.width, saved.height);
    }
}

// Moves, resizes, state changes and the pin all end up here. m_bStoreOnClose marks that something
// is unsaved, so a window destroyed during the rest period still stores it.
void CVideoClusterContainerWindow::p_ScheduleLayoutSave() {
    if (!m_bLayoutRestored) return;
    m_bStoreOnClose = true;
    m_layoutSaveTimer.start();
}

void CVideoClusterContainerWindow::p_SaveWindowLayout() {
    if (!m_bLayoutRestored) return;
    // Cleared first, so the destructor doesn't store the same state a second time.
    m_bStoreOnClose = false;
    const auto save = VideoClusterHooks::Get().saveLayout;
    if (!save) return;
    // normalGeometry is the place the window returns to, so a maximized window stores that instead
    // of the whole screen. A window of 800 x 600 maximized on a 1920 x 1080 screen stores 800 x
    // 600 together with maximized = true. Before it is valid, the plain geometry serves.
    const QRect g = normalGeometry().isValid() ? normalGeometry() : geometry();
    ClusterWindowLayout layout;
    layout.x = g.x();
    layout.y = g.y();
    layout.width = g.width();
    layout.height = g.height();
    layout.maximized = isMaximized();
    layout.fullscreen = isFullScreen();
    // The pin may change the flag on the native window alone, which the widget's own windowFlags()
    // doesn't reflect. The native window is therefore asked first, and the widget only while no
    // native window exists.
    layout.pinned = windowHandle() ? windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint)
                                   : windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    layout.splitterPos = m_splitView->GetSplitRatios();
    save(WindowName(), layout);
}

// Brings the window up. One that is already visible is at most raised, never activated, so a new
// feed doesn't take the keyboard from what the user is typing in; a hidden one is restored, shown,
// raised and activated.
void CVideoClusterContainerWindow::ShowContainer() {
    if (isVisible()) {
        const bool topMost = windowHandle() && windowHandle()->flags().testFlag(Qt::WindowStaysOnTopHint);
        if (isActiveWindow() || topMost) return;
        // Behind the topmost ordinary top-level window, without taking the focus.
        raise();
        return;
    }
    p_RestoreWindowLayout();
    if (isMinimized())
        showNormal();
    else if (!isVisible())
        show();
    raise();
    activateWindow();
}

void CVideoClusterContainerWindow::p_OnBtnMinimize() { showMinimized(); }

void CVideoClusterContainerWindow::p_OnBtnMaximize() {
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

// Applies the pin through the hook, or else on the native window. QWidget::setWindowFlag is
// avoided here because it would hide the visible window until the next show().
void CVideoClusterContainerWindow::p_OnChkBoxPin(bool checked) {
    if (const auto topMost = VideoClusterHooks::Get().setTopMost) {
        topMost(this, checked);
    } else if (QWindow* native = windowHandle()) {
        native->setFlag(Qt::WindowStaysOnTopHint, checked);
    }
    p_ScheduleLayoutSave();
}

// Takes over a topmost state that was set elsewhere. The early return ends the round trip when the
// pin itself caused the change, and the blocker keeps p_OnChkBoxPin from applying it again. As the
// blocked signal can't schedule the save, it is done here.
void CVideoClusterContainerWindow::TopMostChanged(bool topMost) {
    if (m_chkPin->isChecked() == topMost) return;
    const QSignalBlocker block(m_chkPin);
    m_chkPin->setChecked(topMost);
    p_ScheduleLayoutSave();
}

// During a meeting the question opens in the next turn of the event loop, after the button's click
// has been fully handled; the window may be gone by then, hence the QPointer. Outside a meeting
// the window is just hidden, and hideEvent closes its groups.
void CVideoClusterContainerWindow::p_OnBtnClose() {
    const auto inMeeting = VideoClusterHooks::Get().isInMeeting;
    if (inMeeting && inMeeting())
        QTimer::singleShot(0, [self = QPointer<CVideoClusterContainerWindow>(this)] {
            if (self) self->p_ShowCloseConfirmation();
        });
    else
        hide();
}

// The box deletes itself on closing, and open() returns at once, so the answers arrive as button
// clicks and the call keeps running behind it. "Leave call" takes the same path as the button on
// the bar, so an owner still gets the choice to end the meeting for everybody.
void CVideoClusterContainerWindow::p_ShowCloseConfirmation() {
    // Leaving, or only putting the window away while the call goes on; Cancel (also Esc)
    // keeps everything as it was.
    auto* box = new QtFramelessMessageBox(this);
    box->setObjectName("closeInCallBox");
    box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(ClusterTr("Close Video Options"));
    box->setText(ClusterTr("You are still in a call."));
    QPushButton* leave = box->addButton(ClusterTr("Leave call"), QMessageBox::YesRole);
    leave->setObjectName("btnLeaveCallOption");
    QPushButton* minimize = box->addButton(
        ClusterTr("Minimize video window", "close video window minimize video window"),
        QMessageBox::YesRole);
    minimize->setObjectName("btnMinimizeOption");
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setText(ClusterTr("Cancel"));
    cancel->setObjectName("btnCancelOption");
    box->setEscapeButton(cancel);
    connect(leave, &QPushButton::clicked, this, &CVideoClusterContainerWindow::p_BtnEndCall);
    connect(minimize, &QPushButton::clicked, this, [this] { showMinimized(); });
    box->open();
}

// Reached by the user's clicks. p_SyncMicMuteCheckBox changes the button with its signals blocked,
// so a state that was merely read never comes back here as a command.
void CVideoClusterContainerWindow::p_OnChkMicMute(bool checked) {
    if (const auto mute = LocalMediaMuteHooks::Get().setLocalMicMute) mute(checked);
}

void CVideoClusterContainerWindow::p_OnChkCameraMute(bool checked) {
    if (const auto mute = LocalMediaMuteHooks::Get().setLocalVideoMute) mute(checked);
}

// Sets the button from the service's state rather than from the last click, so it is also right
// after a change made elsewhere. Without the hook it shows unmuted.
void CVideoClusterContainerWindow::p_SyncMicMuteCheckBox() {
    const auto muted = LocalMediaMuteHooks::Get().isLocalMicMuted;
    const QSignalBlocker block(m_chkMicMute);
    m_chkMicMute->setChecked(muted && muted());
}

void CVideoClusterContainerWindow::UpdateCameraMuteCheckBox(bool cameraOff) {
    const QSignalBlocker block(m_chkCameraMute);
    m_chkCameraMute->setChecked(cameraOff);
}

// Leaving has to come before close(): closeEvent asks whether the meeting still runs, and
// minimizes the window instead of closing it if so.
void CVideoClusterContainerWindow::p_LeaveAndClose() {
    if (const auto leave = VideoClusterHooks::Get().leaveMeeting) leave();
    close();
}

// A participant leaves at once, while an owner gets a menu to leave alone or end the meeting for
// all. Without the isOwner hook the user counts as no owner.
void CVideoClusterContainerWindow::p_BtnEndCall() {
    const auto hooks = VideoClusterHooks::Get();
    const bool owner = hooks.isOwner && hooks.isOwner();
    zumiLog(owner ? "VideoCluster: leave pressed by an owner of the meeting" : "VideoCluster: leave pressed", 2);
    if (!owner) {
        p_LeaveAndClose();
        return;
    }
    // A second press while the menu is open would build another menu on top of it.
    if (m_bLeaveMenuOpen) return;
    m_bLeaveMenuOpen = true;
    auto* menu = new QMenu(this);
    menu->setObjectName("clusterLeaveMenu");
    menu->setStyleSheet(qApp->styleSheet());
    QPointer<CVideoClusterContainerWindow> self(this);
    connect(menu->addAction(QString::fromStdString(::tr("Leave Meeting", ""))), &QAction::triggered, this,
            [self] {
                if (self) self->p_LeaveAndClose();
            });
    QAction* endForAll = menu->addAction(QString::fromStdString(::tr("End Meeting For All", "")));
    endForAll->setObjectName("actionEndMeetingForAll");
    connect(endForAll, &QAction::triggered, this, [self] {
        // Ending the meeting can run code that destroys this window, so self is tested after the
        // call and not before it.
        if (const auto end = VideoClusterHooks::Get().endMeetingForAll) end();
        if (self) self->p_LeaveAndClose();
    });
    PopUpMenuAbove(this, menu, m_btnLeaveCall, m_bLeaveMenuOpen, true);
}

// The event is always ignored, so Qt never closes the window by itself. In a meeting it is
// minimized, which keeps the call and its groups; otherwise a visible window leaves and deletes
// itself through the event loop, so the caller of close() can still return into a living object.
void CVideoClusterContainerWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    const auto hooks = VideoClusterHooks::Get();
    if (hooks.isInMeeting && hooks.isInMeeting()) {
        showMinimized();
        return;
    }
    if (isVisible()) {
        if (hooks.leaveMeeting && hooks.isInMeeting) hooks.leaveMeeting();
        deleteLater();
    }
}

// Covers state changes however they are made: by the title bar, a system shortcut or the window
// manager. The tool tip, the resize strips and the stored layout follow from this one place.
void CVideoClusterContainerWindow::changeEvent(QEvent* event) {
    CQtWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        p_UpdateMaximizeButton();
        p_ScheduleLayoutSave();
    }
}

// A maximized window has no edges to drag, so its strips and grip are hidden. The null test allows
// a state change that arrives before the resize controls have been made.
void CVideoClusterContainerWindow::p_UpdateMaximizeButton() {
    const bool maximized = isMaximized();
    if (m_resizeControls) {
        for (QWidget* strip : {m_resizeControls->TopStrip(), m_resizeControls->LeftStrip(),
                               m_resizeControls->RightStrip(), m_resizeControls->BottomStrip()})
            if (strip) strip->setVisible(!maximized);
        if (m_resizeControls->Grip()) m_resizeControls->Grip()->setVisible(!maximized);
    }
    m_btnMaximize->setToolTip(maximized ? ClusterTr("Restore") : ClusterTr("Maximize", "button maximize"));
}

// The grip is shown only while the mouse is over a window that isn't maximized; leaveEvent hides
// it again in every state.
void CVideoClusterContainerWindow::enterEvent(QEnterEvent* event) {
    CQtWindow::enterEvent(event);
    if (m_resizeControls && m_resizeControls->Grip() && !isMaximized()) m_resizeControls->Grip()->show();
}

void CVideoClusterContainerWindow::leaveEvent(QEvent* event) {
    CQtWindow::leaveEvent(event);
    if (m_resizeControls && m_resizeControls->Grip()) m_resizeControls->Grip()->hide();
}

void CVideoClusterContainerWindow::resizeEvent(QResizeEvent* event) {
    CQtWindow::resizeEvent(event);
    // The strips and the grip are placed by hand, not by a layout, so they must be moved along
    // with each resize.
    if (m_resizeControls) m_resizeControls->UpdateGeometry();
    p_UpdateShareButton();
    p_ScheduleLayoutSave();
}

void CVideoClusterContainerWindow::moveEvent(QMoveEvent* event) {
    CQtWindow::moveEvent(event);
    p_ScheduleLayoutSave();
}

// Hiding the window puts its groups and dialogs away too. Minimizing can also send a hide event,
// but the window is expected back with its content, so that case ends early.
void CVideoClusterContainerWindow::hideEvent(QHideEvent* event) {
    CQtWindow::hideEvent(event);
    if (isMinimized()) return;
    // Closing a group can lead back to RemoveVideoWindow and erase entries, so the loop runs over
    // a copy of the map.
    const auto groups = m_groups;
    for (const auto& [uid, group] : groups) group->close();
    for (QDialog* dialog : findChildren<QDialog*>()) dialog->close();
}

bool CVideoClusterContainerWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_panelTop && event->type() == QEvent::MouseButtonDblClick) {
        p_OnBtnMaximize();
        // The event is only observed, so the title bar still handles the double click itself.
        return false;
    }
    // Handles a press on an unchecked tile button before the button sees it. If the participant we
    // control holds the spotlight, the switch needs a confirmation first; otherwise it happens
    // now. Without the confirm hook nothing changes in the first case.
    if (watched == m_radioTile && event->type() == QEvent::MouseButtonPress && !m_radioTile->isChecked()) {
        const auto hooks = VideoClusterHooks::Get();
        const UID interact = hooks.interactUser ? hooks.interactUser() : UID();
        if (!interact.IsNull() && m_splitView->SpotlightId() == p_VideoId(interact)) {
            const std::string name = hooks.displayName ? hooks.displayName(interact) : std::string();
            if (hooks.confirm)
                hooks.confirm(centralWidget(), ClusterTr("Release control"),
                              ReleaseControlText("You are currently connected to <b>%1%</b>. If you want to switch to tile "
                                                 "view, you will need to release control of <b>%1%</b> first. Please "
                                                 "confirm if you would like to release control now.",
                                                 name),
                              ClusterTr("Release control"), ClusterTr("Return to call"),
                              [self = QPointer<CVideoClusterContainerWindow>(this)] {
                                  if (self) self->p_SwitchToTileView();
                              });
        } else {
            p_SwitchToTileView();
        }
        // Swallowing the press keeps the button from checking itself. It becomes checked through
        // OnViewModeChanged, so after "Return to call" the radio buttons still show the spotlight
        // view.
        return true;
    }
    return CQtWindow::eventFilter(watched, event);
}

// Sees the events of the whole application, so it has to pick out the moves over its own window.
// Qt delivers a move to the native window object too; the cast yields null for that and for other
// non-widgets. Returning false leaves each event to its receiver.
bool ClusterMouseMoveFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseMove) {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (widget && widget->window() == m_window) m_window->OnMouseMoveOverWindow();
    }
    return false;
}

// The time is stored before the options are updated, so each group decides with the new activity
// in place, and then its hide timer starts over. Without a clock hook the time is 0.
void CVideoClusterContainerWindow::OnMouseMoveOverWindow() {
    const auto now = VideoClusterHooks::Get().nowMs;
    const uint32_t ms = now ? now() : 0;
    for (const auto& [uid, group] : m_groups) {
        group->SetLastMouseActivity(ms);
        group->UpdateFloatingOptions();
        group->RestartHideTimer();
    }
}

// --- title and duration -----------------------------------------------------------------------

QString CVideoClusterContainerWindow::DurationText(qint64 elapsedMs) {
    const qint64 s = (elapsedMs + 500) / 1000;
    if (s >= 3600)
        return QString::asprintf("%02lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
    return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
}

// Only real changes count. A repeated "running" leaves the start time alone, so the duration
// doesn't jump back to zero when the number of users changes. The time counts from when this
// window first hears of the meeting.
void CVideoClusterContainerWindow::p_OnMeetingStateChange(bool bStart) {
    if (bStart && !m_durationTimer.isActive()) {
        m_meetingStart = QDateTime::currentDateTime();
        m_durationTimer.start();
    } else if (!bStart && m_durationTimer.isActive()) {
        m_durationTimer.stop();
        p_SetTitleDuration(QString());
    }
}

void CVideoClusterContainerWindow::p_UpdateInMeetingDuration() {
    p_SetTitleDuration(DurationText(m_meetingStart.msecsTo(QDateTime::currentDateTime())));
}

void CVideoClusterContainerWindow::p_SetTitleDuration(const QString& duration) {
    // Both values are filled in by one arg() call, so a percent sign with a digit inside the title
    // is not taken for the second placeholder.
    const QString text = duration.isEmpty() ? m_title : QString("%1 - %2").arg(m_title, duration);
    m_windowTitleLabel->setText(text);
    setWindowTitle(text);
}

// Fills every occurrence, as the sentences name the participant more than once. A plain replace is
// needed: arg() would fill "%1" and leave the closing percent sign in the text.
QString CVideoClusterContainerWindow::ReleaseControlText(const char* source, const std::string& displayName) {
    // The language tables hold the text with its "%1%" placeholders, filled after the
    // translation. The name is the participant's own text: escaped, so it can never become markup.
    return ClusterTr(source).replace(QStringLiteral("%1%"), QString::fromStdString(displayName).toHtmlEscaped());
}

// --- groups -------------------------------------------------------------------------------------

std::string CVideoClusterContainerWindow::p_VideoId(const UID& uid) {
    if (const auto jid = uid.jid()) return jid->full();
    return std::to_string(uid.id());
}

// The way back from the split view's id, by comparing the id of each group. An id without a group
// gives a null UID, which callers must test before they use it.
UID CVideoClusterContainerWindow::p_UserOfVideoId(const std::string& id) const {
    for (const auto& [uid, group] : m_groups)
        if (p_VideoId(uid) == id) return uid;
    return UID();
}

// Makes the group and the tile entry that describes it, but registers neither; the caller puts the
// group in m_groups and the entry in the split view. The overlay is the group's child, so it moves
// to another window and dies together with the group.
CVideoClusterByUserWidget* CVideoClusterContainerWindow::p_CreateNewCluserWidget(const UID& uid, VideoUIInfo_t& info) {
    auto* group = new CVideoClusterByUserWidget(uid, nullptr);
    info.id = p_VideoId(uid);
    info.widget = group;
    auto* overlay = new VideoTileOverlay(group);
    overlay->hide();
    info.overlay = overlay;
    connect(group, &CVideoClusterByUserWidget::OnMouseEnter, overlay, [overlay] { overlay->btnContainer->show(); });
    connect(group, &CVideoClusterByUserWidget::OnMouseLeave, overlay, [overlay] { overlay->btnContainer->hide(); });
    overlay->btnSpotlight->show();
    overlay->AdjustPosition();
    // The overlay's actions hold the user, not this window, because the group may have moved
    // since. The window is looked up at the click: a group made in window 0 and popped out to
    // window 1 then gets its spotlight in window 1.
    overlay->spotlight = [uid] {
        auto& windows = VideoClusterManager::Instance()->UserWindows();
        if (const auto it = windows.find(uid); it != windows.end() && it->second) it->second->SetSpotlight(uid);
    };
    overlay->popOut = [uid] { VideoClusterManager::Instance()->PopOutUser(uid); };
    overlay->snapIn = [uid] { VideoClusterManager::Instance()->SnapInUser(uid); };
    return group;
}

// The first feed of a user also creates the group. It is entered in m_groups before the split view
// gets it, so signals sent while the tile is added can already find it.
void CVideoClusterContainerWindow::AddVideoWindow(const UID& uid, CVideoWindowBase* window) {
    const auto it = m_groups.find(uid);
    if (it == m_groups.end()) {
        VideoUIInfo_t info;
        CVideoClusterByUserWidget* group = p_CreateNewCluserWidget(uid, info);
        m_groups[uid] = group;
        m_splitView->AddVideo(info);
        group->AddVideoWindow(window);
        p_UpdatePopoutControls();
    } else {
        it->second->AddVideoWindow(window);
    }
    // A widget added later lies above its siblings in Qt, so the overlay is brought to the front
    // again after each feed to keep its buttons reachable.
    if (auto* overlay = m_groups[uid]->findChild<VideoTileOverlay*>()) overlay->raise();
}

// The group goes with its last content: a user whose camera stops while a shared screen remains
// keeps the tile. An unknown user is ignored.
void CVideoClusterContainerWindow::RemoveVideoWindow(const UID& uid, CVideoWindowBase* window) {
    const auto it = m_groups.find(uid);
    if (it == m_groups.end()) return;
    it->second->RemoveVideoWindow(window);
    p_DropGroupIfEmpty(uid);
}

void CVideoClusterContainerWindow::p_DropGroupIfEmpty(const UID& uid) {
    const auto it = m_groups.find(uid);
    if (it == m_groups.end() || !it->second->IsEmpty()) return;
    CVideoClusterByUserWidget* group = it->second;
    // Removed from the split view while m_groups still has the entry, so a spotlight change this
    // causes still resolves to the user and p_OnSpotlightChanged can release control of somebody
    // who has gone.
    m_splitView->RemoveVideo(p_VideoId(uid));
    m_groups.erase(it);
    group->hide();
    // Deleted through the event loop, because the removal may have been started by a call that is
    // still running inside the group.
    group->deleteLater();
    p_UpdatePopoutControls();
}

// Mirrors AddVideoWindow for a shared screen. A share may arrive before any camera, or without
// one, and then creates the group by itself.
void CVideoClusterContainerWindow::AddAppShareWindow(const UID& uid, IDockableAppShare* share) {
    const auto it = m_groups.find(uid);
    if (it != m_groups.end()) {
        it->second->AddAppShareWindow(share);
        return;
    }
    VideoUIInfo_t info;
    CVideoClusterByUserWidget* group = p_CreateNewCluserWidget(uid, info);
    m_groups[uid] = group;
    m_splitView->AddVideo(info);
    group->AddAppShareWindow(share);
    p_UpdatePopoutControls();
    if (auto* overlay = group->findChild<VideoTileOverlay*>()) overlay->raise();
}

void CVideoClusterContainerWindow::RemoveAppShareWindow(const UID& uid, IDockableAppShare* share) {
    const auto it = m_groups.find(uid);
    if (it == m_groups.end()) return;
    it->second->RemoveAppShareWindow(share);
    p_DropGroupIfEmpty(uid);
}

// Shows the mode without setting it. Both buttons are blocked, since checking one also unchecks
// the other, and an unblocked toggled signal from the spotlight button would call SetViewMode
// again.
void CVideoClusterContainerWindow::p_SyncViewModeRadioButtons(VideoSplitView::ViewMode viewMode) {
    const QSignalBlocker a(m_radioTile);
    const QSignalBlocker b(m_radioSpotlight);
    if (viewMode == VideoSplitView::TileView) m_radioTile->setChecked(true);
    else if (viewMode == VideoSplitView::SpotlightView) m_radioSpotlight->setChecked(true);
}

void CVideoClusterContainerWindow::p_SwitchToTileView() {
    m_splitView->SetViewMode(VideoSplitView::TileView);
    m_radioTile->setDown(true);
}

// Asks first when it would take the view away from the participant we control. That applies only
// if that participant is in this window: with A controlled in window 1, spotlighting B in window 0
// needs no question. Spotlighting the controlled participant doesn't ask either.
void CVideoClusterContainerWindow::SetSpotlight(const UID& uid) {
    const auto hooks = VideoClusterHooks::Get();
    const UID interact = hooks.interactUser ? hooks.interactUser() : UID();
    if (!interact.IsNull() && interact != uid && m_groups.count(interact)) {
        const std::string name = hooks.displayName ? hooks.displayName(interact) : std::string();
        if (hooks.confirm)
            hooks.confirm(centralWidget(), ClusterTr("Release control"),
                          ReleaseControlText("You are currently connected to <b>%1%</b>. If you want to view other user, "
                                             "you will need to release control of <b>%1%</b> first. Please confirm if "
                                             "you would like to release control now.",
                                             name),
                          ClusterTr("Release control"), ClusterTr("Return to call"),
                          [self = QPointer<CVideoClusterContainerWindow>(this), uid] {
                              if (self) self->p_ApplySpotlight(uid);
                          });
        return;
    }
    p_ApplySpotlight(uid);
}

// Looks for the group again, because the confirmation may be answered after the participant has
// left. The view mode is set before the spotlight is chosen.
void CVideoClusterContainerWindow::p_ApplySpotlight(const UID& uid) {
    if (!m_groups.count(uid)) return;
    m_splitView->SetViewMode(VideoSplitView::SpotlightView);
    const auto& videos = m_splitView->Videos();
    if (const auto it = videos.find(p_VideoId(uid)); it != videos.end()) m_splitView->SetSpotlight(it->second);
}

// Losing the spotlight ends the control of that participant, so this is where a confirmed "Release
// control" takes effect. Ids that no longer belong to a group, or an empty one when nothing was or
// is spotlit, resolve to a null user and are passed over.
void CVideoClusterContainerWindow::p_OnSpotlightChanged(const std::string& newId, const std::string& oldId) {
    const UID newUser = p_UserOfVideoId(newId);
    const UID oldUser = p_UserOfVideoId(oldId);
    const auto hooks = VideoClusterHooks::Get();
    if (!oldUser.IsNull() && hooks.interactUser && hooks.interactUser() == oldUser)
        VideoClusterManager::Instance()->SetInteractUser(UID());
    if (const auto it = m_groups.find(newUser); !newUser.IsNull() && it != m_groups.end()) it->second->SetSpotlit(true);
    if (const auto it = m_groups.find(oldUser); !oldUser.IsNull() && it != m_groups.end()) it->second->SetSpotlit(false);
}

// Visibility goes to the group before it works out what to request, since a hidden feed is to
// receive nothing. In the other order the request would rest on the previous layout.
void CVideoClusterContainerWindow::p_OnSplitLayoutChanged() {
    for (const VideoRect& r : m_splitView->GetVideoRects()) {
        const UID uid = p_UserOfVideoId(r.id);
        if (const auto it = m_groups.find(uid); !uid.IsNull() && it != m_groups.end()) {
            it->second->SetVisibleInWindow(r.visible);
            it->second->UpdateVideoConstraints();
        }
    }
}

// Popping out is offered in window 0 while it holds two groups or more, so one always stays
// behind; the other windows offer snapping in instead. With two groups there, popping one out
// leaves one, and its button disappears. Both sets of buttons, on the tile overlay and in the
// group's name bar, are kept alike, so this must run after each change of m_groups.
void CVideoClusterContainerWindow::p_UpdatePopoutControls() {
    const bool canPopOut = m_groups.size() >= 2 && m_index == 0;
    const bool canSnapIn = m_index != 0;
    for (const auto& [id, info] : m_splitView->Videos())
        if (auto* overlay = qobject_cast<VideoTileOverlay*>(info.overlay)) {
            overlay->btnPopout->setVisible(canPopOut);
            overlay->btnSnapIn->setVisible(canSnapIn);
            // The set of visible buttons has just changed, so the overlay has to be placed again.
            overlay->AdjustPosition();
        }
    for (const auto& [uid, group] : m_groups) {
        group->BtnPopout()->setVisible(canPopOut);
        group->BtnSnapIn()->setVisible(canSnapIn);
    }
    m_btnAutoPopout->setVisible(canPopOut && QGuiApplication::screens().size() > 1);
}

void CVideoClusterContainerWindow::p_AutoPopout() {
    const int screens = static_cast<int>(QGuiApplication::screens().size());
    const int windows = static_cast<int>(VideoClusterManager::Instance()->Windows().size());
    // Leaves one group here and aims at one window per screen. With 4 groups, 3 screens and 1
    // window it is min(3, 2) = 2 users; with as many windows as screens it is 0 and nothing
    // happens.
    const int count = std::max(0, std::min(static_cast<int>(m_groups.size()) - 1, screens - windows));
    if (count <= 0) return;
    // The users are collected before any is moved, because taking a group out of this window
    // erases it from the map being read here.
    std::vector<UID> users;
    for (const auto& [uid, group] : m_groups) {
        if (static_cast<int>(users.size()) == count) break;
        users.push_back(uid);
    }
    VideoClusterManager::Instance()->AutoPopoutUsers(users);
}

// Hands a living group over to another window: nothing is closed or deleted, and the caller
// receives the tile entry for PutUserVideo. It returns false, with out untouched, when the user
// isn't here.
bool CVideoClusterContainerWindow::TakeUserVideo(const UID& uid, VideoUIInfo_t& out) {
    const auto it = m_groups.find(uid);
    if (it == m_groups.end()) return false;
    CVideoClusterByUserWidget* group = it->second;
    group->SetSpotlit(false);
    // Erased before the tile is removed, the reverse of p_DropGroupIfEmpty. A spotlight change
    // caused by the removal then finds no user, so control of the participant isn't released
    // merely because the group changes windows.
    m_groups.erase(it);
    const std::string id = p_VideoId(uid);
    const auto& videos = m_splitView->Videos();
    // Copied before RemoveVideo, which takes the entry away from the split view.
    if (const auto v = videos.find(id); v != videos.end()) out = v->second;
    m_splitView->RemoveVideo(id);
    p_UpdatePopoutControls();
    return true;
}

// The counterpart of TakeUserVideo. A user already present, or an entry whose widget isn't a
// group, changes nothing, and the group stays with the caller.
void CVideoClusterContainerWindow::PutUserVideo(const UID& uid, VideoUIInfo_t info) {
    if (m_groups.count(uid)) return;
    auto* group = qobject_cast<CVideoClusterByUserWidget*>(info.widget);
    if (!group) return;
    m_splitView->AddVideo(info);
    m_groups[uid] = group;
    const auto interact = VideoClusterHooks::Get().interactUser;
    // The participant we control gets the spotlight in the new window, after the group is
    // registered, since p_ApplySpotlight ignores unknown users. No question appears, because the
    // controlled user and the requested one are the same.
    if (interact && interact() == uid) SetSpotlight(uid);
    p_UpdatePopoutControls();
}

// As the window's child the filter is destroyed with it, and Qt drops destroyed filters from its
// list, so nobody has to remove it.
ClusterMouseMoveFilter::ClusterMouseMoveFilter(CVideoClusterContainerWindow* window) : QObject(window), m_window(window) {}

// --- the tool bar's menus -----------------------------------------------------------------------

void CVideoClusterContainerWindow::p_BuildMenuActions() {
    const auto make = [this](QAction*& action, const char* name, const std::string& text) {
        action = new QAction(this);
        action->setObjectName(name);
        action->setText(QString::fromStdString(text));
    };
    make(m_actionShareDesktop, "actionShareDesktop", ::tr("Share Desktop", ""));
    make(m_actionHideScreenSharingTools, "actionHideScreenSharingTools",
         ::tr("Hide Screen Sharing Tools", "menu group item - hide screen sharing tools"));
    m_actionHideScreenSharingTools->setCheckable(true);
    make(m_actionMuteEveryoneElseAudio, "actionMuteEveryoneElseAudio", ::tr("Mute All", "mute all"));
    make(m_actionNetworkStatistics, "actionNetworkStatistics", ::tr("Network Statistics...", ""));
    make(m_actionSelectBackground, "actionSelectBackground", ::tr("Select Background", ""));
    make(m_actionStartRecording, "actionStartRecording", ::tr("Start Recording", ""));
    make(m_actionStopRecording, "actionStopRecording", ::tr("Stop Recording", ""));

    connect(m_btnMoreAudioOptions, &QPushButton::pressed, this, &CVideoClusterContainerWindow::p_OnBtnMoreAudioOptions);
    connect(m_btnMoreVideoOptions, &QPushButton::pressed, this, &CVideoClusterContainerWindow::p_OnBtnMoreVideoOptions);
    connect(m_btnScreenShare, &QToolButton::clicked, this, &CVideoClusterContainerWindow::p_OnBtnAppShare);
    connect(m_btnMore, &QToolButton::pressed, this, &CVideoClusterContainerWindow::p_OnBtnMore);
    connect(m_actionShareDesktop, &QAction::triggered, this, &CVideoClusterContainerWindow::p_ActionShareDesktop);
    connect(m_actionHideScreenSharingTools, &QAction::triggered, this, [] {
        const auto services = MeetingMenuServices::Get();
        // Turns the service's own value around instead of trusting the action's check mark, which
        // may be out of date if the setting was changed elsewhere.
        if (services.setHideAllToolbars) services.setHideAllToolbars(!(services.hideAllToolbars && services.hideAllToolbars()));
    });
    connect(m_actionStartRecording, &QAction::triggered, this, &CVideoClusterContainerWindow::p_ActionStartRecording);
    connect(m_actionStopRecording, &QAction::triggered, this, &CVideoClusterContainerWindow::p_ActionStopRecording);
    connect(m_actionMuteEveryoneElseAudio, &QAction::triggered, this,
            &CVideoClusterContainerWindow::p_ActionMuteEveryoneElse);
    connect(m_actionNetworkStatistics, &QAction::triggered, this, &CVideoClusterContainerWindow::p_ActionOpenNetworkStats);
    connect(m_actionSelectBackground, &QAction::triggered, this, &CVideoClusterContainerWindow::p_ActionSelectBackground);
}

bool CVideoClusterContainerWindow::p_InMeeting() const {
    const auto inMeeting = VideoClusterHooks::Get().isInMeeting;
    return inMeeting && inMeeting();
}

// The share button is shown while half the window holds the left buttons plus 120 px. Those take
// 30 + 16 + 30 + 16 px and three gaps of 10, together 122, so the window needs at least 484 px.
// The null test covers a resize that arrives before the bar is built.
void CVideoClusterContainerWindow::p_UpdateShareButton() {
    if (!m_btnScreenShare || !m_panelCallButtons1) return;
    m_btnScreenShare->setVisible(width() / 2 >= m_panelCallButtons1->sizeHint().width() + 120);
}

// The flag keeps a second press from opening a second menu. It is set before the menu is built and
// handed on to PopUpMenuAbove, as no handler here clears it; the video, share and More menus work
// the same way.
void CVideoClusterContainerWindow::p_OnBtnMoreAudioOptions() {
    if (m_bAudioMenuOpen) return;
    m_bAudioMenuOpen = true;
    PopUpMenuAbove(this, BuildAudioOptionsMenu(this, "CVideoClusterContainerWindow::p_OnBtnMoreAudioOptions"),
                   m_btnMoreAudioOptions, m_bAudioMenuOpen);
}

void CVideoClusterContainerWindow::p_OnBtnMoreVideoOptions() {
    if (m_bVideoMenuOpen) return;
    m_bVideoMenuOpen = true;
    PopUpMenuAbove(this, BuildVideoOptionsMenu(this, {.selectBackground = m_actionSelectBackground}),
                   m_btnMoreVideoOptions, m_bVideoMenuOpen);
}

// Used for the share button and for the submenu under More. The parent decides the lifetime: given
// a menu, the share menu is deleted together with it.
QMenu* CVideoClusterContainerWindow::p_CreateScreenShareMenu(QWidget* parent) {
    return BuildScreenShareMenu(parent, m_actionHideScreenSharingTools, m_actionShareDesktop, p_InMeeting());
}

void CVideoClusterContainerWindow::p_OnBtnAppShare() {
    if (m_bShareMenuOpen) return;
    m_bShareMenuOpen = true;
    PopUpMenuAbove(this, p_CreateScreenShareMenu(this), m_btnScreenShare, m_bShareMenuOpen);
}

QMenu* CVideoClusterContainerWindow::BuildMoreMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName("clusterMoreMenu");
    menu->setStyleSheet(qApp->styleSheet());
    const auto services = MeetingMenuServices::Get();
    MoreMenuState state = services.moreMenuState ? services.moreMenuState() : MoreMenuState{};
    // Overrides the service's value with this window's own state. isHidden() tells whether the
    // button itself was hidden, while isVisible() would also be false whenever the window isn't on
    // screen.
    state.narrow = m_btnScreenShare->isHidden();
    for (const MoreMenuEntry& entry : MergedMoreMenuEntries(state)) {
        switch (entry.item) {
        case MoreMenuItem::ScreenShare: {
            QMenu* share = p_CreateScreenShareMenu(menu);
            share->setTitle(QString::fromStdString(::tr("Screen Share", "screen share menu")));
            menu->addMenu(share);
            break;
        }
        case MoreMenuItem::MuteAll: menu->addAction(m_actionMuteEveryoneElseAudio); break;
        case MoreMenuItem::NetworkStatistics: menu->addAction(m_actionNetworkStatistics); break;
        case MoreMenuItem::Separator: menu->addSeparator(); break;
        // Entries this window has no action for are left out without a gap.
        default: break;
        }
    }
    return menu;
}

void CVideoClusterContainerWindow::p_OnBtnMore() {
    if (m_bMoreMenuOpen) return;
    m_bMoreMenuOpen = true;
    PopUpMenuAbove(this, BuildMoreMenu(), m_btnMore, m_bMoreMenuOpen);
}

void CVideoClusterContainerWindow::p_ActionShareDesktop() {
    QueueToggleDesktopShare("CVideoClusterContainerWindow::p_ActionShareDesktop");
}

void CVideoClusterContainerWindow::p_ActionStartRecording() { ConfirmStartCloudRecording(this); }

void CVideoClusterContainerWindow::p_ActionStopRecording() { ConfirmStopCloudRecording(this); }

void CVideoClusterContainerWindow::p_ActionMuteEveryoneElse() { ConfirmMuteEveryoneElse(this); }

void CVideoClusterContainerWindow::p_ActionOpenNetworkStats() {
    const auto services = MeetingMenuServices::Get();
    // Read again at the click, because the state may have changed since the menu was built.
    const MoreMenuState state = services.moreMenuState ? services.moreMenuState() : MoreMenuState{};
    if (!state.statisticsDisabled && services.openNetworkStatistics) services.openNetworkStatistics();
}

void CVideoClusterContainerWindow::p_ActionSelectBackground() {
    if (const auto select = MeetingMenuServices::Get().selectBackground) select(this);
}
