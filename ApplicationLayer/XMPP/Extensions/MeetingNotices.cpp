/*
 * Reads and writes the small payloads that participants exchange about meetings and desktop
 * sharing, and passes accepted ones on to the application. Each payload class parses a tag in its
 * constructor and builds one in tag(). Meeting invitations and answers pass a check on the sender
 * and then go to the meeting service, while desktop-share asks and answers pass a participant
 * check and then go to the user interface through hooks. The two pairs differ in order: a refused
 * meeting notice stays unanswered, but a desktop-share IQ is answered before its sender is
 * checked.
 */
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"

#include <atomic>

#include <gloox/tag.h>

#include <memory>
#include <string>

#include "ApplicationLayer/Meeting/ZumiMeetingNotices.h"
#include "ApplicationLayer/XMPP/Extensions/CallSignallingHandlers.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPNamespaces.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPTagText.h"
#include "Platform/Json.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {

namespace {
// Request and response use the same element name; the namespace in the filter decides which class
// reads it.
const std::string kShareDesktop = "sharedesktop";
}

std::string ShareDesktopRequest::BuildFilter() { return Filter("iq", kShareDesktop, XMLNS_ZUMI_SHAREDESKTOP_REQUEST); }

// The value itself is not interpreted: cancel='0' counts as a withdrawal just as cancel='1' does.
// A missing or empty attribute is a normal request.
ShareDesktopRequest::ShareDesktopRequest(const gloox::Tag* tag) {
    if (tag) cancel_ = !tag->findAttribute("cancel").empty();
}

gloox::Tag* ShareDesktopRequest::tag() const {
    gloox::Tag* t = NewElement(kShareDesktop, XMLNS_ZUMI_SHAREDESKTOP_REQUEST);
    if (cancel_) t->addAttribute("cancel", "1");
    return t;
}

std::string ShareDesktopResponse::BuildFilter() {
    return Filter("iq", kShareDesktop, XMLNS_ZUMI_SHAREDESKTOP_RESPONSE);
}

// With decline='1' there is no "accept" attribute, so accept_ keeps false. An element with neither
// attribute gives the same refusal.
ShareDesktopResponse::ShareDesktopResponse(const gloox::Tag* tag) {
    if (tag) accept_ = !tag->findAttribute("accept").empty();
}

gloox::Tag* ShareDesktopResponse::tag() const {
    gloox::Tag* t = NewElement(kShareDesktop, XMLNS_ZUMI_SHAREDESKTOP_RESPONSE);
    // Writes exactly one of the two attributes, so a refusal is visible on the wire and not just
    // implied by a missing "accept".
    t->addAttribute(accept_ ? "accept" : "decline", "1");
    return t;
}

std::string MeetingLeave::BuildFilter() { return Filter("iq", "query", XMLNS_ZUMI_MEETING_LEAVE); }

// Reads the ids from child elements, the form in which tag() writes them.
MeetingLeave::MeetingLeave(const gloox::Tag* tag) {
    if (!tag) return;
    meetingId_ = ChildText(*tag, "meetingid");
    sessionId_ = ChildText(*tag, "sessionid");
}

gloox::Tag* MeetingLeave::tag() const {
    gloox::Tag* t = NewElement("query", XMLNS_ZUMI_MEETING_LEAVE);
    // The new child is owned by its parent t, so the pointer may be dropped here; deleting t
    // deletes the children too.
    new gloox::Tag(t, "meetingid", meetingId_);
    new gloox::Tag(t, "sessionid", sessionId_);
    return t;
}

namespace {
// "change_meeting" and "accepted" read strictly: an optional "+", any zeros and a final "1"
// are true; everything else (also "-1", "01x" or nothing) is false.
bool MeetingFlag(const gloox::Tag& tag, const std::string& name) {
    // Traced: "+001" starts at 1, skips the zeros to 3, and 3 + 1 equals the size 4 with a '1'
    // there, so it is true. "01x" stops at 1, but 2 is not 3, so it is false.
    const std::string text = ChildText(tag, name);
    size_t at = text.starts_with('+') ? 1 : 0;
    while (at < text.size() && text[at] == '0') ++at;
    // The size test must come first. For "" or "000" the index has reached the end, the sizes
    // differ, and the character is not read.
    return at + 1 == text.size() && text[at] == '1';
}

// "useMediaRelay": "true" in any case; absent, the relay may be used.
bool MediaRelayFlag(const gloox::Tag& tag) {
    // Presence is tested separately because a missing element and an empty one differ: the first
    // allows the relay, the second fails the length test below and forbids it.
    if (!tag.findChild("useMediaRelay")) return true;
    const std::string text = ChildText(tag, "useMediaRelay");
    // Setting bit 0x20 turns an ASCII capital into its small letter ('T' 0x54 becomes 't' 0x74)
    // without depending on the locale. The length is checked first, so the four indexes stay in
    // range; "1" and "true " are both false.
    return text.size() == 4 && (text[0] | 0x20) == 't' && (text[1] | 0x20) == 'r' && (text[2] | 0x20) == 'u' &&
           (text[3] | 0x20) == 'e';
}
}  // namespace

std::string MeetingRequest::BuildFilter() { return Filter("iq", "query", XMLNS_ZUMI_MEETING_REQUEST); }

// The two flags fall back in opposite directions: without its element change_meeting is false and
// useMediaRelay is true. These equal the member defaults, so an empty query and a null tag give
// the same flags.
MeetingRequest::MeetingRequest(const gloox::Tag* tag) {
    if (!tag) return;
    meetingId_ = ChildText(*tag, "meetingid");
    sessionId_ = ChildText(*tag, "sessionid");
    requestId_ = ChildText(*tag, "requestid");
    changeMeeting_ = MeetingFlag(*tag, "change_meeting");
    useMediaRelay_ = MediaRelayFlag(*tag);
}

gloox::Tag* MeetingRequest::tag() const {
    gloox::Tag* t = NewElement("query", XMLNS_ZUMI_MEETING_REQUEST);
    new gloox::Tag(t, "meetingid", meetingId_);
    new gloox::Tag(t, "sessionid", sessionId_);
    new gloox::Tag(t, "requestid", requestId_);
    // The two flags have different spellings on the wire, matching their readers: MeetingFlag
    // would take "true" as false, and MediaRelayFlag would take "1" as false.
    new gloox::Tag(t, "change_meeting", changeMeeting_ ? "1" : "0");
    new gloox::Tag(t, "useMediaRelay", useMediaRelay_ ? "true" : "false");
    return t;
}

std::string MeetingResponse::BuildFilter() { return Filter("iq", "query", XMLNS_ZUMI_MEETING_RESPONSE); }

// An answer without a readable "accepted" counts as a refusal. Missing ids are not rejected here;
// they reach the meeting service as they were read.
MeetingResponse::MeetingResponse(const gloox::Tag* tag) {
    if (!tag) return;
    fields_.meetingId = ChildText(*tag, "meetingid");
    fields_.requesterSessionId = ChildText(*tag, "requester_sessionid");
    fields_.requestId = ChildText(*tag, "requestid");
    fields_.accepted = MeetingFlag(*tag, "accepted");
    fields_.responderMeetingId = ChildText(*tag, "responder_meetingid");
    fields_.responderSessionId = ChildText(*tag, "responder_sessionid");
    fields_.useMediaRelay = MediaRelayFlag(*tag);
}

gloox::Tag* MeetingResponse::tag() const {
    // The wire order, which is not the order of the fields.
    gloox::Tag* t = NewElement("query", XMLNS_ZUMI_MEETING_RESPONSE);
    new gloox::Tag(t, "meetingid", fields_.meetingId);
    new gloox::Tag(t, "requester_sessionid", fields_.requesterSessionId);
    new gloox::Tag(t, "responder_sessionid", fields_.responderSessionId);
    new gloox::Tag(t, "responder_meetingid", fields_.responderMeetingId);
    new gloox::Tag(t, "requestid", fields_.requestId);
    new gloox::Tag(t, "accepted", fields_.accepted ? "1" : "0");
    new gloox::Tag(t, "useMediaRelay", fields_.useMediaRelay ? "true" : "false");
    return t;
}

std::string JitsiJsonMessage::BuildFilter() { return Filter("message", FocusNames::kJsonMessage, XMLNS_JITSI_JITMEET); }

// The raw text is kept even when parsing fails, so json() can be filled while value() is null.
JitsiJsonMessage::JitsiJsonMessage(const gloox::Tag* tag) {
    if (!tag) return;
    json_ = tag->cdata();
    std::string error;
    Json::Value parsed;
    // Parses into a local and moves it over only on success, so a half-read document never shows
    // in value_. The limits are 64 << 10 = 65536 bytes and 32 levels, which bound the work one
    // incoming message can cause.
    if (zplat::ParseJson(json_, parsed, &error, {.maxBytes = 64u << 10, .maxDepth = 32}))
        value_ = std::move(parsed);
    else
        zumiLog("XMPP::JitsiJsonMessage: not read as JSON: " + error, 1);
}

gloox::Tag* JitsiJsonMessage::tag() const {
    gloox::Tag* t = NewElement(FocusNames::kJsonMessage, XMLNS_JITSI_JITMEET);
    t->setCData(SanitizeOutgoingText(json_, "json-message"));
    return t;
}

// ---- Receiving ----

namespace {

// Returns shared ownership, so the service cannot be destroyed while the caller is still inside a
// call on it. Null means that no service is there, which is already logged.
std::shared_ptr<ZumiMeetingNotices> MeetingNoticeSink(const char* where) {
    auto sink = ZumiMeetingNotices::Get();
    if (!sink) zumiLog(std::string(where) + ": no meeting service, dropped", 2);
    return sink;
}

// A sender that may not call this client: logged, and the IQ stays unanswered.
bool MeetingNoticeRefused(CallSignalSession& session, const gloox::IQ& iq, const char* what) {
    if (session.IsCallAllowedFrom(iq.from())) return false;
    zumiLog((ZumiFormat("Contact Security: ignored meeting %1% from %2%") % what % iq.from().bare()).str(), 1);
    return true;
}

}  // namespace

MeetingRequestIqHandler::MeetingRequestIqHandler(gloox::ClientBase& client, CallSignalSession& session)
    : ExtensionIqHandler(client, kExtMeetingRequest), session_(session) {}

// Returns true on every path shown, also for ignored IQs. The steps run from cheap to binding:
// payload, error, sender, service, answer.
bool MeetingRequestIqHandler::handleIq(const gloox::IQ& iq) {
    return HandleGuarded("XMPP::MeetingRequestIqHandler::handleIq", [&] {
        const auto* request = iq.findExtension<MeetingRequest>(kExtMeetingRequest);
        if (!request) return true;
        if (iq.subtype() == gloox::IQ::Error) {
            // One of ours came back: undeliverable or refused.
            std::unique_ptr<gloox::Tag> sent(request->tag());
            zumiLog((ZumiFormat("MeetingRequestIqHandler: failed to send meeting request %1% %2%") % iq.to().full() %
                     sent->xml())
                        .str(),
                    0);
            return true;
        }
        // IsRequest comes first because the sender check writes a log line, which should appear
        // only for real requests.
        if (!IsRequest(iq) || MeetingNoticeRefused(session_, iq, "request")) return true;
        if (auto sink = MeetingNoticeSink("XMPP::MeetingRequestIqHandler::handleIq"))
            sink->OnMeetingRequest({UID(iq.from()), request->meetingId(), request->sessionId(), request->requestId(),
                                    request->changeMeeting(), request->useMediaRelay()});
        // Reached without a service as well: the sender still gets its result, although the
        // invitation was dropped.
        AnswerResult(client_, iq);
        return true;
    });
}

void MeetingRequestIqHandler::handleIqID(const gloox::IQ&, int) {
    zumiLog("(xmppAPI) Got Call Request v2 IqID", 2);
}

MeetingResponseIqHandler::MeetingResponseIqHandler(gloox::ClientBase& client, CallSignalSession& session)
    : ExtensionIqHandler(client, kExtMeetingResponse), session_(session) {}

bool MeetingResponseIqHandler::handleIq(const gloox::IQ& iq) {
    return HandleGuarded("XMPP::MeetingResponseIqHandler::handleIq", [&] {
        const auto* response = iq.findExtension<MeetingResponse>(kExtMeetingResponse);
        // The order matters: the null test protects what follows, and the sender check, which
        // logs, runs last. Errors have no branch of their own here, unlike in the request handler.
        if (!response || !IsRequest(iq) || MeetingNoticeRefused(session_, iq, "response")) return true;
        const MeetingResponse::Fields& f = response->fields();
        if (auto sink = MeetingNoticeSink("XMPP::MeetingResponseIqHandler::handleIq"))
            sink->OnMeetingResponse({UID(iq.from()), f.meetingId, f.requesterSessionId, f.requestId, f.accepted,
                                     f.responderMeetingId, f.responderSessionId, f.useMediaRelay});
        AnswerResult(client_, iq);
        return true;
    });
}

void MeetingResponseIqHandler::handleIqID(const gloox::IQ&, int) {
    zumiLog("(xmppAPI) Got Call Response v2 IqID", 2);
}

namespace {

// The sender takes part in the meeting and is connected; logs the step once while the meeting
// service has not registered.
bool FromConnectedParticipant(const UID& sender) {
    // Works on a local copy of the hooks, so the function tested for emptiness is the same one
    // that is called below, even if the hooks are replaced in between.
    const DesktopShareHooks hooks = DesktopShareHooks::Get();
    if (!hooks.isConnectedParticipant) {
        static std::atomic<bool> logged{false};
        // exchange returns the previous value, so just the first caller sees false and logs, even
        // with several threads. The flag is shared by both desktop-share handlers, and it is never
        // reset.
        if (!logged.exchange(true)) zumiLog("XMPP: desktop-share asks: no meeting service registered, dropped", 1);
        return false;
    }
    return hooks.isConnectedParticipant(sender);
}

// Calls the hook if it is set and otherwise logs `what`. The test is needed because calling an
// empty std::function throws.
template <class Hook, class... Args>
void ToUserInterface(const Hook& hook, const char* what, Args&&... args) {
    if (hook) {
        hook(std::forward<Args>(args)...);
        return;
    }
    zumiLog((ZumiFormat("XMPP: %1%: not in this build, skipped") % what).str(), 2);
}

}  // namespace

ShareDesktopRequestIqHandler::ShareDesktopRequestIqHandler(gloox::ClientBase& client)
    : ExtensionIqHandler(client, kExtShareDesktopRequest) {}

bool ShareDesktopRequestIqHandler::handleIq(const gloox::IQ& iq) {
    return HandleGuarded("XMPP::ShareDesktopRequestIqHandler::handleIq", [&] {
        // Errors leave before AnswerResult, because XMPP does not allow an error to be answered.
        if (iq.subtype() == gloox::IQ::Error || iq.error()) return true;
        const auto* request = iq.findExtension<ShareDesktopRequest>(kExtShareDesktopRequest);
        if (!request) return true;
        // Answered before the sender is checked, so someone outside the meeting gets the same
        // result as a participant and cannot tell from it that the ask was dropped.
        AnswerResult(client_, iq);
        const UID sender(iq.from());
        zumiLog((ZumiFormat("XMPP::ShareDesktopRequestIqHandler::handleIq from %1%, cancel: %2%") % sender.ToString() %
                 request->cancel())
                    .str(),
                2);
        if (!IsRequest(iq) || !FromConnectedParticipant(sender)) return true;
        // One copy serves both branches. A withdrawal has a hook of its own, so the user interface
        // can take back an ask it is already showing.
        const DesktopShareHooks hooks = DesktopShareHooks::Get();
        if (request->cancel())
            ToUserInterface(hooks.onRequestCancelled, "desktop-share request withdrawn", sender);
        else
            ToUserInterface(hooks.onRequest, "desktop-share request", sender);
        return true;
    });
}

void ShareDesktopRequestIqHandler::handleIqID(const gloox::IQ&, int) {
    zumiLog("XMPP::ShareDesktopRequestIqHandler::handleIqID", 1);
}

ShareDesktopResponseIqHandler::ShareDesktopResponseIqHandler(gloox::ClientBase& client)
    : ExtensionIqHandler(client, kExtShareDesktopResponse) {}

// Follows the same steps as the request handler, but acceptance and refusal share one hook and the
// choice travels as its second argument.
bool ShareDesktopResponseIqHandler::handleIq(const gloox::IQ& iq) {
    return HandleGuarded("XMPP::ShareDesktopResponseIqHandler::handleIq", [&] {
        if (iq.subtype() == gloox::IQ::Error || iq.error()) return true;
        const auto* response = iq.findExtension<ShareDesktopResponse>(kExtShareDesktopResponse);
        if (!response) return true;
        AnswerResult(client_, iq);
        const UID sender(iq.from());
        zumiLog((ZumiFormat("XMPP::ShareDesktopResponseIqHandler::handleIq from %1% accept: %2%") % sender.ToString() %
                 response->accept())
                    .str(),
                2);
        if (!IsRequest(iq) || !FromConnectedParticipant(sender)) return true;
        // The answer is not matched against an earlier ask here; the hook receives just the sender
        // and the choice.
        ToUserInterface(DesktopShareHooks::Get().onResponse, "desktop-share answer", sender, response->accept());
        return true;
    });
}

void ShareDesktopResponseIqHandler::handleIqID(const gloox::IQ&, int) {
    zumiLog("XMPP::ShareDesktopResponseIqHandler::handleIqID", 1);
}

}  // namespace XMPP
