#pragma once
// The list view showing one conversation: a live bubble per visible row (opened by the
// delegate), pinned to the newest message while the user is at the bottom and keeping the
// user's place otherwise, pixel scrolling, a smooth jump to a quoted message, text selection
// across bubbles with copy and select-all, a floating date over older messages and the
// history-loading indicator. GUI thread only.
//
// The view lays its rows out itself: it keeps every row's height (ChatRowHeights) and asks the
// delegate only about the rows near the viewport and the ones that changed, so an arrival or a
// typing notice costs the same in a chat of ten rows as in one of ten thousand. Changes made in
// one pass of the event loop are laid out together.
#include <QAction>
#include <QElapsedTimer>
#include <QListView>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>
#include <string>

#include "Windows/Chat/chat_display/ChatMessageListModel.h"
#include "Windows/Chat/chat_display/ChatRowHeights.h"
#include "Windows/Chat/chat_display/chat_display_items/MessageBubble.h"

class CChatMessageListItemDelegate;
class HistoryLoadingIndicator;
class MessageDateFloat;

class ChatDisplayBox : public QListView, public ChatContentSelectionModelInterface {
    Q_OBJECT
public:
    explicit ChatDisplayBox(QWidget* parent = nullptr);
    ~ChatDisplayBox() override;

    void setModel(QAbstractItemModel* model) override;
    void reset() override;
    QRect visualRect(const QModelIndex& index) const override;
    QModelIndex indexAt(const QPoint& point) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void doItemsLayout() override;
    const ChatRowHeights& RowHeights() const { return m_heights; }
    void ShowHistoryLoading(bool show);
    void ScrollToIndexAnimated(const QModelIndex& index);
    // To the bottom once the events queued by now are handled, however many ask meanwhile: a
    // burst of received messages, each asking, scrolls (and lays out) once, not once each.
    void ScrollToBottomSoon();
    QModelIndex IndexForMessageId(const std::string& messageId) const;
    ChatContentSelection GetContentSelection() const override;

    CChatMessageListItemDelegate* Delegate() const { return m_delegate; }
    QAction* CopyAction() const { return m_copyAction; }
    QAction* SelectAllAction() const { return m_selectAllAction; }
    HistoryLoadingIndicator* HistoryIndicator() const { return m_historyIndicator; }
    MessageDateFloat* DateFloat() const { return m_dateFloat; }
    bool IsSelecting() const { return m_selecting; }
    // The selection's text as the copy action would put it on the clipboard.
    QString SelectedText() const;
    // Tests shorten the smooth scroll (500 ms).
    void SetSmoothScrollDurationForTesting(int ms) { m_smoothScrollMs = ms; }

signals:
    void moreOptionsForMsg(QModelIndex index);
    void reactionSelectorRequested(QModelIndex index, QPoint globalPos);
    void reactionsDetailsRequested(QModelIndex index, QPoint globalPos);

public slots:
    void onItemContentSelectionChanged(chatContentSelection_t selection);
    void SelectAllContents();
    void CopySelectedContentsToClipboard();
    void ShowContextMenu(QPoint pos);
    void AutoScrollStep();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void updateGeometries() override;
    void scrollContentsBy(int dx, int dy) override;
    int verticalOffset() const override;
    int horizontalOffset() const override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags command) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                     const QList<int>& roles = QList<int>()) override;

protected slots:
    void verticalScrollbarValueChanged(int value) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;

private:
    struct Anchor {
        QPersistentModelIndex index;
        int offset = 0;
    };
    void p_ScrollBy(int dy);
    void p_SetSelection(const ChatContentSelection& selection);
    void p_MergeItemSelection(const QModelIndex& item, int p1, int p2);
    void p_ExtendSelectionToPoint(QPoint p);
    void p_RefreshItemSelections();
    // globalPos: where the pointer is as the drag begins.
    void p_StartDrag(QPoint globalPos);
    void p_PlaceDateFloat();
    void p_PlaceHistoryIndicator();
    void p_UpdateCopyEnabled();
    CChatItemBase* p_ItemAt(QPoint viewPos) const;
    Anchor p_TopAnchor() const;
    void p_RestoreAnchor(const Anchor& anchor);
    // Layout: rows are measured near the viewport only.
    int p_RowCount() const;
    void p_ScheduleLayout();
    void p_MeasureRow(int row);
    // Measures the rows about the one shown at value; returns the value that keeps that row
    // where it is on screen.
    int64_t p_MeasureAround(int64_t value);
    void p_MeasureBottom();
    void p_SetRange();
    // Moves the scroll value without moving what the viewport shows.
    void p_SetValueInPlace(int64_t value);
    bool p_AtBottom() const;

    CChatMessageListItemDelegate* m_delegate = nullptr;
    QPersistentModelIndex m_selStart;
    int m_selStartPos = 0;
    QPersistentModelIndex m_selEnd;
    int m_selEndPos = 0;
    bool m_selecting = false;
    QAction* m_copyAction = nullptr;
    QAction* m_selectAllAction = nullptr;
    int m_autoScrollStep = 0;
    QTimer m_autoScrollTimer;
    ChatRowHeights m_heights;
    // The next layout goes to the bottom: the view stood there when the change came.
    bool m_keepBottom = false;
    // The message rows went in above: it stands this far below the viewport's top once the
    // next layout has measured them.
    QPersistentModelIndex m_keptRow;
    int64_t m_keptOffset = 0;
    bool m_inLayout = false;
    bool m_valueInPlace = false;
    int m_layoutWidth = -1;
    size_t m_measured = 0;
    // At most one layout a frame: changes coming sooner wait for the frame timer or the next
    // paint, whichever is first.
    static constexpr int kFrameMs = 16;
    QElapsedTimer m_sinceLayout;
    QTimer m_frameTimer;
    bool m_layoutDue = false;
    bool m_bottomScrollDue = false;
    size_t m_seenSizeInvalidations = 0;
    int m_seenSizeSwitches = -1;
    HistoryLoadingIndicator* m_historyIndicator = nullptr;
    MessageDateFloat* m_dateFloat = nullptr;
    QPoint m_pressPos;
    // The pointer's last place during a drag, from its events: a scroll extends the selection
    // to it without asking the window system where the pointer is.
    QPoint m_dragPos;
    QPersistentModelIndex m_pressedIndex;
    bool m_pressOnReply = false;
    QPointer<QPropertyAnimation> m_scrollAnimation;
    int m_smoothScrollMs = 500;
};

// Keeps the view at the bottom across a change when it stood there before.
class ScrollToBottomKeeper {
public:
    explicit ScrollToBottomKeeper(QListView* view);
    ~ScrollToBottomKeeper();
    ScrollToBottomKeeper(const ScrollToBottomKeeper&) = delete;
    ScrollToBottomKeeper& operator=(const ScrollToBottomKeeper&) = delete;

private:
    QPointer<QListView> m_view;
    bool m_atBottom = false;
};
