/*
 * Checks that a login token and its series are kept in the settings, and when they are passed on
 * for a restart after a crash. The fixture replaces two login hooks, one giving a fixed account
 * name and one recording calls as strings, and puts the process-wide state back afterwards.
 */
#include "ApplicationLayer/XMPP/Extensions/Stores/ZumiTokenStore.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "ApplicationLayer/Config/Local/zumiConfig.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Login/LoginCollaborators.h"

namespace {

using XMPP::TokenPair;
using XMPP::ZumiTokenStore;

class TokenStore : public ::testing::Test {
protected:
    TokenStore() : saved(LoginCollaborators::Get()) {
        ZumiRuntimeSettings::Instance().ResetToStartValues();
        LoginCollaborators hooks = saved;
        // The store is never given the name; "alice" in the recorded string shows that it came
        // through this hook.
        hooks.signedInAccountName = [] { return std::string("alice"); };
        hooks.setRestartInfo = [this](bool on, const std::string& user, const std::string& token,
                                      const std::string& series) {
            restarts.push_back((on ? "on " : "off ") + user + " " + token + " " + series);
        };
        LoginCollaborators::Set(hooks);
    }
    ~TokenStore() override {
        // The recording hook captures this fixture, so it has to be gone before the fixture is
        // destroyed.
        LoginCollaborators::Set(saved);
        ZumiRuntimeSettings::Instance().ResetToStartValues();
        ZumiConfig::Instance().SetAuthToken("");
        ZumiConfig::Instance().SetAuthSeries("");
    }

    LoginCollaborators saved;
    std::vector<std::string> restarts;
    ZumiTokenStore store;
};

TEST_F(TokenStore, KeepsThePairInTheConfigurationAndTheRuntimeSettings) {
    store.Store({"tok-9", "ser-9"});
    EXPECT_EQ(store.Stored(), (TokenPair{"tok-9", "ser-9"}));
    EXPECT_EQ(ZumiRuntimeSettings::Instance().loginToken.get(), "tok-9");
    EXPECT_EQ(ZumiRuntimeSettings::Instance().loginTokenSeries.get(), "ser-9");
}

TEST_F(TokenStore, HandsThePairToTheCrashRestartRecordUnlessTheLocalApiSignedIn) {
    store.KeepForCrashRestart({"tok-9", "ser-9"});
    EXPECT_EQ(restarts, std::vector<std::string>{"on alice tok-9 ser-9"});
    // Each flag is tried alone: it is set, then cleared again before the next, so either one by
    // itself must stop the hand-over.
    for (auto* flag : {&ZumiRuntimeSettings::Instance().apiLogin, &ZumiRuntimeSettings::Instance().webLogin}) {
        restarts.clear();
        *flag = true;
        store.KeepForCrashRestart({"tok-9", "ser-9"});
        EXPECT_TRUE(restarts.empty());
        *flag = false;
    }
}

}  // namespace
