/*
 * Turns one side's statistics report into a flat sample, then folds samples into a running record
 * of rates, delays and loss. The reports hold growing counters, so Apply subtracts the baselines
 * left by the previous sample of the same side and then stores the new ones. Sender and receiver
 * keep separate times and baselines, so their samples may come in any interleaving. The first
 * sample of a side yields no rates, only baselines.
 */
#include "Network/WebRTC/ZumiEchoStats.h"

namespace {

// The relay protocol ranking: udp ends the search, tcp beats anything but udp, then the rest.
int EchoRelayRank(const std::string& protocol) {
    if (protocol == "udp") return 3;
    if (protocol == "tcp") return 2;
    return 1;
}

}  // namespace

EchoStatsSample ExtractEchoSample(const zrtc::RTCStatsReport& report, bool sender) {
    EchoStatsSample s;
    s.sender = sender;
    // The values are assigned, not summed: with several transports in the report the last one
    // counts.
    for (const auto* t : report.GetStatsOfType<zrtc::RTCTransportStats>()) {
        s.transportBytesSent = t->bytesSent.value_or(0);
        s.transportBytesReceived = t->bytesReceived.value_or(0);
    }
    if (sender) {
        int chosenRank = 0;
        std::string ip, protocol, networkType;
        for (const auto* c : report.GetStatsOfType<zrtc::RTCLocalIceCandidateStats>()) {
            if (!c->relayProtocol || !c->ip) continue;
            const int rank = EchoRelayRank(*c->relayProtocol);
            // A later candidate of the same rank replaces an earlier one; udp ends the scan.
            if (rank < chosenRank) continue;
            chosenRank = rank;
            ip = *c->ip;
            protocol = *c->relayProtocol;
            if (c->networkType) networkType = *c->networkType;
            if (rank == 3) break;
        }
        // A rank of 0 means that no candidate had both a relay protocol and an address, and the
        // path stays empty.
        if (chosenRank) s.relayPath = ip + " " + protocol + " " + networkType;
        for (const auto* o : report.GetStatsOfType<zrtc::RTCOutboundRtpStreamStats>()) {
            // The presence of the frame counter, not its value, marks a video stream; a stream
            // without it is booked as audio.
            if (o->framesSent)
                s.videoBytesSent = o->bytesSent.value_or(0);
            else
                s.audioBytesSent = o->bytesSent.value_or(0);
        }
        for (const auto* r : report.GetStatsOfType<zrtc::RTCRemoteInboundRtpStreamStats>()) {
            if (!r->kind || (*r->kind != "audio" && *r->kind != "video")) continue;
            // The report gives seconds, so 0.25 becomes 250 ms; the fraction of a millisecond is
            // cut off.
            const int32_t ms = static_cast<int32_t>(r->roundTripTime.value_or(0) * 1000);
            (*r->kind == "audio" ? s.audioRoundTripMs : s.videoRoundTripMs) = ms;
        }
    } else {
        for (const auto* i : report.GetStatsOfType<zrtc::RTCInboundRtpStreamStats>()) {
            if (i->framesReceived) {
                s.videoBytesReceived = i->bytesReceived.value_or(0);
            } else {
                s.audioBytesReceived = i->bytesReceived.value_or(0);
                s.audioPacketsReceived = i->packetsReceived.value_or(0);
                s.audioPacketsLost = i->packetsLost.value_or(0);
            }
        }
    }
    return s;
}

uint32_t EchoRateKbps(uint64_t bytesNow, uint64_t bytesBefore, uint32_t intervalMs) {
    if (intervalMs == 0 || bytesNow < bytesBefore) return 0;
    // Times 8 for bits and times 1000 for milliseconds, then divided by 1024: 128000 bytes in 1000
    // ms give 1024000 bits a second, thus 1000.
    return static_cast<uint32_t>(((bytesNow - bytesBefore) * 8000 / intervalMs) >> 10);
}

void EchoStatsRecord::Apply(const EchoStatsSample& s, uint32_t now) {
    if (s.sender) {
        // A time of 0 stands for no sample yet. Without a usable interval the earlier rates stay
        // as they are, while the delays and baselines below are still taken over.
        if (lastSenderTime != 0 && now != 0 && now != lastSenderTime) {
            const uint32_t interval = now - lastSenderTime;
            sendKbps = EchoRateKbps(s.transportBytesSent, transportBytesSentTotal, interval);
            audioSendKbps = EchoRateKbps(s.audioBytesSent, audioBytesSent, interval);
            videoSendKbps = EchoRateKbps(s.videoBytesSent, videoBytesSent, interval);
        }
        audioRoundTripMs = s.audioRoundTripMs;
        videoRoundTripMs = s.videoRoundTripMs;
        // The baselines move only after the rates are computed; moved earlier, each difference
        // would be 0.
        transportBytesSentTotal = s.transportBytesSent;
        audioBytesSent = s.audioBytesSent;
        videoBytesSent = s.videoBytesSent;
        lastSenderTime = now;
        return;
    }
    // The interval is an unsigned difference, so it stays right when the millisecond counter wraps
    // between two samples.
    if (lastReceiverTime != 0 && now != 0 && now != lastReceiverTime) {
        const uint32_t interval = now - lastReceiverTime;
        receiveKbps = EchoRateKbps(s.transportBytesReceived, transportBytesReceivedTotal, interval);
        audioReceiveKbps = EchoRateKbps(s.audioBytesReceived, audioBytesReceived, interval);
        videoReceiveKbps = EchoRateKbps(s.videoBytesReceived, videoBytesReceived, interval);
    }
    // A counter that stepped back counts as nothing in this interval.
    const int64_t lost = s.audioPacketsLost >= audioPacketsLost ? s.audioPacketsLost - audioPacketsLost : 0;
    const int64_t received =
        s.audioPacketsReceived >= audioPacketsReceived ? static_cast<int64_t>(s.audioPacketsReceived - audioPacketsReceived) : 0;
    // With 2 lost and 98 received the loss is 2 / 100 = 0.02. The -1 keeps an interval without
    // packets apart from one without loss, and avoids dividing by zero.
    audioLoss = received + lost == 0 ? -1.0 : static_cast<double>(lost) / static_cast<double>(received + lost);
    transportBytesReceivedTotal = s.transportBytesReceived;
    audioBytesReceived = s.audioBytesReceived;
    videoBytesReceived = s.videoBytesReceived;
    audioPacketsReceived = s.audioPacketsReceived;
    audioPacketsLost = s.audioPacketsLost;
    lastReceiverTime = now;
}
