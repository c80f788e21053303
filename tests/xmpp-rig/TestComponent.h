#pragma once
// A gloox::Component on a test ProsodyServer's component port, with its receive loop on a
// thread of its own: a test's stand-in for a service domain (a user directory, a hidden
// conference domain). A subclass registers its handlers on component(), then calls Start();
// its destructor calls Stop() first, so the loop never calls into a half-destroyed handler.
#include <gloox/component.h>
#include <gloox/connectionlistener.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "xmpp-rig/ReceiveLoopLock.h"

namespace xmpprig {

class TestComponent : public gloox::ConnectionListener {
public:
    TestComponent(uint16_t port, const std::string& domain, const std::string& secret);
    ~TestComponent() override;
    TestComponent(const TestComponent&) = delete;
    TestComponent& operator=(const TestComponent&) = delete;

    bool WaitConnected();
    // One stanza given as text, sent under the receive loop's lock.
    void SendXml(const std::string& xml);

    void onConnect() override { connected_ = true; }
    void onDisconnect(gloox::ConnectionError) override {}
    bool onTLSConnect(const gloox::CertInfo&) override { return true; }

protected:
    // Connects and starts the receive loop (throws when the component cannot connect).
    void Start();
    void Stop();
    gloox::Component& component() { return component_; }
    // Held by the receive loop while it hands a stanza to the handlers.
    ReceiveLoopLock& lock() { return lock_; }

private:
    gloox::Component component_;
    ReceiveLoopLock lock_;
    std::atomic<bool> stop_{false}, connected_{false};
    std::thread thread_;
};

}  // namespace xmpprig
