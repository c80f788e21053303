#pragma once
// Small IQ payloads between the participants of a call or meeting, and to the server:
// <sharedesktop xmlns='zumi:sharedesktop-request' cancel='1'/> asks a participant to share
// the desktop (or withdraws the request), <sharedesktop xmlns='zumi:sharedesktop-response'
// accept='1'|decline='1'/> answers, and <query xmlns='zumi:meeting-leave'> tells that a
// meeting ended for the sender. A conference room's messages may carry a JSON payload.
#include <json/value.h>

#include <functional>
#include <string>
#include <utility>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"
#include "ApplicationLayer/UID/UID.h"
#include "Tools/DesignPatterns/RegisteredHooks.h"

namespace XMPP {

class CallSignalSession;

class ShareDesktopRequest : public Extension<ShareDesktopRequest, kExtShareDesktopRequest> {
public:
    static constexpr const char* kName = "XMPP::ShareDesktopRequest";
    static std::string BuildFilter();

    // Null: the empty prototype. "cancel" with any non-empty value counts as set.
    explicit ShareDesktopRequest(const gloox::Tag* tag = nullptr);
    explicit ShareDesktopRequest(bool cancel) : cancel_(cancel) {}

    gloox::Tag* tag() const override;
    bool cancel() const { return cancel_; }

private:
    bool cancel_ = false;
};

class ShareDesktopResponse : public Extension<ShareDesktopResponse, kExtShareDesktopResponse> {
public:
    static constexpr const char* kName = "XMPP::ShareDesktopResponse";
    static std::string BuildFilter();

    // Only "accept" is read: anything without it is a refusal.
    explicit ShareDesktopResponse(const gloox::Tag* tag = nullptr);
    explicit ShareDesktopResponse(bool accept) : accept_(accept) {}

    gloox::Tag* tag() const override;
    bool accept() const { return accept_; }

private:
    bool accept_ = false;
};

class MeetingLeave : public Extension<MeetingLeave, kExtMeetingLeave> {
public:
    static constexpr const char* kName = "XMPP::MeetingLeave";
    static std::string BuildFilter();

    explicit MeetingLeave(const gloox::Tag* tag = nullptr);
    MeetingLeave(std::string meetingId, std::string sessionId)
        : meetingId_(std::move(meetingId)), sessionId_(std::move(sessionId)) {}

    // Both children are written, empty or not.
    gloox::Tag* tag() const override;
    const std::string& meetingId() const { return meetingId_; }
    const std::string& sessionId() const { return sessionId_; }

private:
    std::string meetingId_;
    std::string sessionId_;
};

// <query xmlns='zumi:meeting-request'> invites the receiver into the sender's meeting (or,
// with change_meeting, asks it to move there); the receiver's answer is a
// <query xmlns='zumi:meeting-response'>. Every child is written, empty or not.
class MeetingRequest : public Extension<MeetingRequest, kExtMeetingRequest> {
public:
    static constexpr const char* kName = "XMPP::MeetingRequest";
    static std::string BuildFilter();

    explicit MeetingRequest(const gloox::Tag* tag = nullptr);
    MeetingRequest(std::string meetingId, std::string sessionId, std::string requestId, bool changeMeeting,
                   bool useMediaRelay)
        : meetingId_(std::move(meetingId)),
          sessionId_(std::move(sessionId)),
          requestId_(std::move(requestId)),
          changeMeeting_(changeMeeting),
          useMediaRelay_(useMediaRelay) {}

    gloox::Tag* tag() const override;
    const std::string& meetingId() const { return meetingId_; }
    const std::string& sessionId() const { return sessionId_; }
    const std::string& requestId() const { return requestId_; }
    bool changeMeeting() const { return changeMeeting_; }
    bool useMediaRelay() const { return useMediaRelay_; }

private:
    std::string meetingId_;
    std::string sessionId_;
    std::string requestId_;
    bool changeMeeting_ = false;
    bool useMediaRelay_ = true;
};

class MeetingResponse : public Extension<MeetingResponse, kExtMeetingResponse> {
public:
    static constexpr const char* kName = "XMPP::MeetingResponse";
    static std::string BuildFilter();

    explicit MeetingResponse(const gloox::Tag* tag = nullptr);
    struct Fields {
        std::string meetingId;
        std::string requesterSessionId;
        std::string requestId;
        bool accepted = false;
        std::string responderMeetingId;
        std::string responderSessionId;
        bool useMediaRelay = true;
    };
    explicit MeetingResponse(Fields fields) : fields_(std::move(fields)) {}

    gloox::Tag* tag() const override;
    const Fields& fields() const { return fields_; }

private:
    Fields fields_;
};

// <json-message xmlns='http://jitsi.org/jitmeet'>{…}</json-message> on a message of a
// conference room or of one of the bridge's components (breakout rooms, room metadata): a
// JSON text, parsed once when the stanza is read. Text that is not JSON (or too deep, or too
// large) leaves the value null, with one log line; the stanza is still read.
class JitsiJsonMessage : public Extension<JitsiJsonMessage, kExtJsonMessage> {
public:
    static constexpr const char* kName = "XMPP::JitsiJsonMessage";
    static std::string BuildFilter();

    explicit JitsiJsonMessage(const gloox::Tag* tag = nullptr);
    // To send: the text as given.
    explicit JitsiJsonMessage(std::string json) : json_(std::move(json)) {}

    gloox::Tag* tag() const override;
    const std::string& json() const { return json_; }
    // Null when nothing was parsed.
    const Json::Value& value() const { return value_; }

private:
    std::string json_;
    Json::Value value_;
};

// The receiving side of meeting invitations and their answers: both hand what a sender that
// may call this client sends to the meeting service (ZumiMeetingNotices) and answer it. A
// sender that may not call changes nothing and hears nothing, as with call requests: an
// invitation or an answer would move the user into a meeting of a stranger's choosing.
class MeetingRequestIqHandler : public ExtensionIqHandler {
public:
    MeetingRequestIqHandler(gloox::ClientBase& client, CallSignalSession& session);
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    CallSignalSession& session_;
};

class MeetingResponseIqHandler : public ExtensionIqHandler {
public:
    MeetingResponseIqHandler(gloox::ClientBase& client, CallSignalSession& session);
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    CallSignalSession& session_;
};

// Who may ask this client to share its desktop, and where asks and answers go: the meeting
// service says whether a sender is a connected participant of the current meeting, the
// user interface shows the ask and its answer. While a hook is empty, the step is skipped
// with one log line.
struct DesktopShareHooks : RegisteredHooks<DesktopShareHooks> {
    std::function<bool(const UID& sender)> isConnectedParticipant;
    std::function<void(const UID& sender)> onRequest;
    std::function<void(const UID& sender)> onRequestCancelled;
    std::function<void(const UID& sender, bool accept)> onResponse;

    ZUMI_SLOTS(DesktopShareHooks, isConnectedParticipant, onRequest, onRequestCancelled, onResponse)
};

// The receiving side of desktop-share asks and answers. Only a connected participant of the
// current meeting reaches the user interface; every ask is answered with an empty result
// (the sender's client must not take silence for a lost ask), an error that comes back for
// one of ours is dropped without a word.
class ShareDesktopRequestIqHandler : public ExtensionIqHandler {
public:
    explicit ShareDesktopRequestIqHandler(gloox::ClientBase& client);
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;
};

class ShareDesktopResponseIqHandler : public ExtensionIqHandler {
public:
    explicit ShareDesktopResponseIqHandler(gloox::ClientBase& client);
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;
};

}  // namespace XMPP
