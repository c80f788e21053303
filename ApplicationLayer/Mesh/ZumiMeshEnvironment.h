#pragma once
// What the call mesh needs of the rest of the client: the XMPP side (call requests, presence
// and feature queries), the contact list, the network connections and the dialing row. The
// XMPP operations register the program's implementation in the slot; the mesh's tests give
// their own. Everything here may be called from any thread and never blocks on the network.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/Network/ZumiHookSlot.h"
#include "ApplicationLayer/UID/UID.h"

class ZumiPackData;

class ZumiMeshEnvironment : public ZumiHookSlot<ZumiMeshEnvironment> {
public:
    virtual ~ZumiMeshEnvironment() = default;

    // ---- Who is who ----
    // The signed-in user's own full identifier (null while signed out).
    virtual UID OwnUid() = 0;
    // A contact of the user's list (the users a call may be placed to).
    virtual bool IsContact(const UIDBare& user) = 0;
    // The contact-security rule for calls: who may ring this client.
    virtual bool IsCallAllowedFrom(const UID& sender) = 0;
    // An incoming call from this account is answered by itself after the delay.
    virtual bool IsAutoAcceptCaller(const std::string& accountName) = 0;
    // The contact list has been received from the server since the sign-in: until then no
    // account reads as a contact, whose calls are taken by themselves.
    virtual bool ContactsKnown() { return true; }
    // Someone already in the user's meeting: an occupant of its chat room, or a participant
    // of its conference on the bridge. Their calls join the meeting without a ring.
    virtual bool IsMeetingOccupant(const UID& /*peer*/) { return false; }
    // The meeting's chat room is joined and its participants call each other directly (no
    // conference on the bridge carries them).
    virtual bool InPeerToPeerMeetingRoom() { return false; }
    virtual bool IsConferenceParticipant(const UID& /*peer*/) { return false; }
    // The user is in a meeting now (read on the call queue, when a call between two of its
    // occupants is about to be placed).
    virtual bool IsInMeeting() { return false; }
    // The user takes part in the user's running meeting already: a call would ring someone
    // who is there.
    virtual bool IsInRunningMeeting(const UIDBare& /*user*/) { return false; }
    // The automatic call-test station takes this incoming call as its test call.
    virtual bool TakesAsTestCall(const UID& /*peer*/) { return false; }

    struct Resource {
        std::string resource;
        int status = 0;
    };
    // The known resources of a contact with their statuses, in list order.
    virtual std::vector<Resource> Resources(const UIDBare& user) = 0;

    // ---- XMPP ----
    virtual void SendCallRequest(const UIDBare& callee, const std::string& sessionId, int32_t requestId) = 0;
    virtual void SendCallRequestEnd(const UIDBare& callee, const std::string& sessionId, int32_t reason,
                                    const UID& exclude) = 0;
    virtual void SendCallResponse(const UID& caller, bool reject, const std::string& sessionId,
                                  int32_t requestId) = 0;
    // Asks the service's test responder for the user a test call goes to (the demo contact
    // with the echo demo off); its answer reaches the session, which places that call.
    virtual void RequestTestResponder(const std::string& /*ownAccount*/) {}
    // Ends a legacy call at the caller's side.
    virtual void SendCallReject(const UID& caller, uint32_t myCallId, uint32_t remoteCallId) = 0;
    // The presence of a user without known resources; the callback gets (resource, status)
    // once, on whatever thread answers.
    using PresenceCallback = std::function<void(const std::string& resource, int status)>;
    virtual void QueryPresence(const UIDBare& user, PresenceCallback callback) = 0;
    // A resource the presence query found: kept with its status in the contact list, so
    // that the list shows it and the request's repetitions call it without asking again.
    virtual void RecordResource(const UIDBare& /*user*/, const std::string& /*resource*/, int /*status*/) {}
    // Fresh account information (name, picture) of a user the presence query answered for.
    virtual void RequestAccountInfo(const UIDBare& /*user*/) {}
    // The client features of one resource; the callback gets (ok, features, the XMPP error
    // condition or 0) once, on whatever thread answers.
    using FeaturesCallback = std::function<void(bool ok, const std::set<std::string>& features, int condition)>;
    virtual void QueryFeatures(const UID& peer, FeaturesCallback callback) = 0;
    // The software version (XEP-0092) of one resource's client; the callback gets (ok, os,
    // name, version) once, on whatever thread answers.
    using SoftwareCallback =
        std::function<void(bool ok, const std::string& os, const std::string& name, const std::string& version)>;
    virtual void QuerySoftwareVersion(const UID& /*peer*/, SoftwareCallback /*callback*/) {}
    // Keeps what the peer's client told of itself with the peer's connection context.
    virtual void StoreClientSoftware(const UID& /*peer*/, const std::string& /*os*/, const std::string& /*name*/,
                                     const std::string& /*version*/) {}

    // ---- Network ----
    // The status of the peer's connection (100: connected; 0 when there is none) and of its
    // WebRTC transport (100: connected).
    virtual int ConnectionStatus(const UID& peer) = 0;
    virtual int WebrtcStatus(const UID& peer) = 0;
    virtual void DisconnectUser(const UID& peer) = 0;
    // False when the peer has no connection to carry it.
    virtual bool SendPack(const UID& peer, ZumiPackData& pack) = 0;
    // An analytics event with its extra members (texts).
    virtual void SendAnalyticsEvent(const std::string& /*name*/, const std::map<std::string, std::string>& /*extra*/) {}
    // The kind of client the peer's resource names (2 and 3 phones and tablets); 255 when its
    // resource names none.
    virtual uint8_t PeerEquipmentKind(const UID& /*peer*/) { return 255; }
    // Whether the peer's video window can expect its camera: the camera byte of its call start
    // and accept packs, kept on the peer's media user.
    virtual void SetPeerHasCamera(const UID& /*peer*/, bool /*hasCamera*/) {}

    // ---- The call's media connection ----
    // The peer's connection with its signalling over Jingle: opened by the caller once the
    // peer's features are known (it sends the offer), by the callee when the offer arrives;
    // an accepted call answers the offer; an ended one sends its cause to the peer. The link
    // reports back to the peer's call object (ringing, the remote end, connection statuses).
    virtual void OpenCallLink(const UID& /*peer*/, bool /*initiator*/) {}
    virtual void AcceptCallLink(const UID& /*peer*/) {}
    virtual void EndCallLink(const UID& /*peer*/, int /*endCause*/) {}
    // The link starts over on its connection: the transport disconnected and connected again,
    // its session and descriptions forgotten (an initiator's next offer opens a new session).
    // Nothing to do without a link.
    virtual void ResetCallLink(const UID& /*peer*/) {}
    // The audio codec the link's connection prefers towards the peer: RED (`prefer`) or opus;
    // a change renegotiates the link's connection. Nothing to do without a link.
    virtual void SetCallLinkAudioRed(const UID& /*peer*/, bool /*prefer*/) {}
    // Returns once what the links were given so far has gone out to the session (an ended
    // link's hang-up, above all), or after a bound when their queue is stuck.
    virtual void FlushCallLinks() {}

    // ---- User interface ----
    // The dialing row of a user (codes in ZumiMeshTypes.h); logged while there is no row.
    virtual void SetDialingStatus(const UIDBare& user, int status) = 0;
    // A new call to the user begins: its dialing row starts afresh.
    virtual void StartDialing(const UIDBare&) {}
    // A message box; may block until it is closed, so never call it on the call queue.
    virtual void ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) = 0;
    // The demo contact's echo never connected within its time: reported to the service's
    // analytics with the relay addresses the echo was given. Called on the call queue before
    // the call ends (its connection still there); must not block.
    virtual void EchoConnectTimedOut(uint32_t /*elapsedMs*/) {}
};

// Where the mesh's work runs: its own serial queue ("zumi_call_service"), the process's
// serial queue for observer notices, and the clock the time limits are measured on.
class ZumiMeshExecutor {
public:
    virtual ~ZumiMeshExecutor() = default;
    // Runs `work` on the call queue after `delayMs` (0: in turn).
    virtual void Post(std::function<void()> work, uint32_t delayMs, const std::string& name) = 0;
    // Runs `work` on the process's serial queue, in turn.
    virtual void Notify(std::function<void()> work) = 0;
    // Runs `work` where it may block (a message box).
    virtual void Background(std::function<void()> work) = 0;
    virtual uint32_t NowMs() = 0;
    // Runs what is queued now (bounded: a stuck queue does not hold the caller for long).
    virtual void Drain() = 0;
    // Drops what is queued; later posts are dropped.
    virtual void Stop() = 0;
};
