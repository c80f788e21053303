/*
 * Turns the program's arguments into settings, options and pending command text. Parse takes a
 * leading link, with whatever follows it, as text; otherwise it walks the tokens, and readToken
 * finds each one's handler in a map or, failing that, in an ordered list. A handler pulls its own
 * arguments from the same cursor through NextToken, and its false ends the walk and becomes
 * Parse's result. Arity states the argument counts a second time for the walks that run no
 * handler: the log line, the sign-in filter and the debug scan. A switch that gains an argument
 * must be changed in both places.
 */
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

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/UID/zumiEquipmentResource.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Debug/zumiWatchdog.h"
#include "Tools/Text/Utf.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// Start-up errors stand over every window, with OK alone (the program's flag word).
constexpr unsigned kBoxSystemModal = zplat::kBoxSystemModal;
constexpr char kStatusCaption[] = "Zumi status";
constexpr int kLevel2 = ZumiRuntimeSettings::kLevelCommandLine;

// Guards g_uriIntake, which ZumiSetUriIntake replaces and the -uri handler copies.
std::mutex g_intakeLock;
ZumiUriIntake g_uriIntake;

using Handler = bool (*)(ZumiParser&);

ZumiCommandLineOptions& O() { return ZumiCommandLine(); }
ZumiRuntimeSettings& RS() { return ZumiRuntimeSettings::Instance(); }

// Returns false so that a handler can report an error and end the parse in one statement. Callers
// that want start-up to go on ignore the result and return true themselves.
bool Show(const std::string& text, const char* caption = kStatusCaption) {
    zplat::MessageBox(kBoxSystemModal, text, caption);
    return false;
}

// Short diagnostics are cut like the 512-byte buffers they were sized for, never inside a
// letter: a host name given in a non-Latin script would end the text in a broken character.
std::string Cut512(std::string text) {
    // 511 bytes of text plus the closing zero make up the 512.
    Utf8CutAtCharacter(text, 511);
    return text;
}

// Takes the next token whatever it looks like, so a value may begin with a dash, as in "-auxcam 2
// -1". It gives nothing when the arguments have run out.
std::optional<std::string> Arg(ZumiParser& p) { return p.NextToken(); }

bool EqualsNoCase(const std::string& a, const char* b) {
    const size_t n = std::strlen(b);
    // Comparing lengths first keeps a mere beginning from matching: "hd" does not equal "hdx". It
    // also keeps the loop inside both strings.
    if (a.size() != n) return false;
    // The bytes go to tolower as unsigned char, because a negative char, as found in UTF-8 text,
    // would be undefined behaviour there.
    for (size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Only the text is lowered, so the prefix must be given in lower case. A text shorter than the
// prefix stops the loop at its closing zero, which matches no prefix character.
bool StartsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; ++text, ++prefix)
        if (std::tolower(static_cast<unsigned char>(*text)) != static_cast<unsigned char>(*prefix)) return false;
    return true;
}

// A whole-token number; text and partly numeric tokens give none.
std::optional<double> Number(const std::optional<std::string>& text) {
    // Empty text must be refused here: strtod would stop at its closing zero, and the test below
    // would take it for a complete number of value 0.
    if (!text || text->empty()) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text->c_str(), &end);
    // Three cases are refused: characters left over ("12abc" stops at the a), a value out of
    // double's range, and "nan" or "inf", which strtod itself accepts.
    if (*end != '\0' || errno == ERANGE || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Reads the number at the start of the text and ignores the rest: "12abc" gives 12 and "abc" gives
// 0. Values beyond int are held at its limits instead of wrapping, so 3000000000 gives 2147483647
// and still fails a caller's upper range check.
int AtoI(const std::string& text) {
    const long v = std::strtol(text.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int>(v);
}

using AutoSetupSetter = void (ZumiRuntimeSettings::*)(const bool&, int);

// The level-aware write of an auto-setup setting: the command line's value outlives resets.
bool Level2(AutoSetupSetter setter, bool value) {
    (RS().*setter)(value, kLevel2);
    return true;
}

// Returns true whatever value is stored. A handler that returned the assignment itself would end
// the parse when it switches something off.
bool Flag(ZumiRuntimeSettings::Flag& flag, bool value) {
    flag = value;
    return true;
}

// A missing or unknown word shows a box and leaves the setting as it was, but the parse goes on.
// The word has been consumed by then, so "yes" is not read again as command text.
bool TrueFalse(ZumiParser& p, const char* name, AutoSetupSetter setter) {
    const auto value = Arg(p);
    if (value && EqualsNoCase(*value, "true")) {
        Level2(setter, true);
    } else if (value && EqualsNoCase(*value, "false")) {
        Level2(setter, false);
    } else {
        Show(std::string("missing true / false after ") + name, "Command line");
    }
    return true;
}

// Reads one resolution word and stores its level, 0 to 4, for a camera. The slot is not checked
// here: -res passes 0, and -auxres passes 0 to 15 after checking its camera number.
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

// Reads "host" or "host:port", with port 6000 when none is given. The target is written after
// every check has passed, so a refused address leaves an earlier one in place.
bool Address(ZumiParser& p, const char* label, std::optional<ZumiHostPort>& target) {
    const auto value = Arg(p);
    if (!value) return Show(Cut512((ZumiFormat("missing %s address") % label).str()));
    std::string host = *value;
    int port = 6000;
    const size_t colon = host.find(':');
    if (colon != std::string::npos) {
        // Split at the first colon: "host:5222" gives port 5222, and the resize then cuts the text
        // to "host". The port has to be read before the cut.
        port = AtoI(host.substr(colon + 1));
        host.resize(colon);
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The lookup only proves that the name resolves; its result is released and the name itself is
    // stored. It can block the parse while the resolver waits. An empty host is refused first,
    // because getaddrinfo needs a host or a service name.
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found)
        return Show(Cut512((ZumiFormat("unable to resolve %s address: %s") % label % host).str()));
    ::freeaddrinfo(found);
    // Relies on AtoI holding large numbers at the int limit: 99999999999 arrives as 2147483647 and
    // is refused. The range also makes the later cast to 16 bits exact.
    if (port < 0 || port >= 65536) return Show(Cut512((ZumiFormat("invalid %s port number %d") % label % port).str()));
    if (!target) target.emplace();
    target->host = host;
    target->port = static_cast<uint16_t>(port);
    return true;
}

// Float switches never fail the parse; a missing or non-numeric value is only logged.
void Sensitivity(ZumiParser& p, const char* name, ZumiRuntimeSettings::Real& target) {
    // The argument is consumed even when it is no number, and the target then keeps its value.
    const auto value = Number(Arg(p));
    if (!value) {
        zumiLog(std::string("Invalid Command line arg after ") + name, 1);
        return;
    }
    // Zero is replaced by 1.0 and not stored, since a sensitivity of zero would cancel the
    // movement it scales. Negative values pass and are stored as given.
    if (*value == 0.0) {
        zumiLog(std::string("Invalid Command line arg after ") + name + " -- interpreted as 0.0 -- IGNORE and use 1.0!", 1);
        target = 1.0f;
        return;
    }
    target = static_cast<float>(*value);
    zumiLog((ZumiFormat(std::string(name) + " sensitivity = %1%") % target.load()).str(), 2);
}

// Returns true after the box, so the refused switch is skipped and the rest of the command line is
// still read.
bool DebugOnly(const char* name) {
    zplat::MessageBox(kBoxSystemModal,
                      std::string("The command line parameter '") + name +
                          "' is not allowed unless the application is running in debug mode\n"
                          "The application will start without this setting.",
                      "Zumi command line parser");
    return true;
}

bool Ignore(ZumiParser&) { return true; }

// "-restart_after_crash" and the restart file give the crash-restart sign-in the same way.
bool CrashRestart(const std::string& user, const std::string& token, const std::string& series) {
    RS().SetCrashRestart(user, token, series);
    return true;
}

bool Slot(size_t slot, int camera) {
    std::lock_guard<std::mutex> g(RS().listsLock);
    // A slot beyond the list is dropped without a message, and the parse goes on. The lock covers
    // both the size check and the write.
    if (slot < RS().cameraSlots.size()) RS().cameraSlots[slot] = camera;
    return true;
}

// The media-server flags: use, always and only are runtime settings, never is an option.
void MediaServer(bool use, bool always, bool only) {
    ZumiRuntimeSettings& rs = RS();
    // The first setting follows the last switch given, while the two below can be raised here but
    // not lowered. "-use_media_server always" followed by "-use_media_server off" leaves
    // useMediaRelay false and mediaServerForced true.
    rs.useMediaRelay = use;
    if (always) rs.mediaServerForced = true;
    if (only) rs.onlyUseMediaServer = true;
}

const std::map<std::string, Handler>& HandlerTable() {
    // Names are matched exactly, including case. Handlers are lambdas without captures, because
    // only those convert to the plain function pointer; whatever they need comes from the parser
    // argument or the process-wide settings. The empty name makes an empty argument count as
    // nothing instead of as command text.
    static const std::map<std::string, Handler> table = {
        {"", Ignore},
        {"-sdp_verbose", [](ZumiParser&) { return O().sdpVerbose = true; }},
        {"-watermark", [](ZumiParser&) { return O().watermark = true; }},
        {"-login",
         [](ZumiParser& p) {
             // Both values are read before either is stored, so a missing password leaves the user
             // name setting untouched.
             const auto user = Arg(p);
             if (!user) return Show("missing username");
             const auto password = Arg(p);
             if (!password) return Show("missing password");
             // The sign-in reads these two; the password stays in memory only.
             RS().userName = *user;
             RS().SetWebApiPassword(*password);
             return true;
         }},
        {"-resume_streams", [](ZumiParser&) { return Flag(RS().disableStreamResumption, false); }},
        {"-disable_resume_streams", [](ZumiParser&) { return Flag(RS().disableStreamResumption, true); }},
        {"-virtual_background_threshold",
         [](ZumiParser& p) {
             const auto value = Number(Arg(p));
             if (!value) {
                 zumiLog("Invalid Command line arg after -virtual_background_threshold", 1);
                 return true;
             }
             float threshold = static_cast<float>(*value);
             // A value outside 0 to 1 falls back to 0 and not to the nearest limit: 1.5 becomes
             // 0.0, not 1.0.
             if (threshold < 0.0f || threshold > 1.0f) threshold = 0.0f;
             O().virtualBackgroundThreshold = threshold;
             zumiLog((ZumiFormat("-virtual_background_threshold set threshold = %1%") % threshold).str(), 2);
             return true;
         }},
        {"-show-screenshare-settings",
         [](ZumiParser&) { return Level2(&ZumiRuntimeSettings::SetShowScreenShareSettings, true); }},
        {"-allow-local-transcribing", [](ZumiParser&) { return Flag(RS().allowLocalTranscribing, true); }},
        {"-rtcstats_verbose", [](ZumiParser&) { return Flag(RS().rtcstatsVerbose, true); }},
        {"-ssrc_rewriting", [](ZumiParser&) { return Flag(RS().enableSsrcRewriting, true); }},
        {"-auto_use_all_cameras", [](ZumiParser&) { return Flag(RS().autoUseAllCameras, true); }},
        {"-join_meeting_with_video_muted", [](ZumiParser&) { return Flag(RS().joinMeetingWithVideoMuted, true); }},
        {"-one_click_mute_all_videos", [](ZumiParser&) { return Flag(RS().oneClickMuteAll, true); }},
        {"-allow_appshare_overlay_capture",
         [](ZumiParser&) { return Level2(&ZumiRuntimeSettings::SetAllowAppshareOverlayCapture, true); }},
        {"-disable_auto_idle_status", [](ZumiParser&) { return Level2(&ZumiRuntimeSettings::SetAutoIdleStatus, false); }},
        {"-show_camera_device_lost_warning",
         [](ZumiParser& p) {
             return TrueFalse(p, "-show_camera_device_lost_warning",
                              &ZumiRuntimeSettings::SetShowCameraDeviceLostWarningModal);
         }},
        {"-show_camera_network_lost_warning",
         [](ZumiParser& p) {
             return TrueFalse(p, "-show_camera_network_lost_warning",
                              &ZumiRuntimeSettings::SetShowCameraNetworkLostWarningModal);
         }},
        {"-show_take_remote_control_confirmation",
         [](ZumiParser& p) {
             return TrueFalse(p, "-show_take_remote_control_confirmation",
                              &ZumiRuntimeSettings::SetShowTakeRemoteControlConfirmation);
         }},
        {"-show_disallow_remote_control_confirmation",
         [](ZumiParser& p) {
             return TrueFalse(p, "-show_disallow_remote_control_confirmation",
                              &ZumiRuntimeSettings::SetShowDisallowRemoteControlConfirmation);
         }},
        {"-no_dump_delete", [](ZumiParser&) { return O().noDumpDelete = true; }},
        {"-fullDump", [](ZumiParser&) { return O().fullDump = true; }},
        {"-ptz_inverted", [](ZumiParser&) { return Flag(RS().ptzInverted, true); }},
        {"-flip_camera", [](ZumiParser&) { return Flag(RS().flipCamera, true); }},
    };
    return table;
}

const std::vector<std::pair<const char*, Handler>>& SwitchChain() {
    // Compared from front to back by the whole name, so "-force_turn" does not catch
    // "-force_turn_video_bridge", and the order matters only if a name is listed twice. A handler
    // may return its assignment when it stores true; one that stores false needs Flag, Level2 or a
    // separate return.
    static const std::vector<std::pair<const char*, Handler>> chain = {
        {"-video_to_shm", [](ZumiParser&) { return Flag(RS().videoToShm, true); }},
        {"-shm_buffers",
         [](ZumiParser& p) {
             const auto value = Arg(p);
             if (!value) return Show("missing shm_buffers parameter");
             const int n = AtoI(*value);
             // Text reads as 0 in AtoI, so it is refused by the same range check as a real 0.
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
        {"-no_echo_demo", [](ZumiParser&) { return Flag(RS().enableEchoDemo, false); }},
        {"-fixed_resource", [](ZumiParser&) { return Flag(RS().fixedResource, true); }},
        {"-tcp_api", [](ZumiParser&) { return Flag(RS().enableTcpApi, true); }},
        {"-bridge_channel_verbose", [](ZumiParser&) { return Level2(&ZumiRuntimeSettings::SetBridgeChannelVerbose, true); }},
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
        {"-test_version", [](ZumiParser&) { return Flag(RS().testUpdateVersion, true); }},
        {"-test_update_version", [](ZumiParser&) { return Flag(RS().testUpdateVersion, false); }},
        {"-no_update", [](ZumiParser&) { return O().noUpdate = true; }},
        {"-windowDC", [](ZumiParser&) { return O().windowDC = true; }},
        {"-no_CAPTUREBLT", [](ZumiParser&) { O().captureBlt = false; return true; }},
        {"-yes_CAPTUREBLT", [](ZumiParser&) { O().captureBlt = true; return true; }},
        {"-test_upgrade_ver",
         [](ZumiParser& p) {
             const auto value = Arg(p);
             const auto n = Number(value);
             // All limits are tested before the cast, because converting a double that does not
             // fit into 16 bits is undefined behaviour. 3.0 is accepted as 3, while 3.5 and 70000
             // are logged and skipped without ending the parse.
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
             // Takes effect from this token on; Parse has already logged the command line under
             // the earlier verbosity.
             zumiLogSetVerbosity(4);
             return true;
         }},
        {"-quiet_start",
         [](ZumiParser&) {
             // Decided when the switch is met, so a crash restart suppresses it only if
             // restartAfterCrash is already set at that point.
             if (!RS().restartAfterCrash) RS().quietStart = true;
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
             // A number outside the range ends the parse, whereas a switch with nothing after it
             // was let through above.
             if (n < 1 || n > 16) return Show("cam id for -auxres must be between 1 and 16");
             // "-auxres 3 hd" stores level 3 in slot 2. The result is ignored, so an unknown
             // resolution shows its box but start-up goes on.
             Resolution(p, n - 1);  // camera number 1 is the main camera's slot
             return true;
         }},
        {"-fps",
         [](ZumiParser& p) {
             const auto value = Number(Arg(p));
             // A zero or negative rate would give an infinite or negative frame interval.
             if (!value || *value <= 0.0) return Show("missing frame per second");
             // Frames per second become milliseconds per frame: 25 gives 40.0.
             O().frameIntervalMs = 1000.0 / *value;
             return true;
         }},
        {"-vq",
         [](ZumiParser& p) {
             const auto value = Arg(p);
             if (!value) return Show("missing codec argument");
             // Held to 0 to 14 instead of refused: 20 becomes 14, -3 becomes 0, and text, which
             // AtoI reads as 0, gives 0.
             O().videoQuality = std::max(0, std::min(14, AtoI(*value)));
             return true;
         }},
        {"-video_codec",
         [](ZumiParser& p) {
             const auto value = Arg(p);
             if (!value) return Show("missing argument for -video_codec");
             if (!EqualsNoCase(*value, "vp8"))
                 return Show("The specified video codec is not a recognized value\nAccepted values are: vp8");
             // Stored in lower case however it was typed, so later readers can compare it exactly.
             O().videoCodec = "vp8";
             return true;
         }},
        {"-auto_accept", [](ZumiParser&) { return O().autoAccept = true; }},
        {"-appshare_autostart", [](ZumiParser&) { return DebugOnly("-appshare_autostart"); }},
        {"-eviCamera", Ignore},
        {"-flipCamera", Ignore},
        {"-api_call_control", [](ZumiParser&) { return O().apiCallControl = true; }},
        {"-api_login", [](ZumiParser&) { return Flag(RS().apiLogin, true); }},
        {"-api_bind_all", [](ZumiParser&) { return DebugOnly("-api_bind_all"); }},
        {"-web_login", [](ZumiParser&) { RS().apiLogin = true; return Flag(RS().webLogin, true); }},
        {"-no_firsttimeux", [](ZumiParser&) { return Flag(RS().showFirstTimeUXGuide, false); }},
        {"-url_help",
         [](ZumiParser& p) {
             const auto value = Arg(p);
             if (!value) return Show("missing url");
             std::string url = *value;
             // A longer address is shortened to at most 1023 bytes and kept, not refused.
             Utf8CutAtCharacter(url, 1023);
             O().helpUrl = std::move(url);
             return true;
         }},
        {"-cam",
         [](ZumiParser& p) {
             const auto value = Arg(p);
             if (!value) return Show("missing value for -cam");
             return Slot(0, AtoI(*value));
         }},
        {"-auxcam",
         [](ZumiParser& p) {
             const auto slot = Arg(p);
             if (!slot) return Show("missing two values for -auxcam");
             const auto device = Arg(p);
             if (!device) return Show("missing one value for -auxcam");
             const int n = AtoI(*slot);
             // A slot outside 1 to 15 is skipped without a message; slot 0 is set by -cam. Both
             // values have been consumed by now, so a skipped pair leaves no stray token behind.
             if (n >= 1 && n <= 15) Slot(static_cast<size_t>(n), AtoI(*device));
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
             // Reached only with all three values in hand, so an incomplete switch stores none of
             // them.
             return CrashRestart(*user, *token, *series);
         }},
        {"-no_launch_addressbook",
         [](ZumiParser&) {
             ZumiRuntimeSettings& rs = RS();
             rs.noLaunchAddressBook = true;
             rs.addressBookEditable = false;
             rs.callButtonVisible = false;
             rs.chatEnabled = false;
             rs.disableAccountOperations = true;
             rs.callButtonHidden = true;
             return true;
         }},
        {"-vars_dialog", [](ZumiParser&) { return O().varsDialog = true; }},
        {"-vars", [](ZumiParser&) { return O().varsDialog = true; }},
        {"-no_autorun", Ignore},
        {"-planb_p2p", [](ZumiParser&) { return Flag(RS().enableP2PPlanB, true); }},
        {"-xmpp_server", [](ZumiParser& p) { return Address(p, "xmpp_server", O().xmppServer); }},
        {"-xmpp_server_address", [](ZumiParser& p) { return Address(p, "xmpp_server_address", O().xmppServerAddress); }},
        {"-require_tls", [](ZumiParser&) { return Flag(RS().requireTls, true); }},
        {"-no_require_tls", [](ZumiParser&) { return Flag(RS().requireTls, false); }},
        {"-focus_user",
         [](ZumiParser& p) {
             // A switch at the very end without its name changes nothing and does not fail the
             // parse.
             if (const auto name = Arg(p)) SetFocusUser(*name);
             return true;
         }},
        {"-coturn_server",
         [](ZumiParser& p) {
             O().customTurn = true;
             return Address(p, "coturn", O().turnServer);
         }},
        {"-multi_login", [](ZumiParser&) { return Flag(RS().multiLogin, true); }},
        {"-no_multi_login", [](ZumiParser&) { return Flag(RS().multiLogin, false); }},
        {"-mock_download",
         [](ZumiParser& p) {
             if (const auto path = Arg(p)) O().mockDownload = *path;
             return true;
         }},
        {"-keepsharing", Ignore},
        {"-webapiBaseUrl",
         [](ZumiParser& p) {
             // Outranks the install value, which the settings load applied before parsing.
             if (const auto url = Arg(p); url && !url->empty()) RS().webApiBaseUrl = *url;
             return true;
         }},
        {"-no_meeting", [](ZumiParser&) { return O().noMeeting = true; }},
        {"-no_share_warnings", [](ZumiParser&) { return Flag(RS().noShareWarnings, true); }},
        {"-uri",
         [](ZumiParser& p) {
             const auto uri = Arg(p);
             if (!uri) return Show("Missing URI");
             ZumiUriIntake intake;
             {
                 std::lock_guard<std::mutex> g(g_intakeLock);
                 // Copied under the lock and called after its release, so an intake that calls
                 // ZumiSetUriIntake does not deadlock.
                 intake = g_uriIntake;
             }
             if (intake) {
                 // A refusal ends the whole parse before the URI is stored below.
                 if (!intake(*uri)) return false;
             } else {
                 zumiLog("-uri: URI intake not in this build, URI kept for later", 2);
             }
             O().uri = *uri;
             // Kept apart from the text, so an empty URI argument still counts as given.
             O().uriGiven = true;
             return true;
         }},
        {"-api_server",
         [](ZumiParser& p) {
             if (const auto host = Arg(p)) O().apiServer = *host;
             return true;
         }},
        {"-calltester", [](ZumiParser&) { return Flag(RS().callTester, true); }},
        {"-old_demo", [](ZumiParser&) { return Flag(RS().oldDemo, false); }},
        {"-restore_last_login", [](ZumiParser&) { return Flag(RS().restoreLastLogin, true); }},
        {"-PTZ_Zoom", [](ZumiParser& p) { Sensitivity(p, "-PTZ_Zoom", RS().ptzZoomSensitivity); return true; }},
        {"-PTZ_PT", [](ZumiParser& p) { Sensitivity(p, "-PTZ_PT", RS().ptzPanTiltSensitivity); return true; }},
        {"-internal_survey",
         [](ZumiParser&) {
             // As the server's "internalCallSurvey" set to true, at the command line's level.
             Level2(&ZumiRuntimeSettings::SetDisableCallSurvey, false);
             RS().callSurveyPeriod = 0;
             return Flag(RS().internalCallSurvey, true);
         }},
        {"-stability_test", [](ZumiParser&) { return Flag(RS().networkStabilityTest, true); }},
        {"-log_call_metrics_to_file", [](ZumiParser&) { return Flag(RS().logCallMetricsToFile, true); }},
        {"-force_octo", Ignore},
        {"-enable_octo", [](ZumiParser&) { return Flag(RS().enableOcto, true); }},
        {"-force_media_server", [](ZumiParser&) { MediaServer(true, true, false); return true; }},
        {"-force_region",
         [](ZumiParser& p) {
             if (const auto region = Arg(p)) RS().forcedRegion = *region;
             return true;
         }},
        {"-allow_subtitle", [](ZumiParser&) { return Flag(RS().alwaysAllowToggleSubtitle, true); }},
        {"-disable_p2p_jitsi", [](ZumiParser&) { return Flag(RS().disableP2PWebRTC, true); }},
        {"-disable_p2p_webrtc", [](ZumiParser&) { return Flag(RS().enableP2PLegacy, true); }},
        {"-region_url",
         [](ZumiParser& p) {
             if (const auto url = Arg(p)) RS().SetRegionUrl(url->data(), url->size());
             return true;
         }},
        {"-force_data_channel", [](ZumiParser&) { return Level2(&ZumiRuntimeSettings::SetForceUseDataChannel, true); }},
        {"-only_use_media_server", [](ZumiParser&) { MediaServer(true, true, true); return true; }},
        {"-force_turn_video_bridge", [](ZumiParser&) { return Flag(RS().forceTURNVideoBridge, true); }},
        {"-use_media_server",
         [](ZumiParser& p) {
             const auto mode = Arg(p);
             // Set whatever word follows. That word is consumed and compared by exact case, so
             // "Never" with a capital ends in the last branch and turns the media server on.
             RS().mediaServerSwitchGiven = true;
             if (mode && *mode == "never") {
                 MediaServer(false, false, false);
                 // This flag is the one difference between "never" and "off".
                 O().mediaServerNever = true;
             } else if (mode && *mode == "off") {
                 MediaServer(false, false, false);
             } else if (mode && *mode == "always") {
                 MediaServer(true, true, false);
             } else if (mode && *mode == "only") {
                 MediaServer(true, true, true);
             } else {
                 MediaServer(true, false, false);  // "on", any other word, or none
             }
             return true;
         }},
        {"-remove_muc_sub", [](ZumiParser&) { return Flag(RS().removeMucSub, true); }},
        // Fixed: the server's value no longer applies.
        {"-disable_muc_sub_syncing", [](ZumiParser&) { RS().mucSubSyncing = false; return Flag(RS().mucSubSyncingFixed, true); }},
        {"-enable_muc_sub_syncing", [](ZumiParser&) { RS().mucSubSyncing = true; return Flag(RS().mucSubSyncingFixed, true); }},
        {"-disable_new_room_syncing", [](ZumiParser&) { RS().newRoomSyncing = false; return Flag(RS().newRoomSyncingFixed, true); }},
        {"-enable_new_room_syncing", [](ZumiParser&) { RS().newRoomSyncing = true; return Flag(RS().newRoomSyncingFixed, true); }},
        {"-fix_muc_sub", [](ZumiParser&) { return Flag(RS().fixMucSub, true); }},
        {"-max_messages_per_result_set",
         [](ZumiParser& p) {
             if (const auto n = Arg(p)) RS().maxMessagesPerResultSet = AtoI(*n);
             return true;
         }},
        {"-max_result_sets_per_sync",
         [](ZumiParser& p) {
             if (const auto n = Arg(p)) RS().maxResultSetsPerSync = AtoI(*n);
             return true;
         }},
        {"-disable_group_chat", [](ZumiParser&) { return Flag(RS().disableGroupChat, true); }},
        {"-enable_video_snapshot", [](ZumiParser&) { return Level2(&ZumiRuntimeSettings::SetDisableSnapshot, false); }},
        {"-disable_virtual_background", [](ZumiParser&) { return Flag(RS().disableVirtualBackground, true); }},
        {"-enable_callkit", Ignore},
        {"-simulate_receive_loss",
         [](ZumiParser& p) {
             // "nan", "inf" or text would reach the network simulation as a rate it cannot use.
             if (const auto v = Number(Arg(p))) O().simulateReceiveLoss = *v;
             return true;
         }},
        {"-simulate_receive_bandwidth",
         [](ZumiParser& p) {
             if (const auto v = Number(Arg(p))) O().simulateReceiveBandwidth = *v;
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

// How many arguments each switch takes, so that a walk over the arguments never takes an
// argument for a switch. Switches not named take none.
int Arity(const std::string& token) {
    // Each count must equal the number of tokens the switch's handler pulls. If -lang were left
    // out, for example, its value would be looked at as a switch of its own by the walks that use
    // this table.
    static const std::map<std::string, int> kArity = {
        {"-login", 2}, {"-restart_after_crash", 3}, {"-auxres", 2}, {"-auxcam", 2}, {"-debug_file", 1},
        {"-virtual_background_threshold", 1}, {"-show_camera_device_lost_warning", 1},
        {"-show_camera_network_lost_warning", 1}, {"-show_take_remote_control_confirmation", 1},
        {"-show_disallow_remote_control_confirmation", 1}, {"-shm_buffers", 1}, {"-test_upgrade_ver", 1},
        {"-file", 1}, {"-res", 1}, {"-fps", 1}, {"-vq", 1}, {"-video_codec", 1}, {"-url_help", 1}, {"-cam", 1},
        {"-xmpp_server", 1}, {"-xmpp_server_address", 1}, {"-focus_user", 1}, {"-coturn_server", 1},
        {"-mock_download", 1}, {"-webapiBaseUrl", 1}, {"-uri", 1}, {"-api_server", 1}, {"-PTZ_Zoom", 1},
        {"-PTZ_PT", 1}, {"-force_region", 1}, {"-region_url", 1}, {"-use_media_server", 1},
        {"-max_messages_per_result_set", 1}, {"-max_result_sets_per_sync", 1}, {"-simulate_receive_loss", 1},
        {"-simulate_receive_bandwidth", 1}, {"-lang", 1}};
    const auto it = kArity.find(token);
    // Gives the full count even when the command line ends early, so callers must check the end of
    // the arguments themselves.
    return it == kArity.end() ? 0 : it->second;
}

// The arguments for the log, without the sign-in password and the crash-restart token and
// series. Quotes only mark where an argument with blanks begins and ends.
std::string LoggableArguments(const std::vector<std::string>& args) {
    std::string out;
    // Starts after the program path. For "-login", "user", "pw", "-no_gui" the first pass writes
    // the switch and the user, leaves out the password and moves on by 2, and the loop's own step
    // then reaches "-no_gui".
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& name = args[i];
        const size_t arity = static_cast<size_t>(Arity(name));
        for (size_t k = 0; k <= arity && i + k < args.size(); ++k) {
            // k counts from the switch itself: 1 is the user name in both cases, 2 is the password
            // or the token, and 3 is the series.
            if ((name == "-login" && k == 2) || (name == "-restart_after_crash" && k >= 2)) continue;
            const std::string& a = args[i + k];
            if (!out.empty()) out += ' ';
            out += a.empty() || a.find(' ') != std::string::npos ? "\"" + a + "\"" : a;
        }
        i += arity;
    }
    return out;
}

bool IsLink(const std::string& text) { return StartsWithNoCase(text.c_str(), "zumi:"); }

// Length of the link prefix at the start of text, 0 when there is none.
size_t LinkPrefixLength(const std::string& text) {
    // The longer prefix must be tested first. "zumi:" matches both forms, and taking it first
    // would leave the two slashes in the command text.
    if (StartsWithNoCase(text.c_str(), "zumi://")) return 7;
    if (StartsWithNoCase(text.c_str(), "zumi:")) return 5;
    return 0;
}

// True when the first argument is a link: then no argument is a switch.
bool StartsWithLink(const std::vector<std::string>& args) { return args.size() > 1 && LinkPrefixLength(args[1]); }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // The negative result marks a character that is no hex digit; the decoder then keeps the
    // percent sign as it stands.
    return -1;
}

}  // namespace

// Turns each %XX into one byte in a single pass, so decoded text is not decoded again: "%2541"
// gives "%41". A plus sign stays a plus sign.
std::string ZumiPercentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // Needs two characters after the percent sign. In "a%20b%" the first one becomes a blank
        // and the last is copied unchanged, giving "a b%". Bad digits, as in "%zz", are copied
        // unchanged too.
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
            // A NUL would cut the text short for every later reader; it stays encoded.
            if (hi >= 0 && lo >= 0 && (hi | lo) != 0) {
                out += static_cast<char>(hi * 16 + lo);
                // Skips the two digits; the loop's own step skips the percent sign.
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Replaces any earlier intake, and an empty function brings back the state where the URI is only
// stored. It must be set before Parse to receive a -uri from that command line.
void ZumiSetUriIntake(ZumiUriIntake intake) {
    std::lock_guard<std::mutex> g(g_intakeLock);
    g_uriIntake = std::move(intake);
}

std::optional<std::string> ZumiParser::NextToken() {
    // The pointer is set only while Parse walks the arguments, so a call at any other time gives
    // nothing.
    if (!args_ || next_ >= args_->size()) return std::nullopt;
    // Moves the cursor shared by Parse and the handlers, which is how a switch's arguments are
    // kept from being read as switches. The token is returned as a copy.
    return (*args_)[next_++];
}

bool ZumiParser::Parse(const std::vector<std::string>& args) {
    if (StartsWithLink(args)) {
        // A link is data from outside: it and whatever follows it are the pending command
        // text, so nothing in it can pose as a switch.
        std::string body = args[1].substr(LinkPrefixLength(args[1]));
        // Later arguments are joined with single blanks: "zumi:call" followed by "a" and "b" gives
        // "call a b".
        for (size_t i = 2; i < args.size(); ++i) body += ' ' + args[i];
        while (!body.empty() && body.back() == ' ') body.pop_back();
        // Decoded after the trailing blanks were cut, so a blank written as %20 at the end
        // survives.
        const std::string decoded = ZumiPercentDecode(body);
        zumiLog("COMMAND LINE: " + decoded, 2);
        if (!decoded.empty()) ZumiSetPendingCommandText(decoded);
        return true;
    }

    zumiLog("COMMAND LINE: " + LoggableArguments(args), 2);
    // Points at the caller's vector without copying it, and is cleared after the walk so that no
    // pointer outlives the call.
    args_ = &args;
    next_ = 1;  // after the program path
    bool ok = true;
    while (ok) {
        const auto token = NextToken();
        if (!token) break;
        // A false ends the walk here, but what earlier switches have already stored stays stored.
        ok = readToken(*token);
    }
    args_ = nullptr;
    return ok;
}

// Runs the handler for one token, trying the map first, so a name present in both places would use
// the map's handler. A token without a leading dash that has no handler becomes the pending
// command text. A link met here keeps its "zumi:" prefix, unlike the leading link in Parse.
bool ZumiParser::readToken(const std::string& token) {
    const auto& table = HandlerTable();
    if (auto it = table.find(token); it != table.end()) return it->second(*this);
    for (const auto& [name, handler] : SwitchChain())
        if (token == name) return handler(*this);
    // An unknown switch stops start-up instead of being skipped: how many arguments it takes is
    // not known, so what follows could not be read reliably.
    if (!token.empty() && token[0] == '-') return Show(Cut512((ZumiFormat("unrecognized parameter %s") % token).str()));
    // A link among the arguments is data as well; only its own text is decoded.
    ZumiSetPendingCommandText(IsLink(token) ? ZumiPercentDecode(token) : token);
    return true;
}

// Copies the arguments but drops the two sign-in switches together with their values. "app",
// "-login", "user", "pw", "-lang", "en" becomes "app", "-lang", "en".
std::vector<std::string> ZumiArgumentsWithoutSignIn(const std::vector<std::string>& args) {
    std::vector<std::string> out;
    // Starts at 0, so the program path is kept as the first element.
    for (size_t i = 0; i < args.size(); ++i) {
        const size_t arity = static_cast<size_t>(Arity(args[i]));
        const bool secret = args[i] == "-login" || args[i] == "-restart_after_crash";
        // The inner loop also copies the values of the other switches, so a value that happens to
        // read "-login" is not taken for the switch. The bound on i + k covers a last switch with
        // missing values.
        for (size_t k = 0; k <= arity && i + k < args.size(); ++k)
            if (!secret) out.push_back(args[i + k]);
        i += arity;
    }
    return out;
}

// Picks out the debug switches without running a handler or changing a setting. When -debug_file
// is given twice, the later name wins.
ZumiDebugSwitches ZumiReadDebugSwitches(const std::vector<std::string>& args) {
    ZumiDebugSwitches result;
    if (StartsWithLink(args)) return result;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "-debug_file") {
            if (i + 1 < args.size()) result.debugFile = args[i + 1];
            // Steps over the file name, so a name that looks like a switch is not read as one.
            ++i;
        } else if (args[i] == "-debug_outstring") {
            result.debugOutString = true;
        } else {
            // Steps over the other switches' values for the same reason: in "-focus_user
            // -debug_outstring" the second word is a name, and the debug output stays off.
            i += static_cast<size_t>(Arity(args[i]));
        }
    }
    return result;
}
