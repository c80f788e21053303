// The Zumi web service in miniature, for trying the client on one machine: pre-login
// parameters naming a local XMPP server, the organisation look-up, the account's parameters
// (consent given) and the pages the sign-in links open; beside it a private Prosody with one
// demo account. Both listen on 127.0.0.1 only, each with a throwaway CA; the client's trust
// bundle (both CAs) goes to the given file.
//
//   zumi_local_service <ca-bundle-to-write>
// prints "xmpp 127.0.0.1:<port>", "account demo <password>" (a new random password each run)
// and last "ready <base-url>" once both serve, and runs until SIGINT or SIGTERM.
#include <json/json.h>
#include <openssl/rand.h>
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <iostream>
#include <memory>
#include <string>

#include "support/HttpsTestServer.h"
#include "support/TestFolders.h"
#include "xmpp-rig/ProsodyServer.h"

namespace {
using zumitest::HttpsTestServer;
using zumitest::TestRequest;
using zumitest::TestResponse;

TestResponse JsonReply(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return TestResponse{200, {{"Content-Type", "application/json"}}, Json::writeString(writer, value)};
}

TestResponse Page(const std::string& title, const std::string& text) {
    return TestResponse{200, {{"Content-Type", "text/html; charset=utf-8"}},
                        "<!doctype html><title>" + title + "</title><h1>" + title + "</h1><p>" + text + "</p>"};
}

std::string QueryValue(const std::string& target, const std::string& key) {
    const auto q = target.find('?');
    if (q == std::string::npos) return {};
    std::string query = target.substr(q + 1);
    for (size_t start = 0; start <= query.size();) {
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string pair = query.substr(start, end - start);
        if (pair.rfind(key + "=", 0) == 0) return pair.substr(key.size() + 1);
        start = end + 1;
    }
    return {};
}

// 20 characters from 120 random bits.
std::string RandomPassword() {
    static const char kLetters[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
    unsigned char bytes[20];
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes");
    std::string password;
    for (unsigned char b : bytes) password += kLetters[b % (sizeof kLetters - 1)];
    return password;
}

const char kDemoUser[] = "demo";
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zumi_local_service <ca-bundle-to-write>\n";
        return 2;
    }
    // Started before the signals are blocked: Prosody would inherit the mask and ignore our
    // SIGTERM. The session stores its database key with the server ("private").
    const std::string password = RandomPassword();
    std::unique_ptr<xmpprig::ProsodyServer> started;
    try {
        started = std::make_unique<xmpprig::ProsodyServer>(
            xmpprig::ProsodyOptions{.accounts = {{kDemoUser, password}}, .modules = {"private"}});
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    const xmpprig::ProsodyServer& prosody = *started;
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before the server's threads exist, so only sigwait below sees them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    HttpsTestServer server;
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());

    server.Route("GET", "/api/pre_settings", [host, &prosody](const TestRequest&) {
        Json::Value p;
        p["winMinVersion"] = 1;
        p["identityUrl"] = host;
        p["userServicesUrl"] = host;
        p["apiServer"] = host;
        p["disableAccountOperations"] = false;
        p["xmppServer"] = prosody.domain();
        return JsonReply(p);
    });
    // With a user name: the organisation look-up. Names at "oidc.example" belong to an
    // organisation that signs in through its identity provider, every other name to a
    // password one. Without: the signed-in account's parameters, consent given.
    server.Route("GET", "/api/settings", [](const TestRequest& request) {
        const std::string user = QueryValue(request.target, "username");
        if (user.empty()) {
            Json::Value parameters;
            parameters["gdpr_accepted"] = true;
            return JsonReply(parameters);
        }
        Json::Value org;
        const bool oidc = user.size() > 15 && user.compare(user.size() - 15, 15, "%40oidc.example") == 0;
        org["orgName"] = oidc ? "Example OIDC organisation" : "Local test organisation";
        org["type"] = oidc ? "OIDC" : "password";
        return JsonReply(org);
    });
    server.Route("GET", "/support", Page("Zumi support", "This is the local test service's support page."));
    server.Route("GET", "/createaccount", Page("Create account", "Accounts are not created by the local test service."));
    server.Route("GET", "/account/passwordreset", Page("Password reset", "Passwords are not reset by the local test service."));

    {
        std::ofstream bundle(argv[1], std::ios::binary | std::ios::trunc);
        bundle << zumi_test::ReadFile(server.CaFile()) << zumi_test::ReadFile(prosody.caFile());
        if (!bundle.flush()) {
            std::cerr << "cannot write " << argv[1] << "\n";
            return 1;
        }
    }
    std::cout << "xmpp 127.0.0.1:" << prosody.c2sPort() << "\n"
              << "account " << kDemoUser << " " << password << "\n"
              << "ready " << server.Url("") << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    // What the client asked, without queries and bodies (they carry user names).
    for (const TestRequest& request : server.Requests()) std::cerr << request.method << " " << request.Path() << "\n";
    return 0;
}
