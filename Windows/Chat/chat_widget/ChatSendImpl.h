#pragma once
// The send side every conversation widget inherits beside ChatWidget: the preview strip of
// attachments, the outgoing picture and file rows with their uploads, re-sending a failed
// row and cancelling a file upload. GUI thread only; upload monitors report from the
// uploader's thread by posting GUI-thread calls that find no owner once it is gone.
#include <QDateTime>
#include <QModelIndex>
#include <QPixmap>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "ApplicationLayer/UID/UID.h"
#include "Windows/Chat/chat_widget/ChatSendInterface.h"

class CChatFileUploader;
class CChatImageUploader;
class CChatImageUploadMonitor;
class ChatInputPreview;
class ChatMessageListModel;
class ChatWidget;
struct ChatSendImplUploads;

class ChatSendImpl : public ChatSendInterface {
public:
    ChatSendImpl();
    ~ChatSendImpl() override;
    ChatSendImpl(const ChatSendImpl&) = delete;
    ChatSendImpl& operator=(const ChatSendImpl&) = delete;

    void SetInputPreview(ChatInputPreview* preview);

    bool HasPreviewItems() override;
    void SendPreviewItems() override;
    void AddImagePreview(const QPixmap& picture, const std::string& path) override;
    void AddFilePreview(const std::string& path) override;
    void ShowReplyPreview(int kind, const std::string& sender, const std::string& content,
                          const std::string& pictureUrl) override;
    void SendImage(const QPixmap& picture, const std::string& path, std::string messageId) override;
    // The picture of a file: its row at once, the file read at full size by the uploader's worker.
    void SendImageFile(const std::string& path, std::string messageId);
    void SendFile(const std::string& path, std::string messageId) override;
    void CancelFileUpload(int row) override;
    void ResendMessage(const QModelIndex& index) override;
    bool CanSendPriorityMessage() override { return false; }

    virtual void ResendText(const QModelIndex& index, const std::string& text, std::string messageId) = 0;
    virtual void ResendPriorityText(const QModelIndex& index, const std::string& text, std::string messageId,
                                    int alertInterval, QDateTime alertExpiry);
    virtual ChatMessageListModel* GetMessageModel() = 0;
    virtual std::string NewMessageId() = 0;
    virtual std::vector<UIDBare> GetMemberIds() = 0;
    // The room an upload is addressed to, its occupants being the ones who may fetch it: a
    // group or visit room's bare address; empty for a one-to-one chat, whose upload names
    // its members instead. The meeting chat answers the current meeting.
    virtual std::string UploadRoomAddress();

    // Uploads still watched (tests).
    size_t ActiveUploads() const;
    // Tests put uploaders of their own in place of the process-wide ones (null restores them).
    static void SetUploadersForTesting(std::shared_ptr<CChatImageUploader> images,
                                       std::shared_ptr<CChatFileUploader> files);

protected:
    // Called on the GUI thread when an upload of this conversation ended; the widget emits its
    // own signals from these.
    virtual void OnImageUploaded(const std::string& url, const std::string& messageId) = 0;
    virtual void OnImageUploadFailed(const std::string& messageId) = 0;
    virtual void OnFileUploaded(const std::string& url, const std::string& fileName, const std::string& fileType,
                                int64_t fileSize, const std::string& messageId) = 0;
    virtual void OnFileUploadFailed(const std::string& messageId) = 0;

    // The concrete widget calls this first in its destructor: later upload reports then touch
    // no row and reach no override.
    void DetachUploads();

private:
    // The outgoing picture's row and the monitor its upload reports to; null without a model.
    std::shared_ptr<CChatImageUploadMonitor> p_AddImageRow(const std::string& path, std::string messageId);

    ChatInputPreview* m_preview = nullptr;
    std::shared_ptr<ChatSendImplUploads> m_uploads;
};
