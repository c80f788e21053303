// A "zumi:" link drives the real zumi through the local stand-in: the link given with "-uri"
// (and one a second launch hands over) fetches the page's commands with the signed query, the
// client signs in as the commands' user and runs them in order; a link whose signature the
// service refuses ends in "Web API Error" and, with no sign-in to restore, the client quits; a
// page's "exit" ends the client, or restarts it into the sign-in kept before the link.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <dirent.h>
#include <sys/wait.h>

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <initializer_list>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "process/CallRig.h"
#include "process/LocalService.h"
#include "process/ProcessHarness.h"
#include "process/Screenshot.h"
#include "process/TypeKeys.h"
#include "Platform/Processes.h"
#include "support/PrivateDesktop.h"
#include "support/TestFolders.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

size_t Keep(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Queues `reply` on the stand-in under `queryId`; true when it took it.
bool QueueReply(const LocalService& service, const std::string& queryId, const Json::Value& reply) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    const std::string url = service.Line("ready") + "/uri/put?q=" + queryId;
    const std::string body = Json::writeString(Json::StreamWriterBuilder(), reply);
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, service.bundle().c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    long status = 0;
    const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_easy_cleanup(curl);
    return ok;
}

Json::Value Cmd(const std::string& name, Json::Value args = Json::Value()) {
    Json::Value c;
    c[name] = std::move(args);
    return c;
}

// The stand-in and a home whose install values hold the stand-in's web-service key.
struct LinkRig {
    // `two`: the stand-in with a second account, "demo2", demo's contact.
    explicit LinkRig(bool two = false) : service(folder.path(), {}, two) {}
    zumi_test::TempFolder folder{"zumi-weblink"};
    LocalService service;
    Home home;
    std::string url, xmpp, password, apiKey;

    bool Ready() {
        if (!service.Ready()) return false;
        url = service.Line("ready");
        xmpp = service.Line("xmpp");
        std::smatch m;
        const std::string account = service.Line("account"), link = service.Line("link");
        if (!std::regex_match(account, m, std::regex(R"(demo (\S+))"))) return false;
        password = m[1].str();
        if (!std::regex_match(link, m, std::regex(R"(zumi:([A-Za-z0-9]{64})\?q=demo-link)"))) return false;
        apiKey = m[1].str();
        return Install(home);
    }
    // The install values of a home: the stand-in's web-service key.
    bool Install(Home& into) const {
        return into.Write("config/zumi/registry.json",
                          R"({"Software\\Zumi\\Client": {"WebServiceKey": {"type": "string", "data": ")" +
                              service.Line("web-service-key") + R"("}}})");
    }
    std::string Link(const std::string& queryId) const { return "zumi:" + apiKey + "?q=" + queryId; }
    std::vector<std::string> Args(std::vector<std::string> more) const {
        std::vector<std::string> args = {"-webapiBaseUrl", url, "-xmpp_server_address", xmpp};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    std::vector<std::string> Env(int slot) const {
        return {PortEnv(PortBase(slot)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck};
    }
    Json::Value SetUser(const std::string& newUri) const {
        Json::Value args;
        args["username"] = "demo";
        args["password"] = password;
        Json::Value reply;
        reply["commands"].append(Cmd("setUser", args));
        reply["newuri"] = newUri;
        return reply;
    }
};

// Each line after the one before it; the log on failure.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const auto& line : lines) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << LastLinesOf(log, 120);
        at = found;
    }
}

constexpr char kSignedIn[] = "XMPP: the account's database is ready, the sign-in succeeded";

TEST(ZumiWebLink, ALinkOnTheCommandLineSignsInAsItsUserAndRunsItsCommandsInOrder) {
    LinkRig rig;
    ASSERT_TRUE(rig.Ready()) << ReadFile(rig.folder.path() + "/service.err");
    Json::Value reply = rig.SetUser("next");
    reply["commands"].append(Cmd("notify_startup"));
    Json::Value label;
    label["label"] = "after-start";
    reply["commands"].append(Cmd("checkpoint", label));
    // Again: a link's own "setUser" on the command line never signs anyone out.
    reply["commands"].append(rig.SetUser("next")["commands"][0]);
    Json::Value wait;
    wait["delay"] = 0;
    reply["commands"].append(Cmd("wait", wait));
    ASSERT_TRUE(QueueReply(rig.service, "cmdline", reply));

    Child zumi(rig.home, rig.Args({"-uri", rig.Link("cmdline")}), rig.Env(61));
    ASSERT_TRUE(WaitForText(rig.home.Log(), "command_map::execute executing command: wait", 180s))
        << LastLinesOf(ReadLog(rig.home.Log()), 80);
    const std::string log = ReadLog(rig.home.Log());
    ExpectInOrder(log, {"webapi::query_uri attempt 0", "command_map::execute executing command: setUser",
                        "command_map::execute executing command: notify_startup", kSignedIn,
                        "command_map::execute executing command: checkpoint",
                        "command_map::execute executing command: setUser",
                        "command_map::execute executing command: wait"});
    EXPECT_EQ(log.find("ZumiNetworkManager::Logout"), std::string::npos) << "the same user stays signed in";
    EXPECT_EQ(log.find(rig.password), std::string::npos) << "no password in the log";
    EXPECT_EQ(log.find("Web API Error"), std::string::npos);
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

TEST(ZumiWebLink, AHandedOverSetUserForAnotherUserSignsOutAndInAsThatUser) {
    LinkRig rig;
    ASSERT_TRUE(rig.Ready()) << ReadFile(rig.folder.path() + "/service.err");
    std::smatch m;
    const std::string patientLine = rig.service.Line("clinic-patient");
    ASSERT_TRUE(std::regex_match(patientLine, m, std::regex(R"((\S+) (\S+))"))) << patientLine;
    const std::string other = m[1].str(), otherPassword = m[2].str();
    Json::Value first = rig.SetUser("first-next");
    first["commands"].append(Cmd("notify_startup"));
    ASSERT_TRUE(QueueReply(rig.service, "first", first));
    // A link's "setUser" on the command line never signs in again; a handed-over one does.
    Json::Value swap;
    swap["username"] = other;
    swap["password"] = otherPassword;
    Json::Value handed;
    handed["commands"].append(Cmd("setUser", swap));
    handed["newuri"] = "swap-next";
    ASSERT_TRUE(QueueReply(rig.service, "swap", handed));
    // The page's next batch, fetched with the new query id once the other user is set.
    Json::Value next;
    Json::Value label;
    label["label"] = "swapped";
    next["commands"].append(Cmd("checkpoint", label));
    ASSERT_TRUE(QueueReply(rig.service, "swap-next", next));

    Child zumi(rig.home, rig.Args({"-uri", rig.Link("first")}), rig.Env(64));
    ASSERT_TRUE(WaitForText(rig.home.Log(), kSignedIn, 180s)) << LastLinesOf(ReadLog(rig.home.Log()), 80);
    Child launch(rig.home, rig.Args({"-uri", rig.Link("swap")}), rig.Env(64), rig.home.dir + "/second.log");
    const int launched = launch.Wait(60s);
    EXPECT_TRUE(WIFEXITED(launched) && WEXITSTATUS(launched) == 0) << launched << launch.Stderr();
    ASSERT_TRUE(WaitForText(rig.home.Log(), "command_map::execute executing command: checkpoint", 180s))
        << LastLinesOf(ReadLog(rig.home.Log()), 120);
    const std::string log = ReadLog(rig.home.Log());
    ExpectInOrder(log, {kSignedIn, "[UriSetupLogin] m_loginStarted", "ZumiNetworkManager::Logout",
                        "webapi::query_uri attempt 0", kSignedIn,
                        "command_map::execute executing command: checkpoint"});
    EXPECT_EQ(log.find(otherPassword), std::string::npos) << "no password in the log";
    // The sign-out's steps: the rooms are left while the session runs, then forgotten with the
    // rest of the account; the next sign-in makes its XMPP resource anew.
    const size_t out = log.find("ZumiNetworkManager::Logout");
    ASSERT_NE(out, std::string::npos);
    const std::string signOut = log.substr(out);
    ExpectInOrder(signOut, {"XmppGroupChatRoom::LeaveAllRooms(): leaving every room", "XmppGroupChatRoom::ResetRoomState(): the account's rooms are forgotten",
                            "ZumiNetworkManager::Logout done", "EquipmentResource: ", kSignedIn});
    EXPECT_NE(signOut.find("CallQuality: the signed-out account's calls are forgotten"), std::string::npos) << LastLinesOf(signOut, 120);
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

TEST(ZumiWebLink, AWrongSignatureShowsTheWebApiErrorAndTheClientQuits) {
    LinkRig rig;
    ASSERT_TRUE(rig.Ready()) << ReadFile(rig.folder.path() + "/service.err");
    // Another web-service key: the signature the client sends is not the service's.
    ASSERT_TRUE(rig.home.Write("config/zumi/registry.json",
                               R"({"Software\\Zumi\\Client": {"WebServiceKey": {"type": "string", "data": ")" +
                                   std::string(64, 'w') + R"("}}})"));
    Child zumi(rig.home, rig.Args({"-uri", rig.service.Line("link")}), rig.Env(62));
    const int status = zumi.Wait(180s);
    const std::string log = ReadLog(rig.home.Log());
    EXPECT_TRUE(WIFEXITED(status)) << status << LastLinesOf(log, 80);
    ExpectInOrder(log, {"webapi::query_uri attempt 0", "webapi::query_uri attempt 4", "webapi::query_uri attempts complete",
                        "webapi::report_error: Error in retrieving API URI. response code: 403",
                        "Web API Error: Error in retrieving API URI. response code: 403", "Shutdown - exiting winMain."});
    EXPECT_EQ(log.find(kSignedIn), std::string::npos);
}

// Every running zumi started with this home (a restarted client is no child of the test).
std::vector<pid_t> LinkClientsOf(const Home& home) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string base = "/proc/" + std::to_string(pid);
        const std::string command = ReadFile(base + "/cmdline");
        const std::string env = ReadFile(base + "/environ");
        if (command.rfind(std::string(ZUMI_BINARY) + '\0', 0) == 0 &&
            env.find(std::string("HOME=") + home.dir + '\0') != std::string::npos)
            found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// Ends what a test left running of a home.
struct EndLinkClients {
    const Home& home;
    ~EndLinkClients() {
        for (pid_t pid : LinkClientsOf(home)) {
            kill(pid, SIGKILL);
            zplat::WaitForProcessExit(pid, 5s);
        }
    }
};

// A page's "exit" ends the client by itself: kept credentials or not, nothing the batch holds
// after it runs. With "restorecreds" (on when absent) the client restarts into the sign-in it
// kept before the link; a link given on the command line kept none, so it quits like the other.
TEST(ZumiWebLink, ALinksExitEndsTheClientAndNothingAfterItRuns) {
    const struct {
        const char* what;
        bool restores;
    } cases[] = {{"restorecreds false", false}, {"restorecreds absent", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json::Value args;
        if (!c.restores) args["restorecreds"] = false;
        LinkRig rig;
        ASSERT_TRUE(rig.Ready()) << ReadFile(rig.folder.path() + "/service.err");
        EndLinkClients strays{rig.home};
        Json::Value reply = rig.SetUser("next");
        reply["commands"].append(Cmd("notify_startup"));
        Json::Value label;
        label["label"] = "before-exit";
        reply["commands"].append(Cmd("checkpoint", label));
        reply["commands"].append(Cmd("exit", args));
        Json::Value wait;
        wait["delay"] = 0;
        reply["commands"].append(Cmd("wait", wait));
        ASSERT_TRUE(QueueReply(rig.service, "cmdline", reply));

        Child zumi(rig.home, rig.Args({"-uri", rig.Link("cmdline")}), rig.Env(74));
        // Bounds for a sanitizer build on two busy cores: the sign-in, then the quit.
        const int status = zumi.Wait(240s);
        const std::string log = ReadLog(rig.home.Log());
        ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << LastLinesOf(log, 80);
        EXPECT_EQ(WEXITSTATUS(status), 0) << zumi.Stderr();
        ExpectInOrder(log, {"command_map::execute executing command: setUser", kSignedIn,
                            "command_map::execute executing command: checkpoint",
                            "command_map::execute executing command: exit", "Shutdown - exiting winMain."});
        EXPECT_EQ(log.find("command_map::execute executing command: wait"), std::string::npos) << LastLinesOf(log, 80);
        EXPECT_EQ(log.find("RestartWithArguments"), std::string::npos) << "no successor: nothing was kept to restore";
        const bool restoreAsked = log.find("RestartRestoringLastLogin: no sign-in to restore, quitting") != std::string::npos;
        EXPECT_EQ(restoreAsked, c.restores) << LastLinesOf(log, 80);
        EXPECT_EQ(log.find("Web API Error"), std::string::npos);
    }
}

// The user signed in by hand; a page's handed-over link signs in another user, and its next
// batch says "exit": the client restarts into the user's own sign-in, which it kept when the
// link's user came in.
TEST(ZumiWebLink, ALinksExitRestartsIntoTheSignInKeptBeforeTheLink) {
    LinkRig rig;
    ASSERT_TRUE(rig.Ready()) << ReadFile(rig.folder.path() + "/service.err");
    EndLinkClients strays{rig.home};
    std::smatch m;
    const std::string patientLine = rig.service.Line("clinic-patient");
    ASSERT_TRUE(std::regex_match(patientLine, m, std::regex(R"((\S+) (\S+))"))) << patientLine;
    Json::Value swap;
    swap["username"] = m[1].str();
    swap["password"] = m[2].str();
    Json::Value handed;
    handed["commands"].append(Cmd("setUser", swap));
    handed["newuri"] = "swap-next";
    ASSERT_TRUE(QueueReply(rig.service, "swap", handed));
    Json::Value next;
    next["commands"].append(Cmd("exit"));
    ASSERT_TRUE(QueueReply(rig.service, "swap-next", next));

    Child zumi(rig.home, rig.Args({"-login", "demo", rig.password}), rig.Env(76));
    ASSERT_TRUE(WaitForText(rig.home.Log(), kSignedIn, 180s)) << LastLinesOf(ReadLog(rig.home.Log()), 80);
    Child launch(rig.home, rig.Args({"-uri", rig.Link("swap")}), rig.Env(76), rig.home.dir + "/second.log");
    const int launched = launch.Wait(60s);
    EXPECT_TRUE(WIFEXITED(launched) && WEXITSTATUS(launched) == 0) << launched << launch.Stderr();
    const int status = zumi.Wait(240s);
    const std::string log = ReadLog(rig.home.Log());
    ASSERT_TRUE(WIFEXITED(status)) << status << "\n" << LastLinesOf(log, 120);
    EXPECT_EQ(WEXITSTATUS(status), 0) << zumi.Stderr();
    ExpectInOrder(log, {kSignedIn, "command_map::execute executing command: setUser", "ZumiNetworkManager::Logout",
                        kSignedIn, "command_map::execute executing command: exit",
                        "RestartWithArguments: starting the new client"});
    // (The connection's line and the sign-in's come from two threads, in either order.)
    const std::string connection = "[ZumiNetwork] create new connection ";
    const std::string own = connection + "demo\\@localhost/";
    EXPECT_EQ(log.find(connection), log.find(own)) << LastLinesOf(log, 120);
    // After the sign-out, the link's user (whose name the log keeps to itself) was signed in.
    const size_t swapped = log.find(connection, log.find("ZumiNetworkManager::Logout"));
    ASSERT_NE(swapped, std::string::npos);
    EXPECT_NE(log.compare(swapped, own.size(), own), 0) << log.substr(swapped, 200);

    // The successor: this run's own arguments without the page's link, and the user's own
    // sign-in again, not the link's user.
    const std::vector<pid_t> successor = LinkClientsOf(rig.home);
    ASSERT_EQ(successor.size(), 1u);
    const std::string command = ReadFile("/proc/" + std::to_string(successor[0]) + "/cmdline");
    const std::string last = std::string("\0-restore_last_login\0", 21);
    ASSERT_GE(command.size(), last.size());
    EXPECT_EQ(command.substr(command.size() - last.size()), last);
    EXPECT_EQ(command.find(std::string("\0-uri\0", 6)), std::string::npos);
    const size_t restart = log.find("RestartWithArguments: starting the new client");
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string after = ReadLog(rig.home.Log()).substr(restart);
            return after.find(connection) != std::string::npos && after.find(kSignedIn) != std::string::npos;
        },
        180s))
        << LastLinesOf(ReadLog(rig.home.Log()), 80);
    const std::string after = ReadLog(rig.home.Log()).substr(restart);
    EXPECT_EQ(after.find(connection), after.find(own)) << "the successor is the user's own\n" << LastLinesOf(after, 80);
    kill(successor[0], SIGTERM);
    EXPECT_TRUE(zplat::WaitForProcessExit(successor[0], 60s));
}

// The user signed in by hand and in a call with the stand-in's echo contact; then a stale link
// (the service answers 403), beside a good one handed over after it: the stale one shows its
// error and changes nothing else (no restart, no sign-out, the call goes on), and the good one
// still runs, the box holding no thread of the web commands.
TEST(ZumiWebLink, AStaleLinkLeavesASessionSignedInByHandAndItsCallAsTheyWereAndAGoodOneStillRuns) {
    LinkRig rig;
    ASSERT_TRUE(rig.Ready()) << ReadFile(rig.folder.path() + "/service.err");
    Json::Value good, label;
    label["label"] = "after-the-stale-link";
    good["commands"].append(Cmd("checkpoint", label));
    ASSERT_TRUE(QueueReply(rig.service, "good", good));

    std::vector<std::string> env = rig.Env(72);
    env.insert(env.end(), {"ZUMI_TEST_ACTION=call_users@WelcomeDisplayInfoState", "ZUMI_TEST_CALLS=echo@localhost"});
    Child zumi(rig.home, rig.Args({"-login", "demo", rig.password}), env);
    ASSERT_TRUE(WaitForText(rig.home.Log(), kSignedIn, 180s)) << LastLinesOf(ReadLog(rig.home.Log()), 80);
    ASSERT_TRUE(callrig::WaitUntil([&] { return callrig::EstablishedWith(ReadLog(rig.home.Log()), "echo") >= 1; }, 120s))
        << LastLinesOf(ReadLog(rig.home.Log()), 80);
    const struct {
        const char* query;
        const char* seen;
    } links[] = {
        {"stale", "webapi::report_error: Error in retrieving API URI. response code: 403"},
        {"good", "command_map::execute executing command: checkpoint"},
    };
    for (const auto& link : links) {
        Child launch(rig.home, rig.Args({"-uri", rig.Link(link.query)}), rig.Env(72),
                     rig.home.dir + "/" + link.query + ".log");
        const int launched = launch.Wait(60s);
        EXPECT_TRUE(WIFEXITED(launched) && WEXITSTATUS(launched) == 0) << link.query << " " << launched;
        ASSERT_TRUE(WaitForText(rig.home.Log(), link.seen, 120s)) << link.query << "\n" << LastLinesOf(ReadLog(rig.home.Log()), 80);
    }
    const std::string log = ReadLog(rig.home.Log());
    EXPECT_EQ(log.find("RestartRestoringLastLogin"), std::string::npos) << LastLinesOf(log, 80);
    EXPECT_EQ(log.find("ZumiNetworkManager::Logout"), std::string::npos) << "the user stays signed in";
    EXPECT_EQ(zumi.Wait(0ms), -1) << "the program still runs";
    EXPECT_FALSE(std::regex_search(log, std::regex(":echo/[^ ]* change callstate from \\w+ to CALL_STATE_ENDED")))
        << "the call goes on\n" << LastLinesOf(log, 80);
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

TEST(ZumiWebLink, ALinkHandedOverByASecondLaunchDrivesTheRunningClient) {
    LinkRig rig;
    ASSERT_TRUE(rig.Ready()) << ReadFile(rig.folder.path() + "/service.err");
    Json::Value first = rig.SetUser("first-next");
    first["commands"].append(Cmd("notify_startup"));
    ASSERT_TRUE(QueueReply(rig.service, "first", first));
    Json::Value second;
    Json::Value label;
    label["label"] = "handed-over";
    second["commands"].append(Cmd("checkpoint", label));
    second["commands"].append(rig.SetUser("second-next")["commands"][0]);
    second["newuri"] = "second-next";
    ASSERT_TRUE(QueueReply(rig.service, "second", second));

    Child zumi(rig.home, rig.Args({"-uri", rig.Link("first")}), rig.Env(63));
    ASSERT_TRUE(WaitForText(rig.home.Log(), kSignedIn, 180s)) << LastLinesOf(ReadLog(rig.home.Log()), 80);
    const std::string secondLog = rig.home.dir + "/second.log";
    Child launch(rig.home, rig.Args({"-uri", rig.Link("second")}), rig.Env(63), secondLog);
    const int launched = launch.Wait(60s);
    EXPECT_TRUE(WIFEXITED(launched) && WEXITSTATUS(launched) == 0) << launched << launch.Stderr();
    EXPECT_NE(ReadLog(secondLog).find("ZumiStartupInstanceAndPort: another instance runs"), std::string::npos);
    ASSERT_TRUE(WaitForText(rig.home.Log(), "command_map::execute executing command: checkpoint", 120s))
        << LastLinesOf(ReadLog(rig.home.Log()), 80);
    // The handed-over batch had no "notify_startup": the engine put one first.
    const std::string log = ReadLog(rig.home.Log());
    const size_t handed = log.find("webapi::query_uri attempt 0", log.find(kSignedIn));
    ASSERT_NE(handed, std::string::npos) << log;
    ExpectInOrder(log.substr(handed), {"command_map::execute executing command: notify_startup",
                                       "command_map::execute executing command: checkpoint",
                                       "command_map::execute executing command: setUser"});
    EXPECT_EQ(log.find("ZumiNetworkManager::Logout"), std::string::npos) << "the same user stays signed in";
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace

namespace {

TEST(ZumiWebLink, ALinksCallAndSetUpCommandsReachTheCallsAndTheSetUpWindow) {
    LinkRig rig;
    ASSERT_TRUE(rig.Ready()) << ReadFile(rig.folder.path() + "/service.err");
    Json::Value reply = rig.SetUser("next");
    reply["commands"].append(Cmd("notify_startup"));
    Json::Value call;
    call["username"] = "stranger9";
    call["tag"] = "visit-7";
    reply["commands"].append(Cmd("call", call));
    Json::Value setUp;
    setUp["wizard"] = true;
    reply["commands"].append(Cmd("showAVSetup", setUp));
    ASSERT_TRUE(QueueReply(rig.service, "cmdline", reply));

    Child zumi(rig.home, rig.Args({"-uri", rig.Link("cmdline")}), rig.Env(66));
    // The call reaches the calls, which refuse a stranger; the set-up window opens.
    ASSERT_TRUE(WaitForText(rig.home.Log(), "CAVWizardWindow: setupwizard panel opened", 180s))
        << LastLinesOf(ReadLog(rig.home.Log()), 80);
    const std::string log = ReadLog(rig.home.Log());
    ExpectInOrder(log, {"command_map::execute executing command: call", "setUsernameTag: stranger9 -> visit-7",
                        "stranger9 is no contact, not called", "command_map::execute executing command: showAVSetup",
                        "webapi showAVSetup starting with wizard option"});
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// A link's set-up request holds the link's next command until the user has closed the
// wizard: on a desktop of the test's own, the wizard opens (a test-pattern camera on its first
// page) while the next command ("setPresence") has not run; the user closes the wizard with
// the desktop's close request, and only then does the command run.
TEST(ZumiWebLink, ALinksCommandAfterTheSetUpWaitsUntilTheUserHasClosedTheWizard) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    LinkRig rig;
    ASSERT_TRUE(rig.Ready()) << ReadFile(rig.folder.path() + "/service.err");
    ASSERT_TRUE(rig.home.Write("config/zumi/registry.json",
                               R"({"Software\\Zumi\\Client": {"WebServiceKey": {"type": "string", "data": ")" +
                                   rig.service.Line("web-service-key") +
                                   R"("}, "TestCameraPattern": {"type": "string", "data": "blue"}}})"));
    Json::Value reply = rig.SetUser("next");
    reply["commands"].append(Cmd("notify_startup"));
    Json::Value setUp, presence;
    setUp["wizard"] = true;
    reply["commands"].append(Cmd("showAVSetup", setUp));
    presence["status"] = "busy";
    reply["commands"].append(Cmd("setPresence", presence));
    ASSERT_TRUE(QueueReply(rig.service, "cmdline", reply));

    std::vector<std::string> env = rig.Env(75);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "ZUMI_TEST_AVSETUP=1",
                           "ZUMI_TEST_ACTION=show_settings@WelcomeDisplayInfoState"});
    Child zumi(rig.home, rig.Args({"-uri", rig.Link("cmdline")}), env);
    const auto log = [&] { return ReadLog(rig.home.Log()); };
    // What the failure messages show: the commands, the wizard and its state lines.
    const auto story = [&] {
        std::string out;
        std::istringstream in(log());
        for (std::string line; std::getline(in, line);)
            for (const char* mark : {"executing command", "showAVSetup", "AVWizard", "AV setup:", "Welcome"})
                if (line.find(mark) != std::string::npos) {
                    out += line + "\n";
                    break;
                }
        return out;
    };
    const char* const kWizard = "Setup Your Video and Audio";
    const char* const kNext = "command_map::execute executing command: setPresence";
    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] {
            const std::string state = NewestLineWith(log(), "AV setup:");
            return state.find(" page 0;") != std::string::npos && state.find(" btnYes at ") != std::string::npos;
        },
        180s))
        << story();
    const auto windows = ViewableWindowsInStackingOrder(x.display());
    ASSERT_TRUE(std::any_of(windows.begin(), windows.end(), [&](const ViewableWindow& w) { return w.title == kWizard; }))
        << story();
    EXPECT_EQ(log().find(kNext), std::string::npos) << "the next command ran while the wizard is up\n" << story();
    KeepScreenshot(x.display(), "web-link-set-up-wizard.png");

    ASSERT_TRUE(AskWindowToClose(x.display(), kWizard));
    ASSERT_TRUE(WaitForText(rig.home.Log(), kNext, 60s)) << story();
    EXPECT_TRUE(WaitForText(rig.home.Log(), "CAVWizardWindow: setupwizard panel closed", 30s)) << story();

    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

// Feature switches, window records and the recording hooks through a link: the autostart entry
// is written into the user's configuration, the window records reach the layout side as its
// rules, the tiling reaches the layout manager, the camera limits are taken, the alert sounds
// wait for the services, and the recording commands, with no recording service, say so once.
TEST(ZumiWebLink, ALinksSwitchAndLayoutCommandsReachTheProgram) {
    LinkRig rig;
    ASSERT_TRUE(rig.Ready()) << ReadFile(rig.folder.path() + "/service.err");
    Json::Value reply = rig.SetUser("next");
    reply["commands"].append(Cmd("notify_startup"));
    Json::Value on;
    on["enabled"] = true;
    reply["commands"].append(Cmd("setAutoLaunch", on));
    reply["commands"].append(Cmd("setPTZ"));
    Json::Value window;
    window["username"] = "demo";
    window["x"] = 40;
    window["y"] = 70;
    window["width"] = 480;
    window["height"] = 360;
    window["pinned"] = true;
    reply["commands"].append(Cmd("setVideoWindow", window));
    Json::Value vertical;
    vertical["vertical"] = true;
    reply["commands"].append(Cmd("tileWindows", vertical));
    Json::Value audio;
    audio["waitingRoom"] = 0;
    reply["commands"].append(Cmd("setAudio", audio));
    Json::Value off;
    off["enabled"] = false;
    reply["commands"].append(Cmd("setChat", off));
    reply["commands"].append(Cmd("setRecording"));
    reply["commands"].append(Cmd("setRecording"));
    Json::Value label;
    label["label"] = "switched";
    reply["commands"].append(Cmd("checkpoint", label));
    ASSERT_TRUE(QueueReply(rig.service, "cmdline", reply));

    const std::string entry = rig.home.dir + "/config/autostart/zumi.desktop";
    Child zumi(rig.home, rig.Args({"-uri", rig.Link("cmdline")}), rig.Env(67));
    ASSERT_TRUE(WaitForText(rig.home.Log(), "command_map::execute executing command: checkpoint", 180s))
        << LastLinesOf(ReadLog(rig.home.Log()), 80);
    const std::string log = ReadLog(rig.home.Log());
    ExpectInOrder(log, {"command_map::execute executing command: setAutoLaunch", "AutoLaunch on for ",
                        "command_map::execute executing command: setPTZ", "PTZParams: P[-100, 100], T[-25, 25]",
                        "command_map::execute executing command: setVideoWindow",
                        "webapi setVideoWindow: demo at 40,70 size 480x360 pinned",
                        "web API window rules: 1 placements, merge off",
                        "command_map::execute executing command: tileWindows",
                        "web API: retiling the video windows, mode 1",
                        "command_map::execute executing command: setAudio",
                        "command_map::execute executing command: setChat",
                        "command_map::execute executing command: setRecording",
                        "setRecording: audio only off, recording icon on",
                        "command_map::execute executing command: setRecording",
                        "setRecording: audio only off, recording icon on",
                        "command_map::execute executing command: checkpoint"});
    // The recording options reach the program's recording service.
    EXPECT_EQ(log.find("recording service (setRecording): not in this build"), std::string::npos);
    EXPECT_EQ(log.find("Web API Error"), std::string::npos);
    EXPECT_EQ(log.find("ZumiAudioService::Instance()"), std::string::npos) << "the alert sounds found the audio service";
    // The entry starts this very program at sign-in, quietly.
    const std::string desktop = ReadFile(entry);
    EXPECT_NE(desktop.find("-quiet_start"), std::string::npos) << entry << ": " << desktop;
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    // Stay signed in, and as whom, are in the saved configuration.
    Json::Value config;
    ASSERT_TRUE(Json::Reader().parse(ReadFile(rig.home.Data("config.json")), config)) << ReadFile(rig.home.Data("config.json"));
    EXPECT_TRUE(config["staySignedin"].asBool()) << config.toStyledString();
    EXPECT_EQ(config["rememberedUsername"].asString(), "demo") << config.toStyledString();
}

}  // namespace

namespace {

// The stand-in's realtime database, as the web page sees it.
struct LinkDatabase {
    const LinkRig& rig;
    std::string base{}, token{};

    bool Ready() {
        std::smatch m;
        const std::string line = rig.service.Line("firebase");
        if (!std::regex_match(line, m, std::regex(R"((\S+) (\S+))"))) return false;
        base = m[1].str();
        token = m[2].str();
        return true;
    }
    std::string Control(const std::string& target, const std::string* body) const {
        CURL* curl = curl_easy_init();
        if (!curl) return {};
        const std::string url = rig.url + target;
        std::string answer;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, rig.service.bundle().c_str());
        if (body) curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Keep);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        const bool ok = curl_easy_perform(curl) == CURLE_OK;
        curl_easy_cleanup(curl);
        return ok ? answer : std::string();
    }
    Json::Value Read(const std::string& path) const {
        Json::Value v;
        Json::Reader().parse(Control("/fb-control/read?path=" + path, nullptr), v);
        return v;
    }
    void Write(const std::string& path, const Json::Value& value) const {
        Json::StreamWriterBuilder w;
        w["indentation"] = "";
        const std::string body = Json::writeString(w, value);
        Control("/fb-control/write?path=" + path, &body);
    }
    // Polls the stand-in (another process) until `done` holds for the node.
    bool WaitFor(const std::string& path, const std::function<bool(const Json::Value&)>& done,
                 std::chrono::seconds limit) const {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (done(Read(path))) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
};

std::string LinkEntry(const Json::Value& commands) {
    Json::StreamWriterBuilder w;
    w["indentation"] = "";
    return Json::writeString(w, commands);
}

TEST(ZumiWebLink, APageDrivesTheClientThroughTheDatabaseQueueAndReadsItsStateAndCallsThere) {
    LinkRig rig;
    ASSERT_TRUE(rig.Ready()) << ReadFile(rig.folder.path() + "/service.err");
    LinkDatabase db{rig};
    ASSERT_TRUE(db.Ready()) << rig.service.Line("firebase");
    Json::Value reply = rig.SetUser("next");
    reply["commands"].append(Cmd("notify_startup"));
    Json::Value channel;
    channel["state_url"] = db.base + "/state/demo";
    channel["cmd_url"] = db.base + "/cmd/demo";
    channel["token"] = db.token;
    reply["commands"].append(Cmd("activeapi", channel));
    ASSERT_TRUE(QueueReply(rig.service, "cmdline", reply));
    // A command left from an earlier run is purged, never run.
    Json::Value stale(Json::arrayValue);
    Json::Value staleLabel;
    staleLabel["label"] = "stale";
    stale.append(Cmd("checkpoint", staleLabel));
    db.Write("/cmd/demo/k000", LinkEntry(stale));

    Child zumi(rig.home, rig.Args({"-uri", rig.Link("cmdline")}), rig.Env(67));
    ASSERT_TRUE(WaitForText(rig.home.Log(), "activeApi::configure observe command queue", 180s))
        << LastLinesOf(ReadLog(rig.home.Log()), 80);
    ASSERT_TRUE(db.WaitFor("/state/demo/state", [](const Json::Value& v) { return v.isMember("ready"); }, 120s))
        << db.Read("/state/demo").toStyledString() << LastLinesOf(ReadLog(rig.home.Log()), 80);
    // The keep-alive and the system name are writes of their own, which may follow "ready".
    EXPECT_TRUE(db.WaitFor("/state/demo/keepalive_timestamp", [](const Json::Value& v) { return v.isUInt64(); }, 60s))
        << db.Read("/state/demo").toStyledString();
    EXPECT_TRUE(db.WaitFor("/state/demo/os", [](const Json::Value& v) { return v.isString(); }, 60s));
    EXPECT_TRUE(db.Read("/cmd/demo").isNull()) << "the purge";

    // The page queues commands; the client runs them and its state shows them.
    Json::Value batch(Json::arrayValue);
    Json::Value label;
    label["label"] = "from-the-page";
    batch.append(Cmd("checkpoint", label));
    Json::Value tag;
    tag["tag"] = "visit-9";
    batch.append(Cmd("setTag", tag));
    batch.append(Cmd("setLogFunnel"));
    db.Write("/cmd/demo/k001", LinkEntry(batch));
    ASSERT_TRUE(db.WaitFor("/state/demo/checkpoint", [](const Json::Value& v) { return v == "from-the-page"; }, 60s))
        << LastLinesOf(ReadLog(rig.home.Log()), 80);
    EXPECT_TRUE(db.WaitFor("/state/demo/tag", [](const Json::Value& v) { return v == "visit-9"; }, 60s));
    EXPECT_TRUE(db.WaitFor("/cmd/demo/k001", [](const Json::Value& v) { return v.isNull(); }, 60s)) << "run, then deleted";
    EXPECT_TRUE(WaitForText(rig.home.Log(), "Log Funnel Initiated.", 60s)) << "the page's log funnel starts";

    // A call through the queue to the demo contact: its record in the state document.
    Json::Value call;
    call["username"] = "echo";
    call["tag"] = "visit-9";
    Json::Value calls(Json::arrayValue);
    calls.append(Cmd("call", call));
    db.Write("/cmd/demo/k002", LinkEntry(calls));
    auto anyRecord = [](const std::string& state) {
        return [state](const Json::Value& v) {
            if (!v.isObject()) return false;
            for (const auto& name : v.getMemberNames())
                if (v[name]["state"] == state) return true;
            return false;
        };
    };
    ASSERT_TRUE(db.WaitFor("/state/demo/call", anyRecord("calling"), 60s))
        << db.Read("/state/demo").toStyledString() << LastLinesOf(ReadLog(rig.home.Log()), 80);
    const Json::Value calling = db.Read("/state/demo/call");
    const std::string account = calling.getMemberNames().front();
    EXPECT_EQ(calling[account]["tag"].asString(), "visit-9");
    // The demo contact answers every call: the record turns "established".
    std::vector<std::string> seen{"calling"};
    auto follow = [&](const Json::Value& v) {
        const std::string state = v.isObject() ? v.get("state", "").asString() : "";
        if (!state.empty() && state != seen.back()) seen.push_back(state);
        return state;
    };
    EXPECT_TRUE(db.WaitFor("/state/demo/call/" + account, [&](const Json::Value& v) { return follow(v) == "established"; }, 90s))
        << db.Read("/state/demo").toStyledString() << LastLinesOf(ReadLog(rig.home.Log()), 80);
    Json::Value hangup(Json::arrayValue);
    hangup.append(Cmd("hangup"));
    db.Write("/cmd/demo/k003", LinkEntry(hangup));
    ASSERT_TRUE(db.WaitFor("/state/demo/call/" + account, [&](const Json::Value& v) { return follow(v) == "terminated"; }, 60s))
        << db.Read("/state/demo").toStyledString() << LastLinesOf(ReadLog(rig.home.Log()), 80);
    EXPECT_EQ(seen, (std::vector<std::string>{"calling", "established", "terminated"}));
    const Json::Value ended = db.Read("/state/demo/call/" + account);
    EXPECT_TRUE(ended["established_ts"].isUInt64());
    EXPECT_TRUE(ended["terminated_ts"].isUInt64());
    EXPECT_EQ(ended["detail"].asString(), "local_cancel") << "the client hung up";

    const std::string log = ReadLog(rig.home.Log());
    size_t checkpoints = 0;
    for (size_t at = log.find("executing command: checkpoint"); at != std::string::npos;
         at = log.find("executing command: checkpoint", at + 1))
        ++checkpoints;
    EXPECT_EQ(checkpoints, 1u) << "only the page's checkpoint ran";
    EXPECT_EQ(log.find(db.token), std::string::npos) << "no token in the log";
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
    EXPECT_TRUE(db.Read("/state/demo/state").isMember("closed")) << db.Read("/state/demo").toStyledString();
}

}  // namespace

namespace {

// One web page and the client it drives: the page's own token reaches only that account's
// state document and command queue; the test reads and writes them as the page would.
struct Page {
    const LinkDatabase& db;
    std::string account, token;
    int sent = 0;

    Json::Value Channel() const {
        Json::Value channel;
        channel["state_url"] = db.base + "/state/" + account;
        channel["cmd_url"] = db.base + "/cmd/" + account;
        channel["token"] = token;
        return channel;
    }
    Json::Value State(const std::string& below = "") const { return db.Read("/state/" + account + below); }
    // Queues the commands and waits until the client has taken them off the queue (it runs a
    // command array before it deletes it).
    bool Run(const std::vector<Json::Value>& commands) {
        Json::Value batch(Json::arrayValue);
        for (const Json::Value& c : commands) batch.append(c);
        char key[16];
        std::snprintf(key, sizeof key, "k%03d", ++sent);
        const std::string at = "/cmd/" + account + "/" + key;
        db.Write(at, LinkEntry(batch));
        return db.WaitFor(at, [](const Json::Value& v) { return v.isNull(); }, 60s);
    }
    // Waits until the page's "checkpoint" label is in the state document.
    bool Checkpoint(const std::string& label) {
        Json::Value args;
        args["label"] = label;
        return Run({Cmd("checkpoint", args)}) &&
               db.WaitFor("/state/" + account + "/checkpoint", [&](const Json::Value& v) { return v == label; }, 60s);
    }
};

// The states one call record of a state document went through, each once, in order.
struct CallFollower {
    const Page& page;
    std::string peer;
    std::vector<std::string> seen{};
    // The state an earlier call left in the record: a loaded machine may write the new call's
    // first state after the follower has read the record, which is then still the old one's.
    std::string before{};

    bool WaitFor(const std::string& state, std::chrono::seconds limit) {
        return page.db.WaitFor("/state/" + page.account + "/call/" + peer,
                               [&](const Json::Value& v) {
                                   const std::string now = v.isObject() ? v.get("state", "").asString() : "";
                                   if (seen.empty() && now == before) return false;
                                   if (!now.empty() && (seen.empty() || now != seen.back())) seen.push_back(now);
                                   return now == state;
                               },
                               limit);
    }
};

Json::Value Args(std::initializer_list<std::pair<const char*, Json::Value>> members) {
    Json::Value args(Json::objectValue);
    for (const auto& [name, value] : members) args[name] = value;
    return args;
}

// Two zumi, demo (alice) and demo2 (bob), contacts of each other, each driven by its own page
// through its own part of the database: alice's presence as bob sees it, the chat she opens
// with him, the system message he receives, and two calls from her to him that his page's
// automatic acceptance decides: not answered while the list does not name her, answered by
// itself once it does; her record of the second goes calling, established, and terminated
// with remote_hangup when his page hangs up.
TEST(ZumiWebLink, TwoPagesDriveTwoClientsThatReachEachOther) {
    LinkRig rig(true);
    ASSERT_TRUE(rig.Ready()) << ReadFile(rig.folder.path() + "/service.err");
    LinkDatabase db{rig};
    ASSERT_TRUE(db.Ready()) << rig.service.Line("firebase");
    std::smatch m;
    const std::string second = rig.service.Line("account2");
    ASSERT_TRUE(std::regex_match(second, m, std::regex(R"(demo2 (\S+))"))) << second;
    const std::string bobPassword = m[1].str();
    auto tokenOf = [&](const std::string& account) {
        const std::string out = ReadFile(rig.folder.path() + "/service.out");
        std::smatch t;
        return std::regex_search(out, t, std::regex("(^|\n)firebase-user " + account + " (\\S+)\n")) ? t[2].str()
                                                                                                     : std::string();
    };
    Page alice{db, "demo", tokenOf("demo")}, bob{db, "demo2", tokenOf("demo2")};
    ASSERT_FALSE(alice.token.empty());
    ASSERT_FALSE(bob.token.empty());
    ASSERT_NE(alice.token, bob.token);
    // A page's token reaches its own part only.
    EXPECT_NE(db.Control("/fb/state/demo2.json?auth=" + alice.token, nullptr).find("Permission denied"), std::string::npos);
    Home& aliceHome = rig.home;
    Home bobHome;
    ASSERT_TRUE(rig.Install(bobHome));

    auto signIn = [&](const std::string& user, const std::string& password, const Page& page) {
        Json::Value reply;
        reply["commands"].append(Cmd("setUser", Args({{"username", user}, {"password", password}})));
        reply["commands"].append(Cmd("notify_startup"));
        reply["commands"].append(Cmd("activeapi", page.Channel()));
        reply["newuri"] = user + "-next";
        return reply;
    };
    ASSERT_TRUE(QueueReply(rig.service, "alice", signIn("demo", rig.password, alice)));
    ASSERT_TRUE(QueueReply(rig.service, "bob", signIn("demo2", bobPassword, bob)));
    Child aliceZumi(aliceHome, rig.Args({"-uri", rig.Link("alice")}), rig.Env(68));
    // bob's log shows the presences his contacts send.
    Child bobZumi(bobHome, rig.Args({"-uri", rig.Link("bob"), "-xmpp_verbose"}), rig.Env(69));
    auto logs = [&] {
        return "alice:\n" + LastLinesOf(ReadLog(aliceHome.Log()), 60) + "\nbob:\n" + LastLinesOf(ReadLog(bobHome.Log()), 60);
    };
    for (const Page* page : {&alice, &bob})
        ASSERT_TRUE(db.WaitFor("/state/" + page->account + "/state", [](const Json::Value& v) { return v.isMember("ready"); }, 180s))
            << page->account << ": " << page->State().toStyledString() << logs();
    ASSERT_TRUE(WaitForText(aliceHome.Log(), kSignedIn, 60s)) << logs();
    ASSERT_TRUE(WaitForText(bobHome.Log(), kSignedIn, 60s)) << logs();

    // Presence: "busy" is do-not-disturb, "Busy" (not the word) available, "invisible" shows
    // as extended away (the library's own invisible type goes out as that).
    const std::string seenByBob = "Roster presence received: demo@";
    struct Presence {
        const char* status;
        const char* bobSees;  // the end of bob's presence line for alice
    };
    for (const Presence& p : {Presence{"busy", "-- 3 "}, Presence{"Busy", "-- 0 "}, Presence{"invisible", "-- 4 "},
                              Presence{"", "-- 0 "}}) {
        const size_t before = callrig::Count(ReadLog(bobHome.Log()), seenByBob);
        ASSERT_TRUE(alice.Run({Cmd("setPresence", Args({{"status", p.status}}))})) << logs();
        EXPECT_TRUE(callrig::WaitUntil(
            [&] {
                const std::string log = ReadLog(bobHome.Log());
                return callrig::Count(log, seenByBob) > before && NewestLineWith(log, seenByBob).find(p.bobSees) != std::string::npos;
            },
            60s))
            << "\"" << p.status << "\": " << NewestLineWith(ReadLog(bobHome.Log()), seenByBob) << logs();
    }

    // "chat": alice's client opens her conversation with bob.
    ASSERT_TRUE(alice.Run({Cmd("chat", Args({{"username", "demo2"}}))})) << logs();
    EXPECT_TRUE(callrig::WaitUntil(
        [&] {
            return std::regex_search(ReadLog(aliceHome.Log()),
                                     std::regex(R"(Single chat loading history for user UIDBare\(\w+\):demo2\r?\n)"));
        },
        60s))
        << logs();

    // "sendSystemMsg": the waiting-room system message reaches bob's account, seen by a second
    // device of his through the server's copies; his zumi takes it, as a chat, since only the
    // service's own address speaks for the service.
    {
        const xmpprig::XmppEndpoint endpoint{"localhost", static_cast<uint16_t>(std::stoi(rig.xmpp.substr(rig.xmpp.find(':') + 1))),
                                             rig.service.bundle()};
        xmpprig::XmppTestClient phone(endpoint, "demo2", bobPassword, "phone");
        phone.SendXml("<iq type='set' id='carbons-1'><enable xmlns='urn:xmpp:carbons:2'/></iq>");
        ASSERT_TRUE(phone.WaitForAnswer("carbons-1"));
        const size_t before = callrig::Count(ReadLog(bobHome.Log()), "XMPP_CHAT_MESSAGE_RECV from |UIDBare(");
        ASSERT_TRUE(alice.Run({Cmd("sendSystemMsg", Args({{"username", "demo2"},
                                                          {"message", "Room 4 is ready"},
                                                          {"tag", "visit-3"},
                                                          {"priority", true},
                                                          {"priority_interval", 30}}))}))
            << logs();
        // The message itself, or the copy of it that the server gives his other device.
        auto message = [](const gloox::Tag& t) -> const gloox::Tag* {
            if (t.name() != "message") return nullptr;
            if (const gloox::Tag* copy = t.findChild("received", "xmlns", "urn:xmpp:carbons:2"))
                if (const gloox::Tag* forwarded = copy->findChild("forwarded"))
                    return forwarded->findChild("message");
            return &t;
        };
        const auto got = phone.WaitFor(
            [&](const gloox::Tag& t) {
                const gloox::Tag* m = message(t);
                return m && m->findChild("body") && m->findChild("body")->cdata() == "Room 4 is ready";
            },
            60s);
        ASSERT_TRUE(got) << logs();
        const gloox::Tag* m = message(*got);
        EXPECT_EQ(gloox::JID(m->findAttribute("from")).bare(), "demo@localhost") << m->xml();
        EXPECT_EQ(gloox::JID(m->findAttribute("to")).bare(), "demo2@localhost") << m->xml();
        EXPECT_EQ(m->findCData("/message/subject"), "systemmessage") << m->xml();
        EXPECT_EQ(m->findCData("/message/thread"), "waitingRoom") << m->xml();
        const gloox::Tag* priority = m->findChild("priority", "xmlns", "zumi:message-priority");
        ASSERT_TRUE(priority) << m->xml();
        EXPECT_EQ(priority->findAttribute("alert_interval_sec"), "30") << m->xml();
        EXPECT_TRUE(callrig::WaitUntil(
            [&] { return callrig::Count(ReadLog(bobHome.Log()), "XMPP_CHAT_MESSAGE_RECV from |UIDBare(") > before; }, 60s))
            << logs();
        EXPECT_NE(NewestLineWith(ReadLog(bobHome.Log()), "XMPP_CHAT_MESSAGE_RECV from |UIDBare(").find("):demo| type 1 message type: 0"),
                  std::string::npos)
            << logs();
    }

    // A call from a contact the list does not name rings on and is not answered: bob's page
    // waits five seconds of the client's own time (the answer would come after three).
    CallFollower first{alice, "demo2"};
    ASSERT_TRUE(bob.Run({Cmd("callAutoAccept", Args({{"enabled", true}, {"username", "carol;x*"}}))})) << logs();
    ASSERT_TRUE(alice.Run({Cmd("call", Args({{"username", "demo2"}, {"tag", "visit-3"}}))})) << logs();
    ASSERT_TRUE(first.WaitFor("calling", 60s)) << alice.State().toStyledString() << logs();
    ASSERT_TRUE(WaitForText(bobHome.Log(), "to CALL_STATE_RINGING", 60s)) << logs();
    ASSERT_TRUE(bob.Run({Cmd("wait", Args({{"delay", 5}}))})) << logs();
    ASSERT_TRUE(bob.Checkpoint("rang")) << logs();
    EXPECT_EQ(ReadLog(bobHome.Log()).find("auto accepted"), std::string::npos) << logs();
    EXPECT_EQ(first.seen, (std::vector<std::string>{"calling"}));
    ASSERT_TRUE(alice.Run({Cmd("hangup")})) << logs();
    ASSERT_TRUE(first.WaitFor("terminated", 60s)) << alice.State().toStyledString() << logs();
    EXPECT_EQ(first.seen, (std::vector<std::string>{"calling", "terminated"}));
    EXPECT_EQ(alice.State("/call/demo2/detail").asString(), "local_cancel");
    // Without "muteBeforeCall" the ringing call left bob's camera alone.
    EXPECT_EQ(ReadLog(bobHome.Log()).find("mute before call"), std::string::npos) << logs();

    // Named by a pattern of the list (in other letters' case), alice's next call answers itself;
    // bob's page hangs up. His page has asked for his camera to stay off until someone is in
    // the call with him: it goes off while the call rings and comes back once it runs.
    ASSERT_TRUE(bob.Run({Cmd("setLocalVideo", Args({{"muteBeforeCall", true}}))})) << logs();
    ASSERT_TRUE(bob.Run({Cmd("callAutoAccept", Args({{"enabled", true}, {"username", "carol;DEM*"}}))})) << logs();
    CallFollower next{alice, "demo2", {}, "terminated"};
    ASSERT_TRUE(alice.Run({Cmd("call", Args({{"username", "demo2"}, {"tag", "visit-4"}}))})) << logs();
    ASSERT_TRUE(next.WaitFor("established", 90s)) << alice.State().toStyledString() << logs();
    EXPECT_TRUE(WaitForText(bobHome.Log(), "Call establishment - Call request from demo: auto accepted", 30s)) << logs();
    EXPECT_EQ(alice.State("/call/demo2/tag").asString(), "visit-4");
    ASSERT_TRUE(WaitForText(bobHome.Log(), "[ZumiMeeting] mute before call: local video unmuted", 30s)) << logs();
    {
        const std::string log = ReadLog(bobHome.Log());
        const size_t muted = log.find("[ZumiMeeting] mute before call: local video muted");
        const size_t applied = log.find("zumiApplyLocalVideoMute 1", muted);
        const size_t unmuted = log.find("[ZumiMeeting] mute before call: local video unmuted");
        const size_t back = log.find("zumiApplyLocalVideoMute 0", unmuted);
        ASSERT_NE(muted, std::string::npos) << logs();
        EXPECT_LT(muted, unmuted) << logs();
        EXPECT_LT(applied, unmuted) << "the camera went off while the call rang: " << logs();
        EXPECT_NE(back, std::string::npos) << "and came back once it ran: " << logs();
    }
    ASSERT_TRUE(bob.Run({Cmd("hangup")})) << logs();
    ASSERT_TRUE(next.WaitFor("terminated", 60s)) << alice.State().toStyledString() << logs();
    EXPECT_EQ(next.seen, (std::vector<std::string>{"calling", "established", "terminated"}));
    const Json::Value ended = alice.State("/call/demo2");
    EXPECT_EQ(ended["detail"].asString(), "remote_hangup") << ended.toStyledString();
    EXPECT_TRUE(ended["established_ts"].isUInt64()) << ended.toStyledString();
    // bob's own page saw the same call from his side, ended by him.
    const Json::Value his = bob.State("/call/demo");
    EXPECT_EQ(his["state"].asString(), "terminated") << bob.State().toStyledString();

    for (Child* zumi : {&aliceZumi, &bobZumi}) {
        zumi->Signal(SIGTERM);
        const int status = zumi->Wait(60s);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi->Stderr();
    }
    EXPECT_EQ(ReadLog(aliceHome.Log()).find(alice.token), std::string::npos) << "no token in the log";
}

}  // namespace

namespace {

// The end-of-call events of a page after real calls between two zumi: alice's "onEndCall"
// commands run after a call that connected and that bob hung up, not her "onEndCallAbnormal"
// ones, and both are spent by that call; her "onEndCallAbnormal" commands run after a call
// that only rang and ended when bob's zumi was killed. What they run reaches alice's page
// through her state document, ahead of what the page queued after the call.
TEST(ZumiWebLink, AnEndOfCallEventRunsItsCommandsAfterARealCallEnds) {
    LinkRig rig(true);
    ASSERT_TRUE(rig.Ready()) << ReadFile(rig.folder.path() + "/service.err");
    LinkDatabase db{rig};
    ASSERT_TRUE(db.Ready()) << rig.service.Line("firebase");
    std::smatch m;
    const std::string second = rig.service.Line("account2");
    ASSERT_TRUE(std::regex_match(second, m, std::regex(R"(demo2 (\S+))"))) << second;
    const std::string bobPassword = m[1].str();
    auto tokenOf = [&](const std::string& account) {
        const std::string out = ReadFile(rig.folder.path() + "/service.out");
        std::smatch t;
        return std::regex_search(out, t, std::regex("(^|\n)firebase-user " + account + " (\\S+)\n")) ? t[2].str()
                                                                                                     : std::string();
    };
    Page alice{db, "demo", tokenOf("demo")}, bob{db, "demo2", tokenOf("demo2")};
    ASSERT_FALSE(alice.token.empty());
    ASSERT_FALSE(bob.token.empty());
    Home& aliceHome = rig.home;
    Home bobHome;
    ASSERT_TRUE(rig.Install(bobHome));
    auto signIn = [&](const std::string& user, const std::string& password, const Page& page) {
        Json::Value reply;
        reply["commands"].append(Cmd("setUser", Args({{"username", user}, {"password", password}})));
        reply["commands"].append(Cmd("notify_startup"));
        reply["commands"].append(Cmd("activeapi", page.Channel()));
        reply["newuri"] = user + "-next";
        return reply;
    };
    ASSERT_TRUE(QueueReply(rig.service, "alice", signIn("demo", rig.password, alice)));
    ASSERT_TRUE(QueueReply(rig.service, "bob", signIn("demo2", bobPassword, bob)));
    Child aliceZumi(aliceHome, rig.Args({"-uri", rig.Link("alice")}), rig.Env(70));
    Child bobZumi(bobHome, rig.Args({"-uri", rig.Link("bob")}), rig.Env(71));
    auto logs = [&] {
        return "alice:\n" + LastLinesOf(ReadLog(aliceHome.Log()), 60) + "\nbob:\n" + LastLinesOf(ReadLog(bobHome.Log()), 60);
    };
    for (const Page* page : {&alice, &bob})
        ASSERT_TRUE(db.WaitFor("/state/" + page->account + "/state", [](const Json::Value& v) { return v.isMember("ready"); }, 180s))
            << page->account << ": " << page->State().toStyledString() << logs();
    ASSERT_TRUE(WaitForText(aliceHome.Log(), kSignedIn, 60s)) << logs();
    ASSERT_TRUE(WaitForText(bobHome.Log(), kSignedIn, 60s)) << logs();
    auto checkpointIs = [&](const std::string& label) {
        return db.WaitFor("/state/demo/checkpoint", [&](const Json::Value& v) { return v == label; }, 60s);
    };
    auto commands = [](const char* name, const char* member, const char* value) {
        Json::Value list(Json::arrayValue);
        list.append(Cmd(name, Args({{member, value}})));
        return list;
    };

    // A call that connects and that bob ends: the normal end. His page names nobody: every
    // contact's call answers itself.
    ASSERT_TRUE(bob.Run({Cmd("callAutoAccept", Args({{"enabled", true}}))})) << logs();
    ASSERT_TRUE(alice.Run({Cmd("onEndCall", Args({{"commands", commands("checkpoint", "label", "ended-normally")}})),
                           Cmd("onEndCallAbnormal", Args({{"commands", commands("setTag", "tag", "ended-abnormally")}})),
                           Cmd("checkpoint", Args({{"label", "armed"}}))}))
        << logs();
    ASSERT_TRUE(checkpointIs("armed")) << alice.State().toStyledString() << logs();
    CallFollower connected{alice, "demo2"};
    ASSERT_TRUE(alice.Run({Cmd("call", Args({{"username", "demo2"}, {"tag", "visit-5"}}))})) << logs();
    ASSERT_TRUE(connected.WaitFor("established", 90s)) << alice.State().toStyledString() << logs();
    EXPECT_NE(alice.State("/checkpoint"), "ended-normally") << "nothing runs before the call ends";
    ASSERT_TRUE(bob.Run({Cmd("hangup")})) << logs();
    ASSERT_TRUE(connected.WaitFor("terminated", 60s)) << alice.State().toStyledString() << logs();
    EXPECT_TRUE(checkpointIs("ended-normally")) << alice.State().toStyledString() << logs();
    // The page's next command runs after whatever the end of the call queued at the head.
    ASSERT_TRUE(alice.Checkpoint("after-the-first-call")) << logs();
    EXPECT_NE(alice.State("/tag"), "ended-abnormally") << alice.State().toStyledString();
    EXPECT_NE(ReadLog(aliceHome.Log()).find("OnCallFunction( newstate = 5"), std::string::npos) << logs();

    // A call that only rings and that alice gives up once bob's zumi has died: the abnormal
    // end. The events of the first call are spent: only what the page arms anew runs.
    ASSERT_TRUE(bob.Run({Cmd("callAutoAccept", Args({{"enabled", false}}))})) << logs();
    ASSERT_TRUE(alice.Run({Cmd("onEndCallAbnormal", Args({{"commands", commands("checkpoint", "label", "ended-abnormally")}}))}))
        << logs();
    const size_t rangBefore = callrig::Count(ReadLog(bobHome.Log()), "to CALL_STATE_RINGING");
    CallFollower rang{alice, "demo2"};
    ASSERT_TRUE(alice.Run({Cmd("call", Args({{"username", "demo2"}, {"tag", "visit-6"}}))})) << logs();
    ASSERT_TRUE(rang.WaitFor("calling", 60s)) << alice.State().toStyledString() << logs();
    ASSERT_TRUE(callrig::WaitUntil([&] { return callrig::Count(ReadLog(bobHome.Log()), "to CALL_STATE_RINGING") > rangBefore; },
                                   60s))
        << logs();
    bobZumi.Signal(SIGKILL);
    bobZumi.Wait(60s);
    // Her side goes on dialing the peer that no longer answers, until she gives up.
    ASSERT_TRUE(alice.Checkpoint("bob-gone")) << logs();
    ASSERT_TRUE(alice.Run({Cmd("hangup")})) << logs();
    ASSERT_TRUE(rang.WaitFor("terminated", 60s)) << alice.State().toStyledString() << logs();
    EXPECT_TRUE(checkpointIs("ended-abnormally")) << alice.State().toStyledString() << logs();
    EXPECT_EQ(std::find(rang.seen.begin(), rang.seen.end(), "established"), rang.seen.end());
    ASSERT_TRUE(alice.Checkpoint("after-the-second-call")) << logs();
    // The first call's abnormal commands never ran; the stream went out on the multi worker.
    const std::string log = ReadLog(aliceHome.Log());
    EXPECT_EQ(callrig::Count(log, "command_map::execute executing command: setTag"), 0u) << "the spent abnormal event";
    EXPECT_NE(log.find("firebase_listen: the stream of " + db.base + "/cmd/demo/.json goes out on the connector's multi worker"),
              std::string::npos)
        << logs();

    aliceZumi.Signal(SIGTERM);
    const int status = aliceZumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << aliceZumi.Stderr();
}

}  // namespace

namespace {

// The user signed in by hand, on a desktop of the test's own, with the chat of a contact open
// whose roster names him "Echo Tester"; then a link's "setUser" signs the same user in again.
// The chat open in the new session is titled by the contact's name as soon as the roster is in,
// never left with the placeholder "Zumi User". A picture of the window is kept.
TEST(ZumiWebLink, ASignInAgainByALinkKeepsTheOpenChatTitledByTheContactsName) {
    zumi_test::PrivateXServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    LinkRig rig;
    ASSERT_TRUE(rig.Ready()) << ReadFile(rig.folder.path() + "/service.err");
    // The account's other device names echo in the roster before the client signs in.
    const xmpprig::XmppEndpoint endpoint{"localhost", static_cast<uint16_t>(std::stoi(rig.xmpp.substr(rig.xmpp.find(':') + 1))),
                                         rig.service.bundle()};
    xmpprig::XmppTestClient phone(endpoint, "demo", rig.password, "phone");
    phone.SendXml("<iq type='set' id='name-echo'><query xmlns='jabber:iq:roster'><item jid='echo@localhost' "
                  "name='Echo Tester'/></query></iq>");
    const auto named = phone.WaitForAnswer("name-echo");
    ASSERT_TRUE(named && named->findAttribute("type") == "result");
    Json::Value again = rig.SetUser("again-next");
    ASSERT_TRUE(QueueReply(rig.service, "again", again));
    Json::Value next, label;
    label["label"] = "signed-in-again";
    next["commands"].append(Cmd("checkpoint", label));
    ASSERT_TRUE(QueueReply(rig.service, "again-next", next));

    std::vector<std::string> env = rig.Env(73);
    env.insert(env.end(), {"QT_QPA_PLATFORM=xcb", "DISPLAY=" + x.display(), "ZUMI_TEST_ACTION=show_chats@WelcomeDisplayInfoState",
                           "ZUMI_TEST_CHAT_TYPING=1"});
    Child zumi(rig.home, rig.Args({"-login", "demo", rig.password}), env);
    ASSERT_TRUE(WaitForText(rig.home.Log(), "ChatWindowManager: One To One Sync Done", 120s))
        << LastLinesOf(ReadLog(rig.home.Log()), 80);
    // A first message to echo from the other device brings his row; a click opens his chat.
    phone.SendXml("<message type='chat' to='echo@localhost' id='hi-1'><body>hello echo</body></message>");
    const auto newest = [&](const std::string& marker) { return NewestLineWith(ReadLog(rig.home.Log()), marker); };
    const auto newestHas = [&](const std::string& marker, const std::string& text, std::chrono::milliseconds limit) {
        return zumi_test::WaitUntil([&] { return newest(marker).find(text) != std::string::npos; }, limit, 50ms);
    };
    ASSERT_TRUE(newestHas("Chats rows:", " echo \"", 60s)) << LastLinesOf(ReadLog(rig.home.Log()), 80);
    int px = 0, py = 0;
    const std::string rows = newest("Chats rows:");
    const size_t row = rows.find(" echo \"");
    ASSERT_TRUE(std::sscanf(rows.c_str() + rows.find("\" at ", row) + 5, "%d,%d", &px, &py) == 2) << rows;
    ASSERT_TRUE(ClickAt(x.display(), px, py));
    ASSERT_TRUE(newestHas("Typing page", "; open chat echo titled \"Echo Tester\"", 60s)) << newest("Typing page");

    // The link, handed over by a second launch, signs demo in again.
    Child launch(rig.home, rig.Args({"-uri", rig.Link("again")}), rig.Env(73), rig.home.dir + "/second.log");
    const int launched = launch.Wait(60s);
    EXPECT_TRUE(WIFEXITED(launched) && WEXITSTATUS(launched) == 0) << launched << launch.Stderr();
    ASSERT_TRUE(WaitForText(rig.home.Log(), "command_map::execute executing command: checkpoint", 180s))
        << LastLinesOf(ReadLog(rig.home.Log()), 120);
    ExpectInOrder(ReadLog(rig.home.Log()), {kSignedIn, "ZumiNetworkManager::Logout", kSignedIn});
    const std::string signedInAgain = "; open chat echo titled \"Echo Tester\"";
    // The new session's main window shows it.
    const bool titled = zumi_test::WaitUntil(
        [&] {
            const std::string page = newest("Typing page");
            return page.find("; main window 2;") != std::string::npos && page.find(signedInAgain) != std::string::npos;
        },
        60s);
    // The new window may still be drawing itself when its chat is titled.
    ScreenPicture kept;
    zumi_test::WaitUntil([&] { return (kept = KeepScreenshot(x.display(), "web-link-sign-in-again-chat.png")).distinctColours > 1; },
                         10s, 200ms);
    EXPECT_TRUE(titled) << newest("Typing page") << "\n" << LastLinesOf(ReadLog(rig.home.Log()), 120);
    EXPECT_GT(kept.distinctColours, 1);
    // A name given later reaches the open chat as it arrives.
    phone.SendXml("<iq type='set' id='rename-echo'><query xmlns='jabber:iq:roster'><item jid='echo@localhost' "
                  "name='Echo Again'><group>New Contacts</group></item></query></iq>");
    EXPECT_TRUE(newestHas("Typing page", "; open chat echo titled \"Echo Again\"", 30s)) << newest("Typing page");
    zumi.Signal(SIGTERM);
    const int status = zumi.Wait(60s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
}

}  // namespace
