#include "Tools/Events/ZumiCallbackEvent.h"

#include <memory>

ZumiCallbackEventSource::~ZumiCallbackEventSource() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_events.clear();
}

void ZumiCallbackEventSource::RegisterEvent(int event) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_events.try_emplace(event);
}

bool ZumiCallbackEventSource::Subscribe(int event, const void* subscriber, Handler handler) {
    if (!handler) return true;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto found = m_events.find(event);
    if (found == m_events.end()) return true;
    found->second[subscriber] = std::make_shared<Handler>(std::move(handler));
    return false;
}

void ZumiCallbackEventSource::Unsubscribe(const void* subscriber) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    for (auto& [event, table] : m_events) table.erase(subscriber);
}

void ZumiCallbackEventSource::Fire(int event, ZumiCallbackEvent* eventObject) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (m_closed) return;
    auto found = m_events.find(event);
    if (found == m_events.end()) return;
    Table& table = found->second;
    // Handlers may change the table (same thread, lock is recursive): hold no iterator
    // across a call and go on from the next key after the one just served.
    for (auto it = table.begin(); it != table.end() && !m_closed;) {
        const void* key = it->first;
        std::shared_ptr<Handler> handler = it->second;
        (*handler)(eventObject);
        it = table.upper_bound(key);
    }
}

void ZumiCallbackEventSource::Close() {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_closed = true;
}
