/*
 * Turns JSON messages from the conference bridge into calls on the host, and builds the JSON that
 * goes back, chiefly the video constraints for receiving. Incoming text is parsed, looked up by
 * its colibriClass and handed to a member function, which checks types and sizes and resolves
 * nicks to UIDs through the host. Nicks from the speaker and last-N messages that don't resolve
 * yet are parked until p_remapLastNNicks tries them again. Constraint setters change state_ and
 * arm one delayed send, which is dropped when its text equals the last one sent. Participant
 * statistics and the speaker history have a mutex each; the other members are used without a lock.
 * The free functions at the end read mapped sources and build a Jingle source-add from them.
 */
#include "ApplicationLayer/Media/zumiJitsiMeetMessageOperator.h"

#include <gloox/tag.h>
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <sstream>

#include "Platform/Clock.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Text/Utf.h"
#include "Tools/Text/ZumiFormat.h"

namespace {

// The first 512 bytes of a peer's message for a log line, ending at a whole letter (names in
// the message may be in any script; half a letter is no UTF-8 for the log's readers).
std::string LogExcerpt(const std::string& text) {
    // At most 513 bytes are copied, however long the message is; the byte past the limit leaves
    // the cut something beyond 512 to work on.
    std::string excerpt = text.substr(0, 513);
    Utf8CutAtCharacter(excerpt, 512);
    return excerpt;
}

// Bits collected in dirty_, telling which part of the receive constraints changed. A send that
// returns true sets dirty_ back to 0 as a whole; one that returns false leaves the bits standing.
constexpr uint32_t kDirtyOnStageSources = 0x2;
constexpr uint32_t kDirtyDefault = 0x4;
constexpr uint32_t kDirtyConstraints = 0x10;
constexpr uint32_t kDirtyOnStageEndpoints = 0x100;

// A member as text: strings as they are, numbers and booleans in their text form, anything
// else (arrays, objects, null) empty. The JSON library throws on the others.
std::string Text(const Json::Value& v) {
    switch (v.type()) {
        case Json::stringValue:
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue:
        case Json::booleanValue: return v.asString();
        // The handlers treat an empty text as a missing member, so null and nested values need no
        // test of their own there.
        default: return {};
    }
}

// A member as a 32-bit integer: only a JSON number that is integral and in range.
bool Int32(const Json::Value& v, int32_t* out) {
    // isInt also takes an integral real within range; larger numbers and texts are refused.
    if (!v.isInt()) return false;
    *out = v.asInt();
    return true;
}

// A connection figure that a client sends as a real (its available bitrates are means of
// samples) counts by its whole part; one beyond the integer's range counts as none.
std::optional<double> WholeFigure(const Json::Value& v, double below) {
    // Booleans are refused by name, so true can't pass as the figure 1 whatever isNumeric makes of
    // it.
    if (!v.isNumeric() || v.isBool()) return std::nullopt;
    const double d = std::trunc(v.asDouble());
    // Written as a negated range so that NaN, for which both comparisons are false, is refused
    // too. With below = 2147483648 the values -2147483648 to 2147483647 pass: 2147483647.9 has
    // already lost its fraction and counts, 2147483648 doesn't.
    if (!(d > -below - 1 && d < below)) return std::nullopt;
    return d;
}

// The bound is 2 to the power of 31, so the cast fits. A figure that is absent, of another type or
// out of range becomes 0, which the caller can't tell from a reported 0.
int32_t Int32FigureOr0(const Json::Value& v) {
    const auto d = WholeFigure(v, 2147483648.0);
    return d ? static_cast<int32_t>(*d) : 0;
}

// A negative, fractional or textual value gives nullopt instead of a wrapped or rounded number.
std::optional<uint64_t> UInt64(const Json::Value& v) {
    if (v.isUInt64()) return v.asUInt64();
    return std::nullopt;
}

bool IsMember(const Json::Value& root, const char* name) { return root.isObject() && root.isMember(name); }

// Lets nested lookups run through a missing or wrongly typed level and end in null, as in
// Member(Member(payload, "values"), "data"). The null is static because a reference to it is
// returned.
const Json::Value& Member(const Json::Value& root, const char* name) {
    static const Json::Value kNull;
    return root.isObject() ? root[name] : kNull;
}

// Case-blind comparisons of nicks and source names by ASCII only: a locale's mapping would
// make the same texts match on one machine and not on another.
char Upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }
// An empty part is found in every non-empty text, so the callers test their nick for empty before
// they ask.
bool ContainsNoCase(const std::string& text, const std::string& part) {
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [](char a, char b) { return Upper(a) == Upper(b); }) != text.end();
}
bool BeginsNoCase(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) { return Upper(a) == Upper(b); });
}

// The JSON library keeps object members sorted by key, so equal content gives equal text.
// SendReceiverVideoConstraints relies on that when it compares a message with the last one sent.
std::string Write(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, v);
}

// Takes a text only if the whole of it is a decimal number that fits 32 bits: "12a" stops early
// and "4294967296" is out of range, so both are refused, as are signs and spaces. *out may have
// been written even when the result is false.
bool ParseSsrc(const std::string& text, uint32_t* out) {
    if (text.empty()) return false;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

// Loss in percent between two readings of running counters, p the earlier and n the later. If
// received grew by 90 and lost by 10, download is 10 / (90 + 10) = 10 %; if sent grew by 200 and
// remoteLost by 10, upload is 10 / 200 = 5 %. Fractions are cut off, so 1 lost of 300 shows as 0.
ZumiJitsiLoss ComputeJitsiLoss(const ZumiJitsiLossCounters& p, const ZumiJitsiLossCounters& n) {
    ZumiJitsiLoss out;
    uint64_t dr = 0, dl = 0;
    // Counters that went backwards, as after a restart, would wrap in the unsigned subtraction.
    // The differences then stay 0 and so does the loss.
    if (n.received >= p.received && n.lost >= p.lost) {
        dr = n.received - p.received;
        dl = n.lost - p.lost;
    }
    // Packets received don't include the lost ones, so both make up the total. Testing dl keeps
    // the division from 0 / 0 when nothing arrived and nothing was lost.
    if (dl != 0) out.download = static_cast<int32_t>(double(dl) / double(dr + dl) * 100.0);
    uint64_t ds = 0, drl = 0;
    if (n.sent >= p.sent && n.remoteLost >= p.remoteLost) {
        ds = n.sent - p.sent;
        drl = n.remoteLost - p.remoteLost;
    }
    // Packets sent already include those lost on the way, so ds alone is the total. Losses can be
    // reported later than the packets were sent: 30 lost against 10 sent gives 300 %, held to 100.
    // The limit applies to the double, before the cast, because a ratio too large for int32_t
    // would make the cast undefined.
    if (ds != 0) out.upload = static_cast<int32_t>(std::min(100.0, double(drl) / double(ds) * 100.0));
    out.download = std::clamp(out.download, 0, 100);
    out.upload = std::clamp(out.upload, 0, 100);
    return out;
}

ZumiJitsiMeetMessageOperator::ZumiJitsiMeetMessageOperator(Host& host) : host_(host) {
    // Maps each colibriClass to its handler. A null entry means the kind is known and needs no
    // action, so it isn't logged as unknown; a new kind of message needs an entry here to be seen
    // at all.
    handlers_ = {
        {"ServerHello", nullptr},
        {"DominantSpeakerEndpointChangeEvent", &ZumiJitsiMeetMessageOperator::OnDominantSpeaker},
        {"LastNEndpointsChangeEvent", &ZumiJitsiMeetMessageOperator::OnLastN},
        {"ForwardedSources", &ZumiJitsiMeetMessageOperator::OnForwardedSources},
        {"SenderVideoConstraints", &ZumiJitsiMeetMessageOperator::OnSenderVideoConstraints},
        {"SenderSourceConstraints", &ZumiJitsiMeetMessageOperator::OnSenderSourceConstraints},
        {"EndpointConnectivityStatusChangeEvent", &ZumiJitsiMeetMessageOperator::OnConnectivity},
        {"EndpointStats", &ZumiJitsiMeetMessageOperator::OnEndpointStats},
        {"EndpointMessage", &ZumiJitsiMeetMessageOperator::OnEndpointMessage},
        {"AudioSourcesMap", &ZumiJitsiMeetMessageOperator::OnAudioSourcesMap},
        {"VideoSourcesMap", &ZumiJitsiMeetMessageOperator::OnVideoSourcesMap},
    };
}

// ---- Received ----

void ZumiJitsiMeetMessageOperator::p_OnMessage(const std::string& text) {
    Json::Value root;
    {
        std::string errors;
        if (!zplat::ParseJson(text, root, &errors, zplat::kMessageJsonLimits)) {
            zumiLog("ZumiJitsiMeetService::p_OnMessage: Failed to parse bridge channel message " + LogExcerpt(text) +
                        " " + errors,
                    0);
            return;
        }
    }
    // Also refuses a root that isn't an object. The handlers depend on this, since they index root
    // directly and the JSON library throws on indexing an array or a text by name.
    if (!IsMember(root, "colibriClass")) {
        zumiLog("ZumiJitsiMeetService::p_OnMessage: Non-colibri message received on bridge channel: " +
                    LogExcerpt(text),
                2);
        return;
    }
    ++received_;
    // Function statics, so the ten-second interval is shared by every instance while received_
    // belongs to one.
    static uint32_t lastCountLog = 0;
    static bool countLogged = false;
    const uint32_t now = host_.NowMs();
    // The unsigned difference stays right when the millisecond clock wraps: from 4294967000 to
    // 10000 it is 10296, so a line is due. countLogged lets the first message through even if the
    // clock still stands below 10000.
    if (!countLogged || now - lastCountLog > 10000) {
        countLogged = true;
        lastCountLog = now;
        zumiLog((ZumiFormat("ZumiJitsiMeetService::p_OnMessage Recv Count:%1%") % received_).str(), 2);
    }
    // A class that is an array, object or null becomes empty text, finds no entry and ends in the
    // unknown-message log below.
    const std::string kind = Text(root["colibriClass"]);
    auto it = handlers_.find(kind);
    if (it == handlers_.end()) {
        zumiLog("unkonw json message " + LogExcerpt(text), 2);
        return;
    }
    if (!it->second) return;
    // Catches what the handler and the host calls inside it throw, so that a message of odd shape
    // doesn't throw into the caller of p_OnMessage.
    try {
        (this->*(it->second))(root, text);
    } catch (const std::exception& e) {
        // A member of an unexpected type or size: the message is dropped, nothing else.
        zumiLog(std::string("ZumiJitsiMeetService::p_OnMessage: ") + kind + " dropped: " + e.what(), 0);
    }
}

void ZumiJitsiMeetMessageOperator::OnDominantSpeaker(const Json::Value& root, const std::string& text) {
    const std::string nick = Text(root["dominantSpeakerEndpoint"]);
    if (nick.empty() || nick.size() > kMaxName) {
        zumiLog("ZumiJitsiMeetService::p_OnMessage: DominantSpeakerEndpointChangeEvent message received on bridge "
                "channel but didn't parse a nick: " +
                    LogExcerpt(text),
                0);
        return;
    }
    // An unknown nick belongs to someone whose UID the host can't tell yet. It is parked for
    // p_remapLastNNicks, and dominant_ keeps the previous speaker meanwhile. There is room for one
    // nick, so a later unknown speaker replaces an earlier one.
    const UID uid = host_.UidFromNick(nick);
    if (!uid.IsNull())
        p_SetDominantSpeaker(uid);
    else
        pendingDominant_ = nick;
}

void ZumiJitsiMeetMessageOperator::OnLastN(const Json::Value& root, const std::string& text) {
    zumiLog("ZumiJitsiMeetService::p_OnMessage: LastNEndpointsChangeEvent " + LogExcerpt(text), 2);
    const Json::Value& list = root["lastNEndpoints"];
    if (!list.isArray()) {
        zumiLog("ZumiJitsiMeetService::p_OnMessage: LastNEndpointsChangeEvent has non-array lastNEndpoints element: " +
                    LogExcerpt(text),
                0);
        return;
    }
    // An oversized list is refused whole rather than cut, since a cut list would report the
    // endpoints left out as no longer in the last-N.
    if (list.size() > kMaxArray) {
        zumiLog((ZumiFormat("ZumiJitsiMeetService::p_OnMessage: LastNEndpointsChangeEvent of %1% endpoints ignored") %
                 list.size())
                    .str(),
                0);
        return;
    }
    // Each message carries the complete list, so nicks parked from an earlier one are out of date.
    // They are dropped only after the checks above; a refused message leaves both lists as they
    // were.
    pendingLastN_.clear();
    std::vector<UID> uids;
    for (const auto& element : list) {
        const std::string nick = Text(element);
        if (nick.empty() || nick.size() > kMaxName) {
            zumiLog("ZumiJitsiMeetService::p_OnMessage: LastNEndpointsChangeEvent skipping empty nick", 1);
            continue;
        }
        // Known nicks take effect now, unknown ones wait in pendingLastN_ for p_remapLastNNicks. A
        // nick listed twice does no harm: the set and p_UpdateLastNEndpoints drop duplicates.
        const UID uid = host_.UidFromNick(nick);
        if (uid.IsNull())
            pendingLastN_.insert(nick);
        else
            uids.push_back(uid);
    }
    p_UpdateLastNEndpoints(uids);
}

void ZumiJitsiMeetMessageOperator::OnForwardedSources(const Json::Value& root, const std::string& text) {
    zumiLog("ZumiJitsiMeetService::p_OnMessage: ForwardedSources " + LogExcerpt(text), 2);
    const Json::Value& list = root["forwardedSources"];
    if (!list.isArray()) {
        zumiLog("ZumiJitsiMeetService::p_OnMessage: forwardedSources has non-array forwardedSources element: " +
                    LogExcerpt(text),
                0);
        return;
    }
    if (list.size() > kMaxArray) {
        zumiLog((ZumiFormat("ZumiJitsiMeetService::p_OnMessage: ForwardedSources of %1% sources ignored") % list.size())
                    .str(),
                0);
        return;
    }
    // A set, so a source named twice counts once and the host receives the names in a fixed order.
    std::set<std::string> sources;
    for (const auto& element : list) {
        const std::string name = Text(element);
        if (name.empty() || name.size() > kMaxName) {
            zumiLog("ZumiJitsiMeetService::p_OnMessage: ForwardedSources skipping empty source name", 1);
            continue;
        }
        sources.insert(name);
    }
    p_SetForwardedSources(sources);
}

// Derives the last-N from the forwarded sources: whoever has at least one source forwarded is in
// it. Then it stores the names and passes them on to the host.
void ZumiJitsiMeetMessageOperator::p_SetForwardedSources(const std::set<std::string>& sources) {
    auto list = [](const std::set<std::string>& s) {
        std::string out = (ZumiFormat("[%1%] ") % s.size()).str();
        bool first = true;
        for (const auto& n : s) {
            out += (first ? "" : ", ") + n;
            first = false;
        }
        return out;
    };
    // Has to come before forwarded_ is overwritten below, as it prints the old set next to the new
    // one.
    zumiLog("ZumiJitsiMeetService::p_OnMessage: ForwardedSources changed from " + list(forwarded_) + " -> " +
                list(sources),
            2);
    // A set of UIDs, because one user may have several sources forwarded: "ab12-v0" and "ab12-v1"
    // give one owner.
    std::set<UID> owners;
    for (const auto& name : sources) {
        const size_t v = name.rfind("-v");
        // A source name is a nick, "-v" and digits. "ab12-v0" is split at position 4 and gives
        // "ab12"; "ab12-v", "-v0" and "ab12-vx" don't fit the pattern and are looked up whole.
        // rfind is used because the nick may contain "-v" itself.
        if (v == std::string::npos || v == 0 || v + 2 >= name.size() ||
            !std::all_of(name.begin() + v + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            // A sender that named no sources has its video forwarded under its endpoint id.
            const UID uid = host_.UidFromNick(name);
            if (!uid.IsNull()) owners.insert(uid);
            continue;
        }
        const UID uid = host_.UidFromNick(name.substr(0, v));
        if (!uid.IsNull()) owners.insert(uid);
    }
    // This replaces the last-N as a whole, just as a LastNEndpointsChangeEvent does. Owners the
    // host doesn't know are left out of it and aren't parked.
    p_UpdateLastNEndpoints(std::vector<UID>(owners.begin(), owners.end()));
    forwarded_ = sources;
    host_.ForwardedSources(sources);
}

// The form without a source name. Its height is applied to feed 0, while OnSenderSourceConstraints
// names the feed; a message without an integral idealHeight changes nothing.
void ZumiJitsiMeetMessageOperator::OnSenderVideoConstraints(const Json::Value& root, const std::string&) {
    const Json::Value& c = root["videoConstraints"];
    int32_t h = 0;
    if (c.isNull() || !Int32(Member(c, "idealHeight"), &h)) return;
    host_.SenderMaxHeight(0, h);
}

void ZumiJitsiMeetMessageOperator::OnSenderSourceConstraints(const Json::Value& root, const std::string&) {
    const std::string name = Text(root["sourceName"]);
    int32_t h = 0;
    if (name.empty() || name.size() > kMaxName || !Int32(root["maxHeight"], &h)) return;
    const size_t v = name.rfind("-v");
    // At most three digits are let through, so std::stoi below can neither throw nor overflow.
    // "ab12-v1" has 7 - 4 - 2 = 1 digit and gives feed 1. The test against size comes before the
    // subtraction, which is unsigned.
    if (v == std::string::npos || v + 2 >= name.size() || name.size() - v - 2 > 3 ||
        !std::all_of(name.begin() + v + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return;
    const int feed = std::stoi(name.substr(v + 2));
    // The feed number goes on as an unsigned char: 255 is the last that fits, and 256 would turn
    // into feed 0.
    if (feed > 255) return;
    // The height limits what this client sends, so a source name that belongs to someone else is
    // ignored.
    if (host_.UidFromNick(name.substr(0, v)) != host_.LocalUid()) return;
    host_.SenderMaxHeight(static_cast<unsigned char>(feed), h);
}

void ZumiJitsiMeetMessageOperator::OnConnectivity(const Json::Value& root, const std::string& text) {
    const std::string nick = Text(root["endpoint"]);
    if (nick.empty() || nick.size() > kMaxName) {
        zumiLog("ZumiJitsiMeetService::p_OnMessage: EndpointConnectivityStatusChangeEvent message received on bridge "
                "channel but didn't parse a nick: " +
                    LogExcerpt(text),
                1);
        return;
    }
    // Taken as text so that the boolean true and the string "true" both count as active. A missing
    // member, a number or "True" counts as inactive.
    const std::string active = Text(root["active"]);
    zumiLog("ZumiJitsiMeetService::p_OnMessage: EndpointConnectivityStatusChangeEvent nick=" + nick +
                " active=" + active,
            2);
    const UID uid = host_.UidFromNick(nick);
    if (!uid.IsNull()) host_.Connectivity(uid, active == "true");
}

// The figures lie directly in the root here. Clients that send them inside an EndpointMessage of
// type "stats" reach the same UpdateParticipantStats through OnEndpointMessage.
void ZumiJitsiMeetMessageOperator::OnEndpointStats(const Json::Value& root, const std::string&) {
    const std::string nick = Text(root["from"]);
    if (nick.empty() || nick.size() > kMaxName) return;
    const UID uid = host_.UidFromNick(nick);
    if (!uid.IsNull()) UpdateParticipantStats(uid, root);
}

void ZumiJitsiMeetMessageOperator::OnEndpointMessage(const Json::Value& root, const std::string&) {
    const std::string nick = Text(root["from"]);
    if (nick.empty() || nick.size() > kMaxName) return;
    const UID uid = host_.UidFromNick(nick);
    if (uid.IsNull()) return;
    // Reported before the payload is looked at, so a message without one, or with one of an
    // unknown type, still shows that the endpoint is alive.
    host_.EndpointActivity(uid);
    if (!root.isMember("msgPayload")) return;
    const Json::Value& payload = root["msgPayload"];
    const std::string type = Text(Member(payload, "type"));
    // A ping is answered to its sender under the same id; without an id that fits 32 bits there is
    // no answer. Responses have an empty branch of their own so that they don't fall through to
    // OnProtobuf.
    if (type == "e2e-ping-request") {
        int32_t id = 0;
        if (Int32(Member(payload, "id"), &id)) SendPingResponse(id, nick);
    } else if (type == "e2e-ping-response") {
    } else if (type == "stats") {
        const Json::Value& values = Member(payload, "values");
        if (!values.isNull()) UpdateParticipantStats(uid, values);
    } else {
        OnProtobuf(uid, root);
    }
}

// Receives each payload type that OnEndpointMessage doesn't handle itself, so it has to test the
// type again; anything but "zumi_protobuf" is dropped without a log line.
void ZumiJitsiMeetMessageOperator::OnProtobuf(const UID& from, const Json::Value& root) {
    const Json::Value& payload = root["msgPayload"];
    if (Text(Member(payload, "type")) != "zumi_protobuf") return;
    const std::string data = Text(Member(Member(payload, "values"), "data"));
    // Decoding stops at the padding or at the first character outside the alphabet.
    size_t end = 0;
    // The cast matters: std::isalnum is undefined for negative values, which a byte above 127
    // becomes where char is signed.
    while (end < data.size() && (std::isalnum(static_cast<unsigned char>(data[end])) || data[end] == '+' ||
                                 data[end] == '/'))
        ++end;
    const std::vector<uint8_t> bytes = Base64Decode(data.substr(0, end));
    // Data that decodes to nothing isn't passed on, so the host doesn't get an empty message from
    // here.
    if (!bytes.empty()) host_.Protobuf(from, std::string(bytes.begin(), bytes.end()));
}

void ZumiJitsiMeetMessageOperator::OnAudioSourcesMap(const Json::Value& root, const std::string& text) {
    OnSourceMap(root, text, true);
}
void ZumiJitsiMeetMessageOperator::OnVideoSourcesMap(const Json::Value& root, const std::string& text) {
    OnSourceMap(root, text, false);
}

// Shared by both maps. Only the shape and length of the list are checked here; its elements go to
// the host as raw JSON, and their members may still be missing or of the wrong type.
void ZumiJitsiMeetMessageOperator::OnSourceMap(const Json::Value& root, const std::string& text, bool audio) {
    const Json::Value& list = root["mappedSources"];
    const char* name = audio ? "AudioSourcesMap" : "VideoSourcesMap";
    if (!list.isArray()) {
        zumiLog(std::string("ZumiJitsiMeetService::p_OnMessage: ") + name +
                    ", mappedSources has non-array mappedSources element: " + LogExcerpt(text),
                0);
        return;
    }
    if (list.size() > kMaxArray) {
        zumiLog((ZumiFormat("ZumiJitsiMeetService::p_OnMessage: %1% of %2% sources ignored") % name % list.size()).str(),
                0);
        return;
    }
    host_.SourceMap(list, audio);
}

// ---- Sent ----

bool ZumiJitsiMeetMessageOperator::Send(const Json::Value& message) { return host_.SendToBridge(Write(message)); }

void ZumiJitsiMeetMessageOperator::SendPingRequest() {
    Json::Value m;
    m["colibriClass"] = "EndpointMessage";
    // An empty "to" addresses everyone in the conference; SendProtobufMessage does the same for an
    // empty list of recipients.
    m["to"] = "";
    m["msgPayload"]["type"] = "e2e-ping-request";
    m["msgPayload"]["id"] = pingId_;
    // Goes back to 0 after the largest value because overflow of a signed integer is undefined.
    // The id is used up whether or not the message could be sent.
    pingId_ = pingId_ == std::numeric_limits<int32_t>::max() ? 0 : pingId_ + 1;
    Send(m);
}

void ZumiJitsiMeetMessageOperator::SendPingResponse(int32_t id, const std::string& endpoint) {
    Json::Value m;
    m["colibriClass"] = "EndpointMessage";
    m["to"] = endpoint;
    m["msgPayload"]["type"] = "e2e-ping-response";
    m["msgPayload"]["id"] = id;
    Send(m);
}

// Puts data into the message as it stands. OnProtobuf on the other side decodes Base64 and accepts
// the type "zumi_protobuf" only, so the caller has to pass encoded text and that type to be
// understood there.
void ZumiJitsiMeetMessageOperator::SendProtobufMessage(const std::string& data, const std::vector<UID>& recipients,
                                                       const std::string& type) {
    Json::Value payload;
    payload["type"] = type;
    payload["values"]["data"] = data;
    Json::Value m;
    m["colibriClass"] = "EndpointMessage";
    m["msgPayload"] = payload;
    // An empty list means everyone. That differs from a list in which no UID has a nick, for which
    // nothing is sent, so a caller that filters its recipients must not pass on a list that ended
    // up empty.
    if (recipients.empty()) {
        m["to"] = "";
        Send(m);
        return;
    }
    // Each recipient gets a message of its own; m is reused and only "to" changes between sends.
    for (const UID& uid : recipients) {
        const std::string endpoint = host_.NickOf(uid);
        if (endpoint.empty()) continue;
        m["to"] = endpoint;
        Send(m);
    }
}

// Takes the statistics by value, so the class name added here doesn't show up in the caller's
// object.
void ZumiJitsiMeetMessageOperator::p_BroadcastStats(Json::Value stats) {
    stats["colibriClass"] = "EndpointStats";
    Send(stats);
}

// A type outside the four known ones is logged and not sent, so the bridge isn't given a made-up
// videoType.
void ZumiJitsiMeetMessageOperator::SendSourceVideoTypeMessage(const std::string& sourceName, int type) {
    const char* text = nullptr;
    switch (type) {
        case kCamera: text = "camera"; break;
        case kDesktop: text = "desktop"; break;
        case kDesktopHighFps: text = "desktop_high_fps"; break;
        case kNone: text = "none"; break;
        default:
            zumiLog((ZumiFormat("ZumiJitsiMeetMessageOperator::SendSourceVideoTypeMessage %1% Unknown Type: %2%") %
                     sourceName % type)
                        .str(),
                    0);
            return;
    }
    Json::Value m;
    m["colibriClass"] = "SourceVideoTypeMessage";
    m["sourceName"] = sourceName;
    m["videoType"] = text;
    // Written once, so that the log shows exactly the text that is sent.
    const std::string out = Write(m);
    zumiLog("ZumiJitsiMeetMessageOperator::SendSourceVideoTypeMessage " + out, 2);
    host_.SendToBridge(out);
}

// Returns true only if a new text went out. An unchanged state and a failed send both give false,
// and in both cases lastConstraints_ stays as it was.
bool ZumiJitsiMeetMessageOperator::SendReceiverVideoConstraints(const ReceiverVideoConstraints& state) {
    // Senders that named no sources have none by the names the windows know them by (nick,
    // "-v", feed): they are asked for by their endpoints alone, in the form that keys the
    // constraints by endpoint id. The nick of such a sender's name, else empty.
    const auto unnamedSender = [&](const std::string& name) -> std::string {
        // For "ab12-v1" this gives "ab12" if the host knows that nick and its sender doesn't name
        // its sources. An empty result covers the rest, a name of another form or an unknown user
        // included, and keeps the source in the form by source name.
        const size_t v = name.rfind("-v");
        if (v == std::string::npos || v == 0) return {};
        const std::string nick = name.substr(0, v);
        const UID uid = host_.UidFromNick(nick);
        return uid.IsNull() || host_.NamesItsSources(uid) ? std::string() : nick;
    };
    Json::Value m;
    m["colibriClass"] = "ReceiverVideoConstraints";
    // The arrays and the object below are created explicitly so that an empty one is written as
    // such and not left out or written as null.
    m["onStageSources"] = Json::Value(Json::arrayValue);
    for (const auto& s : state.onStageSources)
        if (unnamedSender(s).empty()) m["onStageSources"].append(s);
    m["selectedSources"] = Json::Value(Json::arrayValue);
    for (const auto& s : state.selectedSources)
        if (unnamedSender(s).empty()) m["selectedSources"].append(s);
    m["constraints"] = Json::Value(Json::objectValue);
    std::set<std::string> unnamed;
    for (const auto& [name, c] : state.constraints) {
        const std::string nick = unnamedSender(name);
        if (nick.empty()) {
            m["constraints"][name]["maxHeight"] = c.maxHeight;
            continue;
        }
        unnamed.insert(nick);
        // Several feeds of one such sender share a single key here. With "ab12-v0" at 180 and
        // "ab12-v1" at 720 both passes write the endpoint's maximum of 720; writing each feed's
        // own height would let the last one win.
        const auto endpoint = state.endpointConstraints.find(nick);
        m["constraints"][nick]["maxHeight"] = endpoint != state.endpointConstraints.end() ? endpoint->second.maxHeight : c.maxHeight;
    }
    // A single constrained source with nothing on stage is put on stage in this message. state_
    // isn't changed, so the addition vanishes as soon as a second source or a real on-stage choice
    // arrives.
    const bool onlyOne = state.constraints.size() == 1 && state.onStageSources.empty();
    if (onlyOne && unnamed.empty()) m["onStageSources"].append(state.constraints.begin()->first);
    // The endpoint fields are added only if a constrained sender needs them; otherwise the message
    // stays purely in the form by source name.
    if (!unnamed.empty()) {
        std::set<std::string> onStage;
        for (const auto& nick : state.onStageEndpoints)
            if (unnamed.count(nick)) onStage.insert(nick);
        // Adds senders that are on stage by a source name but have no constraint; the loop above
        // takes only nicks found in unnamed.
        for (const auto& s : state.onStageSources)
            if (const std::string nick = unnamedSender(s); !nick.empty()) onStage.insert(nick);
        // With one constraint and a non-empty unnamed, that constraint belongs to the one nick in
        // the set. This is the endpoint counterpart of the lone source put on stage above.
        if (onlyOne) onStage.insert(*unnamed.begin());
        m["onStageEndpoints"] = Json::Value(Json::arrayValue);
        for (const auto& nick : onStage) m["onStageEndpoints"].append(nick);
        m["selectedEndpoints"] = Json::Value(Json::arrayValue);
        for (const auto& nick : unnamed)
            if (std::any_of(state.selectedSources.begin(), state.selectedSources.end(),
                            [&](const std::string& s) { return unnamedSender(s) == nick; }))
                m["selectedEndpoints"].append(nick);
    }
    m["defaultConstraints"]["maxHeight"] = state.defaultConstraints.maxHeight;
    m["lastN"] = state.lastN;
    const std::string text = Write(m);
    // Timers and setters may ask for a send though the content came back to what it was, for
    // instance after 180, 720 and 180 again within the delay. Such a message is saved here.
    if (text == lastConstraints_) return false;
    if (!host_.SendToBridge(text)) return false;
    zumiLog("ZumiJitsiMeetMessageOperator::SendReceiverVideoConstraints " + text, 2);
    // Remembered only after the channel took the text, so a failed send doesn't make the next
    // attempt look like a repeat.
    lastConstraints_ = text;
    return true;
}

void ZumiJitsiMeetMessageOperator::OnChannelConnected() {
    // The new channel hasn't received any constraints. Without clearing this, an unchanged state
    // would be taken for a repeat and not be sent. The send is made at once, without the
    // one-second delay.
    lastConstraints_.clear();
    if (SendReceiverVideoConstraints(state_)) dirty_ = 0;
}

// ---- Last-N and the dominant speaker ----

void ZumiJitsiMeetMessageOperator::p_UpdateLastNEndpoints(const std::vector<UID>& uids) {
    // lastN_ has to be sorted and free of duplicates: IsInLastN, p_remapLastNNicks and the
    // searches below use binary search on it.
    std::vector<UID> next = uids;
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    // Only differences reach the windows. Going from {A, B} to {B, C} reports C as in and A as
    // out, and leaves B alone.
    for (const UID& uid : next)
        if (!std::binary_search(lastN_.begin(), lastN_.end(), uid)) p_SetWindowJitsiStatus(uid, uid == dominant_, true);
    for (const UID& uid : lastN_)
        if (!std::binary_search(next.begin(), next.end(), uid)) p_SetWindowJitsiStatus(uid, uid == dominant_, false);
    // Assigned last because both loops compare with the old list; IsInLastN gives the old answer
    // while the windows are being told.
    lastN_ = std::move(next);
}

bool ZumiJitsiMeetMessageOperator::IsInLastN(const UID& uid) const {
    return std::binary_search(lastN_.begin(), lastN_.end(), uid);
}

void ZumiJitsiMeetMessageOperator::p_SetDominantSpeaker(const UID& uid) {
    {
        // The lock covers the history alone and is released before the host is called below, so a
        // callback may read SpeakerHistory without a deadlock.
        std::lock_guard g(historyLock_);
        // The earlier entry goes first, so each speaker appears once and the newest stands at the
        // end. This happens even if the speaker hasn't changed, which refreshes the time.
        history_.erase(std::remove_if(history_.begin(), history_.end(), [&](const auto& e) { return e.first == uid; }),
                       history_.end());
        history_.emplace_back(uid, host_.NowSeconds());
        // The ten newest are kept: the ranking that reads them needs no more.
        if (history_.size() > kSpeakerHistory) history_.erase(history_.begin(), history_.end() - kSpeakerHistory);
    }
    // The previous speaker's window loses its mark before the new one gets it, so two windows
    // aren't marked as dominant at once.
    if (!dominant_.IsNull()) {
        if (dominant_ == uid) return;
        p_SetWindowJitsiStatus(dominant_, false, IsInLastN(dominant_));
    }
    pendingDominant_.clear();
    dominant_ = uid;
    p_SetWindowJitsiStatus(uid, true, IsInLastN(uid));
}

// Returns a copy made under the lock, which the caller can read without holding it.
std::vector<std::pair<UID, int64_t>> ZumiJitsiMeetMessageOperator::SpeakerHistory() const {
    std::lock_guard g(historyLock_);
    return history_;
}

// Tries the parked nicks again. It has an effect once the host can resolve nicks that it couldn't
// when their message came; those still unknown stay parked.
void ZumiJitsiMeetMessageOperator::p_remapLastNNicks() {
    if (!pendingDominant_.empty()) {
        const UID uid = host_.UidFromNick(pendingDominant_);
        // Done before the last-N loop, which compares each UID with dominant_ and would otherwise
        // report the new speaker as not dominant.
        if (!uid.IsNull()) p_SetDominantSpeaker(uid);
    }
    for (auto it = pendingLastN_.begin(); it != pendingLastN_.end();) {
        const UID uid = host_.UidFromNick(*it);
        if (uid.IsNull()) {
            ++it;
            continue;
        }
        // Inserting at the lower bound keeps lastN_ sorted, and the comparison keeps out a UID
        // that is already there.
        auto at = std::lower_bound(lastN_.begin(), lastN_.end(), uid);
        if (at == lastN_.end() || *at != uid) lastN_.insert(at, uid);
        it = pendingLastN_.erase(it);
        p_SetWindowJitsiStatus(uid, uid == dominant_, true);
    }
}

void ZumiJitsiMeetMessageOperator::p_SetWindowJitsiStatus(const UID& uid, bool dominant, bool inLastN) {
    // The last-N says something only about users whose video comes through the bridge. For the
    // others the window is told "in last-N", so it doesn't show them as cut off by the bridge.
    const bool connected = host_.IsConnectedToBridge(uid);
    zumiLog((ZumiFormat("[Jitsi Meet] window status of %1%: connected %2% dominant %3% last-n %4%") % uid.ToString() %
             connected % dominant % (connected ? inLastN : true))
                .str(),
            2);
    host_.WindowStatus(uid, connected, dominant, connected ? inLastN : true);
}

// ---- Statistics ----

void ZumiJitsiMeetMessageOperator::UpdateParticipantStats(const UID& uid, const Json::Value& v) {
    if (!v.isObject()) return;
    // Filled from scratch and stored as a whole at the end. A figure missing from this report goes
    // back to its default and doesn't keep the value of the report before.
    ZumiJitsiEndpointStats r;
    r.rtt = Int32FigureOr0(v["jvbRTT"]);
    // May be null or of another type. Member copes with that, so a report without packetLoss or
    // bitrate gives zeros and isn't refused.
    const Json::Value& loss = v["packetLoss"];
    r.uploadLoss = Int32FigureOr0(Member(loss, "upload"));
    r.downloadLoss = Int32FigureOr0(Member(loss, "download"));
    const Json::Value& bitrate = v["bitrate"];
    r.uploadBitrate = Int32FigureOr0(Member(bitrate, "upload"));
    r.downloadBitrate = Int32FigureOr0(Member(bitrate, "download"));
    // The region goes on into the performance report (its JSON and its text): whole letters only.
    r.serverRegion = Text(v["serverRegion"]);
    Utf8CutAtCharacter(r.serverRegion, kMaxName);
    const Json::Value& cpu = v["cpuLoad"];
    // A load of -1 is treated like a missing one and leaves the default in place.
    if (cpu.isNumeric() && cpu.asDouble() != -1) r.cpuLoad = cpu.asDouble();
    r.timestamp = UInt64(v["timestamp"]).value_or(0);
    // Reports without a usable timestamp get the local time in seconds, so 0 doesn't remain as a
    // time.
    if (r.timestamp == 0) r.timestamp = static_cast<uint64_t>(host_.NowSeconds());
    for (auto [name, slot] : {std::pair{"availableIncoming", &r.availableIncoming},
                              std::pair{"availableOutgoing", &r.availableOutgoing}}) {
        // The bound is 2 to the power of 32, as these fields are unsigned: up to 4294967295 is
        // kept, and 2500000.7 becomes 2500000. Negative values get past WholeFigure but fail the
        // test for at least 1, so the cast has a value that fits and the field stays unset.
        const auto a = WholeFigure(Member(bitrate, name), 4294967296.0);
        if (a && *a >= 1) *slot = static_cast<uint32_t>(*a);
    }
    // The flag is accepted as a boolean or as an integer other than 0; texts such as "true" don't
    // set it.
    const Json::Value& proxy = v["useProxy"];
    if ((proxy.isBool() && proxy.asBool()) || (proxy.isInt() && proxy.asInt() != 0)) r.useProxy = true;
    r.networkCondition = Int32FigureOr0(v["networkCondition"]);
    // Time of arrival on the local steady clock, so the age of a report can be judged without
    // trusting the sender's clock.
    r.received = zplat::SteadyNow();
    std::lock_guard<std::mutex> g(statsLock_);
    stats_[uid] = r;
}

// Stores the local figures in the same map as those of the others, so GetParticipantStats answers
// for both alike. The values are taken as they are, without the range checks made for received
// reports.
void ZumiJitsiMeetMessageOperator::SetLocalStats(const UID& uid, const ZumiJitsiEndpointStats& stats) {
    std::lock_guard<std::mutex> g(statsLock_);
    stats_[uid] = stats;
}

void ZumiJitsiMeetMessageOperator::ClearParticipantStats() {
    std::lock_guard<std::mutex> g(statsLock_);
    stats_.clear();
}

// Returns a copy, since another report may replace the entry as soon as the lock is released.
// nullopt means there has been no report since the last clearing.
std::optional<ZumiJitsiEndpointStats> ZumiJitsiMeetMessageOperator::GetParticipantStats(const UID& uid) const {
    std::lock_guard<std::mutex> g(statsLock_);
    auto it = stats_.find(uid);
    if (it == stats_.end()) return std::nullopt;
    return it->second;
}

// Each call ends one measuring interval and starts the next. Two independent callers would cut
// each other's intervals short, so one place should call this and share the result.
ZumiJitsiLoss ZumiJitsiMeetMessageOperator::TakeLoss(const ZumiJitsiLossCounters& now) {
    const ZumiJitsiLoss loss = ComputeJitsiLoss(previousCounters_, now);
    previousCounters_ = now;
    return loss;
}

// ---- Receive constraints ----

void ZumiJitsiMeetMessageOperator::VideoConstraintsSet(const VideoConstraints& c) {
    // The height for sources without a constraint of their own. It is part of state_ but isn't
    // cleared by ResetConference.
    state_.defaultConstraints = c;
    dirty_ |= kDirtyDefault;
    p_DebounceSendReceiverVideoConstraints();
}

void ZumiJitsiMeetMessageOperator::VideoConstraintsSet(const U_Feed_ID_type& feed, const VideoConstraints& c) {
    if (feed.uid == host_.LocalUid()) return;
    // Kept by feed even if the host has no source name for it yet, so that
    // p_ReapplyVideoConstraintsForUser can apply it once there is a nick.
    feedConstraints_[feed] = c;
    p_ApplyFeedVideoConstraint(feed, c);
}

void ZumiJitsiMeetMessageOperator::p_ApplyFeedVideoConstraint(const U_Feed_ID_type& feed, const VideoConstraints& c) {
    const std::string name = host_.SourceNameOf(feed);
    if (name.empty()) return;
    uint32_t since = 0;
    if (c.maxHeight > 0) {
        auto it = state_.constraints.find(name);
        // since tells when the height last rose above 0. With 180 set at 5000 ms and 720 at 9000
        // ms it stays 5000; a height of 0 resets it, and the next positive height starts a new
        // time.
        since = it != state_.constraints.end() && it->second.maxHeight > 0 ? it->second.since : host_.NowMs();
    }
    // Stored before the endpoint's maximum is computed, because p_UpdateEndpointMaxHeight reads it
    // from state_.constraints.
    state_.constraints[name] = {c.maxHeight, since};
    const std::string nick = host_.NickOf(feed.uid);
    if (!nick.empty()) p_UpdateEndpointMaxHeight(nick);
    dirty_ |= kDirtyConstraints;
    p_DebounceSendReceiverVideoConstraints();
    host_.RefreshWindowText(feed.uid);
}

// Sets the endpoint's height to the greatest among its sources: "ab12-v0" at 180 and "ab12-v1" at
// 720 give 720 for "ab12". The added hyphen keeps "ab1" from matching "ab12-v0". If no source
// matches, the result is -1.
void ZumiJitsiMeetMessageOperator::p_UpdateEndpointMaxHeight(const std::string& nick) {
    int32_t max = -1;
    for (const auto& [name, c] : state_.constraints)
        if (ContainsNoCase(name, nick + "-")) max = std::max(max, c.maxHeight);
    state_.endpointConstraints[nick] = {max, 0};
}

void ZumiJitsiMeetMessageOperator::VideoConstraintsRemove(const U_Feed_ID_type& feed) {
    // Forgotten before the name is asked for, so a feed without a source name isn't brought back
    // by a later reapply.
    feedConstraints_.erase(feed);
    const std::string name = host_.SourceNameOf(feed);
    if (name.empty()) return;
    state_.constraints.erase(name);
    const std::string nick = host_.NickOf(feed.uid);
    if (!nick.empty()) {
        // While another source of the nick remains, the maximum is computed anew; otherwise the
        // entry goes, since a recomputation would leave a -1 behind.
        const bool more = std::any_of(state_.constraints.begin(), state_.constraints.end(),
                                      [&](const auto& e) { return ContainsNoCase(e.first, nick + "-"); });
        if (more)
            p_UpdateEndpointMaxHeight(nick);
        else
            state_.endpointConstraints.erase(nick);
    }
    dirty_ |= kDirtyConstraints;
    p_DebounceSendReceiverVideoConstraints();
}

void ZumiJitsiMeetMessageOperator::VideoConstraintsAddOnstageSources(const std::set<U_Feed_ID_type>& feeds) {
    // The call adds to the stage and doesn't replace it. The feeds are remembered as such so that
    // p_ReapplyVideoConstraintsForUser can find their names again.
    onStageFeeds_.insert(feeds.begin(), feeds.end());
    p_AddOnstageSources(feeds);
}

void ZumiJitsiMeetMessageOperator::p_AddOnstageSources(const std::set<U_Feed_ID_type>& feeds) {
    // Copies for comparison: feeds that are already on stage or have no name yet leave the set
    // unchanged and cause no send.
    const auto sources = state_.onStageSources;
    const auto endpoints = state_.onStageEndpoints;
    const UID self = host_.LocalUid();
    for (const auto& feed : feeds) {
        // The client doesn't receive its own video from the bridge, so its own feeds stay out of
        // the request.
        if (feed.uid == self) continue;
        const std::string name = host_.SourceNameOf(feed);
        if (!name.empty()) state_.onStageSources.insert(name);
        const std::string nick = host_.NickOf(feed.uid);
        if (!nick.empty()) state_.onStageEndpoints.insert(nick);
    }
    if (state_.onStageSources == sources) return;
    dirty_ |= kDirtyOnStageSources;
    if (state_.onStageEndpoints != endpoints) dirty_ |= kDirtyOnStageEndpoints;
    p_DebounceSendReceiverVideoConstraints();
}

void ZumiJitsiMeetMessageOperator::VideoConstraintsRemoveOnstageSources(const std::set<U_Feed_ID_type>& feeds) {
    for (const auto& feed : feeds) onStageFeeds_.erase(feed);
    const auto sources = state_.onStageSources;
    const auto endpoints = state_.onStageEndpoints;
    for (const auto& feed : feeds) {
        const std::string name = host_.SourceNameOf(feed);
        if (!name.empty()) state_.onStageSources.erase(name);
        const std::string nick = host_.NickOf(feed.uid);
        if (nick.empty()) continue;
        // A nick stays on stage while another of its sources does, say the desktop after the
        // camera was removed. The source itself has to be erased above first, or it would count as
        // its own reason to stay.
        const bool still = std::any_of(state_.onStageSources.begin(), state_.onStageSources.end(),
                                       [&](const std::string& s) { return ContainsNoCase(s, nick); });
        if (!still) state_.onStageEndpoints.erase(nick);
    }
    if (state_.onStageSources == sources) return;
    dirty_ |= kDirtyOnStageSources;
    if (state_.onStageEndpoints != endpoints) dirty_ |= kDirtyOnStageEndpoints;
    p_DebounceSendReceiverVideoConstraints();
}

// Rebuilds what state_ holds for one user from the constraints and stage feeds remembered by feed.
// Names depend on the nick, so entries made under an earlier state of it are erased and entered
// again under the name the host gives now.
void ZumiJitsiMeetMessageOperator::p_ReapplyVideoConstraintsForUser(const UID& uid) {
    const std::string nick = host_.NickOf(uid);
    if (nick.empty()) return;
    for (auto it = state_.constraints.begin(); it != state_.constraints.end();)
        it = BeginsNoCase(it->first, nick) ? state_.constraints.erase(it) : std::next(it);
    // The call changes state_.constraints and leaves feedConstraints_ alone, so the loop's
    // iterators stay valid. An entry erased above gets a new since if its height is positive.
    for (const auto& [feed, c] : feedConstraints_)
        if (feed.uid == uid) p_ApplyFeedVideoConstraint(feed, c);
    for (auto it = state_.onStageSources.begin(); it != state_.onStageSources.end();)
        it = BeginsNoCase(*it, nick) ? state_.onStageSources.erase(it) : std::next(it);
    for (const auto& feed : onStageFeeds_)
        if (feed.uid == uid) p_AddOnstageSources({feed});
}

// The caller passes the source names. feedConstraints_ and onStageFeeds_ aren't touched, so
// p_ReapplyVideoConstraintsForUser can restore the user's constraints later.
void ZumiJitsiMeetMessageOperator::p_RemoveUserVideoConstraints(const UID& uid,
                                                                const std::vector<std::string>& sourceNames) {
    bool erased = false;
    for (const auto& name : sourceNames) {
        if (state_.constraints.erase(name)) {
            dirty_ |= kDirtyConstraints;
            erased = true;
        }
        if (state_.onStageSources.erase(name)) {
            dirty_ |= kDirtyOnStageSources;
            erased = true;
        }
    }
    const std::string nick = host_.NickOf(uid);
    if (!nick.empty()) {
        if (state_.endpointConstraints.erase(nick)) {
            dirty_ |= kDirtyConstraints;
            erased = true;
        }
        if (state_.onStageEndpoints.erase(nick)) {
            dirty_ |= kDirtyOnStageEndpoints;
            erased = true;
        }
    }
    if (erased) p_DebounceSendReceiverVideoConstraints();
}

void ZumiJitsiMeetMessageOperator::p_DebounceSendReceiverVideoConstraints() {
    // The first change starts the one-second delay, and changes made during it go out with the
    // same message. The delay isn't extended by them, so steady changes can't put off a send for
    // ever.
    if (sendPending_) return;
    sendPending_ = true;
    // The callback reads state_ when it runs, not when it was armed. It holds a plain this, so the
    // host must not run it after this object is gone.
    host_.After(std::chrono::seconds(1), [this] {
        // Cleared before the send, so that a change made from then on arms a new delay even if
        // this send fails.
        sendPending_ = false;
        if (SendReceiverVideoConstraints(state_)) dirty_ = 0;
    });
}

// Clears what is tied to the names and counters of one conference. The constraints and stage feeds
// kept by feed remain, as do the default height and lastN.
void ZumiJitsiMeetMessageOperator::ResetConference() {
    state_.onStageEndpoints.clear();
    state_.onStageSources.clear();
    state_.selectedSources.clear();
    state_.constraints.clear();
    state_.endpointConstraints.clear();
    dirty_ = 0;
    ClearParticipantStats();
    // The counters of a new conference start from 0, so the next TakeLoss has to compare with
    // zeros and not with the old totals.
    previousCounters_ = {};
    forwarded_.clear();
}

// ---- Source maps ----

ZumiBridgeMappedSource ReadBridgeMappedSource(const Json::Value& element) {
    // Reads one member as text. Identifiers may come as strings or as whole numbers, and both end
    // up alike; a missing member or an element that isn't an object gives empty text.
    auto field = [&element](const char* name) {
        const Json::Value& v = element.isObject() ? element[name] : Json::Value::nullSingleton();
        std::string text = v.isString() || v.isIntegral() ? v.asString() : std::string();
        // Cut inside a letter, a name would go on into the made-up source-add as broken UTF-8.
        Utf8CutAtCharacter(text, ZumiJitsiMeetMessageOperator::kMaxName);
        return text;
    };
    // The values go into the struct by position, so this order has to follow the order of its
    // members.
    return {field("source"), field("owner"), field("ssrc"), field("rtx")};
}

// Builds the stanza that would announce these sources, from the bridge's map. One number that
// can't be parsed makes the whole result null, so the caller gets every source or none. counter
// belongs to the caller and has to live on between calls, or ids would repeat; it may have
// advanced even when null is returned.
std::unique_ptr<gloox::Tag> FabricateJitsiSourceAdd(const std::vector<ZumiBridgeMappedSource>& sources, bool audio,
                                                    int32_t& counter) {
    const std::string media = audio ? "audio" : "video";
    auto jingle = std::make_unique<gloox::Tag>("jingle");
    jingle->setXmlns("urn:xmpp:jingle:1");
    jingle->addAttribute("action", "source-add");
    jingle->addAttribute("initiator", "focus");
    jingle->addAttribute("sid", "fabricated_sid");
    // A gloox tag created with a parent is owned by it and deleted with it. The bare new is
    // therefore no leak, and the early returns below free the whole tree through jingle.
    auto* content = new gloox::Tag(jingle.get(), "content");
    content->addAttribute("name", media);
    content->addAttribute("creator", "initiator");
    auto* description = new gloox::Tag(content, "description");
    description->setXmlns("urn:xmpp:jingle:apps:rtp:1");
    description->addAttribute("media", media);
    auto addSource = [&](uint32_t ssrc, const ZumiBridgeMappedSource& s, const std::string& msid) {
        auto* source = new gloox::Tag(description, "source");
        source->setXmlns("urn:xmpp:jingle:apps:rtp:ssma:0");
        source->addAttribute("ssrc", std::to_string(ssrc));
        source->addAttribute("name", s.source);
        auto* parameter = new gloox::Tag(source, "parameter");
        parameter->addAttribute("name", "msid");
        parameter->addAttribute("value", msid);
        auto* info = new gloox::Tag(source, "ssrc-info");
        info->setXmlns("http://jitsi.org/jitmeet");
        info->addAttribute("owner", s.owner);
    };
    for (const auto& s : sources) {
        uint32_t ssrc = 0, rtx = 0;
        if (!ParseSsrc(s.ssrc, &ssrc)) return nullptr;
        // Retransmission exists for video here; an rtx number in an audio entry is ignored and
        // isn't even parsed.
        const bool withRtx = !audio && !s.rtx.empty();
        if (withRtx && !ParseSsrc(s.rtx, &rtx)) return nullptr;
        // Raised once for each source, and started again at 1 after the largest value because
        // signed overflow is undefined.
        counter = counter == std::numeric_limits<int32_t>::max() ? 1 : counter + 1;
        const std::string id = "remote-" + media + "-" + std::to_string(counter);
        // An msid holds a stream id and a track id with a space between them, here the same text
        // twice. If counter becomes 7 for video, that is "remote-video-7 remote-video-7".
        const std::string msid = id + " " + id;
        if (withRtx) {
            // The retransmission stream gets the same name, owner and msid as the main one, which
            // marks both as parts of a single track.
            addSource(rtx, s, msid);
            auto* group = new gloox::Tag(description, "ssrc-group");
            group->setXmlns("urn:xmpp:jingle:apps:rtp:ssma:0");
            group->addAttribute("semantics", "FID");
            // In an FID group the order has a meaning: the main stream comes first, its
            // retransmission second. Both tags belong to group, as above.
            new gloox::Tag(group, "source", "ssrc", std::to_string(ssrc));
            new gloox::Tag(group, "source", "ssrc", std::to_string(rtx));
        }
        addSource(ssrc, s, msid);
    }
    return jingle;
}
