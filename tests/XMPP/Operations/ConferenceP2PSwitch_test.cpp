// A participant of the joined conference may offer this user a direct (peer-to-peer) session
// through the room. The offer is taken only while peer connections inside conferences are on:
// the account's "disableP2PWebRTC" (also "-disable_p2p_jitsi") or a client that only uses the
// media server keeps the user's media on the bridge. A direct offer from a contact's own address
// is a plain call, and the switch leaves it alone. Through the real peer-session handler, the
// conference service and the call mesh.
#include <gtest/gtest.h>

#include <gloox/jid.h>

#include <string>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/Media/zumiJitsiMeetService.h"
#include "ApplicationLayer/XMPP/Jingle/JingleHandlerSlot.h"
#include "ApplicationLayer/XMPP/Operations/xmppMeshJingle.h"
#include "support/LogCapture.h"
#include "support/RestoresXmppDomain.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"

namespace {

using namespace meshrig;
namespace J = XMPP::Jingle;

struct P2PSwitchRig : MeshRig {
    zumi_test::RestoresXmppDomain restoresDomain_;
    std::shared_ptr<ZumiJitsiMeetService> conference;
    const std::string room = "1766_m_jitsi@conference.zumi.example";

    P2PSwitchRig() {
        SetCurrentXmppDomain("zumi.example");
        UID::SetMyself(alice);
        ZumiStartJitsiMeetService();
        conference = ZumiService<ZumiJitsiMeetService>::Instance();
        conference->p_StoreConference(room, "n-alice");
        ZumiJitsiParticipant bob;
        bob.uid = bobDesk;
        bob.realJid = bobDesk.jid()->full();
        bob.nick = "n-bob";
        bob.affiliation = ZUMI_AFFILIATION_MEMBER;
        bob.role = ZUMI_ROLE_PARTICIPANT;
        conference->p_StoreParticipant(bob);
        XMPP::RegisterMeshJingle();
    }
    ~P2PSwitchRig() {
        ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
        s.disableP2PWebRTC = false;
        s.onlyUseMediaServer = false;
        if (conference) conference->StopService();
        UID::SetMyself(UID());
    }
};

TEST(ConferenceP2PSwitch, AParticipantsDirectOfferIsTakenOnlyWhilePeerConnectionsInTheConferenceAreOn) {
    P2PSwitchRig rig;
    const auto handler = J::PeerSessionHandler::Get();
    ASSERT_TRUE(handler);
    const gloox::JID throughRoom(rig.room + "/n-bob");
    const gloox::JID direct(rig.bobDesk.jid()->full());
    const struct {
        const char* what;
        bool disableP2P;
        bool onlyMediaServer;
        bool roomOfferTaken;
    } rows[] = {
        {"peer connections on", false, false, true},
        {"disableP2PWebRTC", true, false, false},
        {"only the media server", false, true, false},
        {"both", true, true, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
        s.disableP2PWebRTC = row.disableP2P;
        s.onlyUseMediaServer = row.onlyMediaServer;
        zumi_test::LogCapture log;
        const J::Session::Jingle roomOffer(J::SessionInitiate, throughRoom, gloox::JID(), {}, "sid-room");
        EXPECT_EQ(handler->admitSession(throughRoom, roomOffer), row.roomOfferTaken) << log.Text();
        EXPECT_EQ(log.Has("peer connections in the conference are off"), !row.roomOfferTaken) << log.Text();
        // The contact calling from his own address places an ordinary call.
        const J::Session::Jingle directOffer(J::SessionInitiate, direct, gloox::JID(), {}, "sid-direct");
        EXPECT_TRUE(handler->admitSession(direct, directOffer)) << log.Text();
    }
}

}  // namespace
