#pragma once
// The process-wide runtime settings: built-in defaults, overwritten over a run by install
// values, settings files, the command line, the server's parameters and web commands.
//
// Scalars are relaxed atomics read without a lock. Texts are read as copies under their own
// lock, since a parameter refresh may rewrite them while other threads read. The twelve
// auto-setup flags carry a source level (1 post-login parameters, 2 command line, 3 web
// commands); a setter refuses a level strictly below the stored one.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Media/zumiVideoSettings/zumiDeviceSettings.h"

namespace Clinic {
struct Platform;
}

template <class T>
class RelaxedValue {
public:
    RelaxedValue(T value = T()) : value_(value) {}
    RelaxedValue(const RelaxedValue&) = delete;
    RelaxedValue& operator=(const RelaxedValue&) = delete;
    RelaxedValue& operator=(T value) {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }
    operator T() const { return value_.load(std::memory_order_relaxed); }
    T load() const { return value_.load(std::memory_order_relaxed); }

private:
    std::atomic<T> value_;
};

// A text published safely between threads: set() replaces it, get() returns a copy.
// With a byte limit, set() cuts longer texts at a character boundary within it.
class SettingText {
public:
    explicit SettingText(size_t maxBytes = std::string::npos) : maxBytes_(maxBytes) {}
    SettingText(const SettingText&) = delete;
    SettingText& operator=(const SettingText&) = delete;
    std::string get() const;
    void set(std::string value);
    SettingText& operator=(std::string value) {
        set(std::move(value));
        return *this;
    }
    operator std::string() const { return get(); }
    bool empty() const { return get().empty(); }

private:
    mutable std::mutex mutex_;
    std::string value_;
    size_t maxBytes_;
};

// Secrets of the deployment that the runtime settings start from. None is built into the
// program: they are empty until the deployment's settings give them, and the server's
// post-login parameters replace them for the session.
struct RuntimeDeploymentSecrets {
    std::string S3RecordingAccessKeyId;
    std::string S3RecordingPolicy;
    std::string S3RecordingSignature;
    std::string S3LogAccessKeyId;
    std::string S3LogPolicy;
    std::string S3LogSignature;
    std::string zodeZUProjectID;
    std::string zodeZUAuthToken;
};

class ZumiRuntimeSettings {
public:
    using Flag = RelaxedValue<bool>;
    using Int = RelaxedValue<int32_t>;
    using Real = RelaxedValue<float>;
    using AutoSetupList = std::vector<std::function<void()>>;

    static constexpr int kLevelPostLogin = 1;
    static constexpr int kLevelCommandLine = 2;
    static constexpr int kLevelWebCommand = 3;
    static constexpr size_t kMessageBytes = 1023;

    // A flag with a base value besides its current one; the auto-setup function copies the
    // base into the current value after every reset.
    class AutoSetupFlag {
    public:
        AutoSetupFlag(AutoSetupList& list, bool baseDefault);
        AutoSetupFlag(const AutoSetupFlag&) = delete;
        AutoSetupFlag& operator=(const AutoSetupFlag&) = delete;
        operator bool() const { return value.load(); }
        Flag value;
        Flag base;
        const bool baseDefault;
    };
#define ZUMI_AUTO_SETUP_CLASS(Name, baseDefault) \
    class Name : public AutoSetupFlag {          \
    public:                                      \
        explicit Name(AutoSetupList& list) : AutoSetupFlag(list, baseDefault) {} \
    };
    ZUMI_AUTO_SETUP_CLASS(AutoSetupDisableCallSurvey, false)
    ZUMI_AUTO_SETUP_CLASS(AutoSetupShowScreenShareSettings, false)
    ZUMI_AUTO_SETUP_CLASS(AutoSetupShowFullScreenVideo, false)
    ZUMI_AUTO_SETUP_CLASS(AutoSetupForceUseDataChannel, true)
    ZUMI_AUTO_SETUP_CLASS(AutoSetupBridgeChannelVerbose, false)
    ZUMI_AUTO_SETUP_CLASS(AutoSetupDisableSnapshot, true)
    ZUMI_AUTO_SETUP_CLASS(AutoSetupAutoIdleStatus, true)
    ZUMI_AUTO_SETUP_CLASS(AutoSetupAllowAppshareOverlayCapture, false)
    ZUMI_AUTO_SETUP_CLASS(AutoSetupShowCameraNetworkLostWarningModal, false)
    ZUMI_AUTO_SETUP_CLASS(AutoSetupShowCameraDeviceLostWarningModal, false)
    ZUMI_AUTO_SETUP_CLASS(AutoSetupShowTakeRemoteControlConfirmation, false)
    ZUMI_AUTO_SETUP_CLASS(AutoSetupShowDisallowRemoteControlConfirmation, false)
#undef ZUMI_AUTO_SETUP_CLASS

    ZumiRuntimeSettings();
    ZumiRuntimeSettings(const ZumiRuntimeSettings&) = delete;
    ZumiRuntimeSettings& operator=(const ZumiRuntimeSettings&) = delete;

    // The process's one instance, made at static initialisation.
    static ZumiRuntimeSettings& Instance();

    // The deployment's secrets; the next reset (and every later one) applies them.
    static void SetDeploymentSecrets(const RuntimeDeploymentSecrets& secrets);
    static RuntimeDeploymentSecrets DeploymentSecrets();
    static std::string BuiltInWebApiBaseUrl();

    void ResetToDefaults();
    // The values the process starts with: defaults without command-line bases or source
    // levels (the constructor's; tests go back to them between cases).
    void ResetToStartValues();

    // The crash-restart sign-in: the user name, token and series to sign in again with.
    void SetCrashRestart(const std::string& user, const std::string& token, const std::string& series);

    void SetDisableCallSurvey(const bool& value, int level);
    void SetShowScreenShareSettings(const bool& value, int level);
    void SetShowFullScreenVideo(const bool& value, int level);
    void SetForceUseDataChannel(const bool& value, int level);
    void SetBridgeChannelVerbose(const bool& value, int level);
    void SetDisableSnapshot(const bool& value, int level);
    void SetAutoIdleStatus(const bool& value, int level);
    void SetAllowAppshareOverlayCapture(const bool& value, int level);
    void SetShowCameraNetworkLostWarningModal(const bool& value, int level);
    void SetShowCameraDeviceLostWarningModal(const bool& value, int level);
    void SetShowTakeRemoteControlConfirmation(const bool& value, int level);
    void SetShowDisallowRemoteControlConfirmation(const bool& value, int level);

    std::string GetWebApiPassword() const;
    void SetWebApiPassword(const std::string& password);
    void SetRegionUrl(const char* text, size_t length);
    std::string GetRegion() const;
    // The client's public address as the region service saw it (empty until it answered).
    std::string GetRegionIp() const;

    // Session and start-up flags.
    Flag apiLogin, webLogin, testUpdateVersion, linkSession, restoreLastLogin;
    Flag enableCallkit, videoToShm, quietStart, enableEchoDemo;
    Int echoDemoDurationMs;
    Flag enableTcpApi, disableContactSecurity, disable1To1ChatSecurity, noLaunchAddressBook;
    Flag addressBookEditable, callButtonVisible, chatEnabled;
    // Starting and joining meetings from the main window's menu; the web service switches it
    // with the address book.
    Flag allowStartMeeting;
    // Set with linkSession by the web link hand-off and crash recovery.
    Flag linkHandOff;
    // The call button and address book are hidden by web commands or the command line.
    Flag callButtonHidden;
    Flag hideJoinUrl;
    Flag rtcstatsVerbose;
    Flag suppressNetworkConditionsWarning;
    Flag welcomeShown;  // the welcome window's own flag
    Flag firstAVSetup, keepSharing, networkStabilityTest, postLoginParametersLoaded;
    // The first sign-in goes through the audio/video set-up; read by the camera selection.
    Flag firstAVSetupPending;
    Flag showFirstTimeUXGuide, internalCallSurvey;
    Int callSurveyPeriod;

    // Feature policies.
    Flag disableRecording, disableInvite, disableAddressBookEdit, disableAddressBookRecommendations;
    Flag disableOutlookImport, disableVirtualBackground, disableHistory, videoLogo, noShareWarnings;
    Flag notPersistent, disablePriorityMessages, disableAccountOperations;
    // Account names are not shown to the user (a link-driven session asked for it).
    Flag hideAccountNames;
    // The session was signed in through a web API sign-in link or recovered from one after a
    // crash: user names of temporary contacts stay hidden. Never cleared by a reset.
    Flag webSession;
    // The value the pre-login parameters last gave; a reset goes back to it.
    Flag disableAccountOperationsPreLogin;
    Real ptzPanMin, ptzPanMax;
    Flag ptzPanGiven;
    Real ptzTiltMin, ptzTiltMax;
    Flag ptzTiltGiven;
    Real ptzZoomSensitivity, ptzPanTiltSensitivity;
    Flag ptzInverted;
    Flag oneClickMuteAll, autoUseAllCameras, flipCamera, joinMeetingWithVideoMuted, muteBeforeCall;
    // With one-click mute-all, the user's last mute of all cameras: the state the own video
    // starts in. The user's choice, kept over sign-outs (no reset).
    Flag allVideosMuted;
    Flag localVideoEnabled;
    Flag disableScreenShare;
    SettingText screenShareDisabledMessage{kMessageBytes};
    Flag initialRemoteControlPermissionDisabled, disableSenderTakeControl, disableReceiverTakeControl;
    Flag disableReceiverDrawing, disableChatSend;
    SettingText chatDisabledMessage{kMessageBytes};
    Flag disableChatArchive, disableChatFileShare, disableGroupChat, gdprAccepted, autoHideMeetingControls;
    Int peerCallSetupLimitMs, peerCallAnswerLimitMs;
    Int maxMucSubGroupChatCount;

    // Conference and transport.
    Flag logCallMetricsToFile, callTester, oldDemo, enableOcto, onlyUseMediaServer, useMediaRelay;
    Flag mediaServerForced, forceTURNVideoBridge, mediaServerSwitchGiven, enablePhoneBridge;
    Flag disableP2PWebRTC, enableP2PLegacy, enableP2PPlanB, alwaysAllowToggleSubtitle;
    Flag allowLocalTranscribing, enableSsrcRewriting, removeMucSub, fixMucSub;
    Flag mucSubSyncing, mucSubSyncingFixed, newRoomSyncing, newRoomSyncingFixed;
    Int maxMessagesPerResultSet, maxResultSetsPerSync;

    // Account, URLs and upload credentials.
    SettingText userName, loginToken, loginTokenSeries;
    // The signed-in user's name from the own vCard (first and last name, whichever is set, else
    // the account name); empty until it arrives.
    SettingText userDisplayName;
    mutable std::mutex webApiPasswordLock;
    std::string webApiPassword;
    mutable std::mutex regionLock;
    std::string regionUrl, region, regionIp;
    // Counts the resets at sign-out: a lookup started in one session stores nothing in the next.
    uint64_t regionSession = 0;
    Flag restartAfterCrash;
    SettingText restartUserName, restartToken, restartSeries;
    SettingText webApiBaseUrl, updateBaseUrl, meetBaseUrl, phoneNumberListUrl, dialInPinUrl, forcedRegion;
    SettingText S3RecordingURL, S3RecordingAccessKeyId, S3RecordingPolicy, S3RecordingSignature;
    SettingText S3LogURL, S3LogAccessKeyId, S3LogPolicy, S3LogSignature;
    SettingText zodeZUProjectID, zodeZUAuthToken;
    SettingText sessionUuid;
    Flag requireTls, disableXMPPStatusCheck, multiLogin, fixedResource, disableStreamResumption;
    Int streamResumptionMaxSleepSeconds;

    AutoSetupList autoSetupList;
    AutoSetupDisableCallSurvey disableCallSurvey{autoSetupList};
    AutoSetupShowScreenShareSettings showScreenShareSettings{autoSetupList};
    AutoSetupShowFullScreenVideo showFullScreenVideo{autoSetupList};
    AutoSetupForceUseDataChannel forceUseDataChannel{autoSetupList};
    AutoSetupBridgeChannelVerbose bridgeChannelVerbose{autoSetupList};
    AutoSetupDisableSnapshot disableSnapshot{autoSetupList};
    AutoSetupAutoIdleStatus autoIdleStatus{autoSetupList};
    AutoSetupAllowAppshareOverlayCapture allowAppshareOverlayCapture{autoSetupList};
    AutoSetupShowCameraNetworkLostWarningModal showCameraNetworkLostWarningModal{autoSetupList};
    AutoSetupShowCameraDeviceLostWarningModal showCameraDeviceLostWarningModal{autoSetupList};
    AutoSetupShowTakeRemoteControlConfirmation showTakeRemoteControlConfirmation{autoSetupList};
    AutoSetupShowDisallowRemoteControlConfirmation showDisallowRemoteControlConfirmation{autoSetupList};

    // Guards the containers below and the source levels.
    mutable std::mutex listsLock;
    std::vector<std::string> contactSecurityWhitelist;
    std::map<const void*, int> sourceLevels;
    std::vector<std::shared_ptr<Clinic::Platform>> clinicPlatforms;
    // Element 0: "-cam"; 1..15: "-auxcam <slot> <camera>"; -1 where none was given.
    std::vector<int> cameraSlots;

    // Device settings of this run only (never saved); they decide before the account's and
    // the global tables. A reset empties the camera table.
    VideoDeviceSettingsTable runtimeVideoSettings;
    MicrophoneDeviceSettingsTable runtimeMicrophoneSettings;

    // The account's parameters made a PIN compulsory ("requiredPINTimeout" above 0); the
    // idle time-out of the PIN lock is then theirs, else 300 seconds.
    Flag requiredPinTimeoutGiven;
    Int requiredPinTimeout;
    Flag disableDialOut;
    // Mirrors of the account database's PIN settings for the PIN windows: a PIN is stored,
    // the idle PIN lock is on. Written only by the database service.
    Flag pinIsSet, pinLockEnabled;
    Int maxBreakoutRoomsCount, updateWarningPeriod;
    SettingText fileTransferForbiddenPaths, fileTransferForbiddenExts;
    Flag clearCookiesOnStart;

    // Written by the XMPP session: the signed-in account name (at the first connect of a
    // sign-in; the web API calls and the account's database use it) and the own names from
    // the own vCard.
    SettingText signedInAccount, ownFirstName, ownLastName, ownDisplayName;
    // The web API's call auto-accept ("callAutoAccept"): when on, callers whose name matches a
    // pattern (every caller while the list is empty) count as trusted. The list is guarded by
    // listsLock.
    Flag callAutoAccept;
    std::vector<std::string> callAutoAcceptPatterns;

    // Where the web API wants windows ("setVideoWindow", "setChatWindow", "setMergeVideoWindows");
    // the layout manager takes them as its window rules. The maps are guarded by listsLock.
    struct WindowRect {
        int x = -1, y = -1, width = -1, height = -1;
    };
    std::map<std::string, WindowRect> videoWindowPlacements;
    std::map<std::string, bool> videoWindowPinned;
    Flag videoWindowPlacementsGiven;
    Int chatWindowTop, chatWindowBottom, chatWindowLeft, chatWindowRight, chatWindowWidth, chatWindowHeight;
    Flag mergeVideoWindows, mergeVideoWindowsForce, mergeVideoWindowsPinned;
    Int mergeVideoWindowsWidth, mergeVideoWindowsHeight, mergeVideoWindowsX, mergeVideoWindowsY;
    // The main camera's resolution level a web command asked for (0 low to 4 full HD), -1 none.
    Int mainCameraResolution;
    // The local video switched off ("setLocalVideo" with "enabled" false): no camera is offered.
    Flag localVideoOff;

private:
    void SetAutoSetup(AutoSetupFlag& flag, bool value, int level);
};
