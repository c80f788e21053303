// SDP text to our model and back. The writer emits the known lines of a section in a
// fixed order of slots; an unknown line remembers the slot of the known line it followed
// and is written after that slot's lines, so text we wrote reads back to the same model
// and writes again byte for byte.
#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <string_view>

#include "Platform/WebRTC/Jsep.h"

namespace zrtc {
namespace {

// The enumerators stand in writing order, and the last one is the count that sizes the arrays.
// Unknown lines store these numbers as their anchors. Slot 0 has to be one that gets a line in
// every case, v= here and m= below, because SdpNormalizeAnchors falls back to it when the slots
// above it are empty.
enum SdpSessionSlot { kSdpSlotV, kSdpSlotO, kSdpSlotS, kSdpSlotT, kSdpSlotGroup, kSdpSlotMixed, kSdpSlotSessionTransport,
                      kSdpSessionSlots };
enum SdpMediaSlot { kSdpSlotM, kSdpSlotC, kSdpSlotCandidates, kSdpSlotTransport, kSdpSlotMid, kSdpSlotExtmap,
                    kSdpSlotDirection, kSdpSlotMsid, kSdpSlotRtcp, kSdpSlotCodecs, kSdpSlotSctp, kSdpSlotConference,
                    kSdpSlotSimulcast, kSdpSlotSsrc, kSdpMediaSlots };

// Stands in front of the real URI on an extmap line to mark an encrypted header extension. The
// model holds it as a flag, so the reader takes it off and the writer puts it back.
constexpr char kSdpEncryptUri[] = "urn:ietf:params:rtp-hdrext:encrypt";

// Runs of separators count as one and those at the ends are dropped, so no token is empty: "  a  b
// " gives "a" and "b". An empty field therefore vanishes and shifts the ones after it, which is
// why the writer fills empty fields with a fallback.
std::vector<std::string> SdpTokens(std::string_view text, char sep = ' ') {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == sep) ++i;
        if (i >= text.size()) break;
        size_t j = text.find(sep, i);
        if (j == std::string_view::npos) j = text.size();
        out.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// Keeps empty pieces: "a;;b" is three.
std::vector<std::string> SdpSplitAll(std::string_view text, char sep) {
    std::vector<std::string> out;
    size_t i = 0;
    for (;;) {
        // Without a further separator the rest of the text is the last piece, so the result has at
        // least one element, and an empty text gives one empty piece.
        const size_t j = text.find(sep, i);
        out.emplace_back(text.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i));
        if (j == std::string_view::npos) return out;
        i = j + 1;
    }
}

// Joins the parts from index from onward; when from is at or past the end the result is empty,
// which callers use for optional trailing fields.
std::string SdpJoin(const std::vector<std::string>& parts, size_t from, const char* sep = " ") {
    std::string out;
    for (size_t i = from; i < parts.size(); ++i) {
        if (i > from) out += sep;
        out += parts[i];
    }
    return out;
}

std::string SdpTrim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ') ++a;
    while (b > a && s[b - 1] == ' ') --b;
    return std::string(s.substr(a, b - a));
}

// Accepts decimal digits alone, with no sign, space or suffix, and requires the value to lie in
// min to max inclusive. The bounds are compared as unsigned, so min must not be negative. On
// failure *out keeps its old value.
template <class T>
bool SdpNumber(std::string_view text, T min, T max, T* out) {
    // Twenty digits are enough for the largest 64-bit value; a twenty-digit number above that is
    // caught by the from_chars error below.
    if (text.empty() || text.size() > 20) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    unsigned long long v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return false;
    if (v < static_cast<unsigned long long>(min) || v > static_cast<unsigned long long>(max)) return false;
    *out = static_cast<T>(v);
    return true;
}

// The reverse of the role table in TransportAttribute, so a role added to one has to be added to
// the other. SdpWriteTransport skips NONE before it gets here.
const char* SdpRoleName(ConnectionRole role) {
    switch (role) {
        case ConnectionRole::ACTPASS: return "actpass";
        case ConnectionRole::ACTIVE: return "active";
        case ConnectionRole::PASSIVE: return "passive";
        case ConnectionRole::HOLDCONN: return "holdconn";
        default: return "";
    }
}

const char* SdpDirectionName(RtpTransceiverDirection d) {
    switch (d) {
        case RtpTransceiverDirection::kSendRecv: return "sendrecv";
        case RtpTransceiverDirection::kSendOnly: return "sendonly";
        case RtpTransceiverDirection::kRecvOnly: return "recvonly";
        default: return "inactive";  // a stopped section is written as inactive
    }
}

// The reverse of ParseSimulcast: ';' parts the layers, ',' the alternatives within a layer, and
// '~' marks a paused one. Layers {a} and {b paused, c} give "a;~b,c".
std::string SdpLayers(const SimulcastLayerList& list) {
    std::string out;
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) out += ';';
        for (size_t j = 0; j < list[i].size(); ++j) {
            if (j) out += ',';
            if (list[i][j].is_paused) out += '~';
            out += list[i][j].rid;
        }
    }
    return out;
}

// Used for the session and for each section. Empty fields write no line, so a description without
// transport data leaves its slot empty.
void SdpWriteTransport(const TransportDescription& t, std::vector<std::string>& out) {
    if (!t.ice_ufrag.empty()) out.push_back("a=ice-ufrag:" + t.ice_ufrag);
    if (!t.ice_pwd.empty()) out.push_back("a=ice-pwd:" + t.ice_pwd);
    if (!t.transport_options.empty()) out.push_back("a=ice-options:" + SdpJoin(t.transport_options, 0));
    if (t.identity_fingerprint)
        out.push_back("a=fingerprint:" + t.identity_fingerprint->algorithm + " " + t.identity_fingerprint->digest);
    if (t.connection_role != ConnectionRole::NONE) out.push_back(std::string("a=setup:") + SdpRoleName(t.connection_role));
}

// Keeps a space-separated field from being empty; SdpTokens would drop an empty one and the reader
// would see too few fields or shifted ones.
std::string SdpOr(const std::string& s, const char* fallback) { return s.empty() ? fallback : s; }

using SdpSessionLines = std::array<std::vector<std::string>, kSdpSessionSlots>;
using SdpMediaLines = std::array<std::vector<std::string>, kSdpMediaSlots>;

// Gives the known session lines by slot. Besides SdpSerialize, the reader calls it to learn which
// slots hold a line, so both must see the same output for the same model. The description must not
// be null.
SdpSessionLines SdpEmitSession(const JsepSessionDescription& jdesc) {
    SdpSessionLines s;
    const SessionDescription& d = *jdesc.description();
    s[kSdpSlotV].push_back("v=0");
    s[kSdpSlotO].push_back("o=" + SdpOr(d.origin_username, "-") + " " + SdpOr(jdesc.session_id(), "0") + " " +
                           SdpOr(jdesc.session_version(), "0") + " " + SdpOr(d.origin_nettype, "IN") + " " +
                           SdpOr(d.origin_addrtype, "IP4") + " " + SdpOr(d.origin_address, "127.0.0.1"));
    // Written even when the name is empty, as the reader insists on an s= line in third place.
    s[kSdpSlotS].push_back("s=" + d.session_name);
    s[kSdpSlotT].push_back("t=" + SdpOr(d.timing, "0 0"));
    for (auto& g : d.content_groups) {
        std::string line = "a=group:" + g.semantics;
        for (auto& n : g.content_names) line += " " + n;
        s[kSdpSlotGroup].push_back(line);
    }
    if (d.extmap_allow_mixed) s[kSdpSlotMixed].push_back("a=extmap-allow-mixed");
    SdpWriteTransport(d.session_transport, s[kSdpSlotSessionTransport]);
    return s;
}

void SdpWriteSsrc(const StreamParams& sp, uint32_t ssrc, bool msid, std::vector<std::string>& out) {
    const std::string prefix = "a=ssrc:" + std::to_string(ssrc) + " ";
    const bool writeMsid = msid && (!sp.id.empty() || !sp.stream_ids.empty());
    // An SSRC with neither a cname nor an msid still gets "cname:" with an empty value. Without
    // that line the SSRC would be missing from the text and lost on reading.
    if (!sp.cname.empty() || !writeMsid) out.push_back(prefix + "cname:" + sp.cname);
    if (writeMsid) {
        std::string line = prefix + "msid:" + SdpOr(sp.first_stream_id(), "-");
        if (!sp.id.empty()) line += " " + sp.id;
        out.push_back(line);
    }
}

// Gives the known lines of one section by slot, for SdpSerialize and for the reader's anchor step.
// index must be below the number of contents. A line added here also needs a branch in MediaLine
// that sets the same slot, or it would read back as unknown.
SdpMediaLines SdpEmitMedia(const JsepSessionDescription& jdesc, size_t index) {
    SdpMediaLines s;
    const SessionDescription& d = *jdesc.description();
    const ContentInfo& content = d.contents[index];
    static const MediaContentDescription kSdpEmptyMedia;
    const MediaContentDescription& m = content.description ? *content.description : kSdpEmptyMedia;

    std::string media = m.media_name;
    // The name read from the m= line comes first, so a section of an unsupported type keeps its
    // own name; the type is used for a model that was built without one.
    if (media.empty()) media = m.type == MEDIA_TYPE_DATA ? "application" : MediaTypeToString(m.type);
    std::string mline = "m=" + SdpOr(media, "unknown") + " " + std::to_string(content.rejected ? 0 : m.port) + " " +
                        SdpOr(m.protocol, "UDP/TLS/RTP/SAVPF");
    // For RTP the list on the m= line is made from the codec ids, and the order of the codecs is
    // thus the order in the text. Other protocols keep their formats as plain strings.
    if (m.is_rtp())
        for (auto& c : m.codecs) mline += " " + std::to_string(c.id);
    else
        for (auto& f : m.formats) mline += " " + f;
    s[kSdpSlotM].push_back(mline);
    if (!m.connection.empty()) s[kSdpSlotC].push_back("c=" + m.connection);
    for (auto& c : jdesc.candidates(index)) s[kSdpSlotCandidates].push_back("a=" + c.candidate().ToString());
    // The transport is found by section name and not by index, so the name here must match the one
    // in transport_infos.
    if (auto* t = d.GetTransportInfoByName(content.name)) SdpWriteTransport(t->description, s[kSdpSlotTransport]);
    if (!content.name.empty()) s[kSdpSlotMid].push_back("a=mid:" + content.name);
    if (content.bundle_only) s[kSdpSlotMid].push_back("a=bundle-only");
    for (auto& e : m.rtp_header_extensions) {
        std::string line = "a=extmap:" + std::to_string(e.id);
        if (!e.direction.empty()) line += "/" + e.direction;
        line += " ";
        if (e.encrypt) line += std::string(kSdpEncryptUri) + " ";
        line += e.uri;
        if (!e.attributes.empty()) line += " " + e.attributes;
        s[kSdpSlotExtmap].push_back(line);
    }
    if (m.extmap_allow_mixed) s[kSdpSlotExtmap].push_back("a=extmap-allow-mixed");
    // Must agree with the av test in MediaLine. In a section of another type a direction line is
    // read as unknown and written from there, so writing one here as well would double it.
    if (m.type == MEDIA_TYPE_AUDIO || m.type == MEDIA_TYPE_VIDEO)
        s[kSdpSlotDirection].push_back(std::string("a=") + SdpDirectionName(m.direction));
    // Only the first stream is described at section level, and only when the description signals
    // msid this way. Further streams are told apart by their ssrc lines.
    if ((d.msid_signaling & kMsidSignalingMediaSection) && !m.streams.empty()) {
        const StreamParams& s0 = m.streams.front();
        if (!s0.id.empty() || !s0.stream_ids.empty()) {
            std::vector<std::string> ids = s0.stream_ids;
            // A track without a stream still needs a line to carry its id, so it gets one with the
            // dash: "a=msid:- track".
            if (ids.empty()) ids.push_back("-");
            // An empty stream id has no form of its own on the line: it is the "no stream" dash, as the
            // ssrc-level line writes it, or the line would read back with a different stream.
            // None is written when a line the section keeps verbatim names the stream's own track:
            // such a line was kept because the section's msid lines did not describe its stream
            // when read (the ssrc-level lines did), and read back, a written line would describe
            // it and take the kept one in. The test looks at the kept text, not at the slot it is
            // anchored to, because the anchor itself moves with what is written here.
            const bool keptNamesTrack =
                std::any_of(m.unknown_lines.begin(), m.unknown_lines.end(), [&](const SdpUnknownLine& u) {
                    if (u.text.rfind("a=msid:", 0) != 0) return false;
                    const auto tok = SdpTokens(std::string_view(u.text).substr(7));
                    // Skips kept lines that the reader would not take as a stream description:
                    // those with no token, with more than two, or with a lone dash.
                    if (tok.empty() || tok.size() > 2 || (tok[0] == "-" && tok.size() == 1)) return false;
                    return (tok.size() > 1 ? tok[1] : std::string()) == s0.id;
                });
            for (auto& sid : ids) {
                if (keptNamesTrack) break;
                s[kSdpSlotMsid].push_back("a=msid:" + SdpOr(sid, "-") + (s0.id.empty() ? "" : " " + s0.id));
            }
        }
    }
    if (m.rtcp_mux) s[kSdpSlotRtcp].push_back("a=rtcp-mux");
    if (m.rtcp_reduced_size) s[kSdpSlotRtcp].push_back("a=rtcp-rsize");
    if (m.is_rtp()) {
        for (auto& c : m.codecs) {
            const std::string pt = std::to_string(c.id);
            if (!c.name.empty()) {
                std::string line = "a=rtpmap:" + pt + " " + c.name + "/" + std::to_string(c.clockrate);
                // Zero channels means the rtpmap line named none, and the reader sets zero in that
                // case.
                if (c.channels > 0) line += "/" + std::to_string(c.channels);
                s[kSdpSlotCodecs].push_back(line);
            }
            for (auto& fb : c.feedback_params)
                s[kSdpSlotCodecs].push_back("a=rtcp-fb:" + pt + " " + fb.id + (fb.param.empty() ? "" : " " + fb.param));
            // A parameter with neither name nor value (a Jingle one without its attributes)
            // writes nothing, as the reader skips it; with no other, there is no fmtp line.
            std::string fmtp;
            for (auto& [k, v] : c.params) {
                if (k.empty() && v.empty()) continue;
                if (!fmtp.empty()) fmtp += ";";
                // A parameter without a name is written as its bare value. If the value holds '=',
                // a leading '=' goes before it: "a=b" is written as "=a=b", which the reader
                // splits at the first '=' into an empty name and "a=b". Without it the name would
                // read back as "a".
                if (k.empty())
                    fmtp += (v.find('=') != std::string::npos ? "=" : "") + v;
                else
                    fmtp += k + "=" + v;
            }
            if (!fmtp.empty()) s[kSdpSlotCodecs].push_back("a=fmtp:" + pt + " " + fmtp);
        }
    }
    // The optional itself is tested, not the number in it, so a port of 0 is written and stays
    // distinct from no port.
    if (m.sctp_port) s[kSdpSlotSctp].push_back("a=sctp-port:" + std::to_string(*m.sctp_port));
    if (m.sctpmap) {
        std::string line = "a=sctpmap:" + std::to_string(m.sctpmap->port) + " " + SdpOr(m.sctpmap->protocol, "webrtc-datachannel");
        if (m.sctpmap->streams) line += " " + std::to_string(*m.sctpmap->streams);
        s[kSdpSlotSctp].push_back(line);
    }
    if (m.max_message_size) s[kSdpSlotSctp].push_back("a=max-message-size:" + std::to_string(*m.max_message_size));
    if (m.conference_mode) s[kSdpSlotConference].push_back("a=x-google-flag:conference");
    for (auto& r : m.rids)
        s[kSdpSlotSimulcast].push_back("a=rid:" + r.rid + " " + r.direction + (r.restrictions.empty() ? "" : " " + r.restrictions));
    // Both directions share one line, send first, such as "a=simulcast:send a;b recv c". A
    // direction without layers is left out, since the reader refuses a direction word with no list
    // after it.
    if (!m.simulcast.empty()) {
        std::string line = "a=simulcast:";
        if (!m.simulcast.send_layers.empty()) line += "send " + SdpLayers(m.simulcast.send_layers);
        if (!m.simulcast.send_layers.empty() && !m.simulcast.receive_layers.empty()) line += " ";
        if (!m.simulcast.receive_layers.empty()) line += "recv " + SdpLayers(m.simulcast.receive_layers);
        s[kSdpSlotSimulcast].push_back(line);
    }
    // Governs the msid attribute on the ssrc lines; the cname lines are written either way. It is
    // independent of the section-level bit, and both may be set.
    const bool ssrcMsid = d.msid_signaling & kMsidSignalingSsrcAttribute;
    for (auto& sp : m.streams) {
        // Groups go before the SSRCs of their stream. The reader sets groups aside until the
        // section ends, so it does not depend on this order.
        for (auto& g : sp.ssrc_groups) {
            std::string line = "a=ssrc-group:" + g.semantics;
            for (auto v : g.ssrcs) line += " " + std::to_string(v);
            s[kSdpSlotSsrc].push_back(line);
        }
        for (auto v : sp.ssrcs) SdpWriteSsrc(sp, v, ssrcMsid, s[kSdpSlotSsrc]);
    }
    return s;
}

// Writes the slots in order, and after the known lines of a slot the unknown lines anchored to it,
// in list order. An anchor outside 0 to N-1 matches no slot and its line is not written;
// SdpNormalizeAnchors clamps anchors into that range.
template <size_t N>
void SdpAppend(const std::array<std::vector<std::string>, N>& slots, const std::vector<SdpUnknownLine>& unknown,
               std::string& out) {
    for (size_t slot = 0; slot < N; ++slot) {
        for (auto& line : slots[slot]) out += line + "\r\n";
        for (auto& u : unknown)
            if (u.slot == static_cast<int>(slot)) out += u.text + "\r\n";
    }
}

// An unknown line follows the last slot that writes something at or before its own.
template <size_t N>
void SdpNormalizeAnchors(const std::array<std::vector<std::string>, N>& slots, std::vector<SdpUnknownLine>& unknown) {
    for (auto& u : unknown) {
        // Walks down from the anchor to a slot that has a line. In a media section, a line
        // anchored to the codecs (9) while slots 9, 8 and 7 are empty ends at the direction (6) if
        // one is written. Reading the written text again would give that same anchor, so the model
        // stays equal.
        int s = std::clamp(u.slot, 0, static_cast<int>(N) - 1);
        while (s > 0 && slots[s].empty()) --s;
        u.slot = s;
    }
    // The list is kept in written order.
    std::stable_sort(unknown.begin(), unknown.end(),
                     [](const SdpUnknownLine& a, const SdpUnknownLine& b) { return a.slot < b.slot; });
}

// ---------------------------------------------------------------------------------------

struct SdpSsrcInfo {
    uint32_t ssrc = 0;
    std::string cname;
    // Set by a cname line even when its value is empty, so that a later cname line does not
    // replace it.
    bool has_cname = false;
    // Tells an SSRC without any msid apart from one whose msid has no track id; BuildStreams puts
    // these two in different streams.
    bool has_msid = false;
    std::string stream_id;
    std::string track_id;
};

// A section-level msid line held back until the section ends, when it is known whether it
// describes the first stream. The text is kept in case it does not.
struct SdpMsidLine {
    std::string stream_id;
    std::string track_id;
    std::string text;
    // How many unknown lines the section had when this one was read, and so the place to insert it
    // if it ends up among them.
    size_t unknown_index = 0;
};

// What is gathered about a section while its lines are read. SSRCs, groups and msid lines may come
// in any order, so they wait here until FinishSection turns them into streams.
struct SdpSectionState {
    ContentInfo content;
    TransportDescription transport;
    std::vector<Candidate> candidates;
    std::vector<SdpSsrcInfo> ssrcs;
    std::vector<SsrcGroup> groups;
    std::vector<SdpMsidLine> msid_lines;
    bool has_mid = false;
    // Slot of the last known line read in this section, used as the anchor of unknown lines that
    // follow it. It starts at the m= line.
    int slot = kSdpSlotM;
};

// Holds the state of one parse and is used for a single call of Parse. Steps that can fail return
// false through Fail, and the callers pass that on at once.
class SdpReader {
public:
    SdpReader(JsepSessionDescription* jdesc, SdpParseError* error) : jdesc_(jdesc), error_(error) {}

    // Reads in one pass: session lines up to the first m=, then sections, each closed by the next
    // m= or by the end of the text. The result is collected in members and handed to jdesc_ after
    // the last check that can fail, so a failed parse leaves the caller's object unchanged.
    bool Parse(const std::string& text) {
        desc_ = std::make_unique<SessionDescription>();
        desc_->msid_signaling = 0;
        std::vector<std::string> lines;
        size_t i = 0;
        while (i < text.size()) {
            size_t j = text.find('\n', i);
            if (j == std::string::npos) j = text.size();
            std::string line = text.substr(i, j - i);
            // Lines may end in "\r\n" or in a bare "\n". Blank lines are dropped here and are not
            // part of the model.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) lines.push_back(std::move(line));
            i = j + 1;
        }
        if (lines.empty() || lines[0] != "v=0") return Fail(lines.empty() ? "" : lines[0], "Expects v=0 as first line.");
        // The origin and the session name come right after the version, in this order.
        if (lines.size() < 2 || lines[1].compare(0, 2, "o=") != 0)
            return Fail(lines.size() < 2 ? lines[0] : lines[1], "Expects o= as second line.");
        if (lines.size() < 3 || lines[2].compare(0, 2, "s=") != 0)
            return Fail(lines.size() < 3 ? lines[1] : lines[2], "Expects s= as third line.");
        // The first o=, s= and t= lines fill the model. A repeated one, or a t= line without a
        // value, falls through to the last branch and is kept as an unknown line.
        bool haveO = false, haveS = false, haveT = false;
        for (size_t n = 1; n < lines.size(); ++n) {
            const std::string& line = lines[n];
            // The size is tested first because line[1] is read next; the code below relies on both
            // characters being there.
            if (line.size() < 2 || line[1] != '=') return Fail(line, "Invalid SDP line.");
            if (line[0] == 'm') {
                if (!haveO) return Fail(line, "Expects o= before the media sections.");
                // The open section has to be finished first, since StartSection replaces section_
                // and would discard what was gathered.
                if (!FinishSection()) return false;
                if (!StartSection(line)) return false;
                continue;
            }
            // Once a section has begun, one stays open until the end of the text, so the session
            // branches below run only before the first m= line.
            if (section_) {
                if (!MediaLine(line)) return false;
                continue;
            }
            const std::string value = line.substr(2);
            if (line[0] == 'o' && !haveO) {
                auto t = SdpTokens(value);
                // All six fields are required. They stay strings, and the session id and version
                // are not checked to be numbers.
                if (t.size() != 6) return Fail(line, "Invalid o= line.");
                desc_->origin_username = t[0];
                sessionId_ = t[1];
                sessionVersion_ = t[2];
                desc_->origin_nettype = t[3];
                desc_->origin_addrtype = t[4];
                desc_->origin_address = t[5];
                haveO = true;
                slot_ = kSdpSlotO;
            } else if (line[0] == 's' && !haveS) {
                desc_->session_name = value;
                haveS = true;
                slot_ = kSdpSlotS;
            } else if (line[0] == 't' && !haveT && !SdpTokens(value).empty()) {
                desc_->timing = SdpJoin(SdpTokens(value), 0);
                haveT = true;
                slot_ = kSdpSlotT;
            } else if (line[0] == 'a') {
                if (!SessionAttribute(line)) return false;
            } else {
                Unknown(desc_->unknown_lines, slot_, line);
            }
        }
        if (!haveO) return Fail(lines.back(), "Expects an o= line.");
        if (!FinishSection()) return false;
        // The signalling bits are known only now, after the last section has had its streams
        // built.
        desc_->msid_signaling = msidSignaling_;
        for (auto& c : sections_) desc_->contents.push_back(std::move(c));
        // The move empties desc_; from here on the description is reached through jdesc_.
        jdesc_->Initialize(std::move(desc_), sessionId_, sessionVersion_);
        auto& coll = jdesc_->candidate_collection();
        coll.clear();
        // One collection is added per section, even an empty one, so that the index into the
        // collections equals the section index.
        for (size_t k = 0; k < candidates_.size(); ++k) {
            coll.emplace_back();
            for (auto& c : candidates_[k]) coll.back().emplace_back(jdesc_->description()->contents[k].name, static_cast<int>(k), c);
        }
        // Anchors refer to slots that are written, so the model reads back equal.
        SdpNormalizeAnchors(SdpEmitSession(*jdesc_), jdesc_->description()->unknown_lines);
        // Has to come after the candidates are stored, because SdpEmitMedia reads them from
        // jdesc_. Earlier, the candidate slot would look empty and the unknown lines anchored to
        // it would slide to a slot before it.
        for (size_t k = 0; k < jdesc_->description()->contents.size(); ++k) {
            auto* m = jdesc_->description()->contents[k].media_description();
            SdpNormalizeAnchors(SdpEmitMedia(*jdesc_, k), m->unknown_lines);
        }
        return true;
    }

private:
    // Returns false in every case, so a caller can report and leave in one statement. The error
    // pointer may be null.
    bool Fail(const std::string& line, const std::string& why) {
        if (error_) {
            error_->line = line;
            error_->description = why;
        }
        return false;
    }

    static void Unknown(std::vector<SdpUnknownLine>& list, int slot, const std::string& line) {
        list.push_back(SdpUnknownLine{slot, line});
    }

    // Cuts at the first colon after "a=", and later colons stay in the value: "a=mid:0" gives
    // "mid" and "0". Without a colon the value is empty. Plain flags are compared by their whole
    // line instead, so a flag with a value added is kept as unknown.
    static void SplitAttribute(const std::string& line, std::string* name, std::string* value) {
        const size_t colon = line.find(':', 2);
        if (colon == std::string::npos) {
            *name = line.substr(2);
            value->clear();
        } else {
            *name = line.substr(2, colon - 2);
            *value = line.substr(colon + 1);
        }
    }

    // Shared by session and media lines, with t saying which transport is filled. The return value
    // is false for a malformed line; handled tells whether the name was one of these. Callers test
    // the return value first, as handled is also true after a failure.
    bool TransportAttribute(const std::string& line, const std::string& name, const std::string& value,
                            TransportDescription& t, bool* handled) {
        *handled = true;
        if (name == "ice-ufrag") {
            t.ice_ufrag = value;
        } else if (name == "ice-pwd") {
            t.ice_pwd = value;
        } else if (name == "ice-options") {
            t.transport_options = SdpTokens(value);
        } else if (name == "fingerprint") {
            auto tok = SdpTokens(value);
            // Takes exactly an algorithm and a digest; neither is checked further.
            if (tok.size() != 2) return Fail(line, "Invalid fingerprint.");
            t.identity_fingerprint = SSLFingerprint{tok[0], tok[1]};
        } else if (name == "setup") {
            // Never destroyed: a peer connection's thread may still read a description while the
            // process exits.
            static const auto& roles = *new std::map<std::string, ConnectionRole>{
                {"actpass", ConnectionRole::ACTPASS},
                {"active", ConnectionRole::ACTIVE},
                {"passive", ConnectionRole::PASSIVE},
                {"holdconn", ConnectionRole::HOLDCONN}};
            auto it = roles.find(value);
            // An unknown role fails the parse and is not kept verbatim, unlike an unknown
            // attribute name.
            if (it == roles.end()) return Fail(line, "Invalid setup role.");
            t.connection_role = it->second;
        } else {
            *handled = false;
        }
        return true;
    }

    // Known attributes move slot_ on to their own slot; an unknown one leaves it, so several
    // unknown lines in a row share one anchor and keep their order.
    bool SessionAttribute(const std::string& line) {
        std::string name, value;
        SplitAttribute(line, &name, &value);
        bool handled = false;
        if (!TransportAttribute(line, name, value, desc_->session_transport, &handled)) return false;
        if (handled) {
            slot_ = kSdpSlotSessionTransport;
        } else if (name == "group") {
            auto tok = SdpTokens(value);
            if (tok.empty()) return Fail(line, "Invalid group line.");
            // The first token is the semantics and the rest are section names: "a=group:BUNDLE 0
            // 1" gives BUNDLE with "0" and "1". The names are not checked against the sections,
            // which come later in the text.
            desc_->content_groups.push_back(ContentGroup{tok[0], std::vector<std::string>(tok.begin() + 1, tok.end())});
            slot_ = kSdpSlotGroup;
        } else if (line == "a=extmap-allow-mixed") {
            desc_->extmap_allow_mixed = true;
            slot_ = kSdpSlotMixed;
        } else {
            Unknown(desc_->unknown_lines, slot_, line);
        }
        return true;
    }

    // Opens a section from its m= line, which needs a media name, a port and a protocol. The list
    // after them may be empty.
    bool StartSection(const std::string& line) {
        auto tok = SdpTokens(std::string_view(line).substr(2));
        if (tok.size() < 3) return Fail(line, "Invalid m= line.");
        section_.emplace();
        auto& c = section_->content;
        c.description.emplace();
        auto& m = *c.description;
        m.media_name = tok[0];
        m.type = tok[0] == "audio" ? MEDIA_TYPE_AUDIO
                 : tok[0] == "video" ? MEDIA_TYPE_VIDEO
                 : tok[0] == "application" ? MEDIA_TYPE_DATA
                                           : MEDIA_TYPE_UNSUPPORTED;
        // Digits alone are accepted, so a port with a count after a slash is refused. Port 0 is
        // valid here; FinishSection decides what it means.
        if (!SdpNumber(tok[1], 0, 65535, &m.port)) return Fail(line, "Invalid port in m= line.");
        m.protocol = tok[2];
        // MediaLine takes a c= line while this is empty, and the writer leaves the line out if it
        // stays so.
        m.connection.clear();
        c.type = m.is_rtp() ? MediaProtocolType::kRtp
                 : m.protocol.find("SCTP") != std::string::npos ? MediaProtocolType::kSctp
                                                                : MediaProtocolType::kOther;
        for (size_t i = 3; i < tok.size(); ++i) {
            if (!m.is_rtp()) {
                m.formats.push_back(tok[i]);
                continue;
            }
            Codec codec;
            if (!SdpNumber(tok[i], 0, 127, &codec.id)) return Fail(line, "Invalid payload type in m= line.");
            // Payload types must be unique in a section, because FindCodec returns the first codec
            // with a given id and a second one could never receive its rtpmap or fmtp.
            for (auto& other : m.codecs)
                if (other.id == codec.id) return Fail(line, "Duplicate payload type in m= line.");
            m.codecs.push_back(codec);
        }
        return true;
    }

    // Finds the codec that an rtpmap, fmtp or rtcp-fb line refers to. It gives null for a wildcard
    // such as "*", for an id not listed on the m= line and in sections that are not RTP; MediaLine
    // then keeps the line verbatim. The pointer goes into the codecs vector and lasts until that
    // vector changes.
    Codec* FindCodec(const std::string& pt) {
        int id = 0;
        if (!SdpNumber(pt, 0, 127, &id)) return nullptr;
        auto& m = *section_->content.description;
        if (!m.is_rtp()) return nullptr;
        for (auto& c : m.codecs)
            if (c.id == id) return &c;
        return nullptr;
    }

    // Puts one line of the open section into the model. A known line sets st.slot to the slot the
    // writer uses for it; an unknown one is stored with the current st.slot and leaves it alone.
    bool MediaLine(const std::string& line) {
        auto& st = *section_;
        auto& m = *st.content.description;
        // The first c= line with a value is modelled. A second one fails the empty test and is
        // kept as unknown.
        if (line[0] == 'c' && m.connection.empty() && line.size() > 2) {
            m.connection = line.substr(2);
            st.slot = kSdpSlotC;
            return true;
        }
        if (line[0] != 'a') {
            Unknown(m.unknown_lines, st.slot, line);
            return true;
        }
        std::string name, value;
        SplitAttribute(line, &name, &value);
        bool handled = false;
        if (!TransportAttribute(line, name, value, st.transport, &handled)) return false;
        if (handled) {
            st.slot = kSdpSlotTransport;
            return true;
        }
        int slot = -1;
        // Direction lines are known only in audio and video sections, the ones for which
        // SdpEmitMedia writes a direction.
        const bool av = m.type == MEDIA_TYPE_AUDIO || m.type == MEDIA_TYPE_VIDEO;
        if (name == "candidate") {
            Candidate cand;
            SdpParseError e;
            // ParseCandidate reports into a local error, and only its description is passed on,
            // together with the full line.
            if (!ParseCandidate(line, &cand, &e)) return Fail(line, e.description);
            st.candidates.push_back(std::move(cand));
            slot = kSdpSlotCandidates;
        } else if (name == "mid") {
            st.content.name = value;
            st.has_mid = true;
            slot = kSdpSlotMid;
        } else if (line == "a=bundle-only") {
            st.content.bundle_only = true;
            slot = kSdpSlotMid;
        } else if (name == "extmap") {
            auto tok = SdpTokens(value);
            if (tok.size() < 2) return Fail(line, "Invalid extmap line.");
            RtpExtension e;
            const size_t slash = tok[0].find('/');
            // With no slash, substr up to npos takes the whole token. "3/sendonly" gives id 3 and
            // direction "sendonly"; "3/" has an empty direction and is refused.
            if (!SdpNumber(std::string_view(tok[0]).substr(0, slash), 0, 65535, &e.id)) return Fail(line, "Invalid extmap id.");
            if (slash != std::string::npos) {
                e.direction = tok[0].substr(slash + 1);
                if (e.direction.empty()) return Fail(line, "Invalid extmap direction.");
            }
            // Index of the token that holds the URI: 1 on a plain line, 2 when the encryption URI
            // comes first. What follows it becomes the attributes, joined by single spaces.
            size_t next = 1;
            if (tok[1] == kSdpEncryptUri) {
                if (tok.size() < 3) return Fail(line, "Invalid encrypted extmap line.");
                e.encrypt = true;
                next = 2;
            }
            e.uri = tok[next];
            e.attributes = SdpJoin(tok, next + 1);
            m.rtp_header_extensions.push_back(e);
            m.rtp_header_extensions_set = true;
            slot = kSdpSlotExtmap;
        } else if (line == "a=extmap-allow-mixed") {
            m.extmap_allow_mixed = true;
            slot = kSdpSlotExtmap;
        } else if (av && (line == "a=sendrecv" || line == "a=sendonly" || line == "a=recvonly" || line == "a=inactive")) {
            m.direction = line == "a=sendrecv"   ? RtpTransceiverDirection::kSendRecv
                          : line == "a=sendonly" ? RtpTransceiverDirection::kSendOnly
                          : line == "a=recvonly" ? RtpTransceiverDirection::kRecvOnly
                                                 : RtpTransceiverDirection::kInactive;
            slot = kSdpSlotDirection;
        } else if (name == "msid") {
            auto tok = SdpTokens(value);
            if (tok.size() > 2) return Fail(line, "Invalid msid line.");
            std::string sid = tok.empty() || tok[0] == "-" ? "" : tok[0];
            std::string tid = tok.size() > 1 ? tok[1] : "";
            // A line that names neither a stream nor a track describes nothing, so it is kept as
            // text and does not count as an msid line of the section.
            if (sid.empty() && tid.empty()) {
                Unknown(m.unknown_lines, st.slot, line);
                return true;
            }
            st.msid_lines.push_back(SdpMsidLine{sid, tid, line, m.unknown_lines.size()});
            slot = kSdpSlotMsid;
        } else if (line == "a=rtcp-mux") {
            m.rtcp_mux = true;
            slot = kSdpSlotRtcp;
        } else if (line == "a=rtcp-rsize") {
            m.rtcp_reduced_size = true;
            slot = kSdpSlotRtcp;
        } else if (name == "rtpmap" || name == "fmtp" || name == "rtcp-fb") {
            const size_t sp = value.find(' ');
            const std::string pt = value.substr(0, sp);
            const std::string rest = sp == std::string::npos ? "" : value.substr(sp + 1);
            Codec* codec = FindCodec(pt);
            // A line for a payload type the section does not list has no codec to go to. It is
            // kept, and the slot does not move.
            if (!codec) {
                Unknown(m.unknown_lines, st.slot, line);
                return true;
            }
            if (name == "rtpmap") {
                // "opus/48000/2" gives a name, a clock rate and a channel count, the last being
                // optional. The text is trimmed first, so a space found after that lies inside it
                // and makes the line invalid.
                auto parts = SdpTokens(SdpTrim(rest), '/');
                if (parts.size() < 2 || parts.size() > 3 || SdpTrim(rest).find(' ') != std::string::npos)
                    return Fail(line, "Invalid rtpmap line.");
                if (!SdpNumber(parts[1], 1, 0x7fffffff, &codec->clockrate)) return Fail(line, "Invalid clock rate.");
                codec->channels = 0;
                if (parts.size() == 3 && !SdpNumber(parts[2], 0, 255, &codec->channels))
                    return Fail(line, "Invalid channel count.");
                codec->name = parts[0];
            } else if (name == "fmtp") {
                // Splits at ';' and trims each piece, so "a=1; b=2" gives a and b with no space in
                // the name. Only the first '=' parts name and value; more of them stay in the
                // value. A piece without '=' is a value with an empty name.
                for (auto& token : SdpTokens(rest, ';')) {
                    const size_t eq = token.find('=');
                    std::string k = eq == std::string::npos ? "" : SdpTrim(std::string_view(token).substr(0, eq));
                    std::string v = SdpTrim(eq == std::string::npos ? std::string_view(token)
                                                                    : std::string_view(token).substr(eq + 1));
                    if (k.empty() && v.empty()) continue;
                    // A repeated name overwrites the earlier value, so the last one on the line
                    // counts.
                    codec->params[k] = v;
                }
            } else {
                auto tok = SdpTokens(rest);
                if (tok.empty()) return Fail(line, "Invalid rtcp-fb line.");
                // The first word is the id and the rest the parameter: "nack pli" gives "nack"
                // with "pli", while "nack" alone has an empty parameter.
                codec->feedback_params.push_back(FeedbackParam{tok[0], SdpJoin(tok, 1)});
            }
            slot = kSdpSlotCodecs;
        } else if (name == "sctp-port") {
            int port = 0;
            if (!SdpNumber(value, 0, 65535, &port)) return Fail(line, "Invalid sctp-port.");
            m.sctp_port = port;
            slot = kSdpSlotSctp;
        } else if (name == "max-message-size") {
            int size = 0;
            if (!SdpNumber(value, 0, 0x7fffffff, &size)) return Fail(line, "Invalid max-message-size.");
            m.max_message_size = size;
            slot = kSdpSlotSctp;
        } else if (name == "sctpmap") {
            auto tok = SdpTokens(value);
            SctpMap map;
            if (tok.size() < 2 || tok.size() > 3 || !SdpNumber(tok[0], 0, 65535, &map.port))
                return Fail(line, "Invalid sctpmap line.");
            map.protocol = tok[1];
            // The stream count is set only if the line has one, so that the writer can leave it
            // out again.
            if (tok.size() == 3) {
                int streams = 0;
                if (!SdpNumber(tok[2], 0, 65535, &streams)) return Fail(line, "Invalid sctpmap streams.");
                map.streams = streams;
            }
            m.sctpmap = map;
            slot = kSdpSlotSctp;
        } else if (line == "a=x-google-flag:conference") {
            m.conference_mode = true;
            slot = kSdpSlotConference;
        } else if (name == "rid") {
            auto tok = SdpTokens(value);
            // The id and the direction are required. Whatever follows is kept as one string of
            // restrictions and is not interpreted.
            if (tok.size() < 2 || (tok[1] != "send" && tok[1] != "recv")) return Fail(line, "Invalid rid line.");
            m.rids.push_back(RidDescription{tok[0], tok[1], SdpJoin(tok, 2)});
            slot = kSdpSlotSimulcast;
        } else if (name == "simulcast") {
            if (!ParseSimulcast(line, value, m.simulcast)) return false;
            slot = kSdpSlotSimulcast;
        } else if (name == "ssrc-group") {
            auto tok = SdpTokens(value);
            if (tok.empty()) return Fail(line, "Invalid ssrc-group line.");
            SsrcGroup g{tok[0], {}};
            for (size_t i = 1; i < tok.size(); ++i) {
                uint32_t v = 0;
                // The bounds are unsigned literals so that the template type matches uint32_t;
                // plain 0 would deduce int and not compile.
                if (!SdpNumber(tok[i], 0u, 0xffffffffu, &v)) return Fail(line, "Invalid ssrc in ssrc-group.");
                g.ssrcs.push_back(v);
            }
            st.groups.push_back(std::move(g));
            slot = kSdpSlotSsrc;
        } else if (name == "ssrc") {
            const size_t sp = value.find(' ');
            uint32_t ssrc = 0;
            // For "1234 cname:abc" the space is at 4, so the SSRC is 1234, the key "cname" and the
            // value "abc". The value runs to the end of the line and may contain spaces.
            if (!SdpNumber(std::string_view(value).substr(0, sp), 0u, 0xffffffffu, &ssrc)) return Fail(line, "Invalid ssrc.");
            const std::string attr = sp == std::string::npos ? "" : value.substr(sp + 1);
            const size_t colon = attr.find(':');
            const std::string key = attr.substr(0, colon);
            const std::string val = colon == std::string::npos ? "" : attr.substr(colon + 1);
            std::string sid, tid;
            bool msid = false;
            if (key == "msid" && colon != std::string::npos) {
                auto tok = SdpTokens(val);
                sid = tok.empty() || tok[0] == "-" ? "" : tok[0];
                tid = tok.size() > 1 ? tok[1] : "";
                // An msid here with more than two tokens, or with neither a stream nor a track,
                // becomes an unknown line. The section-level msid line is stricter and fails on
                // too many tokens.
                msid = tok.size() <= 2 && (!sid.empty() || !tid.empty());
            }
            // Only the attributes we model make an SSRC known; the rest stay verbatim, so the
            // SSRCs keep the order in which we write them.
            if (!msid && !(key == "cname" && colon != std::string::npos)) {
                Unknown(m.unknown_lines, st.slot, line);
                return true;
            }
            // Several lines may describe one SSRC, so an existing entry is reused. New entries are
            // added at the end, which keeps the order of first appearance for BuildStreams.
            SdpSsrcInfo* info = nullptr;
            for (auto& s : st.ssrcs)
                if (s.ssrc == ssrc) info = &s;
            if (!info) {
                st.ssrcs.emplace_back();
                st.ssrcs.back().ssrc = ssrc;
                info = &st.ssrcs.back();
            }
            if (!msid) {
                // The first cname of an SSRC counts, and in the same way the first msid below.
                if (!info->has_cname) info->cname = val;
                info->has_cname = true;
            } else if (!info->has_msid) {
                info->has_msid = true;
                info->stream_id = sid;
                info->track_id = tid;
            }
            slot = kSdpSlotSsrc;
        } else {
            Unknown(m.unknown_lines, st.slot, line);
            return true;
        }
        // Reached by known lines alone; branches that store an unknown line return before this.
        st.slot = slot;
        return true;
    }

    // Reads pairs of a direction and a layer list. "send a;~b,c recv d" gives two send layers, {a}
    // and {b paused, c}, and one receive layer, {d}. The result is built aside, so out is
    // unchanged on failure and replaced as a whole on success.
    bool ParseSimulcast(const std::string& line, const std::string& value, SimulcastDescription& out) {
        auto tok = SdpTokens(value);
        if (tok.empty() || tok.size() % 2 != 0) return Fail(line, "Invalid simulcast line.");
        SimulcastDescription result;
        for (size_t i = 0; i < tok.size(); i += 2) {
            if (tok[i] != "send" && tok[i] != "recv") return Fail(line, "Invalid simulcast direction.");
            SimulcastLayerList list;
            for (auto& layer : SdpSplitAll(tok[i + 1], ';')) {
                std::vector<SimulcastLayer> alternatives;
                for (auto& alt : SdpSplitAll(layer, ',')) {
                    SimulcastLayer l;
                    l.is_paused = !alt.empty() && alt[0] == '~';
                    l.rid = l.is_paused ? alt.substr(1) : alt;
                    // SdpSplitAll keeps empty pieces, so a doubled or trailing separator, as in
                    // "a;;b", ends here with an error, and so does a '~' with no id after it.
                    if (l.rid.empty()) return Fail(line, "Invalid simulcast layer.");
                    alternatives.push_back(l);
                }
                list.push_back(std::move(alternatives));
            }
            if (list.empty()) return Fail(line, "Invalid simulcast layers.");
            (tok[i] == "send" ? result.send_layers : result.receive_layers) = std::move(list);
        }
        out = std::move(result);
        return true;
    }

    // Closes the open section and adds it to the results. With none open it does nothing and
    // succeeds, as at the first m= line or in a text without sections.
    bool FinishSection() {
        if (!section_) return true;
        auto& st = *section_;
        auto& c = st.content;
        auto& m = *c.description;
        // Names have to be unique because the writer finds the transport of a section by its name.
        for (auto& other : sections_)
            if (other.name == c.name) return Fail("a=mid:" + c.name, "Duplicate media id.");
        // Can only be decided at the end of the section, as a=bundle-only comes after the m= line.
        // Port 0 alone means rejected; port 0 with a=bundle-only does not.
        c.rejected = m.port == 0 && !c.bundle_only;
        BuildStreams(st);
        // The name is copied before c is moved away below. Transport, candidates and content are
        // added together, so equal indices belong to the same section.
        desc_->transport_infos.push_back(TransportInfo{c.name, st.transport});
        candidates_.push_back(std::move(st.candidates));
        sections_.push_back(std::move(c));
        section_.reset();
        return true;
    }

    // Groups the SSRCs into streams by track id. For SSRCs 1 and 2 with track t1 and SSRC 3 with
    // t2, the streams are {1, 2} and {3}. While the SSRCs are read, keys[k] is the key of
    // m.streams[k], so the two must grow together.
    void BuildStreams(SdpSectionState& st) {
        auto& m = *st.content.description;
        std::vector<std::optional<std::string>> keys;
        for (auto& info : st.ssrcs) {
            std::optional<std::string> key;
            // The key stays unset for an SSRC without msid, so all of those in a section share one
            // stream. An empty track id is a key of its own.
            if (info.has_msid) key = info.track_id;
            size_t k = 0;
            while (k < keys.size() && keys[k] != key) ++k;
            if (k == keys.size()) {
                keys.push_back(key);
                StreamParams sp;
                // The first SSRC of a track supplies the id, cname and stream id; the later ones
                // add just their number.
                sp.id = info.has_msid ? info.track_id : "";
                sp.cname = info.cname;
                if (info.has_msid && !info.stream_id.empty()) sp.stream_ids.push_back(info.stream_id);
                m.streams.push_back(std::move(sp));
            }
            m.streams[k].ssrcs.push_back(info.ssrc);
            if (info.has_msid) msidSignaling_ |= kMsidSignalingSsrcAttribute;
        }
        // The section's msid lines describe its first stream (one sender per section).
        if (!st.msid_lines.empty()) {
            // The first msid line decides the track. Further lines with the same track add their
            // stream ids, so "s1 t" and "s2 t" give one stream with s1 and s2; lines for other
            // tracks are set aside.
            const std::string track = st.msid_lines.front().track_id;
            std::vector<std::string> streamIds;
            std::vector<const SdpMsidLine*> unused;
            for (auto& l : st.msid_lines) {
                if (l.track_id != track)
                    unused.push_back(&l);
                else if (!l.stream_id.empty())
                    streamIds.push_back(l.stream_id);
            }
            bool applied = false;
            // With no SSRC lines the msid lines are the sole source, and the stream is made from
            // them without any SSRC.
            if (m.streams.empty()) {
                StreamParams sp;
                sp.id = track;
                sp.stream_ids = streamIds;
                m.streams.push_back(std::move(sp));
                keys.push_back(track);
                applied = true;
            } else if ((!keys.front().has_value() && std::find(keys.begin(), keys.end(), track) == keys.end()) ||
                       keys.front() == track) {
                // Taken if the first stream has this track already, or if it has no msid and no
                // other stream uses the track. In the second case a match elsewhere would leave
                // two streams with one track id. The stream ids from the section lines replace
                // those from the ssrc lines.
                m.streams.front().id = track;
                m.streams.front().stream_ids = streamIds;
                applied = true;
            }
            // If the first stream belongs to another track, no msid line is used: with streams t1
            // and t2, a line naming t2 stays as text. The section-level bit is then not set on
            // account of this section.
            if (!applied) {
                unused.clear();
                for (auto& l : st.msid_lines) unused.push_back(&l);
            } else {
                msidSignaling_ |= kMsidSignalingMediaSection;
            }
            // Lines that describe nothing here stay verbatim where they stood.
            for (auto it = unused.rbegin(); it != unused.rend(); ++it)
                m.unknown_lines.insert(m.unknown_lines.begin() + static_cast<long>((*it)->unknown_index),
                                       SdpUnknownLine{kSdpSlotMsid, (*it)->text});
        }
        // Done after the SSRCs have their streams, since a group goes to the stream that holds its
        // first SSRC. If none does, or the group is empty, it gets a stream of its own, so that it
        // is still written.
        for (auto& g : st.groups) {
            StreamParams* owner = nullptr;
            if (!g.ssrcs.empty())
                for (auto& sp : m.streams)
                    if (sp.has_ssrc(g.ssrcs.front())) owner = &sp;
            if (!owner) {
                m.streams.emplace_back();
                owner = &m.streams.back();
            }
            owner->ssrc_groups.push_back(g);
        }
    }

    JsepSessionDescription* jdesc_;
    SdpParseError* error_;
    // The description under construction; owned here until Parse moves it into jdesc_.
    std::unique_ptr<SessionDescription> desc_;
    std::string sessionId_, sessionVersion_;
    // The section being read; empty before the first m= line and after FinishSection.
    std::optional<SdpSectionState> section_;
    std::vector<ContentInfo> sections_;
    // candidates_[k] belongs to sections_[k]. They are kept apart because the final description
    // stores candidates in its own collection.
    std::vector<std::vector<Candidate>> candidates_;
    int msidSignaling_ = 0;
    int slot_ = kSdpSlotV;
};

}  // namespace

// Returns an empty string if there is no description. The anchors are used as they stand, so a
// model built by hand needs slots from the enums above.
std::string SdpSerialize(const JsepSessionDescription& jdesc) {
    if (!jdesc.description()) return {};
    std::string out;
    SdpAppend(SdpEmitSession(jdesc), jdesc.description()->unknown_lines, out);
    for (size_t i = 0; i < jdesc.description()->contents.size(); ++i) {
        // Used for a section without a media description, for which SdpEmitMedia likewise falls
        // back to an empty one.
        static const std::vector<SdpUnknownLine> kSdpNoLines;
        auto* m = jdesc.description()->contents[i].media_description();
        SdpAppend(SdpEmitMedia(jdesc, i), m ? m->unknown_lines : kSdpNoLines, out);
    }
    return out;
}

// Makes a new reader for each text, as its members collect the results of one parse. On failure
// jdesc is unchanged and error, if given, holds the line and the reason.
bool SdpDeserialize(const std::string& text, JsepSessionDescription* jdesc, SdpParseError* error) {
    SdpReader reader(jdesc, error);
    return reader.Parse(text);
}

// Takes the line with or without "a=", so it serves both whole descriptions and single candidates.
// The fields go into a local object, and *out is assigned only on success.
bool ParseCandidate(const std::string& text, Candidate* out, SdpParseError* error) {
    auto fail = [&](const char* why) {
        if (error) {
            error->line = text;
            error->description = why;
        }
        return false;
    };
    std::string_view body(text);
    if (body.substr(0, 2) == "a=") body.remove_prefix(2);
    if (body.substr(0, 10) != "candidate:") return fail("Expects a candidate line.");
    body.remove_prefix(10);
    auto tok = SdpTokens(body);
    // Eight tokens are the least: six fixed fields, the word "typ" and the type.
    if (tok.size() < 8 || tok[6] != "typ") return fail("Invalid candidate line.");
    Candidate c;
    c.foundation = tok[0];
    if (!SdpNumber(tok[1], 0, 256, &c.component)) return fail("Invalid candidate component.");
    c.protocol = tok[2];
    if (!SdpNumber(tok[3], 0u, 0xffffffffu, &c.priority)) return fail("Invalid candidate priority.");
    c.address = tok[4];
    if (!SdpNumber(tok[5], 0, 65535, &c.port)) return fail("Invalid candidate port.");
    c.type = tok[7];
    // What follows the type are pairs of name and value, so ten tokens hold one pair and nine are
    // an error. The loop below relies on this when it reads tok[i + 1].
    if ((tok.size() - 8) % 2 != 0) return fail("Invalid candidate extension.");
    for (size_t i = 8; i < tok.size(); i += 2) {
        const std::string& k = tok[i];
        const std::string& v = tok[i + 1];
        if (k == "raddr") {
            c.related_address = v;
        } else if (k == "rport") {
            if (!SdpNumber(v, 0, 65535, &c.related_port)) return fail("Invalid candidate rport.");
        } else if (k == "tcptype") {
            c.tcptype = v;
        } else {
            // Unknown pairs keep their order. ToString writes them after raddr, rport and tcptype,
            // so those move to the front if they stood between others.
            c.extensions.emplace_back(k, v);
        }
    }
    *out = std::move(c);
    return true;
}

// Writes the form that ParseCandidate reads, without "a=", which SdpEmitMedia adds. The fallbacks
// keep the fixed fields from being empty, as a missing one would move "typ" away from its place.
std::string Candidate::ToString() const {
    std::string s = "candidate:" + SdpOr(foundation, "0") + " " + std::to_string(component) + " " +
                    SdpOr(protocol, "udp") + " " + std::to_string(priority) + " " + SdpOr(address, "0.0.0.0") + " " +
                    std::to_string(port) + " typ " + SdpOr(type, "host");
    if (!related_address.empty()) s += " raddr " + related_address;
    // A negative port means there is none, so an rport of 0 is written.
    if (related_port >= 0) s += " rport " + std::to_string(related_port);
    if (!tcptype.empty()) s += " tcptype " + tcptype;
    for (auto& [k, v] : extensions) s += " " + k + " " + v;
    return s;
}

}  // namespace zrtc
