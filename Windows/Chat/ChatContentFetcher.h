#pragma once
// Brings the pictures and files of chat messages to the disk and to the bubbles that show
// them: from the private picture cache when it has them, else over HTTPS from the asset
// store, at most three downloads at a time and the rest waiting in arrival order. Several
// monitors may wait for one URL; one transfer serves them all.
//
// The addresses come from peers: only https is fetched (plain http only from an asset store
// the service named so), and a connection goes to the asset store's host or to a public
// address only, checked on each socket, also after redirects. A refused address fails its
// monitors and is logged once with the reason.
//
// Monitors are called on worker threads (after Stop, on the caller's), never with a lock of
// the fetcher held, so a monitor may cancel itself (or another) from inside its callback.
// Pictures arrive as QImage; a monitor that shows one makes its QPixmap on the Qt thread.
//
// At exit the program stops the fetcher before curl and the TLS library go: a download
// thread that started later would meet them torn down.
#include <QImage>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include <curl/curl.h>

namespace zmt {
class URL_GETer;
}
class ChatContentGeter;

enum ChatContentDownloadType : int { kChatContentPicture = 0, kChatContentFile = 1 };

class CChatContentFetcher;

class CChatContentFetchMonitor : public std::enable_shared_from_this<CChatContentFetchMonitor> {
public:
    CChatContentFetchMonitor(const std::shared_ptr<CChatContentFetcher>& fetcher, std::string url);
    virtual ~CChatContentFetchMonitor();
    CChatContentFetchMonitor(const CChatContentFetchMonitor&) = delete;
    CChatContentFetchMonitor& operator=(const CChatContentFetchMonitor&) = delete;

    // Byte counts of the transfer; total is 0 while unknown.
    virtual void OnProgress(int64_t total, int64_t received);
    virtual void OnFetchFailed();
    virtual int GetContentType() const = 0;

    // No result is wanted any more. A waiting request without monitors is dropped; a running
    // download finishes without telling anyone.
    void Cancel();

    const std::string& Url() const { return url_; }
    int64_t ProgressTotal() const { return total_.load(); }
    int64_t ProgressReceived() const { return received_.load(); }

private:
    const std::string url_;
    const std::weak_ptr<CChatContentFetcher> fetcher_;
    std::atomic<int64_t> total_{0};
    std::atomic<int64_t> received_{0};
};

class CChatImageFetchMonitor : public CChatContentFetchMonitor {
public:
    using CChatContentFetchMonitor::CChatContentFetchMonitor;
    int GetContentType() const override { return kChatContentPicture; }
    // The picture, upright.
    virtual void OnImageFetched(const QImage& image);
};

class CChatFileFetchMonitor : public CChatContentFetchMonitor {
public:
    using CChatContentFetchMonitor::CChatContentFetchMonitor;
    int GetContentType() const override { return kChatContentFile; }
    // The file is complete at path (the name it got may differ from the one asked for).
    virtual void OnFileFetched(const std::string& path);
};

class CChatContentFetcher : public std::enable_shared_from_this<CChatContentFetcher> {
public:
    struct Options {
        size_t maxActive = 3;
        size_t maxWaiting = 200;
        // Downloads asked for within this time after the first one of the process start
        // this much later, so the burst of a freshly opened conversation does not compete
        // with signing in.
        std::chrono::milliseconds startDelay{2000};
        int64_t pictureMaxBytes = 25 * 1024 * 1024;
        int64_t fileMaxBytes = 0;     // 0: the file size limit setting
        uint64_t cacheMaxBytes = 0;   // 0: the picture cache's byte cap setting
        std::string downloadsFolder;  // empty: GetDownloadsFolder() at each download
        // Applied to every request before it runs (tests name their CA bundle here).
        std::function<void(zmt::URL_GETer&)> prepareGetter;
        // Tests: sees every address a download is about to connect to with the verdict of the
        // address check, may change the address, and has the last word (false refuses).
        std::function<bool(curl_sockaddr& address, bool allowed)> connectObserver;
    };

    explicit CChatContentFetcher(Options options);
    ~CChatContentFetcher();

    // The process's fetcher, made on first use.
    static std::shared_ptr<CChatContentFetcher> Instance();

    // Called on the Qt thread. targetPath may be empty: pictures then go to the cache, files
    // to a free name (from fileName) in the downloads folder.
    void Fetch(const std::string& url, const std::string& fileName, ChatContentDownloadType type,
               const std::shared_ptr<CChatContentFetchMonitor>& monitor, const std::string& targetPath);
    void RemoveMonitor(const std::shared_ptr<CChatContentFetchMonitor>& monitor);

    // For good: waiting downloads and those not yet begun fail at once, running ones are
    // aborted and waited for (at most `wait`), and later requests fail in Fetch itself.
    void Stop(std::chrono::milliseconds wait = std::chrono::seconds(3));
    // Stops the process's fetcher, when one was made.
    static void StopInstance();

    size_t ActiveCount() const;
    size_t WaitingCount() const;

private:
    struct Transfer;
    using MonitorSet = std::set<std::shared_ptr<CChatContentFetchMonitor>>;

    void p_StartFetchFromLocalCacheTask(const std::string& url, const std::string& fileName,
                                        ChatContentDownloadType type, std::weak_ptr<CChatContentFetchMonitor> monitor,
                                        const std::string& targetPath);
    // `askedAt`: when the download was asked for, which decides its start delay.
    void p_LocalCacheStep(const std::string& url, const std::string& fileName, ChatContentDownloadType type,
                          const std::shared_ptr<CChatContentFetchMonitor>& monitor, const std::string& targetPath,
                          std::chrono::steady_clock::time_point askedAt);
    void p_StartDownloadTask(const std::shared_ptr<Transfer>& transfer);
    void p_RunDownload(const std::shared_ptr<Transfer>& transfer);
    bool p_DownloadPicture(const std::shared_ptr<Transfer>& transfer, QImage* image);
    bool p_DownloadFile(const std::shared_ptr<Transfer>& transfer, std::string* path);
    void p_PrepareGetter(ChatContentGeter& getter, const std::shared_ptr<Transfer>& transfer);
    // The refusal of a download, in the log once per address (a picture in the history is
    // asked for at every start and every time its bubble is made again).
    void p_LogRefusal(const std::string& url, const std::string& why);
    // Moves waiting requests into free slots; called without the lock.
    void p_StartNextDownload();
    MonitorSet p_Monitors(const std::shared_ptr<Transfer>& transfer);
    static int p_Progress(void* context, int64_t downloadTotal, int64_t downloadNow);

    const Options options_;
    mutable std::mutex lock_;  // guards the tables and every transfer's monitor set
    std::condition_variable tasksDone_;  // a download task ended
    size_t runningTasks_ = 0;            // download tasks begun and not yet returned
    std::atomic<bool> stopped_{false};
    std::map<std::string, std::shared_ptr<Transfer>> active_;
    std::deque<std::shared_ptr<Transfer>> queue_;
    std::map<std::string, std::shared_ptr<Transfer>> waiting_;
    std::set<std::string> refusalsLogged_;  // guarded by the lock
    bool firstStartTaken_ = false;
    std::chrono::steady_clock::time_point firstStart_{};
};
