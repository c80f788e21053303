/*
 * Runs a table of patterns against whole names: a star takes any run, even an empty one, a
 * question mark exactly one character, while brackets and letter case are taken literally.
 */
#include "Platform/Files.h"

#include <gtest/gtest.h>

namespace {

TEST(Wildcard, Matches) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"*", "anything", true},       {"*", "", true},                {"*.dmp", "a.dmp", true},
        {"*.dmp", "a.dmp.txt", false}, {"*.dmp", ".dmp", true},        {"a?c", "abc", true},
        {"a?c", "ac", false},          {"a*b*c", "aXXbYYc", true},     {"a*b*c", "aXXbYY", false},
        {"[ab].txt", "[ab].txt", true}, {"[ab].txt", "a.txt", false},  {"ü?.log", "üx.log", true},
        {"*.DMP", "a.dmp", false},     {"**x", "abx", true},           {"", "", true},
        {"", "a", false},
    };
    // The trace names the failing pair, which the shared expectation line could not tell.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(zplat::WildcardMatch(c.pattern, c.name), c.match);
    }
}

}  // namespace
