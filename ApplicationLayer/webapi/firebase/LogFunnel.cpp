/*
 * Collects log text, cuts it into lines and posts them as JSON messages. OnLogText runs under the
 * log lock and gathers texts in LfState; when enough has piled up and the server time is known,
 * LfBuild moves them into a second queue under lfOutLock. SendQueued empties that queue from the
 * front and ends when it is empty; the next message starts it again. Where both locks are held,
 * the log lock is taken first, so nothing may write to the log while holding lfOutLock.
 */
#include "ApplicationLayer/webapi/firebase/LogFunnel.h"

#include <json/json.h>
#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/zumiConstants.h"
#include "ApplicationLayer/Network/ZumiReachability.h"
#include "ApplicationLayer/ZodeZU.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/dispatch/dispatch.h"

namespace {

// Guarded by the log lock (every writer of the log holds it while the hook runs).
struct LfState {
    // user, resource and the line count belong to one run and are set by Start; the pending texts
    // outlive a Stop.
    bool enabled = false;
    std::string user, resource;
    uint32_t lineCount = 0;
    std::deque<std::string> pending;
    uint64_t pendingBytes = 0;
    uint64_t lastBatch = 0;
};
LfState& Lf() {
    // Allocated once and not destroyed, so a thread that still logs while the process shuts down
    // finds it intact.
    static auto* s = new LfState;
    return *s;
}

std::mutex lfOutLock;  // the outgoing messages
std::deque<std::string>& LfOut() {
    static auto* q = new std::deque<std::string>;
    return *q;
}

std::mutex lfHooksLock;
LogFunnel::TestHooks lfHooks;
std::function<std::string()> lfResourceSource;

std::mutex lfWakeLock;
std::condition_variable lfWake;  // reachability changes end the sender's waits
uint64_t lfReachableChanges = 0;  // guarded by lfWakeLock: times the Internet came back
EventConnection lfReachableConnection;

void LfWatchReachability() {
    static std::once_flag once;
    std::call_once(once, [] {
        lfReachableConnection = InternetReachableSignal().Connect([](bool reachable) {
            if (!reachable) return true;
            {
                std::lock_guard<std::mutex> g(lfWakeLock);
                // Counted under the lock the waiter holds while it checks, so a change cannot fall
                // between its check and its sleep.
                ++lfReachableChanges;
            }
            lfWake.notify_all();
            return true;
        });
    });
}

LogFunnel::TestHooks LfHooks() {
    // Returns a copy, so a hook runs after lfHooksLock is released and may itself call into this
    // class.
    std::lock_guard<std::mutex> g(lfHooksLock);
    return lfHooks;
}

uint64_t LfNow() {
    const auto h = LfHooks();
    return h.clock ? h.clock() : GetTickMs();
}

std::optional<uint64_t> LfSynchedTime() {
    const auto h = LfHooks();
    if (h.synchedTime) return h.synchedTime();
    const auto cq = CallQuality::Instance();
    if (!cq || !cq->TimeSynched()) return std::nullopt;
    return cq->GetServerTime();
}

bool LfReachable() {
    const auto h = LfHooks();
    return h.reachable ? h.reachable() : IsConnectedToInternet();
}

// Waits `ms`, ending early when the Internet comes back after a change.
void LfWaitMs(uint32_t ms) {
    const auto h = LfHooks();
    if (h.wait) {
        h.wait(ms);
        return;
    }
    std::unique_lock<std::mutex> g(lfWakeLock);
    // Comparing with the count at entry ignores earlier changes and spurious wake-ups: entering at
    // 4, the wait ends when the count becomes 5 or the time is up.
    const uint64_t seen = lfReachableChanges;
    lfWake.wait_for(g, std::chrono::milliseconds(ms), [seen] { return lfReachableChanges != seen; });
}

// Builds one message from the pending texts (under the log lock).
void LfBuild(LfState& s, uint64_t synched) {
    Json::Value lines(Json::arrayValue);
    std::string work;
    while (!s.pending.empty() && lines.size() <= LogFunnel::kMaxLinesPerMessage) {
        work += s.pending.front();
        s.pendingBytes -= s.pending.front().size();
        s.pending.pop_front();
        size_t from = 0;
        // A line may be spread over several texts: "ab" followed by "c\r\n" gives the single line
        // "abc\r\n". The unfinished rest stays in `work` for the next text, and what is left at
        // the end becomes a last entry of its own.
        for (size_t end = work.find("\r\n"); end != std::string::npos; end = work.find("\r\n", from)) {
            lines.append(work.substr(from, end + 2 - from));
            from = end + 2;
        }
        work.erase(0, from);
    }
    if (!work.empty()) lines.append(work);
    Json::Value m;
    m["u"] = s.user;
    m["r"] = s.resource;
    m["l"] = lines;
    // The number of lines in earlier messages of this run, not in this one: after a first message
    // of 3 lines with "c" 0, the second carries "c" 3.
    m["c"] = static_cast<Json::UInt>(s.lineCount);
    m["SynchedTime"] = static_cast<Json::UInt64>(synched);
    const std::string text = m.toStyledString();
    bool first = false;
    {
        std::lock_guard<std::mutex> g(lfOutLock);
        auto& out = LfOut();
        out.push_back(text);
        while (out.size() > LogFunnel::kMaxQueued) out.pop_front();
        // A length of one means the queue was empty and no sender is at work, so one is started.
        // With more in the queue the running sender gets to this message by itself.
        first = out.size() == 1;
    }
    if (first) {
        if (LfHooks().postSender)
            zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "LogFunnel::SendQueued").submit([] { LogFunnel::SendQueued(); });
    }
    s.lastBatch = LfNow();
    s.lineCount += lines.size();
}

uint32_t LfRandom() {
    uint32_t r = 0;
    RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r);
    return r;
}

}  // namespace

void LogFunnel::SetResourceSource(std::function<std::string()> source) {
    std::lock_guard<std::mutex> g(lfHooksLock);
    lfResourceSource = std::move(source);
}

void LogFunnel::Start(const std::string& user) {
    zumiLogLock();
    // Checked here and again below, because the lock is released in between: the log line and the
    // resource callback must not run under it, and another Start may finish meanwhile.
    if (Lf().enabled) {
        zumiLogUnlock();
        return;
    }
    zumiLogUnlock();
    zumiLog("Log Funnel Initiated.", 2);
    LfWatchReachability();
    std::function<std::string()> resource;
    {
        std::lock_guard<std::mutex> g(lfHooksLock);
        resource = lfResourceSource;
    }
    const std::string res = resource ? resource() : std::string();
    zumiLogLock();
    LfState& s = Lf();
    if (!s.enabled) {
        s.enabled = true;
        s.lineCount = 0;
        s.user = user;
        s.resource = res;
        std::string ring = zumiLogCopyRing();
        // Takes the text before the first NUL, at most 512 KiB, which is also the bound on pending
        // bytes. Without a NUL, find gives npos and the limit decides.
        ring = ring.substr(0, std::min(ring.find('\0'), size_t{524288}));
        // The ring is copied and the hook set under one hold of the log lock, so no text is lost
        // or sent twice between the two. The ring then goes in as the first text.
        zumiLogSetHook(&LogFunnel::OnLogText);
        if (!ring.empty()) OnLogText(ring);
    }
    zumiLogUnlock();
}

void LogFunnel::Stop() {
    zumiLogLock();
    LfState& s = Lf();
    if (s.enabled) {
        // Pending texts and queued messages are kept: the sender goes on emptying its queue after
        // a stop.
        s.enabled = false;
        s.lineCount = 0;
        zumiLogSetHook(nullptr);
    }
    zumiLogUnlock();
}

bool LogFunnel::Enabled() {
    zumiLogLock();
    const bool on = Lf().enabled;
    zumiLogUnlock();
    return on;
}

size_t LogFunnel::PendingBytes() {
    zumiLogLock();
    const size_t n = Lf().pendingBytes;
    zumiLogUnlock();
    return n;
}

size_t LogFunnel::QueuedMessages() {
    std::lock_guard<std::mutex> g(lfOutLock);
    return LfOut().size();
}

void LogFunnel::OnLogText(const std::string& text) {
    LfState& s = Lf();
    s.pending.push_back(text);
    s.pendingBytes += text.size();
    // While no message can be built (no synchronised clock yet) the texts would pile up
    // without end: past the bound the oldest go.
    while (s.pendingBytes > kMaxPendingBytes && s.pending.size() > 1) {
        s.pendingBytes -= s.pending.front().size();
        s.pending.pop_front();
    }
    // The tests below run just when a text arrives. A batch needs a text that ends a line, more
    // than 5000 ms since the last batch (the first one need not wait) and more than 1000 pending
    // bytes, so 1000 bytes stay and 1001 go.
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return;
    if (LfNow() - s.lastBatch <= 5000 && s.lastBatch != 0) return;
    if (s.pendingBytes <= 1000) return;
    const auto synched = LfSynchedTime();
    if (!synched) return;
    LfBuild(s, *synched);
}

void LogFunnel::SendQueued() {
    uint32_t backoff = 1000;
    for (;;) {
        std::string front;
        {
            std::lock_guard<std::mutex> g(lfOutLock);
            if (LfOut().empty()) return;
            front = LfOut().front();
        }
        bool sent = false;
        try {
            const auto h = LfHooks();
            // Posted from a copy with no lock held, so a slow request does not block threads that
            // write to the log.
            sent = h.post ? h.post(front) : VavaPostMessage(front, zumi::constants::kQueueLogFunnel);
        } catch (const std::exception& e) {
            zumiLog(std::string("[LogFunnel] exception ") + e.what(), 0);
            // A message whose post throws counts as sent and is dropped, so it cannot hold up
            // those behind it.
            sent = true;
        } catch (...) {
            zumiLog("[LogFunnel] exception Unknown exception", 0);
            sent = true;
        }
        if (sent) {
            backoff = 1000;
            std::lock_guard<std::mutex> g(lfOutLock);
            // The front may have been dropped meanwhile (more than 100 queued): only ours goes.
            if (!LfOut().empty() && LfOut().front() == front) LfOut().pop_front();
            if (LfOut().empty()) return;
            continue;
        }
        if (!LfReachable()) {
            zumiLog("[LogFunnel] Waiting for internet to be reachable", 2);
            while (!LfReachable()) LfWaitMs(1000);
            // Time spent offline leaves the back-off as it was.
            continue;
        }
        // A random wait between half the back-off and just under all of it: 500 to 999 ms at
        // first, then 750 to 1499 ms. The back-off grows by half each time up to 900000 ms, or 15
        // minutes.
        const uint32_t w = static_cast<uint32_t>((0.5 + 0.5 * (LfRandom() % 1000) / 1000.0) * backoff);
        zumiLog((ZumiFormat("[LogFunnel] Waiting %1% before resume send") % w).str(), 2);
        LfWaitMs(w);
        backoff = std::min<uint32_t>(static_cast<uint32_t>(backoff * 1.5), 900000);
    }
}

void LogFunnel::SetTestHooks(TestHooks hooks) {
    std::lock_guard<std::mutex> g(lfHooksLock);
    lfHooks = std::move(hooks);
}

void LogFunnel::ResetForTesting() {
    // Stopping first takes the hook out, so no new text lands in the state that is then cleared.
    Stop();
    zumiLogLock();
    Lf() = LfState();
    zumiLogUnlock();
    std::lock_guard<std::mutex> g(lfOutLock);
    LfOut().clear();
}
