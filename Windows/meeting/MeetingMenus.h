#pragma once
// The main meeting window's four pop-up menus: what each holds under which conditions, and
// the services their items call. The rules are plain functions of a state the window reads
// from the services in one go, so a menu shows one moment's truth.
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Tools/DesignPatterns/RegisteredHooks.h"

class QAbstractButton;
class QAction;
class QMenu;
class QObject;
class QWidget;

// A label in a menu that cannot be chosen: the head of a group of items.
void AddMenuSectionHeader(QMenu* menu, const QString& text);

struct MoreMenuState {
    bool narrow = false;  // the window is too narrow for the bar's middle buttons
    bool chatAllowed = false;
    int meetingKind = 0;
    bool roomInfoFlag = false;
    bool invitationControlsVisible = true;
    bool requestingSubtitle = false;
    bool conferenceJoined = false;
    int conferenceParticipants = 0;
    bool alwaysAllowToggleSubtitle = false;
    bool metadataAllowsSubtitle = false;
    bool allowLocalTranscribing = false;
    int ownRole = 0;
    bool requestingTranscribing = false;
    bool breakoutRoomsOff = false;
    bool breakoutRoomsHostKnown = false;
    bool moderator = false;
    bool disableDialOut = false;
    bool inMeeting = false;
    bool phoneBridgeInMeeting = false;  // a meeting user with the account name "phonebridge"
    bool meetingJidKnown = false;
    bool enablePhoneBridge = false;
    bool cloudRecordingAvailable = false;
    bool cloudRecordingRunning = false;
    bool statisticsDisabled = false;
};

enum class MoreMenuItem {
    Chat,
    ScreenShare,
    AddParticipant,
    TurnOnCaptions,
    TurnOffCaptions,
    StartTranscribing,
    StopTranscribing,
    BreakoutRooms,
    Separator,
    DialPhone,
    DialKeypad,
    JoinViaPhone,
    StartRecording,
    StopRecording,
    MuteAll,
    NetworkStatistics,
};

struct MoreMenuEntry {
    MoreMenuItem item;
    bool enabled = true;
    bool operator==(const MoreMenuEntry&) const = default;
};

// The More menu's items in their order.
std::vector<MoreMenuEntry> MoreMenuEntries(const MoreMenuState& state);
// The merged meeting window's More menu: the share menu when the bar is too narrow for its
// Share button, Mute All for a moderator outside a local-user meeting, the statistics.
std::vector<MoreMenuEntry> MergedMoreMenuEntries(const MoreMenuState& state);

// The checked item of the screen-share frame rates 5, 10, 15, 20, 30 (an index), of a rate
// that is unset (30) or any value; -1 above 30.
int FrameRateChoice(std::optional<float> rate);
// 0 for "1x", 1 for "2x", -1 above 2.
int BandwidthScaleChoice(std::optional<float> scale);

struct DeviceList {
    std::vector<std::string> names;
    int inUse = -1;          // -1 when none is chosen
    int systemDefault = -1;  // -1 when there is none
    bool configuredEmpty = true;  // the configuration names no device of this kind
};
// 0 for the default item, i + 1 for device i.
int DeviceSelectionIndex(const DeviceList& devices);

// What the menus read and call. An absent member hides or skips its part.
struct MeetingMenuServices : RegisteredHooks<MeetingMenuServices> {
    std::function<MoreMenuState()> moreMenuState;
    std::function<void(bool enabled)> setRequestingSubtitle;
    std::function<void(bool enabled)> setRequestingTranscribing;
    std::function<void()> startCloudRecording;
    std::function<void()> stopCloudRecording;
    std::function<void()> muteEveryoneElse;
    // The conference room joined now, empty outside one: a confirmation asked in one meeting
    // acts only while the user is still in it.
    std::function<std::string()> currentMeeting;
    std::function<void()> openNetworkStatistics;
    std::function<void(QWidget* parent)> selectBackground;
    std::function<void()> toggleDesktopShare;  // run on global queue 1

    // Audio: kind 2 playout, kind 1 recording.
    std::function<DeviceList(int kind)> audioDevices;
    std::function<void(int kind)> useSystemDefaultDevice;
    std::function<void(int index)> selectSpeaker;     // 1-based
    std::function<void(int index)> selectMicrophone;  // 1-based
    std::function<void()> openMicrophoneSettings;

    // Video: (name, device id) pairs in name order and feed 0's camera.
    std::function<std::vector<std::pair<std::string, std::string>>()> cameras;
    std::function<std::string()> feedCamera;
    std::function<void(const std::string& deviceId)> selectCamera;
    std::function<bool()> virtualBackgroundDisabled;
    std::function<bool()> selfViewHideable;
    std::function<bool()> selfViewVisible;
    std::function<void(bool hide)> setHideSelfView;
    std::function<void(QMenu* menu)> populateLocalVideoSettings;

    // Screen share.
    std::function<bool()> hideAllToolbars;
    std::function<void(bool hide)> setHideAllToolbars;
    std::function<bool()> screenShareSettingsEnabled;
    std::function<std::optional<float>()> screenShareFrameRate;
    std::function<void(float)> setScreenShareFrameRate;
    std::function<std::optional<float>()> screenShareBandwidthScale;
    std::function<void(float)> setScreenShareBandwidthScale;
    std::function<bool()> desktopShared;
    std::function<void(QMenu* menu)> buildShareDesktopMenu;

    ZUMI_SLOTS(MeetingMenuServices, moreMenuState, setRequestingSubtitle, setRequestingTranscribing,
               startCloudRecording, stopCloudRecording, muteEveryoneElse, currentMeeting, openNetworkStatistics,
               selectBackground, toggleDesktopShare, audioDevices, useSystemDefaultDevice, selectSpeaker,
               selectMicrophone, openMicrophoneSettings, cameras, feedCamera, selectCamera,
               virtualBackgroundDisabled, selfViewHideable, selfViewVisible, setHideSelfView,
               populateLocalVideoSettings, hideAllToolbars, setHideAllToolbars, screenShareSettingsEnabled,
               screenShareFrameRate, setScreenShareFrameRate, screenShareBandwidthScale,
               setScreenShareBandwidthScale, desktopShared, buildShareDesktopMenu)
};

// The conference's side of the menus, which its service registers: the requests and the tones
// into the conference. Empty members leave the program's own defaults.
struct ConferenceMenuHooks : RegisteredHooks<ConferenceMenuHooks> {
    std::function<void(bool enabled)> setRequestingSubtitle;
    std::function<void(bool enabled)> setRequestingTranscribing;
    std::function<void()> startCloudRecording;
    std::function<void()> stopCloudRecording;
    std::function<void(const std::string& tones, int duration, int gap)> insertDTMF;

    ZUMI_SLOTS(ConferenceMenuHooks, setRequestingSubtitle, setRequestingTranscribing,
               startCloudRecording, stopCloudRecording, insertDTMF)
};

// The menus both meeting windows pop up over their tool bars, built from the services above.
// The audio menu's settings item runs under a watchdog entry of that name.
QMenu* BuildAudioOptionsMenu(QWidget* parent, const char* watchName);
// The camera menu; the self-view entries are offered only when the actions are given.
struct VideoMenuActions {
    QAction* selectBackground = nullptr;
    QAction* hideSelfView = nullptr;
    QAction* unhideSelfView = nullptr;
    bool inMeeting = false;
};
QMenu* BuildVideoOptionsMenu(QWidget* parent, const VideoMenuActions& actions);
QMenu* BuildScreenShareMenu(QWidget* parent, QAction* hideSharingTools, QAction* shareDesktop, bool inMeeting);
// Pops the menu up above the button (left edges aligned, or right edges), deletes it once it
// hides and then clears the open flag (which the owner outlives the menu with).
void PopUpMenuAbove(QObject* owner, QMenu* menu, QAbstractButton* button, bool& openFlag, bool alignRight = false);
// The confirmations before the meeting-wide requests; each calls its service only on confirm.
void ConfirmMuteEveryoneElse(QWidget* parent);
void ConfirmStartCloudRecording(QWidget* parent);
void ConfirmStopCloudRecording(QWidget* parent);
// Starts or stops sharing the whole desktop, on global queue 1.
void QueueToggleDesktopShare(const char* mouthName);

// Fills the menus' and the phone panels' services from the program's own.
void RegisterMeetingMenus();
