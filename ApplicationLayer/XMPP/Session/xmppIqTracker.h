#pragma once
// The IQs the session sends with an answer it waits for. gloox matches an answer by its id
// alone, so anyone who guesses the id could answer in the server's name: here an answer
// counts only from the address the query was meant for. One from anyone else is dropped (gloox
// forgets the id with it: a query that matters has a time-out of its own).
#include <gloox/iq.h>
#include <gloox/iqhandler.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace gloox {
class ClientBase;
class JID;
}  // namespace gloox

namespace XMPP {

class IqTracker : public gloox::IqHandler {
public:
    using Sender = std::function<bool(const gloox::JID& from)>;
    using Answer = std::function<void(const gloox::IQ& answer)>;

    // Must not outlive the client.
    explicit IqTracker(gloox::ClientBase& client);
    ~IqTracker() override;
    IqTracker(const IqTracker&) = delete;
    IqTracker& operator=(const IqTracker&) = delete;

    // Sends `iq` (made with NewIq) and hands its result or error to `answer` once, when
    // `sender` accepts who sent it. Returns the id.
    std::string Send(std::unique_ptr<gloox::IQ> iq, Sender sender, Answer answer, const char* what);

    // Senders: the own account (no from, or its bare JID), and the own server (also its domain).
    Sender Account() const;
    Sender Server() const;
    static Sender Exactly(const gloox::JID& expected);

    size_t Pending() const;

    bool handleIq(const gloox::IQ&) override { return false; }
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    struct Waiting {
        std::string id;
        Sender sender;
        Answer answer;
        std::string what;
    };
    gloox::ClientBase& client_;
    mutable std::mutex mutex_;
    int next_ = 1;
    std::map<int, Waiting> waiting_;
};

}  // namespace XMPP
