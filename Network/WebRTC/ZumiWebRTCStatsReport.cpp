// Turning one statistics report of a peer connection into its digest: per-track counters
// with rates between reports, the candidate lists, the selected pair and the bandwidth
// history, then the totals over the live tracks.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

#include "Network/WebRTC/ZumiRTCStatsService.h"
#include "Network/WebRTC/ZumiWebRTCStats.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// A figure from the media stack or from arithmetic on it, cast only once it is known to fit:
// NaN reads as 0 and anything out of range takes the nearest end.
template <class Int>
Int statsClampToInt(double v) {
    // NaN has to be caught first: it fails both range comparisons below, and casting it to an
    // integer is undefined.
    if (std::isnan(v)) return 0;
    constexpr double lo = static_cast<double>(std::numeric_limits<Int>::min());
    // For a 64-bit Int the maximum has no exact double and rounds up to the next power of two, so
    // the test against it must be >= to keep that value out of the cast. For an unsigned Int the
    // lower end is 0, so negative figures read as 0.
    constexpr double hi = static_cast<double>(std::numeric_limits<Int>::max());
    if (v <= lo) return std::numeric_limits<Int>::min();
    if (v >= hi) return std::numeric_limits<Int>::max();
    return static_cast<Int>(v);
}

// Report objects carry microseconds; the digest keeps whole milliseconds, a half rounding up.
uint64_t statsReportMs(int64_t us) {
    // A negative time would wrap to a huge unsigned value in the cast below, so it reads as 0, the
    // same as a missing one.
    if (us <= 0) return 0;
    // 1499 us gives 1999 / 1000 = 1 ms, and 1500 us gives 2000 / 1000 = 2 ms.
    return static_cast<uint64_t>((us + 500) / 1000);
}

// An absent field reads as the type's zero or empty value, so after this call a missing counter
// can't be told from one that is really 0. Code that needs the difference, such as the framesSent
// test for outbound streams, has to look at the optional itself.
template <class T>
T statsOr(const std::optional<T>& v, T fallback = T{}) {
    return v ? *v : fallback;
}

// The line of one candidate in the candidate lists; local candidates also name their
// network, relay protocol and related address.
std::string statsCandidateLine(const zrtc::RTCIceCandidateStats& c, bool local) {
    // The finished line is also the candidate's identity in the known set, so a change in any
    // field printed here makes the candidate count as new.
    std::string line = statsOr(c.ip) + ":" + std::to_string(statsOr(c.port));
    if (local) {
        line += " " + statsOr(c.networkType) + "," + statsOr(c.protocol) + "," + statsOr(c.candidateType);
        // A non-empty result can only come from a held value, as the fallback is empty, so the
        // optional may be dereferenced here.
        if (!statsOr(c.relayProtocol).empty()) line += "(" + *c.relayProtocol + ")";
        if (!statsOr(c.relatedAddress).empty())
            line += "(" + *c.relatedAddress + ":" + std::to_string(statsOr(c.relatedPort)) + ")";
    } else {
        line += "," + statsOr(c.protocol) + "," + statsOr(c.candidateType);
    }
    // The semicolon separates the entries once the caller joins the lines into one text.
    return line + ";";
}

// What the candidate lists say at the everyday log level: how many candidates of each type.
// Addresses identify the user's networks and go only to the verbose log.
std::string statsCandidateSummary(const std::vector<const zrtc::RTCIceCandidateStats*>& list) {
    // The map sorts by type, so the same candidates give the same text whatever their order in the
    // report. Two host candidates and one srflx give "3 host=2 srflx=1".
    std::map<std::string, int> types;
    for (const auto* c : list) ++types[statsOr(c->candidateType)];
    std::string out = std::to_string(list.size());
    for (const auto& [type, n] : types) out += " " + (type.empty() ? std::string("unknown") : type) + "=" + std::to_string(n);
    return out;
}

// Rebuilds one side's candidate list from the report and compares it line by line with the known
// set. The set and the text are replaced together, and only if at least one line is new. A
// candidate listed twice is held once in the set but appears twice in the text and in the
// summary's counts.
template <class Candidate>
void statsUpdateCandidates(const std::vector<const Candidate*>& list, bool local, std::set<std::string>& known,
                           std::string& text, const char* title) {
    std::set<std::string> lines;
    std::string all;
    bool changed = false;
    std::vector<const zrtc::RTCIceCandidateStats*> base;
    for (const Candidate* c : list) {
        const std::string line = statsCandidateLine(*c, local);
        all += line;
        lines.insert(line);
        if (!known.count(line)) changed = true;
        // The summary takes pointers to the base type, and a vector of derived pointers doesn't
        // convert to one, so they are copied over one by one.
        base.push_back(c);
    }
    // Kept when nothing new came, even when candidates have gone: the last full list stays.
    if (!changed) return;
    // Replaced rather than merged: a candidate missing from this list counts as new if it comes
    // back later.
    known = std::move(lines);
    text = std::move(all);
    zumiLog((ZumiFormat("ZumiWebRTCStats::ProcessReportStats %1% Ice Candidates: %2%") % title %
             statsCandidateSummary(base))
                .str(),
            2);
    zumiLog((ZumiFormat("ZumiWebRTCStats::ProcessReportStats %1% Ice Candidates: %2%") % title % text).str(), 4);
}

// The receive counters and the rate since the last update, for an audio track or a video layer.
void statsReceive(RtpRecvStats& r, const zrtc::RTCInboundRtpStreamStats& in, uint64_t reportTime, uint64_t now) {
    // The stack's counters are running totals, so they overwrite the old values; rates come from
    // the separate last* baselines, which move only when a rate is computed or reset. Intervals
    // for rates are measured in report time, while the check for a stalled stream uses the local
    // clock.
    r.totalBytesReceived = statsOr(in.bytesReceived);
    r.packetsReceived = statsOr(in.packetsReceived);
    r.packetsLost = static_cast<uint32_t>(statsOr(in.packetsLost));
    r.jitter = statsOr(in.jitter);
    r.reportTime = reportTime;
    const uint64_t d = reportTime - r.lastRateTime;
    // Under a second of report time the old rate and baselines stay, so the interval keeps growing
    // over the next reports until it is long enough to give a steady figure.
    if (d < 1000) {
        // Report time has barely moved although more than two seconds went by locally, so the old
        // rate is no longer current. It drops to 0 and the baselines restart from the present
        // counters.
        if (now - r.lastClockTime > 2000) {
            r.lastBytes = r.totalBytesReceived;
            r.receivedKbps = 0;
            r.lastRateTime = reportTime;
            r.lastClockTime = now;
            r.lastPacketsReceived = r.packetsReceived;
            r.lastPacketsLost = r.packetsLost;
            r.fractionLost = 0;
        }
        return;
    }
    // If the byte counter restarted, say from 5000 to 300, the base becomes 300 and the difference
    // 0; subtracting 5000 would wrap to a huge number.
    const uint64_t base = std::min(r.lastBytes, r.totalBytesReceived);
    // Bits per millisecond equal kilobits per second: 125000 bytes over 2000 ms give 125000 * 8 /
    // 2000 = 500. On a stream's first update lastRateTime is 0, so the bytes are spread over the
    // whole timestamp.
    r.receivedKbps = statsClampToInt<int32_t>(static_cast<double>(r.totalBytesReceived - base) * (8.0 / static_cast<double>(d)));
    r.lastBytes = r.totalBytesReceived;
    r.lastRateTime = reportTime;
    r.lastClockTime = now;
    // Both differences stop at 0 when a counter goes back, for the same reason as the byte base
    // above.
    const uint64_t dp = r.packetsReceived > r.lastPacketsReceived ? r.packetsReceived - r.lastPacketsReceived : 0;
    const uint64_t dl = r.packetsLost > r.lastPacketsLost ? r.packetsLost - r.lastPacketsLost : 0;
    r.lastPacketsReceived = r.packetsReceived;
    r.lastPacketsLost = r.packetsLost;
    // The share is taken of the packets expected in this interval, received plus lost: 95 received
    // and 5 lost give 0.05. With neither there is nothing to divide by and the result is 0.
    r.fractionLost = dp + dl != 0 ? static_cast<float>(dl) / static_cast<float>(dp + dl) : 0.0f;
}

// The send counters, the remote side's view of them and the rate since the last update.
void statsSend(RtpSendStats& s, const zrtc::RTCOutboundRtpStreamStats& out,
               const std::vector<const zrtc::RTCRemoteInboundRtpStreamStats*>& remote, uint64_t reportTime,
               uint64_t now) {
    s.packetsSent = static_cast<uint32_t>(statsOr(out.packetsSent));
    s.totalBytesSent = statsOr(out.bytesSent);
    s.framesEncoded = statsOr(out.framesEncoded);
    s.targetBitrate = statsOr(out.targetBitrate);
    s.reportTime = reportTime;
    s.retransmittedPackets = statsOr(out.retransmittedPacketsSent);
    s.retransmittedBytes = statsOr(out.retransmittedBytesSent);
    for (const auto* r : remote) {
        // Remote reports belong to this stream when the ssrc is equal on both sides or absent on
        // both. Without a match the previous loss and round trip stay in place.
        if (r->ssrc.has_value() != out.ssrc.has_value() || (r->ssrc && *r->ssrc != *out.ssrc)) continue;
        s.remotePacketsLost = static_cast<uint32_t>(statsOr(r->packetsLost));
        // The round trip arrives in seconds: 0.25 becomes 250 ms.
        s.roundTripTimeMS = statsClampToInt<uint32_t>(statsOr(r->roundTripTime) * 1000.0);
    }
    const uint64_t d = reportTime - s.lastRateTime;
    // As in statsReceive, a short interval keeps the old rate and baselines unless the local clock
    // shows a stall.
    if (d <= 1000) {
        if (now - s.lastClockTime > 2000) {
            s.lastBytes = s.totalBytesSent;
            s.sentKbps = 0;
            s.lastRateTime = reportTime;
            s.lastClockTime = now;
            s.sentSamples.clear();
            s.lostSamples.clear();
            s.remoteLossFraction.reset();
            // With the windows just emptied, this call stores the present counters as the first
            // sample of a new one. One sample gives no loss share, so remoteLossFraction stays
            // empty until a later update.
            UpdateRemoteLossFraction(s, s.packetsSent, s.remotePacketsLost);
        }
        return;
    }
    const double k = 8.0 / static_cast<double>(d);
    const uint64_t base = std::min(s.lastBytes, s.totalBytesSent);
    s.sentKbps = statsClampToInt<int32_t>(static_cast<double>(s.totalBytesSent - base) * k);
    const uint64_t rbase = std::min(s.lastRetransmittedBytes, s.retransmittedBytes);
    s.retransmitKbps = statsClampToInt<int32_t>(static_cast<double>(s.retransmittedBytes - rbase) * k);
    s.lastRetransmittedBytes = s.retransmittedBytes;
    s.lastBytes = s.totalBytesSent;
    s.lastRateTime = reportTime;
    s.lastClockTime = now;
    // Runs only when a rate was computed or the stream was reset, not on each report, so the
    // samples in the window are spaced by the rate interval rather than by how often reports come.
    UpdateRemoteLossFraction(s, s.packetsSent, s.remotePacketsLost);
}

}  // namespace

// The steady clock doesn't follow changes to the wall clock, so the stall and upload intervals
// hold when the user sets the time. Its values are compared only with earlier values of the same
// clock, not with report timestamps.
uint64_t ZumiWebRTCStats::NowMs() const {
    if (clock) return clock();
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

void UpdateRemoteLossFraction(RtpSendStats& s, uint64_t sent, uint64_t lost) {
    // A count below the oldest sample means the counter restarted, so the old window can't be
    // compared with it. Both deques are emptied together here and below, because entries at the
    // same index form one sample.
    if (!s.sentSamples.empty() && sent < s.sentSamples.front()) {
        s.sentSamples.clear();
        s.lostSamples.clear();
    }
    if (!s.lostSamples.empty() && lost < s.lostSamples.front()) {
        s.sentSamples.clear();
        s.lostSamples.clear();
    }
    // The oldest sample leaves before the new one enters, so a full window holds five samples and
    // spans four intervals.
    if (s.sentSamples.size() == 5) s.sentSamples.pop_front();
    if (s.lostSamples.size() == 5) s.lostSamples.pop_front();
    s.sentSamples.push_back(sent);
    s.lostSamples.push_back(lost);
    // The share needs two samples and more than 100 packets between oldest and newest; on fewer
    // packets a single loss would swing it too far. It is emptied rather than set to 0, so readers
    // can tell "not known" from "no loss".
    if (s.sentSamples.size() < 2 || sent - s.sentSamples.front() <= 100) {
        s.remoteLossFraction.reset();
        return;
    }
    // With the oldest sample at 1000 sent and 10 lost and the newest at 1400 and 30, the share is
    // 20 / 400 = 0.05.
    s.remoteLossFraction = static_cast<float>(lost - s.lostSamples.front()) / static_cast<float>(sent - s.sentSamples.front());
}

// The lists hold plain pointers to objects the report owns, so the report must outlive the result.
ZumiStatsReportLists ZumiStatsReportLists::From(const zrtc::RTCStatsReport& report) {
    ZumiStatsReportLists l;
    l.inbound = report.GetStatsOfType<zrtc::RTCInboundRtpStreamStats>();
    l.outbound = report.GetStatsOfType<zrtc::RTCOutboundRtpStreamStats>();
    l.remoteInbound = report.GetStatsOfType<zrtc::RTCRemoteInboundRtpStreamStats>();
    l.audioSources = report.GetStatsOfType<zrtc::RTCAudioSourceStats>();
    l.videoSources = report.GetStatsOfType<zrtc::RTCVideoSourceStats>();
    l.pairs = report.GetStatsOfType<zrtc::RTCIceCandidatePairStats>();
    l.localCandidates = report.GetStatsOfType<zrtc::RTCLocalIceCandidateStats>();
    l.remoteCandidates = report.GetStatsOfType<zrtc::RTCRemoteIceCandidateStats>();
    l.transports = report.GetStatsOfType<zrtc::RTCTransportStats>();
    l.codecs = report.GetStatsOfType<zrtc::RTCCodecStats>();
    l.streams = report.GetStatsOfType<zrtc::RTCMediaStreamStats>();
    return l;
}

// The order of the steps matters. Inbound streams come before audio sources, which write echo
// figures into existing receive entries; sources come before outbound streams, which find their
// track through them; stream names come after the track entries exist; totals come last. Sources
// only look entries up, so a send track first created in this report gets its source time and kind
// from the next one.
void ZumiWebRTCStats::ProcessReportStats(const ZumiStatsReportLists& r) {
    std::lock_guard<std::recursive_mutex> g(lock_);

    // Summed anew from this report's transports, so a report without transports sets both to 0.
    totalReceivedBytes = totalSentBytes = 0;
    for (const auto* t : r.transports) {
        totalReceivedBytes += statsOr(t->bytesReceived);
        totalSentBytes += statsOr(t->bytesSent);
    }

    statsUpdateCandidates(r.localCandidates, true, localIceCandidateSet, localIceCandidatesString, "Local");
    statsUpdateCandidates(r.remoteCandidates, false, remoteIceCandidateSet, remoteIceCandidatesString, "Remote");

    double in = 0, out = 0;
    for (const auto* p : r.pairs) {
        // Only a nominated pair that succeeded describes the path in use; other pairs would
        // overwrite its addresses and round trip.
        if (statsOr(p->state) != "succeeded" || !statsOr(p->nominated)) continue;
        // Compared as a double: a huge or NaN time from the wire leaves the last good value.
        const double t = std::trunc(statsOr(p->currentRoundTripTime) * 1000.0);
        // Whole milliseconds, cut rather than rounded: 0.0527 s is stored as 52. An absent time
        // reads as 0 and is stored too.
        if (t >= 0 && t < 99999) currentRoundTripTime = static_cast<int32_t>(t);
        in = std::max(in, statsOr(p->availableIncomingBitrate) / 1000.0);
        // Bits per second become kilobits, and the largest estimate among the selected pairs
        // counts.
        out = std::max(out, statsOr(p->availableOutgoingBitrate) / 1000.0);
        // When the id is absent or names no candidate in this report, the previously stored
        // address fields stay as they were.
        if (const std::string id = statsOr(p->localCandidateId); !id.empty())
            for (const auto* c : r.localCandidates)
                if (c->id() == id) {
                    localIceCandidateIP = statsOr(c->ip);
                    localIceCandidatePort = statsOr(c->port);
                    localIceCandidateProtocol = statsOr(c->protocol);
                    localIceCandidateType = statsOr(c->candidateType);
                    localIceCandidateRelayProtocol = statsOr(c->relayProtocol);
                }
        if (const std::string id = statsOr(p->remoteCandidateId); !id.empty())
            for (const auto* c : r.remoteCandidates)
                if (c->id() == id) {
                    remoteIceCandidateIP = statsOr(c->ip);
                    remoteIceCandidatePort = statsOr(c->port);
                    remoteIceCandidateProtocol = statsOr(c->protocol);
                    remoteIceCandidateType = statsOr(c->candidateType);
                }
    }
    // A report without an estimate adds no entry, so gaps don't enter the history as zeros. Once
    // the buffer is full, push_front drops the oldest entry at the back.
    if (in > 0) availableIncomingBitrateCircBuffer.push_front(statsClampToInt<int32_t>(in));
    if (out > 0) availableOutgoingBitrateCircBuffer.push_front(statsClampToInt<int32_t>(out));

    std::map<std::string, const zrtc::RTCCodecStats*> codecs;
    for (const auto* c : r.codecs) codecs[c->id()] = c;
    // An absent or unknown codec id leaves the name as it was, so a layer keeps its last known
    // codec.
    auto codecName = [&](const std::optional<std::string>& id, std::string& into) {
        if (!id) return;
        if (auto it = codecs.find(*id); it != codecs.end()) into = statsOr(it->second->mimeType);
    };

    // Read once, so the streams of this report are judged against the same moment.
    const uint64_t now = NowMs();
    // Collects the track ids of both directions; KeepTracks at the end drops the tracks not in it.
    std::set<std::string> seen;

    for (const auto* inb : r.inbound) {
        if (!inb->trackIdentifier) continue;
        const std::string& track = *inb->trackIdentifier;
        seen.insert(track);
        const std::string kind = statsOr(inb->kind);
        const uint64_t reportTime = statsReportMs(inb->timestamp_us());
        if (kind == "audio") {
            AudioRecvStats& a = audioRecvStats[track];
            a.trackInfo.trackId = track;
            a.trackInfo.ended = statsOr(inb->ended);
            a.audioLevel = statsOr(inb->audioLevel);
            a.totalAudioEnergy = statsOr(inb->totalAudioEnergy);
            a.totalSamplesReceived = statsOr(inb->totalSamplesReceived);
            a.totalSamplesDuration = statsOr(inb->totalSamplesDuration);
            a.concealedSamples = statsOr(inb->concealedSamples);
            a.concealmentEvents = statsOr(inb->concealmentEvents);
            // The sample goes in before the rate is worked out, so front is this report and back
            // is the oldest one still held.
            a.concealmentSamples.push_front({a.concealedSamples, a.totalSamplesReceived});
            const auto& newest = a.concealmentSamples.front();
            const auto& oldest = a.concealmentSamples.back();
            // The rate covers the window, not the whole call, and stays 0 until six samples are
            // in. Going from 1000 concealed of 192000 to 1480 of 240000 gives 480 / 48000 = 0.01.
            // Unchanged sample totals would divide by 0 and also read as 0. Casting before
            // subtracting keeps a falling counter from wrapping.
            a.audioConcealmentRate =
                a.concealmentSamples.full() && newest.totalSamplesReceived != oldest.totalSamplesReceived
                    ? (static_cast<double>(newest.concealedSamples) - static_cast<double>(oldest.concealedSamples)) /
                          (static_cast<double>(newest.totalSamplesReceived) -
                           static_cast<double>(oldest.totalSamplesReceived))
                    : 0.0;
            statsReceive(a, *inb, reportTime, now);
        } else if (kind == "video") {
            VideoRecvTrackStats& v = videoRecvStats[track];
            v.trackInfo.trackId = track;
            v.trackInfo.ended = statsOr(inb->ended);
            // Layers are told apart by ssrc, each with its own baselines; a stream without one is
            // filed under 0.
            VideoLayerStats& l = v.layers[statsOr(inb->ssrc)];
            l.frameWidth = statsOr(inb->frameWidth);
            l.frameHeight = statsOr(inb->frameHeight);
            codecName(inb->codecId, l.codec);
            l.framesReceived = static_cast<int32_t>(statsOr(inb->framesReceived));
            l.framesDecoded = statsOr(inb->framesDecoded);
            l.framesDropped = statsOr(inb->framesDropped);
            l.framesPerSecond = statsOr(inb->framesPerSecond);
            statsReceive(l, *inb, reportTime, now);
        }
    }

    // Maps a media source's id to its track id. Outbound streams name only the source, so this is
    // how they reach their track.
    std::map<std::string, std::string> sourceTracks;
    for (const auto* src : r.audioSources) {
        if (!src->trackIdentifier) continue;
        const std::string& track = *src->trackIdentifier;
        sourceTracks[src->id()] = track;
        TrackInfo* target = nullptr;
        if (auto it = audioSendStats.find(track); it != audioSendStats.end()) target = &it->second.trackInfo;
        // Echo figures come with the source but are kept in the receive entry of the same track
        // id. If the id is in both maps, the receive entry also takes the source time and kind.
        if (auto it = audioRecvStats.find(track); it != audioRecvStats.end()) {
            it->second.echoReturnLoss = statsOr(src->echoReturnLoss);
            it->second.echoReturnLossEnhancement = statsOr(src->echoReturnLossEnhancement);
            target = &it->second.trackInfo;
        }
        if (target) {
            target->mediaSourceTime = static_cast<int64_t>(statsReportMs(src->timestamp_us()));
            target->kind = statsOr(src->kind);
        }
    }
    for (const auto* src : r.videoSources) {
        if (!src->trackIdentifier) continue;
        const std::string& track = *src->trackIdentifier;
        sourceTracks[src->id()] = track;
        if (auto it = videoSendStats.find(track); it != videoSendStats.end()) {
            it->second.trackInfo.mediaSourceTime = static_cast<int64_t>(statsReportMs(src->timestamp_us()));
            it->second.trackInfo.kind = statsOr(src->kind);
        }
    }

    for (const auto* o : r.outbound) {
        if (!o->mediaSourceId) continue;
        auto mapped = sourceTracks.find(*o->mediaSourceId);
        // Without a known source the track can't be told, so the stream is left out of the digest
        // and out of seen.
        if (mapped == sourceTracks.end()) continue;
        const std::string& track = mapped->second;
        seen.insert(track);
        const uint64_t reportTime = statsReportMs(o->timestamp_us());
        // Audio and video are told apart by the presence of framesSent, not by its value: a video
        // stream that has sent 0 frames still goes the video way.
        if (!o->framesSent) {
            AudioSendStats& a = audioSendStats[track];
            a.trackInfo.trackId = track;
            a.trackInfo.ended = statsOr(o->ended);
            statsSend(a, *o, r.remoteInbound, reportTime, now);
            continue;
        }
        VideoSendTrackStats& v = videoSendStats[track];
        v.trackInfo.trackId = track;
        v.trackInfo.ended = statsOr(o->ended);
        VideoLayerSendStats& l = v.layers[statsOr(o->ssrc)];
        l.frameWidth = statsOr(o->frameWidth);
        l.frameHeight = statsOr(o->frameHeight);
        codecName(o->codecId, l.codec);
        const double f = statsOr(o->framesPerSecond);
        l.framesPerSecond = f;
        if (f != 0) {
            l.framesSent = *o->framesSent;
        } else {
            // Without a rate from the encoder, the frames sent since the last report give one.
            const uint32_t n = *o->framesSent;
            // l.reportTime still holds the previous report's time here, because statsSend
            // overwrites it only further down; calling statsSend first would make dt 0. Going from
            // 300 to 345 frames in 1500 ms gives 45 / 1.5 = 30 frames per second.
            const double dt = static_cast<double>(reportTime - l.reportTime);
            if (l.framesSent < n && dt > 0)
                l.framesPerSecond = static_cast<float>(static_cast<double>(n - l.framesSent) / (dt / 1000.0));
            l.framesSent = n;
        }
        statsSend(l, *o, r.remoteInbound, reportTime, now);
    }

    for (const auto* s : r.streams) {
        if (!s->stream_identifier || !s->track_identifiers) continue;
        for (const std::string& track : *s->track_identifiers) {
            // The four maps are checked independently, as the same track id may be in more than
            // one. Lookups use find, so a track known only from a stream creates no entry.
            if (auto it = audioSendStats.find(track); it != audioSendStats.end())
                it->second.trackInfo.streamId = *s->stream_identifier;
            if (auto it = audioRecvStats.find(track); it != audioRecvStats.end())
                it->second.trackInfo.streamId = *s->stream_identifier;
            if (auto it = videoSendStats.find(track); it != videoSendStats.end())
                it->second.trackInfo.streamId = *s->stream_identifier;
            if (auto it = videoRecvStats.find(track); it != videoRecvStats.end())
                it->second.trackInfo.streamId = *s->stream_identifier;
        }
    }

    // A track the stack stopped reporting on reads 0 rather than its last rate.
    auto staleRecv = [&](RtpRecvStats& s) {
        // Streams whose rate was computed in this report have lastClockTime equal to now and pass
        // untouched. This matters for a video layer that goes quiet while another layer keeps its
        // track in seen.
        if (now - s.lastClockTime > 2000) {
            s.receivedKbps = 0;
            // Only the clock moves on; lastBytes and lastRateTime stay, so when reports resume the
            // first rate averages over the whole gap.
            s.lastClockTime = now;
        }
    };
    auto staleSend = [&](RtpSendStats& s) {
        if (now - s.lastClockTime > 2000) {
            s.sentKbps = 0;
            s.retransmitKbps = 0;
            s.lastClockTime = now;
        }
    };
    for (auto& [k, a] : audioRecvStats) staleRecv(a);
    for (auto& [k, v] : videoRecvStats)
        for (auto& [ssrc, l] : v.layers) staleRecv(l);
    for (auto& [k, a] : audioSendStats) staleSend(a);
    for (auto& [k, v] : videoSendStats)
        for (auto& [ssrc, l] : v.layers) staleSend(l);

    // Comes after the stale rates were zeroed, so that the recomputed totals don't include them.
    KeepTracks(seen);
}

void ZumiRTCStatsCollectorCallback::OnStatsDelivered(const zrtc::scoped_refptr<const zrtc::RTCStatsReport>& report) {
    // A null report changes nothing and isn't counted as delivered.
    if (!report) return;
    bool upload = false;
    {
        std::lock_guard<std::recursive_mutex> g(stats_->Lock());
        stats_->latestReport = report;
        // The statistics stream gets a report at most every ten seconds; the first one at once.
        const uint32_t tick = static_cast<uint32_t>(stats_->NowMs());
        // The flag is needed because lastUploadTick_ starts at 0: a clock still below 10000 would
        // otherwise hold back the first report.
        if (static_cast<uint32_t>(tick - lastUploadTick_) > 10000 || !uploadedOnce_) {
            lastUploadTick_ = tick;
            uploadedOnce_ = true;
            upload = true;
        }
    }
    // Sent after the lock is released, because its holder must not call into other parts of the
    // program.
    if (upload) ZumiRTCStatsService::SendGetStats(statsIndex_, report);
    // ProcessReportStats takes the lock itself. The lists point into the report, which the
    // caller's reference keeps alive during the call.
    stats_->ProcessReportStats(ZumiStatsReportLists::From(*report));
    // Raised last, so whoever sees the count go up finds this report already folded into the
    // digest.
    ++delivered_;
}
