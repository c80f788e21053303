#include "ApplicationLayer/S3Uploader.h"

#include "ApplicationLayer/CallQuality/CallQuality.h"
#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/dispatch/dispatch.h"

namespace {

void S3AddField(zmt::URL_GETer& getter, const char* name, const std::string& value) {
    if (curl_mimepart* part = getter.AddFormField(name)) curl_mime_data(part, value.c_str(), CURL_ZERO_TERMINATED);
}

// The bucket's answer matters by its status; its text is only logged when the upload fails.
// An answer is read no further than this, so one that never ends still ends the upload.
constexpr uint32_t kAnswerBytesRead = 16 * 1024;

bool S3IsHttps(const std::string& url) {
    if (url.size() <= 8) return false;
    std::string scheme = url.substr(0, 8);
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return scheme == "https://" && url[8] != '/';
}

}  // namespace

void S3Uploader::S3_LogPoster::PrepareForm(const std::string& key, std::shared_ptr<std::string> data) {
    data_ = std::move(data);
    ZumiRuntimeSettings& s = ZumiRuntimeSettings::Instance();
    S3AddField(*this, "AWSAccessKeyId", s.S3LogAccessKeyId.get());
    S3AddField(*this, "Policy", s.S3LogPolicy.get());
    S3AddField(*this, "acl", "private");
    S3AddField(*this, "Signature", s.S3LogSignature.get());
    S3AddField(*this, "key", key);
    S3AddField(*this, "x-amz-server-side-encryption", "AES256");
    AddFormBuffer("file", key, "application/octet-stream", data_->data(), data_->size());
}

S3Uploader::S3Uploader() : queue_(std::make_shared<zmt::dispatch::sequential_queue>("S3Uploader")) {}

S3Uploader& S3Uploader::Instance() {
    static S3Uploader* uploader = new S3Uploader;  // its queue serves until the process ends
    return *uploader;
}

void S3Uploader::async_PostCallLog(const std::string& key, std::shared_ptr<std::string> data) {
    queue_->submit([this, key, data] { POST_LOG(key, data); });
}

void S3Uploader::POST_LOG(const std::string& key, std::shared_ptr<std::string> data) {
    zumiLog((ZumiFormat("S3Uploader::POST_LOG Start upload log for %s size: %d") % key % data->size()).str(), 2);
    const std::string url = ZumiRuntimeSettings::Instance().S3LogURL.get();
    // The log leaves the machine only over https, and only to the configured bucket.
    if (!S3IsHttps(url)) {
        zumiLog("S3Uploader::POST_LOG the log bucket address is not https; nothing sent", 1);
        notify_upload_log_failure("Messenger log may be incomplete or unavailable.");
        zumiLog((ZumiFormat("Finish upload log for %s") % key).str(), 2);
        return;
    }
    bool success = false;
    boost::system::error_code lastError;
    std::string reply;
    try {
        S3_LogPoster poster;
        poster.label = "S3Uploader";
        poster.max_redirects = 0;
        poster.max_body = kAnswerBytesRead;
        poster.PrepareForm(key, data);
        for (int run = 0; run < 3 && !success; ++run) {
            success = poster.Run(url);
            lastError = poster.error;
            reply = poster.body.str();
        }
    } catch (const std::exception& e) {
        zumiLog(std::string("S3Uploader::POST_LOG no request can be made: ") + e.what(), 1);
    }
    if (!success) {
        const std::string message = ZumiFormat("Messenger log may be incomplete or unavailable.", lastError).str();
        zumiLog((ZumiFormat("S3Uploader::POST_LOG Failed to upload: %1%, %2%, %3%") % key % message % reply).str(), 1);
        notify_upload_log_failure(message);
    }
    zumiLog((ZumiFormat("Finish upload log for %s") % key).str(), 2);
}

void S3Uploader::notify_upload_log_failure(const std::string& message) {
    zumiLog("S3Uploader::notify_upload_log_failure", 1);
    if (!ZumiRuntimeSettings::Instance().internalCallSurvey) return;
    // Shown by the Qt thread without waiting for it, so neither this queue nor a pool worker
    // is held by a box on the screen.
    if (auto show = CallQualityUi().showMessage) show(message, "Error");
}

void UploadLogSnapshot(const std::string& key) {
    auto data = std::make_shared<std::string>(zumiLogCopyRing());
    S3Uploader::Instance().async_PostCallLog(key, std::move(data));
}
