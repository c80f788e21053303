#include "ApplicationLayer/Startup/ZumiParser.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiStringUtils.h"

namespace {

constexpr unsigned kBoxSystemModal = 0x00001000;
constexpr char kStatusCaption[] = "Zumi status";
constexpr int kLevel2 = kZumiSourceLevelCommandLine;

std::mutex g_intakeLock;
ZumiUriIntake g_uriIntake;

using Handler = bool (*)(ZumiParser&);

ZumiCommandLineOptions& O() { return ZumiCommandLine(); }

bool Show(const std::string& text, const char* caption = kStatusCaption) {
    zplat::MessageBox(kBoxSystemModal, text, caption);
    return false;
}

// Short diagnostics are cut like the 512-byte buffers they were sized for.
std::string Cut512(std::string text) {
    if (text.size() > 511) text.resize(511);
    return text;
}

std::optional<std::string> Arg(ZumiParser& p) {
    auto token = p.NextToken();
    if (!token) return std::nullopt;
    return std::string(token.get());
}

bool EqualsNoCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*text)) != static_cast<unsigned char>(*prefix)) return false;
    return true;
}

// A whole-token number; text and partly numeric tokens give none.
std::optional<double> Number(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text->c_str(), &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
    return v;
}

int AtoI(const std::string& text) {
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

bool TrueFalse(ZumiParser& p, const char* name, ZumiSwitchSetting<bool>& setting) {
    const auto value = Arg(p);
    if (value && EqualsNoCase(*value, "true")) {
        setting.Set(true, kLevel2);
    } else if (value && EqualsNoCase(*value, "false")) {
        setting.Set(false, kLevel2);
    } else {
        Show(std::string("missing true / false after ") + name, "Command line");
    }
    return true;
}

bool Resolution(ZumiParser& p, int slot) {
    const auto value = Arg(p);
    if (!value) return Show("Missing video resolution");
    int level;
    if (EqualsNoCase(*value, "low")) level = 0;
    else if (EqualsNoCase(*value, "medium") || EqualsNoCase(*value, "default")) level = 1;
    else if (EqualsNoCase(*value, "high") || EqualsNoCase(*value, "480p")) level = 2;
    else if (EqualsNoCase(*value, "hd") || EqualsNoCase(*value, "720p")) level = 3;
    else if (EqualsNoCase(*value, "fullhd") || EqualsNoCase(*value, "1080p")) level = 4;
    else
        return Show("The specified video resolution is not a recognized value\n"
                    "Accepted values are: low, mediumlow, medium, mediumhigh, high, hd, fullhd");
    if (level == 4) O().fullHd = true;
    O().cameraResolution[slot] = level;
    return true;
}

bool Address(ZumiParser& p, const char* label, std::optional<ZumiHostPort>& target) {
    const auto value = Arg(p);
    if (!value) return Show(Cut512((ZumiFormat("missing %s address") % label).str()));
    std::string host = *value;
    int port = 6000;
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        port = AtoI(host.substr(colon + 1));
        host.resize(colon);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return Show(Cut512((ZumiFormat("unable to resolve %s address: %s") % label % host).str()));
    ::freeaddrinfo(found);
    if (port < 0 || port >= 65536) return Show(Cut512((ZumiFormat("invalid %s port number %d") % label % port).str()));
    if (!target) target.emplace();
    target->host = host;
    target->port = static_cast<uint16_t>(port);
    return true;
}

// Float switches never fail the parse; a missing or non-numeric value is only logged.
void Sensitivity(ZumiParser& p, const char* name, float& target) {
    const auto value = Number(Arg(p));
    if (!value) {
        zumiLog(std::string("Invalid Command line arg after ") + name, 1);
        return;
    }
    if (*value == 0.0) {
        zumiLog(std::string("Invalid Command line arg after ") + name + " -- interpreted as 0.0 -- IGNORE and use 1.0!", 1);
        target = 1.0f;
        return;
    }
    target = static_cast<float>(*value);
    zumiLog((ZumiFormat(std::string(name) + " sensitivity = %1%") % target).str(), 2);
}

bool DebugOnly(const char* name) {
    zplat::MessageBox(kBoxSystemModal,
                      std::string("The command line parameter '") + name +
                          "' is not allowed unless the application is running in debug mode\n"
                          "The application will start without this setting.",
                      "Zumi command line parser");
    return true;
}

bool Ignore(ZumiParser&) { return true; }

const std::map<std::string, Handler>& HandlerTable() {
    static const std::map<std::string, Handler> table = {
        {"", Ignore},
        {"-sdp_verbose", [](ZumiParser&) { return O().sdpVerbose = true; }},
        {"-watermark", [](ZumiParser&) { return O().watermark = true; }},
        {"-login",
         [](ZumiParser& p) {
             const auto user = Arg(p);
             if (!user) return Show("missing username");
             const auto password = Arg(p);
             if (!password) return Show("missing password");
             O().loginUser = *user;
             O().loginPassword = *password;
             return true;
         }},
        {"-resume_streams", [](ZumiParser&) { O().disableStreamResumption.Set(false, 0); return true; }},
        {"-disable_resume_streams", [](ZumiParser&) { O().disableStreamResumption.Set(true, 0); return true; }},
        {"-virtual_background_threshold",
         [](ZumiParser& p) {
             const auto value = Number(Arg(p));
             if (!value) {
                 zumiLog("Invalid Command line arg after -virtual_background_threshold", 1);
                 return true;
             }
             float threshold = static_cast<float>(*value);
             if (threshold < 0.0f || threshold > 1.0f) threshold = 0.0f;
             O().virtualBackgroundThreshold = threshold;
             zumiLog((ZumiFormat("-virtual_background_threshold set threshold = %1%") % threshold).str(), 2);
             return true;
         }},
        {"-show-screenshare-settings", [](ZumiParser&) { O().enableScreenShareSettings.Set(true, kLevel2); return true; }},
        {"-allow-local-transcribing", [](ZumiParser&) { O().allowLocalTranscribing.Set(true, 0); return true; }},
        {"-rtcstats_verbose", [](ZumiParser&) { return O().rtcStatsVerbose = true; }},
        {"-ssrc_rewriting", [](ZumiParser&) { O().enableSsrcRewriting.Set(true, 0); return true; }},
        {"-auto_use_all_cameras", [](ZumiParser&) { return O().autoUseAllCameras = true; }},
        {"-join_meeting_with_video_muted", [](ZumiParser&) { return O().joinMeetingWithVideoMuted = true; }},
        {"-one_click_mute_all_videos", [](ZumiParser&) { return O().oneClickMuteAllVideos = true; }},
        {"-allow_appshare_overlay_capture", [](ZumiParser&) { O().allowAppShareOverlayCapture.Set(true, kLevel2); return true; }},
        {"-disable_auto_idle_status", [](ZumiParser&) { O().autoIdleStatus.Set(false, kLevel2); return true; }},
        {"-show_camera_device_lost_warning",
         [](ZumiParser& p) { return TrueFalse(p, "-show_camera_device_lost_warning", O().showCameraDeviceLostWarningModal); }},
        {"-show_camera_network_lost_warning",
         [](ZumiParser& p) { return TrueFalse(p, "-show_camera_network_lost_warning", O().showCameraNetworkLostWarningModal); }},
        {"-show_take_remote_control_confirmation",
         [](ZumiParser& p) {
             return TrueFalse(p, "-show_take_remote_control_confirmation", O().showTakeRemoteControlConfirmation);
         }},
        {"-show_disallow_remote_control_confirmation",
         [](ZumiParser& p) {
             return TrueFalse(p, "-show_disallow_remote_control_confirmation", O().showDisallowRemoteControlConfirmation);
         }},
        {"-no_dump_delete", [](ZumiParser&) { return O().noDumpDelete = true; }},
        {"-fullDump", [](ZumiParser&) { return O().fullDump = true; }},
        {"-ptz_inverted", [](ZumiParser&) { return O().ptzInverted = true; }},
        {"-flip_camera", [](ZumiParser&) { return O().flipCamera = true; }},
    };
    return table;
}

const std::vector<std::pair<const char*, Handler>>& SwitchChain() {
    static const std::vector<std::pair<const char*, Handler>> chain = {
        {"-video_to_shm", [](ZumiParser&) { return O().videoToShm = true; }},
        {"-shm_buffers",
         [](ZumiParser& p) {
             const auto value = Arg(p);
             if (!value) return Show("missing shm_buffers parameter");
             const int n = AtoI(*value);
             if (n < 1 || n > 10) return Show("-shm_buffers parameter is invalid (must be between 1 and 10)");
             O().shmBuffers = n;
             return true;
         }},
        {"-force_turn", [](ZumiParser&) { O().forceTurn = true; O().noTurn = false; return true; }},
        {"-no_turn", [](ZumiParser&) { O().forceTurn = false; O().noTurn = true; return true; }},
        {"-force_udp", Ignore},
        {"-force_http", [](ZumiParser&) { return O().forceHttp = true; }},
        {"-force_tcp", [](ZumiParser&) { return O().forceHttp = true; }},
        {"-force_https", [](ZumiParser&) { return O().forceTls = true; }},
        {"-force_tls", [](ZumiParser&) { return O().forceTls = true; }},
        {"-xmpp_bosh", [](ZumiParser&) { return O().xmppBosh = true; }},
        {"-force_server", [](ZumiParser&) { return O().forceServer = true; }},
        {"-no_echo_demo", [](ZumiParser&) { O().enableEchoDemo.Set(false, 0); return true; }},
        {"-fixed_resource", [](ZumiParser&) { return O().fixedResource = true; }},
        {"-tcp_api", [](ZumiParser&) { O().enableTcpApi.Set(true, 0); return true; }},
        {"-bridge_channel_verbose", [](ZumiParser&) { O().enableBridgeChannelVerbose.Set(true, kLevel2); return true; }},
        {"-xmpp_verbose",
         [](ZumiParser&) {
             O().xmppVerbose = true;
             zumiLogSetScrubbing(false);
             return true;
         }},
        {"-clinic_verbose", [](ZumiParser&) { return O().clinicVerbose = true; }},
        {"-no_watchdog",
         [](ZumiParser&) {
             O().noWatchdog = true;
             watchdog_set_no_thread_names(true);
             return true;
         }},
        {"-FTPcrash", Ignore},
        {"-test_version", [](ZumiParser&) { O().testVersion = true; return true; }},
        {"-test_update_version", [](ZumiParser&) { O().testVersion = false; return true; }},
        {"-no_update", [](ZumiParser&) { return O().noUpdate = true; }},
        {"-windowDC", [](ZumiParser&) { return O().windowDC = true; }},
        {"-no_CAPTUREBLT", [](ZumiParser&) { O().captureBlt = false; return true; }},
        {"-yes_CAPTUREBLT", [](ZumiParser&) { O().captureBlt = true; return true; }},
        {"-test_upgrade_ver",
         [](ZumiParser& p) {
             const auto value = Arg(p);
             const auto n = Number(value);
             if (!n || *n < 0 || *n > 65535 || *n != std::floor(*n)) {
                 zumiLog("Invalid Command line arg after -test_upgrade_ver", 1);
                 return true;
             }
             O().testUpgradeVersion = static_cast<uint16_t>(*n);
             return true;
         }},
        {"-debug_file",
         [](ZumiParser& p) {
             // Already used by the debug start-up; recorded so it comes from this argument only.
             if (const auto name = Arg(p)) O().debugFile = *name;
             return true;
         }},
        {"-debug_outstring", [](ZumiParser&) { return O().debugOutString = true; }},
        {"-debug_verbose",
         [](ZumiParser&) {
             O().debugVerbose = true;
             zumiLogSetVerbosity(4);
             return true;
         }},
        {"-quiet_start",
         [](ZumiParser&) {
             if (!O().restartAfterCrash) O().quietStart = true;
             return true;
         }},
        {"-no_video", [](ZumiParser&) { return O().noVideo = true; }},
        {"-no_camctrl", [](ZumiParser&) { return O().noCamCtrl = true; }},
        {"-file", [](ZumiParser& p) { return Arg(p) ? true : Show("missing file name"); }},
        {"-res", [](ZumiParser& p) { return Resolution(p, 0); }},
        {"-auxres",
         [](ZumiParser& p) {
             const auto cam = Arg(p);
             if (!cam) return true;
             const int n = AtoI(*cam);
             if (n < 1 || n > 16) return Show("cam id for -auxres must be between 1 and 16");
             Resolution(p, n - 1);  // camera number 1 is the main camera's slot
             return true;
         }},
        {"-fps",
         [](ZumiParser& p) {
             const auto value = Number(Arg(p));
             // A zero or negative rate would give an infinite or negative frame interval.
             if (!value || *value <= 0.0) return Show("missing frame per second");
             O().frameIntervalMs = 1000.0 / *value;
             return true;
         }},
        {"-vq",
         [](ZumiParser& p) {
             const auto value = Arg(p);
             if (!value) return Show("missing codec argument");
             O().videoQuality = std::max(0, std::min(14, AtoI(*value)));
             return true;
         }},
        {"-video_codec",
         [](ZumiParser& p) {
             const auto value = Arg(p);
             if (!value) return Show("missing argument for -video_codec");
             if (!EqualsNoCase(*value, "vp8"))
                 return Show("The specified video codec is not a recognized value\nAccepted values are: vp8");
             O().videoCodec = "vp8";
             return true;
         }},
        {"-auto_accept", [](ZumiParser&) { return O().autoAccept = true; }},
        {"-appshare_autostart", [](ZumiParser&) { return DebugOnly("-appshare_autostart"); }},
        {"-eviCamera", Ignore},
        {"-flipCamera", Ignore},
        {"-api_call_control", [](ZumiParser&) { return O().apiCallControl = true; }},
        {"-api_login", [](ZumiParser&) { return O().apiLogin = true; }},
        {"-api_bind_all", [](ZumiParser&) { return DebugOnly("-api_bind_all"); }},
        {"-web_login", [](ZumiParser&) { O().apiLogin = true; O().webLogin = true; return true; }},
        {"-no_firsttimeux", [](ZumiParser&) { O().showFirstTimeUXGuide.Set(false, 0); return true; }},
        {"-url_help",
         [](ZumiParser& p) {
             const auto value = Arg(p);
             if (!value) return Show("missing url");
             O().helpUrl = value->substr(0, 1023);
             return true;
         }},
        {"-cam",
         [](ZumiParser& p) {
             const auto value = Arg(p);
             if (!value) return Show("missing value for -cam");
             O().cameraDevice[0] = AtoI(*value);
             return true;
         }},
        {"-auxcam",
         [](ZumiParser& p) {
             const auto slot = Arg(p);
             if (!slot) return Show("missing two values for -auxcam");
             const auto device = Arg(p);
             if (!device) return Show("missing one value for -auxcam");
             const int n = AtoI(*slot);
             if (n >= 1 && n <= 15) O().cameraDevice[n] = AtoI(*device);
             return true;
         }},
        {"-no_gui", [](ZumiParser&) { return O().noGui = true; }},
        {"-restart_after_crash",
         [](ZumiParser& p) {
             const auto user = Arg(p);
             if (!user) return Show("missing username for -restart_after_crash");
             const auto token = Arg(p);
             if (!token) return Show("missing authentication token for -restart_after_crash");
             const auto series = Arg(p);
             if (!series) return Show("missing authentication series for -restart_after_crash");
             O().restartUser = *user;
             O().restartToken = *token;
             O().restartSeries = *series;
             O().restartAfterCrash = true;
             return true;
         }},
        {"-no_launch_addressbook", [](ZumiParser&) { return O().noAddressBook = true; }},
        {"-vars_dialog", [](ZumiParser&) { return O().varsDialog = true; }},
        {"-vars", [](ZumiParser&) { return O().varsDialog = true; }},
        {"-no_autorun", Ignore},
        {"-planb_p2p", [](ZumiParser&) { O().enableP2PPlanB.Set(true, 0); return true; }},
        {"-xmpp_server", [](ZumiParser& p) { return Address(p, "xmpp_server", O().xmppServer); }},
        {"-xmpp_server_address", [](ZumiParser& p) { return Address(p, "xmpp_server_address", O().xmppServerAddress); }},
        {"-require_tls", [](ZumiParser&) { O().requireTls = true; return true; }},
        {"-no_require_tls", [](ZumiParser&) { O().requireTls = false; return true; }},
        {"-focus_user",
         [](ZumiParser& p) {
             if (const auto name = Arg(p)) SetFocusUser(*name);
             return true;
         }},
        {"-coturn_server",
         [](ZumiParser& p) {
             O().customTurn = true;
             return Address(p, "coturn", O().turnServer);
         }},
        {"-multi_login", [](ZumiParser&) { O().multiLogin = true; return true; }},
        {"-no_multi_login", [](ZumiParser&) { O().multiLogin = false; return true; }},
        {"-mock_download",
         [](ZumiParser& p) {
             if (const auto path = Arg(p)) O().mockDownload = *path;
             return true;
         }},
        {"-keepsharing", Ignore},
        {"-webapiBaseUrl",
         [](ZumiParser& p) {
             if (const auto url = Arg(p)) O().webApiBaseUrl = *url;
             return true;
         }},
        {"-no_meeting", [](ZumiParser&) { return O().noMeeting = true; }},
        {"-no_share_warnings", [](ZumiParser&) { return O().noShareWarnings = true; }},
        {"-uri",
         [](ZumiParser& p) {
             const auto uri = Arg(p);
             if (!uri) return Show("Missing URI");
             ZumiUriIntake intake;
             {
                 std::lock_guard<std::mutex> g(g_intakeLock);
                 intake = g_uriIntake;
             }
             if (intake) {
                 if (!intake(*uri)) return false;
             } else {
                 zumiLog("-uri: URI intake not in this build, URI kept for later", 2);
             }
             O().uri = *uri;
             O().uriGiven = true;
             return true;
         }},
        {"-api_server",
         [](ZumiParser& p) {
             if (const auto host = Arg(p)) O().apiServer.Set(*host, 0);
             return true;
         }},
        {"-calltester", [](ZumiParser&) { return O().callTester = true; }},
        {"-old_demo", [](ZumiParser&) { O().demo = false; return true; }},
        {"-restore_last_login", [](ZumiParser&) { return O().restoreLastLogin = true; }},
        {"-PTZ_Zoom", [](ZumiParser& p) { Sensitivity(p, "-PTZ_Zoom", O().ptzZoomSensitivity); return true; }},
        {"-PTZ_PT", [](ZumiParser& p) { Sensitivity(p, "-PTZ_PT", O().ptzPanTiltSensitivity); return true; }},
        {"-internal_survey",
         [](ZumiParser&) {
             O().disableCallSurvey.Set(false, kLevel2);
             return O().internalSurvey = true;
         }},
        {"-stability_test", [](ZumiParser&) { O().networkStabilityTest.Set(true, 0); return true; }},
        {"-log_call_metrics_to_file", [](ZumiParser&) { return O().logCallMetricsToFile = true; }},
        {"-force_octo", Ignore},
        {"-enable_octo", [](ZumiParser&) { O().enableOcto.Set(true, 0); return true; }},
        {"-force_media_server", [](ZumiParser&) { O().mediaServerUse = O().mediaServerAlways = true; return true; }},
        {"-force_region",
         [](ZumiParser& p) {
             if (const auto region = Arg(p)) O().forcedRegion.Set(*region, 0);
             return true;
         }},
        {"-allow_subtitle", [](ZumiParser&) { O().alwaysAllowToggleSubtitle.Set(true, 0); return true; }},
        {"-disable_p2p_jitsi", [](ZumiParser&) { O().disableP2PWebRTC.Set(true, 0); return true; }},
        {"-disable_p2p_webrtc", [](ZumiParser&) { O().enableP2PLegacy.Set(true, 0); return true; }},
        {"-region_url",
         [](ZumiParser& p) {
             if (const auto url = Arg(p)) O().regionUrl.Set(*url, 0);
             return true;
         }},
        {"-force_data_channel", [](ZumiParser&) { O().disableBridgeWebSocket.Set(true, kLevel2); return true; }},
        {"-only_use_media_server",
         [](ZumiParser&) { O().mediaServerAlways = O().mediaServerUse = O().mediaServerOnly = true; return true; }},
        {"-force_turn_video_bridge", [](ZumiParser&) { O().forceTURNVideoBridge.Set(true, 0); return true; }},
        {"-use_media_server",
         [](ZumiParser& p) {
             const auto mode = Arg(p);
             ZumiCommandLineOptions& o = O();
             if (mode && *mode == "never") {
                 o.mediaServerUse = false;
                 o.mediaServerNever = true;
             } else if (mode && *mode == "off") {
                 o.mediaServerUse = false;
             } else if (mode && *mode == "always") {
                 o.mediaServerAlways = o.mediaServerUse = true;
             } else if (mode && *mode == "only") {
                 o.mediaServerUse = o.mediaServerOnly = o.mediaServerAlways = true;
             } else {
                 o.mediaServerUse = true;  // "on", any other word, or none
             }
             return true;
         }},
        {"-remove_muc_sub", [](ZumiParser&) { return O().removeMucSub = true; }},
        {"-disable_muc_sub_syncing", [](ZumiParser&) { O().disableMucSubSyncing = true; return true; }},
        {"-enable_muc_sub_syncing", [](ZumiParser&) { O().disableMucSubSyncing = false; return true; }},
        {"-disable_new_room_syncing", [](ZumiParser&) { O().disableNewRoomSyncing = true; return true; }},
        {"-enable_new_room_syncing", [](ZumiParser&) { O().disableNewRoomSyncing = false; return true; }},
        {"-fix_muc_sub", [](ZumiParser&) { return O().fixMucSub = true; }},
        {"-max_messages_per_result_set",
         [](ZumiParser& p) {
             if (const auto n = Arg(p)) O().maxMessagesPerResultSet.Set(AtoI(*n), 0);
             return true;
         }},
        {"-max_result_sets_per_sync",
         [](ZumiParser& p) {
             if (const auto n = Arg(p)) O().maxResultSetsPerSync.Set(AtoI(*n), 0);
             return true;
         }},
        {"-disable_group_chat", [](ZumiParser&) { O().disableGroupChat.Set(true, 0); return true; }},
        {"-enable_video_snapshot", [](ZumiParser&) { O().disableSnapshot.Set(false, kLevel2); return true; }},
        {"-disable_virtual_background", [](ZumiParser&) { O().disableVirtualBackground.Set(true, 0); return true; }},
        {"-enable_callkit", Ignore},
        {"-simulate_receive_loss",
         [](ZumiParser& p) {
             if (const auto v = Arg(p)) O().simulateReceiveLoss = std::strtod(v->c_str(), nullptr);
             return true;
         }},
        {"-simulate_receive_bandwidth",
         [](ZumiParser& p) {
             if (const auto v = Arg(p)) O().simulateReceiveBandwidth = std::strtod(v->c_str(), nullptr);
             return true;
         }},
        {"-Embedding", Ignore},
        {"-lang",
         [](ZumiParser& p) {
             if (const auto code = Arg(p)) O().language = *code;
             return true;
         }},
    };
    return chain;
}

// Spans of the tokens as NextCommandLineToken cuts them, without its message box; used
// only to build the log line.
struct Span {
    size_t begin, end;  // the token's text with its quotes
};
std::vector<Span> Spans(const std::string& text) {
    std::vector<Span> spans;
    size_t i = 0;
    for (;;) {
        while (i < text.size() && text[i] == ' ') ++i;
        if (i >= text.size()) break;
        if (text[i] == '"') {
            const size_t close = text.find('"', i + 1);
            if (close == std::string::npos) break;
            spans.push_back({i, close + 1});
            i = close + 1;
        } else {
            size_t end = text.find(' ', i);
            if (end == std::string::npos) end = text.size();
            spans.push_back({i, end});
            i = end;
        }
    }
    return spans;
}

std::string Unquoted(const std::string& text, const Span& s) {
    std::string t = text.substr(s.begin, s.end - s.begin);
    if (!t.empty() && t.front() == '"') t = t.substr(1, t.size() - 2);
    return t;
}

// The arguments line with the sign-in password and the crash-restart token and series left out.
std::string LoggableArguments(const std::string& text) {
    const std::vector<Span> spans = Spans(text);
    std::vector<bool> hidden(spans.size(), false);
    for (size_t i = 0; i < spans.size(); ++i) {
        const std::string t = Unquoted(text, spans[i]);
        if (t == "-login") {
            if (i + 2 < spans.size()) hidden[i + 2] = true;
            i += 2;
        } else if (t == "-restart_after_crash") {
            for (size_t k = i + 2; k <= i + 3 && k < spans.size(); ++k) hidden[k] = true;
            i += 3;
        }
    }
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < spans.size(); ++i) {
        if (!hidden[i]) continue;
        out.append(text, copied, spans[i].begin - copied);
        copied = spans[i].end;
    }
    out.append(text, copied, std::string::npos);
    return out;
}

bool IsLink(const char* text) { return StartsWithNoCase(text, "zumi:"); }

// Length of the link prefix at the start of text, 0 when there is none.
size_t LinkPrefixLength(const char* text) {
    if (StartsWithNoCase(text, "zumi://")) return 7;
    if (StartsWithNoCase(text, "zumi:")) return 5;
    return 0;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string ZumiPercentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            // A NUL would cut the text short for every later reader; it stays encoded.
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

void ZumiSetUriIntake(ZumiUriIntake intake) {
    std::lock_guard<std::mutex> g(g_intakeLock);
    g_uriIntake = std::move(intake);
}

std::unique_ptr<char[]> ZumiParser::NextToken() { return NextCommandLineToken(&cursor_); }

bool ZumiParser::Parse(const std::string& commandLine) {
    cursor_ = commandLine.c_str();
    NextToken();  // the program path
    const char* rest = cursor_;

    if (const size_t prefix = LinkPrefixLength(rest)) {
        // A link is data from outside: the whole of it is the pending command text, so
        // nothing in it can pose as a switch.
        std::string body(rest + prefix);
        while (!body.empty() && body.back() == ' ') body.pop_back();
        const std::string decoded = ZumiPercentDecode(body);
        zumiLog("COMMAND LINE: " + decoded, 2);
        if (!decoded.empty()) ZumiSetPendingCommandText(decoded);
        cursor_ = nullptr;
        return true;
    }

    const std::string arguments(rest);
    zumiLog("COMMAND LINE: " + LoggableArguments(arguments), 2);
    cursor_ = arguments.c_str();
    bool ok = true;
    while (ok) {
        auto token = NextToken();
        if (!token) break;
        ok = readToken(token.get());
    }
    cursor_ = nullptr;
    return ok;
}

bool ZumiParser::readToken(const char* token) {
    const auto& table = HandlerTable();
    if (auto it = table.find(token); it != table.end()) return it->second(*this);
    for (const auto& [name, handler] : SwitchChain())
        if (std::strcmp(name, token) == 0) return handler(*this);
    if (token[0] == '-') return Show(Cut512((ZumiFormat("unrecognized parameter %s") % token).str()));
    // A quoted link among the arguments is data as well; only its own text is decoded.
    ZumiSetPendingCommandText(IsLink(token) ? ZumiPercentDecode(token) : std::string(token));
    return true;
}

ZumiDebugSwitches ZumiReadDebugSwitches(const std::string& commandLine) {
    // How many arguments each switch takes, so that an argument is never read as a switch.
    static const std::map<std::string, int> kArity = {
        {"-login", 2}, {"-restart_after_crash", 3}, {"-auxres", 2}, {"-auxcam", 2},
        {"-virtual_background_threshold", 1}, {"-show_camera_device_lost_warning", 1},
        {"-show_camera_network_lost_warning", 1}, {"-show_take_remote_control_confirmation", 1},
        {"-show_disallow_remote_control_confirmation", 1}, {"-shm_buffers", 1}, {"-test_upgrade_ver", 1},
        {"-file", 1}, {"-res", 1}, {"-fps", 1}, {"-vq", 1}, {"-video_codec", 1}, {"-url_help", 1}, {"-cam", 1},
        {"-xmpp_server", 1}, {"-xmpp_server_address", 1}, {"-focus_user", 1}, {"-coturn_server", 1},
        {"-mock_download", 1}, {"-webapiBaseUrl", 1}, {"-uri", 1}, {"-api_server", 1}, {"-PTZ_Zoom", 1},
        {"-PTZ_PT", 1}, {"-force_region", 1}, {"-region_url", 1}, {"-use_media_server", 1},
        {"-max_messages_per_result_set", 1}, {"-max_result_sets_per_sync", 1}, {"-simulate_receive_loss", 1},
        {"-simulate_receive_bandwidth", 1}, {"-lang", 1}};
    ZumiDebugSwitches result;
    const std::vector<Span> spans = Spans(commandLine);
    // A link after the program path carries no switches.
    if (spans.size() < 2 || LinkPrefixLength(commandLine.c_str() + spans[1].begin)) return result;
    for (size_t i = 1; i < spans.size(); ++i) {
        const std::string t = Unquoted(commandLine, spans[i]);
        if (t == "-debug_file") {
            if (i + 1 < spans.size()) result.debugFile = Unquoted(commandLine, spans[i + 1]);
            ++i;
        } else if (t == "-debug_outstring") {
            result.debugOutString = true;
        } else if (auto it = kArity.find(t); it != kArity.end()) {
            i += static_cast<size_t>(it->second);
        }
    }
    return result;
}
