// Web links as the pages write them, and the arguments a restart carries over.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ApplicationLayer/webapi/ZumiWebLinks.h"

namespace {

// One link and what parsing it with the scheme "zumi" must give. A failed parse still has a path
// and parameters to compare, so error cases fill in these fields too.
struct LinkCase {
    const char* text;
    std::string path;
    std::map<std::string, std::string> parameters;
    // True for a query piece without "=", including the empty piece left by a trailing or doubled
    // "&". Pairs before the bad piece stay and later ones are lost: "q=1&&r=2" gives only q.
    bool error;
};

TEST(ZumiWebLinks, LinksParseIntoPathAndParameters) {
    const std::string key63(63, 'k');
    // Splitting comes before percent-decoding, so "q=a%26b&r=%3D" gives two pairs, "a&b" and "=".
    // A repeated name keeps its last value, and a link of another scheme comes back whole as the
    // path without an error.
    const std::vector<LinkCase> cases = {
        {"ZUMI://abc?q=1", "abc", {{"q", "1"}}, false},
        {"zumi:abc?q=1", "abc", {{"q", "1"}}, false},
        {"zumi:abc/", "abc", {}, false},
        {"zumi:a%20b", "a b", {}, false},
        {"zumi:key?q=1&x", "key", {{"q", "1"}}, true},
        {"zumi:key?q=1&q=2", "key", {{"q", "2"}}, false},
        {"zumi:key?q=1&", "key", {{"q", "1"}}, true},
        {"zumi:key?q=1&&r=2", "key", {{"q", "1"}}, true},
        {"zumi:key?q=a%26b&r=%3D", "key", {{"q", "a&b"}, {"r", "="}}, false},
        {"zumi:is_installed?redirect=https%3A%2F%2Fexample.org%2F", "is_installed",
         {{"redirect", "https://example.org/"}}, false},
        {"other:abc", "other:abc", {}, false},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.text);
        const webapi::UriRecord record = webapi::parse_uri(c.text, "zumi");
        EXPECT_EQ(record.path, c.path);
        EXPECT_EQ(record.parameters, c.parameters);
        EXPECT_EQ(record.parseError, c.error);
    }
    // A 63-character key must come through at full length, with the query cut off.
    EXPECT_EQ(webapi::parse_uri("zumi:" + key63 + "?q=1", "zumi").path.size(), 63u);
}

struct RestartCase {
    const char* name;
    std::vector<std::string> args;
    // Decides whether "-uri" and its value survive; the other dropped switches go either way.
    bool keepLink;
    std::vector<std::string> kept;
};

TEST(ZumiWebLinks, RestartArgumentsDropWholeSwitchesOnly) {
    // "-restart_after_crash" takes its three values with it, so "u", "t" and "s" go too. When the
    // list ends early, as after "u" alone, whatever is left of them is dropped.
    const std::vector<RestartCase> cases = {
        {"the Part's line without the link",
         {"-quiet_start", "-restart_after_crash", "u", "t", "s", "-uri", "zumi:k?q=1", "-debug_verbose"},
         false,
         {"-debug_verbose"}},
        {"the Part's line keeping the link",
         {"-quiet_start", "-restart_after_crash", "u", "t", "s", "-uri", "zumi:k?q=1", "-debug_verbose"},
         true,
         {"-uri", "zumi:k?q=1", "-debug_verbose"}},
        // A link holding a switch's text stays whole, and so does the switch after it.
        {"a link that names a switch",
         {"-uri", "zumi:k?q=-update", "-update", "-tcp_api"},
         true,
         {"-uri", "zumi:k?q=-update", "-tcp_api"}},
        {"a kept link that looks like a switch", {"-uri", "-quiet_start", "-tcp_api"}, true,
         {"-uri", "-quiet_start", "-tcp_api"}},
        {"letter case", {"-WEB_LOGIN", "-Install", "-tcp_api"}, false, {"-tcp_api"}},
        {"every occurrence", {"-update", "-update", "-x"}, false, {"-x"}},
        {"a switch cut short at the end", {"-x", "-restart_after_crash", "u"}, false, {"-x"}},
    };
    for (const RestartCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(webapi::BuildRestartCommandLine(c.args, c.keepLink), c.kept);
    }
}

}  // namespace
