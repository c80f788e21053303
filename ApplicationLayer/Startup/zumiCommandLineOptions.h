#pragma once
// What the command-line switches asked for in this run, where no runtime setting holds it.
// A switch that has a runtime setting writes that setting (ZumiRuntimeSettings) and
// nothing here; the values below are read by the subsystems named beside them. Switches
// that touch what already runs (log, watchdog, focus user) take effect while parsing.
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

struct ZumiHostPort {
    std::string host;
    std::optional<uint16_t> port;  // kept as it was when only the host is set
};

// A switch that a later step may turn on while other threads read it (the options are
// otherwise written once, before those threads start).
struct ZumiSharedSwitch {
    ZumiSharedSwitch() = default;
    ZumiSharedSwitch(const ZumiSharedSwitch& other) : on_(other.on_.load()) {}
    ZumiSharedSwitch& operator=(const ZumiSharedSwitch& other) {
        on_ = other.on_.load();
        return *this;
    }
    bool operator=(bool on) {
        on_ = on;
        return on;
    }
    operator bool() const { return on_.load(); }

private:
    std::atomic<bool> on_{false};
};

struct ZumiCommandLineOptions {
    // "-debug_file" and "-debug_outstring" as the parser met them; the debug start-up has
    // used them already (ZumiReadDebugSwitches).
    std::string debugFile;
    bool debugOutString = false;

    bool sdpVerbose = false;
    bool watermark = false;
    std::optional<float> virtualBackgroundThreshold;
    bool noDumpDelete = false;
    bool fullDump = false;

    std::optional<int> shmBuffers;
    // Transport switches, read by the network manager when it is built.
    bool forceTurn = false;  // "-force_turn"
    bool noTurn = false;     // "-no_turn"
    bool forceHttp = false;  // "-force_http", "-force_tcp": TURN over TCP
    bool forceTls = false;   // "-force_https", "-force_tls": TURN over TLS
    bool customTurn = false;                 // "-coturn_server" was given
    std::optional<ZumiHostPort> turnServer;  // its host and port
    bool xmppBosh = false;
    bool forceServer = false;
    bool xmppVerbose = false;
    bool clinicVerbose = false;
    bool noWatchdog = false;
    bool noUpdate = false;
    bool windowDC = false;
    std::optional<bool> captureBlt;
    std::optional<uint16_t> testUpgradeVersion;
    bool debugVerbose = false;
    bool noVideo = false;
    bool noCamCtrl = false;
    std::optional<double> frameIntervalMs;
    int videoQuality = 14;  // the install-time value
    std::string videoCodec;
    bool autoAccept = false;
    bool apiCallControl = false;
    std::string helpUrl;
    std::map<int, int> cameraResolution;  // camera slot -> 0 low ... 4 full HD
    bool fullHd = false;
    bool noGui = false;
    bool varsDialog = false;
    std::optional<ZumiHostPort> xmppServer;
    std::optional<ZumiHostPort> xmppServerAddress;
    std::string mockDownload;
    // "-no_meeting"; a call-test station turns it on when its sign-in ends, too.
    ZumiSharedSwitch noMeeting;
    bool uriGiven = false;
    std::string uri;
    std::string apiServer;  // host of the web API server ("-api_server")
    // The media-server choice besides the runtime settings' use, always and only flags.
    bool mediaServerNever = false;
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
