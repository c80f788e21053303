/*
 * Checks tr, the global look-up, against the string service as it starts, stops and restarts.
 * Start sets a preference and then starts the service on the small test tables. While no service
 * runs, tr returns its source text. The last test repeats restarts while other threads look up
 * texts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "LanguageTestTables.h"
#include "Tools/Service/ZumiServiceManager.h"

namespace {

class TrTest : public ::testing::Test {
protected:
    void SetUp() override { SetPreferredLanguage(""); }
    void TearDown() override {
        ZumiServiceManager::Instance()->StopAndWaitForAllServices();
        SetPreferredLanguage("");
    }
    static void Start(const char* preferred) {
        // The service chooses its table when it starts, so the preference has to be in place
        // first. The empty locale leaves the preference as the only candidate.
        SetPreferredLanguage(preferred);
        CLocalizedStringManager::StartService(langtest::Sources("", ""));
    }
    static void Stop() {
        // Instance is empty while nothing runs, which makes a Stop without a running service do
        // nothing.
        if (auto s = CLocalizedStringManager::Instance()) s->StopService();
    }
};

TEST_F(TrTest, TranslatesOnlyWhileTheServiceRunsAndARestartChoosesAnew) {
    EXPECT_EQ("Yes", tr("Yes", "button"));

    Start("de");
    EXPECT_EQ("Ja", tr("Yes", "button"));
    EXPECT_EQ("Unknown", tr("Unknown", ""));

    // The welcome window's language change: new preference, then stop and start.
    SetPreferredLanguage("fr");
    Stop();
    EXPECT_EQ("Yes", tr("Yes", "button"));
    CLocalizedStringManager::StartService(langtest::Sources("", ""));
    EXPECT_EQ("Oui", tr("Yes", "button"));
    EXPECT_EQ("fr", GetPreferredLanguage());

    Stop();
    EXPECT_EQ("Yes", tr("Yes", "button"));
}

TEST_F(TrTest, BrokenTableStartsTheServiceInEnglish) {
    // The Dutch test table is unterminated. The service must run all the same, with the preference
    // rewritten to en-US.
    Start("nl");
    ASSERT_NE(nullptr, CLocalizedStringManager::Instance());
    EXPECT_EQ("en-US", GetPreferredLanguage());
    EXPECT_EQ("Yes", tr("Yes", "button"));
}

// Look-ups from many threads while the language changes underneath: every answer is one
// of the texts, never a torn or freed one (ThreadSanitizer and AddressSanitizer watch).
TEST_F(TrTest, LookupsFromManyThreadsDuringRestarts) {
    // Starting before the readers exist matters: until then the preference is empty, which they
    // would count as wrong.
    Start("de");
    std::atomic<bool> done{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done.load()) {
                const std::string yes = tr("Yes", "button");
                // "Yes" is a valid answer because readers can hit the gap between Stop and the
                // next start. The preference has no such gap: both tables load, so it is "de" or
                // "fr" throughout.
                if (yes != "Ja" && yes != "Oui" && yes != "Yes") ++wrong;
                const std::string language = GetPreferredLanguage();
                if (language != "de" && language != "fr") ++wrong;
            }
        });
    }
    for (int round = 0; round < 50; ++round) {
        SetPreferredLanguage(round % 2 ? "de" : "fr");
        Stop();
        CLocalizedStringManager::StartService(langtest::Sources("", ""));
    }
    // Must come before the joins, since the readers loop until they see it.
    done = true;
    for (std::thread& t : readers) t.join();
    EXPECT_EQ(0, wrong.load());
}

}  // namespace
