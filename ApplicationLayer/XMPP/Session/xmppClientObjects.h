/*
 * Gathers the handlers and managers that work on one gloox client into a single struct, so that
 * they are built and torn down together. The constructor wires them up: they receive the client
 * and, where needed, the session state, the registry, the call gate or the token store. Members
 * are built in the order of their declaration and destroyed in reverse, so that order is part of
 * the logic and must not be rearranged freely. The members held by unique_ptr start null, as the
 * constructor does not create them.
 */
#pragma once
// The objects of the session that live exactly as long as one gloox client.
#include <gloox/privacymanager.h>
#include <gloox/privatexml.h>
#include <gloox/vcardmanager.h>

#include <functional>
#include <memory>

#include "ApplicationLayer/XMPP/Extensions/CallSignallingHandlers.h"
#include "ApplicationLayer/XMPP/Extensions/DirectorySearch.h"
#include "ApplicationLayer/XMPP/Extensions/ExternalServiceDiscovery.h"
#include "ApplicationLayer/XMPP/Extensions/JitsiFocus.h"
#include "ApplicationLayer/XMPP/Extensions/LoginToken.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingControl.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Extensions/MessageArchive.h"
#include "ApplicationLayer/XMPP/Extensions/OwnPresence.h"
#include "ApplicationLayer/XMPP/Extensions/PushRegistration.h"
#include "ApplicationLayer/XMPP/Extensions/Stores/ZumiTokenStore.h"
#include "ApplicationLayer/XMPP/Extensions/TestResponder.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCount.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Jingle/JingleHandlerSlot.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSessionManager.h"
#include "ApplicationLayer/XMPP/MucSub/Manager.h"
#include "ApplicationLayer/XMPP/Pins/PinPubSub.h"
#include "ApplicationLayer/XMPP/Rooms/RoomTable.h"
#include "ApplicationLayer/XMPP/Session/Rooms/xmppRoomHandlers.h"
#include "ApplicationLayer/XMPP/Session/xmppIqTracker.h"
#include "ApplicationLayer/XMPP/Session/xmppRoster.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"

namespace XMPP {

// What the call handlers ask of the session: its contact-security rule for calls and fresh
// TURN credentials.
struct CallGate : CallSignalSession {
    // Both functions must be set, as they are called without a test and an empty std::function
    // throws when called. They are stored here and run later, so whatever they capture must
    // outlive the gate.
    CallGate(std::function<bool(const gloox::JID&)> allowed, std::function<void()> refresh)
        : allowed_(std::move(allowed)), refresh_(std::move(refresh)) {}
    bool IsCallAllowedFrom(const gloox::JID& sender) override { return allowed_(sender); }
    void RefreshExternalServicesIfStale() override { refresh_(); }

private:
    std::function<bool(const gloox::JID&)> allowed_;
    std::function<void()> refresh_;
};

// A mute from the conference's focus, for the conference service.
void MuteByFocus(const gloox::JID& from, const gloox::JID& actor);

// Destroyed before the client; the handlers (which unregister themselves) before the registry.
struct ClientObjects {
    // The order of declaration below, not the order of this list, decides what is built first. A
    // member passed to another one here must therefore be declared above it. The three functions
    // are moved into gate and ownPresence, so nothing later in the list may use these parameters.
    ClientObjects(gloox::ClientBase& client, State& session, std::function<bool(const gloox::JID&)> callAllowed,
                  std::function<void()> refreshServices, const gloox::JID& roomService,
                  OwnPresence::NotApplied presenceNotApplied)
        : registry(client), tracker(client), gate(std::move(callAllowed), std::move(refreshServices)),
          callRequestLegacy(client, gate), callResponse(client), callReject(client), meetingRequest(client, gate),
          meetingResponse(client, gate), unreadCount(client),
          softwareVersion(client), loginToken(client, session, tokens), turn(client, session),
          testResponder(client, session), pushReg(client, session), pushEnable(client),
          archive(client, registry, session), focus(client, registry), rosterListener(session, client), roster(client, rosterListener),
          ownPresence(client, std::move(presenceNotApplied)), mucSub(client, registry, roomService),
          remoteMute(client, registry, &MuteByFocus), recordingStart(client, registry), recordingStop(client, registry),
          meetingLeave(client), shareDesktopRequest(client), shareDesktopResponse(client) {
        // The listener and the manager need each other. The listener is built first and given to
        // the manager, and only now, with the manager in existence, can the listener be told of
        // it.
        rosterListener.SetManager(&roster);
    }

    // Declared first, so it is built before and destroyed after archive, focus, mucSub,
    // remoteMute, recordingStart and recordingStop, which are constructed with it.
    ExtensionRegistry registry;
    IqTracker tracker;
    // Must stay above callRequestLegacy, meetingRequest and meetingResponse, whose constructors
    // receive it.
    CallGate gate;
    // Does not appear in the constructor's list, but is default-constructed at this point, in time
    // for loginToken, which is given it.
    ZumiTokenStore tokens;
    CallRequestLegacyIqHandler callRequestLegacy;
    CallResponseIqHandler callResponse;
    CallRejectIqHandler callReject;
    MeetingRequestIqHandler meetingRequest;
    MeetingResponseIqHandler meetingResponse;
    UnreadCountIqHandler unreadCount;
    SoftwareVersionIqHandler softwareVersion;
    LoginTokenIqHandler loginToken;
    ExternalServiceDiscoveryIqHandler turn;
    TestResponderIqHandler testResponder;
    PushRegIqHandler pushReg;
    PushEnableIqHandler pushEnable;
    MessageArchive archive;
    JitsiFocusIqHandler focus;
    // Stays above roster, which is constructed with it; on destruction the manager therefore goes
    // first, while its listener still exists.
    XmppRosterListener rosterListener;
    RosterManager roster;
    OwnPresence ownPresence;
    MucSub::Manager mucSub;
    JitsiRemoteAudioMuteActionIqHandler remoteMute;
    RecordingStartIqHandler recordingStart;
    RecordingStopIqHandler recordingStop;
    MeetingLeaveIqHandler meetingLeave;
    ShareDesktopRequestIqHandler shareDesktopRequest;
    ShareDesktopResponseIqHandler shareDesktopResponse;
    // This and the other unique_ptr members are null after construction, so code that uses one
    // must be sure it has been created. Being declared after the direct members, they are
    // destroyed before them, the last declared first.
    std::unique_ptr<PinPubSub> pinPubSub;
    std::unique_ptr<gloox::PrivateXML> privateXml;
    std::unique_ptr<gloox::VCardManager> vcards;
    std::unique_ptr<DirectorySearch> search;
    std::unique_ptr<gloox::PrivacyManager> privacy;
    // The rooms go before their handlers, both before the subscription manager.
    std::unique_ptr<RoomHandlers> roomHandlers;
    std::unique_ptr<RoomTable> rooms;
    // Jingle sessions of peer calls; the manager goes before the handler it was given.
    Jingle::ForwardingSessionHandler jingleHandler;
    // The last member, and so the first to be destroyed with the struct.
    std::unique_ptr<Jingle::SessionManager> jingle;
};

}  // namespace XMPP
