// The main meeting window's four pop-up menus and the panels its items open over it.
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/DialingWindow/ConfirmationBox.h"
#include "Windows/QtGUI/ScreenPlacement.h"
#include "Windows/dial_keypad_widget.h"
#include "Windows/dial_phone_widget.h"
#include "Windows/meeting/MeetingJoinWidgets.h"
#include "Windows/meeting/MeetingMenus.h"
#include "Windows/meeting/video_master_window.h"

namespace {
QString MenuText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }
}  // namespace

void CVideoMasterWindow::p_BuildMenuActions() {
    const auto make = [this](QAction*& action, const char* name, const char* text) {
        action = new QAction(this);
        action->setObjectName(name);
        action->setText(MenuText(text));
    };
    make(actionShareDesktop, "actionShareDesktop", "Share Desktop");
    make(actionHideScreenSharingTools, "actionHideScreenSharingTools", "Hide Screen Sharing Tools");
    actionHideScreenSharingTools->setText(
        MenuText("Hide Screen Sharing Tools", "menu group item - hide screen sharing tools"));
    actionHideScreenSharingTools->setCheckable(true);
    make(actionAddParticipant, "actionAddParticipant", "Add Participant");
    make(actionTurnOnCaptions, "actionTurnOnCaptions", "Turn on Captions");
    make(actionTurnOffCaptions, "actionTurnOffCaptions", "Turn off Captions");
    make(actionStartTranscribing, "actionStartTranscribing", "Start Transcribing");
    make(actionStopTranscribing, "actionStopTranscribing", "Stop Transcribing");
    make(actionBreakoutRooms, "actionBreakoutRooms", "Participants");
    make(actionDialPhone, "actionDialPhone", "Dial a Phone");
    make(actionDialKeypad, "actionDialKeypad", "Dial Keypad");
    make(actionStartRecording, "actionStartRecording", "Start Recording");
    make(actionStopRecording, "actionStopRecording", "Stop Recording");
    make(actionJoinViaPhone, "actionJoinViaPhone", "Join via Phone");
    make(actionChat, "actionChat", "Chat");
    make(actionNetworkStatistics, "actionNetworkStatistics", "Network Statistics...");
    make(actionMuteEveryoneElseAudio, "actionMuteEveryoneElseAudio", "Mute All");
    make(actionSelectBackground, "actionSelectBackground", "Select Background");
    make(actionHideSelfView, "actionHideSelfView", "Hide Self View");
    make(actionUnhideSelfView, "actionUnhideSelfView", "Unhide Self View");

    connect(btnScreenShare, &QToolButton::clicked, this, &CVideoMasterWindow::p_OnBtnAppShare);
    connect(btnMore, &QToolButton::pressed, this, &CVideoMasterWindow::p_OnBtnMore);
    connect(btnMoreAudioOptions, &QPushButton::pressed, this, &CVideoMasterWindow::p_OnBtnMoreAudioOptions);
    connect(btnMoreVideoOptions, &QPushButton::pressed, this, &CVideoMasterWindow::p_OnBtnMoreVideoOptions);
    connect(actionHideScreenSharingTools, &QAction::triggered, this, [this] {
        const auto services = MeetingMenuServices::Get();
        if (!services.setHideAllToolbars) return;
        const bool hide = !(services.hideAllToolbars && services.hideAllToolbars());
        QTimer::singleShot(0, this, [hide] {
            if (const auto set = MeetingMenuServices::Get().setHideAllToolbars) set(hide);
        });
    });
    connect(actionShareDesktop, &QAction::triggered, this, &CVideoMasterWindow::p_ActionShareDesktop);
    connect(actionChat, &QAction::triggered, this, &CVideoMasterWindow::p_OnBtnMeetingChat);
    connect(actionAddParticipant, &QAction::triggered, this, &CVideoMasterWindow::p_ActionAddParticipant);
    connect(actionTurnOnCaptions, &QAction::triggered, this, [this] { p_SetCaptionsEnabled(true); });
    connect(actionTurnOffCaptions, &QAction::triggered, this, [this] { p_SetCaptionsEnabled(false); });
    connect(actionStartTranscribing, &QAction::triggered, this, [this] { p_SetTranscribingEnabled(true); });
    connect(actionStopTranscribing, &QAction::triggered, this, [this] { p_SetTranscribingEnabled(false); });
    connect(actionDialPhone, &QAction::triggered, this, &CVideoMasterWindow::p_ActionDialPhone);
    connect(actionDialKeypad, &QAction::triggered, this, &CVideoMasterWindow::p_ActionDialKeypad);
    connect(actionBreakoutRooms, &QAction::triggered, this, &CVideoMasterWindow::p_ActionBreakoutRooms);
    connect(actionStartRecording, &QAction::triggered, this, &CVideoMasterWindow::p_ActionStartRecording);
    connect(actionStopRecording, &QAction::triggered, this, &CVideoMasterWindow::p_ActionStopRecording);
    connect(actionJoinViaPhone, &QAction::triggered, this, &CVideoMasterWindow::p_ActionJoinViaPhone);
    connect(actionSelectBackground, &QAction::triggered, this, &CVideoMasterWindow::p_ActionSelectBackground);
    connect(actionHideSelfView, &QAction::triggered, this, [this] { p_SetHideSelfView(true); });
    connect(actionUnhideSelfView, &QAction::triggered, this, [this] { p_SetHideSelfView(false); });
    connect(actionMuteEveryoneElseAudio, &QAction::triggered, this, &CVideoMasterWindow::p_ActionMuteEveryoneElse);
    connect(actionNetworkStatistics, &QAction::triggered, this, &CVideoMasterWindow::p_ActionOpenNetworkStats);
}

// --- the menus ---------------------------------------------------------------------------------

void CVideoMasterWindow::p_PopUpMenu(QMenu* menu, QAbstractButton* button, bool& openFlag) {
    // The menu goes once it hides; its end gives the button back.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater, Qt::QueuedConnection);
    QPointer<QAbstractButton> guard(button);
    bool* flag = &openFlag;
    connect(menu, &QObject::destroyed, this, [guard, flag] {
        if (!guard) return;
        guard->update();
        *flag = false;
    });
    // Above the bottom bar, which is the window's lowest edge.
    menu->popup(button->mapToGlobal(QPoint(0, -menu->sizeHint().height())));
}

QMenu* CVideoMasterWindow::BuildMoreMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName("moreMenu");
    menu->setStyleSheet(qApp->styleSheet());
    const auto services = MeetingMenuServices::Get();
    MoreMenuState state = services.moreMenuState ? services.moreMenuState() : MoreMenuState{};
    state.narrow = !p_IsWide();
    if (const auto chat = VideoMasterWindowServices::Get().chatAllowed) state.chatAllowed = chat();
    for (const MoreMenuEntry& entry : MoreMenuEntries(state)) {
        QAction* action = nullptr;
        switch (entry.item) {
        case MoreMenuItem::Chat: action = actionChat; break;
        case MoreMenuItem::ScreenShare: {
            QMenu* share = CreateScreenShareMenu(menu);
            share->setTitle(MenuText("Screen Share", "screen share menu"));
            menu->addMenu(share);
            continue;
        }
        case MoreMenuItem::AddParticipant: action = actionAddParticipant; break;
        case MoreMenuItem::TurnOnCaptions: action = actionTurnOnCaptions; break;
        case MoreMenuItem::TurnOffCaptions: action = actionTurnOffCaptions; break;
        case MoreMenuItem::StartTranscribing: action = actionStartTranscribing; break;
        case MoreMenuItem::StopTranscribing: action = actionStopTranscribing; break;
        case MoreMenuItem::BreakoutRooms: action = actionBreakoutRooms; break;
        case MoreMenuItem::Separator: menu->addSeparator(); continue;
        case MoreMenuItem::DialPhone: action = actionDialPhone; break;
        case MoreMenuItem::DialKeypad: action = actionDialKeypad; break;
        case MoreMenuItem::JoinViaPhone: action = actionJoinViaPhone; break;
        case MoreMenuItem::StartRecording: action = actionStartRecording; break;
        case MoreMenuItem::StopRecording: action = actionStopRecording; break;
        case MoreMenuItem::MuteAll: action = actionMuteEveryoneElseAudio; break;
        case MoreMenuItem::NetworkStatistics: action = actionNetworkStatistics; break;
        }
        action->setEnabled(entry.enabled);
        menu->addAction(action);
    }
    return menu;
}

void CVideoMasterWindow::p_OnBtnMore() {
    if (m_bMoreMenuOpen) return;
    m_bMoreMenuOpen = true;
    p_PopUpMenu(BuildMoreMenu(), btnMore, m_bMoreMenuOpen);
}

void CVideoMasterWindow::p_OnBtnMoreAudioOptions() {
    if (m_bAudioMenuOpen) return;
    m_bAudioMenuOpen = true;
    auto* menu = new QMenu(this);
    menu->setObjectName("audioOptionsMenu");
    menu->setStyleSheet(qApp->styleSheet());
    const auto services = MeetingMenuServices::Get();
    const auto addDevices = [&](int kind, const char* defaultText, const char* noneText,
                                std::function<void(int)> choose) {
        const DeviceList devices = services.audioDevices ? services.audioDevices(kind) : DeviceList{};
        const int selected = DeviceSelectionIndex(devices);
        const bool hasDefault = devices.systemDefault >= 0 && devices.systemDefault < int(devices.names.size());
        QString label = devices.names.empty() || !hasDefault
                            ? MenuText(noneText)
                            : QString::fromStdString(
                                  (ZumiFormat(::tr(defaultText, "")) % devices.names[devices.systemDefault]).str());
        auto* group = new QActionGroup(menu);
        QAction* byDefault = menu->addAction(label);
        group->addAction(byDefault);
        if (selected == 0) {
            byDefault->setCheckable(true);
            byDefault->setChecked(true);
        }
        connect(byDefault, &QAction::triggered, this, [kind] {
            if (const auto use = MeetingMenuServices::Get().useSystemDefaultDevice) use(kind);
        });
        for (int i = 0; i < int(devices.names.size()); ++i) {
            QAction* item = menu->addAction(QString::fromStdString(devices.names[i]));
            item->setCheckable(true);
            item->setChecked(selected == i + 1);
            group->addAction(item);
            connect(item, &QAction::triggered, this, [choose, i] {
                if (choose) choose(i + 1);
            });
        }
    };
    AddMenuSectionHeader(menu, MenuText("Select Speaker", "select speaker"));
    addDevices(2, "Default Speaker: [%1%]", "Default Speaker: (none)", [](int index) {
        if (const auto select = MeetingMenuServices::Get().selectSpeaker) select(index);
    });
    menu->addSeparator();
    AddMenuSectionHeader(menu, MenuText("Select Microphone", "select microphone"));
    addDevices(1, "Default Microphone: [%1%]", "Default Microphone: (none)", [](int index) {
        if (const auto select = MeetingMenuServices::Get().selectMicrophone) select(index);
    });
    menu->addSeparator();
    QAction* settings = menu->addAction(MenuText("Microphone Settings"));
    settings->setObjectName("actionMicrophoneSettings");
    connect(settings, &QAction::triggered, this, [] {
        WatchdogScope watch("CVideoMasterWindow::p_OnBtnMoreAudioOptions::<lambda_5>::operator ()", 0);
        if (const auto open = MeetingMenuServices::Get().openMicrophoneSettings) open();
    });
    p_PopUpMenu(menu, btnMoreAudioOptions, m_bAudioMenuOpen);
}

void CVideoMasterWindow::p_OnBtnMoreVideoOptions() {
    if (m_bVideoMenuOpen) return;
    m_bVideoMenuOpen = true;
    auto* menu = new QMenu(this);
    menu->setObjectName("videoOptionsMenu");
    menu->setStyleSheet(qApp->styleSheet());
    const auto services = MeetingMenuServices::Get();
    AddMenuSectionHeader(menu, MenuText("Select Camera", "select camera"));
    const auto cameras = services.cameras ? services.cameras() : std::vector<std::pair<std::string, std::string>>{};
    const QString current = services.feedCamera ? QString::fromStdString(services.feedCamera()) : QString();
    int checked = cameras.empty() ? -1 : 0;
    for (int i = 0; i < int(cameras.size()); ++i)
        if (QString::fromStdString(cameras[i].second).compare(current, Qt::CaseInsensitive) == 0) checked = i;
    auto* group = new QActionGroup(menu);
    for (int i = 0; i < int(cameras.size()); ++i) {
        QAction* item = menu->addAction(QString::fromStdString(cameras[i].first));
        item->setCheckable(true);
        item->setChecked(i == checked);
        group->addAction(item);
        const std::string id = cameras[i].second;
        connect(item, &QAction::triggered, this, [id] {
            if (const auto select = MeetingMenuServices::Get().selectCamera) select(id);
        });
    }
    menu->addSeparator();
    if (!(services.virtualBackgroundDisabled && services.virtualBackgroundDisabled())) {
        menu->addAction(actionSelectBackground);
        menu->addSeparator();
    }
    const auto inMeeting = VideoMasterWindowServices::Get().isInMeeting;
    if (inMeeting && inMeeting()) {
        if (services.selfViewVisible && !services.selfViewVisible())
            menu->addAction(actionUnhideSelfView);
        else if (services.selfViewHideable && services.selfViewHideable())
            menu->addAction(actionHideSelfView);
    }
    if (services.populateLocalVideoSettings) services.populateLocalVideoSettings(menu);
    p_PopUpMenu(menu, btnMoreVideoOptions, m_bVideoMenuOpen);
}

QMenu* CVideoMasterWindow::CreateScreenShareMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    menu->setObjectName("screenShareMenu");
    menu->setStyleSheet(qApp->styleSheet());
    const auto services = MeetingMenuServices::Get();
    actionHideScreenSharingTools->setChecked(services.hideAllToolbars && services.hideAllToolbars());
    menu->addAction(actionHideScreenSharingTools);
    if (services.screenShareSettingsEnabled && services.screenShareSettingsEnabled()) {
        QMenu* settings = menu->addMenu(MenuText("Screen Share Settings"));
        AddMenuSectionHeader(settings, MenuText("Frame Rate", "Frame Rate"));
        const int rate = FrameRateChoice(services.screenShareFrameRate ? services.screenShareFrameRate() : std::nullopt);
        const float rates[] = {5, 10, 15, 20, 30};
        const char* rateTexts[] = {"5", "10", "15", "20", "30"};
        for (int i = 0; i < 5; ++i) {
            QAction* item = settings->addAction(MenuText(rateTexts[i]));
            item->setCheckable(true);
            item->setChecked(i == rate);
            const float value = rates[i];
            connect(item, &QAction::triggered, this, [value] {
                if (const auto set = MeetingMenuServices::Get().setScreenShareFrameRate) set(value);
            });
        }
        AddMenuSectionHeader(settings, MenuText("Bandwidth Scale", "Bandwidth Scale"));
        const int scale = BandwidthScaleChoice(services.screenShareBandwidthScale ? services.screenShareBandwidthScale()
                                                                                  : std::nullopt);
        const char* scaleTexts[] = {"1x", "2x"};
        for (int i = 0; i < 2; ++i) {
            QAction* item = settings->addAction(MenuText(scaleTexts[i]));
            item->setCheckable(true);
            item->setChecked(i == scale);
            const float value = float(i + 1);
            connect(item, &QAction::triggered, this, [value] {
                if (const auto set = MeetingMenuServices::Get().setScreenShareBandwidthScale) set(value);
            });
        }
    }
    menu->addSeparator();
    const bool shared = services.desktopShared && services.desktopShared();
    actionShareDesktop->setText(
        shared ? MenuText("Unshare Desktop", "unshare desktop option of more options menu of main window")
               : MenuText("Share Desktop", "share desktop option of more options menu of main window"));
    const auto inMeetingHook = VideoMasterWindowServices::Get().isInMeeting;
    const bool inMeeting = inMeetingHook && inMeetingHook();
    actionShareDesktop->setEnabled(inMeeting);
    menu->addAction(actionShareDesktop);
    if (inMeeting && services.buildShareDesktopMenu) {
        menu->addSeparator();
        services.buildShareDesktopMenu(menu);
    }
    return menu;
}

void CVideoMasterWindow::p_OnBtnAppShare() {
    if (m_bShareMenuOpen) return;
    m_bShareMenuOpen = true;
    p_PopUpMenu(CreateScreenShareMenu(this), btnScreenShare, m_bShareMenuOpen);
}

// --- the actions -------------------------------------------------------------------------------

void CVideoMasterWindow::p_ActionShareDesktop() {
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "CVideoMasterWindow::p_ActionShareDesktop").submit([] {
        if (const auto toggle = MeetingMenuServices::Get().toggleDesktopShare) toggle();
    });
}

void CVideoMasterWindow::p_SetCaptionsEnabled(bool enabled) {
    if (const auto set = MeetingMenuServices::Get().setRequestingSubtitle) set(enabled);
}

void CVideoMasterWindow::p_SetTranscribingEnabled(bool enabled) {
    if (const auto set = MeetingMenuServices::Get().setRequestingTranscribing) set(enabled);
}

void CVideoMasterWindow::p_ActionStartRecording() {
    ShowConfirmationBox(this, MenuText("Start recording this call"),
                        MenuText("By continuing with the recording, you are affirming that you have\nobtained consent "
                                 "from all the participants to record this meeting."),
                        MenuText("Start Recording"), true, [] {
                            if (const auto start = MeetingMenuServices::Get().startCloudRecording) start();
                        });
}

void CVideoMasterWindow::p_ActionStopRecording() {
    ShowConfirmationBox(this, MenuText("Stop recording this call"),
                        MenuText("The recording will be available for viewing on the Clinic Web Portal\nafter 2 hours."),
                        MenuText("Stop Recording"), true, [] {
                            if (const auto stop = MeetingMenuServices::Get().stopCloudRecording) stop();
                        });
}

void CVideoMasterWindow::p_ActionMuteEveryoneElse() {
    ShowConfirmationBox(this, MenuText("Mute all participants?", "mute everyone else title"),
                        MenuText("They can unmute themselves at any time.\nUsers on older versions or dial-in won't be "
                                 "muted.",
                                 "mute everyone else description"),
                        MenuText("Mute"), true, [] {
                            if (const auto mute = MeetingMenuServices::Get().muteEveryoneElse) mute();
                        });
}

void CVideoMasterWindow::p_ActionSelectBackground() {
    if (const auto select = MeetingMenuServices::Get().selectBackground) select(this);
}

void CVideoMasterWindow::p_SetHideSelfView(bool hide) {
    if (const auto set = MeetingMenuServices::Get().setHideSelfView) set(hide);
}

void CVideoMasterWindow::p_ActionOpenNetworkStats() {
    const auto services = MeetingMenuServices::Get();
    const MoreMenuState state = services.moreMenuState ? services.moreMenuState() : MoreMenuState{};
    if (state.statisticsDisabled) return;
    if (services.openNetworkStatistics) services.openNetworkStatistics();
}

void CVideoMasterWindow::p_OnBtnContactLookup() { p_ActionAddParticipant(); }

// --- the panels over the window --------------------------------------------------------------

void CVideoMasterWindow::p_ShowPanelOverWindow(QWidget* panel, bool sizeToHint) {
    QWidget* top = window();
    if (!m_dimOverlay) {
        m_dimOverlay = new QWidget(top);
        m_dimOverlay->setObjectName("meetingDimOverlay");
        m_dimOverlay->setAttribute(Qt::WA_StyledBackground);
    }
    m_dimOverlay->setGeometry(top->rect());
    m_dimOverlay->setStyleSheet("background-color: rgba(0, 0, 0, 0.3);");
    m_dimOverlay->raise();
    m_dimOverlay->show();
    if (sizeToHint) panel->resize(panel->sizeHint());
    const QRect frame = geometry();
    panel->move(frame.x() + frame.width() / 2 - panel->width() / 2, frame.y() + 100);
    EnsureWidgetOnScreen(panel);
    panel->show();
    panel->raise();
}

namespace {
template <class Panel>
Panel* MakePanel(CVideoMasterWindow* owner, QPointer<QWidget>* overlay) {
    auto* panel = new Panel(owner);
    panel->setWindowModality(Qt::WindowModal);
    panel->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint);
    QObject::connect(panel, &Panel::OnHide, owner, [overlay] {
        if (*overlay) (*overlay)->deleteLater();
        *overlay = nullptr;
    });
    return panel;
}
}  // namespace

void CVideoMasterWindow::p_ActionJoinViaPhone() {
    if (!m_joinViaPhonePanel) m_joinViaPhonePanel = MakePanel<MeetingJoinViaPhoneWidget>(this, &m_dimOverlay);
    p_ShowPanelOverWindow(m_joinViaPhonePanel, true);
}

void CVideoMasterWindow::p_ActionDialPhone() {
    if (!m_dialPhonePanel) m_dialPhonePanel = MakePanel<DialPhoneWidget>(this, &m_dimOverlay);
    p_ShowPanelOverWindow(m_dialPhonePanel, false);
}

void CVideoMasterWindow::p_ActionDialKeypad() {
    if (!m_dialKeypadPanel) m_dialKeypadPanel = MakePanel<DialKeypadWidget>(this, &m_dimOverlay);
    m_dialKeypadPanel->UpdateAudioWarning();
    p_ShowPanelOverWindow(m_dialKeypadPanel, false);
}

void CVideoMasterWindow::p_ActionBreakoutRooms() {
    zumiLog((ZumiFormat("BreakoutRooms:: Participants menu option was clicked, m_breakoutRoomsWidget=%1%") %
             static_cast<const void*>(m_breakoutRoomsWidget))
                .str(),
            2);
    if (!m_breakoutRoomsWidget) {
        const auto create = BreakoutRoomsPanelHooks::Get().createPanel;
        if (!create) return;
        m_breakoutRoomsWidget = create(this);
        if (!m_breakoutRoomsWidget) return;
        m_breakoutRoomsWidget->setObjectName("BreakoutRoomsWidget");
    }
    const QRect frame = geometry();
    const int top = panelTop->sizeHint().height();
    const int x = frame.x() + frame.width() - m_breakoutRoomsWidget->width();
    const int y = frame.y() + top;
    const int w = m_breakoutRoomsWidget->width();
    const int h = frame.height() - top - panelBottom->height();
    zumiLog((ZumiFormat("BreakoutRooms:: setting Widget geometry, x=%1% y=%2% w=%3% h=%4%") % x % y % w % h).str(), 2);
    m_breakoutRoomsWidget->setGeometry(x, y, w, h);
    EnsureWidgetOnScreen(m_breakoutRoomsWidget);
    const QRect fitted = m_breakoutRoomsWidget->geometry();
    zumiLog((ZumiFormat("BreakoutRooms:: Widget geometry after fit to screen, x=%1% y=%2% w=%3% h=%4%") % fitted.x() %
             fitted.y() % fitted.width() % fitted.height())
                .str(),
            2);
    m_breakoutRoomsWidget->show();
    m_breakoutRoomsWidget->raise();
}
