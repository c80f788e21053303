/*
 * Translates the control stanzas of a meeting between C++ objects and XML, and answers those that
 * arrive as IQs. A constructor that takes a tag fills the fields from a received element, while
 * tag() builds a fresh element for sending, which its caller then owns. The mute and recording
 * handlers register their payload type on construction and remove it on destruction, so the
 * registry must outlive them. Each handleIq answers with a result, and only the mute handler
 * passes anything on, through its callback.
 */
#include "ApplicationLayer/XMPP/Extensions/MeetingControl.h"

#include <gloox/clientbase.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {

namespace B = BreakoutRoomsNames;
namespace D = DialNames;

const std::string kMuteName = "mute";
// Start and stop requests share this element name, so only the namespace in their filters tells
// them apart.
const std::string kRecordingQuery = "query";

// Appends to the vector without clearing it. A header that lacks an attribute is still added, with
// an empty string in that place, because findAttribute returns an empty string for a missing name.
void ReadHeaders(const gloox::Tag& tag, std::vector<DialHeader>& headers) {
    for (const gloox::Tag* header : tag.findChildren(D::kHeader))
        headers.push_back({header->findAttribute(D::kName), header->findAttribute(D::kValue)});
}

void WriteHeaders(gloox::Tag& tag, const std::vector<DialHeader>& headers) {
    for (const DialHeader& h : headers) {
        // Constructing a Tag with a parent attaches it there and the parent deletes it, so no
        // delete belongs here. A header with an empty name and value still goes out as a bare
        // element, which keeps the number of headers unchanged.
        auto* header = new gloox::Tag(&tag, D::kHeader);
        AddAttributeIfNotEmpty(*header, D::kName, SanitizeOutgoingText(h.name, "dial header"));
        AddAttributeIfNotEmpty(*header, D::kValue, SanitizeOutgoingText(h.value, "dial header"));
    }
}

// Builds the request shared by RecordingStart and RecordingStop. The room goes into a child
// element and is written even when empty, whereas their reading constructors take it from an
// attribute, the form the server's answer uses.
gloox::Tag* RecordingElement(const std::string& ns, const std::string& room) {
    auto* t = new gloox::Tag(kRecordingQuery);
    t->setXmlns(ns);
    new gloox::Tag(t, "room", SanitizeOutgoingText(room, "recording room"));
    return t;
}

}  // namespace

// ---- Remote mute ----

std::string JitsiRemoteAudioMuteAction::BuildFilter() { return Filter("iq", kMuteName, XMLNS_JITSI_AUDIO); }

// A null tag gives the empty prototype: not muted, no JIDs. The comparison is exact, so "True" or
// "1" reads as not muted, and a missing actor becomes an empty JID.
JitsiRemoteAudioMuteAction::JitsiRemoteAudioMuteAction(const gloox::Tag* tag) {
    if (!tag) return;
    muted = tag->cdata() == "true";
    actor = gloox::JID(tag->findAttribute("actor"));
}

gloox::Tag* JitsiRemoteAudioMuteAction::tag() const {
    gloox::Tag* t = NewElement(kMuteName, XMLNS_JITSI_AUDIO);
    AddAttributeIfNotEmpty(*t, "jid", jid.full());
    // The text is written for both states, so an unmute is sent as an explicit "false" and not as
    // an empty element.
    t->setCData(muted ? "true" : "false");
    return t;
}

JitsiRemoteAudioMuteActionIqHandler::JitsiRemoteAudioMuteActionIqHandler(gloox::ClientBase& client,
                                                                         ExtensionRegistry& registry, OnMute onMute)
    : ExtensionIqHandler(client, kExtRemoteMute), registry_(registry), onMute_(std::move(onMute)) {
    // The payload type has to be registered before gloox can attach it to an incoming IQ;
    // otherwise findExtension in handleIq would find nothing.
    registry_.Register<JitsiRemoteAudioMuteAction>();
}

JitsiRemoteAudioMuteActionIqHandler::~JitsiRemoteAudioMuteActionIqHandler() { registry_.Remove(kExtRemoteMute); }

bool JitsiRemoteAudioMuteActionIqHandler::handleIq(const gloox::IQ& iq) {
    return HandleGuarded("XMPP::JitsiRemoteAudioMuteActionIqHandler::handleIq", [&] {
        // Answered whatever it says: the focus waits for the result.
        AnswerResult(client_, iq);
        // The payload belongs to the IQ, so the callback gets the actor while the IQ is still
        // alive. An empty callback is allowed and simply skips the step.
        const auto* mute = iq.findExtension<JitsiRemoteAudioMuteAction>(kExtRemoteMute);
        if (!mute || !mute->muted) return true;  // an unmute announcement changes nothing here
        if (onMute_) onMute_(iq.from(), mute->actor);
        return true;
    });
}

// Results for IQs sent with this handler as their tracker need no action.
void JitsiRemoteAudioMuteActionIqHandler::handleIqID(const gloox::IQ&, int) {}

// ---- Breakout rooms ----

std::string BreakoutRooms::BuildFilter() { return "/message/" + B::kElement; }

// The name check leaves all fields empty for a foreign element. Missing attributes also read as
// empty, so the two cases look the same to a caller.
BreakoutRooms::BreakoutRooms(const gloox::Tag* tag) {
    if (!tag || tag->name() != B::kElement) return;
    type = tag->findAttribute(B::kType);
    subject = tag->findAttribute(B::kSubject);
    mainRoom = tag->findAttribute(B::kMainRoom);
    breakoutRoomJid = tag->findAttribute(B::kBreakoutRoomJid);
    participantJid = tag->findAttribute(B::kParticipantJid);
    requesterJid = tag->findAttribute(B::kRequesterJid);
    roomJid = tag->findAttribute(B::kRoomJid);
    reason = tag->findAttribute(B::kReason);
}

gloox::Tag* BreakoutRooms::tag() const {
    auto* t = new gloox::Tag(B::kElement);
    // The order of this table is the order on the wire. The pairs hold references to the members,
    // so the table must not outlive this call.
    const std::pair<const std::string&, const std::string&> attributes[] = {
        {B::kType, type},
        {B::kSubject, subject},
        {B::kMainRoom, mainRoom},
        {B::kBreakoutRoomJid, breakoutRoomJid},
        {B::kParticipantJid, participantJid},
        {B::kRequesterJid, requesterJid},
        {B::kRoomJid, roomJid},
        {B::kReason, reason}};
    for (const auto& [name, value] : attributes)
        AddAttributeIfNotEmpty(*t, name, SanitizeOutgoingText(value, "breakout rooms"));
    return t;
}

// The base constructor runs first with a null tag and leaves every field empty. Each command then
// sets just the fields it needs, and tag() omits the rest: an add carries type, subject and main
// room, but no JIDs.
BreakoutRoomsAddRoom::BreakoutRoomsAddRoom(const std::string& s, const std::string& main) {
    type = kBreakoutAdd;
    subject = s;
    mainRoom = main;
}

BreakoutRoomsRemoveRoom::BreakoutRoomsRemoveRoom(const std::string& room) {
    type = kBreakoutRemove;
    breakoutRoomJid = room;
}

// With an empty subject the attribute is left out altogether, and that absence is what marks a
// moderator's move.
BreakoutRoomsMoveParticipant::BreakoutRoomsMoveParticipant(const std::string& participant, const std::string& room,
                                                           const std::string& s) {
    type = kBreakoutMoveToRoom;
    participantJid = participant;
    roomJid = room;
    subject = s;
}

BreakoutRoomsRejectMove::BreakoutRoomsRejectMove(const std::string& requester, const std::string& room,
                                                 const std::string& why) {
    type = kBreakoutRejectMove;
    requesterJid = requester;
    roomJid = room;
    reason = why;
}

// ---- Dial-out and the dial initiator ----

std::string DialOut::BuildFilter() { return Filter("iq", D::kDial, XMLNS_RAYO); }

// Keeps `to`, `from` and the headers empty when the element has another name, so a caller can
// recognise an unread dial by its empty number.
DialOut::DialOut(const gloox::Tag* tag) {
    if (!tag || tag->name() != D::kDial) return;
    to = tag->findAttribute(D::kTo);
    from = tag->findAttribute(D::kFrom);
    ReadHeaders(*tag, headers);
}

// The number goes into `to`, and `from` carries a fixed text. With room "r1" there is one header
// whose value is "r1"; with an empty room the dial element has no children.
DialOut::DialOut(const std::string& number, const std::string& room) : to(number), from("fromnumber") {
    if (!room.empty()) headers.push_back({D::kJvbRoomName, room});
}

gloox::Tag* DialOut::tag() const {
    gloox::Tag* t = NewElement(D::kDial, XMLNS_RAYO);
    AddAttributeIfNotEmpty(*t, D::kTo, SanitizeOutgoingText(to, "dial"));
    AddAttributeIfNotEmpty(*t, D::kFrom, SanitizeOutgoingText(from, "dial"));
    WriteHeaders(*t, headers);
    return t;
}

std::string DialInitiator::BuildFilter() { return Filter("presence", D::kInitiator, XMLNS_JITSI_JIGASI); }

// Reads the headers without checking the element name, unlike DialOut; the filter already selects
// by name and namespace.
DialInitiator::DialInitiator(const gloox::Tag* tag) {
    if (tag) ReadHeaders(*tag, headers);
}

gloox::Tag* DialInitiator::tag() const {
    gloox::Tag* t = NewElement(D::kInitiator, XMLNS_JITSI_JIGASI);
    WriteHeaders(*t, headers);
    return t;
}

// ---- Recording ----

std::string RecordingStart::BuildFilter() { return Filter("iq", kRecordingQuery, XMLNS_ZUMI_RECORDING_START); }

// Runs while the stanza is being read, so a failure is logged here even though the handler never
// looks at the payload. For example, room "r1" with error "busy" logs "Error starting recording
// busy for room r1".
RecordingStart::RecordingStart(const gloox::Tag* tag) {
    if (!tag) return;
    room = tag->findAttribute("room");
    error = tag->findAttribute("error");
    if (!error.empty())
        zumiLog((ZumiFormat("Error starting recording %1% for room %2%") % error % room).str(), 0);
}

gloox::Tag* RecordingStart::tag() const { return RecordingElement(XMLNS_ZUMI_RECORDING_START, room); }

std::string RecordingStop::BuildFilter() { return Filter("iq", kRecordingQuery, XMLNS_ZUMI_RECORDING_STOP); }

// Mirrors RecordingStart: the error is logged on reading and also stays in the field.
RecordingStop::RecordingStop(const gloox::Tag* tag) {
    if (!tag) return;
    room = tag->findAttribute("room");
    error = tag->findAttribute("error");
    if (!error.empty())
        zumiLog((ZumiFormat("Error stopping recording %1% for room %2%") % error % room).str(), 0);
}

gloox::Tag* RecordingStop::tag() const { return RecordingElement(XMLNS_ZUMI_RECORDING_STOP, room); }

RecordingStartIqHandler::RecordingStartIqHandler(gloox::ClientBase& client, ExtensionRegistry& registry)
    : ExtensionIqHandler(client, kExtRecordingStart), registry_(registry) {
    registry_.Register<RecordingStart>();
}
RecordingStartIqHandler::~RecordingStartIqHandler() { registry_.Remove(kExtRecordingStart); }

// The payload is not inspected, because its constructor has already logged any error it named.
bool RecordingStartIqHandler::handleIq(const gloox::IQ& iq) {
    zumiLog("XMPP::RecordingStartIqHandler::handleIq: Got Recording Start Iq", 2);
    AnswerResult(client_, iq);
    return true;
}

void RecordingStartIqHandler::handleIqID(const gloox::IQ&, int) {
    zumiLog("XMPP::RecordingStartIqHandler::handleIqID: Got RecordingStart IqID", 1);
}

RecordingStopIqHandler::RecordingStopIqHandler(gloox::ClientBase& client, ExtensionRegistry& registry)
    : ExtensionIqHandler(client, kExtRecordingStop), registry_(registry) {
    registry_.Register<RecordingStop>();
}
// Removes what the constructor registered, so a later handler can register the same type again.
RecordingStopIqHandler::~RecordingStopIqHandler() { registry_.Remove(kExtRecordingStop); }

bool RecordingStopIqHandler::handleIq(const gloox::IQ& iq) {
    zumiLog("XMPP::RecordingStopIqHandler::handleIq: Got Recording Stop Iq", 2);
    AnswerResult(client_, iq);
    return true;
}

void RecordingStopIqHandler::handleIqID(const gloox::IQ&, int) {
    zumiLog("XMPP::RecordingStopIqHandler::handleIqID: Got RecordingStop IqID", 1);
}

// ---- Meeting leave ----

MeetingLeaveIqHandler::MeetingLeaveIqHandler(gloox::ClientBase& client) : ExtensionIqHandler(client, kExtMeetingLeave) {}

// Registers no payload type and reads none: the answer is the same whatever meeting or session the
// notice names.
bool MeetingLeaveIqHandler::handleIq(const gloox::IQ& iq) {
    AnswerResult(client_, iq);
    return true;
}

void MeetingLeaveIqHandler::handleIqID(const gloox::IQ&, int) { zumiLog("(xmppAPI) Got Meeting ended IqID", 2); }

// Nothing here removes these two types again, unlike those tied to a handler. BreakoutRooms is not
// among them because it is only sent.
void RegisterMeetingControlExtensions(ExtensionRegistry& registry) {
    registry.Register<DialOut>();
    registry.Register<DialInitiator>();
}

}  // namespace XMPP
