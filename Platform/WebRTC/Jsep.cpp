/*
 * Turns SDP and JSON texts into session descriptions and ICE candidates, groups candidates by
 * media section, and tells private addresses from others. A negotiation message goes through
 * ParseJson to the string overload of CreateSessionDescription, which maps the type and calls the
 * enum overload, where SdpDeserialize fills a JsepSessionDescription. A candidate message ends in
 * CreateIceCandidate, whose result can then be handed to AddCandidate. Failures come back as null,
 * false or a fault value. Nothing here locks, so a description shared between threads needs
 * locking by its users.
 */
#include "Platform/WebRTC/Jsep.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include <json/json.h>

#include "Platform/Json.h"

namespace zrtc {

const char* SdpTypeToString(SdpType type) {
    switch (type) {
        case SdpType::kOffer: return "offer";
        case SdpType::kPrAnswer: return "pranswer";
        case SdpType::kAnswer: return "answer";
        case SdpType::kRollback: return "rollback";
    }
    // Reached only by a value outside the enumerators. Without a default label the compiler can
    // warn when a new enumerator has no case.
    return "";
}

// The match is exact, so "Offer" or an empty text gives nullopt. Keep the words in step with
// SdpTypeToString.
std::optional<SdpType> SdpTypeFromString(const std::string& text) {
    if (text == "offer") return SdpType::kOffer;
    if (text == "pranswer") return SdpType::kPrAnswer;
    if (text == "answer") return SdpType::kAnswer;
    if (text == "rollback") return SdpType::kRollback;
    return std::nullopt;
}

std::string Candidate::username() const {
    // The first "ufrag" wins if it is repeated. An empty result can mean a missing extension or an
    // empty value.
    for (auto& [k, v] : extensions)
        if (k == "ufrag") return v;
    return {};
}

bool JsepIceCandidate::ToString(std::string* out) const {
    *out = candidate_.ToString();
    return true;
}

std::unique_ptr<JsepIceCandidate> CreateIceCandidate(const std::string& sdpMid, int sdpMLineIndex,
                                                     const std::string& text, SdpParseError* error) {
    Candidate c;
    if (!ParseCandidate(text, &c, error)) return nullptr;
    return std::make_unique<JsepIceCandidate>(sdpMid, sdpMLineIndex, std::move(c));
}

std::unique_ptr<JsepIceCandidate> CandidateFromMessage(const std::string& message, std::string* unreadable,
                                                       std::string* text) {
    Json::Value v;
    std::string errors;
    // The peer's candidates come this way: the message limits hold.
    if (!zplat::ParseJson(message, v, &errors, zplat::kMessageJsonLimits) || !v.isObject()) {
        // Text such as [1] can parse without an error and still be no object; the fixed phrase
        // keeps the reason from being empty then.
        if (unreadable) *unreadable = errors.empty() ? "not a JSON object" : errors;
        return nullptr;
    }
    // On a non-const value operator[] adds a null member for a missing key, and null converts to
    // "" and 0, the defaults wanted here.
    const Json::Value& mid = v["sdpMid"];
    const Json::Value& index = v["sdpMLineIndex"];
    const Json::Value& line = v["candidate"];
    // A member that does not convert reads as missing: jsoncpp's conversions throw.
    const auto textOf = [](const Json::Value& m) {
        // Numbers and booleans convert as well: an sdpMid of 0 reads as "0". Objects and arrays
        // give "".
        return m.isConvertibleTo(Json::stringValue) ? m.asString() : std::string();
    };
    const std::string lineText = textOf(line);
    // Set before the line is parsed, so the caller has it even when the result is null.
    if (text) *text = lineText;
    SdpParseError error;
    // A string does not convert to an integer, so an index sent as "1" reads as 0. The parser's
    // error stays local; the caller sees only null.
    return CreateIceCandidate(textOf(mid), index.isConvertibleTo(Json::intValue) ? index.asInt() : 0, lineText,
                              &error);
}

NegotiationMessage ReadNegotiationMessage(const std::string& text) {
    NegotiationMessage read;
    Json::Value root;
    if (!zplat::ParseJson(text, root, &read.detail, zplat::kMessageJsonLimits)) {
        read.fault = NegotiationMessage::Fault::NotJson;
        return read;
    }
    if (!root.isObject()) {
        read.fault = NegotiationMessage::Fault::NotAnObject;
        return read;
    }
    const Json::Value& type = root["type"];
    const Json::Value& sdp = root["sdp"];
    // Stricter than the candidate reader: only a real JSON string counts. A number here becomes
    // empty and ends as NoSdp, whatever the type says.
    read.sdp = sdp.isString() ? sdp.asString() : std::string();
    if (read.sdp.empty()) {
        read.fault = NegotiationMessage::Fault::NoSdp;
        return read;
    }
    SdpParseError error;
    // A missing type is passed on as "", which the overload rejects, so an unknown type is also
    // reported as UnreadableSdp, with the type named in the detail.
    read.description = CreateSessionDescription(type.isString() ? type.asString() : std::string(), read.sdp, &error);
    if (!read.description) {
        read.fault = NegotiationMessage::Fault::UnreadableSdp;
        read.detail = error.description;
    }
    return read;
}

JsepSessionDescription::JsepSessionDescription(SdpType type, std::unique_ptr<SessionDescription> description,
                                               std::string sessionId, std::string sessionVersion)
    : type_(type) {
    // With a null description Initialize changes nothing, and the object holds its type alone, as
    // after the one-argument constructor.
    Initialize(std::move(description), std::move(sessionId), std::move(sessionVersion));
}

bool JsepSessionDescription::Initialize(std::unique_ptr<SessionDescription> description, std::string sessionId,
                                        std::string sessionVersion) {
    if (!description) return false;
    description_ = std::move(description);
    session_id_ = std::move(sessionId);
    session_version_ = std::move(sessionVersion);
    // One empty list for each section, so that an index into contents is also an index into
    // candidates_. Candidates held before are dropped.
    candidates_.assign(description_->contents.size(), {});
    return true;
}

// Returns a copy; candidates added later do not show in it.
std::vector<JsepIceCandidate> JsepSessionDescription::candidates(size_t index) const {
    if (index >= candidates_.size()) return {};
    return candidates_[index];
}

bool JsepSessionDescription::AddCandidate(const IceCandidateInterface* candidate) {
    if (!candidate || !description_) return false;
    // The section count stands for "not found", as no valid index can equal it.
    size_t index = description_->contents.size();
    const std::string mid = candidate->sdp_mid();
    if (!mid.empty()) {
        for (size_t i = 0; i < description_->contents.size(); ++i)
            if (description_->contents[i].name == mid) index = i;
        // A mid that names no section fails here without a look at the index, which counts only
        // when the mid is empty.
        if (index == description_->contents.size()) return false;
    } else if (candidate->sdp_mline_index() >= 0) {
        index = static_cast<size_t>(candidate->sdp_mline_index());
    }
    // Also catches an empty mid with a negative index, where index still holds the section count.
    if (index >= description_->contents.size()) return false;
    // Sections can be added through the mutable description() after Initialize, so the lists may
    // have to grow first.
    if (candidates_.size() < description_->contents.size()) candidates_.resize(description_->contents.size());
    auto& list = candidates_[index];
    // Only the candidate itself is compared, so one sent first by mid and then by index is still a
    // duplicate.
    for (auto& existing : list)
        if (existing.candidate() == candidate->candidate()) return false;
    // Stores the section's own name and position, not the caller's: an empty mid with index 1
    // becomes, say, "video" and 1.
    list.emplace_back(description_->contents[index].name, static_cast<int>(index), candidate->candidate());
    return true;
}

bool JsepSessionDescription::ToString(std::string* out) const {
    // A rollback made by CreateSessionDescription has no description and ends here, with out
    // untouched.
    if (!description_) return false;
    *out = SdpSerialize(*this);
    return true;
}

std::unique_ptr<SessionDescriptionInterface> JsepSessionDescription::Clone() const {
    auto copy = std::make_unique<JsepSessionDescription>(type_);
    if (description_) copy->Initialize(std::make_unique<SessionDescription>(*description_), session_id_, session_version_);
    // Must follow Initialize, which resets the lists to empty ones.
    copy->candidates_ = candidates_;
    return copy;
}

bool JsepSessionDescription::operator==(const JsepSessionDescription& o) const {
    if (type_ != o.type_ || session_id_ != o.session_id_ || session_version_ != o.session_version_) return false;
    // Two objects without a description are equal here; one with and one without are not.
    if (!description_ || !o.description_) return !description_ && !o.description_;
    return *description_ == *o.description_ && candidates_ == o.candidates_;
}

std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(SdpType type, const std::string& text,
                                                                      SdpParseError* error) {
    auto desc = std::make_unique<JsepSessionDescription>(type);
    if (type == SdpType::kRollback) return desc;  // a rollback carries no text
    if (!SdpDeserialize(text, desc.get(), error)) return nullptr;
    return desc;
}

std::unique_ptr<SessionDescriptionInterface> CreateSessionDescription(const std::string& type,
                                                                      const std::string& text,
                                                                      SdpParseError* error) {
    auto parsed = SdpTypeFromString(type);
    if (!parsed) {
        if (error) {
            error->line.clear();
            error->description = "Unknown description type: " + type;
        }
        return nullptr;
    }
    return CreateSessionDescription(*parsed, text, error);
}

bool IPIsPrivate(const std::string& address) {
    std::string lower = address;
    // The unsigned char parameter matters: std::tolower is undefined for negative values other
    // than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower.size() > 6 && lower.compare(lower.size() - 6, 6, ".local") == 0) return true;
    std::string text = lower;
    // Brackets go before the zone: "[fe80::1%eth0]" becomes "fe80::1%eth0", then "fe80::1".
    // Cutting at the percent sign first would lose the closing bracket, and inet_pton takes
    // neither form.
    if (text.size() > 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
    const size_t zone = text.find('%');
    if (zone != std::string::npos) text.resize(zone);
    in_addr v4{};
    in6_addr v6{};
    uint32_t ip = 0;
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        ip = ntohl(v4.s_addr);
    } else if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
        const uint8_t* b = v6.s6_addr;
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
        if (std::memcmp(b, mapped, 12) != 0) {
            static const uint8_t loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            if (std::memcmp(b, loopback, 16) == 0) return true;
            // The mask keeps the top two bits of the second byte, so fe80 through febf match: 0xbf
            // & 0xc0 is 0x80.
            if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;  // fe80::/10 link-local
            if ((b[0] & 0xfe) == 0xfc) return true;                  // fc00::/7 unique-local
            return false;
        }
        ip = (uint32_t(b[12]) << 24) | (uint32_t(b[13]) << 16) | (uint32_t(b[14]) << 8) | b[15];
    } else {
        // Other host names and malformed addresses count as not private; no name is resolved.
        return false;
    }
    auto in = [ip](uint32_t net, int bits) { return (ip >> (32 - bits)) == (net >> (32 - bits)); };
    return in(0x7f000000, 8) ||   // 127.0.0.0/8
           in(0x0a000000, 8) ||   // 10.0.0.0/8
           in(0xac100000, 12) ||  // 172.16.0.0/12
           in(0xc0a80000, 16) ||  // 192.168.0.0/16
           in(0xa9fe0000, 16) ||  // 169.254.0.0/16
           in(0x64400000, 10);    // 100.64.0.0/10
}

}  // namespace zrtc
