// Call-control packs from the network: their layout, who may send them, and what a cut or
// odd pack does (nothing but one log line).
#include <gtest/gtest.h>

#include <set>

#include "Network/ZumiPackReader.h"
#include "support/LogCapture.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"

namespace {

using namespace meshrig;
using CT = ZumiMeshCallTypes;
using Access = ZumiMeshUserTestAccess;

// Builds the pack class that fits the opcode, since call packs also carry the camera data and the
// room name. The first id in wire is the sender's own call and the second is the receiver's, so a
// test puts 77 first and GetMyCallId() second.
std::unique_ptr<ZumiPackData> MakePack(uint16_t opcode, ZumiCallId wire) {
    if (IsCallPackOpcode(opcode)) {
        auto pack = std::make_unique<ZumiPackCliCall>(opcode);
        pack->callId = wire;
        return pack;
    }
    auto pack = std::make_unique<ZumiPackCliData>(opcode);
    pack->callId = wire;
    return pack;
}

// Runs each of the four senders against opcodes 21 to 28, with a new rig for each pair because a
// pack may end the call or establish it.
TEST(MeshPacks, OnlyAContactsPacksChangeItsCall) {
    struct Sender {
        const char* what;
        UID uid;
        bool allowed;
    };
    // What each pack does to an outgoing call that is connecting.
    const std::map<uint16_t, CT::CallEndCause_t> ends = {{23, CT::END_CAUSE_REMOTE_REJECTED},
                                                         {24, CT::END_CAUSE_REMOTE_MISSED},
                                                         {27, CT::END_CAUSE_REMOTE_HANGUP},
                                                         {28, CT::END_CAUSE_REMOTE_CANCEL}};
    // Together with the keys of ends this covers 21 to 28 except 26, which is expected to leave
    // the call connecting even when a contact sends it.
    const std::set<uint16_t> establish = {21, 22, 25};
    const MeshIds ids;
    const Sender senders[] = {{"stranger", ids.stranger, false},
                              {"contact", ids.bobDesk, true},
                              {"own other resource", ids.aliceLaptop, false},
                              {"room occupant", ids.occupant, false}};
    for (const Sender& sender : senders) {
        for (uint16_t opcode = 21; opcode <= 28; ++opcode) {
            MeshRig rig;
            // The call is placed to the sender itself, so a refused pack still names a running
            // call. An unchanged state then comes from the sender being refused and not from a
            // call that could not be found.
            auto user = rig.mesh->CreateUser(sender.uid);
            Access::Outgoing(*user);
            rig.queue->RunFor(10);
            auto pack = MakePack(opcode, {77, user->GetMyCallId()});
            rig.mesh->ProcessPack(*PackMessage(*pack), sender.uid);
            rig.queue->RunFor(10);
            const auto state = user->GetCallState();
            // Opcode 26 has to be caught here: it is in neither table, and ends.at(26) in the last
            // branch would throw.
            if (!sender.allowed || opcode == 26) {
                EXPECT_EQ(CT::CALL_STATE_CONNECTING, state) << sender.what << " " << opcode;
            } else if (establish.count(opcode)) {
                EXPECT_EQ(CT::CALL_STATE_ESTABLISHED, state) << opcode;
                // The first id of the pack, 77, is the sender's own call id and becomes the remote
                // id on this side.
                EXPECT_EQ(77u, user->GetRemoteCallId()) << opcode;
            } else {
                EXPECT_EQ(CT::CALL_STATE_ENDED, state) << opcode;
                EXPECT_EQ(ends.at(opcode), rig.HeardOf(sender.uid).back().change.endCause) << opcode;
            }
        }
    }
}

TEST(MeshPacks, TheOwnAccountIsRefusedEvenWhenTheSessionTrustsIt) {
    MeshRig rig;
    // The environment alone would let the own laptop through, so the refusal below has to come
    // from the mesh's own check.
    ASSERT_TRUE(rig.env->IsCallAllowedFrom(rig.aliceLaptop));
    EXPECT_FALSE(rig.mesh->IsAllowedCaller(rig.aliceLaptop));
    EXPECT_TRUE(rig.mesh->IsAllowedCaller(rig.bobDesk));
}

// Writes only the first id: the pack ends inside its call id.
struct CutPack : ZumiPackCliData {
    explicit CutPack(uint16_t opcode) : ZumiPackCliData(opcode) {}
    // Four bytes go out where a full call id takes two ids, so the reader runs out of data at the
    // second one.
    void Write(const ZumiPackWriter& w) override { w->WriteInt32(int32_t(callId.first)); }
};

TEST(MeshPacks, ACutPackIsDroppedWithOneLogLine) {
    // CutPack stands in for call packs and data packs alike: the reader goes by the opcode, and
    // both kinds are cut inside the call id.
    for (uint16_t opcode : {21, 23, 27, 28}) {
        MeshRig rig;
        auto user = rig.mesh->CreateUser(rig.bobDesk);
        Access::Outgoing(*user);
        rig.queue->RunFor(10);
        zumi_test::LogCapture log;
        CutPack pack(opcode);
        pack.callId = {77, 0};
        rig.mesh->ProcessPack(*PackMessage(pack), rig.bobDesk);
        rig.queue->RunFor(10);
        EXPECT_EQ(CT::CALL_STATE_CONNECTING, user->GetCallState()) << opcode;
        // Exactly one line is expected, so logging the drop at two levels would fail here as well
        // as not logging it.
        EXPECT_EQ(1u, log.Count("cut short, dropped")) << opcode;
        EXPECT_FALSE(log.Has("ASSERT")) << opcode;
    }
}

TEST(MeshPacks, AnAcknowledgedPackIsLoggedAsOldFormattedAndStillHandled) {
    MeshRig rig;
    auto user = rig.mesh->CreateUser(rig.bobDesk);
    Access::Outgoing(*user);
    rig.queue->RunFor(10);
    zumi_test::LogCapture log;
    ZumiPackCliCallCancel cancel;
    // The ack flag is the only thing unusual about this cancel. Its ids are right, so it must
    // still end the call after the log line.
    cancel.SetAck(true);
    cancel.callId = {77, user->GetMyCallId()};
    rig.mesh->ProcessPack(*PackMessage(cancel), rig.bobDesk);
    rig.queue->RunFor(10);
    EXPECT_TRUE(log.Has("WinNetProcessor: Old-formatted message"));
    EXPECT_EQ(CT::CALL_STATE_ENDED, user->GetCallState());
}

TEST(MeshPacks, ACallPackCarriesItsRoomNameOnlyPastFiftyBytes) {
    bool sawFifty = false;
    for (size_t n = 0; n <= 20; ++n) {
        ZumiPackCliCall pack(kPackCliCallRequest);
        pack.callId = {0x01020304, 0x0A0B0C0D};
        pack.av.hasCamera = 1;
        pack.av.param1 = 0x1234;
        pack.roomName = std::string(n, 'r');
        auto message = PackMessage(pack);
        ZumiPackCliCall read(kPackCliCallRequest);
        // The reader is given the whole message length before it parses, as that length decides
        // whether a room name is taken from the pack.
        read.receivedLength = message->Length();
        ASSERT_TRUE(ZumiPackData::ReadFrom(read, *message)) << n;
        EXPECT_EQ(pack.callId, read.callId);
        EXPECT_EQ(1, read.av.hasCamera);
        EXPECT_EQ(0x1234, read.av.param1);
        EXPECT_EQ(message->Length() > 50 ? pack.roomName : std::string(), read.roomName) << n;
        // At exactly 50 bytes a name has been written but reads back empty; 51 is the first length
        // that returns it. The flag proves that the loop met this edge with a real name, since a
        // change in the pack's size could move it out of reach of 0 to 20 characters.
        if (message->Length() == 50 && n > 0) sawFifty = true;
    }
    EXPECT_TRUE(sawFifty);
    // An empty name is its two length bytes alone: two bytes shorter than a one-character name plus its 0.
    ZumiPackCliCall empty(kPackCliCallAccept), one(kPackCliCallAccept);
    one.roomName = "x";
    EXPECT_EQ(PackMessage(empty)->Length() + 2, PackMessage(one)->Length());
}

TEST(MeshPacks, ARepairRequestFromAnUnknownPeerActsAsACallRequest) {
    MeshRig rig;
    zumi_test::LogCapture log;
    ZumiPackCliCall repair(kPackCliRepairRequest);
    // The second id is 0 and no user was created beforehand, so the pack matches no call here and
    // the peer becomes known only by handling it.
    repair.callId = {77, 0};
    rig.mesh->ProcessPack(*PackMessage(repair), rig.bobDesk);
    rig.queue->RunFor(10);
    EXPECT_TRUE(log.Has("Treating repair as call request."));
    // A call start reaches an idle peer, which takes no call from it.
    ASSERT_TRUE(rig.mesh->GetUser(rig.bobDesk));
    EXPECT_EQ(CT::CALL_STATE_STARTING, rig.State(rig.bobDesk));
}

TEST(MeshPacks, TheCameraByteOfAStartOrAcceptReachesThePeersMediaUser) {
    enum class Call { Outgoing, Ringing, Idle };
    struct Row {
        const char* what;
        Call call;
        uint16_t opcode;
        bool rightId;  // the pack names this side's call
        uint8_t camera;
        int expected;  // -1: the flag is left alone
    };
    const Row rows[] = {
        {"accept with camera", Call::Outgoing, kPackCliCallAccept, true, 1, 1},
        {"accept without camera", Call::Outgoing, kPackCliCallAccept, true, 0, 0},
        {"start while calling, with camera", Call::Outgoing, kPackCliCallRequest, true, 1, 1},
        {"start of a ringing call, with camera", Call::Ringing, kPackCliCallRequest, true, 1, 1},
        {"start of a ringing call, without camera", Call::Ringing, kPackCliCallRequest, true, 0, 0},
        {"accept naming another call", Call::Outgoing, kPackCliCallAccept, false, 1, -1},
        {"start reaching no call", Call::Idle, kPackCliCallRequest, true, 1, -1},
    };
    for (const Row& row : rows) {
        MeshRig rig;
        auto user = rig.mesh->CreateUser(rig.bobDesk);
        if (row.call == Call::Outgoing) Access::Outgoing(*user);
        // The ringing call gets 77 as its remote id, the same id the pack below carries first.
        if (row.call == Call::Ringing) Access::Incoming(*user, CT::CALL_STATE_RINGING, 77);
        rig.queue->RunFor(10);
        ZumiPackCliCall pack(row.opcode);
        const uint32_t mine = row.call == Call::Idle ? 0 : user->GetMyCallId();
        // An idle peer has no call to name, so its pack carries 0. Adding 1000 gives an id that
        // differs from this side's call.
        pack.callId = {77, row.rightId ? mine : mine + 1000};
        pack.av.hasCamera = row.camera;
        rig.mesh->ProcessPack(*PackMessage(pack), rig.bobDesk);
        rig.queue->RunFor(10);
        // A missing entry means the flag was never set, which differs from an entry holding false:
        // an accept without camera must store false, while an accept naming another call must
        // store nothing.
        const auto it = rig.env->peerCamera.find(rig.bobDesk);
        if (row.expected < 0) {
            EXPECT_EQ(rig.env->peerCamera.end(), it) << row.what;
            continue;
        }
        ASSERT_NE(rig.env->peerCamera.end(), it) << row.what;
        EXPECT_EQ(row.expected == 1, it->second) << row.what;
        // Only the outgoing rows must be established by now; for a ringing call the start pack is
        // checked for its camera flag alone.
        if (row.call == Call::Outgoing) EXPECT_EQ(CT::CALL_STATE_ESTABLISHED, user->GetCallState()) << row.what;
    }
}

}  // namespace
