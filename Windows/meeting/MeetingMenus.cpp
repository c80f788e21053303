/*
 * Decides which entries the meeting windows' pop-up menus hold, builds those menus and asks for
 * confirmation before meeting-wide requests. The rule functions work on plain values and call no
 * service, while the builders read what they show from one copy of MeetingMenuServices. The items'
 * handlers fetch the services again at the click, so they reach whatever is registered by then. A
 * builder hands back a menu that is not yet shown, and PopUpMenuAbove places it, shows it and has
 * it deleted once it hides. The confirmations remember the meeting they were asked in and act only
 * if it is still the current one.
 */
#include "Windows/meeting/MeetingMenus.h"

#include <QAbstractButton>
#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QWidgetAction>

#include "Tools/Debug/zumiWatchdog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/DialingWindow/ConfirmationBox.h"

namespace {
// The translation is not escaped, so an ampersand in it marks a menu shortcut, unlike one in a
// device name.
QString MeetingMenusText(const char* text, const char* comment = "") { return QString::fromStdString(::tr(text, comment)); }

// A device's name is the system's, not menu markup: its ampersands show as typed.
QString MeetingMenusName(const std::string& name) { return QString::fromStdString(name).replace('&', "&&"); }
}  // namespace

// The header is a widget action, so the label draws it and can have its own style. The menu owns
// the label and the action, and both go with it.
void AddMenuSectionHeader(QMenu* menu, const QString& text) {
    auto* label = new QLabel(text, menu);
    label->setObjectName("menuSectionHeader");
    // Plain text keeps markup-like characters in a translation from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet("QLabel { font-weight: bold; color: #808080; padding: 4px 12px; background: transparent; }");
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(label);
    // The label is what the user sees; the text on the action lets the header be told apart in the
    // menu's action list.
    action->setText(text);
    // A header is not an item: it takes no hover, no click and no keyboard focus.
    action->setEnabled(false);
    menu->addAction(action);
}

// The order of the pushes is the order in the menu, and separators are entries like the others.
std::vector<MoreMenuEntry> MoreMenuEntries(const MoreMenuState& s) {
    std::vector<MoreMenuEntry> items;
    // Entries are enabled unless told otherwise; the keypad is the one entry that passes its own
    // value.
    const auto add = [&items](MoreMenuItem item, bool enabled = true) { items.push_back({item, enabled}); };
    if (s.narrow) {
        if (s.chatAllowed) add(MoreMenuItem::Chat);
        add(MoreMenuItem::ScreenShare);
    }
    if (s.meetingKind == 0 && !s.roomInfoFlag && s.invitationControlsVisible) add(MoreMenuItem::AddParticipant);
    // The running request is tested first and alone, so captions can still be turned off when the
    // others have left. With one participant, a running request gives TurnOffCaptions, and without
    // one there is no caption entry.
    if (s.requestingSubtitle)
        add(MoreMenuItem::TurnOffCaptions);
    else if (s.conferenceJoined && s.conferenceParticipants >= 2 &&
             (s.alwaysAllowToggleSubtitle || s.metadataAllowsSubtitle))
        add(MoreMenuItem::TurnOnCaptions);
    // This goes by the exact role number, while breakout rooms and dialling go by the moderator
    // flag; the two are filled separately.
    if (s.allowLocalTranscribing && s.ownRole == 3 && s.conferenceJoined)
        add(s.requestingTranscribing ? MoreMenuItem::StopTranscribing : MoreMenuItem::StartTranscribing);
    if (s.meetingKind == 0 && !s.breakoutRoomsOff && s.breakoutRoomsHostKnown && s.moderator)
        add(MoreMenuItem::BreakoutRooms);
    // Remembers that the phone group already has its leading separator. With both parts the list
    // runs Separator, DialPhone, DialKeypad, JoinViaPhone, Separator; without the dial entries it
    // runs Separator, JoinViaPhone, Separator.
    bool dialOut = false;
    if (s.meetingKind == 0 && s.moderator && !s.disableDialOut) {
        dialOut = true;
        add(MoreMenuItem::Separator);
        add(MoreMenuItem::DialPhone);
        // The keypad stays listed but greyed until a phone bridge user is in the meeting, since
        // its tones have nowhere to go before that.
        add(MoreMenuItem::DialKeypad, s.inMeeting && s.phoneBridgeInMeeting);
    }
    if (s.meetingKind == 0 && s.meetingJidKnown && s.enablePhoneBridge) {
        if (!dialOut) add(MoreMenuItem::Separator);
        add(MoreMenuItem::JoinViaPhone);
        add(MoreMenuItem::Separator);
    }
    if (s.cloudRecordingAvailable)
        add(s.cloudRecordingRunning ? MoreMenuItem::StopRecording : MoreMenuItem::StartRecording);
    // Excludes kind 1 alone, so unlike the entries that ask for kind 0 this one also appears for
    // other kinds.
    if (s.meetingKind != 1 && s.ownRole == 3) add(MoreMenuItem::MuteAll);
    if (!s.statisticsDisabled) {
        add(MoreMenuItem::Separator);
        add(MoreMenuItem::NetworkStatistics);
    }
    return items;
}

// Mute All and the statistics follow the same conditions as in MoreMenuEntries, so a change to
// either rule belongs in both functions. A wide bar, kind 0 and role 3 give MuteAll, Separator,
// NetworkStatistics.
std::vector<MoreMenuEntry> MergedMoreMenuEntries(const MoreMenuState& s) {
    std::vector<MoreMenuEntry> items;
    if (s.narrow) items.push_back({MoreMenuItem::ScreenShare});
    if (s.meetingKind != 1 && s.ownRole == 3) items.push_back({MoreMenuItem::MuteAll});
    if (!s.statisticsDisabled) {
        items.push_back({MoreMenuItem::Separator});
        items.push_back({MoreMenuItem::NetworkStatistics});
    }
    return items;
}

// A rate between two items checks the higher one: 12 gives index 2, the 15 item. Zero and negative
// rates give 0. The steps must stay in line with the rates array in BuildScreenShareMenu, which
// compares its row numbers with this result.
int FrameRateChoice(std::optional<float> rate) {
    const float f = rate.value_or(30.0f);
    if (f <= 5) return 0;
    if (f <= 10) return 1;
    if (f <= 15) return 2;
    if (f <= 20) return 3;
    if (f <= 30) return 4;
    return -1;
}

// Rounds up in the same way: 1.5 checks "2x" and 0.5 checks "1x". An unset scale counts as 1.
int BandwidthScaleChoice(std::optional<float> scale) {
    const float s = scale.value_or(1.0f);
    if (s <= 1) return 0;
    if (s <= 2) return 1;
    return -1;
}

// The order of the tests matters: with nothing configured the default row is checked even while
// some device is in use. Otherwise the device in use wins, so inUse 2 gives 3. Failing that, the
// system default's own row is taken, so systemDefault 0 gives 1, and -1 falls back to row 0.
int DeviceSelectionIndex(const DeviceList& devices) {
    if (devices.configuredEmpty) return 0;
    if (devices.inUse >= 0) return devices.inUse + 1;
    return devices.systemDefault + 1;
}

// --- the menus both meeting windows share ------------------------------------------------------

QMenu* BuildAudioOptionsMenu(QWidget* parent, const char* watchName) {
    auto* menu = new QMenu(parent);
    menu->setObjectName("audioOptionsMenu");
    menu->setStyleSheet(qApp->styleSheet());
    const auto services = MeetingMenuServices::Get();
    // Runs within this call only, so it may capture by reference. The click handlers below outlive
    // the call and capture copies.
    const auto addDevices = [&](int kind, const char* defaultText, const char* noneText,
                                std::function<void(int)> choose) {
        // Without the service the list is a default one, which leads to the "(none)" text with the
        // default row checked.
        const DeviceList devices = services.audioDevices ? services.audioDevices(kind) : DeviceList{};
        const int selected = DeviceSelectionIndex(devices);
        // The index comes from the service, so it is checked against the names before it is used
        // to read one.
        const bool hasDefault = devices.systemDefault >= 0 && devices.systemDefault < int(devices.names.size());
        // The name is escaped before it goes into the translated text: "Sound & Co" becomes
        // "Default Speaker: [Sound && Co]", which the menu draws with one ampersand.
        QString label = devices.names.empty() || !hasDefault
                            ? MeetingMenusText(noneText)
                            : QString::fromStdString(
                                  (ZumiFormat(::tr(defaultText, "")) %
                                   MeetingMenusName(devices.names[devices.systemDefault]).toStdString())
                                      .str());
        // The group makes the rows exclusive; speakers and microphones each get their own, so a
        // choice in one leaves the other alone.
        auto* group = new QActionGroup(menu);
        QAction* byDefault = menu->addAction(label);
        group->addAction(byDefault);
        if (selected == 0) {
            byDefault->setCheckable(true);
            byDefault->setChecked(true);
        }
        QObject::connect(byDefault, &QAction::triggered, menu, [kind] {
            if (const auto use = MeetingMenuServices::Get().useSystemDefaultDevice) use(kind);
        });
        for (int i = 0; i < int(devices.names.size()); ++i) {
            QAction* item = menu->addAction(MeetingMenusName(devices.names[i]));
            item->setCheckable(true);
            item->setChecked(selected == i + 1);
            group->addAction(item);
            // Rows count from 1 because 0 stands for the default item: device 0 sends 1.
            QObject::connect(item, &QAction::triggered, menu, [choose, i] {
                if (choose) choose(i + 1);
            });
        }
    };
    AddMenuSectionHeader(menu, MeetingMenusText("Select Speaker", "select speaker"));
    addDevices(2, "Default Speaker: [%1%]", "Default Speaker: (none)", [](int index) {
        if (const auto select = MeetingMenuServices::Get().selectSpeaker) select(index);
    });
    menu->addSeparator();
    AddMenuSectionHeader(menu, MeetingMenusText("Select Microphone", "select microphone"));
    addDevices(1, "Default Microphone: [%1%]", "Default Microphone: (none)", [](int index) {
        if (const auto select = MeetingMenuServices::Get().selectMicrophone) select(index);
    });
    menu->addSeparator();
    QAction* settings = menu->addAction(MeetingMenusText("Microphone Settings"));
    settings->setObjectName("actionMicrophoneSettings");
    // The handler keeps its own copy of the name, so the caller's pointer need not outlive this
    // call.
    const std::string watch = watchName;
    QObject::connect(settings, &QAction::triggered, menu, [watch] {
        // The scope lasts until the handler returns, so the watchdog entry covers the whole
        // opening call.
        WatchdogScope scope(watch.c_str(), 0);
        if (const auto open = MeetingMenuServices::Get().openMicrophoneSettings) open();
    });
    return menu;
}

// The actions stay the caller's: adding an existing action to a menu does not pass on its
// ownership, so they survive the menu's deletion.
QMenu* BuildVideoOptionsMenu(QWidget* parent, const VideoMenuActions& actions) {
    auto* menu = new QMenu(parent);
    menu->setObjectName("videoOptionsMenu");
    menu->setStyleSheet(qApp->styleSheet());
    const auto services = MeetingMenuServices::Get();
    AddMenuSectionHeader(menu, MeetingMenusText("Select Camera", "select camera"));
    const auto cameras = services.cameras ? services.cameras() : std::vector<std::pair<std::string, std::string>>{};
    const QString current = services.feedCamera ? QString::fromStdString(services.feedCamera()) : QString();
    // If no id matches the feed's camera, the first row is checked; with no cameras the index
    // stays -1. Ids are compared without regard to case, so "CAM-B" finds "cam-b".
    int checked = cameras.empty() ? -1 : 0;
    for (int i = 0; i < int(cameras.size()); ++i)
        if (QString::fromStdString(cameras[i].second).compare(current, Qt::CaseInsensitive) == 0) checked = i;
    auto* group = new QActionGroup(menu);
    for (int i = 0; i < int(cameras.size()); ++i) {
        QAction* item = menu->addAction(MeetingMenusName(cameras[i].first));
        item->setCheckable(true);
        item->setChecked(i == checked);
        group->addAction(item);
        // The handler keeps the device id, not the row, so a camera plugged in while the menu is
        // open does not shift the choice.
        const std::string id = cameras[i].second;
        QObject::connect(item, &QAction::triggered, menu, [id] {
            if (const auto select = MeetingMenuServices::Get().selectCamera) select(id);
        });
    }
    menu->addSeparator();
    // The entry needs the caller's action; a missing virtualBackgroundDisabled service counts as
    // not disabled.
    if (actions.selectBackground && !(services.virtualBackgroundDisabled && services.virtualBackgroundDisabled())) {
        menu->addAction(actions.selectBackground);
        menu->addSeparator();
    }
    // At most one of the two entries is added. A hidden self view can be brought back without
    // asking whether it is hideable, and a missing visibility service counts as visible.
    if (actions.inMeeting && actions.hideSelfView && actions.unhideSelfView) {
        if (services.selfViewVisible && !services.selfViewVisible())
            menu->addAction(actions.unhideSelfView);
        else if (services.selfViewHideable && services.selfViewHideable())
            menu->addAction(actions.hideSelfView);
    }
    if (services.populateLocalVideoSettings) services.populateLocalVideoSettings(menu);
    return menu;
}

// Both actions are used without a null check, so the caller must pass them, unlike the optional
// ones in VideoMenuActions. They remain the caller's.
QMenu* BuildScreenShareMenu(QWidget* parent, QAction* hideSharingTools, QAction* shareDesktop, bool inMeeting) {
    auto* menu = new QMenu(parent);
    menu->setObjectName("screenShareMenu");
    menu->setStyleSheet(qApp->styleSheet());
    const auto services = MeetingMenuServices::Get();
    // Setting the check from code emits toggled if the state changes, but not triggered, so a
    // handler on triggered does not run here.
    hideSharingTools->setChecked(services.hideAllToolbars && services.hideAllToolbars());
    menu->addAction(hideSharingTools);
    if (services.screenShareSettingsEnabled && services.screenShareSettingsEnabled()) {
        QMenu* settings = menu->addMenu(MeetingMenusText("Screen Share Settings"));
        AddMenuSectionHeader(settings, MeetingMenusText("Frame Rate", "Frame Rate"));
        const int rate = FrameRateChoice(services.screenShareFrameRate ? services.screenShareFrameRate() : std::nullopt);
        const float rates[] = {5, 10, 15, 20, 30};
        const char* rateTexts[] = {"5", "10", "15", "20", "30"};
        for (int i = 0; i < 5; ++i) {
            QAction* item = settings->addAction(MeetingMenusText(rateTexts[i]));
            item->setCheckable(true);
            item->setChecked(i == rate);
            const float value = rates[i];
            QObject::connect(item, &QAction::triggered, menu, [value] {
                if (const auto set = MeetingMenuServices::Get().setScreenShareFrameRate) set(value);
            });
        }
        AddMenuSectionHeader(settings, MeetingMenusText("Bandwidth Scale", "Bandwidth Scale"));
        const int scale = BandwidthScaleChoice(services.screenShareBandwidthScale ? services.screenShareBandwidthScale()
                                                                                  : std::nullopt);
        const char* scaleTexts[] = {"1x", "2x"};
        for (int i = 0; i < 2; ++i) {
            QAction* item = settings->addAction(MeetingMenusText(scaleTexts[i]));
            item->setCheckable(true);
            item->setChecked(i == scale);
            // Row 0 sends 1 and row 1 sends 2, the values BandwidthScaleChoice maps back to these
            // rows.
            const float value = float(i + 1);
            QObject::connect(item, &QAction::triggered, menu, [value] {
                if (const auto set = MeetingMenuServices::Get().setScreenShareBandwidthScale) set(value);
            });
        }
    }
    menu->addSeparator();
    // The action outlives the menu, so its text and enabled state are set anew at each build.
    const bool shared = services.desktopShared && services.desktopShared();
    shareDesktop->setText(
        shared ? MeetingMenusText("Unshare Desktop", "unshare desktop option of more options menu of main window")
               : MeetingMenusText("Share Desktop", "share desktop option of more options menu of main window"));
    shareDesktop->setEnabled(inMeeting);
    menu->addAction(shareDesktop);
    if (inMeeting && services.buildShareDesktopMenu) {
        menu->addSeparator();
        services.buildShareDesktopMenu(menu);
    }
    return menu;
}

// This function clears openFlag but leaves raising it to the caller. Deletion waits for the event
// loop because the items' handlers are bound to the menu, and a click's handler may run after the
// menu has begun to hide.
void PopUpMenuAbove(QObject* owner, QMenu* menu, QAbstractButton* button, bool& openFlag, bool alignRight) {
    // The menu goes once it hides; its end gives the button back.
    QObject::connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater, Qt::QueuedConnection);
    // The button may be destroyed before the menu, and the guard then turns null.
    QPointer<QAbstractButton> guard(button);
    bool* flag = &openFlag;
    // The owner is the connection's context: if it goes first, the connection goes too and the
    // flag's address is not touched.
    QObject::connect(menu, &QObject::destroyed, owner, [guard, flag] {
        *flag = false;
        if (guard) guard->update();
    });
    // The menu has not been shown yet, so its size hint stands in for its height and width. With a
    // button 40 wide and a menu 200 wide, right alignment gives x = -160, and minus the height
    // puts the menu's bottom edge at the button's top.
    const QSize size = menu->sizeHint();
    const int x = alignRight ? button->width() - size.width() : 0;
    menu->popup(button->mapToGlobal(QPoint(x, -size.height())));
}

namespace {
// The confirmation is answered later, maybe after the user left the meeting it was asked in or
// moved to another room (a breakout room, a meeting joined from a link): muting everyone, or a
// recording the user affirmed consent for, applies only to the meeting the question was about.
std::function<void()> InTheMeetingAskedIn(const char* what, std::function<void()> act) {
    // The room is read while the question is being put, and read again at the answer. Asked in
    // room A and answered in room B, it logs and does nothing. With no currentMeeting service at
    // the answer there is nothing to compare and the action runs. The text in what is kept as a
    // pointer, so it must be a literal or live as long.
    const auto current = MeetingMenuServices::Get().currentMeeting;
    const std::string asked = current ? current() : std::string();
    return [what, asked, act = std::move(act)] {
        const auto now = MeetingMenuServices::Get().currentMeeting;
        if (now && now() != asked) {
            zumiLog((ZumiFormat("%1% confirmed after the meeting it was asked in was left; nothing done") % what).str(),
                    1);
            return;
        }
        act();
    };
}
}  // namespace

// The guard is built as an argument of this call, so it notes the room as the box opens.
void ConfirmMuteEveryoneElse(QWidget* parent) {
    ShowConfirmationBox(parent, MeetingMenusText("Mute all participants?", "mute everyone else title"),
                        MeetingMenusText("They can unmute themselves at any time.\nUsers on older versions or dial-in "
                                         "won't be muted.",
                                         "mute everyone else description"),
                        MeetingMenusText("Mute"), true, InTheMeetingAskedIn("Mute all", [] {
                            if (const auto mute = MeetingMenuServices::Get().muteEveryoneElse) mute();
                        }));
}

void ConfirmStartCloudRecording(QWidget* parent) {
    ShowConfirmationBox(parent, MeetingMenusText("Start recording this call"),
                        MeetingMenusText("By continuing with the recording, you are affirming that you have\nobtained "
                                         "consent from all the participants to record this meeting."),
                        MeetingMenusText("Start Recording"), true, InTheMeetingAskedIn("Start recording", [] {
                            if (const auto start = MeetingMenuServices::Get().startCloudRecording) start();
                        }));
}

void ConfirmStopCloudRecording(QWidget* parent) {
    ShowConfirmationBox(parent, MeetingMenusText("Stop recording this call"),
                        MeetingMenusText("The recording will be available for viewing on the Clinic Web Portal\nafter "
                                         "2 hours."),
                        MeetingMenusText("Stop Recording"), true, InTheMeetingAskedIn("Stop recording", [] {
                            if (const auto stop = MeetingMenuServices::Get().stopCloudRecording) stop();
                        }));
}

// Returns at once; the toggle runs later and flips the state it finds then, so two queued calls
// undo each other.
void QueueToggleDesktopShare(const char* mouthName) {
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), mouthName).submit([] {
        if (const auto toggle = MeetingMenuServices::Get().toggleDesktopShare) toggle();
    });
}
