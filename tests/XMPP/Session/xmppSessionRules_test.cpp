#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>

#include <string>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/Startup/zumiCommandLineOptions.h"
#include "ApplicationLayer/XMPP/Session/xmppSessionSettings.h"
#include "ApplicationLayer/XMPP/Session/xmppState.h"

namespace {

TEST(XmppSessionRules, OnlyA48CharacterTokenOfATokenSignInIsInvalidated) {
    const std::string t48(48, 't');
    struct Case {
        std::string password;
        bool tokenSignIn;
        bool invalidated;
        std::string series;
    };
    const Case cases[] = {
        {t48 + " series-1", true, true, "series-1"},
        {t48, true, true, ""},
        {std::string(47, 't') + " series-1", true, false, ""},
        {std::string(49, 't') + " series-1", true, false, ""},
        {t48 + " series-1", false, false, ""},  // a password sign-in has no token
        {"", true, false, ""},
        {" " + t48, true, false, ""},
    };
    for (const Case& c : cases) {
        const auto tokens = XMPP::TokenToInvalidate(c.password, c.tokenSignIn);
        ASSERT_EQ(tokens.has_value(), c.invalidated) << "'" << c.password << "'";
        if (tokens) {
            EXPECT_EQ(tokens->first, t48);
            EXPECT_EQ(tokens->second, c.series);
        }
    }
}

TEST(XmppSessionRules, TlsIsSwitchedOffOnlyForAServerOnThisMachine) {
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    struct Case {
        const char* address;
        bool requireTls;
        bool required;
    };
    const Case cases[] = {
        {"127.0.0.1", false, false}, {"127.8.9.1", false, false}, {"localhost", false, false},
        {"::1", false, false},       {"10.0.0.1", false, true},   {"xmpp.example.org", false, true},
        {"127.0.0.1", true, true},   {"128.0.0.1", false, true},  {"127.0.0.1.example.org", false, true},
    };
    for (const Case& c : cases) {
        ZumiResetCommandLineForTesting();
        ZumiCommandLine().xmppServerAddress = ZumiHostPort{c.address, 5222};
        s.requireTls = c.requireTls;
        EXPECT_EQ(XMPP::TcpTlsRequired(), c.required) << c.address << " require " << c.requireTls;
    }
    ZumiResetCommandLineForTesting();
    s.requireTls = true;
}

TEST(XmppSessionRules, LibraryDebugLinesLoseEveryMessageBody) {
    EXPECT_EQ(XMPP::RedactMessageBodies("<m><body>secret</body><x/><body>two\nlines</body></m>"),
              "<m><body>[Redacted]</body><x/><body>[Redacted]</body></m>");
    EXPECT_EQ(XMPP::RedactMessageBodies("no body here"), "no body here");
}

// When the session asks for an acknowledgement: once 32 stanzas wait for one, and while a
// question is unanswered (a server behind a flood) not again for 16 times as many, whatever the
// stream's counts.
TEST(XmppSessionRules, AnAcknowledgementIsAskedForOnceABacklogWaitsAndNotAgainWhileUnanswered) {
    struct Case {
        const char* what;
        int sent, handled, askedAt;
        bool due;
    };
    const Case cases[] = {
        {"nothing waits", 10, 10, 0, false},
        {"31 wait", 131, 100, 50, false},
        {"32 wait, the last question answered", 132, 100, 50, true},
        {"32 wait, never asked", 32, 0, 0, true},
        {"answered with exactly the count asked at", 164, 132, 132, true},
        {"unanswered, 33 more sent", 165, 100, 132, false},
        {"unanswered, 511 more sent", 643, 100, 132, false},
        {"unanswered, 512 more sent", 644, 100, 132, true},
        {"an older answer does not answer a newer question", 300, 131, 132, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(XMPP::AckRequestDue(c.sent, c.handled, c.askedAt, 32), c.due) << c.what;
}

// The server's count against the own, as a session meets it: ahead (stanzas gloox sent without
// counting them, or gloox's count started afresh with a resumed stream's connection), equal, or
// behind (the answer to an earlier question). A receive loop that reads the same answer over and
// over asks at most once, and the own backlog after it is asked for unless a question is still
// unanswered.
TEST(XmppSessionRules, NoCountOfTheServersKeepsTheQuestionsGoingAndTheBacklogIsStillAskedFor) {
    struct Case {
        const char* what;
        uint32_t before;  // a count both sides agreed on earlier in the stream
        uint32_t sent;
        int64_t serverAhead;
        bool backlogAsked;
    };
    const Case cases[] = {
        {"ahead by 56", 0, 50, 56, true},
        {"ahead by a whole earlier stream", 0, 40, 100000, true},
        {"ahead, gloox's count started afresh", 5000, 40, 5006, true},
        {"ahead across the wrap of the count", 0xfffffff0u, 0x10, 56, true},
        {"equal", 0, 50, 0, true},
        {"equal across the wrap of the count", 0xfffffff0u, 0x10, 0, true},
        {"behind by 10", 0, 50, -10, true},
        {"behind by 40: asked, and unanswered", 10, 50, -40, false},
    };
    for (const Case& c : cases) {
        XMPP::AckCounter counter(32);
        if (c.before != 0) {
            counter.Answered(c.before / 2, c.before / 2);
            counter.Answered(c.before, c.before);
        }
        int asked = 0;
        for (int round = 0; round < 1000; ++round) {
            counter.Answered(static_cast<uint32_t>(c.sent + c.serverAhead), c.sent);
            asked += counter.AskNow(c.sent) ? 1 : 0;
        }
        EXPECT_LE(asked, 1) << c.what;
        EXPECT_EQ(counter.AskNow(c.sent + 32), c.backlogAsked) << c.what;
    }
}

}  // namespace

// The analytics record of a connection attempt: its result and time, the method, whether a
// sign-in token was used, the system, and the proxy the server is reached through (here from
// the proxy environment; a proxy for another scheme is not the server's).
TEST(XmppSessionRules, TheConnectionReportCarriesTheResultTheMethodTheTokenAndTheProxy) {
    struct Case {
        const char* httpsProxy;
        std::string host;
        int port;
    };
    const char* savedHttps = std::getenv("https_proxy");
    const std::string saved = savedHttps ? savedHttps : "";
    for (const Case& c : {Case{nullptr, "", 0}, Case{"http://proxy.example:3128", "proxy.example", 3128}}) {
        if (c.httpsProxy)
            setenv("https_proxy", c.httpsProxy, 1);
        else
            unsetenv("https_proxy");
        unsetenv("HTTPS_PROXY");
        unsetenv("no_proxy");
        unsetenv("NO_PROXY");
        const XMPP::ConnectionReport r = XMPP::BuildConnectionReport("authentication failure", 1234, 2, true);
        EXPECT_EQ(r.texts.at("result"), "authentication failure");
        EXPECT_FALSE(r.texts.at("os").empty());
        EXPECT_TRUE(r.texts.count("device_uuid"));
        EXPECT_EQ(r.texts.at("proxy_host"), c.host) << (c.httpsProxy ? c.httpsProxy : "no proxy");
        EXPECT_EQ(r.numbers.at("proxy_port"), c.port);
        EXPECT_EQ(r.numbers.at("proxy_require_credential"), 0);
        EXPECT_EQ(r.numbers.at("connectms"), 1234);
        EXPECT_EQ(r.numbers.at("connectionmethod"), 2);
        EXPECT_EQ(r.numbers.at("authtoken"), 1);
    }
    if (savedHttps)
        setenv("https_proxy", saved.c_str(), 1);
    else
        unsetenv("https_proxy");
    const XMPP::ConnectionReport ok = XMPP::BuildConnectionReport("ok", 4000000000u, 0, false);
    EXPECT_EQ(ok.numbers.at("authtoken"), 0);
    EXPECT_EQ(ok.numbers.at("connectms"), INT32_MAX);  // a time past the int range is cut, not wrapped
}

// The disconnect event names the stream error and carries the connection's sixteen counters.
TEST(XmppSessionRules, TheDisconnectEventCarriesTheStreamErrorAndTheCounters) {
    gloox::StatisticsStruct stats{};
    stats.totalStanzasSent = 7;
    stats.totalStanzasReceived = 9;
    stats.totalBytesReceived = 5000000000L;  // beyond an int: cut at its top
    stats.presenceStanzasReceived = 3;
    const Json::Value extra = XMPP::DisconnectEventExtra(8, "Replaced by new connection", stats);
    EXPECT_EQ(extra["streamError"].asInt(), 8);
    EXPECT_EQ(extra["streamErrorText"].asString(), "Replaced by new connection");
    EXPECT_EQ(extra["totalStanzasSent"].asInt(), 7);
    EXPECT_EQ(extra["totalStanzasReceived"].asInt(), 9);
    EXPECT_EQ(extra["totalBytesReceived"].asInt(), INT32_MAX);
    EXPECT_EQ(extra["presenceStanzasReceived"].asInt(), 3);
    EXPECT_TRUE(extra["notificationsAllowed"].asBool());
    EXPECT_EQ(extra.size(), 19u);  // the error, its text, sixteen counters and the notifications flag
}
