#pragma once
// The IQ handlers of call signalling: they filter what arrives and hand it to the call mesh
// (ZumiMeshCallSignals). Each answers a get or set it takes. A legacy request from a sender
// that may not call gets no answer at all; one that no call mesh can take is refused: an
// error answer and a call reject, so the caller's call ends.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "ApplicationLayer/XMPP/Extensions/XMPPIq.h"

namespace gloox {
class JID;
}

namespace XMPP {

class CallRequestLegacy;

// What the handlers need of the XMPP session.
class CallSignalSession {
public:
    virtual ~CallSignalSession() = default;
    // The session's contact-security rule for calls.
    virtual bool IsCallAllowedFrom(const gloox::JID& sender) = 0;
    // Asks for fresh TURN credentials when the last ones are old.
    virtual void RefreshExternalServicesIfStale() = 0;
};

// Error answers to our legacy call requests, by sender. A single error answer is dropped: the
// mesh hears of a failure only when a second one from the same sender comes 1 to 15 s after
// the first. Entries older than 15 s are pruned at each error answer, so the table cannot
// grow without bound.
class CallErrorBounceTable {
public:
    static constexpr uint32_t kTooSoonMs = 1000;
    static constexpr uint32_t kForgetAfterMs = 15000;

    // clock: 32-bit milliseconds that wrap (zplat::MonotonicMs32 in the process-wide table).
    explicit CallErrorBounceTable(std::function<uint32_t()> clock);

    // An error answer from `sender`: true when it is to be reported (and the entry goes).
    bool OnErrorAnswer(uint64_t sender);
    // A non-error legacy request from `sender`.
    void Forget(uint64_t sender);
    size_t Size() const;

    // The one table of the process: it outlives sessions and reconnections.
    static CallErrorBounceTable& Process();

private:
    void PruneLocked(uint32_t now);

    std::function<uint32_t()> clock_;
    mutable std::mutex mutex_;
    std::map<uint64_t, uint32_t> lastError_;
};

class CallRequestLegacyIqHandler : public ExtensionIqHandler {
public:
    CallRequestLegacyIqHandler(gloox::ClientBase& client, CallSignalSession& session,
                               CallErrorBounceTable& bounces = CallErrorBounceTable::Process());
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;

private:
    void Refuse(const gloox::IQ& iq, const CallRequestLegacy& request);

    CallSignalSession& session_;
    CallErrorBounceTable& bounces_;
};

class CallResponseIqHandler : public ExtensionIqHandler {
public:
    explicit CallResponseIqHandler(gloox::ClientBase& client);
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;
};

class CallRejectIqHandler : public ExtensionIqHandler {
public:
    explicit CallRejectIqHandler(gloox::ClientBase& client);
    bool handleIq(const gloox::IQ& iq) override;
    void handleIqID(const gloox::IQ& iq, int context) override;
};

}  // namespace XMPP
