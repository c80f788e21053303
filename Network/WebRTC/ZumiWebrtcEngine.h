#pragma once
// The one WebRTC engine of the process: its threads, task-queue factory and peer-connection
// factory, made once when the first network object is built and taken down at shutdown.
// The audio devices, audio processing and the alert voice engine come with the audio engine;
// until then those handles do not exist here.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Network/WebRTC/ZumiTaskQueue.h"
#include "Platform/WebRTC/Logging.h"
#include "Platform/WebRTC/PeerConnection.h"
#include "Platform/WebRTC/Thread.h"

// What start-up hands in from the command line.
struct ZumiWebrtcStartupOptions {
    std::optional<double> simulateReceiveLoss;       // fraction, "-simulate_receive_loss"
    std::optional<double> simulateReceiveBandwidth;  // kbps, "-simulate_receive_bandwidth"
    bool sdpVerbose = false;                         // "-sdp_verbose"
};

// The media stack's error messages into the program log.
class WebRTCLogSink : public zrtc::LogSink {
public:
    void OnLogMessage(const std::string& message, zrtc::LoggingSeverity severity) override;
    void OnLogMessage(const std::string& message) override;
};

extern std::unique_ptr<zrtc::Thread> g_webrtcSignalingThread;
extern std::unique_ptr<zrtc::Thread> g_webrtcWorkerThread;
extern std::unique_ptr<zrtc::Thread> g_webrtcNetworkThread;
extern ZumiTaskQueueFactory* g_taskQueueFactory;
extern zrtc::scoped_refptr<zrtc::PeerConnectionFactoryInterface> g_peerConnectionFactory;
extern WebRTCLogSink g_webrtcLogSink;
// The simulated receive network asked for on the command line (applied on the receive path).
extern std::optional<double> g_simulatedReceiveLoss;
extern std::optional<double> g_simulatedReceiveBandwidth;

void SetWebrtcStartupOptions(const ZumiWebrtcStartupOptions& options);
// The field-trial text, in its fixed order, with the simulated receive network entry.
std::string BuildWebrtcFieldTrials(const ZumiWebrtcStartupOptions& options);
// Once; later calls return at once.
void InitWebrtc();
// At shutdown, after every peer connection is gone. The network thread stays.
void CleanupWebrtc();
// Registers InitWebrtc and CleanupWebrtc with the network; options are read when the engine starts.
void RegisterWebrtcEngine(std::function<ZumiWebrtcStartupOptions()> options);
