#pragma once
// Uploads of the in-memory log to the log bucket: S3's browser form upload, three tries in a
// row on the uploader's own sequential queue, one upload after the other.
#include <memory>
#include <string>

#include "Tools/URL/URL_GETer.h"

namespace zmt::dispatch::internal {
class sequential_queue;
}

class S3Uploader {
public:
    class S3_LogPoster : public zmt::URL_GETer {
    public:
        // The seven fields of the log form; data stays alive with the poster.
        void PrepareForm(const std::string& key, std::shared_ptr<std::string> data);

    private:
        std::shared_ptr<std::string> data_;
    };

    static S3Uploader& Instance();
    void async_PostCallLog(const std::string& key, std::shared_ptr<std::string> data);
    void POST_LOG(const std::string& key, std::shared_ptr<std::string> data);
    static void notify_upload_log_failure(const std::string& message);

private:
    S3Uploader();
    std::shared_ptr<zmt::dispatch::internal::sequential_queue> queue_;
};

// Copies the log ring (from a character boundary) and queues its upload under key.
void UploadLogSnapshot(const std::string& key);
