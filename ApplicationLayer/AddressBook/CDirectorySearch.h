#pragma once
// The automatic-acceptance settings page's search of the contact list as the user types: a
// search starts once the text has been still for 300 ms, runs the model's contact filter on
// the worker thread "CDirectorySearch" and hands the matches to the page's callback there.
// A result for a text the user has changed meanwhile is not delivered; the new text is
// searched at the next pass.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ZumiWorkerThread;

struct CDirectorySearchCallbackData {
    std::string query;
    std::vector<std::string> accountNames, firstNames, lastNames;
};

class CDirectorySearch {
public:
    // Called on the worker thread while the search lock is held.
    using Callback = std::function<void(const CDirectorySearchCallbackData* data)>;

    static constexpr int kQuietMs = 300;
    static constexpr int kPollMs = 100;

    explicit CDirectorySearch(Callback callback);
    // Ends the worker (a search under way finishes first) and drops the callback.
    ~CDirectorySearch();
    CDirectorySearch(const CDirectorySearch&) = delete;
    CDirectorySearch& operator=(const CDirectorySearch&) = delete;

    // The page's text changed. An empty text (after trimming) stops the polling; the page
    // hides its results then.
    void SetQuery(const std::string& text);
    // The worker polls for a text to search.
    bool Active();

private:
    void Run();
    // One search of the current text; true when delivered (or nothing to deliver to).
    bool Search();

    std::recursive_mutex lock_;
    std::condition_variable_any wake_;
    bool pending_ = false;
    uint64_t changeTime_ = 0;
    bool active_ = false;
    bool stopping_ = false;
    std::string query_, lastSearched_;
    Callback callback_;
    std::unique_ptr<ZumiWorkerThread> worker_;
};
