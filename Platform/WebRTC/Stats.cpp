#include "Platform/WebRTC/Stats.h"

#include <json/json.h>

namespace zrtc {
namespace {

template <class T>
void StatsPut(Json::Value& out, const char* name, const std::optional<T>& v) {
    if (!v) return;
    if constexpr (std::is_same_v<T, uint64_t>)
        out[name] = Json::UInt64(*v);
    else if constexpr (std::is_same_v<T, uint32_t>)
        out[name] = Json::UInt(*v);
    else if constexpr (std::is_same_v<T, int32_t>)
        out[name] = Json::Int(*v);
    else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        Json::Value list(Json::arrayValue);
        for (auto& s : *v) list.append(s);
        out[name] = list;
    } else
        out[name] = *v;
}

std::string StatsWrite(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, v);
}

}  // namespace

void RTCStats::WriteJson(Json::Value& out) const {
    out["id"] = id_;
    out["type"] = type();
    out["timestamp"] = Json::Int64(timestamp_us_);
    WriteMembers(out);
}

std::string RTCStats::ToJson() const {
    Json::Value v(Json::objectValue);
    WriteJson(v);
    return StatsWrite(v);
}

void RTCTransportStats::WriteMembers(Json::Value& o) const {
    StatsPut(o, "bytesSent", bytesSent);
    StatsPut(o, "bytesReceived", bytesReceived);
    StatsPut(o, "selectedCandidatePairId", selectedCandidatePairId);
}

void RTCIceCandidateStats::WriteMembers(Json::Value& o) const {
    StatsPut(o, "transportId", transportId);
    StatsPut(o, "ip", ip);
    StatsPut(o, "address", address);
    StatsPut(o, "port", port);
    StatsPut(o, "protocol", protocol);
    StatsPut(o, "candidateType", candidateType);
    StatsPut(o, "priority", priority);
    StatsPut(o, "networkType", networkType);
    StatsPut(o, "relayProtocol", relayProtocol);
    StatsPut(o, "relatedAddress", relatedAddress);
    StatsPut(o, "relatedPort", relatedPort);
}

void RTCIceCandidatePairStats::WriteMembers(Json::Value& o) const {
    StatsPut(o, "transportId", transportId);
    StatsPut(o, "localCandidateId", localCandidateId);
    StatsPut(o, "remoteCandidateId", remoteCandidateId);
    StatsPut(o, "state", state);
    StatsPut(o, "nominated", nominated);
    StatsPut(o, "currentRoundTripTime", currentRoundTripTime);
    StatsPut(o, "availableIncomingBitrate", availableIncomingBitrate);
    StatsPut(o, "availableOutgoingBitrate", availableOutgoingBitrate);
    StatsPut(o, "bytesSent", bytesSent);
    StatsPut(o, "bytesReceived", bytesReceived);
}

void RTCCodecStats::WriteMembers(Json::Value& o) const {
    StatsPut(o, "payloadType", payloadType);
    StatsPut(o, "mimeType", mimeType);
    StatsPut(o, "clockRate", clockRate);
    StatsPut(o, "channels", channels);
    StatsPut(o, "sdpFmtpLine", sdpFmtpLine);
    StatsPut(o, "transportId", transportId);
}

void RTCRtpStreamStats::WriteMembers(Json::Value& o) const {
    StatsPut(o, "ssrc", ssrc);
    StatsPut(o, "kind", kind);
    StatsPut(o, "transportId", transportId);
    StatsPut(o, "codecId", codecId);
}

void RTCInboundRtpStreamStats::WriteMembers(Json::Value& o) const {
    RTCRtpStreamStats::WriteMembers(o);
    StatsPut(o, "trackIdentifier", trackIdentifier);
    StatsPut(o, "mid", mid);
    StatsPut(o, "ended", ended);
    StatsPut(o, "bytesReceived", bytesReceived);
    StatsPut(o, "packetsReceived", packetsReceived);
    StatsPut(o, "packetsLost", packetsLost);
    StatsPut(o, "packetsDiscarded", packetsDiscarded);
    StatsPut(o, "jitter", jitter);
    StatsPut(o, "audioLevel", audioLevel);
    StatsPut(o, "totalAudioEnergy", totalAudioEnergy);
    StatsPut(o, "totalSamplesReceived", totalSamplesReceived);
    StatsPut(o, "totalSamplesDuration", totalSamplesDuration);
    StatsPut(o, "concealedSamples", concealedSamples);
    StatsPut(o, "concealmentEvents", concealmentEvents);
    StatsPut(o, "frameWidth", frameWidth);
    StatsPut(o, "frameHeight", frameHeight);
    StatsPut(o, "framesReceived", framesReceived);
    StatsPut(o, "framesDecoded", framesDecoded);
    StatsPut(o, "framesDropped", framesDropped);
    StatsPut(o, "framesPerSecond", framesPerSecond);
}

void RTCOutboundRtpStreamStats::WriteMembers(Json::Value& o) const {
    RTCRtpStreamStats::WriteMembers(o);
    StatsPut(o, "mediaSourceId", mediaSourceId);
    StatsPut(o, "mid", mid);
    StatsPut(o, "rid", rid);
    StatsPut(o, "ended", ended);
    StatsPut(o, "frameWidth", frameWidth);
    StatsPut(o, "frameHeight", frameHeight);
    StatsPut(o, "framesPerSecond", framesPerSecond);
    StatsPut(o, "framesSent", framesSent);
    StatsPut(o, "framesEncoded", framesEncoded);
    StatsPut(o, "targetBitrate", targetBitrate);
    StatsPut(o, "packetsSent", packetsSent);
    StatsPut(o, "bytesSent", bytesSent);
    StatsPut(o, "retransmittedPacketsSent", retransmittedPacketsSent);
    StatsPut(o, "retransmittedBytesSent", retransmittedBytesSent);
}

void RTCRemoteInboundRtpStreamStats::WriteMembers(Json::Value& o) const {
    RTCRtpStreamStats::WriteMembers(o);
    StatsPut(o, "packetsLost", packetsLost);
    StatsPut(o, "roundTripTime", roundTripTime);
    StatsPut(o, "fractionLost", fractionLost);
    StatsPut(o, "localId", localId);
}

void RTCMediaSourceStats::WriteMembers(Json::Value& o) const {
    StatsPut(o, "trackIdentifier", trackIdentifier);
    StatsPut(o, "kind", kind);
}

void RTCAudioSourceStats::WriteMembers(Json::Value& o) const {
    RTCMediaSourceStats::WriteMembers(o);
    StatsPut(o, "audioLevel", audioLevel);
    StatsPut(o, "totalAudioEnergy", totalAudioEnergy);
    StatsPut(o, "totalSamplesDuration", totalSamplesDuration);
    StatsPut(o, "echoReturnLoss", echoReturnLoss);
    StatsPut(o, "echoReturnLossEnhancement", echoReturnLossEnhancement);
}

void RTCVideoSourceStats::WriteMembers(Json::Value& o) const {
    RTCMediaSourceStats::WriteMembers(o);
    StatsPut(o, "width", width);
    StatsPut(o, "height", height);
    StatsPut(o, "frames", frames);
    StatsPut(o, "framesPerSecond", framesPerSecond);
}

void RTCMediaStreamStats::WriteMembers(Json::Value& o) const {
    StatsPut(o, "streamIdentifier", stream_identifier);
    StatsPut(o, "trackIds", track_identifiers);
}

scoped_refptr<RTCStatsReport> RTCStatsReport::Create(int64_t timestampUs) {
    return scoped_refptr<RTCStatsReport>(new RefCountedObject<RTCStatsReport>(timestampUs));
}

bool RTCStatsReport::AddStats(std::unique_ptr<RTCStats> stats) {
    if (!stats || stats_.count(stats->id())) return false;
    order_.push_back(stats.get());
    const std::string id = stats->id();
    stats_.emplace(id, std::move(stats));
    return true;
}

const RTCStats* RTCStatsReport::Get(const std::string& id) const {
    auto it = stats_.find(id);
    return it == stats_.end() ? nullptr : it->second.get();
}

std::string RTCStatsReport::ToJson() const {
    Json::Value list(Json::arrayValue);
    for (auto* s : order_) {
        Json::Value v(Json::objectValue);
        s->WriteJson(v);
        list.append(v);
    }
    return StatsWrite(list);
}

}  // namespace zrtc
