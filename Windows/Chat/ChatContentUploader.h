#pragma once
// Uploads a chat picture or file to the asset store before the message that carries its
// URL is sent. Each upload runs on a worker; its progress and end reach the message row
// through the upload monitor.
#include <QAbstractItemModel>
#include <QByteArray>
#include <QImage>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <boost/container/flat_set.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zmt {
class URL_GETer;
}

using ChatRecipients = boost::container::flat_set<std::string>;

class CChatContentUploadMonitor : public std::enable_shared_from_this<CChatContentUploadMonitor> {
public:
    CChatContentUploadMonitor() = default;
    virtual ~CChatContentUploadMonitor();
    CChatContentUploadMonitor(const CChatContentUploadMonitor&) = delete;
    CChatContentUploadMonitor& operator=(const CChatContentUploadMonitor&) = delete;

    virtual void OnProgress(int64_t total, int64_t sent);
    virtual void OnUploadComplete();
    virtual void OnUploadFailed();

    // Stops a running upload at its next progress report (it then fails).
    void Cancel() { cancel_ = true; }
    bool Cancelled() const { return cancel_.load(); }
    int64_t ProgressTotal() const { return total_.load(); }
    int64_t ProgressSent() const { return sent_.load(); }
    std::string ReplyText() const;
    void SetReplyText(const std::string& text);
    // Why the upload failed, in words for the user's file card; empty when the transfer
    // itself failed (or when it did not fail).
    std::string FailureText() const;
    void SetFailureText(const std::string& text);

    // The asset's URL from the reply: the endpoint, "/" and "asset_id" when the id is made of
    // letters, digits, "_" and "-" only; empty otherwise.
    std::string p_ParseResult() const;

private:
    std::atomic<int64_t> total_{0};
    std::atomic<int64_t> sent_{0};
    std::atomic<bool> cancel_{false};
    mutable std::mutex replyLock_;
    std::string reply_;
    std::string failure_;
};

// What an upload writes into the message row of a picture the user sends.
struct ChatImageUploadState {
    bool uploading = false;
    int progress = 0;  // percent
    std::string url;
};

// What an upload reads from and writes into the message row of a file the user sends.
struct ChatFileUploadState {
    enum { kUploading = 3, kUploaded = 4 };
    int state = 0;
    int progress = 0;  // percent
    std::string url;
    std::string path;
    std::string name;
    std::string extension;  // with its dot
    int64_t size = 0;
};

// The row refresh shared by both monitors: dataChanged for the row, on the Qt thread.
class CChatRowUploadMonitor : public CChatContentUploadMonitor {
public:
    CChatRowUploadMonitor(QAbstractItemModel* model, const QPersistentModelIndex& row);

protected:
    void p_RefreshRow();
    std::mutex mutex_;  // guards the row's state record

private:
    QPointer<QAbstractItemModel> model_;
    QPersistentModelIndex row_;
};

class CChatImageUploadMonitor : public CChatRowUploadMonitor {
public:
    CChatImageUploadMonitor(QAbstractItemModel* model, const QPersistentModelIndex& row,
                            std::shared_ptr<ChatImageUploadState> record);
    void OnProgress(int64_t total, int64_t sent) override;
    void OnUploadComplete() override;
    std::shared_ptr<ChatImageUploadState> Record() const { return record_; }

private:
    std::shared_ptr<ChatImageUploadState> record_;
};

class CChatFileUploadMonitor : public CChatRowUploadMonitor {
public:
    CChatFileUploadMonitor(QAbstractItemModel* model, const QPersistentModelIndex& row,
                           std::shared_ptr<ChatFileUploadState> record);
    void OnProgress(int64_t total, int64_t sent) override;
    void OnUploadComplete() override;
    // The file to send: path and name (the part's file name).
    std::string FilePath();
    std::string FileName();

private:
    std::shared_ptr<ChatFileUploadState> record_;
};

// Settings of an uploader; tests shorten them.
struct ChatUploadOptions {
    int maxSide = 4096;
    int64_t pictureTargetBytes = 4194304;
    int64_t fileMaxBytes = 0;  // 0: the file size limit setting
    int64_t replyMaxBytes = 64 * 1024;
    // Applied to every request before it runs (tests name their CA bundle here).
    std::function<void(zmt::URL_GETer&)> prepareGetter;
};

// The encoded picture: PNG when it has an alpha channel, else JPEG; scaled so that its
// longer side is at most maxSide; a first encoding above targetBytes is redone at the
// quality that aims at targetBytes.
QByteArray EncodeChatImage(const QImage& image, int maxSide, int64_t targetBytes, QByteArray* format);
// The quality of the second encoding for a first one of size bytes (4 MiB aimed at).
int ChatImageRequality(int64_t size, int64_t targetBytes = 4194304);
// The content type of a file part by the file's extension; "application/octet-stream" when unknown.
std::string ChatFileContentType(const std::string& fileName);

class CChatImageUploader : public std::enable_shared_from_this<CChatImageUploader> {
public:
    explicit CChatImageUploader(ChatUploadOptions options = ChatUploadOptions());
    static std::shared_ptr<CChatImageUploader> Instance();

    // Returns at once. roomJid empty: a one-to-one chat with recipients.
    void Upload(const QImage& image, const ChatRecipients& recipients, const std::string& roomJid,
                const std::shared_ptr<CChatImageUploadMonitor>& monitor);
    // For callers holding a pixmap: converted here, on the Qt thread.
    void Upload(const QPixmap& pixmap, const ChatRecipients& recipients, const std::string& roomJid,
                const std::shared_ptr<CChatImageUploadMonitor>& monitor);
    // A picture file, read (at full size) on the worker rather than by the caller.
    void UploadFile(const std::string& path, const ChatRecipients& recipients, const std::string& roomJid,
                    const std::shared_ptr<CChatImageUploadMonitor>& monitor);

private:
    void p_Submit(std::function<QImage()> picture, const ChatRecipients& recipients, const std::string& roomJid,
                  const std::shared_ptr<CChatImageUploadMonitor>& monitor);

    const ChatUploadOptions options_;
};

// Shutdown: cancels the running uploads and waits, at most `wait`, until their workers are
// done with them (each fails). False when some still ran then.
bool StopChatUploads(std::chrono::milliseconds wait = std::chrono::seconds(10));
// The uploads posted and not yet ended.
size_t RunningChatUploads();

class CChatFileUploader : public std::enable_shared_from_this<CChatFileUploader> {
public:
    explicit CChatFileUploader(ChatUploadOptions options = ChatUploadOptions());
    static std::shared_ptr<CChatFileUploader> Instance();

    // Called on the Qt thread. A file at or above the size limit is refused here, with the
    // message box, before anything is posted. filePath is the monitor record's path when empty.
    void Upload(const std::string& filePath, const ChatRecipients& recipients, const std::string& roomJid,
                const std::shared_ptr<CChatFileUploadMonitor>& monitor);

private:
    const ChatUploadOptions options_;
};
