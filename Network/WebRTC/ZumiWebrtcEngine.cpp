/*
 * Starts and stops the WebRTC engine, whose parts sit in process-wide globals.
 * RegisterWebrtcEngine gives the network two hooks; the init hook reads the options and runs
 * InitWebrtc, which makes the threads first, then the audio objects on the worker thread, and last
 * the peer connection factory that uses them. The signaling thread pointer doubles as the running
 * flag that InitWebrtc and CleanupWebrtc test. Cleanup keeps the network thread, the queue factory
 * object and the main mixer and processing, and a later start uses them again.
 */
#include "Network/WebRTC/ZumiWebrtcEngine.h"

#include "Network/WebRTC/ZumiSdpConversions.h"
#include "Network/WebRTC/ZumiWebrtcEngineHooks.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiSystem.h"

std::unique_ptr<zrtc::Thread> g_webrtcSignalingThread;
std::unique_ptr<zrtc::Thread> g_webrtcWorkerThread;
std::unique_ptr<zrtc::Thread> g_webrtcNetworkThread;
// Borrowed from g_webrtcEngineQueueFactoryOwner; null before the first start and after cleanup,
// though the object itself lives on.
ZumiTaskQueueFactory* g_taskQueueFactory = nullptr;
zrtc::scoped_refptr<zrtc::PeerConnectionFactoryInterface> g_peerConnectionFactory;
WebRTCLogSink g_webrtcLogSink;
zrtc::scoped_refptr<zrtc::AudioDeviceModule> g_audioDeviceModule;
zrtc::scoped_refptr<zrtc::AudioProcessing> g_audioProcessing;
zrtc::scoped_refptr<zrtc::AudioMixer> g_audioMixer;
zrtc::scoped_refptr<zrtc::AudioDeviceModule> g_alertAudioDeviceModule;
zrtc::scoped_refptr<zrtc::AudioMixer> g_alertAudioMixer;
zrtc::scoped_refptr<zrtc::AudioState> g_alertAudioState;
std::optional<double> g_simulatedReceiveLoss;
std::optional<double> g_simulatedReceiveBandwidth;

namespace {
// Read once per engine start, so a change made while the engine runs waits for the next start.
ZumiWebrtcStartupOptions g_webrtcEngineOptions;
// The factory handed to the engine lives as long as the process (its queues may be in use
// until the last connection has gone).
std::unique_ptr<ZumiTaskQueueFactory> g_webrtcEngineQueueFactoryOwner;

// The thread object is returned whether or not Start succeeds; failure is the text logged when it
// doesn't.
std::unique_ptr<zrtc::Thread> WebrtcEngineThread(const char* name, bool socketServer, const char* failure) {
    auto thread = socketServer ? zrtc::Thread::CreateWithSocketServer() : zrtc::Thread::Create();
    thread->SetName(name, nullptr);
    if (!thread->Start()) zumiLog(failure, 0);
    return thread;
}
}  // namespace

// Severities other than warning and error are dropped here, while the overload without a severity
// can't filter and passes everything on at level 2.
void WebRTCLogSink::OnLogMessage(const std::string& message, zrtc::LoggingSeverity severity) {
    if (severity == zrtc::LS_WARNING || severity == zrtc::LS_ERROR) zumiLog(message, 1);
}

void WebRTCLogSink::OnLogMessage(const std::string& message) { zumiLog(message, 2); }

void SetWebrtcStartupOptions(const ZumiWebrtcStartupOptions& options) { g_webrtcEngineOptions = options; }

std::string BuildWebrtcFieldTrials(const ZumiWebrtcStartupOptions& o) {
    // Entries are name/value/ pairs run together, so each piece has to end in a slash or it would
    // merge with the next.
    std::string trials =
        "WebRTC-VP8VariableFramerateScreenshare/Enabled,min_fps:0.1,min_qp:25/"
        "WebRTC-VP9VariableFramerateScreenshare/Enabled,min_fps:0.1,min_qp:25/"
        "WebRTC-MutedStateKillSwitch/Enabled/"
        "WebRTC-Audio-TransientSuppressorVadMode/Enabled-RnnVad/"
        "WebRTC-Audio-GainController2/Enabled/"
        "WebRTC-Audio-OpusSetSignalVoiceWithDtx/Enabled/"
        "WebRTC-Audio-Red-For-Opus/Enabled-2/";
    // Loss and bandwidth share one entry, hence a case for both and one for each alone; with
    // neither set nothing is added. Loss is a fraction turned into percent: 0.25 with 300 kbps
    // gives "loss_percent:25,link_capacity_kbps:300kbps".
    if (o.simulateReceiveLoss && o.simulateReceiveBandwidth)
        trials += (ZumiFormat("WebRTC-FakeNetworkReceiveConfig/Enabled,loss_percent:%1%,link_capacity_kbps:%2%kbps/") %
                   (*o.simulateReceiveLoss * 100) % *o.simulateReceiveBandwidth)
                      .str();
    else if (o.simulateReceiveBandwidth)
        trials += (ZumiFormat("WebRTC-FakeNetworkReceiveConfig/Enabled,link_capacity_kbps:%1%kbps/") %
                   *o.simulateReceiveBandwidth)
                      .str();
    else if (o.simulateReceiveLoss)
        trials += (ZumiFormat("WebRTC-FakeNetworkReceiveConfig/Enabled,loss_percent:%1%/") % (*o.simulateReceiveLoss * 100))
                      .str();
    trials +=
        "WebRTC-Audio-OpusAvoidNoisePumpingDuringDtx/Enabled/"
        "WebRTC-Bwe-LossBasedBweV2/Enabled:true,InstantUpperBoundBwBalance:100kbps,InherentLossUpperBoundBwBalance:"
        "10kbps,InherentLossUpperBoundOffset:0.2,LossThresholdOfHighBandwidthPreference:0.3,UseByteLossRate:true,"
        "ObservationWindowSize:15,BwRampupUpperBoundFactor:1.5,BwRampupUpperBoundInHoldFactor:1.2,"
        "BwRampupUpperBoundHoldThreshold:1.3,BoundBestCandidate:true,UseInStartPhase:true,"
        "LowerBoundByAckedRateFactor:1.0,HoldDurationFactor:2.0,PaddingDuration:2000ms,PaceAtLossBasedEstimate:true,"
        "AckedRateCandidate:false/"
        "WebRTC-Bwe-ReceiverLimitCapsOnly/Enabled/"
        "WebRTC-Video-EnableRetransmitAllLayers/Enabled/"
        "WebRTC-Pacer-FastRetransmissions/Enabled/"
        "WebRTC-Pacer-KeyframeFlushing/Enabled/"
        "WebRTC-Pacer-DrainQueue/Enabled/"
        "WebRTC-Video-Pacing/max_delay:500ms/";
    return trials;
}

void InitWebrtc() {
    if (g_webrtcSignalingThread) return;
    // The layer's notices go through the platform log: into the program log from here on.
    InstallPlatformLogHook();
    // The sink goes in before threads and devices are made, so that errors from their creation can
    // reach the program log.
    zrtc::LogMessage::AddLogToStream(&g_webrtcLogSink, zrtc::LS_ERROR);
    zrtc::LogMessage::LogToDebug(zrtc::LS_NONE);
    const ZumiWebrtcStartupOptions options = g_webrtcEngineOptions;
    const std::string trials = BuildWebrtcFieldTrials(options);
    SetSdpVerbose(options.sdpVerbose);
    // The media stack here has no field trials: the receive simulation is applied on the
    // receive path itself; the others have no equivalent.
    g_simulatedReceiveLoss = options.simulateReceiveLoss;
    g_simulatedReceiveBandwidth = options.simulateReceiveBandwidth;
    zrtc::SetReceiveNetworkSimulation(options.simulateReceiveLoss, options.simulateReceiveBandwidth);
    // The trial text ends its way in this notice; it isn't passed to the peer connection factory.
    zrtc::NoticeOnce(2, "field-trials", "field trials without an equivalent in this media stack: " + trials);
    zrtc::NoticeOnce(2, "g722-ilbc", "G722 and iLBC have no encoder here and are not offered");

    g_webrtcSignalingThread =
        WebrtcEngineThread("Webrtc signaling thread", false, "Failed to start webrtc signaling thread.");
    g_webrtcWorkerThread = WebrtcEngineThread("Webrtc worker thread", true, "Failed to start webrtc worker thread.");
    // Only this thread is tested for null, because it outlives CleanupWebrtc and is still running
    // at a restart.
    if (!g_webrtcNetworkThread)
        g_webrtcNetworkThread =
            WebrtcEngineThread("Webrtc network thread", true, "Failed to start webrtc network thread.");

    if (!g_webrtcEngineQueueFactoryOwner) g_webrtcEngineQueueFactoryOwner = std::make_unique<ZumiTaskQueueFactory>();
    g_taskQueueFactory = g_webrtcEngineQueueFactoryOwner.get();
    // The audio step runs on the worker thread, where the audio service later drives the devices.
    g_webrtcWorkerThread->BlockingCall([] {
        if (!g_audioDeviceModule) g_audioDeviceModule = zrtc::CreatePulseAudioDeviceModule();
        if (!g_alertAudioDeviceModule) {
            g_alertAudioDeviceModule = zrtc::CreatePulseAudioDeviceModule(true);
            g_alertAudioMixer = zrtc::AudioMixerImpl::Create();
            // Alerts and files play as they are: no processing on this engine.
            zrtc::AudioState::Config alert;
            alert.audio_mixer = g_alertAudioMixer;
            alert.audio_processing = zrtc::AudioProcessing::Create();
            g_alertAudioState = zrtc::AudioState::Create(alert);
            // Only the alert module is initialised and tied to its transport here; the main module
            // is handed to the factory as created.
            g_alertAudioDeviceModule->Init();
            g_alertAudioDeviceModule->RegisterAudioCallback(g_alertAudioState->audio_transport());
        }
        if (!g_audioProcessing) g_audioProcessing = zrtc::AudioProcessing::Create();
        if (!g_audioMixer) g_audioMixer = zrtc::AudioMixerImpl::Create();
    });

    // Unlike the alert state, the voice state gets no global of its own and goes straight to the
    // factory.
    zrtc::AudioState::Config voice;
    voice.audio_mixer = g_audioMixer;
    voice.audio_processing = g_audioProcessing;
    g_peerConnectionFactory = zrtc::CreatePeerConnectionFactory(g_webrtcNetworkThread.get(), g_webrtcWorkerThread.get(),
                                                                g_webrtcSignalingThread.get(),
                                                                zrtc::AudioState::Create(voice), g_audioDeviceModule);
    // After a failure the threads and device modules stay up and the running flag is set, so
    // another InitWebrtc does nothing until CleanupWebrtc has run.
    if (!g_peerConnectionFactory)
        zumiLog("Failed to create peer connection factory", 0);
    else
        zumiLog("InitWebrtc: WebRTC engine started (GStreamer webrtcbin)", 2);
}

// The order matters: the factory was built on the threads and devices, so it goes first; the
// devices follow while the worker thread can still run their shutdown; the threads are stopped
// last.
void CleanupWebrtc() {
    if (!g_webrtcSignalingThread) return;
    zumiLog("Cleaning up webrtc audio module and threads", 2);
    g_peerConnectionFactory = nullptr;
    g_webrtcWorkerThread->BlockingCall([] {
        if (g_audioDeviceModule) g_audioDeviceModule->Terminate();
        g_audioDeviceModule = nullptr;
    });
    g_webrtcWorkerThread->BlockingCall([] {
        if (g_alertAudioDeviceModule) {
            g_alertAudioDeviceModule->Terminate();
            // The callback was taken from g_alertAudioState, so it is unregistered before that
            // state is released below.
            g_alertAudioDeviceModule->RegisterAudioCallback(nullptr);
        }
        g_alertAudioDeviceModule = nullptr;
        g_alertAudioMixer = nullptr;
        g_alertAudioState = nullptr;
    });
    g_webrtcSignalingThread->Stop();
    // Clearing this pointer marks the engine as stopped: a second cleanup returns at once and
    // InitWebrtc may start again.
    g_webrtcSignalingThread.reset();
    g_webrtcWorkerThread->Stop();
    g_webrtcWorkerThread.reset();
    // Just the borrowed pointer is cleared; the next start hands out the same factory object.
    g_taskQueueFactory = nullptr;
    zumiLog("Finish cleaning up webrtc audio module and threads", 2);
}

// An empty options function is allowed: the values last given to SetWebrtcStartupOptions, or the
// defaults, then apply. The init hook keeps its own copy of the function, so it must stay callable
// after this returns.
void RegisterWebrtcEngine(std::function<ZumiWebrtcStartupOptions()> options) {
    ZumiWebrtcEngineHooks hooks;
    hooks.init = [options] {
        if (options) SetWebrtcStartupOptions(options());
        InitWebrtc();
    };
    hooks.cleanup = CleanupWebrtc;
    ZumiWebrtcEngineHooks::Set(std::move(hooks));
}
