// An account the service reports without consent to the privacy terms: the real zumi signed in
// to a local Prosody on the test's own X server shows the privacy and terms dialog in place of
// the main window. "I Agree" is offered only once the text is read to its end (the scroll bar
// blinks until then); agreeing tells the service and opens the main window; Cancel signs out
// and removes the account's files; a close asked by the desktop signs out and keeps them.
// Pictures of the screen go to TEST_ARTEFACT_DIR.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "process/CallWindowsRig.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "process/XmppSignInService.h"
#include "support/PrivateDesktop.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

const char* const kDialog = "\"Privacy & Terms\" at ";

// The files under `dir` whose names hold `word`, a database's passing journal aside.
std::vector<std::string> FilesNaming(const std::string& dir, const std::string& word) {
    std::vector<std::string> found;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (const std::string name = it->path().filename().string();
            it->is_regular_file() && name.find(word) != std::string::npos && !name.ends_with("-journal"))
            found.push_back(it->path().string());
    return found;
}

std::string Join(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += item + "\n";
    return out;
}

class PrivacyTerms : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        service.web.Route("GET", "/api/settings",
                          zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, R"({"gdpr_accepted":false})"});
        service.web.Route("POST", "/api/compliance/update",
                          zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, "{}"});
    }

    std::string Log() const { return ReadLog(home.Log()); }
    std::string Tops() const { return NewestLineWith(Log(), "Top windows:"); }

    // zumi signed in as alice, the dialog on the screen with "I Agree" waiting for the reading.
    void SignedInToTheDialog(int portSlot) {
        std::vector<std::string> env = service.Environment(portSlot);
        env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "ZUMI_TEST_WINDOWS=1", "ZUMI_TEST_MENUS=1"});
        zumi = std::make_unique<Child>(home, service.Arguments("alice", "Alice-Pw-5"), env);
        ASSERT_TRUE(zumi_test::WaitUntil([&] { return Tops().find(kDialog) != std::string::npos; }, 120s))
            << Tops() << "\n" << LastLinesOf(Log(), 60);
        ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded", 60s));
        // The first look at the text finds it longer than the view: "I Agree" waits.
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return Tops().find("button \"I Agree\" off at ") != std::string::npos; },
                                         20s))
            << Tops();
        EXPECT_TRUE(zumi_test::WaitUntil([&] { return Tops().find(" blinking;") != std::string::npos; }, 20s))
            << Tops();
        EXPECT_EQ(Log().find("Main window shown"), std::string::npos);
    }

    void Quit() {
        zumi->Signal(SIGTERM);
        const int status = zumi->Wait(30s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
    }

    zumi_test::PrivateXServer x;
    xmpprig::ProsodyServer prosody{{.accounts = {{"alice", "Alice-Pw-5"}}, .modules = {"private"}}};
    XmppSignInService service{prosody};
    Home home;
    std::unique_ptr<Child> zumi;
};

TEST_F(PrivacyTerms, AgreeingOnceTheTextIsReadTellsTheServiceAndOpensTheMainWindow) {
    ASSERT_NO_FATAL_FAILURE(SignedInToTheDialog(11));
    KeepScreenshot(x.display(), "privacy-terms-unread.png");
    // A click on the greyed button does nothing.
    ASSERT_TRUE(ClickWhere(x.display(), Tops(), "button \"I Agree\" off at "));
    int tx = 0, ty = 0;
    ASSERT_TRUE(PointAfter(Tops(), " text at ", tx, ty)) << Tops();
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            RollWheel(x.display(), tx, ty, 5);
            return Tops().find("button \"I Agree\" on at ") != std::string::npos;
        },
        30s))
        << Tops();
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return Tops().find(" still;") != std::string::npos; }, 10s)) << Tops();
    EXPECT_EQ(Log().find("Privacy and terms"), std::string::npos) << "the greyed button answered";
    KeepScreenshot(x.display(), "privacy-terms-read.png");

    // The sign-in has finished while the terms wait: agreeing opens the address book.
    ASSERT_TRUE(WaitForText(home.Log(), "Setting WelcomeFinishEvent", 60s)) << LastLinesOf(Log(), 40);
    ASSERT_TRUE(ClickWhere(x.display(), Tops(), "button \"I Agree\" on at "));
    ASSERT_TRUE(WaitForText(home.Log(), "Main window shown", 30s)) << LastLinesOf(Log(), 40);
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return NewestLineWith(Log(), "Main window: page").find("Main window: page contacts ") != std::string::npos; },
        30s))
        << NewestLineWith(Log(), "Main window: page");
    EXPECT_TRUE(zumi_test::WaitUntil([&] { return Tops().find(kDialog) == std::string::npos; }, 10s)) << Tops();
    bool told = false;
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            for (const auto& r : service.web.Requests())
                if (r.method == "POST" && r.target == "/api/compliance/update")
                    told = r.body.find("\"gdpr\"") != std::string::npos;
            return told;
        },
        30s));
    KeepScreenshot(x.display(), "privacy-terms-agreed.png");
    Quit();
}

TEST_F(PrivacyTerms, CancelRemovesTheAccountsFilesAnyOtherCloseKeepsThem) {
    struct Case {
        const char* name;
        bool cancel;  // the Cancel button, else a close asked by the desktop
        const char* logged;
        bool filesKept;
    } cases[] = {
        {"a close asked by the desktop", false, "Privacy and terms closed unanswered", true},
        {"Cancel", true, "Privacy and terms declined", false},
    };
    int slot = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SignedInToTheDialog(slot++));
        const std::vector<std::string> before = FilesNaming(home.dir, "alice");
        ASSERT_FALSE(before.empty()) << "no file of the account after its sign-in";
        if (c.cancel)
            ASSERT_TRUE(ClickWhere(x.display(), Tops(), "button \"Cancel\" on at ")) << Tops();
        else
            ASSERT_TRUE(AskWindowToClose(x.display(), "Privacy & Terms"));
        ASSERT_TRUE(WaitForText(home.Log(), c.logged, 30s)) << LastLinesOf(Log(), 40);
        ASSERT_TRUE(WaitForText(home.Log(), "ZumiNetworkManager::Logout done", 60s)) << LastLinesOf(Log(), 40);
        const std::vector<std::string> after = FilesNaming(home.dir, "alice");
        if (c.filesKept)
            EXPECT_EQ(before, after);
        else
            EXPECT_TRUE(after.empty()) << Join(after);
        EXPECT_EQ(Log().find("Main window shown"), std::string::npos);
        Quit();
        zumi.reset();
        // The next case signs in afresh, its log read from the start.
        ::unlink(home.Log().c_str());
    }
}

}  // namespace
