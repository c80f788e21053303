// A "zumi:" link drives the real zumi through the local stand-in: the link given with "-uri"
// (and one a second launch hands over) fetches the page's commands with the signed query, the
// client signs in as the commands' user and runs them in order; a link whose signature the
// service refuses ends in "Web API Error" and, with no sign-in to restore, the client quits.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <json/json.h>

#include <functional>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "process/LocalService.h"
#include "process/ProcessHarness.h"
#include "support/TestFolders.h"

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
    zumi_test::TempFolder folder{"zumi-weblink"};
    LocalService service{folder.path()};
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
        return home.Write("config/zumi/registry.json",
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
                        "RestartRestoringLastLogin: no sign-in to restore, quitting"});
    EXPECT_EQ(log.find(kSignedIn), std::string::npos);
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
                        "recording service (setRecording): not in this build",
                        "command_map::execute executing command: checkpoint"});
    const size_t said = log.find("recording service (setRecording): not in this build");
    EXPECT_EQ(log.find("recording service (setRecording): not in this build", said + 1), std::string::npos) << "said once";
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
    EXPECT_TRUE(db.Read("/state/demo/keepalive_timestamp").isUInt64());
    EXPECT_TRUE(db.Read("/state/demo/os").isString());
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
