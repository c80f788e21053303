// The Zumi web service in miniature, for trying the client on one machine: pre-login
// parameters naming a local XMPP server, the organisation look-up, the account's parameters
// (consent given) and the pages the sign-in links open; beside it a private Prosody with the
// modules the client uses (archive, carbons, stream management, rooms with subscriptions,
// PubSub) and two accounts: "demo", to sign in with, and "echo", already demo's contact, a peer
// signed in from this program that answers every chat message with the same text. Both
// servers listen on 127.0.0.1 only, each with a throwaway CA; the client's trust bundle (both
// CAs) goes to the given file.
//
//   zumi_local_service <ca-bundle-to-write>
// prints "xmpp 127.0.0.1:<port>", "account demo <password>" (a new random password each run),
// "contact echo" once the echo peer is online, and last "ready <base-url>" once all serve, and
// runs until SIGINT or SIGTERM.
#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/message.h>
#include <gloox/messagehandler.h>
#include <json/json.h>
#include <openssl/rand.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <fstream>
#include <stdexcept>
#include <iostream>
#include <memory>
#include <string>

#include "ApplicationLayer/XMPP/Extensions/ZumiTls.h"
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
const char kEchoUser[] = "echo";

// The echo contact: signed in to the local Prosody (trusting its CA only), it sends every chat
// message with a text back to its sender, unchanged. Its receive loop runs on a thread of its
// own until the object goes.
class EchoPeer : public gloox::ConnectionListener, public gloox::MessageHandler {
public:
    EchoPeer(const xmpprig::ProsodyServer& server, const std::string& password)
        : client_(gloox::JID(std::string(kEchoUser) + "@" + server.domain() + "/echo"), password) {
        client_.registerConnectionListener(this);
        client_.registerMessageHandler(this);
        client_.setServer("127.0.0.1");
        client_.setPort(server.c2sPort());
        auto* tls = new XMPP::ZumiTls(&client_, "127.0.0.1");
        tls->init();
        tls->setCACerts({server.caFile()});
        client_.setEncryptionImpl(tls);
        client_.setTls(gloox::TLSRequired);
        client_.setCompression(false);
        if (!client_.connect(false)) return;
        thread_ = std::thread([this] {
            while (!stop_ && client_.recv(100000) == gloox::ConnNoError) {
            }
            Finish(false);
        });
    }
    ~EchoPeer() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        client_.removeConnectionListener(this);
        client_.disconnect();
    }
    // True once it is online, false when it could not sign in (within the wait).
    bool WaitOnline(std::chrono::seconds wait) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, wait, [this] { return done_; });
        return online_;
    }

    void onConnect() override { Finish(true); }
    void onDisconnect(gloox::ConnectionError) override { Finish(false); }
    bool onTLSConnect(const gloox::CertInfo& info) override { return info.status == gloox::CertOk; }
    void handleMessage(const gloox::Message& message, gloox::MessageSession*) override {
        if (message.subtype() != gloox::Message::Chat || message.body().empty()) return;
        if (message.from().bareJID() == client_.jid().bareJID()) return;
        client_.send(gloox::Message(gloox::Message::Chat, message.from().bareJID(), message.body()));
    }

private:
    void Finish(bool online) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        done_ = true;
        online_ = online;
        changed_.notify_all();
    }

    gloox::Client client_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false, online_ = false;
};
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
        // echo is demo's contact (and demo echo's) before anyone signs in. Rooms are made by
        // their first subscriber, as the service's group-chat server does.
        started = std::make_unique<xmpprig::ProsodyServer>(xmpprig::ProsodyOptions{
            .accounts = {{kDemoUser, password}, {kEchoUser, RandomPassword()}},
            .modules = {"private", "mam", "carbons", "smacks", "test_rosters"},
            .hostConfig = {std::string("test_rosters = { ") + kDemoUser + " = { " + kEchoUser + " = \"both\" }; " +
                           kEchoUser + " = { " + kDemoUser + " = \"both\" } }"},
            .components = {"Component \"conference.localhost\" \"muc\"",
                           "  modules_enabled = { \"test_mucsub\"; \"muc_mam\" }", "  test_mucsub_create_rooms = true",
                           "  muc_room_locking = false", "Component \"pubsub.localhost\" \"pubsub\""}});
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
    EchoPeer echo(prosody, prosody.accounts().at(kEchoUser));
    if (!echo.WaitOnline(std::chrono::seconds(20))) {
        std::cerr << "the echo contact did not sign in\n" << prosody.Log();
        return 1;
    }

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
              << "contact " << kEchoUser << "\n"
              << "ready " << server.Url("") << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    // What the client asked, without queries and bodies (they carry user names).
    for (const TestRequest& request : server.Requests()) std::cerr << request.method << " " << request.Path() << "\n";
    return 0;
}
