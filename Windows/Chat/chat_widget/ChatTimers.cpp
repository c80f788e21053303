/*
 * Hands out one-shot timers from one replaceable source, made on first use and guarded by a mutex.
 * The token a caller gets back is what keeps its timer alive, both for real Qt timers and for the
 * hand-moved clock, which holds only weak references to its entries.
 */
#include "Windows/Chat/chat_widget/ChatTimers.h"

#include <QTimer>
#include <algorithm>
#include <mutex>
#include <vector>

namespace {

class QtChatTimers : public ChatTimers {
public:
    std::shared_ptr<void> Start(int ms, std::function<void()> fire) override {
        auto timer = std::make_shared<QTimer>();
        timer->setSingleShot(true);
        // The token owns the timer: dropping it stops the timer before it can fire.
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(fire));
        timer->start(ms);
        return timer;
    }
};

std::mutex gChatTimersLock;
std::shared_ptr<ChatTimers> gChatTimers;

}  // namespace

std::shared_ptr<ChatTimers> ChatTimers::Current() {
    std::lock_guard<std::mutex> g(gChatTimersLock);
    // Also the way back after SetCurrent(nullptr): the next call makes a new Qt source.
    if (!gChatTimers) gChatTimers = std::make_shared<QtChatTimers>();
    return gChatTimers;
}

void ChatTimers::SetCurrent(std::shared_ptr<ChatTimers> timers) {
    std::lock_guard<std::mutex> g(gChatTimersLock);
    gChatTimers = std::move(timers);
}

struct ManualChatTimers::Entry {
    long long due = 0;
    long long order = 0;
    std::function<void()> fire;
};

std::shared_ptr<void> ManualChatTimers::Start(int ms, std::function<void()> fire) {
    auto entry = std::make_shared<Entry>();
    entry->due = m_now + std::max(0, ms);
    entry->order = m_order++;
    entry->fire = std::move(fire);
    // Held weakly: a dropped token expires the entry, and Advance then passes over it.
    m_entries.push_back(entry);
    return entry;
}

void ManualChatTimers::Advance(int ms) {
    const long long end = m_now + ms;
    for (;;) {
        std::shared_ptr<Entry> next;
        size_t nextIndex = 0;
        for (size_t i = 0; i < m_entries.size(); ++i) {
            auto e = m_entries[i].lock();
            if (!e || e->due > end) continue;
            if (!next || e->due < next->due || (e->due == next->due && e->order < next->order)) {
                next = e;
                nextIndex = i;
            }
        }
        if (!next) break;
        // Taken out before it fires, as the callback may call Start and change m_entries.
        m_entries.erase(m_entries.begin() + static_cast<long>(nextIndex));
        // The clock stops at each due time. With Advance(25), a timer due at 10 that starts
        // another of 10 ms sees that one fire too, at 20.
        m_now = std::max(m_now, next->due);
        auto fire = std::move(next->fire);
        next.reset();
        if (fire) fire();
    }
    m_now = end;
    std::erase_if(m_entries, [](const std::weak_ptr<Entry>& e) { return e.expired(); });
}

size_t ManualChatTimers::Waiting() const {
    return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                             [](const std::weak_ptr<Entry>& e) { return !e.expired(); }));
}
