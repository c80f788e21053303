// The Zumi web service in miniature, for trying the client on one machine: pre-login
// parameters, the organisation look-up and the pages the sign-in links open. It listens on
// 127.0.0.1 only, with a throwaway CA whose certificate it copies to the given file.
//
//   zumi_local_service <ca-file-to-write>
// prints "ready <base-url>" once it serves and runs until SIGINT or SIGTERM.
#include <json/json.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include "support/HttpsTestServer.h"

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
}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: zumi_local_service <ca-file-to-write>\n";
        return 2;
    }
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Blocked before the server's threads exist, so only sigwait below sees them.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    HttpsTestServer server;
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());

    server.Route("GET", "/api/pre_settings", [host](const TestRequest&) {
        Json::Value p;
        p["winMinVersion"] = 1;
        p["identityUrl"] = host;
        p["userServicesUrl"] = host;
        p["apiServer"] = host;
        p["disableAccountOperations"] = false;
        return JsonReply(p);
    });
    // The organisation of a user name: names at "oidc.example" belong to an organisation
    // that signs in through its identity provider, every other name to a password one.
    server.Route("GET", "/api/settings", [](const TestRequest& request) {
        const std::string user = QueryValue(request.target, "username");
        Json::Value org;
        const bool oidc = user.size() > 15 && user.compare(user.size() - 15, 15, "%40oidc.example") == 0;
        org["orgName"] = oidc ? "Example OIDC organisation" : "Local test organisation";
        org["type"] = oidc ? "OIDC" : "password";
        return JsonReply(org);
    });
    server.Route("GET", "/support", Page("Zumi support", "This is the local test service's support page."));
    server.Route("GET", "/createaccount", Page("Create account", "Accounts are not created by the local test service."));
    server.Route("GET", "/account/passwordreset", Page("Password reset", "Passwords are not reset by the local test service."));

    std::error_code error;
    std::filesystem::copy_file(server.CaFile(), argv[1], std::filesystem::copy_options::overwrite_existing, error);
    if (error) {
        std::cerr << "cannot write " << argv[1] << ": " << error.message() << "\n";
        return 1;
    }
    std::cout << "ready " << server.Url("") << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    // What the client asked, without queries and bodies (they carry user names).
    for (const TestRequest& request : server.Requests()) std::cerr << request.method << " " << request.Path() << "\n";
    return 0;
}
