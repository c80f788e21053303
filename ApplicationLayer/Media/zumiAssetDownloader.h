#pragma once
// Fetches files named by https URL into a local folder, at most three at a time, and tells
// each requester whether its file arrived. A transfer streams into "<final>.download" beside
// the final name; the file is put in place (by rename, replacing an older copy) only after
// the transfer succeeded, stayed within the size bound and the owner's check accepted it.
// One task per URL: a request for a URL already queued or running joins its record.
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "Tools/URL/URL_GETer.h"

class AssetDownloader : public std::enable_shared_from_this<AssetDownloader> {
public:
    // Called once when the download of its request ends; true when the file is in place.
    using assetDownloadProgressMonitor_t = std::function<void(bool)>;

    struct assetDownloadRequest_t {
        std::set<std::shared_ptr<assetDownloadProgressMonitor_t>> monitors;
        std::string url;
        std::string fileName;
        std::string folder;
    };

    class AssetGetter : public zmt::URL_GETer {
    public:
        // While set, received blocks go here instead of into `body`.
        std::function<size_t(const char*, size_t)> writer;
        size_t OnData(const char* data, size_t length) override;
    };

    static constexpr size_t kMaxRunning = 3;
    // Larger replies are cut off and refused.
    static constexpr uint64_t kMaxBytes = 20ull * 1024 * 1024;

    static std::shared_ptr<AssetDownloader> Create();

    // Any thread. Monitors run on the transfer's thread, outside the downloader's lock.
    void DownloadAsset(assetDownloadRequest_t request);
    // Whether a downloaded file may be put in place (the owner's content check); none: any.
    void SetFileCheck(std::function<bool(const std::string& path)> check);

    size_t RunningCount();
    size_t QueuedCount();

private:
    AssetDownloader() = default;
    void p_StartNextDownload();
    void p_StartDownloadTask(const std::string& url);
    void p_RunTask(const std::string& url);
    bool p_Transfer(AssetGetter& getter, const assetDownloadRequest_t& request);

    std::recursive_mutex lock_;
    std::map<std::string, std::shared_ptr<AssetGetter>> running_;
    std::list<std::string> queue_;
    std::map<std::string, assetDownloadRequest_t> records_;
    std::function<bool(const std::string&)> fileCheck_;
};
