// The real zumi program signed in to a local Prosody as a user with a contact: the
// automatic-acceptance list is read from the account's database once it is open; the
// own-status idle worker starts with the session (unless "-disable_auto_idle_status"), and
// with the user idle past 5 minutes the contact sees them away; both stop at the sign-out
// that a quit during the session makes. "-auto_accept" without a stored list accepts everyone.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "process/XmppSignInService.h"
#include "support/HttpsTestServer.h"
#include "support/TestFolders.h"
#include "support/TestPki.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmppTestClient.h"

namespace {

using namespace zumiproc;

// The first file of that name below the folder; empty when none.
std::string FindFile(const std::string& folder, const std::string& name) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        if (entry.path().filename() == name) return entry.path().string();
    return {};
}

size_t At(const std::string& log, const std::string& line, size_t from = 0) { return log.find(line, from); }

TEST(OwnStatusProcess, IdleUserShowsAwayToContactsAndSignOutStopsTheWorkerAndTheAutoAcceptList) {
    xmpprig::ProsodyServer prosody({.accounts = {{"alice", "Alice-Pw-5"}, {"bob", "b"}},
                                    .modules = {"private", "test_rosters"},
                                    .hostConfig = {"test_rosters = { alice = { bob = \"both\" }; bob = { alice = \"both\" } }"}});
    XmppSignInService service(prosody);
    const auto fromAlice = [](const gloox::Tag& t, const std::string& show) {
        const gloox::Tag* shown = t.findChild("show");
        return t.name() == "presence" && gloox::JID(t.findAttribute("from")).bare() == "alice@localhost" &&
               t.findAttribute("type").empty() && (shown ? shown->cdata() : std::string()) == show;
    };
    for (const bool autoIdle : {true, false}) {
        SCOPED_TRACE(autoIdle ? "automatic idle status" : "-disable_auto_idle_status");
        xmpprig::XmppTestClient bob(prosody, "bob", "desk");
        Home home;
        std::vector<std::string> args = service.Arguments("alice", "Alice-Pw-5");
        args.push_back(autoIdle ? "-auto_accept" : "-disable_auto_idle_status");
        // The user has not touched keyboard or mouse for 400 s.
        std::vector<std::string> env = service.Environment(5);
        env.push_back("ZUMI_TEST_IDLE_MS=400000");
        Child zumi(home, args, env);
        ASSERT_TRUE(WaitForText(home.Log(), "CAutoAcceptService: 0 entries read")) << ReadLog(home.Log());
        // Away once the worker has run (the first presence already, when it ran before the
        // roster came); without the worker, Online and nothing more.
        if (!autoIdle) {
            EXPECT_TRUE(bob.WaitFor([&](const gloox::Tag& t) { return fromAlice(t, ""); })) << ReadLog(home.Log());
        }
        const bool away = static_cast<bool>(
            bob.WaitFor([&](const gloox::Tag& t) { return fromAlice(t, "away"); }, std::chrono::seconds(autoIdle ? 10 : 3)));
        EXPECT_EQ(away, autoIdle) << ReadLog(home.Log());

        zumi.Signal(SIGTERM);
        const int status = zumi.Wait(std::chrono::seconds(20));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << zumi.Stderr();
        const std::string log = ReadLog(home.Log());
        // Read from the open database, not before it.
        const size_t ready = At(log, "XMPP: the account's database is ready");
        ASSERT_NE(ready, std::string::npos) << log;
        EXPECT_LT(ready, At(log, "CAutoAcceptService: 0 entries read")) << log;
        const size_t signOut = At(log, "ZumiNetworkManager::Logout");
        const size_t done = At(log, "ZumiNetworkManager::Logout done", signOut);
        ASSERT_NE(signOut, std::string::npos) << log;
        EXPECT_LT(At(log, "ZumiService::StopService - Stopping CAutoAcceptService", signOut), done) << log;
        if (autoIdle) {
            EXPECT_LT(At(log, "IdleStatusWorker: started"), signOut) << log;
            EXPECT_LT(At(log, "IdleStatusWorker: stopped", signOut), done) << log;
            const std::string config = ReadFile(FindFile(home.dir, "config.alice.json"));
            EXPECT_NE(config.find("\"autoAcceptAll\" : true"), std::string::npos) << config;
        } else {
            EXPECT_EQ(At(log, "IdleStatusWorker: started"), std::string::npos) << log;
        }
    }
}

}  // namespace
