/*
 * Carries out what the user does with single messages of a conversation: replying, pinning,
 * reacting, and browsing the pinned messages and the shared media, files and links. The widgets
 * are handed in by the conversation, and what differs between a one-to-one chat and a room sits in
 * the Sends functions, so the rest of the code does not ask which it serves. Indexes from the view
 * may belong to the pinned proxy and are mapped to the conversation model before use. Archive
 * pages are fetched asynchronously: a request id ties each answer to the latest request, and
 * answers are handled on the Qt thread through queued signals.
 */
#include "Windows/Chat/chat_widget/ConversationActions.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <algorithm>

#include "ApplicationLayer/Config/zumiRuntimeSettings.h"
#include "ApplicationLayer/XMPP/Operations/xmppProcessor.h"
#include "ApplicationLayer/XMPP/Operations/xmppWorker.h"
#include "Tools/Debug/zumiLog.h"
#include "Tools/Localization/CLocalizedStringManager.h"
#include "Tools/Text/ZumiFormat.h"
#include "Tools/Text/zumiTimeConvert.h"
#include "Windows/Chat/ChatInputBoxBar.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_display/PinnedChatProxyModel.h"
#include "Windows/Chat/chat_display/ReactionsDetailsWidget.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/Chat/chat_widget/PinnedMessagesBanner.h"
#include "Windows/Chat/chat_widget/ReactionSelectorWidget.h"
#include "Windows/Chat/chat_widget/groupchat/GroupRoomCalls.h"
#include "Windows/Chat/shared_content/ChatSharedContentView.h"

namespace {

QString ActionsTr(const char* text) { return QString::fromStdString(::tr(text, "")); }

// The message id of the conversation model's row, empty when there is none.
std::string ActionsMessageIdAt(ChatMessageListModel* model, const QModelIndex& sourceIndex) {
    // Accepts only indexes of the conversation model itself. One from a proxy gives an empty id,
    // so callers map it first; otherwise its row would name a different message.
    if (!model || !sourceIndex.isValid() || sourceIndex.model() != model) return {};
    if (sourceIndex.row() >= model->rowCount()) return {};
    const auto message = model->MessageAt(sourceIndex.row());
    return message ? message->msgId : std::string();
}

QDateTime ActionsUtc(int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }

}  // namespace

// The functions capture the peer by value and the model through a QPointer, so they can be kept
// and called after the model is gone.
ConversationActions::Sends ConversationActions::SingleChatSends(const UIDBare& peer, ChatMessageListModel* model) {
    Sends sends;
    sends.pinChat = peer.account_name();
    sends.isGroup = false;
    QPointer<ChatMessageListModel> target(model);
    sends.sendReactions = [peer, target](const std::string& msgId, const std::vector<std::string>& reactions) {
        if (const auto processor = XMPP::CurrentProcessor())
            processor->SendReactions(peer, reactions, msgId, std::string(), std::string(), false);
        // The row shows the new set at once; the peer's windows share the model.
        if (!target) return;
        // Built as if the set had arrived from the user's own account, so it takes the same
        // ApplyReactions path. The list is the complete new set; an empty one takes the reaction
        // back.
        reactions_t applied;
        applied.from = GetMyUIDBare();
        applied.msgId = msgId;
        applied.emojis = reactions;
        applied.time = GetSynchronizedUtcNow();
        applied.chat = {UID(peer), ChatTypeSingle};
        applied.receiver = peer;
        target->ApplyReactions(applied);
    };
    const std::string account = peer.account_name();
    sends.fetchSharedPage = [account](int64_t beforeMs, const std::string& beforeArchiveId, int32_t count,
                                      const std::string& type, MessageArchiveService::SyncResults onResults,
                                      MessageArchiveService::SyncError onError) -> int32_t {
        // The returned number is the request id. 0 means that nothing was requested and no answer
        // will come, which p_FetchSharedPage turns into an immediate end of the wait.
        const auto archive = MessageArchiveService::Instance();
        if (!archive) return 0;
        return archive->GetStandaloneSingleChatMessagesBeforeTimestamp(
            account, count, beforeMs, beforeArchiveId, type, std::move(onResults), std::move(onError));
    };
    return sends;
}

// The same set of functions for a room, addressed by its name. It needs no model, because nothing
// is applied to the row locally.
ConversationActions::Sends ConversationActions::RoomSends(const std::string& roomName) {
    Sends sends;
    sends.pinChat = roomName;
    sends.isGroup = true;
    sends.sendReactions = [roomName](const std::string& msgId, const std::vector<std::string>& reactions) {
        // The room relays the set back; the row follows the relayed one.
        if (const auto send = GroupRoomCalls::Get().sendReactions) send(roomName, reactions, msgId);
    };
    sends.fetchSharedPage = [roomName](int64_t beforeMs, const std::string& beforeArchiveId, int32_t count,
                                       const std::string& type, MessageArchiveService::SyncResults onResults,
                                       MessageArchiveService::SyncError onError) -> int32_t {
        const auto archive = MessageArchiveService::Instance();
        if (!archive) return 0;
        return archive->GetStandaloneMUCChatMessagesBeforeTimestamp(roomName, count, beforeMs, beforeArchiveId, type,
                                                                    std::move(onResults), std::move(onError));
    };
    return sends;
}

ConversationActions::ConversationActions(const Widgets& widgets, Sends sends, QObject* parent)
    : QObject(parent), m_w(widgets), m_sends(std::move(sends)) {
    // Queued signals copy their arguments into an event, which Qt can do only for registered
    // types. Without these two lines the shared content answers would not be delivered.
    qRegisterMetaType<resultChatMessageList_t>("resultChatMessageList_t");
    qRegisterMetaType<std::string>("std::string");
    // The three content lists belong to the host widget when there is one, and to this object
    // otherwise.
    QObject* owner = m_w.host ? static_cast<QObject*>(m_w.host) : this;
    m_media = new ChatSharedContentModel(owner);
    m_files = new ChatSharedContentModel(owner);
    m_links = new ChatSharedContentModel(owner);
    // Queued although both ends are the same object: the slot then runs on a later turn of the
    // event loop, when p_FetchSharedPage has already stored the id the answer is compared with.
    connect(this, &ConversationActions::FetchSharedContentResultCallback, this,
            &ConversationActions::p_FetchSharedContentResultCallbackSlot, Qt::QueuedConnection);
    connect(this, &ConversationActions::FetchSharedContentErrorCallback, this,
            &ConversationActions::p_FetchSharedContentErrorCallbackSlot, Qt::QueuedConnection);

    // Each widget is optional here; a missing one just leaves its actions unconnected.
    if (m_w.displayBox) {
        connect(m_w.displayBox, &ChatDisplayBox::moreOptionsForMsg, this,
                &ConversationActions::p_MoreOptionsForMessage);
        connect(m_w.displayBox, &ChatDisplayBox::reactionSelectorRequested, this,
                &ConversationActions::p_OnReactionSelectorRequested);
        connect(m_w.displayBox, &ChatDisplayBox::reactionsDetailsRequested, this,
                &ConversationActions::p_OnReactionsDetailsRequested);
    }
    if (m_w.banner)
        connect(m_w.banner, &PinnedMessagesBanner::viewAllClicked, this,
                &ConversationActions::p_ShowPinnedMessagesView);
    if (m_w.backFromPinned)
        connect(m_w.backFromPinned, &QPushButton::clicked, this, &ConversationActions::p_ShowDefaultChatView);
    // Every change in the number of pinned rows updates the header count, also while the default
    // view is shown.
    if (m_w.pinnedModel) {
        connect(m_w.pinnedModel, &QAbstractItemModel::rowsInserted, this,
                &ConversationActions::p_UpdatePinnedHeaderLabel);
        connect(m_w.pinnedModel, &QAbstractItemModel::rowsRemoved, this,
                &ConversationActions::p_UpdatePinnedHeaderLabel);
        connect(m_w.pinnedModel, &QAbstractItemModel::modelReset, this,
                &ConversationActions::p_UpdatePinnedHeaderLabel);
    }
}

ConversationActions::~ConversationActions() = default;

// Builds the header for the pinned view and hands the button and the label back through the
// reference parameters. Both are children of the returned page and are deleted with it.
QWidget* ConversationActions::MakePinnedHeader(QWidget* parent, QPushButton*& backButton, QLabel*& countLabel) {
    auto* page = new QWidget(parent);
    page->setObjectName("pinnedHeaderWidget");
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(9, 2, 8, 0);
    backButton = new QPushButton(page);
    backButton->setObjectName("btnBackFromPinned");
    backButton->setFixedSize(30, 30);
    backButton->setText(QStringLiteral("\u2190"));
    // The button shows only an arrow, so screen readers get a word instead.
    backButton->setAccessibleName(ActionsTr("Back"));
    countLabel = new QLabel(page);
    countLabel->setObjectName("pinnedHeaderLabel");
    countLabel->setTextFormat(Qt::PlainText);
    row->addWidget(backButton);
    row->addWidget(countLabel, 1);
    return page;
}

// ---- Menu and pins ----

QModelIndex ConversationActions::MapToSourceIndex(const QModelIndex& index) {
    // The pinned view numbers its rows differently: its row 0 may be row 57 of the conversation.
    // One proxy layer is removed; an index that is not from a proxy is returned as it is.
    if (const auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model())) return proxy->mapToSource(index);
    return index;
}

// Returns null when the index is invalid or its row has no message id. The caller only shows the
// menu, which deletes itself when it closes.
QMenu* ConversationActions::CreateMessageMenu(const QModelIndex& index) {
    if (index.row() < 0 || index.column() < 0 || !index.model()) return nullptr;
    const QModelIndex source = MapToSourceIndex(index);
    const std::string msgId = ActionsMessageIdAt(m_w.model, source);
    if (msgId.empty()) return nullptr;
    // Decided when the menu is built and captured below, so the click does what the entry said,
    // even if the pin state changes while the menu is open.
    const bool pinned = m_w.model->IsPinned(msgId);
    auto* menu = new QMenu(m_w.host);
    menu->setObjectName("messageActionsMenu");
    menu->setStyleSheet(qApp->styleSheet());
    QAction* reply = menu->addAction(ActionsTr("Reply"));
    reply->setObjectName("actionReply");
    QAction* pin = menu->addAction(pinned ? ActionsTr("Unpin") : ActionsTr("Pin"));
    pin->setObjectName(pinned ? "actionUnpin" : "actionPin");
    // Messages can arrive while the menu is open. A persistent index follows its row, say from 5
    // to 6 when a row is inserted above it, and becomes invalid if the row is removed.
    const QPersistentModelIndex kept(source);
    connect(reply, &QAction::triggered, this, [this, kept] {
        if (m_w.inputBar && kept.isValid()) m_w.inputBar->SetReplyMessage(kept);
    });
    connect(pin, &QAction::triggered, this, [this, kept, pinned] {
        if (pinned)
            p_UnpinMessage(kept);
        else
            p_PinMessage(kept);
    });
    // A menu hides before its action reports the click, so an immediate delete would destroy the
    // action too early. deleteLater leaves it alive until control is back in the event loop.
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    return menu;
}

// popup() returns at once, so the event loop goes on and the chosen entry is handled later by the
// connected actions.
void ConversationActions::p_MoreOptionsForMessage(const QModelIndex& index) {
    if (QMenu* menu = CreateMessageMenu(index)) menu->popup(QCursor::pos());
}

// Describes the message from its model row and publishes that as a pin. Takes an index of the
// conversation model; a row that cannot be described or has no id is ignored.
void ConversationActions::p_PinMessage(const QModelIndex& sourceIndex) {
    if (!sourceIndex.isValid() || !sourceIndex.model()) return;
    pinnedMessage pin;
    if (!ChatMessageListModel::FillPinnedMessage(pin, sourceIndex) || pin.msgId.empty()) return;
    const auto processor = XMPP::CurrentProcessor();
    if (!processor) return;
    // The banner changes when the server's publication comes back.
    processor->PublishPinnedMessage(m_sends.pinChat, m_sends.isGroup, pin.msgId,
                                    IsoTimeToString(static_cast<uint64_t>(pin.msgAt.toMSecsSinceEpoch())),
                                    pin.msgSender, static_cast<XMPP::Processor::PinnedMessageType>(pin.msgType),
                                    pin.msgPreview, pin.msgThumb,
                                    [](bool, const std::string, const std::string) {});
}

// Needs only the message id, unlike pinning. The model is not touched here either.
void ConversationActions::p_UnpinMessage(const QModelIndex& sourceIndex) {
    if (!sourceIndex.isValid() || !sourceIndex.model()) return;
    const std::string msgId = ActionsMessageIdAt(m_w.model, sourceIndex);
    if (msgId.empty()) return;
    if (const auto processor = XMPP::CurrentProcessor())
        processor->RetractPinnedMessage(m_sends.pinChat, m_sends.isGroup, msgId,
                                        [](bool, const std::string, const std::string) {});
}

// Turns a server record into the model's form. The times travel as ISO text, as p_PinMessage
// writes them, and become UTC date-times here.
pinnedMessage ConversationActions::PinFromRecord(const XMPP::PinnedMessage& record) {
    auto time = [](const std::string& text) {
        return ActionsUtc(static_cast<int64_t>(IsoTimeToMilliseconds(text)));
    };
    pinnedMessage pin;
    pin.msgId = record.messageId;
    pin.pinnedBy = record.pinnedBy;
    pin.pinnedAt = time(record.pinnedAt);
    pin.msgAt = time(record.messageTime);
    pin.msgSender = record.messageSender;
    pin.msgType = record.messageType;
    pin.msgPreview = record.preview;
    pin.msgThumb = record.thumbnail;
    return pin;
}

// Converts all records first and hands them over in one call, so the model gets the list as a
// whole. An empty list is passed on too.
void ConversationActions::SetPinnedMessages(const std::vector<XMPP::PinnedMessage>& records) {
    if (!m_w.model) return;
    std::vector<pinnedMessage> pins;
    pins.reserve(records.size());
    for (const auto& record : records) pins.push_back(PinFromRecord(record));
    m_w.model->SetPinnedMessages(pins);
}

void ConversationActions::AddOrUpdatePinnedMessage(const XMPP::PinnedMessage& record) {
    if (m_w.model) m_w.model->AddOrUpdatePinnedMessage(PinFromRecord(record));
}

// ---- Pinned view ----

void ConversationActions::p_ShowPinnedMessagesView() {
    // Checked before anything is changed, so the view never ends up half switched.
    if (!m_w.displayBox || !m_w.pinnedModel) return;
    m_pinnedView = true;
    // Set before the model is changed, so the delegate already knows the mode when the view first
    // asks it about the pinned rows.
    if (auto* delegate = m_w.displayBox->Delegate()) delegate->pinnedView = true;
    m_w.displayBox->setModel(m_w.pinnedModel);
    // The banner is detached while the full list is on show; p_ShowDefaultChatView gives it the
    // model back.
    if (m_w.banner) m_w.banner->SetModel(nullptr);
    p_UpdatePinnedHeaderLabel();
    // Page 1 of the stack is the pinned header, page 0 the normal one.
    if (m_w.headerStack) m_w.headerStack->setCurrentIndex(1);
    if (m_w.callButton) m_w.callButton->hide();
    // The way back does not show these again by itself. It calls afterDefaultView, where the
    // conversation decides which of them should be visible.
    for (QWidget* w : m_w.hiddenInPinnedView)
        if (w) w->hide();
}

// Undoes p_ShowPinnedMessagesView in the same order: delegate flag, model, header, then the
// widgets around the list.
void ConversationActions::p_ShowDefaultChatView() {
    if (!m_w.displayBox || !m_w.model) return;
    m_pinnedView = false;
    if (auto* delegate = m_w.displayBox->Delegate()) delegate->pinnedView = false;
    m_w.displayBox->setModel(m_w.model);
    if (m_w.headerStack) m_w.headerStack->setCurrentIndex(0);
    if (m_w.callButton) {
        // A conversation without a callsOffered function counts as offering calls. The button also
        // needs the runtime setting, so either one being false keeps it hidden.
        const bool offered = !m_w.callsOffered || m_w.callsOffered();
        m_w.callButton->setVisible(offered && bool(ZumiRuntimeSettings::Instance().callButtonVisible));
    }
    if (m_w.afterDefaultView) m_w.afterDefaultView();
    if (m_w.banner) m_w.banner->SetModel(m_w.pinnedModel);
    QPointer<ChatDisplayBox> view(m_w.displayBox);
    // Put off to the next turn of the event loop, so that the view can first deal with the model
    // it was just given. The view may be destroyed by then, hence the guarded pointer.
    QTimer::singleShot(0, this, [view] {
        if (view) view->scrollToBottom();
    });
}

void ConversationActions::p_UpdatePinnedHeaderLabel() {
    if (!m_w.pinnedHeaderLabel || !m_w.pinnedModel) return;
    // The number comes straight from the pinned model, so three rows read "3 pinned messages".
    m_w.pinnedHeaderLabel->setText(QString::number(m_w.pinnedModel->rowCount()) + QLatin1Char(' ') +
                                   ActionsTr("pinned messages"));
}

// ---- Reactions ----

std::vector<std::string> ConversationActions::p_OwnReactions(const QModelIndex& sourceIndex) const {
    // The model gives the reactions of all users by bare address, and only the signed-in user's
    // entry is returned. The result is empty when there is no model, no reaction, or none of the
    // user's own.
    std::map<UIDBare, std::vector<std::string>> all;
    if (!m_w.model || !m_w.model->GetReactions(sourceIndex, all)) return {};
    const auto own = all.find(GetMyUIDBare());
    return own == all.end() ? std::vector<std::string>() : own->second;
}

// Opens the picker at the given screen position with the user's present reaction marked. The
// choice is sent as a complete set: picking the marked emoji sends an empty set, picking another
// sends just that one in its place.
void ConversationActions::p_OnReactionSelectorRequested(const QModelIndex& index, const QPoint& globalPos) {
    const QModelIndex source = MapToSourceIndex(index);
    if (!source.isValid() || source.model() != m_w.model) return;
    const std::vector<std::string> own = p_OwnReactions(source);
    // If the user's set holds several, the first one is taken as the current reaction.
    const QString current = own.empty() ? QString() : QString::fromStdString(own.front());
    auto* selector = new ReactionSelectorWidget(m_w.host);
    selector->setObjectName("reactionSelector");
    selector->setAttribute(Qt::WA_DeleteOnClose);
    if (!current.isEmpty()) selector->SetCurrentReaction(current);
    // The picker stays open while messages may arrive or go, so the row is followed by a
    // persistent index, checked again when an emoji is chosen.
    const QPersistentModelIndex kept(source);
    connect(selector, &ReactionSelectorWidget::reactionSelected, this, [this, kept, current](QString emoji) {
        if (!kept.isValid()) return;
        // A user holds at most one reaction from the picker: the held one is taken back.
        if (!current.isEmpty() && emoji == current)
            p_SendReactions(kept, {});
        else
            p_SendReactions(kept, {emoji.toStdString()});
    });
    m_selector = selector;
    selector->move(globalPos);
    selector->show();
}

// Moves the popup without resizing it. With bounds from x 0 to 399, a popup 100 wide at x 350
// would end at 449, so its right edge goes to 399 and its left to 300. Right and bottom are
// corrected last, so a popup larger than the bounds lines up with those edges.
QRect ConversationActions::PlaceInside(QRect popup, const QRect& bounds) {
    if (popup.left() < bounds.left()) popup.moveLeft(bounds.left());
    if (popup.right() > bounds.right()) popup.moveRight(bounds.right());
    if (popup.top() < bounds.top()) popup.moveTop(bounds.top());
    if (popup.bottom() > bounds.bottom()) popup.moveBottom(bounds.bottom());
    return popup;
}

// Lists who reacted to a message in a popup kept within the host's area. Needs a host, both as
// parent and for the bounds.
void ConversationActions::p_OnReactionsDetailsRequested(const QModelIndex& index, const QPoint& globalPos) {
    const QModelIndex source = MapToSourceIndex(index);
    if (!source.isValid() || source.model() != m_w.model || !m_w.host) return;
    // A popup that is still open gives way to the new one.
    if (m_details) m_details->deleteLater();
    auto* popup = new ReactionsDetailsWidget(m_w.host);
    popup->setAttribute(Qt::WA_DeleteOnClose);
    // The order matters: the source fills the model, the emoji list and the heights are derived
    // from its rows, and adjustSize comes last, so the size used for placing below is the final
    // one.
    popup->model()->setSource(m_w.model, source);
    popup->rebuildEmojiList();
    popup->filter()->sort(0);
    popup->updateHeights();
    popup->adjustSize();
    // globalPos is in screen coordinates, so the host's rectangle is converted to them as well.
    const QRect bounds(m_w.host->mapToGlobal(QPoint(0, 0)), m_w.host->size());
    const QRect placed = PlaceInside(QRect(globalPos, popup->size()), bounds);
    // The popup is a window of its own: its position is on the screen, not in the host.
    popup->move(placed.topLeft());
    connect(popup, &ReactionsDetailsWidget::removeReactionRequested, this, &ConversationActions::p_RemoveOwnReaction);
    m_details = popup;
    popup->show();
    popup->raise();
}

// Sends what is left of the user's set after taking out one emoji. From a set of two, the other
// one is sent; from a set of one, an empty set, which takes the reaction back.
void ConversationActions::p_RemoveOwnReaction(const UIDBare& uid, const QString& emoji, const std::string& msgId) {
    // The popup lists everybody's reactions; only the user's own can be taken back.
    if (!m_w.model || uid != GetMyUIDBare() || msgId.empty()) return;
    // The popup passes an id and not a row, so the message is looked up at its present place. It
    // may have left the model by now.
    const QModelIndex source = m_w.model->IndexOfMessage(msgId);
    if (!source.isValid()) return;
    std::vector<std::string> own = p_OwnReactions(source);
    if (own.empty()) return;
    const std::string text = emoji.toStdString();
    own.erase(std::remove(own.begin(), own.end(), text), own.end());
    p_SendReactions(source, own);
}

// Common end of the picker and the details popup. Takes an index of the proxy or of the
// conversation model, and always sends the full new set rather than a change to it.
void ConversationActions::p_SendReactions(const QModelIndex& index, const std::vector<std::string>& reactions) {
    if (!index.isValid() || !index.model()) return;
    const std::string msgId = ActionsMessageIdAt(m_w.model, MapToSourceIndex(index));
    if (msgId.empty() || !m_sends.sendReactions) return;
    m_sends.sendReactions(msgId, reactions);
}

// ---- Shared content ----

void ConversationActions::p_OnActionSharedContent(ChatSharedContentFilterModel::FilterMode mode) {
    ChatSharedContentViewer* viewer = m_w.sharedContentViewer;
    QStackedWidget* pane = m_w.rightPane;
    if (!viewer || !pane) return;
    // The panel is already open, so only the filter changes. Going on would record the viewer as
    // the page to return to.
    if (pane->isVisible() && pane->currentWidget() == viewer) {
        viewer->setFilterMode(mode);
        return;
    }
    // Noted before the pane is switched, so that closing the viewer can restore both the earlier
    // page and the pane's visibility.
    m_previousPage = pane->currentWidget();
    m_rightPaneWasHidden = !pane->isVisible();
    // Done once, at the first opening. Repeating it would connect the closed signal again each
    // time.
    if (!m_panelWired) {
        m_panelWired = true;
        viewer->setModels(m_media, m_files, m_links);
        // The callback passed by the view is left unused: items reach it through the three models,
        // and the end of the wait through notifyFetchFinished.
        viewer->setFetchFunction([this](const ChatSharedContentView::PageStart& start, int count,
                                        ChatSharedContentView::ViewMode viewMode, ChatSharedContentView::FetchCallback) {
            p_FetchSharedPage(start, count, static_cast<int>(viewMode));
        });
        connect(viewer, &ChatSharedContentViewer::closed, this, [this] {
            if (!m_w.rightPane) return;
            if (m_rightPaneWasHidden) m_w.rightPane->hide();
            if (m_previousPage) m_w.rightPane->setCurrentWidget(m_previousPage);
        });
    }
    pane->setCurrentWidget(viewer);
    // Only a hidden pane gets a starting width; one already open keeps its size. A host 900 wide
    // is split into 750 and 150, and one narrower than 150 gives 0 for the left side, not a
    // negative size.
    if (!pane->isVisible() && m_w.splitter && m_w.host)
        m_w.splitter->setSizes({std::max(0, m_w.host->width() - 150), 150});
    pane->show();
    // Comes last, when the models and the fetch function are in place and the pane is visible.
    viewer->setFilterMode(mode);
}

// Asks the archive for one page of older items. Modes 1, 2 and 3 ask for images, files and links;
// any other mode makes no request and just ends the view's wait.
void ConversationActions::p_FetchSharedPage(const ChatSharedContentPageStart& start, int count, int viewMode) {
    const char* type = viewMode == 1 ? "img" : viewMode == 2 ? "a" : viewMode == 3 ? "reference" : nullptr;
    int32_t id = 0;
    if (type && m_sends.fetchSharedPage) {
        // The answer may come after this object is gone. Both callbacks therefore post to qApp and
        // test the pointer there, on the Qt thread, before they emit.
        QPointer<ConversationActions> self(this);
        auto onResult = [self](int32_t requestId, std::list<ResultChatMessage> results) {
            resultChatMessageList_t page(std::make_move_iterator(results.begin()),
                                         std::make_move_iterator(results.end()));
            QMetaObject::invokeMethod(
                qApp,
                [self, requestId, page = std::move(page)] {
                    if (self) emit self->FetchSharedContentResultCallback(requestId, page);
                },
                Qt::QueuedConnection);
        };
        auto onError = [self](int32_t requestId, const std::string& error) {
            QMetaObject::invokeMethod(
                qApp,
                [self, requestId, error] {
                    if (self) emit self->FetchSharedContentErrorCallback(requestId, error);
                },
                Qt::QueuedConnection);
        };
        // A negative count becomes 0, and one at or above kMaxStandalone is cut to one below it.
        const int32_t asked = std::clamp(count, 0, MessageArchiveService::kMaxStandalone - 1);
        id = m_sends.fetchSharedPage(static_cast<int64_t>(start.beforeMs), start.archiveId, asked, type,
                                     std::move(onResult), std::move(onError));
    }
    // Only a positive id is a running request. Storing it makes any earlier request stale: its
    // answer no longer matches and its items are dropped.
    if (id > 0) {
        m_sharedRequestId = id;
        return;
    }
    // No archive service or no request: the view's wait ends here instead of lasting until
    // its next attempt.
    m_sharedRequestId = 0;
    p_NotifyFetchFinished();
}

// Tells the viewer that its fetch is over, whether it brought items or not. Queued, because
// p_FetchSharedPage can get here while the viewer is still inside its own fetch call.
void ConversationActions::p_NotifyFetchFinished() {
    if (!m_w.sharedContentViewer) return;
    QPointer<ChatSharedContentViewer> viewer(m_w.sharedContentViewer);
    QMetaObject::invokeMethod(
        this,
        [viewer] {
            if (viewer) viewer->notifyFetchFinished();
        },
        Qt::QueuedConnection);
}

void ConversationActions::RouteSharedContentPage(const resultChatMessageList_t& records, ChatSharedContentModel* media,
                                                 ChatSharedContentModel* files, ChatSharedContentModel* links) {
    // The page comes newest first and stays so: the last row of each list is its oldest item,
    // where the next older page goes on from.
    QList<ChatSharedContentItem> byKind[3];
    // An archived image or file gives one item; for other records the links are taken from the
    // text, which may give several or none. A page with an image, a file and a text with two links
    // adds one item to media, one to files and two to links.
    for (const ResultChatMessage& r : records) {
        const QDateTime time = ActionsUtc(r.UTCTime);
        QList<ChatSharedContentItem> items;
        if (const auto* image = std::get_if<ArchivedImage>(&r.Content))
            items.append(makeMediaItem(image->src, time));
        else if (const auto* file = std::get_if<ArchivedFile>(&r.Content))
            items.append(makeFileItem(file->href, file->download, file->type, file->size, time));
        else
            items = makeLinkItems(r.Body, time);
        // Items of one message share its archive id, which marks where the next page goes on. The
        // kind serves as array index, so its values must keep the order media, files, links used
        // for the targets below.
        for (ChatSharedContentItem& item : items) {
            item.archiveId = QString::fromStdString(r.ArchiveId);
            byKind[item.kind].append(item);
        }
    }
    // Each item goes to the list of its own kind, whatever the page was asked for.
    ChatSharedContentModel* targets[3] = {media, files, links};
    // A null target is allowed and its items are dropped; a kind without items leaves its list
    // untouched.
    for (int kind = 0; kind < 3; ++kind)
        if (targets[kind] && !byKind[kind].isEmpty()) targets[kind]->appendItems(byKind[kind]);
}

// Takes only the answer to the latest request. If 8 was asked while 7 was under way, the page of 7
// is dropped and m_sharedRequestId stays 8, so the page of 8 is still accepted.
void ConversationActions::p_FetchSharedContentResultCallbackSlot(int requestId, resultChatMessageList_t records) {
    if (requestId != m_sharedRequestId || requestId == 0) {
        // A stale page is dropped, but every answer ends the view's wait.
        p_NotifyFetchFinished();
        return;
    }
    // The format gets two values, the chat's name and the number of records. Neither
    // SingleChatSends nor RoomSends sets it, so nothing is logged unless the conversation supplies
    // one.
    if (!m_sends.sharedPageLog.empty())
        zumiLog((ZumiFormat(m_sends.sharedPageLog.c_str()) % m_sends.pinChat % records.size()).str(), 2);
    // The rows are added before the view is told that the fetch is over, so it finds them there
    // when its wait ends.
    RouteSharedContentPage(records, m_media, m_files, m_links);
    m_sharedRequestId = 0;
    p_NotifyFetchFinished();
}

void ConversationActions::p_FetchSharedContentErrorCallbackSlot(int requestId, std::string) {
    // A late error of an older request must not clear the id of the one now running.
    if (requestId == m_sharedRequestId) m_sharedRequestId = 0;
    p_NotifyFetchFinished();
}

// Puts new items at the front of their lists, where the newest belong, as archive pages are
// appended at the end. The order within each kind is kept, and an item whose kind is outside 0 to
// 2 is skipped.
void ConversationActions::PrependSharedItems(const std::vector<ChatSharedContentItem>& items) {
    std::vector<ChatSharedContentItem> byKind[3];
    for (const auto& item : items)
        if (item.kind >= 0 && item.kind < 3) byKind[item.kind].push_back(item);
    ChatSharedContentModel* targets[3] = {m_media, m_files, m_links};
    for (int kind = 0; kind < 3; ++kind)
        if (!byKind[kind].empty()) targets[kind]->prependItems(std::move(byKind[kind]), false);
}
