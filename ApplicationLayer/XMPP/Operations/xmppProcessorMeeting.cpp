// Conference control: each operation queues one closure that builds its stanza on the
// sender thread.
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingControl.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppMeetingHooks.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Tools/Debug/zumiLog.h"

namespace XMPP {

namespace {

// The arguments are taken by value, so strings passed as const references become copies that the
// closure owns until it runs. The command itself is built on the sender thread. Without a session
// the command is logged and dropped, not kept for a later one.
template <class Command, class... Args>
void QueueBreakoutCommand(Processor& processor, const char* name, Args... args) {
    const auto session = processor.Session();
    if (!session) {
        zumiLog(std::string("XMPP::Processor::") + name + ": no session", 1);
        return;
    }
    // The closure holds a plain pointer, so a queued command does not prolong the session's life.
    State* raw = session.get();
    session->PushRequest(
        FunctionReq{[raw, args...] { raw->SendBreakoutCommand(std::make_unique<Command>(args...)); }, name});
}

}  // namespace

void Processor::RecordingStart(const std::string& room) {
    // The XMPP:: prefix is needed: inside this method the bare name RecordingStart finds the
    // method itself, not the extension class. The domain is read when the closure runs.
    PushWithSession([room](State& s) { s.SendMeetingControlIq(gloox::JID(CurrentXmppDomain()), new XMPP::RecordingStart(room), "recording start"); },
                    "RecordingStart");
}

void Processor::RecordingStop(const std::string& room) {
    PushWithSession([room](State& s) { s.SendMeetingControlIq(gloox::JID(CurrentXmppDomain()), new XMPP::RecordingStop(room), "recording stop"); },
                    "RecordingStop");
}

// Addressed to the focus given by the caller, whereas the recording commands go to the server's
// domain.
void Processor::SendDialOut(const gloox::JID& focus, const std::string& number, const std::string& roomName) {
    PushWithSession([focus, number, roomName](
                        State& s) { s.SendMeetingControlIq(focus, new DialOut(number, roomName), "dial-out"); },
                    "SendDialOut");
}

void Processor::SendJitsiMuteRemoteUserAudio(const gloox::JID& focus, const gloox::JID& participant, bool mute) {
    PushWithSession(
        [focus, participant, mute](State& s) {
            // The focus receives the stanza and the participant is only named inside it. The
            // constructor takes the flag first, the reverse of this method's order.
            s.SendMeetingControlIq(focus, new JitsiRemoteAudioMuteAction(mute, participant), "remote mute");
        },
        "SendJitsiMuteRemoteUserAudio");
}

void Processor::AddBreakoutRoom(const std::string& subject, const std::string& mainRoom) {
    QueueBreakoutCommand<BreakoutRoomsAddRoom>(*this, "AddBreakoutRoom", subject, mainRoom);
}

// Picks the main room for the two-argument overload. The hooks run on the calling thread, before
// anything is queued.
void Processor::AddBreakoutRoom(const std::string& name) {
    const MeetingHooks hooks = MeetingHooks::Get();
    std::string mainRoom = hooks.breakoutMainRoomJid ? hooks.breakoutMainRoomJid() : std::string();
    // The meeting's own JID is the fallback: if the breakout hook is absent or returns an empty
    // string and meetingJid gives "m1", the room is added under "m1". With neither, an empty main
    // room is passed on.
    if (mainRoom.empty() && hooks.meetingJid) mainRoom = hooks.meetingJid();
    AddBreakoutRoom(name, mainRoom);
}

// The moves are queued before the removal, so participants are sent to the main room while their
// breakout room still exists. Three participants make four queue entries: three moves, then one
// remove. Without the participants hook the moves are skipped and the room is still removed.
void Processor::RemoveBreakoutRoom(const std::string& room) {
    const MeetingHooks hooks = MeetingHooks::Get();
    const std::string mainRoom = hooks.breakoutMainRoomJid ? hooks.breakoutMainRoomJid() : std::string();
    if (MeetingHookPresent(hooks.breakoutRoomParticipants, "remove breakout room: participants"))
        for (const std::string& participant : hooks.breakoutRoomParticipants(room))
            MoveParticipantToBreakoutRoom(participant, mainRoom);
    QueueBreakoutCommand<BreakoutRoomsRemoveRoom>(*this, "RemoveBreakoutRoom", room);
}

// The empty last argument is the subject, which separates this move from the one in
// MoveUserToRoom.
void Processor::MoveParticipantToBreakoutRoom(const std::string& participant, const std::string& room) {
    QueueBreakoutCommand<BreakoutRoomsMoveParticipant>(*this, "MoveParticipantToBreakoutRoom", participant, room,
                                                       std::string());
}

void Processor::MoveUserToRoom(const UIDBare& user, const std::string& room) {
    const auto jid = user.jid();
    // Sends the same command as MoveParticipantToBreakoutRoom, but names the user by bare JID and
    // marks the move with kAdHocMoveSubject.
    QueueBreakoutCommand<BreakoutRoomsMoveParticipant>(*this, "MoveUserToRoom", jid ? jid->bare() : std::string(), room,
                                                       kAdHocMoveSubject);
}

void Processor::RejectMoveToRoom(const std::string& requester, const std::string& room, const std::string& reason) {
    QueueBreakoutCommand<BreakoutRoomsRejectMove>(*this, "RejectMoveToRoom", requester, room, reason);
}

}  // namespace XMPP
