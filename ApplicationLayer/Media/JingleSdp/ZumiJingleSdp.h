#pragma once
// A call's offer and answer never travel as SDP text: they cross as Jingle contents. These
// stateless conversions turn a received Jingle element into a description of our WebRTC layer
// and a local description into Jingle plugins. Each returns new objects that the caller owns.
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ApplicationLayer/XMPP/Jingle/JinglePlugin.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSession.h"
#include "ApplicationLayer/XMPP/Jingle/JingleTransports.h"
#include "Network/WebRTC/ZumiSdpConversions.h"
#include "Platform/WebRTC/Jsep.h"

namespace XMPP::Jingle {
class Content;
class Description;
class Source;
}  // namespace XMPP::Jingle

// At most this many contents, sources (by SSRC or rid), SSRC groups or candidates of one
// transport in one received element: each remote source becomes an m-line of its own, and the
// element's size is the sender's choice. More are refused before any conversion work.
inline constexpr size_t kMaxJingleSources = 64;

// A remote description handed to the connection holds at most this many media sections and
// this many bytes of SDP: a peer's source changes can add sections for the session's life.
inline constexpr size_t kMaxDescriptionSections = kMaxJingleSources;
inline constexpr size_t kMaxDescriptionBytes = 128 * 1024;
// The longest text of a peer's that goes into one SDP field, and the longest identifier (a
// media id, a group's semantics, an msid's stream or track id: RFC 8830 allows 64).
inline constexpr size_t kMaxSdpFieldBytes = 256;
inline constexpr size_t kMaxSdpIdBytes = 64;

// ---- Shared by the conversions ----

// The side of the Jingle session that wrote a description. A content's "senders" names sides
// of the session, an SDP direction is the writer's own (XEP-0166, XEP-0167): the initiator's
// sendonly is senders "initiator", the responder's sendonly is senders "responder".
enum class JingleRole { kInitiator, kResponder };
// Whether a peer's text can stand in its SDP line: no control character (a line break would
// add lines of the sender's choosing), at most kMaxSdpFieldBytes and, where it is one token
// of its line, no space.
bool JingleTextFitsSdp(const std::string& text, bool token);
// An identifier: RFC 4566 token characters only, at most kMaxSdpIdBytes (empty fits).
bool JingleIdFitsSdp(const std::string& text);
// The first text of the description (or of the candidates) that could not stand in its SDP
// line, or none.
std::optional<std::string> DescriptionUnfitForSdp(const zrtc::SessionDescription& description,
                                                  const std::vector<zrtc::JsepIceCandidate>& candidates);
// Whether the description stays within kMaxDescriptionSections and kMaxDescriptionBytes and
// every text of it fits its line; `why` says what it passes.
bool DescriptionWithinBounds(const zrtc::SessionDescriptionInterface& description, std::string* why);

// An msid "stream track": the stream id before the last space, the track after; one word is both.
std::pair<std::string, std::string> SplitJingleMsid(const std::string& msid);
// A received source's cname, or, when it names none (the conference's browser clients name
// only an msid), its msid's stream id: the media stack ties an SSRC to its section by the
// SSRC's cname line, and a stream without one reaches no receiver.
std::string JingleSourceCname(const XMPP::Jingle::Source& source, const std::string& streamId);
// Rid restrictions "name=value;name" as parameters (a part without "=" has an empty value), and back.
std::map<std::string, std::string> ParseRidRestrictions(const std::string& text);
std::string RidRestrictionsText(const std::map<std::string, std::string>& restrictions);
// Whether a payload name is Opus's; encoding names are case-insensitive (RFC 4855).
bool JingleIsOpus(const std::string& name);
// Whether the stream holds every one of the SSRCs.
bool StreamHoldsSsrcs(const zrtc::StreamParams& stream, const std::vector<uint32_t>& ssrcs);

// ---- Jingle to SDP ----

// A remote description of `type` ("offer", "answer", ...) from a session-initiate,
// session-accept or transport-replace. Null, with `error` set and logged, when the type is
// unknown, the element is over the bounds above, or any transport lacks a DTLS fingerprint
// that reads (the layer would refuse to connect without one).
// `writer`: the side that sent it (the initiator for a session-initiate, the responder for a
// session-accept).
ZumiSdpPtr JingleToSessionDescription(const std::string& type, const XMPP::Jingle::Session::Jingle& jingle,
                                      JingleRole writer, std::string* error = nullptr);
// Appends the m-line(s) of one content written by `writer`.
void AddJingleContent(zrtc::SessionDescription& description, const XMPP::Jingle::Content& content,
                      JingleRole writer);
// Group and retransmission members first, in group order, then the stream's other SSRCs.
void OrderStreamSsrcs(zrtc::StreamParams& stream);
// The transport info and candidates of one content (`index`: its place among the element's
// contents). `error`, when given, is set when a transport has no DTLS fingerprint that reads.
void AddJingleTransport(int index, const XMPP::Jingle::Content& content, std::vector<zrtc::TransportInfo>& infos,
                        std::vector<zrtc::JsepIceCandidate>& candidates, std::string* error = nullptr);
// The candidates of a transport-info; empty when the element is over the bounds.
std::vector<zrtc::JsepIceCandidate> JingleTransportCandidates(const XMPP::Jingle::Session::Jingle& jingle);
// The bridge channel's URL in the focus's offer (the last content's), empty when none.
std::string GetBridgeWebSocketUrl(const XMPP::Jingle::Session::Jingle& jingle);
// An RFC 4572 fingerprint: a known hash and its digest as colon-separated hex pairs of the
// hash's length; the digest comes back in upper case. None when it does not read.
std::optional<zrtc::SSLFingerprint> ParseJingleFingerprint(const std::string& hash, const std::string& text);
// Whether the element stays within the bounds above; `why` says which one it passes.
bool JingleWithinBounds(const XMPP::Jingle::PluginList& plugins, std::string* why);

// ---- SDP to Jingle ----

// How a data channel's content goes out: as XEP-0343 has it, with no description and the SCTP
// map in its ICE-UDP transport; or, for the video bridge's focus, whose own offers describe the
// data content as RTP media "application", with that description beside the transport.
enum class JingleDataContent { kStandard, kFocus };

// The contents of a session-initiate or session-accept (creator initiator), then the groups;
// `writer`: this side's role in the session.
XMPP::Jingle::PluginList SessionDescriptionToJingle(const zrtc::SessionDescriptionInterface& description,
                                                    JingleRole writer,
                                                    JingleDataContent data = JingleDataContent::kStandard);
// Sources and SSRC groups of the media section's streams; its rids as rid sources.
void AddJingleSources(XMPP::Jingle::Description& target, const zrtc::MediaContentDescription& media);
// Transport-only contents for a transport-replace or transport-info.
XMPP::Jingle::PluginList SessionDescriptionToJingleTransports(const zrtc::SessionDescriptionInterface& description,
                                                              bool initiator);
XMPP::Jingle::ICEUDP::Candidate CandidateToJingle(const zrtc::IceCandidateInterface& candidate);
std::string ConnectionRoleToSetup(zrtc::ConnectionRole role);
// Names the sources the way the video bridge expects ("<endpoint>-a0", "<endpoint>-v<feed>").
void SetJitsiSourceNames(const std::string& endpointId, const XMPP::Jingle::PluginList& contents);
