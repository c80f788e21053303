#pragma once
// The control stanzas of a video-bridge meeting beyond the conference request:
// - <mute xmlns='http://jitsi.org/jitmeet/audio' jid='…'>true</mute> in an IQ set: a moderator
//   asks the focus to mute a participant, and the focus tells a participant it was muted;
// - <breakout_rooms type='features/breakout-rooms/…' …/> in a normal message to the server's
//   breakout-rooms component (add, remove, move, reject a move);
// - <dial xmlns='urn:xmpp:rayo:1' to='…' from='…'><header name='…' value='…'/></dial> (XEP-0327),
//   dialling a phone number into the meeting, and the phone gateway's <initiator> in a presence;
// - <query xmlns='urn:xmpp:zumirecording:start|stop'><room>…</room></query> to the server,
//   whose answer may name an error.
// And the receiving side of the notice that a meeting ended for its sender.
#include "ApplicationLayer/Config/zumiConstants.h"
#include <gloox/jid.h>

#include <functional>
#include <string>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"

namespace XMPP {

class ExtensionRegistry;

class JitsiRemoteAudioMuteAction : public Extension<JitsiRemoteAudioMuteAction, kExtRemoteMute> {
public:
    static constexpr const char* kName = "XMPP::JitsiRemoteAudioMuteAction";
    static std::string BuildFilter();

    // Reads the text (muted only for exactly "true") and "actor"; "jid" is not read.
    explicit JitsiRemoteAudioMuteAction(const gloox::Tag* tag = nullptr);
    JitsiRemoteAudioMuteAction(bool m, gloox::JID participant) : muted(m), jid(std::move(participant)) {}

    // "jid" when not empty, then the text; the actor is never written.
    gloox::Tag* tag() const override;

    bool muted = false;
    gloox::JID jid;
    gloox::JID actor;
};

// Hands a received mute (never an unmute) to `onMute` with the IQ's sender and the actor, and
// answers the IQ with a result. Whether the sender is the conference's focus is the
// conference service's question, not this handler's.
class JitsiRemoteAudioMuteActionIqHandler : public ExtensionIqHandler {
public:
    using OnMute = std::function<void(const gloox::JID& from, const gloox::JID& actor)>;
    JitsiRemoteAudioMuteActionIqHandler(gloox::ClientBase& client, ExtensionRegistry& registry, OnMute onMute);
    ~JitsiRemoteAudioMuteActionIqHandler() override;
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    ExtensionRegistry& registry_;
    OnMute onMute_;
};

// The breakout-rooms command. Only sent; the attributes come in this order, each only when
// not empty.
class BreakoutRooms : public Extension<BreakoutRooms, kExtBreakoutRooms> {
public:
    static constexpr const char* kName = "XMPP::BreakoutRooms";
    static std::string BuildFilter();

    explicit BreakoutRooms(const gloox::Tag* tag = nullptr);
    gloox::Tag* tag() const override;

    std::string type;
    std::string subject;
    std::string mainRoom;
    std::string breakoutRoomJid;
    std::string participantJid;
    std::string requesterJid;
    std::string roomJid;
    std::string reason;
};

struct BreakoutRoomsAddRoom : BreakoutRooms {
    BreakoutRoomsAddRoom(const std::string& subject, const std::string& mainRoom);
};
struct BreakoutRoomsRemoveRoom : BreakoutRooms {
    explicit BreakoutRoomsRemoveRoom(const std::string& breakoutRoomJid);
};
struct BreakoutRoomsMoveParticipant : BreakoutRooms {
    // An empty subject is a moderator's move; "zumi/ad-hoc-move" a user's own.
    BreakoutRoomsMoveParticipant(const std::string& participantJid, const std::string& roomJid,
                                 const std::string& subject);
};
struct BreakoutRoomsRejectMove : BreakoutRooms {
    BreakoutRoomsRejectMove(const std::string& requesterJid, const std::string& roomJid, const std::string& reason);
};

inline const std::string kAdHocMoveSubject = zumi::constants::kAdHocMoveSubject;

struct DialHeader {
    std::string name;
    std::string value;
    bool operator==(const DialHeader&) const = default;
};

class DialOut : public Extension<DialOut, kExtDialOut> {
public:
    static constexpr const char* kName = "XMPP::DialOut";
    static std::string BuildFilter();

    explicit DialOut(const gloox::Tag* tag = nullptr);
    // The request to dial `number` for the meeting's bridge room (no header when it is empty).
    DialOut(const std::string& number, const std::string& room);
    gloox::Tag* tag() const override;

    std::string to;
    std::string from;
    std::vector<DialHeader> headers;
};

class DialInitiator : public Extension<DialInitiator, kExtDialInitiator> {
public:
    static constexpr const char* kName = "XMPP::DialInitiator";
    static std::string BuildFilter();

    explicit DialInitiator(const gloox::Tag* tag = nullptr);
    gloox::Tag* tag() const override;

    std::vector<DialHeader> headers;
};

class RecordingStart : public Extension<RecordingStart, kExtRecordingStart> {
public:
    static constexpr const char* kName = "XMPP::RecordingStart";
    static std::string BuildFilter();

    // An answer: "room" and "error" attributes; an error is logged.
    explicit RecordingStart(const gloox::Tag* tag = nullptr);
    explicit RecordingStart(std::string r) : room(std::move(r)) {}
    gloox::Tag* tag() const override;

    std::string room;
    std::string error;
};

class RecordingStop : public Extension<RecordingStop, kExtRecordingStop> {
public:
    static constexpr const char* kName = "XMPP::RecordingStop";
    static std::string BuildFilter();

    explicit RecordingStop(const gloox::Tag* tag = nullptr);
    explicit RecordingStop(std::string r) : room(std::move(r)) {}
    gloox::Tag* tag() const override;

    std::string room;
    std::string error;
};

// The server's answers to recording requests show only in the log; a get or set carrying the
// element is answered with a result.
class RecordingStartIqHandler : public ExtensionIqHandler {
public:
    RecordingStartIqHandler(gloox::ClientBase& client, ExtensionRegistry& registry);
    ~RecordingStartIqHandler() override;
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    ExtensionRegistry& registry_;
};

class RecordingStopIqHandler : public ExtensionIqHandler {
public:
    RecordingStopIqHandler(gloox::ClientBase& client, ExtensionRegistry& registry);
    ~RecordingStopIqHandler() override;
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    ExtensionRegistry& registry_;
};

// A meeting ended for its sender: answered and dropped (the meeting service learns it from
// the room).
class MeetingLeaveIqHandler : public ExtensionIqHandler {
public:
    explicit MeetingLeaveIqHandler(gloox::ClientBase& client);
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;
};

// The received-only prototypes without a handler of their own (dial and initiator).
void RegisterMeetingControlExtensions(ExtensionRegistry& registry);

}  // namespace XMPP
