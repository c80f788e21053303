#include "xmpp-rig/EveryExtension.h"

#include <gloox/clientbase.h>
#include <gloox/jid.h>
#include <gloox/messagehandler.h>
#include <gloox/presence.h>

#include <map>

#include "ApplicationLayer/XMPP/Extensions/CallSignallingHandlers.h"
#include "ApplicationLayer/XMPP/Extensions/EntityTimeStanza.h"
#include "ApplicationLayer/XMPP/Extensions/OwnPresence.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Extensions/AccountServices.h"
#include "ApplicationLayer/XMPP/Extensions/DirectorySearch.h"
#include "ApplicationLayer/XMPP/Extensions/ExternalServiceDiscovery.h"
#include "ApplicationLayer/XMPP/Extensions/JitsiFocus.h"
#include "ApplicationLayer/XMPP/Extensions/JitsiPresence.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingControl.h"
#include "ApplicationLayer/XMPP/Extensions/LoginToken.h"
#include "ApplicationLayer/XMPP/Extensions/MeetingNotices.h"
#include "ApplicationLayer/XMPP/Extensions/MessageArchive.h"
#include "ApplicationLayer/XMPP/Extensions/PrivateStorage.h"
#include "ApplicationLayer/XMPP/Extensions/PushRegistration.h"
#include "ApplicationLayer/XMPP/Extensions/RosterQuery.h"
#include "ApplicationLayer/XMPP/Extensions/TestResponder.h"
#include "ApplicationLayer/XMPP/Extensions/UnreadCount.h"
#include "ApplicationLayer/XMPP/Jingle/JinglePlugins.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSessionManager.h"
#include "ApplicationLayer/XMPP/MucSub/EventRouter.h"
#include "ApplicationLayer/XMPP/MucSub/Manager.h"
#include "ApplicationLayer/XMPP/MucSub/RoomSubscription.h"
#include "ApplicationLayer/XMPP/Rooms/MucRoom.h"

namespace xmpprig {

// Admits every caller: the handlers then run their whole road.
struct OpenSession : XMPP::CallSignalSession {
    bool IsCallAllowedFrom(const gloox::JID&) override { return true; }
    void RefreshExternalServicesIfStale() override {}
};

// Takes every Jingle action and keeps few sessions, so a long fuzz run does not pile them up.
struct QuietJingle : XMPP::Jingle::SessionHandler {
    // Null until the Parts constructor sets it: the manager takes this handler as an argument, so
    // the handler has to exist first.
    XMPP::Jingle::SessionManager* manager = nullptr;
    void handleSessionAction(XMPP::Jingle::Action, const std::shared_ptr<XMPP::Jingle::Session>& session,
                             const XMPP::Jingle::Session::Jingle&) override {
        // With 16 sessions nothing is dropped. At 17 the session this action belongs to is
        // discarded, not the oldest one, so the first 16 stay for later stanzas to act on.
        if (manager && manager->sessionCount() > 16) manager->discardSession(session->remote(), session->sid());
    }
    void handleSessionActionError(XMPP::Jingle::Action, const std::shared_ptr<XMPP::Jingle::Session>&,
                                  const gloox::Error*) override {}
    void handleIncomingSession(const std::shared_ptr<XMPP::Jingle::Session>&) override {}
};

// Rooms that take every subscription event and do nothing with it; the catch-all message
// handler asks the event router first, as the session's does. One room is subscribed, so
// events from it run their whole road.
struct QuietRooms : XMPP::MucSub::RoomDirectory, XMPP::MucSub::RoomSubscriptionHandler, gloox::MessageHandler {
    // The router receives *this while `rooms`, declared after it, is not constructed yet, so
    // SubscribedRoom must not be called before the constructor body.
    QuietRooms(gloox::ClientBase& c, XMPP::MucSub::Manager& m) : client(c), manager(m), router(m, *this) {
        // The domain is the same conference.zumi.test that Parts hands the manager; change the two
        // together.
        manager.NoteSubscribed(gloox::JID("room@conference.zumi.test"), true);
        client.registerMessageHandler(this);
    }
    // gloox keeps a bare pointer to the handler, so it has to be taken back while the client still
    // exists.
    ~QuietRooms() override { client.removeMessageHandler(this); }

    // Creates the room on first request and so never returns null, even for a room nobody noted as
    // subscribed. The map owns the result, and the pointer stays valid until this object is
    // destroyed.
    XMPP::MucSub::RoomSubscription* SubscribedRoom(const gloox::JID& room) override {
        auto& companion = rooms[room.bare()];
        if (!companion) {
            companion = std::make_unique<XMPP::MucSub::RoomSubscription>(client, manager, room, *this);
            // Set by hand, since no subscribe request is exchanged for a room made here.
            companion->setSubscribed(true);
        }
        return companion.get();
    }
    void handleMessage(const gloox::Message& message, gloox::MessageSession*) override { router.Route(message); }

    void handleMUCPresence(const gloox::JID&, const gloox::Presence&) override {}
    void handleMUCSubscribers(const gloox::JID&, const std::list<XMPP::MucSub::Subscribe>&) override {}
    void handleMUCSubscribe(const gloox::JID&, const XMPP::MucSub::Subscribe&, bool) override {}
    void handleMUCAffiliation(const gloox::JID&, const gloox::JID&, gloox::MUCRoomAffiliation,
                              gloox::MUCRoomRole) override {}
    void handleMUCConfigResult(const gloox::JID&, bool, XMPP::MucSub::Operation, const std::string&) override {}
    void handleMUCConfigChanged(const gloox::JID&) override {}
    void handleMUCEventMessage(const gloox::JID&, XMPP::MucSub::Event, const gloox::Tag&) override {}
    void handleMUCRoomMessage(const gloox::JID&, const gloox::Message&) override {}

    gloox::ClientBase& client;
    XMPP::MucSub::Manager& manager;
    XMPP::MucSub::EventRouter router;
    // Keyed by bare JID. Entries are added and never removed, so the map grows with the number of
    // different rooms asked for.
    std::map<std::string, std::unique_ptr<XMPP::MucSub::RoomSubscription>> rooms;
};

// Account services that take everything and keep nothing.
struct QuietAccount : XMPP::AccountServicesSession, XMPP::TokenStore, XMPP::ArchiveSink {
    void SetTokenPassword(const std::string&, bool) override {}
    void InvalidateLoginToken(const std::string&, const std::string&) override {}
    void InitClinicPresence() override {}
    void EnablePush(const std::string&, const std::string&, const std::string&) override {}
    void UpdatedIceServers(uint32_t) override {}
    void OnTestResponder(const std::string&) override {}
    // An empty pair each time, even after Store, so no token from one stanza changes how a later
    // one is handled.
    XMPP::TokenPair Stored() override { return {}; }
    void Store(const XMPP::TokenPair&) override {}
    void KeepForCrashRestart(const XMPP::TokenPair&) override {}
    void OnArchivedMessage(const std::string&, const XMPP::MsgArchiveMessageResult&) override {}
    void OnArchivePageEnd(const std::string&, const XMPP::ArchivePageEnd&) override {}
    void OnArchivePreferences(const XMPP::MessageArchivePreference&) override {}
    void OnChatDeleted(const std::string&, bool, const std::string&) override {}
};

// Members are built in the order they are declared and destroyed in reverse. One that takes
// another by reference has to stand below it, whatever the order in the constructor's initialiser
// list.
struct EveryExtension::Parts {
    // The initialisers listed here and those written beside the members further down all run
    // before the body, so every handler already exists when the prototypes are registered.
    explicit Parts(gloox::ClientBase& client)
        : base(client),
          registry(client),
          legacy(client, session),
          response(client),
          reject(client),
          jingle(client, registry, jingleHandler),
          ownPresence(client, nullptr),
          mucsub(client, registry, gloox::JID("conference.zumi.test")),
          rooms(client, mucsub) {
        // gloox builds an extension object only for an element that matches a registered
        // prototype, and picks IQ handlers by the extensions it found. A handler whose prototype
        // is left out here would not be called for its stanza.
        XMPP::RegisterReceivedExtensions(registry);
        registry.Register<XMPP::EntityTimeStanza>();  // registered by the session's entity-time component
        registry.Register<XMPP::RosterQuery>();       // the session's roster manager
        registry.Register<XMPP::PrivateStorage>();    // the session's database key
        registry.Register<XMPP::ShareDesktopRequest>();   // the session's, with the meeting notices
        registry.Register<XMPP::ShareDesktopResponse>();
        registry.Register<XMPP::MeetingLeave>();
        registry.Register<XMPP::MeetingRequest>();
        registry.Register<XMPP::MeetingResponse>();
        XMPP::RegisterJitsiPresenceExtensions(registry);
        XMPP::RegisterMeetingControlExtensions(registry);
        XMPP::RegisterAccountServiceExtensions(registry);
        XMPP::RegisterRoomExtensions(registry);
        // From here on the handler can limit the sessions; while the pointer is null it keeps them
        // all.
        jingleHandler.manager = &jingle;
        XMPP::Jingle::RegisterJinglePlugins(jingle);
    }
    // A member copy of the reference, because the initialisers beside the members below cannot see
    // the constructor's parameter.
    gloox::ClientBase& base;
    XMPP::ExtensionRegistry registry;
    OpenSession session;
    XMPP::CallRequestLegacyIqHandler legacy;
    XMPP::CallResponseIqHandler response;
    XMPP::CallRejectIqHandler reject;
    // Above the manager that refers to it, so it is also destroyed after the manager.
    QuietJingle jingleHandler;
    XMPP::Jingle::SessionManager jingle;
    XMPP::OwnPresence ownPresence;
    // QuietRooms calls NoteSubscribed on this in its constructor, so it has to be complete by
    // then.
    XMPP::MucSub::Manager mucsub;
    QuietRooms rooms;
    QuietAccount account;
    // `account` is passed twice because it fills two roles, the session and the token store.
    XMPP::LoginTokenIqHandler loginToken{base, account, account};
    XMPP::ExternalServiceDiscoveryIqHandler turn{base, account};
    XMPP::TestResponderIqHandler testResponder{base, account};
    XMPP::SoftwareVersionIqHandler version{base};
    XMPP::PushRegIqHandler pushReg{base, account};
    XMPP::PushEnableIqHandler pushEnable{base};
    XMPP::UnreadCountIqHandler unread{base};
    XMPP::MessageArchive archive{base, registry, account};
    XMPP::JitsiFocusIqHandler focus{base, registry};
    // The callback with the two JIDs is empty: the request is handled up to that point and mutes
    // nothing.
    XMPP::JitsiRemoteAudioMuteActionIqHandler remoteMute{base, registry, [](const gloox::JID&, const gloox::JID&) {}};
    XMPP::RecordingStartIqHandler recordingStart{base, registry};
    XMPP::RecordingStopIqHandler recordingStop{base, registry};
    XMPP::MeetingLeaveIqHandler meetingLeave{base};
    XMPP::DirectorySearch directory{base};
};

EveryExtension::EveryExtension(gloox::ClientBase& client) : parts_(std::make_unique<Parts>(client)) {}

// Defined here, where Parts is a complete type; unique_ptr needs that to delete it.
EveryExtension::~EveryExtension() = default;

}  // namespace xmpprig
