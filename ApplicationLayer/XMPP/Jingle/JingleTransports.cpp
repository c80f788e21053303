/*
 * Turns transport elements into plugins and back. ICEUDP reads its credentials and candidates
 * itself, then lets parseChildren use the factory to make plugins of the nested elements; its
 * tag() writes them back in the same way through appendChildTags. The nested classes read only
 * their own element and keep their defaults when it is null or has another name. Text attributes
 * are left out when empty, while most numbers are written whatever their value.
 */
#include "ApplicationLayer/XMPP/Jingle/JingleTransports.h"

#include <gloox/gloox.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNumbers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "ApplicationLayer/XMPP/Jingle/JingleText.h"

namespace XMPP::Jingle {

namespace {
// The position of each text must equal its value in ICEUDP::Type, since the code casts between
// index and enum: "relay" is at 2, as is Relayed. A new type needs its place in both, before
// InvalidType.
const std::string kCandidateTypes[] = {"host", "prflx", "relay", "srflx"};
}  // namespace

// ---- ICE-UDP ----

std::string ICEUDP::BuildFilter() {
    // The namespace is part of the path because Jingle names the element "transport" for other
    // transport methods too.
    return "content/transport[@xmlns='" + gloox::XMLNS_JINGLE_ICE_UDP + "']";
}

ICEUDP::ICEUDP(const gloox::Tag* element, const PluginFactory* factory) {
    // On a mismatch the object stays empty: no credentials, no candidates and no nested plugins.
    if (!element || element->name() != "transport" || OwnOrInheritedNamespace(*element) != gloox::XMLNS_JINGLE_ICE_UDP)
        return;
    pwd_ = element->findAttribute("pwd");
    ufrag_ = element->findAttribute("ufrag");
    // Only the presence of the child counts, not its content.
    rtcpMux_ = element->findChild("rtcp-mux") != nullptr;
    for (const gloox::Tag* c : element->children()) {
        if (c->name() != "candidate") continue;
        Candidate candidate;
        candidate.component = c->findAttribute("component");
        candidate.foundation = c->findAttribute("foundation");
        candidate.generation = c->findAttribute("generation");
        candidate.id = c->findAttribute("id");
        candidate.ip = c->findAttribute("ip");
        candidate.network = c->findAttribute("network");
        // The three numbers of a candidate are read without a check for failure, so a bad one does
        // not drop the candidate from the list.
        candidate.port = ReadSaturatingInt32(c->findAttribute("port"));
        candidate.priority = ReadSaturatingInt32(c->findAttribute("priority"));
        candidate.protocol = c->findAttribute("protocol");
        candidate.rel_addr = c->findAttribute("rel-addr");
        candidate.rel_port = ReadSaturatingInt32(c->findAttribute("rel-port"));
        // IndexOf gives 4, the size of the array, for a type that is not listed, and 4 is
        // InvalidType. The candidate is kept, but its type text is lost.
        candidate.type = static_cast<Type>(IndexOf(kCandidateTypes, c->findAttribute("type")));
        candidate.tcptype = c->findAttribute("tcptype");
        candidates_.push_back(std::move(candidate));
    }
    parseChildren(*element, factory);
}

ICEUDP::ICEUDP(std::string pwd, std::string ufrag, CandidateList candidates)
    : pwd_(std::move(pwd)), ufrag_(std::move(ufrag)), candidates_(std::move(candidates)) {}

std::vector<std::string> ICEUDP::features() const { return {gloox::XMLNS_JINGLE_ICE_UDP}; }

std::unique_ptr<gloox::Tag> ICEUDP::tag() const {
    auto t = NewElement("transport", gloox::XMLNS_JINGLE_ICE_UDP);
    AddAttributeIfNotEmpty(*t, "pwd", pwd_);
    AddAttributeIfNotEmpty(*t, "ufrag", ufrag_);
    if (rtcpMux_) new gloox::Tag(t.get(), "rtcp-mux");
    for (const auto& c : candidates_) {
        auto* e = new gloox::Tag(t.get(), "candidate");
        AddAttributeIfNotEmpty(*e, "component", c.component);
        AddAttributeIfNotEmpty(*e, "foundation", c.foundation);
        AddAttributeIfNotEmpty(*e, "generation", c.generation);
        AddAttributeIfNotEmpty(*e, "id", c.id);
        AddAttributeIfNotEmpty(*e, "ip", c.ip);
        AddAttributeIfNotEmpty(*e, "network", c.network);
        e->addAttribute("port", std::to_string(c.port));
        e->addAttribute("priority", std::to_string(c.priority));
        AddAttributeIfNotEmpty(*e, "protocol", c.protocol);
        // The related port has a meaning only with its address, so both are written or neither: a
        // candidate with rel_port 5000 and no rel_addr gets neither attribute.
        if (!c.rel_addr.empty()) {
            e->addAttribute("rel-addr", c.rel_addr);
            e->addAttribute("rel-port", std::to_string(c.rel_port));
        }
        // The check also guards the array access: InvalidType is 4, one past the last text. Such a
        // candidate is written without a type.
        if (c.type >= 0 && c.type < InvalidType) e->addAttribute("type", kCandidateTypes[c.type]);
        // Only a candidate whose protocol is exactly "tcp" gets a tcptype, "active" when none was
        // set; a tcptype read with another protocol is not written back.
        if (c.protocol == "tcp") e->addAttribute("tcptype", c.tcptype.empty() ? "active" : c.tcptype);
    }
    appendChildTags(*t);
    return t;
}

// ---- DTLS fingerprint ----

std::string DTLS::BuildFilter() { return "transport/fingerprint"; }

DTLS::DTLS(const gloox::Tag* element, const PluginFactory*) {
    if (!element || element->name() != "fingerprint") return;
    hash_ = element->findAttribute("hash");
    setup_ = element->findAttribute("setup");
    fingerprint_ = element->cdata();
    // Any number but 0 means required. A value that cannot be read leaves the flag false, and
    // tag() writes the attribute only when it is true.
    if (auto required = ReadLenientInt32(element->findAttribute("required"))) required_ = *required != 0;
}

DTLS::DTLS(std::string hash, std::string fingerprint, std::string setup)
    : hash_(std::move(hash)), fingerprint_(std::move(fingerprint)), setup_(std::move(setup)) {}

std::unique_ptr<gloox::Tag> DTLS::tag() const {
    auto t = NewElement("fingerprint", XMLNS_JINGLE_DTLS);
    AddAttributeIfNotEmpty(*t, "hash", hash_);
    AddAttributeIfNotEmpty(*t, "setup", setup_);
    if (required_) t->addAttribute("required", "1");
    if (!fingerprint_.empty()) t->setCData(fingerprint_);
    return t;
}

// ---- SCTP map ----

std::string DTLS_SCTP::BuildFilter() { return "transport/sctpmap"; }

DTLS_SCTP::DTLS_SCTP(const gloox::Tag* element, const PluginFactory*) {
    if (!element || element->name() != "sctpmap") return;
    protocol_ = element->findAttribute("protocol");
    // A bad number ends the reading: the streams are not read after it.
    const auto number = ReadLenientInt32(element->findAttribute("number"));
    // Both numbers then stay at -1, while the protocol read before is kept.
    if (!number) return;
    number_ = *number;
    if (auto streams = ReadLenientInt32(element->findAttribute("streams"))) streams_ = *streams;
}

DTLS_SCTP::DTLS_SCTP(std::string protocol, int32_t number)
    : number_(number), protocol_(std::move(protocol)), streams_(1024) {}

std::unique_ptr<gloox::Tag> DTLS_SCTP::tag() const {
    auto t = NewElement("sctpmap", XMLNS_JINGLE_DTLS_SCTP);
    AddAttributeIfNotEmpty(*t, "protocol", protocol_);
    // Both numbers are written without a condition, unlike the protocol.
    t->addAttribute("number", std::to_string(number_));
    t->addAttribute("streams", std::to_string(streams_));
    return t;
}

// ---- WebSocket ----

std::string WebSocket::BuildFilter() { return "transport/web-socket"; }

WebSocket::WebSocket(const gloox::Tag* element, const PluginFactory*) {
    if (element && element->name() == "web-socket") url_ = element->findAttribute("url");
}

// The address can only come from a parsed element, as the class has no setter for it.
std::unique_ptr<gloox::Tag> WebSocket::tag() const {
    auto t = NewElement("web-socket", XMLNS_JITSI_COLIBRI);
    AddAttributeIfNotEmpty(*t, "url", url_);
    return t;
}

}  // namespace XMPP::Jingle
