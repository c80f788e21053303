// A page that asked for its commands to be kept ("onCrash" with "replay") gets them run again
// when the real zumi crashes: the crash handler starts zumiRestarter, the restarter starts the
// client with "-restart_after_crash", and the restarted client reads the sealed backup and runs
// the saved commands in order (signing in again as the link's user). The crashed run's link
// comes along on the command line but is not fetched again: the commands would run twice.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <json/json.h>

#include <regex>
#include <string>
#include <vector>

#include "Platform/Processes.h"
#include "process/LocalService.h"
#include "process/ProcessHarness.h"
#include "support/TestFolders.h"
#include "support/WaitUntil.h"

namespace {

using namespace zumiproc;
using namespace std::chrono_literals;

size_t KeepReply(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// Queues `reply` on the stand-in under `queryId`; true when it took it.
bool QueueBatch(const LocalService& service, const std::string& queryId, const Json::Value& reply) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    const std::string url = service.Line("ready") + "/uri/put?q=" + queryId;
    const std::string body = Json::writeString(Json::StreamWriterBuilder(), reply);
    std::string answer;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, service.bundle().c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, KeepReply);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    long status = 0;
    const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
    curl_easy_cleanup(curl);
    return ok;
}

Json::Value Command(const std::string& name, Json::Value args = Json::Value()) {
    Json::Value c;
    c[name] = std::move(args);
    return c;
}

std::string LogFrom(const std::string& path, size_t offset) {
    const std::string text = ReadLog(path);
    return text.size() > offset ? text.substr(offset) : std::string();
}

size_t Occurrences(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

void ExpectLinesInOrder(const std::string& log, const std::vector<std::string>& lines) {
    size_t at = 0;
    for (const auto& line : lines) {
        const size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << LastLinesOf(log, 120);
        at = found;
    }
}

// The pid the restarter started (-1: none within the bound).
pid_t StartedByRestarter(const std::string& log) {
    if (!WaitForText(log, "Started client pid ", 60s)) return -1;
    WaitForText(log, ".\n", 10s);
    const std::string text = ReadFile(log);
    return static_cast<pid_t>(std::stol(text.substr(text.find("Started client pid ") + 19)));
}

// Ends the restarted client (not a child of the test) when the test ends.
struct EndRestartedClient {
    pid_t pid = -1;
    ~EndRestartedClient() {
        if (pid > 0 && kill(pid, SIGTERM) == 0 && !zplat::WaitForProcessExit(pid, 30s)) kill(pid, SIGKILL);
    }
};

constexpr char kSignedInLine[] = "XMPP: the account's database is ready, the sign-in succeeded";
constexpr char kCrashRestarts[] = "Crash handler: a crash from now on restarts the client";
constexpr char kCheckpointRuns[] = "command_map::execute executing command: checkpoint";

TEST(ZumiWebLink, ACrashAfterOnCrashReplayRunsTheSavedCommandsAgain) {
    zumi_test::TempFolder folder{"zumi-webcrash"};
    LocalService service{folder.path()};
    ASSERT_TRUE(service.Ready()) << ReadFile(folder.path() + "/service.err");
    Home home;
    std::smatch m;
    const std::string account = service.Line("account"), link = service.Line("link");
    ASSERT_TRUE(std::regex_match(account, m, std::regex(R"(demo (\S+))"))) << account;
    const std::string password = m[1].str();
    ASSERT_TRUE(std::regex_match(link, m, std::regex(R"(zumi:([A-Za-z0-9]{64})\?q=demo-link)"))) << link;
    const std::string apiKey = m[1].str();
    ASSERT_TRUE(home.Write("config/zumi/registry.json",
                           R"({"Software\\Zumi\\Client": {"WebServiceKey": {"type": "string", "data": ")" +
                               service.Line("web-service-key") + R"("}}})"));

    Json::Value user;
    user["username"] = "demo";
    user["password"] = password;
    Json::Value replay;
    replay["replay"] = true;
    Json::Value label;
    label["label"] = "kept";
    Json::Value batch;
    batch["commands"].append(Command("setUser", user));
    batch["commands"].append(Command("notify_startup"));
    batch["commands"].append(Command("onCrash", replay));
    batch["commands"].append(Command("checkpoint", label));
    batch["newuri"] = "crash-next";
    ASSERT_TRUE(QueueBatch(service, "crash", batch));

    const std::vector<std::string> args = {"-webapiBaseUrl", service.Line("ready"), "-xmpp_server_address",
                                           service.Line("xmpp"), "-uri", "zumi:" + apiKey + "?q=crash"};
    Child zumi(home, args, {PortEnv(PortBase(68)), "ZUMI_CA_BUNDLE=" + service.bundle(), kNoLeakCheck});
    ASSERT_TRUE(WaitForText(home.Log(), kCheckpointRuns, 180s)) << LastLinesOf(ReadLog(home.Log()), 80);
    ASSERT_TRUE(WaitForText(home.Log(), kCrashRestarts, 120s)) << LastLinesOf(ReadLog(home.Log()), 80);
    ExpectLinesInOrder(ReadLog(home.Log()), {"command_map::execute executing command: setUser",
                                             "command_map::execute executing command: notify_startup",
                                             "command_map::execute executing command: onCrash", kCheckpointRuns});
    const size_t logAtCrash = ReadFile(home.Log()).size();

    // A crash as `kill -SEGV` makes one.
    zumi.Signal(SIGSEGV);
    ASSERT_NE(zumi.Wait(120s), -1) << "the crashed client did not end";
    const std::string restartLog = home.dir + "/state/zumi/restart_log.txt";
    EndRestartedClient restarted{StartedByRestarter(restartLog)};
    ASSERT_GT(restarted.pid, 0) << ReadFile(restartLog);
    const std::string cmdline = ReadFile("/proc/" + std::to_string(restarted.pid) + "/cmdline");
    EXPECT_EQ(cmdline.find(password), std::string::npos) << cmdline;

    ASSERT_TRUE(zumi_test::WaitUntil(
        [&] { return LogFrom(home.Log(), logAtCrash).find(kCheckpointRuns) != std::string::npos; }, 180s, 100ms))
        << LastLinesOf(LogFrom(home.Log(), logAtCrash), 120);
    const std::string after = LogFrom(home.Log(), logAtCrash);
    EXPECT_NE(after.find("the link is not fetched a second time"), std::string::npos);
    ExpectLinesInOrder(after, {"webapi::recover_from_crash: 4 saved commands queued again",
                               "command_map::execute executing command: setUser",
                               "command_map::execute executing command: notify_startup",
                               "command_map::execute executing command: onCrash", kCheckpointRuns});
    EXPECT_TRUE(zumi_test::WaitUntil(
        [&] { return LogFrom(home.Log(), logAtCrash).find(kSignedInLine) != std::string::npos; }, 120s, 100ms))
        << "the replayed setUser signs in again\n" << LastLinesOf(LogFrom(home.Log(), logAtCrash), 120);
    EXPECT_EQ(after.find("webapi::query_uri attempt"), std::string::npos) << "the link is not fetched again";
    EXPECT_EQ(Occurrences(after, kCheckpointRuns), 1u) << "the page's commands run once";
    EXPECT_EQ(ReadLog(home.Log()).find(password), std::string::npos) << "no password in the log";
}

}  // namespace
