#pragma once
// Statistics reports: typed objects with an id, a time in microseconds and optional
// members. A member the media stack cannot fill honestly stays absent (readers take 0).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/WebRTC/RefCount.h"

namespace Json {
class Value;
}

namespace zrtc {

class RTCStats {
public:
    RTCStats(std::string id, int64_t timestampUs) : id_(std::move(id)), timestamp_us_(timestampUs) {}
    virtual ~RTCStats() = default;
    const std::string& id() const { return id_; }
    int64_t timestamp_us() const { return timestamp_us_; }
    virtual const char* type() const = 0;
    // One JSON object: id, type, timestamp and the members present.
    std::string ToJson() const;
    void WriteJson(Json::Value& out) const;

protected:
    virtual void WriteMembers(Json::Value& out) const = 0;

private:
    std::string id_;
    int64_t timestamp_us_;
};

struct RTCTransportStats final : RTCStats {
    using RTCStats::RTCStats;
    static constexpr const char* kType = "transport";
    const char* type() const override { return kType; }
    std::optional<uint64_t> bytesSent, bytesReceived;
    std::optional<std::string> selectedCandidatePairId;

protected:
    void WriteMembers(Json::Value& out) const override;
};

struct RTCIceCandidateStats : RTCStats {
    using RTCStats::RTCStats;
    std::optional<std::string> transportId, ip, address, protocol, candidateType, networkType, relayProtocol,
        relatedAddress;
    std::optional<int32_t> port, relatedPort, priority;

protected:
    void WriteMembers(Json::Value& out) const override;
};
struct RTCLocalIceCandidateStats final : RTCIceCandidateStats {
    using RTCIceCandidateStats::RTCIceCandidateStats;
    static constexpr const char* kType = "local-candidate";
    const char* type() const override { return kType; }
};
struct RTCRemoteIceCandidateStats final : RTCIceCandidateStats {
    using RTCIceCandidateStats::RTCIceCandidateStats;
    static constexpr const char* kType = "remote-candidate";
    const char* type() const override { return kType; }
};

struct RTCIceCandidatePairStats final : RTCStats {
    using RTCStats::RTCStats;
    static constexpr const char* kType = "candidate-pair";
    const char* type() const override { return kType; }
    std::optional<std::string> transportId, localCandidateId, remoteCandidateId, state;
    std::optional<bool> nominated;
    std::optional<double> currentRoundTripTime, availableIncomingBitrate, availableOutgoingBitrate;
    std::optional<uint64_t> bytesSent, bytesReceived;

protected:
    void WriteMembers(Json::Value& out) const override;
};

struct RTCCodecStats final : RTCStats {
    using RTCStats::RTCStats;
    static constexpr const char* kType = "codec";
    const char* type() const override { return kType; }
    std::optional<uint32_t> payloadType, clockRate, channels;
    std::optional<std::string> mimeType, sdpFmtpLine, transportId;

protected:
    void WriteMembers(Json::Value& out) const override;
};

struct RTCRtpStreamStats : RTCStats {
    using RTCStats::RTCStats;
    std::optional<uint32_t> ssrc;
    std::optional<std::string> kind, transportId, codecId;

protected:
    void WriteMembers(Json::Value& out) const override;
};

struct RTCInboundRtpStreamStats final : RTCRtpStreamStats {
    using RTCRtpStreamStats::RTCRtpStreamStats;
    static constexpr const char* kType = "inbound-rtp";
    const char* type() const override { return kType; }
    std::optional<std::string> trackIdentifier, mid;
    std::optional<bool> ended;
    std::optional<uint64_t> bytesReceived;
    std::optional<uint32_t> packetsReceived;
    std::optional<int32_t> packetsLost;
    // Packets that came too late to be played out.
    std::optional<uint64_t> packetsDiscarded;
    std::optional<double> jitter;
    // audio
    std::optional<double> audioLevel, totalAudioEnergy, totalSamplesDuration;
    std::optional<uint64_t> totalSamplesReceived, concealedSamples, concealmentEvents;
    // video
    std::optional<uint32_t> frameWidth, frameHeight, framesReceived, framesDecoded, framesDropped;
    std::optional<double> framesPerSecond;

protected:
    void WriteMembers(Json::Value& out) const override;
};

struct RTCOutboundRtpStreamStats final : RTCRtpStreamStats {
    using RTCRtpStreamStats::RTCRtpStreamStats;
    static constexpr const char* kType = "outbound-rtp";
    const char* type() const override { return kType; }
    std::optional<std::string> mediaSourceId, mid, rid;
    std::optional<bool> ended;
    std::optional<uint32_t> frameWidth, frameHeight, framesSent, framesEncoded;
    std::optional<double> framesPerSecond, targetBitrate;
    std::optional<uint64_t> packetsSent, bytesSent, retransmittedPacketsSent, retransmittedBytesSent;

protected:
    void WriteMembers(Json::Value& out) const override;
};

struct RTCRemoteInboundRtpStreamStats final : RTCRtpStreamStats {
    using RTCRtpStreamStats::RTCRtpStreamStats;
    static constexpr const char* kType = "remote-inbound-rtp";
    const char* type() const override { return kType; }
    std::optional<int32_t> packetsLost;
    std::optional<double> roundTripTime, fractionLost;
    std::optional<std::string> localId;

protected:
    void WriteMembers(Json::Value& out) const override;
};

// "media-source": audio and video are separate classes with one type text.
struct RTCMediaSourceStats : RTCStats {
    using RTCStats::RTCStats;
    static constexpr const char* kType = "media-source";
    const char* type() const override { return kType; }
    std::optional<std::string> trackIdentifier, kind;

protected:
    void WriteMembers(Json::Value& out) const override;
};
struct RTCAudioSourceStats final : RTCMediaSourceStats {
    using RTCMediaSourceStats::RTCMediaSourceStats;
    std::optional<double> audioLevel, totalAudioEnergy, totalSamplesDuration, echoReturnLoss,
        echoReturnLossEnhancement;

protected:
    void WriteMembers(Json::Value& out) const override;
};
struct RTCVideoSourceStats final : RTCMediaSourceStats {
    using RTCMediaSourceStats::RTCMediaSourceStats;
    std::optional<uint32_t> width, height, frames;
    std::optional<double> framesPerSecond;

protected:
    void WriteMembers(Json::Value& out) const override;
};

struct RTCMediaStreamStats final : RTCStats {
    using RTCStats::RTCStats;
    static constexpr const char* kType = "stream";
    const char* type() const override { return kType; }
    std::optional<std::string> stream_identifier;
    std::optional<std::vector<std::string>> track_identifiers;

protected:
    void WriteMembers(Json::Value& out) const override;
};

class RTCStatsReport : public RefCountInterface {
public:
    static scoped_refptr<RTCStatsReport> Create(int64_t timestampUs);
    int64_t timestamp_us() const { return timestamp_us_; }
    // False (and the object dropped) when the id is taken.
    bool AddStats(std::unique_ptr<RTCStats> stats);
    const RTCStats* Get(const std::string& id) const;
    size_t size() const { return order_.size(); }
    // Every object of the class, in the order added.
    template <class T>
    std::vector<const T*> GetStatsOfType() const {
        std::vector<const T*> out;
        for (auto* s : order_)
            if (auto* t = dynamic_cast<const T*>(s)) out.push_back(t);
        return out;
    }
    // A JSON array of the objects, in the order added.
    std::string ToJson() const;

protected:
    explicit RTCStatsReport(int64_t timestampUs) : timestamp_us_(timestampUs) {}
    ~RTCStatsReport() override = default;

private:
    int64_t timestamp_us_;
    std::map<std::string, std::unique_ptr<RTCStats>> stats_;
    std::vector<const RTCStats*> order_;
};

class RTCStatsCollectorCallback : public RefCountInterface {
public:
    virtual void OnStatsDelivered(const scoped_refptr<const RTCStatsReport>& report) = 0;

protected:
    ~RTCStatsCollectorCallback() override = default;
};

}  // namespace zrtc
