/*
 * Describes calls to a statistics server as JSON texts: peer connection events, device choices and
 * changes in the WebRTC statistics. One static state under one recursive lock serves all threads,
 * while connecting, sending and closing are done on a sequential queue that keeps the texts in
 * order. Start opens a numbered stream, and texts wait until its socket connects; then the
 * identity goes first, the waiting texts follow and later ones queue behind them. Stop changes the
 * number, so that late tasks and socket events of the old stream find themselves outdated. A peer
 * connection must be announced through CreatePeerConnection before its events are passed on.
 */
#include "Network/WebRTC/ZumiRTCStatsService.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <chrono>
#include <thread>

#include "Platform/Clock.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/zumiVersion.h"
#include "Tools/Windows/zumiSystemInfo.h"
#include "Tools/dispatch/dispatch.h"

namespace {

// The comparison is strictly greater, so up to 301 texts can wait.
constexpr size_t kPendingLimit = 300;       // more than this waiting: the newest text is dropped
// Lower than the limit above: without a connection statistics stop once 201 texts wait, which
// leaves a hundred places for events.
constexpr size_t kStatsPendingLimit = 200;  // more than this waiting: statistics are not even built
constexpr auto kKeepAlive = std::chrono::seconds(30);
constexpr auto kFlushGap = std::chrono::milliseconds(100);

std::string RtcsNewSessionId() {
    // One generator for each thread, because a generator must not be used by two threads at once.
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

// From units of 100 ns to milliseconds: 15000000 becomes 1500.
int64_t RtcsNowMs() { return static_cast<int64_t>(zplat::UnixTime100ns() / 10000ULL); }

// The builder's default style indents with tabs and breaks lines; RtcsEntryText relies on knowing
// this when it strips them.
std::string RtcsWrite(const Json::Value& value) {
    Json::StreamWriterBuilder builder;
    return Json::writeString(builder, value);
}

std::string RtcsWindowsVersionText() {
    char text[256] = {};
    GetWindowsVersionText(text, sizeof text);
    return text;
}

bool RtcsParse(const std::string& text, Json::Value& out, std::string& error) {
    return zplat::ParseJson(text, out, &error);
}

// "room@host" gives "room"; a text without an at sign comes back whole, because substr accepts
// npos as the length.
std::string RtcsBeforeAt(const std::string& address) { return address.substr(0, address.find('@')); }

}  // namespace

// The fields are read and changed under `lock`. It is recursive because methods that hold it call
// others that take it again, such as SendEntry and p_sendRTCStatsEntry.
struct ZumiRTCStatsService::State {
    std::shared_ptr<Socket> socket;
    std::string server;
    std::string defaultOrigin;
    bool enabled = false;
    bool started = false;
    bool connected = false;
    // Tells whether the current setting came from a command, which an ordinary setting may not
    // override.
    bool setByCommand = false;
    // Renewed by Stop rather than by Start, so device entries built between two streams already
    // carry the id of the stream that will send them.
    std::string sessionId = RtcsNewSessionId();
    std::string meetingId;
    std::string breakoutRoomName;
    std::string userRegion;
    std::string origin;
    std::recursive_mutex lock;
    std::vector<std::string> pending;
    // Keys of the form "name:type" already sent in this stream; Stop empties the set, so the next
    // stream reports its devices anew.
    std::set<std::string> reportedDevices;
    // The device entries built while no stream runs, the newest of each device and of each
    // choice, in the order built: the devices are listed and chosen when the sound starts,
    // before any meeting, and the next stream carries them after its identity.
    std::vector<std::pair<std::string, std::string>> devicesBeforeStream;
    // The last report taken for each peer connection, against which the next one is compared.
    std::map<int32_t, zrtc::scoped_refptr<const zrtc::RTCStatsReport>> previousReports;
    std::map<int32_t, bool> knownPeerConnections;
    // Runs one task after another; the order of identity, waiting texts, later texts and closing
    // rests on this.
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> queue =
        std::make_shared<zmt::dispatch::internal::sequential_queue>();
    uint32_t sentCount = 0;
    uint32_t sentChars = 0;
    std::map<std::string, std::string> originsByMeeting;
    // Each Start begins a stream of its own: events and keep-alives of an earlier one stop.
    uint64_t stream = 0;
    SocketMaker socketMaker;
    std::function<std::string()> ownAddress;
    Sink sink;
};

// The first call builds the state, and the language guarantees a single construction even when
// several threads arrive together.
ZumiRTCStatsService::State& ZumiRTCStatsService::S() {
    // Never destroyed: the media library's threads may still report while the process exits.
    static auto* state = new State();
    return *state;
}

std::recursive_mutex& ZumiRTCStatsService::Lock() { return S().lock; }

void ZumiRTCStatsService::SetSocketMaker(SocketMaker maker) {
    // Start copies the maker, so a new one takes effect with the next stream and not in the
    // running one.
    std::lock_guard g(S().lock);
    S().socketMaker = std::move(maker);
}

void ZumiRTCStatsService::SetOwnAddressSource(std::function<std::string()> source) {
    std::lock_guard g(S().lock);
    S().ownAddress = std::move(source);
}

void ZumiRTCStatsService::SetSink(Sink sink) {
    std::lock_guard g(S().lock);
    S().sink = std::move(sink);
}

void ZumiRTCStatsService::SetEnabled(bool enabled, bool fromCommand) {
    zumiLog((ZumiFormat("ZumiRTCStatsService::SetEnabled enabled:%1%, fromURICommand:%2%") % enabled % fromCommand).str(),
            2);
    State& s = S();
    std::lock_guard g(s.lock);
    // A command beats an ordinary setting whichever comes first: after a command has switched the
    // service off, an ordinary call can't switch it on, but a second command can.
    if (!s.setByCommand || fromCommand) {
        zumiLog((ZumiFormat("ZumiRTCStatsService::SetEnabled Enable RTC Stats: %1%") % enabled).str(), 2);
        s.enabled = enabled;
        s.setByCommand = fromCommand;
    } else {
        zumiLog("ZumiRTCStatsService::SetEnabled ignore as previously being set by uri command", 2);
    }
}

void ZumiRTCStatsService::SetServer(const std::string& server) {
    std::lock_guard g(S().lock);
    S().server = server;
}

void ZumiRTCStatsService::SetDefaultOrigin(const std::string& origin) {
    // An empty origin leaves the earlier default in place.
    if (origin.empty()) return;
    std::lock_guard g(S().lock);
    S().defaultOrigin = origin;
}

void ZumiRTCStatsService::SetMeetingIdOrigin(const std::string& meetingId, const std::string& origin) {
    std::lock_guard g(S().lock);
    // The key must be the part of the meeting address before the at sign, since Start looks it up
    // in that form.
    S().originsByMeeting[meetingId] = origin;
}

bool ZumiRTCStatsService::IsEnabled() {
    std::lock_guard g(S().lock);
    return S().enabled;
}

void ZumiRTCStatsService::Start(const std::string& meetingAddress, const std::string& userRegion,
                                const std::string& breakoutAddress) {
    State& s = S();
    std::lock_guard g(s.lock);
    // A second Start during a running stream changes nothing; moving to another meeting takes a
    // Stop first.
    if (!s.enabled || s.started) return;
    // Checked before any field changes, so a refused address leaves the service stopped and ready
    // for another Start.
    if (meetingAddress.find('@') == std::string::npos) {
        zumiLog((ZumiFormat("ZumiRTCStatsService::Start Error: %1%") % meetingAddress).str(), 0);
        return;
    }
    s.meetingId = RtcsBeforeAt(meetingAddress);
    if (!breakoutAddress.empty() && breakoutAddress.find('@') != std::string::npos)
        s.breakoutRoomName = RtcsBeforeAt(breakoutAddress);
    // An origin registered for this meeting goes before the default one.
    auto known = s.originsByMeeting.find(s.meetingId);
    s.origin = known != s.originsByMeeting.end() ? known->second : s.defaultOrigin;
    zumiLog((ZumiFormat("ZumiRTCStatsService::Start Server:%1% Origin:%2% Meeting ID:%3% Breakout Room Name: %4%") %
             s.server % s.origin % s.meetingId % s.breakoutRoomName)
                .str(),
            2);
    // Set before the held device entries are passed on, because sendJson drops texts while this is
    // false. Of those entries, "add:Mic:input" is also noted as "Mic:input", so that a later
    // AddDevice for the same device isn't sent twice; entries starting with "set:" go without such
    // a check.
    s.started = true;
    s.userRegion = userRegion;
    // Waiting for the connection like everything built from now on (sendJson).
    for (auto& [key, text] : s.devicesBeforeStream)
        if (key.rfind("add:", 0) != 0 || s.reportedDevices.insert(key.substr(4)).second) sendJson(text);
    s.devicesBeforeStream.clear();
    // The number is copied into the task and the socket events below, which compare it with the
    // current one to learn whether their stream still runs.
    const uint64_t stream = ++s.stream;
    std::string userAgent = GetAppId() + "/" + GetAppVersion() + " " + RtcsWindowsVersionText() + " " + "Win";
    std::erase(userAgent, ':');
    // The task carries its own copies: a Stop or Start meanwhile changes the fields under the lock.
    const std::string host = s.server, path = "/" + s.meetingId, origin = "https://" + s.origin + "/";
    SocketMaker maker = s.socketMaker;
    // Making and connecting the socket happens on the queue, so the caller of Start doesn't wait
    // for the network.
    s.queue->submit([stream, host, path, origin, userAgent, maker] {
        {
            // A stream stopped or started again before this task ran makes no socket.
            State& s = S();
            std::lock_guard g(s.lock);
            if (s.stream != stream || !s.started) return;
        }
        std::shared_ptr<Socket> socket = maker ? maker() : nullptr;
        // The stream stays started without a socket: texts go on collecting up to the limit until
        // Stop clears them.
        if (!socket) {
            zumiLog("ZumiRTCStatsService::Start: no WebSocket client, the texts wait", 1);
            return;
        }
        {
            State& s = S();
            std::lock_guard g(s.lock);
            // Checked again because the maker ran without the lock. If Stop came in between, it
            // found no socket to close, and one stored now would outlive its stream.
            if (s.stream != stream || !s.started) return;
            s.socket = socket;
        }
        // Socket events can arrive after Stop or a new Start; without this test an old socket
        // closing would mark the new stream as disconnected.
        auto current = [stream] {
            std::lock_guard g(S().lock);
            return S().stream == stream;
        };
        Socket::Events events;
        events.onConnected = [current] {
            if (!current()) return;
            zumiLog("ZumiRTCStatsService::RTCStatsWebSocketObserver onConnected", 2);
            setConnected(true);
        };
        events.onClosed = [current](const std::string& reason) {
            if (!current()) return;
            zumiLog("ZumiRTCStatsService::RTCStatsWebSocketObserver onClosed " + reason, 2);
            // Only the connection is marked as lost: the stream goes on, and new texts wait in
            // `pending` again.
            setConnected(false);
        };
        events.onMessage = [](const std::string& message) {
            zumiLog((ZumiFormat("ZumiRTCStatsService::RTCStatsWebSocketObserver onMessage %s") % message).str(), 2);
        };
        events.onError = [current](const std::string& text) {
            if (!current()) return;
            zumiLog((ZumiFormat("ZumiRTCStatsService::RTCStatsWebSocketObserver onError %s") % text).str(), 1);
            setConnected(false);
        };
        // Called after the socket is stored, since onConnected leads to setConnected, which copies
        // the stored socket for sending.
        socket->Connect(host, "443", path, std::move(events), origin, userAgent);
    });
}

void ZumiRTCStatsService::Stop() {
    State& s = S();
    std::unique_lock g(s.lock);
    // A stream that runs is closed even when switched off meanwhile: it would keep its socket
    // and keep-alives until the next meeting otherwise.
    if (!s.enabled && !s.started) return;
    zumiLog((ZumiFormat("ZumiRTCStatsService::Stop: %1%") % s.meetingId).str(), 2);
    s.started = false;
    s.connected = false;
    // From here on the old stream's events and keep-alives fail their comparison, even those
    // already on their way.
    ++s.stream;
    s.sessionId = RtcsNewSessionId();
    s.meetingId.clear();
    s.breakoutRoomName.clear();
    s.userRegion.clear();
    s.origin.clear();
    // Texts still waiting for a connection are dropped; those already on the queue keep their own
    // copy and go out before the socket closes.
    s.pending.clear();
    s.reportedDevices.clear();
    s.devicesBeforeStream.clear();
    zumiLog((ZumiFormat("ZumiRTCStatsService::Stop Total Peer Connections: %1%") % s.knownPeerConnections.size()).str(),
            2);
    s.knownPeerConnections.clear();
    s.previousReports.clear();
    std::shared_ptr<Socket> socket = std::move(s.socket);
    s.socket.reset();
    // Closing is queued behind the sends submitted earlier. The task holds the socket alive, since
    // the state no longer does.
    s.queue->submit([socket] {
        if (socket) socket->Close();
        State& s = S();
        std::lock_guard g(s.lock);
        zumiLog((ZumiFormat("ZumiRTCStatsService::Stop Web Socket Total Sent Count: %1% Total Char Sent: %2%") %
                 s.sentCount % s.sentChars)
                    .str(),
                2);
        // Reset here and not in Stop itself, so that the logged totals include the texts that were
        // still queued when Stop was called.
        s.sentCount = 0;
        s.sentChars = 0;
    });
}

void ZumiRTCStatsService::setConnected(bool connected) {
    State& s = S();
    std::lock_guard g(s.lock);
    // A connection that comes up or breaks after Stop must not revive the cleared state.
    if (!s.started) {
        zumiLog((ZumiFormat("ZumiRTCStatsService::setConnected: %1% after service stopped") % connected).str(), 2);
        return;
    }
    // Has to be set before the identity is sent: with false, sendJson would put the identity at
    // the end of the waiting texts instead of queuing it ahead of them.
    s.connected = connected;
    if (!connected) return;
    sendIdentity();
    std::vector<std::string> texts = std::move(s.pending);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before new texts
    // can be added.
    s.pending.clear();
    std::shared_ptr<Socket> socket = s.socket;
    // All waiting texts go in one task with a pause after each, so 50 texts take about five
    // seconds. Texts built meanwhile queue behind this task and keep their order.
    s.queue->submit([socket, texts = std::move(texts)] {
        for (const auto& text : texts) {
            {
                std::lock_guard g(S().lock);
                ++S().sentCount;
                S().sentChars += static_cast<uint32_t>(text.size());
            }
            if (socket) socket->Send(text);
            std::this_thread::sleep_for(kFlushGap);
        }
    });
    const uint64_t stream = s.stream;
    // Starts the chain of keep-alives; each one schedules its successor as long as the stream
    // number is unchanged.
    s.queue->after(kKeepAlive).submit([stream] {
        std::lock_guard g(S().lock);
        if (S().stream == stream) sendKeepAlive();
    });
}

void ZumiRTCStatsService::sendKeepAlive() {
    State& s = S();
    std::lock_guard g(s.lock);
    // Ends the chain when the connection is gone; the next successful connection starts it again.
    if (!s.connected) return;
    Json::Value message;
    message["statsSessionId"] = s.sessionId;
    message["type"] = "keepalive";
    const std::string text = RtcsWrite(message);
    zumiLog("ZumiRTCStatsService::sendKeepAlive", 2);
    ++s.sentCount;
    s.sentChars += static_cast<uint32_t>(text.size());
    // Sent directly rather than through sendJson, as this already runs as a task of the queue.
    if (s.socket) s.socket->Send(text);
    const uint64_t stream = s.stream;
    s.queue->after(kKeepAlive).submit([stream] {
        std::lock_guard g(S().lock);
        if (S().stream == stream) sendKeepAlive();
    });
}

// Takes no lock for its own reads, so the caller must hold it. A text ends in one of three ways:
// queued when connected, kept when waiting for the connection, or dropped when stopped or full.
void ZumiRTCStatsService::sendJson(const std::string& text) {
    State& s = S();
    // Outside a meeting nothing waits: it would leave under the next meeting's session id.
    if (!s.started) return;
    if (s.connected) {
        std::shared_ptr<Socket> socket = s.socket;
        // The task owns the socket and the text, so a Stop in the meantime takes neither away from
        // it.
        s.queue->submit([socket, text] {
            {
                // The lock covers only the counters; a slow Send must not hold up the threads that
                // report events.
                std::lock_guard g(S().lock);
                ++S().sentCount;
                S().sentChars += static_cast<uint32_t>(text.size());
            }
            if (socket) socket->Send(text);
        });
        return;
    }
    // When full, the older texts are kept, among them the creation of the peer connections that
    // later entries refer to.
    if (s.pending.size() > kPendingLimit) {
        zumiLog("ZumiRTCStatsService::sendJson Pending Queue Full, drop latest data", 1);
        return;
    }
    s.pending.push_back(text);
}

// Expects the lock to be held and the stream's fields to be filled by Start.
void ZumiRTCStatsService::sendIdentity() {
    State& s = S();
    Json::Value details;
    details["confName"] = s.meetingId;
    if (!s.breakoutRoomName.empty()) details["breakoutRoomName"] = s.breakoutRoomName;
    details["userRegion"] = s.userRegion;
    details["confID"] = s.origin + "/" + s.meetingId;
    details["meetingUniqueId"] = s.sessionId;
    details["zmStatsVersion"] = "v1.0";
    details["version"] = GetAppVersion();
    const std::string own = s.ownAddress ? s.ownAddress() : std::string();
    const size_t at = own.find('@');
    // "u@srv/res" is split into zumiid "u", server "srv" and resource "res". Without a slash the
    // server takes the rest and the resource is empty; without an at sign all three are left out.
    if (!own.empty() && at != std::string::npos) {
        const size_t slash = own.find('/', at);
        details["zumiid"] = own.substr(0, at);
        details["server"] = own.substr(at + 1, slash == std::string::npos ? std::string::npos : slash - at - 1);
        details["resource"] = slash == std::string::npos ? std::string() : own.substr(slash + 1);
    }
    details["platform"] = "Win";
    details["appID"] = GetAppId();
    details["OS"] = RtcsWindowsVersionText();
    details["Memory"] = GetTotalMemory();
    Json::Value cpu;
    // The standard library may answer 0 when the number of processors can't be determined.
    cpu["Num"] = static_cast<int>(std::thread::hardware_concurrency());
    char arch[256] = {};
    GetCpuArchitecture(arch);
    cpu["Type"] = arch;
    cpu["Bits"] = 0;
    details["CPU"] = cpu;
    char maker[256] = {}, model[256] = {};
    GetComputerManufacturer(maker);
    GetComputerModel(model);
    details["Manufacturer"] = maker[0] ? maker : "UNKNOWN";
    details["Model"] = model[0] ? model : "UNKNOWN";
    // The same four places as in RtcsEntryText: method, peer connection, value, time. The second
    // is null because the identity belongs to no single connection.
    Json::Value data(Json::arrayValue);
    data.append("identity");
    data.append(Json::Value());
    data.append(details);
    data.append(Json::Int64(RtcsNowMs()));
    Json::Value message;
    message["statsSessionId"] = s.sessionId;
    message["type"] = "identity";
    message["data"] = data;
    sendJson(RtcsWrite(message));
}

namespace {
// Wraps JSON in JSON: the four-part entry is written out as text first, and that text becomes the
// string under "data" in the outer message.
std::string RtcsEntryText(const std::string& sessionId, const std::string& method, const Json::Value& pc,
                      const Json::Value& value) {
    Json::Value entry(Json::arrayValue);
    entry.append(method);
    entry.append(pc);
    entry.append(value);
    entry.append(Json::Int64(RtcsNowMs()));
    std::string data = RtcsWrite(entry);
    // Only layout is lost here: line breaks and tabs inside values, as in an SDP, have been
    // escaped by the writer and survive as a backslash and a letter.
    std::erase_if(data, [](char c) { return c == '\n' || c == '\t'; });
    Json::Value message;
    message["statsSessionId"] = sessionId;
    message["type"] = "stats-entry";
    message["data"] = data;
    return RtcsWrite(message);
}
}  // namespace

void ZumiRTCStatsService::p_sendRTCStatsEntry(int32_t id, const std::string& method, const Json::Value& value) {
    State& s = S();
    std::lock_guard g(s.lock);
    // Drops entries for ids not announced since the last Stop, which also catches late callbacks
    // from connections of an earlier meeting.
    if (!s.knownPeerConnections.count(id)) return;
    sendJson(RtcsEntryText(s.sessionId, method, "PC_" + std::to_string(id), value));
}

// For entries that concern no peer connection, with null in its place. Takes no lock itself, so
// the caller must hold it.
void ZumiRTCStatsService::p_sendGlobalRTCStatsEntry(const std::string& method, const Json::Value& value) {
    State& s = S();
    sendJson(RtcsEntryText(s.sessionId, method, Json::Value(), value));
}

// The common gate of the event methods below: nothing passes while the service is off, for an
// unannounced id or outside a stream.
void ZumiRTCStatsService::SendEntry(int32_t id, const std::string& method, const Json::Value& value) {
    State& s = S();
    std::lock_guard g(s.lock);
    if (!s.enabled) return;
    p_sendRTCStatsEntry(id, method, value);
}

void ZumiRTCStatsService::CreatePeerConnection(int32_t id,
                                               const zrtc::PeerConnectionInterface::RTCConfiguration& config) {
    State& s = S();
    std::lock_guard g(s.lock);
    if (!s.enabled) return;
    // Registers the id even before a stream has started, in which case the creation text itself is
    // dropped by sendJson.
    s.knownPeerConnections[id] = true;
    // Made an object explicitly, so that members left out, such as an SDP semantics that is
    // neither of the two, don't turn the value into null.
    Json::Value c(Json::objectValue);
    using PC = zrtc::PeerConnectionInterface;
    if (config.sdp_semantics == PC::SdpSemantics::kPlanB)
        c["sdpSemantics"] = "plan-b";
    else if (config.sdp_semantics == PC::SdpSemantics::kUnifiedPlan)
        c["sdpSemantics"] = "unified-plan";
    switch (config.bundle_policy) {
        case PC::kBundlePolicyBalanced: c["bundlePolicy"] = "balanced"; break;
        case PC::kBundlePolicyMaxBundle: c["bundlePolicy"] = "max-bundle"; break;
        case PC::kBundlePolicyMaxCompat: c["bundlePolicy"] = "max-compat"; break;
    }
    if (config.servers.empty()) {
        // No servers are reported as null, not as an empty array.
        c["iceServers"] = Json::Value();
    } else {
        Json::Value servers(Json::arrayValue);
        // Never the credentials: only the address and the user name.
        for (const auto& server : config.servers) {
            Json::Value one;
            // Only the first address of each server is reported; a server without one gets an
            // empty text.
            one["urls"] = server.urls.empty() ? std::string() : server.urls.front();
            one["username"] = server.username;
            servers.append(one);
        }
        c["iceServers"] = servers;
    }
    const std::string text = RtcsEntryText(s.sessionId, "create", "PC_" + std::to_string(id), c);
    zumiLog((ZumiFormat("ZumiRTCStatsService::CreatePeerConnection: %1%") % text).str(), 2);
    sendJson(text);
}

Json::Value ZumiRTCStatsService::DescriptionValue(const std::string& type, const std::string& sdp) {
    Json::Value v;
    v["type"] = type;
    v["sdp"] = sdp;
    return v;
}

Json::Value ZumiRTCStatsService::CandidateValue(const std::string& candidate, const std::string& sdpMid,
                                                int sdpMLineIndex) {
    Json::Value v;
    v["candidate"] = candidate;
    v["sdpMid"] = sdpMid;
    // The index travels as its decimal text, as the statistics server reads it.
    v["sdpMLineIndex"] = std::to_string(sdpMLineIndex);
    return v;
}

// Kind "audio", track "a1" and stream "s1" give "audio:a1 stream:s1".
std::string ZumiRTCStatsService::AddedTrackText(const std::string& kind, const std::string& trackId,
                                                const std::string& streamId) {
    return kind + ":" + trackId + " " + "stream:" + streamId;
}

std::string ZumiRTCStatsService::TrackText(const std::string& kind, const std::string& trackId) {
    return kind + ":" + trackId;
}

// The stream id comes first, then the audio tracks, then the video tracks, as in "s1 audio:a1
// video:v1"; empty track pointers are skipped.
std::string ZumiRTCStatsService::StreamText(zrtc::MediaStreamInterface& stream) {
    std::string text = stream.id();
    for (const auto& track : stream.GetAudioTracks())
        if (track) text += " audio:" + track->id();
    for (const auto& track : stream.GetVideoTracks())
        if (track) text += " video:" + track->id();
    return text;
}

namespace {
// The state number is the position in the table, so the order of names in the tables must follow
// the numbering of WebRTC's enums. A number outside the table gives "error" instead of reading
// past its end.
std::string RtcsPick(const std::vector<const char*>& table, int state) {
    return state >= 0 && state < static_cast<int>(table.size()) ? table[static_cast<size_t>(state)] : "error";
}
}  // namespace

// An event that carries nothing beyond its name is sent with a null value, here and in the other
// events of this kind.
void ZumiRTCStatsService::CreateOffer(int32_t id) { SendEntry(id, "createOffer", Json::Value()); }
void ZumiRTCStatsService::CreateOfferOnSuccess(int32_t id, const std::string& sdp) {
    SendEntry(id, "createOfferOnSuccess", DescriptionValue("offer", sdp));
}
void ZumiRTCStatsService::CreateOfferOnFailure(int32_t id) { SendEntry(id, "createOfferOnFailure", Json::Value()); }
void ZumiRTCStatsService::CreateAnswerOnSuccess(int32_t id, const std::string& sdp) {
    SendEntry(id, "createAnswerOnSuccess", DescriptionValue("answer", sdp));
}
void ZumiRTCStatsService::SetLocalDescription(int32_t id, const std::string& sdp, const std::string& type) {
    SendEntry(id, "setLocalDescription", DescriptionValue(type, sdp));
}
void ZumiRTCStatsService::SetLocalDescriptionOnSuccess(int32_t id) {
    SendEntry(id, "setLocalDescriptionOnSuccess", Json::Value());
}
void ZumiRTCStatsService::SetLocalDescriptionOnFailure(int32_t id) {
    SendEntry(id, "setLocalDescriptionOnFailure", Json::Value());
}
void ZumiRTCStatsService::SetRemoteDescription(int32_t id, const std::string& sdp, const std::string& type) {
    SendEntry(id, "setRemoteDescription", DescriptionValue(type, sdp));
}
void ZumiRTCStatsService::SetRemoteDescriptionOnSuccess(int32_t id) {
    SendEntry(id, "setRemoteDescriptionOnSuccess", Json::Value());
}
void ZumiRTCStatsService::SetRemoteDescriptionOnFailure(int32_t id) {
    SendEntry(id, "setRemoteDescriptionOnFailure", Json::Value());
}
// The state comes as a plain number and leaves as its name, so the receiver doesn't depend on the
// enum's numbering.
void ZumiRTCStatsService::OnConnectionStateChange(int32_t id, int state) {
    SendEntry(id, "onconnectionstatechange", ConnectionStateText(state));
}
void ZumiRTCStatsService::OnIceConnectionStateChange(int32_t id, int state) {
    SendEntry(id, "oniceconnectionstatechange", IceConnectionStateText(state));
}
void ZumiRTCStatsService::OnIceGatheringStateChange(int32_t id, int state) {
    SendEntry(id, "onicegatheringstatechange", IceGatheringStateText(state));
}
void ZumiRTCStatsService::OnSignalingStateChange(int32_t id, int state) {
    SendEntry(id, "onsignalingstatechange", SignalingStateText(state));
}
void ZumiRTCStatsService::OnIceCandidate(int32_t id, const std::string& candidate, const std::string& sdpMid,
                                         int sdpMLineIndex) {
    SendEntry(id, "onicecandidate", CandidateValue(candidate, sdpMid, sdpMLineIndex));
}
void ZumiRTCStatsService::AddIceCandidate(int32_t id, const std::string& candidate, const std::string& sdpMid,
                                          int sdpMLineIndex) {
    SendEntry(id, "addIceCandidate", CandidateValue(candidate, sdpMid, sdpMLineIndex));
}
void ZumiRTCStatsService::OnTrack(int32_t id, const std::string& kind, const std::string& trackId,
                                  const std::string& streamId) {
    SendEntry(id, "ontrack", AddedTrackText(kind, trackId, streamId));
}
void ZumiRTCStatsService::RemoveTrack(int32_t id, const std::string& kind, const std::string& trackId) {
    SendEntry(id, "removetrack", TrackText(kind, trackId));
}
void ZumiRTCStatsService::OnAddStream(int32_t id, zrtc::MediaStreamInterface& stream) {
    SendEntry(id, "onaddstream", StreamText(stream));
}
void ZumiRTCStatsService::OnRemoveStream(int32_t id, zrtc::MediaStreamInterface& stream) {
    SendEntry(id, "onremovestream", StreamText(stream));
}

void ZumiRTCStatsService::AddDevice(const std::string& name, const std::string& type, const std::string& deviceId) {
    State& s = S();
    std::lock_guard g(s.lock);
    // A device without a name is not reported, neither now nor with the next stream.
    if (!s.enabled || name.empty()) return;
    Json::Value v;
    v["deviceName"] = name;
    v["deviceType"] = type;
    v["deviceId"] = deviceId;
    if (!s.started) {
        // The prefix keeps additions and choices apart among the held entries, and Start cuts off
        // its four characters to get the key used below.
        p_holdDeviceEntry("add:" + name + ":" + type, "addDevice", v);
        return;
    }
    // A device is reported once in a stream by name and type; the device id is not part of the
    // key.
    if (!s.reportedDevices.insert(name + ":" + type).second) return;
    p_sendGlobalRTCStatsEntry("addDevice", v);
}

void ZumiRTCStatsService::SetDevice(const std::string& deviceId, const std::string& type) {
    State& s = S();
    std::lock_guard g(s.lock);
    if (!s.enabled) return;
    Json::Value v;
    v["deviceType"] = type;
    v["deviceId"] = deviceId;
    if (!s.started) {
        // The key is the type alone, so before a stream only the last choice of each type is kept.
        // In a running stream each choice is sent, repeated ones too.
        p_holdDeviceEntry("set:" + type, "setDevice", v);
        return;
    }
    p_sendGlobalRTCStatsEntry("setDevice", v);
}

// An older entry with the same key is removed and the new one goes to the end: microphone,
// speaker, microphone leaves speaker, microphone. The text is built at once, so it bears the time
// of the event and not that of the later Start. The caller holds the lock.
void ZumiRTCStatsService::p_holdDeviceEntry(const std::string& key, const std::string& method, const Json::Value& value) {
    State& s = S();
    auto& held = s.devicesBeforeStream;
    std::erase_if(held, [&key](const auto& entry) { return entry.first == key; });
    held.emplace_back(key, RtcsEntryText(s.sessionId, method, Json::Value(), value));
}

std::string ZumiRTCStatsService::ConnectionStateText(int state) {
    return RtcsPick({"new", "connecting", "connected", "disconnected", "failed", "closed"}, state);
}
std::string ZumiRTCStatsService::IceConnectionStateText(int state) {
    // Here 4 is "failed" and 5 "disconnected", while the connection states above have
    // "disconnected" at 3 before "failed" at 4; the tables can't be shared.
    return RtcsPick({"new", "checking", "connected", "completed", "failed", "disconnected", "closed", "max"}, state);
}
std::string ZumiRTCStatsService::IceGatheringStateText(int state) {
    return RtcsPick({"new", "gathering", "complete"}, state);
}
std::string ZumiRTCStatsService::SignalingStateText(int state) {
    return RtcsPick({"stable", "have-local-offer", "have-local-pr-answer", "have-remote-offer", "have-remote-pr-offer",
                 "closed"},
                state);
}

// Reduces a report to what changed since `previous`, keyed by the id of each statistics object. A
// null `previous` gives all values. When it returns false, `result` may be partly filled and is
// not meant to be used.
bool ZumiRTCStatsService::StatsDelta(const zrtc::RTCStatsReport& report, const zrtc::RTCStatsReport* previous,
                                     Json::Value& result) {
    result = Json::Value(Json::objectValue);
    int64_t tMax = 0;
    std::string error;
    for (const zrtc::RTCStats* stats : report.GetStatsOfType<zrtc::RTCStats>()) {
        const std::string type = stats->type();
        if (type == "codec" || type == "certificate") continue;
        Json::Value now;
        // An object that can't be parsed is left out, and the rest of the report still goes.
        if (!RtcsParse(stats->ToJson(), now, error)) {
            zumiLog((ZumiFormat("ZumiRTCStatsService::SendGetStats parse new statserror: %1%") % error).str(), 0);
            continue;
        }
        const std::string id = now.get("id", "").asString();
        // The id becomes the key in the result, so it needn't be repeated in the values.
        now.removeMember("id");
        const int64_t timestamp = now.isMember("timestamp") ? now["timestamp"].asInt64() : 0;
        if (timestamp > tMax) tMax = timestamp;
        // Taken out before the comparison, as it differs from report to report and would show up
        // as a change each time.
        now.removeMember("timestamp");
        Json::Value before(Json::objectValue);
        bool hasBefore = false;
        if (previous) {
            // An object that is new in this report has no counterpart and is sent with all its
            // values.
            if (const zrtc::RTCStats* old = previous->Get(id)) {
                if (!RtcsParse(old->ToJson(), before, error)) {
                    zumiLog((ZumiFormat("ZumiRTCStatsService::SendGetStats parse old stats error: %1%") % error).str(), 0);
                    continue;
                }
                hasBefore = true;
            }
        }
        Json::Value delta(Json::objectValue);
        for (const std::string& name : now.getMemberNames()) {
            const Json::Value& value = now[name];
            // Sends the new value, not the difference: bytesSent going from 100 to 150 with
            // packetsSent still at 5 gives only bytesSent 150. A member that has disappeared since
            // the last report is not mentioned.
            if (!hasBefore || !before.isMember(name) || before[name] != value) delta[name] = value;
        }
        delta["timestamp"] = 0;
        // Stored even if nothing changed, so the receiver still sees that the object exists.
        result[id] = delta;
    }
    if (tMax == 0) return false;
    // WebRTC counts in microseconds, the entry in milliseconds: 5000000 becomes 5000. The newest
    // time in the report stands for all of its objects.
    result["timestamp"] = Json::Int64(tMax / 1000);
    return true;
}

// Serves two receivers: the sink gets the full report first, and the statistics server then gets
// the delta, if the service is on.
void ZumiRTCStatsService::SendGetStats(int32_t id, const zrtc::scoped_refptr<const zrtc::RTCStatsReport>& report) {
    State& s = S();
    Sink sink;
    {
        std::lock_guard g(s.lock);
        // Copied under the lock and called without it, so the sink can take its own locks without
        // risking a deadlock with this one.
        sink = s.sink;
    }
    // Runs before the checks below, so the sink is told of a null report too and works while the
    // service is off.
    if (sink) sink(id, report);
    if (!report) return;
    std::lock_guard g(s.lock);
    if (!s.enabled) return;
    // Comes before the report is remembered: a skipped report never becomes the baseline, and the
    // next delta covers the changes since the last one taken.
    if (!s.connected && s.pending.size() > kStatsPendingLimit) return;
    zrtc::scoped_refptr<const zrtc::RTCStatsReport> previous;
    // Holds a reference to the old report, which would otherwise be freed when its place in the
    // map is overwritten in the next step.
    if (auto it = s.previousReports.find(id); it != s.previousReports.end()) previous = it->second;
    s.previousReports[id] = report;
    Json::Value delta;
    if (!StatsDelta(*report, previous.get(), delta)) {
        zumiLog("ZumiRTCStatsService::SendGetStats no timestamp, ignore", 2);
        return;
    }
    p_sendRTCStatsEntry(id, "getstats", delta);
}
