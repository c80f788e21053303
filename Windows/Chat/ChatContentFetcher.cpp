#include "Windows/Chat/ChatContentFetcher.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <cerrno>
#include <utility>
#include <vector>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Clock.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/URL/PeerAddress.h"
#include "Tools/URL/URL_GETer.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/Chat/ChatAssetStore.h"
#include "Windows/Chat/ChatContentPaths.h"
#include "Windows/Chat/ChatTransferSupport.h"
#include "Windows/Chat/OrientedImage.h"

// A download's request: each of its transfers (the first and each redirect's) is checked
// against the rules for a peer's address before it starts, and its sockets by the guard.
// Only the asset store the service named may be on any address (the tests' own is on
// loopback); a peer's host must be public and is reached directly, never through a proxy,
// so that the address checked is the one connected to.
class ChatContentGeter : public BoundedContentGeter {
public:
    explicit ChatContentGeter(int64_t maxBytes) : BoundedContentGeter(maxBytes) {
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
        guard_.Install(handle);
    }
    void SetObserver(std::function<bool(curl_sockaddr&, bool)> observer) { guard_.observer = std::move(observer); }
    // Why the request was refused; empty when it was not.
    std::string Refusal() const { return refusal_.empty() ? guard_.Refusal() : refusal_; }

protected:
    bool AcceptHop(const std::string& url) override {
        const std::string why = ChatAssetStore::FetchRefusal(url);
        if (!why.empty()) {
            if (refusal_.empty()) refusal_ = why;
            return false;
        }
        guard_.trusted = ChatAssetStore::IsStoreOrigin(url);
        if (!guard_.trusted) {
            // Nor does a peer's 407 ask the user for proxy credentials.
            curl_easy_setopt(handle, CURLOPT_PROXY, "");
            proxy_in_use.clear();
        }
        return true;
    }

private:
    zmt::PeerSocketGuard guard_;
    std::string refusal_;
};

namespace {

// A peer's address in a log line: no query, no control characters, bounded.
std::string FetcherLogAddress(const std::string& url) {
    const std::string stripped = zmt::URL_GETer::StripQuery(url);
    std::string out;
    for (unsigned char c : stripped.substr(0, 300)) {
        if (c < 0x20 || c == 0x7F) {
            static constexpr char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (stripped.size() > 300) out += "...";
    return out;
}

}  // namespace

struct CChatContentFetcher::Transfer {
    std::string url;
    std::string fileName;
    std::string targetPath;
    ChatContentDownloadType type = kChatContentPicture;
    MonitorSet monitors;  // guarded by the fetcher's lock
    bool begun = false;   // its task runs (guarded by the fetcher's lock)
    std::chrono::steady_clock::time_point askedAt{};
    std::string account;  // signed in when it was asked for
    CChatContentFetcher* fetcher = nullptr;
};

// ---- Monitors ----

CChatContentFetchMonitor::CChatContentFetchMonitor(const std::shared_ptr<CChatContentFetcher>& fetcher, std::string url)
    : url_(std::move(url)), fetcher_(fetcher) {}

CChatContentFetchMonitor::~CChatContentFetchMonitor() = default;

void CChatContentFetchMonitor::OnProgress(int64_t total, int64_t received) {
    total_ = total;
    received_ = received;
}

void CChatContentFetchMonitor::OnFetchFailed() {}

void CChatContentFetchMonitor::Cancel() {
    if (auto fetcher = fetcher_.lock()) fetcher->RemoveMonitor(shared_from_this());
}

void CChatImageFetchMonitor::OnImageFetched(const QImage&) {}
void CChatFileFetchMonitor::OnFileFetched(const std::string&) {}

// ---- Fetcher ----

CChatContentFetcher::CChatContentFetcher(Options options) : options_(std::move(options)) {
    ChatAssetStore::EnsureRegistered();
}

CChatContentFetcher::~CChatContentFetcher() = default;

namespace {
std::atomic<bool> gContentFetcherMade{false};
}

std::shared_ptr<CChatContentFetcher> CChatContentFetcher::Instance() {
    static const std::shared_ptr<CChatContentFetcher> fetcher = [] {
        auto made = std::make_shared<CChatContentFetcher>(Options());
        gContentFetcherMade = true;
        return made;
    }();
    return fetcher;
}

void CChatContentFetcher::StopInstance() {
    if (gContentFetcherMade) Instance()->Stop();
}

void CChatContentFetcher::Stop(std::chrono::milliseconds wait) {
    std::vector<std::shared_ptr<Transfer>> ended;
    {
        std::lock_guard<std::mutex> g(lock_);
        stopped_ = true;
        ended.assign(queue_.begin(), queue_.end());
        queue_.clear();
        waiting_.clear();
        // A download whose task has not begun (a delayed start) never will: its task sees the stop.
        for (auto it = active_.begin(); it != active_.end();) {
            if (it->second->begun) {
                ++it;
                continue;
            }
            ended.push_back(it->second);
            it = active_.erase(it);
        }
    }
    zumiLog((ZumiFormat("CChatContentFetcher: stopped; %1% downloads cancelled") % ended.size()).str(), 2);
    for (const auto& transfer : ended) {
        MonitorSet monitors;
        {
            std::lock_guard<std::mutex> g(lock_);
            monitors.swap(transfer->monitors);
        }
        for (const auto& m : monitors) m->OnFetchFailed();
        ReleaseOnQtThread(std::move(monitors));
    }
    // Running ones abort at their next progress report, and have told their monitors when
    // their task returns.
    std::unique_lock<std::mutex> l(lock_);
    if (!tasksDone_.wait_for(l, wait, [&] { return runningTasks_ == 0; }))
        zumiLog((ZumiFormat("CChatContentFetcher: %1% downloads still running after the stop") % runningTasks_).str(),
                0);
}

size_t CChatContentFetcher::ActiveCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return active_.size();
}

size_t CChatContentFetcher::WaitingCount() const {
    std::lock_guard<std::mutex> g(lock_);
    return queue_.size();
}

void CChatContentFetcher::Fetch(const std::string& url, const std::string& fileName, ChatContentDownloadType type,
                                const std::shared_ptr<CChatContentFetchMonitor>& monitor,
                                const std::string& targetPath) {
    if (!monitor || url.empty()) return;
    bool refused = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        auto it = active_.find(url);
        if (stopped_) {
            refused = true;
        } else if (it != active_.end()) {
            it->second->monitors.insert(monitor);
            return;
        }
    }
    if (refused) {
        zumiLog("CChatContentFetcher: stopped; request refused", 1);
        monitor->OnFetchFailed();
        return;
    }
    // An address that may never be fetched is not even looked for in the cache.
    if (const std::string why = ChatAssetStore::FetchRefusal(url); !why.empty()) {
        p_LogRefusal(url, why);
        monitor->OnFetchFailed();
        return;
    }
    std::string target = targetPath;
    if (target.empty() && type == kChatContentPicture) target = FindChatContentCacheFile(url);
    p_StartFetchFromLocalCacheTask(url, fileName, type, monitor, target);
}

void CChatContentFetcher::p_StartFetchFromLocalCacheTask(const std::string& url, const std::string& fileName,
                                                         ChatContentDownloadType type,
                                                         std::weak_ptr<CChatContentFetchMonitor> monitor,
                                                         const std::string& targetPath) {
    auto self = shared_from_this();
    const auto askedAt = zplat::SteadyNow();
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "CChatContentFetcher::p_StartFetchFromLocalCacheTask")
        .submit([self, url, fileName, type, monitor = std::move(monitor), targetPath, askedAt] {
            // A monitor its bubble released before this ran is never called.
            std::shared_ptr<CChatContentFetchMonitor> strong = monitor.lock();
            if (!strong) return;
            self->p_LocalCacheStep(url, fileName, type, strong, targetPath, askedAt);
            ReleaseOnQtThread(std::move(strong));
        });
}

void CChatContentFetcher::p_LocalCacheStep(const std::string& url, const std::string& fileName,
                                           ChatContentDownloadType type,
                                           const std::shared_ptr<CChatContentFetchMonitor>& monitor,
                                           const std::string& targetPath, std::chrono::steady_clock::time_point askedAt) {
    if (!targetPath.empty()) {
        if (monitor->GetContentType() == kChatContentPicture) {
            const QImage image = LoadOrientedImage(targetPath);
            if (!image.isNull()) {
                if (auto* m = dynamic_cast<CChatImageFetchMonitor*>(monitor.get())) m->OnImageFetched(image);
                return;
            }
        } else if (monitor->GetContentType() == kChatContentFile) {
            const int fd = ::open(targetPath.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat st{};
            const bool present = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
            if (fd >= 0) ::close(fd);
            if (present) {
                if (auto* m = dynamic_cast<CChatFileFetchMonitor*>(monitor.get())) m->OnFileFetched(targetPath);
                return;
            }
        }
    }
    std::shared_ptr<Transfer> start;
    bool refused = false;
    bool stopped = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (stopped_) {
            stopped = true;
        } else if (auto it = active_.find(url); it != active_.end()) {
            it->second->monitors.insert(monitor);
        } else if (auto w = waiting_.find(url); w != waiting_.end()) {
            w->second->monitors.insert(monitor);
        } else {
            auto transfer = std::make_shared<Transfer>();
            transfer->url = url;
            transfer->fileName = fileName;
            // A picture found nowhere is downloaded into the cache, not onto the cache's probe path.
            transfer->targetPath = type == kChatContentPicture ? std::string() : targetPath;
            transfer->type = type;
            transfer->monitors.insert(monitor);
            transfer->fetcher = this;
            transfer->askedAt = askedAt;
            transfer->account = ZumiRuntimeSettings::Instance().signedInAccount.get();
            if (active_.size() < options_.maxActive) {
                active_[url] = transfer;
                start = transfer;
            } else if (queue_.size() < options_.maxWaiting) {
                waiting_[url] = transfer;
                queue_.push_back(transfer);
            } else {
                refused = true;
            }
        }
    }
    if (start) p_StartDownloadTask(start);
    if (refused || stopped) {
        zumiLog(stopped ? "CChatContentFetcher: stopped; request refused"
                        : "CChatContentFetcher: the download queue is full; request refused",
                1);
        monitor->OnFetchFailed();
    }
}

void CChatContentFetcher::RemoveMonitor(const std::shared_ptr<CChatContentFetchMonitor>& monitor) {
    if (!monitor) return;
    std::shared_ptr<Transfer> dropped;
    {
        std::lock_guard<std::mutex> g(lock_);
        if (auto it = active_.find(monitor->Url()); it != active_.end()) it->second->monitors.erase(monitor);
        if (auto w = waiting_.find(monitor->Url()); w != waiting_.end()) {
            w->second->monitors.erase(monitor);
            if (w->second->monitors.empty()) {
                dropped = w->second;
                waiting_.erase(w);
                for (auto q = queue_.begin(); q != queue_.end(); ++q) {
                    if (*q == dropped) {
                        queue_.erase(q);
                        break;
                    }
                }
            }
        }
    }
}

void CChatContentFetcher::p_StartDownloadTask(const std::shared_ptr<Transfer>& transfer) {
    bool delayed = false;
    std::chrono::steady_clock::time_point due;
    {
        std::lock_guard<std::mutex> g(lock_);
        // A stop that came between this download's admission and here has answered its
        // monitors already: no task, which would only hold the fetcher until it came due.
        if (stopped_) return;
        // The window, and a delayed start's due time, count from when the download was asked
        // for, not from when this task came to schedule it: a task that ran late would
        // otherwise push the start later still.
        const auto asked = transfer->askedAt;
        if (!firstStartTaken_) {
            firstStartTaken_ = true;
            firstStart_ = asked;
        }
        if (asked - firstStart_ < options_.startDelay) {
            delayed = true;
            due = asked + options_.startDelay;
        }
    }
    auto self = shared_from_this();
    auto run = [self, transfer] { self->p_RunDownload(transfer); };
    zmt::dispatch::mouth mouth(*zmt::dispatch::global_queue(1), "CChatContentFetcher::p_StartDownloadTask");
    if (delayed)
        mouth.make_scheduler_mouth(due).submit(std::move(run));
    else
        mouth.submit(std::move(run));
}

CChatContentFetcher::MonitorSet CChatContentFetcher::p_Monitors(const std::shared_ptr<Transfer>& transfer) {
    std::lock_guard<std::mutex> g(lock_);
    return transfer->monitors;
}

int CChatContentFetcher::p_Progress(void* context, int64_t downloadTotal, int64_t downloadNow) {
    auto* transfer = static_cast<Transfer*>(context);
    if (transfer->fetcher->stopped_) return 1;  // aborts the transfer; its monitors hear of the failure
    std::vector<std::shared_ptr<CChatContentFetchMonitor>> monitors;
    {
        std::lock_guard<std::mutex> g(transfer->fetcher->lock_);
        monitors.assign(transfer->monitors.begin(), transfer->monitors.end());
    }
    for (const auto& m : monitors) m->OnProgress(downloadTotal, downloadNow);
    // A monitor cancelled meanwhile may be held by this copy alone: it goes on the Qt thread.
    for (auto& m : monitors)
        if (m.use_count() == 1) ReleaseOnQtThread(std::move(m));
    return 0;
}

void CChatContentFetcher::p_LogRefusal(const std::string& url, const std::string& why) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // Bounded: a flood of distinct addresses starts the record again rather than growing it.
        if (refusalsLogged_.size() >= 1000) refusalsLogged_.clear();
        if (!refusalsLogged_.insert(url).second) return;
    }
    zumiLog("CChatContentFetcher: refused " + FetcherLogAddress(url) + ": " + why, 1);
}

void CChatContentFetcher::p_PrepareGetter(ChatContentGeter& getter, const std::shared_ptr<Transfer>& transfer) {
    getter.SetProgress(transfer.get(), [](void* context, int64_t dlTotal, int64_t dlNow, int64_t, int64_t) {
        return p_Progress(context, dlTotal, dlNow);
    });
    getter.label = "CChatContentFetcher::p_StartDownloadTask::<lambda_1>::operator ()";
    // The session's password goes to the asset store only, never to a URL a peer made up.
    std::string user, password;
    if (ChatAssetStore::MayCarryCredentials(transfer->url) && ChatAssetStore::Credentials(&user, &password))
        getter.SetCredentials(user, password);
    if (options_.connectObserver) getter.SetObserver(options_.connectObserver);
    if (options_.prepareGetter) options_.prepareGetter(getter);
}

bool CChatContentFetcher::p_DownloadPicture(const std::shared_ptr<Transfer>& transfer, QImage* image) {
    ChatContentGeter getter(options_.pictureMaxBytes);
    p_PrepareGetter(getter, transfer);
    const std::string& account = transfer->account;
    if (!getter.Run(transfer->url)) {
        if (const std::string why = getter.Refusal(); !why.empty()) {
            p_LogRefusal(transfer->url, why);
            return false;
        }
        zumiLog((ZumiFormat("Failed to download chat image: %1% %2% ") % FetcherLogAddress(transfer->url) %
                 getter.error.message())
                    .str(),
                0);
        return false;
    }
    const QByteArray bytes = QByteArray::fromStdString(getter.body.str());
    QByteArray format;
    *image = LoadOrientedImageFromData(bytes, &format);
    if (image->isNull()) return false;
    // A picture fetched for an account that signed out meanwhile is kept in no cache: the one of
    // the account signed in now would hand it to that account's chats.
    if (ZumiRuntimeSettings::Instance().signedInAccount.get() != account) {
        zumiLog("CChatContentFetcher: a picture came after its account signed out; not kept", 1);
    } else if (!ZumiRuntimeSettings::Instance().disableHistory) {
        // The extension names what the bytes are, whatever the server called them.
        const std::string extension = CacheExtensionForFormat(format);
        const std::string folder = GetChatImagesFolder();
        if (!extension.empty() && !folder.empty())
            WriteChatContentCacheFile(folder, transfer->url, extension, bytes.constData(),
                                      static_cast<size_t>(bytes.size()),
                                      options_.cacheMaxBytes ? options_.cacheMaxBytes : ChatImageCacheMaxBytes());
    }
    return true;
}

bool CChatContentFetcher::p_DownloadFile(const std::shared_ptr<Transfer>& transfer, std::string* path) {
    DownloadReservation reservation;
    const bool reserved =
        transfer->targetPath.empty()
            ? ReserveDownloadName(options_.downloadsFolder.empty() ? GetDownloadsFolder() : options_.downloadsFolder,
                                  transfer->fileName, &reservation)
            : ReserveDownloadPath(transfer->targetPath, &reservation);
    if (!reserved) {
        zumiLog("Failed to create file for downloading file", 0);
        return false;
    }
    ChatContentGeter getter(options_.fileMaxBytes > 0 ? options_.fileMaxBytes : ChatFileSizeLimit());
    p_PrepareGetter(getter, transfer);
    const int fd = reservation.fd;
    getter.sink = [fd](const char* data, size_t length) {
        size_t written = 0;
        while (written < length) {
            const ssize_t n = ::write(fd, data + written, length - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            written += static_cast<size_t>(n);
        }
        return true;
    };
    if (!getter.Run(transfer->url)) {
        if (const std::string why = getter.Refusal(); !why.empty()) {
            p_LogRefusal(transfer->url, why);
            AbandonDownload(&reservation);
            return false;
        }
        zumiLog((ZumiFormat("Failed to download chat file: %1% %2% ") % FetcherLogAddress(transfer->url) %
                 getter.error.message())
                    .str(),
                0);
        AbandonDownload(&reservation);
        return false;
    }
    if (!PublishDownload(&reservation)) {
        zumiLog("Failed to move the downloaded chat file into place", 0);
        return false;
    }
    *path = reservation.path;
    return true;
}

void CChatContentFetcher::p_RunDownload(const std::shared_ptr<Transfer>& transfer) {
    {
        std::lock_guard<std::mutex> g(lock_);
        // The stop has answered this download's monitors already.
        if (stopped_) return;
        transfer->begun = true;
        ++runningTasks_;
    }
    bool ok = false;
    QImage image;
    std::string path;
    // Asked for by an account that signed out while it waited: the request would go with the
    // next account's credentials, into its folders.
    if (ZumiRuntimeSettings::Instance().signedInAccount.get() != transfer->account)
        zumiLog("CChatContentFetcher: a download waited past its account's sign-out; not started", 1);
    else if (transfer->type == kChatContentPicture)
        ok = p_DownloadPicture(transfer, &image);
    else if (transfer->type == kChatContentFile)
        ok = p_DownloadFile(transfer, &path);

    // The set is taken and the download ends in one step: a monitor added later starts anew.
    MonitorSet monitors;
    {
        std::lock_guard<std::mutex> g(lock_);
        monitors.swap(transfer->monitors);
        auto it = active_.find(transfer->url);
        if (it != active_.end() && it->second == transfer) active_.erase(it);
    }
    for (const auto& m : monitors) {
        if (transfer->type == kChatContentPicture) {
            auto* picture = dynamic_cast<CChatImageFetchMonitor*>(m.get());
            if (!picture) continue;
            if (ok)
                picture->OnImageFetched(image);
            else
                picture->OnFetchFailed();
        } else if (transfer->type == kChatContentFile) {
            auto* file = dynamic_cast<CChatFileFetchMonitor*>(m.get());
            if (!file) continue;
            if (ok)
                file->OnFileFetched(path);
            else
                file->OnFetchFailed();
        }
    }
    ReleaseOnQtThread(std::move(monitors));
    p_StartNextDownload();
    {
        std::lock_guard<std::mutex> g(lock_);
        --runningTasks_;
    }
    tasksDone_.notify_all();
}

void CChatContentFetcher::p_StartNextDownload() {
    std::vector<std::shared_ptr<Transfer>> start;
    {
        std::lock_guard<std::mutex> g(lock_);
        while (active_.size() < options_.maxActive && !queue_.empty()) {
            std::shared_ptr<Transfer> next = queue_.front();
            queue_.pop_front();
            waiting_.erase(next->url);
            active_[next->url] = next;
            start.push_back(next);
        }
    }
    for (const auto& t : start) p_StartDownloadTask(t);
}
