#include "Windows/Chat/ChatContentUploader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <json/reader.h>
#include <json/value.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QMimeType>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <vector>
#include <memory>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "Platform/Json.h"
#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Tools/dispatch/dispatch.h"
#include "Windows/Chat/ChatAssetStore.h"
#include "Windows/Chat/ChatContentPaths.h"
#include "Windows/Chat/ChatTransferSupport.h"
#include "Windows/Chat/ChatUploadReply.h"
#include "Windows/Chat/OrientedImage.h"

namespace {

// A file part read from a descriptor opened (and measured) on the Qt thread, so what is sent
// is the file that was checked, never a file put in its place afterwards.
struct UploaderFileStream {
    int fd = -1;
    int64_t size = 0;
    int64_t offset = 0;
    ~UploaderFileStream() {
        if (fd >= 0) ::close(fd);
    }
};

size_t UploaderReadFile(char* buffer, size_t size, size_t count, void* data) {
    auto* stream = static_cast<UploaderFileStream*>(data);
    const int64_t left = stream->size - stream->offset;
    const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(size * count)));
    if (want == 0) return 0;
    for (;;) {
        const ssize_t n = ::pread(stream->fd, buffer, want, stream->offset);
        if (n < 0 && errno == EINTR) continue;
        // A file that shrank since it was measured ends the upload as failed.
        if (n <= 0) return CURL_READFUNC_ABORT;
        stream->offset += n;
        return static_cast<size_t>(n);
    }
}

int UploaderProgress(void* context, int64_t, int64_t, int64_t uploadTotal, int64_t uploadNow) {
    auto* monitor = static_cast<CChatContentUploadMonitor*>(context);
    monitor->OnProgress(uploadTotal, uploadNow);
    return monitor->Cancelled() ? 1 : 0;
}

bool UploaderAddField(zmt::URL_GETer& g, const char* name, const std::string& value) {
    curl_mimepart* part = g.AddFormField(name);
    return part && curl_mime_data(part, value.data(), value.size()) == CURLE_OK;
}

bool UploaderAddFileStream(zmt::URL_GETer& g, UploaderFileStream* stream, const std::string& fileName,
                           const std::string& contentType) {
    curl_mimepart* part = g.AddFormField("upload[]");
    // An empty file's part has no size given, so its body goes chunked, as the store has always had it.
    const curl_off_t size = stream->size > 0 ? static_cast<curl_off_t>(stream->size) : -1;
    return part && curl_mime_data_cb(part, size, &UploaderReadFile, nullptr, nullptr, stream) == CURLE_OK &&
           curl_mime_filename(part, fileName.c_str()) == CURLE_OK &&
           curl_mime_type(part, contentType.c_str()) == CURLE_OK;
}

bool UploaderAddAddressing(zmt::URL_GETer& g, const ChatRecipients& recipients, const std::string& roomJid) {
    if (!roomJid.empty()) return UploaderAddField(g, "roomJID", roomJid);
    Json::Value users(Json::arrayValue);
    for (const std::string& r : recipients) users.append(r);
    return UploaderAddField(g, "users", users.toStyledString());
}

constexpr char kUploaderNoStore[] = "the service names no asset store";

// Sets up, posts and keeps the reply; true when the store answered 2xx. Without an asset
// store named by the service nothing is sent anywhere: the account's name and password go
// only to a host the service named.
bool UploaderPost(BoundedContentGeter& g, const std::string& label, CChatContentUploadMonitor* monitor,
                  const ChatUploadOptions& options) {
    g.label = label;
    const std::string endpoint = ChatAssetStore::Endpoint();
    if (endpoint.empty()) {
        monitor->SetFailureText(
            tr("Not sent: this service has no place for pictures and files.", "chat upload without an asset store"));
        return false;
    }
    std::string user, password;
    if (ChatAssetStore::MayCarryCredentials(endpoint) && ChatAssetStore::Credentials(&user, &password))
        g.SetCredentials(user, password);
    g.SetProgress(monitor, &UploaderProgress);
    if (options.prepareGetter) options.prepareGetter(g);
    const bool ok = g.Run(endpoint);
    monitor->SetReplyText(g.body.str());
    return ok;
}

std::string UploaderError(const BoundedContentGeter& g, bool posted, bool idValid) {
    if (!posted) return ChatAssetStore::Endpoint().empty() ? kUploaderNoStore : g.error.message();
    return idValid ? std::string() : "no valid asset_id in the reply";
}

// The uploads posted and not yet ended, so the shutdown can end them while curl and the TLS
// library still work (a worker still at its transfer while the program's statics go reads
// freed state). Counted from the Qt thread's post, so one still queued is among them.
class UploaderTasks {
public:
    static UploaderTasks& Get() {
        // Never destroyed: an upload's worker may still end its task while the statics go.
        static UploaderTasks* tasks = new UploaderTasks;
        return *tasks;
    }
    void Begin(const std::shared_ptr<CChatContentUploadMonitor>& monitor) {
        std::lock_guard<std::mutex> g(lock_);
        running_.push_back(monitor);
    }
    void End(const CChatContentUploadMonitor* monitor) {
        {
            std::lock_guard<std::mutex> g(lock_);
            for (auto it = running_.begin(); it != running_.end(); ++it)
                if (it->lock().get() == monitor || it->expired()) {
                    running_.erase(it);
                    break;
                }
        }
        ended_.notify_all();
    }
    size_t Count() {
        std::lock_guard<std::mutex> g(lock_);
        return running_.size();
    }
    // Cancels every running upload (each aborts at its next progress report and fails) and
    // waits until their tasks have returned; false when some were still running at `wait`.
    bool Stop(std::chrono::milliseconds wait) {
        std::unique_lock<std::mutex> l(lock_);
        const size_t cancelled = running_.size();
        for (const auto& weak : running_)
            if (auto monitor = weak.lock()) monitor->Cancel();
        const bool ended = ended_.wait_for(l, wait, [&] { return running_.empty(); });
        zumiLog((ZumiFormat("Chat uploads: stopped; %1% cancelled, %2% still running") % cancelled % running_.size())
                    .str(),
                ended ? 2 : 0);
        return ended;
    }

private:
    std::mutex lock_;
    std::condition_variable ended_;
    // One entry per task; weak, so a monitor goes with its row as before.
    std::vector<std::weak_ptr<CChatContentUploadMonitor>> running_;
};

// A task's place among the running uploads: taken on the Qt thread before the post, given
// back by the task once it is done with everything it holds (or with the task, should the
// queue drop it unrun).
class UploaderTaskToken {
public:
    explicit UploaderTaskToken(const std::shared_ptr<CChatContentUploadMonitor>& monitor) : monitor_(monitor.get()) {
        UploaderTasks::Get().Begin(monitor);
    }
    ~UploaderTaskToken() { End(); }
    void End() {
        if (!ended_.exchange(true)) UploaderTasks::Get().End(monitor_);
    }
    UploaderTaskToken(const UploaderTaskToken&) = delete;
    UploaderTaskToken& operator=(const UploaderTaskToken&) = delete;

private:
    const CChatContentUploadMonitor* monitor_;
    std::atomic<bool> ended_{false};
};

// A picture's upload on the worker; true when the store took it and gave a valid id. The
// request and its curl handle end here, before the task does.
bool UploaderSendImage(const ChatUploadOptions& options, const std::function<QImage()>& picture,
                       const ChatRecipients& recipients, const std::string& roomJid,
                       CChatContentUploadMonitor& monitor) {
    const QImage image = picture();
    QByteArray format;
    const QByteArray bytes = EncodeChatImage(image, options.maxSide, options.pictureTargetBytes, &format);
    BoundedContentGeter g(options.replyMaxBytes);
    bool posted = false;
    std::string assetUrl;
    const std::string account = ZumiRuntimeSettings::Instance().signedInAccount.get();
    if (!bytes.isEmpty() &&
        g.AddFormBuffer("upload[]", "imagefile", "image/" + format.toStdString(), bytes.constData(),
                        static_cast<size_t>(bytes.size())) == 0 &&
        UploaderAddAddressing(g, recipients, roomJid)) {
        posted = UploaderPost(g, "CChatImageUploader::Upload::<lambda_1>::operator ()", &monitor, options);
        if (posted) assetUrl = monitor.p_ParseResult();
    }
    if (!posted || assetUrl.empty()) {
        zumiLog("chat image upload failed. Error: " + UploaderError(g, posted, !assetUrl.empty()), 0);
        return false;
    }
    // The sender's own bubble then finds the picture without downloading it; a sender who signed
    // out meanwhile has no bubble left, and the cache of the account in now is not the place.
    if (ZumiRuntimeSettings::Instance().signedInAccount.get() != account)
        zumiLog("chat image upload: the answer came after its account signed out; the picture is not kept", 1);
    else if (!ZumiRuntimeSettings::Instance().disableHistory)
        WriteChatContentCacheFile(GetChatImagesFolder(), assetUrl, format == "png" ? "png" : "jpg", bytes.constData(),
                                  static_cast<size_t>(bytes.size()), ChatImageCacheMaxBytes());
    return true;
}

// A file's upload on the worker, as above.
bool UploaderSendFile(const ChatUploadOptions& options, UploaderFileStream& stream, const std::string& name,
                      const std::string& contentType, const ChatRecipients& recipients, const std::string& roomJid,
                      CChatContentUploadMonitor& monitor) {
    BoundedContentGeter g(options.replyMaxBytes);
    bool posted = false;
    std::string assetUrl;
    if (UploaderAddFileStream(g, &stream, name, contentType) && UploaderAddAddressing(g, recipients, roomJid)) {
        posted = UploaderPost(g, "CChatFileUploader::Upload::<lambda_1>::operator ()", &monitor, options);
        if (posted) assetUrl = monitor.p_ParseResult();
    }
    if (posted && !assetUrl.empty()) return true;
    // The reply body stays out of the log.
    zumiLog((ZumiFormat("chat file upload failed. filename: %1% filesize: %2% Error: %3%") % name %
             std::to_string(stream.size) % UploaderError(g, posted, !assetUrl.empty()))
                .str(),
            0);
    return false;
}

}  // namespace

bool StopChatUploads(std::chrono::milliseconds wait) { return UploaderTasks::Get().Stop(wait); }

size_t RunningChatUploads() { return UploaderTasks::Get().Count(); }

// ---- Monitors ----

CChatContentUploadMonitor::~CChatContentUploadMonitor() = default;

void CChatContentUploadMonitor::OnProgress(int64_t total, int64_t sent) {
    total_ = total;
    sent_ = sent;
}

void CChatContentUploadMonitor::OnUploadComplete() {}
void CChatContentUploadMonitor::OnUploadFailed() {}

std::string CChatContentUploadMonitor::ReplyText() const {
    std::lock_guard<std::mutex> g(replyLock_);
    return reply_;
}

void CChatContentUploadMonitor::SetReplyText(const std::string& text) {
    std::lock_guard<std::mutex> g(replyLock_);
    reply_ = text;
}

std::string CChatContentUploadMonitor::FailureText() const {
    std::lock_guard<std::mutex> g(replyLock_);
    return failure_;
}

void CChatContentUploadMonitor::SetFailureText(const std::string& text) {
    std::lock_guard<std::mutex> g(replyLock_);
    failure_ = text;
}

std::string CChatContentUploadMonitor::p_ParseResult() const {
    const std::string reply = ReplyText();
    if (reply.empty()) return {};
    std::string why;
    const std::string id = ChatUploadReplyAssetId(reply, &why);
    if (!why.empty()) zumiLog("CChatContentUploadMonitor: the upload's answer is not a JSON object " + why, 0);
    if (id.empty()) return {};
    return ChatAssetStore::Endpoint() + "/" + id;
}

CChatRowUploadMonitor::CChatRowUploadMonitor(QAbstractItemModel* model, const QPersistentModelIndex& row)
    : model_(model), row_(row) {}

void CChatRowUploadMonitor::p_RefreshRow() {
    // The index and the model are touched on the Qt thread only.
    auto self = std::static_pointer_cast<CChatRowUploadMonitor>(shared_from_this());
    QtGUIThread::PostEvent([self] {
        if (self->model_ && self->row_.isValid()) emit self->model_->dataChanged(self->row_, self->row_);
    });
}

CChatImageUploadMonitor::CChatImageUploadMonitor(QAbstractItemModel* model, const QPersistentModelIndex& row,
                                                 std::shared_ptr<ChatImageUploadState> record)
    : CChatRowUploadMonitor(model, row), record_(std::move(record)) {}

void CChatImageUploadMonitor::OnProgress(int64_t total, int64_t sent) {
    CChatContentUploadMonitor::OnProgress(total, sent);
    if (!record_ || total <= 0 || sent <= 0) return;
    {
        std::lock_guard<std::mutex> g(mutex_);
        record_->uploading = true;
        record_->progress = static_cast<int>(sent * 100 / total);
    }
    p_RefreshRow();
}

void CChatImageUploadMonitor::OnUploadComplete() {
    if (!record_) return;
    {
        std::lock_guard<std::mutex> g(mutex_);
        record_->uploading = false;
        record_->progress = 100;
        record_->url = p_ParseResult();
    }
    p_RefreshRow();
}

CChatFileUploadMonitor::CChatFileUploadMonitor(QAbstractItemModel* model, const QPersistentModelIndex& row,
                                               std::shared_ptr<ChatFileUploadState> record)
    : CChatRowUploadMonitor(model, row), record_(std::move(record)) {}

void CChatFileUploadMonitor::OnProgress(int64_t total, int64_t sent) {
    CChatContentUploadMonitor::OnProgress(total, sent);
    if (!record_ || total <= 0 || sent <= 0) return;
    {
        std::lock_guard<std::mutex> g(mutex_);
        record_->state = ChatFileUploadState::kUploading;
        record_->progress = static_cast<int>(sent * 100 / total);
    }
    p_RefreshRow();
}

void CChatFileUploadMonitor::OnUploadComplete() {
    if (!record_) return;
    {
        std::lock_guard<std::mutex> g(mutex_);
        record_->state = ChatFileUploadState::kUploaded;
        record_->progress = 100;
        record_->url = p_ParseResult();
    }
    p_RefreshRow();
}

std::string CChatFileUploadMonitor::FilePath() {
    std::lock_guard<std::mutex> g(mutex_);
    return record_ ? record_->path : std::string();
}

std::string CChatFileUploadMonitor::FileName() {
    std::lock_guard<std::mutex> g(mutex_);
    return record_ ? record_->name : std::string();
}

// ---- Encoding ----

int ChatImageRequality(int64_t size, int64_t targetBytes) {
    if (size <= 0) return 100;
    return static_cast<int>(std::clamp<int64_t>(targetBytes * 100 / size, 1, 100));
}

QByteArray EncodeChatImage(const QImage& source, int maxSide, int64_t targetBytes, QByteArray* format) {
    if (source.isNull()) return {};
    const QByteArray fmt = source.hasAlphaChannel() ? "png" : "jpeg";
    if (format) *format = fmt;
    QImage image = source;
    if (image.width() > image.height() && image.width() > maxSide)
        image = image.scaledToWidth(maxSide, Qt::SmoothTransformation);
    else if (image.height() > maxSide)
        image = image.scaledToHeight(maxSide, Qt::SmoothTransformation);
    auto encode = [&](int quality) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, fmt);
        writer.setQuality(quality);
        if (!writer.write(image)) bytes.clear();
        return bytes;
    };
    QByteArray bytes = encode(100);
    if (bytes.size() > targetBytes) bytes = encode(ChatImageRequality(bytes.size(), targetBytes));
    return bytes;
}

std::string ChatFileContentType(const std::string& fileName) {
    static const QMimeDatabase database;
    const QMimeType type = database.mimeTypeForFile(QString::fromStdString(fileName), QMimeDatabase::MatchExtension);
    if (!type.isValid() || type.isDefault()) {
        const size_t dot = fileName.rfind('.');
        zumiLog("Failed to determine mime type for type " + (dot == std::string::npos ? std::string() : fileName.substr(dot)),
                1);
        return "application/octet-stream";
    }
    return type.name().toStdString();
}

// ---- Uploaders ----

CChatImageUploader::CChatImageUploader(ChatUploadOptions options) : options_(std::move(options)) {
    ChatAssetStore::EnsureRegistered();
}

std::shared_ptr<CChatImageUploader> CChatImageUploader::Instance() {
    static const std::shared_ptr<CChatImageUploader> uploader = std::make_shared<CChatImageUploader>();
    return uploader;
}

void CChatImageUploader::Upload(const QPixmap& pixmap, const ChatRecipients& recipients, const std::string& roomJid,
                                const std::shared_ptr<CChatImageUploadMonitor>& monitor) {
    Upload(pixmap.toImage(), recipients, roomJid, monitor);
}

void CChatImageUploader::Upload(const QImage& image, const ChatRecipients& recipients, const std::string& roomJid,
                                const std::shared_ptr<CChatImageUploadMonitor>& monitor) {
    p_Submit([image] { return image; }, recipients, roomJid, monitor);
}

void CChatImageUploader::UploadFile(const std::string& path, const ChatRecipients& recipients,
                                    const std::string& roomJid, const std::shared_ptr<CChatImageUploadMonitor>& monitor) {
    p_Submit([path] { return LoadOrientedImage(path); }, recipients, roomJid, monitor);
}

void CChatImageUploader::p_Submit(std::function<QImage()> picture, const ChatRecipients& recipients,
                                  const std::string& roomJid, const std::shared_ptr<CChatImageUploadMonitor>& monitor) {
    if (!monitor) return;
    auto self = shared_from_this();
    auto token = std::make_shared<UploaderTaskToken>(monitor);
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "CChatImageUploader::Upload")
        .submit([self, picture = std::move(picture), recipients, roomJid, monitor, token]() mutable {
            const bool uploaded =
                !monitor->Cancelled() && UploaderSendImage(self->options_, picture, recipients, roomJid, *monitor);
            if (uploaded)
                monitor->OnUploadComplete();
            else
                monitor->OnUploadFailed();
            // Posted, not sent: a worker never waits for the Qt thread, so shutdown cannot deadlock.
            ReleaseOnQtThread(std::move(monitor));
            // What the task holds goes before it counts as ended.
            self.reset();
            picture = nullptr;
            token->End();
        });
}

CChatFileUploader::CChatFileUploader(ChatUploadOptions options) : options_(std::move(options)) {
    ChatAssetStore::EnsureRegistered();
}

std::shared_ptr<CChatFileUploader> CChatFileUploader::Instance() {
    static const std::shared_ptr<CChatFileUploader> uploader = std::make_shared<CChatFileUploader>();
    return uploader;
}

void CChatFileUploader::Upload(const std::string& filePath, const ChatRecipients& recipients,
                               const std::string& roomJid, const std::shared_ptr<CChatFileUploadMonitor>& monitor) {
    if (!monitor) return;
    std::string path = monitor->FilePath();
    if (path.empty()) path = filePath;
    std::string name = monitor->FileName();
    if (name.empty()) name = path.substr(path.find_last_of('/') + 1);

    auto stream = std::make_shared<UploaderFileStream>();
    stream->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    if (stream->fd < 0 || ::fstat(stream->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        zumiLog("chat file upload failed: the file cannot be read", 0);
        monitor->SetReplyText("File cannot be read");
        monitor->OnUploadFailed();
        return;
    }
    stream->size = static_cast<int64_t>(st.st_size);
    const int64_t limit = options_.fileMaxBytes > 0 ? options_.fileMaxBytes : ChatFileSizeLimit();
    // Checked here on the Qt thread, before anything is posted: the box never comes from a worker.
    if (stream->size > limit) {
        ShowMessageBox(nullptr, tr("Please send file smaller than 30MB", "chat upload file size limit error message"),
                       tr("Error", "[error]"), zplat::kBoxIconWarning | zplat::kBoxSystemModal);
        monitor->SetReplyText("File greater than 30MB");
        monitor->OnUploadFailed();
        return;
    }
    const std::string contentType = ChatFileContentType(name);
    auto self = shared_from_this();
    auto token = std::make_shared<UploaderTaskToken>(monitor);
    zmt::dispatch::mouth(*zmt::dispatch::global_queue(1), "CChatFileUploader::Upload")
        .submit([self, stream, name, contentType, recipients, roomJid, monitor, token]() mutable {
            const bool uploaded = !monitor->Cancelled() &&
                                  UploaderSendFile(self->options_, *stream, name, contentType, recipients, roomJid, *monitor);
            if (uploaded)
                monitor->OnUploadComplete();
            else
                monitor->OnUploadFailed();
            ReleaseOnQtThread(std::move(monitor));
            // What the task holds goes before it counts as ended.
            self.reset();
            stream.reset();
            token->End();
        });
}
