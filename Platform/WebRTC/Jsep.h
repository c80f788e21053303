#pragma once
// Session descriptions and ICE candidates as the call code holds them: our model plus the
// session id, version, type and the candidates of each media section.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/WebRTC/SessionDescription.h"

namespace zrtc {

enum class SdpType { kOffer, kPrAnswer, kAnswer, kRollback };
const char* SdpTypeToString(SdpType type);
std::optional<SdpType> SdpTypeFromString(const std::string& text);

// Where a text failed: the offending line (without its line break) and why.
struct SdpParseError {
    std::string line;
    std::string description;
};

struct Candidate {
    std::string foundation;
    int component = 1;
    std::string protocol;  // "udp", "tcp"
    uint32_t priority = 0;
    std::string address;
    int port = 0;
    std::string type;  // "host", "srflx", "prflx", "relay"
    std::string related_address;
    int related_port = -1;
    std::string tcptype;
    std::vector<std::pair<std::string, std::string>> extensions;  // generation, ufrag, ... in order

    // "candidate:..." as in SDP, without "a=".
    std::string ToString() const;
    std::string username() const;  // the "ufrag" extension
    bool operator==(const Candidate&) const = default;
};

// Parses "candidate:..." (an "a=" in front is allowed).
bool ParseCandidate(const std::string& text, Candidate* candidate, SdpParseError* error);

class IceCandidateInterface {
public:
    virtual ~IceCandidateInterface() = default;
    virtual std::string sdp_mid() const = 0;
    virtual int sdp_mline_index() const = 0;
    virtual const Candidate& candidate() const = 0;
    virtual bool ToString(std::string* out) const = 0;
};

class JsepIceCandidate final : public IceCandidateInterface {
public:
    JsepIceCandidate(std::string sdpMid, int sdpMLineIndex, Candidate candidate = {})
        : mid_(std::move(sdpMid)), index_(sdpMLineIndex), candidate_(std::move(candidate)) {}
    std::string sdp_mid() const override { return mid_; }
    int sdp_mline_index() const override { return index_; }
    const Candidate& candidate() const override { return candidate_; }
    bool ToString(std::string* out) const override;
    bool operator==(const JsepIceCandidate& o) const {
        return mid_ == o.mid_ && index_ == o.index_ && candidate_ == o.candidate_;
    }

private:
    std::string mid_;
    int index_;
    Candidate candidate_;
};

// Null (and the error filled) when the text is no candidate.
std::unique_ptr<JsepIceCandidate> CreateIceCandidate(const std::string& sdpMid, int sdpMLineIndex,
                                                     const std::string& text, SdpParseError* error);

// A candidate in the JSON form the connections pass between them and the call code,
// {"sdpMid": ..., "sdpMLineIndex": ..., "candidate": "candidate:..."} (a member that is missing
// or of another kind reads as "", 0, ""). Null when the text is no JSON object (`unreadable`
// then says why) or its candidate no candidate line (`unreadable` left empty); `text` receives
// the candidate line as given.
std::unique_ptr<JsepIceCandidate> CandidateFromMessage(const std::string& message, std::string* unreadable,
                                                       std::string* text = nullptr);

class SessionDescriptionInterface {
public:
    virtual ~SessionDescriptionInterface() = default;
    virtual SdpType GetType() const = 0;
    std::string type() const { return SdpTypeToString(GetType()); }
    virtual std::string session_id() const = 0;
    virtual std::string session_version() const = 0;
    virtual SessionDescription* description() = 0;
    virtual const SessionDescription* description() const = 0;
    virtual size_t number_of_mediasections() const = 0;
    // The candidates of one media section; empty beyond the last.
    virtual std::vector<JsepIceCandidate> candidates(size_t mediasectionIndex) const = 0;
    // Placed by media id when it names a section, else by index; false when neither fits
    // or the same candidate is already there.
    virtual bool AddCandidate(const IceCandidateInterface* candidate) = 0;
    virtual bool ToString(std::string* out) const = 0;
    virtual std::unique_ptr<SessionDescriptionInterface> Clone() const = 0;
};

class JsepSessionDescription final : public SessionDescriptionInterface {
public:
    explicit JsepSessionDescription(SdpType type) : type_(type) {}
    JsepSessionDescription(SdpType type, std::unique_ptr<SessionDescription> description, std::string sessionId,
                           std::string sessionVersion);

    bool Initialize(std::unique_ptr<SessionDescription> description, std::string sessionId,
                    std::string sessionVersion);

    SdpType GetType() const override { return type_; }
    std::string session_id() const override { return session_id_; }
    std::string session_version() const override { return session_version_; }
    SessionDescription* description() override { return description_.get(); }
    const SessionDescription* description() const override { return description_.get(); }
    size_t number_of_mediasections() const override { return description_ ? description_->contents.size() : 0; }
    std::vector<JsepIceCandidate> candidates(size_t mediasectionIndex) const override;
    bool AddCandidate(const IceCandidateInterface* candidate) override;
    bool ToString(std::string* out) const override;
    std::unique_ptr<SessionDescriptionInterface> Clone() const override;

    // Parser access: the candidate lists, one per section.
    std::vector<std::vector<JsepIceCandidate>>& candidate_collection() { return candidates_; }
    const std::vector<std::vector<JsepIceCandidate>>& candidate_collection() const { return candidates_; }

    bool operator==(const JsepSessionDescription& o) const;

private:
    SdpType type_;
    std::unique_ptr<SessionDescription> description_;
    std::string session_id_;
    std::string session_version_;
    std::vector<std::vector<JsepIceCandidate>> candidates_;
};

// The SDP text of a description (deterministic: one model, one text).
std::string SdpSerialize(const JsepSessionDescription& description);
// Parses a whole description; false (and the error filled) on malformed text.
bool SdpDeserialize(const std::string& text, JsepSessionDescription* description, SdpParseError* error);

// Null (and the error filled) when the text does not parse.
std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(SdpType type, const std::string& text,
                                                                      SdpParseError* error);
std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(const std::string& type,
                                                                      const std::string& text,
                                                                      SdpParseError* error);

// A session description in the JSON form the connections exchange, {"type": "offer", "sdp":
// "v=0..."}, as the peer sent it. `fault` says what kept it from being read: the text is no
// JSON (`detail`: why), no object, names no SDP text, or its SDP does not read (`detail`: the
// parser's error). `sdp` is the SDP text as given.
struct NegotiationMessage {
    enum class Fault { None, NotJson, NotAnObject, NoSdp, UnreadableSdp };
    Fault fault = Fault::None;
    std::string detail;
    std::string sdp;
    std::unique_ptr<SessionDescriptionInterface> description;  // set when fault is None
};
NegotiationMessage ReadNegotiationMessage(const std::string& text);

// Link-local, loopback, private ranges, 100.64.0.0/10, IPv6 unique-local, and mDNS
// ".local" names.
bool IPIsPrivate(const std::string& address);

}  // namespace zrtc
