/*
 * Answers Jingle calls and sends the caller her own audio and video back through a GStreamer
 * webrtcbin. Handle turns a session-initiate into an SDP offer, and Start builds a pipeline for it
 * and sets off a chain of promises: remote description set, answer created, session-accept sent.
 * Received media is decoded into audio and video channels named after the call, and the sending
 * side of the same pipeline encodes from those channels again. ICE candidates travel as
 * transport-info in both directions, matched by the position of a content in the offer, so the
 * order of mids must stay that of the m-lines. GStreamer callbacks work on a call's Wire, which
 * must outlive the pipeline. The call table has one mutex and each Wire another, and where both
 * are held the table's is taken first.
 */
#include "EchoCalls.h"

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <sstream>

namespace echocalls {

namespace {

const char kJingle[] = "urn:xmpp:jingle:1";
const char kRtp[] = "urn:xmpp:jingle:apps:rtp:1";
const char kIceUdp[] = "urn:xmpp:jingle:transports:ice-udp:1";
const char kDtls[] = "urn:xmpp:jingle:apps:dtls:0";
// The rtcp-fb and ssma namespaces are only written into answers. When an offer is read, rtcp-fb,
// source and ssrc-group elements are taken by name alone, while description, transport,
// fingerprint, sctpmap and group are looked at with their namespace.
const char kRtcpFb[] = "urn:xmpp:jingle:apps:rtp:rtcp-fb:0";
const char kSsma[] = "urn:xmpp:jingle:apps:rtp:ssma:0";
const char kGrouping[] = "urn:xmpp:jingle:apps:grouping:0";
const char kDtlsSctp[] = "urn:xmpp:jingle:transports:dtls-sctp:1";

// The child `name` of `parent` in namespace `ns` (declared on it or inherited: children
// without a declaration of their own are taken by name).
const gloox::Tag* Child(const gloox::Tag& parent, const std::string& name, const std::string& ns) {
    // The first match in document order wins. An element that reports no namespace matches any ns,
    // so a caller that needs the exact namespace has to compare it again, as JingleToSdpOffer does
    // for the description.
    for (const gloox::Tag* c : parent.children())
        if (c->name() == name && (c->xmlns().empty() || c->xmlns() == ns)) return c;
    return nullptr;
}

// Keeps document order and ignores namespaces. The pointers belong to parent and are valid only as
// long as it is.
std::vector<const gloox::Tag*> Children(const gloox::Tag& parent, const std::string& name) {
    std::vector<const gloox::Tag*> out;
    for (const gloox::Tag* c : parent.children())
        if (c->name() == name) out.push_back(c);
    return out;
}

std::string Attr(const gloox::Tag& tag, const std::string& name) { return tag.findAttribute(name); }

// A value that goes into one SDP line: no line breaks, no spaces where the line has none.
bool Plain(const std::string& value, bool spaces = false) {
    // An empty value passes, so callers that need content test for empty as well. A line break
    // would end the SDP line early and turn the rest of the value into a line of its own; a space
    // would shift the fields after it.
    for (char c : value)
        if (c == '\r' || c == '\n' || (!spaces && c == ' ')) return false;
    return true;
}

std::vector<std::string> Words(const std::string& text) {
    // Runs of whitespace count as one separator and leading or trailing ones vanish, so no
    // returned word is empty and blank text gives an empty vector.
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// An msid's stream or track id as RFC 8830 has it (token characters of RFC 4566): webrtcbin
// names its streams after its cname, whose "@" is not one, and a peer may refuse such a source.
std::string MsidToken(std::string id) {
    // Characters outside the token set become "-" one for one, so "user@host" turns into
    // "user-host". The result is cut to 64 characters, and an empty id stays empty.
    for (char& c : id) {
        const unsigned char u = static_cast<unsigned char>(c);
        const bool token = u == 0x21 || (u >= 0x23 && u <= 0x27) || u == 0x2A || u == 0x2B || u == 0x2D ||
                           u == 0x2E || (u >= 0x30 && u <= 0x39) || (u >= 0x41 && u <= 0x5A) || (u >= 0x5E && u <= 0x7E);
        if (!token) c = '-';
    }
    return id.substr(0, 64);
}

// The direction of the offer's media as the initiator writes it (XEP-0166 "senders").
std::string OfferDirection(const std::string& senders) {
    // The offer is written from the initiator's side, so media only from the initiator is
    // "sendonly" here. SdpAnswerToJingle maps the other way round because the answer is the
    // responder's text. A missing or unknown value, like "both", gives "sendrecv".
    if (senders == "initiator") return "sendonly";
    if (senders == "responder") return "recvonly";
    if (senders == "none") return "inactive";
    return "sendrecv";
}

}  // namespace

// Returns the candidate line without "a=": JingleToSdpOffer adds that prefix, while Handle passes
// the bare line to webrtcbin. A udp host candidate with foundation 1, component 1 and priority 100
// starts "candidate:1 1 udp 100" and ends "typ host generation 0".
std::string CandidateToSdp(const gloox::Tag& c) {
    const std::string foundation = Attr(c, "foundation"), component = Attr(c, "component"),
                      protocol = Attr(c, "protocol"), priority = Attr(c, "priority"), ip = Attr(c, "ip"),
                      port = Attr(c, "port"), type = Attr(c, "type");
    // These seven fields are positional in the SDP line, so one that is empty or holds a space
    // would move all the later ones. Such a candidate gives an empty string, which both callers
    // skip.
    for (const std::string* v : {&foundation, &component, &protocol, &priority, &ip, &port, &type})
        if (v->empty() || !Plain(*v)) return {};
    std::string line = "candidate:" + foundation + " " + component + " " + protocol + " " + priority + " " + ip + " " +
                       port + " typ " + type;
    const std::string relAddr = Attr(c, "rel-addr"), relPort = Attr(c, "rel-port"), tcpType = Attr(c, "tcptype");
    // The related address and port go in as a pair or not at all; a candidate with just one of
    // them is still converted.
    if (!relAddr.empty() && !relPort.empty() && Plain(relAddr) && Plain(relPort))
        line += " raddr " + relAddr + " rport " + relPort;
    if (!tcpType.empty() && Plain(tcpType)) line += " tcptype " + tcpType;
    const std::string generation = Attr(c, "generation");
    line += " generation " + (generation.empty() || !Plain(generation) ? std::string("0") : generation);
    return line;
}

// Accepts the line with or without "a=" and "candidate:". The new tag belongs to the caller, who
// adds it to a transport element; nullptr means the line was empty or not a candidate.
gloox::Tag* SdpToCandidate(const std::string& line) {
    std::string text = line;
    if (text.rfind("a=", 0) == 0) text = text.substr(2);
    if (text.rfind("candidate:", 0) == 0) text = text.substr(10);
    const auto w = Words(text);
    // After the prefixes are cut, words 0 to 5 are foundation, component, protocol, priority,
    // address and port, word 6 is the literal "typ" and word 7 the type. Fewer than eight words
    // cannot hold them.
    if (w.size() < 8 || w[6] != "typ") return nullptr;
    auto* c = new gloox::Tag("candidate");
    c->addAttribute("foundation", w[0]);
    c->addAttribute("component", w[1]);
    std::string protocol = w[2];
    // An upper-case protocol such as "UDP" becomes "udp" in the Jingle attribute.
    for (char& ch : protocol) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    c->addAttribute("protocol", protocol);
    c->addAttribute("priority", w[3]);
    c->addAttribute("ip", w[4]);
    c->addAttribute("port", w[5]);
    c->addAttribute("type", w[7]);
    std::string generation = "0";
    static int next = 0;
    c->addAttribute("id", "echo" + std::to_string(++next));
    c->addAttribute("network", "0");
    // From word 8 on the line is name and value pairs. With twelve words, raddr and rport sit at 8
    // and 10 with their values at 9 and 11; unknown names are skipped in pairs, and a last name
    // without a value is ignored.
    for (size_t i = 8; i + 1 < w.size(); i += 2) {
        if (w[i] == "raddr") c->addAttribute("rel-addr", w[i + 1]);
        if (w[i] == "rport") c->addAttribute("rel-port", w[i + 1]);
        if (w[i] == "tcptype") c->addAttribute("tcptype", w[i + 1]);
        if (w[i] == "generation") generation = w[i + 1];
    }
    c->addAttribute("generation", generation);
    return c;
}

// Returns an empty string and sets error when the offer cannot be used; on success mids[i] is the
// content name of m-line i. After a failure mids may hold the contents converted so far, so it
// counts only together with a non-empty result.
std::string JingleToSdpOffer(const gloox::Tag& jingle, std::vector<std::string>& mids, std::string& error) {
    std::ostringstream sdp;
    sdp << "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n";
    // Group lines belong to the session part of the SDP, so they have to be written before the
    // first m-line. A BUNDLE group of contents 0 and 1 becomes "a=group:BUNDLE 0 1".
    for (const gloox::Tag* g : Children(jingle, "group")) {
        if (g->xmlns() != kGrouping) continue;
        const std::string semantics = Attr(*g, "semantics");
        if (semantics.empty() || !Plain(semantics)) continue;
        sdp << "a=group:" << semantics;
        for (const gloox::Tag* c : Children(*g, "content"))
            if (Plain(Attr(*c, "name"))) sdp << " " << Attr(*c, "name");
        sdp << "\r\n";
    }
    mids.clear();
    for (const gloox::Tag* content : Children(jingle, "content")) {
        const std::string name = Attr(*content, "name");
        if (name.empty() || !Plain(name)) {
            error = "a content without a usable name";
            return {};
        }
        const gloox::Tag* description = Child(*content, "description", kRtp);
        const gloox::Tag* transport = Child(*content, "transport", kIceUdp);
        // Credentials, fingerprint and candidates all hang on the transport, so a content without
        // one rejects the whole offer rather than dropping one m-line and shifting the indexes
        // after it.
        if (!transport) {
            error = "content " + name + " has no ICE-UDP transport";
            return {};
        }
        const gloox::Tag* sctp = Child(*transport, "sctpmap", kDtlsSctp);
        std::ostringstream m;
        // Child also accepts a description that reports no namespace; the exact comparison here
        // sends that one on to the data channel test or to the error.
        if (description && description->xmlns() == kRtp) {
            const std::string media = Attr(*description, "media");
            if (media != "audio" && media != "video") {
                error = "content " + name + " has media '" + media + "'";
                return {};
            }
            std::string formats;
            // Attributes are collected apart from the m-line because the m-line comes first in the
            // text and must list the payload types found in this loop.
            std::ostringstream attrs;
            for (const gloox::Tag* p : Children(*description, "payload-type")) {
                const std::string id = Attr(*p, "id"), codec = Attr(*p, "name");
                if (id.empty() || !Plain(id) || codec.empty() || !Plain(codec)) continue;
                formats += " " + id;
                std::string clock = Attr(*p, "clockrate");
                // Without a clockrate, audio gets 8000 and video 90000. A single channel is left
                // out of the rtpmap, so id 111, opus, 48000 with two channels gives "a=rtpmap:111
                // opus/48000/2", while one channel would give "a=rtpmap:111 opus/48000".
                if (clock.empty()) clock = media == "audio" ? "8000" : "90000";
                attrs << "a=rtpmap:" << id << " " << codec << "/" << clock;
                if (const std::string ch = Attr(*p, "channels"); !ch.empty() && ch != "1") attrs << "/" << ch;
                attrs << "\r\n";
                std::string fmtp;
                for (const gloox::Tag* param : Children(*p, "parameter")) {
                    const std::string key = Attr(*param, "name"), value = Attr(*param, "value");
                    if (!Plain(key) || !Plain(value)) continue;
                    // Named parameters are joined with semicolons, as in
                    // "minptime=10;useinbandfec=1". A parameter without a name adds its bare
                    // value, which is how SdpAnswerToJingle stores an fmtp part that has no "=".
                    fmtp += (fmtp.empty() ? "" : ";") + (key.empty() ? value : key + "=" + value);
                }
                if (!fmtp.empty()) attrs << "a=fmtp:" << id << " " << fmtp << "\r\n";
                for (const gloox::Tag* fb : Children(*p, "rtcp-fb")) {
                    const std::string type = Attr(*fb, "type"), subtype = Attr(*fb, "subtype");
                    if (type.empty() || !Plain(type) || !Plain(subtype)) continue;
                    attrs << "a=rtcp-fb:" << id << " " << type << (subtype.empty() ? "" : " " + subtype) << "\r\n";
                }
            }
            // Payload types without a usable id or name were skipped above. If none is left the
            // m-line would have an empty format list, so the offer is refused.
            if (formats.empty()) {
                error = "content " + name + " offers no payload type";
                return {};
            }
            for (const gloox::Tag* s : Children(*description, "source")) {
                const std::string ssrc = Attr(*s, "ssrc");
                if (ssrc.empty() || !Plain(ssrc)) continue;
                for (const gloox::Tag* param : Children(*s, "parameter")) {
                    const std::string key = Attr(*param, "name"), value = Attr(*param, "value");
                    // Spaces are allowed in the value here because an msid holds two ids separated
                    // by one, and the value ends the line so nothing after it can shift.
                    if (key.empty() || !Plain(key) || !Plain(value, true)) continue;
                    attrs << "a=ssrc:" << ssrc << " " << key << (value.empty() ? "" : ":" + value) << "\r\n";
                }
            }
            for (const gloox::Tag* g : Children(*description, "ssrc-group")) {
                const std::string semantics = Attr(*g, "semantics");
                if (semantics.empty() || !Plain(semantics)) continue;
                attrs << "a=ssrc-group:" << semantics;
                for (const gloox::Tag* s : Children(*g, "source"))
                    if (Plain(Attr(*s, "ssrc"))) attrs << " " << Attr(*s, "ssrc");
                attrs << "\r\n";
            }
            // The m-line and c-line name no real address: with ICE the addresses come from the
            // candidate lines below and from later transport-info.
            m << "m=" << media << " 9 UDP/TLS/RTP/SAVPF" << formats << "\r\n" << "c=IN IP4 0.0.0.0\r\n"
              << attrs.str();
            if (Child(*description, "rtcp-mux", kRtp)) m << "a=rtcp-mux\r\n";
        } else if (sctp) {
            const std::string port = Attr(*sctp, "number");
            // The data channel's port comes from the sctpmap number; an empty or unusable number
            // falls back to 5000.
            m << "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\nc=IN IP4 0.0.0.0\r\n"
              << "a=sctp-port:" << (port.empty() || !Plain(port) ? "5000" : port) << "\r\n";
        } else {
            error = "content " + name + " is neither RTP nor a data channel";
            return {};
        }
        m << "a=mid:" << name << "\r\n";
        if (description) m << "a=" << OfferDirection(Attr(*content, "senders")) << "\r\n";
        const std::string ufrag = Attr(*transport, "ufrag"), pwd = Attr(*transport, "pwd");
        // Each content must bring its own credentials, also when the contents are bundled; nothing
        // is borrowed from a neighbour.
        if (ufrag.empty() || pwd.empty() || !Plain(ufrag) || !Plain(pwd)) {
            error = "content " + name + " has no ICE credentials";
            return {};
        }
        m << "a=ice-ufrag:" << ufrag << "\r\na=ice-pwd:" << pwd << "\r\n";
        const gloox::Tag* fingerprint = Child(*transport, "fingerprint", kDtls);
        if (!fingerprint || Attr(*fingerprint, "hash").empty() || fingerprint->cdata().empty() ||
            !Plain(Attr(*fingerprint, "hash")) || !Plain(fingerprint->cdata())) {
            error = "content " + name + " has no DTLS fingerprint";
            return {};
        }
        m << "a=fingerprint:" << Attr(*fingerprint, "hash") << " " << fingerprint->cdata() << "\r\n";
        const std::string setup = Attr(*fingerprint, "setup");
        // An offer without a setup role gets "actpass", which leaves the choice of DTLS client or
        // server to the answerer.
        m << "a=setup:" << (setup.empty() || !Plain(setup) ? "actpass" : setup) << "\r\n";
        // A candidate that does not convert is left out without failing the offer, since others
        // may still connect and more can follow in transport-info.
        for (const gloox::Tag* c : Children(*transport, "candidate"))
            if (const std::string line = CandidateToSdp(*c); !line.empty()) m << "a=" << line << "\r\n";
        sdp << m.str();
        // The name is added together with the finished m-section, which keeps mids and m-lines in
        // step. Handle and OnIceCandidate both translate between name and index through this list.
        mids.push_back(name);
    }
    // An offer without contents needs its own error: the session header alone is not empty, and
    // callers recognise failure by an empty string.
    if (mids.empty()) {
        error = "no content";
        return {};
    }
    return sdp.str();
}

// Reads the answer line by line and hangs content elements under jingle. While content is null the
// lines belong to the session part; after the first m-line they apply to the latest section.
// Elements created with a parent belong to that parent, so the raw pointers here own nothing and
// are not deleted.
void SdpAnswerToJingle(const std::string& sdp, gloox::Tag& jingle) {
    std::istringstream lines(sdp);
    std::vector<std::string> bundle;
    gloox::Tag* content = nullptr;
    gloox::Tag* description = nullptr;
    gloox::Tag* transport = nullptr;
    gloox::Tag* fingerprint = nullptr;
    std::string sessionUfrag, sessionPwd, sessionFingerprint, sessionSetup;
    std::map<std::string, gloox::Tag*> payloads, sources;
    // Completes the section just read with session-level credentials and fingerprint where it had
    // none of its own. It can run only when the section is over, because its own lines may come in
    // any order, hence the calls at the next m-line and after the loop.
    const auto finish = [&] {
        if (!transport) return;
        if (!transport->hasAttribute("ufrag") && !sessionUfrag.empty()) {
            transport->addAttribute("ufrag", sessionUfrag);
            transport->addAttribute("pwd", sessionPwd);
        }
        if (!fingerprint && !sessionFingerprint.empty()) {
            // A fingerprint value is the hash name, a space and the digest. The name goes into the
            // hash attribute and the digest becomes the element's text.
            const size_t space = sessionFingerprint.find(' ');
            fingerprint = new gloox::Tag(transport, "fingerprint", sessionFingerprint.substr(space + 1));
            fingerprint->setXmlns(kDtls);
            fingerprint->addAttribute("hash", sessionFingerprint.substr(0, space));
            fingerprint->addAttribute("setup", sessionSetup.empty() ? "active" : sessionSetup);
        }
    };
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("m=", 0) == 0) {
            finish();
            const auto w = Words(line.substr(2));
            content = new gloox::Tag(&jingle, "content");
            content->addAttribute("creator", "initiator");
            // Direction lines further down replace this. "sendrecv" has no branch there because it
            // means the same as the "both" set here.
            content->addAttribute("senders", "both");
            description = nullptr;
            if (!w.empty() && (w[0] == "audio" || w[0] == "video")) {
                description = new gloox::Tag(content, "description");
                description->setXmlns(kRtp);
                description->addAttribute("media", w[0]);
            }
            transport = new gloox::Tag(content, "transport");
            transport->setXmlns(kIceUdp);
            fingerprint = nullptr;
            // Payload ids and ssrcs are looked up within one m-section. Without clearing, an fmtp
            // or rtcp-fb line could attach to a payload type of the section before.
            payloads.clear();
            sources.clear();
            if (!description && w.size() > 2 && w[0] == "application") {
                auto* map = new gloox::Tag(transport, "sctpmap");
                map->setXmlns(kDtlsSctp);
                // This is the value used when the answer has no sctp-port line; such a line
                // overwrites it below.
                map->addAttribute("number", "5000");
                map->addAttribute("protocol", "webrtc-datachannel");
            }
            continue;
        }
        if (line.rfind("a=", 0) != 0) continue;
        const std::string a = line.substr(2);
        const size_t colon = a.find(':');
        // Flag attributes such as "rtcp-mux" have no colon: the whole text is the key and the
        // value is empty.
        const std::string key = a.substr(0, colon), value = colon == std::string::npos ? "" : a.substr(colon + 1);
        if (!content) {
            if (key == "group" && value.rfind("BUNDLE", 0) == 0) {
                // The six characters of "BUNDLE" are cut off and the rest split, so "BUNDLE 0 1"
                // leaves the names 0 and 1. The group element is written after the loop.
                bundle = Words(value.substr(6));
            } else if (key == "ice-ufrag") {
                sessionUfrag = value;
            } else if (key == "ice-pwd") {
                sessionPwd = value;
            } else if (key == "fingerprint") {
                sessionFingerprint = value;
            } else if (key == "setup") {
                sessionSetup = value;
            }
            continue;
        }
        if (key == "mid") {
            // The mid in the answer repeats the content name from the offer, and so the caller can
            // match each accepted content with her own.
            content->addAttribute("name", value);
        } else if (key == "ice-ufrag") {
            transport->addAttribute("ufrag", value);
        } else if (key == "ice-pwd") {
            transport->addAttribute("pwd", value);
        } else if (key == "fingerprint") {
            const size_t space = value.find(' ');
            fingerprint = new gloox::Tag(transport, "fingerprint", value.substr(space + 1));
            fingerprint->setXmlns(kDtls);
            fingerprint->addAttribute("hash", value.substr(0, space));
            fingerprint->addAttribute("setup", sessionSetup.empty() ? "active" : sessionSetup);
        } else if (key == "setup") {
            // The setup line may stand before or after the fingerprint. After it, the value
            // replaces the one given when the element was made; before it, the value waits in
            // sessionSetup until a fingerprint is created.
            if (fingerprint) {
                fingerprint->addAttribute("setup", value);
            } else {
                sessionSetup = value;
            }
        } else if (key == "candidate") {
            if (gloox::Tag* c = SdpToCandidate(value)) transport->addChild(c);
        } else if (key == "sctp-port") {
            if (gloox::Tag* map = transport->findChild("sctpmap")) map->addAttribute("number", value);
        } else if (!description) {
            continue;
        } else if (key == "rtpmap") {
            const auto w = Words(value);
            if (w.size() < 2) continue;
            // For "opus/48000/2" the name ends at the first slash, the clockrate is 48000 and
            // channels is 2. "VP8/90000" has no second slash, so no channels attribute is written.
            const size_t slash = w[1].find('/');
            auto* p = new gloox::Tag(description, "payload-type");
            p->addAttribute("id", w[0]);
            p->addAttribute("name", w[1].substr(0, slash));
            if (slash != std::string::npos) {
                const std::string rest = w[1].substr(slash + 1);
                const size_t second = rest.find('/');
                p->addAttribute("clockrate", rest.substr(0, second));
                if (second != std::string::npos) p->addAttribute("channels", rest.substr(second + 1));
            }
            payloads[w[0]] = p;
        } else if (key == "fmtp") {
            const size_t space = value.find(' ');
            const auto it = payloads.find(value.substr(0, space));
            // Parameters can only be attached to a payload type whose rtpmap came earlier in this
            // section; others are dropped.
            if (it == payloads.end() || space == std::string::npos) continue;
            std::istringstream params(value.substr(space + 1));
            for (std::string pair; std::getline(params, pair, ';');) {
                while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
                const size_t eq = pair.find('=');
                auto* param = new gloox::Tag(it->second, "parameter");
                // A part without "=" is stored as a value with an empty name, the form
                // JingleToSdpOffer turns back into a bare value.
                param->addAttribute("name", eq == std::string::npos ? "" : pair.substr(0, eq));
                param->addAttribute("value", eq == std::string::npos ? pair : pair.substr(eq + 1));
            }
        } else if (key == "rtcp-fb") {
            const auto w = Words(value);
            const auto it = payloads.find(w.empty() ? "" : w[0]);
            // Feedback for "*" is dropped too, as no payload type is stored under that id. For "96
            // nack pli" the type is nack and the subtype pli.
            if (it == payloads.end() || w.size() < 2) continue;
            auto* fb = new gloox::Tag(it->second, "rtcp-fb");
            fb->setXmlns(kRtcpFb);
            fb->addAttribute("type", w[1]);
            if (w.size() > 2) fb->addAttribute("subtype", w[2]);
        } else if (key == "rtcp-mux") {
            new gloox::Tag(description, "rtcp-mux");
        } else if (key == "ssrc") {
            const size_t space = value.find(' ');
            if (space == std::string::npos) continue;
            const std::string ssrc = value.substr(0, space), attribute = value.substr(space + 1);
            // The reference points into the map, so storing the new element also records it.
            // Several lines for one ssrc thus become parameters of a single source element.
            gloox::Tag*& source = sources[ssrc];
            if (!source) {
                source = new gloox::Tag(description, "source");
                source->setXmlns(kSsma);
                source->addAttribute("ssrc", ssrc);
            }
            const size_t sep = attribute.find(':');
            const std::string name = attribute.substr(0, sep);
            std::string paramValue = sep == std::string::npos ? std::string() : attribute.substr(sep + 1);
            if (name == "msid") {
                const auto ids = Words(paramValue);
                // The stream and track ids are cleaned separately because the space between them
                // must survive: "user@host track0" becomes "user-host track0".
                paramValue = ids.empty() ? std::string() : MsidToken(ids[0]);
                if (ids.size() > 1) paramValue += " " + MsidToken(ids[1]);
            }
            auto* param = new gloox::Tag(source, "parameter");
            param->addAttribute("name", name);
            // An attribute without a colon gets no value attribute, which keeps it distinct from
            // one whose value is empty.
            if (sep != std::string::npos) param->addAttribute("value", paramValue);
        } else if (key == "ssrc-group") {
            const auto w = Words(value);
            // The first word is the semantics and the rest are ssrcs: "FID 11 12" gives a group
            // with two sources. A group naming no ssrc is left out.
            if (w.size() < 2) continue;
            auto* group = new gloox::Tag(description, "ssrc-group");
            group->setXmlns(kSsma);
            group->addAttribute("semantics", w[0]);
            for (size_t i = 1; i < w.size(); ++i) new gloox::Tag(group, "source", "ssrc", w[i]);
        } else if (key == "recvonly" || key == "sendonly" || key == "inactive") {
            // The responder's word: "sendonly" is media from the responder.
            content->addAttribute("senders", key == "sendonly" ? "responder" : key == "recvonly" ? "initiator" : "none");
        }
    }
    finish();
    if (!bundle.empty()) {
        auto* group = new gloox::Tag(&jingle, "group");
        group->setXmlns(kGrouping);
        group->addAttribute("semantics", "BUNDLE");
        for (const std::string& name : bundle) new gloox::Tag(group, "content", "name", name);
    }
}

// What the webrtcbin callbacks of one call need, alive until its pipeline is gone.
struct EchoCalls::Wire {
    // Everything up to webrtc is filled in by Start, before the callbacks are connected, and only
    // read afterwards.
    std::function<void(gloox::Tag*)> send;
    std::string ownJid, peer, sid, channel;
    // Not an owned reference: the element belongs to the pipeline it was added to and is gone once
    // Call drops that.
    GstElement* webrtc = nullptr;
    // Guards credentials, which OnAnswerCreated writes and OnIceCandidate reads, and the lookups
    // in mids. Stanzas are sent and signals emitted after it is released.
    std::mutex mutex;
    std::vector<std::string> mids;
    std::map<unsigned, std::pair<std::string, std::string>> credentials;  // m-line -> ufrag, pwd

    // An <iq type='set'> to the caller holding a <jingle action='...'/>; the jingle element is returned.
    gloox::Tag* Request(const std::string& action, gloox::Tag*& iq) const {
        // The counter is shared by all calls, which keeps the iq ids distinct across them, and
        // atomic because callbacks of different calls may ask at once. The returned jingle element
        // is part of iq, so only iq is handed to send.
        static std::atomic<int> next{0};
        iq = new gloox::Tag("iq");
        iq->addAttribute("type", "set");
        iq->addAttribute("to", peer);
        iq->addAttribute("id", "echo-call-" + std::to_string(++next));
        auto* jingle = new gloox::Tag(iq, "jingle");
        jingle->setXmlns(kJingle);
        jingle->addAttribute("action", action);
        jingle->addAttribute("sid", sid);
        return jingle;
    }
};

// Owns one call. The destructor body runs before the members are destroyed, so the pipeline is
// stopped and released while the wire its callbacks point to still exists.
struct EchoCalls::Call {
    std::unique_ptr<Wire> wire;
    GstElement* pipeline = nullptr;
    ~Call() {
        // Start may give up on an offer before a pipeline exists.
        if (!pipeline) return;
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
    }
};

namespace {

void Log(const std::string& text) { std::cerr << "echo calls: " << text << std::endl; }

// The caller's media as it arrives: decoded into the call's inter channels, where the sending
// side picks it up again.
void OnPadAdded(GstElement* webrtc, GstPad* pad, gpointer data) {
    auto* wire = static_cast<EchoCalls::Wire*>(data);
    // The signal also fires for the sink pads that Start requests for the sending side; those are
    // linked there.
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstCaps* caps = gst_pad_get_current_caps(pad);
    // The pad may not have negotiated caps yet when it appears; the query then gives what it can
    // offer. Either call returns a reference, released below once the strings are copied.
    if (!caps) caps = gst_pad_query_caps(pad, nullptr);
    const GstStructure* s = gst_caps_get_structure(caps, 0);
    const std::string media = gst_structure_get_string(s, "media") ? gst_structure_get_string(s, "media") : "";
    std::string codec = gst_structure_get_string(s, "encoding-name") ? gst_structure_get_string(s, "encoding-name") : "";
    gst_caps_unref(caps);
    for (char& c : codec) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string chain;
    if (media == "video" && codec == "VP8")
        chain = "rtpvp8depay ! vp8dec ! videoconvert ! queue ! intervideosink sync=false channel=" + wire->channel + "-video";
    else if (media == "video" && codec == "VP9")
        chain = "rtpvp9depay ! vp9dec ! videoconvert ! queue ! intervideosink sync=false channel=" + wire->channel + "-video";
    else if (media == "audio" && codec == "OPUS")
        chain = "rtpopusdepay ! opusdec ! audioconvert ! audioresample ! queue ! interaudiosink sync=false channel=" +
                wire->channel + "-audio";
    else
        chain = "fakesink sync=false";
    GError* error = nullptr;
    // TRUE gives the bin a ghost pad for its unlinked end, which is the "sink" pad fetched below.
    GstElement* bin = gst_parse_bin_from_description(chain.c_str(), TRUE, &error);
    if (!bin) {
        Log("no receiving chain for " + media + " " + codec + ": " + (error ? error->message : "?"));
        g_clear_error(&error);
        return;
    }
    GstElement* pipeline = GST_ELEMENT(gst_element_get_parent(webrtc));
    gst_bin_add(GST_BIN(pipeline), bin);
    // The pipeline is already running when this pad appears, and a newly added bin does not follow
    // its state by itself. Without this call it would take no data.
    gst_element_sync_state_with_parent(bin);
    GstPad* sink = gst_element_get_static_pad(bin, "sink");
    if (gst_pad_link(pad, sink) != GST_PAD_LINK_OK) Log("the caller's " + media + " does not link");
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    Log("receiving " + media + " " + codec + " from " + wire->peer);
}

void OnIceCandidate(GstElement*, guint mline, gchar* candidate, gpointer data) {
    auto* wire = static_cast<EchoCalls::Wire*>(data);
    std::string mid, ufrag, pwd;
    {
        std::lock_guard<std::mutex> lock(wire->mutex);
        // The m-line number from webrtcbin is an index into the offer's contents: with mids
        // "audio" and "video", index 1 is sent under the name "video".
        if (mline >= wire->mids.size()) return;
        mid = wire->mids[mline];
        const auto it = wire->credentials.find(mline);
        if (it != wire->credentials.end()) std::tie(ufrag, pwd) = it->second;
    }
    gloox::Tag* c = SdpToCandidate(candidate);
    // A line that is empty or not a candidate produces no stanza.
    if (!c) return;
    gloox::Tag* iq = nullptr;
    gloox::Tag* jingle = wire->Request("transport-info", iq);
    auto* content = new gloox::Tag(jingle, "content");
    content->addAttribute("creator", "initiator");
    content->addAttribute("name", mid);
    auto* transport = new gloox::Tag(content, "transport");
    transport->setXmlns(kIceUdp);
    // The credentials tell the caller which ICE session the candidate belongs to. OnAnswerCreated
    // stores them before it sets the local description, which is what starts gathering.
    if (!ufrag.empty()) {
        transport->addAttribute("ufrag", ufrag);
        transport->addAttribute("pwd", pwd);
    }
    transport->addChild(c);
    wire->send(iq);
}

// Last step of the chain begun in Start: sends the answer as session-accept and then makes it the
// local description.
void OnAnswerCreated(GstPromise* promise, gpointer data) {
    auto* wire = static_cast<EchoCalls::Wire*>(data);
    const GstStructure* reply = gst_promise_get_reply(promise);
    GstWebRTCSessionDescription* answer = nullptr;
    // This yields a copy of the description, so the promise can be released straight away; the
    // copy is freed at the end.
    if (reply) gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
    gst_promise_unref(promise);
    // The caller is told with session-terminate, so she does not go on waiting for an accept.
    if (!answer) {
        Log("webrtcbin made no answer for " + wire->peer);
        gloox::Tag* iq = nullptr;
        gloox::Tag* jingle = wire->Request("session-terminate", iq);
        new gloox::Tag(new gloox::Tag(jingle, "reason"), "failed-application");
        wire->send(iq);
        return;
    }
    gchar* text = gst_sdp_message_as_text(answer->sdp);
    const std::string sdp = text;
    g_free(text);
    // The answer's credentials per m-line, for the candidates that follow.
    {
        std::lock_guard<std::mutex> lock(wire->mutex);
        for (guint i = 0; i < gst_sdp_message_medias_len(answer->sdp); ++i) {
            const GstSDPMedia* m = gst_sdp_message_get_media(answer->sdp, i);
            const char* ufrag = gst_sdp_media_get_attribute_val(m, "ice-ufrag");
            const char* pwd = gst_sdp_media_get_attribute_val(m, "ice-pwd");
            // Credentials may stand in the m-section or once for the whole session, so each is
            // looked up in the section first. An m-line is stored only when both parts are found.
            if (!ufrag) ufrag = gst_sdp_message_get_attribute_val(answer->sdp, "ice-ufrag");
            if (!pwd) pwd = gst_sdp_message_get_attribute_val(answer->sdp, "ice-pwd");
            if (ufrag && pwd) wire->credentials[i] = {ufrag, pwd};
        }
    }
    gloox::Tag* iq = nullptr;
    gloox::Tag* jingle = wire->Request("session-accept", iq);
    jingle->addAttribute("responder", wire->ownJid);
    SdpAnswerToJingle(sdp, *jingle);
    // The accept goes out before the local description is set. Setting it starts ICE gathering,
    // and the caller would otherwise get transport-info for a session not yet accepted.
    wire->send(iq);
    Log("answered " + wire->peer + " (" + wire->sid + ")");
    g_signal_emit_by_name(wire->webrtc, "set-local-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
}

void OnRemoteSet(GstPromise* promise, gpointer data) {
    auto* wire = static_cast<EchoCalls::Wire*>(data);
    // The answer is requested from this callback because webrtcbin can build one only after it has
    // processed the offer.
    gst_promise_unref(promise);
    g_signal_emit_by_name(wire->webrtc, "create-answer", nullptr,
                          gst_promise_new_with_change_func(OnAnswerCreated, wire, nullptr));
}

// The payload type the offer gives `codec` in the m-section of `mline`, -1 without.
int OfferedPayload(const GstSDPMessage* offer, guint mline, const std::string& codec) {
    const GstSDPMedia* m = gst_sdp_message_get_media(offer, mline);
    for (guint i = 0; i < gst_sdp_media_attributes_len(m); ++i) {
        const GstSDPAttribute* a = gst_sdp_media_get_attribute(m, i);
        if (g_strcmp0(a->key, "rtpmap") != 0 || !a->value) continue;
        int pt = -1;
        char name[64] = {0};
        // An rtpmap value of "111 opus/48000/2" gives pt 111 and name "opus", since the scan stops
        // at the slash. The width 63 leaves room for the terminating zero in name. Case is ignored
        // and the first match wins.
        if (std::sscanf(a->value, "%d %63[^/]", &pt, name) == 2 && g_ascii_strcasecmp(name, codec.c_str()) == 0) return pt;
    }
    return -1;
}

}  // namespace

EchoCalls::EchoCalls(std::string ownJid, std::function<void(gloox::Tag*)> send)
    : ownJid_(std::move(ownJid)), send_(std::move(send)) {
    // Later gst_init calls in the same process have no further effect, so more than one EchoCalls
    // can be created.
    gst_init(nullptr, nullptr);
}

EchoCalls::~EchoCalls() { EndAll(); }

void EchoCalls::EndAll() {
    std::vector<std::string> sids;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The ids are copied because End takes the same mutex, which is not recursive, and erases
        // from the map that is being walked here.
        for (auto& [sid, call] : calls_) sids.push_back(sid);
    }
    for (const auto& sid : sids) End(sid, true);
}

void EchoCalls::End(const std::string& sid, bool tellPeer) {
    std::unique_ptr<Call> call;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = calls_.find(sid);
        if (it == calls_.end()) return;
        // Whoever takes the call out of the map ends it; a second End for the same sid finds
        // nothing and returns, so the peer is told at most once. The stanza and the pipeline's
        // stop then happen without the lock.
        call = std::move(it->second);
        calls_.erase(it);
    }
    if (tellPeer) {
        gloox::Tag* iq = nullptr;
        gloox::Tag* jingle = call->wire->Request("session-terminate", iq);
        new gloox::Tag(new gloox::Tag(jingle, "reason"), "success");
        send_(iq);
    }
    Log("call " + sid + " with " + call->wire->peer + " ended");
    call.reset();  // the pipeline stops before its wire goes
}

// Returns false with error set when the stanza has no sid, its offer does not convert or the
// session is unknown. True means the stanza was taken; what fails later inside Start is only
// logged.
bool EchoCalls::Handle(const std::string& from, const gloox::Tag& jingle, std::string& error) {
    const std::string action = Attr(jingle, "action"), sid = Attr(jingle, "sid");
    if (sid.empty()) {
        error = "no session id";
        return false;
    }
    if (action == "session-initiate") {
        std::vector<std::string> mids;
        // This conversion is a check whose error text can still be returned to the caller. Start
        // converts the same stanza again to fill the mids of its own wire.
        if (JingleToSdpOffer(jingle, mids, error).empty()) return false;
        Start(from, jingle);
        return true;
    }
    // A unique_lock, because session-terminate has to release it before End locks the same mutex.
    // The call reference below is valid only while the lock is held.
    std::unique_lock<std::mutex> lock(mutex_);
    const auto it = calls_.find(sid);
    if (it == calls_.end()) {
        error = "unknown-session";
        return false;
    }
    Call& call = *it->second;
    if (action == "session-terminate") {
        lock.unlock();
        End(sid, false);
        return true;
    }
    if (action == "transport-info") {
        for (const gloox::Tag* content : Children(jingle, "content")) {
            const gloox::Tag* transport = Child(*content, "transport", kIceUdp);
            if (!transport) continue;
            guint mline = 0;
            {
                // The table's mutex stays locked throughout, so End cannot remove the call while
                // candidates are being added. The wire's own lock covers just the name lookup.
                std::lock_guard<std::mutex> wireLock(call.wire->mutex);
                const auto& mids = call.wire->mids;
                const auto at = std::find(mids.begin(), mids.end(), Attr(*content, "name"));
                // Candidates for a content that was not in the offer have no m-line and are
                // skipped.
                if (at == mids.end()) continue;
                mline = static_cast<guint>(at - mids.begin());
            }
            for (const gloox::Tag* c : Children(*transport, "candidate")) {
                const std::string line = CandidateToSdp(*c);
                if (!line.empty()) g_signal_emit_by_name(call.wire->webrtc, "add-ice-candidate", mline, line.c_str());
            }
        }
    }
    // Everything else (session-info, source changes, content changes) is taken and left as it
    // is: the echo keeps sending what it receives on the media of its answer.
    if (action != "transport-info") Log("took " + action + " of " + sid + " as it is");
    return true;
}

void EchoCalls::Start(const std::string& from, const gloox::Tag& jingle) {
    std::string error;
    auto call = std::make_unique<Call>();
    call->wire = std::make_unique<Wire>();
    Wire& wire = *call->wire;
    wire.send = send_;
    wire.ownJid = ownJid_;
    wire.peer = from;
    wire.sid = Attr(jingle, "sid");
    static std::atomic<int> calls{0};
    // The inter elements find each other by channel name across the whole process, so each call
    // needs its own name or callers would receive one another's media.
    wire.channel = "echo" + std::to_string(++calls);
    const std::string offerText = JingleToSdpOffer(jingle, wire.mids, error);
    GstSDPMessage* sdp = nullptr;
    gst_sdp_message_new(&sdp);
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(offerText.data()),
                                     static_cast<guint>(offerText.size()), sdp) != GST_SDP_OK) {
        // Up to the point where the offer description takes over sdp, each early return has to
        // free it.
        gst_sdp_message_free(sdp);
        Log("the offer of " + from + " does not parse:\n" + offerText);
        return;
    }
    call->pipeline = gst_pipeline_new(wire.channel.c_str());
    wire.webrtc = gst_element_factory_make("webrtcbin", nullptr);
    if (!wire.webrtc) {
        Log("no webrtcbin (gstreamer1.0-plugins-bad and gstreamer1.0-nice are needed)");
        gst_sdp_message_free(sdp);
        return;
    }
    // All media shares one transport, and webrtcbin's jitter buffers hold 50 ms.
    g_object_set(wire.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 50, nullptr);
    gst_bin_add(GST_BIN(call->pipeline), wire.webrtc);
    // Connected before pads are requested and the pipeline plays, so no pad or candidate is
    // missed. The pointer stays valid when call is moved into the map, because the wire itself
    // lives on the heap.
    g_signal_connect(wire.webrtc, "pad-added", G_CALLBACK(OnPadAdded), &wire);
    g_signal_connect(wire.webrtc, "on-ice-candidate", G_CALLBACK(OnIceCandidate), &wire);

    // One sending transceiver per RTP m-line, in the offer's order, fed from what the caller
    // sends on it (black and silence until her media arrives).
    for (guint i = 0; i < gst_sdp_message_medias_len(sdp); ++i) {
        const std::string media = gst_sdp_media_get_media(gst_sdp_message_get_media(sdp, i));
        std::string chain, caps;
        if (media == "video") {
            // The payload number must be the one the caller offered. Sending video is always VP8,
            // so VP9 from the caller comes back as VP8 if she offered that too; without it this
            // m-line gets no sending chain.
            const int pt = OfferedPayload(sdp, i, "VP8");
            if (pt < 0) continue;
            chain = "intervideosrc channel=" + wire.channel + "-video ! videoconvert ! queue ! vp8enc deadline=1 "
                    "cpu-used=8 keyframe-max-dist=30 target-bitrate=800000 error-resilient=partitions ! "
                    "rtpvp8pay mtu=1200 picture-id-mode=15-bit pt=" + std::to_string(pt);
            caps = "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=" + std::to_string(pt) +
                   ",rtcp-fb-nack-pli=(boolean)true";
        } else if (media == "audio") {
            const int pt = OfferedPayload(sdp, i, "opus");
            if (pt < 0) continue;
            chain = "interaudiosrc channel=" + wire.channel + "-audio ! audioconvert ! audioresample ! "
                    "audio/x-raw,rate=48000,channels=2 ! queue ! opusenc ! rtpopuspay pt=" + std::to_string(pt);
            caps = "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,encoding-params=(string)2,payload=" +
                   std::to_string(pt);
        } else {
            continue;
        }
        GError* parseError = nullptr;
        GstElement* bin = gst_parse_bin_from_description(chain.c_str(), TRUE, &parseError);
        if (!bin) {
            Log("no sending chain for " + media + ": " + (parseError ? parseError->message : "?"));
            g_clear_error(&parseError);
            continue;
        }
        gst_bin_add(GST_BIN(call->pipeline), bin);
        GstCaps* preferred = gst_caps_from_string(caps.c_str());
        GstPadTemplate* templ = gst_element_get_pad_template(wire.webrtc, "sink_%u");
        // The caps tell webrtcbin which codec and payload type the new transceiver is for, so that
        // it can be matched with the offer's m-line.
        GstPad* sink = gst_element_request_pad(wire.webrtc, templ, nullptr, preferred);
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        g_object_get(sink, "transceiver", &transceiver, nullptr);
        if (transceiver) {
            // SENDRECV lets the one transceiver both receive the caller's media and send the echo
            // on the same m-line.
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDRECV, "codec-preferences",
                         preferred, nullptr);
            gst_object_unref(transceiver);
        }
        GstPad* src = gst_element_get_static_pad(bin, "src");
        if (gst_pad_link(src, sink) != GST_PAD_LINK_OK) Log("the sending " + media + " does not link");
        gst_object_unref(src);
        gst_object_unref(sink);
        gst_caps_unref(preferred);
    }
    // webrtcbin handles descriptions only once it has left the NULL state, so the pipeline has to
    // be started before the offer is set.
    gst_element_set_state(call->pipeline, GST_STATE_PLAYING);

    // The description takes over sdp, so from here on freeing offer frees both.
    GstWebRTCSessionDescription* offer = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, sdp);
    Wire* wirePtr = &wire;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Stored before the offer is set, so that a transport-info arriving right afterwards finds
        // the session. The local call is empty from here on, which is why wirePtr is used below.
        calls_[wire.sid] = std::move(call);
    }
    // OnRemoteSet continues from here once webrtcbin has processed the offer, so Start returns
    // before there is an answer.
    g_signal_emit_by_name(wirePtr->webrtc, "set-remote-description", offer,
                          gst_promise_new_with_change_func(OnRemoteSet, wirePtr, nullptr));
    gst_webrtc_session_description_free(offer);
    Log("call " + wirePtr->sid + " from " + from);
}

}  // namespace echocalls
