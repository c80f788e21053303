/*
 * Sends pictures and files in one fixed sequence: append a row to the model, create a monitor tied
 * to that row, register the monitor in the shared upload set, then hand it to the uploader. The
 * monitor's reports are queued to the GUI thread, where they update the row and finally call one
 * of the widget's upload overrides. Membership in the set decides whether a report still counts,
 * so cancelling and detaching work by removing monitors from it. Resending removes the failed
 * picture or file row and goes through the same sequence with the old message id.
 */
#include "Windows/Chat/chat_widget/ChatSendImpl.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPointer>
#include <filesystem>

#include <gloox/jid.h>

#include "Platform/MessageBox.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Windows/ZumiFiles.h"
#include "Tools/Windows/ZumiMessageBox.h"
#include "Windows/Chat/ChatContentPaths.h"
#include "Windows/Chat/ChatContentUploader.h"
#include "Windows/Chat/ChatInputPreview.h"
#include "Windows/Chat/OrientedImage.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/ChatFileSharePolicy.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/ChatWidget.h"

// The uploads of one conversation. Touched on the GUI thread only: the monitors never read it
// on the uploader's thread, they post calls that look it up, so an ending upload and the
// window's destruction share no lock.
struct ChatSendImplUploads {
    // Null once the conversation has detached; a monitor's calls test it before they use the
    // widget.
    ChatSendImpl* owner = nullptr;
    // A monitor is listed from just before its upload starts until it completes, fails, is
    // cancelled or the conversation detaches.
    std::set<std::shared_ptr<CChatContentUploadMonitor>> monitors;
};

namespace {

// Runs fn on the GUI thread (the application's thread) later.
void SendImplPostToGui(std::function<void()> fn) {
    // Without an application object the call is dropped, so a report that arrives after the
    // application object is gone does nothing.
    if (auto* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

// What both monitors keep of their row; GUI thread only.
struct SendImplRowLink {
    // Weak, so a monitor that the uploader still holds does not keep the conversation's upload
    // record alive.
    std::weak_ptr<ChatSendImplUploads> uploads;
    // Turns null when the model is destroyed, while the shared row below stays valid for as long
    // as the monitor lives, even if the model has dropped it.
    QPointer<ChatMessageListModel> model;
    std::shared_ptr<ChatMessageData> row;
    std::string messageId;

    // The owner while it still watches this monitor.
    ChatSendImpl* Owner(const std::shared_ptr<CChatContentUploadMonitor>& monitor) const {
        const auto u = uploads.lock();
        // Three cases end here: the record is gone, the conversation has detached, or this monitor
        // was cancelled or has already finished.
        if (!u || !u->owner || !u->monitors.count(monitor)) return nullptr;
        return u->owner;
    }
    void Forget(const std::shared_ptr<CChatContentUploadMonitor>& monitor) const {
        if (const auto u = uploads.lock()) u->monitors.erase(monitor);
    }
    void RowChanged() const {
        if (!model || !row) return;
        // The position is looked up by key for each change, because rows added or removed during
        // the upload shift the numbers. A negative result means the row has left the model, and
        // nothing is signalled.
        const int r = model->RowOfKey(row->key);
        if (r < 0) return;
        const QModelIndex index = model->index(r, 0);
        emit model->dataChanged(index, index);
    }
};

// Guards the two replacement pointers below. The getters return a shared_ptr copy, so an uploader
// swapped out in the meantime lives on until its caller is done with it.
std::mutex gSendImplUploadersLock;
std::shared_ptr<CChatImageUploader> gSendImplImageUploader;
std::shared_ptr<CChatFileUploader> gSendImplFileUploader;

std::shared_ptr<CChatImageUploader> SendImplImageUploader() {
    std::lock_guard<std::mutex> g(gSendImplUploadersLock);
    return gSendImplImageUploader ? gSendImplImageUploader : CChatImageUploader::Instance();
}
std::shared_ptr<CChatFileUploader> SendImplFileUploader() {
    std::lock_guard<std::mutex> g(gSendImplUploadersLock);
    return gSendImplFileUploader ? gSendImplFileUploader : CChatFileUploader::Instance();
}

int SendImplPercent(int64_t total, int64_t sent) {
    // An unknown or zero total reads as 0 percent, which also avoids a division by zero. Otherwise
    // the value is rounded down and capped: 1 of 3 gives 33, and 120 of 100 gives 100.
    if (total <= 0) return 0;
    return static_cast<int>(std::min<int64_t>(100, sent * 100 / total));
}

class ChatSendImplImageMonitor : public CChatImageUploadMonitor {
public:
    // The base gets a null pointer and an invalid index, since this class finds its row through
    // m_link instead.
    explicit ChatSendImplImageMonitor(SendImplRowLink link)
        : CChatImageUploadMonitor(nullptr, QPersistentModelIndex(), std::make_shared<ChatImageUploadState>()),
          m_link(std::move(link)) {}

    void OnProgress(int64_t total, int64_t sent) override {
        CChatImageUploadMonitor::OnProgress(total, sent);
        const int percent = SendImplPercent(total, sent);
        // The queued call holds this shared pointer, so the monitor survives until the GUI thread
        // has run it even if the uploader lets go first. The same pointer is the key that Owner
        // looks up in the set.
        auto self = std::static_pointer_cast<ChatSendImplImageMonitor>(shared_from_this());
        SendImplPostToGui([self, percent] {
            // A progress report queued before a cancel but run after it stops here and leaves the
            // row alone.
            if (!self->m_link.Owner(self)) return;
            if (auto* image = dynamic_cast<ImageMessageFromSelfData*>(self->m_link.row.get())) {
                image->uploading = true;
                image->uploadProgress = percent;
            }
            self->m_link.RowChanged();
        });
    }
    void OnUploadComplete() override {
        // The base handles the completion before the url is read from the record. The url is then
        // copied under mutex_, so the GUI call works on its own string and needs no lock.
        CChatImageUploadMonitor::OnUploadComplete();
        std::string url;
        {
            std::lock_guard<std::mutex> g(mutex_);
            if (Record()) url = Record()->url;
        }
        auto self = std::static_pointer_cast<ChatSendImplImageMonitor>(shared_from_this());
        SendImplPostToGui([self, url] {
            ChatSendImpl* owner = self->m_link.Owner(self);
            if (!owner) return;
            if (auto* image = dynamic_cast<ImageMessageFromSelfData*>(self->m_link.row.get())) {
                image->uploading = false;
                image->uploadProgress = 100;
                image->url = url;
            }
            self->m_link.RowChanged();
            // Forgotten before the widget is told: ActiveUploads no longer counts this upload when
            // the override runs, and a repeated report finds no owner. The owner pointer fetched
            // above stays usable because all of this is one GUI-thread call.
            self->m_link.Forget(self);
            self->Deliver(owner, url);
        });
    }
    void OnUploadFailed() override {
        auto self = std::static_pointer_cast<ChatSendImplImageMonitor>(shared_from_this());
        // The text is taken on the reporting thread and travels into the queued call as a copy.
        const std::string why = FailureText();
        SendImplPostToGui([self, why] {
            ChatSendImpl* owner = self->m_link.Owner(self);
            if (!owner) return;
            if (auto* image = dynamic_cast<ImageMessageFromSelfData*>(self->m_link.row.get())) {
                image->uploading = false;
                image->uploadError = why;
            }
            self->m_link.RowChanged();
            self->m_link.Forget(self);
            self->Fail(owner);
        });
    }

    // Both callbacks are set before the upload starts and run on the GUI thread. They receive the
    // owner as an argument instead of capturing it, so a stored callback never holds a pointer to
    // a destroyed widget.
    std::function<void(ChatSendImpl*, const std::string&)> deliver;
    std::function<void(ChatSendImpl*)> fail;

private:
    void Deliver(ChatSendImpl* owner, const std::string& url) {
        if (deliver) deliver(owner, url);
    }
    void Fail(ChatSendImpl* owner) {
        if (fail) fail(owner);
    }
    SendImplRowLink m_link;
};

class ChatSendImplFileMonitor : public CChatFileUploadMonitor {
public:
    // The record passed here must be the one later stored in state: the base works on it, and the
    // final url is read back through state.
    ChatSendImplFileMonitor(SendImplRowLink link, std::shared_ptr<ChatFileUploadState> record)
        : CChatFileUploadMonitor(nullptr, QPersistentModelIndex(), std::move(record)), m_link(std::move(link)) {}

    void OnProgress(int64_t total, int64_t sent) override {
        CChatFileUploadMonitor::OnProgress(total, sent);
        const int percent = SendImplPercent(total, sent);
        auto self = std::static_pointer_cast<ChatSendImplFileMonitor>(shared_from_this());
        SendImplPostToGui([self, percent] {
            if (!self->m_link.Owner(self)) return;
            if (auto* file = dynamic_cast<FileMessageFromSelfData*>(self->m_link.row.get())) {
                file->contentState = kFileUploading;
                file->uploadProgress = percent;
            }
            self->m_link.RowChanged();
        });
    }
    void OnUploadComplete() override {
        CChatFileUploadMonitor::OnUploadComplete();
        std::string url;
        {
            // Same locking as for pictures: the url is copied out of the shared record under
            // mutex_, before the call is queued.
            std::lock_guard<std::mutex> g(mutex_);
            url = m_recordUrl();
        }
        auto self = std::static_pointer_cast<ChatSendImplFileMonitor>(shared_from_this());
        SendImplPostToGui([self, url] {
            ChatSendImpl* owner = self->m_link.Owner(self);
            if (!owner) return;
            auto* file = dynamic_cast<FileMessageFromSelfData*>(self->m_link.row.get());
            if (!file) return;
            file->contentState = kFileUploaded;
            file->uploadProgress = 100;
            file->url = url;
            self->m_link.RowChanged();
            // Copies: the override may remove the row.
            const std::string name = file->fileName, type = file->fileType;
            const int64_t size = file->fileSize;
            self->m_link.Forget(self);
            if (self->deliver) self->deliver(owner, url, name, type, size);
        });
    }
    void OnUploadFailed() override {
        auto self = std::static_pointer_cast<ChatSendImplFileMonitor>(shared_from_this());
        const std::string why = FailureText();
        SendImplPostToGui([self, why] {
            ChatSendImpl* owner = self->m_link.Owner(self);
            if (!owner) return;
            if (auto* file = dynamic_cast<FileMessageFromSelfData*>(self->m_link.row.get())) {
                file->contentState = 5;
                file->uploadError = why;
            }
            self->m_link.RowChanged();
            self->m_link.Forget(self);
            if (self->fail) self->fail(owner);
        });
    }
    // Lets CancelFileUpload match a monitor to a row by key; null when the monitor has no row.
    const ItemKey* RowKey() const { return m_link.row ? &m_link.row->key : nullptr; }
    ChatMessageListModel* Model() const { return m_link.model; }

    std::function<void(ChatSendImpl*, const std::string&, const std::string&, const std::string&, int64_t)> deliver;
    std::function<void(ChatSendImpl*)> fail;
    // Assigned by SendFile before the upload starts; without it the url reported on completion
    // would be empty.
    std::shared_ptr<ChatFileUploadState> state;

private:
    std::string m_recordUrl() const { return state ? state->url : std::string(); }
    SendImplRowLink m_link;
};

}  // namespace

// The record starts out pointing at this object, which is why the class must not be copied: a copy
// would share a record whose owner is the first object.
ChatSendImpl::ChatSendImpl() : m_uploads(std::make_shared<ChatSendImplUploads>()) { m_uploads->owner = this; }

ChatSendImpl::~ChatSendImpl() { DetachUploads(); }

// May run twice, first from the concrete widget's destructor and then from this class's own. The
// early call matters because by the time the base destructor runs, the derived overrides and their
// members are already gone.
void ChatSendImpl::DetachUploads() {
    if (!m_uploads) return;
    // Running uploads go on; what they report later finds no owner.
    m_uploads->owner = nullptr;
    m_uploads->monitors.clear();
}

void ChatSendImpl::SetUploadersForTesting(std::shared_ptr<CChatImageUploader> images,
                                          std::shared_ptr<CChatFileUploader> files) {
    std::lock_guard<std::mutex> g(gSendImplUploadersLock);
    gSendImplImageUploader = std::move(images);
    gSendImplFileUploader = std::move(files);
}

size_t ChatSendImpl::ActiveUploads() const { return m_uploads ? m_uploads->monitors.size() : 0; }

// Does nothing by default. A widget whose rows can carry bPriority has to override it, or
// resending such a row has no effect.
void ChatSendImpl::ResendPriorityText(const QModelIndex&, const std::string&, std::string, int, QDateTime) {}

void ChatSendImpl::SetInputPreview(ChatInputPreview* preview) {
    m_preview = preview;
    if (!m_preview) return;
    m_preview->hide();
    // The strip is also the context object, so the connection ends with it and the captured
    // pointer is not used afterwards.
    QObject::connect(m_preview, &ChatInputPreview::OnListEmpied, m_preview, [p = m_preview] { p->hide(); });
}

bool ChatSendImpl::HasPreviewItems() { return m_preview && !m_preview->Entries().empty(); }

void ChatSendImpl::AddImagePreview(const QPixmap& picture, const std::string& path) {
    if (!m_preview) return;
    m_preview->AddImageItem(picture, path);
    m_preview->adjustSize();
    m_preview->show();
}

void ChatSendImpl::AddFilePreview(const std::string& path) {
    if (!m_preview) return;
    m_preview->AddFileItem(path);
    m_preview->adjustSize();
    m_preview->show();
}

void ChatSendImpl::ShowReplyPreview(int kind, const std::string& sender, const std::string& content,
                                    const std::string& pictureUrl) {
    if (!m_preview) return;
    m_preview->ShowReplyMessage(kind, sender, content, pictureUrl);
    m_preview->adjustSize();
    m_preview->show();
}

void ChatSendImpl::SendPreviewItems() {
    if (!m_preview) return;
    struct Item {
        int type;
        std::string path;
    };
    // The paths are copied out first, so the sending loop does not depend on the strip's own
    // items.
    std::vector<Item> items;
    for (const auto& entry : m_preview->Entries()) {
        if (!entry.second) continue;
        const int type = entry.second->Type();
        if (type == 0)
            items.push_back({0, static_cast<ChatInputPreviewImage*>(entry.second)->Path()});
        else if (type == 1)
            items.push_back({1, static_cast<ChatInputPreviewFile*>(entry.second)->Path()});
    }
    // Forbidden files are skipped one by one while the rest are still sent; the flag makes one
    // message cover them all. With three items of which two are forbidden, one is sent and one
    // message appears.
    bool refused = false;
    for (const auto& item : items) {
        if (IsForbiddenFile(item.path)) {
            refused = true;
            continue;
        }
        if (item.type == 0) {
            // The strip keeps a thumbnail only: the uploader reads the picture again at full
            // size, on its worker.
            SendImageFile(item.path, std::string());
        } else {
            SendFile(item.path, std::string());
        }
    }
    if (refused) ShowForbiddenFilesMessage();
    // The strip is emptied whatever happened above, so refused files do not stay behind for the
    // next send.
    m_preview->ClearItems();
    m_preview->ClearReplyMessage();
    m_preview->SetMode(0);
    m_preview->hide();
}

namespace {

// Null members are dropped, and the others are named by account name alone, without their domain.
ChatRecipients SendImplRecipients(const std::vector<UIDBare>& members) {
    ChatRecipients recipients;
    for (const auto& m : members)
        if (!m.IsNull()) recipients.insert(m.account_name());
    return recipients;
}

}  // namespace

std::string ChatSendImpl::UploadRoomAddress() {
    // A cross-cast: this class does not derive from ChatWidget, but a concrete conversation
    // inherits both. An object that is not a ChatWidget gives an empty address, the same answer as
    // a one-to-one chat.
    auto* widget = dynamic_cast<ChatWidget*>(this);
    if (!widget) return std::string();
    const ChatItemId_t id = widget->GetChatId();
    if (id.type != ChatTypeGroup && id.type != ChatTypeVisit) return std::string();
    // The address itself, as the asset store knows the room (not the identifier's log form).
    const auto jid = UIDBare(id.uid).jid();
    return jid ? jid->bare() : std::string();
}

void ChatSendImpl::SendImage(const QPixmap& picture, const std::string& path, std::string messageId) {
    // Checked before the row is made, so an empty picture leaves no row that would never finish
    // uploading.
    if (picture.isNull()) return;
    // The row and its registered monitor exist before Upload is called, so even the first report
    // finds its target. A null monitor means that no row was made, and then nothing is uploaded.
    if (const auto monitor = p_AddImageRow(path, std::move(messageId)))
        SendImplImageUploader()->Upload(picture, SendImplRecipients(GetMemberIds()), UploadRoomAddress(), monitor);
}

void ChatSendImpl::SendImageFile(const std::string& path, std::string messageId) {
    if (const auto monitor = p_AddImageRow(path, std::move(messageId)))
        SendImplImageUploader()->UploadFile(path, SendImplRecipients(GetMemberIds()), UploadRoomAddress(), monitor);
}

std::shared_ptr<CChatImageUploadMonitor> ChatSendImpl::p_AddImageRow(const std::string& path, std::string messageId) {
    ChatMessageListModel* model = GetMessageModel();
    if (!model) return nullptr;
    // A resend passes its old id and keeps it; a new id is made only for an empty one. The
    // callbacks below capture the final value, so the widget gets the same id that the row
    // carries.
    if (messageId.empty()) messageId = NewMessageId();
    ImageContent content;
    content.localPath = path;
    const MessageContent variant(content);
    const auto row = std::dynamic_pointer_cast<ImageMessageFromSelfData>(
        model->AppendMessage(GetMyUIDBare(), &variant, messageId, GetSynchronizedUtcNow(), PriorityInfo{}));
    // No row of the expected type means no monitor, and the caller then starts no upload.
    if (!row) return nullptr;
    row->uploading = true;
    row->uploadProgress = 0;
    auto monitor = std::make_shared<ChatSendImplImageMonitor>(SendImplRowLink{m_uploads, model, row, messageId});
    monitor->deliver = [messageId](ChatSendImpl* owner, const std::string& url) {
        owner->OnImageUploaded(url, messageId);
    };
    monitor->fail = [messageId](ChatSendImpl* owner) { owner->OnImageUploadFailed(messageId); };
    // Must come before the caller starts the upload: a report from a monitor that is not in the
    // set is dropped.
    m_uploads->monitors.insert(monitor);
    scrollToBottom();
    return monitor;
}

void ChatSendImpl::SendFile(const std::string& path, std::string messageId) {
    ChatMessageListModel* model = GetMessageModel();
    if (!model) return;
    // A negative size is taken as a missing file, while an empty file has size 0 and goes on. All
    // refusals come before AppendMessage, so a refused file leaves no row.
    const int64_t size = GetFileSizeUtf8(path.c_str());
    if (size < 0) {
        zumiLog("Trying to upload a file which does not exist", 0);
        return;
    }
    // Refused here, before a row appears that could only fail.
    if (size > ChatFileSizeLimit()) {
        zumiLog("Chat file refused: at or above the size limit", 1);
        ShowMessageBox(nullptr, tr("Please send file smaller than 30MB", "chat upload file size limit error message"),
                       tr("Error", "[error]"), zplat::kBoxIconWarning | zplat::kBoxSystemModal);
        return;
    }
    const std::filesystem::path p(path);
    FileContent content;
    content.localPath = path;
    // For "/tmp/report.pdf" the name is "report.pdf" and the type is ".pdf", dot included.
    content.file.fileName = p.filename().string();
    content.file.fileType = p.extension().string();
    content.file.fileSize = size;
    content.file.contentState = kFileUploading;
    if (messageId.empty()) messageId = NewMessageId();
    const MessageContent variant(content);
    const auto row = std::dynamic_pointer_cast<FileMessageFromSelfData>(
        model->AppendMessage(GetMyUIDBare(), &variant, messageId, GetSynchronizedUtcNow(), PriorityInfo{}));
    if (!row) return;
    // One record is shared by the base monitor and the monitor's state field. It repeats the name,
    // extension and size shown in the row.
    auto state = std::make_shared<ChatFileUploadState>();
    state->state = ChatFileUploadState::kUploading;
    state->path = path;
    state->name = content.file.fileName;
    state->extension = content.file.fileType;
    state->size = size;
    auto monitor = std::make_shared<ChatSendImplFileMonitor>(SendImplRowLink{m_uploads, model, row, messageId}, state);
    monitor->state = state;
    monitor->deliver = [messageId](ChatSendImpl* owner, const std::string& url, const std::string& name,
                                   const std::string& type, int64_t fileSize) {
        owner->OnFileUploaded(url, name, type, fileSize, messageId);
    };
    monitor->fail = [messageId](ChatSendImpl* owner) { owner->OnFileUploadFailed(messageId); };
    // Registered before Upload for the same reason as a picture's monitor.
    m_uploads->monitors.insert(monitor);
    SendImplFileUploader()->Upload(path, SendImplRecipients(GetMemberIds()), UploadRoomAddress(), monitor);
    scrollToBottom();
}

// Looks for the file monitor whose row key currently sits at this row number. Picture monitors
// fail the cast and are passed over, so their uploads are not cancelled here.
void ChatSendImpl::CancelFileUpload(int row) {
    ChatMessageListModel* model = GetMessageModel();
    if (!model) return;
    for (auto it = m_uploads->monitors.begin(); it != m_uploads->monitors.end(); ++it) {
        auto* file = dynamic_cast<ChatSendImplFileMonitor*>(it->get());
        if (!file || !file->RowKey() || model->RowOfKey(*file->RowKey()) != row) continue;
        file->Cancel();
        // Erasing makes reports that are already queued find no owner. It also invalidates the
        // iterator, so the loop has to end right after it.
        m_uploads->monitors.erase(it);
        break;
    }
    // Runs even when no monitor matched, so a row whose upload has already ended is removed as
    // well.
    model->removeRow(row);
}

// Chooses by the row's kind. Text goes to the virtual resend methods with the index, and its row
// is left to them; a picture or file row is removed here and sent again as a new row at the end,
// under the same message id. Other kinds are ignored.
void ChatSendImpl::ResendMessage(const QModelIndex& index) {
    ChatMessageListModel* model = GetMessageModel();
    if (!model || !index.isValid()) return;
    const int kind = index.data(kChatRoleKind).toInt();
    const auto message = model->MessageAt(index.row());
    if (!message) return;
    if (kind == kChatItemOwnText) {
        const auto* text = dynamic_cast<const MessageFromSelfData*>(message.get());
        if (!text) return;
        if (message->bPriority)
            ResendPriorityText(index, text->body, message->msgId, message->alertInterval, message->alertExpireTime);
        else
            ResendText(index, text->body, message->msgId);
    } else if (kind == kChatItemOwnImage) {
        const auto* image = dynamic_cast<const ImageMessageFromSelfData*>(message.get());
        if (!image) return;
        // Path and id are copied before the row is removed, since the new row is built from them.
        const std::string path = image->sourcePath, id = message->msgId;
        model->removeRow(index.row());
        const QPixmap picture = LoadOrientedPixmap(path);
        if (!picture.isNull()) SendImage(picture, path, id);
    } else if (kind == kChatItemOwnFile) {
        const auto* file = dynamic_cast<const FileMessageFromSelfData*>(message.get());
        if (!file) return;
        const std::string path = file->sourcePath, id = message->msgId;
        model->removeRow(index.row());
        // Checked here as well as in SendFile, so a file that has since been deleted is only
        // logged.
        if (GetFileSizeUtf8(path.c_str()) < 0)
            zumiLog("Trying to upload a file which does not exist", 0);
        else
            SendFile(path, id);
    }
}
