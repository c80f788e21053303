/*
 * Runs downloads on a background queue, keyed by URL. DownloadAsset merges the request into the
 * URL's record, then joins, queues or starts a task; p_RunTask transfers without the lock, tells
 * the monitors and lets the next queued URL start. The records, the queue and the running map
 * share lock_, which is recursive because p_StartNextDownload is also called with it held. A URL
 * must be in running_ before its task is submitted, as the task gives up when it does not find
 * itself there.
 */
#include "ApplicationLayer/Media/zumiAssetDownloader.h"

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiFiles.h"
#include "Tools/dispatch/dispatch.h"

namespace {

bool AssetIsHttpsUrl(const std::string& url) {
    static const std::string scheme = "https://";
    if (url.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

// A failure is just logged here; the caller notices it when opening or renaming the file fails.
void EnsureDownloadDirectory(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) zumiLog("Failed to create directory for chat content fetching " + folder.string(), 0);
}

}  // namespace

size_t AssetDownloader::AssetGetter::OnData(const char* data, size_t length) {
    if (writer) return writer(data, length);
    return URL_GETer::OnData(data, length);
}

std::shared_ptr<AssetDownloader> AssetDownloader::Create() {
    // The constructor is private, which rules out make_shared, and the object must be owned by a
    // shared_ptr for shared_from_this in p_StartDownloadTask to work.
    return std::shared_ptr<AssetDownloader>(new AssetDownloader());
}

void AssetDownloader::SetFileCheck(std::function<bool(const std::string&)> check) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    fileCheck_ = std::move(check);
}

size_t AssetDownloader::RunningCount() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return running_.size();
}

size_t AssetDownloader::QueuedCount() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    return queue_.size();
}

void AssetDownloader::DownloadAsset(assetDownloadRequest_t request) {
    std::lock_guard<std::recursive_mutex> g(lock_);
    const std::string url = request.url;
    auto record = records_.find(url);
    if (record == records_.end()) {
        records_.emplace(url, request);
    } else {
        // A finished URL keeps its record with the monitors emptied, so a repeated request also
        // comes this way, updates the name and folder, and downloads again.
        record->second.monitors.insert(request.monitors.begin(), request.monitors.end());
        record->second.fileName = request.fileName;
        record->second.folder = request.folder;
    }
    // One task per URL: a running or queued URL only gains monitors.
    if (running_.count(url)) return;
    for (const std::string& queued : queue_)
        if (queued == url) return;
    if (running_.size() >= kMaxRunning) {
        queue_.push_back(url);
        return;
    }
    // Taking the slot before the task is submitted makes the limit hold at once: with three URLs
    // here, a fourth is queued even if no transfer has begun.
    running_[url] = std::make_shared<AssetGetter>();
    p_StartDownloadTask(url);
}

void AssetDownloader::p_StartNextDownload() {
    std::lock_guard<std::recursive_mutex> g(lock_);
    while (!queue_.empty() && running_.size() < kMaxRunning) {
        const std::string url = queue_.front();
        queue_.pop_front();
        running_[url] = std::make_shared<AssetGetter>();
        p_StartDownloadTask(url);
    }
}

void AssetDownloader::p_StartDownloadTask(const std::string& url) {
    // The task holds a shared pointer, so the downloader outlives its owner's last reference until
    // the task ends.
    std::shared_ptr<AssetDownloader> self = shared_from_this();
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "AssetDownloader::p_StartDownloadTask")
        .submit([self, url] { self->p_RunTask(url); });
}

void AssetDownloader::p_RunTask(const std::string& url) {
    std::shared_ptr<AssetGetter> getter;
    assetDownloadRequest_t request;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        auto it = running_.find(url);
        if (it == running_.end()) {
            p_StartNextDownload();
            return;
        }
        getter = it->second;
        // The request is copied under the lock, so the transfer can work on it while other
        // requests change the record.
        request = records_[url];
    }
    bool ok = false;
    // An exception must not leave this function: the monitors would go untold and the URL would
    // keep its slot in running_.
    try {
        ok = p_Transfer(*getter, request);
    } catch (const std::exception& e) {
        zumiLog(std::string("[AssetDownloader] download failed: ") + e.what(), 0);
    }
    // The monitors of every request that joined while the transfer ran; each is told once.
    std::set<std::shared_ptr<assetDownloadProgressMonitor_t>> monitors;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // Taking the monitors and freeing the slot form one locked step. A request that comes
        // before it shares this result; one that comes after finds the URL idle and starts or
        // queues a new task, so no monitor is lost between the two.
        monitors.swap(records_[url].monitors);
        running_.erase(url);
    }
    // The lock is released by now, so a monitor may call DownloadAsset, even for the same URL,
    // without holding up other threads.
    for (const auto& monitor : monitors)
        if (monitor && *monitor) (*monitor)(ok);
    p_StartNextDownload();
}

bool AssetDownloader::p_Transfer(AssetGetter& getter, const assetDownloadRequest_t& request) {
    getter.label = "AssetDownloader::p_StartDownloadTask";
    if (!AssetIsHttpsUrl(request.url)) {
        zumiLog("[AssetDownloader] refused a URL that is not https: " + zmt::URL_GETer::StripQuery(request.url), 0);
        return false;
    }
    if (request.fileName.empty()) return false;
    const std::filesystem::path final = std::filesystem::path(request.folder) / request.fileName;
    // "cat.png" is received as "cat.png.download" in the same folder, which keeps the final rename
    // within one directory.
    std::filesystem::path temp = final;
    temp += ".download";
    EnsureDownloadDirectory(temp.parent_path());
    FILE* file = OpenFileUtf8(temp.string().c_str(), "wb");
    if (!file) {
        zumiLog("[AssetDownloader] Failed to create file for downloading file", 0);
        return false;
    }
    uint64_t received = 0;
    bool tooLarge = false, writeFailed = false;
    curl_easy_setopt(getter.handle, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects need their own limit, since the check of the URL above covers just the first
    // address.
    curl_easy_setopt(getter.handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    getter.writer = [&](const char* data, size_t length) -> size_t {
        // The block is counted before it is written: exactly 20971520 bytes pass, and a block that
        // goes beyond is not stored.
        received += length;
        if (received > kMaxBytes) {
            tooLarge = true;
            return 0;  // ends the transfer as a failure
        }
        if (std::fwrite(data, 1, length, file) != length) {
            writeFailed = true;
            return 0;
        }
        return length;
    };
    const bool got = getter.Run(request.url);
    // The writer refers to this function's locals, while the getter is held by the caller and
    // lives on.
    getter.writer = nullptr;
    // Buffered data may reach the disk only at closing, so a failed close counts as a failed
    // download. The file must also be closed before the check reads it and the rename moves it.
    const bool closed = std::fclose(file) == 0;
    std::error_code ec;
    if (!got || tooLarge || writeFailed || !closed) {
        if (tooLarge)
            zumiLog((ZumiFormat("Failed to download asset: %1% larger than %2% bytes ") %
                     zmt::URL_GETer::StripQuery(request.url) % kMaxBytes)
                        .str(),
                    0);
        else
            zumiLog((ZumiFormat("Failed to download asset: %1% %2% ") % zmt::URL_GETer::StripQuery(request.url) %
                     getter.error.message())
                        .str(),
                    0);
        std::filesystem::remove(temp, ec);
        return false;
    }
    std::function<bool(const std::string&)> check;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        // The check is copied so that it runs without the lock and a concurrent SetFileCheck
        // cannot replace it midway.
        check = fileCheck_;
    }
    if (check && !check(temp.string())) {
        zumiLog("[AssetDownloader] refused the content of " + zmt::URL_GETer::StripQuery(request.url), 0);
        std::filesystem::remove(temp, ec);
        return false;
    }
    EnsureDownloadDirectory(final.parent_path());
    std::filesystem::rename(temp, final, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        return false;
    }
    return true;
}
