#include "ApplicationLayer/Config/zumiRuntimeSettings.h"

#include <cstdio>
#include <random>

#include "ApplicationLayer/Config/zumiConstants.h"
#include "Tools/Text/Utf.h"

namespace {

// Deployment values of the service; install values and server parameters replace them.
const char kBuiltInMeetHost[] = "meet.zumi.com";
const char kBuiltInRecordingBucketUrl[] = "https://zumi-recordings.s3.amazonaws.com/";
const char kBuiltInLogBucketUrl[] = "https://zumi-logs.s3.amazonaws.com/";

std::mutex& SecretsMutex() {
    static std::mutex mutex;
    return mutex;
}

RuntimeDeploymentSecrets& Secrets() {
    static RuntimeDeploymentSecrets secrets;
    return secrets;
}

// Random (version 4) UUID in lower-case text.
std::string RandomUuid() {
    std::random_device device;
    unsigned char bytes[16];
    for (size_t i = 0; i < sizeof bytes; i += 4) {
        const uint32_t word = device();
        for (size_t j = 0; j < 4; ++j) bytes[i + j] = static_cast<unsigned char>(word >> (8 * j));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string text;
    char hex[3];
    for (size_t i = 0; i < sizeof bytes; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        std::snprintf(hex, sizeof hex, "%02x", bytes[i]);
        text += hex;
    }
    return text;
}

}  // namespace

std::string SettingText::get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return value_;
}

void SettingText::set(std::string value) {
    if (maxBytes_ != std::string::npos) Utf8CutAtCharacter(value, maxBytes_);
    std::lock_guard<std::mutex> lock(mutex_);
    value_ = std::move(value);
}

ZumiRuntimeSettings::AutoSetupFlag::AutoSetupFlag(AutoSetupList& list, bool baseDefault)
    : value(baseDefault), base(baseDefault), baseDefault(baseDefault) {
    list.emplace_back([this] { value = base.load(); });
}

ZumiRuntimeSettings::ZumiRuntimeSettings() : cameraSlots(16, -1) {
    ResetToStartValues();
    sessionUuid = RandomUuid();
}

ZumiRuntimeSettings& ZumiRuntimeSettings::Instance() {
    static ZumiRuntimeSettings settings;
    return settings;
}

namespace {
// Built before the entry point runs, as every other start-up object expects.
[[maybe_unused]] ZumiRuntimeSettings& g_runtimeSettingsAtStart = ZumiRuntimeSettings::Instance();
}  // namespace

void ZumiRuntimeSettings::SetDeploymentSecrets(const RuntimeDeploymentSecrets& secrets) {
    std::lock_guard<std::mutex> lock(SecretsMutex());
    Secrets() = secrets;
}

RuntimeDeploymentSecrets ZumiRuntimeSettings::DeploymentSecrets() {
    std::lock_guard<std::mutex> lock(SecretsMutex());
    return Secrets();
}

std::string ZumiRuntimeSettings::BuiltInWebApiBaseUrl() {
    return std::string("https://") + zumi::constants::kBuiltInWebServiceHost;
}

void ZumiRuntimeSettings::ResetToDefaults() {
    // Texts without a built-in value.
    for (SettingText* text : {&userName, &userDisplayName, &loginToken, &loginTokenSeries, &restartUserName, &restartToken,
                              &restartSeries, &updateBaseUrl, &forcedRegion, &fileTransferForbiddenPaths,
                              &fileTransferForbiddenExts})
        text->set({});
    SetWebApiPassword({});
    {
        std::lock_guard<std::mutex> lock(regionLock);
        regionUrl.clear();
        region.clear();
        regionIp.clear();
        ++regionSession;
    }

    apiLogin = false;
    webLogin = false;
    linkSession = false;
    enableCallkit = true;
    videoToShm = false;
    quietStart = false;
    enableEchoDemo = true;
    echoDemoDurationMs = 60000;
    enableTcpApi = false;
    disableContactSecurity = false;
    disable1To1ChatSecurity = false;
    noLaunchAddressBook = false;
    addressBookEditable = true;
    callButtonVisible = true;
    chatEnabled = true;
    allowStartMeeting = true;
    linkHandOff = false;
    callButtonHidden = false;
    hideJoinUrl = false;
    rtcstatsVerbose = false;
    suppressNetworkConditionsWarning = true;
    welcomeShown = false;
    firstAVSetup = true;
    firstAVSetupPending = false;
    keepSharing = false;
    networkStabilityTest = false;
    postLoginParametersLoaded = false;
    showFirstTimeUXGuide = true;
    internalCallSurvey = false;
    callSurveyPeriod = 7;

    disableRecording = false;
    disableInvite = true;
    disableAddressBookEdit = false;
    disableAddressBookRecommendations = false;
    disableOutlookImport = false;
    disableVirtualBackground = false;
    disableHistory = false;
    pinIsSet = false;
    pinLockEnabled = false;
    videoLogo = false;
    noShareWarnings = false;
    notPersistent = false;
    disablePriorityMessages = false;
    disableAccountOperations = disableAccountOperationsPreLogin.load();
    hideAccountNames = false;
    ptzPanMin = 0.0f;
    ptzPanMax = 0.0f;
    ptzPanGiven = false;
    ptzTiltMin = 0.0f;
    ptzTiltMax = 0.0f;
    ptzTiltGiven = false;
    ptzZoomSensitivity = 1.0f;
    ptzPanTiltSensitivity = 1.0f;
    ptzInverted = false;
    oneClickMuteAll = false;
    autoUseAllCameras = false;
    flipCamera = false;
    joinMeetingWithVideoMuted = false;
    muteBeforeCall = false;
    localVideoEnabled = false;
    disableScreenShare = false;
    initialRemoteControlPermissionDisabled = false;
    disableSenderTakeControl = false;
    disableReceiverTakeControl = false;
    disableReceiverDrawing = false;
    disableChatSend = false;
    disableChatArchive = false;
    disableChatFileShare = false;
    disableGroupChat = false;
    gdprAccepted = false;
    autoHideMeetingControls = true;
    peerCallSetupLimitMs = 60000;
    peerCallAnswerLimitMs = 300000;
    maxMucSubGroupChatCount = 48;

    logCallMetricsToFile = false;
    callTester = false;
    oldDemo = true;
    enableOcto = false;
    onlyUseMediaServer = false;
    useMediaRelay = false;
    mediaServerForced = false;
    forceTURNVideoBridge = false;
    mediaServerSwitchGiven = false;
    enablePhoneBridge = true;
    disableP2PWebRTC = false;
    enableP2PLegacy = false;
    enableP2PPlanB = false;
    alwaysAllowToggleSubtitle = false;
    allowLocalTranscribing = false;
    enableSsrcRewriting = false;
    removeMucSub = false;
    fixMucSub = false;
    mucSubSyncing = false;
    mucSubSyncingFixed = false;
    newRoomSyncing = false;
    newRoomSyncingFixed = false;
    maxMessagesPerResultSet = 50;
    maxResultSetsPerSync = 100;

    restartAfterCrash = false;
    requireTls = true;
    disableXMPPStatusCheck = false;
    multiLogin = true;
    fixedResource = false;
    disableStreamResumption = false;
    streamResumptionMaxSleepSeconds = 900;
    requiredPinTimeoutGiven = false;
    requiredPinTimeout = 300;
    disableDialOut = false;
    maxBreakoutRoomsCount = 20;
    updateWarningPeriod = 24;
    clearCookiesOnStart = false;

    screenShareDisabledMessage = "Screen sharing has been disabled.";
    chatDisabledMessage = "Chat has been disabled.";

    const std::string builtInApi = BuiltInWebApiBaseUrl();
    meetBaseUrl = kBuiltInMeetHost;
    phoneNumberListUrl = builtInApi + "/phonenumber/list";
    dialInPinUrl = builtInApi + "/api/mapConference";
    S3RecordingURL = kBuiltInRecordingBucketUrl;
    S3LogURL = kBuiltInLogBucketUrl;
    const RuntimeDeploymentSecrets secrets = DeploymentSecrets();
    S3RecordingAccessKeyId = secrets.S3RecordingAccessKeyId;
    S3RecordingPolicy = secrets.S3RecordingPolicy;
    S3RecordingSignature = secrets.S3RecordingSignature;
    S3LogAccessKeyId = secrets.S3LogAccessKeyId;
    S3LogPolicy = secrets.S3LogPolicy;
    S3LogSignature = secrets.S3LogSignature;
    zodeZUProjectID = secrets.zodeZUProjectID;
    zodeZUAuthToken = secrets.zodeZUAuthToken;

    {
        std::lock_guard<std::mutex> lock(listsLock);
        contactSecurityWhitelist.clear();
        callAutoAcceptPatterns.clear();
        cameraSlots.assign(16, -1);
        clinicPlatforms.clear();
    }
    runtimeVideoSettings.clear();
    for (SettingText* text : {&signedInAccount, &ownFirstName, &ownLastName, &ownDisplayName}) text->set({});
    callAutoAccept = false;
    {
        std::lock_guard<std::mutex> lock(listsLock);
        videoWindowPlacements.clear();
        videoWindowPinned.clear();
    }
    videoWindowPlacementsGiven = false;
    for (Int* value : {&chatWindowTop, &chatWindowBottom, &chatWindowLeft, &chatWindowRight, &chatWindowWidth,
                       &chatWindowHeight, &mergeVideoWindowsWidth, &mergeVideoWindowsHeight, &mergeVideoWindowsX,
                       &mergeVideoWindowsY, &mainCameraResolution})
        *value = -1;
    mergeVideoWindows = false;
    mergeVideoWindowsForce = false;
    mergeVideoWindowsPinned = false;
    localVideoOff = false;
    // Source levels stay: a command-line or web-command value keeps refusing lower levels.
    for (const auto& autoSetup : autoSetupList) autoSetup();
}

void ZumiRuntimeSettings::ResetToStartValues() {
    {
        std::lock_guard<std::mutex> lock(listsLock);
        sourceLevels.clear();
    }
    AutoSetupFlag* const flags[] = {&disableCallSurvey,
                                    &showScreenShareSettings,
                                    &showFullScreenVideo,
                                    &forceUseDataChannel,
                                    &bridgeChannelVerbose,
                                    &disableSnapshot,
                                    &autoIdleStatus,
                                    &allowAppshareOverlayCapture,
                                    &showCameraNetworkLostWarningModal,
                                    &showCameraDeviceLostWarningModal,
                                    &showTakeRemoteControlConfirmation,
                                    &showDisallowRemoteControlConfirmation};
    for (AutoSetupFlag* flag : flags)
        flag->base = flag->baseDefault;
    testUpdateVersion = false;
    webSession = false;
    ResetToDefaults();
    webApiBaseUrl = BuiltInWebApiBaseUrl();
    restoreLastLogin = false;
}

void ZumiRuntimeSettings::SetCrashRestart(const std::string& user, const std::string& token, const std::string& series) {
    restartUserName = user;
    restartToken = token;
    restartSeries = series;
    restartAfterCrash = true;
}

void ZumiRuntimeSettings::SetAutoSetup(AutoSetupFlag& flag, bool value, int level) {
    std::lock_guard<std::mutex> lock(listsLock);
    const auto found = sourceLevels.find(&flag);
    if (found != sourceLevels.end() && found->second > level) return;
    if (level == kLevelCommandLine) flag.base = value;
    sourceLevels[&flag] = level;
    flag.value = value;
}

void ZumiRuntimeSettings::SetDisableCallSurvey(const bool& value, int level) { SetAutoSetup(disableCallSurvey, value, level); }
void ZumiRuntimeSettings::SetShowScreenShareSettings(const bool& value, int level) {
    SetAutoSetup(showScreenShareSettings, value, level);
}
void ZumiRuntimeSettings::SetShowFullScreenVideo(const bool& value, int level) {
    SetAutoSetup(showFullScreenVideo, value, level);
}
void ZumiRuntimeSettings::SetForceUseDataChannel(const bool& value, int level) {
    SetAutoSetup(forceUseDataChannel, value, level);
}
void ZumiRuntimeSettings::SetBridgeChannelVerbose(const bool& value, int level) {
    SetAutoSetup(bridgeChannelVerbose, value, level);
}
void ZumiRuntimeSettings::SetDisableSnapshot(const bool& value, int level) { SetAutoSetup(disableSnapshot, value, level); }
void ZumiRuntimeSettings::SetAutoIdleStatus(const bool& value, int level) { SetAutoSetup(autoIdleStatus, value, level); }
void ZumiRuntimeSettings::SetAllowAppshareOverlayCapture(const bool& value, int level) {
    SetAutoSetup(allowAppshareOverlayCapture, value, level);
}
void ZumiRuntimeSettings::SetShowCameraNetworkLostWarningModal(const bool& value, int level) {
    SetAutoSetup(showCameraNetworkLostWarningModal, value, level);
}
void ZumiRuntimeSettings::SetShowCameraDeviceLostWarningModal(const bool& value, int level) {
    SetAutoSetup(showCameraDeviceLostWarningModal, value, level);
}
void ZumiRuntimeSettings::SetShowTakeRemoteControlConfirmation(const bool& value, int level) {
    SetAutoSetup(showTakeRemoteControlConfirmation, value, level);
}
void ZumiRuntimeSettings::SetShowDisallowRemoteControlConfirmation(const bool& value, int level) {
    SetAutoSetup(showDisallowRemoteControlConfirmation, value, level);
}

std::string ZumiRuntimeSettings::GetWebApiPassword() const {
    std::lock_guard<std::mutex> lock(webApiPasswordLock);
    return webApiPassword;
}

void ZumiRuntimeSettings::SetWebApiPassword(const std::string& password) {
    std::lock_guard<std::mutex> lock(webApiPasswordLock);
    webApiPassword = password;
}

void ZumiRuntimeSettings::SetRegionUrl(const char* text, size_t length) {
    std::string value = text ? std::string(text, length) : std::string();
    std::lock_guard<std::mutex> lock(regionLock);
    regionUrl = std::move(value);
}

std::string ZumiRuntimeSettings::GetRegion() const {
    std::lock_guard<std::mutex> lock(regionLock);
    return region;
}

std::string ZumiRuntimeSettings::GetRegionIp() const {
    std::lock_guard<std::mutex> lock(regionLock);
    return regionIp;
}
