// The real zumi program signed in to a local Prosody: the automatic-acceptance list is read
// from the account's database once it is open, the own-status idle worker starts with the
// session (unless "-disable_auto_idle_status"), and both stop at the sign-out that a quit
// during the session makes. "-auto_accept" without a stored list accepts everyone. Without an idle source here the status never changes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "process/ProcessHarness.h"
#include "support/HttpsTestServer.h"
#include "support/TestFolders.h"
#include "support/TestPki.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {

using namespace zumiproc;

const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

// The first file of that name below the folder; empty when none.
std::string FindFile(const std::string& folder, const std::string& name) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename() == name) return entry.path().string();
    return {};
}

size_t At(const std::string& log, const std::string& line, size_t from = 0) { return log.find(line, from); }

TEST(OwnStatusProcess, SessionStartsAndSignOutStopsTheIdleWorkerAndTheAutoAcceptList) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-5"}}, .modules = {"private"}});
    zumitest::HttpsTestServer web;
    web.Route("GET", "/api/pre_settings",
              zumitest::TestResponse{200,
                                     {{"Content-Type", "application/json"}},
                                     R"({"winMinVersion":1,"xmppServer":")" + prosody.domain() + R"("})"});
    web.Route("GET", "/api/settings", zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, "{}"});
    const std::string bundle =
        zumitest::WriteTempFile(zumi_test::ReadFile(web.CaFile()) + zumi_test::ReadFile(prosody.caFile()), "zumi-bundle");
    for (const bool autoIdle : {true, false}) {
        SCOPED_TRACE(autoIdle ? "automatic idle status" : "-disable_auto_idle_status");
        Home home;
        std::vector<std::string> args{"-webapiBaseUrl", web.Url(""), "-xmpp_server_address",
                                      "127.0.0.1:" + std::to_string(prosody.c2sPort()), "-login", "alice", "Alice-Pw-5",
                                      "-fixed_resource"};
        // "-auto_accept" with no stored list: automatic acceptance for everyone.
        args.push_back(autoIdle ? "-auto_accept" : "-disable_auto_idle_status");
        Child zumi(home, args, {PortEnv(PortBase(3)), "ZUMI_CA_BUNDLE=" + bundle, kNoLeakCheck});
        ASSERT_TRUE(WaitForText(home.Log(), "CAutoAcceptService: 0 entries read")) << ReadFile(home.Log());
        ASSERT_TRUE(WaitForText(home.Log(), "PostLoginParameters: Received json")) << ReadFile(home.Log());
        if (autoIdle) ASSERT_TRUE(WaitForText(home.Log(), "IdleStatusWorker: started")) << ReadFile(home.Log());
        std::this_thread::sleep_for(std::chrono::seconds(2));  // a few runs of the worker

        zumi.Signal(SIGTERM);
        const int status = zumi.Wait(std::chrono::seconds(20));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
        const std::string log = ReadFile(home.Log());
        // Read from the open database, not before it.
        const size_t ready = At(log, "XMPP: the account's database is ready");
        const size_t read = At(log, "CAutoAcceptService: 0 entries read");
        ASSERT_NE(ready, std::string::npos) << log;
        EXPECT_LT(ready, read) << log;
        const size_t signOut = At(log, "ZumiNetworkManager::Logout");
        const size_t listStopped = At(log, "ZumiService::StopService - Stopping CAutoAcceptService", signOut);
        const size_t done = At(log, "ZumiNetworkManager::Logout done", signOut);
        ASSERT_NE(signOut, std::string::npos) << log;
        EXPECT_LT(listStopped, done) << log;
        if (autoIdle) {
            const size_t stopped = At(log, "IdleStatusWorker: stopped", signOut);
            EXPECT_LT(stopped, done) << log;
            EXPECT_LT(At(log, "IdleStatusWorker: started"), signOut) << log;
        } else {
            EXPECT_EQ(At(log, "IdleStatusWorker: started"), std::string::npos) << log;
        }
        if (autoIdle) {
            const std::string config = ReadFile(FindFile(home.dir, "config.alice.json"));
            EXPECT_NE(config.find("\"autoAcceptAll\" : true"), std::string::npos) << config;
        }
        // No idle source on this desktop: the worker leaves the status alone (only the
        // sign-out hands Online to the address book).
        const size_t applied = At(log, "XmppAddressBook::SetMyStatus");
        EXPECT_TRUE(applied == std::string::npos || applied > signOut) << log;
    }
    ::unlink(bundle.c_str());
}

}  // namespace
