/*
 * Builds one large Jingle offer by hand, and flattens a plugin tree into text lines so that two
 * trees can be compared as string vectors. For the offer, small helpers make the candidates,
 * transports and sources, and ownership moves upward: children into a description, description and
 * transport into a content, contents into the offer. For the flattening, Walk gives each plugin a
 * path and Describe prints its values, then hands its children back to Walk. The lines follow the
 * order of the lists, so the same plugins in another order give a different result.
 */
#include "XMPP/Jingle/JingleTestPayloads.h"

#include <map>
#include <memory>

#include "ApplicationLayer/XMPP/Jingle/JingleBridge.h"
#include "ApplicationLayer/XMPP/Jingle/JingleContent.h"
#include "ApplicationLayer/XMPP/Jingle/JingleDescription.h"
#include "ApplicationLayer/XMPP/Jingle/JingleP2P.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSession.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSources.h"
#include "ApplicationLayer/XMPP/Jingle/JingleTransports.h"

namespace jingletest {

using namespace XMPP::Jingle;

namespace {

// The last three parameters matter only to some candidates: the related address and port for
// reflexive and relayed ones, tcptype for TCP. Left out, they stay empty or 0.
ICEUDP::Candidate Candidate(std::string foundation, std::string ip, int port, int priority, std::string protocol,
                            ICEUDP::Type type, std::string relAddr = {}, int relPort = 0, std::string tcptype = {}) {
    ICEUDP::Candidate c;
    c.component = "1";
    c.foundation = std::move(foundation);
    c.generation = "0";
    // Built from the member, because the parameter has already been moved from. Foundation "2"
    // gives the id "c2", so ids stay distinct as long as foundations do.
    c.id = "c" + c.foundation;
    c.ip = std::move(ip);
    c.network = "1";
    c.port = port;
    c.priority = priority;
    c.protocol = std::move(protocol);
    c.rel_addr = std::move(relAddr);
    c.rel_port = relPort;
    c.type = type;
    c.tcptype = std::move(tcptype);
    return c;
}

std::unique_ptr<ICEUDP> Transport(bool data) {
    auto t = std::make_unique<ICEUDP>(
        "pwd0123456789abcdefghij", "uf01",
        ICEUDP::CandidateList{
            Candidate("1", "192.0.2.10", 50000, 2122260223, "udp", ICEUDP::Host),
            Candidate("2", "198.51.100.7", 61000, 1686052607, "udp", ICEUDP::ServerReflexive, "192.0.2.10", 50000),
            Candidate("3", "203.0.113.5", 3478, 41885439, "udp", ICEUDP::Relayed, "198.51.100.7", 61000),
            Candidate("4", "192.0.2.10", 9, 1518280447, "tcp", ICEUDP::Host, {}, 0, "passive"),
        });
    t->setRtcpMux(true);
    t->addPlugin(std::make_unique<DTLS>("sha-256", "AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:01:23:45:67:89", "actpass"));
    // Added after the fingerprint, so in the flattened output the sctpmap lines follow the
    // fingerprint lines.
    if (data) t->addPlugin(std::make_unique<DTLS_SCTP>("webrtc-datachannel", 5000));
    return t;
}

// A source with an SSRC, two parameters and its owner as a child plugin. The msid joins a fixed
// stream name and the source name with a space: "a-v0" gives "stream-1 a-v0". Sources made with
// the same name therefore share their msid, and the cname is common to them all.
std::unique_ptr<Source> Ssrc(uint32_t ssrc, const std::string& name, const std::string& videoType,
                             const std::string& owner) {
    auto s = std::make_unique<Source>();
    s->setSsrc(ssrc);
    s->setName(name);
    s->setVideoType(videoType);
    s->addParameter("msid", "stream-1 " + name);
    s->addParameter("cname", "cname-1");
    s->addPlugin(std::make_unique<SourceInfo>(owner));
    return s;
}

// Takes over the description and pairs it with a new transport. The name must be one that the
// BUNDLE group in FullOffer lists, since the group refers to contents by name alone.
std::unique_ptr<Content> Media(const std::string& name, std::unique_ptr<Description> description, bool data) {
    PluginList children;
    children.push_back(std::move(description));
    children.push_back(Transport(data));
    auto content = std::make_unique<Content>(name, std::move(children), Content::CInitiator, Content::SBoth, "session");
    return content;
}

}  // namespace

// Builds a new tree on each call, with fixed values throughout. A caller can give one copy away to
// a session and flatten another for the expected result.
PluginList FullOffer() {
    PluginList offer;

    // Audio: opus and telephone-event, one header extension, one source.
    {
        PluginList children;
        children.push_back(std::make_unique<RTPExt>(1, "urn:ietf:params:rtp-hdrext:ssrc-audio-level"));
        children.push_back(Ssrc(1111, "a-a0", "", "endpoint-a"));
        // The description takes the children here, so extensions and sources must be in the list
        // before this line. Payloads are not plugins and are added afterwards through addPayload.
        auto d = std::make_unique<Description>("audio", std::move(children), true);
        auto opus = std::make_shared<Description::audioPayload_t>();
        opus->id = 111;
        opus->name = "opus";
        opus->clockrate = 48000;
        opus->channels = 2;
        opus->parameters = {{"minptime", "10"}, {"useinbandfec", "1"}};
        opus->rtcpFeedback = {{"transport-cc", ""}};
        d->addPayload(opus);
        auto dtmf = std::make_shared<Description::audioPayload_t>();
        dtmf->id = 126;
        dtmf->name = "telephone-event";
        dtmf->clockrate = 8000;
        d->addPayload(dtmf);
        offer.push_back(Media("0", std::move(d), false));
    }
    // Video: VP8 with rtx, simulcast of three SSRCs with their retransmission pairs, and three
    // RTP stream ids with their restrictions.
    {
        PluginList children;
        children.push_back(std::make_unique<RTPExt>(3, "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01"));
        children.push_back(std::make_unique<RTPExt>(4, "urn:ietf:params:rtp-hdrext:sdes:mid"));
        // The first three SSRCs are the simulcast layers, the last three their retransmissions.
        // The groups below refer to these numbers, so a change here has to be made there too.
        for (uint32_t ssrc : {2221u, 2222u, 2223u, 3331u, 3332u, 3333u})
            children.push_back(Ssrc(ssrc, "a-v0", "camera", "endpoint-a"));
        // These sources are identified by a stream id and get no SSRC, name or owner, unlike those
        // from Ssrc. The first letter picks the width: "q" gives 320, "h" 640 and "f" 1280.
        for (const char* rid : {"q", "h", "f"}) {
            auto r = std::make_unique<Source>(rid);
            r->addParameter("max-width", rid[0] == 'q' ? "320" : rid[0] == 'h' ? "640" : "1280");
            children.push_back(std::move(r));
        }
        children.push_back(std::make_unique<SourceGroup>("SIM", std::vector<uint32_t>{2221, 2222, 2223}));
        // Pairs each layer with its retransmission by a common offset: i = 0 gives {2221, 3331}
        // and i = 2 gives {2223, 3333}.
        for (uint32_t i = 0; i < 3; ++i)
            children.push_back(std::make_unique<SourceGroup>("FID", std::vector<uint32_t>{2221 + i, 3331 + i}));
        auto d = std::make_unique<Description>("video", std::move(children), true);
        auto vp8 = std::make_shared<Description::videoPayload_t>();
        vp8->id = 100;
        vp8->name = "VP8";
        vp8->clockrate = 90000;
        vp8->rtcpFeedback = {{"ccm", "fir"}, {"nack", ""}, {"nack", "pli"}, {"goog-remb", ""}};
        d->addPayload(vp8);
        auto rtx = std::make_shared<Description::videoPayload_t>();
        rtx->id = 96;
        rtx->name = "rtx";
        rtx->clockrate = 90000;
        // The apt value names the payload being retransmitted, so it must equal the VP8 id above,
        // here 100.
        rtx->parameters = {{"apt", "100"}};
        d->addPayload(rtx);
        offer.push_back(Media("1", std::move(d), false));
    }
    // Data: an application description and the SCTP map in the transport.
    offer.push_back(Media("2", std::make_unique<Description>("application", PluginList{}, false), true));

    // The group and the peer-session plugin sit beside the contents at the top level, so their
    // paths have no content in front: "group[0]", "p2p-session[0]".
    offer.push_back(std::make_unique<Group>("BUNDLE", std::vector<std::string>{"0", "1", "2"}));
    offer.push_back(std::make_unique<ZumiP2PSessionIq>("3735928559", 1));
    return offer;
}

namespace {

// Declared ahead because Describe and Walk call each other.
void Walk(const PluginList& plugins, const std::string& parent, std::vector<std::string>& out);

// Gives the path segment for a plugin. It depends on the type alone, so siblings of one type share
// a name and Walk tells them apart by an index.
std::string Name(const Plugin& p) {
    switch (p.pluginType()) {
        case kPluginContent: return "content";
        case kPluginICEUDP: return "transport";
        case kPluginReason: return "reason";
        case kPluginGroup: return "group";
        case kPluginDescription: return "description";
        case kPluginDTLS: return "fingerprint";
        case kPluginDTLS_SCTP: return "sctpmap";
        case kPluginSource: return "source";
        case kPluginSourceGroup: return "ssrc-group";
        case kPluginRIDGroup: return "rid-group";
        case kPluginSourceInfo: return "ssrc-info";
        case kPluginRTPExt: return "rtp-hdrext";
        case kPluginRTPFeedback: return "rtcp-fb";
        case kPluginBridgeSession: return "bridge-session";
        case kPluginWebSocket: return "web-socket";
        case kPluginIceState: return "ice-state";
        case kPluginP2PSession: return "p2p-session";
        case kPluginSourceHeight: return "source-frame-height";
    }
    // A type without a case still gets a name of its own from its number, so it shows up in the
    // output and does not vanish from a comparison.
    return "type" + std::to_string(p.pluginType());
}

// Appends the parts from left to right. Numbers must go through std::to_string first: adding an
// int to a std::string compiles, but appends the one character with that code, so 65 would become
// "A".
template <class... Parts>
std::string Join(const Parts&... parts) {
    std::string s;
    ((s += parts), ...);
    return s;
}

// Writes one line per value of `p`, each starting with the path `at`. The casts are tried in turn
// and the first match wins. A plugin that matches none adds no values, but its path line from Walk
// and its children still appear.
void Describe(const Plugin& p, const std::string& at, std::vector<std::string>& out) {
    auto field = [&](const std::string& name, const std::string& value) { out.push_back(Join(at, ": ", name, "=", value)); };
    // long long holds the full range of a uint32_t SSRC as well as negative ints. Flags come out
    // as 0 or 1 and enums as their numeric value.
    auto number = [&](const std::string& name, long long value) { field(name, std::to_string(value)); };
    if (const auto* c = dynamic_cast<const Content*>(&p)) {
        number("creator", c->creator());
        field("disposition", c->disposition());
        field("name", c->name());
        number("senders", c->senders());
        number("bundle", c->bundle());
    } else if (const auto* g = dynamic_cast<const Group*>(&p)) {
        field("semantics", g->semantics());
        for (const auto& n : g->contents()) field("content", n);
    } else if (const auto* t = dynamic_cast<const ICEUDP*>(&p)) {
        field("pwd", t->pwd());
        field("ufrag", t->ufrag());
        number("rtcp-mux", t->rtcpMux());
        // A candidate is one line with thirteen places. Empty values keep their separators, so a
        // missing field can't be mistaken for its neighbour: a host candidate over UDP has
        // "udp||0|" where the related address and port stand.
        for (const auto& c : t->candidates())
            field("candidate", Join(c.component, "|", c.foundation, "|", c.generation, "|", c.id, "|", c.ip, "|",
                                    c.network, "|", std::to_string(c.port), "|", std::to_string(c.priority), "|",
                                    c.protocol, "|", c.rel_addr, "|", std::to_string(c.rel_port), "|",
                                    std::to_string(c.type), "|", c.tcptype));
    } else if (const auto* f = dynamic_cast<const DTLS*>(&p)) {
        field("hash", f->hash());
        field("fingerprint", f->fingerprint());
        field("setup", f->setup());
        number("required", f->required());
    } else if (const auto* m = dynamic_cast<const DTLS_SCTP*>(&p)) {
        number("number", m->number());
        field("protocol", m->protocol());
        number("streams", m->streams());
    } else if (const auto* w = dynamic_cast<const WebSocket*>(&p)) {
        field("url", w->url());
    } else if (const auto* d = dynamic_cast<const Description*>(&p)) {
        field("media", d->media());
        number("rtcp-mux", d->rtcpMux());
        for (const auto& pt : d->payloads()) {
            // A payload is also a single line, starting with id, name and clock rate. The audio or
            // video part comes from the payload's real type, so a payload that changed its class
            // shows as a difference. The rtx payload gives "96|rtx|90000|video|apt=100".
            std::string line = Join(std::to_string(pt->id), "|", pt->name, "|", std::to_string(pt->clockrate));
            if (const auto* a = dynamic_cast<const Description::audioPayload_t*>(pt.get()))
                line += Join("|audio|", std::to_string(a->bitrate), "|", std::to_string(a->channels));
            if (dynamic_cast<const Description::videoPayload_t*>(pt.get())) line += "|video";
            for (const auto& [k, v] : pt->parameters) line += Join("|", k, "=", v);
            for (const auto& [type, subtype] : pt->rtcpFeedback) line += Join("|fb:", type, "/", subtype);
            field("payload", line);
        }
    } else if (const auto* x = dynamic_cast<const RTPExt*>(&p)) {
        number("id", x->id());
        field("uri", x->uri());
    } else if (const auto* fb = dynamic_cast<const RTPFeedback*>(&p)) {
        field("type", fb->type());
        field("subtype", fb->subtype());
    } else if (const auto* s = dynamic_cast<const Source*>(&p)) {
        number("ssrc", s->ssrc());
        field("rid", s->rid());
        field("name", s->name());
        field("videoType", s->videoType());
        for (const auto& [k, v] : s->parameters()) field("parameter", Join(k, "=", v));
    } else if (const auto* sg = dynamic_cast<const SourceGroup*>(&p)) {
        field("semantics", sg->semantics());
        for (uint32_t ssrc : sg->ssrcs()) number("ssrc", ssrc);
    } else if (const auto* rg = dynamic_cast<const RIDGroup*>(&p)) {
        field("semantics", rg->semantics());
        for (const auto& rid : rg->rids()) field("rid", rid);
    } else if (const auto* si = dynamic_cast<const SourceInfo*>(&p)) {
        field("owner", si->owner());
    } else if (const auto* r = dynamic_cast<const Session::Reason*>(&p)) {
        number("condition", r->condition());
        field("sid", r->sid());
        field("text", r->text());
    } else if (const auto* b = dynamic_cast<const JitsiBridgeSession*>(&p)) {
        field("id", b->id());
        number("restart", b->restart());
        field("region", b->region());
    } else if (const auto* i = dynamic_cast<const JitsiIceState*>(&p)) {
        field("state", i->state());
    } else if (const auto* ps = dynamic_cast<const ZumiP2PSessionIq*>(&p)) {
        field("id", ps->id());
        number("flags", ps->flags());
    } else if (const auto* h = dynamic_cast<const JitsiVideoSourceHeight*>(&p)) {
        field("sourceName", h->sourceName());
        number("maxHeight", h->maxHeight());
    }
    // Runs whichever branch was taken, so a plugin's own values come first and its children
    // follow, with `at` as their parent path.
    Walk(p.plugins(), at, out);
}

void Walk(const PluginList& plugins, const std::string& parent, std::vector<std::string>& out) {
    // Counts per name and per list, starting again for each parent. Siblings of another type don't
    // shift an index: in the video description the six SSRC sources are source[0] to source[5] and
    // the "q" stream id is source[6], although two header extensions stand before them.
    std::map<std::string, int> seen;
    for (const auto& p : plugins) {
        const std::string name = Name(*p);
        const std::string at = Join(parent, parent.empty() ? "" : "/", name, "[", std::to_string(seen[name]++), "]");
        // The bare path is a line of its own, so a plugin without values or children still counts
        // in a comparison.
        out.push_back(at);
        Describe(*p, at, out);
    }
}

}  // namespace

// Starts with an empty parent, which keeps a slash off the front of top-level paths. An empty list
// gives an empty vector.
std::vector<std::string> Fields(const PluginList& plugins) {
    std::vector<std::string> out;
    Walk(plugins, "", out);
    return out;
}

}  // namespace jingletest
