// The one mute state that every sender of the microphone and camera follows.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "MediaService/zumiLocalMediaMute.h"

namespace {

using Medium = ZumiLocalMediaMute::Medium;

TEST(LocalMediaMute, AFollowerHearsTheStateAtOnceAndEveryChangeOfItsOwnMediumUntilItsHandleGoes) {
    ZumiLocalMediaMute state;
    ASSERT_TRUE(state.SetMuted(Medium::kMicrophone, true));  // set before any sender existed
    std::vector<std::string> heard;
    auto mic = state.Follow(Medium::kMicrophone, [&](bool m) { heard.push_back(std::string("mic ") + (m ? "1" : "0")); });
    auto camera0 = state.Follow(Medium::kCamera, [&](bool m) { heard.push_back(std::string("cam0 ") + (m ? "1" : "0")); });
    auto camera2 = state.Follow(Medium::kCamera, [&](bool m) { heard.push_back(std::string("cam2 ") + (m ? "1" : "0")); }, 2);
    EXPECT_EQ(heard, (std::vector<std::string>{"mic 1", "cam0 0", "cam2 0"}));

    struct Step {
        Medium medium;
        uint8_t feed;
        bool muted, changes;
        std::vector<std::string> heard;
    };
    const std::vector<Step> steps = {
        {Medium::kMicrophone, 0, true, false, {}},  // the same again: nobody is told
        {Medium::kMicrophone, 0, false, true, {"mic 0"}},
        {Medium::kCamera, 0, true, true, {"cam0 1"}},  // one feed's camera leaves the others
        {Medium::kCamera, 2, true, true, {"cam2 1"}},
        {Medium::kCamera, 1, true, true, {}},  // a feed nobody follows
    };
    for (const Step& s : steps) {
        heard.clear();
        EXPECT_EQ(state.SetMuted(s.medium, s.muted, s.feed), s.changes);
        EXPECT_EQ(state.IsMuted(s.medium, s.feed), s.muted);
        EXPECT_EQ(heard, s.heard);
    }
    EXPECT_FALSE(state.IsMuted(Medium::kCamera, 3));

    heard.clear();
    mic.reset();
    state.SetMuted(Medium::kMicrophone, true);
    EXPECT_TRUE(heard.empty());
}

TEST(LocalMediaMute, ChangesFromManyThreadsReachAFollowerInTheOrderTheyWereMadeAndEndOnTheLastState) {
    ZumiLocalMediaMute state;
    std::vector<bool> heard;
    auto following = state.Follow(Medium::kMicrophone, [&](bool m) { heard.push_back(m); });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&state, t] {
            for (int i = 0; i < 500; ++i) state.SetMuted(Medium::kMicrophone, (i + t) % 2 == 0);
        });
    for (auto& t : threads) t.join();
    ASSERT_FALSE(heard.empty());
    // Only changes are told, so what a follower hears alternates and ends where the state is.
    for (size_t i = 1; i < heard.size(); ++i) EXPECT_NE(heard[i], heard[i - 1]) << i;
    EXPECT_EQ(heard.back(), state.IsMuted(Medium::kMicrophone));
}

}  // namespace
