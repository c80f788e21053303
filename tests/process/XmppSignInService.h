#pragma once
// The web service a "-login" of the real program needs to reach a test Prosody: the pre-login
// settings name the server's domain, the account's parameters are empty, and one CA bundle
// holds both authorities. The arguments and environment start zumi signed in as `user`.
#include <unistd.h>

#include <string>
#include <vector>

#include "process/ProcessHarness.h"
#include "support/HttpsTestServer.h"
#include "support/TestFolders.h"
#include "support/TestPki.h"
#include "xmpp-rig/ProsodyServer.h"

namespace zumiproc {

class XmppSignInService {
public:
    explicit XmppSignInService(const xmpprig::ProsodyServer& prosody) : prosody_(prosody) {
        web.Route("GET", "/api/pre_settings",
                  zumitest::TestResponse{200,
                                         {{"Content-Type", "application/json"}},
                                         R"({"winMinVersion":1,"xmppServer":")" + prosody.domain() + R"("})"});
        web.Route("GET", "/api/settings", zumitest::TestResponse{200, {{"Content-Type", "application/json"}}, "{}"});
        bundle_ = zumitest::WriteTempFile(zumi_test::ReadFile(web.CaFile()) + zumi_test::ReadFile(prosody.caFile()),
                                          "zumi-bundle");
    }
    ~XmppSignInService() { ::unlink(bundle_.c_str()); }
    XmppSignInService(const XmppSignInService&) = delete;
    XmppSignInService& operator=(const XmppSignInService&) = delete;

    std::vector<std::string> Arguments(const std::string& user, const std::string& password) {
        return {"-webapiBaseUrl", web.Url(""), "-xmpp_server_address",
                "127.0.0.1:" + std::to_string(prosody_.c2sPort()), "-login", user, password, "-fixed_resource"};
    }
    // The TLS library's per-thread state outlives a worker of the global queues at exit.
    std::vector<std::string> Environment(int portSlot) {
        return {PortEnv(PortBase(portSlot)), "ZUMI_CA_BUNDLE=" + bundle_, "ASAN_OPTIONS=detect_leaks=0"};
    }

    zumitest::HttpsTestServer web;

private:
    const xmpprig::ProsodyServer& prosody_;
    std::string bundle_;
};

}  // namespace zumiproc
