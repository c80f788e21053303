#include "Tools/Events/EventSignal.h"

EventConnectionImpl::EventConnectionImpl(Operation block, Operation unblock, Operation disconnect,
                                         std::function<bool()> isConnected)
    : m_block(std::move(block)),
      m_unblock(std::move(unblock)),
      m_disconnect(std::move(disconnect)),
      m_isConnected(std::move(isConnected)) {}

EventConnectionImpl::~EventConnectionImpl() { Disconnect(); }

void EventConnectionImpl::Block() const { m_block(); }
void EventConnectionImpl::Unblock() const { m_unblock(); }
bool EventConnectionImpl::IsConnected() const { return m_isConnected(); }

// Copies of one connection may disconnect from several threads; the removal runs once.
void EventConnectionImpl::Disconnect() {
    std::call_once(m_disconnected, [this] { m_disconnect(); });
}

void EventConnection::Disconnect() {
    if (m_impl) m_impl->Disconnect();
}
void EventConnection::Block() {
    if (m_impl) m_impl->Block();
}
void EventConnection::Unblock() {
    if (m_impl) m_impl->Unblock();
}
bool EventConnection::IsConnected() const { return m_impl && m_impl->IsConnected(); }
