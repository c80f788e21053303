// scripts/try-local.sh tells a newcomer that its first build takes minutes before that build
// starts. The script runs in a copy of its folder, with stand-ins for the dependency step and
// for cmake that stop it where the build would begin. scripts/run.sh with no service configured
// starts on the local stand-in and ends signed in as demo (the user's own program, on a private
// X server, its screen kept); with a service named (argument or install value) it builds and
// starts the client as before.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "process/LocalService.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "support/PrivateDesktop.h"
#include "support/TestFolders.h"
#include "support/WaitUntil.h"

extern char** environ;

namespace {

using namespace zumiproc;

bool WriteExecutable(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    return chmod(path.c_str(), 0700) == 0;
}

TEST(TryLocalScript, SaysTheFirstBuildTakesMinutesBeforeItStarts) {
    struct Row { bool built; bool says; };
    for (const Row row : {Row{false, true}, Row{true, false}}) {
        SCOPED_TRACE(row.built ? "built before" : "first run");
        zumi_test::TempFolder tree("zumi-try-local");
        const std::string root = tree.path();
        for (const char* folder : {"/scripts", "/bin", "/build", "/build/release", "/build/release/ApplicationLayer"})
            mkdir((root + folder).c_str(), 0700);
        ASSERT_TRUE(WriteExecutable(root + "/scripts/try-local.sh", ReadFile(ZUMI_SCRIPTS_DIR "/try-local.sh")));
        ASSERT_TRUE(WriteExecutable(root + "/scripts/setup-deps.sh", "echo dependencies-checked\n"));
        ASSERT_TRUE(WriteExecutable(root + "/bin/cmake",
                                    "#!/bin/sh\ncase \"$*\" in *--build*) echo build-started; exit 3;; esac\n"));
        if (row.built) {
            ASSERT_TRUE(WriteExecutable(root + "/build/release/ApplicationLayer/zumi", "#!/bin/sh\n"));
        }
        const std::string out = root + "/out.txt";
        const int status = std::system(("PATH='" + root + "/bin':\"$PATH\" bash '" + root + "/scripts/try-local.sh' >'" +
                                        out + "' 2>&1")
                                           .c_str());
        EXPECT_NE(0, status) << "the stand-in stops the script at the build";
        const std::string text = ReadFile(out);
        const size_t build = text.find("build-started");
        ASSERT_NE(build, std::string::npos) << text;
        const size_t minutes = text.find("minutes");
        EXPECT_EQ(row.says, minutes < build) << text;
    }
}

// Once both are built, the script starts the stand-in, names the account to sign in with and
// the contact that answers, and starts zumi against the addresses the stand-in printed.
TEST(TryLocalScript, NamesTheDemoAccountAndTheContactThatAnswers) {
    zumi_test::TempFolder tree("zumi-try-local");
    const std::string root = tree.path();
    for (const char* folder : {"/scripts", "/bin", "/build", "/build/release", "/build/release/ApplicationLayer",
                               "/build/release/tests", "/build/release/tests/service"})
        mkdir((root + folder).c_str(), 0700);
    ASSERT_TRUE(WriteExecutable(root + "/scripts/try-local.sh", ReadFile(ZUMI_SCRIPTS_DIR "/try-local.sh")));
    ASSERT_TRUE(WriteExecutable(root + "/scripts/setup-deps.sh", "true\n"));
    ASSERT_TRUE(WriteExecutable(root + "/bin/cmake", "#!/bin/sh\nexit 0\n"));
    ASSERT_TRUE(WriteExecutable(root + "/build/release/tests/service/zumi_local_service",
                                "#!/bin/sh\necho \"zumi_local_service args: $*\" >&2\n"
                                "printf 'xmpp 127.0.0.1:5222\\naccount demo Pw123\\ncontact echo\\n"
                                "web-service-key SERVICEKEY\\nlink zumi:APIKEY?q=demo-link\\n"
                                "ready https://127.0.0.1:8443/\\n'\nexec sleep 60\n"));
    ASSERT_TRUE(WriteExecutable(root + "/build/release/ApplicationLayer/zumi", "#!/bin/sh\necho \"zumi $*\"\n"));
    const std::string out = root + "/out.txt";
    const int status = std::system(
        ("PATH='" + root + "/bin':\"$PATH\" bash '" + root + "/scripts/try-local.sh' >'" + out + "' 2>&1").c_str());
    const std::string text = ReadFile(out);
    EXPECT_EQ(0, status) << text;
    EXPECT_NE(text.find("sign in as: demo Pw123"), std::string::npos) << text;
    // A command that signs in: the stand-in keeps the password for the next run (its folder).
    EXPECT_NE(text.find("bash scripts/try-local.sh -login demo Pw123"), std::string::npos) << text;
    EXPECT_NE(text.find("zumi_local_service args: " + root + "/build/local-home/local-service-ca.pem " + root +
                        "/build/local-home/service"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("your contact \"echo\" answers every chat message with the same text"), std::string::npos)
        << text;
    EXPECT_NE(text.find("-webapiBaseUrl https://127.0.0.1:8443/ -xmpp_server_address 127.0.0.1:5222"),
              std::string::npos)
        << text;
    // The link the stand-in queued its sign-in under, and its key as the client's install value.
    EXPECT_NE(text.find("bash scripts/try-local.sh -uri 'zumi:APIKEY?q=demo-link'"), std::string::npos) << text;
    EXPECT_NE(ReadFile(root + "/build/local-home/config/zumi/registry.json").find(R"("WebServiceKey": {"type": "string", "data": "SERVICEKEY"})"),
              std::string::npos);
}

// With --meeting, demo's client starts through the stand-in's link (whose commands turn the
// meeting window on) unless the arguments sign in or name a link themselves; the waiting
// patient's client takes calls by itself there, so that it follows a clinician's move. Without
// --meeting neither.
TEST(TryLocalScript, WithMeetingsDemoStartsThroughTheLinkAndThePatientTakesCallsByItself) {
    struct Row {
        const char* name;
        bool meeting;
        std::string args;
        bool link;
    };
    for (const Row& row : {Row{"meeting, no arguments", true, "", true},
                           Row{"meeting, signed in by the arguments", true, " -login demo Pw123", false},
                           Row{"meeting, a link of the user's", true, " -uri zumi:OTHER?q=x", false},
                           Row{"no meeting", false, "", false}}) {
        SCOPED_TRACE(row.name);
        zumi_test::TempFolder tree("zumi-try-local");
        const std::string root = tree.path();
        for (const char* folder : {"/scripts", "/bin", "/build", "/build/release", "/build/release/ApplicationLayer",
                                   "/build/release/tests", "/build/release/tests/service"})
            mkdir((root + folder).c_str(), 0700);
        ASSERT_TRUE(WriteExecutable(root + "/scripts/try-local.sh", ReadFile(ZUMI_SCRIPTS_DIR "/try-local.sh")));
        ASSERT_TRUE(WriteExecutable(root + "/scripts/setup-deps.sh", "true\n"));
        ASSERT_TRUE(WriteExecutable(root + "/bin/cmake", "#!/bin/sh\nexit 0\n"));
        ASSERT_TRUE(WriteExecutable(root + "/build/release/tests/service/zumi_local_service",
                                    "#!/bin/sh\n"
                                    "printf 'meeting 5347 secret /nonexistent/ca.pem\\naccount2 demo2 Pw2\\n"
                                    "bots bot1:b1 bot2:b2\\nxmpp 127.0.0.1:5222\\naccount demo Pw123\\ncontact echo\\n"
                                    "clinic-patient clinic+pat1 PatPw\\nclinic-presence 127.0.0.1:5999\\n"
                                    "web-service-key SERVICEKEY\\nlink zumi:APIKEY?q=demo-link\\n"
                                    "ready https://127.0.0.1:8443/\\n'\nexec sleep 60\n"));
        // Each client writes how it was started; demo's, which ends the script, once the
        // patient's has (the script starts that one in the background just before).
        const std::string calls = root + "/calls.txt";
        ASSERT_TRUE(WriteExecutable(root + "/build/release/ApplicationLayer/zumi",
                                    "#!/bin/sh\necho \"zumi $*\" >>'" + calls +
                                        "'\ncase \"$*\" in *local-home/zumi.log*) for i in $(seq 1 200); do grep -q "
                                        "clinic+pat1 '" + calls + "' && exit 0; sleep 0.05; done;; esac\nexec sleep 5\n"));
        const std::string out = root + "/out.txt";
        const int status = std::system(("ZUMI_TRY_PATIENT=1 PATH='" + root + "/bin':\"$PATH\" bash '" + root +
                                        "/scripts/try-local.sh'" + (row.meeting ? " --meeting" : "") + row.args + " >'" +
                                        out + "' 2>&1")
                                           .c_str());
        const std::string text = ReadFile(out), started = ReadFile(calls);
        EXPECT_EQ(0, status) << text;
        std::smatch demo, patient;
        ASSERT_TRUE(std::regex_search(started, demo, std::regex("zumi -debug_file \\S+/build/local-home/zumi.log [^\n]*")))
            << started;
        ASSERT_TRUE(std::regex_search(started, patient, std::regex("zumi [^\n]*-login clinic\\+pat1 PatPw[^\n]*")))
            << started;
        EXPECT_EQ(row.link, demo.str().find("-uri zumi:APIKEY?q=demo-link") != std::string::npos) << demo.str();
        EXPECT_EQ(row.meeting, patient.str().find(" -auto_accept") != std::string::npos) << patient.str();
        if (!row.args.empty()) {
            EXPECT_NE(demo.str().find(row.args), std::string::npos) << demo.str();
        }
        if (row.meeting) {
            EXPECT_NE(text.find(row.link ? "signing in as demo through the stand-in's link, which turns the meeting window on"
                                         : "the meeting window stays off"),
                      std::string::npos)
                << text;
        }
    }
}

// A copy of the two scripts in a tree of their own, with stand-ins for the dependency step and
// for cmake that stop run.sh where its build would begin.
struct ScriptTree {
    zumi_test::TempFolder tree{"zumi-run-script"};
    std::string root = tree.path();
    ScriptTree() {
        for (const char* folder : {"/scripts", "/bin", "/config", "/config/zumi"}) mkdir((root + folder).c_str(), 0700);
        for (const char* script : {"/run.sh", "/try-local.sh"})
            WriteExecutable(root + "/scripts" + script, ReadFile(std::string(ZUMI_SCRIPTS_DIR) + script));
        WriteExecutable(root + "/scripts/setup-deps.sh", "echo dependencies-checked\n");
        WriteExecutable(root + "/bin/cmake", "#!/bin/sh\ncase \"$*\" in *--build*) echo build-started; exit 3;; esac\n");
    }
};

TEST(RunScript, WithAServiceNamedItBuildsAndStartsTheClientAsBefore) {
    struct Row { const char* why; std::string args; std::string registry; };
    const std::vector<Row> rows = {
        {"an argument", " -webapiBaseUrl https://zumi.example/api", ""},
        {"an install value", "", R"({"Software\\Zumi\\Client": {"WebApiBaseUrl": {"type": "string", "data": "https://zumi.example/api"}}})"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        ScriptTree t;
        if (!row.registry.empty()) std::ofstream(t.root + "/config/zumi/registry.json") << row.registry;
        const std::string out = t.root + "/out.txt";
        std::system(("XDG_CONFIG_HOME='" + t.root + "/config' PATH='" + t.root + "/bin':\"$PATH\" bash '" + t.root +
                     "/scripts/run.sh'" + row.args + " >'" + out + "' 2>&1")
                        .c_str());
        const std::string text = ReadFile(out);
        EXPECT_NE(text.find("build-started"), std::string::npos) << text;
        EXPECT_EQ(text.find("embedded default"), std::string::npos) << text;
    }
}

// The build the scripts would make, taken as it is (ZUMI_TRY_BUILD): the user's own program and
// the stand-in.
std::string Prebuilt(const ScriptTree& t) {
    const std::string build = t.root + "/prebuilt";
    for (const char* folder : {"", "/ApplicationLayer", "/tests", "/tests/service"}) mkdir((build + folder).c_str(), 0700);
    if (symlink(ZUMI_PLAIN_BINARY, (build + "/ApplicationLayer/zumi").c_str()) != 0 ||
        symlink(ZUMI_LOCAL_SERVICE, (build + "/tests/service/zumi_local_service").c_str()) != 0)
        return {};
    return build;
}

std::vector<std::string> TestEnvironment() {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    return env;
}

// The scripts' tree with the build taken as it is, a private X server and the file the script's
// output goes to.
struct ScriptOnADesktop {
    ScriptTree t;
    std::string build = Prebuilt(t);
    zumi_test::PrivateXServer x;
    std::string out = t.root + "/out.txt";
    bool Ready() {
        EXPECT_FALSE(x.display().empty()) << "Xvfb did not start";
        return !build.empty() && !x.display().empty();
    }
    // The test's environment, the scripts' own entries (the build, a home, the X server), then
    // `extra`.
    std::vector<std::string> Environment(std::vector<std::string> extra) const {
        std::vector<std::string> env = TestEnvironment();
        env.insert(env.end(), {"ZUMI_TRY_BUILD=" + build, "HOME=" + t.root, "DISPLAY=" + x.display(), "QT_QPA_PLATFORM=xcb"});
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }
};

TEST(RunScript, WithNothingConfiguredItEndsSignedInOnTheLocalStandIn) {
    ScriptOnADesktop run;
    ASSERT_TRUE(run.Ready());
    const ScriptTree& t = run.t;
    const std::string& out = run.out;
    const std::string display = run.x.display();
    const std::vector<std::string> env = run.Environment({"XDG_CONFIG_HOME=" + t.root + "/config",
                                                          "PATH=" + t.root + "/bin:" + std::getenv("PATH"), kNoLeakCheck,
                                                          PortEnv(PortBase(93))});
    const pid_t pid = SpawnInOwnGroup({"/bin/bash", t.root + "/scripts/run.sh"}, env, out);
    ASSERT_GT(pid, 0);
    const std::string log = t.root + "/build/local-home/zumi.log";
    // A first sign-in opens the audio/video set-up before the main window.
    const bool signedIn =
        (WaitForText(log, "Welcome: first camera selection: the audio/video set-up wizard opens", 240s) ||
         WaitForText(log, "Main window shown", 5s)) &&
        WaitForText(log, "XMPP: the account's database is ready, the sign-in succeeded", 60s);
    if (signedIn) EXPECT_GT(KeepScreenshot(display, "run-script-embedded-default.png").width, 0);
    StopGroup(pid);
    const std::string text = ReadFile(out);
    EXPECT_TRUE(signedIn) << text << LastLinesOf(ReadLog(log), 60);
    // One line says where it started; the dependency step and the build are not run.
    EXPECT_NE(text.find("No Zumi service is configured: starting on the embedded default"), std::string::npos) << text;
    EXPECT_NE(text.find("signing in as demo"), std::string::npos) << text;
    EXPECT_EQ(text.find("dependencies-checked"), std::string::npos) << text;
    EXPECT_EQ(text.find("build-started"), std::string::npos) << text;
    // The embedded browser's own trust (the sign-in pages of the "oidc.example" organisations):
    // each authority of the stand-in's bundle is in the try-out home's NSS database.
    const std::string bundle = ReadFile(t.root + "/build/local-home/local-service-ca.pem");
    size_t authorities = 0;
    for (size_t at = bundle.find("-----END CERTIFICATE-----"); at != std::string::npos;
         at = bundle.find("-----END CERTIFICATE-----", at + 1))
        ++authorities;
    const std::string listed = t.root + "/nss.txt";
    ASSERT_EQ(0, std::system(("certutil -L -d sql:'" + t.root + "/build/local-home/.pki/nssdb' >'" + listed + "'").c_str()));
    const std::string list = ReadFile(listed);
    EXPECT_GE(authorities, 3u) << bundle;
    for (size_t n = 0; n < authorities; ++n)
        EXPECT_TRUE(std::regex_search(list, std::regex("zumi-local-ca-" + std::to_string(n) + "\\s+C,,")))
            << list;
}

// A name at "oidc.example" typed into the welcome window of the script's client: the
// organisation's identity provider shows its page in the sign-in window (the embedded browser
// trusts the stand-in through the database the script made in its home), a pointer click on its
// button signs in, and the main window opens. The user's own program, on a private X server and
// a network of the test's own (the browser takes a change of the machine's network for a reason
// to drop the page), its screen kept.
TEST(TryLocalScript, ANameAtOidcExampleSignsInThroughItsProvidersPage) {
    const std::string isolated = EnterLoopbackNetwork();
    ASSERT_TRUE(isolated.empty()) << isolated;
    ScriptOnADesktop run;
    ASSERT_TRUE(run.Ready());
    const ScriptTree& t = run.t;
    const std::string& out = run.out;
    const std::string display = run.x.display();
    // Chromium inside the program frees some of its objects through a base type of another
    // size: its own code, not ours.
    const std::vector<std::string> env =
        run.Environment({"ASAN_OPTIONS=detect_leaks=0:new_delete_type_mismatch=0", PortEnv(PortBase(94))});
    const pid_t pid = SpawnInOwnGroup({"/bin/bash", t.root + "/scripts/try-local.sh"}, env, out);
    ASSERT_GT(pid, 0);
    const std::string home = t.root + "/build/local-home";
    const std::string log = home + "/zumi.log";
    const auto failure = [&] {
        return "\n" + LastLinesOf(ReadLog(log), 60) + "\n===== the script =====\n" + LastLinesOf(ReadFile(out), 40);
    };
    struct Stop {
        pid_t pid;
        ~Stop() { StopGroup(pid); }
    } stop{pid};
    ASSERT_TRUE(WaitForText(log, "Welcome window: login panel shown", 180s)) << failure();
    const auto shown = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!TypeKeys(display, "") && std::chrono::steady_clock::now() < shown) usleep(100000);
    WaitForKeyboardFocus(display, "Zumi", 20000);
    ASSERT_TRUE(TypeKeys(display, "olivia@oidc.example\n")) << "no window to type into";
    ASSERT_TRUE(WaitForText(log, "with type 'OIDC', provider 'auth0'", 60s)) << failure();
    // The provider's page, not the browser's "This site can't be reached": its button fills it.
    const bool pageShown = zumi_test::WaitUntil([&] { return ProviderButtonPixels(display) > 20000; }, 120s, 250ms);
    KeepScreenshot(display, "try-local-oidc-provider-page.png");
    ASSERT_TRUE(pageShown) << "the provider's page never showed" << failure();
    ASSERT_TRUE(ClickAtIn(display, "Login", 225, 400));
    ASSERT_TRUE(WaitForText(log, "XMPP: the account's database is ready, the sign-in succeeded", 120s)) << failure();
    // The account's first sign-in opens the audio/video set-up before the main window.
    EXPECT_TRUE(WaitForText(log, "Welcome: first camera selection: the audio/video set-up wizard opens", 60s) ||
                WaitForText(log, "Main window shown", 5s))
        << failure();
    KeepScreenshot(display, "try-local-oidc-signed-in.png");
    EXPECT_NE(ReadLog(log).find("ZumiWebView: embedded browser module loaded"), std::string::npos);
}

}  // namespace
