/*
 * Gathers a call's video areas, dialing tiles and shared screens into one frameless window and
 * keeps its tool bar in step with the meeting. Feeds, tiles and shares are recorded in three maps;
 * a change marks the video layout dirty or starts a timer, and the arranging itself runs at the
 * next paint or timeout. When the three maps are empty the window hides, and hiding in turn closes
 * the docked windows and clears the tiles. Contact with the call goes through the function table
 * of VideoMasterWindowServices, whose entries are tested before they are called. Callbacks that
 * arrive on other threads post their work to the Qt thread and look there whether the window still
 * exists.
 */
#include "Windows/meeting/video_master_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QIcon>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gloox/jid.h>

#include "Tools/Debug/zumiAssert.h"
#include "Tools/Debug/zumiLog.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "UIAbstraction/zumiUIStatics.h"
#include "UIAbstraction/zumiUIWindowSnapshot.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/QtGUIThread.h"
#include "Windows/QtGUI/SvgPixmap.h"
#include "Windows/QtGUI/VideoRenderWidget.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/dial_keypad_widget.h"
#include "Windows/dial_phone_widget.h"
#include "Windows/meeting/AppShareHoverWidget.h"
#include "Windows/meeting/AppShareThumbnailWidget.h"
#include "Windows/meeting/MeetingAddParticipantWidget.h"
#include "Windows/meeting/VideoFeedWindow.h"
#include "Windows/meeting/VideoMasterWindowRegistration.h"
#include "Windows/meeting/video_dialing_widget.h"
#include "Windows/meeting/video_window_base.h"
#include "Windows/main/ZumiShortcuts.h"

namespace {
// A QPointer, so it turns null by itself if Qt deletes the window some other way than through
// DestroyInstance; Instance then builds a fresh window instead of handing out a dangling one.
QPointer<CVideoMasterWindow> gMasterInstance;

// Turns the translated std::string into a QString for Qt. The comment argument goes to the
// translation call with the text, so one English word can have different translations in different
// places.
QString MasterText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

QString MasterWindowTitle() {
    // The application's name goes in after the translation: with the application name "Foo", "Zumi
    // Call" becomes "Foo Call". A translation that doesn't contain "Zumi" stays as it is.
    return MasterText("Zumi Call", "zumi call window title").replace("Zumi", QCoreApplication::applicationName());
}

// Gives the arranger a usable picture size before the first frame has arrived. Both sides must
// exceed 100 pixels: 160x120 is taken as it is, while 640x100, or an area without a canvas, counts
// as 320x240.
QSize RenderedVideoSize(QWidget* central) {
    if (auto* canvas = central ? central->findChild<VideoRenderWidget*>() : nullptr) {
        const QSize video = canvas->VideoSize();
        if (video.width() > 100 && video.height() > 100) return video;
    }
    return QSize(320, 240);
}

// The bar's pictures, drawn from the window's own SVG files.
constexpr const char* kMasterImages = ":/master/images/master/";

QPixmap MasterPicture(const char* name, const QSize& size) {
    return LoadSvgPixmap(std::string(kMasterImages) + name, size);
}

// An icon with a picture for the unchecked button and one for the checked.
QIcon MasterToggleIcon(const char* unchecked, const char* checked, const QSize& size) {
    QIcon icon;
    icon.addPixmap(MasterPicture(unchecked, size), QIcon::Normal, QIcon::Off);
    icon.addPixmap(MasterPicture(checked, size), QIcon::Normal, QIcon::On);
    return icon;
}

// A middle-panel button: its picture with its word under it.
QToolButton* MasterBarButton(QWidget* parent, const char* name, const QString& text, const char* picture,
                             const QSize& pictureSize = QSize(24, 24)) {
    // The size is a minimum and not fixed, so a longer translated word widens the button instead
    // of being cut off.
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setText(text);
    button->setMinimumSize(45, 33);
    button->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    button->setIcon(QIcon(MasterPicture(picture, pictureSize)));
    button->setIconSize(pictureSize);
    return button;
}

// The microphone's and the camera's button: the round outer half of a pill whose other half is
// its menu arrow; its picture says the state. A right-to-left window mirrors the pair, so the
// round side follows: on the right there.
QToolButton* MasterMuteButton(QWidget* parent, const char* name, const char* on, const char* off, bool rightToLeft) {
    // Checked means muted, so the `on` picture belongs to the unchecked button. The button is 30
    // pixels high and its rounded corners have a radius of 15, which makes the outer side a half
    // circle while the inner side stays straight against the arrow. Its own style sheet also
    // outranks the checked colour that panelBottom sets for tool buttons.
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setCheckable(true);
    button->setFixedSize(30, 30);
    button->setIconSize(QSize(30, 30));
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(MasterToggleIcon(on, off, QSize(30, 30)));
    const QString side = rightToLeft ? "right" : "left";
    button->setStyleSheet(QString("#%1 { background: #656565; border: none; border-top-%2-radius: 15px; "
                                  "border-bottom-%2-radius: 15px; } #%1:hover { background: #707070; } "
                                  "#%1:pressed { background: #565656; } #%1:checked { background: #C8C8C8; } "
                                  "#%1:checked:hover { background: #DBDBDB; }")
                              .arg(name, side));
    return button;
}

// The arrow that opens a mute button's menu: the round far half beside it (the left one in a
// right-to-left window), or round on both sides while its button is hidden.
QString MasterArrowStyle(const QString& name, bool alone, bool rightToLeft) {
    // `alone` is tested first, so the window's direction doesn't matter then. Its radius of 10 is
    // half the arrow's width of 20. The constructor's form uses the joined shape;
    // OnAudioSuppressed asks for the style again when the microphone button beside the arrow goes
    // or returns.
    const QString corners = alone         ? QString("border-radius: 10px;")
                            : rightToLeft ? QString("border-top-left-radius: 15px; border-bottom-left-radius: 15px;")
                                          : QString("border-top-right-radius: 15px; border-bottom-right-radius: 15px;");
    return QString("#%1 { background: #656565; border: none; %2 } #%1:hover { background: #707070; } "
                   "#%1:pressed { background: #565656; }")
        .arg(name, corners);
}

// The `name` given here is also the selector in the style sheet, so OnAudioSuppressed can rebuild
// the style later from objectName() alone. Renaming the object without restyling it would drop its
// look.
QPushButton* MasterMenuArrow(QWidget* parent, const char* name, bool rightToLeft) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFixedSize(20, 30);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIcon(QIcon(MasterPicture("dropdown_arrow.svg", QSize(20, 30))));
    button->setIconSize(QSize(20, 30));
    button->setStyleSheet(MasterArrowStyle(name, false, rightToLeft));
    return button;
}

QPushButton* MasterTitleButton(QWidget* parent, const char* name, const char* glyph) {
    // The glyph is read as UTF-8; an empty one leaves a bare button, which btnClose then fills
    // with a picture. The button takes no keyboard focus, so a click on the title bar leaves the
    // focus where it was.
    auto* button = new QPushButton(QString::fromUtf8(glyph), parent);
    button->setObjectName(name);
    button->setFixedSize(32, 27);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}
}  // namespace

// --- singleton --------------------------------------------------------------------------------

CVideoMasterWindow* CVideoMasterWindow::Instance() {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    // The window is built at the first request, and again at the first request after
    // DestroyInstance.
    if (!gMasterInstance) gMasterInstance = new CVideoMasterWindow(nullptr);
    return gMasterInstance.data();
}

// Unlike Instance, this doesn't create the window: the result is null before the first Instance
// call and after DestroyInstance, so callers must test it.
CVideoMasterWindow* CVideoMasterWindow::GetVideoMasterWindow() {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    return gMasterInstance.data();
}

void CVideoMasterWindow::DestroyInstance() {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    if (!gMasterInstance) return;
    CVideoMasterWindow* window = gMasterInstance.data();
    // The pointer is cleared before the window is closed, so code that runs during the close and
    // asks for the window gets null, or a new one from Instance, and not the one that is going
    // away.
    gMasterInstance = nullptr;
    window->close();
    // close() alone isn't enough: closeEvent ignores the event and in a running meeting only
    // minimises. The hide() takes the window off the screen in that case too, and deleteLater()
    // leaves the object alive until pending calls on it have returned.
    window->hide();
    window->deleteLater();
}

// The window offers no interface through this query; the answer is null whatever type is asked
// for.
void* CVideoMasterWindow::QueryInterface(const std::type_index&) { return nullptr; }

// --- construction -----------------------------------------------------------------------------

CVideoMasterWindow::CVideoMasterWindow(QWidget* parent) : CQtWindow(parent) {
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // Showing the window doesn't take the keyboard focus by itself. ShowMeetingWindow calls
    // activateWindow() where the focus is wanted.
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint);
    // The form comes first: the lines after it use its widgets as parents, as event filter
    // targets, as signal sources and for their texts, and these pointers are set nowhere else.
    p_BuildForm();
    p_BuildMenuActions();
    // The keys every window of the client answers (help, statistics, recording, logs, set-up).
    InstallAVSetupShortcut(this);
    InstallGlobalShortcuts(this);
    // A frameless window has no system border to drag, so these strips and the grip do the
    // resizing. resizeEvent moves them along, and UpdateMaximizeToolTip hides them while the
    // window fills the screen.
    m_resizeControls = new CQtResizeControls(this);
    m_appShareHover = new AppShareHoverWidget(appShareViewerContainer);
    m_appShareHover->hide();
    RetranslateTexts();

    for (QObject* watched : std::initializer_list<QObject*>{videoContainer, appShareViewer, appShareListView, panelTop})
        watched->installEventFilter(this);

    // An interval of zero with a single shot gathers requests: several start() calls in one pass
    // through the event loop give one p_RelayoutAppshare, which runs when pending resizes have had
    // their turn. Although the timer is a member it may have a parent, since its own destructor
    // takes it out of the child list before QObject deletes the children.
    m_relayoutAppshareTimer.setParent(this);
    m_relayoutAppshareTimer.setSingleShot(true);
    m_relayoutAppshareTimer.setInterval(0);
    connect(&m_relayoutAppshareTimer, &QTimer::timeout, this, &CVideoMasterWindow::p_RelayoutAppshare);
    m_bottomPanelHideTimer.setParent(this);
    m_bottomPanelHideTimer.setSingleShot(true);
    m_bottomPanelHideTimer.setInterval(kBottomHideMs);
    // eventFilter restarts this timer at each pointer move along the bottom edge, so the bar goes
    // kBottomHideMs after the last one. The test is needed because the user may have left full
    // screen meanwhile, where the bar must stay.
    connect(&m_bottomPanelHideTimer, &QTimer::timeout, this, [this] {
        if (isFullScreen()) panelBottom->hide();
    });

    // `toggled` fires for setChecked() in code as well as for clicks. Code that merely shows a
    // state on these buttons must therefore hold a QSignalBlocker, or it would send the mute
    // command again.
    connect(chkMicMute, &QToolButton::toggled, this, &CVideoMasterWindow::p_OnChkMicMute);
    connect(chkCameraMute, &QToolButton::toggled, this, &CVideoMasterWindow::p_OnChkCameraMute);
    connect(btnExternalMic, &QToolButton::toggled, this, &CVideoMasterWindow::p_OnBtnExternalMic);
    connect(btnLeaveCall, &QPushButton::clicked, this, &CVideoMasterWindow::p_BtnEndCall);
    connect(btnMeetingChat, &QToolButton::clicked, this, &CVideoMasterWindow::p_OnBtnMeetingChat);
    connect(btnAddParticipant, &QToolButton::clicked, this, &CVideoMasterWindow::p_ActionAddParticipant);
    connect(btnMinimize, &QPushButton::clicked, this, &CVideoMasterWindow::p_OnBtnMinimize);
    connect(btnMaximize, &QPushButton::clicked, this, &CVideoMasterWindow::p_OnBtnMaximize);
    connect(btnClose, &QPushButton::clicked, this, &CVideoMasterWindow::p_OnBtnClose);
    connect(chkPin, &QCheckBox::toggled, this, &CVideoMasterWindow::p_OnChkBoxPin);
    // The box shows only while the audio is suppressed: unchecking it restores the audio. The
    // microphone's own mute is not touched; what the user had muted stays muted.
    connect(chkAudioSuppressed, &QCheckBox::stateChanged, this, [](int state) {
        if (const auto suppress = VideoMasterWindowServices::Get().setSuppressAudio) suppress(state == Qt::Checked);
    });

    // The window starts as a pure video window: the share half and the thumbnail list stay hidden
    // until DockAppShareWindow shows them, the list from the second share on.
    videoSplitter->setSizes({width(), 0});
    appShareMain->hide();
    appShareSplitter->setSizes({appShareSplitter->height(), 0});
    appShareListView->hide();

    // The action belongs to the window and its shortcut works while this window is the active one.
    // No menu has to hold the action for its key to answer, because addAction attaches it to the
    // window itself.
    auto addShortcut = [this](const QKeySequence& keys, auto handler) {
        auto* action = new QAction(this);
        action->setShortcut(keys);
        action->setShortcutContext(Qt::WindowShortcut);
        connect(action, &QAction::triggered, this, handler);
        addAction(action);
    };
    addShortcut(QKeySequence(Qt::Key_Space), [] {
        const auto services = VideoMasterWindowServices::Get();
        // The key flips the state reported by the service, not that of the button. The button
        // follows when the change is reported back.
        if (services.isLocalMuted && services.muteLocal) services.muteLocal(!services.isLocalMuted());
    });
    addShortcut(QKeySequence(Qt::Key_F11), [this] {
        if (isFullScreen())
            showNormal();
        else
            showFullScreen();
    });
    addShortcut(QKeySequence(Qt::Key_Escape), [this] {
        if (isFullScreen()) showNormal();
    });

    // The buttons take the present state before any change is reported, so a window built in the
    // middle of a call doesn't start with wrong mute marks.
    UpdateMicMode();
    SyncCameraButton();
    // The microphone button shows the microphone as it is, whoever changed it: the Space key,
    // the own camera window, the local API or a moderator. Reports come on any thread.
    if (const auto follow = LocalMediaMuteHooks::Get().followLocalMicMute)
        m_micMuteFollowing = follow([window = QPointer<CVideoMasterWindow>(this)](bool muted) {
            QMetaObject::invokeMethod(qApp, [window, muted] {
                // The test runs on the Qt thread, after the post: the window may have been deleted
                // between the report and this call. A report that matches the button ends here.
                if (!window || window->chkMicMute->isChecked() == muted) return;
                // Without the blocker, setChecked would emit `toggled`, and p_OnChkMicMute would
                // send the reported state back as a new mute command.
                const QSignalBlocker block(window->chkMicMute);
                window->chkMicMute->setChecked(muted);
            });
        });
    p_CheckChatButtonVisibility();

    m_durationTimer.setParent(this);
    m_durationTimer.setInterval(1000);
    connect(&m_durationTimer, &QTimer::timeout, this, &CVideoMasterWindow::p_UpdateInMeetingDuration);
    // These connections must stand before the emit further down, which sends the first state
    // through the same slot as later changes.
    connect(this, &CVideoMasterWindow::OnMeetingStateChange, this, &CVideoMasterWindow::p_OnMeetingStateChange);
    connect(this, &CVideoMasterWindow::OnSetCloudRecording, this, &CVideoMasterWindow::p_OnSetCloudRecording);

    const auto services = VideoMasterWindowServices::Get();
    if (services.addMeetingStateCallback) {
        // The meeting's thread: only the signal, which Qt queues to this window's thread.
        QPointer<CVideoMasterWindow> self(this);
        // The running count is read on the meeting's thread, at the moment of the change; only the
        // resulting bool travels to the Qt thread. The returned id is kept so that the destructor
        // can remove the callback.
        m_meetingStateCallbackId = services.addMeetingStateCallback([self] {
            const auto count = VideoMasterWindowServices::Get().meetingRunningCount;
            const bool running = count && count() != 0;
            QtGUIThread::PostEvent([self, running] {
                if (self) emit self->OnMeetingStateChange(running);
            });
        });
    }
    if (services.watchVisitChat) {
        // The conference's thread: the flag, then the button is looked at again on this one.
        QPointer<CVideoMasterWindow> self(this);
        // The flag is written through a copied pointer and not through the window, which this
        // thread must not touch. It is set before the event is posted, so the button check that
        // follows reads the new value.
        m_visitChatWatchEnd = services.watchVisitChat([available = m_visitChatAvailable, self](bool known) {
            *available = known;
            QtGUIThread::PostEvent([self] {
                if (self) self->p_CheckChatButtonVisibility();
            });
        });
    }
    *m_visitChatAvailable = services.visitChatKnown && services.visitChatKnown();
    chkAudioSuppressed->hide();
    // A window created while a meeting is already running gets no start report for it, so the
    // state is sent once by hand. The duration then counts from this moment, because
    // p_OnMeetingStateChange takes the time when it starts the clock.
    emit OnMeetingStateChange(services.meetingRunningCount && services.meetingRunningCount() != 0);
    const bool recording = services.recordingShown && services.recordingShown();
    labRecording->setVisible(recording);
    // The strip holds the recording and the transcription mark. The latter starts hidden, so here
    // the recording alone decides whether the strip shows.
    panelIndicators->setVisible(recording);
    labTR->hide();
}

CVideoMasterWindow::~CVideoMasterWindow() {
    // An open menu's end gives its button back to this window: it goes while the window is whole.
    qDeleteAll(findChildren<QMenu*>(Qt::FindDirectChildrenOnly));
    // An id of zero or more means a callback was registered. It is removed, and the visit chat
    // watch ended, before the window's parts are taken down.
    if (m_meetingStateCallbackId >= 0)
        if (const auto remove = VideoMasterWindowServices::Get().removeMeetingStateCallback)
            remove(m_meetingStateCallbackId);
    if (m_visitChatWatchEnd) m_visitChatWatchEnd();
    // Docked video areas go back to their windows, which outlive this one.
    const auto docked = m_dockedVideos;
    // The loop runs over a copy because UndockVideoWindow erases its entry from m_dockedVideos;
    // iterating over the map itself would continue from an erased element.
    for (const auto& [window, central] : docked) UndockVideoWindow(window);
}

void CVideoMasterWindow::p_BuildForm() {
    // Builds the widget tree from top to bottom: title bar, indicator strip, a splitter with the
    // videos and the shares, and the call's buttons. The object names are more than labels, since
    // the style sheets here select by them with "#name"; a renamed object loses its look. Signals
    // are connected in the constructor, apart from the scroll bar's below.
    setObjectName("VideoMasterWindow");
    centralwidget = new QWidget(this);
    centralwidget->setObjectName("centralwidget");
    centralwidget->setStyleSheet("#centralwidget { border: 1px solid #434343; }");
    verticalLayout = new QVBoxLayout(centralwidget);
    verticalLayout->setObjectName("verticalLayout");
    verticalLayout->setSpacing(0);
    verticalLayout->setContentsMargins(1, 1, 1, 1);

    panelTop = new QWidget(centralwidget);
    panelTop->setObjectName("panelTop");
    panelTop->setFixedHeight(27);
    // A bare QWidget needs this attribute to have its style sheet background painted over its
    // whole area; the same holds for the strips and containers below that set it.
    panelTop->setAttribute(Qt::WA_StyledBackground);
    panelTop->setStyleSheet("#panelTop { background: #FFFFFF; } QPushButton, QCheckBox { background: transparent; "
                            "border: none; } QPushButton:hover { background: #D8D8D8; }");
    auto* top = new QHBoxLayout(panelTop);
    top->setObjectName("horizontalLayout_4");
    top->setContentsMargins(0, 0, 0, 0);
    top->setSpacing(0);
    top->addSpacing(6);
    labIcon = new QLabel(panelTop);
    labIcon->setObjectName("labIcon");
    labIcon->setFixedSize(16, 16);
    labIcon->setScaledContents(true);
    labIcon->setPixmap(QPixmap(":/images/images/zumi.ico"));
    top->addWidget(labIcon);
    top->addSpacing(6);
    windowTitleLabel = new QLabel(panelTop);
    windowTitleLabel->setObjectName("windowTitleLabel");
    // Plain text, so a title that contains characters such as "<" is shown literally and not read
    // as markup.
    windowTitleLabel->setTextFormat(Qt::PlainText);
    windowTitleLabel->setStyleSheet("color: black; font-family: Arial; font-size: 9pt;");
    top->addWidget(windowTitleLabel);
    top->addStretch();
    chkPin = new QCheckBox(panelTop);
    chkPin->setObjectName("chkPin");
    chkPin->setFixedSize(32, 27);
    chkPin->setFocusPolicy(Qt::NoFocus);
    // The pin says whether the window stays on top, not a bare box.
    chkPin->setStyleSheet(QString("#chkPin { padding: 0px; } #chkPin:hover { background: #D8D8D8; } "
                                  "#chkPin::indicator { width: 32px; height: 27px; image: url(%1pin_off.svg); } "
                                  "#chkPin::indicator:checked { image: url(%1pin_on.svg); }")
                              .arg(kMasterImages));
    top->addWidget(chkPin);
    btnMinimize = MasterTitleButton(panelTop, "btnMinimize", "\u2013");
    btnMaximize = MasterTitleButton(panelTop, "btnMaximize", "\u25a1");
    btnClose = MasterTitleButton(panelTop, "btnClose", "");
    btnClose->setIcon(QIcon(MasterPicture("close.svg", QSize(32, 27))));
    btnClose->setIconSize(QSize(32, 27));
    top->addWidget(btnMinimize);
    top->addWidget(btnMaximize);
    top->addWidget(btnClose);
    verticalLayout->addWidget(panelTop);

    panelIndicators = new QWidget(centralwidget);
    panelIndicators->setObjectName("panelIndicators");
    panelIndicators->setFixedHeight(34);
    panelIndicators->setAttribute(Qt::WA_StyledBackground);
    panelIndicators->setStyleSheet("#panelIndicators { background: #000000; } QLabel { color: white; }");
    auto* marks = new QHBoxLayout(panelIndicators);
    marks->setObjectName("horizontalLayout_6");
    marks->setSpacing(5);
    marks->setContentsMargins(1, 1, 8, 1);
    marks->addStretch();
    labRecording = new QLabel(panelIndicators);
    labRecording->setObjectName("labRecording");
    labRecording->setMinimumSize(51, 30);
    labRecording->setText(QString::fromUtf8("\u25cf REC"));
    labRecording->setStyleSheet("color: #FF3B30; font-weight: bold;");
    marks->addWidget(labRecording);
    labTR = new QLabel(panelIndicators);
    labTR->setObjectName("labTR");
    labTR->setMinimumSize(24, 30);
    labTR->setAlignment(Qt::AlignCenter);
    labTR->setText("TR");
    marks->addWidget(labTR);
    verticalLayout->addWidget(panelIndicators);

    videoSplitter = new QSplitter(Qt::Horizontal, centralwidget);
    videoSplitter->setObjectName("videoSplitter");
    // Dragging the handle can't fold a side away: each half stops at its minimum width of 160. A
    // half disappears only when the code hides it.
    videoSplitter->setChildrenCollapsible(false);
    videoSplitter->setStyleSheet("QSplitter::handle { background: black; border-right: 1px solid #191919; }");
    videoContainer = new QScrollArea(videoSplitter);
    videoContainer->setObjectName("videoContainer");
    videoContainer->setMinimumWidth(160);
    videoContainer->setFrameShape(QFrame::NoFrame);
    videoContainer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The content's size is set by p_RelayoutVideos, which may make it taller than the view so
    // that it scrolls. A resizable widget would be stretched to the view instead and spoil that
    // size.
    videoContainer->setWidgetResizable(false);
    videoContainer->setStyleSheet("QScrollArea { background: black; }");
    // Created without a parent because setWidget below makes the scroll area its owner. Docked
    // video areas and dialing tiles become children of this widget, so their coordinates count
    // from its corner and scroll with it.
    scrollAreaWidgetContents = new QWidget();
    scrollAreaWidgetContents->setObjectName("scrollAreaWidgetContents");
    scrollAreaWidgetContents->setAttribute(Qt::WA_StyledBackground);
    scrollAreaWidgetContents->setStyleSheet("#scrollAreaWidgetContents { background: black; }");
    videoContainer->setWidget(scrollAreaWidgetContents);
    // A scroll position means something only together with a tile list, so it is held back until
    // p_RelayoutVideos has sent one, and again after the final empty list.
    connect(videoContainer->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (const auto scrolled = VideoMasterWindowServices::Get().videoLayoutScroll; scrolled && m_bVideoLayoutSent)
            scrolled(value);
    });
    videoSplitter->addWidget(videoContainer);

    appShareMain = new QWidget(videoSplitter);
    appShareMain->setObjectName("appShareMain");
    appShareMain->setMinimumWidth(160);
    auto* shareLayout = new QVBoxLayout(appShareMain);
    shareLayout->setObjectName("verticalLayout_3");
    shareLayout->setContentsMargins(0, 0, 0, 0);
    shareLayout->setSpacing(0);
    appShareToolbarContainer = new QWidget(appShareMain);
    appShareToolbarContainer->setObjectName("appShareToolbarContainer");
    appShareToolbarContainer->setMinimumHeight(48);
    appShareToolbarContainer->setStyleSheet("background: #4B4B4B;");
    shareLayout->addWidget(appShareToolbarContainer);
    appShareSplitter = new QSplitter(Qt::Horizontal, appShareMain);
    appShareSplitter->setObjectName("appShareSplitter");
    appShareSplitter->setChildrenCollapsible(false);
    appShareViewerContainer = new QWidget(appShareSplitter);
    appShareViewerContainer->setObjectName("appShareViewerContainer");
    appShareViewerContainer->setStyleSheet("background: black;");
    auto* viewerLayout = new QVBoxLayout(appShareViewerContainer);
    viewerLayout->setContentsMargins(0, 0, 0, 0);
    appShareViewer = new QWidget(appShareViewerContainer);
    appShareViewer->setObjectName("appShareViewer");
    appShareViewer->setMinimumWidth(180);
    viewerLayout->addWidget(appShareViewer);
    appShareSplitter->addWidget(appShareViewerContainer);
    appShareListView = new QScrollArea(appShareSplitter);
    appShareListView->setObjectName("appShareListView");
    appShareListView->setMinimumWidth(70);
    appShareListView->setMaximumWidth(200);
    appShareListView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // As with the videos, the code sets the content's size itself, in
    // p_RelayoutAppshareThumbnails.
    appShareListView->setWidgetResizable(false);
    appShareListView->setStyleSheet("QScrollArea { border-left: 1px solid #191919; background: black; }");
    appShareListContent = new QWidget();
    appShareListContent->setObjectName("scrollAreaWidgetContents_2");
    appShareListContent->setStyleSheet("background: black;");
    appShareListView->setWidget(appShareListContent);
    appShareSplitter->addWidget(appShareListView);
    // The tool bar's strip keeps its height; the picture and the thumbnails take the rest.
    shareLayout->addWidget(appShareSplitter, 1);
    videoSplitter->addWidget(appShareMain);
    verticalLayout->addWidget(videoSplitter, 1);

    panelBottom = new QWidget(centralwidget);
    panelBottom->setObjectName("panelBottom");
    panelBottom->setMinimumHeight(50);
    panelBottom->setAttribute(Qt::WA_StyledBackground);
    panelBottom->setStyleSheet("#panelBottom { background: #000000; } QToolButton { color: white; background: "
                               "transparent; border: none; font-size: 7pt; } QToolButton:hover { background: "
                               "#333333; } QToolButton:checked { background: #5A1F1F; }");
    auto* bottom = new QHBoxLayout(panelBottom);
    bottom->setObjectName("horizontalLayout_7");
    bottom->setSizeConstraint(QLayout::SetMinimumSize);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->addSpacing(10);
    panelCallButtons1 = new QWidget(panelBottom);
    panelCallButtons1->setObjectName("panelCallButtons1");
    auto* left = new QHBoxLayout(panelCallButtons1);
    left->setObjectName("horizontalLayout");
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(0);
    // The direction is read once, while the form is built. It decides which side of each pair is
    // round; the order of the buttons themselves is turned round by Qt's layouts.
    const bool rightToLeft = layoutDirection() == Qt::RightToLeft;
    chkMicMute = MasterMuteButton(panelCallButtons1, "chkMicMute", "mic_on.svg", "mic_off.svg", rightToLeft);
    left->addWidget(chkMicMute);
    btnMoreAudioOptions = MasterMenuArrow(panelCallButtons1, "btnMoreAudioOptions", rightToLeft);
    left->addWidget(btnMoreAudioOptions);
    left->addSpacing(10);
    // While the computer's audio is off: a round mark that says so (checked: suppressed).
    chkAudioSuppressed = new QCheckBox(panelCallButtons1);
    chkAudioSuppressed->setObjectName("chkAudioSuppressed");
    chkAudioSuppressed->setFixedSize(30, 30);
    chkAudioSuppressed->setStyleSheet(
        QString("#chkAudioSuppressed { background: transparent; spacing: 0px; } "
                "#chkAudioSuppressed::indicator { width: 30px; height: 30px; image: url(%1audio_on.svg); } "
                "#chkAudioSuppressed::indicator:checked { image: url(%1audio_suppressed.svg); }")
            .arg(kMasterImages));
    left->addWidget(chkAudioSuppressed);
    left->addSpacing(10);
    // The switch between the microphone and an external one (a stethoscope); shown while one
    // is set up (UpdateMicMode).
    btnExternalMic = new QToolButton(panelCallButtons1);
    btnExternalMic->setObjectName("btnExternalMic");
    btnExternalMic->setMinimumSize(44, 35);
    btnExternalMic->setCheckable(true);
    btnExternalMic->setAutoRaise(true);
    btnExternalMic->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    btnExternalMic->setStyleSheet("#btnExternalMic { color: white; font-size: 8pt; }");
    {
        // Off and On follow the button's checked state, Normal and Active whether the pointer is
        // over it. With the four files Qt picks the right picture alone, and no code has to swap
        // icons.
        QIcon icon;
        icon.addFile(":/images/images/video_window/toggle_mic.svg", QSize(), QIcon::Normal, QIcon::Off);
        icon.addFile(":/images/images/video_window/toggle_stethoscope.svg", QSize(), QIcon::Normal, QIcon::On);
        icon.addFile(":/images/images/video_window/toggle_mic_hover.svg", QSize(), QIcon::Active, QIcon::Off);
        icon.addFile(":/images/images/video_window/toggle_stethoscope_hover.svg", QSize(), QIcon::Active, QIcon::On);
        btnExternalMic->setIcon(icon);
    }
    btnExternalMic->setIconSize(QSize(43, 23));
    btnExternalMic->setText(MasterText("Mic Mode", "microphone switch normal label"));
    btnExternalMic->hide();
    left->addWidget(btnExternalMic);
    left->addSpacing(10);
    chkCameraMute = MasterMuteButton(panelCallButtons1, "chkCameraMute", "video_on.svg", "video_off.svg", rightToLeft);
    left->addWidget(chkCameraMute);
    btnMoreVideoOptions = MasterMenuArrow(panelCallButtons1, "btnMoreVideoOptions", rightToLeft);
    left->addWidget(btnMoreVideoOptions);
    bottom->addWidget(panelCallButtons1);
    bottom->addStretch();
    auto* middle = new QWidget(panelBottom);
    middle->setObjectName("panelCallButtons2");
    auto* center = new QHBoxLayout(middle);
    center->setObjectName("horizontalLayout_5");
    center->setSpacing(6);
    center->setContentsMargins(0, 0, 0, 0);
    btnMeetingChat = MasterBarButton(middle, "btnMeetingChat", MasterText("Chat"), "chat.svg");
    btnAddParticipant = MasterBarButton(middle, "btnAddParticipant", MasterText("Add"), "add_participant.svg");
    center->addWidget(btnMeetingChat);
    center->addWidget(btnAddParticipant);
    btnScreenShare = MasterBarButton(middle, "btnScreenShare", MasterText("Share"), "screen_share.svg");
    btnMore = MasterBarButton(middle, "btnMore", MasterText("More"), "more.svg", QSize(24, 16));
    center->addWidget(btnScreenShare);
    center->addWidget(btnMore);
    bottom->addWidget(middle);
    bottom->addStretch();
    auto* right = new QWidget(panelBottom);
    right->setObjectName("panelCallButtons3");
    right->setFixedWidth(140);
    auto* end = new QHBoxLayout(right);
    end->setObjectName("horizontalLayout_2");
    end->addStretch();
    btnLeaveCall = new QPushButton(right);
    btnLeaveCall->setObjectName("btnLeaveCall");
    btnLeaveCall->setFixedSize(30, 30);
    btnLeaveCall->setIcon(QIcon(MasterPicture("call_end.svg", QSize(20, 20))));
    btnLeaveCall->setIconSize(QSize(20, 20));
    btnLeaveCall->setStyleSheet("QPushButton { background: #CC0000; color: white; border-radius: 15px; border: none; }"
                                "QPushButton:hover { background: #FA0000; } QPushButton:pressed { background: #E00000; }");
    end->addWidget(btnLeaveCall);
    end->addSpacing(20);
    bottom->addWidget(right);
    verticalLayout->addWidget(panelBottom);
    setCentralWidget(centralwidget);
}

// Can run again after a change of language. Two things are left to others: the external
// microphone's label comes from UpdateMicMode, and the title loses its duration here until the
// next one-second tick of a running meeting puts it back.
void CVideoMasterWindow::RetranslateTexts() {
    btnMeetingChat->setText(MasterText("Chat"));
    btnMeetingChat->setToolTip(MasterText("In Call Chat"));
    btnAddParticipant->setText(MasterText("Add"));
    btnAddParticipant->setToolTip(MasterText("Add Participant", "add participant - more options of video master window"));
    btnScreenShare->setText(MasterText("Share"));
    btnScreenShare->setToolTip(MasterText("Share screen", "button - share screen"));
    btnMore->setText(MasterText("More", "more(...) option on video master window"));
    btnLeaveCall->setToolTip(MasterText("Leave call"));
    chkCameraMute->setToolTip(MasterText("Mute / Unmute camera", "checkbox - mute or unmute camera"));
    chkMicMute->setToolTip(MasterText("Mute / Unmute audio", "checkbox - mute or unmute audio"));
    btnMinimize->setToolTip(MasterText("Minimize", "button minimize"));
    btnMaximize->setToolTip(MasterText("Maximize", "button maximize"));
    btnClose->setToolTip(MasterText("Close"));
    chkPin->setToolTip(MasterText("Always on top"));
    labTR->setToolTip(MasterText("The meeting is being transcribed"));
    SetTitleDuration(QString());
}

std::chrono::steady_clock::time_point CVideoMasterWindow::p_Now() const {
    // The start and the ticks of the duration both read the time here, so a clock supplied by the
    // service serves both ends of the subtraction. The default is the steady clock, which doesn't
    // jump when the system time is set.
    if (const auto now = VideoMasterWindowServices::Get().now) return now();
    return std::chrono::steady_clock::now();
}

// --- showing and closing -----------------------------------------------------------------------

void CVideoMasterWindow::ShowMeetingWindow(bool alert) {
    // Opens the window, or only draws attention to it if it is open already. The order matters:
    // size and place first, then the saved window state, then the show itself, and last the window
    // mode, since UpdateWindowMode does nothing on an invisible window.
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    const bool wasVisible = isVisible();
    if (!wasVisible) {
        // The page's settings count once in the window's life. Later meetings keep the place and
        // size the user has given the window since then.
        if (!m_bLayoutModeSet) {
            m_bLayoutModeSet = true;
            // The web command's record gives the first size, place and pin; what it leaves
            // out takes the default size, centred on the primary screen.
            const MeetingWindowSetting setting = GetMeetingWindowSetting();
            // Width and height fall back separately: a setting of 0 by 600 gives kDefaultWidth by
            // 600.
            resize(setting.width > 0 ? setting.width : kDefaultWidth,
                   setting.height > 0 ? setting.height : kDefaultHeight);
            // Through the pin's own slot: the window goes on top and the pin shows it.
            if (setting.pinned) chkPin->setChecked(true);
            // A place from which the window would reach beyond the integer range is no place
            // (the page may send any 32-bit value): the window is centred instead.
            const auto fits = [](int corner, int extent) {
                // The sum is formed in 64 bits, since in int it could overflow before the
                // comparison. With x at 2147483000 and a width of 1000 it is 2147484000, above the
                // largest int of 2147483647, so the place is refused.
                return static_cast<int64_t>(corner) + extent <= std::numeric_limits<int>::max();
            };
            // One positive coordinate is enough for a place: (0, 50) is used, while (0, 0) counts
            // as not given and leads to the centred window.
            if ((setting.x > 0 || setting.y > 0) && fits(setting.x, width()) && fits(setting.y, height()))
                setGeometry(QRect(QPoint(setting.x, setting.y), size()));
            else if (QScreen* screen = QGuiApplication::primaryScreen())
                setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
        }
        // A screen may have been unplugged or made smaller since the window was last shown, so a
        // window that isn't maximised is first brought back into a present screen.
        if (!isMaximized()) {
            QScreen* screen = nullptr;
            // The search uses the full geometry, so a corner under a task bar still finds its
            // screen; the correction below then uses the area the task bar leaves free. If no
            // screen contains the corner, the primary one is taken.
            for (QScreen* s : QGuiApplication::screens())
                if (s->geometry().contains(geometry().topLeft())) {
                    screen = s;
                    break;
                }
            if (!screen) screen = QGuiApplication::primaryScreen();
            if (screen) {
                const QRect area = screen->availableGeometry();
                QRect placed = geometry();
                // With a free area that begins at 0, a window at x = -50 moves to 0. Moving comes
                // before trimming, and setWidth and setHeight keep the top left corner, so the
                // corrected corner isn't lost again. setGeometry is called only if something
                // changed.
                if (placed.left() < area.left()) placed.moveLeft(area.left());
                if (placed.top() < area.top()) placed.moveTop(area.top());
                if (placed.width() > area.width()) placed.setWidth(area.width());
                if (placed.height() > area.height()) placed.setHeight(area.height());
                if (placed != geometry()) setGeometry(placed);
            }
        }
    }
    if (!m_bWindowStateCaptured) {
        // Taken once, before the first show, so it holds the state from before any meeting.
        // hideEvent goes back to it when a meeting's window is put away.
        m_savedWindowState = windowState();
        m_bWindowStateCaptured = true;
    }
    if (wasVisible) {
        // An open window isn't raised over the user's work. A duration of 0 lets the task bar
        // entry signal until the window is activated.
        if (alert) QApplication::alert(this, 0);
        return;
    }
    // Full screen comes either from the setting or from m_bFullScreen, which remembers that the
    // user last had the window that way.
    const auto fullScreen = VideoMasterWindowServices::Get().fullScreenVideoSetting;
    if ((fullScreen && fullScreen()) || m_bFullScreen)
        showFullScreen();
    else if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
    UpdateWindowMode();
}

void CVideoMasterWindow::showEvent(QShowEvent* event) {
    CQtWindow::showEvent(event);
    // Pointer moves reach the native window whatever widget lies under them.
    if (QWindow* handle = windowHandle()) handle->installEventFilter(this);
    // A show may already be in full screen, without a state change arriving afterwards, so the
    // bars are arranged here too. The videos are marked for arranging because a hidden window gets
    // no paint and may have collected changes.
    ApplyFullScreenLayout();
    RelayoutVideos();
    // While the client is locked behind its PIN the window goes again at once and comes
    // back at the unlock: a call must not open over the lock.
    if (const WId native = internalWinId()) zumiUI::UpdateWindowStateToSnapshot(static_cast<uint64_t>(native), true);
}

void CVideoMasterWindow::setVisible(bool visible) {
    // While the client is locked every window is hidden already: a hide asked now (the last
    // callee went, the meeting ended) only keeps the window away at the unlock.
    // (The record hides the window itself: that hide is not recorded again.)
    const WId native = internalWinId();
    // The call is recorded only for a window that is hidden already and has a native handle; one
    // that was never shown has none. internalWinId() is asked because winId() would create the
    // native window just for the question.
    if (!visible && isHidden() && native && !m_bRecordingHide) {
        m_bRecordingHide = true;
        zumiUI::UpdateWindowStateToSnapshot(static_cast<uint64_t>(native), false);
        m_bRecordingHide = false;
    }
    CQtWindow::setVisible(visible);
}

void CVideoMasterWindow::hideEvent(QHideEvent* event) {
    CQtWindow::hideEvent(event);
    // isHidden() is true only after an explicit hide. A hide event the window system sends by
    // itself, as on minimising, thus ends here and the meeting's contents stay.
    if (isMinimized() || !isHidden()) return;  // minimising keeps the docked feeds
    // Hidden by the PIN lock: the meeting goes on behind it, feeds and tiles and all.
    if (gAppLocked.load()) return;
    // The next meeting opens as the first one did, not maximised by this one; only full
    // screen, which the user chose for meetings, carries over.
    if (m_bWindowStateCaptured) {
        // setWindowState leads to changeEvent, which overwrites m_bFullScreen with the restored
        // state. The user's choice is therefore put aside before and written back after.
        const bool fullScreen = m_bFullScreen;
        setWindowState(m_savedWindowState);
        m_bFullScreen = fullScreen;
    }
    // A copy again: closing a window may take its entry out of m_dockedVideos while the loop is
    // running.
    const auto docked = m_dockedVideos;
    for (const auto& [window, central] : docked) window->close();
    p_ClearDialingWidgets();
    // Only dialogs directly under this window, such as the close box, are closed. The panels below
    // are just hidden and used again at the next meeting.
    for (QDialog* dialog : findChildren<QDialog*>(Qt::FindDirectChildrenOnly)) dialog->close();
    if (m_addParticipantPanel) m_addParticipantPanel->hide();
    if (m_dialPhonePanel) m_dialPhonePanel->hide();
    if (m_breakoutRoomsWidget) m_breakoutRoomsWidget->hide();
}

void CVideoMasterWindow::closeEvent(QCloseEvent* event) {
    // The event is refused in each case, since the window is kept for the next meeting. What
    // happens instead depends on the call: minimise while in a meeting, otherwise hide; without a
    // service to ask, it hides.
    event->ignore();
    const auto services = VideoMasterWindowServices::Get();
    if (!services.isInMeeting) {
        hide();
        return;
    }
    if (services.isInMeeting()) {
        showMinimized();
        return;
    }
    // Only a visible window leaves the meeting, so a second close of a window that is already
    // hidden doesn't send the leave again.
    if (isVisible()) {
        hide();
        if (services.leaveMeeting) services.leaveMeeting();
    }
}

void CVideoMasterWindow::p_OnBtnClose() {
    const auto services = VideoMasterWindowServices::Get();
    if (services.isInMeeting && services.isInMeeting()) {
        // The user's own button asks what to do, where a close from the system would just
        // minimise. The box is opened from the event loop, after the button has finished handling
        // its click.
        QTimer::singleShot(0, this, &CVideoMasterWindow::ShowCloseInCallBox);
        return;
    }
    hide();
}

void CVideoMasterWindow::ShowCloseInCallBox() {
    auto* box = new QtFramelessMessageBox(this);
    box->setObjectName("closeInCallBox");
    box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    box->setStyleSheet(styleSheet());
    // Each call builds a new box, which deletes itself when closed. open() returns at once, so the
    // calls' other work goes on while the question stands, and the answers arrive through the two
    // connections below.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(MasterText("Close Video Options"));
    box->setText(MasterText("You are still in a call."));
    QPushButton* leave = box->addButton(MasterText("Leave call"), QMessageBox::YesRole);
    leave->setObjectName("btnLeaveCallOption");
    QPushButton* minimize =
        box->addButton(MasterText("Minimize video window", "close video window minimize video window"), QMessageBox::YesRole);
    minimize->setObjectName("btnMinimizeOption");
    QPushButton* cancel = box->addButton(QMessageBox::Cancel);
    cancel->setText(MasterText("Cancel"));
    cancel->setObjectName("btnCancelOption");
    // Escape counts as Cancel and so neither leaves the call nor minimises the window.
    box->setEscapeButton(cancel);
    connect(leave, &QPushButton::clicked, this, &CVideoMasterWindow::p_BtnEndCall);
    connect(minimize, &QPushButton::clicked, this, [this] { showMinimized(); });
    box->open();
}

void CVideoMasterWindow::p_BtnEndCall() {
    if (const auto leave = VideoMasterWindowServices::Get().leaveMeeting) leave();
    // The meeting's flag may still read "in a meeting" until the leave has gone through,
    // and a close then would only minimise: the window goes away at once.
    hide();
}

void CVideoMasterWindow::p_OnBtnMinimize() { showMinimized(); }

void CVideoMasterWindow::p_OnBtnMaximize() {
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void CVideoMasterWindow::p_OnChkBoxPin(bool checked) {
    // The pin acts through the GUI service and needs the native window id. Clicks and the page's
    // setting both come through this slot, so the pin's mark and the window's place in the stack
    // change together.
    if (auto service = QtGUI::Instance()) service->SetTopMost(WindowId(), checked);
}

// --- events ---------------------------------------------------------------------------------

void CVideoMasterWindow::resizeEvent(QResizeEvent* event) {
    CQtWindow::resizeEvent(event);
    // Deferred to the event loop so that the tool tip and the grips are decided after the resize
    // has been dealt with, when the window state can be read in its settled form.
    QTimer::singleShot(0, this, [this] { UpdateMaximizeToolTip(); });
    p_CheckChatButtonVisibility();
    if (m_resizeControls) m_resizeControls->UpdateGeometry();
    // The panel is a separate window placed by global coordinates and wouldn't follow this one. It
    // is hidden, and its OnHide signal removes the dimmer as well.
    if (m_addParticipantPanel) m_addParticipantPanel->hide();
    PlaceDurationLabel();
    // In full screen the bar is in no layout, so its place at the foot and its width have to be
    // set by hand at each new size.
    if (isFullScreen()) {
        panelBottom->move(0, height() - panelBottom->sizeHint().height());
        panelBottom->setFixedWidth(width());
    }
    PlaceCaptionBox();
}

void CVideoMasterWindow::moveEvent(QMoveEvent* event) {
    CQtWindow::moveEvent(event);
    if (m_addParticipantPanel) m_addParticipantPanel->hide();
}

void CVideoMasterWindow::enterEvent(QEnterEvent* event) { CQtWindow::enterEvent(event); }
void CVideoMasterWindow::leaveEvent(QEvent* event) { CQtWindow::leaveEvent(event); }
void CVideoMasterWindow::mouseMoveEvent(QMouseEvent* event) { CQtWindow::mouseMoveEvent(event); }

void CVideoMasterWindow::paintEvent(QPaintEvent* event) {
    // The arranging is put off to here, so several changes between two paints cost one pass. The
    // flag is cleared first: a change marked during the pass then asks for another one instead of
    // being lost.
    if (m_layoutDirty) {
        m_layoutDirty = false;
        p_RelayoutVideos();
    }
    CQtWindow::paintEvent(event);
}

void CVideoMasterWindow::changeEvent(QEvent* event) {
    CQtWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // This is where the bars are switched when the user enters or leaves full screen, by key
        // or through the system. m_bFullScreen takes the new state for the next ShowMeetingWindow.
        ApplyFullScreenLayout();
        m_bFullScreen = isFullScreen();
        RelayoutVideos();
    }
}

// The filter only watches: whatever branch runs, the event goes on to the base class and so to its
// widget.
bool CVideoMasterWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == videoContainer && event->type() == QEvent::Resize) {
        // Arranged at once and not at the next paint, so the tiles follow while the splitter is
        // dragged or the window is resized.
        p_RelayoutVideos();
    } else if (watched == appShareViewer && event->type() == QEvent::Enter) {
        // Only over a share: without one the bar would name nobody.
        if (m_activeAppShare) {
            p_PlaceAppShareHover();
            m_appShareHover->raise();
            m_appShareHover->show();
        }
    } else if (watched == appShareViewer && event->type() == QEvent::Resize) {
        p_RelayoutAppshare();
        p_PlaceAppShareHover();
    } else if (watched == appShareListView && event->type() == QEvent::Resize) {
        p_RelayoutAppshareThumbnails();
    } else if (watched == panelTop && event->type() == QEvent::MouseButtonDblClick) {
        p_OnBtnMaximize();
    } else if (watched == windowHandle() && event->type() == QEvent::MouseMove && isFullScreen()) {
        const auto* move = static_cast<QMouseEvent*>(event);
        // The event comes from the native window, so y counts from the window's top and can be
        // compared with height(). A move in the lowest kBottomEdgeTouch pixels brings the bar up
        // and starts its hiding time afresh.
        if (move->position().y() >= height() - kBottomEdgeTouch) {
            panelBottom->show();
            panelBottom->raise();
            m_bottomPanelHideTimer.start();
        }
    }
    return CQtWindow::eventFilter(watched, event);
}

// --- docked video -------------------------------------------------------------------------------

// The own main camera's window (not an added camera's).
static bool IsSelfView(CVideoWindowBase* window) { return window->IsLocal() && !window->IsAux(); }

void CVideoMasterWindow::DockVideoWindow(CVideoWindowBase* window) {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    // A window that is already docked is ignored; docking it twice would look for a central widget
    // that has been taken out.
    if (!window || m_dockedVideos.count(window)) return;
    QWidget* central = window->centralWidget();
    if (!central) return;
    // takeCentralWidget ends the window's ownership of the area, which can then move under this
    // window's scroll content while the feed's window itself lives on.
    window->takeCentralWidget();
    // Docking the self view makes it visible again, even if the user had hidden it earlier.
    if (IsSelfView(window)) m_selfViewHidden = false;
    if (window->IsLocal())
        if (auto* canvas = central->findChild<VideoRenderWidget*>())
            connect(canvas, &VideoRenderWidget::VideoSizeChanged, this, &CVideoMasterWindow::p_MarkVideoLayoutDirty);
    // setParent hides the widget it moves, so show() has to follow.
    central->setParent(scrollAreaWidgetContents);
    central->show();
    m_dockedVideos[window] = central;
    // While docked, this window's indicator strip speaks for the feeds; a mark in each tile would
    // repeat it.
    window->ShowRecordingIndicator(false);
    window->ShowTranscriberIndicator(false);
    // A window that goes away takes its video area with it.
    connect(window, &QObject::destroyed, this, [this, window] {
        // By this signal the feed window's own part is already destroyed, so the pointer serves
        // only as a key. The entry must go before the layout is marked, because that step calls
        // into the windows still in the map.
        m_dockedVideos.erase(window);
        p_MarkVideoLayoutDirty();
        p_HideWhenEmpty();
    });
    p_MarkVideoLayoutDirty();
}

void CVideoMasterWindow::UndockVideoWindow(CVideoWindowBase* window) {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    auto it = m_dockedVideos.find(window);
    if (it != m_dockedVideos.end()) {
        QWidget* central = it->second;
        // The entry goes and the destroyed connection is cut before the area is handed back.
        // Otherwise the later end of the undocked window would reach this one and could hide it.
        m_dockedVideos.erase(it);
        disconnect(window, &QObject::destroyed, this, nullptr);
        if (central) {
            central->show();
            // Cuts the size reports that docking connected for an own camera, so an undocked
            // canvas no longer marks this window's layout.
            if (auto* canvas = central->findChild<VideoRenderWidget*>()) disconnect(canvas, nullptr, this, nullptr);
            window->setCentralWidget(central);
            central->lower();
        }
        // The feed's window takes up the marks it missed while docked. isHidden() is asked and not
        // isVisible(), since the latter is false for a shown mark too whenever this window itself
        // is hidden.
        window->ShowRecordingIndicator(!labRecording->isHidden());
        window->ShowTranscriberIndicator(!labTR->isHidden());
    }
    p_MarkVideoLayoutDirty();
    p_HideWhenEmpty();
}

void CVideoMasterWindow::p_HideWhenEmpty() {
    // Videos, callees and shares keep the window open; one entry in one of the three maps is
    // enough. The methods that remove entries call this last, when their map is up to date.
    if (m_dockedVideos.empty() && m_dialingWidgets.empty() && m_dockedAppShares.empty()) hide();
}

void CVideoMasterWindow::RelayoutVideos() { p_MarkVideoLayoutDirty(); }

void CVideoMasterWindow::p_MarkVideoLayoutDirty() {
    // The undock buttons depend on how many videos are docked, so they are refreshed at once,
    // while the geometry waits for the paint that update() requests.
    p_CheckLastDockedVideo();
    m_layoutDirty = true;
    update();
}

void CVideoMasterWindow::p_CheckLastDockedVideo() {
    const bool single = m_dockedVideos.size() == 1;
    // With one docked video its undock button goes, as taking it out would leave no video here.
    // When a second arrives, both get the button.
    for (const auto& [window, central] : m_dockedVideos) window->ShowUndockButton(!single);
    m_selfViewHideable = true;
    if (single && m_dockedVideos.begin()->first->IsLocal()) m_selfViewHideable = !m_selfViewHidden;
}

void CVideoMasterWindow::SetSelfViewHidden(bool hidden) {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    // A repeated request neither logs nor arranges. The self view stays docked while hidden;
    // p_RelayoutVideos leaves its tile out at the next pass.
    if (hidden == m_selfViewHidden) return;
    m_selfViewHidden = hidden;
    zumiLog(hidden ? "Self view: hidden from the meeting window" : "Self view: back in the meeting window", 2);
    p_MarkVideoLayoutDirty();
}

bool CVideoMasterWindow::SelfViewShown() const {
    // False both for a self view that is docked but hidden and for one that isn't docked at all.
    // An added camera doesn't count.
    if (m_selfViewHidden) return false;
    for (const auto& [window, central] : m_dockedVideos)
        if (IsSelfView(window)) return true;
    return false;
}

void CVideoMasterWindow::p_RelayoutVideos() {
    ++m_layoutPasses;
    // One entry per dialing tile (first, and leading the order: the people being called) and
    // per docked video window.
    std::vector<MeetingVideoItem> entries;
    // Entry i describes widget i. Each loop must push to both lists or to neither, which is why a
    // hidden self view is skipped before either push; otherwise rectangles would land on the wrong
    // widgets.
    std::vector<QWidget*> widgets;
    for (const auto& [account, tile] : m_dialingWidgets) {
        MeetingVideoItem entry;
        entry.name = tile->m_displayName;
        entry.front = true;
        entries.push_back(entry);
        widgets.push_back(tile);
    }
    for (const auto& [window, central] : m_dockedVideos) {
        // A hidden self view takes no tile; the others close up.
        if (IsSelfView(window)) {
            central->setVisible(!m_selfViewHidden);
            if (m_selfViewHidden) continue;
        }
        MeetingVideoItem entry;
        const QSize video = RenderedVideoSize(central);
        // Whose video: a participant's (or the own) feed window knows; others stand for no one.
        if (const auto* feedWindow = dynamic_cast<const CVideoFeedWindow*>(window)) entry.user = feedWindow->User();
        entry.feed = static_cast<uint8_t>(window->GetFeedId());
        entry.videoWidth = video.width();
        entry.videoHeight = video.height();
        entry.local = window->IsLocal();
        entry.name = window->windowTitle().toStdString();
        // A remote window asking for an answer leads the order while it asks.
        entry.front = !entry.local && window->IsAcceptRejectShown();
        entry.windowId = window->WindowId();
        entries.push_back(entry);
        widgets.push_back(central);
    }
    const bool pip = isFullScreen() && !m_activeAppShare;
    const QSize area = videoContainer->viewport()->size();
    // The view's size goes in as the space on offer. The same two variables later size the scroll
    // content, so a height beyond the view makes the videos scroll.
    int width = area.width(), height = area.height();
    if (!entries.empty()) {
        if (const auto arrange = VideoMasterWindowServices::Get().arrangeVideos) {
            arrange(width, height, entries, pip);
        } else {
            int mainHeight = 0;
            m_arranger.Arrange(width, height, entries, mainHeight, pip);
        }
    }
    const int containerWidth = width;
    for (size_t i = 0; i < entries.size(); ++i) {
        const ZumiRect& r = entries[i].rect;
        // The arranger's rectangles exclude their right and bottom edge: left 10 and right 330
        // give a width of 320.
        QRect rect(r.left, r.top, r.right - r.left, r.bottom - r.top);
        // Mirrors a tile for right-to-left. QRect::right() is the last pixel inside, hence the -1:
        // in a width of 1000, a tile from 0 to 319 moves to 1000 - 319 - 1 = 680 and ends at the
        // right edge.
        if (layoutDirection() == Qt::RightToLeft) rect.moveLeft(containerWidth - rect.right() - 1);
        widgets[i]->setGeometry(rect);
    }
    // Counts the docked feeds of others; entries without a window id, below zero, are left out.
    // With one remote in full screen the own picture lies over it, so the loop below raises the
    // local areas and lowers the remote one.
    int remotes = 0;
    for (const auto& entry : entries)
        if (!entry.local && entry.windowId >= 0) ++remotes;
    const bool pictureInPicture = isFullScreen() && remotes == 1;
    for (const auto& [window, central] : m_dockedVideos) {
        if (pictureInPicture) {
            if (window->IsLocal())
                central->raise();
            else
                central->lower();
        }
        window->SetShownInMeetingWindow(pictureInPicture);
    }
    // The content gets the arranged size, at least one pixel each way. This replaces the scroll
    // area's own resizing, which is switched off.
    scrollAreaWidgetContents->setFixedSize(std::max(width, 1), std::max(height, 1));
    PlaceCaptionBox();
    // The docked feeds' tiles decide what the bridge sends: each shown remote feed at its
    // tile's height. Once no feed is docked any more the list goes empty once.
    const auto layout = VideoMasterWindowServices::Get().videoLayout;
    if (layout && (!m_dockedVideos.empty() || m_bVideoLayoutSent)) {
        std::vector<VideoWindowLayoutRecord> tiles;
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].windowId < 0) continue;
            // Read back from the widget, so the sent tile has the mirrored place in a
            // right-to-left window.
            const QRect r = widgets[i]->geometry();
            VideoWindowLayoutRecord tile;
            tile.excluded = entries[i].local;
            tile.windowId = entries[i].windowId;
            // Left plus width restores the edge-excluding form; QRect::right() would make the tile
            // a pixel narrower, 319 instead of 320.
            tile.rect = ZumiRect{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
            tiles.push_back(tile);
        }
        const QSize view = videoContainer->viewport()->size();
        layout(view.width(), view.height(), std::move(tiles), videoContainer->verticalScrollBar()->value());
        // Stays true while feeds are docked. After the last one goes, one more pass sends the
        // empty list and clears the flag, which also stops the scroll reports.
        m_bVideoLayoutSent = !m_dockedVideos.empty();
    }
}

// --- dialing tiles ------------------------------------------------------------------------------

void CVideoMasterWindow::AddDialingWidget(const std::string& account, const std::string& displayName,
                                          const std::string& status, bool connecting) {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    // A reference to the map's entry, created null for a new account, so the new tile lands in the
    // map by assignment. A second call for the same account updates the existing tile instead of
    // adding another.
    CVideoDialingWidget*& tile = m_dialingWidgets[account];
    if (!tile) {
        tile = new CVideoDialingWidget(scrollAreaWidgetContents);
        tile->m_accountName = account;
    }
    // A callee the address book has no name for is named by its account.
    const std::string shown = displayName.find_first_not_of(' ') == std::string::npos ? account : displayName;
    tile->m_displayName = shown;
    tile->labDisplayname->setText(QString::fromStdString(shown));
    tile->labDialingStatus->setText(QString::fromStdString(status));
    // While the call is going out the tile can only be ended; once it isn't, the tile offers
    // redial and remove in its place.
    tile->btnEndCall->setVisible(connecting);
    tile->btnRedial->setVisible(!connecting);
    tile->btnRemove->setVisible(!connecting);
    tile->show();
    p_MarkVideoLayoutDirty();
    // The first callee opens the window. If it is visible already it isn't alerted for a further
    // tile.
    if (!isVisible()) ShowMeetingWindow(true);
}

void CVideoMasterWindow::RemoveDialingWidget(const std::string& account) {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    auto it = m_dialingWidgets.find(account);
    if (it == m_dialingWidgets.end()) return;
    // deleteLater() waits for the event loop, so the tile is hidden first and is gone at once. The
    // deferred deletion also allows a removal that started from one of the tile's own buttons.
    it->second->hide();
    it->second->deleteLater();
    m_dialingWidgets.erase(it);
    p_MarkVideoLayoutDirty();
    p_HideWhenEmpty();
}

void CVideoMasterWindow::p_ClearDialingWidgets() {
    // Called from hideEvent, so unlike RemoveDialingWidget it neither marks the layout nor tries
    // to hide the window.
    for (const auto& [account, tile] : m_dialingWidgets) tile->deleteLater();
    m_dialingWidgets.clear();
}

// --- shared screens -----------------------------------------------------------------------------

int CVideoMasterWindow::ThumbnailListHeight(int shares, int thumbnailHeight) {
    // Ten pixels above the first thumbnail and twenty below each: two shares at a height of 90
    // need 10 + 2 * 110 = 230.
    return 10 + shares * (thumbnailHeight + 20);
}

void CVideoMasterWindow::DockAppShareWindow(IDockableAppShare* share) {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    if (!share || !share->DockViewer() || m_dockedAppShares.count(share)) return;
    // Read before the new share is entered, because the first share opens the right half of the
    // window and a further one opens the thumbnail list.
    const bool hadShares = !m_dockedAppShares.empty();
    DockedAppShare docked;
    docked.viewer = share->DockViewer();
    docked.toolbar = share->DockToolbar();
    docked.overlay = share->DockOverlay();
    // The share's own window names the sharer and pops the share out; a share without one
    // (nothing but its signals) gets a thumbnail without name and pop-out.
    auto* thumbnail =
        new AppShareThumbnailWidget(qobject_cast<QWidget*>(share->DockSignals()), share->DockVideoWidget(), appShareListContent);
    thumbnail->show();
    connect(thumbnail, &AppShareThumbnailWidget::OnMousePress, this, [this, share] { SetActiveAppShare(share); });
    QObject* source = share->DockSignals();
    // The string form of connect checks names only at run time. The signals are looked up first,
    // so a share that lacks them is docked without refreshes instead of with failed connections.
    if (source && source->metaObject()->indexOfSignal("OnPresentVideo()") >= 0 &&
        source->metaObject()->indexOfSignal("OnVideoResolutionChange()") >= 0) {
        // Queued, so the thumbnail redraws from the event loop and not inside the code that
        // presents the frame.
        connect(source, SIGNAL(OnPresentVideo()), thumbnail, SLOT(OnNewFrame()), Qt::QueuedConnection);
        connect(source, SIGNAL(OnVideoResolutionChange()), thumbnail, SLOT(OnNewFrame()), Qt::QueuedConnection);
        // The selected share's picture changes its place in the main view.
        connect(source, SIGNAL(OnVideoResolutionChange()), this, SLOT(p_RelayoutAppshare()), Qt::QueuedConnection);
    }
    docked.thumbnail = thumbnail;
    // The parts move under this window and stay hidden here; SetActiveAppShare shows those of the
    // selected share.
    docked.viewer->setParent(appShareViewer);
    docked.viewer->hide();
    if (docked.toolbar) {
        docked.toolbar->setParent(appShareToolbarContainer);
        docked.toolbar->hide();
    }
    if (docked.overlay) docked.overlay->setParent(appShareViewer);
    m_dockedAppShares[share] = docked;
    if (hadShares) {
        // The list gets 140 pixels and the selected share the rest. From the third share on this
        // sets the split again.
        appShareSplitter->setSizes({appShareSplitter->width() - 140, 140});
        appShareListView->show();
    } else {
        // Room for both halves at their minimum: 160 + 160 = 320. UpdateWindowMode then sees the
        // new share in the map and may enlarge the window.
        setMinimumWidth(videoContainer->minimumWidth() + appShareMain->minimumWidth());
        UpdateWindowMode();
        // Deferred, so that width() is the one after the mode change. In a window of 1260 the
        // videos get 160 pixels and the share 1100.
        QTimer::singleShot(0, this, [this] {
            appShareMain->show();
            videoSplitter->setSizes({160, width() - 160});
        });
    }
    // Must come after the share is in the map, since SetActiveAppShare refuses a share it can't
    // find there. The newest share thus becomes the selected one.
    SetActiveAppShare(share);
    // The share's tool bar carries its own recording and transcription marks; in here the
    // meeting window's marks stand for them.
    share->SetRecordingIndicatorVisible(false);
    share->SetTRIndicatorVisible(false);
    m_relayoutAppshareTimer.start();
    p_RelayoutAppshareThumbnails();
}

void CVideoMasterWindow::UndockAppShareWindow(IDockableAppShare* share) {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    auto it = m_dockedAppShares.find(share);
    if (it != m_dockedAppShares.end()) {
        if (it->second.thumbnail) it->second.thumbnail->deleteLater();
        if (QObject* source = share->DockSignals()) disconnect(source, nullptr, this, nullptr);
        // The entry goes before SetActiveAppShare runs below. That method then finds nothing for
        // the removed share and leaves its returned parts alone, instead of hiding them in the
        // share's own window.
        m_dockedAppShares.erase(it);
        share->TakeBackDockedParts();
        // Changes while docked reached only the meeting window's marks: the share's own
        // window takes up their present state.
        share->SetRecordingIndicatorVisible(!labRecording->isHidden());
        share->SetTRIndicatorVisible(!labTR->isHidden());
    }
    // Only the loss of the selected share needs a new choice: the first remaining entry of the
    // map, or null, which also hides the hover bar.
    if (m_activeAppShare == share)
        SetActiveAppShare(m_dockedAppShares.empty() ? nullptr : m_dockedAppShares.begin()->first);
    m_relayoutAppshareTimer.start();
    if (m_dockedAppShares.empty()) {
        videoSplitter->setSizes({width(), 0});
        appShareMain->hide();
        setMinimumWidth(250);
    } else if (m_dockedAppShares.size() == 1) {
        appShareSplitter->setSizes({appShareSplitter->height(), 0});
        appShareListView->hide();
    }
    p_RelayoutAppshareThumbnails();
    UpdateWindowMode();
    p_HideWhenEmpty();
}

// The selected share comes in full and on stage; the others only as large as a thumbnail needs.
static void AskShareSource(IDockableAppShare* share, bool selected) {
    UID user;
    uint8_t feed = 0;
    // A share that can't name its source is left alone: without the user and the feed there is
    // nothing to ask for.
    if (!share || !share->DockSource(user, feed)) return;
    const auto services = VideoMasterWindowServices::Get();
    if (services.shareSourceConstraint) services.shareSourceConstraint(user, feed, selected ? -1 : 100);
    if (services.shareOnStage) services.shareOnStage(user, feed, selected);
}

void CVideoMasterWindow::SetActiveAppShare(IDockableAppShare* share) {
    // Null is allowed and means no selection; a share that isn't docked is ignored.
    if (share && !m_dockedAppShares.count(share)) return;
    // The previous share is put back to a thumbnail's needs before the new one is asked for in
    // full. Selecting the same share again skips this block and just shows its parts once more.
    if (m_activeAppShare && m_activeAppShare != share) {
        auto previous = m_dockedAppShares.find(m_activeAppShare);
        if (previous != m_dockedAppShares.end()) {
            AskShareSource(m_activeAppShare, false);
            if (auto* thumb = qobject_cast<AppShareThumbnailWidget*>(previous->second.thumbnail)) {
                thumb->selected = false;
                thumb->update();
            }
            for (QWidget* part : {previous->second.viewer, previous->second.toolbar, previous->second.overlay})
                if (part) part->hide();
        }
    }
    m_activeAppShare = share;
    m_appShareHover->SetAppShareWindow(share ? qobject_cast<QWidget*>(share->DockSignals()) : nullptr);
    if (!share) m_appShareHover->hide();
    if (share) {
        const DockedAppShare& docked = m_dockedAppShares[share];
        if (auto* thumb = qobject_cast<AppShareThumbnailWidget*>(docked.thumbnail)) {
            thumb->selected = true;
            thumb->update();
        }
        for (QWidget* part : {docked.viewer, docked.toolbar, docked.overlay})
            if (part) part->show();
        // The overlay covers the same rectangle as the picture, so it has to lie on top to be
        // seen.
        if (docked.overlay) docked.overlay->raise();
        AskShareSource(share, true);
    }
    m_relayoutAppshareTimer.start();
}

void CVideoMasterWindow::p_PlaceAppShareHover() {
    // Along the foot of the share, a pixel in from the container's edges.
    const int height = m_appShareHover->height();
    // In a container of 800 by 600 with a bar 40 high this gives x 1, y 559, width 798 and height
    // 40.
    m_appShareHover->setGeometry(1, appShareViewerContainer->height() - 1 - height,
                                 appShareViewerContainer->width() - 2, height);
}

void CVideoMasterWindow::RelayoutAppShareVideos() { m_relayoutAppshareTimer.start(); }

void CVideoMasterWindow::p_RelayoutAppshare() {
    // Without a selected share there is nothing to place. The test also guards the lookup below,
    // whose operator[] would otherwise add an empty entry for null to the map.
    if (!m_activeAppShare) return;
    const DockedAppShare& docked = m_dockedAppShares[m_activeAppShare];
    if (docked.viewer) docked.viewer->setGeometry(appShareViewer->rect());
    if (docked.overlay) docked.overlay->setGeometry(appShareViewer->rect());
    if (docked.toolbar)
        docked.toolbar->move((appShareToolbarContainer->width() - docked.toolbar->width()) / 2, 0);
}

void CVideoMasterWindow::p_RelayoutAppshareThumbnails() {
    const int listWidth = appShareListView->viewport()->width();
    // Ten pixels stay free on either side and the height is three quarters of the width: a list
    // 140 wide gives thumbnails of 120 by 90.
    const int h = static_cast<int>((listWidth - 20) * 0.75);
    const int shares = static_cast<int>(m_dockedAppShares.size());
    // Tall enough for every thumbnail: the list scrolls to the last one.
    const int needed = ThumbnailListHeight(shares, h);
    // With few shares the content fills the view, so no scrolling is offered. With more it is as
    // tall as needed.
    appShareListContent->setFixedSize(listWidth, std::max(needed, appShareListView->viewport()->height()));
    int y = 10;
    for (const auto& [share, docked] : m_dockedAppShares) {
        // With a height of 90 the thumbnails start at 10, 120, 230 and so on, the same steps
        // ThumbnailListHeight counts.
        docked.thumbnail->setGeometry(10, y, listWidth - 20, h);
        y += h + 20;
    }
}

void CVideoMasterWindow::UpdateWindowMode() {
    // Each mode keeps its own place and size. On a change the present geometry is stored under the
    // mode being left, then the one remembered for the new mode is restored; a mode entered for
    // the first time gets its default below. An invisible window has no geometry worth storing.
    if (!isVisible()) return;
    // 1 viewing a docked share; 2 sharing a window of our own, the meeting window standing
    // aside at the screen's edge so as not to cover what is shared; else 0.
    const auto sharing = VideoMasterWindowServices::Get().sharingCount;
    const int mode = !m_dockedAppShares.empty() ? 1 : (sharing && sharing() > 0) ? 2 : 0;
    // A full-screen window is left as it is, and m_windowMode stays unchanged too, so a later call
    // still sees the difference.
    if (mode == m_windowMode || isFullScreen()) return;
    // normalGeometry() is the place the window has when not maximised. The flag beside it says
    // whether to maximise again, so both survive a round trip through another mode.
    m_windowModeGeometry[m_windowMode] = {normalGeometry(), isMaximized()};
    m_windowMode = mode;
    auto saved = m_windowModeGeometry.find(mode);
    if (saved != m_windowModeGeometry.end()) {
        showNormal();
        setGeometry(saved->second.first);
        // A maximised window fits its screen anyway; a restored place may lie on one that has
        // changed, so it is checked.
        if (saved->second.second) showMaximized();
        else KeepOnScreen();
        return;
    }
    if (mode == 1 && !isMaximized()) {
        QScreen* s = screen();
        const QRect area = s ? s->availableGeometry() : QRect(0, 0, 1260, 880);
        QRect placed = geometry();
        // The window grows for a first share but doesn't shrink: 900 becomes 1260, or the screen's
        // free width if that is less, while 1400 stays.
        if (placed.width() < 1260) placed.setWidth(std::min(area.width(), 1260));
        if (placed.height() < 880) placed.setHeight(std::min(area.height(), 880));
        placed.moveCenter(area.center());
        setGeometry(placed);
        KeepOnScreen();
    } else if (mode == 2) {
        DockToScreenEdge();
    }
}

void CVideoMasterWindow::DockToScreenEdge() {
    // A maximised or full-screen window must return to normal first, since a strip at the edge is
    // a normal window's geometry.
    showNormal();
    QScreen* found = nullptr;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* s : screens)
        if (s->geometry().contains(geometry().topLeft())) {
            found = s;
            break;
        }
    if (!found && !screens.isEmpty()) found = screens.front();
    if (!found) return;
    const QRect area = found->availableGeometry();
    // The strip has the window's minimum width and the screen's free height, on the left, or on
    // the right in a right-to-left window.
    QRect placed(area.left(), area.top(), minimumWidth(), area.height());
    if (layoutDirection() == Qt::RightToLeft) placed.moveRight(area.right());
    setGeometry(placed);
}

void CVideoMasterWindow::KeepOnScreen() {
    QScreen* s = screen();
    if (!s) return;
    const QRect area = s->availableGeometry();
    QRect placed = frameGeometry();
    // On a free area from 0 to 1919, a window 400 wide at x = 1700 ends at 2099 and is moved to
    // end at 1919. One 2200 wide is placed with its right edge at 2199, so its left edge lies at 0
    // and the title's start stays in view.
    if (placed.right() > area.right()) placed.moveRight(std::max(area.right(), area.left() + placed.width() - 1));
    if (placed.left() < area.left()) placed.moveLeft(area.left());
    if (placed.bottom() > area.bottom()) placed.moveBottom(std::max(area.bottom(), area.top() + placed.height() - 1));
    if (placed.top() < area.top()) placed.moveTop(area.top());
    // move() takes the frame's corner, which is why frameGeometry() was corrected here and not
    // geometry().
    move(placed.topLeft());
}

// --- tool bar ---------------------------------------------------------------------------------

void CVideoMasterWindow::p_OnChkMicMute(bool checked) {
    // Checked means muted, so the button's state goes to the service unchanged.
    if (const auto mute = VideoMasterWindowServices::Get().muteLocal) mute(checked);
}

void CVideoMasterWindow::p_OnChkCameraMute(bool checked) {
    if (const auto mute = VideoMasterWindowServices::Get().muteCamera) mute(checked);
}

void CVideoMasterWindow::SyncMicButton() {
    const auto muted = VideoMasterWindowServices::Get().isLocalMuted;
    // Shows the state without commanding it: with signals on, setChecked would call muteLocal.
    // Without a service the button counts as not muted.
    const QSignalBlocker block(chkMicMute);
    chkMicMute->setChecked(muted && muted());
}

void CVideoMasterWindow::SyncCameraButton() {
    const auto muted = VideoMasterWindowServices::Get().isCameraMuted;
    const QSignalBlocker block(chkCameraMute);
    // The blocker above plays the same part as in SyncMicButton, here towards muteCamera.
    chkCameraMute->setChecked(muted && muted());
}

void CVideoMasterWindow::UpdateMicMode() {
    SyncMicButton();
    const auto services = VideoMasterWindowServices::Get();
    // Feed 0 is the microphone, another non-negative number the external one, and -1 stands for no
    // answer. With -1 the external button keeps its present look.
    const int active = services.activeMicFeed ? services.activeMicFeed() : -1;
    if (active < 0) return;  // no audio service
    btnExternalMic->setVisible(services.externalMicConfigured && services.externalMicConfigured());
    const QSignalBlocker block(btnExternalMic);
    btnExternalMic->setChecked(active != 0);
    btnExternalMic->setText(active != 0 ? MasterText("Stethoscope")
                                        : MasterText("Mic Mode", "microphone switch normal label"));
}

void CVideoMasterWindow::p_OnBtnExternalMic() {
    const auto services = VideoMasterWindowServices::Get();
    const int active = services.activeMicFeed ? services.activeMicFeed() : -1;
    // Nothing is switched without a known present feed, as the target is its opposite: 0 goes to 1
    // and anything else to 0.
    if (active < 0 || !services.switchActiveMicFeed) return;
    services.switchActiveMicFeed(active == 0 ? 1 : 0);
    // The button shows what the audio service reports once it switched, not the click.
    const QSignalBlocker block(btnExternalMic);
    // Takes the click's own toggle back: with feed 0 active the click had checked the button, and
    // this unchecks it until UpdateMicMode reads the new feed. The blocker matters, since this
    // slot hangs on `toggled` and would otherwise switch a second time.
    btnExternalMic->setChecked(active != 0);
}

void CVideoMasterWindow::OnAudioSuppressed(bool suppressed) {
    {
        // Without the blocker the new check state would go through stateChanged to
        // setSuppressAudio and repeat the command that led here.
        const QSignalBlocker block(chkAudioSuppressed);
        chkAudioSuppressed->setVisible(suppressed);
        chkAudioSuppressed->setChecked(suppressed);
    }
    // While the audio is off the mark takes the microphone button's place. The arrow stays for its
    // menu and becomes round on both sides, as it then stands alone.
    chkMicMute->setVisible(!suppressed);
    btnMoreAudioOptions->setStyleSheet(
        MasterArrowStyle(btnMoreAudioOptions->objectName(), suppressed, layoutDirection() == Qt::RightToLeft));
    if (m_dialKeypadPanel) m_dialKeypadPanel->UpdateAudioWarning();
}

bool CVideoMasterWindow::p_IsWide() const {
    // Half the window must hold the left group of buttons with 120 pixels to spare: if that group
    // wants 200, the window has to be 640 wide.
    return width() / 2 >= panelCallButtons1->sizeHint().width() + 120;
}

bool CVideoMasterWindow::p_ChatAllowed() const {
    const auto services = VideoMasterWindowServices::Get();
    // A missing service counts as permission. If the ordinary chat is refused, a known visit chat
    // still allows it, but only while a meeting is running.
    if (!services.chatAllowed || services.chatAllowed()) return true;
    return m_visitChatAvailable->load() && services.meetingRunningCount && services.meetingRunningCount() != 0;
}

void CVideoMasterWindow::p_CheckChatButtonVisibility() {
    const auto services = VideoMasterWindowServices::Get();
    // Kind 1 hides the chat button whatever the permission and the width. Resizes, meeting changes
    // and visit chat reports all lead here, so the three conditions are weighed together each
    // time.
    const bool kindAllows = !services.meetingKind || services.meetingKind() != 1;
    btnMeetingChat->setVisible(kindAllows && p_ChatAllowed() && p_IsWide());
}

void CVideoMasterWindow::p_OnBtnMeetingChat() {
    QTimer::singleShot(0, this, [this] { OpenMeetingChat(); });
}

void CVideoMasterWindow::OpenMeetingChat() {
    ZumiRuntimeSettings& settings = ZumiRuntimeSettings::Instance();
    // The switch is looked at when the chat is opened, so it works on a button that is already
    // visible. The user gets the configured message instead of a chat.
    if (settings.disableChatSend.load()) {
        ShowMessageBox(nullptr, settings.chatDisabledMessage, ::tr("Feature unavailable", ""), 0);
        return;
    }
    if (!p_ChatAllowed()) return;
    const auto services = VideoMasterWindowServices::Get();
    // A visit's chat is its room: the patient and the clinic talk there, before, during and
    // after the call, not in the meeting's own chat.
    const std::string room = services.visitChatRoom ? services.visitChatRoom() : std::string();
    // If the subscription is accepted, the visit's chat opens later from its callback and nothing
    // else opens now. If it is refused at once, or there is no room, the code goes on to the
    // meeting's own chat. An accepted subscription that then fails opens nothing.
    if (!room.empty() && services.subscribeVisitChat &&
        services.subscribeVisitChat(GetAccountNameWithoutChatSuffix(UID(gloox::JID(room))), [](bool ok) {
            if (!ok) return;
            QtGUIThread::PostEvent([] {
                if (const auto open = VideoMasterWindowServices::Get().openVisitChat) open();
            });
        }))
        return;
    // The meeting's chat needs two others to talk to; with one, the chat is his own.
    if (!services.meetingUserCounts) {
        if (services.startInCallChat) services.startInCallChat();
        return;
    }
    const auto counts = services.meetingUserCounts();
    // Callees who are still being rung count towards the group chat: one running and one calling
    // make 2. One running alone gets the direct chat. One who is only being called gives 1 and
    // then 0, so no chat opens.
    if (counts.running + counts.connecting + counts.calling > 1) {
        if (services.startInCallChat) services.startInCallChat();
    } else if (counts.running + counts.connecting == 1) {
        if (services.chatWithOtherParticipant) services.chatWithOtherParticipant();
    }
}

void CVideoMasterWindow::p_ActionAddParticipant() {
    // The panel is built once and reused, while the dimmer is made for each opening and deleted
    // when the panel reports OnHide. Hiding the panel from elsewhere, as on a move or resize,
    // therefore clears the dimming too.
    if (!m_addParticipantPanel) {
        m_addParticipantPanel = new MeetingAddParticipantWidget(this);
        m_addParticipantPanel->setWindowModality(Qt::WindowModal);
        m_addParticipantPanel->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                                              Qt::WindowMinimizeButtonHint);
        auto hidePanel = [this] { m_addParticipantPanel->hide(); };
        connect(m_addParticipantPanel, &MeetingAddParticipantWidget::OnInviteUsers, this, hidePanel);
        connect(m_addParticipantPanel, &MeetingAddParticipantWidget::OnCancel, this, hidePanel);
        connect(m_addParticipantPanel, &MeetingAddParticipantWidget::OnHide, this, [this] {
            if (m_addParticipantDimmer) m_addParticipantDimmer->deleteLater();
            m_addParticipantDimmer = nullptr;
        });
    }
    if (!m_addParticipantDimmer) {
        m_addParticipantDimmer = new QWidget(this);
        m_addParticipantDimmer->setObjectName("addParticipantDimmer");
        m_addParticipantDimmer->setAttribute(Qt::WA_StyledBackground);
        m_addParticipantDimmer->setStyleSheet("background-color: rgba(0, 0, 0, 0.3);");
    }
    m_addParticipantDimmer->setGeometry(rect());
    m_addParticipantDimmer->show();
    // The dimmer lies over the window's own widgets; the panel is a window of its own and is
    // raised after it.
    m_addParticipantDimmer->raise();
    m_addParticipantPanel->resize(m_addParticipantPanel->sizeHint());
    const QPoint origin = mapToGlobal(QPoint(0, 0));
    // The panel is top-level and needs screen coordinates: for a window at x = 100, 1000 wide, a
    // panel of 400 goes to 100 + 300 = 400, and 100 pixels below the window's top.
    m_addParticipantPanel->move(origin.x() + (width() - m_addParticipantPanel->width()) / 2, origin.y() + 100);
    m_addParticipantPanel->show();
    m_addParticipantPanel->raise();
}

QWidget* CVideoMasterWindow::ShowParticipantsPanel() {
    p_ActionBreakoutRooms();
    // The panel pointer may still be null after the action, so callers have to expect a null
    // result.
    if (!m_breakoutRoomsWidget) {
        zumiLog("CVideoMasterWindow::ShowParticipantsPanel no panel in this build", 2);
        return nullptr;
    }
    m_breakoutRoomsWidget->activateWindow();
    return m_breakoutRoomsWidget;
}

// --- duration and marks --------------------------------------------------------------------------

QString CVideoMasterWindow::FormatDuration(int64_t milliseconds) {
    // Rounds to the nearest second and shows hours only when there are some: 1500 ms becomes 2
    // seconds, "00:02", and 3661000 ms becomes "01:01:01".
    const auto s = static_cast<int64_t>(std::roundf(static_cast<float>(milliseconds) / 1000.0f));
    const int64_t hours = s / 3600, minutes = s / 60 % 60, seconds = s % 60;
    if (hours != 0)
        return QString::asprintf("%02lld:%02lld:%02lld", static_cast<long long>(hours), static_cast<long long>(minutes),
                                 static_cast<long long>(seconds));
    return QString::asprintf("%02lld:%02lld", static_cast<long long>(minutes), static_cast<long long>(seconds));
}

void CVideoMasterWindow::p_OnMeetingStateChange(bool bStart) {
    const auto services = VideoMasterWindowServices::Get();
    if (bStart) {
        // Start reports can repeat while the meeting runs. Only the first sets the start time, so
        // the duration doesn't fall back to zero.
        if (!m_durationTimer.isActive()) {
            m_meetingStart = p_Now();
            m_durationTimer.start();
        }
        p_CheckChatButtonVisibility();
        return;
    }
    if (m_durationTimer.isActive()) {
        m_durationTimer.stop();
        SetTitleDuration(QString());
    }
    // The next meeting starts with its audio on.
    if (services.setSuppressAudio) services.setSuppressAudio(false);
    // A meeting that ends while it is recorded also ends the notice; the flag makes sure that one
    // was put up before it is removed.
    if (m_bRecordingNotified && services.removeRecordingNotification) services.removeRecordingNotification();
    m_bRecordingNotified = false;
    p_CheckChatButtonVisibility();
}

void CVideoMasterWindow::p_UpdateInMeetingDuration() {
    // Computed from the start time at each tick and not counted up, so late or missed ticks cause
    // no drift.
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(p_Now() - m_meetingStart).count();
    SetTitleDuration(FormatDuration(elapsed));
}

void CVideoMasterWindow::SetTitleDuration(const QString& duration) {
    const QString title = MasterWindowTitle();
    const QString shown = duration.isEmpty() ? title : QString("%1 - %2").arg(title, duration);
    windowTitleLabel->setText(shown);
    setWindowTitle(shown);
    // The floating label exists only in full screen, where the title bar is hidden. An empty
    // duration hides it and leaves the bare title.
    if (!m_durationLabel) return;
    if (duration.isEmpty()) {
        m_durationLabel->hide();
        return;
    }
    m_durationLabel->setText(duration);
    m_durationLabel->resize(m_durationLabel->sizeHint());
    PlaceDurationLabel();
    m_durationLabel->show();
    m_durationLabel->raise();
}

void CVideoMasterWindow::PlaceDurationLabel() {
    if (!m_durationLabel) return;
    // Five pixels from the right edge and from the top, or below the indicator strip when that
    // shows: with the strip's height of 34, y is 39.
    m_durationLabel->move(width() - m_durationLabel->width() - 5,
                          (panelIndicators->isHidden() ? 0 : panelIndicators->height()) + 5);
}

void CVideoMasterWindow::p_OnSetCloudRecording(bool isActive) {
    const auto services = VideoMasterWindowServices::Get();
    // The user's setting decides about the mark alone. The notice further down depends on
    // isActive, so a recording is announced even when its icon is switched off.
    const bool show = isActive && (!services.recordingIconSetting || services.recordingIconSetting());
    labRecording->setVisible(show);
    // The strip stays as long as one of its two marks shows; SetTranscriberIndicator applies the
    // same rule from the other side.
    panelIndicators->setVisible(show || !labTR->isHidden());
    if (auto service = QtGUI::Instance()) {
        for (QWidget* widget : service->GetWindows()) {
            // Undocked windows carry the mark themselves. Docked ones are passed over, as this
            // window's strip stands for them, and they catch up when they are undocked.
            if (auto* window = dynamic_cast<CVideoWindowBase*>(widget); window && !m_dockedVideos.count(window))
                window->ShowRecordingIndicator(show);
            else if (auto* share = dynamic_cast<IDockableAppShare*>(widget); share && !m_dockedAppShares.count(share))
                share->SetRecordingIndicatorVisible(show);
        }
    }
    if (isActive) {
        const bool running = services.meetingRunningCount && services.meetingRunningCount() != 0;
        // Reports of a running recording can repeat; the flag lets one notice through until the
        // recording or the meeting ends.
        if (!m_bRecordingNotified && running) {
            m_bRecordingNotified = true;
            if (services.notifyRecordingStarted) services.notifyRecordingStarted();
        }
        return;
    }
    if (m_bRecordingNotified && services.removeRecordingNotification) services.removeRecordingNotification();
    m_bRecordingNotified = false;
}

void CVideoMasterWindow::SetTranscriberIndicator(bool on) {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    // Set before the windows are visited: labTR also serves as the stored state that undocking
    // videos and shares read later.
    labTR->setVisible(on);
    panelIndicators->setVisible(!labRecording->isHidden() || on);
    if (auto service = QtGUI::Instance()) {
        for (QWidget* widget : service->GetWindows()) {
            if (auto* window = dynamic_cast<CVideoWindowBase*>(widget); window && !m_dockedVideos.count(window))
                window->ShowTranscriberIndicator(on);
            else if (auto* share = dynamic_cast<IDockableAppShare*>(widget); share && !m_dockedAppShares.count(share))
                share->SetTRIndicatorVisible(on);
        }
    }
}

// --- full screen ------------------------------------------------------------------------------

void CVideoMasterWindow::UpdateMaximizeToolTip() {
    const bool big = isMaximized() || isFullScreen();
    // A window that fills the screen has no edges to drag: its grips would only start a
    // resize of it (and in full screen the bottom one lies where the pointer calls the bar).
    if (m_resizeControls)
        for (QWidget* grip : {m_resizeControls->TopStrip(), m_resizeControls->LeftStrip(),
                              m_resizeControls->RightStrip(), m_resizeControls->BottomStrip(),
                              static_cast<QWidget*>(m_resizeControls->Grip())})
            if (grip) grip->setVisible(!big);
    btnMaximize->setToolTip(big ? MasterText("Restore", "button restore") : MasterText("Maximize", "button maximize"));
}

// Switches between the docked bars and the full-screen look. Both showEvent and changeEvent call
// it, so it must bear running twice in the same state; the tests on the label and on the layout
// index see to that.
void CVideoMasterWindow::ApplyFullScreenLayout() {
    const bool full = isFullScreen();
    panelTop->setVisible(!full);
    panelBottom->setVisible(!full);
    UpdateMaximizeToolTip();
    if (!full) {
        if (m_durationLabel) m_durationLabel->deleteLater();
        m_durationLabel = nullptr;
        // The bar is put back only if it isn't in the layout yet, since a second addWidget would
        // enter it twice. The layout also takes it back from this window as its parent.
        if (verticalLayout->indexOf(panelBottom) < 0) verticalLayout->addWidget(panelBottom);
        // Full screen had fixed the bar's width to the screen's. 16777215 is Qt's largest widget
        // size, so this lifts the limit, and the minimum goes back to a height of 50.
        panelBottom->setMaximumSize(16777215, 16777215);
        panelBottom->setMinimumSize(0, 50);
        return;
    }
    if (!m_durationLabel) {
        m_durationLabel = new QLabel(this);
        m_durationLabel->setObjectName("durationLabel");
        m_durationLabel->setStyleSheet("QLabel{color:rgb(250, 250, 250);; background: rgba(0, 0, 0, 127); "
                                       "border-radius: 10px; font-size:14pt; font-weight:normal; padding:3px;}");
        m_durationLabel->setTextFormat(Qt::PlainText);
        m_durationLabel->setLayoutDirection(layoutDirection());
        // Starts hidden because it has no text yet; the next tick of the duration timer fills,
        // places and shows it.
        m_durationLabel->hide();
    }
    // The bar floats over the videos while full screen.
    verticalLayout->removeWidget(panelBottom);
    // removeWidget leaves the parent as it was, so the bar is moved under the window itself to
    // float above the central widget. It ends up hidden until the pointer reaches the bottom edge.
    panelBottom->setParent(this);
    panelBottom->move(0, height() - panelBottom->sizeHint().height());
    panelBottom->setFixedWidth(width());
    panelBottom->hide();
}

// --- captions ------------------------------------------------------------------------------

void CVideoMasterWindow::ShowCaption(const std::string& messageId, const CaptionRecord& record) {
    ZUMI_ASSERT(IS_IN_QT_THREAD());
    // The box is made at the first caption, so a call without captions has none. It starts hidden
    // with no height; PlaceCaptionBox keeps it in place from then on.
    if (!m_captionBox) {
        m_captionBox = new QWidget(window());
        m_captionBox->setObjectName("captionBox");
        m_captionBox->setAttribute(Qt::WA_StyledBackground);
        const int w = width();
        // The box leaves a twentieth of the width free: in a window of 1000 it is 950 wide and
        // starts at 500 - 475 = 25.
        m_captionBox->setFixedWidth(w - static_cast<int>(w * 0.05));
        m_captionBox->setFixedHeight(0);
        m_captionBox->move(w / 2 - m_captionBox->width() / 2, height() - 80);
        m_captionBox->setStyleSheet("#captionBox { background-color: rgba(0, 0, 0, 0.8); border-radius: 10px; }");
        m_captionBox->hide();
    }
    if (!m_captionWidget) {
        auto* layout = new QVBoxLayout(m_captionBox);
        layout->setContentsMargins(0, 0, 0, 0);
        m_captionWidget = new AutoCaptionWidget(m_captionBox);
        layout->addWidget(m_captionWidget);
    }
    m_captionWidget->AddCaption(messageId, record);
    // Videos docked or raised since the last caption could lie above the box, so it is lifted
    // again each time.
    m_captionBox->raise();
}

void CVideoMasterWindow::PlaceCaptionBox() {
    if (!m_captionBox) return;
    const int w = width();
    m_captionBox->setFixedWidth(w - static_cast<int>(w * 0.05));
    m_captionBox->move(w / 2 - m_captionBox->width() / 2,
                       height() - 80 - (m_captionBox->isHidden() ? 0 : m_captionBox->height()));
}
