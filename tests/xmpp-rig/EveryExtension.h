#pragma once
// Every received extension prototype of ours and every IQ handler, registered on one client:
// the stack the fuzz target and the stanza-corpus test feed. An XMPP issue that adds an
// extension or a handler adds it here too, so the fuzz target covers it.
//
//   xmpprig::OfflineHarness harness;
//   xmpprig::EveryExtension stack(harness.client());
//   harness.Feed(anyStanza);
#include <memory>

namespace gloox {
class ClientBase;
}

namespace xmpprig {

class EveryExtension {
public:
    // Must not outlive the client.
    explicit EveryExtension(gloox::ClientBase& client);
    ~EveryExtension();
    EveryExtension(const EveryExtension&) = delete;
    EveryExtension& operator=(const EveryExtension&) = delete;

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

}  // namespace xmpprig
