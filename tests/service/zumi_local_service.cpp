// The Zumi web service in miniature, for trying the client on one machine: pre-login
// parameters naming a local XMPP server, the organisation look-up, the account's parameters
// (consent given) and the pages the sign-in links open; beside it a private Prosody with the
// modules the client uses (archive, carbons, stream management, rooms with subscriptions,
// PubSub) and two accounts: "demo", to sign in with, and "echo", already demo's contact, a peer
// signed in from this program that answers every chat message with the same text and every
// call as a loopback: the caller sees and hears herself (EchoCalls.h). Both
// servers listen on 127.0.0.1 only, each with a throwaway CA; the client's trust bundle (both
// CAs) goes to the given file.
//
//   zumi_local_service [--meeting] <ca-bundle-to-write> [<state-folder>]
// With --meeting the server also has what the conference rig's stand-in needs (the focus's
// component port, MUC rooms showing real addresses, the breakout-room and room-metadata test
// components), a second account "demo2" (demo's contact) and two bot accounts; it prints
// "meeting <component-port> <component-secret> <xmpp-ca-file>", "account2 demo2 <password>" and
// "bots bot1:<password> bot2:<password>" before "ready". With it the clinic's visit is one inside a
// meeting, and the printed link also turns the meeting window on ("setMergeVideoWindows").
// prints "xmpp 127.0.0.1:<port>", "account demo <password>", "contact echo" once the echo peer is
// online, "clinic-patient clinic+pat1 <password>" (the waiting patient of the clinic platform
// "clinic" that demo works for, with its presence reported by the presence stand-in at
// "clinic-presence 127.0.0.1:<port>", which the client's install value "ClinicPresenceHost"
// names; the visit's page on this stand-in's clinic site shows the live vital signs of the client's
// device data hub), "oidc-account olivia" (the account of the organisations at "oidc.example", which sign in
// through the stand-in's identity providers "auth0" and "okta"), "oidc-redirect 127.0.0.1:<port> <8080|none>"
// (where those providers send the browser on; a connection there is reported on stderr; okta's fixed
// port 8080 and Google's 443 are held only with ZUMI_LOCAL_CATCH_FIXED_PORTS=1), "google <issuer>
// <client-id> <client-secret> <443|none>" (a provider playing Google, whose ID tokens sign in as olivia), "firebase <database-url> <token>" (the whole realtime database) and, for each account
// a page may drive ("demo"; with --meeting "demo2" too), "firebase-user <account> <token>" whose
// token reaches only "/state/<account>" and "/cmd/<account>", and last "ready <base-url>" once all serve, and runs until SIGINT or SIGTERM. Without a
// state folder every run is new (new passwords, free ports, an empty server). With one, the
// passwords, both ports and the server's data (accounts, chats, archives) are kept there for the
// next run: the client keeps its data per service address, so the same address brings back the
// same chats, and the printed password signs in again.
#include <gloox/client.h>
#include <gloox/connectionlistener.h>
#include <gloox/error.h>
#include <gloox/iq.h>
#include <gloox/iqhandler.h>
#include <gloox/message.h>
#include <gloox/messagehandler.h>
#include <json/json.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ApplicationLayer/XMPP/Extensions/ZumiTls.h"
#include "EchoCalls.h"
#include "support/PhoneBridgeRoutes.h"
#include "support/AnalyticsStandIn.h"
#include "support/ClinicPlatformStandIn.h"
#include "support/ClinicPresenceStandIn.h"
#include "support/FirebaseStandIn.h"
#include "support/HttpsTestServer.h"
#include "support/Sha512Hex.h"
#include "support/OidcProviderStandIn.h"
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

// The clinic's page of its one visit, as the clinic page embeds it: the patient's vital signs,
// live, read once a second from the device data hub on the clinician's own computer, as a clinic
// site reads them. What a device sends is shown as text only (never as markup), and the page
// says so when no device is read or the hub does not answer. The page's title repeats what it
// shows, as one line.
const char kVisitPage[] = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Visit</title>
<style>
body { font-family: sans-serif; margin: 20px 28px; color: #222; background: #fff; }
h1 { font-size: 20px; margin: 0 0 4px; } h2 { font-size: 16px; margin: 18px 0 8px; color: #155197; }
#state { font-size: 16px; margin: 6px 0 12px; }
#state.none { color: #b00020; font-weight: bold; }
#vitals { display: flex; flex-wrap: wrap; gap: 14px; }
.v { border: 1px solid #c8d3e0; border-radius: 8px; padding: 10px 16px; min-width: 110px; }
.v span { color: #555; font-size: 13px; } .v b { display: block; font-size: 34px; color: #155197; }
</style></head>
<body>
<h1>Visit of Waiting Patient</h1>
<div>Local waiting room of the try-out's clinic</div>
<h2>Vital signs (live)</h2>
<div id="panel"><div id="state">Reading the device data hub...</div><div id="vitals"></div></div>
<script>
"use strict";
const hub = "https://127.0.0.1:4433/vitals";
const state = document.getElementById("state"), vitals = document.getElementById("vitals");
function item(label, value, unit) {
  const box = document.createElement("div"), name = document.createElement("span"),
        number = document.createElement("b"), after = document.createElement("span");
  box.className = "v";
  name.textContent = label;
  number.textContent = String(value);
  after.textContent = unit;
  box.append(name, number, after);
  return box;
}
function show(text, none, items) {
  state.textContent = text;
  state.className = none ? "none" : "";
  vitals.replaceChildren(...items);
  document.title = "Vitals: " + document.getElementById("panel").innerText.replace(/\s+/g, " ").trim();
}
function present(v) { return v && typeof v === "object" && v.value !== undefined && v.value !== null; }
function read(doc) {
  if (!Array.isArray(doc) || doc.length === 0) {
    show("No device is connected: the data hub on this computer reads no monitor.", true, []);
    return;
  }
  const device = doc[0] || {}, data = device.data || {}, items = [];
  if (present(data.vital_spo2)) items.push(item("SpO2", data.vital_spo2.value, "%"));
  if (present(data.vital_hr)) items.push(item("Pulse", data.vital_hr.value, "bpm"));
  if (present(data.vital_pi)) items.push(item("PI", data.vital_pi.value, "%"));
  if (present(data.vital_bp)) items.push(item("Blood pressure", data.vital_bp.value, "mmHg"));
  if (present(data.vital_temp)) items.push(item("Temperature", data.vital_temp.value, "°C"));
  const name = String(device.productID || device.serialNumber || "a monitor");
  show("Device " + name + (items.length ? "" : ": no readings yet"), false, items);
}
async function poll() {
  try {
    const answer = await fetch(hub, { cache: "no-store" });
    if (!answer.ok) throw new Error(String(answer.status));
    read(await answer.json());
  } catch (e) {
    show("The device data hub on this computer does not answer (" + hub + ").", true, []);
  }
  setTimeout(poll, 1000);
}
poll();
</script>
</body></html>
)html";

// The user name of a request's HTTP basic credentials; empty without them.
std::string BasicUser(const TestRequest& request) {
    const std::string header = request.Header("Authorization");
    if (header.rfind("Basic ", 0) != 0) return {};
    const std::string coded = header.substr(6);
    std::string plain(coded.size(), '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(plain.data()),
                                       reinterpret_cast<const unsigned char*>(coded.data()), int(coded.size()));
    if (length < 0) return {};
    plain.resize(size_t(length));
    return plain.substr(0, plain.find(':'));
}

// A URL's percent-encoded text decoded; a broken escape stays as it is.
std::string PercentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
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

// The chat's asset store of the stand-in: a signed-in account's upload (the form part
// "upload[]") is kept in memory under a new id, and "GET /v1/assets/<id>" gives it back
// with its content type. Bounded, so a try-out left running does not grow without end.
class LocalAssetStore {
public:
    TestResponse Upload(const TestRequest& request) {
        if (BasicUser(request).empty()) return TestResponse{401, {}, "credentials required"};
        const std::string type = request.Header("Content-Type");
        const size_t at = type.find("boundary=");
        if (at == std::string::npos) return TestResponse{400, {}, "not a form"};
        const std::string boundary = "\r\n--" + type.substr(at + 9);
        const std::string body = "\r\n" + request.body;
        for (size_t part = body.find(boundary); part != std::string::npos; part = body.find(boundary, part + 1)) {
            const size_t head = part + boundary.size() + 2;
            const size_t headEnd = body.find("\r\n\r\n", head);
            const size_t end = headEnd == std::string::npos ? headEnd : body.find(boundary, headEnd);
            if (end == std::string::npos) break;
            const std::string headers = body.substr(head, headEnd - head);
            if (headers.find("name=\"upload[]\"") == std::string::npos) continue;
            std::string contentType = "application/octet-stream";
            const size_t ct = headers.find("Content-Type: ");
            if (ct != std::string::npos) contentType = headers.substr(ct + 14, headers.find("\r\n", ct) - ct - 14);
            Asset asset{contentType, body.substr(headEnd + 4, end - headEnd - 4)};
            const std::string id = RandomPassword();
            std::lock_guard<std::mutex> g(lock_);
            while (!order_.empty() && bytes_ + asset.body.size() > kMaxBytes) {
                bytes_ -= assets_[order_.front()].body.size();
                assets_.erase(order_.front());
                order_.erase(order_.begin());
            }
            if (asset.body.size() > kMaxBytes) return TestResponse{413, {}, "too large"};
            bytes_ += asset.body.size();
            assets_[id] = std::move(asset);
            order_.push_back(id);
            Json::Value reply;
            reply["asset_id"] = id;
            return JsonReply(reply);
        }
        return TestResponse{400, {}, "no upload[] part"};
    }
    // Empty when path is no asset of this store.
    std::optional<TestResponse> Get(const std::string& path) {
        static const std::string kPrefix = "/v1/assets/";
        if (path.rfind(kPrefix, 0) != 0) return std::nullopt;
        std::lock_guard<std::mutex> g(lock_);
        const auto it = assets_.find(path.substr(kPrefix.size()));
        if (it == assets_.end()) return TestResponse{404, {}, "no such asset"};
        return TestResponse{200, {{"Content-Type", it->second.type}}, it->second.body};
    }

private:
    struct Asset {
        std::string type;
        std::string body;
    };
    static constexpr size_t kMaxBytes = 256u << 20;
    std::mutex lock_;
    std::map<std::string, Asset> assets_;
    std::vector<std::string> order_;
    size_t bytes_ = 0;
};

// A web API key or service key: 64 letters and digits.
std::string RandomKey() {
    std::string key;
    while (key.size() < 64) key += RandomPassword();
    return key.substr(0, 64);
}

using zumitest::Sha512Hex;

// The web API's link look-up: a page queues a reply under a query id, and a client holding
// the link asks for it with the id signed by the service key ("/uri/get?a=&q=&r=").
class LinkCommands {
public:
    LinkCommands(std::string serviceKey, std::string apiKey) : serviceKey_(std::move(serviceKey)), apiKey_(std::move(apiKey)) {}
    void Queue(const std::string& queryId, const Json::Value& reply) {
        std::lock_guard<std::mutex> g(lock_);
        replies_[queryId] = reply;
    }
    std::string Link(const std::string& queryId) const { return "zumi:" + apiKey_ + "?q=" + queryId; }
    TestResponse Answer(const TestRequest& request) {
        const std::string a = QueryValue(request.target, "a"), q = QueryValue(request.target, "q");
        std::lock_guard<std::mutex> g(lock_);
        if (a == apiKey_)
            for (const auto& [id, reply] : replies_)
                if (Sha512Hex(id + serviceKey_ + a) == q) return JsonReply(reply);
        return TestResponse{403, {{"Content-Type", "text/plain"}}, "wrong signature"};
    }

private:
    const std::string serviceKey_, apiKey_;
    std::mutex lock_;
    std::map<std::string, Json::Value> replies_;
};

// What a state folder keeps between runs: "<key> <value>" lines.
class KeptState {
public:
    explicit KeptState(std::string folder) : folder_(std::move(folder)) {
        if (folder_.empty()) return;
        std::ifstream in(File());
        for (std::string key, value; in >> key >> value;) values_[key] = value;
    }
    bool Kept() const { return !folder_.empty(); }
    std::string Data() const { return folder_ + "/prosody-data"; }
    // The kept value of key, else a new one (kept from now on).
    std::string Get(const std::string& key, const std::function<std::string()>& fresh) {
        auto& value = values_[key];
        if (value.empty()) value = fresh();
        return value;
    }
    uint16_t Port(const std::string& key) const {
        const auto it = values_.find(key);
        const long port = it == values_.end() ? 0 : std::strtol(it->second.c_str(), nullptr, 10);
        return port > 0 && port < 65536 ? static_cast<uint16_t>(port) : 0;
    }
    void Set(const std::string& key, const std::string& value) { values_[key] = value; }
    // Writes the values (owner only); false when the folder cannot take them.
    bool Save() const {
        if (folder_.empty()) return true;
        const int fd = ::open(File().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) return false;
        std::string text;
        for (const auto& [key, value] : values_) text += key + " " + value + "\n";
        const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return ok;
    }

private:
    std::string File() const { return folder_ + "/stand-in.txt"; }
    std::string folder_;
    std::map<std::string, std::string> values_;
};

const char kDemoUser[] = "demo";
const char kEchoUser[] = "echo";
// The clinic platform demo works for ("clinic" in the account's parameters), with one waiting
// patient whose presence the presence stand-in reports. demo signs in to it with the XMPP
// login token the server hands out.
const char kClinicPlatform[] = "clinic";
const char kClinicPatient[] = "clinic+pat1";
// Where the clinic's web pages lie on the stand-in, as a platform's "webroot" names it.
const char kClinicWebRoot[] = "app/";
const char kLoginToken[] = "local-login-token";
const char kLoginSeries[] = "local-login-series";
// The account of the organisations at "oidc.example", which sign in through an identity
// provider of the stand-in's own; the service hands it this token and series, and the XMPP
// server takes the two, joined by a blank, as its password.
const char kOidcUser[] = "olivia";

// A port where nothing should ever arrive: the address the identity provider sends the browser
// on to with the code. The client catches that address inside its browser; every connection
// that comes here anyway is reported on stderr.
class RedirectCatcher {
public:
    // Port 0: a free one. Not enabled: holds nothing (Port() 0).
    explicit RedirectCatcher(uint16_t port, bool enabled = true) {
        if (!enabled) return;
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 100) <= 0) continue;
                const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c < 0) continue;
                std::cerr << "redirect listener " << port_ << ": a connection came\n";
                ::close(c);
            }
        });
    }
    ~RedirectCatcher() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    uint16_t Port() const { return port_; }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A Jingle request as gloox hands it over: the <jingle/> element, whole.
constexpr int kJingleRequestExt = gloox::ExtUser + 97;
class JingleRequest : public gloox::StanzaExtension {
public:
    explicit JingleRequest(const gloox::Tag* tag = nullptr)
        : StanzaExtension(kJingleRequestExt), tag_(tag ? tag->clone() : nullptr) {}
    ~JingleRequest() override { delete tag_; }
    const std::string& filterString() const override {
        static const std::string filter = "/iq/jingle[@xmlns='urn:xmpp:jingle:1']";
        return filter;
    }
    gloox::StanzaExtension* newInstance(const gloox::Tag* tag) const override { return new JingleRequest(tag); }
    gloox::Tag* tag() const override { return tag_ ? tag_->clone() : nullptr; }
    gloox::StanzaExtension* clone() const override { return new JingleRequest(tag_); }
    const gloox::Tag* element() const { return tag_; }

private:
    gloox::Tag* tag_;
};

// The echo contact: signed in to the local Prosody (trusting its CA only), it sends every chat
// message with a text back to its sender, unchanged, and answers every call with the caller's
// own media. Its receive loop runs on a thread of its own until the object goes; what the
// calls' media threads send waits in an outbox that the loop empties.
class EchoPeer : public gloox::ConnectionListener, public gloox::MessageHandler, public gloox::IqHandler {
public:
    EchoPeer(const xmpprig::ProsodyServer& server, const std::string& password)
        : client_(gloox::JID(std::string(kEchoUser) + "@" + server.domain() + "/echo"), password),
          calls_(client_.jid().full(), [this](gloox::Tag* stanza) {
              std::lock_guard<std::mutex> lock(outboxMutex_);
              outbox_.push_back(stanza);
          }) {
        client_.registerConnectionListener(this);
        client_.registerMessageHandler(this);
        client_.registerStanzaExtension(new JingleRequest());
        client_.registerIqHandler(this, kJingleRequestExt);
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
            while (!stop_ && client_.recv(100000) == gloox::ConnNoError) Flush();
            Finish(false);
        });
    }
    ~EchoPeer() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        // Each caller learns that her call ended.
        calls_.EndAll();
        Flush();
        client_.removeConnectionListener(this);
        client_.disconnect();
        for (gloox::Tag* stanza : outbox_) delete stanza;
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
    // Jingle requests: acknowledged first (XEP-0166), then taken by the calls.
    bool handleIq(const gloox::IQ& iq) override {
        if (iq.subtype() != gloox::IQ::Set) return false;
        const auto* request = static_cast<const JingleRequest*>(iq.findExtension(kJingleRequestExt));
        if (!request || !request->element()) return false;
        std::string error;
        if (calls_.Handle(iq.from().full(), *request->element(), error)) {
            client_.send(gloox::IQ(gloox::IQ::Result, iq.from(), iq.id()));
            return true;
        }
        std::cerr << "echo: refused a Jingle request of " << iq.from().full() << ": " << error << "\n";
        gloox::IQ reply(gloox::IQ::Error, iq.from(), iq.id());
        if (error == "unknown-session") {
            auto* condition = new gloox::Tag("unknown-session");
            condition->setXmlns("urn:xmpp:jingle:errors:1");
            reply.addExtension(new gloox::Error(gloox::StanzaErrorTypeCancel, gloox::StanzaErrorItemNotFound, condition));
        } else {
            reply.addExtension(new gloox::Error(gloox::StanzaErrorTypeCancel, gloox::StanzaErrorBadRequest));
        }
        client_.send(reply);
        return true;
    }
    void handleIqID(const gloox::IQ&, int) override {}

private:
    // Sends what the calls queued (the result of a request goes first: it is sent at once).
    void Flush() {
        std::vector<gloox::Tag*> out;
        {
            std::lock_guard<std::mutex> lock(outboxMutex_);
            out.swap(outbox_);
        }
        for (gloox::Tag* stanza : out) client_.send(stanza);
    }
    void Finish(bool online) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (done_) return;
        done_ = true;
        online_ = online;
        changed_.notify_all();
    }

    gloox::Client client_;
    std::mutex outboxMutex_;
    std::vector<gloox::Tag*> outbox_;
    echocalls::EchoCalls calls_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false, online_ = false;
};
}  // namespace

int main(int argc, char** argv) {
    const bool meeting = argc > 1 && std::string(argv[1]) == "--meeting";
    if (meeting) {
        --argc;
        ++argv;
    }
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: zumi_local_service [--meeting] <ca-bundle-to-write> [<state-folder>]\n";
        return 2;
    }
    KeptState kept(argc == 3 ? argv[2] : "");
    if (kept.Kept()) {
        std::error_code ec;
        std::filesystem::create_directories(kept.Data(), ec);
        std::filesystem::permissions(argv[2], std::filesystem::perms::owner_all, ec);
        if (!std::filesystem::is_directory(kept.Data())) {
            std::cerr << "cannot make the state folder " << argv[2] << "\n";
            return 1;
        }
    }
    // Started before the signals are blocked: Prosody would inherit the mask and ignore our
    // SIGTERM. The session stores its database key with the server ("private").
    const std::string password = kept.Get("demo-password", RandomPassword);
    const std::string echoPassword = kept.Get("echo-password", RandomPassword);
    const std::string patientPassword = kept.Get("patient-password", RandomPassword);
    const std::string oidcToken = kept.Get("oidc-token", RandomPassword);
    const std::string oidcSeries = kept.Get("oidc-series", RandomPassword);
    // The web API's service key (the client's install value "WebServiceKey") and the key of
    // the try-out's link.
    const std::string serviceKey = kept.Get("web-service-key", RandomKey);
    const std::string siteToken = kept.Get("site-token", RandomKey);
    const std::string apiKey = kept.Get("web-api-key", RandomKey);
    std::unique_ptr<xmpprig::ProsodyServer> started;
    const char kMeetingSecret[] = "focussecret";  // the focus component's, on 127.0.0.1 only
    std::map<std::string, std::string> meetingAccounts;
    if (meeting)
        for (const char* user : {"demo2", "bot1", "bot2"}) meetingAccounts[user] = kept.Get(std::string(user) + "-password", RandomPassword);
    try {
        // echo is demo's contact (and demo echo's) before anyone signs in. Rooms are made by
        // their first subscriber, as the service's group-chat server does.
        xmpprig::ProsodyOptions options{
            .accounts = {{kDemoUser, password}, {kEchoUser, echoPassword}, {kClinicPatient, patientPassword},
                         {kOidcUser, oidcToken + " " + oidcSeries}},
            .modules = {"private", "mam", "carbons", "smacks", "test_rosters", "test_iq_replies", "test_login_tokens"},
            .hostConfig = {std::string("test_rosters = { ") + kDemoUser + " = { " + kEchoUser + " = \"both\"; [\"" +
                               kClinicPatient + "\"] = \"both\" }; " + kEchoUser + " = { " + kDemoUser +
                               " = \"both\" }; [\"" + kClinicPatient + "\"] = { " + kDemoUser + " = \"both\" } }",
                           // The service's unread counters: the stand-in keeps none, so none are unread.
                           // The login token: the clinic platform's sign-in takes it as the password.
                           std::string("test_iq_replies = { [\"zumi:unread-counter\"] = "
                                       "\"<query xmlns='zumi:unread-counter'><type>all</type></query>\"; "
                                       "[\"zumi:login-token\"] = \"<query xmlns='zumi:login-token'><token>") +
                               kLoginToken + "</token><series>" + kLoginSeries + "</series></query>\" }",
                           // ... and signs in with it, as the service takes a kept sign-in: the
                           // pair is the password of the client's next sign-in once its stream
                           // cannot be resumed.
                           "authentication = \"test_tokens\"",
                           std::string("test_login_tokens = { \"") + kLoginToken + " " + kLoginSeries + "\" }"},
            .components = {"Component \"conference.localhost\" \"muc\"",
                           "  modules_enabled = { \"test_mucsub\"; \"muc_mam\" }", "  test_mucsub_create_rooms = true",
                           "  muc_room_locking = false", "Component \"pubsub.localhost\" \"pubsub\""},
            .port = kept.Port("xmpp-port"),
            .dataFolder = kept.Kept() ? kept.Data() : std::string()};
        if (meeting) {
            options.accounts.insert(meetingAccounts.begin(), meetingAccounts.end());
            options.hostConfig[0] = std::string("test_rosters = { ") + kDemoUser + " = { " + kEchoUser + " = \"both\"; demo2 = \"both\"; [\"" +
                                    kClinicPatient + "\"] = \"both\" }; " + kEchoUser + " = { " + kDemoUser +
                                    " = \"both\" }; demo2 = { " + kDemoUser + " = \"both\" }; [\"" + kClinicPatient +
                                    "\"] = { " + kDemoUser + " = \"both\" } }";
            options.globalConfig = {
                "plugin_paths = { \"" + xmpprig::ProsodyServer::ModulesFolder() + "\"; \"" ZUMI_CONFERENCE_RIG_DIR "/prosody-modules\" }"};
            options.componentPort = true;
            options.components.insert(options.components.begin() + 4, "  muc_room_default_public_jids = true");
            for (const std::string& line :
                 {std::string("Component \"focus.localhost\""), "  component_secret = \"" + std::string(kMeetingSecret) + "\"",
                  std::string("Component \"breakout.localhost\" \"test_breakout_rooms\""), std::string("  name = \"breakout_rooms\""),
                  std::string("  breakout_rooms_muc = \"conference.localhost\""),
                  std::string("Component \"metadata.localhost\" \"test_room_metadata\""),
                  std::string("  name = \"Jitsi Room Meta Data Component\""),
                  std::string("  room_metadata_muc = \"conference.localhost\"")})
                options.components.push_back(line);
            // The server names both components in its service discovery, as a conference
            // deployment does: that is how the client finds them and trusts their messages.
            options.modules.push_back("test_identities");
            options.hostConfig.push_back(
                "test_identities = { { \"component\", \"breakout_rooms\", \"breakout.localhost\" }; "
                "{ \"component\", \"room_metadata\", \"metadata.localhost\" } }");
        }
        started = std::make_unique<xmpprig::ProsodyServer>(options);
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

    // The kept port, unless something else holds it now (then another, kept from now on).
    std::unique_ptr<HttpsTestServer> web;
    if (const uint16_t port = kept.Port("web-port")) {
        try {
            web = std::make_unique<HttpsTestServer>(HttpsTestServer::Options{
                .certificateNames = zumitest::AnalyticsStandIn::CertificateNames(), .port = port});
        } catch (const std::exception&) {
            std::cerr << "port " << port << " is taken: the web service moves, and the client's settings of the last "
                      << "runs stay with the old address\n";
        }
    }
    if (!web)
        web = std::make_unique<HttpsTestServer>(
            HttpsTestServer::Options{.certificateNames = zumitest::AnalyticsStandIn::CertificateNames()});
    HttpsTestServer& server = *web;
    kept.Set("web-port", std::to_string(server.Port()));
    kept.Set("xmpp-port", std::to_string(prosody.c2sPort()));
    if (!kept.Save()) {
        std::cerr << "cannot keep the state in " << argv[2] << "\n";
        return 1;
    }
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());

    zumitest::AnalyticsStandIn analytics(server);
    server.Route("GET", "/api/pre_settings", [host, &prosody, &analytics](const TestRequest&) {
        Json::Value p;
        p["winMinVersion"] = 1;
        p["identityUrl"] = host;
        p["userServicesUrl"] = host;
        p["apiServer"] = host;
        p["disableAccountOperations"] = false;
        p["xmppServer"] = prosody.domain();
        // The analytics records and log uploads have their routes here, yet a try-out sends
        // none unless this is switched off.
        p["zodeZUDomain"] = analytics.Domain();
        p["disableZodeZU"] = true;
        // Pictures and files sent in the try-out's chats go to this stand-in's own asset store.
        p["assetsURL"] = "https://" + host + "/v1/assets";
        return JsonReply(p);
    });
    LocalAssetStore assets;
    server.Route("POST", "/v1/assets", [&assets](const TestRequest& request) { return assets.Upload(request); });
    // With a user name: the organisation look-up. Names at "oidc.example" belong to an
    // organisation that signs in through its identity provider, every other name to a
    // password one. Without: the signed-in account's parameters, consent given.
    zumitest::ClinicPlatformStandIn clinic(server, "/clinic/api/", "local-clinic-key");
    clinic.password = std::string(kLoginToken) + " " + kLoginSeries;
    {
        Json::Value visit;
        visit["id"] = "visit-1";
        visit["member_id"] = "member-1";
        visit["account_code"] = "local-clinic";
        visit["member"]["zumiid"] = kClinicPatient;
        visit["member"]["first_name"] = "Waiting";
        visit["member"]["last_name"] = "Patient";
        visit["member"]["full_name"] = "Waiting Patient";
        // The clinic's web site is this stand-in: the clinic page shows the visit's page from it.
        visit["account"]["domain"] = host;
        // With meetings the visit is one inside a meeting, as a clinic's video visits are: a
        // clinician in a meeting of her own calls the patient into it, one in none joins the
        // visit's meeting. Without the conference stand-in there is no meeting to go to, so
        // the visit's call rings the patient directly.
        if (meeting) visit["meeting"]["meeting_id"] = "LocalClinicVisit_jitsi";
        visit["room"]["name"] = "Local waiting room";
        // The patient has waited since the stand-in started.
        visit["start"] = static_cast<Json::Int64>(::time(nullptr));
        clinic.AddVisit(visit);
    }
    // The visit's page, signed in with a token the platform handed out (else sent to the
    // sign-in page, as a clinic's site does with a token it no longer takes).
    server.Route("GET", "/" + std::string(kClinicWebRoot) + "auth", [&clinic](const TestRequest& request) {
        if (PercentDecoded(QueryValue(request.target, "next")) != "/visits/view/visit-1")
            return TestResponse{404, {{"Content-Type", "text/plain"}}, "no such visit"};
        if (!clinic.Accepts(PercentDecoded(QueryValue(request.target, "sso_token"))))
            return HttpsTestServer::Redirect(302, "/login");
        return TestResponse{200, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}}, kVisitPage};
    });
    server.Route("GET", "/login", Page("Clinic sign-in", "The clinic's site did not take the visit page's token."));
    zumitest::ClinicPresenceStandIn presence;
    {
        Json::Value entries;
        entries["desk"]["state"] = "available";
        // The patient's database key: the account name escaped, in lower case.
        presence.SetPresence("clinic%2bpat1", entries);
    }
    // The identity providers of the organisations at "oidc.example": "okta" for the names that
    // begin with "okta", "auth0" for the others. auth0 sends the browser on to a port of this
    // stand-in where nothing must arrive; okta to the fixed local address, which this stand-in
    // holds too when it is free.
    RedirectCatcher auth0Catcher(0);
    // The fixed local addresses are held only when asked (ZUMI_LOCAL_CATCH_FIXED_PORTS=1, as
    // the tests do in a network of their own): on a shared machine they may belong to another.
    const char* catchFixed = std::getenv("ZUMI_LOCAL_CATCH_FIXED_PORTS");
    const bool holdFixedPorts = catchFixed && std::string(catchFixed) == "1";
    RedirectCatcher oktaCatcher(8080, holdFixedPorts);
    zumitest::OidcProviderStandIn auth0(server, "/oidc/auth0");
    zumitest::OidcProviderStandIn okta(server, "/oidc/okta");
    // Names beginning with "refused": an auth0 organisation whose service refuses every sign-in.
    zumitest::OidcProviderStandIn refusing(server, "/oidc/refusing");
    refusing.refuseLogin = true;
    refusing.onEvent = [](const std::string& event) { std::cerr << "oidc refusing " << event << "\n"; };
    for (auto* provider : {&auth0, &okta}) {
        provider->email = kOidcUser;
        provider->xmppToken = oidcToken;
        provider->xmppSerial = oidcSeries;
    }
    auth0.onEvent = [](const std::string& event) { std::cerr << "oidc auth0 " << event << "\n"; };
    // Google played by one more provider: the client's install values "GoogleIssuer",
    // "GoogleClientId" and "GoogleClientSecret" name it (printed as "google ..."). Its ID tokens
    // sign in as olivia; its answer goes to "https://localhost/callback", held here when free.
    RedirectCatcher googleCatcher(443, holdFixedPorts);
    zumitest::OidcProviderStandIn google(server, "/google-issuer");
    google.clientSecret = "local-google-secret";
    google.email = kOidcUser;
    google.onEvent = [](const std::string& event) { std::cerr << "oidc google " << event << "\n"; };
    server.Route("POST", "/google/signin/token", [&](const TestRequest& request) {
        Json::Value body;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(request.body);
        Json::Value answer;
        const bool parsed = Json::parseFromStream(builder, in, &body, &errors) && body.isObject();
        if (parsed && body["client_id"] == "local-google-client" && body["token"].isString() &&
            body["token"].asString().rfind("id-code-", 0) == 0) {
            answer["status"] = 200;
            answer["email"] = kOidcUser;
            answer["xmpp_token"] = oidcToken;
            answer["xmpp_serial"] = oidcSeries;
            std::cerr << "google signin token accepted\n";
        } else {
            answer["status"] = 401;
            std::cerr << "google signin token refused\n";
        }
        return JsonReply(answer);
    });
    okta.onEvent = [](const std::string& event) { std::cerr << "oidc okta " << event << "\n"; };
    server.Route("GET", "/api/settings", [&analytics, &clinic, &auth0, &okta, &refusing, &auth0Catcher](const TestRequest& request) {
        const std::string user = QueryValue(request.target, "username");
        if (user.empty()) {
            Json::Value parameters = analytics.PostLoginParameters();
            parameters["gdpr_accepted"] = true;
            // Only demo works for the clinic; its waiting patient is a patient, not a clinician.
            if (BasicUser(request) != kDemoUser) return JsonReply(parameters);
            Json::Value module;
            module["type"] = "clinic_dashboard";
            module["version"] = 1;
            module["api_endpoint"] = clinic.BaseUrl();
            module["api_key"] = clinic.ApiKey();
            module["title"] = "Local clinic";
            module["webroot"] = kClinicWebRoot;
            parameters["modules"][kClinicPlatform].append(module);
            return JsonReply(parameters);
        }
        Json::Value org;
        const bool oidc = user.size() > 15 && user.compare(user.size() - 15, 15, "%40oidc.example") == 0;
        org["orgName"] = oidc ? "Example OIDC organisation" : "Local test organisation";
        org["type"] = oidc ? "OIDC" : "password";
        if (oidc) {
            const bool isOkta = user.rfind("okta", 0) == 0;
            const bool refused = user.rfind("refused", 0) == 0;
            const zumitest::OidcProviderStandIn& provider = isOkta ? okta : refused ? refusing : auth0;
            org["provider"] = isOkta ? "okta" : "auth0";
            org["data"]["client_id"] = isOkta ? "local-okta-client" : "local-auth0-client";
            org["data"]["configuration"] = provider.ConfigurationUrl();
            org["data"]["login_url"] = provider.LoginUrl();
            if (isOkta) {
                org["data"]["connection"] = "SSO";
            } else {
                org["data"]["domain"] = "127.0.0.1:" + std::to_string(auth0Catcher.Port());
                org["data"]["org_id"] = "org_local";
                org["data"]["connection"] = "corp-directory";
            }
        }
        return JsonReply(org);
    });
    // Links: the try-out's own signs in as demo; a test queues its replies with
    // "POST /uri/put?q=<id>" (the reply's JSON as the body).
    LinkCommands links(serviceKey, apiKey);
    {
        Json::Value reply;
        Json::Value setUser;
        setUser["setUser"]["username"] = kDemoUser;
        setUser["setUser"]["password"] = password;
        reply["commands"].append(setUser);
        Json::Value notify;
        notify["notify_startup"] = Json::Value();
        // With meetings the page also turns the meeting window on, as a meeting service's page
        // does: its Participants entry is the way into breakout rooms.
        if (meeting) {
            Json::Value merge;
            merge["setMergeVideoWindows"]["enabled"] = true;
            reply["commands"].append(merge);
        }
        reply["commands"].append(notify);
        reply["newuri"] = "demo-next";
        links.Queue("demo-link", reply);
    }
    server.Route("GET", "/uri/get", [&links](const TestRequest& request) { return links.Answer(request); });
    server.Route("POST", "/uri/put", [&links](const TestRequest& request) {
        Json::Value reply;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(request.body);
        if (!Json::parseFromStream(builder, in, &reply, &errors) || !reply.isObject())
            return TestResponse{400, {{"Content-Type", "text/plain"}}, errors};
        links.Queue(QueryValue(request.target, "q"), reply);
        return TestResponse{200, {{"Content-Type", "text/plain"}}, "queued"};
    });
    // The realtime database a web page drives the client through: "<base>/fb/<path>.json" with
    // "?auth=<the printed token>". A test writes the command queue and reads the state
    // document through "POST /fb-control/write?path=<p>" (a JSON value) and
    // "GET /fb-control/read?path=<p>".
    const std::string firebaseToken = RandomPassword();
    zumitest::FirebaseStandIn firebase(server, firebaseToken);
    // The web portal the client's signed links open ("Invite or Import Contacts", "My Account") is this
    // server, the user services host it names; the install value "SiteToken" holds the token
    // the links are signed with (printed as "site-token ..."). A link is answered only when its
    // signature is the site token's; every other unrouted path is the realtime database's.
    server.SetFallback([&siteToken, &firebase, &assets](const TestRequest& request) {
        if (request.method == "GET")
            if (auto asset = assets.Get(request.Path())) return *asset;
        std::vector<std::string> parts;
        const std::string path = request.Path();
        for (size_t start = 1; start <= path.size();) {
            const size_t end = std::min(path.find('/', start), path.size());
            parts.push_back(path.substr(start, end - start));
            start = end + 1;
        }
        if (parts.size() != 5 || parts[0] != "auth") return firebase.Answer(request);
        const std::string login = PercentDecoded(parts[1]), page = PercentDecoded(parts[4]);
        std::string expected = Sha512Hex(login + parts[2] + page + siteToken), given = parts[3];
        std::transform(expected.begin(), expected.end(), expected.begin(), ::tolower);
        std::transform(given.begin(), given.end(), given.begin(), ::tolower);
        if (given != expected) {
            std::cerr << "portal link refused\n";
            return TestResponse{403, {{"Content-Type", "text/html; charset=utf-8"}},
                                "<!doctype html><title>Link refused</title><h1>Link refused</h1>"
                                "<p>This link's signature is not valid.</p>"};
        }
        std::cerr << "portal link accepted: " << page.substr(0, page.find('?')) << "\n";
        if (page.rfind("invite", 0) == 0)
            return Page("Invite or import contacts",
                        "You are signed in to the local test service's portal. It sends no invitations and imports "
                        "no contacts; on a real service this page does.");
        if (page == "profile")
            return Page("Edit your profile",
                        "You are signed in to the local test service's portal. It keeps no profile; on a real service "
                        "this page edits it.");
        if (page == "deletion")
            return Page("Delete your account",
                        "You are signed in to the local test service's portal. It deletes nothing; on a real service "
                        "this page deletes the account.");
        return Page("Zumi portal", "You are signed in to the local test service's portal.");
    });
    // Each account's own token, reaching only its state document and command queue.
    std::vector<std::pair<std::string, std::string>> firebaseUsers;
    for (const std::string& user : meeting ? std::vector<std::string>{kDemoUser, "demo2"} : std::vector<std::string>{kDemoUser}) {
        firebaseUsers.emplace_back(user, RandomPassword());
        firebase.Grant(firebaseUsers.back().second, {"/state/" + user, "/cmd/" + user});
    }
    server.Route("POST", "/fb-control/write", [&firebase](const TestRequest& request) {
        Json::Value value;
        Json::CharReaderBuilder builder;
        std::string errors;
        std::istringstream in(request.body);
        if (!Json::parseFromStream(builder, in, &value, &errors))
            return TestResponse{400, {{"Content-Type", "text/plain"}}, errors};
        firebase.Write(QueryValue(request.target, "path"), value);
        return TestResponse{200, {{"Content-Type", "text/plain"}}, "written"};
    });
    server.Route("GET", "/fb-control/read", [&firebase](const TestRequest& request) {
        return JsonReply(firebase.Read(QueryValue(request.target, "path")));
    });
    // The conference phone bridge's number list and PINs: the PIN for the demo accounts' own
    // credentials only.
    zumitest::RoutePhoneBridge(server, [password, meetingAccounts](const std::string& user, const std::string& given) {
        if (user == kDemoUser) return given == password;
        const auto it = meetingAccounts.find(user);
        return it != meetingAccounts.end() && given == it->second;
    });
    server.Route("GET", "/support", Page("Zumi support", "This is the local test service's support page."));
    server.Route("GET", "/createaccount", Page("Create account", "Accounts are not created by the local test service."));
    server.Route("GET", "/account/passwordreset", Page("Password reset", "Passwords are not reset by the local test service."));

    {
        std::ofstream bundle(argv[1], std::ios::binary | std::ios::trunc);
        bundle << zumi_test::ReadFile(server.CaFile()) << zumi_test::ReadFile(prosody.caFile())
               << zumi_test::ReadFile(presence.CaFile());
        if (!bundle.flush()) {
            std::cerr << "cannot write " << argv[1] << "\n";
            return 1;
        }
    }
    if (meeting)
        std::cout << "meeting " << prosody.componentPort() << " " << kMeetingSecret << " " << prosody.caFile() << "\n"
                  << "account2 demo2 " << meetingAccounts.at("demo2") << "\n"
                  << "bots bot1:" << meetingAccounts.at("bot1") << " bot2:" << meetingAccounts.at("bot2") << "\n";
    std::cout << "xmpp 127.0.0.1:" << prosody.c2sPort() << "\n"
              << "account " << kDemoUser << " " << password << "\n"
              << "contact " << kEchoUser << "\n"
              << "oidc-account " << kOidcUser << "\n"
              << "google " << google.Issuer() << " local-google-client local-google-secret "
              << (googleCatcher.Port() ? "443" : "none") << "\n"
              << "oidc-redirect 127.0.0.1:" << auth0Catcher.Port() << " " << (oktaCatcher.Port() ? "8080" : "none") << "\n"
              << "clinic-patient " << kClinicPatient << " " << patientPassword << "\n"
              << "clinic-presence 127.0.0.1:" << presence.Port() << "\n"
              << "web-service-key " << serviceKey << "\n"
              << "site-token " << siteToken << "\n"
              << "firebase " << firebase.Url("") << " " << firebaseToken << "\n";
    for (const auto& [user, token] : firebaseUsers) std::cout << "firebase-user " << user << " " << token << "\n";
    std::cout
              << "link " << links.Link("demo-link") << "\n"
              << "ready " << server.Url("") << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    // The routes answer from the stand-ins above, which go before the server does; a client still
    // running (a keep-alive, a poll) must find the server stopped, not served from them.
    server.Stop();
    // What the client asked, without queries and bodies (they carry user names).
    for (const TestRequest& request : server.Requests()) std::cerr << request.method << " " << request.Path() << "\n";
    return 0;
}
