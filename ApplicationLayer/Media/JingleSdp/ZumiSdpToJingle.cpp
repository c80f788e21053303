/*
 * Turns a WebRTC session description into Jingle elements: one content per media section, holding
 * a description where the media type has one, and an ICE transport where the section has transport
 * info. SessionDescriptionToJingle builds the full form with senders and groups, while
 * SessionDescriptionToJingleTransports builds the transport-only form; both go through
 * JingleOutTransport and so through CandidateToJingle. AddJingleSources writes ssrcs, ssrc groups
 * and rids into a description. SetJitsiSourceNames is a later pass over the finished list, since
 * it reads the msid parameters that AddJingleSources wrote.
 */
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/Media/JingleSdp/ZumiJingleSdp.h"
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JingleDescription.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSources.h"
#include "ApplicationLayer/XMPP/Jingle/JingleTransports.h"

using namespace zrtc;
namespace J = XMPP::Jingle;

namespace {

// A direction is relative to the side that writes the description, whereas Jingle names the
// sending party by its role. So kSendOnly written by the responder becomes SResponder, and
// kRecvOnly written by the same side becomes SInitiator. A direction outside the three handled
// ones, such as inactive, reads as SNone.
J::Content::Senders JingleOutSenders(RtpTransceiverDirection d, JingleRole writer) {
    const bool initiator = writer == JingleRole::kInitiator;
    switch (d) {
        case RtpTransceiverDirection::kSendRecv: return J::Content::SBoth;
        case RtpTransceiverDirection::kSendOnly: return initiator ? J::Content::SInitiator : J::Content::SResponder;
        case RtpTransceiverDirection::kRecvOnly: return initiator ? J::Content::SResponder : J::Content::SInitiator;
        default: return J::Content::SNone;
    }
}

bool JingleOutIsIp(const std::string& address) {
    // The parsed bytes are thrown away; what counts is whether either parse succeeds. A host name
    // such as "abc.local" fails both.
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, address.c_str(), &v4) == 1 || inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

std::string JingleOutLower(std::string text) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values other
    // than EOF, which a plain char above 127 could be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::unique_ptr<J::Plugin> JingleOutTransport(const SessionDescriptionInterface& description, size_t index) {
    const SessionDescription& d = *description.description();
    const ContentInfo& content = d.contents[index];
    // A section without a transport entry under its own name yields null, and the callers then
    // write its content without a transport.
    if (!d.GetTransportInfoByName(content.name)) return nullptr;
    // Session-level lines stand for every section that has none of its own.
    const TransportDescription t = d.EffectiveTransport(content.name);
    J::ICEUDP::CandidateList candidates;
    for (auto& c : description.candidates(index)) candidates.push_back(CandidateToJingle(c));
    auto ice = std::make_unique<J::ICEUDP>(t.ice_pwd, t.ice_ufrag, std::move(candidates));
    if (t.identity_fingerprint)
        ice->addPlugin(std::make_unique<J::DTLS>(t.identity_fingerprint->algorithm, t.identity_fingerprint->digest,
                                                 ConnectionRoleToSetup(t.connection_role)));
    const MediaContentDescription* m = content.media_description();
    if (m && m->type == MEDIA_TYPE_DATA && content.type == MediaProtocolType::kSctp) {
        // The explicit sctp_port wins, then the port of the older sctpmap form, and 5000 stands in
        // when the section has neither.
        const int port = m->sctp_port ? *m->sctp_port : (m->sctpmap ? m->sctpmap->port : 5000);
        ice->addPlugin(std::make_unique<J::DTLS_SCTP>("webrtc-datachannel", port));
    }
    return ice;
}

template <class Payload>
std::shared_ptr<Payload> JingleOutPayload(const Codec& c) {
    // Fills what the audio and video payload types have in common; bitrate and channels exist on
    // the audio side and are set by the caller.
    auto p = std::make_shared<Payload>();
    p->id = c.id;
    p->name = c.name;
    p->clockrate = c.clockrate;
    for (auto& fb : c.feedback_params) p->rtcpFeedback.emplace_back(fb.id, fb.param);
    for (auto& [name, value] : c.params) p->parameters[name] = value;
    return p;
}

// Returns null for a data section unless the caller asked for kFocus, which gets an "application"
// description with sources but no payloads. On null the content is still written, just without a
// description.
std::unique_ptr<J::Description> JingleOutDescription(const MediaContentDescription& m, JingleDataContent data) {
    if (m.type == MEDIA_TYPE_AUDIO || m.type == MEDIA_TYPE_VIDEO) {
        const bool audio = m.type == MEDIA_TYPE_AUDIO;
        auto d = std::make_unique<J::Description>(audio ? "audio" : "video", J::PluginList{}, m.rtcp_mux);
        for (auto& c : m.codecs) {
            if (audio) {
                auto p = JingleOutPayload<J::Description::audioPayload_t>(c);
                p->bitrate = 0;
                // RFC 7587 fixes Opus at two channels; without the attribute XEP-0167 means one.
                p->channels = JingleIsOpus(c.name) ? 2 : c.channels;
                d->addPayload(p);
            } else {
                d->addPayload(JingleOutPayload<J::Description::videoPayload_t>(c));
            }
        }
        for (auto& e : m.rtp_header_extensions) d->addPlugin(std::make_unique<J::RTPExt>(e.id, e.uri));
        AddJingleSources(*d, m);
        return d;
    }
    if (m.type == MEDIA_TYPE_DATA && data == JingleDataContent::kFocus) {
        auto d = std::make_unique<J::Description>("application", J::PluginList{}, m.rtcp_mux);
        AddJingleSources(*d, m);
        return d;
    }
    return nullptr;
}

}  // namespace

// A role outside the four named ones gives an empty string, which JingleOutTransport passes on as
// the DTLS setup value.
std::string ConnectionRoleToSetup(ConnectionRole role) {
    switch (role) {
        case ConnectionRole::ACTIVE: return "active";
        case ConnectionRole::PASSIVE: return "passive";
        case ConnectionRole::ACTPASS: return "actpass";
        case ConnectionRole::HOLDCONN: return "holdconn";
        default: return {};
    }
}

J::ICEUDP::Candidate CandidateToJingle(const IceCandidateInterface& candidate) {
    const Candidate& c = candidate.candidate();
    J::ICEUDP::Candidate j;
    j.component = std::to_string(c.component);
    // Generation starts at "0" and is replaced when the candidate carries an extension of that
    // name.
    j.generation = "0";
    for (auto& [k, v] : c.extensions)
        if (k == "generation") j.generation = v;
    j.foundation = c.foundation;
    // Jingle writes the transport protocol in lower case, and only "tcp" carries a TCP type.
    j.protocol = JingleOutLower(c.protocol);
    j.priority = static_cast<int32_t>(c.priority);
    // An address that is not a literal IPv4 or IPv6 one is sent as an empty ip. The candidate
    // itself is still returned with its other fields filled.
    j.ip = JingleOutIsIp(c.address) ? c.address : std::string();
    j.port = c.port;
    // The chain ends in Host, so "host" and any unrecognised type share that value.
    if (c.type == "prflx")
        j.type = J::ICEUDP::PeerReflexive;
    else if (c.type == "relay")
        j.type = J::ICEUDP::Relayed;
    else if (c.type == "srflx")
        j.type = J::ICEUDP::ServerReflexive;
    else
        j.type = J::ICEUDP::Host;
    j.rel_addr = c.related_address;
    // A negative related port means none is known, and is written as 0.
    j.rel_port = c.related_port < 0 ? 0 : c.related_port;
    if (j.protocol == "tcp") j.tcptype = c.tcptype;
    return j;
}

// Appends to target in stream order: one source per ssrc, then that stream's groups, then the
// section's rids once. A stream without stream ids is passed over whole, groups included, because
// no msid can be formed for it.
void AddJingleSources(J::Description& target, const MediaContentDescription& media) {
    bool ridsDone = false;
    for (auto& stream : media.streams) {
        if (stream.stream_ids.empty()) continue;
        // Stream id and track id are joined by one space, for example "0_m" and "track" as "0_m
        // track". SetJitsiSourceNames splits the text at its last space, so the two must change
        // together.
        const std::string msid = stream.first_stream_id() + " " + stream.id;
        for (uint32_t ssrc : stream.ssrcs) {
            auto source = std::make_unique<J::Source>();
            source->setSsrc(ssrc);
            source->addParameter("cname", stream.cname);
            source->addParameter("msid", msid);
            target.addPlugin(std::move(source));
        }
        for (auto& g : stream.ssrc_groups) target.addPlugin(std::make_unique<J::SourceGroup>(g.semantics, g.ssrcs));
        // Our model keeps the rids with the media section: they belong to its first stream.
        if (ridsDone) continue;
        // Set only by a stream that got past the stream id check, so an unnamed stream in front
        // does not use up the rids.
        ridsDone = true;
        for (auto& rid : media.rids) {
            // Rids of the receiving direction describe what this side accepts, not a source it
            // sends, and are left out.
            if (rid.direction != "send") continue;
            auto source = std::make_unique<J::Source>(rid.rid);
            for (auto& [name, value] : ParseRidRestrictions(rid.restrictions)) source->addParameter(name, value);
            target.addPlugin(std::move(source));
        }
    }
}

// Contents come out in section order with the groups after them. The creator is always CInitiator,
// whichever side writes; the writer role affects the senders value alone. A missing description
// gives an empty list.
J::PluginList SessionDescriptionToJingle(const SessionDescriptionInterface& description, JingleRole writer,
                                         JingleDataContent data) {
    J::PluginList out;
    const SessionDescription* d = description.description();
    if (!d) return out;
    for (size_t i = 0; i < d->contents.size(); ++i) {
        const ContentInfo& content = d->contents[i];
        J::PluginList plugins;
        const MediaContentDescription* m = content.media_description();
        if (m)
            if (auto desc = JingleOutDescription(*m, data)) plugins.push_back(std::move(desc));
        if (auto transport = JingleOutTransport(description, i)) plugins.push_back(std::move(transport));
        // Without a media description there is no direction to translate, so the content falls
        // back to SBoth.
        const auto senders = m ? JingleOutSenders(m->direction, writer) : J::Content::SBoth;
        out.push_back(
            std::make_unique<J::Content>(content.name, std::move(plugins), J::Content::CInitiator, senders, "session"));
    }
    for (auto& g : d->content_groups) out.push_back(std::make_unique<J::Group>(g.semantics, g.content_names));
    return out;
}

// Every section gets a content, even when its transport is null and its plugin list is empty. Here
// the creator follows the initiator flag, unlike in SessionDescriptionToJingle, and senders is
// fixed at SBoth.
J::PluginList SessionDescriptionToJingleTransports(const SessionDescriptionInterface& description, bool initiator) {
    J::PluginList out;
    const SessionDescription* d = description.description();
    if (!d) return out;
    for (size_t i = 0; i < d->contents.size(); ++i) {
        J::PluginList plugins;
        if (auto transport = JingleOutTransport(description, i)) plugins.push_back(std::move(transport));
        out.push_back(std::make_unique<J::Content>(d->contents[i].name, std::move(plugins),
                                                   initiator ? J::Content::CInitiator : J::Content::CResponder,
                                                   J::Content::SBoth, "session"));
    }
    return out;
}

void SetJitsiSourceNames(const std::string& endpointId, const J::PluginList& contents) {
    if (endpointId.empty()) return;
    for (auto& p : contents) {
        if (p->pluginType() != J::kPluginContent) continue;
        // The list is const but its descriptions are changed in place: names and video types are
        // written straight into the sources the caller holds.
        auto* d = const_cast<J::Description*>(p->findPlugin<J::Description>());
        if (!d) continue;
        for (auto& child : d->plugins()) {
            if (child->pluginType() != J::kPluginSource) continue;
            auto* source = dynamic_cast<J::Source*>(child.get());
            // Rid sources are built without an msid by AddJingleSources, so they normally stop
            // here and stay unnamed.
            if (!source || source->findParameter("msid").empty()) continue;
            if (d->media() == "audio") {
                source->setName(endpointId + "-a0");
            } else if (d->media() == "video") {
                const std::string msid = source->findParameter("msid");
                const size_t space = msid.rfind(' ');
                const std::string streamId = space == std::string::npos ? std::string() : msid.substr(0, space);
                // Our own stream ids: the feed index, "_" and the kind ("m", "a" or "s").
                unsigned index = 0;
                char kind = 'm';
                // Without an underscore, find returns npos and substr takes the whole stream id as
                // the digits.
                const size_t underscore = streamId.find('_');
                const std::string digits = streamId.substr(0, underscore);
                // Nine digits at most keep std::stoul from throwing and the value within 32 bits,
                // since 999999999 is below 4294967295. Anything else leaves the index at 0.
                if (!digits.empty() && digits.size() <= 9 &&
                    std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
                    index = static_cast<unsigned>(std::stoul(digits));
                if (underscore != std::string::npos && underscore + 1 < streamId.size()) {
                    const char letter = streamId[underscore + 1];
                    if (letter == 'm' || letter == 'a' || letter == 's') kind = letter;
                }
                // For endpoint "ep", the msid "2_s track" gives "ep-v2" and "desktop"; "258_m
                // track" wraps to "ep-v2" and "camera".
                source->setName(endpointId + "-v" + std::to_string(index % 256));
                source->setVideoType(kind == 's' ? "desktop" : "camera");
            }
        }
    }
}
