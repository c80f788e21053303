// The session signs in to a real Prosody over TCP with TLS and over BOSH, accepts only a
// certificate whose chain and name check out, and keeps the password out of the log.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "Tools/Text/TextEscape.h"
#include "XMPP/Session/SessionTestSupport.h"
#include "support/LogCapture.h"
#include "support/TestFolders.h"

namespace {

using namespace sessiontest;

std::string WriteInto(const std::string& dir, const std::string& name, const std::string& content) {
    const std::string path = dir + "/" + name;
    std::ofstream(path) << content;
    return path;
}

struct CertCase {
    const char* what;
    std::string host;  // the XMPP domain the session signs in to
    bool connects;
};

// One Prosody, one virtual host per certificate: the certificate is chosen by the domain the
// stream names.
TEST(SessionTls, OnlyAFullyVerifiedCertificateForTheDomainConnects) {
    const zumitest::TestCa ca("Zumi session CA");
    const zumitest::TestCa stranger("Unknown CA");
    zumi_test::TempFolder certs("zumi-session-certs");
    struct Host {
        std::string name;
        zumitest::IssuedCertificate certificate;
    };
    const std::vector<Host> hosts = {
        {"wrong.test", ca.Issue("other.test", {"DNS:other.test"})},
        {"stranger.test", stranger.Issue("stranger.test", {"DNS:stranger.test"})},
        {"expired.test", ca.Issue("expired.test", {"DNS:expired.test"}, -2 * 86400, -86400)},
        {"a.wild.test", ca.Issue("*.wild.test", {"DNS:*.wild.test"})},
        {"b.a.wild.test", ca.Issue("*.wild.test", {"DNS:*.wild.test"})},
        {"wild.test", ca.Issue("*.wild.test", {"DNS:*.wild.test"})},
    };
    std::vector<std::string> extraHosts;
    for (const Host& h : hosts) {
        const std::string crt = WriteInto(certs.path(), h.name + ".crt", h.certificate.certificatePem);
        const std::string key = WriteInto(certs.path(), h.name + ".key", h.certificate.keyPem);
        extraHosts.push_back("VirtualHost \"" + h.name + "\"");
        extraHosts.push_back("  ssl = { key = \"" + key + "\"; certificate = \"" + crt + "\" }");
        extraHosts.push_back("  test_accounts = { alice = \"alice-pw\" }");
    }
    xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}}, .components = extraHosts});
    const std::string bundle = Bundle({zumi_test::ReadFile(server.caFile()), ca.CertificatePem()});

    const std::vector<CertCase> cases = {
        {"valid name", server.domain(), true},
        {"wrong name", "wrong.test", false},
        {"unknown CA", "stranger.test", false},
        {"expired", "expired.test", false},
        {"wildcard, one label", "a.wild.test", true},
        {"wildcard, two labels", "b.a.wild.test", false},
        {"wildcard, bare domain", "wild.test", false},
    };
    zumi_test::LogCapture log;
    for (const CertCase& c : cases) {
        SCOPED_TRACE(c.what);
        SessionSettings settings(c.host, server.c2sPort(), bundle);
        auto session = StartedSession("alice", "alice-pw");
        if (c.connects) {
            EXPECT_TRUE(session->WaitConnected(10s));
        } else {
            EXPECT_EQ(NextDisconnectReason(*session), XMPP::kDisconnectOther);
            EXPECT_FALSE(session->IsConnected());
        }
    }
    // Told once per run of rejections: the box comes again only after a good certificate.
    EXPECT_EQ(log.Count("XMPP onTLSConnect -- Failed to match certificate to server"), 5u);
    EXPECT_EQ(log.Count("SSL certificate mismatch"), 2u) << log.Text();
    ::unlink(bundle.c_str());
}

// A server that offers no TLS 1.3 is reached too, with the same checks.
TEST(SessionTls, AServerOfTls12OnlyConnects) {
    xmpprig::ProsodyServer server(
        {.accounts = {{"alice", "alice-pw"}}, .globalConfig = {"c2s_ssl = { protocol = \"tlsv1_2\" }"}});
    SessionSettings settings(server);
    zumi_test::LogCapture log;
    auto session = StartedSession("alice", "alice-pw");
    EXPECT_TRUE(session->WaitConnected(10s)) << log.Text() << server.Log();
    EXPECT_TRUE(log.Has("protocol: TLSv1.2")) << log.Text();
}

// Both transports, with the library's own logging on: no line holds the password, plain or as
// the SASL PLAIN answer the server asks for here.
TEST(SessionConnect, TcpAndBoshSignInWithoutThePasswordInTheLog) {
    const uint16_t httpsPort = xmpprig::ProsodyServer::FreePort();
    xmpprig::ProsodyServer server(
        {.accounts = {{"alice", "Alice-Secret-77"}},
         .modules = {"bosh", "smacks"},
         .globalConfig = {"https_ports = { " + std::to_string(httpsPort) + " }",
                          "https_interfaces = { \"127.0.0.1\" }",
                          "disable_sasl_mechanisms = { \"SCRAM-SHA-1\"; \"SCRAM-SHA-1-PLUS\"; \"DIGEST-MD5\" }"},
         .debugLog = true});
    const std::string plain = Base64Encode(std::string("\0alice\0Alice-Secret-77", 22));
    for (const bool bosh : {false, true}) {
        SCOPED_TRACE(bosh ? "BOSH" : "TCP");
        SessionSettings settings(server);
        ZumiCommandLine().xmppVerbose = true;
        ZumiCommandLine().xmppBosh = bosh;
        XMPP::SetBoshPort(httpsPort);
        zumi_test::LogCapture log;
        auto session = StartedSession("alice", "Alice-Secret-77");
        ASSERT_TRUE(session->WaitConnected(10s)) << server.Log();
        EXPECT_EQ(session->Method(), bosh ? XMPP::kMethodBosh : XMPP::kMethodTcpTls);
        // A ping and its pong pass through the verbose log too. The ping task's first round may
        // come before the session counted as connected (its next is 10 s away): ping now, or
        // find the task's ping still unanswered (then this sends nothing) or answered.
        session->SendPing();
        ASSERT_TRUE(log.WaitFor("State::handleEvent XMPP pong")) << log.Text();
        session.reset();
        EXPECT_EQ(log.Count("Alice-Secret-77"), 0u);
        EXPECT_EQ(log.Count(plain), 0u);
    }
    // The answer the log must not show went over the wire.
    EXPECT_NE(server.Log().find("Offering usable mechanisms: PLAIN"), std::string::npos);
}

// Without TLS (a server on this machine, "-no_require_tls") the password never goes as PLAIN:
// SCRAM signs in, a server that offers only PLAIN is refused.
TEST(SessionConnect, WithoutTlsOnlyScramSignsIn) {
    for (const bool plainOnly : {false, true}) {
        SCOPED_TRACE(plainOnly ? "PLAIN only" : "SCRAM offered");
        std::vector<std::string> config = {"c2s_require_encryption = false", "allow_unencrypted_plain_auth = true"};
        if (plainOnly) config.push_back("disable_sasl_mechanisms = { \"SCRAM-SHA-1\"; \"SCRAM-SHA-1-PLUS\" }");
        xmpprig::ProsodyServer server({.accounts = {{"alice", "alice-pw"}}, .globalConfig = config});
        SessionSettings settings(server);
        ZumiRuntimeSettings::Instance().requireTls = false;
        zumi_test::LogCapture log;
        auto session = StartedSession("alice", "alice-pw");
        ASSERT_TRUE(log.WaitFor("Trying to connect with TCP using TLS Encryption: 0"));
        if (plainOnly) {
            EXPECT_EQ(NextDisconnectReason(*session), XMPP::kDisconnectOther);
            EXPECT_TRUE(log.Has("XMPP: disconnected from server with error: " +
                                std::to_string(static_cast<int>(gloox::ConnNoSupportedAuth))));
            EXPECT_FALSE(session->IsConnected());
        } else {
            EXPECT_TRUE(session->WaitConnected(10s)) << log.Text();
        }
    }
}

}  // namespace
