/*
 * Turns a parsed Jingle element into a WebRTC session description, and refuses one it cannot write
 * as SDP. JingleToSessionDescription drives it: it counts the element's items, builds one media
 * section per content, then reads transports and candidates, and tests each text and number before
 * the result is handed out. The order matters, since transports and groups refer to sections by
 * content name and the later steps rely on the counts being bounded. JingleTransportCandidates
 * takes the same path for candidates alone, without asking for fingerprints. A refusal is logged
 * and shows as a null pointer or an empty list.
 */
#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSdp.h"
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JingleDescription.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSources.h"
#include "ApplicationLayer/XMPP/Jingle/JingleTransports.h"
#include "Tools/Debug/zumiLog.h"

using namespace zrtc;
namespace J = XMPP::Jingle;

namespace {

// Null goes in and comes out, so callers can test the result alone. The plugin type is compared
// before the cast, which spares the dynamic_cast for the many plugins of another kind. The pointer
// is borrowed: the plugin list keeps ownership.
template <class T>
const T* JingleInAs(const J::Plugin* p) {
    return p && p->pluginType() == T::kType ? dynamic_cast<const T*>(p) : nullptr;
}

// Keeps document order, because a content's position in this list becomes the m-line index of its
// candidates. The pointers last only as long as the plugin list.
std::vector<const J::Content*> JingleInContents(const J::PluginList& plugins) {
    std::vector<const J::Content*> out;
    for (auto& p : plugins)
        if (auto* c = JingleInAs<J::Content>(p.get())) out.push_back(c);
    return out;
}

// `out` is written only on success, so a caller's default survives a text that holds no number or
// one too large for an int.
bool JingleInReadInt(const std::string& text, int& out) {
    int value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr == text.data()) return false;
    out = value;
    return true;
}

// The direction as the writer of the content has it: its own side sending is its sendonly.
RtpTransceiverDirection JingleInDirection(J::Content::Senders senders, JingleRole writer) {
    // The same senders value means opposite directions to the two sides: "initiator" written by
    // the initiator gives sendonly, written by the responder recvonly. Passing the wrong writer
    // would therefore swap sending and receiving; none and both do not depend on it.
    const auto own = writer == JingleRole::kInitiator ? J::Content::SInitiator : J::Content::SResponder;
    switch (senders) {
        case J::Content::SInitiator:
        case J::Content::SResponder:
            return senders == own ? RtpTransceiverDirection::kSendOnly : RtpTransceiverDirection::kRecvOnly;
        case J::Content::SNone: return RtpTransceiverDirection::kInactive;
        default: return RtpTransceiverDirection::kSendRecv;
    }
}

// The stream and track of a description's own msid element, the first that names a track;
// none (two empty texts) without one.
std::pair<std::string, std::string> JingleInOwnMsid(const J::Description& d) {
    for (auto& child : d.plugins())
        if (auto* own = JingleInAs<J::MediaStreamId>(child.get()); own && !own->track().empty())
            return {own->id(), own->track()};
    return {};
}

// Streams, SSRC groups, rids and header extensions of one RTP description, in document order.
// A source's stream and track are its "msid" parameter (XEP-0339) or, without one that names a
// track, the description's own msid element (as browser libraries write it); a source with
// neither still keeps its SSRC, in the one stream of no id: the layer tells the section's
// media by the SSRCs of its remote description when no header extension names the section.
// `ownMsid` is set when the description's own msid named a stream.
void JingleInCollect(const J::Description& d, MediaContentDescription& m, bool& ownMsid) {
    std::vector<RtpExtension> extensions;
    const auto own = JingleInOwnMsid(d);
    // Set only when the element's own msid really gave a source its track, or below stands in for
    // missing sources. It leads to the section-level msid line in AddJingleContent.
    bool ownUsed = false;
    for (auto& child : d.plugins()) {
        if (auto* s = JingleInAs<J::Source>(child.get())) {
            // A source known by its rid alone describes a simulcast layer, not a stream, so it
            // goes to the rids. With an msid parameter it falls through and is treated as a stream
            // without an SSRC.
            if (s->ssrc() == 0 && !s->rid().empty() && s->findParameter("msid").empty()) {
                m.rids.push_back(RidDescription{s->rid(), "send", RidRestrictionsText(s->parameters())});
                continue;
            }
            // An msid parameter of "s1 t1" gives stream s1 and track t1. A missing parameter
            // splits into two empty texts, which is what sends the source to the description's own
            // msid.
            auto ids = SplitJingleMsid(s->findParameter("msid"));
            if (ids.second.empty()) {
                ids = own;
                ownUsed = ownUsed || !own.second.empty();
            }
            // Neither an SSRC nor a track: nothing the section could carry.
            if (s->ssrc() == 0 && ids.second.empty()) continue;
            StreamParams stream;
            if (s->ssrc() != 0) stream.ssrcs.push_back(s->ssrc());
            const std::string& streamId = ids.first;
            stream.cname = JingleSourceCname(*s, streamId);
            stream.id = ids.second;
            if (!stream.id.empty()) stream.stream_ids = {streamId};
            // Sources of one track are one stream, for instance a video SSRC and its
            // retransmission SSRC. Both the track and the stream id must match. A repeated SSRC
            // may be added twice here; OrderStreamSsrcs drops the repeat afterwards.
            auto same = std::find_if(m.streams.begin(), m.streams.end(), [&](const StreamParams& o) {
                return o.id == stream.id && o.first_stream_id() == stream.first_stream_id();
            });
            if (same != m.streams.end()) {
                if (s->ssrc() != 0) same->ssrcs.push_back(s->ssrc());
                // The first cname that is not empty wins; later sources of the stream do not
                // replace it.
                if (same->cname.empty()) same->cname = stream.cname;
            } else {
                m.streams.push_back(std::move(stream));
            }
        } else if (auto* g = JingleInAs<J::SourceGroup>(child.get())) {
            // A group of no SSRC would go to any stream, and SDP has no line for it.
            if (g->ssrcs().empty()) continue;
            // A group goes to the first stream holding all its SSRCs, looking only at streams
            // collected so far, so it depends on its sources standing before it in the
            // description.
            for (auto& stream : m.streams)
                if (StreamHoldsSsrcs(stream, g->ssrcs())) {
                    stream.ssrc_groups.push_back(SsrcGroup{g->semantics(), g->ssrcs()});
                    break;
                }
        } else if (auto* e = JingleInAs<J::RTPExt>(child.get())) {
            RtpExtension extension;
            extension.uri = e->uri();
            extension.id = e->id();
            extensions.push_back(std::move(extension));
        }
    }
    // The element alone, without sources: the section's media is the track it names.
    if (!own.second.empty() && m.streams.empty()) {
        StreamParams stream;
        stream.id = own.second;
        stream.stream_ids = {own.first};
        m.streams.push_back(std::move(stream));
        ownUsed = true;
    }
    // Only ever raised, so that one call per description of a content can share the flag.
    ownMsid = ownMsid || ownUsed;
    if (!extensions.empty()) m.set_rtp_header_extensions(std::move(extensions));
}

// The clock rate RFC 3551 assigns a static payload type, or 0. XEP-0167 lets a payload type
// leave it out (its own examples do, for G729 and PCMU), and SDP needs one in the rtpmap line.
int JingleInStaticClockrate(int id) {
    static const std::pair<int, int> kRates[] = {
        {0, 8000},   {3, 8000},   {4, 8000},   {5, 8000},   {6, 16000},  {7, 8000},   {8, 8000},
        {9, 8000},   {10, 44100}, {11, 44100}, {12, 8000},  {13, 8000},  {14, 90000}, {15, 8000},
        {16, 11025}, {17, 22050}, {18, 8000},  {25, 90000}, {26, 90000}, {28, 90000}, {31, 90000},
        {32, 90000}, {33, 90000}, {34, 90000}};
    for (auto& [pt, rate] : kRates)
        if (pt == id) return rate;
    return 0;
}

// With `audio` true, `p` must really be an audio payload, since the channels are read through an
// unchecked static_cast; AddJingleContent tests the type first. Type 18 without a clock rate gets
// 8000, while a dynamic type such as 96 keeps 0 and, if it has a name, is later refused by
// DescriptionUnfitForSdp.
Codec JingleInCodec(const J::Description::payload_t& p, bool audio) {
    Codec c;
    c.id = p.id;
    c.name = p.name;
    c.clockrate = p.clockrate != 0 ? p.clockrate : JingleInStaticClockrate(p.id);
    if (audio) c.channels = static_cast<const J::Description::audioPayload_t&>(p).channels;
    // Opus is always "opus/48000/2" in SDP (RFC 7587), whatever a peer says of its channels;
    // a payload type without them would otherwise read as the one channel XEP-0167 assumes.
    if (audio && JingleIsOpus(c.name)) c.channels = 2;
    for (auto& [name, value] : p.parameters) {
        c.params[name] = value;
        if (audio && c.name == "opus") c.params["usedtx"] = "1";
    }
    for (auto& [type, subtype] : p.rtcpFeedback) c.feedback_params.push_back(FeedbackParam{type, subtype});
    return c;
}

// The library's defaults for a data section, until a transport names its port.
void JingleInDataSection(MediaContentDescription& m) {
    m.type = MEDIA_TYPE_DATA;
    m.media_name = "application";
    m.protocol = "UDP/DTLS/SCTP";
    m.sctpmap = SctpMap{5000, "webrtc-datachannel", std::nullopt};
    m.formats = {"5000"};
    m.max_message_size = 65536;
}

const char* JingleInCandidateType(J::ICEUDP::Type type) {
    switch (type) {
        case J::ICEUDP::Host: return "host";
        case J::ICEUDP::PeerReflexive: return "prflx";
        case J::ICEUDP::Relayed: return "relay";
        case J::ICEUDP::ServerReflexive: return "srflx";
        default: return "";
    }
}

// Text fields are copied as they come and are tested later by DescriptionUnfitForSdp. The
// transport is needed only for its ufrag.
Candidate JingleInCandidate(const J::ICEUDP& transport, const J::ICEUDP::Candidate& j) {
    Candidate c;
    if (!JingleInReadInt(j.component, c.component)) {
        zumiLog("[jingle ice candidate] failed to convert component from string to int", 0);
        // An unreadable component does not drop the candidate: it becomes 0, which the later range
        // check of 0 to 256 lets through.
        c.component = 0;
    }
    c.protocol = j.protocol;
    c.address = j.ip;
    c.port = j.port;
    c.priority = static_cast<uint32_t>(j.priority);
    c.type = JingleInCandidateType(j.type);
    // A candidate without a generation is of the first, 0: XEP-0371 makes the attribute
    // optional, and browser Jingle libraries leave it out.
    int generation = 0;
    if (!j.generation.empty() && !JingleInReadInt(j.generation, generation)) {
        zumiLog("[jingle ice candidate] failed to convert generation from string to int", 0);
        generation = 0;
    }
    c.foundation = j.foundation;
    // The related port means something only beside an address, so it is left at its default
    // without one, and the range check skips it in the same case.
    if (!j.rel_addr.empty()) {
        c.related_address = j.rel_addr;
        c.related_port = j.rel_port;
    }
    if (!j.tcptype.empty()) c.tcptype = j.tcptype;
    c.extensions.emplace_back("generation", std::to_string(generation));
    // The ufrag ties the candidate to one set of ICE credentials, so that after an ICE restart it
    // can be told from candidates of the earlier set.
    if (!transport.ufrag().empty()) c.extensions.emplace_back("ufrag", transport.ufrag());
    return c;
}

// Any other text, "actpass" and unknown words included, leaves the choice of DTLS role open.
ConnectionRole JingleInRole(const std::string& setup) {
    if (setup == "active") return ConnectionRole::ACTIVE;
    if (setup == "passive") return ConnectionRole::PASSIVE;
    if (setup == "holdconn") return ConnectionRole::HOLDCONN;
    return ConnectionRole::ACTPASS;
}

}  // namespace

// A control character such as CR or LF would end the SDP line and let the rest of the text be read
// as a line of its own. With `token`, a space is refused too, as it would split one field into
// two. Empty text passes; callers that need a value test for that themselves.
bool JingleTextFitsSdp(const std::string& text, bool token) {
    if (text.size() > kMaxSdpFieldBytes) return false;
    // The bytes must be unsigned: as signed chars, UTF-8 bytes from 0x80 up would be negative and
    // be refused as control characters.
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || (token && c == ' ')) return false;
    return true;
}

// Stricter than JingleTextFitsSdp: spaces, "/", ":", ",", "@" and bytes outside ASCII are refused.
// An empty text passes here too, since some identifiers, such as a track id, may be missing.
bool JingleIdFitsSdp(const std::string& text) {
    if (text.size() > kMaxSdpIdBytes) return false;
    // RFC 4566 token-char: %x21 / %x23-27 / %x2A-2B / %x2D-2E / %x30-39 / %x41-5A / %x5E-7E.
    for (unsigned char c : text) {
        const bool ok = c == 0x21 || (c >= 0x23 && c <= 0x27) || c == 0x2a || c == 0x2b || c == 0x2d || c == 0x2e ||
                        (c >= 0x30 && c <= 0x39) || (c >= 0x41 && c <= 0x5a) || (c >= 0x5e && c <= 0x7e);
        if (!ok) return false;
    }
    return true;
}

// Returns the first problem found, or none when the description can be written and read back
// unchanged in structure. Besides the texts it checks numeric ranges and the uniqueness of names
// that SDP uses as keys. Candidates come separately because a SessionDescription does not hold
// them.
std::optional<std::string> DescriptionUnfitForSdp(const SessionDescription& d,
                                                  const std::vector<JsepIceCandidate>& candidates) {
    auto check = [](const std::string& text, bool token, const char* what) -> std::optional<std::string> {
        if (JingleTextFitsSdp(text, token)) return std::nullopt;
        return std::string("a ") + what + " that cannot stand in a description";
    };
    std::optional<std::string> bad;
    // Every helper leaves `bad` alone once it is set, so the checks below can run on in plain
    // sequence and the first reason is still the one reported.
    auto test = [&](const std::string& text, bool token, const char* what) {
        if (!bad) bad = check(text, token, what);
    };
    auto id = [&](const std::string& text, const char* what) {
        if (!bad && !JingleIdFitsSdp(text)) bad = std::string("a ") + what + " that cannot stand in a description";
    };
    // One token of its line, not empty: an identifier, or (`uri`) a text such as a header
    // extension's URI, whose own characters (":", "/") no identifier has.
    auto word = [&](const std::string& text, const char* what, bool uri = false) {
        if (uri)
            test(text, true, what);
        else
            id(text, what);
        if (!bad && text.empty()) bad = std::string("an empty ") + what;
    };
    auto range = [&](long long value, long long min, long long max, const char* what) {
        if (!bad && (value < min || value > max)) bad = std::string("a ") + what + " out of range";
    };
    for (auto& g : d.content_groups) {
        word(g.semantics, "group");
        for (auto& n : g.content_names) word(n, "group member");
    }
    // Groups, transports and candidates find their section by name, so two sections of one name
    // could not be told apart.
    for (size_t i = 0; i < d.contents.size(); ++i)
        for (size_t j = 0; j < i && !bad; ++j)
            if (d.contents[i].name == d.contents[j].name) bad = "two contents named \"" + d.contents[i].name + "\"";
    for (auto& c : d.contents) {
        id(c.name, "content name");
        const MediaContentDescription* m = c.media_description();
        if (!m) continue;
        if (m->sctp_port) range(*m->sctp_port, 0, 65535, "SCTP port");
        // rtpmap, fmtp and rtcp-fb lines refer to a codec by its payload type alone; a second
        // codec of the same number would mix its parameters with those of the first.
        for (size_t i = 0; i < m->codecs.size(); ++i)
            for (size_t j = 0; j < i && !bad; ++j)
                if (m->codecs[i].id == m->codecs[j].id)
                    bad = "two payload types numbered " + std::to_string(m->codecs[i].id) + " in one content";
        for (auto& codec : m->codecs) {
            id(codec.name, "payload name");
            range(codec.id, 0, 127, "payload type");
            // A codec without a name is let through with clock rate 0; a named one needs a
            // positive rate for its rtpmap line.
            if (!codec.name.empty()) range(codec.clockrate, 1, 0x7fffffff, "payload clockrate");
            range(codec.channels, 0, 255, "payload channel count");
            for (auto& [k, v] : codec.params) {
                test(k, true, "payload parameter");
                test(v, false, "payload parameter value");
            }
            for (auto& fb : codec.feedback_params) {
                word(fb.id, "feedback type");
                test(fb.param, false, "feedback subtype");
            }
        }
        for (auto& e : m->rtp_header_extensions) {
            word(e.uri, "header extension", true);
            range(e.id, 0, 65535, "header extension id");
        }
        // Only the track id counts here. Sources with msid "a t" and "b t" are two streams to
        // JingleInCollect, and are refused at this point because both have track t.
        for (size_t i = 0; i < m->streams.size(); ++i)
            for (size_t j = 0; j < i && !bad; ++j)
                if (m->streams[i].id == m->streams[j].id)
                    bad = "two streams of track \"" + m->streams[i].id + "\" in one content";
        // An SSRC's lines name its stream: one SSRC in two streams reads back as one stream.
        {
            // emplace keeps an existing entry and returns it. With SSRC 7 in streams 0 and 1, the
            // second call gives back 0, which differs from 1, and the description is refused; SSRC
            // 7 twice within stream 0 gives 0 both times and passes.
            std::map<uint32_t, size_t> streamOf;
            for (size_t i = 0; i < m->streams.size(); ++i)
                for (uint32_t ssrc : m->streams[i].ssrcs)
                    if (!bad && streamOf.emplace(ssrc, i).first->second != i)
                        bad = "SSRC " + std::to_string(ssrc) + " in two streams of one content";
        }
        for (auto& s : m->streams) {
            id(s.id, "track id");
            // The cname may be empty but may not hold a space, as it shares its line with other
            // fields.
            test(s.cname, true, "cname");
            for (auto& streamId : s.stream_ids) id(streamId, "stream id");
            for (auto& g : s.ssrc_groups) word(g.semantics, "SSRC group");
        }
        for (auto& r : m->rids) {
            word(r.rid, "rid");
            test(r.restrictions, true, "rid restriction");
        }
    }
    for (auto& t : d.transport_infos) {
        test(t.description.ice_ufrag, true, "ICE ufrag");
        test(t.description.ice_pwd, true, "ICE password");
    }
    for (auto& jc : candidates) {
        const Candidate& c = jc.candidate();
        test(c.foundation, true, "candidate foundation");
        test(c.protocol, true, "candidate protocol");
        test(c.address, true, "candidate address");
        test(c.related_address, true, "candidate related address");
        test(c.tcptype, true, "candidate TCP type");
        range(c.component, 0, 256, "candidate component");
        range(c.port, 0, 65535, "candidate port");
        if (!c.related_address.empty()) range(c.related_port, 0, 65535, "candidate related port");
    }
    return bad;
}

// Checks run from cheap to costly: the number of sections, then the fields, and only then the text
// is written and measured. Writing comes last so that ToString meets only fields that fit their
// lines. `why` may be null.
bool DescriptionWithinBounds(const SessionDescriptionInterface& description, std::string* why) {
    auto refuse = [&](std::string text) {
        if (why) *why = std::move(text);
        return false;
    };
    const SessionDescription* d = description.description();
    if (!d) return refuse("no description");
    if (d->contents.size() > kMaxDescriptionSections)
        return refuse("more than " + std::to_string(kMaxDescriptionSections) + " media sections");
    // The candidates are gathered from all sections of the description, so they pass through the
    // same field checks as the rest.
    std::vector<JsepIceCandidate> candidates;
    for (size_t i = 0; i < description.number_of_mediasections(); ++i)
        for (auto& c : description.candidates(i)) candidates.push_back(c);
    if (auto bad = DescriptionUnfitForSdp(*d, candidates)) return refuse(*bad);
    std::string sdp;
    if (!description.ToString(&sdp)) return refuse("a description that does not write");
    if (sdp.size() > kMaxDescriptionBytes)
        return refuse("more than " + std::to_string(kMaxDescriptionBytes) + " bytes of description");
    return true;
}

namespace {

// `error` may be null, in which case the reason goes to the log alone.
bool JingleInRefuse(std::string* error, const std::string& why) {
    zumiLog("[jingle] refused the description: " + why, 0);
    if (error) *error = why;
    return false;
}

}  // namespace

// Splits at the last space: "s1 t1" gives s1 and t1, and a lone "x" serves as both stream and
// track. "a b c" gives the stream id "a b", whose space JingleIdFitsSdp refuses later.
std::pair<std::string, std::string> SplitJingleMsid(const std::string& msid) {
    const size_t space = msid.rfind(' ');
    if (space == std::string::npos) return {msid, msid};
    return {msid.substr(0, space), msid.substr(space + 1)};
}

// Without a cname parameter the stream id stands in, so the result is empty only when both are.
std::string JingleSourceCname(const J::Source& source, const std::string& streamId) {
    const std::string cname = source.findParameter("cname");
    return cname.empty() ? streamId : cname;
}

// "max-width=1280;max-height=720" gives two entries. Empty parts are skipped, a part without "="
// gets an empty value, and only the first "=" divides, so "a=1=2" gives a the value "1=2". When a
// name is repeated, the first value stays.
std::map<std::string, std::string> ParseRidRestrictions(const std::string& text) {
    std::map<std::string, std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(';', start);
        if (end == std::string::npos) end = text.size();
        const std::string part = text.substr(start, end - start);
        if (!part.empty()) {
            const size_t eq = part.find('=');
            out.emplace(part.substr(0, eq), eq == std::string::npos ? std::string() : part.substr(eq + 1));
        }
        // When no semicolon is left, `end` is the text's size, so `start` moves one past it and
        // the loop ends.
        start = end + 1;
    }
    return out;
}

// The reverse of ParseRidRestrictions, except that entries come out in the map's name order. An
// empty value is written as the bare name, without "=".
std::string RidRestrictionsText(const std::map<std::string, std::string>& restrictions) {
    std::string out;
    for (auto& [name, value] : restrictions) {
        if (!out.empty()) out += ';';
        out += value.empty() ? name : name + "=" + value;
    }
    return out;
}

bool JingleIsOpus(const std::string& name) {
    // The size is compared first because this form of std::equal reads as many characters from
    // "opus" as the name has.
    return name.size() == 4 && std::equal(name.begin(), name.end(), "opus", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// True for an empty list, which is why JingleInCollect passes over empty groups before asking.
bool StreamHoldsSsrcs(const StreamParams& stream, const std::vector<uint32_t>& ssrcs) {
    for (uint32_t s : ssrcs)
        if (!stream.has_ssrc(s)) return false;
    return true;
}

// Accepts only a known hash name with a digest of exactly that hash's length, and normalizes both:
// the name to lower case, the hex digits to upper case. Spaces and line breaks around the text are
// ignored, but not those inside it.
std::optional<SSLFingerprint> ParseJingleFingerprint(const std::string& hash, const std::string& text) {
    static const std::pair<const char*, size_t> kLengths[] = {{"md5", 16},     {"sha-1", 20},   {"sha-224", 28},
                                                              {"sha-256", 32}, {"sha-384", 48}, {"sha-512", 64}};
    std::string algorithm = hash;
    std::transform(algorithm.begin(), algorithm.end(), algorithm.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // Zero marks a hash name not in the table. It has to be refused before the length check, where
    // 0 * 3 - 1 would wrap round.
    size_t expected = 0;
    for (auto& [name, length] : kLengths)
        if (algorithm == name) expected = length;
    if (expected == 0) return std::nullopt;
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    // Pairs of hex digits with a colon between each two: 3n-1 characters.
    if (end - begin != expected * 3 - 1) return std::nullopt;
    std::string digest;
    digest.reserve(end - begin);
    for (size_t i = begin; i < end; ++i) {
        const unsigned char ch = static_cast<unsigned char>(text[i]);
        // Every third character has to be a colon: offsets 0 and 1 are digits, 2 a colon, 3 and 4
        // digits. A sha-256 digest of 32 bytes is thus 95 characters long, with no colon at the
        // end.
        if ((i - begin) % 3 == 2) {
            if (ch != ':') return std::nullopt;
            digest += ':';
        } else {
            if (!std::isxdigit(ch)) return std::nullopt;
            digest += static_cast<char>(std::toupper(ch));
        }
    }
    return SSLFingerprint{algorithm, digest};
}

// Run before any conversion, because the later steps compare streams and SSRCs with one another
// and their cost grows faster than the input. Exactly kMaxJingleSources items still pass.
bool JingleWithinBounds(const J::PluginList& plugins, std::string* why) {
    // These counts run over the whole element, so many contents with a few sources each are
    // bounded too. Candidates are counted per transport instead.
    size_t contents = 0, sources = 0, groups = 0;
    auto over = [&](const char* what) {
        if (why) *why = std::string("more than ") + std::to_string(kMaxJingleSources) + " " + what;
        return false;
    };
    for (auto& p : plugins) {
        auto* content = JingleInAs<J::Content>(p.get());
        if (!content) continue;
        if (++contents > kMaxJingleSources) return over("contents");
        for (auto& child : content->plugins()) {
            if (auto* d = JingleInAs<J::Description>(child.get())) {
                for (auto& item : d->plugins()) {
                    if (item->pluginType() == J::kPluginSource && ++sources > kMaxJingleSources) return over("sources");
                    if (item->pluginType() == J::kPluginSourceGroup && ++groups > kMaxJingleSources)
                        return over("SSRC groups");
                }
            } else if (auto* t = JingleInAs<J::ICEUDP>(child.get())) {
                if (t->candidates().size() > kMaxJingleSources) return over("candidates in one transport");
            }
        }
    }
    return true;
}

// Puts SSRCs in the order the groups name them, then the rest, each once. With a group (1, 2) and
// the SSRCs 3, 2, 1, 3 the result is 1, 2, 3. SSRCs found only in a group are added as well.
void OrderStreamSsrcs(StreamParams& stream) {
    std::vector<uint32_t> ordered;
    ordered.reserve(stream.ssrcs.size());
    auto take = [&](uint32_t s) {
        if (std::find(ordered.begin(), ordered.end(), s) == ordered.end()) ordered.push_back(s);
    };
    for (auto& g : stream.ssrc_groups)
        for (uint32_t s : g.ssrcs) take(s);
    for (uint32_t s : stream.ssrcs) take(s);
    stream.ssrcs = std::move(ordered);
}

// Adds the content's media sections in three passes: its descriptions, then a data section if it
// has none, then the SCTP details of its transport. The last pass looks sections up by name, so it
// has to follow the other two. A content giving nothing to add leaves the description unchanged,
// which JingleToSessionDescription then detects.
void AddJingleContent(SessionDescription& description, const J::Content& content, JingleRole writer) {
    bool ownMsid = false;
    for (auto& child : content.plugins()) {
        auto* d = JingleInAs<J::Description>(child.get());
        if (!d) continue;
        MediaContentDescription m;
        m.rtcp_mux = d->rtcpMux();
        ContentInfo info;
        info.name = content.name();
        if (d->media() == "audio" || d->media() == "video") {
            const bool audio = d->media() == "audio";
            JingleInCollect(*d, m, ownMsid);
            for (auto& stream : m.streams) OrderStreamSsrcs(stream);
            m.type = audio ? MEDIA_TYPE_AUDIO : MEDIA_TYPE_VIDEO;
            m.media_name = d->media();
            m.direction = JingleInDirection(content.senders(), writer);
            for (auto& p : d->payloads()) {
                // Tests the payload's real type, not the media name of the description:
                // JingleInCodec casts audio payloads without a check. Payloads of the other kind
                // are skipped.
                const bool isAudio = dynamic_cast<const J::Description::audioPayload_t*>(p.get()) != nullptr;
                const bool isVideo = dynamic_cast<const J::Description::videoPayload_t*>(p.get()) != nullptr;
                if (audio ? !isAudio : !isVideo) continue;
                m.codecs.push_back(JingleInCodec(*p, audio));
            }
            info.type = MediaProtocolType::kRtp;
        } else {
            // Any media other than audio and video becomes a data section, with default values
            // that the transport's SCTP map may replace below.
            JingleInDataSection(m);
            info.type = MediaProtocolType::kSctp;
        }
        info.description = std::move(m);
        description.contents.push_back(std::move(info));
    }
    // The section then carries the stream in its own msid line too, which it needs where no
    // SSRC names it.
    if (ownMsid) description.msid_signaling |= kMsidSignalingMediaSection;
    // XEP-0343 gives a data channel's content no description: the SCTP map in its transport
    // says what it is.
    if (!content.findPlugin<J::Description>()) {
        for (auto& child : content.plugins()) {
            auto* t = JingleInAs<J::ICEUDP>(child.get());
            if (!t || !t->findPlugin<J::DTLS_SCTP>()) continue;
            ContentInfo info;
            info.name = content.name();
            info.type = MediaProtocolType::kSctp;
            info.description.emplace();
            JingleInDataSection(*info.description);
            description.contents.push_back(std::move(info));
            // One data section is enough for a content, even if several transports carry an SCTP
            // map.
            break;
        }
    }
    for (auto& child : content.plugins()) {
        auto* t = JingleInAs<J::ICEUDP>(child.get());
        if (!t) continue;
        auto* map = t->findPlugin<J::DTLS_SCTP>();
        ContentInfo* info = description.GetContentByName(content.name());
        if (!map || !info || info->type != MediaProtocolType::kSctp || !info->media_description()) continue;
        MediaContentDescription& m = *info->media_description();
        // The old sctpmap form and the newer sctp-port form exclude each other, so the default map
        // with port 5000 goes before the transport's own port is set.
        m.sctpmap.reset();
        m.sctp_port = map->number();
        m.formats = {"webrtc-datachannel"};
        m.protocol = "UDP/DTLS/SCTP";
    }
}

// Appends to `infos` and `candidates`. `error` also picks the mode: given, a missing or unreadable
// fingerprint is reported through it; null, as for candidates sent on their own, it is let pass.
// The transport is appended either way, so a caller that passes `error` must check it.
void AddJingleTransport(int index, const J::Content& content, std::vector<TransportInfo>& infos,
                        std::vector<JsepIceCandidate>& candidates, std::string* error) {
    for (auto& child : content.plugins()) {
        auto* t = JingleInAs<J::ICEUDP>(child.get());
        if (!t) continue;
        TransportInfo info;
        info.content_name = content.name();
        info.description.ice_ufrag = t->ufrag();
        info.description.ice_pwd = t->pwd();
        info.description.connection_role = ConnectionRole::ACTPASS;
        if (auto* dtls = t->findPlugin<J::DTLS>()) {
            info.description.identity_fingerprint = ParseJingleFingerprint(dtls->hash(), dtls->fingerprint());
            if (!info.description.identity_fingerprint && error)
                *error = "the fingerprint of content \"" + content.name() + "\" does not read";
            if (!dtls->setup().empty()) info.description.connection_role = JingleInRole(dtls->setup());
        } else if (error) {
            *error = "content \"" + content.name() + "\" has no fingerprint";
        }
        infos.push_back(std::move(info));
        for (auto& c : t->candidates()) candidates.emplace_back(content.name(), index, JingleInCandidate(*t, c));
    }
}

// Returns a complete description or null, with the reason in `error` when given. `type` is an SDP
// type name such as "offer" or "answer", and `writer` is the side that wrote the element, which
// decides the directions.
ZumiSdpPtr JingleToSessionDescription(const std::string& type, const J::Session::Jingle& jingle, JingleRole writer,
                                      std::string* error) {
    const auto sdpType = SdpTypeFromString(type);
    if (!sdpType) {
        JingleInRefuse(error, "unknown description type \"" + type + "\"");
        return nullptr;
    }
    std::string why;
    if (!JingleWithinBounds(jingle.plugins(), &why)) {
        JingleInRefuse(error, why);
        return nullptr;
    }
    auto description = std::make_unique<SessionDescription>();
    description->msid_signaling = kMsidSignalingSsrcAttribute;
    for (auto& p : jingle.plugins()) {
        auto* g = JingleInAs<J::Group>(p.get());
        // A group without members is left out, as it ties no sections together.
        if (!g || g->contents().empty()) continue;
        description->content_groups.push_back(ContentGroup{g->semantics(), g->contents()});
    }
    const auto contents = JingleInContents(jingle.plugins());
    for (auto* c : contents) AddJingleContent(*description, *c, writer);
    // A content is a media section by its description (a data channel's by the SCTP map of its
    // transport): one that has neither describes nothing, and taken, the connection would be
    // handed sections that the groups name but the description lacks, which it refuses only
    // after the call has settled on the session.
    for (auto* c : contents)
        if (!description->GetContentByName(c->name())) {
            JingleInRefuse(error, "content \"" + c->name() + "\" carries no description");
            return nullptr;
        }
    std::vector<TransportInfo> infos;
    std::vector<JsepIceCandidate> candidates;
    for (size_t i = 0; i < contents.size(); ++i) {
        // `why` is still empty here, since the bounds check passed, so any text in it afterwards
        // comes from this content's transport. Stopping at once keeps a later content from
        // replacing the reason.
        AddJingleTransport(static_cast<int>(i), *contents[i], infos, candidates, &why);
        if (!why.empty()) {
            JingleInRefuse(error, why);
            return nullptr;
        }
    }
    // Reached when no content had a transport at all; a transport without a fingerprint has
    // already been refused above.
    if (infos.empty()) {
        JingleInRefuse(error, "no transport carries a fingerprint");
        return nullptr;
    }
    description->transport_infos = std::move(infos);
    // Tested before the description is moved into the result, while the candidates are still in
    // one list. DescriptionWithinBounds repeats the test on what the result holds and adds the
    // limits on sections and written size.
    if (auto bad = DescriptionUnfitForSdp(*description, candidates)) {
        JingleInRefuse(error, *bad);
        return nullptr;
    }
    auto result = std::make_shared<JsepSessionDescription>(*sdpType, std::move(description), jingle.sid(), "");
    for (auto& c : candidates) result->AddCandidate(&c);
    if (!DescriptionWithinBounds(*result, &why)) {
        JingleInRefuse(error, why);
        return nullptr;
    }
    return result;
}

// An empty result means either that the element held no candidates or that it was refused; only
// the log tells them apart. Each candidate's index is its content's position in this element.
std::vector<JsepIceCandidate> JingleTransportCandidates(const J::Session::Jingle& jingle) {
    std::vector<JsepIceCandidate> candidates;
    std::string why;
    if (!JingleWithinBounds(jingle.plugins(), &why)) {
        JingleInRefuse(nullptr, why);
        return candidates;
    }
    const auto contents = JingleInContents(jingle.plugins());
    std::vector<TransportInfo> infos;
    for (size_t i = 0; i < contents.size(); ++i)
        AddJingleTransport(static_cast<int>(i), *contents[i], infos, candidates);
    // A description of transports alone is built so that the ICE credentials pass the same checks
    // as the candidates. One unfit field drops the whole list, not just the candidate it belongs
    // to.
    SessionDescription transports;
    transports.transport_infos = std::move(infos);
    if (auto bad = DescriptionUnfitForSdp(transports, candidates)) {
        JingleInRefuse(nullptr, *bad);
        candidates.clear();
    }
    return candidates;
}

// Within a content the first transport with a WebSocket gives the URL. The break leaves only the
// inner loop, so a later content that has one replaces it. Empty when there is none.
std::string GetBridgeWebSocketUrl(const J::Session::Jingle& jingle) {
    std::string url;
    for (auto* content : JingleInContents(jingle.plugins())) {
        for (auto& child : content->plugins()) {
            auto* t = JingleInAs<J::ICEUDP>(child.get());
            if (!t) continue;
            if (auto* ws = t->findPlugin<J::WebSocket>()) {
                url = ws->url();
                break;
            }
        }
    }
    return url;
}
