#pragma once
// The conversation view's delegate: opens a live editor (bubble, notice, date pill, typing
// row) for each painted row, fills and places it, sizes rows from their data without
// widgets, closes editors that scrolled away, and draws the fading flash of a row.
#include <QHash>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVariantAnimation>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "Windows/Chat/chat_display/ChatItemData.h"
#include "Windows/Chat/chat_display/message_component_impl/MessageInterfaces.h"

class QAbstractItemView;
class ChatMessageListModel;
class CMessageBubble;
struct ChatTextFields;

class CChatMessageListItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit CChatMessageListItemDelegate(QObject* parent = nullptr);
    ~CChatMessageListItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    // A closed editor is kept, hidden, for a row of its kind scrolling in: refilling it costs
    // a fraction of building and styling a new one. At most SetEditorPoolLimit's number are kept.
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    void SetEditorPoolLimit(size_t limit);
    // Closes the editors of rows the viewport no longer shows (they go to the pool), so that the
    // rows a paint brings in take them instead of new ones.
    void CloseEditorsOutsideViewport();
    size_t PooledEditorCount() const { return m_pool.size(); }
    static constexpr size_t kDefaultEditorPoolLimit = 64;
    // Once no editor has closed for kPoolIdleMs, the pool keeps only kIdleEditorPoolLimit: a
    // still chat needs none, and each kept bubble holds its styled widgets (some 150 KB). A
    // flood or a long scroll fills the pool with as many as one pass scrolls out.
    static constexpr size_t kIdleEditorPoolLimit = 8;
    static constexpr int kPoolIdleMs = 500;

    // Presentation switches, read when editors are made or refreshed.
    int32_t chatKind = 0;
    bool showSenderNames = false;
    bool pinnedView = false;
    bool reactionsAllowed = true;

    // Row sizes are kept per row and available width until the row's data changes.
    void SetSizeCacheEnabled(bool enabled);
    void InvalidateSizes();
    void InvalidateSize(const QModelIndex& index);
    size_t OpenEditorCount() const { return m_openEditors.size(); }
    // Row sizes computed (not taken from the cache) since the delegate was made.
    size_t ComputedSizeCount() const { return m_computedSizes; }
    // Row sizes asked for, computed or kept.
    size_t SizeHintCount() const { return m_sizeHints; }
    // Changes each time every kept size is dropped: a view that keeps row heights of its own
    // measures its rows again.
    size_t SizeInvalidationCount() const { return m_invalidations; }
    int SizeSwitches() const { return p_SizeSwitches(); }
    // The delay between a quote jump and the flash of the quoted row (500 ms).
    void SetReplyFlashDelayForTesting(int ms) { m_replyFlashDelayMs = ms; }

    static MarkerLists CollectMarkers(const UIDBare& exclude, int row, const QDateTime& time,
                                      const QAbstractItemView* view);

signals:
    void moreOptionsForMsg(QModelIndex index);
    void reactionSelectorRequested(QModelIndex index, QPoint globalPos);
    void reactionsDetailsRequested(QModelIndex index, QPoint globalPos);

public slots:
    void flashIndex(QModelIndex viewIdx, int durationMs = 2000);

private slots:
    void p_OnClearNonVisibleEditors();
    void p_TrimIdlePool();

private:
    void p_ApplyCommonParts(CMessageBubble* bubble, const ChatMessageData& row) const;
    void p_ApplyQuote(CMessageBubble* bubble, const QModelIndex& index, const ChatTextFields& text) const;
    void p_ConnectRelays(CMessageBubble* bubble) const;
    // A kept editor of this kind for parent (the closest style first), or null.
    QWidget* p_TakePooled(QWidget* parent, int kind, uint32_t style) const;
    // A kept or new bubble of class T for a row of kind and style.
    template <class T>
    T* p_Bubble(QWidget* parent, int kind, const messageStyle_t& style) const;
    template <class T>
    T* p_Editor(QWidget* parent, int kind, uint32_t style) const;
    void p_OnReplyClicked(const QModelIndex& index, const std::string& msgId);
    // bubbleOut and replyOut, when given, take a text row's bubble size and quote height.
    QSize p_ComputeSizeHint(const QStyleOptionViewItem& option, const QModelIndex& index, QSize* bubbleOut = nullptr,
                            int* replyOut = nullptr) const;
    // The bubble size the row's size came from, while that size is kept.
    bool p_KeptBubbleSize(const QStyleOptionViewItem& option, const ChatItemData* row, QSize& bubble,
                          int& replyHeight) const;

    QAbstractItemView* m_view = nullptr;
    QTimer* m_clearTimer = nullptr;
    QTimer* m_poolTrimTimer = nullptr;
    QHash<QPersistentModelIndex, QPointer<QVariantAnimation>> m_flashAnimations;
    mutable std::set<QPersistentModelIndex> m_openEditors;
    struct PooledEditor {
        QPointer<QWidget> widget;
        int kind = 0;
        uint32_t style = 0;
    };
    mutable std::vector<PooledEditor> m_pool;
    size_t m_poolLimit = kDefaultEditorPoolLimit;
    mutable bool m_editorMismatch = false;
    int m_replyFlashDelayMs = 500;

    // Size cache: row item -> (the view's width, size). Keyed by the row's data pointer so
    // rows inserted above keep their entries.
    struct SizeEntry {
        int width = -1;
        QSize size;
        // A text row's bubble and quote height, for its editor (replyHeight -1: none kept).
        QSize bubble;
        int replyHeight = -1;
        // A freed row's address may come back for a new row: the entry must name this one.
        std::weak_ptr<ChatItemData> owner;
    };
    // The entry kept for row at the option's view width, or null.
    const SizeEntry* p_KeptSize(const QStyleOptionViewItem& option, const ChatItemData* row) const;
    int p_SizeSwitches() const;
    static int p_ViewWidth(const QStyleOptionViewItem& option);
    bool m_sizeCacheEnabled = true;
    mutable int m_sizeSwitches = -1;
    mutable std::unordered_map<const void*, SizeEntry> m_sizes;
    mutable size_t m_computedSizes = 0;
    mutable size_t m_sizeHints = 0;
    size_t m_invalidations = 0;
};
