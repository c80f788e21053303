/*
 * Turns gathered call statistics into readable dumps and into totals per media kind, and hands
 * both out under a lock. KeepTracks drops finished tracks from the four track maps and rebuilds
 * the audio and video totals from those left; the totals reflect the maps as they stood at that
 * call, so the maps have to be filled first. The getters return copies of those totals, the ICE
 * candidate fields and the bitrate averages. The free ToString overloads nest small body helpers,
 * and the member ToString joins their output with the connection fields into one text.
 */
#include "Network/WebRTC/ZumiWebRTCStats.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace {

// The body carries its own braces, so overloads that wrap it give nested text such as
// "{{statsId=...}, audioLevel=...}". A new field shows up in the dumps only once it is added to
// the list here.
std::string statsRecvBody(const RtpRecvStats& s) {
    std::ostringstream o;
    o << "{statsId=" << s.statsId << ", packetsReceived=" << s.packetsReceived
      << ", totalBytesReceived=" << s.totalBytesReceived << ", packetsLost=" << s.packetsLost
      << ", fractionLost=" << s.fractionLost << ", jitter=" << s.jitter << ", receivedKbps=" << s.receivedKbps
      << "}";
    return o.str();
}

// Shared by the audio and video send dumps. remoteLossFraction is optional and is left out of the
// text.
std::string statsSendBody(const RtpSendStats& s) {
    std::ostringstream o;
    o << "{statsId=" << s.statsId << ", packetsSent=" << s.packetsSent << ", totalBytesSent=" << s.totalBytesSent
      << ", framesEncoded=" << s.framesEncoded << ", targetBitrate=" << s.targetBitrate
      << ", roundTripTimeMS=" << s.roundTripTimeMS << ", remotePacketsLost=" << s.remotePacketsLost
      << ", sentKbps=" << s.sentKbps << "}";
    return o.str();
}

// A template because the send and receive layer types have different bases and share only the
// names of these three fields.
template <class Layer>
std::string statsLayerBody(const Layer& s) {
    std::ostringstream o;
    o << "{frameWidth=" << s.frameWidth << ", frameHeight=" << s.frameHeight << ", codec=" << s.codec << "}";
    return o.str();
}

std::string statsRing(const boost::circular_buffer<int32_t>& ring) {
    std::ostringstream o;
    o << "[";
    // The separator goes before every element but the first, so an empty ring prints "[]" and two
    // values print as "[3, 5]".
    for (size_t i = 0; i < ring.size(); ++i) o << (i ? ", " : "") << ring[i];
    o << "]";
    return o.str();
}

double statsRingAverage(const boost::circular_buffer<int32_t>& ring) {
    // Fewer than five readings give 0, so a caller has to read 0 as "no estimate yet" as well as a
    // real zero.
    if (ring.size() < 5) return 0;
    // The sum is 64-bit because a few large int32 bitrates would overflow 32 bits: five readings
    // of 2000000000 add up to 10000000000.
    int64_t sum = 0;
    for (int32_t v : ring) sum += v;
    // The division is done on integers before the cast, so the fraction is dropped: 1, 2, 3, 4 and
    // 6 sum to 16 and give 3.0, not 3.2.
    return static_cast<double>(sum / 5);
}

// The jitter is the library's estimate from the peer's RTP timestamps at the clock rate the
// peer announced: a rate of a few hertz makes it huge, and the average of no usable value is
// NaN. Milliseconds truncated toward zero, NaN as 0, the rest held to the int32 range.
int32_t statsJitterMs(double seconds) {
    const double ms = seconds * 1000;
    // NaN has to be caught first: it fails both range comparisons below and would reach the
    // integer cast, which is undefined for it.
    if (std::isnan(ms)) return 0;
    if (ms >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    if (ms <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    // Only values that fit reach this cast. 0.0237 seconds becomes 23.7 and returns 23, while
    // 3000000 seconds becomes 3000000000 and was already held to 2147483647 above.
    return static_cast<int32_t>(ms);
}

// The title must bring the opening bracket, since only the closing one is written here. An empty
// map prints the title followed directly by "]".
template <class Map>
void statsDumpMap(std::ostringstream& o, const char* title, const Map& map) {
    o << title;
    bool first = true;
    for (const auto& [key, entry] : map) {
        if (!first) o << "\n";
        first = false;
        // The type of the entry picks the ToString overload, so one template serves all four track
        // maps.
        o << key << ": " << ToString(entry);
    }
    o << "]\n";
}

}  // namespace

std::string ToString(const RtpRecvStats& s) { return statsRecvBody(s); }
std::string ToString(const RtpSendStats& s) { return statsSendBody(s); }

std::string ToString(const TrackInfo& s) {
    std::ostringstream o;
    o << "{streamId=" << s.streamId << ", trackId=" << s.trackId << ", ended=" << s.ended << ", kind=" << s.kind
      << "}";
    return o.str();
}

std::string ToString(const AudioRecvData& s) {
    std::ostringstream o;
    o << "{" << statsRecvBody(s) << ", audioLevel=" << s.audioLevel << ", totalAudioEnergy=" << s.totalAudioEnergy
      << ", echoReturnLoss=" << s.echoReturnLoss << ", echoReturnLossEnhancement=" << s.echoReturnLossEnhancement
      << ", audioConcealmentRate=" << s.audioConcealmentRate << ", totalSamplesReceived=" << s.totalSamplesReceived
      << ", totalSamplesDuration=" << s.totalSamplesDuration << ", concealedSamples=" << s.concealedSamples
      << ", concealmentEvents=" << s.concealmentEvents << "}";
    return o.str();
}

std::string ToString(const AudioSendStats& s) {
    return "{AudioSendStats: {" + statsSendBody(s) + "}\nTrackInfo: " + ToString(s.trackInfo) + "}";
}

std::string ToString(const AudioRecvStats& s) {
    // The cast selects the AudioRecvData overload. Without it the call would resolve to this same
    // function and recurse without end.
    return "{AudioRecvStats: " + ToString(static_cast<const AudioRecvData&>(s)) + "\nTrackInfo: " +
           ToString(s.trackInfo) + "}";
}

std::string ToString(const VideoRecvStats& s) {
    std::ostringstream o;
    o << "{" << statsRecvBody(s) << ", framesReceived=" << s.framesReceived << ", framesDecoded=" << s.framesDecoded
      << ", framesDropped=" << s.framesDropped << ", framesPerSecond=" << s.framesPerSecond << "}";
    return o.str();
}

std::string ToString(const VideoSendStats& s) {
    std::ostringstream o;
    o << "{" << statsSendBody(s) << ", framesSent=" << s.framesSent << ", framesPerSecond=" << s.framesPerSecond
      << "}";
    return o.str();
}

std::string ToString(const VideoLayerSendStats& s) {
    // As with the audio receive dump, the cast to the base type keeps this overload from calling
    // itself.
    return "{VideoLayerSendStats: " + statsLayerBody(s) +
           "\nVideoSendStats: " + ToString(static_cast<const VideoSendStats&>(s)) + "}";
}

std::string ToString(const VideoLayerStats& s) {
    return "{VideoLayerStats: " + statsLayerBody(s) +
           "\nVideoRecvStats: " + ToString(static_cast<const VideoRecvStats&>(s)) + "}";
}

namespace {
// Layers print in SSRC order so that the dump does not depend on hashing.
template <class Track>
std::string statsTrackDump(const char* head, const char* trackInfoLabel, const Track& s, const std::string& own) {
    std::ostringstream o;
    o << head << own << trackInfoLabel << ToString(s.trackInfo) << "\n";
    // Holds pointers into s.layers rather than copies; they stay valid because s is const here and
    // outlives the call. Layers 900 and 12 print as 12, then 900.
    std::map<uint32_t, const typename decltype(s.layers)::mapped_type*> sorted;
    for (const auto& [ssrc, layer] : s.layers) sorted[ssrc] = &layer;
    for (const auto& [ssrc, layer] : sorted) o << "ssrc=" << ssrc << " -> " << ToString(*layer) << "\n";
    o << "}";
    return o.str();
}
}  // namespace

std::string ToString(const VideoSendTrackStats& s) {
    // The track's own figures are passed in as finished text, made through the base overload,
    // because ToString on the track itself would lead back here.
    return statsTrackDump("{VideoSendTrackStats: ", "\nTrackInfo: ", s,
                          ToString(static_cast<const VideoSendStats&>(s)));
}

std::string ToString(const VideoRecvTrackStats& s) {
    return statsTrackDump("{VideoRecvTrackStats: ", "\nTrackInfo:", s,
                          ToString(static_cast<const VideoRecvStats&>(s)));
}

// Written by hand because the mutex cannot be copied: each object keeps its own lock and only the
// data moves across. A data member added to the class must be added here too, or copies will
// silently keep their old value.
ZumiWebRTCStats& ZumiWebRTCStats::operator=(const ZumiWebRTCStats& other) {
    if (this == &other) return *this;
    // Both locks are taken together with deadlock avoidance, so one thread running a = b while
    // another runs b = a cannot block each other for good.
    std::scoped_lock both(lock_, other.lock_);
    latestReport = other.latestReport;
    totalReceivedBytes = other.totalReceivedBytes;
    totalSentBytes = other.totalSentBytes;
    localIceCandidateSet = other.localIceCandidateSet;
    localIceCandidatesString = other.localIceCandidatesString;
    remoteIceCandidateSet = other.remoteIceCandidateSet;
    remoteIceCandidatesString = other.remoteIceCandidatesString;
    localIceCandidateIP = other.localIceCandidateIP;
    localIceCandidatePort = other.localIceCandidatePort;
    localIceCandidateProtocol = other.localIceCandidateProtocol;
    localIceCandidateType = other.localIceCandidateType;
    localIceCandidateRelayProtocol = other.localIceCandidateRelayProtocol;
    remoteIceCandidateIP = other.remoteIceCandidateIP;
    remoteIceCandidatePort = other.remoteIceCandidatePort;
    remoteIceCandidateProtocol = other.remoteIceCandidateProtocol;
    remoteIceCandidateType = other.remoteIceCandidateType;
    currentRoundTripTime = other.currentRoundTripTime;
    availableIncomingBitrateCircBuffer = other.availableIncomingBitrateCircBuffer;
    availableOutgoingBitrateCircBuffer = other.availableOutgoingBitrateCircBuffer;
    audioRecvTotals = other.audioRecvTotals;
    audioSendTotals = other.audioSendTotals;
    videoRecvTotals = other.videoRecvTotals;
    videoSendTotals = other.videoSendTotals;
    audioSendStats = other.audioSendStats;
    audioRecvStats = other.audioRecvStats;
    videoSendStats = other.videoSendStats;
    videoRecvStats = other.videoRecvStats;
    return *this;
}

using VideoSendTrackMap = std::map<std::string, VideoSendTrackStats>;
// The result is copied while the lock is still held, so the caller's value does not change with
// later updates. Two getter calls lock separately and may see different states. A type containing
// a comma would split into two macro arguments, hence the alias for the map type.
#define ZUMI_STATS_GETTER(type, name, expr)       \
    type ZumiWebRTCStats::name() const {          \
        std::lock_guard<std::recursive_mutex> g(lock_); \
        return expr;                              \
    }
// Jitter and the available bitrates are converted on each call, from seconds and from the rings.
// GetVideoSendTrackStats copies the whole map, layers included, whereas GetLatestReport copies
// only a counted reference, which keeps the report alive for the caller after latestReport is
// replaced.
ZUMI_STATS_GETTER(uint64_t, GetTotalReceivedBytes, totalReceivedBytes)
ZUMI_STATS_GETTER(uint64_t, GetTotalSentBytes, totalSentBytes)
ZUMI_STATS_GETTER(int32_t, GetCurrentRoundTripTime, currentRoundTripTime)
ZUMI_STATS_GETTER(int32_t, GetAudioReceivedKbps, audioRecvTotals.receivedKbps)
ZUMI_STATS_GETTER(int32_t, GetAudioSentKbps, audioSendTotals.sentKbps)
ZUMI_STATS_GETTER(int32_t, GetVideoReceivedKbps, videoRecvTotals.receivedKbps)
ZUMI_STATS_GETTER(int32_t, GetVideoSentKbps, videoSendTotals.sentKbps)
ZUMI_STATS_GETTER(double, GetAudioFractionLost, audioRecvTotals.fractionLost)
ZUMI_STATS_GETTER(int32_t, GetAudioJitterMs, statsJitterMs(audioRecvTotals.jitter))
ZUMI_STATS_GETTER(double, GetAudioConcealmentRate, audioRecvTotals.audioConcealmentRate)
ZUMI_STATS_GETTER(uint32_t, GetVideoFramesDropped, videoRecvTotals.framesDropped)
ZUMI_STATS_GETTER(double, GetAvailableIncomingBitrate, statsRingAverage(availableIncomingBitrateCircBuffer))
ZUMI_STATS_GETTER(double, GetAvailableOutgoingBitrate, statsRingAverage(availableOutgoingBitrateCircBuffer))
ZUMI_STATS_GETTER(std::string, GetLocalIceCandidateIP, localIceCandidateIP)
ZUMI_STATS_GETTER(int32_t, GetLocalIceCandidatePort, localIceCandidatePort)
ZUMI_STATS_GETTER(std::string, GetLocalIceCandidateProtocol, localIceCandidateProtocol)
ZUMI_STATS_GETTER(std::string, GetLocalIceCandidateType, localIceCandidateType)
ZUMI_STATS_GETTER(std::string, GetLocalIceCandidateRelayProtocol, localIceCandidateRelayProtocol)
ZUMI_STATS_GETTER(std::string, GetRemoteIceCandidateIP, remoteIceCandidateIP)
ZUMI_STATS_GETTER(int32_t, GetRemoteIceCandidatePort, remoteIceCandidatePort)
ZUMI_STATS_GETTER(std::string, GetRemoteIceCandidateProtocol, remoteIceCandidateProtocol)
ZUMI_STATS_GETTER(std::string, GetRemoteIceCandidateType, remoteIceCandidateType)
ZUMI_STATS_GETTER(std::string, GetRemoteIceCandidatesString, remoteIceCandidatesString)
ZUMI_STATS_GETTER(VideoSendTrackMap, GetVideoSendTrackStats, videoSendStats)
ZUMI_STATS_GETTER(zrtc::scoped_refptr<const zrtc::RTCStatsReport>, GetLatestReport, latestReport)
#undef ZUMI_STATS_GETTER

std::pair<VideoRecvStats, VideoSendStats> ZumiWebRTCStats::GetVideoTotals() const {
    // One lock covers both halves, so the receive and send totals come from the same KeepTracks
    // pass, which two separate getter calls could not promise.
    std::lock_guard<std::recursive_mutex> g(lock_);
    return {videoRecvTotals, videoSendTotals};
}

std::string ZumiWebRTCStats::ToString() const {
    // Held until the text is complete, so the dump shows one consistent moment; threads that want
    // the lock wait that long.
    std::lock_guard<std::recursive_mutex> g(lock_);
    std::ostringstream o;
    o << "{\n"
      << "totalReceivedBytes: " << static_cast<int64_t>(totalReceivedBytes) << ",\n"
      << "totalSentBytes: " << static_cast<int64_t>(totalSentBytes) << ",\n"
      << "currentRoundTripTime: " << currentRoundTripTime << ",\n"
      << "localIceCandidatesString: " << localIceCandidatesString << ",\n"
      << "remoteIceCandidatesString: " << remoteIceCandidatesString << ",\n"
      << "localIceCandidateIP: " << localIceCandidateIP << ","
      << "localIceCandidatePort: " << localIceCandidatePort << ","
      << "localIceCandidateProtocol: " << localIceCandidateProtocol << ","
      << "localIceCandidateType: " << localIceCandidateType << ","
      << "localIceCandidateRelayProtocol: " << localIceCandidateRelayProtocol << ",\n"
      << "remoteIceCandidateIP: " << remoteIceCandidateIP << ","
      << "remoteIceCandidatePort: " << remoteIceCandidatePort << ","
      << "remoteIceCandidateProtocol: " << remoteIceCandidateProtocol << ","
      << "remoteIceCandidateType: " << remoteIceCandidateType << ",\n"
      << "availableOutgoingBitrateCircBuffer: " << statsRing(availableOutgoingBitrateCircBuffer) << ",\n"
      << "availableIncomingBitrateCircBuffer: " << statsRing(availableIncomingBitrateCircBuffer) << ",\n";
    // The entries are formatted through a free helper because inside this class the name ToString
    // finds the member, which hides the free overloads.
    statsDumpMap(o, "Audio Send Stats: [", audioSendStats);
    statsDumpMap(o, "Audio Receive Stats: [", audioRecvStats);
    statsDumpMap(o, "Video Send Stats: [", videoSendStats);
    statsDumpMap(o, "Video Receive Stats: [", videoRecvStats);
    o << "}";
    return o.str();
}

// Totals are reset and summed afresh on each call, so repeating a call with the same set and
// unchanged maps gives the same result. The lock spans the whole pass, which keeps readers from
// seeing half-built sums. An empty set clears all four maps and leaves the totals at their reset
// values.
void ZumiWebRTCStats::KeepTracks(const std::set<std::string>& tracks) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    audioRecvTotals = AudioRecvData{};
    audioSendTotals = RtpSendStats{};
    videoRecvTotals = VideoRecvStats{};
    videoSendTotals = VideoSendStats{};
    // A track marked as ended is dropped even when its key is still in the set.
    auto gone = [&](const std::string& key, const TrackInfo& info) { return !tracks.count(key) || info.ended; };

    int withSamples = 0;
    for (auto it = audioRecvStats.begin(); it != audioRecvStats.end();) {
        if (gone(it->first, it->second.trackInfo)) {
            // erase returns the next iterator, so this path must skip the ++it at the end of the
            // loop or the following track would be passed over.
            it = audioRecvStats.erase(it);
            continue;
        }
        const AudioRecvStats& a = it->second;
        AudioRecvData& t = audioRecvTotals;
        t.packetsReceived += a.packetsReceived;
        t.totalBytesReceived += a.totalBytesReceived;
        t.packetsLost += a.packetsLost;
        t.receivedKbps += a.receivedKbps;
        t.totalSamplesReceived += a.totalSamplesReceived;
        t.totalSamplesDuration += a.totalSamplesDuration;
        t.concealedSamples += a.concealedSamples;
        t.concealmentEvents += a.concealmentEvents;
        // Levels do not add up across tracks, so the total takes the loudest one.
        t.audioLevel = std::max(t.audioLevel, a.audioLevel);
        // Ratios are averaged only over tracks that have received samples, so a silent track does
        // not pull them down; its counters above still join the sums.
        if (a.totalSamplesReceived != 0) {
            t.jitter += a.jitter;
            t.audioConcealmentRate += a.audioConcealmentRate;
            t.fractionLost += a.fractionLost;
            ++withSamples;
        }
        ++it;
    }
    // Each counted track weighs the same, however many samples it has: jitters of 0.02 and 0.04
    // plus a track without samples give 0.06 / 2 = 0.03. With no counted track the reset values
    // stay and a division by zero is avoided.
    if (withSamples != 0) {
        audioRecvTotals.jitter /= withSamples;
        audioRecvTotals.audioConcealmentRate /= withSamples;
        audioRecvTotals.fractionLost /= withSamples;
    }

    for (auto it = audioSendStats.begin(); it != audioSendStats.end();) {
        if (gone(it->first, it->second.trackInfo)) {
            it = audioSendStats.erase(it);
            continue;
        }
        const AudioSendStats& a = it->second;
        RtpSendStats& t = audioSendTotals;
        t.packetsSent += a.packetsSent;
        t.totalBytesSent += a.totalBytesSent;
        t.framesEncoded += a.framesEncoded;
        t.sentKbps += a.sentKbps;
        // Loss reported by the remote side counts only for a track that has sent something.
        if (a.packetsSent != 0) t.remotePacketsLost += a.remotePacketsLost;
        // The total shows the slowest track rather than a sum or an average.
        t.roundTripTimeMS = std::max(t.roundTripTimeMS, a.roundTripTimeMS);
        // Keeps the worst reported loss. value_or seeds the comparison with the track's own value
        // when the total is still empty, and tracks without a report are skipped: 0.02, none and
        // 0.05 give 0.05.
        if (a.remoteLossFraction)
            t.remoteLossFraction = std::max(t.remoteLossFraction.value_or(*a.remoteLossFraction), *a.remoteLossFraction);
        ++it;
    }

    for (auto it = videoRecvStats.begin(); it != videoRecvStats.end();) {
        if (gone(it->first, it->second.trackInfo)) {
            it = videoRecvStats.erase(it);
            continue;
        }
        VideoRecvTrackStats& v = it->second;
        // Video track figures are derived from the layers, and the entry survives between calls,
        // so they must be zeroed first. Otherwise a layer with 100 packets would show 100 after
        // one call and 200 after the next.
        v.packetsReceived = v.totalBytesReceived = 0;
        v.packetsLost = 0;
        v.receivedKbps = v.framesReceived = 0;
        v.framesDecoded = v.framesDropped = 0;
        for (const auto& [ssrc, l] : v.layers) {
            v.packetsReceived += l.packetsReceived;
            v.totalBytesReceived += l.totalBytesReceived;
            v.packetsLost += l.packetsLost;
            v.receivedKbps += l.receivedKbps;
            v.framesReceived += l.framesReceived;
            v.framesDecoded += l.framesDecoded;
            v.framesDropped += l.framesDropped;
        }
        // The track sums feed the totals, so this must come after the layer loop. A track with no
        // layers adds zeros.
        VideoRecvStats& t = videoRecvTotals;
        t.packetsReceived += v.packetsReceived;
        t.totalBytesReceived += v.totalBytesReceived;
        t.packetsLost += v.packetsLost;
        t.receivedKbps += v.receivedKbps;
        t.framesReceived += v.framesReceived;
        t.framesDecoded += v.framesDecoded;
        t.framesDropped += v.framesDropped;
        ++it;
    }

    for (auto it = videoSendStats.begin(); it != videoSendStats.end();) {
        if (gone(it->first, it->second.trackInfo)) {
            it = videoSendStats.erase(it);
            continue;
        }
        // Taken by non-const reference because the per-track sums are written back into the map,
        // where GetVideoSendTrackStats and the dump read them.
        VideoSendTrackStats& v = it->second;
        v.packetsSent = 0;
        v.totalBytesSent = 0;
        v.framesEncoded = v.framesSent = 0;
        v.sentKbps = v.retransmitKbps = 0;
        v.retransmittedPackets = v.retransmittedBytes = 0;
        for (const auto& [ssrc, l] : v.layers) {
            v.packetsSent += l.packetsSent;
            v.totalBytesSent += l.totalBytesSent;
            v.framesEncoded += l.framesEncoded;
            v.sentKbps += l.sentKbps;
            v.retransmitKbps += l.retransmitKbps;
            v.framesSent += l.framesSent;
        }
        // Uses the track sums just rebuilt, not the layers again, so each layer counts once in the
        // totals.
        VideoSendStats& t = videoSendTotals;
        t.packetsSent += v.packetsSent;
        t.totalBytesSent += v.totalBytesSent;
        t.framesEncoded += v.framesEncoded;
        t.sentKbps += v.sentKbps;
        t.framesSent += v.framesSent;
        ++it;
    }
}
