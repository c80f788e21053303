// A Jingle action of a peer's call that reaches this side while it holds no WebRTC transport
// for that call (its end and the peer's next action crossed) is dropped. Once the peer's
// features are known the drop is logged with them, and a peer whose client announced WebRTC
// calls is reported to the analytics by its address with resource. Through the real
// peer-session handler and the call mesh.
#include <gtest/gtest.h>

#include <gloox/jid.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/zumiXmppDomain.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPExtensionRegistry.h"
#include "ApplicationLayer/XMPP/Jingle/JingleHandlerSlot.h"
#include "ApplicationLayer/XMPP/Jingle/JingleSessionManager.h"
#include "ApplicationLayer/XMPP/Operations/xmppMeshJingle.h"
#include "support/LogCapture.h"
#include "support/RestoresXmppDomain.h"
#include "tests/ApplicationLayer/Mesh/MeshRig.h"
#include "xmpp-rig/OfflineHarness.h"

namespace {

using namespace meshrig;
namespace J = XMPP::Jingle;

TEST(MeshJingleWithoutTransport, AnActionWithNoTransportIsDroppedAndAWebrtcPeerIsReported) {
    zumi_test::RestoresXmppDomain restoresDomain;
    SetCurrentXmppDomain("zumi.example");
    MeshRig rig;
    UID::SetMyself(rig.alice);
    XMPP::RegisterMeshJingle();
    const auto handler = J::PeerSessionHandler::Get();
    ASSERT_TRUE(handler);
    xmpprig::OfflineHarness harness;
    XMPP::ExtensionRegistry registry{harness.client()};
    J::ForwardingSessionHandler forwarding;
    J::SessionManager manager{harness.client(), registry, forwarding};
    const gloox::JID bob(rig.bobDesk.jid()->full());
    const std::string reported = "remote=" + rig.bobDesk.user_with_resource();
    const std::string dropped = "[Zumi Mesh] receive jingle action 12 but webrtc transport not found for " +
                                rig.bobDesk.ToString() + " features: ";

    const struct {
        const char* what;
        std::optional<std::set<std::string>> features;  // none: the query has not answered
        std::string logged;                             // after `dropped`; empty: nothing logged
        bool reported;
    } rows[] = {
        {"features not known yet", std::nullopt, "", false},
        {"a WebRTC client", std::set<std::string>{"urn:xmpp:jingle:1", "zumi:p2p:webrtc"},
         "[2] urn:xmpp:jingle:1, zumi:p2p:webrtc", true},
        {"no WebRTC announced", std::set<std::string>{"urn:xmpp:jingle:1", "zumi:p2p:webrtc-unified-plan"},
         "[2] urn:xmpp:jingle:1, zumi:p2p:webrtc-unified-plan", false},
        {"nothing announced", std::set<std::string>{}, "[0] ", false},
    };
    int row = 0;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        auto user = rig.mesh->CreateUser(rig.bobDesk);
        ASSERT_TRUE(user);
        if (r.features) ZumiMeshUserTestAccess::KnowFeatures(*user, *r.features);
        rig.env->sent.clear();
        zumi_test::LogCapture log;
        const std::string sid = "sid-" + std::to_string(++row);
        const auto session = manager.createSession(bob, sid);
        ASSERT_TRUE(session);
        const J::Session::Jingle candidates(J::TransportInfo, bob, gloox::JID(), {}, sid);
        handler->handleSessionAction(J::TransportInfo, session, candidates);

        std::vector<std::string> events;
        for (const Sent& s : rig.env->sent)
            if (s.kind == "analytics") events.push_back(s.to + " " + s.exclude);
        EXPECT_EQ(events, r.reported ? std::vector<std::string>{"zodezu_event_webrtc_p2p_race_condition " + reported}
                                     : std::vector<std::string>{});
        if (r.logged.empty())
            EXPECT_FALSE(log.Has("webrtc transport not found")) << log.Text();
        else
            EXPECT_TRUE(log.Has(dropped + r.logged)) << log.Text();
        // Dropped: nothing answers or opens a call for it.
        EXPECT_EQ(MeshJingleTransportStatus(rig.bobDesk), 0);
        manager.discardSession(bob, sid);
        rig.mesh->ClearUsers();
    }
    UID::SetMyself(UID());
}

}  // namespace
