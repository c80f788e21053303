// Dropping every user's channel: each user whose channel was open is told "audio sending
// stop" before the entry goes, and the table ends empty.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "MediaService/Audio/zumiAudioChannelTeardown.h"

namespace {

struct TeardownUser {
    int channelType = 0;
    std::vector<int> micFeeds;
};

TEST(AudioChannelTeardown, EveryOpenChannelSendsItsStopAndTheTableEndsEmpty) {
    std::map<std::string, TeardownUser> users = {
        {"0-local", {2, {}}}, {"1-ann", {2, {1, 2}}}, {"2-bob", {0, {3}}}, {"3-cy", {3, {}}}};
    std::set<std::string> sending = {"1-ann", "3-cy"};
    std::vector<std::string> notified, logged;
    // What stopping a user does: the sender forgets them, and the entry, while it is there,
    // loses its microphones and tells whether a channel was open.
    auto stopSending = [&](const std::string& key) {
        sending.erase(key);
        auto it = users.find(key);
        if (it == users.end()) return;
        it->second.micFeeds.clear();
        if (it->second.channelType != 0) {
            it->second.channelType = 0;
            notified.push_back("audio sending stop " + key);
        }
    };
    ZumiDeleteAllChannels(users, stopSending, [&](const std::string& key) {
        logged.push_back(key);
        return key;
    });
    EXPECT_TRUE(users.empty());
    EXPECT_TRUE(sending.empty());
    EXPECT_EQ(logged, (std::vector<std::string>{"0-local", "1-ann", "2-bob", "3-cy"}));
    EXPECT_EQ(notified, (std::vector<std::string>{"audio sending stop 0-local", "audio sending stop 1-ann",
                                                  "audio sending stop 3-cy"}));
}

}  // namespace
