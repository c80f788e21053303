// The real zumi program on a desktop of the test's own, signed in as alice, whose roster holds
// bob. The service stands in for a user who was invited and has not registered with a presence
// whose status text is "unregistered": the Contacts page shows bob as Invited, and a click on
// his row or on his video button brings the reminder window instead of a chat or a call. Once
// bob sends an ordinary presence, the same click opens his chat. Pictures go to
// TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

const char kInvitedReminder[] = "Reminder window: bob has not registered yet. Please remind him/her.";

size_t InvitedCountOf(const std::string& text, const std::string& line) {
    size_t n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
}

// Waits, with a bound, until the log holds `line` at least `times` times.
bool InvitedWaitForCount(const std::string& log, const std::string& line, size_t times, std::chrono::seconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (InvitedCountOf(ReadLog(log), line) < times) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The newest point the log gives after `marker`, once it has given `times` of them.
bool InvitedWaitForPoint(const std::string& log, const std::string& marker, int& x, int& y, size_t times = 1) {
    return InvitedWaitForCount(log, marker, times) && PointAfter(NewestLineWith(ReadLog(log), marker), marker, x, y);
}

TEST(InvitedContactProcess, AnUnregisteredContactShowsInvitedAndGetsTheReminderInsteadOfChatOrCall) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    xmpprig::ProsodyServer prosody(
        {.accounts = {{"alice", "Alice-Pw-7"}, {"bob", "b"}},
         .modules = {"private", "test_rosters"},
         .hostConfig = {"test_rosters = { alice = { bob = { \"both\", \"Team\" } }; bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    xmpprig::XmppTestClient bob(prosody, "bob", "desk");
    Home home;
    std::vector<std::string> env = service.Environment(10);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(),
                           "ZUMI_TEST_ACTION=show_contacts@WelcomeDisplayInfoState"});
    Child zumi(home, service.Arguments("alice", "Alice-Pw-7"), env);
    ASSERT_TRUE(WaitForText(home.Log(), "Contacts page (badge 0): [Team] bob/1", 90s)) << ReadLog(home.Log());

    // The service's word for a user who has not registered yet.
    bob.SendXml("<presence><status>unregistered</status></presence>");
    ASSERT_TRUE(WaitForText(home.Log(), "Contacts page (badge 0): [Team] bob/8")) << ReadLog(home.Log());
    KeepScreenshot(x.display(), "process-invited-contact.png");

    // The pointer over bob's row opens its buttons; a click on his name asks for a chat.
    int rowX = 0, rowY = 0, videoX = 0, videoY = 0, okX = 0, okY = 0;
    ASSERT_TRUE(InvitedWaitForPoint(home.Log(), "Contacts page row bob at ", rowX, rowY)) << ReadLog(home.Log());
    ASSERT_TRUE(MovePointerTo(x.display(), rowX, rowY));
    ASSERT_TRUE(InvitedWaitForPoint(home.Log(), "Contacts page video button of bob at ", videoX, videoY))
        << ReadLog(home.Log());
    EXPECT_NE(NewestLineWith(ReadLog(home.Log()), "Contacts page video button of bob at ").find("(Status: Invited)"),
              std::string::npos)
        << ReadLog(home.Log());
    ASSERT_TRUE(ClickPointer(x.display()));
    ASSERT_TRUE(InvitedWaitForCount(home.Log(), kInvitedReminder, 1)) << ReadLog(home.Log());
    KeepScreenshot(x.display(), "process-invited-contact-chat-reminder.png");
    EXPECT_EQ(ReadLog(home.Log()).find("Chats page: chat opened from"), std::string::npos) << ReadLog(home.Log());

    // OK closes the reminder; the video button then brings a new one and places no call.
    ASSERT_TRUE(PointAfter(NewestLineWith(ReadLog(home.Log()), kInvitedReminder), " (OK at ", okX, okY));
    const char kVideo[] = "Contacts page video button of bob at ";
    size_t hovers = InvitedCountOf(ReadLog(home.Log()), kVideo);
    ASSERT_TRUE(MovePointerTo(x.display(), okX, okY) && ClickPointer(x.display()));
    ASSERT_TRUE(MovePointerTo(x.display(), rowX, rowY));
    ASSERT_TRUE(InvitedWaitForPoint(home.Log(), kVideo, videoX, videoY, hovers + 1)) << ReadLog(home.Log());
    ASSERT_TRUE(MovePointerTo(x.display(), videoX, videoY) && ClickPointer(x.display()));
    ASSERT_TRUE(InvitedWaitForCount(home.Log(), kInvitedReminder, 2)) << ReadLog(home.Log());
    KeepScreenshot(x.display(), "process-invited-contact-call-reminder.png");
    EXPECT_EQ(ReadLog(home.Log()).find("Video call button calls"), std::string::npos) << ReadLog(home.Log());

    // Control: an ordinary presence makes bob a contact to chat with again.
    okX = okY = 0;
    ASSERT_TRUE(PointAfter(NewestLineWith(ReadLog(home.Log()), kInvitedReminder), " (OK at ", okX, okY));
    hovers = InvitedCountOf(ReadLog(home.Log()), kVideo);
    ASSERT_TRUE(MovePointerTo(x.display(), okX, okY) && ClickPointer(x.display()));
    const char kOnline[] = "Contacts page (badge 0): [Team] bob/1";
    const size_t online = InvitedCountOf(ReadLog(home.Log()), kOnline);
    bob.SendXml("<presence/>");
    ASSERT_TRUE(InvitedWaitForCount(home.Log(), kOnline, online + 1)) << ReadLog(home.Log());
    ASSERT_TRUE(InvitedWaitForPoint(home.Log(), "Contacts page row bob at ", rowX, rowY));
    ASSERT_TRUE(MovePointerTo(x.display(), rowX, rowY));
    ASSERT_TRUE(InvitedWaitForPoint(home.Log(), kVideo, videoX, videoY, hovers + 1)) << ReadLog(home.Log());
    EXPECT_NE(NewestLineWith(ReadLog(home.Log()), kVideo).find("(Status: Online)"), std::string::npos)
        << ReadLog(home.Log());
    ASSERT_TRUE(ClickPointer(x.display()));
    EXPECT_TRUE(WaitForText(home.Log(), "Chats page: chat opened from a start")) << ReadLog(home.Log());
    KeepScreenshot(x.display(), "process-invited-contact-chat-opened.png");
    EXPECT_EQ(InvitedCountOf(ReadLog(home.Log()), kInvitedReminder), 2u);

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(30s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
