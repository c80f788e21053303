#pragma once
// Typed in-process publish-subscribe. Emit calls every active handler synchronously on
// the emitting thread, lowest priority first and in connection order within a priority.
// A subscription lasts as long as some copy of its EventConnection exists (or until
// Disconnect), and a connection may safely outlive its signal.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "Tools/Debug/zumiAssert.h"

class EventConnectionImpl {
public:
    using Operation = std::function<void()>;

    EventConnectionImpl(Operation block, Operation unblock, Operation disconnect,
                        std::function<bool()> isConnected);
    // Removes the subscription unless it was disconnected explicitly.
    ~EventConnectionImpl();
    EventConnectionImpl(const EventConnectionImpl&) = delete;
    EventConnectionImpl& operator=(const EventConnectionImpl&) = delete;

    void Block() const;
    void Unblock() const;
    void Disconnect();
    bool IsConnected() const;

private:
    std::once_flag m_disconnected;
    Operation m_block;
    Operation m_unblock;
    Operation m_disconnect;
    std::function<bool()> m_isConnected;
};

class EventConnection {
public:
    EventConnection() = default;
    explicit EventConnection(std::shared_ptr<EventConnectionImpl> impl) : m_impl(std::move(impl)) {}

    void Disconnect();
    void Block();
    void Unblock();
    // False while blocked, after Disconnect and once the signal is gone.
    bool IsConnected() const;

private:
    std::shared_ptr<EventConnectionImpl> m_impl;
};

template <class... Args>
class EventSignal {
public:
    using Handler = std::function<bool(Args...)>;

    EventSignal() : m_impl(std::make_shared<EventSignalImpl>()) {}
    // A handler may end the signal's owner, and the signal with it: the emission under way
    // calls nobody after that and never destroys the handler it is running.
    ~EventSignal() {
        std::lock_guard<std::recursive_mutex> guard(m_impl->mutex);
        m_impl->gone = true;
        // Outside an emission the tables go with the state; inside one (this thread's, the lock
        // is held) they go when it ends.
        if (m_impl->emitting == 0) return;
        for (auto& [priority, entry] : m_impl->active) entry.removed = true;
        m_impl->hasRemoved = true;
    }
    // The signal is the only strong owner of its state.
    EventSignal(const EventSignal&) = delete;
    EventSignal& operator=(const EventSignal&) = delete;

    // The handler's result is not read.
    EventConnection Connect(Handler handler) {
        if (!handler) {
            // An empty handler would make every later Emit throw before reaching the others.
            ZUMI_ASSERT(false && "EventSignal::Connect with an empty handler");
            return EventConnection();
        }
        std::lock_guard<std::recursive_mutex> guard(m_impl->mutex);
        const int id = ++m_impl->lastId;
        m_impl->active.emplace(kDefaultPriority, Entry{std::move(handler), kDefaultPriority, id});
        return GenerateEventConnection(id);
    }

    // Holds the signal's lock for the whole walk, so emissions never overlap. A handler
    // may connect, emit, block, unblock or disconnect (also its own connection) from
    // inside: entries added or unblocked during the walk are called in the same
    // emission, entries removed before the walk reaches them are skipped.
    void Emit(Args... args) {
        // The walk holds the state to its end: a handler may destroy the signal.
        const std::shared_ptr<EventSignalImpl> keep = m_impl;
        EventSignalImpl& impl = *keep;
        std::lock_guard<std::recursive_mutex> guard(impl.mutex);
        EmitScope scope(impl);
        for (auto it = impl.active.begin(); it != impl.active.end() && !impl.gone; ++it) {
            if (it->second.removed) continue;
            it->second.handler(args...);
        }
    }

private:
    static constexpr int kDefaultPriority = 100;

    struct Entry {
        Handler handler;
        int priority = kDefaultPriority;
        int id = 0;
        // Removed during an emission: erased when the outermost emission ends, so the
        // walk never loses its position.
        bool removed = false;
    };

    struct EventSignalImpl {
        std::recursive_mutex mutex;
        std::multimap<int, Entry> active;
        std::unordered_map<int, Entry> blocked;
        int lastId = 0;
        int emitting = 0;
        bool hasRemoved = false;
        bool gone = false;  // the signal was destroyed

        typename std::multimap<int, Entry>::iterator FindActive(int id) {
            for (auto it = active.begin(); it != active.end(); ++it)
                if (it->second.id == id && !it->second.removed) return it;
            return active.end();
        }

        void EraseActive(typename std::multimap<int, Entry>::iterator it) {
            if (emitting > 0) {
                it->second.removed = true;
                hasRemoved = true;
            } else {
                active.erase(it);
            }
        }

        void Purge() {
            for (auto it = active.begin(); it != active.end();)
                it = it->second.removed ? active.erase(it) : std::next(it);
            hasRemoved = false;
        }
    };

    class EmitScope {
    public:
        explicit EmitScope(EventSignalImpl& impl) : m_impl(impl) { ++m_impl.emitting; }
        ~EmitScope() {
            if (--m_impl.emitting == 0 && m_impl.hasRemoved) m_impl.Purge();
        }
        EmitScope(const EmitScope&) = delete;
        EmitScope& operator=(const EmitScope&) = delete;

    private:
        EventSignalImpl& m_impl;
    };

    EventConnection GenerateEventConnection(int id) {
        std::weak_ptr<EventSignalImpl> weak = m_impl;
        auto block = [weak, id] {
            std::shared_ptr<EventSignalImpl> impl = weak.lock();
            if (!impl) return;
            std::lock_guard<std::recursive_mutex> guard(impl->mutex);
            auto it = impl->FindActive(id);
            if (it == impl->active.end()) return;
            const Entry& entry = it->second;
            impl->blocked.insert_or_assign(id, Entry{entry.handler, entry.priority, entry.id});
            impl->EraseActive(it);
        };
        auto unblock = [weak, id] {
            std::shared_ptr<EventSignalImpl> impl = weak.lock();
            if (!impl) return;
            std::lock_guard<std::recursive_mutex> guard(impl->mutex);
            auto found = impl->blocked.find(id);
            if (found == impl->blocked.end()) return;
            Entry entry = std::move(found->second);
            impl->blocked.erase(found);
            // Equal keys go after the existing ones: back at the end of its priority.
            const int priority = entry.priority;
            impl->active.emplace(priority, std::move(entry));
        };
        auto disconnect = [weak, id] {
            std::shared_ptr<EventSignalImpl> impl = weak.lock();
            if (!impl) return;
            std::lock_guard<std::recursive_mutex> guard(impl->mutex);
            auto it = impl->FindActive(id);
            if (it != impl->active.end()) impl->EraseActive(it);
            // A blocked subscription is gone too: nothing can bring it back after Disconnect.
            impl->blocked.erase(id);
        };
        auto isConnected = [weak, id] {
            std::shared_ptr<EventSignalImpl> impl = weak.lock();
            if (!impl) return false;
            std::lock_guard<std::recursive_mutex> guard(impl->mutex);
            return impl->FindActive(id) != impl->active.end();
        };
        return EventConnection(std::make_shared<EventConnectionImpl>(block, unblock, disconnect, isConnected));
    }

    std::shared_ptr<EventSignalImpl> m_impl;
};
