/*
 * Holds the transport of a Jingle content as plain values that can be read from an element or set
 * by the caller, and written out with tag(). ICEUDP is the outer element; the other three are
 * plugins of their own, whose filters place them under a transport. They are therefore not fields
 * of ICEUDP but are kept among its nested plugins.
 */
#pragma once
// The ICE-UDP transport (XEP-0176) with its candidates, and what rides inside it: the DTLS
// fingerprint (XEP-0320), the SCTP map of the data channel (XEP-0343) and the video bridge's
// WebSocket address.
#include <cstdint>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Jingle/JinglePlugin.h"

namespace XMPP::Jingle {

class ICEUDP : public PluginOf<ICEUDP, kPluginICEUDP> {
public:
    // The order matches the table of type texts in the source file, and InvalidType must stay
    // last: it doubles as the number of valid types.
    enum Type { Host, PeerReflexive, Relayed, ServerReflexive, InvalidType };
    // Attributes that are only passed on stay texts, so a component or generation comes back
    // exactly as it was received. Port, priority and related port are numbers and lose their
    // original spelling.
    struct Candidate {
        std::string component;
        std::string foundation;
        std::string generation;
        std::string id;
        std::string ip;
        std::string network;
        int32_t port = 0;
        int32_t priority = 0;
        std::string protocol;
        std::string rel_addr;
        int32_t rel_port = 0;
        // Stays InvalidType for an unknown type text; tag() then writes no type.
        Type type = InvalidType;
        std::string tcptype;
    };
    using CandidateList = std::vector<Candidate>;

    static std::string BuildFilter();  // "content/transport[@xmlns='…ice-udp:1']"
    // Reads a "transport" whose own or inherited namespace is ICE-UDP; `factory` finds the
    // fingerprint, SCTP map and WebSocket.
    explicit ICEUDP(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    // The password comes before the user fragment; both are strings, so the compiler does not
    // notice a swap. RTCP multiplexing starts off and needs setRtcpMux.
    ICEUDP(std::string pwd, std::string ufrag, CandidateList candidates);

    std::vector<std::string> features() const override;
    std::unique_ptr<gloox::Tag> tag() const override;  // never null

    const std::string& pwd() const { return pwd_; }
    const std::string& ufrag() const { return ufrag_; }
    const CandidateList& candidates() const { return candidates_; }
    bool rtcpMux() const { return rtcpMux_; }
    void setRtcpMux(bool on) { rtcpMux_ = on; }

private:
    std::string pwd_;
    std::string ufrag_;
    CandidateList candidates_;
    bool rtcpMux_ = false;
};

class DTLS : public PluginOf<DTLS, kPluginDTLS> {
public:
    static std::string BuildFilter();  // "transport/fingerprint"
    explicit DTLS(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    // All three are strings, so their order matters: hash is the name of the algorithm,
    // fingerprint the element's text. The required flag starts false.
    DTLS(std::string hash, std::string fingerprint, std::string setup);

    std::unique_ptr<gloox::Tag> tag() const override;

    const std::string& hash() const { return hash_; }
    const std::string& fingerprint() const { return fingerprint_; }
    const std::string& setup() const { return setup_; }
    bool required() const { return required_; }
    void setRequired(bool required) { required_ = required; }

private:
    std::string hash_;
    std::string fingerprint_;
    std::string setup_;
    bool required_ = false;
};

class DTLS_SCTP : public PluginOf<DTLS_SCTP, kPluginDTLS_SCTP> {
public:
    static std::string BuildFilter();  // "transport/sctpmap"
    explicit DTLS_SCTP(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);
    DTLS_SCTP(std::string protocol, int32_t number);  // 1024 streams

    std::unique_ptr<gloox::Tag> tag() const override;

    int32_t number() const { return number_; }
    const std::string& protocol() const { return protocol_; }
    int32_t streams() const { return streams_; }

private:
    // -1 means not read; a default object has it in both numbers.
    int32_t number_ = -1;
    std::string protocol_;
    int32_t streams_ = -1;
};

class WebSocket : public PluginOf<WebSocket, kPluginWebSocket> {
public:
    static std::string BuildFilter();  // "transport/web-socket"
    explicit WebSocket(const gloox::Tag* element = nullptr, const PluginFactory* factory = nullptr);

    std::unique_ptr<gloox::Tag> tag() const override;

    const std::string& url() const { return url_; }

private:
    // Empty when the element has no url, and then not written.
    std::string url_;
};

}  // namespace XMPP::Jingle
