// The answer a desktop-share request's notice sends through a signed-in session on Prosody, as
// the requester receives it: "Accept" on an unlocked client accepts; on a locked one the share
// is refused and the requester is told so by a refusal, never an acceptance without a share.
#include <gtest/gtest.h>

#include <gloox/tag.h>

#include <chrono>
#include <memory>

#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "UIAbstraction/NotificationActions.h"
#include "UIAbstraction/zumiUIStatics.h"
#include "Windows/main/NotificationActivation.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace sessiontest;

TEST(DesktopShareAnswer, AcceptOnALockedClientSendsARefusalAndOnAnUnlockedOneAnAcceptance) {
    xmpprig::ProsodyServer server{{.accounts = {{"alice", "alice-pw"}, {"bob", "bob-pw"}}}};
    SessionSettings settings{server};
    std::shared_ptr<XMPP::State> bob{StartedSession("bob", "bob-pw").release()};
    ASSERT_TRUE(NextOf<XMPP::RosterRecv>(*bob));
    auto worker = std::make_unique<XMPP::xmppWorker>(std::make_shared<XMPP::Processor>(bob));
    XMPP::SetWorkerForTesting(worker.get());
    // However the case ends (a failed assertion returns early), the process-wide worker and
    // lock go back before the worker goes: later cases would reach the freed worker.
    struct Restore {
        ~Restore() {
            gAppLocked = false;
            XMPP::SetWorkerForTesting(nullptr);
        }
    } restore;
    RegisterNotificationActions();
    xmpprig::XmppTestClient alice{server, "alice", "desk"};
    zumi_test::LogCapture log;
    struct Case {
        const char* what;
        bool locked;
        const char* answer;  // the attribute alice's "sharedesktop" carries
    };
    const Case cases[] = {
        {"unlocked", false, "accept"},
        {"locked", true, "decline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gAppLocked = c.locked;
        CNotificationDesktopShareResponseAction("alice", "desk", true).Execute("n1");
        const auto answer = alice.WaitFor(
            [](const gloox::Tag& t) { return t.name() == "iq" && t.findChild("sharedesktop") != nullptr; },
            std::chrono::seconds(20));
        ASSERT_TRUE(answer);
        const gloox::Tag* share = answer->findChild("sharedesktop");
        EXPECT_TRUE(share->hasAttribute(c.answer)) << answer->xml();
        EXPECT_EQ(share->hasAttribute("accept"), !c.locked) << answer->xml();
        EXPECT_EQ(log.Count("PIN lock: the client is locked, refused: sharing the desktop with alice"), c.locked ? 1u : 0u)
            << log.Text();
    }
}

}  // namespace
