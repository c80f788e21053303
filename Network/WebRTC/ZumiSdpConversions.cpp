/*
 * Rewrites WebRTC session descriptions between Unified Plan, with one section per transceiver, and
 * Plan B, where all audio shares one section and all video another. ConvertToPlanB merges; the
 * other way, BuildMissingMediaSections makes the sections a base lacks and
 * FinishUnifiedPlanConversion wraps contents built beforehand into a description.
 * EnsureUnifiedPlanMLinesMatchOffer fits an answer to an offer and changes the answer it is given,
 * while the conversions leave their sources alone and return new objects. Null stands for missing
 * input or a failed step, so callers must test the result. The functions share no state but the
 * atomic summary flag.
 */
#include "Network/WebRTC/ZumiSdpConversions.h"

#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>

#include "Tools/Debug/zumiLog.h"

using namespace zrtc;

namespace {

// Atomic, so it may be switched on one thread while another writes a summary, without a lock.
std::atomic<bool> g_sdpConversionVerbose{false};
constexpr char kSdpConversionMidUri[] = "urn:ietf:params:rtp-hdrext:sdes:mid";

// Null when the text does not parse; the parse error is dropped here, so callers learn no more
// than that it failed.
ZumiSdpPtr SdpConversionFromText(SdpType type, const std::string& text) {
    SdpParseError error;
    auto parsed = CreateSessionDescription(type, text, &error);
    return ZumiSdpPtr(std::move(parsed));
}

std::string SdpConversionText(const SessionDescriptionInterface* d) {
    std::string text;
    d->ToString(&text);
    return text;
}

const ContentInfo* SdpConversionFirstOfType(const SessionDescription& d, MediaType type) {
    return d.FirstContentByType(type);
}

// Compares addresses, not contents: the pointer must come from this very description, and one into
// a copy gives -1. Callers cast the result to size_t without a test, so they pass what
// SdpConversionFirstOfType found in the same object.
int SdpConversionIndexOf(const SessionDescription& d, const ContentInfo* c) {
    for (size_t i = 0; i < d.contents.size(); ++i)
        if (&d.contents[i] == c) return static_cast<int>(i);
    return -1;
}

// The mid header extension tells the receiver which section a packet belongs to, which has no
// meaning once several sections are merged into one. The first match is removed, and the loop must
// end there because erase invalidates the iterator.
void SdpConversionDropMidExtension(MediaContentDescription& m) {
    auto list = m.rtp_header_extensions;
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->uri == kSdpConversionMidUri) {
            list.erase(it);
            break;
        }
    m.set_rtp_header_extensions(std::move(list));
}

MediaContentDescription SdpConversionEmptyOfKind(MediaType type) {
    MediaContentDescription m;
    m.type = type;
    // In SDP a data section is written as "m=application", so the name of the type does not serve
    // here.
    m.media_name = type == MEDIA_TYPE_DATA ? "application" : MediaTypeToString(type);
    return m;
}

}  // namespace

void SetSdpVerbose(bool verbose) { g_sdpConversionVerbose = verbose; }

// These names are also the section names of the Plan B form. An empty result marks a type that has
// no section there, and ConvertToPlanB skips such a type when it copies transports.
std::string MediaTypeName(MediaType type) {
    switch (type) {
        case MEDIA_TYPE_AUDIO: return "audio";
        case MEDIA_TYPE_VIDEO: return "video";
        case MEDIA_TYPE_DATA: return "data";
        default: return "";
    }
}

// Normally gives one line of JSON keyed by section name, such as {"0":{"s1
// a1":{"ssrc":[1111]},"type":"audio"}} for stream s1 with track a1. When verbose it gives the
// whole SDP text instead, and for null an empty string.
std::string SummarizeSessionDescription(const SessionDescriptionInterface* description) {
    if (!description) return {};
    if (g_sdpConversionVerbose) return SdpConversionText(description);
    Json::Value root(Json::objectValue);
    if (auto* d = description->description()) {
        for (auto& c : d->contents) {
            const MediaContentDescription* m = c.media_description();
            if (!m) {
                // A section without a media description stays visible as null instead of vanishing
                // from the summary.
                root[c.name] = Json::Value();
                continue;
            }
            Json::Value section(Json::objectValue);
            section["type"] = MediaTypeToString(m->type);
            for (auto& sp : m->streams) {
                const std::string key = sp.first_stream_id() + " " + sp.id;
                if (sp.ssrcs.empty()) {
                    // A stream that signals no SSRCs is still listed, with null in place of the
                    // "ssrc" object.
                    section[key] = Json::Value();
                    continue;
                }
                Json::Value ssrcs(Json::arrayValue);
                for (auto v : sp.ssrcs) ssrcs.append(Json::UInt(v));
                section[key]["ssrc"] = ssrcs;
            }
            root[c.name] = section;
        }
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, root);
}

// Copies by writing the SDP text and parsing it again, so the result is null when the text cannot
// be read back. The text does not carry msid_signaling as a value of its own, so that is taken
// over from the source afterwards.
ZumiSdpPtr CloneSessionDescription(const SessionDescriptionInterface* description) {
    if (!description) return nullptr;
    auto clone = SdpConversionFromText(description->GetType(), SdpConversionText(description));
    if (clone && clone->description() && description->description())
        clone->description()->msid_signaling = description->description()->msid_signaling;
    return clone;
}

// Reorders in place and neither adds nor loses a codec. Matching is by name alone: with the offer
// VP8, H264, H264 and the codecs H264, VP8, AV1 the result is VP8, H264, AV1, as the second
// offered H264 finds nothing left and the unmatched AV1 goes to the end.
void OrderCodecsLikeOffer(std::vector<Codec>& codecs, const std::vector<Codec>& offerCodecs) {
    std::vector<Codec> result;
    std::vector<Codec> left = std::move(codecs);
    for (auto& offered : offerCodecs) {
        for (auto it = left.begin(); it != left.end(); ++it)
            if (it->name == offered.name) {
                result.push_back(std::move(*it));
                // Taken out so that the next offered entry of the same name gets the next codec of
                // that name, not this one again.
                left.erase(it);
                break;
            }
    }
    for (auto& c : left) result.push_back(std::move(c));
    codecs = std::move(result);
}

// Sections are paired by position, as offer and answer require: a missing one is appended, a
// differently named one renamed, and a different type at the same place ends in null. The answer
// is changed in place, so after null the object passed in may already be partly rewritten and
// should not be used.
ZumiSdpPtr EnsureUnifiedPlanMLinesMatchOffer(ZumiSdpPtr answer, const SessionDescriptionInterface* offer,
                                             const SessionDescriptionInterface* negotiated) {
    if (!answer || !offer || !answer->description() || !offer->description()) return nullptr;
    SessionDescription& a = *answer->description();
    const SessionDescription& o = *offer->description();
    for (size_t i = 0; i < o.contents.size(); ++i) {
        const ContentInfo& oc = o.contents[i];
        const MediaContentDescription* om = oc.media_description();
        if (!om) continue;
        if (i >= a.contents.size()) {
            const ContentInfo* same = SdpConversionFirstOfType(a, om->type);
            ContentInfo added = same ? *same : oc;
            // Name and flag are taken now because the push_back below may reallocate a.contents
            // and leave `same` dangling.
            const std::string sameName = same ? same->name : std::string();
            const bool hadSame = same != nullptr;
            added.name = oc.name;
            MediaContentDescription& m = *added.media_description();
            // Received where the offer sends; a section the offer only receives on (a
            // receiving transceiver of its own) gets nothing from here: answered receiving
            // too, the media stack refuses the whole answer for it.
            m.direction = om->is_sending() ? RtpTransceiverDirection::kRecvOnly : RtpTransceiverDirection::kInactive;
            // The offer's own codecs and extensions: the section comes back to this side in
            // the other's next offer, where codecs of another section (an answer to a
            // receive-only offer gives mono Opus) no longer match the track's transceiver,
            // and the media stack then makes a receive-only transceiver of its own and
            // leaves the track unsent.
            m.codecs = om->codecs;
            m.rtp_header_extensions = om->rtp_header_extensions;
            if (m.type == MEDIA_TYPE_AUDIO) {
                m.streams.clear();
            } else if (m.type == MEDIA_TYPE_VIDEO) {
                if (!m.simulcast.empty()) {
                    // The added section never sends, so the layers it was copied with move to the
                    // receiving side and the sending list is emptied.
                    m.simulcast.receive_layers = m.simulcast.send_layers;
                    m.simulcast.send_layers.clear();
                }
                m.streams.clear();
            }
            a.contents.push_back(std::move(added));
            if (hadSame)
                if (const TransportInfo* t = a.GetTransportInfoByName(sameName)) {
                    // Copied before the push_back, since t points into the vector that is about to
                    // grow. The new section thus shares the ICE and DTLS parameters of the section
                    // it was modelled on.
                    TransportInfo copy = *t;
                    copy.content_name = oc.name;
                    a.transport_infos.push_back(std::move(copy));
                }
            continue;
        }
        ContentInfo& ac = a.contents[i];
        if (ac.name != oc.name) {
            if (const TransportInfo* t = a.GetTransportInfoByName(ac.name)) {
                // Transports are found by section name, so this entry must be renamed with its
                // section or it would no longer be found. The copy comes first because the removal
                // invalidates t.
                TransportInfo copy = *t;
                copy.content_name = oc.name;
                a.RemoveTransportInfoByName(ac.name);
                a.transport_infos.push_back(std::move(copy));
            }
            ac.name = oc.name;
        }
        MediaContentDescription* am = ac.media_description();
        if (!am || am->type != om->type) {
            zumiLog("EnsureUnifiedPlanMLinesMatchOffer: Error. media type did not match", 0);
            return nullptr;
        }
        if (oc.rejected) {
            // An answer must reject what the offer rejects.
            ac.rejected = true;
            am->direction = RtpTransceiverDirection::kInactive;
        } else {
            // A section the answer had rejected is opened again when the offer keeps it.
            ac.rejected = false;
            // What the offer sends is taken; beyond that the answer may only send what the
            // offer receives and receive what it sends, or the connection refuses it.
            const bool send = am->is_sending() && om->is_receiving();
            // The answer's own wish to receive is not asked: an inactive answer to a sendonly
            // offer becomes recvonly, while a recvonly answer to a recvonly offer becomes
            // inactive.
            const bool recv = om->is_sending();
            am->direction = send && recv ? RtpTransceiverDirection::kSendRecv
                            : send       ? RtpTransceiverDirection::kSendOnly
                            : recv       ? RtpTransceiverDirection::kRecvOnly
                                         : RtpTransceiverDirection::kInactive;
            // A section negotiated before keeps the direction it had (within what the offer
            // allows): this side's offer may say more for it than was agreed (a track's
            // transceiver a section of the other's offer took is offered as sending there,
            // though it was answered receiving only), and granted, the media stack refuses
            // the answer as a direction change and the connection starts over. Only to
            // inactive may it go.
            const ContentInfo* was =
                negotiated && negotiated->description() ? negotiated->description()->GetContentByName(oc.name) : nullptr;
            // The earlier state is looked up by name, not by position, and a section that was
            // rejected then counts as new.
            const MediaContentDescription* wm = was && !was->rejected ? was->media_description() : nullptr;
            if (wm && wm->type == am->type && wm->direction != RtpTransceiverDirection::kInactive &&
                am->direction != RtpTransceiverDirection::kInactive && am->direction != wm->direction) {
                // The old direction is cut down to what the offer allows. Negotiated recvonly
                // under a sendrecv offer: an answer of sendrecv falls back to recvonly. Negotiated
                // sendrecv under a sendonly offer: sending drops out and recvonly remains.
                const bool keptSend = wm->is_sending() && om->is_receiving();
                const bool keptRecv = wm->is_receiving() && om->is_sending();
                am->direction = keptSend && keptRecv ? RtpTransceiverDirection::kSendRecv
                                : keptSend           ? RtpTransceiverDirection::kSendOnly
                                : keptRecv           ? RtpTransceiverDirection::kRecvOnly
                                                     : RtpTransceiverDirection::kInactive;
                zumiLog("EnsureUnifiedPlanMLinesMatchOffer: section " + oc.name + " keeps its negotiated direction", 1);
            }
            // Video takes the offer's order of preference; audio codecs keep the order they have.
            if (am->type == MEDIA_TYPE_VIDEO) OrderCodecsLikeOffer(am->codecs, om->codecs);
        }
    }
    // The group is built anew because sections were renamed, appended, rejected or reopened above,
    // and the old one may list names that no longer hold. Rejected sections stay out, and with
    // none left there is no group.
    ContentGroup bundle{"BUNDLE", {}};
    for (auto& c : a.contents)
        if (!c.rejected) bundle.content_names.push_back(c.name);
    a.RemoveGroupByName("BUNDLE");
    if (!bundle.content_names.empty()) a.content_groups.push_back(std::move(bundle));
    return answer;
}

// Tells only whether the version reads as an unsigned 64-bit number by strtoull's rules, not which
// one: "5", " -3" and "7x" give "1"; "", "abc" and "99999999999999999999" (beyond 64 bits) give
// "2".
std::string ConvertedSessionVersion(const std::string& version) {
    const char* p = version.c_str();
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    const char* digits = p;
    if (*digits == '+' || *digits == '-') ++digits;
    // Tested beforehand because strtoull returns 0 both for "0" and for text without a number.
    if (!std::isdigit(static_cast<unsigned char>(*digits))) return "2";
    // strtoull sets errno on failure but does not clear it on success, so an older ERANGE would be
    // taken for an overflow here.
    errno = 0;
    char* end = nullptr;
    std::strtoull(p, &end, 10);
    if (errno == ERANGE) return "2";
    return "1";
}

// Merges the sections by type: audio "0", video "1", audio "2" and data "3" become "audio",
// "video" and "data", with the streams of "2" added to those of "0". An audio and a video section
// come out even when the source has none of that type.
ZumiSdpPtr ConvertToPlanB(const SessionDescriptionInterface* description) {
    if (!description || !description->description()) return nullptr;
    const SessionDescription& src = *description->description();
    if (src.contents.empty()) return SdpConversionFromText(description->GetType(), SdpConversionText(description));

    // Copied whole for the session-wide fields; the lists that depend on section names are emptied
    // and rebuilt below.
    auto out = std::make_unique<SessionDescription>(src);
    out->contents.clear();
    out->transport_infos.clear();
    out->content_groups.clear();
    out->msid_signaling = kMsidSignalingSsrcAttribute;
    MediaContentDescription audio = SdpConversionEmptyOfKind(MEDIA_TYPE_AUDIO);
    MediaContentDescription video = SdpConversionEmptyOfKind(MEDIA_TYPE_VIDEO);
    std::optional<MediaContentDescription> data;
    int firstAudio = -1, firstVideo = -1;
    // The first section of a type sets codecs, extensions and the rest for the merged one, and the
    // direction is always made sendrecv. As that hides whether the section was sending, the
    // streams are dropped here when it was not, along with streams that have no stream id.
    auto keepFirst = [](MediaContentDescription& merged, const MediaContentDescription& m) {
        merged = m;
        const bool sending = m.is_sending();
        merged.direction = RtpTransceiverDirection::kSendRecv;
        if (!sending)
            merged.streams.clear();
        else
            std::erase_if(merged.streams, [](const StreamParams& s) { return s.stream_ids.empty(); });
    };
    // Later sections add nothing but their streams that have a stream id; their codecs and
    // extensions are not merged.
    auto appendWithIds = [](MediaContentDescription& merged, const MediaContentDescription& m) {
        for (auto& s : m.streams)
            if (!s.stream_ids.empty()) merged.streams.push_back(s);
    };
    for (size_t i = 0; i < src.contents.size(); ++i) {
        const MediaContentDescription* m = src.contents[i].media_description();
        if (!m) continue;
        if (m->type == MEDIA_TYPE_AUDIO) {
            if (firstAudio < 0) {
                firstAudio = static_cast<int>(i);
                keepFirst(audio, *m);
            } else if (m->is_sending() || (!m->streams.empty() && m->streams.front().has_ssrcs())) {
                // Later audio is also taken when it is not marked as sending but its first stream
                // has SSRCs; later video must be sending.
                appendWithIds(audio, *m);
            }
            SdpConversionDropMidExtension(audio);
        } else if (m->type == MEDIA_TYPE_VIDEO) {
            if (firstVideo < 0) {
                firstVideo = static_cast<int>(i);
                keepFirst(video, *m);
            } else if (m->is_sending()) {
                appendWithIds(video, *m);
                // With several sending video sections, the simulcast of the last one stands.
                video.simulcast = m->simulcast;
            }
            SdpConversionDropMidExtension(video);
        } else if (m->type == MEDIA_TYPE_DATA && !data) {
            data = *m;
        }
    }
    ContentInfo a{"audio", MediaProtocolType::kRtp, false, false, audio};
    ContentInfo v{"video", MediaProtocolType::kRtp, false, false, video};
    // Keeps the source's order of the two types: video at 0 and audio at 1 come out as video,
    // audio. When either type is missing, audio goes first.
    if (firstAudio >= 0 && firstVideo >= 0 && firstVideo < firstAudio) {
        out->contents.push_back(std::move(v));
        out->contents.push_back(std::move(a));
    } else {
        out->contents.push_back(std::move(a));
        out->contents.push_back(std::move(v));
    }
    if (data) out->contents.push_back(ContentInfo{"data", MediaProtocolType::kSctp, false, false, *data});
    ContentGroup bundle{"BUNDLE", {}};
    for (auto& c : out->contents) bundle.content_names.push_back(c.name);
    out->content_groups.push_back(std::move(bundle));

    // The source's, then one per media type, in the order in which the types first appear there.
    out->transport_infos = src.transport_infos;
    std::vector<MediaType> copied;
    // With "0" audio, "1" video and "2" audio, the list ends up as "0", "1", "2", "audio",
    // "video": the first transport of each type serves the whole merged section.
    for (auto& t : src.transport_infos) {
        const ContentInfo* c = src.GetContentByName(t.content_name);
        if (!c || !c->media_description()) continue;
        const MediaType type = c->media_description()->type;
        if (MediaTypeName(type).empty() || std::find(copied.begin(), copied.end(), type) != copied.end()) continue;
        copied.push_back(type);
        TransportInfo copy = t;
        copy.content_name = MediaTypeName(type);
        out->transport_infos.push_back(std::move(copy));
    }

    auto result = std::make_shared<JsepSessionDescription>(description->GetType(), std::move(out),
                                                           description->session_id(),
                                                           ConvertedSessionVersion(description->session_version()));
    // Candidates are taken from the first section of each type and filed under its Plan B name;
    // those of later sections are not carried over.
    for (MediaType type : {MEDIA_TYPE_AUDIO, MEDIA_TYPE_VIDEO, MEDIA_TYPE_DATA}) {
        const ContentInfo* first = SdpConversionFirstOfType(src, type);
        if (!first) continue;
        const int index = SdpConversionIndexOf(src, first);
        for (auto& c : description->candidates(static_cast<size_t>(index))) {
            JsepIceCandidate moved(MediaTypeName(type), static_cast<int>(type), c.candidate());
            result->AddCandidate(&moved);
        }
    }
    return result;
}

// Returns a description holding just the sections that the reference has and the base lacks,
// matched by name. With "0" audio and "1" video in the base and "2" audio added in the reference,
// the result is a recvonly "2" with the codecs, transport and candidates of "0". When nothing is
// missing, the result has no sections but is not null.
ZumiSdpPtr BuildMissingMediaSections(const SessionDescriptionInterface* base, const SessionDescriptionInterface* reference) {
    if (!base || !reference || !base->description() || !reference->description()) return nullptr;
    const SessionDescription& b = *base->description();
    const SessionDescription& r = *reference->description();
    auto out = std::make_unique<SessionDescription>();
    out->origin_username = b.origin_username;
    out->origin_address = b.origin_address;
    out->session_name = b.session_name;
    out->msid_signaling = kMsidSignalingSsrcAttribute;
    // Gathered first and added at the end, because the description that takes them can be made
    // only once the sections are complete and moved into it.
    std::vector<JsepIceCandidate> candidates;
    for (size_t i = 0; i < r.contents.size(); ++i) {
        const ContentInfo& rc = r.contents[i];
        if (b.GetContentByName(rc.name) || !rc.media_description()) continue;
        const MediaType type = rc.media_description()->type;
        const ContentInfo* same = SdpConversionFirstOfType(b, type);
        // The base's own section of this type is the model; the reference's section serves when
        // the base has none.
        ContentInfo added = same ? *same : rc;
        added.name = rc.name;
        MediaContentDescription& m = *added.media_description();
        m.direction = RtpTransceiverDirection::kRecvOnly;
        if (type == MEDIA_TYPE_AUDIO || type == MEDIA_TYPE_VIDEO) {
            m.rtcp_mux = true;
            m.streams.clear();
        }
        out->contents.push_back(std::move(added));
        const TransportInfo* t = same ? b.GetTransportInfoByName(same->name) : nullptr;
        // Without a transport of the same type, the base's first one is used. When the base has no
        // transports at all, the section gets none.
        if (!t && !b.transport_infos.empty()) t = &b.transport_infos.front();
        if (t) {
            TransportInfo copy = *t;
            copy.content_name = rc.name;
            out->transport_infos.push_back(std::move(copy));
        }
        // The line index is the section's place in the reference, not its place in this shorter
        // result.
        if (same)
            for (auto& c : base->candidates(static_cast<size_t>(SdpConversionIndexOf(b, same))))
                candidates.emplace_back(rc.name, static_cast<int>(i), c.candidate());
    }
    if (!out->contents.empty()) {
        ContentGroup bundle{"BUNDLE", {}};
        for (auto& c : out->contents) bundle.content_names.push_back(c.name);
        out->content_groups.push_back(std::move(bundle));
    }
    auto result = std::make_shared<JsepSessionDescription>(base->GetType(), std::move(out), base->session_id(),
                                                           base->session_version());
    for (auto& c : candidates) result->AddCandidate(&c);
    return result;
}

// Makes the final description from sections built beforehand, but only for a Plan B source. Any
// other source is returned as a copy, and `built`, the reference and the recreated candidates go
// unused. Ownership of `built` passes in either way, and null for it is an error only in the Plan
// B case.
ZumiSdpPtr FinishUnifiedPlanConversion(const SessionDescriptionInterface* source,
                                       const SessionDescriptionInterface* reference,
                                       std::unique_ptr<SessionDescription> built,
                                       const std::vector<JsepIceCandidate>& recreated) {
    if (!source || !source->description()) return nullptr;
    const SessionDescription& src = *source->description();
    // Plan B is told by the names: at most three sections, each called "audio", "video" or "data".
    // Sections "0" and "1" make the source count as unified already; a source without sections
    // counts as Plan B.
    bool planB = src.contents.size() <= 3;
    for (auto& c : src.contents)
        if (c.name != "audio" && c.name != "video" && c.name != "data") planB = false;
    if (!planB) {
        auto clone = SdpConversionFromText(source->GetType(), SdpConversionText(source));
        if (clone) clone->description()->msid_signaling = kMsidSignalingSsrcAttribute;
        return clone;
    }
    if (!built) return nullptr;
    // With a reference the version is reduced to "1" or "2"; without one the source's own version
    // stays as it is.
    const std::string version =
        reference ? ConvertedSessionVersion(reference->session_version()) : source->session_version();
    auto result = std::make_shared<JsepSessionDescription>(source->GetType(), std::move(built), source->session_id(),
                                                           version);
    // The reference's candidates go in first, from all its sections, then the recreated ones. The
    // source's own candidates are not read here, so the caller must pass on those it wants kept.
    if (reference)
        for (size_t i = 0; i < reference->number_of_mediasections(); ++i)
            for (auto& c : reference->candidates(i)) result->AddCandidate(&c);
    for (auto& c : recreated) result->AddCandidate(&c);
    return result;
}
