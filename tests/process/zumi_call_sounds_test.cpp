// The call sounds of the real zumi: alice's client calls bob, whose phone is signed in, on a
// private sound server. While her call to the phone connects, her speaker carries the
// program's own ring-back tone; the phone's refusal ends the call and the tone with it. The
// call's dialing row reaches the UI entry on the way.
#include <gloox/tag.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/PulseRig.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// The ring-back tone: 425 Hz in the last 100 ms.
double RingBackDbfs(zumi_test::PulseRig::Recorder& speaker) { return zumi_test::RecentToneDbfs(speaker, 425); }

TEST(ZumiCallSounds, ACallThatConnectsRingsBackOnTheCallersSpeakerUntilItEnds) {
    zumi_test::PulseRig rig;
    ASSERT_TRUE(rig.Start(false)) << rig.Error();
    ASSERT_GE(rig.AddNullSink("speaker"), 0);
    ASSERT_GE(rig.AddSineSource("mic", 1000), 0);
    ASSERT_TRUE(rig.SetDefaultSink("speaker"));
    ASSERT_TRUE(rig.SetDefaultSource("mic"));
    zumi_test::PulseRig::Recorder speaker(rig, "speaker.monitor");
    ASSERT_TRUE(speaker.Ok());

    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-9"}, {"bob", "Bob-Pw-9"}},
                                    .modules = {"private", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; "
                                                   "bob = { alice = \"both\" } }"}});
    const std::string domain = prosody.domain();
    XmppSignInService service(prosody);
    // A second desktop client of bob's, as far as the caller can tell.
    xmpprig::XmppTestClient phone(prosody, "bob", "zumi-desktop-phone");
    phone.SendXml("<presence/>");

    Home home;
    std::vector<std::string> env = service.Environment(37);
    env.insert(env.end(), {"PULSE_SERVER=" + rig.Server(), "ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState",
                           "ZUMI_TEST_CALLS=bob@" + domain, "ZUMI_TEST_CALLS_WAIT=bob@" + domain + "=1"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-9"), env);

    auto request = phone.WaitFor(
        [](const gloox::Tag& t) { return t.name() == "message" && t.findChild("call-request", "xmlns", "zumi:call-request:2"); },
        240s);
    ASSERT_TRUE(request) << ReadLog(home.Log());
    const std::string aliceFull = request->findAttribute("from");
    const gloox::Tag* call = request->findChild("call-request");
    const std::string sessionId = call->findChild("session-id") ? call->findChild("session-id")->cdata() : "";

    // alice's call to the phone connects: the ring-back is on her speaker.
    ASSERT_TRUE(WaitForText(home.Log(), "change callstate from CALL_STATE_STARTING to CALL_STATE_CONNECTING", 60s))
        << ReadLog(home.Log());
    double level = -120;
    EXPECT_TRUE(zumi_test::PulseEventually([&] {
        level = std::max(level, RingBackDbfs(speaker));
        return level > -30;
    }, 30s)) << "425 Hz at " << level << " dBFS\n" << ReadLog(home.Log());

    // The phone declines: the calls end and the tone stops.
    phone.SendXml("<iq type='set' id='decline-1' to='" + aliceFull +
                  "'><query xmlns='zumi:call-response'><session-id>" + sessionId +
                  "</session-id><request-id>1</request-id><reject>true</reject></query></iq>");
    ASSERT_TRUE(WaitForText(home.Log(), "end cause END_CAUSE_LOCAL_CANCEL", 60s)) << ReadLog(home.Log());
    EXPECT_TRUE(zumi_test::PulseEventually([&] { return RingBackDbfs(speaker) < -60; }, 10s))
        << RingBackDbfs(speaker) << " dBFS";
    const std::string log = ReadLog(home.Log());
    EXPECT_NE(log.find("zumiUI::PlayAlert: type 1"), std::string::npos) << log;
    // The dialing row went through the dialing service and the in-call queue to the dialing window.
    EXPECT_NE(log.find("Dialing window: bob status 4"), std::string::npos) << log;
    EXPECT_EQ(log.find("failed to play audio file"), std::string::npos) << log;

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    const std::string end = ReadLog(home.Log());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << zumi.Stderr() << end.substr(end.size() > 4000 ? end.size() - 4000 : 0);
}

}  // namespace
