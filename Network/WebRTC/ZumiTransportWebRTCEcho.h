#pragma once
// The echo media test behind the service's demo contact: the local tracks go out on one
// peer connection of this process and come back on a second one, the two joined only by
// TURN relay candidates, so what the user sees and hears has crossed the network.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Network/WebRTC/ZumiEchoStats.h"
#include "Network/ZumiTransport.h"
#include "Platform/WebRTC/PeerConnection.h"

namespace zmt::dispatch::internal {
class sequential_queue;
}

// Told about the tracks that come back; the peer is the demo contact's id.
class ZumiEchoTrackObserver {
public:
    virtual ~ZumiEchoTrackObserver() = default;
    virtual void OnAudioTrackAdded(ZumiNetUID peer, zrtc::scoped_refptr<zrtc::AudioTrackInterface> track) = 0;
    virtual void OnVideoTrackAdded(ZumiNetUID peer, zrtc::scoped_refptr<zrtc::VideoTrackInterface> track) = 0;
};

class EchoServiceObserver;
class EchoServiceStatsCollectorCallback;

class ZumiTransportWebRTCEcho : public ZumiTransport {
public:
    static constexpr int kKind = kZumiTransportWebRTCEcho;
    // The one instance of the process; it serves every echo call of the run in turn.
    static ZumiTransportWebRTCEcho& Instance();

    void Connect() override;
    void Disconnect() override;
    int Send(const uint8_t*, int, const ZumiSendDescriptor&) override { return 0; }
    std::string GetDescription() override;
    int GetKind() override { return kKind; }
    int GetBytesSent() override;
    int GetBytesReceived() override;
    int GetSendRate() override;
    int GetReceiveRate() override;
    int GetPriority() override { return 2; }

    void AddTrack(zrtc::scoped_refptr<zrtc::VideoTrackInterface> track);
    void AddTrack(zrtc::scoped_refptr<zrtc::AudioTrackInterface> track);
    void AddObserver(std::weak_ptr<ZumiEchoTrackObserver> observer);
    using ZumiTransport::AddObserver;
    bool IsConnected();
    std::string GetTurnServers();
    EchoStatsRecord Statistics();
    // Candidates on 127.0.0.1 only, for machines whose only interface is the loopback one.
    void SetLoopbackOnly(bool on);
    // Stops a running test at once and waits for it: the network's shutdown, so that no
    // pipeline outlives the media engine.
    void StopNow();

    // From the observers and statistics callbacks (signalling thread).
    void PostTask(std::function<void()> task);
    void PostTaskAfterOneSecond(std::function<void()> task);
    // Each report carries the run of the observer that made it: one of an earlier run (its
    // connections closed by a Stop, a new test started since) is dropped.
    void OnCandidate(uint64_t run, bool sender, std::string mid, int index, std::string line);
    void OnIceState(uint64_t run, zrtc::PeerConnectionInterface::IceConnectionState state);
    void OnSenderGatheringComplete(uint64_t run);
    void OnRenegotiationNeeded(uint64_t run);
    // The number of the latest Start (0 before the first); read under the lock.
    uint64_t CurrentRun();
    void OnStream(EchoServiceObserver* observer, zrtc::scoped_refptr<zrtc::MediaStreamInterface> stream);
    void OnSample(const EchoStatsSample& sample);

private:
    ZumiTransportWebRTCEcho();
    ~ZumiTransportWebRTCEcho() override;
    void Start();
    void Stop();
    void CreateOffer();
    // Puts the held local track on the sender peer connection, once per run.
    void SendLocalVideo();
    void SendLocalAudio();
    void RequestStats();
    void NotifyStatus(connection_status_enum status);

    std::recursive_mutex lock_;
    bool started_ = false;
    bool connected_ = false;
    uint64_t run_ = 0;
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> queue_;
    zrtc::scoped_refptr<zrtc::PeerConnectionInterface> sender_, receiver_;
    std::unique_ptr<EchoServiceObserver> senderObserver_, receiverObserver_;
    zrtc::scoped_refptr<EchoServiceStatsCollectorCallback> senderStats_, receiverStats_;
    zrtc::scoped_refptr<zrtc::MediaStreamInterface> localStream_;
    zrtc::scoped_refptr<zrtc::RtpSenderInterface> audioSender_, videoSender_;
    zrtc::scoped_refptr<zrtc::VideoTrackInterface> localVideo_;
    zrtc::scoped_refptr<zrtc::AudioTrackInterface> localAudio_;
    zrtc::scoped_refptr<zrtc::MediaStreamInterface> receivedStream_;
    zrtc::scoped_refptr<zrtc::VideoTrackInterface> receivedVideo_;
    zrtc::scoped_refptr<zrtc::AudioTrackInterface> receivedAudio_;
    std::string senderRelay_, receiverRelay_;
    std::string description_;
    EchoStatsRecord stats_;
    std::string turnServers_;
    bool statsPending_ = false;
    bool loopbackOnly_ = false;
    std::vector<std::weak_ptr<ZumiEchoTrackObserver>> observers_;
    struct Waiting {
        std::string mid;
        int index;
        std::string line;
    };
    std::vector<Waiting> waitingForSender_, waitingForReceiver_;
};
