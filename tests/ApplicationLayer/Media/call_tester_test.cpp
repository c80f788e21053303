// The call-test station's checks of what it is given: the player's control address must be
// this computer's loopback at its root, and a position must be a plain number (anything else
// is a failed read, not an exception escaping the tick).
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ApplicationLayer/Media/zumiCallTesterService.h"

namespace {

TEST(CallTesterChecks, OnlyALoopbackRootIsAControlAddress) {
    const struct {
        std::string given;
        std::optional<std::string> taken;
    } rows[] = {
        {"http://127.0.0.1:8021/", "http://127.0.0.1:8021/"},
        {"http://127.0.0.1:8021", "http://127.0.0.1:8021/"},
        {"http://localhost:9000/", "http://localhost:9000/"},
        {"http://[::1]:8021/", "http://[::1]:8021/"},
        {"http://127.0.0.1/", "http://127.0.0.1/"},
        {"http://127.0.0.2:8021/", std::nullopt},
        {"http://10.0.0.5:8021/", std::nullopt},
        {"https://127.0.0.1:8021/", std::nullopt},
        {"http://127.0.0.1.evil.example:8021/", std::nullopt},
        {"http://127.0.0.1@evil.example/", std::nullopt},
        {"http://127.0.0.1:8021/player/", std::nullopt},
        {"http://127.0.0.1:99999/", std::nullopt},
        {"http://127.0.0.1:0/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(CallTesterService::LoopbackAddress(row.given), row.taken) << row.given;
}

TEST(CallTesterChecks, APositionIsAPlainNumberOrNothing) {
    const struct {
        std::string body;
        std::optional<double> position;
    } rows[] = {
        {"12.5", 12.5}, {"0", 0.0}, {" 3.25\r\n", 3.25}, {"-1", -1.0}, {"1e2", 100.0},
        {"", std::nullopt}, {"   ", std::nullopt}, {"12.5s", std::nullopt}, {"PLAY", std::nullopt},
        {"nan", std::nullopt}, {"inf", std::nullopt}, {"1,5", std::nullopt}, {std::string("1\0", 2), std::nullopt},
    };
    for (const auto& row : rows) EXPECT_EQ(CallTesterService::ParsePosition(row.body), row.position) << row.body;
}

}  // namespace
