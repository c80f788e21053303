#include <gtest/gtest.h>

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

}  // namespace
