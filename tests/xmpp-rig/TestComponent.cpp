/*
 * Runs a gloox component whose receive loop has a thread of its own and shares the component with
 * senders through lock_. Start connects before that thread exists, and Stop joins it before
 * disconnecting, so neither step overlaps a read.
 */
#include "xmpp-rig/TestComponent.h"

#include <chrono>
#include <stdexcept>

#include "xmpp-rig/XmlText.h"

namespace xmpprig {

TestComponent::TestComponent(uint16_t port, const std::string& domain, const std::string& secret)
    : component_(gloox::XMLNS_COMPONENT_ACCEPT, "127.0.0.1", domain, secret, port) {
    component_.registerConnectionListener(this);
    // A component's stream has no TLS; gloox would otherwise make (and leak) its default TLS
    // object at connect.
    component_.setTls(gloox::TLSDisabled);
}

TestComponent::~TestComponent() { Stop(); }

void TestComponent::Start() {
    if (!component_.connect(false)) throw std::runtime_error("the component " + component_.server() + " cannot connect");
    thread_ = std::thread([this] {
        for (;;) {
            lock_.StepAside(stop_);
            std::lock_guard g(lock_);
            if (stop_ || component_.recv(10000) != gloox::ConnNoError) return;
        }
    });
}

void TestComponent::Stop() {
    stop_ = true;
    // Covers a Start that never ran or that threw, and the second Stop that comes when a
    // subclass's destructor has already called it.
    if (!thread_.joinable()) return;
    thread_.join();
    component_.disconnect();
}

bool TestComponent::WaitConnected() {
    // At most 1000 waits of 10 ms, so about 10 seconds before it gives up.
    for (int i = 0; i < 1000 && !connected_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return connected_;
}

void TestComponent::SendXml(const std::string& xml) {
    auto tag = ParseXml(xml);
    if (!tag) throw std::runtime_error("not one XML element: " + xml);
    std::lock_guard g(lock_);
    component_.send(tag.release());
}

}  // namespace xmpprig
