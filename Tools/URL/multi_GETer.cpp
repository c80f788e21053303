#include "Tools/URL/multi_GETer.h"

#include <sys/select.h>

#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/URL_GETer.h"
#include "Tools/dispatch/dispatch.h"

namespace zmt {

// Shared by the fetcher and every worker closure posted for it, so a worker that starts after
// the fetcher has gone finds it stopping rather than freed; the last holder closes the handle.
struct multi_GETer::State {
    std::mutex lock;  // the multi handle, the table and workerRunning
    CURLM* multi = nullptr;
    bool workerRunning = false;
    std::map<CURL*, std::shared_ptr<URL_GETer>> table;
    std::mutex workerLock;  // held by a worker for its whole run
    std::atomic<std::thread::id> workerThread{};  // the thread of the running worker
    std::atomic<bool> stopping{false};

    ~State() {
        if (multi) curl_multi_cleanup(multi);
    }
};

namespace {

void MultiWork(const std::shared_ptr<multi_GETer::State>& s) {
    std::lock_guard<std::mutex> running_guard(s->workerLock);
    struct OnThisThread {
        explicit OnThisThread(multi_GETer::State& state) : s(state) { s.workerThread = std::this_thread::get_id(); }
        ~OnThisThread() { s.workerThread = std::thread::id(); }
        multi_GETer::State& s;
    } on_this_thread(*s);
    int running = 1;
    while (running > 0) {
        std::vector<std::pair<std::shared_ptr<URL_GETer>, CURLcode>> finished;
        fd_set reads, writes, errors;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        FD_ZERO(&errors);
        int highest = -1;
        long waitMs = 100;
        {
            std::lock_guard<std::mutex> g(s->lock);
            if (s->stopping) {
                s->workerRunning = false;
                return;
            }
            curl_multi_perform(s->multi, &running);
            if (running == 0) s->workerRunning = false;
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(s->multi, &left)) {
                if (message->msg != CURLMSG_DONE) continue;
                const auto found = s->table.find(message->easy_handle);
                if (found == s->table.end()) continue;
                finished.emplace_back(found->second, message->data.result);
                curl_multi_remove_handle(s->multi, message->easy_handle);
                s->table.erase(found);
            }
        }
        // Outside the lock: a completion may attach its next transfer.
        for (auto& [getter, result] : finished) {
            if (s->stopping) break;
            getter->OnTransferDone(result);
        }
        finished.clear();
        if (running <= 0) break;
        {
            std::lock_guard<std::mutex> g(s->lock);
            if (s->stopping) {
                s->workerRunning = false;
                return;
            }
            long timeout = -1;
            curl_multi_timeout(s->multi, &timeout);
            curl_multi_fdset(s->multi, &reads, &writes, &errors, &highest);
            waitMs = multi_GETer::WaitMilliseconds(timeout);
        }
        timeval wait{waitMs / 1000, static_cast<suseconds_t>((waitMs % 1000) * 1000)};
        select(highest + 1, &reads, &writes, &errors, &wait);
    }
}

void PostMultiWorker(std::shared_ptr<multi_GETer::State> s) {
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "multi_GETer::attach").submit([s = std::move(s)] { MultiWork(s); });
}

}  // namespace

multi_GETer::multi_GETer() : state_(std::make_shared<State>()) {
    state_->multi = curl_multi_init();
    if (!state_->multi) throw std::runtime_error("curl_multi_init failure");
    curl_multi_setopt(state_->multi, CURLMOPT_PIPELINING, 1L);
}

multi_GETer::~multi_GETer() {
    try {
        try {
            std::lock_guard<std::mutex> g(state_->lock);
            state_->stopping = true;
            for (const auto& entry : state_->table) {
                const CURLMcode result = curl_multi_remove_handle(state_->multi, entry.first);
                if (result != CURLM_OK)
                    zumiLog((ZumiFormat("multi_GETer, error removing CURL handle: %1%") % MultiErrorText(result)).str(), 0);
            }
            state_->table.clear();  // no completion for these
        } catch (const std::exception& e) {
            zumiLog((ZumiFormat("multi_GETer, exception caught on destructor: %1%") % e.what()).str(), 0);
        } catch (...) {
            zumiLog("multi_GETer, unknown exception caught on destructor", 0);
        }
        try {
            // A running worker ends its pass and sees the stop. Released from inside one of
            // its own completions, the fetcher cannot wait for that worker: it sees the stop
            // once the completion returns, and the state it shares outlives the fetcher.
            if (state_->workerThread.load() != std::this_thread::get_id()) {
                std::lock_guard<std::mutex> w(state_->workerLock);
                std::lock_guard<std::mutex> g(state_->lock);
            }
        } catch (const std::exception& e) {
            zumiLog((ZumiFormat("multi_GETer, exception in worker synchronization: %1%") % e.what()).str(), 0);
        } catch (...) {
            zumiLog("multi_GETer, unknown exception in worker synchronization", 0);
        }
        // The multi handle closes with the last holder: here, or in a worker still queued.
        state_.reset();
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("multi_GETer, unexpected exception in destructor: %1%") % e.what()).str(), 0);
    } catch (...) {
        zumiLog("multi_GETer, unknown fatal error in destructor.", 0);
    }
}

bool multi_GETer::attach(const std::shared_ptr<URL_GETer>& getter) {
    if (!getter) return false;
    std::lock_guard<std::mutex> g(state_->lock);
    if (state_->stopping) return false;
    try {
        getter->Reset();
        if (!getter->ConfigureProxy()) return false;
        getter->OnBeforeTransfer();
        if (!getter->ok) return false;
        if (!getter->headers) {
            getter->SetDefaultHeaders();
            if (!getter->ok) return false;
        }
    } catch (const std::exception& e) {
        zumiLog((ZumiFormat("multi_GETer::attach %1%: %2%") % getter->Describe() % e.what()).str(), 0);
        return false;
    }
    // A handle attached again replaces its earlier transfer.
    const auto earlier = state_->table.find(getter->handle);
    if (earlier != state_->table.end()) {
        curl_multi_remove_handle(state_->multi, getter->handle);
        state_->table.erase(earlier);
    }
    const CURLMcode added = curl_multi_add_handle(state_->multi, getter->handle);
    if (added != CURLM_OK) {
        zumiLog((ZumiFormat("multi_GETer::attach %1%: %2%") % getter->Describe() % MultiErrorText(added)).str(), 0);
        return false;
    }
    state_->table[getter->handle] = getter;
    if (!state_->workerRunning) {
        state_->workerRunning = true;
        PostMultiWorker(state_);
    }
    return true;
}

size_t multi_GETer::Running() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->table.size();
}

long multi_GETer::WaitMilliseconds(long curlTimeoutMs) {
    if (curlTimeoutMs < 0) return 100;
    if (curlTimeoutMs < 2000) return curlTimeoutMs;
    return 1100;
}

std::string multi_GETer::MultiErrorText(int code) {
    switch (code) {
        case -1: return "Please call curl_multi_perform() soon";
        case 0: return "No error";
        case 1: return "Invalid multi handle";
        case 2: return "Invalid easy handle";
        case 3: return "Out of memory";
        case 4: return "Internal error";
        case 5: return "Invalid socket argument";
        case 6: return "Unknown option";
        case 7: return "The easy handle is already added to a multi handle";
        case 8: return "API function called from within callback";
        default: return "Unknown error";
    }
}

}  // namespace zmt
