// Where a call peer's call is signalled: the peer's own address, or the two occupant addresses
// of a room that the caller gave; which calls take new addresses; and who may accept a call.
#include <gloox/jid.h>
#include <gtest/gtest.h>

#include <functional>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"

namespace {

using namespace meshrig;
using CT = ZumiMeshCallTypes;
using Access = ZumiMeshUserTestAccess;

// The room addresses, made once the identifiers' table exists.
UID InRoom(const std::string& occupant) { return UID(gloox::JID(occupant)); }
// The literal holds one backslash, so the occupant's resource is bob\2fdesk, where \2f is the JID
// escape for a slash: the name stands for bob/desk.
UID BobInRoom() { return InRoom("meeting@conference.zumi.example/bob\\2fdesk"); }
UID AliceInRoom() { return InRoom("meeting@conference.zumi.example/alice\\2fdesk"); }
// Same occupant name as BobInRoom and only the room differs, so a mix-up of rooms shows in a
// comparison.
UID BobInOtherRoom() { return InRoom("other@conference.zumi.example/bob\\2fdesk"); }

// The fake environment only answers when asked for these statuses, so setting them changes nothing
// by itself. The 300 ms of virtual time let the mesh's queued tasks run and read them, which takes
// a connecting call to established.
void Establish(MeshRig& rig, const UID& peer) {
    rig.env->connection[peer] = 100;
    rig.env->webrtc[peer] = 100;
    rig.queue->RunFor(300);
}

TEST(MeshCallAddresses, EachCallIsSignalledWhereItsCallerSaid) {
    struct Row {
        const char* name;
        std::function<void(MeshRig&, ZumiMeshUser&)> steps;
        UID resource;  // null: the peer's own address
        // Compared as it stands: unlike the peer's address, a null here is not replaced by the
        // rig's own address.
        UID own;
        CT::CallState_t state;
    };
    const Row rows[] = {
        {"a call without addresses", [](MeshRig& r, ZumiMeshUser& u) { u.Call(); r.queue->RunFor(10); }, UID(), UID(),
         CT::CALL_STATE_CONNECTING},
        {"a call between room addresses",
         [](MeshRig& r, ZumiMeshUser& u) {
             u.Call(BobInRoom(), AliceInRoom());
             r.queue->RunFor(10);
         },
         BobInRoom(), AliceInRoom(), CT::CALL_STATE_CONNECTING},
        {"a call between room addresses after the meeting was left",
         [](MeshRig& r, ZumiMeshUser& u) {
             r.env->inMeeting = false;
             u.Call(BobInRoom(), AliceInRoom());
             r.queue->RunFor(10);
         },
         UID(), UID(), CT::CALL_STATE_STARTING},
        {"a call between room addresses whose meeting was left before its turn",
         [](MeshRig& r, ZumiMeshUser& u) {
             u.Call(BobInRoom(), AliceInRoom());
             // The order matters: the virtual queue runs nothing before RunFor, so the flag is
             // already false when the call's task runs. A check made only inside Call would let
             // this row reach connecting.
             r.env->inMeeting = false;
             r.queue->RunFor(10);
         },
         UID(), UID(), CT::CALL_STATE_STARTING},
        {"an established call keeps where it was signalled",
         [](MeshRig& r, ZumiMeshUser& u) {
             u.Call(BobInRoom(), AliceInRoom());
             r.queue->RunFor(10);
             Establish(r, r.bobDesk);
             // Neither the other room nor the call without addresses may replace what the
             // established call was signalled with.
             u.Call(BobInOtherRoom(), AliceInRoom());
             u.Call();
             r.queue->RunFor(10);
         },
         BobInRoom(), AliceInRoom(), CT::CALL_STATE_ESTABLISHED},
        {"the next call after an end is addressed anew",
         [](MeshRig& r, ZumiMeshUser& u) {
             u.Call(BobInRoom(), AliceInRoom());
             r.queue->RunFor(10);
             u.HangUp();
             // The hang-up has to run before the next Call, which would otherwise meet a call
             // still in progress and not start a new one.
             r.queue->RunFor(10);
             u.Call();
             r.queue->RunFor(10);
         },
         UID(), UID(), CT::CALL_STATE_CONNECTING},
        {"a ringing incoming call is taken as the call between the two",
         [](MeshRig& r, ZumiMeshUser& u) {
             // Puts the user straight into ringing with the incoming direction. The Call that
             // follows must then only supply the addresses: the state stays ringing instead of
             // turning to connecting.
             Access::Incoming(u, CT::CALL_STATE_RINGING);
             u.Call(BobInRoom(), AliceInRoom());
             r.queue->RunFor(10);
         },
         BobInRoom(), AliceInRoom(), CT::CALL_STATE_RINGING},
        {"an incoming call from a room address", [](MeshRig& r, ZumiMeshUser& u) {
             Access::Incoming(u, CT::CALL_STATE_RINGING);
             u.SetCallResources(BobInRoom(), AliceInRoom());
             r.queue->RunFor(10);
         },
         BobInRoom(), AliceInRoom(), CT::CALL_STATE_RINGING},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new rig for each row starts the mesh service again and stops it at the end of the row,
        // so no call or address carries over.
        MeshRig rig;
        auto user = rig.mesh->CreateUser(rig.bobDesk);
        EXPECT_EQ(user->GetCallResourceUid(), rig.bobDesk);
        row.steps(rig, *user);
        EXPECT_EQ(user->GetCallResourceUid(), row.resource.IsNull() ? rig.bobDesk : row.resource);
        EXPECT_EQ(user->GetCallOwnResourceUid(), row.own);
        EXPECT_EQ(user->GetCallState(), row.state);
    }
}

TEST(MeshCallAddresses, OnlyTheCalleeAcceptsACall) {
    {
        SCOPED_TRACE("placed by this side, not yet answered");
        MeshRig rig;
        auto user = rig.mesh->CreateUser(rig.bobDesk);
        user->Call(BobInRoom(), AliceInRoom());
        rig.queue->RunFor(10);
        // The call is outgoing and connecting here, so accepting must change neither its state nor
        // its accepted flag.
        user->AcceptCall();
        rig.queue->RunFor(10);
        EXPECT_EQ(user->GetCallState(), CT::CALL_STATE_CONNECTING);
        EXPECT_FALSE(user->IsCallAccepted());
    }
    {
        SCOPED_TRACE("ringing here");
        MeshRig rig;
        auto user = rig.mesh->CreateUser(rig.bobDesk);
        // No link status is set in this block, so what is checked is the acceptance itself and not
        // whether the call gets established.
        Access::Incoming(*user, CT::CALL_STATE_RINGING);
        user->AcceptCall();
        rig.queue->RunFor(10);
        EXPECT_TRUE(user->IsCallAccepted());
    }
}

// Calling the demo contact: with the echo demo on its fixed peer is called; with it off the
// service's test responder is asked, in the user's own name, whom the test call goes to (no call
// request goes out); with both off the demo contact is called as anyone else, which a stranger
// is not.
TEST(MeshDemoContact, WithTheEchoDemoOffTheServicesTestResponderNamesTheTestUser) {
    struct Row {
        const char* name;
        bool echoDemo, testResponder;
        bool echoPeer, responderAsked;
    };
    // The first row has both settings on and shows the precedence: the echo peer is called and the
    // responder is left alone.
    const Row rows[] = {
        {"the echo demo on", true, true, true, false},
        {"the echo demo off", false, true, false, true},
        {"both off", false, false, false, false},
    };
    ZumiRuntimeSettings& rs = ZumiRuntimeSettings::Instance();
    // The settings object is shared by the whole test process, so its values are kept here and put
    // back after the loop.
    const bool echoBefore = rs.enableEchoDemo, responderBefore = rs.oldDemo;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Both settings are in place before the rig starts the mesh, so its start and the call see
        // the same values.
        rs.enableEchoDemo = row.echoDemo;
        rs.oldDemo = row.testResponder;
        MeshRig rig;
        rig.mesh->CallUser(UID::EchoDemo());
        rig.queue->RunFor(10);
        EXPECT_EQ(rig.mesh->GetUser(UID::EchoDemo()) != nullptr, row.echoPeer);
        std::vector<std::string> kinds, askedFor;
        for (const Sent& s : rig.env->sent) {
            kinds.push_back(s.kind);
            if (s.kind == "test responder") askedFor.push_back(s.to);
        }
        // Whole lists are compared, so a second request to the responder would fail as well as a
        // missing one. The account is the bare name, without domain or resource.
        EXPECT_EQ(askedFor, row.responderAsked ? std::vector<std::string>{"alice"} : std::vector<std::string>{});
        // Holds in the last row too, because the rig's contacts contain only bob and the demo
        // contact counts as a stranger.
        EXPECT_EQ(std::count(kinds.begin(), kinds.end(), "request"), 0);
    }
    // Reached even when a check above failed, since EXPECT carries on; an ASSERT in the loop would
    // return early and leave the row's settings to later tests.
    rs.enableEchoDemo = echoBefore;
    rs.oldDemo = responderBefore;
}

}  // namespace
