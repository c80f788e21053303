/*
 * Waits for typed text to settle, then looks it up on a worker. SetQuery records the text and its
 * time, and wakes the worker if polling was off; Run polls those fields, and Search copies the
 * text, asks the model and passes the matches on. The fields are shared under lock_, which is free
 * during the model's lookup so that typing is not held up.
 */
#include "ApplicationLayer/AddressBook/CDirectorySearch.h"

#include <chrono>

#include "ApplicationLayer/AddressBook/CAddressBookModel.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiClock.h"
#include "Tools/dispatch/ZumiWorkerThread.h"

namespace {
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}
}  // namespace

CDirectorySearch::CDirectorySearch(Callback callback) : callback_(std::move(callback)) {
    worker_ = std::make_unique<ZumiWorkerThread>([this] { Run(); }, 1, "CDirectorySearch");
}

CDirectorySearch::~CDirectorySearch() {
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The lock must be free here, because the ending worker still needs it to leave its wait or
    // finish a search.
    worker_.reset();
    std::lock_guard<std::recursive_mutex> g(lock_);
    callback_ = nullptr;
}

void CDirectorySearch::SetQuery(const std::string& text) {
    const std::string query = Trimmed(text);
    std::lock_guard<std::recursive_mutex> g(lock_);
    if (query.empty()) {
        active_ = false;
        pending_ = false;
        query_.clear();
        // Forgetting the last search lets the same text be searched again after the field was
        // cleared.
        lastSearched_.clear();
        return;
    }
    if (query == query_) return;
    zumiLog((ZumiFormat("UpdateSearchQuery %s") % query).str(), 2);
    if (!active_) {
        active_ = true;
        pending_ = false;
        worker_->wake();
    }
    query_ = query;
    changeTime_ = GetTickMs();
    pending_ = true;
}

bool CDirectorySearch::Active() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return active_;
}

void CDirectorySearch::Run() {
    std::unique_lock<std::recursive_mutex> g(lock_);
    while (active_ && !stopping_) {
        // With a change at 1000 ms, a pass at 1250 waits and one at 1350 searches.
        if (pending_ && TickMsSince(changeTime_) > static_cast<uint64_t>(kQuietMs) && !query_.empty() &&
            query_ != lastSearched_) {
            zumiLog((ZumiFormat("ReadyToSend %s") % query_).str(), 2);
            lastSearched_ = query_;
            g.unlock();
            const bool delivered = Search();
            g.lock();
            if (delivered) pending_ = false;
        }
        wake_.wait_for(g, std::chrono::milliseconds(kPollMs), [this] { return stopping_; });
    }
}

bool CDirectorySearch::Search() {
    CDirectorySearchCallbackData data;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        data.query = query_;
    }
    zumiLog((ZumiFormat("Searching for %s") % data.query).str(), 2);
    const auto model = CAddressBookModel::Instance();
    if (!model) return true;
    std::vector<std::string> servers;
    model->GetContacts(data.accountNames, servers, data.firstNames, data.lastNames, data.query);
    std::lock_guard<std::recursive_mutex> g(lock_);
    // The text may have changed during the unlocked lookup: matches for "an" are dropped once the
    // query is "ann".
    if (query_ != data.query) return false;
    // The data lives on this stack frame, so the callback must copy what it keeps.
    if (callback_) callback_(&data);
    return true;
}
