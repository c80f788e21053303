/*
 * Signs a gloox client in over TLS and reads from it on a receive thread, while the test's thread
 * sends stanzas and waits for what came in. Two locks split the state: clientMutex_ is held
 * through each read and each send, and mutex_ guards the kept stanzas, the sign-in flags and the
 * longest time. gloox's callbacks take mutex_ while a read holds clientMutex_, so nothing here may
 * ask for clientMutex_ with mutex_ held.
 */
#include "xmpp-rig/XmppTestClient.h"

#include <stdexcept>

#include "ApplicationLayer/XMPP/Extensions/GuardedClient.h"
#include "ApplicationLayer/XMPP/Extensions/ZumiTls.h"
#include "xmpp-rig/ProsodyServer.h"
#include "xmpp-rig/XmlText.h"

namespace xmpprig {

using namespace std::chrono_literals;

// Keeps a copy of every stanza for WaitFor and times every chunk of received data.
class XmppTestClient::Client : public XMPP::GuardedClient {
public:
    Client(XmppTestClient& owner, const gloox::JID& jid, const std::string& password)
        : XMPP::GuardedClient(jid, password), owner_(owner) {}

    void handleTag(gloox::Tag* tag) override {
        XMPP::GuardedClient::handleTag(tag);
        // The base class gets the tag first, so a waiter sees the copy only after that call has
        // returned.
        if (tag && (tag->name() == "message" || tag->name() == "iq" || tag->name() == "presence")) owner_.Record(*tag);
    }
    void SendRaw(const std::string& xml) { send(xml); }

protected:
    void OnChunkHandled(std::chrono::microseconds spent) override { owner_.Spent(spent); }

private:
    XmppTestClient& owner_;
};

namespace {
// Runs while the delegating constructor's arguments are built, so an unknown user throws before a
// connection is tried.
const std::string& TestAccountPassword(const ProsodyServer& server, const std::string& user) {
    auto account = server.accounts().find(user);
    if (account == server.accounts().end()) throw std::runtime_error("no test account " + user);
    return account->second;
}
}  // namespace

XmppTestClient::XmppTestClient(const ProsodyServer& server, const std::string& user, const std::string& resource,
                               std::chrono::milliseconds timeout)
    : XmppTestClient(XmppEndpoint{server.domain(), server.c2sPort(), server.caFile()}, user,
                     TestAccountPassword(server, user), resource, timeout) {}

XmppTestClient::XmppTestClient(const XmppEndpoint& server, const std::string& user, const std::string& password,
                               const std::string& resource, std::chrono::milliseconds timeout) {
    gloox::JID jid(user + "@" + server.domain + "/" + resource);
    client_ = std::make_unique<Client>(*this, jid, password);
    base_ = client_.get();
    client_->disableRoster();
    client_->registerConnectionListener(this);
    client_->setServer("127.0.0.1");
    client_->setPort(server.port);
    // The session's TLS (gloox's own never frees its credentials), trusting the test CA only.
    auto* tls = new XMPP::ZumiTls(client_.get(), "127.0.0.1");
    tls->init();
    tls->setCACerts({server.caFile});
    client_->setEncryptionImpl(tls);
    client_->setTls(gloox::TLSRequired);
    client_->setCompression(false);
    // With false, connect does not block in a receive loop of its own; the sign-in moves on only
    // as Loop reads.
    if (!client_->connect(false)) throw std::runtime_error("cannot connect to the test server");
    thread_ = std::thread([this] { Loop(); });

    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return connected_ || disconnected_; });
    const bool connected = connected_;
    // Built while mutex_ is held, since the receive thread writes error_ and certStatus_.
    const std::string why = "sign-in of " + user + " failed: connection error " + std::to_string(error_) +
                            ", certificate status " + std::to_string(certStatus_);
    // mutex_ is not recursive: WaitForAnswer locks it again, and Record needs it to store the
    // ping's answer.
    lock.unlock();
    // The server handles one client's stanzas in order: once it answers this ping, it has
    // taken the initial presence sent before it.
    if (connected) {
        SendXml("<iq type='get' id='rig-ready' to='" + server.domain + "'><ping xmlns='urn:xmpp:ping'/></iq>");
        // The ping gets the whole timeout again: with the default 10000 ms, a failing sign-in can
        // take about 20 seconds.
        if (WaitForAnswer("rig-ready", timeout)) return;
    }
    // The destructor does not run when this constructor throws, and destroying a joinable
    // std::thread ends the process, so the thread is joined here.
    stop_ = true;
    thread_.join();
    throw std::runtime_error(why);
}

XmppTestClient::~XmppTestClient() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(clientMutex_);
    // Removed before the disconnect, so that it does not call onDisconnect on an object being
    // destroyed.
    client_->removeConnectionListener(this);
    client_->disconnect();
}

void XmppTestClient::Loop() {
    while (!stop_) {
        clientMutex_.StepAside(stop_);
        gloox::ConnectionError e;
        {
            std::lock_guard lock(clientMutex_);
            e = client_->recv(10000);  // microseconds
        }
        // An error ends the loop for good. Setting disconnected_ wakes the waiters, and error_
        // keeps the first cause, which onDisconnect may have stored during this same recv.
        if (e != gloox::ConnNoError) {
            std::lock_guard<std::mutex> lock(mutex_);
            disconnected_ = true;
            if (error_ == gloox::ConnNoError) error_ = e;
            changed_.notify_all();
            return;
        }
    }
}

gloox::JID XmppTestClient::jid() {
    return WithClient([](gloox::Client& c) { return c.jid(); });
}

void XmppTestClient::SendXml(const std::string& xml) {
    std::unique_ptr<gloox::Tag> tag = ParseXml(xml);
    if (!tag) throw std::runtime_error("not one XML element: " + xml);
    // send takes over the tag and deletes it, hence release().
    WithClient([&](gloox::Client& c) { c.send(tag.release()); });
}

void XmppTestClient::SendRawXml(const std::string& xml) {
    // The parse is only a check: its tag is dropped and the text itself goes out.
    if (!ParseXml(xml)) throw std::runtime_error("not one XML element: " + xml);
    std::lock_guard lock(clientMutex_);
    client_->SendRaw(xml);
}

std::unique_ptr<gloox::Tag> XmppTestClient::WaitFor(const std::function<bool(const gloox::Tag&)>& match,
                                                    std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    std::unique_ptr<gloox::Tag> found;
    // The search runs once before any waiting, so a stanza that came before the call is found too,
    // and again after each notify. Stanzas that `match` refuses stay for later calls. `match` runs
    // with mutex_ held, so it must not call WaitFor or LongestReceive.
    changed_.wait_for(lock, timeout, [&] {
        for (auto it = received_.begin(); it != received_.end(); ++it) {
            if (match(**it)) {
                found = std::move(*it);
                received_.erase(it);
                return true;
            }
        }
        // Checked after the search, so a stanza kept before the connection ended is still handed
        // out; otherwise the wait ends early with null.
        return disconnected_;
    });
    return found;
}

std::unique_ptr<gloox::Tag> XmppTestClient::WaitForId(const std::string& name, const std::string& id,
                                                      std::chrono::milliseconds timeout) {
    return WaitFor([&](const gloox::Tag& t) { return t.name() == name && t.findAttribute("id") == id; }, timeout);
}

std::unique_ptr<gloox::Tag> XmppTestClient::WaitForAnswer(const std::string& id, std::chrono::milliseconds timeout) {
    return WaitFor(
        [&](const gloox::Tag& t) {
            const std::string& type = t.findAttribute("type");
            return t.name() == "iq" && t.findAttribute("id") == id && (type == "result" || type == "error");
        },
        timeout);
}

std::chrono::microseconds XmppTestClient::LongestReceive() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return longest_;
}

void XmppTestClient::Record(const gloox::Tag& tag) {
    // Cloned before mutex_ is taken, so a waiter is held up only for the push.
    std::unique_ptr<gloox::Tag> copy(tag.clone());
    std::lock_guard<std::mutex> lock(mutex_);
    received_.push_back(std::move(copy));
    changed_.notify_all();
}

void XmppTestClient::Spent(std::chrono::microseconds spent) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spent > longest_) longest_ = spent;
}

void XmppTestClient::onConnect() {
    std::lock_guard<std::mutex> lock(mutex_);
    connected_ = true;
    longest_ = std::chrono::microseconds(0);  // SASL's key derivation is not a stanza's cost
    changed_.notify_all();
}

void XmppTestClient::onDisconnect(gloox::ConnectionError e) {
    std::lock_guard<std::mutex> lock(mutex_);
    disconnected_ = true;
    if (error_ == gloox::ConnNoError) error_ = e;
    changed_.notify_all();
}

bool XmppTestClient::onTLSConnect(const gloox::CertInfo& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept for the constructor's error text, where -1 means that no certificate was ever looked
    // at. Returning false makes gloox refuse the connection.
    certStatus_ = info.status;
    return info.status == gloox::CertOk;
}

}  // namespace xmpprig
