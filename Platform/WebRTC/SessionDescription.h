#pragma once
// Our model of a session description: what the call code reads and edits. The SDP text
// is only made and read by SdpSerializer; lines the model does not know stay verbatim at
// their place (after the known line they followed).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zrtc {

enum MediaType { MEDIA_TYPE_AUDIO = 0, MEDIA_TYPE_VIDEO = 1, MEDIA_TYPE_DATA = 2, MEDIA_TYPE_UNSUPPORTED = 3 };
enum class RtpTransceiverDirection { kSendRecv, kSendOnly, kRecvOnly, kInactive, kStopped };
enum class MediaProtocolType { kRtp, kSctp, kOther };
enum class ConnectionRole { NONE, ACTPASS, ACTIVE, PASSIVE, HOLDCONN };

// The library's names of the media types ("audio", "video", "data"; "" otherwise).
const char* MediaTypeToString(MediaType type);
bool RtpTransceiverDirectionHasSend(RtpTransceiverDirection direction);
bool RtpTransceiverDirectionHasRecv(RtpTransceiverDirection direction);

// A line the model does not interpret, written after the known lines of its slot.
struct SdpUnknownLine {
    int slot = 0;
    std::string text;
    bool operator==(const SdpUnknownLine&) const = default;
};

struct RtpExtension {
    std::string uri;
    int id = 0;
    bool encrypt = false;
    std::string direction;   // "/sendonly" and the like, without the slash; empty when none
    std::string attributes;  // what follows the URI
    bool operator==(const RtpExtension&) const = default;
};

struct FeedbackParam {
    std::string id;
    std::string param;
    bool operator==(const FeedbackParam&) const = default;
};

struct Codec {
    int id = 0;
    std::string name;  // empty: no rtpmap line (a static payload type)
    int clockrate = 0;
    int channels = 0;
    std::map<std::string, std::string> params;  // a value without key has the key ""
    std::vector<FeedbackParam> feedback_params;
    bool HasFeedbackParam(const FeedbackParam& p) const;
    bool operator==(const Codec&) const = default;
};

struct SsrcGroup {
    std::string semantics;  // "SIM", "FID", ...
    std::vector<uint32_t> ssrcs;
    bool operator==(const SsrcGroup&) const = default;
};

struct StreamParams {
    std::string id;  // the track id
    std::vector<uint32_t> ssrcs;
    std::vector<SsrcGroup> ssrc_groups;
    std::string cname;
    std::vector<std::string> stream_ids;
    std::string first_stream_id() const { return stream_ids.empty() ? std::string() : stream_ids.front(); }
    uint32_t first_ssrc() const { return ssrcs.empty() ? 0 : ssrcs.front(); }
    bool has_ssrcs() const { return !ssrcs.empty(); }
    bool has_ssrc(uint32_t ssrc) const;
    bool operator==(const StreamParams&) const = default;
};

struct SimulcastLayer {
    std::string rid;
    bool is_paused = false;
    bool operator==(const SimulcastLayer&) const = default;
};
// Layers; each layer lists its alternatives.
using SimulcastLayerList = std::vector<std::vector<SimulcastLayer>>;

struct SimulcastDescription {
    SimulcastLayerList send_layers;
    SimulcastLayerList receive_layers;
    bool empty() const { return send_layers.empty() && receive_layers.empty(); }
    bool operator==(const SimulcastDescription&) const = default;
};

struct RidDescription {
    std::string rid;
    std::string direction;  // "send" or "recv"
    std::string restrictions;
    bool operator==(const RidDescription&) const = default;
};

struct SctpMap {
    int port = 0;
    std::string protocol;  // "webrtc-datachannel"
    std::optional<int> streams;
    bool operator==(const SctpMap&) const = default;
};

struct MediaContentDescription {
    MediaType type = MEDIA_TYPE_AUDIO;
    std::string media_name;  // the m= line's media ("audio", "video", "application", ...)
    std::string protocol = "UDP/TLS/RTP/SAVPF";
    int port = 9;
    std::vector<std::string> formats;  // the m= line's formats of a section that is not RTP
    std::string connection = "IN IP4 0.0.0.0";
    RtpTransceiverDirection direction = RtpTransceiverDirection::kSendRecv;
    bool rtcp_mux = false;
    bool rtcp_reduced_size = false;
    std::vector<RtpExtension> rtp_header_extensions;
    bool rtp_header_extensions_set = false;
    bool extmap_allow_mixed = false;
    std::vector<StreamParams> streams;
    bool conference_mode = false;
    std::vector<Codec> codecs;
    std::vector<RidDescription> rids;
    SimulcastDescription simulcast;
    std::optional<int> sctp_port;
    std::optional<SctpMap> sctpmap;
    std::optional<int> max_message_size;
    std::vector<SdpUnknownLine> unknown_lines;

    bool is_rtp() const { return protocol.find("RTP/") != std::string::npos; }
    bool is_sending() const { return RtpTransceiverDirectionHasSend(direction); }
    bool is_receiving() const { return RtpTransceiverDirectionHasRecv(direction); }
    void set_rtp_header_extensions(std::vector<RtpExtension> extensions) {
        rtp_header_extensions = std::move(extensions);
        rtp_header_extensions_set = true;
    }
    bool operator==(const MediaContentDescription&) const = default;
};

struct ContentInfo {
    std::string name;  // the media id
    MediaProtocolType type = MediaProtocolType::kRtp;
    bool rejected = false;
    bool bundle_only = false;
    std::optional<MediaContentDescription> description;

    MediaContentDescription* media_description() { return description ? &*description : nullptr; }
    const MediaContentDescription* media_description() const { return description ? &*description : nullptr; }
    bool operator==(const ContentInfo&) const = default;
};

struct SSLFingerprint {
    std::string algorithm;  // "sha-256"
    std::string digest;     // as written: upper-case hex pairs with colons
    bool operator==(const SSLFingerprint&) const = default;
};

struct TransportDescription {
    std::vector<std::string> transport_options;  // ice-options
    std::string ice_ufrag;
    std::string ice_pwd;
    std::optional<SSLFingerprint> identity_fingerprint;
    ConnectionRole connection_role = ConnectionRole::NONE;
    bool empty() const {
        return transport_options.empty() && ice_ufrag.empty() && ice_pwd.empty() && !identity_fingerprint &&
               connection_role == ConnectionRole::NONE;
    }
    bool operator==(const TransportDescription&) const = default;
};

struct TransportInfo {
    std::string content_name;
    TransportDescription description;
    bool operator==(const TransportInfo&) const = default;
};

struct ContentGroup {
    std::string semantics;  // "BUNDLE"
    std::vector<std::string> content_names;
    bool HasContentName(const std::string& name) const;
    bool operator==(const ContentGroup&) const = default;
};

// Bits of the msid signalling: stream ids per media section, and in the SSRC lines.
enum MsidSignaling { kMsidSignalingMediaSection = 1, kMsidSignalingSsrcAttribute = 2 };

struct SessionDescription {
    std::string origin_username = "-";
    std::string origin_nettype = "IN";
    std::string origin_addrtype = "IP4";
    std::string origin_address = "127.0.0.1";
    std::string session_name = "-";
    std::string timing = "0 0";
    bool extmap_allow_mixed = false;
    TransportDescription session_transport;  // the session-level ICE and DTLS lines
    std::vector<ContentInfo> contents;
    std::vector<TransportInfo> transport_infos;
    std::vector<ContentGroup> content_groups;
    int msid_signaling = kMsidSignalingSsrcAttribute;
    std::vector<SdpUnknownLine> unknown_lines;

    ContentInfo* GetContentByName(const std::string& name);
    const ContentInfo* GetContentByName(const std::string& name) const;
    const ContentInfo* FirstContentByType(MediaType type) const;
    TransportInfo* GetTransportInfoByName(const std::string& name);
    const TransportInfo* GetTransportInfoByName(const std::string& name) const;
    void RemoveTransportInfoByName(const std::string& name);
    const ContentGroup* GetGroupByName(const std::string& semantics) const;
    bool HasGroup(const std::string& semantics) const { return GetGroupByName(semantics) != nullptr; }
    // Removes the first group of these semantics.
    void RemoveGroupByName(const std::string& semantics);
    // The section's transport with the session-level lines filled in where it has none.
    TransportDescription EffectiveTransport(const std::string& contentName) const;
    bool operator==(const SessionDescription&) const = default;
};

}  // namespace zrtc
