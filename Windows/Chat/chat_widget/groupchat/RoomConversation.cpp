/*
 * Fills one room's message list from history, live messages and system lines, and passes outgoing
 * messages to GroupRoomCalls. Attach must come first, because the rest works on the model and view
 * it stores. An empty list first gets the locally stored rows, then a page from the archive, whose
 * result is posted to the Qt thread and accepted by OnPage or OnPageError. historyRequestId_ holds
 * this together: while it is nonzero no second request starts, and a result with another id is
 * ignored. The confirmation box at the end is independent of the conversation.
 */
#include "Windows/Chat/chat_widget/groupchat/RoomConversation.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <limits>
#include <list>
#include <utility>

#include <gloox/jid.h>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "ApplicationLayer/UID/zumiDefaultDomains.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/zumiDatabaseService/DatabaseService.h"
#include "ApplicationLayer/zumiMessageArchiveService/MessageArchiveService.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/TextEscape.h"
#include "Tools/Text/ZumiFormat.h"
#include "Windows/Chat/MUCChatMemberListModel.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_widget/ChatArchivedRows.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/ChatTextHelpers.h"
#include "Windows/Chat/chat_widget/MentionList.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"
#include "Windows/Chat/shared_content/ChatSharedContentModel.h"
#include "Windows/QtGUI/QtGUI.h"
#include "Windows/QtGUI/ZumiMessageBox.h"
#include "Windows/main/CoverWidget.h"

namespace {

// Archive times are milliseconds since the epoch; keeping them in UTC makes them comparable
// whatever the local time zone.
QDateTime RoomUtc(int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

}  // namespace

RoomConversation::RoomConversation(const UIDBare& room, std::string roomName, ChatType type, Texts texts)
    : room_(room), roomName_(std::move(roomName)), type_(type), texts_(std::move(texts)) {}

// Withdraws the running request, so the archive does not go on loading for a conversation that no
// longer exists.
RoomConversation::~RoomConversation() {
    if (historyRequestId_ != 0)
        if (const auto archive = MessageArchiveService::Instance()) archive->CancelRequest(historyRequestId_);
}

// Stores the pointers without taking ownership, so model and view must outlive their use here. The
// delivery functions are what LoadHistory copies into its callbacks.
void RoomConversation::Attach(ChatMessageListModel* model, ChatDisplayBox* view, Delivery delivery) {
    model_ = model;
    view_ = view;
    // A room has many speakers: each run of received messages is headed by its sender's name.
    if (view_ && view_->Delegate()) view_->Delegate()->showSenderNames = true;
    delivery_ = std::move(delivery);
}

// Accepts both forms a sender comes in. Text with an "@" is parsed as a full address; a bare node
// such as "ann" is unescaped and placed in the default user domain.
UIDBare RoomConversation::MemberUid(const std::string& accountOrJid) {
    if (accountOrJid.find('@') != std::string::npos) return UIDBare(gloox::JID(accountOrJid));
    // The stored sender of a room message is the address node, escaped as the room gives it.
    return UIDBare(UnescapeJidNode(accountOrJid), GetDefaultUserDomain());
}

// ---- History ----

void RoomConversation::NoteConnected() {
    if (const auto archive = MessageArchiveService::Instance())
        newestSyncTime_ = RoomUtc(archive->GetNewestMessageSyncTimestamp(roomName_));
}

void RoomConversation::Refresh() {
    // Emptying the model first makes LoadHistory take its first-page branch; with rows left it
    // would ask for messages older than those.
    model_->Clear();
    topReachedWhileLoading_ = false;
    // The id must be zeroed as well as cancelled: LoadHistory returns at once while it is nonzero,
    // and OnPage uses it to turn away a result that was already on its way.
    if (historyRequestId_ != 0) {
        if (const auto archive = MessageArchiveService::Instance()) archive->CancelRequest(historyRequestId_);
        historyRequestId_ = 0;
    }
    LoadHistory();
    view_->ScrollToBottomSoon();
}

void RoomConversation::OnScrolled(int value) {
    // An empty list also has its bar at 0, but that is not the user reaching the top.
    if (value != 0 || model_->rowCount() == 0) return;
    // Reaching the top while a page is loading must not be lost: a page that adds nothing
    // above (the newest page, say) leaves the bar at 0, and no further change would come.
    if (historyRequestId_ != 0)
        topReachedWhileLoading_ = true;
    else
        LoadHistory();
}

void RoomConversation::LoadHistory() {
    if (historyRequestId_ != 0) return;
    zumiLog((ZumiFormat(texts_.loadingHistory) % roomName_).str(), 2);
    // The next page goes on from the oldest message shown: its time, and its stored order for
    // the messages of the same time stored before it.
    int64_t before = 0, beforeOrder = 0;
    // With the oldest row at time 5000 and order 7, the request asks for what lies before that
    // pair. Time alone could skip or repeat messages that share the same millisecond.
    if (const auto oldest = model_->FirstMessage()) {
        before = oldest->time.toMSecsSinceEpoch();
        beforeOrder = oldest->order;
    } else {
        // Nothing is shown yet, so the stored messages go in at once and the user has something to
        // read while the archive is asked. before stays 0 even though rows now exist, so the
        // request below still asks for the newest page.
        if (const auto db = DatabaseService::Instance()) {
            std::list<DatabaseService::GroupChatMessage> stored;
            db->GetGroupChatMessages(stored, roomName_, kHistoryPage, 0);
            std::list<ResultChatMessage> converted;
            MessageArchiveService::ConvertGroupChatMessages(stored, converted);
            InsertHistory(resultChatMessageList_t(converted.begin(), converted.end()));
        }
        // Until the room is synchronized, the stored rows are all that is shown and no request is
        // made. An unset synced_ counts as synchronized.
        if (synced_ && !synced_()) return;
    }
    if (const auto archive = MessageArchiveService::Instance()) {
        // The callbacks hold this copy instead of the conversation itself, which may be destroyed
        // before they run.
        const Delivery delivery = delivery_;
        historyRequestId_ = archive->GetSyncMUCChatMessagesBeforeTimestamp(
            roomName_, kHistoryPage,
            [delivery](int32_t requestId, std::list<ResultChatMessage> results) {
                // Queued even if the archive answers immediately, so the page is handled only
                // after the assignment to historyRequestId_; OnPage would otherwise reject it as
                // unknown. The window is tested when the call runs, not when it is posted.
                QMetaObject::invokeMethod(
                    qApp,
                    [delivery, requestId, list = resultChatMessageList_t(results.begin(), results.end())] {
                        if (delivery.window && delivery.page) delivery.page(requestId, list);
                    },
                    Qt::QueuedConnection);
            },
            [delivery](int32_t requestId, const std::string& error) {
                QMetaObject::invokeMethod(
                    qApp,
                    [delivery, requestId, error] {
                        if (delivery.window && delivery.error) delivery.error(requestId, error);
                    },
                    Qt::QueuedConnection);
            },
            before, beforeOrder);
        // An id of 0 means no request was started; a loading sign shown then would have no result
        // to remove it.
        if (historyRequestId_ != 0) view_->ShowHistoryLoading(true);
    }
    // Marks the request for the newest page, the only one OnPage checks for a gap to the rows
    // already shown.
    if (before == 0) firstPageRequestId_ = historyRequestId_;
    if (const auto processor = XMPP::CurrentProcessor())
        processor->GetAllPinnedMessages(roomName_, true, [](bool, const std::string) {}, 20);
}

void RoomConversation::OnPage(int32_t requestId, const resultChatMessageList_t& records) {
    zumiLog((ZumiFormat(texts_.gotHistory) % roomName_ % records.size()).str(), 2);
    // A page of a cancelled or older request would bring back rows a refresh removed.
    if (requestId == 0 || requestId != historyRequestId_) return;
    // Stored rows may end before the page begins. If the archive was synchronized to 1000 and the
    // page starts at 2000, messages between may be missing, so the rows up to 2000 go and
    // scrolling up loads them again without a hole. If the page starts at 900 and the newest row
    // is at 1000, the two overlap and the rows stay.
    if (requestId == firstPageRequestId_ && !records.empty()) {
        const int64_t first = records.front().UTCTime;
        if (const auto newest = model_->LastMessage()) {
            const bool covered = newestSyncTime_.isValid() && newestSyncTime_.toMSecsSinceEpoch() >= first &&
                                 newest->time.toMSecsSinceEpoch() > first;
            if (!covered) model_->RemoveMessagesUpTo(RoomUtc(first));
        }
        // A first page after a later Refresh is compared with this time, unless NoteConnected has
        // read a new one.
        newestSyncTime_ = RoomUtc(first);
    }
    // Cleared before the end of this method, where LoadHistory may be called and would return at
    // once if a request still seemed to run.
    historyRequestId_ = 0;
    const bool firstPage = requestId == firstPageRequestId_;
    InsertHistory(records);
    view_->ShowHistoryLoading(false);
    // The top reached while this page loaded asked for the page before it: that request is
    // made now. An empty older page is the end of the history; the first page is the newest
    // one, and older messages may still follow it.
    if (std::exchange(topReachedWhileLoading_, false) && (firstPage || !records.empty())) LoadHistory();
}

// A late error of an older request is ignored, so it cannot hide the loading sign of the current
// one. The noted arrival at the top is forgotten too: a failing request is not repeated by itself,
// and the next scroll to the top tries again.
void RoomConversation::OnPageError(int32_t requestId) {
    if (requestId != historyRequestId_) return;
    historyRequestId_ = 0;
    topReachedWhileLoading_ = false;
    view_->ShowHistoryLoading(false);
}

void RoomConversation::InsertHistory(const resultChatMessageList_t& records) {
    // Besides saving work, this protects front() and back() below, which are undefined on an empty
    // list.
    if (records.empty()) return;
    const UIDBare me = GetMyUIDBare();
    std::vector<MessageEntry> entries;
    entries.reserve(records.size());
    for (const auto& r : records) {
        MessageEntry e;
        // Direction 1 takes the stored sender; any other row is the user's own. If the user's UID
        // is null, the next line falls back to the stored sender.
        e.sender = r.Direction == 1 ? MemberUid(r.SenderZumiId) : me;
        if (e.sender.IsNull()) e.sender = MemberUid(r.SenderZumiId);
        e.content = ArchivedRowContent(r);
        e.msgId = r.SenderMessageId;
        e.time = RoomUtc(r.UTCTime);
        e.order = r.ArrivalOrder;
        e.deliveryState = r.ServerAcked ? kDeliveryDelivered : kDeliveryFailed;
        e.isSystem = r.IsSystemMessage;
        entries.push_back(std::move(e));
    }
    // The page may run in either direction: with a front of 3000 and a back of 1000, since is
    // 1000.
    const int64_t since = std::min(records.front().UTCTime, records.back().UTCTime);
    // Has to be read before the rows go in, or it would give the page's own oldest message. For a
    // page of 1000 to 3000 above rows starting at 5000, markers and reactions are fetched for 1000
    // to 5000; with no rows there is no upper bound.
    const auto oldest = model_->FirstMessage();
    const int64_t until = oldest ? oldest->time.toMSecsSinceEpoch() : std::numeric_limits<int64_t>::max();
    // The rows must exist before the markers and reactions below, which refer to them by message
    // id.
    model_->InsertMessages(entries);
    if (const auto archive = MessageArchiveService::Instance()) {
        const ChatItemId_t chat = ChatId();
        for (const auto& stored : archive->GetGroupChatMarkerBetweenTimestamp(roomName_, since, until)) {
            chatMarker_t marker;
            marker.from = MemberUid(stored.ZumiId);
            marker.msgId = stored.MarkMessageId;
            marker.marker = stored.Marker;
            marker.time = RoomUtc(stored.UTCTime);
            marker.chat = chat;
            model_->ApplyChatMarkers(marker);
        }
        for (const auto& stored : archive->GetGroupReactionsBetweenTimestamp(roomName_, since, until)) {
            reactions_t reactions;
            reactions.from = MemberUid(stored.ZumiId);
            reactions.msgId = stored.ReactedMessageId;
            reactions.emojis = stored.Reactions;
            reactions.time = RoomUtc(stored.UTCTime);
            reactions.chat = chat;
            model_->ApplyReactions(reactions);
        }
    }
    // The view keeps the first visible message in place as the page's rows go in above it.
}

// ---- Rows ----

void RoomConversation::AddSystemMessage(const std::string& text) {
    // The line has no message id from the room, so a random one is made. The synchronized clock
    // keeps its time in line with those of the messages around it.
    model_->AddSystemMessage(GetMyUIDBare(), text, GetSynchronizedUtcNow(), GenerateRandomLetters(), messageStyle_t{});
}

// The name is looked up now and becomes part of the text, so a later change of the contact's name
// does not alter this row.
void RoomConversation::AddUserJoined(const std::string& account) {
    AddSystemMessage((ZumiFormat(::tr("%1% joined the chat.", "group chat user join message")) %
                      GetUserDisplayName(account, false, std::string()))
                         .str());
}

void RoomConversation::AddUserLeft(const std::string& account) {
    AddSystemMessage((ZumiFormat(::tr("%1% left the chat.", "group chat user left message")) %
                      GetUserDisplayName(account, false, std::string()))
                         .str());
}

void RoomConversation::ReceiveMessage(const UIDBare& sender, const std::string& text, const std::string& msgId,
                                      const QDateTime& time, const XMPP::ChatMessageMarkup* styling) {
    if (text.empty()) return;
    MessageContent content;
    if (styling)
        content = StyledTextContent{text, *styling};
    else
        content = TextContent{text};
    // The sender wrote each mention with the label he sees; the room shows the local names.
    if (styling && !styling->mentions.empty() && members_) {
        // Local names can differ in length from the sender's labels. If a label of six characters
        // is shown as four, the text after it moves by two, so the mention ranges are taken from
        // the resolved text and not from the message.
        try {
            std::vector<XMPP::ReceivedMention> received;
            for (const auto& m : styling->mentions) received.push_back({m.jid, m.begin, m.end});
            MUCChatMemberListModel* members = members_;
            const MentionDisplayText shown = ResolveMentionsForDisplay(
                [members](const UIDBare& user) { return members->GetMember(user); }, text, received);
            StyledTextContent styled{shown.text, *styling};
            styled.styling.mentions.clear();
            for (const auto& m : shown.mentions) styled.styling.mentions.push_back({m.jid, m.begin, m.end});
            content = std::move(styled);
        } catch (const std::exception&) {
            // The mentions could not be resolved: the text shows as it came, without the
            // sender's ranges, which were never checked.
            zumiLog((ZumiFormat("%1% %2%: Error in received mention message") % texts_.kind % roomName_).str(), 1);
            content = TextContent{text};
        }
    }
    model_->InsertOrUpdateMessage(sender, &content, msgId, time, kDeliveryDelivered, PriorityInfo{}, false);
    // Links are searched in the text as received, not in the one with local names. An empty result
    // is not reported.
    if (shareItems_) {
        const QList<ChatSharedContentItem> links = makeLinkItems(text, time);
        if (!links.isEmpty()) shareItems_({links.begin(), links.end()});
    }
}

void RoomConversation::ReceiveImage(const UIDBare& sender, const std::string& url, const std::string& msgId,
                                    const QDateTime& time) {
    // Without an address there is nothing to show or share, so neither a row nor a shared item is
    // made. The row carries the address, not the picture.
    if (url.empty()) return;
    ImageContent image;
    image.url = url;
    const MessageContent content(image);
    model_->InsertOrUpdateMessage(sender, &content, msgId, time, kDeliveryDelivered, PriorityInfo{}, false);
    if (shareItems_) shareItems_({makeMediaItem(url, time)});
}

void RoomConversation::ReceiveFile(const UIDBare& sender, const FileMessageData& file, const std::string& msgId,
                                   const QDateTime& time) {
    // The same rule as for images: a file without an address leaves no trace in the chat or the
    // shared content.
    if (file.url.empty()) return;
    FileContent f;
    f.file = file;
    const MessageContent content(f);
    model_->InsertOrUpdateMessage(sender, &content, msgId, time, kDeliveryDelivered, PriorityInfo{}, false);
    if (shareItems_) shareItems_({makeFileItem(file.url, file.fileName, file.fileType, file.fileSize, time)});
}

// ---- Sending ----

void RoomConversation::SendText(const std::string& text, const std::string& msgId,
                                const XMPP::ChatMessageMarkup& markup) {
    // Adds no row; it only hands the message to the room request, and does nothing while that
    // request is unset.
    if (const auto send = GroupRoomCalls::Get().sendMessage) send(roomName_, text, msgId, markup);
}

void RoomConversation::ResendText(const QModelIndex& row, const std::string& text) {
    // The old row goes first so the message does not stand in the list twice. text is read after
    // the removal, so it must not refer to storage owned by that row. The message goes out again
    // without its markup and with an empty id.
    model_->removeRow(row.row());
    if (const auto send = GroupRoomCalls::Get().sendMessage) send(roomName_, text, std::string(), {});
}

void RoomConversation::SendImage(const std::string& url, const std::string& msgId) {
    if (const auto send = GroupRoomCalls::Get().sendImage) send(roomName_, url, msgId);
}

void RoomConversation::SendFile(const std::string& url, const std::string& name, const std::string& type,
                                int64_t size, const std::string& msgId) {
    // The request takes an int, so the size is limited to its range: 3000000000 becomes 2147483647
    // and -5 becomes 0, where a plain cast could turn a large file's size negative.
    const int clamped = static_cast<int>(std::clamp<int64_t>(size, 0, std::numeric_limits<int>::max()));
    if (const auto send = GroupRoomCalls::Get().sendFile) send(roomName_, url, name, type, clamped, msgId);
}

std::vector<UIDBare> RoomConversation::MemberIdsOf(MUCChatMemberListModel* members) {
    // A null list gives no members. Sorting comes first because std::unique drops only
    // neighbouring duplicates: b, a, b becomes a, b, b and then a, b. Both comparisons use id(),
    // so they agree on what is equal.
    std::vector<UIDBare> ids = members ? members->GetMemberIds() : std::vector<UIDBare>();
    std::sort(ids.begin(), ids.end(), [](const UIDBare& a, const UIDBare& b) { return a.id() < b.id(); });
    ids.erase(std::unique(ids.begin(), ids.end(), [](const UIDBare& a, const UIDBare& b) { return a.id() == b.id(); }),
              ids.end());
    return ids;
}

void ShowRoomConfirmation(QWidget* host, const char* objectName, const QString& title, const QString& text,
                          const QString& cancelText, const QString& actionText, std::function<void()> action) {
    // The cover lies over the host's whole window and is the box's parent, so deleting it takes
    // the box along.
    QWidget* cover = CreateCoverWidget(host->window());
    auto* box = new QtFramelessMessageBox(cover);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    box->setProperty("theme", QString::fromStdString(UIThemeName()));
    box->setStyleSheet(host->styleSheet());
    box->setWindowTitle(title);
    box->setText(text);
    QPushButton* cancel = nullptr;
    if (!cancelText.isEmpty()) {
        cancel = box->addButton(cancelText, QMessageBox::NoRole);
        cancel->setObjectName("btnCancel");
        // Escape then counts as a click on Cancel. Without that button the choice is left to
        // QMessageBox, which uses a lone button for Escape.
        box->setEscapeButton(cancel);
    }
    QPushButton* caution = nullptr;
    if (!actionText.isEmpty()) {
        caution = box->addButton(actionText, QMessageBox::YesRole);
        // The object name picks the style rule. A box without an action is a mere notice, so its
        // button gets the neutral look and just closes it.
        caution->setObjectName(action ? "btnCaution" : "btnCancel");
    }
    // Either button may be missing. Those present are polished again so that style rules depending
    // on "theme" take effect.
    for (QPushButton* button : {cancel, caution}) {
        if (!button) continue;
        button->setProperty("theme", box->property("theme"));
        button->setStyleSheet(host->styleSheet());
        button->style()->unpolish(button);
        button->style()->polish(button);
    }
    // The host is the context object: if it is destroyed while the box is open, the connection
    // ends and the action does not run.
    QObject::connect(box, &QMessageBox::buttonClicked, host, [caution, action](QAbstractButton* clicked) {
        if (clicked == caution && action) action();
    });
    // Tied to finished rather than to a button, so the cover also goes when the box is ended by
    // Escape.
    QObject::connect(box, &QDialog::finished, cover, &QObject::deleteLater);
    // Returns at once and leaves the box open, so the caller must not expect an answer here; the
    // action is captured by value because it runs later.
    box->open();
}
