#pragma once
// What the command-line switches asked for in this run. Subsystems that are built later
// (runtime settings, network, XMPP, media, update) read their values from here; switches
// that touch what already runs (log, watchdog, focus user) take effect while parsing.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

// A runtime setting written by a switch, with the source level its setter is given:
// 2 for the level-aware settings (post-login parameters can no longer change them),
// 0 for a plain write.
template <class T>
struct ZumiSwitchSetting {
    std::optional<T> value;
    int sourceLevel = 0;
    void Set(T v, int level) { value = std::move(v); sourceLevel = level; }
};

constexpr int kZumiSourceLevelCommandLine = 2;

struct ZumiHostPort {
    std::string host;
    std::optional<uint16_t> port;  // kept as it was when only the host is set
};

struct ZumiCommandLineOptions {
    // Log start-up switches (read by the debug start-up, see ZumiReadDebugSwitches).
    std::string debugFile;
    bool debugOutString = false;

    bool sdpVerbose = false;
    bool watermark = false;
    std::string loginUser, loginPassword;
    ZumiSwitchSetting<bool> disableStreamResumption;
    std::optional<float> virtualBackgroundThreshold;
    ZumiSwitchSetting<bool> enableScreenShareSettings;
    ZumiSwitchSetting<bool> allowLocalTranscribing;
    bool rtcStatsVerbose = false;
    ZumiSwitchSetting<bool> enableSsrcRewriting;
    bool autoUseAllCameras = false;
    bool joinMeetingWithVideoMuted = false;
    bool oneClickMuteAllVideos = false;
    ZumiSwitchSetting<bool> allowAppShareOverlayCapture;
    ZumiSwitchSetting<bool> autoIdleStatus;
    ZumiSwitchSetting<bool> showCameraDeviceLostWarningModal;
    ZumiSwitchSetting<bool> showCameraNetworkLostWarningModal;
    ZumiSwitchSetting<bool> showTakeRemoteControlConfirmation;
    ZumiSwitchSetting<bool> showDisallowRemoteControlConfirmation;
    bool noDumpDelete = false;
    bool fullDump = false;
    bool ptzInverted = false;
    bool flipCamera = false;

    bool videoToShm = false;
    std::optional<int> shmBuffers;
    bool forceTurn = false;
    bool noTurn = false;
    bool forceHttp = false;
    bool forceTls = false;
    bool xmppBosh = false;
    bool forceServer = false;
    ZumiSwitchSetting<bool> enableEchoDemo;
    bool fixedResource = false;
    ZumiSwitchSetting<bool> enableTcpApi;
    ZumiSwitchSetting<bool> enableBridgeChannelVerbose;
    bool xmppVerbose = false;
    bool clinicVerbose = false;
    bool noWatchdog = false;
    std::optional<bool> testVersion;
    bool noUpdate = false;
    bool windowDC = false;
    std::optional<bool> captureBlt;
    std::optional<uint16_t> testUpgradeVersion;
    bool debugVerbose = false;
    bool quietStart = false;
    bool noVideo = false;
    bool noCamCtrl = false;
    std::optional<double> frameIntervalMs;
    int videoQuality = 14;  // the install-time value
    std::string videoCodec;
    bool autoAccept = false;
    bool apiCallControl = false;
    bool apiLogin = false;
    bool webLogin = false;
    ZumiSwitchSetting<bool> showFirstTimeUXGuide;
    std::string helpUrl;
    // Camera slot tables: slot 0 main camera, 1 to 15 auxiliary.
    std::array<std::optional<int>, 16> cameraDevice;
    std::map<int, int> cameraResolution;  // slot -> 0 low ... 4 full HD
    bool fullHd = false;
    bool noGui = false;
    bool restartAfterCrash = false;
    std::string restartUser, restartToken, restartSeries;
    bool noAddressBook = false;  // with disableAccountOperations and disableCallButton
    bool varsDialog = false;
    ZumiSwitchSetting<bool> enableP2PPlanB;
    std::optional<ZumiHostPort> xmppServer;
    std::optional<ZumiHostPort> xmppServerAddress;
    std::optional<bool> requireTls;
    bool customTurn = false;
    std::optional<ZumiHostPort> turnServer;
    std::optional<bool> multiLogin;
    std::string mockDownload;
    std::string webApiBaseUrl;
    bool noMeeting = false;
    bool noShareWarnings = false;
    bool uriGiven = false;
    std::string uri;
    ZumiSwitchSetting<std::string> apiServer;
    bool callTester = false;
    bool demo = true;
    bool restoreLastLogin = false;
    float ptzZoomSensitivity = 1.0f;
    float ptzPanTiltSensitivity = 1.0f;
    ZumiSwitchSetting<bool> disableCallSurvey;
    bool internalSurvey = false;
    ZumiSwitchSetting<bool> networkStabilityTest;
    bool logCallMetricsToFile = false;
    ZumiSwitchSetting<bool> enableOcto;
    bool mediaServerAlways = false, mediaServerUse = false, mediaServerOnly = false, mediaServerNever = false;
    ZumiSwitchSetting<std::string> forcedRegion;
    ZumiSwitchSetting<bool> alwaysAllowToggleSubtitle;
    ZumiSwitchSetting<bool> disableP2PWebRTC;
    ZumiSwitchSetting<bool> enableP2PLegacy;
    ZumiSwitchSetting<std::string> regionUrl;
    ZumiSwitchSetting<bool> disableBridgeWebSocket;
    ZumiSwitchSetting<bool> forceTURNVideoBridge;
    bool removeMucSub = false;
    std::optional<bool> disableMucSubSyncing;   // present: the server value is not applied
    std::optional<bool> disableNewRoomSyncing;  // likewise
    bool fixMucSub = false;
    ZumiSwitchSetting<int> maxMessagesPerResultSet;
    ZumiSwitchSetting<int> maxResultSetsPerSync;
    ZumiSwitchSetting<bool> disableGroupChat;
    ZumiSwitchSetting<bool> disableSnapshot;
    ZumiSwitchSetting<bool> disableVirtualBackground;
    std::optional<double> simulateReceiveLoss;
    std::optional<double> simulateReceiveBandwidth;
    std::string language;
};

// The process-wide record. Written only by the parser on the first thread before any
// service starts; read afterwards.
ZumiCommandLineOptions& ZumiCommandLine();
// Tests only: a fresh record and an empty pending command text.
void ZumiResetCommandLineForTesting();

// The pending URI or command text: the last plain token of the command line, or the
// data of a "zumi:" link.
const std::string& ZumiPendingCommandText();
void ZumiSetPendingCommandText(const std::string& text);

// Install-time values applied just before the parser runs.
struct ZumiInstallValues {
    std::string urlHelp;
    std::optional<uint32_t> udpPort;
    std::optional<std::string> xmppServer;
};
void ZumiApplyInstallValues(const ZumiInstallValues& values);
