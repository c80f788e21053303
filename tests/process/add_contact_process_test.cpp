// The real zumi program on a desktop of the test's own, signed in as alice: "Add Contact"
// finds carol through the web API and sends her a contact request that reaches her on
// Prosody, and an address the directory does not know is invited by e-mail. The web API
// answers only alice's own credentials. Pictures of each state go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <gloox/jid.h>
#include <gloox/tag.h>

#include <memory>
#include <string>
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

const char kAlicePassword[] = "Alice-Pw-9";
// "alice:Alice-Pw-9"
const char kAliceBasic[] = "Basic YWxpY2U6QWxpY2UtUHctOQ==";
const char kDialogTitle[] = "Add Contact";

zumitest::TestResponse JsonAnswer(int status, const std::string& body) {
    return zumitest::TestResponse{status, {{"Content-Type", "application/json"}}, body};
}

class AddContactProcess : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        service.web.Route("GET", "/api/settings", JsonAnswer(200, R"({"gdpr_accepted":true,"disableInvite":false})"));
        service.web.Route("GET", "/api/search", [](const zumitest::TestRequest& r) {
            if (r.Header("Authorization") != kAliceBasic) return JsonAnswer(401, "{}");
            if (r.target == "/api/search?q=carol%40example.org")
                return JsonAnswer(200, R"({"results":[{"un":"carol","fn":"Carol","ln":"Ng"}]})");
            return JsonAnswer(200, R"({"results":[]})");
        });
        service.web.Route("POST", "/api/invite", [](const zumitest::TestRequest& r) {
            return JsonAnswer(r.Header("Authorization") == kAliceBasic ? 200 : 401, "{}");
        });
    }

    // zumi signed in as alice with the dialog open and its window on the screen.
    std::unique_ptr<Child> OpenDialog(int portSlot) {
        std::vector<std::string> env = service.Environment(portSlot);
        env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(),
                               "ZUMI_TEST_ACTION=open_add_contact@WelcomeDisplayInfoState"});
        auto zumi = std::make_unique<Child>(home, service.Arguments("alice", kAlicePassword), env);
        EXPECT_TRUE(WaitForText(home.Log(), "AddContactWidget: opened", 60s)) << ReadLog(home.Log());
        bool shown = false;
        for (int i = 0; i < 200 && !(shown = TypeKeysTo(x.display(), kDialogTitle, "")); ++i)
            std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(shown) << "no dialog window on the screen";
        // Keys typed before the dialog holds the focus go to the main window. Best effort: a
        // display that never reports the focus there is typed into all the same.
        WaitForKeyboardFocus(x.display(), kDialogTitle);
        return zumi;
    }
    void Quit(Child& zumi) {
        zumi.Signal(SIGTERM);
        const int status = zumi.Wait(30s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    }
    // Typing may be slow enough for a search of part of the text: waits for the search of
    // `target` and for as many results in the log as searches were made.
    bool WaitForSearchResult(const std::string& target) {
        for (int i = 0; i < 600; ++i) {
            const auto searches = Requests("/api/search");
            if (!searches.empty() && searches.back().target == target) {
                const std::string log = ReadLog(home.Log());
                size_t results = 0;
                for (const char* line : {"AddContactWidget: a user was found", "AddContactWidget: nobody found",
                                         "AddContactWidget: the search failed"})
                    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++results;
                if (results >= searches.size()) return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::vector<zumitest::TestRequest> Requests(const std::string& path) {
        std::vector<zumitest::TestRequest> found;
        for (const auto& r : service.web.Requests())
            if (r.Path() == path) found.push_back(r);
        return found;
    }

    zumi_test::PrivateXServer x;
    xmpprig::ProsodyServer prosody{{.accounts = {{"alice", kAlicePassword}, {"carol", "Carol-Pw-1"}},
                                    .modules = {"private"}}};
    XmppSignInService service{prosody};
    Home home;
};

TEST_F(AddContactProcess, AFoundUserReceivesTheContactRequestWithTheMessage) {
    xmpprig::XmppTestClient carol(prosody, "carol", "desk");
    auto zumi = OpenDialog(8);
    KeepScreenshot(x.display(), "process-add-contact-open.png");
    ASSERT_TRUE(TypeKeysTo(x.display(), kDialogTitle, "carol@example.org"));
    ASSERT_TRUE(WaitForSearchResult("/api/search?q=carol%40example.org")) << ReadLog(home.Log());
    ASSERT_TRUE(WaitForText(home.Log(), "AddContactWidget: a user was found")) << ReadLog(home.Log());
    KeepScreenshot(x.display(), "process-add-contact-found.png");

    // Into the message, then to the send button, which the space bar presses.
    ASSERT_TRUE(TypeKeysTo(x.display(), kDialogTitle, "\tHi Carol\t "));
    ASSERT_TRUE(WaitForText(home.Log(), "AddContactWidget: contact request handed over")) << ReadLog(home.Log());
    const std::string carolJid = "carol@" + prosody.domain();
    auto request = carol.WaitFor(
        [&](const gloox::Tag& t) {
            return t.name() == "presence" && t.findAttribute("type") == "subscribe" &&
                   gloox::JID(t.findAttribute("from")).bare() == "alice@" + prosody.domain() &&
                   gloox::JID(t.findAttribute("to")).bare() == carolJid;
        },
        std::chrono::seconds(20));
    ASSERT_TRUE(request) << ReadLog(home.Log());
    EXPECT_NE(request->xml().find("Hi Carol"), std::string::npos) << request->xml();
    KeepScreenshot(x.display(), "process-add-contact-sent.png");
    Quit(*zumi);
}

TEST_F(AddContactProcess, AnAddressNobodyUsesIsInvitedByEmail) {
    auto zumi = OpenDialog(9);
    ASSERT_TRUE(TypeKeysTo(x.display(), kDialogTitle, "new@example.org"));
    ASSERT_TRUE(WaitForSearchResult("/api/search?q=new%40example.org")) << ReadLog(home.Log());
    KeepScreenshot(x.display(), "process-add-contact-not-found.png");
    // The invite button is next after the search field.
    ASSERT_TRUE(TypeKeysTo(x.display(), kDialogTitle, "\t "));
    ASSERT_TRUE(WaitForText(home.Log(), "AddContactWidget: invitation sent")) << ReadLog(home.Log());
    KeepScreenshot(x.display(), "process-add-contact-invited.png");
    const auto invites = Requests("/api/invite");
    ASSERT_EQ(invites.size(), 1u);
    EXPECT_EQ(invites[0].method, "POST");
    EXPECT_EQ(invites[0].body, R"({"invitees":["new@example.org"],"invitationSource":"WinAddContactInvite"})");
    EXPECT_EQ(invites[0].Header("Authorization"), kAliceBasic);
    Quit(*zumi);
}

}  // namespace
