/*
 * Rewrites a Plan B description, in which one section per kind lists many streams, as a Unified
 * Plan one with one stream per section. ConvertToUnifiedPlan starts from the sections of the
 * previous converted description so that they keep their places, frees those whose stream is gone,
 * then puts each current stream into its old section, a freed one or a new one. Transport info and
 * candidates are copied for new sections under their new names. FinishUnifiedPlanConversion
 * receives the outcome, and also descriptions that need no rewriting.
 */
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSourceChanges.h"
#include "Tools/Debug/zumiLog.h"

using namespace zrtc;

namespace {

// Two streams count as the same when track id and first stream id agree and the stored one has
// ssrcs; the ssrc values themselves are not compared. Returns the first matching section's index,
// or -1.
int UnifiedPlanFind(const std::vector<ContentInfo>& contents, MediaType type, const std::string& streamId,
                    const StreamParams& stream) {
    for (size_t i = 0; i < contents.size(); ++i) {
        const MediaContentDescription* m = contents[i].media_description();
        if (!m || m->type != type) continue;
        for (auto& s : m->streams)
            if (s.id == stream.id && s.first_stream_id() == streamId && s.has_ssrcs()) return static_cast<int>(i);
    }
    return -1;
}

// Compares addresses, not contents, so c must point into d.contents itself; a copy would give -1.
int UnifiedPlanIndexOf(const SessionDescription& d, const ContentInfo* c) {
    for (size_t i = 0; i < d.contents.size(); ++i)
        if (&d.contents[i] == c) return static_cast<int>(i);
    return -1;
}

// A copy of the new description's transport info named `from`, else of its first, under `name`.
void UnifiedPlanCopyTransport(const SessionDescription& source, const std::string& from, const std::string& name,
                              bool fallBackToFirst, SessionDescription& built) {
    // When neither the name nor the allowed fallback finds an entry, nothing is added and the new
    // section has no transport info of its own.
    const TransportInfo* t = source.GetTransportInfoByName(from);
    if (!t && fallBackToFirst && !source.transport_infos.empty()) t = &source.transport_infos.front();
    if (!t) return;
    TransportInfo copy = *t;
    copy.content_name = name;
    built.transport_infos.push_back(std::move(copy));
}

// Re-labels the source section's candidates with the name and index of the section just built. A
// negative sourceIndex records nothing.
void UnifiedPlanRecord(const SessionDescriptionInterface& source, int sourceIndex, const std::string& name,
                       int builtIndex, std::vector<JsepIceCandidate>& recorded) {
    if (sourceIndex < 0) return;
    for (auto& c : source.candidates(static_cast<size_t>(sourceIndex)))
        recorded.emplace_back(name, builtIndex, c.candidate());
}

}  // namespace

// The pointer refers into contents and becomes invalid once that vector grows or is destroyed;
// null means no match.
const ContentInfo* FindMediaSectionWithStream(const std::vector<ContentInfo>& contents, MediaType type,
                                              const std::string& streamId, const StreamParams& stream) {
    const int i = UnifiedPlanFind(contents, type, streamId, stream);
    return i < 0 ? nullptr : &contents[static_cast<size_t>(i)];
}

ZumiSdpPtr ConvertToUnifiedPlan(const ZumiSdpPtr& description, const ZumiSdpPtr& previous) {
    if (!description || !description->description()) return nullptr;
    const SessionDescription& src = *description->description();
    // With no sections there is nothing to convert, so the description is printed and parsed
    // again, giving the caller a separate object of the same type.
    if (src.contents.empty()) {
        std::string text;
        description->ToString(&text);
        return ZumiSdpPtr(CreateSessionDescription(description->type(), text, nullptr));
    }
    // Taken as Plan B when there are at most three sections and each is named "audio", "video" or
    // "data". One section called "0" is enough to treat the whole description as already unified.
    bool planB = src.contents.size() < 4;
    for (auto& c : src.contents)
        if (c.name != "audio" && c.name != "video" && c.name != "data") planB = false;
    // The null third argument stands for "no rebuilt description"; the original goes to the
    // finishing step as it is.
    if (!planB) return FinishUnifiedPlanConversion(description.get(), previous.get(), nullptr, {});

    // Each stream with ssrcs may need a section of its own, so the count is checked before any of
    // them is built.
    size_t streams = 0;
    for (auto& c : src.contents)
        if (auto* m = c.media_description())
            for (auto& s : m->streams) streams += s.has_ssrcs() ? 1 : 0;
    if (streams > kMaxJingleSources) {
        zumiLog("[jitsi meet] ConvertToUnifiedPlan: refused a description with " + std::to_string(streams) +
                    " remote streams",
                0);
        return nullptr;
    }

    // Copying first keeps the session-level fields; the lists that depend on the section layout
    // are then emptied and rebuilt below.
    auto built = std::make_unique<SessionDescription>(src);
    built->contents.clear();
    built->transport_infos.clear();
    built->content_groups.clear();
    built->msid_signaling = kMsidSignalingSsrcAttribute;
    // Starting from the earlier sections keeps their order and names, as renegotiation matches
    // m-lines by position. New sections are therefore only appended.
    if (previous && previous->description()) {
        const SessionDescription& prev = *previous->description();
        for (const ContentInfo& c : prev.contents) {
            ContentInfo copy = c;
            MediaContentDescription* m = copy.media_description();
            // A stream that left frees its m-line, which keeps its direction: webrtcbin refuses
            // a renegotiation that changes a negotiated transceiver's direction, which would
            // drop the whole connection to the bridge at the first participant who leaves.
            if (m && m->direction != RtpTransceiverDirection::kStopped &&
                m->direction != RtpTransceiverDirection::kInactive && !m->streams.empty()) {
                const StreamParams& first = m->streams.front();
                if (!FindMediaSectionWithStream(src.contents, m->type, first.first_stream_id(), first))
                    m->streams.clear();
            }
            built->contents.push_back(std::move(copy));
        }
        // The earlier transport entries still match, because the sections copied above kept their
        // names.
        built->transport_infos = prev.transport_infos;
    }

    std::vector<JsepIceCandidate> recorded;
    // Looks at built as it stands at the moment of the call, so the answer turns true once the
    // first section of a kind is appended.
    auto hasType = [&](MediaType type) {
        for (auto& c : built->contents)
            if (c.media_description() && c.media_description()->type == type) return true;
        return false;
    };
    for (size_t ai = 0; ai < src.contents.size(); ++ai) {
        const ContentInfo& a = src.contents[ai];
        const MediaContentDescription* am = a.media_description();
        if (!am) continue;
        if (am->type == MEDIA_TYPE_AUDIO || am->type == MEDIA_TYPE_VIDEO) {
            for (const StreamParams& s : am->streams) {
                if (!s.has_ssrcs()) continue;
                const int found = UnifiedPlanFind(built->contents, am->type, s.first_stream_id(), s);
                if (found >= 0) {
                    // A known stream is refreshed in place, so changed ssrcs arrive without moving
                    // the section. The direction gains the sending half and keeps an existing
                    // receiving half: kRecvOnly becomes kSendRecv, while kInactive becomes
                    // kSendOnly.
                    MediaContentDescription& m = *built->contents[static_cast<size_t>(found)].media_description();
                    m.streams = {s};
                    m.direction = (m.direction == RtpTransceiverDirection::kRecvOnly ||
                                   m.direction == RtpTransceiverDirection::kSendRecv)
                                      ? RtpTransceiverDirection::kSendRecv
                                      : RtpTransceiverDirection::kSendOnly;
                    continue;
                }
                bool reused = false;
                // Takes the first freed section of the same kind. It already has a name and
                // transport from the previous description, so neither transport nor candidates are
                // added for it.
                for (auto& c : built->contents) {
                    MediaContentDescription* m = c.media_description();
                    // A freed m-line the bridge sends on takes the new stream as it stands.
                    if (!m || m->type != am->type || !m->streams.empty() || c.rejected ||
                        (m->direction != RtpTransceiverDirection::kSendOnly &&
                         m->direction != RtpTransceiverDirection::kSendRecv))
                        continue;
                    m->streams = {s};
                    reused = true;
                    break;
                }
                if (reused) continue;
                // The template is the first section of this kind in the new description, which
                // exists because a itself is of that kind.
                const ContentInfo* t = src.FirstContentByType(am->type);
                ContentInfo copy = *t;
                copy.name = NextFreeMid(*built, built->contents.size());
                // The first m-line of its kind is also the one this side sends on, as on the
                // Plan B line it comes from: an offer naming the streams of two or more others
                // would otherwise leave the answer no section to send in, and nobody would see
                // or hear this participant.
                copy.media_description()->direction =
                    !hasType(am->type) && am->direction == RtpTransceiverDirection::kSendRecv
                        ? RtpTransceiverDirection::kSendRecv
                        : RtpTransceiverDirection::kSendOnly;
                copy.media_description()->streams = {s};
                // The name and index are taken before the move and the push; afterwards copy is
                // empty and the size is one too high.
                const std::string name = copy.name;
                const int index = static_cast<int>(built->contents.size());
                built->contents.push_back(std::move(copy));
                UnifiedPlanCopyTransport(src, t->name, name, true, *built);
                UnifiedPlanRecord(*description, UnifiedPlanIndexOf(src, t), name, index, recorded);
            }
            // Reached when neither the previous description nor a stream with ssrcs supplied a
            // section of this kind. The other side then only receives here, which still leaves
            // this side a section to send in.
            if (!hasType(am->type)) {
                ContentInfo copy = a;
                copy.name = NextFreeMid(*built, built->contents.size());
                copy.media_description()->direction = RtpTransceiverDirection::kRecvOnly;
                const std::string name = copy.name;
                const int index = static_cast<int>(built->contents.size());
                built->contents.push_back(std::move(copy));
                UnifiedPlanCopyTransport(src, a.name, name, true, *built);
                UnifiedPlanRecord(*description, static_cast<int>(ai), name, index, recorded);
            }
        } else if (am->type == MEDIA_TYPE_DATA) {
            bool replaced = false;
            for (auto& c : built->contents)
                if (c.media_description() && c.media_description()->type == MEDIA_TYPE_DATA) {
                    // The data section is replaced whole by the new one but keeps its former name,
                    // to which the bundle group and the transport entries refer.
                    const std::string keep = c.name;
                    c = a;
                    c.name = keep;
                    replaced = true;
                    break;
                }
            if (replaced) continue;
            ContentInfo copy = a;
            copy.name = NextFreeMid(*built, built->contents.size());
            const std::string name = copy.name;
            const int index = static_cast<int>(built->contents.size());
            built->contents.push_back(std::move(copy));
            // No fallback here, unlike for audio and video: a data section without transport info
            // of its own does not borrow the first one.
            UnifiedPlanCopyTransport(src, a.name, name, false, *built);
            UnifiedPlanRecord(*description, static_cast<int>(ai), name, index, recorded);
        }
    }
    if (!built->contents.empty()) {
        // One group names all the sections in their final order. It is built last because the
        // loops above may still append.
        ContentGroup bundle{"BUNDLE", {}};
        for (auto& c : built->contents) bundle.content_names.push_back(c.name);
        built->content_groups.push_back(std::move(bundle));
    }
    // recorded holds candidates of the sections appended in this call; kept and reused sections
    // contribute none.
    return FinishUnifiedPlanConversion(description.get(), previous.get(), std::move(built), recorded);
}
