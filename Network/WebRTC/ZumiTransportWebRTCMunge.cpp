// Edits every local offer and answer before it is stored, applied or sent, so that the
// descriptions of all of a transport's peer connections agree with what its peers expect:
// stream ids both per section and per SSRC, the media-id header extension dropped when
// asked, Opus with DTX and NACK, each track's first SSRCs kept for good, and video
// sections in conference mode with the track's preferred codec first. Connecting queue.
#include <algorithm>
#include <mutex>

#include "Network/WebRTC/ZumiTransportWebRTC.h"
#include "Tools/Debug/zumiLog.h"

namespace {

constexpr char kMungeMidExtension[] = "urn:ietf:params:rtp-hdrext:sdes:mid";
// How the media stack names the sender of a section made without a track.
constexpr char kMungeTracklessSender[] = "webrtctransceiver";

// The record of a send stream: under its first stream id, its track id, or the track
// whose transceiver has this section's media id. Gives the record's key, or empty.
template <class Records, class Tracks>
std::string mungeFindRecord(const Records& records, const Tracks& tracks, const zrtc::StreamParams& stream,
                            const std::string& sectionName) {
    if (records.count(stream.first_stream_id())) return stream.first_stream_id();
    if (records.count(stream.id)) return stream.id;
    for (const auto& [track, held] : tracks) {
        const auto& t = held.second.transceiver;
        if (!t) continue;
        const auto mid = t->mid();
        if (mid && *mid == sectionName) return records.count(held.first->id()) ? held.first->id() : std::string();
    }
    return {};
}

template <class Tracks>
bool mungeTrackRegistered(const Tracks& tracks, const std::string& trackId) {
    for (const auto& [track, held] : tracks)
        if (held.first->id() == trackId) return true;
    return false;
}

// The record a send stream is pinned to, or null when the stream is left as it is. A
// section that no longer sends a removed track's stream loses its SSRCs.
template <class Records, class Tracks>
typename Records::mapped_type* mungeRecordFor(Records& records, const Tracks& tracks, zrtc::StreamParams& stream,
                                              const std::string& sectionName, bool sending) {
    if (stream.id.empty()) return nullptr;
    const std::string key = mungeFindRecord(records, tracks, stream, sectionName);
    if (key.empty()) return nullptr;
    if (!sending && !mungeTrackRegistered(tracks, key)) {
        stream.ssrcs.clear();
        stream.ssrc_groups.clear();
        return nullptr;
    }
    return &records[key];
}

// The stream takes the record's SSRCs; a record that has none yet takes the ones generate
// gives the stream. True when they were generated.
template <class Record, class Generate>
bool mungeTakeRecord(Record& record, zrtc::StreamParams& stream, Generate&& generate) {
    stream.ssrcs.clear();
    stream.ssrc_groups.clear();
    if (!record.ssrcs.empty()) {
        stream.ssrcs = record.ssrcs;
        stream.ssrc_groups = record.ssrcGroups;
        return false;
    }
    generate(stream);
    record.ssrcs = stream.ssrcs;
    record.ssrcGroups = stream.ssrc_groups;
    return true;
}

// Moves the preferred codec, and the retransmission codec that follows each of them, to
// the front; the order within both parts stays.
void mungeOrderCodecs(std::vector<zrtc::Codec>& codecs, int32_t preference) {
    const char* preferred = preference == 0 ? "VP8" : preference == 1 ? "VP9" : nullptr;
    if (!preferred || codecs.empty() || codecs.front().name == preferred) return;
    std::vector<zrtc::Codec> front, rest;
    std::string remembered;
    for (auto& c : codecs) {
        if (c.name == preferred) {
            remembered = std::to_string(c.id);
            front.push_back(std::move(c));
            continue;
        }
        auto apt = c.params.find("apt");
        if (c.name == "rtx" && !remembered.empty() && apt != c.params.end() && apt->second == remembered)
            front.push_back(std::move(c));
        else
            rest.push_back(std::move(c));
    }
    front.insert(front.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
    codecs = std::move(front);
}

}  // namespace

uint32_t ZumiTransportWebRTC::p_NewSsrc() {
    for (;;) {
        const uint32_t ssrc = env_.random32();
        if (ssrc != 0 && drawnSsrcs_.insert(ssrc).second) return ssrc;
    }
}

void ZumiTransportWebRTC::MungeLocalDescription(zrtc::SessionDescriptionInterface* description) {
    zrtc::SessionDescription* desc = description ? description->description() : nullptr;
    if (!desc) return;
    desc->msid_signaling = zrtc::kMsidSignalingMediaSection | zrtc::kMsidSignalingSsrcAttribute;
    for (auto& content : desc->contents) {
        zrtc::MediaContentDescription* m = content.media_description();
        if (!m) continue;
        if (!keepMidHeaderExtension_) {
            auto& ext = m->rtp_header_extensions;
            auto it = std::find_if(ext.begin(), ext.end(), [](const auto& e) { return e.uri == kMungeMidExtension; });
            if (it != ext.end()) {
                ext.erase(it);
                m->rtp_header_extensions_set = true;
            }
        }
        // A section that sends before any track of ours is on it carries the media stack's
        // name for its sender ("webrtctransceiver" and a number), the same in every client: in
        // a conference the focus hands all of them to everyone, and two participants' streams
        // of one track id in one content read as one. Our own stream id makes it ours alone.
        if (m->type == zrtc::MEDIA_TYPE_AUDIO || m->type == zrtc::MEDIA_TYPE_VIDEO)
            for (auto& stream : m->streams)
                if (stream.id.rfind(kMungeTracklessSender, 0) == 0) stream.id = streamId_ + "-" + stream.id;
        if (m->type == zrtc::MEDIA_TYPE_AUDIO)
            p_MungeAudioContent(*m, content.name);
        else if (m->type == zrtc::MEDIA_TYPE_VIDEO)
            p_MungeVideoContent(*m, content.name);
    }
}

void ZumiTransportWebRTC::p_MungeAudioContent(zrtc::MediaContentDescription& m, const std::string& name) {
    const bool sending = m.is_sending();
    const zrtc::FeedbackParam nack{"nack", ""};
    for (auto& codec : m.codecs) {
        if (codec.name != "opus") continue;
        codec.params.try_emplace("usedtx", "1");
        if (!codec.HasFeedbackParam(nack)) codec.feedback_params.push_back(nack);
    }
    for (auto& stream : m.streams) {
        SsrcRecord* record = mungeRecordFor(audioSsrcRecords_, audioTracks_, stream, name, sending);
        if (!record || record->ssrcs == stream.ssrcs) continue;
        mungeTakeRecord(*record, stream, [&](zrtc::StreamParams& s) { s.ssrcs.push_back(p_NewSsrc()); });
    }
}

void ZumiTransportWebRTC::p_MungeVideoContent(zrtc::MediaContentDescription& m, const std::string& name) {
    const bool sending = m.is_sending();
    m.conference_mode = true;
    const bool retransmission =
        std::any_of(m.codecs.begin(), m.codecs.end(), [](const zrtc::Codec& c) { return c.name == "rtx"; });
    for (auto& stream : m.streams) {
        VideoTrackParams* record = mungeRecordFor(videoSendParams_, videoTracks_, stream, name, sending);
        if (!record) {
            // A stream the media stack sends before a track of ours is on its section (a
            // meeting's answer, made before the camera is put on the bridge's section) has one
            // SSRC of its own: where the section retransmits, it is paired with a retransmission
            // SSRC, the same one each time, so that the other side knows the retransmissions'
            // source (a bridge refuses a source it was not told of).
            if (sending && retransmission && stream.ssrcs.size() == 1 && stream.ssrc_groups.empty() &&
                stream.id.find(kMungeTracklessSender) != std::string::npos) {
                auto [at, added] = tracklessRepairSsrcs_.try_emplace(stream.id, 0);
                if (added) at->second = p_NewSsrc();
                if (at->second == stream.ssrcs[0]) at->second = p_NewSsrc();
                stream.ssrcs.push_back(at->second);
                stream.ssrc_groups.push_back({"FID", {stream.ssrcs[0], at->second}});
            }
            continue;
        }
        const size_t n = std::max<size_t>(1, record->layers.size());
        if (stream.ssrcs.size() != 2 * n || record->ssrcs != stream.ssrcs) {
            // n primaries (a simulcast group when more than one), then a retransmission
            // SSRC paired with each.
            const bool generated = mungeTakeRecord(*record, stream, [&](zrtc::StreamParams& s) {
                std::vector<uint32_t> primaries, repairs;
                for (size_t i = 0; i < n; ++i) primaries.push_back(p_NewSsrc());
                if (n > 1) s.ssrc_groups.push_back({"SIM", primaries});
                for (uint32_t primary : primaries) {
                    repairs.push_back(p_NewSsrc());
                    s.ssrc_groups.push_back({"FID", {primary, repairs.back()}});
                }
                s.ssrcs = primaries;
                s.ssrcs.insert(s.ssrcs.end(), repairs.begin(), repairs.end());
            });
            if (generated && n > 1) {
                static std::once_flag once;
                std::call_once(once, [] {
                    zumiLog("ZumiTransportWebRTC: the media stack sends one video layer; the other layers' SSRCs are "
                            "announced but stay unused",
                            1);
                });
            }
        }
        mungeOrderCodecs(m.codecs, record->codec);
    }
}
