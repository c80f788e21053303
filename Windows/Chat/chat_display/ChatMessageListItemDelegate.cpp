/*
 * Shows each chat row as a live widget rather than drawing it: paint lays down the flash tint and
 * opens a persistent editor for the row, and a zero-delay timer later closes editors outside the
 * viewport. createEditor takes a widget from a pool or builds one, updateEditorGeometry refreshes
 * it from the row record, and destroyEditor parks it for reuse. sizeHint measures rows and caches
 * the result by record, and updateEditorGeometry reuses the text measurements, so both must work
 * from the same inputs. The kind number read from the index picks the branch throughout, and an
 * editor whose class no longer fits its row is only flagged during layout and replaced on the next
 * timer run.
 */
#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QApplication>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "ApplicationLayer/AddressBook/AddressBookNames.h"
#include "Windows/Chat/chat_display/ChatDisplayBox.h"
#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_display/chat_display_items/BubbleSize.h"
#include "Windows/Chat/chat_display/chat_display_items/MessageBubble.h"
#include "Windows/Chat/chat_widget/ChatFonts.h"
#include "Windows/Chat/chat_widget/ChatIdentity.h"
#include "Windows/QtGUI/QtGUI.h"

namespace {

// The variant has to hold exactly a shared_ptr to T: a pointer to a base or sibling class does not
// convert and comes back null. Callers therefore ask for the concrete record type and test the
// result.
template <class T>
std::shared_ptr<T> DelegateRow(const QModelIndex& index) {
    return index.data(kChatRoleRow).value<std::shared_ptr<T>>();
}

// The row record whatever its kind; the size cache is keyed by it.
std::shared_ptr<ChatItemData> DelegateAnyRow(const QModelIndex& index, int kind) {
    // Each kind names the concrete type its variant holds, and the result is then converted to the
    // base pointer, which shares ownership with the model. An unknown kind gives null, as does a
    // record of another type than its kind says.
    switch (kind) {
        case kChatItemOwnText: return DelegateRow<MessageFromSelfData>(index);
        case kChatItemRemoteText: return DelegateRow<MessageFromRemoteData>(index);
        case kChatItemSystem: return DelegateRow<SystemMessageData>(index);
        case kChatItemOwnImage: return DelegateRow<ImageMessageFromSelfData>(index);
        case kChatItemRemoteImage: return DelegateRow<ImageMessageFromRemoteData>(index);
        case kChatItemOwnFile: return DelegateRow<FileMessageFromSelfData>(index);
        case kChatItemRemoteFile: return DelegateRow<FileMessageFromRemoteData>(index);
        case kChatItemDate: return DelegateRow<MessageDateData>(index);
        case kChatItemTyping: return DelegateRow<ChatStateData>(index);
        default: return nullptr;
    }
}

int DelegateKind(const QModelIndex& index) { return index.data(kChatRoleKind).toInt(); }

// Text, picture and file rows: bubbles, whose height follows the view's width alone.
bool DelegateIsMessageKind(int kind) {
    return kind == kChatItemOwnText || kind == kChatItemRemoteText || kind == kChatItemOwnImage ||
           kind == kChatItemRemoteImage || kind == kChatItemOwnFile || kind == kChatItemRemoteFile;
}

// Gives null for a null model and for a proxy, so a caller that gets a chat model back may use the
// index's row numbers on it directly.
const ChatMessageListModel* DelegateChatModel(const QAbstractItemModel* model) {
    return qobject_cast<const ChatMessageListModel*>(model);
}

// The index in the conversation model: itself, or through one proxy over it.
QModelIndex DelegateSourceIndex(const QModelIndex& index) {
    // Only one proxy level is unwrapped here. An index that does not lead to a conversation model
    // this way comes back invalid, and its model() is then null.
    if (DelegateChatModel(index.model())) return index;
    if (auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model())) {
        if (DelegateChatModel(proxy->sourceModel())) return proxy->mapToSource(index);
    }
    return QModelIndex();
}

// The quote's kind number: 1 text, 2 picture, 3 file, 0 none.
int DelegateReplyKind(const ReplyReference& ref) {
    if (ref.messageType == "text") return 1;
    if (ref.messageType == "image") return 2;
    if (ref.messageType == "file") return 3;
    return 0;
}

// The first quote of a text row, completed from the loaded message when it lacks words.
bool DelegateQuote(const QModelIndex& index, const ChatTextFields& text, ReplyReference& out) {
    // Only the first reply is looked at. False means the row quotes nothing; true can still come
    // with empty fields, when the quoted message is not loaded or the index belongs to a proxy.
    if (text.replies.empty()) return false;
    out = text.replies.front();
    if (!out.id.empty() && (out.senderName.empty() || out.messageType.empty() || out.preview.empty())) {
        if (auto* chat = DelegateChatModel(index.model())) {
            const QModelIndex quoted = chat->IndexOfMessage(out.id);
            if (quoted.isValid()) {
                // The copy is filled rather than the result, so a fill that fails halfway leaves
                // the row's own reference as it was.
                ReplyReference filled = out;
                if (ChatMessageListModel::FillReplyReference(filled, quoted)) out = filled;
            }
        }
    }
    return true;
}

// The look a row's style gives a bubble: the corners in the low bits, then the kind of
// message and the extra style, which a kept editor must share with its next row.
uint32_t DelegateStyleKey(const messageStyle_t& s) {
    // Bit 0 is first in group, bit 1 last in group, bits 2-3 the round side, bits 4-11 the message
    // type and bits 12-19 the extra style. First in group with roundSide 1, messageType 2 and
    // styleExtra 1 gives 1 + 4 + 32 + 4096 = 0x1025.
    return (s.firstInGroup ? 1u : 0u) | (s.lastInGroup ? 2u : 0u) | (uint32_t(s.roundSide & 3) << 2) |
           (uint32_t(s.messageType & 0xff) << 4) | (uint32_t(s.styleExtra & 0xff) << 12);
}
// Covers the group flags and the round side. Keys 0x1025 and 0x1026 differ only under this mask,
// so the same kept editor can serve both rows once its style is set again; 0x1025 and 0x0025
// differ above it and cannot share one.
constexpr uint32_t kDelegateCornerBits = 0xf;

// The font metrics are read on the first call and the height is kept for the life of the process.
int DelegateDateLineHeight() {
    static const int h = GetChatMediumFontMetrics().height();
    return h;
}

}  // namespace

// A parent that is not an item view leaves m_view null, and paint and the closing of editors then
// return at once. Both timers are children of the delegate and go with it.
CChatMessageListItemDelegate::CChatMessageListItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent), m_view(qobject_cast<QAbstractItemView*>(parent)) {
    m_clearTimer = new QTimer(this);
    m_clearTimer->setSingleShot(true);
    // With a zero interval and a single shot, the starts made by all rows of one paint pass
    // collapse into one run, after control is back in the event loop.
    m_clearTimer->setInterval(0);
    connect(m_clearTimer, &QTimer::timeout, this, &CChatMessageListItemDelegate::p_OnClearNonVisibleEditors);
    m_poolTrimTimer = new QTimer(this);
    m_poolTrimTimer->setSingleShot(true);
    // Starting a running timer restarts it, so the trim happens only once this much time has
    // passed without another editor taking the pool over its idle limit.
    m_poolTrimTimer->setInterval(kPoolIdleMs);
    connect(m_poolTrimTimer, &QTimer::timeout, this, &CChatMessageListItemDelegate::p_TrimIdlePool);
}

void CChatMessageListItemDelegate::p_TrimIdlePool() {
    // The oldest go first. Deleted now rather than later: a hidden pooled editor is in no one's
    // use, and the chats pane hands freed memory back soon after a flood settles.
    while (m_pool.size() > kIdleEditorPoolLimit) {
        // The pointer is copied out before the entry is erased, because erasing destroys the
        // entry's own. It is null if the widget has already gone, and deleting null does nothing.
        QPointer<QWidget> oldest = m_pool.front().widget;
        m_pool.erase(m_pool.begin());
        delete oldest.data();
    }
}

CChatMessageListItemDelegate::~CChatMessageListItemDelegate() = default;

// The base class would copy a value between the model and the editor's user property. Rows flow
// one way here, from the record to the widget, in createEditor and updateEditorGeometry, so both
// directions are switched off.
void CChatMessageListItemDelegate::setEditorData(QWidget*, const QModelIndex&) const {}
void CChatMessageListItemDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {}

void CChatMessageListItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    if (!m_view) return;
    // This is a height of zero, as sizeHint gives a typing row in which nobody is typing. Such a
    // row has nothing to show, so its editor is closed and forgotten instead of opened.
    if (option.rect.bottom() - option.rect.top() + 1 == 0) {
        m_view->closePersistentEditor(index);
        m_openEditors.erase(QPersistentModelIndex(index));
        return;
    }
    const double level = index.data(kChatRoleFlash).toDouble();
    if (level > 0) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setPen(Qt::NoPen);
        const double s = std::min(level, 1.0);
        // The tint follows the flash level. At level 1 the highlight colour is lightened by factor
        // 135 and drawn at opacity 0.18; at 0.5, trunc(-17.5) is -17, so the factor is 117 and the
        // opacity 0.09. Levels above 1 are clamped first.
        QColor colour = option.palette.highlight().color().lighter(100 - static_cast<int>(std::trunc(s * -35)));
        colour.setAlphaF(static_cast<float>(s * 0.18));
        painter->fillRect(QRectF(option.rect.adjusted(0, -1, 0, 1)), QBrush(colour, Qt::SolidPattern));
        painter->restore();
    }
    // A row that already has its editor keeps it, so repeated paints do not build new ones. The
    // persistent index goes on naming the same row when others are inserted above it, and the
    // timer then looks for rows that have left the viewport.
    m_view->openPersistentEditor(index);
    m_openEditors.insert(QPersistentModelIndex(index));
    m_clearTimer->start();
}

void CChatMessageListItemDelegate::p_OnClearNonVisibleEditors() {
    if (!m_view) return;
    // updateEditorGeometry found an editor of the wrong class for its row. Every open editor is
    // closed, and the repaint opens the visible rows again through createEditor, which picks the
    // class by the present kind.
    if (m_editorMismatch) {
        m_editorMismatch = false;
        // Closing leads to destroyEditor, which changes m_pool but not m_openEditors, so the
        // loop's iterators stay valid. The set is cleared only afterwards.
        for (const QPersistentModelIndex& index : m_openEditors) m_view->closePersistentEditor(index);
        m_openEditors.clear();
        m_view->viewport()->update();
        return;
    }
    CloseEditorsOutsideViewport();
}

void CChatMessageListItemDelegate::CloseEditorsOutsideViewport() {
    // With a mismatch pending nothing is closed here: the timer run closes all editors at once.
    if (!m_view || m_editorMismatch) return;
    const QRect area = m_view->viewport()->contentsRect();
    const QModelIndex first = m_view->indexAt(area.topLeft());
    // With no row at the top left corner there is no visible range to compare with, so everything
    // stays open.
    if (!first.isValid()) return;
    QModelIndex last = m_view->indexAt(area.bottomLeft());
    // When the rows end above the bottom edge no row is found there, and the model's last row
    // closes the range.
    if (!last.isValid() && m_view->model()) last = m_view->model()->index(m_view->model()->rowCount() - 1, 0);
    for (auto it = m_openEditors.begin(); it != m_openEditors.end();) {
        // With rows 10 to 20 in view, row 9 is closed and row 10 stays. A persistent index whose
        // row was removed reports row -1, so it falls below any first row and is dropped here
        // without a call to the view.
        if (it->row() < first.row() || it->row() > last.row()) {
            if (it->isValid()) m_view->closePersistentEditor(*it);
            it = m_openEditors.erase(it);
        } else {
            ++it;
        }
    }
}

// Lists, per marker kind, the users whose marker stands at this row or further down. The view must
// show the conversation model directly: a null view or a proxy gives an empty result.
MarkerLists CChatMessageListItemDelegate::CollectMarkers(const UIDBare& exclude, int row, const QDateTime& time,
                                                         const QAbstractItemView* view) {
    MarkerLists result;
    const auto* chat = view ? DelegateChatModel(view->model()) : nullptr;
    if (!chat) return result;
    const UIDBare me = GetMyUIDBare();
    for (const auto& [kind, users] : chat->Markers()) {
        // The entry is made before any user is tested, so a kind whose users are all skipped still
        // appears with an empty list.
        auto& list = result[kind];
        for (const auto& [user, record] : users) {
            // The excluded user is the message's sender. This account's own markers are left out
            // as well, whoever sent the message.
            if (user == exclude || user == me) continue;
            // Row numbers decide where the marked message has one: a marker at row 12 counts for
            // rows 10 and 12 but not for 13. With a result of zero or less the times decide, the
            // message having to be strictly older than the marker, and the entry carries -1 for
            // its row.
            const int marked = chat->RowOfKey(ItemKey{record.messageSender, record.msgId});
            if (marked <= 0) {
                if (time < record.time) list.push_back(markerEntry_t{user, -1, record.time});
            } else if (marked >= row) {
                list.push_back(markerEntry_t{user, marked, record.time});
            }
        }
    }
    return result;
}

// Runs both when an editor is made and at each geometry update. The bubble may have shown another
// row before, so each value is set outright, off as well as on.
void CChatMessageListItemDelegate::p_ApplyCommonParts(CMessageBubble* bubble, const ChatMessageData& row) const {
    // A copy, because the pinned view forces both group ends on: each pinned message stands alone
    // there, while the shared record has to keep its real grouping for the conversation view.
    messageStyle_t style = row.messageStyle;
    if (pinnedView) style.firstInGroup = style.lastInGroup = true;
    bubble->SetMessageStyle(style);
    bubble->SetDisplaynameVisible(pinnedView || (showSenderNames && row.showName));
    bubble->SetTimestampVisible(pinnedView || row.showTime);
    bubble->SetTimestamp(row.time);
    if (pinnedView) {
        bubble->SetMarkerVisible(false);
        bubble->SetDeliveryState(0);
    } else {
        bubble->SetMarkerVisible(row.markerVisible);
        bubble->SetDeliveryState(row.deliveryState);
    }
    if (!qobject_cast<CMessageFromSelf*>(bubble)) {
        // An identifier this process never registered has no account name to look up.
        const std::string account = row.sender.jid() ? row.sender.account_name() : std::string();
        bubble->SetDisplayname(GetUserDisplayName(account, IsMyUID(row.sender), std::string()));
    }
    bubble->SetReactionsAllowed(reactionsAllowed);
}

void CChatMessageListItemDelegate::p_ConnectRelays(CMessageBubble* bubble) const {
    // The view calls the delegate through const methods, but emitting needs a non-const object.
    // Run this once per bubble, as p_Bubble does on building one: connecting again when a bubble
    // is reused would emit each signal twice.
    auto* self = const_cast<CChatMessageListItemDelegate*>(this);
    connect(bubble, &CMessageBubble::moreOptionsForMsg, self,
            [self](QModelIndex index) { emit self->moreOptionsForMsg(index); });
    connect(bubble, &CMessageBubble::reactionSelectorRequested, self,
            [self](QModelIndex index, QPoint pos) { emit self->reactionSelectorRequested(index, pos); });
    connect(bubble, &CMessageBubble::reactionsDetailsRequested, self,
            [self](QModelIndex index, QPoint pos) { emit self->reactionsDetailsRequested(index, pos); });
    // The quote a click leads to is the one of the row shown now: a kept bubble shows others.
    QPointer<CMessageBubble> guard(bubble);
    connect(bubble, &CMessageBubble::replyContentClicked, self, [self, guard](QModelIndex at) {
        if (guard && !guard->QuotedMessageId().empty()) self->p_OnReplyClicked(at, guard->QuotedMessageId());
    });
}

// A row without a quote changes nothing on the bubble. A quote of an unknown type still hands over
// its id, but no reply block, which matches the reply kind of 0 used when the row is measured.
void CChatMessageListItemDelegate::p_ApplyQuote(CMessageBubble* bubble, const QModelIndex& index,
                                                const ChatTextFields& text) const {
    ReplyReference ref;
    if (!DelegateQuote(index, text, ref)) return;
    bubble->SetQuotedMessageId(ref.id);
    const int kind = DelegateReplyKind(ref);
    if (kind == 0) return;
    bubble->SetReply(kind, ref.senderName, ref.preview);
    if (kind == 2) bubble->replyImagePart->SetImageUrl(ref.thumbnail);
}

void CChatMessageListItemDelegate::p_OnReplyClicked(const QModelIndex& index, const std::string& msgId) {
    auto* box = qobject_cast<ChatDisplayBox*>(m_view);
    // The jump needs a ChatDisplayBox, since only that view can look up a message and scroll to
    // it. In other views, and when the quoted message is not found, the click does nothing.
    if (!index.isValid() || !box) return;
    const QModelIndex target = box->IndexForMessageId(msgId);
    if (!target.isValid()) return;
    box->ScrollToIndexAnimated(target);
    QPointer<CChatMessageListItemDelegate> self(this);
    QPointer<ChatDisplayBox> view(box);
    // The flash waits so that the scroll can get under way. The message is looked up again by its
    // id afterwards, because rows may have been added or removed meanwhile, and the delegate and
    // view are held weakly in case either is gone.
    QTimer::singleShot(m_replyFlashDelayMs, box, [self, view, msgId] {
        if (!self || !view) return;
        const QModelIndex again = view->IndexForMessageId(msgId);
        if (again.isValid()) self->flashIndex(again, 2000);
    });
}

void CChatMessageListItemDelegate::SetEditorPoolLimit(size_t limit) {
    // destroyEditor appends, so the front of the pool is the oldest entry and goes first. A limit
    // of 0 empties the pool and also makes destroyEditor keep nothing from then on.
    m_poolLimit = limit;
    while (m_pool.size() > m_poolLimit) {
        if (QWidget* w = m_pool.front().widget) w->deleteLater();
        m_pool.erase(m_pool.begin());
    }
}

void CChatMessageListItemDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    if (!editor) return;
    // An invalid index, as for a removed row, gives -1. No editor is made under that kind, so the
    // comparison below fails and the widget is deleted.
    const int kind = index.isValid() ? DelegateKind(index) : -1;
    const QVariant madeFor = editor->property("zumiEditorKind");
    // Kept only under the kind it was made for: a row whose kind changed in place leaves an
    // editor of the old class, which no row of the new kind may take.
    const bool keep = m_poolLimit > 0 && !QCoreApplication::closingDown() && m_pool.size() < m_poolLimit &&
                      madeFor.isValid() && madeFor.toInt() == kind;
    if (!keep) {
        editor->deleteLater();
        return;
    }
    if (auto* bubble = qobject_cast<CMessageBubble*>(editor)) bubble->Park();
    // The style is read back from the property because p_TakePooled rewrites it on each reuse, so
    // it describes the last row shown and not the first.
    m_pool.push_back(PooledEditor{editor, kind, editor->property("zumiEditorStyle").toUInt()});
    // The pool may grow to m_poolLimit while rows scroll by; the timer later brings it down to the
    // smaller idle limit.
    if (m_pool.size() > kIdleEditorPoolLimit) m_poolTrimTimer->start();
}

QWidget* CChatMessageListItemDelegate::p_TakePooled(QWidget* parent, int kind, uint32_t style) const {
    auto best = m_pool.end();
    for (auto it = m_pool.begin(); it != m_pool.end();) {
        if (!it->widget) {
            it = m_pool.erase(it);
            continue;
        }
        // The parent is compared because a kept widget stays a child of the viewport it was made
        // in. The corner bits may differ, as the caller sets the style again, but the message type
        // and extra style must agree; an exact key ends the search.
        if (it->kind == kind && it->widget->parentWidget() == parent &&
            (it->style & ~kDelegateCornerBits) == (style & ~kDelegateCornerBits)) {
            if (best == m_pool.end() || it->style == style) best = it;
            if (it->style == style) break;
        }
        ++it;
    }
    if (best == m_pool.end()) return nullptr;
    QWidget* editor = best->widget;
    m_pool.erase(best);
    // Records the new row's key, which destroyEditor reads when this editor comes back.
    editor->setProperty("zumiEditorStyle", style);
    return editor;
}

template <class T>
T* CChatMessageListItemDelegate::p_Bubble(QWidget* parent, int kind, const messageStyle_t& rowStyle) const {
    messageStyle_t style = rowStyle;
    // The same override as in p_ApplyCommonParts, so that the key describes the look the bubble
    // will really have. Keyed by the raw row style, pinned bubbles would be pooled under corners
    // they do not show.
    if (pinnedView) style.firstInGroup = style.lastInGroup = true;
    const uint32_t key = DelegateStyleKey(style);
    if (auto* kept = qobject_cast<T*>(p_TakePooled(parent, kind, key))) {
        // The theme may have changed while it was kept: such a bubble is not shown again.
        if (kept->Theme() == QString::fromStdString(UIThemeName())) {
            kept->PrepareForRow();
            return kept;
        }
        // p_TakePooled has already removed it from the pool, so it has to be disposed of here.
        kept->deleteLater();
    }
    auto* bubble = new T(parent);
    // destroyEditor keeps only editors that carry this property with the kind of their row;
    // without it the bubble would be deleted after one use.
    bubble->setProperty("zumiEditorKind", kind);
    bubble->setProperty("zumiEditorStyle", key);
    p_ConnectRelays(bubble);
    return bubble;
}

// A kept editor of a plain kind (notice, day pill, typing row), or a new one.
template <class T>
T* CChatMessageListItemDelegate::p_Editor(QWidget* parent, int kind, uint32_t style) const {
    // Nothing resets a kept editor here, unlike p_Bubble, so the caller must overwrite everything
    // the previous row left in it.
    if (auto* kept = qobject_cast<T*>(p_TakePooled(parent, kind, style))) return kept;
    auto* editor = new T(parent);
    editor->setProperty("zumiEditorKind", kind);
    editor->setProperty("zumiEditorStyle", style);
    return editor;
}

QWidget* CChatMessageListItemDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                                    const QModelIndex& index) const {
    const int kind = DelegateKind(index);
    const int row = index.row();
    // The pinned view shows no read markers, so they are hidden instead of collected.
    auto bubbleMarkers = [&](CMessageBubble* bubble, const ChatMessageData& data) {
        if (pinnedView) {
            bubble->SetMarkerVisible(false);
            return;
        }
        bubble->SetMarkers(CollectMarkers(data.sender, row, data.time, m_view), data.bPriority, chatKind);
    };
    auto finishBubble = [&](CMessageBubble* bubble) {
        bubble->SetItemIndex(index, m_view);
        bubble->ConnectTextSelection();
        return bubble;
    };
    // The style first: a sheet set on the body after its parts are built polishes them all again.
    switch (kind) {
        case kChatItemOwnText:
        case kChatItemRemoteText: {
            const auto data = DelegateAnyRow(index, kind);
            // The message fields and the text fields are separate parts of one record, each
            // reached by its own cast. A null record makes both casts null, and the row then gets
            // no editor. The local shared pointer keeps the record alive while the raw pointers
            // are used.
            auto* message = dynamic_cast<ChatMessageData*>(data.get());
            auto* text = dynamic_cast<ChatTextFields*>(data.get());
            if (!message || !text) return nullptr;
            CMessageBubble* bubble =
                kind == kChatItemOwnText
                    ? static_cast<CMessageBubble*>(p_Bubble<CMessageFromSelf>(parent, kind, message->messageStyle))
                    : p_Bubble<CMessageFromRemote>(parent, kind, message->messageStyle);
            p_ApplyCommonParts(bubble, *message);
            bubble->SetContentKind(1);
            bubbleMarkers(bubble, *message);
            bubble->SetContentText(text->html);
            finishBubble(bubble);
            p_ApplyQuote(bubble, index, *text);
            return bubble;
        }
        case kChatItemSystem: {
            const auto data = DelegateRow<SystemMessageData>(index);
            if (!data) return nullptr;
            // The red notice keeps its colours: only red ones take it again.
            const bool red = data->messageStyle.styleExtra == 1;
            messageStyle_t look;
            // Only red or not red enters the key, so all plain notices can share editors. Red sets
            // bit 12, outside the corner mask, which keeps a red notice from ever being reused for
            // a plain one with its palette still red.
            look.styleExtra = red ? 1 : 0;
            auto* notice = p_Editor<SystemMessage>(parent, kind, DelegateStyleKey(look));
            // The colour before the words: they are set in the text colour of the moment.
            if (red && notice->message) {
                QPalette palette = notice->message->palette();
                palette.setColor(QPalette::Text, QColor(255, 0, 0, 255));
                notice->message->setPalette(palette);
                notice->message->setTextColor(QColor(255, 0, 0, 255));
            }
            notice->setText(data->text);
            return notice;
        }
        case kChatItemOwnImage: {
            const auto data = DelegateRow<ImageMessageFromSelfData>(index);
            if (!data) return nullptr;
            auto* bubble = p_Bubble<CMessageFromSelf>(parent, kind, data->messageStyle);
            p_ApplyCommonParts(bubble, *data);
            bubble->SetContentKind(2);
            bubbleMarkers(bubble, *data);
            finishBubble(bubble);
            // Without a url the picture is shown from the local source file, together with its
            // upload state; once there is a url, it is loaded from there instead.
            if (data->url.empty()) {
                bubble->SetUploadingVisible(data->uploading);
                bubble->SetUploadPercentage(data->uploadProgress);
                bubble->SetImageFile(data->sourcePath);
            } else {
                bubble->SetImageUrl(data->url);
            }
            bubble->imageUploadPart->SetUploadError(data->uploadError);
            return bubble;
        }
        case kChatItemRemoteImage: {
            const auto data = DelegateRow<ImageMessageFromRemoteData>(index);
            if (!data) return nullptr;
            auto* bubble = p_Bubble<CMessageFromRemote>(parent, kind, data->messageStyle);
            p_ApplyCommonParts(bubble, *data);
            bubble->SetContentKind(2);
            bubbleMarkers(bubble, *data);
            finishBubble(bubble);
            bubble->SetImageUrl(data->url);
            return bubble;
        }
        case kChatItemOwnFile: {
            const auto data = DelegateRow<FileMessageFromSelfData>(index);
            if (!data) return nullptr;
            auto* bubble = p_Bubble<CMessageFromSelf>(parent, kind, data->messageStyle);
            p_ApplyCommonParts(bubble, *data);
            bubble->SetContentKind(3);
            bubbleMarkers(bubble, *data);
            finishBubble(bubble);
            bubble->SetFileInfo(data->url, data->sourcePath, data->fileName, data->fileType, data->fileSize,
                                data->localPath);
            bubble->SetFileContentState(static_cast<FileContentState>(data->contentState));
            // The percentage means something only while the file is uploading. The error is passed
            // on in every state, so an empty one replaces what an earlier row left.
            if (data->contentState == kFileUploading) bubble->fileUploadPart->SetUploadPercentage(data->uploadProgress);
            bubble->fileUploadPart->SetUploadError(data->uploadError);
            return bubble;
        }
        case kChatItemRemoteFile: {
            const auto data = DelegateRow<FileMessageFromRemoteData>(index);
            if (!data) return nullptr;
            auto* bubble = p_Bubble<CMessageFromRemote>(parent, kind, data->messageStyle);
            p_ApplyCommonParts(bubble, *data);
            bubble->SetContentKind(3);
            bubbleMarkers(bubble, *data);
            finishBubble(bubble);
            bubble->SetFileInfo(data->url, std::string(), data->fileName, data->fileType, data->fileSize,
                                data->localPath);
            bubble->SetFileContentState(static_cast<FileContentState>(data->contentState));
            return bubble;
        }
        case kChatItemDate: {
            const auto data = DelegateRow<MessageDateData>(index);
            if (!data) return nullptr;
            auto* pill = p_Editor<MessageDate>(parent, kind, 0);
            const QString theme = QString::fromStdString(UIThemeName());
            // Qt does not evaluate a style sheet again when a property changes, so the label is
            // unpolished and polished by hand. It happens only when the theme differs: on a new
            // pill, whose property is still unset, and on a kept one from another theme.
            if (pill->label->property("theme").toString() != theme) {
                pill->label->setProperty("theme", theme);
                pill->label->style()->unpolish(pill->label);
                pill->label->style()->polish(pill->label);
            }
            pill->SetDate(data->time);
            return pill;
        }
        case kChatItemTyping: {
            const auto data = DelegateRow<ChatStateData>(index);
            if (!data) return nullptr;
            auto* typing = p_Editor<ChatStateDisplay>(parent, kind, 0);
            typing->Update(*data);
            return typing;
        }
        default: return nullptr;
    }
}

void CChatMessageListItemDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                        const QModelIndex& index) const {
    if (QCoreApplication::closingDown() || !editor) return;
    QRect rect = option.rect;
    const int a = (option.widget ? option.widget->width() : rect.width()) - 10;
    // The row is inset to leave a margin at both sides. In a view 400 wide, a is 390 and a row of
    // width 400 runs from 200 - 195 = 5 to 200 + 195 = 395. QRect edges are inclusive, so that
    // makes 391 pixels.
    if (rect.width() > a) {
        const int w = rect.width();
        rect.setLeft(w / 2 - a / 2);
        rect.setRight(w / 2 + a / 2);
    }
    editor->setGeometry(rect);

    const int kind = DelegateKind(index);
    // Read at each update, since rows inserted above shift it and CollectMarkers compares marker
    // rows with it.
    const int row = index.row();
    auto refreshMarkers = [&](CMessageBubble* bubble, const ChatMessageData& data, bool own) {
        if (pinnedView) {
            bubble->SetMarkerVisible(false);
            return;
        }
        bubble->SetMarkers(CollectMarkers(own ? GetMyUIDBare() : data.sender, row, data.time, m_view), data.bPriority,
                           chatKind);
        if (own) bubble->SetDeliveryState(data.deliveryState);
    };
    auto refreshReactionsAndPin = [&](CMessageBubble* bubble) {
        const QModelIndex source = DelegateSourceIndex(index);
        if (source.isValid() || DelegateChatModel(index.model())) {
            // Handed over even when empty, which clears the reactions a reused bubble still shows
            // from its previous row. If no conversation model can be reached, the reactions are
            // left alone.
            ReactionsByUser reactions;
            if (auto* chat = DelegateChatModel(source.model())) chat->GetReactions(source, reactions);
            bubble->SetReactions(reactions);
        }
        if (!pinnedView) bubble->SetPinned(index.data(kChatRolePinned).toBool());
    };
    const bool own = kind == kChatItemOwnText || kind == kChatItemOwnImage || kind == kChatItemOwnFile;
    switch (kind) {
        case kChatItemOwnText:
        case kChatItemRemoteText: {
            auto* bubble = own ? static_cast<CMessageBubble*>(qobject_cast<CMessageFromSelf*>(editor))
                               : qobject_cast<CMessageFromRemote*>(editor);
            const auto data = DelegateAnyRow(index, kind);
            auto* message = dynamic_cast<ChatMessageData*>(data.get());
            auto* text = dynamic_cast<ChatTextFields*>(data.get());
            if (!bubble || !message || !text) {
                // The row's kind changed in place, or its record is not of that kind. The editor
                // cannot be swapped in the middle of a layout, so the flag leaves it to the next
                // run of the clear timer.
                m_editorMismatch = true;
                return;
            }
            p_ApplyCommonParts(bubble, *message);
            bubble->SetContentKind(1);
            refreshMarkers(bubble, *message, own);
            ReplyReference ref;
            // This has to give the reply kind that p_ComputeSizeHint got, or the bubble and the
            // row reserved for it would differ in height.
            const int replyKind = DelegateQuote(index, *text, ref) ? DelegateReplyKind(ref) : 0;
            int replyHeight = 0;
            // Measured when the view laid the row out; measuring again lays the text out twice more.
            QSize size;
            // Without a kept measurement the bubble is measured here with the same arguments as in
            // p_ComputeSizeHint, so either path gives the size the row was laid out for.
            if (!p_KeptBubbleSize(option, data.get(), size, replyHeight))
                size = CalcBubbleSize(text->html, const_cast<QWidget*>(option.widget), a, message->bPriority, replyKind,
                                      ref.senderName, ref.preview, &replyHeight);
            bubble->UpdateGeometry(size, replyHeight);
            bubble->SetContentText(text->html);
            bubble->RefreshContentSelection();
            refreshReactionsAndPin(bubble);
            return;
        }
        case kChatItemOwnImage:
        case kChatItemRemoteImage: {
            auto* bubble = own ? static_cast<CMessageBubble*>(qobject_cast<CMessageFromSelf*>(editor))
                               : qobject_cast<CMessageFromRemote*>(editor);
            const auto data = DelegateAnyRow(index, kind);
            auto* message = dynamic_cast<ChatMessageData*>(data.get());
            auto* image = dynamic_cast<ImageMessageData*>(data.get());
            if (!bubble || !message || !image) {
                m_editorMismatch = true;
                return;
            }
            bubble->SetContentKind(2);
            p_ApplyCommonParts(bubble, *message);
            refreshMarkers(bubble, *message, own);
            // The width limit and the 21 added pixels repeat those of p_ComputeSizeHint; change
            // both places together. In a view 400 wide, a is 390 and the picture gets 390 - 61 =
            // 329. The extra height goes only to a priority message that is first in its group.
            QSize size = CalcImageBubbleSize(image->width, image->height, a - 61);
            if (message->bPriority && message->messageStyle.firstInGroup) size.rheight() += 21;
            bubble->UpdateGeometry(size, 0);
            if (own) {
                auto* self = static_cast<CMessageFromSelf*>(bubble);
                // The cast holds because DelegateAnyRow fetched the record as exactly this type
                // for the own picture kind.
                const auto* ownImage = static_cast<ImageMessageFromSelfData*>(message);
                self->SetUploadingVisible(ownImage->uploading);
                self->SetUploadPercentage(ownImage->uploadProgress);
                self->imageUploadPart->SetUploadError(ownImage->uploadError);
            }
            refreshReactionsAndPin(bubble);
            return;
        }
        case kChatItemOwnFile:
        case kChatItemRemoteFile: {
            auto* bubble = own ? static_cast<CMessageBubble*>(qobject_cast<CMessageFromSelf*>(editor))
                               : qobject_cast<CMessageFromRemote*>(editor);
            const auto data = DelegateAnyRow(index, kind);
            auto* message = dynamic_cast<ChatMessageData*>(data.get());
            auto* file = dynamic_cast<FileMessageData*>(data.get());
            if (!bubble || !message || !file) {
                m_editorMismatch = true;
                return;
            }
            bubble->SetContentKind(3);
            p_ApplyCommonParts(bubble, *message);
            refreshMarkers(bubble, *message, own);
            bubble->UpdateGeometry(CalcFileBubbleSize(a, message->bPriority && message->messageStyle.firstInGroup), 0);
            bubble->SetFileContentState(static_cast<FileContentState>(file->contentState));
            if (own && file->contentState == kFileUploading)
                static_cast<CMessageFromSelf*>(bubble)->fileUploadPart->SetUploadPercentage(
                    static_cast<FileMessageFromSelfData*>(message)->uploadProgress);
            if (own)
                static_cast<CMessageFromSelf*>(bubble)->fileUploadPart->SetUploadError(
                    static_cast<FileMessageFromSelfData*>(message)->uploadError);
            refreshReactionsAndPin(bubble);
            return;
        }
        case kChatItemSystem: {
            auto* notice = qobject_cast<SystemMessage*>(editor);
            const auto data = DelegateRow<SystemMessageData>(index);
            if (!notice || !data) {
                m_editorMismatch = true;
                return;
            }
            notice->setText(data->text);
            return;
        }
        case kChatItemTyping: {
            auto* typing = qobject_cast<ChatStateDisplay*>(editor);
            const auto data = DelegateRow<ChatStateData>(index);
            if (!typing || !data) {
                m_editorMismatch = true;
                return;
            }
            typing->Update(*data);
            return;
        }
        case kChatItemDate:
            // The date and theme are set when the pill is made; a geometry update only checks that
            // the editor is still a pill.
            if (!qobject_cast<MessageDate*>(editor)) m_editorMismatch = true;
            return;
        default: return;
    }
}

void CChatMessageListItemDelegate::SetSizeCacheEnabled(bool enabled) {
    m_sizeCacheEnabled = enabled;
    // Cleared on switching either way, so a cache turned on again starts empty and not with sizes
    // from before.
    m_sizes.clear();
    ++m_invalidations;
}

void CChatMessageListItemDelegate::InvalidateSizes() {
    m_sizes.clear();
    ++m_invalidations;
}

void CChatMessageListItemDelegate::InvalidateSize(const QModelIndex& index) {
    if (m_sizes.empty() || !index.isValid()) return;
    // Entries are keyed by the record's address, so call this while the index still leads to the
    // record that was measured. A row never measured has no entry, and the erase does nothing.
    if (auto row = DelegateAnyRow(index, DelegateKind(index))) m_sizes.erase(row.get());
}

QSize CChatMessageListItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    ++m_sizeHints;
    if (!m_sizeCacheEnabled) return p_ComputeSizeHint(option, index);
    const int switches = p_SizeSwitches();
    // A change of chat kind or of a display switch can alter the height of any row, so all kept
    // sizes are dropped at once.
    if (switches != m_sizeSwitches) {
        m_sizes.clear();
        m_sizeSwitches = switches;
    }
    const int kind = DelegateKind(index);
    const auto row = DelegateAnyRow(index, kind);
    if (!row) return p_ComputeSizeHint(option, index);
    // A message row is as wide as the option and as tall as the view's width makes it; a
    // notice keeps the size it was laid out with.
    if (const SizeEntry* kept = p_KeptSize(option, row.get()))
        return DelegateIsMessageKind(kind) ? QSize(option.rect.width(), kept->size.height()) : kept->size;
    QSize bubble;
    // Only text rows overwrite this. In the cache -1 therefore means that no bubble was measured,
    // while 0 or more belongs to a text row, with 0 as the starting value for one without a quote.
    int replyHeight = -1;
    const QSize size = p_ComputeSizeHint(option, index, &bubble, &replyHeight);
    // The entry remembers its record through a weak reference, so the cache does not keep removed
    // messages alive.
    m_sizes[row.get()] = SizeEntry{p_ViewWidth(option), size, bubble, replyHeight, row};
    return size;
}

int CChatMessageListItemDelegate::p_SizeSwitches() const {
    // The three switches take the values 1, 2 and 4, and the chat kind starts at 8, so different
    // settings give different numbers. Chat kind 1 with sender names and reactions on gives 8 + 1
    // + 4 = 13.
    return chatKind * 8 + (showSenderNames ? 1 : 0) + (pinnedView ? 2 : 0) + (reactionsAllowed ? 4 : 0);
}

int CChatMessageListItemDelegate::p_ViewWidth(const QStyleOptionViewItem& option) {
    return option.widget ? option.widget->width() : option.rect.width();
}

// The view asks with rectangles of other widths (laying rows out, placing an editor), and each
// must find the size kept: the view's width alone is the key.
const CChatMessageListItemDelegate::SizeEntry* CChatMessageListItemDelegate::p_KeptSize(
    const QStyleOptionViewItem& option, const ChatItemData* row) const {
    // The switches are compared again because updateEditorGeometry also comes here, possibly after
    // a switch has changed and before sizeHint has cleared the old sizes.
    if (!m_sizeCacheEnabled || !row || p_SizeSwitches() != m_sizeSwitches) return nullptr;
    const auto found = m_sizes.find(row);
    // The owner test guards against reused memory: a new record may be allocated at the address of
    // a deleted one, and only the weak reference tells them apart.
    if (found == m_sizes.end() || found->second.width != p_ViewWidth(option) || found->second.owner.lock().get() != row)
        return nullptr;
    return &found->second;
}

bool CChatMessageListItemDelegate::p_KeptBubbleSize(const QStyleOptionViewItem& option, const ChatItemData* row,
                                                    QSize& bubble, int& replyHeight) const {
    const SizeEntry* kept = p_KeptSize(option, row);
    // A negative reply height marks an entry without a bubble measurement. On false both outputs
    // are left untouched and the caller measures for itself.
    if (!kept || kept->replyHeight < 0) return false;
    bubble = kept->bubble;
    replyHeight = kept->replyHeight;
    return true;
}

QSize CChatMessageListItemDelegate::p_ComputeSizeHint(const QStyleOptionViewItem& option, const QModelIndex& index,
                                                      QSize* bubbleOut, int* replyOut) const {
    ++m_computedSizes;
    const int a = (option.widget ? option.widget->width() : option.rect.width()) - 10;
    const int kind = DelegateKind(index);
    // Adds up the parts around the bubble. The conditions repeat those p_ApplyCommonParts uses to
    // show the name, time and markers; if one side changes alone, rows get gaps or cut-off
    // content.
    auto extra = [&](const ChatMessageData& row) {
        const bool reactions = index.data(kChatRoleReactions).toInt() != 0;
        const bool pinned = index.data(kChatRolePinned).toBool();
        return CalcRowExtraHeight(pinnedView || (row.showName && showSenderNames), pinnedView || row.showTime,
                                  row.markerVisible && !pinnedView, reactions, pinned && !pinnedView);
    };
    switch (kind) {
        case kChatItemOwnText:
        case kChatItemRemoteText: {
            const auto data = DelegateAnyRow(index, kind);
            auto* message = dynamic_cast<ChatMessageData*>(data.get());
            auto* text = dynamic_cast<ChatTextFields*>(data.get());
            if (!message || !text) return QSize(0, 0);
            ReplyReference ref;
            const int replyKind = DelegateQuote(index, *text, ref) ? DelegateReplyKind(ref) : 0;
            int replyHeight = 0;
            const QSize bubble = CalcBubbleSize(text->html, const_cast<QWidget*>(option.widget), a, message->bPriority,
                                                replyKind, ref.senderName, ref.preview, &replyHeight);
            if (bubbleOut) *bubbleOut = bubble;
            if (replyOut) *replyOut = replyHeight;
            // The row takes the width it is offered, and only the height is worked out. The bubble
            // itself was measured against a, the view's width less 10, whatever the option's
            // rectangle says.
            return QSize(option.rect.width(), extra(*message) + bubble.height());
        }
        case kChatItemOwnImage:
        case kChatItemRemoteImage: {
            const auto data = DelegateAnyRow(index, kind);
            auto* message = dynamic_cast<ChatMessageData*>(data.get());
            auto* image = dynamic_cast<ImageMessageData*>(data.get());
            if (!message || !image) return QSize(0, 0);
            int h = extra(*message) + CalcImageBubbleSize(image->width, image->height, a - 61).height();
            if (message->bPriority && message->messageStyle.firstInGroup) h += 21;
            return QSize(option.rect.width(), h);
        }
        case kChatItemOwnFile:
        case kChatItemRemoteFile: {
            const auto data = DelegateAnyRow(index, kind);
            auto* message = dynamic_cast<ChatMessageData*>(data.get());
            if (!message) return QSize(0, 0);
            return QSize(option.rect.width(),
                         extra(*message) +
                             CalcFileBubbleSize(a, message->bPriority && message->messageStyle.firstInGroup).height());
        }
        case kChatItemSystem: {
            const auto data = DelegateRow<SystemMessageData>(index);
            return data ? SystemMessage::sizeHintForText(data->text, option.rect) : QSize(0, 0);
        }
        case kChatItemDate: return QSize(a, DelegateDateLineHeight() + 54);
        case kChatItemTyping: {
            const auto data = DelegateRow<ChatStateData>(index);
            if (!data) return QSize(0, 0);
            // One entry in state 2 is enough to give the row its line. Otherwise the height is 0,
            // on which paint closes the editor. With a font height of 16 the row is 16 + 14 = 30
            // or 0 pixels tall.
            for (const auto& [user, entry] : data->states)
                if (entry.state == 2) return QSize(a, DelegateDateLineHeight() + 14);
            return QSize(a, 0);
        }
        default: return QSize(0, 0);
    }
}

void CChatMessageListItemDelegate::flashIndex(QModelIndex viewIdx, int durationMs) {
    if (!viewIdx.isValid()) return;
    QModelIndex index = viewIdx;
    // The level is stored in the innermost model, so every proxy layer is unwrapped, not just one.
    // A row that does not map to the source is not flashed.
    while (auto* proxy = qobject_cast<const QAbstractProxyModel*>(index.model())) {
        index = proxy->mapToSource(index);
        if (!index.isValid()) return;
    }
    const QPersistentModelIndex persistent(index);
    auto* model = const_cast<QAbstractItemModel*>(persistent.model());
    if (!model) return;
    // Two animations on one row would overwrite each other's level, so a running one is stopped
    // and forgotten before the new one begins at full strength.
    if (auto found = m_flashAnimations.find(persistent); found != m_flashAnimations.end()) {
        if (QVariantAnimation* old = found.value()) {
            old->stop();
            old->deleteLater();
        }
        m_flashAnimations.erase(found);
    }
    model->setData(persistent, 1.0, kChatRoleFlash);
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(durationMs);
    animation->setStartValue(1.0);
    animation->setEndValue(0.0);
    // The level falls quickly at first and then levels off: halfway through it is 1 - 0.875 =
    // 0.125, which paint turns into an opacity of 0.0225.
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this, [persistent, model](const QVariant& value) {
        // The row may be removed while it fades. Its persistent index then turns invalid, as it
        // also does when the model is destroyed, and the captured model pointer is not touched.
        if (persistent.isValid()) model->setData(persistent, value.toDouble(), kChatRoleFlash);
    });
    QPointer<QVariantAnimation> guard(animation);
    connect(animation, &QAbstractAnimation::finished, this, [this, persistent, model, guard] {
        if (persistent.isValid()) model->setData(persistent, 0.0, kChatRoleFlash);
        // A replaced animation is no longer the entry of this row.
        auto found = m_flashAnimations.find(persistent);
        if (found != m_flashAnimations.end() && found.value() == guard) m_flashAnimations.erase(found);
        if (guard) guard->deleteLater();
    });
    // Entered before the start, so that a finish raised from within start, as with a duration of
    // 0, still finds and removes its entry. The animation does not delete itself on stopping: the
    // finished handler or the replacement above does that.
    m_flashAnimations.insert(persistent, guard);
    animation->start(QAbstractAnimation::KeepWhenStopped);
}
