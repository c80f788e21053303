// The Processor's call signalling: each operation queues a closure that builds and sends its
// stanza on the session's sender thread, so requests reach the wire in the order they were made.
#include <gloox/message.h>

#include <ctime>

#include "ApplicationLayer/XMPP/Extensions/CallSignalling.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Session/EquipmentResource.h"
#include "ApplicationLayer/XMPP/Session/ZumiClient.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"

namespace XMPP {
namespace {

// The server-synchronised time in whole seconds, as "YYYY-MM-DDTHH:MM:SS" (UTC).
std::string CallSendDateTime(uint64_t unixMs) {
    // Integer division drops the milliseconds: 1500 becomes 1, which prints as
    // "1970-01-01T00:00:01".
    const time_t seconds = time_t(unixMs / 1000);
    struct tm fields {};
    // gmtime_r fills the local struct rather than a static one shared by the process, so
    // conversions on other threads cannot overwrite this result.
    gmtime_r(&seconds, &fields);
    // With a four-digit year the text takes 19 characters plus the terminator, so 32 leaves room;
    // strftime leaves the buffer's contents unspecified when the result does not fit.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &fields);
    return text;
}

// A user without a JID yields an empty gloox::JID, which tests false; the senders below use that
// to give up before anything is queued.
gloox::JID BareJidOf(const UIDBare& user) {
    const auto jid = user.jid();
    return jid ? gloox::JID(jid->bare()) : gloox::JID();
}

// Unlike BareJidOf this keeps the resource, so a stanza addressed with it is meant for one device
// rather than for the whole account.
gloox::JID FullJidOf(const UID& user) {
    const auto jid = user.jid();
    return jid ? *jid : gloox::JID();
}

}  // namespace

// The callee is addressed by bare JID because the caller does not yet know which device will
// answer. The address is resolved on the calling thread, and an unresolvable one is dropped
// without a log line. The closure copies its arguments, since it runs after this method may have
// returned.
void Processor::SendCallRequest(const UIDBare& callee, const std::string& sessionId, int32_t requestId) {
    const gloox::JID to = BareJidOf(callee);
    if (!to) return;
    PushWithSession(
        [to, sessionId, requestId](State& session) {
            // The time is read when the closure runs, not when it is queued, so time spent waiting
            // in the queue is not counted as the call's age.
            const std::string sent = CallSendDateTime(session.SynchronizedTimeMs());
            // The inner lambda captures locals by reference, so it relies on WithClient running it
            // before returning. The client can be null here, in which case the request is dropped
            // rather than kept for later.
            session.WithClient([&](ZumiClient* client) {
                if (!client) return;
                zumiLog((ZumiFormat("Sending call request to %1% %2% %3%") % to.full() % sessionId % requestId).str(), 2);
                gloox::Message message(gloox::Message::Normal, to);
                // The message takes ownership of the extension and deletes it with itself, so the
                // bare new needs no matching delete.
                message.addExtension(new CallRequest(sessionId, sent, requestId));
                client->send(message);
            });
        },
        "call request");
}

// Goes to the bare JID as SendCallRequest does, so that devices which got the request can also
// learn that it is over. The exclude argument travels inside the extension and does not alter the
// address.
void Processor::SendCallRequestEnd(const UIDBare& callee, const std::string& sessionId, int32_t endReason,
                                   const UID& exclude) {
    const gloox::JID to = BareJidOf(callee);
    if (!to) return;
    // A null exclude becomes an empty JID, meaning that no device is singled out; the stanza is
    // still sent.
    const gloox::JID excluded = exclude.IsNull() ? gloox::JID() : FullJidOf(exclude);
    PushWithSession(
        [to, sessionId, endReason, excluded](State& session) {
            const std::string sent = CallSendDateTime(session.SynchronizedTimeMs());
            session.WithClient([&](ZumiClient* client) {
                if (!client) return;
                zumiLog((ZumiFormat("Sending call request end to %1% %2% %3% %4%") % to.full() % sessionId % endReason %
                         excluded.full())
                            .str(),
                        2);
                gloox::Message message(gloox::Message::Normal, to);
                message.addExtension(
                    new CallRequestEnd(sessionId, sent, endReason, excluded));
                client->send(message);
            });
        },
        "call request end");
}

// The answer goes to the caller's full JID, the device that placed the call, and as an IQ rather
// than a message. Mind the polarity of the flag: true refuses the call, and it is passed on
// unchanged.
void Processor::SendCallResponse(const UID& caller, bool reject, const std::string& sessionId, int32_t requestId) {
    const gloox::JID to = FullJidOf(caller);
    if (!to) return;
    PushWithSession(
        [to, reject, sessionId, requestId](State& session) {
            session.WithClient([&](ZumiClient* client) {
                if (!client) return;
                zumiLog((ZumiFormat("Sending call response to %1% %2% %3%") % to.full() % reject % sessionId).str(), 2);
                // An id all the same: the server refuses IQs without one.
                auto iq = NewIq(*client, gloox::IQ::Set, to, new CallResponse(reject, sessionId, requestId));
                client->send(*iq);
            });
        },
        "call response");
}

// Queued as a typed request instead of a closure, so the stanza is not built here. The ids are not
// checked and are queued even when empty.
void Processor::SendMeetingLeave(const std::string& meetingId, const std::string& sessionId) {
    Push(MeetingLeaveReq{meetingId, sessionId});
}

// Addressed to one device, and dropped silently if it has no JID. The two booleans sit side by
// side here and in the MeetingRequest constructor, so swapping them would still compile.
void Processor::SendMeetingRequest(const UID& recipient, const std::string& meetingJid, const std::string& sessionId,
                                   const std::string& requestId, bool changeMeeting, bool useMediaServer) {
    const gloox::JID to = FullJidOf(recipient);
    if (!to) return;
    PushWithSession(
        [to, meetingJid, sessionId, requestId, changeMeeting, useMediaServer](State& session) {
            session.WithClient([&](ZumiClient* client) {
                if (!client) return;
                zumiLog((ZumiFormat("XMPP: Sending meeting request to %1% meetingJid: %2% bChangeMeeting: %3% "
                                    "useMediaServer: %4%") %
                         to.full() % meetingJid % changeMeeting % useMediaServer)
                            .str(),
                        2);
                auto iq = NewIq(*client, gloox::IQ::Set, to,
                                new MeetingRequest(meetingJid, sessionId, requestId, changeMeeting, useMediaServer));
                client->send(*iq);
            });
        },
        "meeting request");
}

void Processor::SendMeetingResponse(const UID& recipient, const std::string& meetingJid,
                                    const std::string& requesterSessionId, const std::string& requestId,
                                    const std::string& responderMeetingJid, const std::string& responderSessionId,
                                    bool accepted, bool useMediaServer) {
    const gloox::JID to = FullJidOf(recipient);
    if (!to) return;
    // The initialiser is positional and its order differs from the parameter list: accepted comes
    // fourth, before the responder's meeting and session. Neighbouring strings can be swapped
    // without a compile error, so check the order against MeetingResponse::Fields after changing
    // either.
    MeetingResponse::Fields fields{meetingJid,          requesterSessionId, requestId,     accepted,
                                   responderMeetingJid, responderSessionId, useMediaServer};
    PushWithSession(
        [to, fields](State& session) {
            session.WithClient([&](ZumiClient* client) {
                if (!client) return;
                zumiLog((ZumiFormat("XMPP: Sending meeting response to %1% meetingJid: %2% responderMeetingJid: %3% "
                                    "accepted: %4% useMediaServer: %5%") %
                         to.full() % fields.meetingId % fields.responderMeetingId % fields.accepted %
                         fields.useMediaRelay)
                            .str(),
                        2);
                auto iq = NewIq(*client, gloox::IQ::Set, to, new MeetingResponse(fields));
                client->send(*iq);
            });
        },
        "meeting response");
}

void Processor::SendShareDesktopRequest(const UID& recipient, bool cancel) {
    // The bit is the second capability word's: the one every desktop client that takes the
    // request sets (0x00FC001F), beside the 0x10 the meeting windows test before offering it.
    // The first word (0xE004003B) never has it, so no request ever reached another zumi.
    constexpr uint32_t kCanShareDesktop = 0x100000;
    const gloox::JID to = FullJidOf(recipient);
    // The capabilities are read from the recipient's resource string, so a full JID is needed. For
    // 0x00FC001F the mask leaves 0x100000 and the request is queued; without that bit it is
    // dropped silently, and a cancel goes through the same test.
    if (!to || !(EquipmentResource::Parse(to.resource()).description().capabilities2 & kCanShareDesktop)) return;
    Push(ShareDesktopReq{recipient, cancel});
}

// No capability test or JID check is made here, unlike for the request; the recipient is queued as
// given.
void Processor::SendShareDesktopResponse(const UID& recipient, bool accept) {
    Push(ShareDesktopResponseReq{recipient, accept});
}

void Processor::SendTestResponderRequest(const std::string& accountName) { Push(TestResponderReq{accountName}); }

}  // namespace XMPP
