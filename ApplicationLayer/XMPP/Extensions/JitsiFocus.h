#pragma once
// The conference request to the video bridge's focus: <conference xmlns='http://jitsi.org/protocol/focus'
// room='…'><property name='…' value='…'/></conference> in an IQ set, and the focus's answer
// (the same element with ready='true' when the conference is ready).
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gloox/jid.h>

#include "ApplicationLayer/XMPP/Extensions/XMPPExtension.h"
#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"

namespace XMPP {

class ExtensionRegistry;

class JitsiFocusIq : public Extension<JitsiFocusIq, kExtFocusConference> {
public:
    static constexpr const char* kName = "XMPP::JitsiFocusIq";
    static std::string BuildFilter();

    struct Property {
        std::string name;
        std::string value;
    };

    explicit JitsiFocusIq(const gloox::Tag* tag = nullptr);

    gloox::Tag* tag() const override;

    void addProperty(Property property) { properties_.push_back(std::move(property)); }
    // By name; where a name repeats the first one counts.
    std::map<std::string, std::string> propertyMap() const;

    std::string room;
    std::string focusJid;
    std::string sessionId;
    std::string machineUid;
    std::string identity;
    bool ready = false;
    bool hasReady = false;
    const std::vector<Property>& properties() const { return properties_; }

private:
    std::vector<Property> properties_;
};

// The session's registry of conference requests waiting for the focus's answer. Each request
// is completed once: by the focus's answer (ready, or anything else: failure), with a failure
// when it has waited kMaxWait or when the handler goes with its client; or it is forgotten
// when the requester gives up on it. Answers count only from the focus asked.
class JitsiFocusIqHandler : public ExtensionIqHandler {
public:
    using OnReady = std::function<void(bool sipDialTranscriber)>;
    using OnFailure = std::function<void()>;
    // Longer than the conference service's own time-out (at most 29 s).
    static constexpr std::chrono::seconds kMaxWait{60};

    // Registers the conference prototype with `registry`; must not outlive either.
    JitsiFocusIqHandler(gloox::ClientBase& client, ExtensionRegistry& registry);
    ~JitsiFocusIqHandler() override;

    // Registers the callables under `id` for an answer from `focus`; false (nothing taken)
    // when that id is already waiting.
    bool addRequest(const std::string& id, const gloox::JID& focus, OnReady onReady, OnFailure onFailure);
    // Sends `iq` (whose id was registered) so that an error answer reaches the handler too.
    void Send(gloox::IQ& iq);
    size_t Pending() const;
    // The requester gave up: the entry goes without a callback. False when it is not waiting.
    bool Forget(const std::string& id);
    // Completes with a failure every request that has waited `maxWait` or longer (as of
    // `now`); gives how many.
    size_t RetireStale(std::chrono::steady_clock::time_point now, std::chrono::seconds maxWait = kMaxWait);

    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    struct Waiting {
        std::chrono::steady_clock::time_point since;
        gloox::JID focus;
        OnReady onReady;
        OnFailure onFailure;
    };
    void Resolve(const gloox::IQ& iq);

    ExtensionRegistry& registry_;
    mutable std::recursive_mutex mutex_;
    std::map<std::string, Waiting> requests_;
};

}  // namespace XMPP
