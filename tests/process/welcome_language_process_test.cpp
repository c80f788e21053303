// The welcome window's language menu in the real zumi, on a screen of the test's own: a click
// on the flag opens the menu of languages, choosing German turns the sign-in panel and the
// Help button German at once and keeps the choice in "config.json"; the menu then names the
// languages in German, and its bold entry (the language in use) changes nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "process/MenuClicks.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "support/HttpsTestServer.h"
#include "support/PrivateDesktop.h"
#include "support/WaitUntil.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

size_t CountOf(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

TEST(WelcomeLanguageProcess, GermanChosenInTheMenuTranslatesTheSignInPanelAndIsKept) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const std::string display = x.display();
    zumitest::HttpsTestServer server;
    server.Route("GET", "/api/pre_settings",
                 zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, R"({"winMinVersion":1})"});
    Home home;
    Child zumi(home, {"-webapiBaseUrl", server.Url("")},
               {PortEnv(PortBase(0)), "ZUMI_CA_BUNDLE=" + server.CaFile(), "QT_QPA_PLATFORM=xcb",
                "DISPLAY=" + display, kNoLeakCheck, "ZUMI_TEST_WELCOME=1", "ZUMI_TEST_MENUS=1"});
    const auto log = [&] { return ReadLog(home.Log()); };
    const auto failure = [&] { return "\n" + LastLinesOf(log(), 40) + "\n===== stderr =====\n" + zumi.Stderr(); };
    const auto welcome = [&] { return NewestLineWith(log(), "Welcome texts:"); };
    const auto menus = [&] { return NewestLineWith(log(), "Menus:"); };
    ASSERT_TRUE(WaitForText(home.Log(), "Welcome window: login panel shown", 90s)) << failure();

    // Opens the language menu with a click on the flag; true once the menu lists `entry`.
    const auto openMenu = [&](const std::string& entry) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::smatch at;
            const std::string line = welcome();
            if (!std::regex_search(line, at, std::regex(R"(language \S+ at (-?\d+),(-?\d+))"))) return false;
            if (!ClickAtScreen(display, std::stoi(at[1].str()), std::stoi(at[2].str()))) return false;
            if (zumi_test::WaitUntil([&] { return menus().find("\"" + entry + "\" at ") != std::string::npos; }, 10s))
                return true;
        }
        return false;
    };

    // The control: English, as the run started.
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return welcome().find("language en-US at ") != std::string::npos; }, 30s))
        << welcome() << failure();
    EXPECT_NE(welcome().find("stay \"Stay signed in\""), std::string::npos) << welcome();
    EXPECT_NE(welcome().find("help \"Help\""), std::string::npos) << welcome();

    ASSERT_TRUE(openMenu("German")) << welcome() << "\n" << menus() << failure();
    {
        // All thirteen, by their English names, in the order of those names.
        const std::string line = menus();
        size_t last = 0;
        for (const char* name : {"Danish", "Dutch", "English (US)", "Finnish", "French", "German", "Italian",
                                 "Norwegian", "Polish", "Portuguese (Brazil)", "Portuguese (Portugal)", "Spanish",
                                 "Swedish"}) {
            const size_t at = line.find("\"" + std::string(name) + "\" at ");
            ASSERT_NE(at, std::string::npos) << name << "\n" << line;
            EXPECT_GT(at, last) << name << " out of order\n" << line;
            last = at;
        }
    }
    ASSERT_TRUE(ClickMenuEntry(display, menus, "German")) << menus();
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string line = welcome();
            return line.find("language de at ") != std::string::npos &&
                   line.find("stay \"Angemeldet bleiben\"") != std::string::npos;
        },
        30s))
        << welcome() << failure();
    const std::string german = welcome();
    EXPECT_NE(german.find("help \"Hilfe\""), std::string::npos) << german;
    EXPECT_NE(german.find("user \"Benutzername (meist Ihre E-Mail-Adresse)\""), std::string::npos) << german;
    EXPECT_NE(german.find("continue \"Weiter\""), std::string::npos) << german;
    // Kept for the next start.
    const std::regex kept(R"re("language"\s*:\s*"de")re");
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return std::regex_search(ReadFile(home.Data("config.json")), kept); }, 20s))
        << ReadFile(home.Data("config.json"));

    // The menu again: the languages named in German; choosing the one in use changes nothing.
    ASSERT_TRUE(openMenu("Deutsch")) << welcome() << "\n" << menus() << failure();
    EXPECT_NE(menus().find("\"Englisch (US)\" at "), std::string::npos) << menus();
    EXPECT_EQ(menus().find("\"German\" at "), std::string::npos) << menus();
    KeepScreenshot(display, "welcome-language-menu-german.png");
    const size_t switches = CountOf(log(), "WelcomeWindow: language switched to ");
    ASSERT_TRUE(ClickMenuEntry(display, menus, "Deutsch")) << menus();
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return menus().find("Menus: none") != std::string::npos; }, 10s))
        << menus();
    EXPECT_EQ(switches, CountOf(log(), "WelcomeWindow: language switched to ")) << failure();
    EXPECT_NE(welcome().find("language de at "), std::string::npos) << welcome();
    KeepScreenshot(display, "welcome-language-german.png");

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(20s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
