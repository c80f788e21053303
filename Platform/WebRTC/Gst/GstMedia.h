#pragma once
// The media side of a peer connection over webrtcbin: per transceiver a send chain
// (appsrc → encoder → payloader → capsfilter → webrtcbin) and a receive chain
// (webrtcbin → depayloader → decoder → appsink). Internal to zumi_webrtc.
#include <gst/gst.h>
#include <gst/webrtc/webrtc.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/WebRTC/Audio.h"
#include "Platform/WebRTC/Gst/GstDtmf.h"
#include "Platform/WebRTC/Gst/GstFramePacer.h"
#include "Platform/WebRTC/Gst/GstOpusLoss.h"
#include "Platform/WebRTC/Media.h"

namespace zrtc::gstmedia {

// webrtcbin (1.22) names its transceivers' sections on its own thread while it applies a
// description, freeing each old name as it writes the new one, under no lock another thread
// can take: a name read meanwhile on the signaling thread (a statistics report, a track
// change) could be read after its free. The connection marks that time, from before it asks
// for the step until webrtcbin answers it; names are read from webrtcbin only outside it, and
// inside it a transceiver answers with the name it read last.
class GstPcSectionNames {
public:
    void Rewriting(bool on) {
        std::lock_guard g(lock_);
        rewriting_ += on ? 1 : -1;
    }
    // Runs `read` unless webrtcbin may be renaming sections now; whether it ran.
    template <class Read>
    bool ReadOutsideRewrites(Read&& read) {
        std::lock_guard g(lock_);
        if (rewriting_ > 0) return false;
        read();
        return true;
    }

private:
    std::mutex lock_;
    int rewriting_ = 0;
};

// What the transceivers need of their connection. Called with no lock of theirs held.
class TransceiverHost {
public:
    virtual ~TransceiverHost() = default;
    // Shared by the connection's transceivers (see GstPcSectionNames); none: read at once.
    virtual std::shared_ptr<GstPcSectionNames> SectionNames() { return nullptr; }
    virtual GstElement* Pipeline() = 0;
    virtual GstElement* WebRtcBin() = 0;
    virtual AudioState* Audio() = 0;
    // Direction or track changed: negotiation may be needed (any thread).
    virtual void TransceiverChanged() = 0;
    // A sender's own rate changed (any thread).
    virtual void SenderRateChanged() {}
};

// The caps of one codec we send (by encoding name, e.g. "OPUS", "PCMU"), with the
// negotiated payload type and, when known, the SSRC.
std::string CodecCaps(MediaType type, const std::string& codec, int payload, uint32_t ssrc);
// Every codec of the kind in order of preference, as transceiver codec preferences.
std::string PreferredCodecCaps(MediaType type, uint32_t ssrc = 0);
// Whether the layer encodes and decodes the codec of this encoding name.
bool IsOurCodec(MediaType type, const std::string& codec);
void SetReceiveNetworkSimulationImpl(std::optional<double> loss, std::optional<double> kbps);
// The fraction of received RTP packets the simulated wire drops now, 0 for none.
double ReceiveWireLoss();
constexpr int kVp8Payload = 96;
constexpr int kVp9Payload = 98;
// The video codecs as transceiver codec preferences, VP8 first unless asked otherwise, each
// under the number given (VP9 left out when its number is VP8's).
std::string VideoCodecPrefs(int vp8Payload, int vp9Payload = kVp9Payload, bool vp9First = false);
constexpr int kOpusPayload = 111;
constexpr int kTelephoneEventPayload = 126;
GstWebRTCRTPTransceiverDirection ToGstDirection(RtpTransceiverDirection direction);
// The encoder settings of every VP8 send chain (the bit rate comes from the sent encoding).
void SetVp8SendSettings(GstElement* encoder);
// The encoder settings of every Opus send chain.
void SetOpusSendSettings(GstElement* encoder);

// RTP counters of one SSRC as the layer saw the packets pass.
struct RtpCount {
    uint64_t packets = 0;
    uint64_t bytes = 0;
};

struct SenderStats {
    uint32_t ssrc = 0;
    RtpCount rtp;
    uint32_t framesEncoded = 0;  // video: frames handed to the encoder
    uint32_t width = 0, height = 0;
    std::optional<int> targetBitrate;
};

struct ReceiverStats {
    std::map<uint32_t, RtpCount> rtp;  // by SSRC
    uint32_t lastSsrc = 0;
    uint32_t framesDecoded = 0;
    uint32_t framesReceived = 0;  // video: frames whose last packet reached the decoder
    uint32_t framesDropped = 0;   // video: received and never decoded
    double framesPerSecond = 0;   // video: decoded in the last second
    uint32_t width = 0, height = 0;
    uint64_t samplesReceived = 0;
    // Audio, as decoded at 48 kHz: the last buffer's level (0..1), the sum of level squared
    // times duration, and the seconds decoded.
    double audioLevel = 0, totalAudioEnergy = 0, totalSamplesDuration = 0;
    // Audio: 48 kHz samples the mixer played as silence for want of decoded ones, and the
    // runs of them.
    uint64_t concealedSamples = 0, concealmentEvents = 0;
};

class GstRtpSender;
class GstRtpReceiver;

class GstRtpTransceiver final : public RtpTransceiverInterface {
public:
    GstRtpTransceiver(TransceiverHost* host, GstWebRTCRTPTransceiver* transceiver, MediaType type,
                      std::vector<std::string> streamIds);
    // A new section sending the track: the chain's pad brings webrtcbin's transceiver,
    // which then takes our codec (with the sender's SSRC) and the direction. Null when the
    // chain cannot be built.
    static scoped_refptr<GstRtpTransceiver> CreateSending(TransceiverHost* host, MediaType type,
                                                          scoped_refptr<MediaStreamTrackInterface> track,
                                                          const RtpTransceiverInit& init);

    void AddRef() const override;
    RefCountReleaseStatus Release() const override;

    MediaType media_type() const override { return type_; }
    std::optional<std::string> mid() const override;
    scoped_refptr<RtpSenderInterface> sender() const override;
    scoped_refptr<RtpReceiverInterface> receiver() const override;
    bool stopped() const override;
    bool stopping() const override { return stopped(); }
    RtpTransceiverDirection direction() const override;
    RTCError SetDirectionWithError(RtpTransceiverDirection newDirection) override;
    std::optional<RtpTransceiverDirection> current_direction() const override;
    RTCError StopStandard() override;

    // The connection's side (signaling thread unless said otherwise).
    GstWebRTCRTPTransceiver* gst() const { return transceiver_; }
    GstRtpSender* send() const { return sender_.get(); }
    GstRtpReceiver* recv() const { return receiver_.get(); }
    int mline() const;
    // The direction webrtcbin offers, which may lag the one asked for (see below).
    RtpTransceiverDirection OfferedDirection() const;
    void SetCurrentDirection(std::optional<RtpTransceiverDirection> direction);
    // Builds the send chain for the sender's track (on a new pad when the transceiver is
    // not negotiated yet, else on its section's pad).
    bool AttachSendChain();
    // A transceiver made without a track: its sections name the sender's SSRC all the same,
    // so the other side knows the stream a track put on it later sends.
    void DescribeSenderWithoutTrack();
    // Made by webrtcbin itself (for a section of a remote offer, or a receive-only section
    // an offer asked for), not by a call of ours (signaling thread).
    void MarkMadeByMediaStack() { madeByMediaStack_ = true; }
    bool MadeByMediaStack() const { return madeByMediaStack_; }
    // Made by AddTransceiver: a new section of a remote offer that the other side only
    // sends on never takes it over before it has a section of its own (signaling thread).
    void MarkAddedAsTransceiver() { addedAsTransceiver_ = true; }
    bool AddedAsTransceiver() const { return addedAsTransceiver_; }
    // Streaming thread: a decoded stream of this transceiver's section begins.
    void LinkReceive(GstPad* pad);
    void Detach();

private:
    GstRtpTransceiver(TransceiverHost* host, GstWebRTCRTPTransceiver* transceiver, MediaType type,
                      scoped_refptr<GstRtpSender> sender);
    ~GstRtpTransceiver() override;
    void UpdateGate();
    friend class GstRtpSender;

    mutable std::atomic<int> count_{0};
    mutable std::mutex lock_;
    TransceiverHost* host_;  // null once the connection is closed
    GstWebRTCRTPTransceiver* transceiver_;
    std::shared_ptr<GstPcSectionNames> names_;
    mutable std::mutex midLock_;
    mutable std::optional<std::string> lastMid_;  // under midLock_
    MediaType type_;
    scoped_refptr<GstRtpSender> sender_;
    scoped_refptr<GstRtpReceiver> receiver_;
    bool stopped_ = false;
    bool madeByMediaStack_ = false;
    bool addedAsTransceiver_ = false;
    std::optional<RtpTransceiverDirection> current_;
    // Asked for; webrtcbin 1.22 fails any exchange that changes a negotiated section's
    // direction other than to inactive, so once negotiated it keeps offering what it did
    // and the asked direction only gates sending here.
    std::optional<RtpTransceiverDirection> asked_;
};

class GstRtpSender final : public RtpSenderInterface,
                           public VideoSinkInterface<VideoFrame>,
                           public AudioCaptureSink {
public:
    GstRtpSender(GstRtpTransceiver* owner, MediaType type, std::vector<std::string> streamIds,
                 std::vector<RtpEncodingParameters> encodings);

    void AddRef() const override;
    RefCountReleaseStatus Release() const override;

    bool SetTrack(MediaStreamTrackInterface* track) override;
    scoped_refptr<MediaStreamTrackInterface> track() const override;
    uint32_t ssrc() const override;
    MediaType media_type() const override { return type_; }
    std::string id() const override { return id_; }
    std::vector<std::string> stream_ids() const override;
    void SetStreams(const std::vector<std::string>& streamIds) override;
    RtpParameters GetParameters() const override;
    RTCError SetParameters(const RtpParameters& parameters) override;
    scoped_refptr<DtmfSenderInterface> GetDtmfSender() const override;

    void OnFrame(const VideoFrame& frame) override;
    void OnCapturedAudio(const int16_t* samples, size_t frames, size_t channels, int sampleRate) override;

    // The connection's side.
    bool HasChain() const;
    // Builds the chain and links it to a webrtcbin pad of this name (null: a new one);
    // gives the transceiver webrtcbin put the pad on.
    GstWebRTCRTPTransceiver* BuildChain(TransceiverHost* host, const char* padName,
                                        GstWebRTCRTPTransceiver* owner = nullptr);
    // The applied local description's SSRC and payload type for this section.
    void ApplyNegotiated(uint32_t ssrc, int payload, const std::string& codec);
    // Audio: the telephone event both descriptions name (payload -1: none).
    void ApplyTelephoneEvent(int payload, int clockRate);
    void SetSending(bool sending);
    // A receiver report of the far side on this stream: the share of its packets that never came
    // since its last report (RTCP's fraction, 0 to 255). Opus sizes its in-band copy by it.
    void FollowReportedLoss(unsigned fractionLost);
    SenderStats Stats() const;
    // The rate this sender's encoding asks for (its own maximum, else the kind's default).
    int WantedBitrate() const;
    // The share of the connection's ceiling this sender may use (0: none set).
    void SetBitrateCeiling(int bps);
    void Teardown();

private:
    friend class GstRtpTransceiver;
    ~GstRtpSender() override;
    void ConnectTrack(MediaStreamTrackInterface* track);
    void DisconnectTrack();
    void ApplyEncodingLocked();
    // The connection this sender's transceiver belongs to, null once either is gone.
    TransceiverHost* OwnerHost() const;
    RTCError StoreParameters(const RtpParameters& parameters);
    void PushVideo(const scoped_refptr<I420BufferInterface>& frame, int64_t timestampUs);
    static GstPadProbeReturn CountRtp(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn CountTaken(GstPad*, GstPadProbeInfo* info, gpointer data);
    // Under lock_, after a push: whether the source holds what it was given and lets
    // nothing through (see RestartStalledSource).
    bool SourceStalledLocked();
    void RestartStalledSource(GstElement* source);
    static GstPadProbeReturn AnswerCapsQuery(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn SwapWhenIdle(GstPad*, GstPadProbeInfo* info, gpointer data);
    void SwapCodec(const std::string& codec);
    void SwapIn(GstElement* pipeline, GstElement* pre, GstElement* filter, const std::vector<GstElement*>& old,
                const std::vector<GstElement*>& fresh, GstElement* encoder, GstElement* payloader,
                const std::string& name, uint32_t ssrc, int payload);

    mutable std::atomic<int> count_{0};
    GstRtpTransceiver* owner_;  // not owned; outlived by its transceiver reference holders
    MediaType type_;
    std::string id_;
    mutable std::mutex lock_;
    std::vector<std::string> streamIds_;
    std::vector<RtpEncodingParameters> encodings_;
    scoped_refptr<MediaStreamTrackInterface> track_;
    AudioState* audio_ = nullptr;  // registered with it while sending audio
    uint32_t ssrc_;
    int payload_;
    std::string codec_;  // encoding name on the wire
    bool sending_ = true;
    int ceilingBps_ = 0;  // the connection's share for this sender, 0 for none
    // The loss the Opus encoder expects (OpusExpectedLossPercent), kept over a codec change.
    int lossPercent_ = kOpusLossStartPercent;
    // Nothing is encoded before an applied description gives the SSRC: packets on another
    // one would reach the peer first and hold its receiving stream.
    bool negotiated_ = false;
    GstFramePacer pacer_;
    // Pushes into the source since it last let a buffer through, and the restarts that took.
    uint64_t pushedUntaken_ = 0;
    int sourceRestarts_ = 0;
    // Chain elements (owned by the pipeline).
    GstElement* bin_ = nullptr;
    GstElement* appsrc_ = nullptr;
    GstElement* valve_ = nullptr;
    GstElement* encoder_ = nullptr;
    GstElement* payloader_ = nullptr;
    GstElement* filter_ = nullptr;
    GstElement* pipeline_ = nullptr;
    // Audio: the touch tones, put on the stream in place of voice packets.
    scoped_refptr<GstDtmfSender> dtmf_;
    // Audio: the element before the encoder and the encoder-to-payloader run that a
    // negotiated codec replaces.
    GstElement* preEncoder_ = nullptr;
    std::vector<GstElement*> segment_;
    int capsWidth_ = 0, capsHeight_ = 0, capsRate_ = 0, capsChannels_ = 0;
    // Captured audio short of an encoder frame (under lock_).
    std::vector<int16_t> pendingAudio_;
    void PushPendingAudioLocked();
    SenderStats stats_;
};

class GstRtpReceiver final : public RtpReceiverInterface, public AudioMixer::Source {
public:
    GstRtpReceiver(MediaType type, AudioState* audio);

    void AddRef() const override;
    RefCountReleaseStatus Release() const override;

    scoped_refptr<MediaStreamTrackInterface> track() const override;
    std::vector<std::string> stream_ids() const override;
    std::vector<scoped_refptr<MediaStreamInterface>> streams() const override;
    MediaType media_type() const override { return type_; }
    std::string id() const override { return id_; }

    AudioFrameInfo GetAudioFrameWithInfo(int sampleRateHz, AudioFrame* frame) override;
    int Ssrc() const override;
    int PreferredSampleRate() const override { return 48000; }

    // Signaling thread: the remote description names this track and its streams.
    // Gives whether the track is new (its id differs from the one before).
    bool SetRemoteTrack(const std::string& trackId, std::vector<scoped_refptr<MediaStreamInterface>> streams);
    void ClearRemoteTrack();
    bool HasRemoteTrack() const;
    // Streaming thread.
    void Link(GstElement* pipeline, GstPad* pad);
    ReceiverStats Stats() const;
    void Teardown();

private:
    ~GstRtpReceiver() override;
    static GstFlowReturn OnSample(GstElement* sink, gpointer data);
    static GstPadProbeReturn CountRtp(GstPad*, GstPadProbeInfo* info, gpointer data);
    static GstPadProbeReturn CountTaken(GstPad*, GstPadProbeInfo* info, gpointer data);
    // Under lock_, after a push: whether the source holds what it was given and lets
    // nothing through (see RestartStalledSource).
    bool SourceStalledLocked();
    void RestartStalledSource(GstElement* source);
    void OnVideoSample(GstSample* sample);
    void OnAudioSample(GstSample* sample);

    class RemoteVideoSource : public VideoTrackSource {
    public:
        RemoteVideoSource() : VideoTrackSource(true) {}
        using VideoTrackSource::OnFrame;
    };

    mutable std::atomic<int> count_{0};
    MediaType type_;
    std::string id_;
    scoped_refptr<AudioState> audio_;
    scoped_refptr<RemoteVideoSource> videoSource_;
    scoped_refptr<AudioSource> audioSource_;
    mutable std::mutex lock_;
    scoped_refptr<MediaStreamTrackInterface> track_;
    std::vector<scoped_refptr<MediaStreamInterface>> streams_;
    std::vector<GstElement*> elements_;
    PlayoutBuffer fifo_;  // decoded audio at 48 kHz mono, for the mixer
    bool mixing_ = false;
    bool concealing_ = false;
    std::deque<int64_t> decodeTimes_;  // video: monotonic times of the last second's frames
    ReceiverStats stats_;
};

}  // namespace zrtc::gstmedia
