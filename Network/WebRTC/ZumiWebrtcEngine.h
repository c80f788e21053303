#pragma once
// The one WebRTC engine of the process: its threads, task-queue factory and peer-connection
// factory, made once when the first network object is built and taken down at shutdown.
// With it come the main audio device module (the sound server's microphone and speaker),
// the capture processing settings and mixer of the voice engine, and a playout-only device
// module with its own mixer for alerts and sound files.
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
extern zrtc::scoped_refptr<zrtc::AudioDeviceModule> g_audioDeviceModule;
extern zrtc::scoped_refptr<zrtc::AudioProcessing> g_audioProcessing;
extern zrtc::scoped_refptr<zrtc::AudioMixer> g_audioMixer;
extern zrtc::scoped_refptr<zrtc::AudioDeviceModule> g_alertAudioDeviceModule;
extern zrtc::scoped_refptr<zrtc::AudioMixer> g_alertAudioMixer;
// The alert engine's voice state: its transport plays the alert mixer on the alert module.
extern zrtc::scoped_refptr<zrtc::AudioState> g_alertAudioState;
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
