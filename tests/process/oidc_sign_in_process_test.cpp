// Sign-in through an organisation's identity provider in the embedded browser of a real zumi,
// on a desktop and a network of the test's own: the user types a name at "oidc.example", the
// provider's page shows in the sign-in window, a pointer click on its button signs in, and the
// main window opens. The answer the provider sends the browser on to is caught inside the
// program: the listener at that address receives nothing.
#include <QColor>
#include <QImage>
#include <gtest/gtest.h>

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "process/LocalService.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "support/PrivateDesktop.h"
#include "support/TestFolders.h"
#include "support/WaitUntil.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

// The browser checks certificates through NSS: the stand-in's authorities go into a private
// database in the home the program runs with.
bool TrustInBrowser(const Home& home, const std::string& bundle) {
    const std::string db = home.dir + "/.pki/nssdb";
    if (std::system(("mkdir -p '" + db + "' && certutil -N -d sql:'" + db + "' --empty-password").c_str()) != 0)
        return false;
    std::istringstream in(ReadFile(bundle));
    std::string line, pem;
    int n = 0;
    while (std::getline(in, line)) {
        pem += line + "\n";
        if (line != "-----END CERTIFICATE-----") continue;
        const std::string file = home.dir + "/ca" + std::to_string(n) + ".pem";
        std::ofstream(file) << pem;
        pem.clear();
        if (std::system(("certutil -A -d sql:'" + db + "' -n zumi-test-ca-" + std::to_string(n++) + " -t C,, -i '" +
                         file + "'")
                            .c_str()) != 0)
            return false;
    }
    return n > 0;
}

struct OidcCase {
    const char* name;
    const char* user;
    const char* provider;
};

void SignInThroughProvider(const OidcCase& c) {
    const std::string isolated = EnterLoopbackNetwork();
    ASSERT_TRUE(isolated.empty()) << isolated;
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    zumi_test::TempFolder folder("zumi-oidc");
    // In this network of its own the stand-in may hold the fixed local addresses too.
    zumi_test::EnvScope env;
    env.Set("ZUMI_LOCAL_CATCH_FIXED_PORTS", "1");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    const std::string redirect = service.Line("oidc-redirect");
    ASSERT_FALSE(redirect.empty());
    if (std::string(c.provider) == "okta") ASSERT_NE(redirect.find(" 8080"), std::string::npos) << redirect;

    Home home;
    ASSERT_TRUE(TrustInBrowser(home, service.bundle()));
    Child zumi(home, {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", service.Line("xmpp")},
               {PortEnv(PortBase(6)), "ZUMI_CA_BUNDLE=" + service.bundle(), "QT_QPA_PLATFORM=xcb",
                "DISPLAY=" + x.display(), kNoLeakCheck,
                // Chromium inside the program frees some of its objects through a base type of
                // another size; its own code, not ours.
                "ASAN_OPTIONS=new_delete_type_mismatch=0"});
    const auto log = [&] { return ReadLog(home.Log()); };
    const auto failure = [&] {
        return "\n" + LastLinesOf(log(), 60) + "\n===== stderr =====\n" + LastLinesOf(zumi.Stderr(), 30) +
               "\n===== the stand-in =====\n" + LastLinesOf(ReadFile(folder.path() + "/service.err"), 30);
    };
    ASSERT_TRUE(WaitForText(home.Log(), "Welcome window: login panel shown", 90s)) << failure();
    const auto shown = std::chrono::steady_clock::now() + 20s;
    while (!TypeKeys(x.display(), "") && std::chrono::steady_clock::now() < shown) std::this_thread::sleep_for(100ms);
    WaitForKeyboardFocus(x.display(), "Zumi", 20000);
    ASSERT_TRUE(TypeKeys(x.display(), std::string(c.user) + "\n")) << "no window to type into";
    ASSERT_TRUE(WaitForText(home.Log(), "with type 'OIDC', provider '" + std::string(c.provider) + "'", 30s))
        << failure();

    // The provider's page in the sign-in window: its button fills the page.
    const bool pageShown = zumi_test::WaitUntil([&] { return ProviderButtonPixels(x.display()) > 20000; }, 120s, 250ms);
    KeepScreenshot(x.display(), std::string("oidc-") + c.name + "-provider-page.png");
    ASSERT_TRUE(pageShown) << "the provider's page never showed" << failure();
    ASSERT_TRUE(ClickAtIn(x.display(), "Login", 225, 400));
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded", 90s))
        << failure();
    EXPECT_TRUE(WaitForText(home.Log(), "Main window shown")) << failure();
    KeepScreenshot(x.display(), std::string("oidc-") + c.name + "-main-window.png");
    const std::string standIn = ReadFile(folder.path() + "/service.err");
    if (std::string(c.provider) == "auth0") {
        // The code went back with the verifier whose S256 challenge the page was opened with.
        EXPECT_NE(standIn.find("oidc auth0 token ok"), std::string::npos) << standIn;
        EXPECT_NE(standIn.find("oidc auth0 login accessToken"), std::string::npos) << standIn;
    } else {
        // The bare code goes to the service; the client asks the provider for no token.
        EXPECT_EQ(standIn.find("oidc okta token"), std::string::npos) << standIn;
        EXPECT_NE(standIn.find("oidc okta login code"), std::string::npos) << standIn;
    }
    EXPECT_EQ(standIn.find("redirect listener"), std::string::npos) << "the caught answer left the program\n" << standIn;
    EXPECT_NE(log().find("ZumiWebView: embedded browser module loaded"), std::string::npos);
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(30s), -1);
}

TEST(OidcSignInAuth0, ThePointerClickOnTheProvidersPageSignsInWithTheVerifierOfTheChallenge) {
    SignInThroughProvider({"auth0", "olivia@oidc.example", "auth0"});
}

TEST(OidcSignInOkta, TheCodeReachesTheServiceWithoutATokenRequestAndTheLocalListenerHearsNothing) {
    SignInThroughProvider({"okta", "okta.olivia@oidc.example", "okta"});
}

// The Google button of the welcome window with the stand-in playing Google: a click on it, a
// click on the provider's page, and the ID-token sign-in opens the main window.
TEST(GoogleSignIn, TheGoogleButtonSignsInWithTheIdTokenAndTheAnswerStaysInTheProgram) {
    const std::string isolated = EnterLoopbackNetwork();
    ASSERT_TRUE(isolated.empty()) << isolated;
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    zumi_test::TempFolder folder("zumi-google");
    zumi_test::EnvScope env;
    env.Set("ZUMI_LOCAL_CATCH_FIXED_PORTS", "1");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    std::smatch google;
    const std::string line = service.Line("google");
    ASSERT_TRUE(std::regex_match(line, google, std::regex(R"((\S+) (\S+) (\S+) (443|none))"))) << line;
    EXPECT_EQ("443", google[4].str());

    Home home;
    ASSERT_TRUE(TrustInBrowser(home, service.bundle()));
    ASSERT_TRUE(home.Write("config/zumi/registry.json",
                           "{\"Software\\\\Zumi\\\\Client\": {\"GoogleIssuer\": {\"type\": \"string\", \"data\": \"" +
                               google[1].str() + "\"}, \"GoogleClientId\": {\"type\": \"string\", \"data\": \"" +
                               google[2].str() + "\"}, \"GoogleClientSecret\": {\"type\": \"string\", \"data\": \"" +
                               google[3].str() + "\"}}}"));
    Child zumi(home, {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", service.Line("xmpp")},
               {PortEnv(PortBase(7)), "ZUMI_CA_BUNDLE=" + service.bundle(), "QT_QPA_PLATFORM=xcb",
                "DISPLAY=" + x.display(), kNoLeakCheck, "ASAN_OPTIONS=new_delete_type_mismatch=0"});
    const auto log = [&] { return ReadLog(home.Log()); };
    const auto failure = [&] {
        return "\n" + LastLinesOf(log(), 60) + "\n===== stderr =====\n" + LastLinesOf(zumi.Stderr(), 30) +
               "\n===== the stand-in =====\n" + LastLinesOf(ReadFile(folder.path() + "/service.err"), 30);
    };
    ASSERT_TRUE(WaitForText(home.Log(), "Welcome window: login panel shown", 90s)) << failure();
    const auto shown = std::chrono::steady_clock::now() + 20s;
    while (!TypeKeys(x.display(), "") && std::chrono::steady_clock::now() < shown) std::this_thread::sleep_for(100ms);
    KeepScreenshot(x.display(), "google-welcome.png");
    // The "Sign in With Google" area near the foot of the 350-pixel-wide welcome window.
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            if (ProviderButtonPixels(x.display()) > 20000) return true;
            ClickAtIn(x.display(), "Zumi", 175, 568);
            return false;
        },
        120s, 1000ms))
        << "the provider's page never showed" << failure();
    KeepScreenshot(x.display(), "google-provider-page.png");
    ASSERT_TRUE(ClickAtIn(x.display(), "Login", 225, 400));
    ASSERT_TRUE(WaitForText(home.Log(), "XMPP: the account's database is ready, the sign-in succeeded", 90s))
        << failure();
    EXPECT_TRUE(WaitForText(home.Log(), "Main window shown")) << failure();
    KeepScreenshot(x.display(), "google-main-window.png");
    const std::string standIn = ReadFile(folder.path() + "/service.err");
    EXPECT_NE(standIn.find("oidc google token ok"), std::string::npos) << standIn;
    EXPECT_NE(standIn.find("google signin token accepted"), std::string::npos) << standIn;
    EXPECT_EQ(standIn.find("redirect listener"), std::string::npos) << "the caught answer left the program\n" << standIn;
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(30s), -1);
}

// The service refuses the provider's token: the user sees the failure in a box captioned
// "OIDC Login Failed", the panel goes back to its first step and nothing signs in.
TEST(OidcSignInRefused, TheServicesRefusalIsShownAndNothingSignsIn) {
    const std::string isolated = EnterLoopbackNetwork();
    ASSERT_TRUE(isolated.empty()) << isolated;
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    zumi_test::TempFolder folder("zumi-oidc");
    // In this network of its own the stand-in may hold the fixed local addresses too.
    zumi_test::EnvScope env;
    env.Set("ZUMI_LOCAL_CATCH_FIXED_PORTS", "1");
    LocalService service(folder.path());
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    Home home;
    ASSERT_TRUE(TrustInBrowser(home, service.bundle()));
    Child zumi(home, {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address", service.Line("xmpp")},
               {PortEnv(PortBase(8)), "ZUMI_CA_BUNDLE=" + service.bundle(), "QT_QPA_PLATFORM=xcb",
                "DISPLAY=" + x.display(), kNoLeakCheck, "ASAN_OPTIONS=new_delete_type_mismatch=0"});
    const auto log = [&] { return ReadLog(home.Log()); };
    const auto failure = [&] {
        return "\n" + LastLinesOf(log(), 60) + "\n===== the stand-in =====\n" +
               LastLinesOf(ReadFile(folder.path() + "/service.err"), 30);
    };
    ASSERT_TRUE(WaitForText(home.Log(), "Welcome window: login panel shown", 90s)) << failure();
    const auto shown = std::chrono::steady_clock::now() + 20s;
    while (!TypeKeys(x.display(), "") && std::chrono::steady_clock::now() < shown) std::this_thread::sleep_for(100ms);
    WaitForKeyboardFocus(x.display(), "Zumi", 20000);
    ASSERT_TRUE(TypeKeys(x.display(), "refused.olivia@oidc.example\n"));
    ASSERT_TRUE(zumi_test::WaitUntil([&] { return ProviderButtonPixels(x.display()) > 20000; }, 120s, 250ms))
        << "the provider's page never showed" << failure();
    ASSERT_TRUE(ClickAtIn(x.display(), "Login", 225, 400));
    ASSERT_TRUE(WaitForText(home.Log(), "OIDC Login Failed: Failed to sign in with OIDC token", 60s)) << failure();
    EXPECT_TRUE(WaitForText(home.Log(), "[OIDC Login] Error: Failed to sign in with OIDC token")) << failure();
    KeepScreenshot(x.display(), "oidc-refused.png");
    const std::string standIn = ReadFile(folder.path() + "/service.err");
    EXPECT_NE(standIn.find("oidc refusing login refused"), std::string::npos) << standIn;
    EXPECT_EQ(log().find("the sign-in succeeded"), std::string::npos);
    EXPECT_EQ(log().find("Main window shown"), std::string::npos);
    zumi.Signal(SIGTERM);
    EXPECT_NE(zumi.Wait(30s), -1);
}

}  // namespace
