// Push registration under the installation's login identifier: the first registration makes
// the identifier, stores it and reports it to analytics once; later ones reuse it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ApplicationLayer/Login/LoginSettingsStore.h"
#include "ApplicationLayer/Startup/ZumiUiSupport.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"
#include "support/LogCapture.h"

namespace {

// Keeps login settings in a map, so the test can compare the identifier that two push
// registrations leave in the store with the one reported through the analytics hook.
class MemoryStore : public LoginSettingsStore {
public:
    // Indexing inserts an empty string for a key not yet set, so the first read finds no
    // identifier instead of failing.
    std::string Get(Key key) override { return values[key]; }
    void Set(Key key, const std::string& value) override { values[key] = value; }
    bool StaySignedIn() override { return false; }
    std::map<Key, std::string> values;
};

TEST(SessionPush, TheFirstRegistrationMakesTheLoginIdentifierAndReportsItOnce) {
    auto store = std::make_shared<MemoryStore>();
    LoginSettingsStore::Register(store);
    std::vector<std::pair<std::string, std::string>> events;
    // The hook holds a reference to the local event list, so it is cleared before the test
    // returns.
    ZumiUiSupport().sendAsyncAnalytics = [&](const std::string& event, const std::string& json) {
        events.emplace_back(event, json);
    };
    zumi_test::LogCapture log;
    {
        XMPP::State session("alice@localhost", "pw", "pc", "Zumi", false);
        session.EnablePush("push.localhost", "node-1", "secret-1");
        // Node and secret differ from the first call, yet the identifier must stay the same.
        session.EnablePush("push.localhost", "node-2", "secret-2");
    }
    ZumiUiSupport().sendAsyncAnalytics = nullptr;
    LoginSettingsStore::Register(nullptr);

    const std::string uuid = store->values[LoginSettingsStore::Key::LoginUuid];
    ASSERT_EQ(uuid.size(), 36u);
    // Stops the test here unless there is exactly one event, since the checks below index the
    // first.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "zodezu_event_set_login_uuid");
    EXPECT_EQ(events[0].second, "{\"message\":\"" + uuid + "\"}");
    EXPECT_EQ(log.Count("generateLoginUUID"), 1u);
}

}  // namespace
