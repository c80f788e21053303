#include "Windows/Chat/chat_display/ChatDisplayBox.h"

#include <QAbstractProxyModel>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QMovie>
#include <QScrollBar>
#include <QTextEdit>
#include <QWheelEvent>
#include <climits>
#include <vector>

#include "Windows/Chat/chat_display/ChatMessageListItemDelegate.h"
#include "Windows/Chat/chat_display/chat_display_items/ViewOverlays.h"
#include "Windows/QtGUI/QtGUI.h"

namespace {

QString DisplayBoxTr(const char* text, const char* comment) {
    return QCoreApplication::translate("ChatDisplayBox", text, comment);
}

// Row, then column, then internal id; an invalid index (row -1) comes first.
bool DisplayBoxOrdersBefore(const QModelIndex& a, const QModelIndex& b) {
    if (a.row() != b.row()) return a.row() < b.row();
    if (a.column() != b.column()) return a.column() < b.column();
    return a.internalId() < b.internalId();
}

// The row record behind an index of the conversation model or of a proxy over it.
std::shared_ptr<ChatItemData> DisplayBoxRowOf(const QModelIndex& index) {
    if (!index.isValid()) return nullptr;
    const QVariant message = index.data(kChatRoleMessage);
    if (auto row = message.value<std::shared_ptr<ChatMessageData>>()) return row;
    const QVariant row = index.data(kChatRoleRow);
    if (auto date = row.value<std::shared_ptr<MessageDateData>>()) return date;
    if (auto typing = row.value<std::shared_ptr<ChatStateData>>()) return typing;
    return nullptr;
}

}  // namespace

ChatDisplayBox::ChatDisplayBox(QWidget* parent) : QListView(parent) {
    if (objectName().isEmpty()) setObjectName(QStringLiteral("ChatDisplayBox"));
    setWindowTitle(DisplayBoxTr("Form", ""));
    resize(600, 300);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    setStyleSheet(QStringLiteral("QListView\n{\n\tborder:0;\n\tbackground:#FBFBFB;\n\tpadding:0px;\n}"));
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAutoScroll(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setProperty("showDropIndicator", false);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setResizeMode(QListView::Adjust);
    setWordWrap(true);

    m_delegate = new CChatMessageListItemDelegate(this);
    setItemDelegate(m_delegate);
    connect(m_delegate, &CChatMessageListItemDelegate::moreOptionsForMsg, this,
            [this](QModelIndex index) { emit moreOptionsForMsg(index); });
    connect(m_delegate, &CChatMessageListItemDelegate::reactionSelectorRequested, this,
            [this](QModelIndex index, QPoint pos) { emit reactionSelectorRequested(index, pos); });
    connect(m_delegate, &CChatMessageListItemDelegate::reactionsDetailsRequested, this,
            [this](QModelIndex index, QPoint pos) { emit reactionsDetailsRequested(index, pos); });

    m_copyAction = new QAction(DisplayBoxTr("Copy", "chat context menu copy"), this);
    m_copyAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    m_copyAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    m_copyAction->setEnabled(false);
    connect(m_copyAction, &QAction::triggered, this, &ChatDisplayBox::CopySelectedContentsToClipboard);
    addAction(m_copyAction);
    m_selectAllAction = new QAction(DisplayBoxTr("Select All", "chat context menu select all"), this);
    m_selectAllAction->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    m_selectAllAction->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    connect(m_selectAllAction, &QAction::triggered, this, &ChatDisplayBox::SelectAllContents);
    addAction(m_selectAllAction);

    m_autoScrollTimer.setInterval(100);
    connect(&m_autoScrollTimer, &QTimer::timeout, this, &ChatDisplayBox::AutoScrollStep);
}

ChatDisplayBox::~ChatDisplayBox() {
    // A running scroll animation stops when the scroll bar goes, later in this destruction:
    // its end must not call back into the part of this view that is already gone.
    if (m_scrollAnimation) m_scrollAnimation->disconnect(this);
}

void ChatDisplayBox::setModel(QAbstractItemModel* model) {
    QListView::setModel(model);
    m_delegate->InvalidateSizes();
    if (!model) return;
    connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this, [this] {
        m_stickToBottom = verticalScrollBar()->value() == verticalScrollBar()->maximum();
        m_insertAnchor = m_stickToBottom ? Anchor() : p_TopAnchor();
    });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this, model] {
        if (this->model() != model) return;
        if (m_stickToBottom) {
            scrollToBottom();
            return;
        }
        // Rows above the first visible one would push it down: keep it at its offset.
        p_RestoreAnchor(m_insertAnchor);
        m_insertAnchor = Anchor();
    });
}

// The first visible message, or the top row when no message shows. A day separator is no
// anchor: an older page of the same day goes in below the separator that heads the day, so
// the separator keeps its place while everything under it moves down.
ChatDisplayBox::Anchor ChatDisplayBox::p_TopAnchor() const {
    Anchor anchor;
    const QModelIndex top = indexAt(QPoint(1, 0));
    if (!top.isValid()) return anchor;
    QModelIndex pick = top;
    const int bottom = viewport()->height();
    for (QModelIndex row = top; row.isValid() && visualRect(row).top() < bottom;
         row = row.sibling(row.row() + 1, 0)) {
        if (IsMessageItemType(row.data(kChatRoleKind).value<ChatItemType>())) {
            pick = row;
            break;
        }
    }
    anchor.index = pick;
    anchor.offset = visualRect(pick).top();
    return anchor;
}

void ChatDisplayBox::p_RestoreAnchor(const Anchor& anchor) {
    if (!anchor.index.isValid()) return;
    executeDelayedItemsLayout();
    const int now = visualRect(QModelIndex(anchor.index)).top();
    if (now != anchor.offset) verticalScrollBar()->setValue(verticalScrollBar()->value() + now - anchor.offset);
}

void ChatDisplayBox::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                 const QList<int>& roles) {
    const bool flashOnly = roles.size() == 1 && roles.front() == kChatRoleFlash;
    if (flashOnly || !topLeft.isValid()) {
        QListView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    // A row's content may change its height (a picture arriving, a reaction): lay out again,
    // staying at the bottom or on the first visible row.
    const bool atBottom = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    const Anchor anchor = atBottom ? Anchor() : p_TopAnchor();
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
        m_delegate->InvalidateSize(topLeft.sibling(row, 0));
    QListView::dataChanged(topLeft, bottomRight, roles);
    scheduleDelayedItemsLayout();
    if (atBottom) scrollToBottom();
    else p_RestoreAnchor(anchor);
}

void ChatDisplayBox::ShowHistoryLoading(bool show) {
    if (!m_historyIndicator) {
        m_historyIndicator = new HistoryLoadingIndicator(this);
        m_historyIndicator->SetMovie(new QMovie(QStringLiteral(":/loading/images/loading/loading.gif")));
    }
    m_historyIndicator->setVisible(show);
    p_PlaceHistoryIndicator();
}

void ChatDisplayBox::p_PlaceHistoryIndicator() {
    if (m_historyIndicator && m_historyIndicator->isVisible())
        m_historyIndicator->move(width() - m_historyIndicator->width() - 10, 0);
}

void ChatDisplayBox::p_PlaceDateFloat() {
    if (!m_dateFloat || !m_dateFloat->isVisible()) return;
    const int bar = verticalScrollBar()->isVisible() ? verticalScrollBar()->width() : 0;
    m_dateFloat->move((width() - bar) / 2 - m_dateFloat->width() / 2, 0);
}

QModelIndex ChatDisplayBox::IndexForMessageId(const std::string& messageId) const {
    QAbstractItemModel* m = model();
    if (!m || messageId.empty()) return QModelIndex();
    std::vector<QAbstractProxyModel*> chain;
    while (auto* proxy = qobject_cast<QAbstractProxyModel*>(m)) {
        chain.push_back(proxy);
        m = proxy->sourceModel();
        if (!m) return QModelIndex();
    }
    auto* chat = qobject_cast<ChatMessageListModel*>(m);
    if (!chat) return QModelIndex();
    QModelIndex index = chat->IndexOfMessage(messageId);
    for (auto it = chain.rbegin(); it != chain.rend() && index.isValid(); ++it) index = (*it)->mapFromSource(index);
    return index;
}

void ChatDisplayBox::ScrollToIndexAnimated(const QModelIndex& index) {
    QScrollBar* bar = verticalScrollBar();
    if (!index.isValid() || !bar) return;
    const ScrollMode mode = verticalScrollMode();
    setVerticalScrollMode(ScrollPerPixel);
    const int start = bar->value();
    const bool updates = updatesEnabled();
    setUpdatesEnabled(false);
    const bool blocked = bar->blockSignals(true);
    QListView::scrollTo(index, PositionAtBottom);
    const int target = bar->value();
    bar->setValue(start);
    bar->blockSignals(blocked);
    setUpdatesEnabled(updates);
    if (target == start) {
        setVerticalScrollMode(mode);
        return;
    }
    if (m_scrollAnimation) {
        m_scrollAnimation->stop();
        m_scrollAnimation->deleteLater();
    }
    auto* animation = new QPropertyAnimation(bar, "value", this);
    animation->setDuration(m_smoothScrollMs);
    animation->setStartValue(start);
    animation->setEndValue(target);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    QPointer<ChatDisplayBox> self(this);
    auto restore = [self, mode] {
        if (self) self->setVerticalScrollMode(mode);
    };
    connect(animation, &QAbstractAnimation::finished, this, restore);
    connect(animation, &QObject::destroyed, this, restore);
    m_scrollAnimation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

ChatContentSelection ChatDisplayBox::GetContentSelection() const {
    ChatContentSelection s;
    s.startIndex = QModelIndex(m_selStart);
    s.startPos = m_selStartPos;
    s.endIndex = QModelIndex(m_selEnd);
    s.endPos = m_selEndPos;
    return s;
}

void ChatDisplayBox::p_SetSelection(const ChatContentSelection& selection) {
    m_selStart = selection.startIndex;
    m_selStartPos = selection.startPos;
    m_selEnd = selection.endIndex;
    m_selEndPos = selection.endPos;
    p_UpdateCopyEnabled();
}

void ChatDisplayBox::p_UpdateCopyEnabled() {
    const bool empty = m_selStart == m_selEnd && m_selStartPos == m_selEndPos;
    m_copyAction->setEnabled(!empty);
}

void ChatDisplayBox::p_RefreshItemSelections() {
    for (CChatItemBase* item : findChildren<CChatItemBase*>()) item->RefreshContentSelection();
}

void ChatDisplayBox::p_StartDrag(QPoint globalPos) {
    m_dragPos = globalPos;
    m_selecting = true;
    viewport()->grabMouse(QCursor(Qt::IBeamCursor));
}

CChatItemBase* ChatDisplayBox::p_ItemAt(QPoint viewPos) const {
    for (CChatItemBase* item : findChildren<CChatItemBase*>()) {
        if (!item->isVisible()) continue;
        if (item->rect().contains(item->mapFrom(this, viewPos))) return item;
    }
    return nullptr;
}

void ChatDisplayBox::onItemContentSelectionChanged(chatContentSelection_t selection) {
    if (QWidget::mouseGrabber() == viewport()) {
        p_MergeItemSelection(selection.startIndex, selection.startPos, selection.endPos);
        return;
    }
    if (QApplication::mouseButtons() & Qt::LeftButton) p_StartDrag(QCursor::pos());
    ChatContentSelection s;
    s.startIndex = selection.startIndex;
    s.startPos = selection.startPos;
    s.endIndex = selection.endIndex;
    s.endPos = selection.endPos;
    p_SetSelection(s);
    p_RefreshItemSelections();
}

void ChatDisplayBox::p_MergeItemSelection(const QModelIndex& item, int p1, int p2) {
    const QModelIndex anchor(m_selStart);
    if (item == anchor) {
        m_selEndPos = p2;
    } else if (DisplayBoxOrdersBefore(anchor, item)) {
        m_selEndPos = std::min(p1, p2);
    } else {
        m_selEndPos = std::max(p1, p2);
    }
    m_selEnd = item;
    p_UpdateCopyEnabled();
    p_RefreshItemSelections();
}

void ChatDisplayBox::p_ExtendSelectionToPoint(QPoint p) {
    p.setY(std::clamp(p.y(), 0, height()));
    p.setX(std::clamp(p.x(), 0, width()));
    CChatItemBase* item = p_ItemAt(p);
    if (!item) return;
    const QModelIndex row = item->Index();
    const QModelIndex anchor(m_selStart);
    for (QTextEdit* box : item->findChildren<QTextEdit*>()) {
        if (!box->isVisible()) continue;
        const QPoint q = box->viewport()->mapFrom(this, p);
        int p1 = 0;
        if (row == anchor) p1 = m_selStartPos;
        else if (DisplayBoxOrdersBefore(anchor, row)) p1 = std::max(box->document()->characterCount() - 1, 0);
        const QRect r = box->viewport()->rect();
        QPoint at = q;
        if (q.y() < r.top()) at = r.topLeft();
        else if (q.y() > r.bottom()) at = r.bottomRight();
        const int p2 = box->cursorForPosition(at).position();
        p_MergeItemSelection(row, p1, p2);
    }
}

void ChatDisplayBox::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    m_pressPos = event->globalPosition().toPoint();
    const QModelIndex pressed = indexAt(event->position().toPoint());
    m_pressedIndex = pressed;
    m_pressOnReply = false;
    if (pressed.isValid()) {
        if (auto* reply = dynamic_cast<MessageReplyInterface*>(indexWidget(pressed)))
            m_pressOnReply = reply->IsInReplyContent(m_pressPos);
    }
    if (QWidget::mouseGrabber() == viewport()) return;
    ChatContentSelection s;
    s.startIndex = pressed;
    s.endIndex = pressed;
    const QPoint viewPos = mapFromGlobal(m_pressPos);
    if (CChatItemBase* item = p_ItemAt(viewPos)) {
        s.startIndex = s.endIndex = item->Index();
        for (QTextEdit* box : item->findChildren<QTextEdit*>()) {
            if (!box->isVisible()) continue;
            const int pos = box->cursorForPosition(box->viewport()->mapFrom(this, viewPos)).position();
            s.startPos = s.endPos = pos;
        }
    }
    p_SetSelection(s);
    p_RefreshItemSelections();
    p_StartDrag(m_pressPos);
}

void ChatDisplayBox::mouseMoveEvent(QMouseEvent* event) {
    if (!m_selecting || QWidget::mouseGrabber() != viewport()) return;
    m_dragPos = event->globalPosition().toPoint();
    const QPoint p = mapFromGlobal(m_dragPos);
    if (p.y() < 0) {
        m_autoScrollStep = -20;
        if (!m_autoScrollTimer.isActive()) m_autoScrollTimer.start();
        p_ScrollBy(-5);
    } else if (p.y() > height()) {
        m_autoScrollStep = 20;
        if (!m_autoScrollTimer.isActive()) m_autoScrollTimer.start();
        p_ScrollBy(5);
    } else {
        m_autoScrollTimer.stop();
    }
    p_ExtendSelectionToPoint(p);
}

void ChatDisplayBox::mouseReleaseEvent(QMouseEvent* event) {
    m_selecting = false;
    viewport()->releaseMouse();
    m_autoScrollStep = 0;
    m_autoScrollTimer.stop();
    const QPoint global = event->globalPosition().toPoint();
    if (event->button() == Qt::RightButton) {
        ShowContextMenu(global);
        return;
    }
    if (event->button() != Qt::LeftButton || !m_pressOnReply) return;
    const QModelIndex released = indexAt(event->position().toPoint());
    if (!released.isValid() || released != QModelIndex(m_pressedIndex)) return;
    if ((global - m_pressPos).manhattanLength() >= QApplication::startDragDistance()) return;
    QWidget* editor = indexWidget(released);
    auto* reply = dynamic_cast<MessageReplyInterface*>(editor);
    if (!reply || !reply->IsInReplyContent(global)) return;
    if (auto* item = qobject_cast<CChatItemBase*>(editor)) {
        QMetaObject::invokeMethod(item, "replyContentClicked", Qt::QueuedConnection,
                                  Q_ARG(QModelIndex, item->Index()));
        event->accept();
    }
}

void ChatDisplayBox::ShowContextMenu(QPoint pos) {
    auto* menu = new QMenu(this);
    menu->setStyleSheet(qApp->styleSheet());
    p_UpdateCopyEnabled();
    menu->addAction(m_copyAction);
    menu->addAction(m_selectAllAction);
    connect(menu, &QMenu::aboutToHide, menu, &QObject::deleteLater);
    menu->popup(pos);
}

void ChatDisplayBox::SelectAllContents() {
    QAbstractItemModel* m = model();
    ChatContentSelection s;
    if (m) {
        const int last = std::max(m->rowCount() - 1, 0);
        s.startIndex = m->index(0, 0);
        s.endIndex = m->index(last, 0);
    }
    s.startPos = 0;
    s.endPos = INT_MAX;
    p_SetSelection(s);
    p_RefreshItemSelections();
}

QString ChatDisplayBox::SelectedText() const {
    QAbstractItemModel* m = model();
    if (!m) return QString();
    const QModelIndex start(m_selStart);
    const QModelIndex end(m_selEnd);
    if (auto* chat = qobject_cast<ChatMessageListModel*>(m)) {
        chatContentSelection_t sel;
        sel.startIndex = start;
        sel.startPos = m_selStartPos;
        sel.endIndex = end;
        sel.endPos = m_selEndPos;
        return QString::fromStdString(chat->GetSelectionText(sel));
    }
    // Another model (the pinned messages): the same cut, row by row in the view's order.
    const int rows = m->rowCount();
    if (rows == 0) return QString();
    int a = std::clamp(start.isValid() ? start.row() : 0, 0, rows - 1);
    int b = std::clamp(end.isValid() ? end.row() : 0, 0, rows - 1);
    int pa = m_selStartPos;
    int pb = m_selEndPos;
    if (a > b) {
        std::swap(a, b);
        std::swap(pa, pb);
    }
    auto rowAt = [m](int r) { return DisplayBoxRowOf(m->index(r, 0)); };
    std::string text;
    if (a == b) {
        if (auto row = rowAt(a)) text = row->GetSelectedText(pa, pb);
        return QString::fromStdString(text);
    }
    if (auto row = rowAt(a)) text = row->GetSelectedText(pa, INT_MAX);
    for (int r = a + 1; r < b; ++r) {
        text += "\n";
        if (auto row = rowAt(r)) text += row->GetCopyText();
    }
    text += "\n";
    if (auto row = rowAt(b)) text += row->GetSelectedText(0, pb);
    return QString::fromStdString(text);
}

void ChatDisplayBox::CopySelectedContentsToClipboard() {
    // Nothing highlighted: the clipboard keeps what the user put there.
    if (m_selStart == m_selEnd && m_selStartPos == m_selEndPos) return;
    const QString text = SelectedText();
    if (text.isEmpty()) return;
    QApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

void ChatDisplayBox::AutoScrollStep() { p_ScrollBy(m_autoScrollStep); }

void ChatDisplayBox::p_ScrollBy(int dy) { verticalScrollBar()->setValue(verticalScrollBar()->value() + dy); }

void ChatDisplayBox::wheelEvent(QWheelEvent* event) {
    p_ScrollBy(-event->angleDelta().y());
    event->accept();
}

void ChatDisplayBox::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up: p_ScrollBy(-20); break;
        case Qt::Key_Down: p_ScrollBy(20); break;
        case Qt::Key_PageUp: p_ScrollBy(-height()); break;
        case Qt::Key_PageDown: p_ScrollBy(height()); break;
        default: break;
    }
    event->accept();
}

void ChatDisplayBox::resizeEvent(QResizeEvent* event) {
    const bool atBottom = verticalScrollBar()->value() == verticalScrollBar()->maximum();
    const Anchor anchor = atBottom ? Anchor() : p_TopAnchor();
    QListView::resizeEvent(event);
    // Row heights follow the width: lay out now so the place is kept within this event.
    if (model() && model()->rowCount() > 0) {
        if (atBottom) {
            scrollToBottom();
            // Rows laid out late for the new width may lengthen the list once more; a user who
            // scrolled away meanwhile keeps the place he went to.
            QPointer<ChatDisplayBox> self(this);
            QTimer::singleShot(10, this, [self, placed = verticalScrollBar()->value()] {
                if (self && self->verticalScrollBar()->value() == placed) self->scrollToBottom();
            });
        } else {
            p_RestoreAnchor(anchor);
        }
    }
    p_PlaceHistoryIndicator();
    p_PlaceDateFloat();
}

void ChatDisplayBox::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    updateGeometries();
}

void ChatDisplayBox::verticalScrollbarValueChanged(int value) {
    QListView::verticalScrollbarValueChanged(value);
    if (m_selecting && QWidget::mouseGrabber() == viewport()) p_ExtendSelectionToPoint(mapFromGlobal(m_dragPos));
    const QModelIndex top = indexAt(QPoint(2, 30));
    if (!top.isValid()) return;
    if (top.data(kChatRoleKind).value<ChatItemType>() == kChatItemDate) {
        if (m_dateFloat) m_dateFloat->hide();
        return;
    }
    const auto message = top.data(kChatRoleMessage).value<std::shared_ptr<ChatMessageData>>();
    if (!message) return;
    if (!m_dateFloat) {
        m_dateFloat = new MessageDateFloat(this);
        m_dateFloat->labelDate->setProperty("theme", QString::fromStdString(UIThemeName()));
        m_dateFloat->labelDate->style()->unpolish(m_dateFloat->labelDate);
        m_dateFloat->labelDate->style()->polish(m_dateFloat->labelDate);
    }
    m_dateFloat->labelDate->setText(ChatDayText(message->time));
    m_dateFloat->adjustSize();
    m_dateFloat->show();
    m_dateFloat->raise();
    p_PlaceDateFloat();
}

ScrollToBottomKeeper::ScrollToBottomKeeper(QListView* view) : m_view(view) {
    if (view) m_atBottom = view->verticalScrollBar()->value() == view->verticalScrollBar()->maximum();
}

ScrollToBottomKeeper::~ScrollToBottomKeeper() {
    if (!m_view || !m_atBottom) return;
    QPointer<QListView> view = m_view;
    QTimer::singleShot(0, view.data(), [view] {
        if (view) view->scrollToBottom();
    });
}

// Hooks a bubble's text boxes to the conversation view it sits in.
void CChatItemBase::ConnectTextSelection() {
    // A kept bubble shown again is hooked up already.
    if (m_textSelectionConnected) return;
    m_textSelectionConnected = true;
    for (QTextEdit* box : findChildren<QTextEdit*>()) ConnectTextBox(box);
}

void CChatItemBase::ConnectTextBox(QTextEdit* box) {
    ChatDisplayBox* view = nullptr;
    for (QWidget* w = parentWidget(); w && !view; w = w->parentWidget()) view = qobject_cast<ChatDisplayBox*>(w);
    box->installEventFilter(this);
    if (!view) return;
    QPointer<CChatItemBase> self(this);
    connect(box, &QTextEdit::selectionChanged, view, [self, view, box] {
        if (!self) return;
        const QTextCursor cursor = box->textCursor();
        chatContentSelection_t s;
        s.startIndex = self->Index();
        s.startPos = cursor.anchor();
        s.endIndex = self->Index();
        s.endPos = cursor.position();
        view->onItemContentSelectionChanged(s);
    });
}
