// The main meeting window's four pop-up menus and the panels its items open over it.
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/QtGUI/ScreenPlacement.h"
#include "Windows/dial_keypad_widget.h"
#include "Windows/dial_phone_widget.h"
#include "Windows/meeting/MeetingJoinWidgets.h"
#include "Windows/meeting/MeetingMenus.h"
#include "Windows/meeting/video_master_window.h"

namespace {
// Builds the meeting window's More, audio, video and screen-share menus and carries out what their
// items do. The window makes its actions once and reuses them; menus are filled afresh on each
// opening, so they follow the current meeting state. Each opening sets that menu's open flag and
// hands it by reference to the pop-up, and a press while the flag is set is ignored. Most actions
// fetch a hook from the services when they run and do nothing if it is absent. The phone and
// keypad panels are made on first use and share one dimming overlay, which goes when a panel
// reports that it was hidden.
QString MenuText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }
}  // namespace

// Needs the tool bar buttons to exist already, because their signals are connected here. The
// connections come after all the actions are made, since a connection from a null sender fails.
// The window is the actions' parent, so they outlive any menu that lists them.
void CVideoMasterWindow::p_BuildMenuActions() {
    const auto make = [this](QAction*& action, const char* name, const char* text) {
        action = new QAction(this);
        action->setObjectName(name);
        action->setText(MenuText(text));
    };
    make(actionShareDesktop, "actionShareDesktop", "Share Desktop");
    make(actionHideScreenSharingTools, "actionHideScreenSharingTools", "Hide Screen Sharing Tools");
    // Replaces the text set by the call above: this lookup also passes a translator comment, which
    // the generic helper does not.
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
    // The new state is worked out from the service, not from the action's check mark, so it
    // follows the toolbars even when something else changed them. With no getter the toolbars
    // count as shown, and the first trigger hides them; when the getter says hidden, the result is
    // false and they come back.
    connect(actionHideScreenSharingTools, &QAction::triggered, this, [this] {
        const auto services = MeetingMenuServices::Get();
        if (!services.setHideAllToolbars) return;
        const bool hide = !(services.hideAllToolbars && services.hideAllToolbars());
        // Deferred until control returns to the event loop, so the change does not run inside the
        // action's own signal. With the window as context the call is dropped if the window goes
        // first, and the setter is fetched again because the hooks may have changed by then.
        QTimer::singleShot(0, this, [hide] {
            if (const auto set = MeetingMenuServices::Get().setHideAllToolbars) set(hide);
        });
    });
    connect(actionShareDesktop, &QAction::triggered, this, &CVideoMasterWindow::p_ActionShareDesktop);
    connect(actionChat, &QAction::triggered, this, &CVideoMasterWindow::p_OnBtnMeetingChat);
    connect(actionAddParticipant, &QAction::triggered, this, &CVideoMasterWindow::p_ActionAddParticipant);
    // The wrapping lambdas matter in these on/off pairs: triggered carries the action's checked
    // state, which is false for an uncheckable action, so a direct connection would turn "on" into
    // "off".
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
    // Above the bottom bar, which is the window's lowest edge.
    PopUpMenuAbove(this, menu, button, openFlag);
}

// Ownership of the menu goes to the caller, with the window as its parent. Deleting the menu
// leaves the listed actions alone, as addAction does not take them over.
QMenu* CVideoMasterWindow::BuildMoreMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName("moreMenu");
    // As a child of the window the menu also inherits the window's style rules; a sheet of its own
    // takes precedence over inherited ones.
    menu->setStyleSheet(qApp->styleSheet());
    const auto services = MeetingMenuServices::Get();
    // Without the hook a default state is used, so the menu can still be built.
    MoreMenuState state = services.moreMenuState ? services.moreMenuState() : MoreMenuState{};
    // Width is the window's own knowledge, so it overrides whatever the service reported.
    state.narrow = !p_IsWide();
    // The window's chat rule, which also counts a visit chat room, replaces the service's answer
    // only when the chat hook is set; otherwise the reported value stands.
    if (VideoMasterWindowServices::Get().chatAllowed) state.chatAllowed = p_ChatAllowed();
    for (const MoreMenuEntry& entry : MoreMenuEntries(state)) {
        QAction* action = nullptr;
        switch (entry.item) {
        case MoreMenuItem::Chat: action = actionChat; break;
        // The submenu is made anew with the More menu as parent, so it goes with it. This case and
        // the separator add themselves and use continue, which moves on to the next entry and
        // skips the shared code after the switch.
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
        // An entry that gets here must have picked an action, so a new menu item needs its own
        // case above. The enabled state is written on every build because the action is shared and
        // would otherwise keep the value from the last opening.
        action->setEnabled(entry.enabled);
        menu->addAction(action);
    }
    return menu;
}

void CVideoMasterWindow::p_OnBtnMore() {
    if (m_bMoreMenuOpen) return;
    // Set before the menu is built, so that a second press arriving meanwhile is already turned
    // away.
    m_bMoreMenuOpen = true;
    p_PopUpMenu(BuildMoreMenu(), btnMore, m_bMoreMenuOpen);
}

void CVideoMasterWindow::p_OnBtnMoreAudioOptions() {
    if (m_bAudioMenuOpen) return;
    m_bAudioMenuOpen = true;
    p_PopUpMenu(BuildAudioOptionsMenu(this, "CVideoMasterWindow::p_OnBtnMoreAudioOptions::<lambda_5>::operator ()"),
                btnMoreAudioOptions, m_bAudioMenuOpen);
}

void CVideoMasterWindow::p_OnBtnMoreVideoOptions() {
    if (m_bVideoMenuOpen) return;
    m_bVideoMenuOpen = true;
    const auto inMeeting = VideoMasterWindowServices::Get().isInMeeting;
    // The window lends its own actions to the menu, so their handlers stay those connected in
    // p_BuildMenuActions. A missing isInMeeting hook counts as not being in a meeting.
    p_PopUpMenu(BuildVideoOptionsMenu(this, {.selectBackground = actionSelectBackground,
                                             .hideSelfView = actionHideSelfView,
                                             .unhideSelfView = actionUnhideSelfView,
                                             .inMeeting = inMeeting && inMeeting()}),
                btnMoreVideoOptions, m_bVideoMenuOpen);
}

// Serves both the share button, with the window as parent, and the More menu, with that menu as
// parent, so the two offer the same items.
QMenu* CVideoMasterWindow::CreateScreenShareMenu(QWidget* parent) {
    const auto inMeeting = VideoMasterWindowServices::Get().isInMeeting;
    return BuildScreenShareMenu(parent, actionHideScreenSharingTools, actionShareDesktop, inMeeting && inMeeting());
}

void CVideoMasterWindow::p_OnBtnAppShare() {
    if (m_bShareMenuOpen) return;
    m_bShareMenuOpen = true;
    p_PopUpMenu(CreateScreenShareMenu(this), btnScreenShare, m_bShareMenuOpen);
}

// --- the actions -------------------------------------------------------------------------------

void CVideoMasterWindow::p_ActionShareDesktop() { QueueToggleDesktopShare("CVideoMasterWindow::p_ActionShareDesktop"); }

void CVideoMasterWindow::p_SetCaptionsEnabled(bool enabled) {
    if (const auto set = MeetingMenuServices::Get().setRequestingSubtitle) set(enabled);
}

void CVideoMasterWindow::p_SetTranscribingEnabled(bool enabled) {
    if (const auto set = MeetingMenuServices::Get().setRequestingTranscribing) set(enabled);
}

void CVideoMasterWindow::p_ActionStartRecording() { ConfirmStartCloudRecording(this); }

void CVideoMasterWindow::p_ActionStopRecording() { ConfirmStopCloudRecording(this); }

void CVideoMasterWindow::p_ActionMuteEveryoneElse() { ConfirmMuteEveryoneElse(this); }

void CVideoMasterWindow::p_ActionSelectBackground() {
    if (const auto select = MeetingMenuServices::Get().selectBackground) select(this);
}

// Passes the wish to the service only; the tile itself is changed through SetSelfViewHidden, which
// is not called from here.
void CVideoMasterWindow::p_SetHideSelfView(bool hide) {
    if (const auto set = MeetingMenuServices::Get().setHideSelfView) set(hide);
}

void CVideoMasterWindow::p_ActionOpenNetworkStats() {
    const auto services = MeetingMenuServices::Get();
    // The state is read again at the click, as statistics may have been disabled since the menu
    // was filled.
    const MoreMenuState state = services.moreMenuState ? services.moreMenuState() : MoreMenuState{};
    if (state.statisticsDisabled) return;
    if (services.openNetworkStatistics) services.openNetworkStatistics();
}

void CVideoMasterWindow::p_OnBtnContactLookup() { p_ActionAddParticipant(); }

// --- the panels over the window --------------------------------------------------------------

void CVideoMasterWindow::p_ShowPanelOverWindow(QWidget* panel, bool sizeToHint) {
    // The overlay is a child of the top-level window, so it covers the tool bars as well as the
    // videos.
    QWidget* top = window();
    if (!m_dimOverlay) {
        m_dimOverlay = new QWidget(top);
        m_dimOverlay->setObjectName("meetingDimOverlay");
        m_dimOverlay->setAttribute(Qt::WA_StyledBackground);
    }
    // Set on every call, not just at creation, since an overlay still present may date from
    // another window size.
    m_dimOverlay->setGeometry(top->rect());
    m_dimOverlay->setStyleSheet("background-color: rgba(0, 0, 0, 0.3);");
    m_dimOverlay->raise();
    m_dimOverlay->show();
    // Has to come before the move, because the centring below uses the panel's width.
    if (sizeToHint) panel->resize(panel->sizeHint());
    const QRect frame = geometry();
    // Centred across the window and 100 pixels below its top, in screen coordinates. A window at x
    // 200 that is 802 wide and a panel 400 wide give 200 + 401 - 200 = 401.
    panel->move(frame.x() + frame.width() / 2 - panel->width() / 2, frame.y() + 100);
    // Corrects the position when the window itself stands partly off the screen; done before
    // showing, so the panel does not visibly jump.
    EnsureWidgetOnScreen(panel);
    panel->show();
    panel->raise();
}

namespace {
// Panel must be a widget that can be constructed from its owner and has an OnHide signal. The
// overlay argument points at the owner's member, not at a copy, so the handler acts on whichever
// overlay exists when the panel hides.
template <class Panel>
Panel* MakePanel(CVideoMasterWindow* owner, QPointer<QWidget>* overlay) {
    auto* panel = new Panel(owner);
    // Blocks input to the meeting window while the panel is open. Modality takes effect only on a
    // widget that is not yet shown, so it is set here at creation.
    panel->setWindowModality(Qt::WindowModal);
    // The Dialog flag makes the panel a window of its own although it has a parent, which is why
    // it can be placed in screen coordinates and stand above the overlay.
    panel->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint);
    QObject::connect(panel, &Panel::OnHide, owner, [overlay] {
        // Deletion waits for the event loop, but the pointer is cleared at once, so a panel opened
        // in between gets a new overlay instead of one about to vanish.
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
    // The panel is reused between openings, so its warning is brought up to date each time, not
    // only when it is made.
    m_dialKeypadPanel->UpdateAudioWarning();
    p_ShowPanelOverWindow(m_dialKeypadPanel, false);
}

void CVideoMasterWindow::p_ActionBreakoutRooms() {
    zumiLog((ZumiFormat("BreakoutRooms:: Participants menu option was clicked, m_breakoutRoomsWidget=%1%") %
             static_cast<const void*>(m_breakoutRoomsWidget))
                .str(),
            2);
    // The pointer turns null by itself if the panel is deleted elsewhere, and the next click then
    // makes a new one. If no hook is set, or the hook returns null, nothing opens.
    if (!m_breakoutRoomsWidget) {
        const auto create = BreakoutRoomsPanelHooks::Get().createPanel;
        if (!create) return;
        m_breakoutRoomsWidget = create(this);
        if (!m_breakoutRoomsWidget) return;
        m_breakoutRoomsWidget->setObjectName("BreakoutRoomsWidget");
    }
    const QRect frame = geometry();
    const int top = panelTop->sizeHint().height();
    // The panel keeps its width and lines up with the window's right edge, between the title bar
    // and the bottom bar. For a window at (100, 100) of 802 by 559, a panel 300 wide and bars of
    // 40 and 60, this gives x 602, y 140 and height 459. These are screen coordinates, so the
    // created widget has to be a window of its own.
    const int x = frame.x() + frame.width() - m_breakoutRoomsWidget->width();
    const int y = frame.y() + top;
    const int w = m_breakoutRoomsWidget->width();
    const int h = frame.height() - top - panelBottom->height();
    zumiLog((ZumiFormat("BreakoutRooms:: setting Widget geometry, x=%1% y=%2% w=%3% h=%4%") % x % y % w % h).str(), 2);
    m_breakoutRoomsWidget->setGeometry(x, y, w, h);
    // May alter the geometry just set, so it is read back for the second log line. Unlike the
    // phone panels, this one opens without the dimming overlay.
    EnsureWidgetOnScreen(m_breakoutRoomsWidget);
    const QRect fitted = m_breakoutRoomsWidget->geometry();
    zumiLog((ZumiFormat("BreakoutRooms:: Widget geometry after fit to screen, x=%1% y=%2% w=%3% h=%4%") % fitted.x() %
             fitted.y() % fitted.width() % fitted.height())
                .str(),
            2);
    m_breakoutRoomsWidget->show();
    m_breakoutRoomsWidget->raise();
}
