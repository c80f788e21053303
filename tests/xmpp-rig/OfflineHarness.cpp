/*
 * Runs a gloox client without a network by giving it a connection that always accepts writes and
 * stores them. The constructor installs that connection and feeds it a stream header; from then on
 * Feed and FeedRaw push bytes in as if received, and the client handles them before the call
 * returns. Its answers collect in the connection's `sent` list until TakeSent or TakeSentTags
 * empties it, while incoming messages and presences go to the optional callbacks.
 */
#include "xmpp-rig/OfflineHarness.h"

#include "Platform/Clock.h"

#include <gloox/connectionbase.h>

#include "ApplicationLayer/XMPP/Extensions/GuardedClient.h"

#include "xmpp-rig/XmlText.h"

namespace xmpprig {

// Always connected; keeps every write.
class OfflineHarness::Connection : public gloox::ConnectionBase {
public:
    explicit Connection(gloox::ConnectionDataHandler* handler) : gloox::ConnectionBase(handler) {
        // Connected from the start, as nothing here calls connect(); gloox does not write to a
        // connection in another state.
        m_state = gloox::StateConnected;
    }
    gloox::ConnectionError connect() override {
        m_state = gloox::StateConnected;
        return gloox::ConnNoError;
    }
    gloox::ConnectionError recv(int) override { return gloox::ConnNoError; }
    bool send(const std::string& data) override {
        sent.push_back(data);
        return true;
    }
    gloox::ConnectionError receive() override { return gloox::ConnNoError; }
    // Open() reads this state, which is how a test sees that gloox closed the stream.
    void disconnect() override { m_state = gloox::StateDisconnected; }
    void getStatistics(long int& totalIn, long int& totalOut) override { totalIn = totalOut = 0; }
    gloox::ConnectionBase* newInstance() const override { return new Connection(m_handler); }

    std::vector<std::string> sent;
};

class OfflineHarness::Client : public XMPP::GuardedClient {
public:
    using XMPP::GuardedClient::GuardedClient;
};

OfflineHarness::OfflineHarness(const std::string& ownJid)
    : client_(std::make_unique<Client>(gloox::JID(ownJid), "offline")) {
    client_->disableRoster();
    client_->registerMessageHandler(this);
    client_->registerPresenceHandler(this);
    connection_ = new Connection(client_.get());
    // The client deletes the connection, so connection_ is only a view of it and must not be
    // deleted here.
    client_->setConnectionImpl(connection_);
    // Opens the client's stream parser, so FeedRaw can hand it stanzas.
    client_->handleReceivedData(connection_,
                                "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
                                "id='offline' from='" + client_->jid().server() + "' version='1.0'>");
}

OfflineHarness::~OfflineHarness() {
    client_->removeMessageHandler(this);
    client_->removePresenceHandler(this);
}

gloox::Client& OfflineHarness::client() { return *client_; }

const gloox::JID& OfflineHarness::self() const { return client_->jid(); }

std::optional<std::chrono::microseconds> OfflineHarness::Feed(const std::string& xml) {
    // Parsed only as a check, and the result is dropped. Text such as "<iq" stops here, where
    // FeedRaw would leave the stream waiting for the rest or broken for later stanzas.
    if (!ParseXml(xml)) return std::nullopt;
    // Read after the check, so that the extra parse is not counted.
    const auto start = zplat::ThreadCpuTime();
    FeedRaw(xml);
    return zplat::ThreadCpuTime() - start;
}

bool OfflineHarness::Open() const { return connection_->state() == gloox::StateConnected; }

size_t OfflineHarness::ReducedStanzas() const { return client_->ReducedStanzas(); }

void OfflineHarness::FeedRaw(const std::string& bytes) { client_->handleReceivedData(connection_, bytes); }

std::vector<std::string> OfflineHarness::TakeSent() {
    std::vector<std::string> out;
    // The swap leaves the stored list empty, so each write is handed out once.
    out.swap(connection_->sent);
    return out;
}

// Empties the same list as TakeSent, so use one or the other for a given answer. Writes that are
// not one complete element are left out, and the result may be shorter than the number of writes.
std::vector<std::unique_ptr<gloox::Tag>> OfflineHarness::TakeSentTags() {
    std::vector<std::unique_ptr<gloox::Tag>> out;
    for (const auto& text : TakeSent())
        if (auto tag = ParseXml(text)) out.push_back(std::move(tag));
    return out;
}

void OfflineHarness::handleMessage(const gloox::Message& msg, gloox::MessageSession*) {
    // Calling an empty std::function throws, and a test need not set a callback.
    if (onMessage_) onMessage_(msg);
}

void OfflineHarness::handlePresence(const gloox::Presence& presence) {
    if (onPresence_) onPresence_(presence);
}

}  // namespace xmpprig
